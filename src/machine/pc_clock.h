// The PC's clock: the timer chip's 1,193,180 Hz divided by 65,536 makes the ticks the
// time of day counts, and a day is 0x1800B0 of them. Everything that turns seconds
// into ticks or back reads it from here.
#pragma once

#include <cstdint>

namespace gloam {

inline constexpr double kTicksPerSecond = 1193180.0 / 65536.0;
inline constexpr int64_t kTicksPerDay = 0x1800B0;
inline constexpr double kSecondsPerDay = static_cast<double>(kTicksPerDay) / kTicksPerSecond;

}  // namespace gloam
