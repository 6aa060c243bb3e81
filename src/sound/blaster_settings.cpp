#include "sound/blaster_settings.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "console/console.h"
#include "console/program.h"

namespace gloam {

namespace {

// The card's text is read from this variable only.
constexpr const char* kBlasterVariable = "BLASTER";
// A port text of CB means the setting names no port at all.
constexpr int32_t kNoPortText = 0xCB;

std::string Capitals(std::string text) {
  for (char& ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

bool IsSkipped(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

int32_t ReadHexNumber(std::string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  int64_t value = 0;
  for (; at < text.size() && HexDigit(text[at]) >= 0; ++at) {
    value = value * 16 + HexDigit(text[at]);
    if (value > 0xFFFFFFFFLL) value = 0xFFFFFFFFLL;  // only ever fed three characters
  }
  return static_cast<int32_t>(negative ? -value : value);
}

double ReadDecimalNumber(std::string_view text) {
  // Gather the number's characters with the blanks left out, then let strtod read it.
  std::string number;
  size_t at = 0;
  auto next = [&]() -> char {
    while (at < text.size() && IsSkipped(text[at])) ++at;
    return at < text.size() ? text[at] : '\0';
  };
  auto digits = [&] {
    bool any = false;
    for (char ch = next(); IsDigit(ch); ch = next()) {
      number.push_back(ch);
      ++at;
      any = true;
    }
    return any;
  };
  if (char ch = next(); ch == '+' || ch == '-') {
    number.push_back(ch);
    ++at;
  }
  bool whole = digits();
  bool fraction = false;
  if (next() == '.') {
    number.push_back('.');
    ++at;
    fraction = digits();
  }
  if (!whole && !fraction) return 0;
  if (char ch = next(); ch == 'E' || ch == 'D' || ch == 'e' || ch == 'd') {
    size_t markAt = at;
    size_t markSize = number.size();
    number.push_back('E');
    ++at;
    if (char sign = next(); sign == '+' || sign == '-') {
      number.push_back(sign);
      ++at;
    }
    if (!digits()) {  // an exponent letter without digits is not part of the number
      number.resize(markSize);
      at = markAt;
    }
  }
  errno = 0;
  double value = std::strtod(number.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(value)) throw RunTimeFailure("Overflow");
  return value;
}

int16_t ReadBlasterSettings(const EnvironmentLookup& lookup, int16_t& dmaChannel) {
  std::string settings = Capitals(lookup(kBlasterVariable).value_or(""));
  if (settings.empty()) return kNoBlasterSetting;

  // The three characters after the first A; without an A, the first three.
  size_t portAt = settings.find('A');
  portAt = portAt == std::string::npos ? 0 : portAt + 1;
  std::string_view portText = std::string_view(settings).substr(std::min(portAt, settings.size()), 3);
  auto port = static_cast<int16_t>(ReadHexNumber(portText));
  if (port == kNoPortText) port = kNoPortBase;

  if (port > 0) {
    // Everything after the first D; without a D, the whole text.
    size_t channelAt = settings.find('D');
    channelAt = channelAt == std::string::npos ? 0 : channelAt + 1;
    double channel = std::nearbyint(ReadDecimalNumber(std::string_view(settings).substr(channelAt)));
    // A channel too large for the variable still reads as out of range.
    if (channel > INT16_MAX) channel = INT16_MAX;
    if (channel < INT16_MIN) channel = INT16_MIN;
    dmaChannel = static_cast<int16_t>(channel);
    if (dmaChannel < 0 || dmaChannel > 7) port = kBadDmaChannel;
  }
  return port;
}

int16_t ReadBlasterSettings(Program& program) {
  Machine& machine = program.machine;
  return ReadBlasterSettings(
      [&machine](const std::string& name) { return machine.Environment(name); },
      program.dmaChannel);
}

}  // namespace gloam
