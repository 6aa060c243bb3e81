// Any bytes as a wave file, played the way the game plays a sound: PlayWave reads the
// card settings, resets the DSP, reads the header and sends the blocks through the
// DMA controller to the emulated card on the virtual clock, then ends the interrupt.
// It plays, or ends the program with its message, or raises a run-time failure;
// never a crash. A case plays at most kBlocks blocks: the key script holds a key for
// each block's poll and Escape after them, as a player cutting the sound short would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/failures.h"
#include "console/program.h"
#include "backends/headless/headless_machine.h"
#include "run_folder.h"
#include "sound/wave_player.h"

namespace {
constexpr int kBlocks = 6;

const std::vector<gloam::ScriptStep>& Keys() {
  static const std::vector<gloam::ScriptStep> steps = [] {
    std::vector<std::string> lines(kBlocks, "@poll x");
    lines.push_back("@poll <Esc>");
    return gloam::ParseSteps(lines);
  }();
  return steps;
}
// Mixing a block into the capture costs more than playing it: one case in four is
// captured, chosen by the case's length, which the fuzzer varies freely.
bool Capture(size_t size) { return size % 4 == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gloam::fuzz::WriteCase("fuzz.dat", data, size);
  gloam::MachineOptions options;
  options.dataFolder = gloam::fuzz::RunFolder();
  options.environment["BLASTER"] = "A220 I5 D1 T3";
  gloam::HeadlessOptions headless;
  headless.steps = Keys();
  gloam::HeadlessMachine machine(options, headless);
  // The capture mixes every block the card plays; where it goes does not matter.
  std::string error;
  if (Capture(size) && !machine.backend->CaptureAudio("/dev/null", error)) std::abort();
  gloam::Program program(machine.machine);
  program.soundFlag = 1;
  try {
    gloam::PlayWave(program, "fuzz.dat");
  } catch (const gloam::ProgramEnd&) {
  } catch (const gloam::MachineHalt&) {
  } catch (const gloam::RunTimeFailure&) {
  }
  return 0;
}
