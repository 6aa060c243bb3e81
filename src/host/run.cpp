#include "host/run.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "console/program.h"
#include "host/command_line.h"
#include "host/data_folder.h"
#include "host/environment.h"
#include "host/outputs.h"
#include "machine/backends/desktop/desktop_backend.h"
#include "machine/backends/headless/headless_backend.h"
#include "machine/machine.h"
#include "machine/png_image.h"
#include "shell/main_menu.h"

namespace gloam {

namespace {

bool ParseClock(const std::string& text, double& seconds) {
  int h, m, s;
  char extra;
  if (std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &extra) != 3) return false;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  seconds = (h * 60 + m) * 60 + s;
  return true;
}

bool ParsePort(const std::string& text, uint16_t& port) {
  try {
    size_t used = 0;
    unsigned long value = std::stoul(text, &used, 16);
    if (used != text.size() || value > 0xFFF0) return false;
    port = static_cast<uint16_t>(value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The key script and the --type steps, in that order. False with a message on
// standard error when one cannot be read.
bool ReadSteps(const CommandLine& cl, std::vector<ScriptStep>& steps) {
  if (!cl.keys.empty()) {
    std::ifstream in(cl.keys, std::ios::binary);
    if (!in) {
      std::cerr << "gloamwick: cannot read the key script " << cl.keys << "\n";
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!ParseKeyScript(text.str(), steps, error)) {
      std::cerr << "gloamwick: key script " << cl.keys << ", " << error << "\n";
      return false;
    }
  }
  for (const std::string& step : cl.type) {
    std::string error;
    auto parsed = ParseScriptLine(step, error);
    if (!error.empty()) {
      std::cerr << "gloamwick: --type " << step << ": " << error << "\n";
      return false;
    }
    if (parsed) steps.push_back(std::move(*parsed));
  }
  return true;
}

// The run ended through the error trap. The screen shows the game's own message
// and nothing more; standard error says what failed, and the status tells a
// script that the game did not end well.
int EndedThroughErrorTrap(const std::string& failure) {
  std::cerr << "gloamwick: " << failure << " (see HELPME)\n";
  return 1;
}

// Runs the main program on the machine until it ends, one way or another; returns
// the exit status.
int RunProgram(Machine& machine) {
  std::optional<Program> program;
  try {
    program.emplace(machine);
    MainMenu(*program);
  } catch (const ProgramEnd&) {
    if (program && program->trappedFailure) {
      int status = EndedThroughErrorTrap(*program->trappedFailure);
      // The player gets to read the game's message before its window goes.
      machine.backend().HoldFinalScreen();
      return status;
    }
    return 0;
  } catch (const MachineHalt& halt) {
    if (halt.status != 0) machine.trace().Stopped(halt.why);
    return halt.status;
  } catch (const RunTimeFailure& failure) {
    // A failure before the trap was in place.
    std::cerr << "gloamwick: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int GloamwickMain(int argc, const char* const* argv) {
  int status = 0;
  std::optional<CommandLine> parsed = ParseCommandLine(argc, argv, status);
  if (!parsed) return status;
  const CommandLine& cl = *parsed;

  double clockStart = 0;
  if (!ParseClock(cl.clock, clockStart)) {
    std::cerr << "gloamwick: --clock wants HH:MM:SS, not " << cl.clock << "\n";
    return 2;
  }
  uint16_t port = 0;
  if (!ParsePort(cl.sbPort, port)) {
    std::cerr << "gloamwick: --sb-port wants a hexadecimal port such as 220, not " << cl.sbPort << "\n";
    return 2;
  }

  DataFolder data = FindDataFolder(cl.data);
  if (!data.problem.empty()) {
    std::cerr << "gloamwick: " << data.problem << "\n";
    return 2;
  }

  HeadlessOptions headless;
  headless.screenshotDir = cl.screenshotDir;
  headless.captureAudio = !cl.audioOut.empty();
  if (!ReadSteps(cl, headless.steps)) return 2;
  // The script's `@clock` line gives the start unless --clock does.
  std::optional<double> scriptClock = TakeStartClock(headless.steps);
  if (scriptClock && !cl.clockGiven) clockStart = *scriptClock;
  headless.startTimeOfDay = clockStart;
  if (!cl.screenshotDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(cl.screenshotDir, ec);
  }

  std::unique_ptr<Backend> backend;
  HeadlessBackend* headlessBackend = nullptr;
  if (cl.headless) {
    auto owned = std::make_unique<HeadlessBackend>(std::move(headless));
    headlessBackend = owned.get();
    backend = std::move(owned);
  } else {
    std::string error;
    DesktopOptions desktop;
    desktop.steps = std::move(headless.steps);
    if (scriptClock || cl.clockGiven) desktop.startTimeOfDay = clockStart;
    backend = CreateDesktopBackend(error, std::move(desktop));
    if (!backend) {
      std::cerr << "gloamwick: " << error << " (use --headless to run without a window)\n";
      return 1;
    }
  }

  MachineOptions options;
  options.dataFolder = data.folder;
  options.soundCard = !cl.noSoundCard;
  options.soundCardPort = port;
  options.soundCardDma = cl.sbDma;
  options.environment = ProgramEnvironment(options.soundCardPort, options.soundCardDma);

  Machine machine(*backend, options);
  if (!cl.trace.empty() && !machine.trace().WriteTo(cl.trace)) {
    std::cerr << "gloamwick: cannot write the trace to " << cl.trace << "\n";
    return 2;
  }
  if (!cl.record.empty()) {
    std::string error;
    std::unique_ptr<KeyRecorder> recorder = KeyRecorder::Open(cl.record, error);
    if (!recorder) {
      std::cerr << "gloamwick: " << error << "\n";
      return 2;
    }
    machine.Record(std::move(recorder));
  }

  status = RunProgram(machine);

  if (!machine.EndRecording()) std::cerr << "gloamwick: the recording " << cl.record << " is not complete\n";
  if (headlessBackend) {
    headlessBackend->Screenshot();
    if (!cl.audioOut.empty()) headlessBackend->WriteAudio(cl.audioOut);
  }
  // The window's last moment as well as a headless run's.
  if (!cl.screenshot.empty()) WriteScreenPng(machine.screen(), cl.screenshot);
  if (!cl.dumpText.empty()) DumpText(machine.screen(), cl.dumpText);
  machine.trace().Flush();
  return status;
}

}  // namespace gloam
