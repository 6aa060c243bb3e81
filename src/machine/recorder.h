// The key recorder: as the program is played, it writes a key script that types the
// same keys at the same input points, so that a headless run or the window plays the
// visit again exactly. The machine tells it of every key-down, every input point and
// every reading of the clock; each line is on the disk before the program goes on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "machine/keyboard.h"

namespace gloam {

class KeyRecorder {
 public:
  // nullptr, with `error`, when the file cannot be written.
  static std::unique_ptr<KeyRecorder> Open(const std::string& path, std::string& error);
  ~KeyRecorder();
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;

  // The first line: the time of day at which the run began.
  void Start(double startTimeOfDay);
  // A key went down (from the keyboard itself).
  void KeyDown(const std::optional<Key>& key, bool lost);
  // A keyboard poll or a line entry looks for a key.
  void BeforeTake();
  // The poll is over: it took a key or found none.
  void AfterPoll(bool took, double now);
  // The line entry took a key.
  void AfterLineKey(double now);
  // A wait for a key ended.
  void AfterWait(double now);
  // The program read the time of day.
  void ClockRead(int64_t ticks);
  // The run is over: keys that no input point took are written as they were typed.
  // False when a line could not be written at some point.
  bool Finish(double now);

 private:
  explicit KeyRecorder(std::FILE* file) : file_(file) {}

  struct Typed {
    std::optional<Key> key;  // nullopt: a key that types nothing (Shift, Ctrl, Alt)
    bool lost = false;       // went down into a full buffer
    bool Enters() const { return key && !lost; }
  };
  // A step of the keys typed so far, aimed at this input point: for a poll or a line
  // entry up to the key it takes, for a wait all of them.
  void WriteStep(InputKind kind, double now);
  void WriteLine(const std::string& line);

  std::FILE* file_;
  bool failed_ = false;
  bool finished_ = false;
  // Keys gone down that no step has typed yet, oldest first.
  std::deque<Typed> pending_;
  // Keys that steps typed and the program has not taken yet: while there are any,
  // a poll or a line entry takes one of them without being an input point.
  size_t inBuffer_ = 0;
  // The poll or line entry in progress finds no typed key waiting: an input point.
  bool atInputPoint_ = false;
  // Polls that found nothing since the last step.
  int passes_ = 0;
  // The next reading of the clock is written down (the first after every step).
  bool pinNextReading_ = true;
};

}  // namespace gloam
