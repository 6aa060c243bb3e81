#include "host/run_outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "backends/desktop/desktop_settings.h"
#include "machine/png_image.h"

namespace gloam {

namespace {

void Say(const std::string& line) { std::cerr << "gloamwick: " << line << "\n"; }

std::string ErrnoText() { return errno ? std::strerror(errno) : "write failed"; }

// Where the screenshots go, made when missing. False with `why`.
bool MakeScreenshotDir(const std::string& dir, std::string& why) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    why = ec ? ec.message() : "it is not a folder";
    return false;
  }
  return true;
}

// One end-of-run file: written, or said and removed. False when it failed.
template <typename Write>
bool WriteAtEnd(const OutputFiles& files, const std::string& what, const std::string& path, Write write) {
  if (path.empty()) return true;
  std::string why;
  errno = 0;
  if (files.ReadyToWrite(path, why) && write()) return true;
  Say(OutputFiles::FailureLine(what, path, why.empty() ? ErrnoText() : why));
  OutputFiles::Discard(path);
  return false;
}

}  // namespace

RunOutputs::RunOutputs(const CommandLine& cl, const BackendChoice& backend) : cl_(cl) {
  // Every file the command line names that the run reads or writes; the backend
  // names its own.
  files_.Input("--keys", cl.keys);
  files_.Output("--trace", "the trace to", cl.trace == "-" ? "" : cl.trace);  // "-": standard output
  files_.Output("--record", "the recording to", cl.record);
  backend.outputs(cl, files_);
  files_.Output("--screenshot", "the screenshot", cl.screenshot);
  files_.Output("--dump-text", "the text dump", cl.dumpText);
  files_.Output("--speech-out", "the speech to", cl.speechOut);
  files_.Output("--screenshot-dir", "the screenshots into", cl.screenshotDir, OutputFiles::Kind::Folder);
}

bool RunOutputs::Start(Machine& machine, HostedBackend& hosted, Recording recording) {
  std::string why;
  if (!cl_.screenshotDir.empty() && !MakeScreenshotDir(cl_.screenshotDir, why)) {
    Say(OutputFiles::FailureLine("the screenshots into", cl_.screenshotDir, why));
    return false;
  }
  // The window's trace goes out line by line, for whoever follows the game with it.
  if (!cl_.trace.empty() && !machine.trace().WriteTo(cl_.trace, !cl_.headless)) {
    Say(OutputFiles::FailureLine("the trace to", cl_.trace, machine.trace().ErrorText()));
    return false;  // not opened: a file there is left as it was
  }
  bool made = hosted.StartOutputs(cl_);
  SteppedBackend& backend = hosted.backend();
  if (made && !speech_.Start(cl_.speechOut, Voice(), [&backend] { return backend.CatchingUp(); }, machine, why)) {
    Say(OutputFiles::FailureLine("the speech to", cl_.speechOut, why));
    made = false;
  }
  const bool speaking = made && !cl_.speechOut.empty();  // the speech file is made
  if (made && recording.own && (!cl_.record.empty() || recording.stream)) {
    std::unique_ptr<KeyRecorder> recorder = Recorder();
    if (recorder) {
      if (recording.stream) recorder->Listen(std::move(recording.stream));
      machine.Record(std::move(recorder));
    } else {
      made = false;
    }
  }
  if (!made) {
    machine.trace().Close();
    OutputFiles::Discard(cl_.trace);
    hosted.DiscardOutputs(cl_);
    speech_.Finish(machine);
    if (speaking) OutputFiles::Discard(cl_.speechOut);
  }
  return made;
}

speech::Voice* RunOutputs::Voice() {
  if (voiceAsked_) return voice_.get();
  voiceAsked_ = true;
  if (cl_.headless) {
    if (cl_.speak.value_or(false)) Say("--speak: a headless run does not speak (--speech-out writes what it would say)");
    return nullptr;
  }
  bool speak = false;
  if (cl_.speak) {
    speak = *cl_.speak;
  } else {
    // As the window's settings file says; the window itself says if it is broken.
    std::string complaint;
    const std::filesystem::path path = desktop::SettingsPath(desktop::ProcessEnvironment());
    speak = !path.empty() && desktop::LoadSettings(path, complaint).speak;
  }
  if (!speak) return nullptr;
  // Said from the voice's own thread too: one write of the whole line.
  auto trouble = [](const std::string& line) { std::fputs(("gloamwick: " + line + "\n").c_str(), stderr); };
  voice_ = speech::OpenVoice(trouble, std::getenv("GLOAM_DESKTOP_STATS") != nullptr);
  return voice_.get();
}

std::unique_ptr<KeyRecorder> RunOutputs::Recorder() const {
  if (cl_.record.empty()) return KeyRecorder::Unwritten();
  std::string why;
  std::unique_ptr<KeyRecorder> recorder = KeyRecorder::Open(cl_.record, why);
  if (!recorder) {
    Say(why);
    return nullptr;
  }
  // Said at the first line that fails, not only at the end of the visit.
  recorder->OnFailure([path = cl_.record](const std::string& failure) {
    Say(OutputFiles::FailureLine("the recording to", path, failure));
  });
  return recorder;
}

bool RunOutputs::Finish(Machine& machine, HostedBackend& hosted) {
  bool written = true;
  if (!speech_.Finish(machine)) {
    Say(OutputFiles::FailureLine("the speech", cl_.speechOut, "it could not be written in full"));
    OutputFiles::Discard(cl_.speechOut);
    written = false;
  }
  // A recording that failed has said so where it failed.
  if (!machine.EndRecording()) written = false;
  written = hosted.FinishOutputs(cl_) && written;
  const Screen& screen = machine.screen();
  written = WriteAtEnd(files_, "the screenshot", cl_.screenshot, [&] { return WriteScreenPng(screen, cl_.screenshot); }) &&
            written;
  written = WriteAtEnd(files_, "the text dump", cl_.dumpText, [&] { return DumpText(screen, cl_.dumpText); }) && written;
  if (!machine.trace().Close()) {
    Say(OutputFiles::FailureLine("the trace", cl_.trace, machine.trace().ErrorText()));
    OutputFiles::Discard(cl_.trace);
    written = false;
  }
  return written;
}

}  // namespace gloam
