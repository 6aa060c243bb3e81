// The voice on Speech Dispatcher. One thread of the voice's own connects (libspeechd
// may start the service, which can take seconds, and a service that does not answer
// would hold a caller for good) and then hands it the phrases the game queued, in
// their order. The game only takes a lock to queue a phrase.
#include <libspeechd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "backends/speech/voice.h"

namespace gloam::speech {

namespace {

using Clock = std::chrono::steady_clock;

// Phrases queued while the service is slow to take them: the oldest go past this, as
// the voice is behind the game by then anyway.
constexpr size_t kQueuedAtMost = 64;
// A phrase the service has not said to its end by then is taken as said (its end
// was never told).
constexpr auto kLongestPhrase = std::chrono::seconds(30);
// How long the end of a run waits for the voice's thread to let go of the service;
// past it the thread is left to end with the process.
constexpr auto kLettingGo = std::chrono::milliseconds(300);

// libspeechd's words, which may run over several lines, as one line.
std::string OneLine(const char* text) {
  std::string line;
  for (const char* at = text; at && *at; ++at) {
    const char ch = *at == '\n' || *at == '\r' || *at == '\t' ? ' ' : *at;
    if (ch == ' ' && (line.empty() || line.back() == ' ')) continue;
    line += ch;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? std::string("no reason given") : line;
}

struct Phrase {
  std::string text;
  bool cutShort = false;
};

// What the game and the voice's thread share; the thread keeps it alive when it
// outlives the voice.
struct Shared {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<Phrase> queue;
  bool stopping = false;
  bool finished = false;
  std::function<void(const std::string&)> trouble;
  bool timings = false;
  // The service's number of the last phrase handed to it, and of the last it said to
  // its end or stopped (it numbers them upwards).
  size_t handed = 0;
  size_t ended = 0;
};

// The service's events come on libspeechd's own thread, with no word of whose they
// are: there is one voice in the program.
std::mutex eventsLock;
Shared* hearing = nullptr;

void OnEvent(size_t message, size_t, SPDNotificationType type) {
  if (type != SPD_EVENT_END && type != SPD_EVENT_CANCEL) return;
  std::lock_guard<std::mutex> events(eventsLock);
  if (!hearing) return;
  std::lock_guard<std::mutex> hold(hearing->lock);
  if (message > hearing->ended) hearing->ended = message;
  hearing->wake.notify_all();
}

bool Listen(SPDConnection* connection) {
  connection->callback_end = OnEvent;
  connection->callback_cancel = OnEvent;
  return spd_set_notification_on(connection, SPD_END) == 0 && spd_set_notification_on(connection, SPD_CANCEL) == 0;
}

// Hands the service one phrase at a time, the next once it has said the last: what
// waits is in the voice's own queue, where a phrase that cuts it short clears it.
void Speak(const std::shared_ptr<Shared>& shared) {
  const Clock::time_point asked = Clock::now();
  char* error = nullptr;
  SPDConnection* connection = spd_open2("gloamwick", "window", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
  const double tookMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  if (connection) {
    std::lock_guard<std::mutex> events(eventsLock);
    hearing = shared.get();
  }
  if (!connection) {
    if (shared->trouble) {
      shared->trouble("the window does not speak: Speech Dispatcher cannot be reached (" + OneLine(error) + ")");
    }
    std::free(error);
  } else if (!Listen(connection)) {
    if (shared->trouble) shared->trouble("the window does not speak: Speech Dispatcher does not tell when it has spoken");
    spd_close(connection);
    connection = nullptr;
  } else if (shared->timings && shared->trouble) {
    char line[96];
    std::snprintf(line, sizeof line, "the voice: Speech Dispatcher answered in %.1f ms", tookMs);
    shared->trouble(line);
  }
  std::unique_lock<std::mutex> hold(shared->lock);
  Clock::time_point handedAt = Clock::now();
  while (connection) {
    shared->wake.wait_until(hold, handedAt + kLongestPhrase, [&] {
      return shared->stopping || (!shared->queue.empty() && shared->ended >= shared->handed);
    });
    if (shared->queue.empty() && shared->stopping) break;
    if (shared->queue.empty()) {
      shared->ended = shared->handed;  // the last phrase's end was never told: taken as said
      handedAt = Clock::now();
      continue;
    }
    Phrase phrase = std::move(shared->queue.front());
    shared->queue.pop_front();
    // The phrase being said is let finish: Speech Dispatcher 0.11 loses phrases handed
    // over while its module is stopping one (spd_cancel), so a cut drops only what is
    // still queued here. What is left at the end of the run is handed over at once, and
    // the service says it after we go.
    if (shared->ended < shared->handed) shared->ended = shared->handed;  // past the longest phrase
    if (phrase.text.empty()) continue;  // a hush: nothing to say in its place
    hold.unlock();
    const int message = spd_say(connection, SPD_TEXT, phrase.text.c_str());
    const bool said = message >= 0;
    hold.lock();
    if (said && static_cast<size_t>(message) > shared->handed) shared->handed = static_cast<size_t>(message);
    handedAt = Clock::now();
    if (!said) {
      if (shared->trouble) shared->trouble("the window stopped speaking: Speech Dispatcher went away");
      break;
    }
  }
  hold.unlock();
  if (connection) {
    spd_close(connection);  // what was handed over is still said
    std::lock_guard<std::mutex> events(eventsLock);
    hearing = nullptr;
  }
  hold.lock();
  shared->finished = true;
  shared->done.notify_all();
}

class SpeechDispatcherVoice final : public Voice {
 public:
  SpeechDispatcherVoice(std::function<void(const std::string&)> trouble, bool timings)
      : shared_(std::make_shared<Shared>()) {
    shared_->trouble = std::move(trouble);
    shared_->timings = timings;
    std::thread([shared = shared_] { Speak(shared); }).detach();
  }

  ~SpeechDispatcherVoice() override {
    std::unique_lock<std::mutex> hold(shared_->lock);
    shared_->stopping = true;
    shared_->wake.notify_all();
    shared_->done.wait_for(hold, kLettingGo, [&] { return shared_->finished; });
  }

  void Hush() override { Say(std::string(), true); }

  void Say(const std::string& utf8, bool cutShort) override {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (shared_->finished) return;
    // What is queued would be cut short as soon as it was said: it is never handed over.
    if (cutShort) shared_->queue.clear();
    if (shared_->queue.size() >= kQueuedAtMost) {
      // The next one cuts short what the service is saying, if the one dropped would have.
      const bool cut = shared_->queue.front().cutShort;
      shared_->queue.pop_front();
      if (cut) shared_->queue.front().cutShort = true;
    }
    shared_->queue.push_back({utf8, cutShort});
    shared_->wake.notify_one();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

bool BuiltWithVoice() { return true; }

std::unique_ptr<Voice> OpenVoice(std::function<void(const std::string&)> trouble, bool timings) {
  return std::make_unique<SpeechDispatcherVoice>(std::move(trouble), timings);
}

}  // namespace gloam::speech
