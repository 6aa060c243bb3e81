/*
 * Turns the online options' texts into parsed addresses in the CommandLine, stopping at the first
 * problem and returning its sentence.
 */
#include "host/online_options.h"

namespace gloam {

std::string ReadOnlineOptions(CommandLine& cl, bool listenGiven) {
  int ways = (cl.host ? 1 : 0) + (cl.join.empty() ? 0 : 1) + (cl.watch.empty() ? 0 : 1);
  if (ways > 1) return "--host, --join and --watch go one at a time";
  if (cl.host && !cl.hostRelay.empty() && !(cl.relay = net::ParseRelayAddress(cl.hostRelay)))
    return "--host wants a relay as HOST[:PORT], not " + cl.hostRelay;
  // At most one of the two has text, since more than one way was refused above, so room and relay
  // are set once.
  for (const auto& [flag, text] : {std::pair{"--join", &cl.join}, std::pair{"--watch", &cl.watch}}) {
    if (text->empty()) continue;
    cl.room = net::ParseRoomAddress(*text);
    if (!cl.room)
      return std::string(flag) + " wants a room code (twelve letters, such as HKLM-ORTU-WXYH), perhaps with @RELAY, not " +
             *text;
    // A code without @RELAY means a relay on this machine at the default port.
    cl.relay = cl.room->relay.value_or(net::RelayAddress{"127.0.0.1", net::kDefaultRelayPort});
  }
  if (listenGiven && (!cl.host || !cl.hostRelay.empty()))
    return "--listen is for the relay that --host starts when it names none";
  if (listenGiven) {
    // Port 0: any free port, which the host says when the room is open.
    std::string address = cl.listen;
    const bool anyPort = address.size() > 2 && address.compare(address.size() - 2, 2, ":0") == 0;
    if (anyPort) address.resize(address.size() - 2);
    auto parsed = net::ParseRelayAddress(address);
    if (!parsed) return "--listen wants ADDRESS[:PORT], not " + cl.listen;
    if (address.rfind("wss://", 0) == 0)
      return "--listen: the relay inside --host speaks plain WebSocket; TLS is for a reverse proxy in front of it";
    cl.listenAt = *parsed;
    if (anyPort) cl.listenAt.port = 0;
  }
  return "";
}

}  // namespace gloam
