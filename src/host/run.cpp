#include "host/run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "console/program.h"
#include "host/backend_choice.h"
#include "host/command_line.h"
#include "host/data_folder.h"
#include "host/environment.h"
#include "host/online_run.h"
#include "host/run_parts.h"
#include "host/outputs.h"
#include "host/run_program.h"
#include "host/speech_out.h"
#include "machine/machine.h"
#include "machine/png_image.h"

namespace gloam {

namespace {

void Say(const std::string& line) { std::cerr << "gloamwick: " << line << "\n"; }

std::string ErrnoText() { return errno ? std::strerror(errno) : "write failed"; }

// The key script, then the --type steps, and the time of day the run starts at:
// --clock, else the script's `@clock` line. False with a line on standard error
// when a step cannot be read.
bool ReadScript(const CommandLine& cl, RunScript& script) {
  std::string error;
  if (!cl.keys.empty() && !ReadKeyScriptFile(cl.keys, script.steps, error)) {
    Say(error);
    return false;
  }
  for (const std::string& step : cl.type) {
    std::optional<ScriptStep> parsed = ParseScriptLine(step, error);
    if (!error.empty()) {
      Say("--type " + step + ": " + error);
      return false;
    }
    if (parsed) script.steps.push_back(std::move(*parsed));
  }
  std::optional<double> scriptClock = TakeStartClock(script.steps);
  script.startTimeOfDay = cl.clock ? cl.clock : scriptClock;
  return true;
}

// Every file the command line names that the run reads or writes, for the check
// before the run; the backend names its own.
void NameFiles(const CommandLine& cl, const BackendChoice& backend, OutputFiles& files) {
  files.Input("--keys", cl.keys);
  files.Output("--trace", "the trace to", cl.trace == "-" ? "" : cl.trace);  // "-": standard output
  files.Output("--record", "the recording to", cl.record);
  backend.outputs(cl, files);
  files.Output("--screenshot", "the screenshot", cl.screenshot);
  files.Output("--dump-text", "the text dump", cl.dumpText);
  files.Output("--speech-out", "the speech to", cl.speechOut);
  files.Output("--screenshot-dir", "the screenshots into", cl.screenshotDir, OutputFiles::Kind::Folder);
}

}  // namespace

// The parts of a run that a run playing together shares (run_parts.h).
MachineOptions MachineOptionsFor(const CommandLine& cl, const DataFolder& data) {
  MachineOptions options;
  options.dataFolder = data.folder;
  options.soundCard = !cl.noSoundCard;
  options.soundCardPort = cl.sbPort;
  options.soundCardDma = cl.sbDma;
  options.environment = ProgramEnvironment(options.soundCardPort, options.soundCardDma);
  return options;
}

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

// The outputs written as the run goes, made once all of them are known to be
// possible. False, with the line said and what was made removed, when one cannot be.
bool StartOutputs(const CommandLine& cl, Machine& machine, HostedBackend& hosted, SpeechOut* speech) {
  std::string why;
  if (!cl.screenshotDir.empty() && !MakeScreenshotDir(cl.screenshotDir, why)) {
    Say(OutputFiles::FailureLine("the screenshots into", cl.screenshotDir, why));
    return false;
  }
  // The window's trace goes out line by line, for whoever follows the game with it.
  if (!cl.trace.empty() && !machine.trace().WriteTo(cl.trace, !cl.headless)) {
    Say(OutputFiles::FailureLine("the trace to", cl.trace, machine.trace().ErrorText()));
    return false;  // not opened: a file there is left as it was
  }
  bool made = hosted.StartOutputs(cl);
  bool speaking = false;  // the speech file is made
  if (made && speech && !speech->Start(cl.speechOut, machine, why)) {
    Say(OutputFiles::FailureLine("the speech to", cl.speechOut, why));
    made = false;
  } else {
    speaking = made && speech && !cl.speechOut.empty();
  }
  if (made && !cl.record.empty()) {
    std::unique_ptr<KeyRecorder> recorder = KeyRecorder::Open(cl.record, why);
    if (recorder) {
      // Said at the first line that fails, not only at the end of the visit.
      recorder->OnFailure([path = cl.record](const std::string& failure) {
        Say(OutputFiles::FailureLine("the recording to", path, failure));
      });
      machine.Record(std::move(recorder));
    } else {
      Say(why);
      made = false;
    }
  }
  if (!made) {
    machine.trace().Close();
    OutputFiles::Discard(cl.trace);
    hosted.DiscardOutputs(cl);
    if (speech) speech->Finish(machine);
    if (speaking) OutputFiles::Discard(cl.speechOut);
  }
  return made;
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

// The outputs of the run's end, the window's last moment as well as a headless
// run's. False when one could not be written.
bool FinishOutputs(const CommandLine& cl, Machine& machine, HostedBackend& hosted, const OutputFiles& files,
                   SpeechOut* speech) {
  bool written = true;
  if (speech && !speech->Finish(machine)) {
    Say(OutputFiles::FailureLine("the speech", cl.speechOut, "it could not be written in full"));
    OutputFiles::Discard(cl.speechOut);
    written = false;
  }
  // A recording that failed has said so where it failed.
  if (!machine.EndRecording()) written = false;
  written = hosted.FinishOutputs(cl) && written;
  const Screen& screen = machine.screen();
  written = WriteAtEnd(files, "the screenshot", cl.screenshot, [&] { return WriteScreenPng(screen, cl.screenshot); }) &&
            written;
  written = WriteAtEnd(files, "the text dump", cl.dumpText, [&] { return DumpText(screen, cl.dumpText); }) && written;
  if (!machine.trace().Close()) {
    Say(OutputFiles::FailureLine("the trace", cl.trace, machine.trace().ErrorText()));
    OutputFiles::Discard(cl.trace);
    written = false;
  }
  return written;
}

int GloamwickMain(int argc, const char* const* argv, const RunLimits& limits) {
  int status = 0;
  std::optional<CommandLine> cl = ParseCommandLine(argc, argv, status);
  if (!cl) return status;
  DataFolder data = FindDataFolder(cl->data);
  if (!data.problem.empty()) {
    Say(data.problem);
    return kBadCommandLine;
  }
  RunScript script;
  if (!ReadScript(*cl, script)) return kBadCommandLine;
  const BackendChoice& backend = ChooseBackend(*cl);
  OutputFiles files;
  NameFiles(*cl, backend, files);
  std::string message;
  if (int refused = files.Check(message)) {
    Say(message);
    return refused;
  }
  if (PlaysOnline(*cl)) return RunOnline(*cl, data, std::move(script), files, limits);
  std::unique_ptr<HostedBackend> hosted = backend.make(*cl, std::move(script), limits, message);
  if (!hosted) {
    Say(message);
    return 1;
  }
  Machine machine(hosted->backend(), MachineOptionsFor(*cl, data));
  SpeechOut speech;
  if (!StartOutputs(*cl, machine, *hosted, &speech)) return kOutputFailed;
  status = RunProgram(machine);
  return FinishOutputs(*cl, machine, *hosted, files, &speech) ? status : kOutputFailed;
}

}  // namespace gloam
