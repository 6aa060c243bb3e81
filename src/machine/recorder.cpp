#include "machine/recorder.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "machine/key_names.h"
#include "machine/pc_clock.h"

namespace gloam {

namespace {
std::string ClockText(int64_t hundredths, bool withHundredths) {
  const int64_t seconds = hundredths / 100;
  char text[32];
  if (withHundredths) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<int>(hundredths % 100));
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  }
  return text;
}

// A key that types nothing is written as Shift: the three do the same.
std::string NameOf(const std::optional<Key>& key) { return key ? KeyName(*key) : "<Shift>"; }
}  // namespace

std::unique_ptr<KeyRecorder> KeyRecorder::Open(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = "cannot write the recording to " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<KeyRecorder>(new KeyRecorder(file));
}

KeyRecorder::~KeyRecorder() { std::fclose(file_); }

void KeyRecorder::WriteLine(const std::string& line) {
  // Line by line onto the disk: a recording survives a crash up to its last line.
  if (std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF || std::fflush(file_) != 0 ||
      fsync(fileno(file_)) != 0) {
    failed_ = true;
  }
}

void KeyRecorder::Start(double startTimeOfDay) {
  auto whole = static_cast<int64_t>(std::floor(startTimeOfDay)) % 86400;
  WriteLine("@clock " + ClockText(whole * 100, false));
}

void KeyRecorder::KeyDown(const std::optional<Key>& key, bool lost) { pending_.push_back(Typed{key, lost}); }

void KeyRecorder::BeforeTake() { atInputPoint_ = inBuffer_ == 0; }

void KeyRecorder::AfterPoll(bool took, double now) {
  if (atInputPoint_ && !took) {
    ++passes_;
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
  // it wait for the input points that take them, so that every step but a wait's
  // holds one key the program takes, at the input point that takes it. A wait takes
  // nothing: every key typed so far is typed into it.
  size_t count = pending_.size();
  if (kind != InputKind::Wait) {
    count = 0;
    while (count < pending_.size() && !pending_[count].Enters()) ++count;
    if (count < pending_.size()) ++count;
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
  if (!lost.empty()) WriteLine("# lost to a full buffer: " + lost);
  if (!keys.empty()) {
    std::string prefix = kind == InputKind::Poll ? "@poll" : kind == InputKind::Wait ? "@wait" : "@line";
    if (kind == InputKind::Poll && passes_ > 0) prefix += "+" + std::to_string(passes_);
    char pace[32];
    std::snprintf(pace, sizeof pace, "~%.3f", now);
    WriteLine(prefix + pace + " " + keys);
  }
  passes_ = 0;
  pinNextReading_ = true;
}

void KeyRecorder::ClockRead(int64_t ticks) {
  if (!pinNextReading_) return;
  pinNextReading_ = false;
  // As the program sees it: whole hundredths of a second.
  auto hundredths = static_cast<int64_t>(std::floor(static_cast<double>(ticks) / kTicksPerSecond * 100.0));
  WriteLine("@time " + ClockText(hundredths, true));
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
      char pace[32];
      std::snprintf(pace, sizeof pace, "@~%.3f ", now);
      WriteLine("# typed after the last input point");
      WriteLine(pace + keys);
    }
  }
  return !failed_;
}

}  // namespace gloam
