// What the page around the game hears of the machine: the narrator's phrases for its
// live region, the moment for its touch keys, and where the cursor of a line entry
// stands, which the page paints over the picture. It only listens: the run is the
// same with it or without it.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "machine/listener.h"
#include "machine/screen.h"
#include "machine/speech.h"

namespace gloam::web {

class PageBridge final : public MachineListener {
 public:
  explicit PageBridge(const Screen& screen);

  void Printed(int row, int col, std::string_view cp437) override { narrator_.Printed(row, col, cp437); }
  void Cleared() override { narrator_.Cleared(); }
  void ScreenSwitched(ScreenMode mode) override { narrator_.ScreenSwitched(mode); }
  void Loaded(std::string_view cp437File) override { narrator_.Loaded(cp437File); }
  void Opened(std::string_view cp437File) override { narrator_.Opened(cp437File); }
  void LineEntered(std::string_view cp437) override;
  void AtInputPoint(InputKind kind) override;
  void Took(InputKind kind) override;

  // The run is over: the last words go out.
  void Finish() { narrator_.Finish(); }
  // While `catchingUp` says so (a follower replaying what was played before it came),
  // the page is told, and only the last few phrases are said, once it is over.
  void HoldWhile(std::function<bool()> catchingUp) { catchingUp_ = std::move(catchingUp); }

 private:
  void Say(const std::string& phrase);
  // Tells the page when the catching up starts or ends.
  void LookAtCatchingUp();

  // Tells the page where the cursor is when that changed.
  void ShowCursor();

  const Screen& screen_;
  Narrator narrator_;
  std::optional<Screen::InputCursor> cursor_;
  bool cursorKnown_ = false;
  ScreenMode cursorMode_ = ScreenMode::Text;
  std::function<bool()> catchingUp_;
  bool held_ = false;
  std::deque<std::string> heldPhrases_;
};

}  // namespace gloam::web
