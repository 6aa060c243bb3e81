// The window's room panel: what a copy playing together shows of its room over the
// picture (never in it: the screen's pixels, and so the screenshots, the captures and
// the recording, stay the program's). The code in large groups of four and what the
// others type to come in, who sits where, the connection, the round trip, and short
// notices as people come and go. A host's player hands the seat on and sends someone
// away from it with keys of the panel's own.
//
// F2 opens and closes it, F3 copies CODE@RELAY to the clipboard, but only once a room
// is there: before that, and in a run that plays alone, both reach the game as ever.
// While the panel is open it takes every key (none reaches the game, nor the host);
// closed, it takes only F2 and F3. When the room opens it shows by itself for a few
// seconds without taking keys.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backends/desktop/desktop_window.h"
#include "machine/room_board.h"

namespace gloam::desktop {

class RoomPanel {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the panel shows by itself when the room opens, and how long a notice stays.
  static constexpr double kGlanceSeconds = 15;
  static constexpr double kNoticeSeconds = 5;
  // A seat whose follower went is listed as gone this long (the relay keeps it for
  // its follower as long, and a little less).
  static constexpr double kGoneListedSeconds = 75;
  // A round trip none has followed for this long is shown with its age, as the page
  // shows it: the pings that would have measured a newer one are not answered.
  static constexpr double kRoundTripAgedSeconds = 7;
  // Notices on show at once, the newest last.
  static constexpr size_t kNoticesShown = 3;

  // `now` tells the time the panel goes by (a test gives a clock of its own).
  explicit RoomPanel(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  // ---- What the room says (any thread) ----
  void Room(const std::string& code, const std::string& joinWith, RoomBoard::Self self);
  void Role(RoomBoard::Self self);
  void Seat(uint32_t seat, RoomBoard::Sitter sitter);
  void Link(bool up);
  void HostState(bool back);
  void RoundTrip(int milliseconds);
  void Notice(const std::string& text);
  void OnOrder(std::function<void(bool promote, uint32_t seat)> order);

  // ---- The window's side (its own thread) ----
  // What a key that went down does with the panel.
  enum class Took {
    No,    // nothing: the key is the game's
    Key,   // the panel took it (it may have given an order)
    Copy,  // the panel took it: copy what Copied() gives to the clipboard
  };
  // `repeat`: the key is held and the window system repeats it.
  Took KeyDown(int scancode, unsigned mods, bool repeat = false);
  // What F3 copies: CODE@RELAY.
  std::string Copied() const;
  // The clipboard took it (or would not, `why`).
  void CopyDone(bool ok, const std::string& why = "");
  // Whether the panel takes every key now.
  bool Open() const;
  // What to draw over the picture at this moment, in the picture's pixels, and the
  // revision it shows.
  std::vector<OverlayPiece> Pieces(uint64_t& revision);
  // Seconds until what Pieces gives changes by itself (a notice goes, the panel shown
  // at the room's opening closes); infinity when nothing will.
  double NextChange() const;
  // Goes up with every change of what Pieces would give, but for those NextChange
  // foresees.
  uint64_t Revision() const { return revision_.load(); }

 private:
  struct SeatShown {
    RoomBoard::Sitter sitter = RoomBoard::Sitter::Gone;
    Clock::time_point goneAt{};
  };
  struct Shown {
    std::string text;
    Clock::time_point until;
  };
  void Say(const std::string& text);  // with mutex_ held
  void Prune(Clock::time_point now);  // with mutex_ held
  std::vector<uint32_t> Choosable() const;
  void Choose(int step);
  // A seat in words, as the list shows it.
  static std::string Sitting(RoomBoard::Sitter sitter);

  std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::atomic<uint64_t> revision_{0};
  bool active_ = false;
  bool open_ = false;
  Clock::time_point glanceUntil_{};
  std::string code_, joinWith_;
  RoomBoard::Self self_ = RoomBoard::Self::Host;
  std::map<uint32_t, SeatShown> seats_;
  std::set<uint32_t> sentAway_;
  uint32_t chosen_ = 0;
  bool linkUp_ = true;
  bool hostHere_ = true;
  std::optional<int> roundTrip_;
  Clock::time_point roundTripAt_{};
  std::deque<Shown> notices_;
  std::function<void(bool, uint32_t)> order_;
};

}  // namespace gloam::desktop
