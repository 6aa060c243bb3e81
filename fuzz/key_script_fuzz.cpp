// Any bytes as a key script: parsed or refused, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "machine/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<gloam::ScriptStep> steps;
  std::string error;
  gloam::ParseKeyScript(std::string_view(reinterpret_cast<const char*>(data), size), steps, error);
  return 0;
}
