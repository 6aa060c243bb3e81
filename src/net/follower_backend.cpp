#include "net/follower_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "machine/keyboard.h"
#include "net/host_backend.h"

namespace gloam::net {

using namespace std::chrono_literals;

namespace {
// How long a guest's copy stands at a poll the host has not passed, with nothing new
// in the stream, before its script's next key for a wait or a line entry goes out.
constexpr auto kStalled = std::chrono::milliseconds(500);

// A key the player typed, as a key message names it.
std::string TokenOf(const std::optional<Key>& key) { return key ? KeyName(*key) : "<Shift>"; }
}  // namespace

std::string WithoutTimes(const std::string& line) {
  if (line.size() < 2 || line[0] != '@' || line.compare(0, 5, "@time") == 0 || line.compare(0, 6, "@clock") == 0)
    return line;
  size_t end = line.find(' ');
  if (end == std::string::npos) end = line.size();
  std::string prefix = line.substr(0, end);
  if (size_t pace = prefix.find('~'); pace != std::string::npos) prefix.resize(pace);
  for (const char* aim : {"@wait@", "@line@"}) {
    if (prefix.compare(0, 6, aim) == 0) prefix.resize(5);
  }
  return prefix + line.substr(end);
}

KeyLatency::KeyLatency() {
  const char* stats = std::getenv("GLOAM_NET_STATS");
  enabled_ = stats != nullptr && *stats != '\0';
}

void KeyLatency::Sent() {
  if (enabled_) sent_.push_back(Clock::now());
}

void KeyLatency::Typed() {
  if (!enabled_ || sent_.empty()) return;
  seconds_.push_back(std::chrono::duration<double>(Clock::now() - sent_.front()).count());
  sent_.pop_front();
}

KeyLatency::~KeyLatency() {
  if (!enabled_ || seconds_.empty()) return;
  std::sort(seconds_.begin(), seconds_.end());
  auto at = [this](double part) {
    return seconds_[std::min(seconds_.size() - 1, static_cast<size_t>(part * static_cast<double>(seconds_.size())))];
  };
  std::fprintf(stderr, "gloamwick: guest key to its step typed here: %zu keys, p50 %.2f ms, p99 %.2f ms, worst %.2f ms\n",
               seconds_.size(), at(0.5) * 1e3, at(0.99) * 1e3, seconds_.back() * 1e3);
}

FollowerBackend::FollowerBackend(SteppedBackend& inner, FollowerSession& session, ScriptSteps& guest)
    : ForwardingBackend(inner), steps_(inner.Steps()), session_(session), guest_(guest) {
  // The host's stream begins with the time of day its run began at.
  const auto& lines = session.Lines();
  bool clockFirst = !lines.empty() && lines.front().step && lines.front().step->aim == ScriptStep::Aim::StartClock;
  inner.FollowSteps(clockFirst ? lines.front().step->atSeconds : inner.StartTimeOfDay());
  inner.CatchUp(true);
  auto wake = inner.Waker();
  inner.SetOutside(this, static_cast<bool>(wake));
  if (wake) session_.OnArrival(std::move(wake));
  inner.DivertKeys([this](const std::optional<Key>& key) {
    if (session_.role() == Role::Guest) latency_.Sent();
    session_.SendKey(TokenOf(key));
  });
}

FollowerBackend::~FollowerBackend() {
  inner_.SetOutside(nullptr);
  inner_.DivertKeys(nullptr);
  session_.OnArrival(nullptr);
}

void FollowerBackend::Line(const std::string& line) {
  own_.push_back({line, Digest()});
  Compare();
}

bool FollowerBackend::TimeToLook() { return net::TimeToLook(lastLook_); }

bool FollowerBackend::Look(InputKind, const MachineLink&) {
  session_.Pump(0ms);
  return Feed();
}

void FollowerBackend::Compare() {
  const auto& host = session_.Lines();
  while (!mismatch_ && checked_ < own_.size() && checked_ < host.size()) {
    const HostLine& theirs = host[checked_];
    const OwnLine& ours = own_[checked_];
    if (WithoutTimes(theirs.text) != WithoutTimes(ours.text)) {
      mismatch_ = StreamMismatch{checked_, "the host wrote \"" + theirs.text + "\", this copy \"" + ours.text + "\""};
    } else if (theirs.digest && *theirs.digest != ours.digest) {
      mismatch_ = StreamMismatch{checked_, "the state after \"" + ours.text + "\" differs from the host's"};
    }
    ++checked_;
  }
}

void FollowerBackend::ThrowOnMismatch() {
  Compare();
  if (mismatch_) throw *mismatch_;
}

bool FollowerBackend::Feed() {
  const auto& lines = session_.Lines();
  bool steps = false;
  for (; fed_ < lines.size(); ++fed_) {
    const HostLine& line = lines[fed_];
    if (!line.step || line.step->aim == ScriptStep::Aim::StartClock) continue;
    if (line.step->TypesKeys()) keyLines_.push_back(fed_);
    steps_.Add(*line.step);
    steps = true;
  }
  return steps;
}

void FollowerBackend::AwaitMore(InputKind kind) {
  // On the virtual clock the wait is the session's; on the real one the backend lives
  // on meanwhile.
  if (!session_.Pump(virtual_ ? 50ms : 0ms) && !virtual_) {
    // This copy has come to where the stream is: from here on it follows it live.
    inner_.CatchUp(false);
    inner_.Breathe(kind);
  }
  if (session_.Lost()) throw StreamLost{session_.LostWhy()};
  Feed();
  ThrowOnMismatch();
}

void FollowerBackend::HostEnded(InputKind kind) {
  // As the host's own run stopped at this input point: a headless host's poll moved its
  // clock on before it stopped there.
  if (virtual_ && kind == InputKind::Poll) inner_.InputPoint(kind);
  throw MachineHalt{*session_.EndStatus(), "input exhausted"};
}

void FollowerBackend::NoteTyped() {
  while (typed_ < steps_.Typed() && !keyLines_.empty()) {
    ++typed_;
    lastTypedLine_ = keyLines_.front();
    keyLines_.pop_front();
    readAfterStep_ = true;
    emptyPolls_ = 0;
    latency_.Typed();
  }
}

void FollowerBackend::Delegate(InputKind kind) {
  uint64_t before = steps_.Typed();
  inner_.InputPoint(kind);
  NoteTyped();
  if (kind == InputKind::Poll && steps_.Typed() == before && link_->keyboard.Empty()) ++emptyPolls_;
}

void FollowerBackend::SendGuestKeys(InputKind kind) {
  if (guest_.empty()) return;
  // (ScriptSteps reads a script file's steps as they come.)
  ScriptStep& step = guest_.front();
  if (!step.TypesKeys()) {
    guest_.pop_front();
    return;
  }
  if (!AimsAt(step, kind)) return;
  if (kind == InputKind::Poll && guestPassed_ < step.passes) {
    ++guestPassed_;
    return;
  }
  SendGuestStep();
}

void FollowerBackend::SendGuestStep() {
  for (const ScriptKey& key : guest_.front().keys) {
    if (session_.role() == Role::Guest) latency_.Sent();
    session_.SendKey(key.Name());
  }
  guest_.pop_front();
  guestPassed_ = 0;
}

void FollowerBackend::InputPoint(InputKind kind) {
  if (kind != InputKind::Poll || TimeToLook()) session_.Pump(0ms);
  Feed();
  ThrowOnMismatch();
  bool guestTurn = true;
  for (;;) {
    const ScriptStep* next = steps_.Next();
    // A guest types what it sees: its keys go out once it has caught up with the host.
    if (!next && guestTurn) {
      SendGuestKeys(kind);
      guestTurn = false;
    }
    if (kind == InputKind::Poll) {
      // A step to come says how many polls go by before it; without one, only as many
      // as the host has let go by.
      if (next || emptyPolls_ < session_.HostPolls()) {
        Delegate(kind);
        return;
      }
    } else if (next) {
      if (!AimsAt(*next, kind))
        throw StreamMismatch{fed_, "a line entry came where the host's next step is not aimed at one"};
      Delegate(kind);
      return;
    }
    if (session_.EndStatus() && fed_ == session_.Lines().size()) HostEnded(kind);
    if (kind == InputKind::Poll) SendWhenStalled();
    AwaitMore(kind);
  }
}

void FollowerBackend::SendWhenStalled() {
  // Where the host's clock is not this copy's, a stretch of empty polls timed by the
  // clock (a sound's) can take this copy more polls than it took the host, which then
  // waits for a key at a wait or a line entry this copy has not reached: the stream
  // stands still. A player would type what the screen asks for; so does the script.
  auto now = Clock::now();
  if (session_.HostPolls() != stalledPolls_ || fed_ != stalledLines_) {
    stalledPolls_ = session_.HostPolls();
    stalledLines_ = fed_;
    stalledSince_ = now;
    return;
  }
  if (now - stalledSince_ < kStalled || guest_.empty()) return;
  ScriptStep& step = guest_.front();
  if (!step.TypesKeys() || step.aim == ScriptStep::Aim::Poll) return;
  SendGuestStep();
  stalledSince_ = now;
}

void FollowerBackend::WaitKeyDown() {
  session_.Pump(0ms);
  Feed();
  ThrowOnMismatch();
  bool guestTurn = true;
  for (;;) {
    const ScriptStep* next = steps_.Next();
    if (!next && guestTurn) {
      SendGuestKeys(InputKind::Wait);
      guestTurn = false;
    }
    if (next) {
      if (!AimsAt(*next, InputKind::Wait))
        throw StreamMismatch{fed_, "a wait for a key came where the host's next step is not aimed at one"};
      inner_.WaitKeyDown();
      NoteTyped();
      return;
    }
    if (session_.EndStatus() && fed_ == session_.Lines().size()) HostEnded(InputKind::Wait);
    AwaitMore(InputKind::Wait);
  }
}

void FollowerBackend::ClockRead() {
  if (readAfterStep_) {
    // The host wrote this reading as the line after the step (`@time`): it must be here
    // before the clock is read.
    while (fed_ <= lastTypedLine_ + 1 && !(session_.EndStatus() && fed_ == session_.Lines().size()))
      AwaitMore(InputKind::Poll);
    readAfterStep_ = false;
  }
  inner_.ClockRead();
}

int64_t FollowerBackend::TickRead(int64_t) { return HostReading(ticks_, &FollowerSession::Ticks); }

bool FollowerBackend::TransferEnded(bool ended, double endsAt) {
  if (HostReading(ends_, &FollowerSession::Ends) == 0) return false;
  // The host's card got to the block's end: so does this copy's, though its own may
  // still sound the block. A copy that sounds it lets it end first, so that what it
  // shows keeps step with what it sounds (catching up, or headless, this costs nothing).
  if (!ended) inner_.DeviceBusy(endsAt);
  return true;
}

int64_t FollowerBackend::HostReading(RunsCursor& cursor, const ReadingRuns& (FollowerSession::*runs)() const) {
  for (;;) {
    if (auto value = cursor.Next((session_.*runs)())) return *value;
    // The host's run ended before its program read this: so does this copy's.
    if (session_.EndStatus() && fed_ == session_.Lines().size()) throw MachineHalt{*session_.EndStatus(), "input exhausted"};
    AwaitMore(InputKind::Poll);
  }
}

}  // namespace gloam::net
