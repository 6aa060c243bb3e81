// The narrator: what a screen reader should say as the game goes on, in phrases. It
// hears the machine (listener.h) and says what the program prints, line by line, not
// letter by letter; which picture is on show, in a short description of our own art;
// and what the program waits for ("Type a cell, a1 to c3, and press Enter.",
// "Press a key."). It also names the moment, so that a page can offer the keys that
// fit it. The narrator only listens: the run is the same with it or without it.
//
// Headless, `--speech-out FILE` writes its phrases one a line; the page puts them in
// a live region. The window could put them to a speech service the same way.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "machine/listener.h"

namespace gloam {

// What the program waits for, as far as its prints and pictures tell.
enum class Moment {
  None,           // nothing yet, or the program is busy
  SoundQuestion,  // the first question: Y or N
  Menu,           // the menu's six keys
  AnyKey,         // a wait for a key
  HelpPage,       // a wait for a key on a help page
  Name,           // a line entry for a player's name
  Cell,           // a line entry for a field of the crypt, a1 to c3
  Room,           // a line entry for a room, 1 to 100 (0 leaves)
  Size,           // a line entry for the size of the victim
  Pieces,         // polls for A, B or C
  Bullet,         // a line entry for the bullet's chamber, 1 to 6
  Spin,           // polls for the space bar that stops the spin
  Sound,          // polls between the blocks of a sound: Esc cuts it short
  Line,           // some other line entry
  Poll,           // some other poll
};

// A short name of a moment for a page ("cell", "anykey" ...).
std::string_view MomentName(Moment moment);

class Narrator final : public MachineListener {
 public:
  // `say` hears each phrase, in UTF-8; `moment` each change of moment.
  explicit Narrator(std::function<void(const std::string&)> say,
                    std::function<void(Moment)> moment = nullptr);

  void Printed(int row, int col, std::string_view cp437) override;
  void Cleared() override;
  void ScreenSwitched(ScreenMode mode) override;
  void Loaded(std::string_view cp437File) override;
  void Opened(std::string_view cp437File) override;
  void LineEntered(std::string_view cp437) override;
  void AtInputPoint(InputKind kind) override;
  void Took(InputKind kind) override;

  // The run is over: what is still unsaid is said.
  void Finish() { EndRun(); }

  Moment Current() const { return moment_; }

 private:
  static constexpr int kCols = 80;
  static constexpr int kRows = 30;

  // Says the row being printed, if anything is on it.
  void Flush();
  void Say(const std::string& utf8);
  // A run of polls is over: the rows it kept printing are said as they stand.
  void EndRun();
  Moment MomentAt(InputKind kind) const;
  // A new screen or picture: what was waited for before no longer holds.
  void ForgetPrompt();

  std::function<void(const std::string&)> say_;
  std::function<void(Moment)> momentHeard_;

  // The row being printed and what the prints since the last flush put there.
  int row_ = 0;
  std::string line_;
  // The last prompt printed, by the moment it stands for.
  Moment prompt_ = Moment::None;
  // The picture on show, by its name without the band's number ("menu").
  std::string picture_;
  // A sound was opened and no print, picture or other wait has come since.
  bool sounding_ = false;

  // The moment told, and whether its phrase has been said since the last key.
  Moment moment_ = Moment::None;
  bool announced_ = false;
  // A run of polls with no key taken: a row printed again and again in it (the
  // spinning chamber) is said once, and what it last showed when the run ends.
  bool polling_ = false;
  std::array<std::string, kRows + 1> saidInRun_{};
  std::array<std::string, kRows + 1> lastInRun_{};
};

}  // namespace gloam
