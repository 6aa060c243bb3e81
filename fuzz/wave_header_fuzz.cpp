// Any bytes as a wave file's header: read as far as the reader goes, never a crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "machine/files.h"
#include "machine/trace.h"
#include "sound/wave_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / "gloamwick-wave-fuzz";
    std::filesystem::create_directories(path);
    return path;
  }();
  {
    std::ofstream out(folder / "fuzz.dat", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  gloam::Trace trace([] { return 0.0; });
  gloam::FileService files(folder, trace);
  gloam::ReadWaveHeader(files, "fuzz.dat");
  return 0;
}
