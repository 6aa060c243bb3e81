#include "console/random_source.h"

#include <cstring>

namespace gloam {

void RandomSource::Seed(float seed) {
  uint32_t bits;
  std::memcpy(&bits, &seed, sizeof bits);
  // A mix that is one-to-one on 32 bits, so different seeds give different runs.
  bits ^= bits >> 16;
  bits *= 0x85EBCA6Bu;
  bits ^= bits >> 13;
  bits *= 0xC2B2AE35u;
  bits ^= bits >> 16;
  state_ = bits;
}

float RandomSource::Next() {
  state_ = state_ * 1664525u + 1013904223u;
  // The top 24 bits: a multiple of 1/16,777,216 in [0, 1).
  return static_cast<float>(state_ >> 8) / 16777216.0f;
}

}  // namespace gloam
