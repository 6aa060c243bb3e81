// Any bytes as a band file, loaded and drawn the way the game does it: refused with
// a run-time failure or drawn, never a write outside the buffer or the screen.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "console/pictures.h"
#include "machine/backends/headless/headless_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / "gloamwick-band-fuzz";
    std::filesystem::create_directories(path);
    return path;
  }();
  {
    std::ofstream out(folder / "fuzz.gf1", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  gloam::MachineOptions options;
  options.dataFolder = folder;
  gloam::HeadlessMachine headless(options);
  gloam::Console console(headless.machine);
  console.SelectScreen(gloam::ScreenMode::Graphics);
  gloam::PictureBuffer buffer;
  for (int16_t y : {0, 161, 321}) {
    try {
      gloam::LoadBand(console, "fuzz.gf1", buffer);
      gloam::DrawBlockImage(console, 0, y, buffer);
    } catch (const gloam::RunTimeFailure&) {
    }
  }
  return 0;
}
