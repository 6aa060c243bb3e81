// What the page's program tells the page around it (web/page.js and together.js):
// that the program has ended, what became of a recording it was asked to play, and
// everything about playing together. Each is one call of the page's Module, which
// the page may leave out.
#pragma once

#include <string>

namespace gloam::page {

// The program has ended: the page shows it, and offers to start again.
void Ended(int status);
// A recording the page was asked to play could not be read: the game starts as usual.
void ReplayRefused(const std::string& why);
// A recording with no step: the game is the player's at once.
void NothingToReplay();

// The room is open (its code shown in groups, and plain).
void RoomOpened(const std::string& shown, const std::string& plain);
// This page is in a room as `role`; `token` brings its seat back after a reload.
void Joined(const std::string& role, const std::string& shown, const std::string& token);
// It could not play together, and why (one sentence).
void TogetherFailed(const std::string& why);
// This copy went another way than the host's at `line` and plays the stream again
// from the start (not `again`: it gives up).
void Mismatch(double line, const std::string& why, bool again);
// The room is gone for good.
void RoomLost(const std::string& why);
// Who is in the room, for the host: `seat` is now `role` ("guest", "watcher", "gone").
void Seat(int seat, const std::string& role);
// For a follower: the host made it the guest or a watcher.
void RoleChanged(const std::string& role);
// For a follower: the host's run ended with `status`; `over`: it had ended before
// this page came to where the stream was (it played the visit through, never live).
void HostEnded(int status, bool over);
// For a follower: the host's connection dropped (false) or came back (true).
void HostState(bool back);
// This page's own connection to the relay went (false) or came back (true).
void Link(bool up);
// The round trip just measured, in milliseconds: a host's to the relay, a follower's
// to the host. Every few seconds while it is answered.
void RoundTrip(int milliseconds);

}  // namespace gloam::page
