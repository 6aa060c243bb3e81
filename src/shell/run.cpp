/*
 * Turns the command line into a backend, a machine and a program, runs the menu until an exception
 * ends it, and returns the process exit status. Options are checked before a backend exists, so a
 * bad one costs no window. The same port and DMA channel go to the emulated card and, when the
 * environment has no BLASTER of its own, into the setting the program reads. After a headless run
 * the requested screen and sound files are written from the machine, which outlives the program.
 * Status 2 means an unusable option or file, 1 a missing desktop backend or a run-time failure.
 */
#include "shell/run.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "machine/backends/desktop/desktop_backend.h"
#include "machine/backends/headless/headless_backend.h"
#include "machine/machine.h"
#include "machine/png_image.h"
#include "shell/main_menu.h"
#include "shell/program.h"

extern char** environ;

namespace gloam {

namespace {

// The options as typed, with the values that hold when one is absent; the clock and the port stay
// text because they are checked after parsing.
struct CommandLine {
  bool headless = false;
  std::string data;
  std::string keys;
  std::vector<std::string> type;
  std::string trace;
  std::string screenshotDir;
  std::string screenshot;
  std::string dumpText;
  std::string audioOut;
  std::string clock = "12:00:00";
  std::string sbPort = "220";
  int sbDma = 1;
  bool noSoundCard = false;
};

bool HasMenu(const std::filesystem::path& folder) {
  // With an error code, a folder that cannot be examined counts as one without pictures instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::exists(folder / "menu.gf1", ec);
}

// --data, else the current folder when it holds the pictures, else the folder the
// pictures were built or installed to.
std::filesystem::path DataFolder(const CommandLine& cl) {
  // A folder named by the user is taken unchecked, even if it has no menu.gf1.
  if (!cl.data.empty()) return cl.data;
  if (HasMenu(".")) return ".";
  if (HasMenu(GLOAM_BUILD_ASSETS)) return GLOAM_BUILD_ASSETS;
  if (HasMenu(GLOAM_INSTALL_ASSETS)) return GLOAM_INSTALL_ASSETS;
  return ".";
}

bool ParseClock(const std::string& text, double& seconds) {
  int h, m, s;
  char extra;
  // The trailing %c catches leftovers: "12:00:00x" converts four items and "12:00" only two, so
  // both are refused.
  if (std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &extra) != 3) return false;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  // Midnight is 0 and 12:00:00 gives 43200; `seconds` is written only when the text is accepted.
  seconds = (h * 60 + m) * 60 + s;
  return true;
}

std::map<std::string, std::string> ProcessEnvironment(uint16_t port, int dma) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    // The split is at the first '=', so a value may itself contain more of them.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // A machine with a configured card has its setting.
  if (!env.count("BLASTER")) {
    char text[64];
    // Port 0x220 and channel 1 give "A220 I5 D1 T3", the form ReadBlasterSettings searches for its
    // A and D.
    std::snprintf(text, sizeof text, "A%X I5 D%d T3", port, dma);
    env["BLASTER"] = text;
  }
  return env;
}

void DumpText(const Screen& screen, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (int row = 1; row <= screen.Rows(); ++row) {
    std::string line;
    for (int col = 1; col <= Screen::kCols; ++col) {
      const TextCell& cell = screen.Cell(row, col);
      // A cell that was never printed becomes a blank, which keeps later characters in their
      // columns.
      line += cell.printed ? static_cast<char>(cell.ch) : ' ';
    }
    std::string utf8 = Cp437ScreenToUtf8(line);
    out << utf8 << '\n';
  }
}

}  // namespace

int GloamwickMain(int argc, const char* const* argv) {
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
    // CLI11 prints the help or the error here and returns 0 for help; its other codes all become
    // 2.
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  double clockStart = 0;
  if (!ParseClock(cl.clock, clockStart)) {
    std::cerr << "gloamwick: --clock wants HH:MM:SS, not " << cl.clock << "\n";
    return 2;
  }
  unsigned long port = 0;
  try {
    size_t used = 0;
    port = std::stoul(cl.sbPort, &used, 16);
    // `used` refuses trailing text such as "220h". The upper limit leaves room for the card's port
    // offsets: 0xFFF0 + 0x0E is 0xFFFE, still a 16-bit address. The throw shares the handler with
    // stoul's own exceptions.
    if (used != cl.sbPort.size() || port > 0xFFF0) throw std::invalid_argument("port");
  } catch (const std::exception&) {
    std::cerr << "gloamwick: --sb-port wants a hexadecimal port such as 220, not " << cl.sbPort << "\n";
    return 2;
  }

  // Filled in without --headless too, so a faulty key script stops either kind of run, though only
  // the headless backend receives these options.
  HeadlessOptions headless;
  headless.startTimeOfDay = clockStart;
  headless.screenshotDir = cl.screenshotDir;
  headless.captureAudio = !cl.audioOut.empty();
  if (!cl.keys.empty()) {
    std::ifstream in(cl.keys, std::ios::binary);
    if (!in) {
      std::cerr << "gloamwick: cannot read the key script " << cl.keys << "\n";
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!ParseKeyScript(text.str(), headless.steps, error)) {
      std::cerr << "gloamwick: key script " << cl.keys << ", " << error << "\n";
      return 2;
    }
  }
  // These steps are appended, so they are typed after those of the --keys file.
  for (const std::string& step : cl.type) {
    std::string error;
    auto parsed = ParseScriptLine(step, error);
    if (!error.empty()) {
      std::cerr << "gloamwick: --type " << step << ": " << error << "\n";
      return 2;
    }
    // A line may give neither an error nor a step; it is passed over.
    if (parsed) headless.steps.push_back(std::move(*parsed));
  }
  if (!cl.screenshotDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(cl.screenshotDir, ec);
  }

  std::unique_ptr<Backend> backend;
  // A second, non-owning pointer to the backend; it stays null for the desktop and so also marks a
  // headless run below.
  HeadlessBackend* headlessBackend = nullptr;
  if (cl.headless) {
    auto owned = std::make_unique<HeadlessBackend>(std::move(headless));
    headlessBackend = owned.get();
    backend = std::move(owned);
  } else {
    std::string error;
    backend = CreateDesktopBackend(error);
    if (!backend) {
      std::cerr << "gloamwick: " << error << " (use --headless to run without a window)\n";
      return 1;
    }
  }

  MachineOptions options;
  options.dataFolder = DataFolder(cl);
  options.soundCard = !cl.noSoundCard;
  options.soundCardPort = static_cast<uint16_t>(port);
  options.soundCardDma = cl.sbDma;
  options.environment = ProcessEnvironment(options.soundCardPort, options.soundCardDma);

  // Declared after the backend it uses, so it is destroyed first.
  Machine machine(*backend, options);
  if (!cl.trace.empty() && !machine.trace().Open(cl.trace)) {
    std::cerr << "gloamwick: cannot write the trace to " << cl.trace << "\n";
    return 2;
  }
  if (headlessBackend) {
    // The backend had to exist before the machine, so it can be given the machine's trace and
    // screen only now, before the program starts.
    headlessBackend->SetTrace(&machine.trace());
    headlessBackend->SetScreen(&machine.screen());
  }

  int status = 0;
  try {
    // The program lives only inside the try block, while the machine stays for the captures below.
    Program program(machine);
    MainMenu(program);
  } catch (const ProgramEnd&) {
    status = 0;
  } catch (const MachineHalt& halt) {
    status = halt.status;
    // A halt with status 0 is an ordinary end and leaves no "stopped" entry in the trace.
    if (status != 0) machine.trace().Emit("stopped", {{"why", halt.why}});
  } catch (const RunTimeFailure& failure) {
    std::cerr << "gloamwick: " << failure.what() << "\n";
    status = 1;
  }

  // Reached after each of the endings caught above, so a failed run still leaves its last screen
  // and sound.
  if (headlessBackend) {
    headlessBackend->Screenshot();
    if (!cl.screenshot.empty()) {
      std::vector<uint32_t> pixels;
      int width = 0, height = 0;
      machine.screen().Render(pixels, width, height);
      WritePng(cl.screenshot, pixels, width, height);
    }
    if (!cl.dumpText.empty()) DumpText(machine.screen(), cl.dumpText);
    if (!cl.audioOut.empty()) headlessBackend->WriteAudio(cl.audioOut);
  }
  machine.trace().Flush();
  return status;
}

}  // namespace gloam

