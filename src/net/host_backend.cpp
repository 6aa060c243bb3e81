#include "net/host_backend.h"

#include <algorithm>

#include "machine/keyboard.h"
#include "machine/trace.h"
#include "protocol/key_token.h"

namespace gloam::net {

using namespace std::chrono_literals;

namespace {
bool TypesKeys(const std::string& line) {
  std::string why;
  auto step = ParseScriptLine(line, why);
  return step && step->TypesKeys();
}
}  // namespace

bool TimeToLook(std::chrono::steady_clock::time_point& last) {
  auto now = std::chrono::steady_clock::now();
  if (now - last < 1ms) return false;
  last = now;
  return true;
}

HostBackend::HostBackend(SteppedBackend& inner, HostSession& session, double guestWait)
    : ForwardingBackend(inner), session_(session), guestWait_(guestWait) {
  auto wake = inner.Waker();
  inner.SetOutside(this, static_cast<bool>(wake));
  if (wake) session_.OnArrival(std::move(wake));
}

HostBackend::~HostBackend() {
  inner_.SetOutside(nullptr);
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

void HostBackend::AwaitGuest() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(guestWait_);
  while (!TakeGuestKey(100ms) && std::chrono::steady_clock::now() < deadline) {
  }
}

bool HostBackend::TypeGuestKeys(InputKind kind) {
  if (guestKeys_.empty()) return false;
  const size_t room = Keyboard::kCapacity - std::min(Keyboard::kCapacity, link_->keyboard.Size());
  if (virtual_) {
    // The guest's keys that have come go in together, as keys typed at one keyboard
    // while the program was busy: a step of their own, typed here, as the stream's
    // steps are, with as many keys as the buffer has room for (at a wait with the
    // buffer full, one, which is lost), the rest at the input points that follow, as
    // the recording writes them. So every follower types the very steps the host did.
    ScriptStep step;
    step.aim = ScriptStep::Aim::Next;
    for (size_t left = room; !guestKeys_.empty();) {
      const bool enters = guestKeys_.front().key.has_value();
      if (enters && left == 0 && !step.keys.empty()) break;
      if (enters && left > 0) --left;
      step.keys.push_back(ScriptKey::Of(guestKeys_.front()));
      guestKeys_.pop_front();
    }
    inner_.Steps().AddFirst(std::move(step));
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
  // at the input points that follow, as on the virtual clock: the buffer fills as at one
  // keyboard, and every follower's with it.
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

bool HostBackend::TimeToLook() { return net::TimeToLook(lastLook_); }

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

void HostBackend::PollWentBy(InputKind kind) {
  if (kind == InputKind::Poll && link_->keyboard.Empty()) session_.Polls(++emptyPolls_);
}

void HostBackend::InputPoint(InputKind kind) {
  if (!virtual_) {
    // The program may rest here: what it read of the clock and its polls go out first,
    // and the real-time backend looks for the guest's keys itself (Look) as it rests.
    session_.Flush();
    inner_.InputPoint(kind);
    PollWentBy(kind);
    return;
  }
  if (kind != InputKind::Poll || TimeToLook()) TakeGuestKey(0ms);
  // Nothing left to type but what the guest sends.
  if (kind == InputKind::Line && guestKeys_.empty() && AwaitsGuest()) AwaitGuest();
  if (TypeGuestKeys(kind)) return;
  inner_.InputPoint(kind);
  PollWentBy(kind);
  // Used up, the host's own steps leave the game to the guest, at about the pace of a
  // real keyboard's polls; with only watchers in the room there is no one to wait
  // for, and the polls go by at the virtual clock's pace.
  if (kind == InputKind::Poll && link_->keyboard.Empty() && AwaitsGuest()) TakeGuestKey(1ms);
}

void HostBackend::WaitKeyDown() {
  if (!virtual_) {
    session_.Flush();
    inner_.WaitKeyDown();
    return;
  }
  TakeGuestKey(0ms);
  if (guestKeys_.empty() && AwaitsGuest()) AwaitGuest();
  if (TypeGuestKeys(InputKind::Wait)) return;
  inner_.WaitKeyDown();
}

}  // namespace gloam::net
