// The short digest of the machine's state that goes with every step of a host's
// stream: what the screen shows and what has sounded. A follower computes its own at
// the same step and compares.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gloam {
class Screen;
}  // namespace gloam

namespace gloam::net {

// What has sounded so far, counted where the program hands it to the backend (so
// the same on every clock, real or virtual).
struct SoundCount {
  uint64_t tones = 0;
  int lastTone = 0;
  uint64_t cardBlocks = 0;
  uint64_t cardBytes = 0;
};

class StateDigest {
 public:
  // The screen is hashed again only when its revision moved, and its pixels only
  // when they are none of the last few hashed. The key buffer is not in it: a host in
  // a window takes keys typed at once one step at a time, so its buffer holds keys
  // that its followers are typed only at the steps that take them; every key the
  // program takes is a step at the input point that took it all the same.
  uint64_t Of(const Screen& screen, const SoundCount& sound);

 private:
  uint64_t screenRevision_ = UINT64_MAX;
  uint64_t screenHash_ = 0;
  // Pixels hashed lately and the hash they left: screens come back (a menu and its
  // help pages in turn), and comparing is many times quicker than hashing; and where
  // only the lower rows changed (a prompt, a status line), hashing goes on from the
  // first row that did.
  struct Seen {
    std::vector<uint8_t> pixels;
    std::vector<uint64_t> rowStarts;  // the hash as it stood before each row
    uint64_t hash = 0;
  };
  std::array<Seen, 4> seen_;
  size_t nextSeen_ = 0;
};

// 64-bit FNV-1a: the same on every machine and compiler, the page's included.
uint64_t Fnv1a(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325ull);

}  // namespace gloam::net
