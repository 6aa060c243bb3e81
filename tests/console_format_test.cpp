// Number format and the reading of typed answers.
#include <gtest/gtest.h>

#include "console/console.h"

namespace gloam {
namespace {

// A blank stands where a minus sign would, and another follows the number. Up to seven digits
// print plainly, without a zero before the point; 12345678 has eight, so it is rounded to seven
// and gets an exponent. Small values follow the same width: 1e-7 fits in seven places, 1e-8 does
// not. Negative zero loses its sign.
TEST(NumberFormat, SinglesAsPrinted) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {4, " 4 "},
      {-3, "-3 "},
      {100, " 100 "},
      {5.5f, " 5.5 "},
      {0.5f, " .5 "},
      {0.05f, " .05 "},
      {1234567, " 1234567 "},
      {12345678, " 1.234568E+07 "},
      {10000000, " 1E+07 "},
      {0.001234567f, " 1.234567E-03 "},
      {0.00000001f, " 1E-08 "},
      {0, " 0 "},
      {-0.0f, " 0 "},
      {33554432, " 3.355443E+07 "},
      {-2.5f, "-2.5 "},
      {0.1f, " .1 "},
      {1e-7f, " .0000001 "},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
}

TEST(NumberFormat, Integers) {
  // -32768 is the edge case below: its magnitude does not fit in an int16_t.
  EXPECT_EQ(FormatNumber(int16_t{0}), " 0 ");
  EXPECT_EQ(FormatNumber(int16_t{-32768}), "-32768 ");
  EXPECT_EQ(FormatNumber(int16_t{544}), " 544 ");
}

TEST(NumericHelpers, RoundingAndRemainders) {
  EXPECT_EQ(Floor(-0.5f), -1);
  EXPECT_EQ(Floor(99.7f), 99);
  EXPECT_EQ(RoundToInt16(2.5), 2);
  EXPECT_EQ(RoundToInt16(3.5), 4);
  EXPECT_EQ(RoundToInt32(-1.5), -2);
  EXPECT_EQ(Remainder32(-1, 2), -1);
  EXPECT_EQ(Remainder32(-3, 2), -1);
  EXPECT_EQ(Remainder32(7, 2), 1);
}

// An empty line is a good answer of 0, and blanks inside a number are dropped, so "1 2" is 12. D
// marks an exponent as E does: 1.5D2 is 150. A prefix without digits is refused.
TEST(NumberAnswer, ReadsAndRefuses) {
  using R = NumberAnswer::Result;
  const struct {
    const char* line;
    R result;
    float value;
  } cases[] = {
      {"abc", R::Refused, 0},  {"5x", R::Refused, 0},   {"1,2", R::Refused, 0},  {"", R::Ok, 0},
      {" 7 ", R::Ok, 7},       {"1 2", R::Ok, 12},      {"&H10", R::Ok, 16},     {"&h1f", R::Ok, 31},
      {"&O17", R::Ok, 15},     {"2.5", R::Ok, 2.5f},    {"1E99", R::Overflow, 0}, {"-0", R::Ok, 0},
      {"0.0", R::Ok, 0},       {"1.5D2", R::Ok, 150},   {"2e-1", R::Ok, 0.2f},   {"+6", R::Ok, 6},
      {".5", R::Ok, 0.5f},     {"-3", R::Ok, -3},       {"\"4\"", R::Refused, 0}, {"&H", R::Refused, 0},
      {"33554432", R::Ok, 33554432},
  };
  for (const auto& c : cases) {
    NumberAnswer answer = ParseNumberAnswer(c.line);
    EXPECT_EQ(answer.result, c.result) << '"' << c.line << '"';
    // For refused and overflowing lines the table's value is only a filler.
    if (c.result == R::Ok) {
      EXPECT_EQ(answer.value, c.value) << '"' << c.line << '"';
    }
  }
}

// nullopt means refused, which differs from the empty string an empty line gives. A comma splits
// the answer unless quotes enclose it, and only blanks may follow a closing quote.
TEST(TextAnswer, OneFieldTrimmed) {
  EXPECT_EQ(ParseTextAnswer("  Ann  "), "Ann");
  EXPECT_EQ(ParseTextAnswer("Smith, John"), std::nullopt);
  EXPECT_EQ(ParseTextAnswer("\"Smith, John\""), "Smith, John");
  EXPECT_EQ(ParseTextAnswer("\"open quote, to the end"), "open quote, to the end");
  EXPECT_EQ(ParseTextAnswer("\"quoted\" tail"), std::nullopt);
  EXPECT_EQ(ParseTextAnswer(""), "");
  EXPECT_EQ(ParseTextAnswer("\t y "), "y");
}

}  // namespace
}  // namespace gloam
