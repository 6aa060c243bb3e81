// The BLASTER variable: which port and channel each way of writing it gives.
#include <gtest/gtest.h>

#include "console/console.h"
#include "sound/blaster_settings.h"

namespace gloam {
namespace {

EnvironmentLookup Blaster(std::optional<std::string> value) {
  return [value](const std::string& name) {
    return name == "BLASTER" ? value : std::optional<std::string>();
  };
}

struct SettingsCase {
  const char* text;
  int16_t result;
  int16_t channel;  // dmaChannel afterwards; it starts at 99 in every case
};

TEST(BlasterSettings, ReadsPortAndChannelAsTheTableSays) {
  const SettingsCase cases[] = {
      {"A220 I5 D1 H5 P330 T6", 0x220, 1},
      {"a220 i5 d1 h5 p330 t6", 0x220, 1},
      {"A22", 0x22, 0},           // fewer than three characters at the end
      {"A2205 D1", 0x220, 1},     // only three characters are read
      {"A 220 D1", 0, 99},        // the blank ends the number before a digit
      {"ACB D1", -1, 99},         // CB names no port; the channel is left alone
      {"A220", 0x220, 0},         // no D: the whole text, which starts with a letter
      {"A220 D", 0x220, 0},
      {"A220 D8", -2, 8},
      {"A220 D-1", -2, -1},
      {"A220 D 3", 0x220, 3},     // blanks are skipped in the decimal reading
      {"A220 D2.5", 0x220, 2},    // halves go to the even neighbour
      {"A220 D3.5", 0x220, 4},
      {"A220 D0 5", 0x220, 5},    // even between digits
      {"A220 D1E0", 0x220, 1},    // an exponent
      {"A220 D1 D0", 0x220, 1},   // D is an exponent letter too: 1 times 10^0
      {"A220 D1 D2", -2, 100},    // 1 times 10^2
      {"A220 D7E", 0x220, 7},     // an exponent letter without digits ends the number
      {"A220 D.5E1", 0x220, 5},
      {"A220 D99999", -2, 32767}, // too large for the variable, still out of range
      {"I5 D1", 0, 99},           // no A: "I5 " holds no hexadecimal digit first
      {"D1 I5", 0xD1, 1},         // no A: "D1 " reads as D1
      {"A-1 D1", -1, 99},         // a sign is taken by the hexadecimal reading
      {"A-2 D1", -2, 99},
      {"A-FF D1", -255, 99},
      {"A+22 D3", 0x22, 3},
      {"A0 D1", 0, 99},
      {"A", 0, 99},               // nothing after the A
      {"XYZ", 0, 99},
  };
  for (const SettingsCase& c : cases) {
    int16_t channel = 99;
    EXPECT_EQ(ReadBlasterSettings(Blaster(c.text), channel), c.result) << c.text;
    EXPECT_EQ(channel, c.channel) << c.text;
  }
}

TEST(BlasterSettings, MissingOrEmptyVariableGivesZeroAndKeepsTheChannel) {
  int16_t channel = 5;
  EXPECT_EQ(ReadBlasterSettings(Blaster(std::nullopt), channel), 0);
  EXPECT_EQ(ReadBlasterSettings(Blaster(""), channel), 0);
  EXPECT_EQ(channel, 5);
}

TEST(BlasterSettings, ChannelTooLargeForADoubleIsARunTimeFailure) {
  int16_t channel = 0;
  EXPECT_THROW(ReadBlasterSettings(Blaster("A220 D1E999"), channel), RunTimeFailure);
  // A port that is no port never gets as far as the channel.
  EXPECT_EQ(ReadBlasterSettings(Blaster("ACB D1E999"), channel), -1);
}

TEST(BlasterSettings, NumberReadings) {
  EXPECT_EQ(ReadHexNumber("FFF"), 4095);
  EXPECT_EQ(ReadHexNumber("-"), 0);
  EXPECT_EQ(ReadHexNumber("1G2"), 1);
  EXPECT_DOUBLE_EQ(ReadDecimalNumber(" -\t1\r\n2 . 5 "), -12.5);
  EXPECT_DOUBLE_EQ(ReadDecimalNumber("2E-1X"), 0.2);
  EXPECT_DOUBLE_EQ(ReadDecimalNumber("+.X"), 0);
  EXPECT_DOUBLE_EQ(ReadDecimalNumber("1E-999"), 0);
}

}  // namespace
}  // namespace gloam
