#include "host/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "console/program.h"
#include "host/command_line.h"
#include "host/data_folder.h"
#include "host/environment.h"
#include "host/outputs.h"
#include "host/run_program.h"
#include "backends/desktop/desktop_backend.h"
#include "backends/headless/headless_backend.h"
#include "machine/machine.h"
#include "machine/png_image.h"

namespace gloam {

namespace {

// The exit status of a run whose trace, screenshots, text dump or audio capture could
// not be written, however the program itself ended.
constexpr int kOutputFailed = 4;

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

// A key script larger than this is refused: no script a person writes or a run
// records comes near it, and a file without end (a device) must not be read for ever.
constexpr size_t kKeyScriptLimit = 16u << 20;

// The whole text of the key script, read up to the limit. False with `error`.
bool ReadKeyScriptText(const std::string& path, std::string& text, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    error = "it is a folder";
    return false;
  }
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kKeyScriptLimit) {
      ::close(fd);
      error = "it is larger than " + std::to_string(kKeyScriptLimit >> 20) + " MB";
      return false;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// The key script and the --type steps, in that order. False with a message on
// standard error when one cannot be read.
bool ReadSteps(const CommandLine& cl, HeadlessOptions& headless) {
  if (!cl.keys.empty()) {
    std::string error;
    std::string text;
    if (!ReadKeyScriptText(cl.keys, text, error)) {
      std::cerr << "gloamwick: cannot read the key script " << cl.keys << ": " << error << "\n";
      return false;
    }
    if (!ParseKeyScript(text, headless.steps, error)) {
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
    if (parsed) headless.steps.push_back(std::move(*parsed));
  }
  return true;
}

// One line on standard error for an output that could not be written.
void OutputFailed(const std::string& what, const std::string& path, const std::string& why) {
  std::cerr << "gloamwick: cannot write " << what << " " << path << ": " << why << "\n";
}

std::string ErrnoText() { return errno ? std::strerror(errno) : "write failed"; }

// Where the screenshots go: made when missing; false when it is no folder.
bool PrepareScreenshotDir(const std::string& dir, std::string& why) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir)) {
    why = ec ? ec.message() : "it is not a folder";
    return false;
  }
  if (::access(dir.c_str(), W_OK) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

int GloamwickMain(int argc, const char* const* argv, const RunLimits& limits) {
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
  headless.audioByteLimit = limits.audioBytes;
  if (!ReadSteps(cl, headless)) return 2;
  // The script's `@clock` line gives the start unless --clock does.
  std::optional<double> scriptClock = TakeStartClock(headless.steps);
  if (scriptClock && !cl.clockGiven) clockStart = *scriptClock;
  headless.startTimeOfDay = clockStart;
  // Outputs that are made before the run starts are refused before it starts.
  if (!cl.screenshotDir.empty()) {
    std::string why;
    if (!PrepareScreenshotDir(cl.screenshotDir, why)) {
      OutputFailed("the screenshots into", cl.screenshotDir, why);
      return kOutputFailed;
    }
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
    OutputFailed("the trace to", cl.trace, machine.trace().ErrorText());
    return kOutputFailed;
  }
  if (headlessBackend && !cl.audioOut.empty()) {
    std::string why;
    if (!headlessBackend->CaptureAudio(cl.audioOut, why)) {
      OutputFailed("the audio capture to", cl.audioOut, why);
      return kOutputFailed;
    }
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
  bool outputsWritten = true;
  if (headlessBackend) {
    headlessBackend->Screenshot();
    if (headlessBackend->FailedScreenshots() > 0) {
      OutputFailed(std::to_string(headlessBackend->FailedScreenshots()) + " screenshot(s) into", cl.screenshotDir,
                   "the PNG files could not be made");
      outputsWritten = false;
    }
  }
  // The window's last moment as well as a headless run's.
  errno = 0;
  if (!cl.screenshot.empty() && !WriteScreenPng(machine.screen(), cl.screenshot)) {
    OutputFailed("the screenshot", cl.screenshot, ErrnoText());
    outputsWritten = false;
  }
  errno = 0;
  if (!cl.dumpText.empty() && !DumpText(machine.screen(), cl.dumpText)) {
    OutputFailed("the text dump", cl.dumpText, ErrnoText());
    outputsWritten = false;
  }
  if (headlessBackend) {
    if (!cl.audioOut.empty()) {
      std::string why;
      if (!headlessBackend->FinishAudio(why)) {
        OutputFailed("the audio capture", cl.audioOut, why);
        outputsWritten = false;
      } else if (headlessBackend->AudioLimited()) {
        // The file is whole and valid; it holds the run up to the format's limit.
        std::cerr << "gloamwick: the audio capture " << cl.audioOut << " stops after "
                  << static_cast<long long>(headlessBackend->AudioSeconds())
                  << " seconds, at the 4 GiB limit of a WAVE file\n";
      }
    }
  }
  if (!machine.trace().Close()) {
    OutputFailed("the trace", cl.trace, machine.trace().ErrorText());
    outputsWritten = false;
  }
  return outputsWritten ? status : kOutputFailed;
}

}  // namespace gloam
