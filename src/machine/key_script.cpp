#include "machine/key_script.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "machine/cp437.h"
#include "machine/pc_clock.h"

namespace gloam {

namespace {
// Pieces of a message appended in turn (GCC 12 sees a false overlap in "x" + std::string).
template <typename... Parts>
std::string Joined(const Parts&... parts) {
  std::string text;
  (text.append(std::string_view(parts)), ...);
  return text;
}

// Text of a script as a message shows it: control bytes by name (\0, \t, \x1b), so
// that none is lost or sent raw to the terminal.
std::string Shown(std::string_view text) {
  std::string shown;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
    } else if (byte == 0) {
      shown += "\\0";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\r') {
      shown += "\\r";
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      shown += code;
    }
  }
  return shown;
}

bool IsBlankLine(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A run of 1 to `most` digits at the front of `text`, taken off it.
bool TakeDigits(std::string_view& text, size_t most, int& value) {
  size_t n = 0;
  value = 0;
  while (n < text.size() && n < most && text[n] >= '0' && text[n] <= '9') value = value * 10 + (text[n++] - '0');
  text.remove_prefix(n);
  return n > 0;
}

// HH:MM:SS, and with `hundredths` also HH:MM:SS.cc; seconds since midnight.
bool ParseTimeOfDay(std::string_view text, bool hundredths, double& seconds) {
  int h, m, s, cc = 0;
  if (!TakeDigits(text, 2, h) || text.empty() || text.front() != ':') return false;
  text.remove_prefix(1);
  if (!TakeDigits(text, 2, m) || text.empty() || text.front() != ':') return false;
  text.remove_prefix(1);
  if (!TakeDigits(text, 2, s)) return false;
  if (hundredths && !text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    size_t before = text.size();
    if (!TakeDigits(text, 2, cc)) return false;
    if (before - text.size() == 1) cc *= 10;
  }
  if (!text.empty() || h > 23 || m > 59 || s > 59) return false;
  seconds = ((h * 60 + m) * 60 + s) + cc / 100.0;
  return true;
}

// A number of seconds, 0 or more, and nothing else.
bool ParseSeconds(std::string_view text, double& seconds) {
  std::string number(text);
  char* end = nullptr;
  seconds = std::strtod(number.c_str(), &end);
  return !number.empty() && end == number.c_str() + number.size() && seconds >= 0;
}

// Seconds that a step may name: finite and not past the latest time.
bool ParseStepSeconds(std::string_view text, double& seconds) {
  return ParseSeconds(text, seconds) && std::isfinite(seconds) && seconds <= kLatestStepSeconds;
}

std::string LatestText() { return std::to_string(static_cast<long long>(kLatestStepSeconds)); }

// `0.` and one to six digits: millionths of a tick.
bool ParseTickPart(std::string_view text, std::optional<int>& part) {
  if (text.size() < 3 || text.substr(0, 2) != "0.") return false;
  text.remove_prefix(2);
  size_t digits = text.size();
  int value = 0;
  if (digits > 6 || !TakeDigits(text, 6, value) || !text.empty()) return false;
  for (size_t i = digits; i < 6; ++i) value *= 10;
  part = value;
  return true;
}

// The word after `@`: a kind of input point (`poll` may say how many polls go by
// first, `poll+N`) or a time on the virtual clock, then perhaps `~SECONDS`.
bool ParsePrefix(std::string_view word, ScriptStep& step, std::string& error) {
  size_t tilde = word.find('~');
  std::string_view head = word.substr(0, tilde);
  if (tilde != std::string_view::npos) {
    double pace = 0;
    if (!ParseStepSeconds(word.substr(tilde + 1), pace)) {
      error = Joined("a pace wants seconds from 0 to ", LatestText(), " after ~, not ", Shown(word.substr(tilde + 1)));
      return false;
    }
    step.pace = pace;
  }
  size_t at = head.find('@');
  if (at != std::string_view::npos) {
    std::string_view kind = head.substr(0, at);
    if (kind != "wait" && kind != "line") {
      error = Joined("only a wait or a line entry moves the clock on (@wait@SECONDS, @line@SECONDS), not @",
                     Shown(head));
      return false;
    }
    double seconds = 0;
    if (!ParseStepSeconds(head.substr(at + 1), seconds)) {
      error = Joined("@", kind, "@ wants seconds from 0 to ", LatestText(), ", not ", Shown(head.substr(at + 1)));
      return false;
    }
    step.aim = kind == "wait" ? ScriptStep::Aim::Wait : ScriptStep::Aim::Line;
    step.clockAtLeast = seconds;
    return true;
  }
  if (head == "poll" || head == "wait" || head == "line") {
    step.aim = head == "poll" ? ScriptStep::Aim::Poll
               : head == "wait" ? ScriptStep::Aim::Wait
                                : ScriptStep::Aim::Line;
    return true;
  }
  size_t plus = head.find('+');
  if (plus != std::string_view::npos && (head.substr(0, plus) == "poll" || head.substr(0, plus) == "wait" ||
                                         head.substr(0, plus) == "line")) {
    if (head.substr(0, plus) != "poll") {
      error = "only polls can be let go by (@poll+N); a wait or a line entry always takes a step";
      return false;
    }
    std::string_view count = head.substr(plus + 1);
    int passes = 0;
    if (!TakeDigits(count, 9, passes) || !count.empty() || passes > kMostPollsLetGoBy) {
      error = Joined("@poll+ wants a count of polls from 0 to ", std::to_string(kMostPollsLetGoBy), ", not ",
                     Shown(head.substr(plus + 1)));
      return false;
    }
    step.aim = ScriptStep::Aim::Poll;
    step.passes = passes;
    return true;
  }
  if (head.empty() && step.pace) {
    step.aim = ScriptStep::Aim::Next;
    return true;
  }
  double seconds = 0;
  if (!ParseSeconds(head, seconds)) {
    error = Joined("unknown step prefix @", Shown(head));
    return false;
  }
  // Infinity never comes; a clock past the limit no longer moves by the steps of a
  // busy wait.
  if (!std::isfinite(seconds) || seconds > kLatestStepSeconds) {
    error = Joined("a time step wants a finite number of seconds from 0 to ", LatestText(), ", not @", Shown(head));
    return false;
  }
  step.aim = ScriptStep::Aim::AtTime;
  step.atSeconds = seconds;
  return true;
}
}  // namespace

std::optional<ScriptStep> ParseScriptLine(std::string_view line, std::string& error) {
  error.clear();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (IsBlankLine(line) || line.front() == '#') return std::nullopt;
  ScriptStep step;
  if (line.front() == '@') {
    size_t space = line.find(' ');
    std::string_view word = line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (word == "clock" || word == "time") {
      bool start = word == "clock";
      std::string_view text = Trimmed(line);
      size_t plus = start ? std::string_view::npos : text.find('+');
      if (plus != std::string_view::npos) {
        if (!ParseTickPart(text.substr(plus + 1), step.tickPart)) {
          error = Joined("@time wants HH:MM:SS.cc+0.pppppp (up to six digits of the tick), not ", Shown(text));
          return std::nullopt;
        }
        text = text.substr(0, plus);
      }
      if (!ParseTimeOfDay(text, !start, step.atSeconds)) {
        error = start ? "@clock wants HH:MM:SS" : "@time wants HH:MM:SS.cc";
        return std::nullopt;
      }
      step.aim = start ? ScriptStep::Aim::StartClock : ScriptStep::Aim::ClockReading;
      return step;
    }
    if (!ParsePrefix(word, step, error)) return std::nullopt;
  }
  // A long step is given its room at once: each key takes at least one character.
  if (line.size() > 4096) step.keys.reserve(line.size());
  size_t pos = 0;
  while (pos < line.size()) {
    if (line[pos] == '<') {
      size_t close = line.find('>', pos);
      if (close == std::string_view::npos) {
        error = "a '<' with no '>' (write <lt> for the key itself)";
        return std::nullopt;
      }
      std::string_view name = line.substr(pos + 1, close - pos - 1);
      auto key = KeyByName(name);
      if (!key) {
        error = Joined("unknown key <", Shown(name.substr(0, 40)), name.size() > 40 ? "...>" : ">");
        return std::nullopt;
      }
      step.keys.push_back(ScriptKey::Of(*key));
      pos = close + 1;
      continue;
    }
    char32_t ch;
    size_t start = pos;
    if (!NextUtf8(line, pos, ch)) {
      error = "the line is not UTF-8 text";
      return std::nullopt;
    }
    uint8_t code;
    if (!UnicodeToCp437(ch, code) || code == 0) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(ch));
      error = Joined("the character '", Shown(line.substr(start, pos - start)), "' (", code,
                     ") has no key in code page 437");
      return std::nullopt;
    }
    ScriptKey key;
    key.key = Key{code, 0};
    step.keys.push_back(key);
  }
  return step;
}

namespace {

// The lines of a script as its bytes come: a line ends at LF, CR LF or a CR alone, and
// a UTF-8 byte order mark at the very start is passed over. `more` appends the next
// bytes to the buffer and says false once there are none.
class LineCursor {
 public:
  explicit LineCursor(std::function<bool(std::string&)> more) : more_(std::move(more)) {}

  // The next line, valid until the next call; false when none is left.
  bool Next(std::string_view& line) {
    while (!markChecked_) {
      if (buffer_.size() >= 3 || ended_) {
        if (buffer_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = scan_ = 3;
        markChecked_ = true;
      } else {
        Refill();
      }
    }
    for (;;) {
      size_t end = buffer_.find_first_of("\r\n", scan_);
      // A CR at the end of what has come may have its LF in what comes next.
      if (end != std::string::npos && !(buffer_[end] == '\r' && end + 1 == buffer_.size() && !ended_)) {
        line = std::string_view(buffer_).substr(pos_, end - pos_);
        pos_ = end + 1;
        if (buffer_[end] == '\r' && pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
        scan_ = pos_;
        ++number_;
        return true;
      }
      if (ended_) {
        if (pos_ >= buffer_.size()) return false;
        line = std::string_view(buffer_).substr(pos_);
        pos_ = scan_ = buffer_.size();
        ++number_;
        return true;
      }
      scan_ = end != std::string::npos ? end : buffer_.size();
      Refill();
    }
  }
  // The number of the line Next gave last, from 1.
  size_t Number() const { return number_; }

 private:
  void Refill() {
    // What was taken goes; the line in progress stays.
    buffer_.erase(0, pos_);
    scan_ -= pos_;
    pos_ = 0;
    if (!more_(buffer_)) ended_ = true;
  }

  std::function<bool(std::string&)> more_;
  std::string buffer_;
  size_t pos_ = 0;   // where the next line starts
  size_t scan_ = 0;  // where the search for its end goes on
  size_t number_ = 0;
  bool ended_ = false;
  bool markChecked_ = false;
};

// Every line of a script checked in turn; the steps kept in `steps` when it is
// given. False with `error` naming the line.
bool CheckLines(LineCursor& lines, std::vector<ScriptStep>* steps, std::string& error) {
  bool anyLine = false;
  std::string_view line;
  while (lines.Next(line)) {
    std::string why;
    auto step = ParseScriptLine(line, why);
    if (why.empty() && step && step->aim == ScriptStep::Aim::StartClock && anyLine) {
      why = "@clock comes first, before any step";
    }
    if (!why.empty()) {
      error = Joined("line ", std::to_string(lines.Number()), ": ", why);
      return false;
    }
    if (step) {
      anyLine = true;
      if (steps) steps->push_back(std::move(*step));
    }
  }
  return true;
}

// How long a pipe or a FIFO may stay silent before its script is given up, and how
// long a FIFO is waited on for a writer at all (one blocked in opening it is let in
// by our opening it, and writes at once; the first read may come before it is there).
constexpr int kSilentPipeMilliseconds = 10000;
constexpr int kWriterWaitMilliseconds = 2000;
constexpr size_t kChunk = 1 << 16;

// The bytes of a script file, a piece at a time, never waiting on a FIFO that has no
// writer, and no more than `limit` of them.
struct ScriptBytes {
  int fd = -1;
  bool pipe = false;
  size_t limit = kKeyScriptFileLimit;
  bool refuseLarger = true;  // more than the limit is an error (else the rest is not read)
  int copyTo = -1;           // where what is read is kept as well, when not -1
  size_t total = 0;
  bool anything = false;
  std::string error;

  bool More(std::string& buffer) {
    if (!error.empty()) return false;
    char chunk[kChunk];
    for (;;) {
      size_t want = refuseLarger ? sizeof chunk : std::min(sizeof chunk, limit - total);
      if (want == 0) return false;
      ssize_t n = ::read(fd, chunk, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && pipe && errno == EAGAIN) {
        pollfd wait{fd, POLLIN, 0};
        int ready = ::poll(&wait, 1, kSilentPipeMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
          error = Joined("nothing came from it for ", std::to_string(kSilentPipeMilliseconds / 1000), " seconds");
          return false;
        }
        anything = true;  // a writer is there
        continue;
      }
      if (n < 0) {
        error = std::strerror(errno);
        return false;
      }
      if (n == 0 && pipe && !anything) {
        // No writer yet: one may be just coming (or have come and gone, hanging up).
        pollfd wait{fd, POLLIN, 0};
        int ready = ::poll(&wait, 1, kWriterWaitMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
          error = "no program writes to it";
          return false;
        }
        anything = true;
        continue;
      }
      if (n == 0) return false;
      anything = true;
      if (total + static_cast<size_t>(n) > limit) {
        error = Joined("it is larger than ", std::to_string(kKeyScriptFileLimit >> 20), " MB");
        return false;
      }
      total += static_cast<size_t>(n);
      if (copyTo >= 0 && !WriteAll(copyTo, chunk, static_cast<size_t>(n))) {
        error = Joined("cannot keep it in a temporary file: ", std::strerror(errno));
        return false;
      }
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  static bool WriteAll(int to, const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(to, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
};

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

bool ParseKeyScript(std::string_view text, std::vector<ScriptStep>& steps, std::string& error) {
  bool given = false;
  LineCursor lines([&](std::string& buffer) {
    if (given) return false;
    given = true;
    buffer.append(text);
    return true;
  });
  return CheckLines(lines, &steps, error);
}

// A script file read again for the run, step by step, from the file that was checked.
class ScriptFile {
 public:
  ScriptFile(int fd, size_t size, std::string path)
      : path_(std::move(path)), lines_([this](std::string& buffer) { return bytes_.More(buffer); }) {
    bytes_.fd = fd;
    bytes_.limit = size;
    bytes_.refuseLarger = false;
  }
  ~ScriptFile() { CloseFd(bytes_.fd); }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;

  // The next step; nullopt at the end. A line that no longer reads (the file was
  // changed while the run went on) ends the steps there, with a line on standard error.
  std::optional<ScriptStep> Next() {
    std::string_view line;
    while (!done_ && lines_.Next(line)) {
      std::string why;
      std::optional<ScriptStep> step = ParseScriptLine(line, why);
      if (!why.empty()) {
        std::fprintf(stderr, "gloamwick: the key script %s changed while it was played: line %zu: %s; its steps end there\n",
                     path_.c_str(), lines_.Number(), why.c_str());
        done_ = true;
        return std::nullopt;
      }
      if (step) return step;
    }
    if (!done_ && !bytes_.error.empty()) {
      std::fprintf(stderr, "gloamwick: the key script %s could not be read again: %s; its steps end there\n",
                   path_.c_str(), bytes_.error.c_str());
    }
    done_ = true;
    return std::nullopt;
  }

 private:
  std::string path_;
  ScriptBytes bytes_;
  LineCursor lines_;
  bool done_ = false;
};

ScriptSteps::ScriptSteps() = default;
ScriptSteps::ScriptSteps(std::vector<ScriptStep> steps)
    : after_(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end())) {}
ScriptSteps::ScriptSteps(ScriptSteps&&) noexcept = default;
ScriptSteps& ScriptSteps::operator=(ScriptSteps&&) noexcept = default;
ScriptSteps::~ScriptSteps() = default;

ScriptSteps::ScriptSteps(const ScriptSteps& other)
    : ahead_(other.ahead_), after_(other.after_), before_(other.before_) {
  if (other.file_ || other.live_) throw std::logic_error("the steps of a key script file are played once, not copied");
}

ScriptSteps& ScriptSteps::operator=(const ScriptSteps& other) {
  if (this != &other) *this = ScriptSteps(other);
  return *this;
}

ScriptSteps ScriptSteps::Live(std::function<std::optional<ScriptStep>()> next) {
  ScriptSteps steps;
  steps.live_ = std::move(next);
  return steps;
}

void ScriptSteps::Fill() {
  if (ahead_) return;
  if (file_) {
    ahead_ = file_->Next();
    if (!ahead_) file_.reset();
  }
  if (!ahead_ && !file_ && live_) {
    ahead_ = live_();
    if (!ahead_) live_ = nullptr;
  }
}

bool ScriptSteps::empty() {
  if (!before_.empty()) return false;
  Fill();
  return !ahead_ && after_.empty();
}

ScriptStep& ScriptSteps::front() {
  if (!before_.empty()) return before_.front();
  Fill();
  return ahead_ ? *ahead_ : after_.front();
}

void ScriptSteps::pop_front() {
  if (!before_.empty()) {
    before_.pop_front();
    return;
  }
  Fill();
  if (ahead_) {
    ahead_.reset();
  } else {
    after_.pop_front();
  }
}

void ScriptSteps::push_back(ScriptStep step) { after_.push_back(std::move(step)); }
void ScriptSteps::push_front(ScriptStep step) { before_.push_front(std::move(step)); }

bool ReadKeyScriptFile(const std::string& path, ScriptSteps& steps, std::string& error) {
  auto fail = [&](const std::string& why) {
    error = Joined("cannot read the key script ", path, ": ", why);
    return false;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    std::string why = std::strerror(errno);
    CloseFd(fd);
    return fail(why);
  }
  if (S_ISDIR(info.st_mode)) {
    CloseFd(fd);
    return fail("it is a folder");
  }
  ScriptBytes bytes;
  bytes.fd = fd;
  bytes.pipe = S_ISFIFO(info.st_mode);
  // Files and devices are read as they always are; only a pipe is watched.
  if (!bytes.pipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A file is read again for the run; anything else is kept in a temporary file,
  // which goes when it is closed.
  const bool again = S_ISREG(info.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0;
  int kept = -1;
  if (!again) {
    std::FILE* temporary = std::tmpfile();
    if (!temporary) {
      std::string why = Joined("cannot keep it in a temporary file: ", std::strerror(errno));
      CloseFd(fd);
      return fail(why);
    }
    kept = ::dup(::fileno(temporary));
    std::fclose(temporary);
    if (kept < 0) {
      std::string why = Joined("cannot keep it in a temporary file: ", std::strerror(errno));
      CloseFd(fd);
      return fail(why);
    }
    bytes.copyTo = kept;
  }
  LineCursor lines([&](std::string& buffer) { return bytes.More(buffer); });
  std::string why;
  bool readable = CheckLines(lines, nullptr, why);
  if (!bytes.error.empty()) {
    CloseFd(fd);
    CloseFd(kept);
    return fail(bytes.error);
  }
  if (!readable) {
    CloseFd(fd);
    CloseFd(kept);
    error = Joined("key script ", path, ", ", why);
    return false;
  }
  int playFrom = again ? fd : kept;
  if (!again) CloseFd(fd);
  if (::lseek(playFrom, 0, SEEK_SET) != 0) {
    std::string seekWhy = std::strerror(errno);
    CloseFd(playFrom);
    return fail(seekWhy);
  }
  ScriptSteps read;
  read.file_ = std::make_unique<ScriptFile>(playFrom, bytes.total, path);
  read.after_ = std::move(steps.after_);
  steps = std::move(read);
  return true;
}

std::optional<double> TakeStartClock(std::vector<ScriptStep>& steps) {
  if (steps.empty() || steps.front().aim != ScriptStep::Aim::StartClock) return std::nullopt;
  double seconds = steps.front().atSeconds;
  steps.erase(steps.begin());
  return seconds;
}

std::optional<double> TakeStartClock(ScriptSteps& steps) {
  if (steps.empty() || steps.front().aim != ScriptStep::Aim::StartClock) return std::nullopt;
  double seconds = steps.front().atSeconds;
  steps.pop_front();
  return seconds;
}

std::vector<NamedKey> NamedKeys(const std::vector<ScriptKey>& keys) {
  std::vector<NamedKey> named;
  named.reserve(keys.size());
  for (const ScriptKey& key : keys) named.push_back(key);
  return named;
}

bool AimsAt(const ScriptStep& step, InputKind kind) {
  switch (step.aim) {
    case ScriptStep::Aim::Next:
    case ScriptStep::Aim::AtTime: return true;
    case ScriptStep::Aim::Poll: return kind == InputKind::Poll;
    case ScriptStep::Aim::Wait: return kind == InputKind::Wait;
    case ScriptStep::Aim::Line: return kind == InputKind::Line;
    case ScriptStep::Aim::StartClock:
    case ScriptStep::Aim::ClockReading: return false;
  }
  return false;
}

namespace {
// The program sees a tick as its time in whole hundredths of a second.
int64_t HundredthsShown(int64_t tick) {
  return static_cast<int64_t>(std::floor(static_cast<double>(tick) / kTicksPerSecond * 100.0));
}

// The tick that shows `shown` (seconds since midnight, in hundredths), or the first
// one after it when none does.
int64_t TickShowing(double shown) {
  const auto wanted = static_cast<int64_t>(std::llround(shown * 100.0));
  auto tick = static_cast<int64_t>(std::floor(static_cast<double>(wanted) / 100.0 * kTicksPerSecond));
  while (tick > 0 && HundredthsShown(tick - 1) >= wanted) --tick;
  while (HundredthsShown(tick) < wanted) ++tick;
  return tick;
}

// A reading of the clock as the machine makes it: the tick of the day it falls in,
// and how far into that tick, in millionths.
struct TickReading {
  int64_t tick = 0;
  int part = 0;
};
TickReading ReadingAt(double secondsOfDay) {
  if (!std::isfinite(secondsOfDay)) return {};
  const double exact = secondsOfDay * kTicksPerSecond;
  const double ticks = std::floor(exact);
  double day = std::fmod(ticks, static_cast<double>(kTicksPerDay));
  if (day < 0) day += static_cast<double>(kTicksPerDay);
  TickReading reading;
  reading.tick = static_cast<int64_t>(day);
  if (reading.tick >= kTicksPerDay) reading.tick = 0;
  reading.part = std::clamp(static_cast<int>(std::floor((exact - ticks) * 1e6)), 0, 999999);
  return reading;
}
}  // namespace

double StartOfDayForReading(double shown, double now) {
  // The middle of the tick: the readings just after it show it too.
  return (static_cast<double>(TickShowing(shown)) + 0.5) / kTicksPerSecond - now;
}

double StartOfDayForPin(const ScriptStep& pin, double startOfDay, double now) {
  if (!pin.tickPart) return StartOfDayForReading(pin.atSeconds, now);
  const int64_t tick = TickShowing(pin.atSeconds);
  const TickReading reading = ReadingAt(startOfDay + now);
  if (reading.tick == tick && reading.part == *pin.tickPart) return startOfDay;
  // The middle of the millionth: clear of its edges, where rounding could tell another.
  return (static_cast<double>(tick) + (*pin.tickPart + 0.5) * 1e-6) / kTicksPerSecond - now;
}

std::string ClockReadingLine(double secondsOfDay) {
  const TickReading reading = ReadingAt(secondsOfDay);
  const int64_t hundredths = HundredthsShown(reading.tick);
  const int64_t seconds = hundredths / 100;
  char text[64];
  std::snprintf(text, sizeof text, "@time %02d:%02d:%02d.%02d+0.%06d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                static_cast<int>(hundredths % 100), reading.part);
  return text;
}

std::string ExactSeconds(double seconds) {
  char text[64];
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
  if (result.ec != std::errc()) return "0";
  return std::string(text, result.ptr);
#else
  // A library without the floating-point to_chars (the page's): the fewest decimals
  // that read back as the same number, which is what to_chars writes.
  if (!std::isfinite(seconds)) return "0";
  for (int decimals = 0; decimals <= 40; ++decimals) {
    int length = std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
    if (length <= 0 || length >= static_cast<int>(sizeof text)) return "0";
    if (std::strtod(text, nullptr) == seconds) return text;
  }
  return "0";
#endif
}

}  // namespace gloam
