#include "machine/script_steps.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "machine/joined.h"

namespace gloam {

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

}  // namespace gloam
