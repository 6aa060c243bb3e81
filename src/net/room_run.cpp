#include "net/room_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "net/host_backend.h"
#include "protocol/room_code.h"

namespace gloam::net {

namespace {

using namespace std::chrono_literals;

// The time of day of a visit the host's stream has no line of: an empty one, which
// ends at its first input point or reading of the clock (nothing of the host's comes
// to read), so no clock ever shows it.
constexpr double kNoStreamsTimeOfDay = 12 * 3600;

// A follower's recording: the host's lines as they came, each once this copy has
// written the same (its own lines differ in their times where its clock is not the
// host's), so that host and follower keep the same recording.
class StreamRecording {
 public:
  explicit StreamRecording(FollowerCopy& copy) : copy_(copy), path_(copy.RecordingPath()) {}
  ~StreamRecording() {
    if (out_) std::fclose(out_);
  }
  StreamRecording(const StreamRecording&) = delete;
  StreamRecording& operator=(const StreamRecording&) = delete;

  // False, said, when the file cannot be made.
  bool Open() {
    if (path_.empty()) return true;
    out_ = std::fopen(path_.c_str(), "w");
    if (!out_) copy_.RecordingFailed(path_, std::strerror(errno));
    return out_ != nullptr;
  }
  // The host's lines up to `count`.
  void WriteUpTo(const std::vector<HostLine>& lines, size_t count) {
    if (!out_ || failed_) return;
    for (; written_ < count && written_ < lines.size(); ++written_) {
      if (std::fputs(lines[written_].text.c_str(), out_) < 0 || std::fputc('\n', out_) < 0) failed_ = true;
    }
    if (std::fflush(out_) != 0) failed_ = true;
    if (failed_) copy_.RecordingFailed(path_, std::strerror(errno));
  }
  // All of the host's stream; false when the file is not whole.
  bool Finish(const std::vector<HostLine>& lines) {
    if (!out_) return true;
    WriteUpTo(lines, lines.size());
    bool whole = !failed_ && ::fsync(::fileno(out_)) == 0;
    whole = std::fclose(out_) == 0 && whole;
    out_ = nullptr;
    return whole;
  }

 private:
  FollowerCopy& copy_;
  std::string path_;
  std::FILE* out_ = nullptr;
  size_t written_ = 0;
  bool failed_ = false;
};

}  // namespace

int HostRoom(HostSession& session, SteppedBackend& backend, HostCopy& copy) {
  backend.ShowRoom("room " + ShowRoomCode(session.Code()));
  HostBackend front(backend, session);
  Machine machine(front, copy.Options());
  bool live = true;
  // Keys no input point took are the recording's last lines, not steps of the stream.
  if (!copy.StartOutputs(machine, [&front, &live](const std::string& line) {
        if (live) front.Line(line);
      })) {
    session.End(kRoomOutputFailed);
    return kRoomOutputFailed;
  }
  int status = copy.Run(machine);
  live = false;
  if (!copy.FinishOutputs(machine)) status = kRoomOutputFailed;
  session.End(status);
  return status;
}

int FollowRoom(FollowerSession& session, FollowerCopy& copy, ScriptSteps& guest) {
  // The first line of the stream is the time of day the host's run began at. A host
  // whose run ended before it (its outputs could not be made) sends only its end.
  while (session.Lines().empty() && !session.Lost() && !session.EndStatus()) session.Pump(100ms);
  if (session.Lost()) {
    copy.Lost(session.LostWhy());
    return kRoomUnreachable;
  }
  double startTimeOfDay = kNoStreamsTimeOfDay;
  if (!session.Lines().empty()) {
    const HostLine& first = session.Lines().front();
    if (!first.step || first.step->aim != ScriptStep::Aim::StartClock) {
      copy.Lost("the host's stream does not begin with the time of day");
      return kRoomUnreachable;
    }
    startTimeOfDay = first.step->atSeconds;
  }
  // Where this copy's play stood when the host's end first came: well behind the
  // stream, it came once the visit was over (a late joiner is sent the stream and the
  // end at once); following live, it had the host's last lines or all but a few.
  std::optional<bool> behindAtEnd;
  constexpr size_t kLinesWithTheEnd = 3;
  StreamRecording recording(copy);
  if (!recording.Open()) return kRoomOutputFailed;
  std::string again;  // what the player is told while the stream plays again
  SteppedBackend* backend = nullptr;
  // The room and this copy's role in it, in the title, which follows the host's orders.
  auto showRoom = [&] {
    if (backend)
      backend->ShowRoom("room " + ShowRoomCode(session.Code()) +
                        (session.role() == Role::Guest ? ", playing" : ", watching") + again);
  };
  session.OnRole([&](Role role) {
    showRoom();
    copy.RoleChanged(role);
  });
  struct Unlisten {
    FollowerSession& session;
    ~Unlisten() { session.OnRole(nullptr); }
  } unlisten{session};
  for (int play = 1;; ++play) {
    std::string error;
    backend = copy.Backend(startTimeOfDay, error);
    if (!backend) {
      Say(error);
      return 1;
    }
    showRoom();
    std::optional<StreamMismatch> mismatch;
    {
      FollowerBackend front(*backend, session, guest);
      Machine machine(front, copy.Options());
      bool live = true;
      size_t linesWritten = 0;
      std::unique_ptr<KeyRecorder> recorder = KeyRecorder::Unwritten();
      recorder->Listen([&](const std::string& line) {
        if (!live) return;
        front.Line(line);
        recording.WriteUpTo(session.Lines(), front.LinesChecked());
        ++linesWritten;
        if (!behindAtEnd && session.EndStatus())
          behindAtEnd = linesWritten + kLinesWithTheEnd < session.Lines().size();
      });
      machine.Record(std::move(recorder));
      if (!copy.StartOutputs(machine)) return kRoomOutputFailed;
      int status = 0;
      try {
        status = copy.Run(machine);
        // The host's end stops this copy between two frames: the last screen is shown.
        backend->Present();
        // The last lines come after the last backend call; they are compared too.
        const auto until = Clock::now() + kHostEndComes;
        while (!session.EndStatus() && !session.Lost() && Clock::now() < until) session.Pump(100ms);
        mismatch = front.Mismatch();
      } catch (const StreamMismatch& caught) {
        mismatch = caught;
      } catch (const StreamLost& lost) {
        live = false;
        copy.FinishOutputs(machine);
        recording.Finish(session.Lines());
        copy.Lost(lost.why);
        return kRoomUnreachable;
      }
      live = false;
      if (!mismatch) {
        const bool written = copy.FinishOutputs(machine) && recording.Finish(session.Lines());
        if (session.EndStatus()) {
          copy.HostEnded(*session.EndStatus(), behindAtEnd.value_or(false));
          return written ? *session.EndStatus() : kRoomOutputFailed;
        }
        if (session.Lost()) {
          copy.Lost(session.LostWhy());
          return kRoomUnreachable;
        }
        // The host's end did not come (this copy's window was closed): its own status.
        return written ? status : kRoomOutputFailed;
      }
      copy.PlayedAgain(machine);
    }
    const std::string where = "this copy went another way than the host's at line " + std::to_string(mismatch->line + 1);
    Say(where + " (" + mismatch->why + ")");
    const bool more = play < kReplaysFromStart;
    copy.Mismatched(mismatch->line + 1, mismatch->why, more);
    if (!more) {
      Say("gave up following after " + std::to_string(kReplaysFromStart) + " replays from the start");
      return 1;
    }
    Say("playing the host's stream again from the start");
    again = ": " + where + ", playing it again";
  }
}

}  // namespace gloam::net
