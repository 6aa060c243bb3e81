#include "machine/trace.h"

#include <cerrno>
#include <cmath>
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
}  // namespace

// One line in the making: `t` and `ev` first, then the event's fields in the order
// of their names.
class Trace::Event {
 public:
  Event(Trace& trace, const char* ev) : trace_(trace) {
    // Microseconds are as fine as the machine's clock goes.
    line_["t"] = std::round(trace.now_() * 1e6) / 1e6;
    line_["ev"] = ev;
  }
  ~Event() {
    for (auto it = fields_.begin(); it != fields_.end(); ++it) line_[it.key()] = it.value();
    trace_.Write(line_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  template <class T>
  Event& operator()(const char* name, T&& value) {
    fields_[name] = std::forward<T>(value);
    return *this;
  }

 private:
  Trace& trace_;
  nlohmann::ordered_json line_ = nlohmann::ordered_json::object();
  nlohmann::json fields_ = nlohmann::json::object();
};

Trace::~Trace() { Close(); }

bool Trace::WriteTo(const std::string& path) {
  Close();
  error_ = 0;
  if (path == "-") {
    out_ = stdout;
    ownsFile_ = false;
    return true;
  }
  out_ = std::fopen(path.c_str(), "w");
  ownsFile_ = out_ != nullptr;
  if (!out_) error_ = errno;
  return out_ != nullptr;
}

bool Trace::Close() {
  bool ok = error_ == 0;
  if (out_) {
    if (std::fflush(out_) != 0 && ok) {
      error_ = errno ? errno : EIO;
      ok = false;
    }
    if (ownsFile_ && std::fclose(out_) != 0 && ok) {
      error_ = errno ? errno : EIO;
      ok = false;
    }
  }
  out_ = nullptr;
  ownsFile_ = false;
  return ok;
}

std::string Trace::ErrorText() const { return error_ ? std::strerror(error_) : ""; }

void Trace::Write(std::string line) {
  // Each line goes out whole as it is made, so a run that is killed keeps every
  // event up to its end. A trace that cannot be written stops at its first failure.
  line.push_back('\n');
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
    error_ = errno ? errno : EIO;
    if (ownsFile_) std::fclose(out_);
    out_ = nullptr;
    ownsFile_ = false;
  }
}

void Trace::Flush() {
  if (out_ && std::fflush(out_) != 0) error_ = errno ? errno : EIO;
}

void Trace::Screen(ScreenMode mode) {
  if (out_) Event(*this, "screen")("mode", mode == ScreenMode::Text ? "text" : "graphics");
}
void Trace::Clear() {
  if (out_) Event(*this, "clear");
}
void Trace::Print(int row, int col, int fg, std::string_view cp437) {
  if (out_) Event(*this, "print")("row", row)("col", col)("fg", fg)("text", Cp437ToUtf8(cp437));
}
void Trace::Palette(int index, int r, int g, int b) {
  if (out_) Event(*this, "palette")("index", index)("r", r)("g", g)("b", b);
}
void Trace::Load(std::string_view cp437File) {
  if (out_) Event(*this, "load")("file", Cp437ToUtf8(cp437File));
}
void Trace::Draw(int x, int y, int w, int h) {
  if (out_) Event(*this, "draw")("x", x)("y", y)("w", w)("h", h);
}
void Trace::Line(int x1, int y1, int x2, int y2, int fg) {
  if (out_) Event(*this, "line")("x1", x1)("y1", y1)("x2", x2)("y2", y2)("fg", fg);
}
void Trace::Circle(int x, int y, int r, int fg) {
  if (out_) Event(*this, "circle")("x", x)("y", y)("r", r)("fg", fg);
}
void Trace::Keys(InputKind at, const std::vector<NamedKey>& keys) {
  if (!out_) return;
  std::vector<std::string> names;
  for (const NamedKey& key : keys) names.push_back(key.name);
  Event(*this, "keys")("at", InputKindName(at))("keys", names);
}
void Trace::Poll(const Key& key) {
  if (out_) Event(*this, "poll")("key", KeyName(key));
}
void Trace::Input(std::string_view cp437) {
  if (out_) Event(*this, "input")("text", Cp437ToUtf8(cp437));
}
void Trace::Tone(int hz, double ticks) {
  if (out_) Event(*this, "tone")("hz", hz)("ticks", std::round(ticks * 1e6) / 1e6);
}
void Trace::Out(uint16_t port, uint8_t value) {
  if (out_) Event(*this, "out")("port", port)("value", value);
}
void Trace::Block(size_t bytes, long rate, int channels, bool highSpeed) {
  if (out_) Event(*this, "block")("bytes", bytes)("rate", rate)("channels", channels)("high_speed", highSpeed);
}
void Trace::Open(std::string_view cp437File, bool created) {
  if (out_) Event(*this, "open")("file", Cp437ToUtf8(cp437File))("created", created);
}
void Trace::Error(std::string_view message) {
  if (out_) Event(*this, "error")("message", std::string(message));
}
void Trace::Exit(int status) {
  if (out_) Event(*this, "exit")("status", status);
}
void Trace::Stopped(std::string_view why) {
  if (out_) Event(*this, "stopped")("why", std::string(why));
}

}  // namespace gloam
