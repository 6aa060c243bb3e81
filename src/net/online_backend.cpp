#include "net/online_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "machine/screen.h"
#include "machine/trace.h"
#include "protocol/key_token.h"

namespace gloam::net {

using namespace std::chrono_literals;

namespace {
constexpr auto kLookEvery = std::chrono::milliseconds(1);
// How long a guest's copy stands at a poll the host has not passed, with nothing new
// in the stream, before its script's next key for a wait or a line entry goes out.
constexpr auto kStalled = std::chrono::milliseconds(500);

bool LookedLongAgo(Clock::time_point& last) {
  auto now = Clock::now();
  if (now - last < kLookEvery) return false;
  last = now;
  return true;
}

bool TypesKeys(const std::string& line) {
  std::string why;
  auto step = ParseScriptLine(line, why);
  return step && step->TypesKeys();
}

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

// The host.

HostBackend::HostBackend(HeadlessBackend& inner, HostSession& session, double guestWait)
    : ForwardingBackend(inner), headless_(&inner), session_(session), guestWait_(guestWait) {}

HostBackend::HostBackend(Pacer& inner, HostSession& session)
    : ForwardingBackend(inner), realtime_(&inner), session_(session) {
  auto wake = inner.Waker();
  inner.SetOutside(this, static_cast<bool>(wake));
  if (wake) session_.OnArrival(std::move(wake));
}

HostBackend::~HostBackend() {
  if (!realtime_) return;
  realtime_->SetOutside(nullptr);
  session_.OnArrival(nullptr);
}

void HostBackend::Line(const std::string& line) {
  if (TypesKeys(line)) emptyPolls_ = 0;
  session_.Line(line, Digest());
}

bool HostBackend::TakeGuestKey(std::chrono::milliseconds wait, bool together) {
  // A host that waits for the guest takes the keys that come within a moment of each
  // other as typed together (keys the guest typed at once come one message each):
  // they go into the buffer at once, as into one keyboard's. No one types two keys
  // apart as fast as that.
  // A real-time host takes them so at a wait, once one has come: more than the buffer
  // has room for go into it together.
  const auto apart = wait > 0ms || together ? kTypedTogether : 0ms;
  bool came = false;
  while (auto token = session_.NextKey(guestKeys_.empty() || (together && !came) ? wait : apart)) {
    came = true;
    // The relay lets only keys through; one that is still no key here is dropped.
    if (auto key = KeyFromToken(*token)) guestKeys_.push_back(*key);
  }
  return !guestKeys_.empty();
}

bool HostBackend::TypeGuestKeys(InputKind kind) {
  if (guestKeys_.empty()) return false;
  if (headless_) {
    // The guest's keys that have come go in together, as keys typed at one keyboard
    // while the program was busy: a step of their own, typed here, as the script's
    // steps are, with as many keys as the buffer has room for (at a wait with the
    // buffer full, one, which is lost), the rest at the input points that follow, as
    // the recording writes them. So every follower types the very steps the host did.
    size_t room = Keyboard::kCapacity - std::min(Keyboard::kCapacity, link_->keyboard.Size());
    ScriptStep step;
    step.aim = ScriptStep::Aim::Next;
    while (!guestKeys_.empty()) {
      const bool enters = guestKeys_.front().key.has_value();
      if (enters && room == 0 && !step.keys.empty()) break;
      if (enters && room > 0) --room;
      step.keys.push_back(ScriptKey::Of(guestKeys_.front()));
      guestKeys_.pop_front();
    }
    headless_->AddStep(std::move(step), true);
    if (kind == InputKind::Wait) inner_.WaitKeyDown();
    else inner_.InputPoint(kind);
    return true;
  }
  // In real time the recorder writes a poll's or a line entry's step as the one key it
  // takes (after any that enter nothing, such as <Shift>), and a wait's as every key
  // typed into it, and each follower types each step at its input point. So each input
  // point gets one key, a step of its own, as a player's keys typed one after the other;
  // a guest's script sends its steps so, one at each input point its copy comes to,
  // before the host's step of the last one has come back. But where more keys have come
  // than the buffer has room for (a burst into a help page), a wait takes as many as
  // the buffer has room for at once (with the buffer full, one, which is lost), the rest
  // at the input points that follow, as at a headless host: the buffer fills as at one
  // keyboard, and every follower's with it.
  const size_t room = Keyboard::kCapacity - std::min(Keyboard::kCapacity, link_->keyboard.Size());
  const auto entering = static_cast<size_t>(
      std::count_if(guestKeys_.begin(), guestKeys_.end(), [](const NamedKey& key) { return key.key.has_value(); }));
  const bool fills = kind == InputKind::Wait && entering > room;
  std::vector<NamedKey> typed;
  bool entered = false;
  for (size_t left = room; !guestKeys_.empty();) {
    const bool enters = guestKeys_.front().key.has_value();
    if (enters && (fills ? left == 0 && !typed.empty() : entered)) break;
    if (enters) {
      entered = true;
      if (left > 0) --left;
    }
    typed.push_back(std::move(guestKeys_.front()));
    guestKeys_.pop_front();
  }
  link_->trace.Keys(kind, typed);
  for (const NamedKey& key : typed) link_->keyboard.KeyDown(key.key);
  return true;
}

bool HostBackend::TimeToLook() { return LookedLongAgo(lastLook_); }
bool FollowerBackend::TimeToLook() { return LookedLongAgo(lastLook_); }

bool HostBackend::Look(InputKind kind, const MachineLink&) {
  // A real-time backend's polls come at most a few hundred a second: each looks.
  TakeGuestKey(0ms, kind == InputKind::Wait);
  return TypeGuestKeys(kind);
}

int64_t HostBackend::TickRead(int64_t tick) {
  tick = inner_.TickRead(tick);
  session_.TickRead(tick);
  return tick;
}

bool HostBackend::TransferEnded(bool ended, double endsAt) {
  ended = inner_.TransferEnded(ended, endsAt);
  session_.TransferEnded(ended);
  return ended;
}

void HostBackend::InputPoint(InputKind kind) {
  if (realtime_) {
    // The program may rest here: what it read of the clock and its polls go out first.
    session_.Flush();
    // The real-time backend looks for the guest's keys itself (Look), as it waits.
    inner_.InputPoint(kind);
    if (kind == InputKind::Poll && link_->keyboard.Empty()) session_.Polls(++emptyPolls_);
    return;
  }
  if (kind != InputKind::Poll || TimeToLook()) TakeGuestKey(0ms);
  if (kind == InputKind::Line && guestKeys_.empty() && AwaitsGuest()) {
    // Nothing left to type but what the guest sends.
    auto deadline = Clock::now() + std::chrono::duration<double>(guestWait_);
    while (!TakeGuestKey(100ms) && Clock::now() < deadline) {
    }
  }
  if (TypeGuestKeys(kind)) return;
  inner_.InputPoint(kind);
  if (kind == InputKind::Poll && link_->keyboard.Empty()) {
    session_.Polls(++emptyPolls_);
    // Used up, a headless host's script leaves the game to the guest, at about the
    // pace of a real keyboard's polls; with only watchers in the room there is no one
    // to wait for, and the polls go by at the virtual clock's pace.
    if (AwaitsGuest()) TakeGuestKey(1ms);
  }
}

void HostBackend::WaitKeyDown() {
  if (realtime_) {
    session_.Flush();
    inner_.WaitKeyDown();
    return;
  }
  TakeGuestKey(0ms);
  if (guestKeys_.empty() && AwaitsGuest()) {
    auto deadline = Clock::now() + std::chrono::duration<double>(guestWait_);
    while (!TakeGuestKey(100ms) && Clock::now() < deadline) {
    }
  }
  if (TypeGuestKeys(InputKind::Wait)) return;
  inner_.WaitKeyDown();
}

// A follower.

FollowerBackend::FollowerBackend(HeadlessBackend& inner, FollowerSession& session, ScriptSteps& guest)
    : ForwardingBackend(inner), headless_(&inner), session_(session), guest_(guest) {}

FollowerBackend::FollowerBackend(Pacer& inner, FollowerSession& session, ScriptSteps& guest)
    : ForwardingBackend(inner), realtime_(&inner), session_(session), guest_(guest) {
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
  if (!realtime_) return;
  realtime_->SetOutside(nullptr);
  realtime_->DivertKeys(nullptr);
  session_.OnArrival(nullptr);
}

void FollowerBackend::AddStep(const ScriptStep& step) {
  if (headless_) headless_->AddStep(step);
  else realtime_->AddStep(step);
}

const ScriptStep* FollowerBackend::NextStep() { return headless_ ? headless_->NextStep() : realtime_->NextStep(); }

uint64_t FollowerBackend::StepsTyped() const { return headless_ ? headless_->StepsTyped() : realtime_->StepsTyped(); }

void FollowerBackend::Line(const std::string& line) {
  own_.push_back({line, Digest()});
  Compare();
}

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
    AddStep(*line.step);
    steps = true;
  }
  return steps;
}

void FollowerBackend::AwaitMore(InputKind kind) {
  if (headless_) {
    session_.Pump(50ms);
  } else if (!session_.Pump(0ms)) {
    // This copy has come to where the stream is: from here on it follows it live.
    realtime_->CatchUp(false);
    realtime_->Breathe(kind);
  }
  if (session_.Lost()) throw StreamLost{session_.LostWhy()};
  Feed();
  ThrowOnMismatch();
}

void FollowerBackend::HostEnded(InputKind kind) {
  // As the host's own run stopped at this input point: a headless host's poll moved its
  // clock on before it stopped there.
  if (headless_ && kind == InputKind::Poll) inner_.InputPoint(kind);
  throw MachineHalt{*session_.EndStatus(), "input exhausted"};
}

void FollowerBackend::NoteTyped() {
  while (typed_ < StepsTyped() && !keyLines_.empty()) {
    ++typed_;
    lastTypedLine_ = keyLines_.front();
    keyLines_.pop_front();
    readAfterStep_ = true;
    emptyPolls_ = 0;
    latency_.Typed();
  }
}

void FollowerBackend::Delegate(InputKind kind) {
  uint64_t before = StepsTyped();
  inner_.InputPoint(kind);
  NoteTyped();
  if (kind == InputKind::Poll && StepsTyped() == before && link_->keyboard.Empty()) ++emptyPolls_;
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
    const ScriptStep* next = NextStep();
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
    const ScriptStep* next = NextStep();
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
