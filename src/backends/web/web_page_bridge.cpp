#include "backends/web/web_page_bridge.h"

#include <emscripten/emscripten.h>

#include <string>

namespace gloam::web {

namespace {

// The VGA's underscore cursor: scan lines 13 and 14 of the cell's 16. The character
// screen's 400 rows stand in the middle of the 480-row picture.
constexpr int kCursorTop = 13;
constexpr int kTextTop = (Screen::kHeight - Screen::kTextRows * Screen::kCellHeight) / 2;

EM_JS(void, GloamSpeak, (const char* utf8), {
  if (Module.onSpeech) Module.onSpeech(UTF8ToString(utf8));
});

EM_JS(void, GloamMoment, (const char* name), {
  if (Module.onMoment) Module.onMoment(UTF8ToString(name));
});

// x < 0: no cursor.
EM_JS(void, GloamCursor, (int x, int y, int rgb), {
  if (Module.onCursor) Module.onCursor(x, y, rgb);
});

// A key was taken: the recording has a step more, written by the time the program
// next gives the page back.
EM_JS(void, GloamStep, (), {
  if (Module.onStep) Module.onStep();
});

// A follower catches up with its room (1) or is done with that (0).
EM_JS(void, GloamCatchingUp, (int on), {
  if (Module.onCatchingUp) Module.onCatchingUp(!!on);
});

// Phrases said once a catching up is over: the last few, where the game now is.
constexpr size_t kPhrasesAfterCatchingUp = 4;

}  // namespace

PageBridge::PageBridge(const Screen& screen)
    : screen_(screen),
      narrator_([this](const std::string& phrase) { Say(phrase); },
                [](Moment moment) { GloamMoment(std::string(MomentName(moment)).c_str()); }) {}

void PageBridge::Say(const std::string& phrase) {
  LookAtCatchingUp();
  if (!held_) {
    GloamSpeak(phrase.c_str());
    return;
  }
  heldPhrases_.push_back(phrase);
  if (heldPhrases_.size() > kPhrasesAfterCatchingUp) heldPhrases_.pop_front();
}

void PageBridge::LookAtCatchingUp() {
  const bool now = catchingUp_ && catchingUp_();
  if (now == held_) return;
  held_ = now;
  GloamCatchingUp(now ? 1 : 0);
  if (held_) return;
  for (const std::string& phrase : heldPhrases_) GloamSpeak(phrase.c_str());
  heldPhrases_.clear();
}

void PageBridge::LineEntered(std::string_view cp437) {
  narrator_.LineEntered(cp437);
  GloamStep();
  // The line is done: its cursor goes at once, not at the next input point.
  cursor_.reset();
  cursorKnown_ = true;
  GloamCursor(-1, 0, 0);
}

void PageBridge::AtInputPoint(InputKind kind) {
  LookAtCatchingUp();
  narrator_.AtInputPoint(kind);
  // The key a line entry took before this one is a step of the recording.
  if (kind == InputKind::Line) GloamStep();
  ShowCursor();
}

void PageBridge::Took(InputKind kind) {
  narrator_.Took(kind);
  GloamStep();
  ShowCursor();
}

void PageBridge::ShowCursor() {
  const std::optional<Screen::InputCursor>& at = screen_.InputCursorAt();
  if (cursorKnown_ && at == cursor_ && screen_.Mode() == cursorMode_) return;
  cursorKnown_ = true;
  cursor_ = at;
  cursorMode_ = screen_.Mode();
  if (!at || at->row < 1 || at->row > screen_.Rows() || at->col < 1 || at->col > Screen::kCols) {
    GloamCursor(-1, 0, 0);
    return;
  }
  const int top = screen_.Mode() == ScreenMode::Text ? kTextTop : 0;
  const Rgb6 colour = screen_.PaletteEntry(at->fg & 15);
  const int rgb = (Level8(colour.r) << 16) | (Level8(colour.g) << 8) | Level8(colour.b);
  GloamCursor((at->col - 1) * Screen::kCellWidth, top + (at->row - 1) * Screen::kCellHeight + kCursorTop, rgb);
}

}  // namespace gloam::web
