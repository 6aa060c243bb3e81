#include "machine/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "machine/clock_pins.h"
#include "machine/key_names.h"
#include "machine/key_script.h"

namespace gloam {

namespace {
// A burst of lines within this long is put on the disk with one sync.
constexpr auto kSyncRest = std::chrono::milliseconds(200);

std::string WholeClockText(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

std::string PaceText(double now) {
  char text[48];
  std::snprintf(text, sizeof text, "~%.3f", now);
  return text;
}

// A key that types nothing is written as Shift: the three do the same.
std::string NameOf(const std::optional<Key>& key) { return key ? KeyName(*key) : "<Shift>"; }
}  // namespace

std::unique_ptr<KeyRecorder> KeyRecorder::Open(const std::string& path, std::string& error, Syncs syncs) {
  // Not blocking at the open: a named pipe with no reader is refused at once.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    error = "cannot write the recording to " + path + ": " +
            (errno == ENXIO ? std::string("it is a named pipe that nobody reads") : std::strerror(errno));
    return nullptr;
  }
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<KeyRecorder>(new KeyRecorder(fd, regular && syncs == Syncs::WhenRegular));
}

std::unique_ptr<KeyRecorder> KeyRecorder::Unwritten() { return std::unique_ptr<KeyRecorder>(new KeyRecorder(-1, false)); }

KeyRecorder::KeyRecorder(int fd, bool syncs) : fd_(fd), syncs_(syncs) {
  if (syncs_) syncer_ = std::thread([this] { SyncLoop(); });
}

KeyRecorder::~KeyRecorder() {
  StopSyncing();
  if (fd_ >= 0) ::close(fd_);
}

void KeyRecorder::SyncLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return dirty_ || stopping_; });
    if (!dirty_) return;
    dirty_ = false;
    lock.unlock();
    if (::fdatasync(fd_) != 0 && syncError_ == 0) syncError_ = errno;
    lock.lock();
    // Lines written meanwhile wait for the next sync.
    wake_.wait_for(lock, kSyncRest, [this] { return stopping_; });
  }
}

void KeyRecorder::StopSyncing() {
  if (!syncer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  syncer_.join();
}

void KeyRecorder::Fail(const std::string& why) {
  if (Failed()) return;
  failure_ = why;
  if (report_) report_(failure_);
}

void KeyRecorder::WriteLine(std::string line) {
  if (listener_) listener_(line);
  if (Failed() || fd_ < 0) return;
  if (int error = syncError_.load()) {
    Fail(std::strerror(error));
    return;
  }
  // In one write: what the system has, a crash of the program does not lose.
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? std::strerror(errno) : "nothing could be written");
      return;
    }
    done += static_cast<size_t>(n);
  }
  if (syncs_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dirty_ = true;
    }
    wake_.notify_one();
  }
}

void KeyRecorder::Start(double startTimeOfDay, bool virtualClock) {
  virtualClock_ = virtualClock;
  auto whole = static_cast<int64_t>(std::floor(startTimeOfDay)) % 86400;
  WriteLine("@clock " + WholeClockText(whole));
}

void KeyRecorder::KeyDown(const std::optional<Key>& key, bool lost) { pending_.push_back(Typed{key, lost}); }

void KeyRecorder::BeforeTake(double now) {
  atInputPoint_ = inBuffer_ == 0;
  pendingBefore_ = pending_.size();
  takeStart_ = now;
}

void KeyRecorder::AfterPoll(bool took, double now) {
  if (atInputPoint_ && !took && virtualClock_ && pending_.size() > pendingBefore_) {
    // A step of keys that enter nothing was typed at this poll: a step of its own, so
    // that the poll is not counted as one that found nothing.
    WriteStep(InputKind::Poll, now);
    return;
  }
  if (atInputPoint_ && !took) {
    // A step lets only so many polls go by: past that, a step of no keys takes the
    // polls so far, as an empty poll would.
    if (++passes_ == kMostPollsLetGoBy + 1) {
      WriteLine("@poll+" + std::to_string(kMostPollsLetGoBy) + PaceText(now));
      passes_ = 0;
    }
    return;
  }
  if (atInputPoint_) WriteStep(InputKind::Poll, now);
  // The key taken is the step's own, or one that an earlier step typed.
  if (took && inBuffer_ > 0) --inBuffer_;
}

void KeyRecorder::AfterLineKey(double now) {
  if (atInputPoint_) WriteStep(InputKind::Line, now);
  if (inBuffer_ > 0) --inBuffer_;
}

void KeyRecorder::AfterWait(double now) { WriteStep(InputKind::Wait, now); }

void KeyRecorder::WriteStep(InputKind kind, double now) {
  // A poll or a line entry takes the first key that enters the buffer; the keys after
  // it wait for the input points that take them, so that every key is typed where it
  // is taken. On the virtual clock, keys come in only as the steps of a script, each
  // at an input point: those that came in at this one, with no key typed before
  // waiting, are the script's step and stay one. A wait takes nothing: every key
  // typed so far is typed into it.
  size_t count = pending_.size();
  if (kind != InputKind::Wait) {
    bool waitingBefore = !virtualClock_;
    for (size_t i = 0; i < pendingBefore_ && i < pending_.size(); ++i) waitingBefore |= pending_[i].Enters();
    if (waitingBefore) {
      count = 0;
      while (count < pending_.size() && !pending_[count].Enters()) ++count;
      if (count < pending_.size()) ++count;
    }
  }
  std::string keys;
  std::string lost;
  bool anyTyped = false;
  for (size_t i = 0; i < count; ++i) anyTyped = anyTyped || !pending_[i].lost;
  for (size_t i = 0; i < count; ++i) {
    const Typed& typed = pending_[i];
    if (typed.Enters()) ++inBuffer_;
    // A key the full buffer lost is not typed again, or the replay would find room
    // for it; only a wait that nothing else ended gets one, which the buffer, as
    // full then as it was, loses again.
    if (typed.lost && (anyTyped || kind != InputKind::Wait)) {
      lost += NameOf(typed.key);
      continue;
    }
    keys += NameOf(typed.key);
    anyTyped = true;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  pendingBefore_ = 0;
  if (!lost.empty()) WriteLine("# lost to a full buffer: " + lost);
  if (!keys.empty()) {
    std::string line = kind == InputKind::Poll ? "@poll" : kind == InputKind::Wait ? "@wait" : "@line";
    if (kind == InputKind::Poll && passes_ > 0) {
      line += '+';
      line += std::to_string(passes_);
    }
    // On the virtual clock, a wait or a line entry that took time moved the clock on.
    if (virtualClock_ && kind != InputKind::Poll && now > takeStart_) {
      line += '@';
      line += ExactSeconds(now);
    }
    line += PaceText(now);
    line += ' ';
    line += keys;
    WriteLine(std::move(line));
  }
  passes_ = 0;
  pinNextReading_ = true;
}

void KeyRecorder::ClockRead(double secondsOfDay) {
  if (!pinNextReading_) return;
  pinNextReading_ = false;
  WriteLine(ClockReadingLine(secondsOfDay));
}

bool KeyRecorder::Finish(double now) {
  if (!finished_) {
    finished_ = true;
    std::string keys;
    std::string lost;
    for (const Typed& typed : pending_) (typed.lost ? lost : keys) += NameOf(typed.key);
    pending_.clear();
    if (!lost.empty()) WriteLine("# lost to a full buffer: " + lost);
    if (!keys.empty()) {
      WriteLine("# typed after the last input point");
      std::string line = "@";
      line += PaceText(now);
      line += ' ';
      line += keys;
      WriteLine(std::move(line));
    }
    StopSyncing();
    if (syncs_ && !Failed()) {
      if (int error = syncError_.load()) {
        Fail(std::strerror(error));
      } else if (::fsync(fd_) != 0) {
        Fail(std::strerror(errno));
      }
    }
  }
  return !Failed();
}

}  // namespace gloam
