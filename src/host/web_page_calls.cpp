/*
 * Passes the program's news to handlers on the page's Module, each piece through a pair: a C++
 * function that turns strings into C pointers and flags into ints, and an EM_JS function whose
 * body runs as JavaScript. News for which the page has set no handler is dropped without an error.
 * Nothing is kept here or handed back to the caller.
 */
#include "host/web_page_calls.h"

#include <emscripten/emscripten.h>

namespace {

// The handler is looked up at each call, so the page may set or replace it while the program runs.
EM_JS(void, GloamPageEnded, (int status), {
  if (Module.onGameEnded) Module.onGameEnded(status);
});
// UTF8ToString makes a JavaScript string out of the bytes in the program's memory, so the page can
// keep the text after the C++ string is gone.
EM_JS(void, GloamReplayRefused, (const char* why), {
  if (Module.onReplayRefused) Module.onReplayRefused(UTF8ToString(why));
});
// This reaches the page as onReplayEnded, so a handler there cannot tell from the call that no
// step was played.
EM_JS(void, GloamNothingToReplay, (), {
  if (Module.onReplayEnded) Module.onReplayEnded();
});
EM_JS(void, GloamRoomOpened, (const char* shown, const char* plain), {
  if (Module.onRoomOpened) Module.onRoomOpened(UTF8ToString(shown), UTF8ToString(plain));
});
EM_JS(void, GloamJoined, (const char* role, const char* shown, const char* token), {
  if (Module.onJoined) Module.onJoined(UTF8ToString(role), UTF8ToString(shown), UTF8ToString(token));
});
EM_JS(void, GloamTogetherFailed, (const char* why), {
  if (Module.onTogetherFailed) Module.onTogetherFailed(UTF8ToString(why));
});
// The line is a double because that is JavaScript's own number, exact for whole values up to 2 to
// the power 53.
EM_JS(void, GloamMismatch, (double line, const char* why, int again), {
  if (Module.onMismatch) Module.onMismatch(line, UTF8ToString(why), !!again);
});
EM_JS(void, GloamRoomLost, (const char* why), {
  if (Module.onRoomLost) Module.onRoomLost(UTF8ToString(why));
});
EM_JS(void, GloamSeat, (int seat, const char* role), {
  if (Module.onSeat) Module.onSeat(seat, UTF8ToString(role));
});
EM_JS(void, GloamRoleChanged, (const char* role), {
  if (Module.onRoleChanged) Module.onRoleChanged(UTF8ToString(role));
});
EM_JS(void, GloamHostEnded, (int status, int over), {
  if (Module.onHostEnded) Module.onHostEnded(status, !!over);
});
// The double negation gives the handler a real boolean: true leaves C++ as 1 and arrives as true,
// where a bare 1 would fail a strict comparison with true.
EM_JS(void, GloamHostState, (int back), {
  if (Module.onHostState) Module.onHostState(!!back);
});
EM_JS(void, GloamLink, (int up), {
  if (Module.onLink) Module.onLink(!!up);
});
EM_JS(void, GloamRoundTrip, (int milliseconds), {
  if (Module.onRoundTrip) Module.onRoundTrip(milliseconds);
});

}  // namespace

namespace gloam::page {

void Ended(int status) { GloamPageEnded(status); }
// The pointer from c_str need only last for the call, as the text is copied before the handler
// runs.
void ReplayRefused(const std::string& why) { GloamReplayRefused(why.c_str()); }
void NothingToReplay() { GloamNothingToReplay(); }
void RoomOpened(const std::string& shown, const std::string& plain) { GloamRoomOpened(shown.c_str(), plain.c_str()); }
void Joined(const std::string& role, const std::string& shown, const std::string& token) {
  GloamJoined(role.c_str(), shown.c_str(), token.c_str());
}
void TogetherFailed(const std::string& why) { GloamTogetherFailed(why.c_str()); }
void Mismatch(double line, const std::string& why, bool again) { GloamMismatch(line, why.c_str(), again ? 1 : 0); }
void RoomLost(const std::string& why) { GloamRoomLost(why.c_str()); }
void Seat(int seat, const std::string& role) { GloamSeat(seat, role.c_str()); }
void RoleChanged(const std::string& role) { GloamRoleChanged(role.c_str()); }
void HostEnded(int status, bool over) { GloamHostEnded(status, over ? 1 : 0); }
void HostState(bool back) { GloamHostState(back ? 1 : 0); }
void Link(bool up) { GloamLink(up ? 1 : 0); }
void RoundTrip(int milliseconds) { GloamRoundTrip(milliseconds); }

}  // namespace gloam::page
