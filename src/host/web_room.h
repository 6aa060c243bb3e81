// The page plays together: it hosts a room, or follows one as the guest or a watcher,
// through the same room runs as the native program (net/room_run.h), with the page's
// backend, its recording and the page told what happens.
#pragma once

#include <string>

#include "machine/machine.h"
#include "protocol/relay_address.h"

namespace gloam::page {

// What the page asked for: `--host RELAY`, `--join CODE@RELAY` or `--watch CODE@RELAY`,
// the relay being the one that served the page; a join or watch may name the token of
// this page's seat before a reload.
struct Together {
  enum class Mode { Alone, Host, Join, Watch } mode = Mode::Alone;
  net::RelayAddress relay;
  std::string code;
  std::string token;
};
Together TogetherOptions(int argc, char** argv);

// The run in the room; false, with `error` (one sentence), when there is no room to
// play in after all, and the game plays alone.
bool PlayTogether(const Together& together, const MachineOptions& options, const std::string& compat,
                  int& status, std::string& error);

// From the page's buttons, while the program sleeps: `promote` makes the follower in
// `seat` the second player, else it is sent away (a room this page hosts only).
void SeatOrder(bool promote, int seat);

}  // namespace gloam::page
