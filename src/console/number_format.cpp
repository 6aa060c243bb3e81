// The printed form of numbers: sign position, digits, one trailing blank.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/failures.h"
#include "console/number_format.h"

namespace gloam {

std::string FormatNumber(int16_t value) {
  std::string text = value < 0 ? "-" : " ";
  text += std::to_string(std::abs(static_cast<int>(value)));
  text += ' ';
  return text;
}

std::string FormatNumber(float value) {
  std::string text = value < 0 ? "-" : " ";
  double magnitude = std::fabs(static_cast<double>(value));
  if (magnitude == 0) return text + "0 ";
  if (!std::isfinite(magnitude)) return text + "1.701412E+38 ";

  // Seven significant digits, then the trailing zeros dropped: D x 10^p.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6e", magnitude);
  std::string digits;
  digits += buf[0];
  digits.append(buf + 2, 6);
  int firstExponent = std::atoi(buf + 9);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int n = static_cast<int>(digits.size());
  int p = firstExponent - (n - 1);

  if (p >= -7 && n + p <= 7) {
    // Built by appending only: GCC 12 sees a false overlap in "." + std::string.
    if (p >= 0) {
      text += digits;
      text.append(static_cast<size_t>(p), '0');
    } else if (n + p > 0) {
      text.append(digits, 0, static_cast<size_t>(n + p));
      text += '.';
      text.append(digits, static_cast<size_t>(n + p));
    } else {
      text += '.';
      text.append(static_cast<size_t>(-(n + p)), '0');
      text += digits;
    }
  } else {
    text += digits[0];
    if (n > 1) {
      text += '.';
      text.append(digits, 1);
    }
    int exponent = p + n - 1;
    char exp[16];
    std::snprintf(exp, sizeof exp, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    text += exp;
  }
  return text + " ";
}

float Floor(float value) { return std::floor(value); }

int16_t RoundToInt16(double value) { return static_cast<int16_t>(std::nearbyint(value)); }

int32_t RoundToInt32(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

int32_t Remainder32(int32_t dividend, int32_t divisor) {
  // C++ keeps the sign of the dividend, as the program expects; the one case that
  // would trap is left to the wrap the old machine had.
  if (divisor == 0) throw RunTimeFailure("division by zero");
  if (divisor == -1) return 0;
  return dividend % divisor;
}

}  // namespace gloam
