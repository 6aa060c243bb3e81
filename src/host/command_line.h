// The command line of the game, and what it asks of the run. Every value is read
// and checked here: what the run gets is a clock in seconds, a port number and names
// that are not empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/relay_address.h"

namespace gloam {

struct CommandLine {
  bool headless = false;
  std::string data;  // empty: not given
  std::string keys;
  std::vector<std::string> type;
  std::string trace;  // "-": standard output
  std::string screenshotDir;
  std::string screenshot;
  std::string dumpText;
  std::string audioOut;
  std::optional<double> clock;  // --clock, seconds since midnight; none: not given
  std::string record;
  std::string speechOut;
  // --speak and --no-speak: whether the window speaks the narrator's phrases; none:
  // as the window's settings file says (off unless it says `speak = yes`).
  std::optional<bool> speak;
  uint16_t sbPort = 0x220;
  int sbDma = 1;
  bool noSoundCard = false;
  // Playing together (docs/network.md): --host [RELAY], --join and --watch CODE[@RELAY],
  // each read and checked here; --listen for the relay a host starts itself.
  bool host = false;
  std::string hostRelay;  // empty: a relay inside this process
  std::string join;
  std::string watch;
  std::string listen;
  // --ca-file: the certificates to trust at a relay reached over TLS, in place of the
  // system's (empty: the system's, as OpenSSL finds them).
  std::string caFile;
  // The same as read: the room that --join or --watch names, the relay that --host
  // names, and where the relay inside --host listens (port 0: any free one).
  std::optional<net::RoomAddress> room;
  std::optional<net::RelayAddress> relay;
  net::RelayAddress listenAt{"127.0.0.1", net::kDefaultRelayPort};
};

// The ports --sb-port takes: three hexadecimal digits, as the BLASTER text carries
// them, above the machine's own controllers, and not CB, which the text reads as
// "no port given".
inline constexpr uint16_t kLowestCardPort = 0x100;
inline constexpr uint16_t kHighestCardPort = 0xFFF;
bool ParseCardPort(const std::string& text, uint16_t& port);

// HH:MM:SS read as a key script's @clock line reads it; seconds since midnight.
bool ParseClockValue(const std::string& text, double& seconds);

// nullopt when the run ends here: `status` is 0 after --help and --version, 2 after
// a line that cannot be read (its one-line message already on standard error).
std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, int& status);

}  // namespace gloam
