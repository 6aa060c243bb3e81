// Any text as the window's settings file: read or refused with one line naming the
// line (never a crash); what is read is written and read again to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backends/desktop/desktop_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  auto settings = gloam::desktop::ParseSettings(text, why);
  if (!settings) {
    if (why.empty() || why.find('\n') != std::string::npos || why.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  if (settings->width < 0 || settings->width > gloam::desktop::kLargestWindowSide || settings->height < 0 ||
      settings->height > gloam::desktop::kLargestWindowSide)
    std::abort();
  auto again = gloam::desktop::ParseSettings(gloam::desktop::FormatSettings(*settings), why);
  if (!again || !(*again == *settings)) std::abort();
  return 0;
}
