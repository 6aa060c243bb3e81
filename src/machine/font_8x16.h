// The 8 x 16 glyphs of the code page 437 characters; the top bit is the left pixel.
#pragma once

#include <cstdint>

namespace gloam {
extern const uint8_t kFont8x16[256][16];
}  // namespace gloam
