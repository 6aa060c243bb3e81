// The trace: one JSON object a line, in the order things happened, each stamped with
// the machine's clock. One method per kind of event; a trace that was never opened
// costs each of them one test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/key_names.h"
#include "machine/keyboard.h"
#include "machine/screen.h"

namespace gloam {

class Trace {
 public:
  explicit Trace(std::function<double()> now) : now_(std::move(now)) {}
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // "-" is standard output. Returns false when the file cannot be written.
  bool WriteTo(const std::string& path);
  bool Enabled() const { return out_ != nullptr; }
  void Flush();
  // Ends the trace; false when any of it could not be written (ErrorText says why).
  bool Close();
  bool Failed() const { return error_ != 0; }
  std::string ErrorText() const;

  // Texts named `cp437` are the program's own bytes; the trace writes them as
  // Unicode. Key names are already written as a key script writes them.
  void Screen(ScreenMode mode);
  void Clear();
  void Print(int row, int col, int fg, std::string_view cp437);
  void Palette(int index, int r, int g, int b);
  void Load(std::string_view cp437File);
  void Draw(int x, int y, int w, int h);
  void Line(int x1, int y1, int x2, int y2, int fg);
  void Circle(int x, int y, int r, int fg);
  void Keys(InputKind at, const std::vector<NamedKey>& keys);
  void Poll(const Key& key);
  void Input(std::string_view cp437);
  void Tone(int hz, double ticks);
  void Out(uint16_t port, uint8_t value);
  void Block(size_t bytes, long rate, int channels, bool highSpeed);
  void Open(std::string_view cp437File, bool created);
  void Error(std::string_view message);
  void Exit(int status);
  void Stopped(std::string_view why);

 private:
  class Event;
  void Write(std::string line);

  std::function<double()> now_;
  std::FILE* out_ = nullptr;
  bool ownsFile_ = false;
  int error_ = 0;  // errno of the first failure

};

}  // namespace gloam
