// The window's icon: the installed icon's 64 x 64 picture, built into the program.
#pragma once

#include <cstdint>

namespace gloam {

inline constexpr int kWindowIconSize = 64;
// Row by row, 0xAARRGGBB.
extern const uint32_t kWindowIcon[kWindowIconSize * kWindowIconSize];

}  // namespace gloam
