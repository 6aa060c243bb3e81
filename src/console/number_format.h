// How the program prints numbers, and the numeric helpers it counts with.
#pragma once

#include <cstdint>
#include <string>

namespace gloam {

// The printed text of a number: sign position, digits, one trailing blank.
std::string FormatNumber(float value);
std::string FormatNumber(int16_t value);

float Floor(float value);
int16_t RoundToInt16(double value);
int32_t RoundToInt32(double value);
int32_t Remainder32(int32_t dividend, int32_t divisor);

}  // namespace gloam
