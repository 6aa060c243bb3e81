// Any bytes as a message of playing together: refused with a fault, or decoded into a
// message that encodes back to bytes which decode to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gloam::net;
  Fault fault;
  std::string why;
  auto message = Decode(std::string_view(reinterpret_cast<const char*>(data), size), fault, why);
  if (!message) {
    if (why.empty()) std::abort();
    return 0;
  }
  std::string again = Encode(*message);
  auto second = Decode(again, fault, why);
  if (!second || Encode(*second) != again) std::abort();
  return 0;
}
