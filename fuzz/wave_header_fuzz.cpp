// Any bytes as a wave file's header: read as far as the reader goes, never a crash.
#include <cstddef>
#include <cstdint>

#include "machine/files.h"
#include "machine/trace.h"
#include "run_folder.h"
#include "sound/wave_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gloam::fuzz::WriteCase("fuzz.dat", data, size);
  gloam::Trace trace([] { return 0.0; });
  gloam::FileService files(gloam::fuzz::RunFolder(), trace);
  gloam::ReadWaveHeader(files, "fuzz.dat");
  return 0;
}
