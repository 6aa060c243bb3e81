// How a typed answer is read: one text field, or one number.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "console/answer_parse.h"

namespace gloam {

namespace {
bool IsBlank(char c) { return c == ' '; }

// Only blanks may follow an answer.
bool RestIsBlank(std::string_view line, size_t pos) {
  for (; pos < line.size(); ++pos)
    if (!IsBlank(line[pos])) return false;
  return true;
}
}  // namespace

// Leading spaces and tabs are dropped, then a quoted or a bare field is read. A comma ends a bare
// field and is refused by the final check, so "a,b" gives nullopt, while "\"a,b\"" gives a,b. An
// empty line is a valid empty answer.
std::optional<std::string> ParseTextAnswer(std::string_view line) {
  size_t pos = 0;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  std::string answer;
  if (pos < line.size() && line[pos] == '"') {
    size_t close = line.find('"', pos + 1);
    // With no closing quote the rest of the line is the answer as typed, trailing blanks included.
    if (close == std::string_view::npos) return std::string(line.substr(pos + 1));
    answer = std::string(line.substr(pos + 1, close - pos - 1));
    pos = close + 1;
  } else {
    size_t comma = line.find(',', pos);
    size_t end = comma == std::string_view::npos ? line.size() : comma;
    answer = std::string(line.substr(pos, end - pos));
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\t')) answer.pop_back();
    pos = end;
  }
  if (!RestIsBlank(line, pos)) return std::nullopt;
  return answer;
}

// The parse stops at the first character that cannot continue the number; the value counts only if
// that point is the end of the text. So "12x" is refused, and an empty or blank line is 0.
NumberAnswer ParseNumberAnswer(std::string_view line) {
  NumberAnswer refused{NumberAnswer::Result::Refused, 0};
  // Blanks count for nothing anywhere inside a number: "1 2" reads as 12.
  std::string s;
  for (char c : line)
    if (!IsBlank(c)) s += c;
  if (s.empty()) return {NumberAnswer::Result::Ok, 0};

  double value = 0;
  size_t pos = 0;
  if (s[0] == '&') {
    // A bare & means octal, as &O does: "&17" is 15 and "&H1F" is 31.
    int base = 8;
    pos = 1;
    if (pos < s.size() && (s[pos] == 'H' || s[pos] == 'h')) {
      base = 16;
      ++pos;
    } else if (pos < s.size() && (s[pos] == 'O' || s[pos] == 'o')) {
      ++pos;
    }
    size_t start = pos;
    for (; pos < s.size(); ++pos) {
      int digit;
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[pos])));
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        break;
      }
      // An 8 or 9 in an octal number ends the digits here, and the leftover character then gets
      // the answer refused.
      if (digit >= base) break;
      value = value * base + digit;
    }
    if (pos == start) return refused;
  } else {
    bool negative = false;
    if (s[pos] == '+' || s[pos] == '-') negative = s[pos++] == '-';
    std::string mantissa;
    bool point = false;
    size_t digits = 0;
    for (; pos < s.size(); ++pos) {
      if (std::isdigit(static_cast<unsigned char>(s[pos]))) {
        mantissa += s[pos];
        ++digits;
      } else if (s[pos] == '.' && !point) {
        mantissa += '.';
        point = true;
      } else {
        break;
      }
    }
    if (digits == 0) return refused;
    long exponent = 0;
    if (pos < s.size() && std::strchr("EeDd", s[pos])) {
      ++pos;
      bool expNegative = false;
      if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) expNegative = s[pos++] == '-';
      // Further digits are still consumed once the exponent is huge, but no longer added, so it
      // cannot overflow a long.
      for (; pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])); ++pos)
        if (exponent < 100000) exponent = exponent * 10 + (s[pos] - '0');
      if (expNegative) exponent = -exponent;
    }
    // The text is rebuilt with "e" because strtod does not know the D exponent: "1.5D2" becomes
    // "1.5e2", 150.
    value = std::strtod((mantissa + "e" + std::to_string(exponent)).c_str(), nullptr);
    if (negative) value = -value;
  }
  if (pos != s.size()) return refused;
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return {NumberAnswer::Result::Overflow, 0};
  return {NumberAnswer::Result::Ok, static_cast<float>(value)};
}

}  // namespace gloam
