// The trace: one JSON object a line, in the order things happened, each stamped with
// the machine's clock. One method per kind of event; a trace that was never opened
// costs each of them one test.
//
// Lines are gathered in a buffer and written out in blocks: at every key step (a
// script step typed, a key taken by a poll, a line entered), before the program
// waits for a key, at the program's end, whenever the buffer fills, and at a fatal
// signal. A run that is killed keeps its trace up to its last key step at least. A
// trace that someone may follow as the game is played (the window's) writes each
// line as it is made instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/key_names.h"
#include "machine/keyboard.h"
#include "machine/listener.h"
#include "machine/screen.h"

namespace gloam {

class Trace {
 public:
  explicit Trace(std::function<double()> now) : now_(std::move(now)) {}
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // "-" is standard output. Returns false when the file cannot be written.
  bool WriteTo(const std::string& path, bool eachLine = false);
  bool Enabled() const { return fd_ >= 0; }
  // Tells `listener` of what is printed, cleared, loaded, opened and entered, whether
  // the trace is written or not; nullptr stops it.
  void Listen(MachineListener* listener) { listener_ = listener; }
  // Writes out the lines gathered so far.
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

  // The buffer's size: lines are written out at the latest when it fills.
  static constexpr size_t kBufferBytes = 64 * 1024;

 private:
  // The line in the making: `t` and `ev` first, then the event's fields, each
  // method adding them in the order of their names.
  void Begin(std::string_view ev);
  void Name(std::string_view name);
  void Integer(std::string_view name, long long value);
  void Unsigned(std::string_view name, unsigned long long value);
  void Fraction(std::string_view name, double value);
  struct LastFraction;
  void AppendFraction(double value, LastFraction& last);
  void Bool(std::string_view name, bool value);
  void Text(std::string_view name, std::string_view utf8);
  void Cp437Text(std::string_view name, std::string_view cp437);
  void End();
  // Writes [written_, used_) of the buffer; false, with the trace closed, on failure.
  bool Drain();
  bool WriteAll(const char* data, size_t size, bool fromBuffer);
  void Fail(int error);
  static void OnFatalSignal(int signal);

  // A fraction and its digits, as last written.
  struct LastFraction {
    uint64_t bits = 0;
    uint8_t size = 0;
    char digits[40];
  };

  std::function<double()> now_;
  LastFraction lastTime_, lastFraction_;
  int fd_ = -1;
  bool ownsFile_ = false;
  bool eachLine_ = false;
  int error_ = 0;  // errno of the first failure
  std::string line_;
  std::unique_ptr<char[]> buffer_;
  // Bytes of the buffer filled with whole lines, and of those already written. A
  // fatal signal writes what lies between.
  std::atomic<size_t> used_{0};
  std::atomic<size_t> written_{0};
  MachineListener* listener_ = nullptr;
};

}  // namespace gloam
