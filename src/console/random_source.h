// A uniform source of multiples of 1/16,777,216 in [0, 1) that restarts from a seed.
#pragma once

#include <cstdint>

namespace gloam {

class RandomSource {
 public:
  void Seed(float seed);
  float Next();

 private:
  uint32_t state_ = 0x50000;
};

}  // namespace gloam
