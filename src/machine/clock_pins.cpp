#include "machine/clock_pins.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/pc_clock.h"

namespace gloam {

namespace {
// The program sees a tick as its time in whole hundredths of a second.
int64_t HundredthsShown(int64_t tick) {
  return static_cast<int64_t>(std::floor(static_cast<double>(tick) / kTicksPerSecond * 100.0));
}

// The tick that shows `shown` (seconds since midnight, in hundredths), or the first
// one after it when none does.
int64_t TickShowing(double shown) {
  const auto wanted = static_cast<int64_t>(std::llround(shown * 100.0));
  auto tick = static_cast<int64_t>(std::floor(static_cast<double>(wanted) / 100.0 * kTicksPerSecond));
  while (tick > 0 && HundredthsShown(tick - 1) >= wanted) --tick;
  while (HundredthsShown(tick) < wanted) ++tick;
  return tick;
}

// A reading of the clock as the machine makes it: the tick of the day it falls in,
// and how far into that tick, in millionths.
struct TickReading {
  int64_t tick = 0;
  int part = 0;
};
TickReading ReadingAt(double secondsOfDay) {
  if (!std::isfinite(secondsOfDay)) return {};
  const double exact = secondsOfDay * kTicksPerSecond;
  const double ticks = std::floor(exact);
  double day = std::fmod(ticks, static_cast<double>(kTicksPerDay));
  if (day < 0) day += static_cast<double>(kTicksPerDay);
  TickReading reading;
  reading.tick = static_cast<int64_t>(day);
  if (reading.tick >= kTicksPerDay) reading.tick = 0;
  reading.part = std::clamp(static_cast<int>(std::floor((exact - ticks) * 1e6)), 0, 999999);
  return reading;
}
}  // namespace

double StartOfDayForReading(double shown, double now) {
  // The middle of the tick: the readings just after it show it too.
  return (static_cast<double>(TickShowing(shown)) + 0.5) / kTicksPerSecond - now;
}

double StartOfDayForPin(const ScriptStep& pin, double startOfDay, double now) {
  if (!pin.tickPart) return StartOfDayForReading(pin.atSeconds, now);
  const int64_t tick = TickShowing(pin.atSeconds);
  const TickReading reading = ReadingAt(startOfDay + now);
  if (reading.tick == tick && reading.part == *pin.tickPart) return startOfDay;
  // The middle of the millionth: clear of its edges, where rounding could tell another.
  return (static_cast<double>(tick) + (*pin.tickPart + 0.5) * 1e-6) / kTicksPerSecond - now;
}

std::string ClockReadingLine(double secondsOfDay) {
  const TickReading reading = ReadingAt(secondsOfDay);
  const int64_t hundredths = HundredthsShown(reading.tick);
  const int64_t seconds = hundredths / 100;
  char text[64];
  std::snprintf(text, sizeof text, "@time %02d:%02d:%02d.%02d+0.%06d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                static_cast<int>(hundredths % 100), reading.part);
  return text;
}

std::string ExactSeconds(double seconds) {
  char text[64];
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
  if (result.ec != std::errc()) return "0";
  return std::string(text, result.ptr);
#else
  // A library without the floating-point to_chars (the page's): the fewest decimals
  // that read back as the same number, which is what to_chars writes.
  if (!std::isfinite(seconds)) return "0";
  for (int decimals = 0; decimals <= 40; ++decimals) {
    int length = std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
    if (length <= 0 || length >= static_cast<int>(sizeof text)) return "0";
    if (std::strtod(text, nullptr) == seconds) return text;
  }
  return "0";
#endif
}

}  // namespace gloam
