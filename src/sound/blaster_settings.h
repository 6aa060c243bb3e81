// Where the sound card sits: the base port and DMA channel from the BLASTER variable.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace gloam {

struct Program;

// Looks up an environment variable by its exact name; nullopt when it does not exist.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// Results other than a port.
inline constexpr int16_t kNoBlasterSetting = 0;
inline constexpr int16_t kNoPortBase = -1;
inline constexpr int16_t kBadDmaChannel = -2;

// The base port (greater than 0), or 0, -1 or -2 for the settings that cannot be used.
// Writes `dmaChannel` whenever the port read is greater than 0, even with a channel
// that is out of range.
int16_t ReadBlasterSettings(const EnvironmentLookup& lookup, int16_t& dmaChannel);
int16_t ReadBlasterSettings(Program& program);

// The two number readings of the settings text. The hexadecimal one takes a sign and
// then hexadecimal digits up to the first other character; the decimal one skips
// blanks anywhere and reads a sign, digits, a fraction and an exponent (E or D).
// Neither finding a digit gives 0. The decimal reading throws RunTimeFailure when the
// number is too large for a double.
int32_t ReadHexNumber(std::string_view text);
double ReadDecimalNumber(std::string_view text);

}  // namespace gloam
