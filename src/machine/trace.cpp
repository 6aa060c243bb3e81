#include "machine/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "machine/cp437.h"
#include "machine/key_names.h"

namespace gloam {

namespace {

const char* InputKindName(InputKind kind) {
  switch (kind) {
    case InputKind::Poll: return "poll";
    case InputKind::Wait: return "wait";
    case InputKind::Line: return "line";
  }
  return "poll";
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// `utf8` as the inside of a JSON string, as the JSON library writes it: the quote,
// the backslash and the control codes escaped (\b \t \n \f \r by their letters, the
// others as \u00XX), every other character as itself. A byte that cannot continue
// the sequence it is in, or begin one, gives U+FFFD: a broken sequence is dropped
// and reading goes on at the byte that broke it; a sequence cut off by the end of
// the text gives one U+FFFD.
void AppendEscaped(std::string& out, std::string_view utf8) {
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      size_t run = i;
      while (run < n) {
        const auto c = static_cast<unsigned char>(utf8[run]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++run;
      }
      if (run > i) {
        out.append(utf8.data() + i, run - i);
        i = run;
        continue;
      }
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          const char escape[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
          out.append(escape, 6);
        }
      }
      continue;
    }
    // The bytes that may follow a lead byte: the first continuation byte has a
    // narrower range after some leads (no overlong forms, no surrogates, nothing
    // past U+10FFFF).
    int follow = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      follow = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      follow = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      follow = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;  // no lead byte at all
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool whole = true;
    for (int k = 0; k < follow; ++k, ++j) {
      if (j == n) {
        out += kReplacement;  // cut off by the end
        return;
      }
      const auto c = static_cast<unsigned char>(utf8[j]);
      if (c < low || c > high) {
        whole = false;
        break;
      }
      low = 0x80;
      high = 0xBF;
    }
    if (whole) {
      out.append(utf8.data() + i, j - i);
    } else {
      out += kReplacement;  // and byte j is read again
    }
    i = j;
  }
}

// The text of code page 437 bytes as the inside of a JSON string. Plain ASCII is
// itself in both.
void AppendCp437Escaped(std::string& out, std::string_view cp437) {
  for (char ch : cp437) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') {
      AppendEscaped(out, Cp437ToUtf8(cp437));
      return;
    }
  }
  out.append(cp437);
}

// The one trace whose lines a fatal signal writes out: the last one opened.
std::atomic<Trace*> signalTrace{nullptr};

constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS, SIGTERM};

}  // namespace

void Trace::OnFatalSignal(int signal) {
  Trace* trace = signalTrace.load();
  if (trace != nullptr && trace->fd_ >= 0) {
    // Only write(2) here: what stands whole in the buffer goes out as it is.
    const size_t used = trace->used_.load();
    size_t at = trace->written_.load();
    while (at < used) {
      ssize_t wrote = ::write(trace->fd_, trace->buffer_.get() + at, used - at);
      if (wrote > 0) {
        at += static_cast<size_t>(wrote);
      } else if (wrote < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  // Then the signal does what it would have done.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

Trace::~Trace() { Close(); }

bool Trace::WriteTo(const std::string& path, bool eachLine) {
  Close();
  error_ = 0;
  eachLine_ = eachLine;
  if (path == "-") {
    // Whatever the program put on standard output before goes first.
    std::fflush(stdout);
    fd_ = STDOUT_FILENO;
    ownsFile_ = false;
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error_ = errno;
      return false;
    }
    ownsFile_ = true;
  }
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferBytes);
  line_.reserve(1024);
  used_ = 0;
  written_ = 0;
  // Signals that would end the program as they stand; those someone else handles
  // (the window's library turns Ctrl+C into a quit) or ignores are left to them.
  for (int signal : kFatalSignals) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction handler {};
    handler.sa_handler = &Trace::OnFatalSignal;
    sigemptyset(&handler.sa_mask);
    sigaction(signal, &handler, nullptr);
  }
  signalTrace = this;
  return true;
}

bool Trace::Close() {
  bool ok = error_ == 0;
  if (fd_ >= 0) {
    if (!Drain()) ok = false;
  }
  if (fd_ >= 0) {
    Trace* self = this;
    signalTrace.compare_exchange_strong(self, nullptr);
    if (ownsFile_ && ::close(fd_) != 0 && ok) {
      error_ = errno ? errno : EIO;
      ok = false;
    }
  }
  fd_ = -1;
  ownsFile_ = false;
  return ok;
}

std::string Trace::ErrorText() const { return error_ ? std::strerror(error_) : ""; }

void Trace::Fail(int error) {
  // A trace that cannot be written stops at its first failure.
  error_ = error ? error : EIO;
  Trace* self = this;
  signalTrace.compare_exchange_strong(self, nullptr);
  if (ownsFile_) ::close(fd_);
  fd_ = -1;
  ownsFile_ = false;
  used_ = 0;
  written_ = 0;
}

bool Trace::WriteAll(const char* data, size_t size, bool fromBuffer) {
  while (size > 0) {
    ssize_t wrote = ::write(fd_, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      Fail(wrote < 0 ? errno : EIO);
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
    if (fromBuffer) written_ = static_cast<size_t>(data - buffer_.get());
  }
  return true;
}

bool Trace::Drain() {
  if (fd_ < 0) return error_ == 0;
  const size_t used = used_, written = written_;
  if (used > written && !WriteAll(buffer_.get() + written, used - written, true)) return false;
  // In this order, so that a signal in between finds nothing to write twice.
  used_ = 0;
  written_ = 0;
  return true;
}

void Trace::Flush() { Drain(); }

// A fraction as the JSON library writes it (the shortest digits its conversion
// finds that read back as the same number, "1.0" for a whole one, "1e-05" below a
// ten-thousandth), by that conversion itself: no other one finds the very same digits
// for every number. Infinities and NaN are null. The last number written is kept
// with its digits: lines at the same moment, and tones of one length, come in runs.
void Trace::AppendFraction(double value, LastFraction& last) {
  if (!std::isfinite(value)) {
    line_ += "null";
    return;
  }
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (last.size == 0 || bits != last.bits) {
    char* end = nlohmann::detail::to_chars(last.digits, last.digits + sizeof last.digits, value);
    last.size = static_cast<uint8_t>(end - last.digits);
    last.bits = bits;
  }
  line_.append(last.digits, last.size);
}

void Trace::Begin(std::string_view ev) {
  line_.clear();
  line_ += "{\"t\":";
  // Microseconds are as fine as the machine's clock goes.
  AppendFraction(std::round(now_() * 1e6) / 1e6, lastTime_);
  line_ += ",\"ev\":\"";
  line_ += ev;
  line_ += '"';
}

void Trace::Name(std::string_view name) {
  line_ += ",\"";
  line_ += name;
  line_ += "\":";
}

void Trace::Integer(std::string_view name, long long value) {
  Name(name);
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  line_.append(digits, result.ptr);
}

void Trace::Unsigned(std::string_view name, unsigned long long value) {
  Name(name);
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  line_.append(digits, result.ptr);
}

void Trace::Fraction(std::string_view name, double value) {
  Name(name);
  AppendFraction(value, lastFraction_);
}

void Trace::Bool(std::string_view name, bool value) {
  Name(name);
  line_ += value ? "true" : "false";
}

void Trace::Text(std::string_view name, std::string_view utf8) {
  Name(name);
  line_ += '"';
  AppendEscaped(line_, utf8);
  line_ += '"';
}

void Trace::Cp437Text(std::string_view name, std::string_view cp437) {
  Name(name);
  line_ += '"';
  AppendCp437Escaped(line_, cp437);
  line_ += '"';
}

void Trace::End() {
  line_ += "}\n";
  const size_t size = line_.size();
  if (size > kBufferBytes - used_ && !Drain()) return;
  if (size > kBufferBytes) {
    WriteAll(line_.data(), size, false);
    return;
  }
  const size_t used = used_;
  std::memcpy(buffer_.get() + used, line_.data(), size);
  std::atomic_signal_fence(std::memory_order_release);
  used_ = used + size;
  if (eachLine_) Drain();
}

void Trace::Screen(ScreenMode mode) {
  if (listener_) listener_->ScreenSwitched(mode);
  if (fd_ < 0) return;
  Begin("screen");
  Text("mode", mode == ScreenMode::Text ? "text" : "graphics");
  End();
}
void Trace::Clear() {
  if (listener_) listener_->Cleared();
  if (fd_ < 0) return;
  Begin("clear");
  End();
}
void Trace::Print(int row, int col, int fg, std::string_view cp437) {
  if (listener_) listener_->Printed(row, col, cp437);
  if (fd_ < 0) return;
  Begin("print");
  Integer("col", col);
  Integer("fg", fg);
  Integer("row", row);
  Cp437Text("text", cp437);
  End();
}
void Trace::Palette(int index, int r, int g, int b) {
  if (fd_ < 0) return;
  Begin("palette");
  Integer("b", b);
  Integer("g", g);
  Integer("index", index);
  Integer("r", r);
  End();
}
void Trace::Load(std::string_view cp437File) {
  if (listener_) listener_->Loaded(cp437File);
  if (fd_ < 0) return;
  Begin("load");
  Cp437Text("file", cp437File);
  End();
}
void Trace::Draw(int x, int y, int w, int h) {
  if (fd_ < 0) return;
  Begin("draw");
  Integer("h", h);
  Integer("w", w);
  Integer("x", x);
  Integer("y", y);
  End();
}
void Trace::Line(int x1, int y1, int x2, int y2, int fg) {
  if (fd_ < 0) return;
  Begin("line");
  Integer("fg", fg);
  Integer("x1", x1);
  Integer("x2", x2);
  Integer("y1", y1);
  Integer("y2", y2);
  End();
}
void Trace::Circle(int x, int y, int r, int fg) {
  if (fd_ < 0) return;
  Begin("circle");
  Integer("fg", fg);
  Integer("r", r);
  Integer("x", x);
  Integer("y", y);
  End();
}
// A key step: the lines up to it go out.
void Trace::Keys(InputKind at, const std::vector<NamedKey>& keys) {
  if (fd_ < 0) return;
  Begin("keys");
  Text("at", InputKindName(at));
  Name("keys");
  line_ += '[';
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k > 0) line_ += ',';
    line_ += '"';
    AppendEscaped(line_, keys[k].name);
    line_ += '"';
  }
  line_ += ']';
  End();
  Drain();
}
void Trace::Poll(const Key& key) {
  if (fd_ < 0) return;
  Begin("poll");
  Text("key", KeyName(key));
  End();
  Drain();
}
void Trace::Input(std::string_view cp437) {
  if (listener_) listener_->LineEntered(cp437);
  if (fd_ < 0) return;
  Begin("input");
  Cp437Text("text", cp437);
  End();
  Drain();
}
void Trace::Tone(int hz, double ticks) {
  if (fd_ < 0) return;
  Begin("tone");
  Integer("hz", hz);
  Fraction("ticks", std::round(ticks * 1e6) / 1e6);
  End();
}
void Trace::Out(uint16_t port, uint8_t value) {
  if (fd_ < 0) return;
  Begin("out");
  Unsigned("port", port);
  Unsigned("value", value);
  End();
}
void Trace::Block(size_t bytes, long rate, int channels, bool highSpeed) {
  if (fd_ < 0) return;
  Begin("block");
  Unsigned("bytes", bytes);
  Integer("channels", channels);
  Bool("high_speed", highSpeed);
  Integer("rate", rate);
  End();
}
void Trace::Open(std::string_view cp437File, bool created) {
  if (listener_) listener_->Opened(cp437File);
  if (fd_ < 0) return;
  Begin("open");
  Bool("created", created);
  Cp437Text("file", cp437File);
  End();
}
// The error trap, the program's end and a stop from outside: the trace so far goes out.
void Trace::Error(std::string_view message) {
  if (fd_ < 0) return;
  Begin("error");
  Text("message", message);
  End();
  Drain();
}
void Trace::Exit(int status) {
  if (fd_ < 0) return;
  Begin("exit");
  Integer("status", status);
  End();
  Drain();
}
void Trace::Stopped(std::string_view why) {
  if (fd_ < 0) return;
  Begin("stopped");
  Text("why", why);
  End();
  Drain();
}

}  // namespace gloam
