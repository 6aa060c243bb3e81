// The key recorder: as the program is played, it writes a key script that types the
// same keys at the same input points, so that a headless run or the window plays the
// visit again exactly. The machine tells it of every key-down, every input point and
// every reading of the clock. Each line goes to the system as it is written; a
// thread of its own asks for it to be put on the disk, so the game never waits for
// the disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "machine/keyboard.h"

namespace gloam {

class KeyRecorder {
 public:
  // nullptr, with `error`, when the file cannot be written. A named pipe that nobody
  // reads is refused, not waited for. `Syncs::Never` is for a file system that lives in
  // memory (the page's), where there is no disk to sync to and no thread to sync with.
  enum class Syncs { WhenRegular, Never };
  static std::unique_ptr<KeyRecorder> Open(const std::string& path, std::string& error,
                                           Syncs syncs = Syncs::WhenRegular);
  // One that writes no file, for a listener alone (a host's stream of steps).
  static std::unique_ptr<KeyRecorder> Unwritten();
  // Told of every line as it is written (without its line end).
  using LineListener = std::function<void(const std::string& line)>;
  void Listen(LineListener listener) { listener_ = std::move(listener); }
  ~KeyRecorder();
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;

  // Called once, at the first line that could not be written (or synced), with the
  // reason; nothing is written after it.
  void OnFailure(std::function<void(const std::string& why)> report) { report_ = std::move(report); }
  bool Failed() const { return !failure_.empty(); }

  // The first line: the time of day at which the run began. On a virtual clock a
  // wait or a line entry that the run moved the clock on at is written with the
  // time it moved to.
  void Start(double startTimeOfDay, bool virtualClock);
  // A key went down (from the keyboard itself).
  void KeyDown(const std::optional<Key>& key, bool lost);
  // A keyboard poll or a line entry looks for a key, at machine time `now`.
  void BeforeTake(double now);
  // The poll is over: it took a key or found none.
  void AfterPoll(bool took, double now);
  // The line entry took a key.
  void AfterLineKey(double now);
  // A wait for a key begins; it has ended.
  void BeforeWait(double now) { takeStart_ = now; }
  void AfterWait(double now);
  // The program read the time of day: seconds since midnight of the day the run
  // began (the start of the day plus the machine time).
  void ClockRead(double secondsOfDay);
  // The run is over: keys that no input point took are written as they were typed,
  // and everything is put on the disk. False when the recording is not complete.
  bool Finish(double now);

 private:
  KeyRecorder(int fd, bool syncs);

  struct Typed {
    std::optional<Key> key;  // nullopt: a key that types nothing (Shift, Ctrl, Alt)
    bool lost = false;       // went down into a full buffer
    bool Enters() const { return key && !lost; }
  };
  // A step of the keys typed so far, aimed at this input point: for a poll or a line
  // entry up to the key it takes (all the keys that came in at the input point itself
  // when no key typed before it is waiting), for a wait all of them.
  void WriteStep(InputKind kind, double now);
  void WriteLine(std::string line);
  void Fail(const std::string& why);
  void SyncLoop();
  void StopSyncing();

  int fd_;  // -1: no file
  LineListener listener_;
  bool syncs_;  // a regular file: put on the disk; devices and pipes are not
  std::function<void(const std::string&)> report_;
  std::string failure_;
  bool finished_ = false;
  bool virtualClock_ = false;
  // Keys gone down that no step has typed yet, oldest first.
  std::deque<Typed> pending_;
  // How many of them had gone down when the input point in progress began.
  size_t pendingBefore_ = 0;
  // Keys that steps typed and the program has not taken yet: while there are any,
  // a poll or a line entry takes one of them without being an input point.
  size_t inBuffer_ = 0;
  // The poll or line entry in progress finds no typed key waiting: an input point.
  bool atInputPoint_ = false;
  // The machine time at which the input point in progress began.
  double takeStart_ = 0;
  // Polls that found nothing since the last step.
  int passes_ = 0;
  // The next reading of the clock is written down (the first after every step).
  bool pinNextReading_ = true;

  // The syncing thread: wakes when a line was written, syncs, and rests a moment so
  // that a burst of lines costs one sync.
  std::thread syncer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool dirty_ = false;
  bool stopping_ = false;
  std::atomic<int> syncError_{0};
};

}  // namespace gloam
