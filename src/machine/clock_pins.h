// Pinning the clock's readings: the start of the day that makes a reading show what a
// script's `@time` line says, and the lines a recording writes for its readings.
#pragma once

#include <string>

#include "machine/key_script.h"

namespace gloam {

// The time of day at machine time 0 that makes a reading of the clock at machine time
// `now` show `shown` (seconds since midnight, in hundredths): the PC clock's tick
// that shows it, or the first one after it when no tick shows it exactly.
double StartOfDayForReading(double shown, double now);

// The time of day at machine time 0 that makes the reading at `now` what the
// `@time` line `pin` says, given that it is `startOfDay` now. The exact form
// (`+0.pppppp`) leaves `startOfDay` as it is when the reading already falls there;
// the older form always puts the reading in the middle of the tick.
double StartOfDayForPin(const ScriptStep& pin, double startOfDay, double now);

// The `@time` line that pins a reading of the clock at `secondsOfDay` (the start of
// the day plus the machine time) exactly: the tick it fell in, as the program shows
// it, and how far into the tick.
std::string ClockReadingLine(double secondsOfDay);

// A `@wait@SECONDS` or `@line@SECONDS` time, written so that it reads back as the
// same number.
std::string ExactSeconds(double seconds);

}  // namespace gloam
