/*
 * Tests the plain number text, zero padding, the digits-only check and the packing of dotted
 * codes. Each table row goes through the function, and any failure message names the input that
 * failed.
 */
#include "text/numconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config/packed.h"

namespace talmidor {
namespace {

// The plain form has no zero before the point. Both 0 and -0 give "", and so do NaN and infinity.
// The 1e-300 row checks that the loop multiplying by ten still ends on a tiny value.
TEST(NumconvTest, NumberToPlainText) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {3, "3"},      {12.5, "12.5"}, {0.5, ".5"}, {-0.5, "-.5"},
      {0.05, ".05"}, {0, ""},        {-3, "-3"},  {1e15, "1000000000000000"},
      {12, "12"},    {0.25, ".25"},  {-0.0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numberToPlainText(c.value), c.expected) << c.value;
  }
  EXPECT_EQ(numberToPlainText(std::nan("")), "");
  EXPECT_EQ(numberToPlainText(INFINITY), "");
  EXPECT_FALSE(numberToPlainText(1e-300).empty()) << "a tiny value ends too";
}

// Only the last width digits are kept (12345 at width 4 is "2345"). The sign is dropped, and a
// width of zero or less gives "".
TEST(NumconvTest, ZeroPad) {
  struct Case {
    double value;
    int16_t width;
    std::string expected;
  };
  const Case cases[] = {
      {5, 2, "05"}, {2024, 4, "2024"}, {12345, 4, "2345"}, {-5, 3, "005"},
      {0, 2, "00"}, {7, 0, ""},        {7, -1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zeroPad(c.value, c.width), c.expected) << c.value << " width " << c.width;
  }
}

// Text made only of digits and spaces gives 0, including "". A point, a sign, a letter or a byte
// above 127 gives -1.
TEST(NumconvTest, IsInvalidNumberText) {
  struct Case {
    std::string text;
    int16_t expected;
  };
  const Case cases[] = {
      {" 12 ", 0}, {"", 0},    {"   ", 0}, {"0123456789", 0}, {"12.5", -1},
      {"-3", -1},  {"+3", -1}, {"1a", -1}, {"\xfd", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isInvalidNumberText(c.text), c.expected) << "|" << c.text << "|";
  }
}

// Results are compared after unpackDigits. The first group has six digits only for six characters
// without a dot or eleven with at most one dot: "012345.6789" gives "012345" then "6789".
// "123456.7" has eight characters, so its first group keeps only the last four digits, "3456".
TEST(NumconvTest, PackDottedCode) {
  struct Case {
    std::string text;
    std::string digits;
  };
  const Case cases[] = {
      {"12.345", "00120345"},
      {"012345", "012345"},
      {"0123.45", "01230045"},
      {"012345.6789", "0123456789"},
      {"12.", "0012"},
      {"12..3", "001200000003"},
      {"123456.7", "34560007"},  // 8 characters: a 4-digit first group
      {"  1.  2", "00010002"},   // spaces around a group
      {"ab.12", "00000012"},     // a group that is not a number counts as 0
      {"12.  ", "0012"},         // a last group of spaces is not written
      {"", ""},
      {"1.2.3.4", "0001000200030004"},
      {"00000.12345", "0000002345"},  // a 6-digit first group of value 0 keeps all six
      {"000000", "000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpackDigits(packDottedCode(c.text)), c.digits) << "|" << c.text << "|";
  }
}

}  // namespace
}  // namespace talmidor
