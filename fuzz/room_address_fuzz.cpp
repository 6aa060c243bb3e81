// Any bytes as a room code or a CODE@RELAY address, as --join and the page's link take
// them: refused, or read into a code that is its own plain form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/relay_address.h"
#include "protocol/room_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gloam::net;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto code = NormalizeRoomCode(text); code && !IsRoomCode(*code)) std::abort();
  if (auto room = ParseRoomAddress(text)) {
    if (!IsRoomCode(room->code)) std::abort();
    if (room->relay && (room->relay->host.empty() || room->relay->port == 0)) std::abort();
    if (room->relay && !ParseRelayAddress(room->relay->Show())) std::abort();
  }
  // What Show() prints reads back as the same relay, reached the same way.
  if (auto relay = ParseRelayAddress(text)) {
    auto again = ParseRelayAddress(relay->Show());
    if (!again || again->host != relay->host || again->port != relay->port || again->tls != relay->tls) std::abort();
  }
  return 0;
}
