// What the host's and a follower's backends share: each stands in front of the
// backend that really runs the machine (the headless one, or a real-time one: the
// window, the page), passes on what a room has nothing to add to, and keeps the
// digest of the machine's state that goes with every line of the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "machine/stepped_backend.h"
#include "net/state_digest.h"

namespace gloam::net {

// What the program sounds, counted for the digest.
class SoundCounter {
 public:
  void Tone(int hz) {
    ++count_.tones;
    count_.lastTone = hz;
  }
  void Block(size_t bytes) {
    ++count_.cardBlocks;
    count_.cardBytes += bytes;
  }
  const SoundCount& Count() const { return count_; }

 private:
  SoundCount count_;
};

class ForwardingBackend : public Backend {
 public:
  void Attach(const MachineLink& machine) override {
    link_.emplace(machine);
    inner_.Attach(machine);
  }
  double Now() override { return inner_.Now(); }
  double StartTimeOfDay() override { return inner_.StartTimeOfDay(); }
  bool ClockIsVirtual() const override { return inner_.ClockIsVirtual(); }
  void ClockRead() override { inner_.ClockRead(); }
  void DeviceBusy(double until) override { inner_.DeviceBusy(until); }
  int64_t TickRead(int64_t tick) override { return inner_.TickRead(tick); }
  bool TransferEnded(bool ended, double endsAt) override { return inner_.TransferEnded(ended, endsAt); }
  void Present() override { inner_.Present(); }
  void HoldFinalScreen() override { inner_.HoldFinalScreen(); }
  void PlayTone(int hz, double seconds) override {
    sound_.Tone(hz);
    inner_.PlayTone(hz, seconds);
  }
  double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels, double volume) override {
    sound_.Block(samples.size());
    return inner_.PlayCardBlock(samples, frameRate, channels, volume);
  }

 protected:
  explicit ForwardingBackend(SteppedBackend& inner) : inner_(inner), virtual_(inner.ClockIsVirtual()) {}
  // The digest of the state the machine is in now.
  uint64_t Digest() { return digest_.Of(link_->screen, sound_.Count()); }

  SteppedBackend& inner_;
  // The inner backend's clock is the virtual one: it never rests, so a room waits for
  // what comes in the calls themselves; on the real clock it waits while the backend
  // rests, and is looked at there (Outside).
  const bool virtual_;
  std::optional<MachineLink> link_;

 private:
  SoundCounter sound_;
  StateDigest digest_;
};

}  // namespace gloam::net
