// Any bytes as the BLASTER text: a port, or one of the three answers that name what is
// wrong, and a channel from 0 to 7 whenever a port comes back; a number too large for a
// double is the one failure the reading may raise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/failures.h"
#include "sound/blaster_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto lookup = [&text](const std::string& name) -> std::optional<std::string> {
    if (name != "BLASTER") std::abort();
    return text;
  };
  // An earlier call's channel, kept when the port does not read as one.
  int16_t dmaChannel = 5;
  try {
    int16_t port = gloam::ReadBlasterSettings(lookup, dmaChannel);
    if (port > 0 && (dmaChannel < 0 || dmaChannel > 7)) std::abort();
    // Not a port: the channel was never read (A-2 gives -2 that way too), or it was
    // read and is out of range.
    bool channelOutOfRange = dmaChannel < 0 || dmaChannel > 7;
    if (port <= 0 && dmaChannel != 5 && !(port == gloam::kBadDmaChannel && channelOutOfRange)) std::abort();
    if (text.empty() && port != gloam::kNoBlasterSetting) std::abort();
  } catch (const gloam::RunTimeFailure&) {
  }
  return 0;
}
