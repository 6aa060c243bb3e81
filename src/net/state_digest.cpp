/*
 * Folds the screen and the sound counters into one 64-bit number, so two states can be compared by
 * it. Pixels are hashed first, then text rows, palette and sound, each continuing from the hash
 * before, so the order is part of the result. The screen's part is redone only when its revision
 * changes, and pixel images kept in a ring spare hashing a picture seen before.
 */
#include "net/state_digest.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/screen.h"

namespace gloam::net {

uint64_t Fnv1a(std::string_view bytes, uint64_t hash) {
  for (char c : bytes) {
    // Without the cast, a signed char of 0x80 or above would flip the upper bits too.
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

namespace {
template <typename T>
uint64_t Mix(uint64_t hash, const T& value) {
  // Takes the value's bytes as they lie in memory, so a field's width and byte order shape the
  // digest.
  return Fnv1a(std::string_view(reinterpret_cast<const char*>(&value), sizeof value), hash);
}
}  // namespace

uint64_t StateDigest::Of(const Screen& screen, const SoundCount& sound) {
  if (screen.Revision() != screenRevision_) {
    screenRevision_ = screen.Revision();
    const uint8_t* pixels = screen.Pixels();
    const size_t count = static_cast<size_t>(Screen::kWidth) * Screen::kHeight;
    const Seen* known = nullptr;
    for (const Seen& seen : seen_)
      if (seen.pixels.size() == count && std::memcmp(seen.pixels.data(), pixels, count) == 0) known = &seen;
    uint64_t hash;
    if (known) {
      hash = known->hash;
    } else {
      // The rows the screen hashed last shares with these from the top are not hashed
      // again: the hash goes on from where it stood after them.
      const size_t width = Screen::kWidth;
      // The slot filled most recently; adding the size first lets index 0 wrap to the last slot.
      const Seen& last = seen_[(nextSeen_ + seen_.size() - 1) % seen_.size()];
      size_t same = 0;
      if (last.pixels.size() == count)
        while (same < Screen::kHeight &&
               std::memcmp(last.pixels.data() + same * width, pixels + same * width, width) == 0)
          ++same;
      Seen& seen = seen_[nextSeen_];
      nextSeen_ = (nextSeen_ + 1) % seen_.size();
      seen.rowStarts.resize(Screen::kHeight);
      if (same > 0) std::copy(last.rowStarts.begin(), last.rowStarts.begin() + same, seen.rowStarts.begin());
      // With same = 3, rowStarts[2] covers rows 0 and 1; hashing row 2 again gives the start of
      // row 3.
      hash = same > 0 ? last.rowStarts[same - 1] : Fnv1a("");
      if (same > 0) hash = Fnv1a(std::string_view(reinterpret_cast<const char*>(pixels + (same - 1) * width), width),
                                 hash);
      for (size_t row = same; row < Screen::kHeight; ++row) {
        seen.rowStarts[row] = hash;
        hash = Fnv1a(std::string_view(reinterpret_cast<const char*>(pixels + row * width), width), hash);
      }
      seen.pixels.assign(pixels, pixels + count);
      seen.hash = hash;
    }
    for (int row = 1; row <= Screen::kTextRows; ++row) hash = Fnv1a(screen.RowText(row), hash);
    for (int i = 0; i < 16; ++i) {
      Rgb6 entry = screen.PaletteEntry(i);
      hash = Mix(hash, entry.r);
      hash = Mix(hash, entry.g);
      hash = Mix(hash, entry.b);
    }
    screenHash_ = hash;
  }
  // Sound is mixed into a copy on every call, leaving screenHash_ reusable.
  uint64_t hash = screenHash_;
  hash = Mix(hash, sound.tones);
  hash = Mix(hash, sound.lastTone);
  hash = Mix(hash, sound.cardBlocks);
  hash = Mix(hash, sound.cardBytes);
  return hash;
}

}  // namespace gloam::net
