// Any typed line as a number or a text answer, and any number printed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "console/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  gloam::NumberAnswer number = gloam::ParseNumberAnswer(line);
  gloam::ParseTextAnswer(line);
  gloam::FormatNumber(number.value);
  if (size >= 4) {
    float value;
    std::memcpy(&value, data, 4);
    gloam::FormatNumber(value);
  }
  return 0;
}
