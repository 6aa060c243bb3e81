/*
 * Picks a backend from the table kBackends and wraps it as a HostedBackend, the form in which the
 * host drives it. ChooseBackend returns the first row whose test accepts the command line, and
 * that row's maker turns the script and limits into backend options. The headless wrapper also
 * owns an audio capture, which StartOutputs opens and FinishOutputs closes, or DiscardOutputs
 * removes when the run does not start. The window wrapper keeps the base class's empty versions of
 * these calls.
 */
#include "host/backend_choice.h"

#include <iostream>
#include <iterator>

#include "backends/desktop/desktop_backend.h"
#include "backends/desktop/desktop_settings.h"
#include "backends/desktop/screenshots.h"
#include "backends/headless/headless_backend.h"
#include "host/window_icon.h"

namespace gloam {

namespace {

// The start of a headless run when neither --clock nor the script fixes it.
constexpr double kHeadlessNoon = 12 * 3600;

void Say(const std::string& line) { std::cerr << "gloamwick: " << line << "\n"; }

// No window, no audio device, no real time; screenshots at every wait and the
// audio capture are its own outputs.
class HostedHeadless final : public HostedBackend {
 public:
  explicit HostedHeadless(HeadlessOptions options) : backend_(std::move(options)) {}
  SteppedBackend& backend() override { return backend_; }

  // Without --audio-out there is nothing to open and that counts as success. When the capture
  // fails to start, its path is discarded here, so the caller gets false with nothing left to
  // remove.
  bool StartOutputs(const CommandLine& cl) override {
    if (cl.audioOut.empty()) return true;
    std::string why;
    if (backend_.CaptureAudio(cl.audioOut, why)) return true;
    Say(OutputFiles::FailureLine("the audio capture to", cl.audioOut, why));
    OutputFiles::Discard(cl.audioOut);
    return false;
  }

  void DiscardOutputs(const CommandLine& cl) override {
    if (!cl.audioOut.empty()) OutputFiles::Discard(cl.audioOut);
  }

  bool FinishOutputs(const CommandLine& cl) override {
    bool written = true;
    // Taken before the failures are counted, so that the closing picture is part of the count.
    backend_.Screenshot();
    if (backend_.FailedScreenshots() > 0) {
      Say(OutputFiles::FailureLine(std::to_string(backend_.FailedScreenshots()) + " screenshot(s) into",
                                   cl.screenshotDir, "the PNG files could not be made"));
      // Only noted, not returned: the audio capture below still has to be finished.
      written = false;
    }
    if (!cl.audioOut.empty()) {
      std::string why;
      if (!backend_.FinishAudio(why)) {
        // A capture that could not be finished is removed rather than left half written. Reaching
        // the size limit is only reported, and leaves the result true.
        Say(OutputFiles::FailureLine("the audio capture", cl.audioOut, why));
        OutputFiles::Discard(cl.audioOut);
        written = false;
      } else if (backend_.AudioLimited()) {
        // The file is whole and valid; it holds the run up to the format's limit.
        Say("the audio capture " + cl.audioOut + " stops after " +
            std::to_string(static_cast<long long>(backend_.AudioSeconds())) +
            " seconds, at the 4 GiB limit of a WAVE file");
      }
    }
    return written;
  }

 private:
  HeadlessBackend backend_;
};

// The window, its keys, its audio device and the real clock.
class HostedWindow final : public HostedBackend {
 public:
  explicit HostedWindow(std::unique_ptr<SteppedBackend> backend) : backend_(std::move(backend)) {}
  SteppedBackend& backend() override { return *backend_; }

 private:
  // Not null: backend() dereferences it unchecked, and MakeWindow returns before wrapping when
  // there is no backend.
  std::unique_ptr<SteppedBackend> backend_;
};

std::unique_ptr<HostedBackend> MakeHeadless(const CommandLine& cl, RunScript script, const RunLimits& limits,
                                            std::string&) {
  HeadlessOptions options;
  options.steps = std::move(script.steps);
  // A virtual clock needs some start, so a run without a fixed time begins at 43,200 seconds,
  // which is noon. MakeWindow passes the optional on as it is.
  options.startTimeOfDay = script.startTimeOfDay.value_or(kHeadlessNoon);
  options.screenshotDir = cl.screenshotDir;
  options.audioByteLimit = limits.audioBytes;
  options.idleLimit = limits.idleSeconds;
  return std::make_unique<HostedHeadless>(std::move(options));
}

std::unique_ptr<HostedBackend> MakeWindow(const CommandLine& cl, RunScript script, const RunLimits&,
                                          std::string& error) {
  DesktopOptions options;
  options.standardOutputTaken = cl.trace == "-";
  options.steps = std::move(script.steps);
  options.startTimeOfDay = script.startTimeOfDay;
  // Where the player's settings and pictures are kept, and the window's icon.
  options.settingsPath = desktop::SettingsPath(desktop::ProcessEnvironment());
  options.screenshotFolder = desktop::ScreenshotFolder(desktop::ProcessEnvironment());
  options.icon = kWindowIcon;
  options.iconSize = kWindowIconSize;
  std::unique_ptr<SteppedBackend> backend = CreateDesktopBackend(error, std::move(options));
  if (!backend) {
    // Added to the backend's own reason, which must stay one line because the caller prints it as
    // such.
    error += " (use --headless to run without a window)";
    return nullptr;
  }
  return std::make_unique<HostedWindow>(std::move(backend));
}

void HeadlessOutputs(const CommandLine& cl, OutputFiles& files) {
  files.Output("--audio-out", "the audio capture to", cl.audioOut);
}

void NoOutputs(const CommandLine&, OutputFiles&) {}

// The last row takes every command line.
const BackendChoice kBackends[] = {
    {"headless", [](const CommandLine& cl) { return cl.headless; }, HeadlessOutputs, MakeHeadless},
    {"window", [](const CommandLine&) { return true; }, NoOutputs, MakeWindow},
};

}  // namespace

const BackendChoice& ChooseBackend(const CommandLine& cl) {
  for (const BackendChoice& choice : kBackends) {
    if (choice.chosen(cl)) return choice;
  }
  // The last row accepts everything, so the loop has already returned; this gives the function a
  // result on every path.
  return kBackends[std::size(kBackends) - 1];
}

}  // namespace gloam
