#include "host/online_options.h"

#include "protocol/relay_address.h"

namespace gloam {

std::string OnlineOptionsProblem(const CommandLine& cl, bool listenGiven) {
  int ways = (cl.host ? 1 : 0) + (cl.join.empty() ? 0 : 1) + (cl.watch.empty() ? 0 : 1);
  if (ways > 1) return "--host, --join and --watch go one at a time";
  if (cl.host && !cl.hostRelay.empty() && !net::ParseRelayAddress(cl.hostRelay))
    return "--host wants a relay as HOST[:PORT], not " + cl.hostRelay;
  if (!cl.join.empty() && !net::ParseRoomAddress(cl.join))
    return "--join wants a room code (twelve letters, such as HKLM-ORTU-WXYH), perhaps with @RELAY, not " + cl.join;
  if (!cl.watch.empty() && !net::ParseRoomAddress(cl.watch))
    return "--watch wants a room code (twelve letters, such as HKLM-ORTU-WXYH), perhaps with @RELAY, not " +
           cl.watch;
  if (listenGiven && (!cl.host || !cl.hostRelay.empty()))
    return "--listen is for the relay that --host starts when it names none";
  if (listenGiven) {
    std::string address = cl.listen;
    if (address.size() > 2 && address.compare(address.size() - 2, 2, ":0") == 0) address.resize(address.size() - 2);
    if (!net::ParseRelayAddress(address)) return "--listen wants ADDRESS[:PORT], not " + cl.listen;
  }
  return "";
}

}  // namespace gloam
