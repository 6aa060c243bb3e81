// Any bytes as a band file, loaded and drawn the way the game does it: refused with
// a run-time failure or drawn, never a write outside the buffer or the screen.
#include <cstddef>
#include <cstdint>

#include "console/pictures.h"
#include "backends/headless/headless_machine.h"
#include "run_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gloam::fuzz::WriteCase("fuzz.gf1", data, size);
  gloam::MachineOptions options;
  options.dataFolder = gloam::fuzz::RunFolder();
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
