#include "host/command_line.h"

#include <CLI/CLI.hpp>

namespace gloam {

std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, int& status) {
  CommandLine cl;
  CLI::App app{"Gloamwick: four two-player party games of cheerful horror for one keyboard", "gloamwick"};
  app.add_flag("--headless", cl.headless, "No window, no audio device, no real time: a virtual clock");
  app.add_option("--data", cl.data, "The folder of the picture and sound files");
  app.add_option("--keys", cl.keys, "A key script to type");
  app.add_option("--type", cl.type, "One more key script step (may be given many times)");
  app.add_option("--trace", cl.trace, "Write the trace (JSON Lines) to FILE, or - for standard output");
  app.add_option("--screenshot-dir", cl.screenshotDir, "A PNG of the screen at every wait for a key");
  app.add_option("--screenshot", cl.screenshot, "A PNG of the screen at the end of the run");
  app.add_option("--dump-text", cl.dumpText, "The text grid of the screen at the end of the run");
  app.add_option("--audio-out", cl.audioOut, "Everything sounded, as a 16-bit 44,100 Hz WAV file");
  app.add_option("--clock", cl.clock, "Time of day at which the virtual clock starts (HH:MM:SS)");
  app.add_option("--sb-port", cl.sbPort, "Port of the emulated sound card, hexadecimal");
  app.add_option("--sb-dma", cl.sbDma, "DMA channel of the emulated sound card")->check(CLI::Range(0, 7));
  app.add_flag("--no-sound-card", cl.noSoundCard, "A machine without a sound card");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    status = code == 0 ? 0 : 2;
    return std::nullopt;
  }
  return cl;
}

}  // namespace gloam
