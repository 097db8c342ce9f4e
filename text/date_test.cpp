/*
 * Tests the date routines against the fixture's fixed system date. The session is reset around
 * each test so a language or data root set by one test cannot leak into the next. Table-driven
 * cases cover the typed-date readers and their century windows, the calendar check, edit text,
 * formatting with default and file-loaded installation settings, and weekday numbering. useKeloIni
 * writes a settings file into the temporary directory and points the session's data root at it.
 */
#include "text/date.h"

#include <gtest/gtest.h>

#include <string>

#include "config/installation.h"
#include "config/packed.h"
#include "config/session.h"
#include "platform/cp850.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

class DateTest : public TestEnvironment {
 protected:
  void SetUp() override {
    TestEnvironment::SetUp();
    // Reset after the base SetUp so each test starts from the default language and data root.
    resetSession();
  }
  void TearDown() override {
    // Reset before the base TearDown removes the directory the data root may still name.
    resetSession();
    TestEnvironment::TearDown();
  }
  void useKeloIni(const std::string& usuari) {
    writeFile("Kelo.ini", "[Usuari]\r\n" + usuari);
    // The data root becomes the fixture directory that holds the file just written.
    session().dataRoot = dir();
  }
};

std::string date(const char* yyyymmdd) {
  return packDigits(yyyymmdd);
}

TEST_F(DateTest, ParseDateReadsDayMonthYear) {
  struct Case {
    std::string typed;
    std::string expected;  // YYYYMMDD
  };
  // parseDate does no range check, so "45/3/24" keeps day 45. "5/3/99999" fails on the 32767 cap,
  // "1 2/3/24" on its inner space, and "5/3/024" is still a short year.
  const Case cases[] = {
      {"5/3/24", "20240305"},     {"050324", "20240305"},
      {"05032024", "20240305"},   {"1.2.76", "19760201"},
      {"1.2.75", "20750201"},     {"1-2-1975", "19750201"},
      {"31/12/2076", "20761231"}, {"5/3", "00000000"},
      {"5a3", "00000000"},        {"1/2/3/4", "00000000"},
      {"", "00000000"},           {"45/3/24", "20240345"},
      {"0/3/24", "00240300"},     {" 5 / 3 / 24 ", "20240305"},
      {"050324  ", "20240305"},   {"5/3/", "00000000"},
      {"/3/24", "00000000"},      {"5/3/99999", "00000000"},
      {"1 2/3/24", "00000000"},   {"0503", "00000000"},
      {"5/3/024", "20240305"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpackDigits(parseDate(c.typed)), c.expected) << "|" << c.typed << "|";
  }
  DateParts read;
  parseDate("5/3/24", &read);
  EXPECT_EQ(read.day, 5);
  EXPECT_EQ(read.month, 3);
  EXPECT_EQ(read.year, 2024);
  // A failed read zeroes parts, replacing what the previous call left there.
  parseDate("x", &read);
  EXPECT_EQ(read.month, 0) << "nothing read";
}

TEST_F(DateTest, CenturyWindowFollowsTheCurrentYear) {
  // With 2070 as the current year, 20 is exactly 50 back and both readers keep it, while 19 is 51
  // back and moves to 2119.
  system.date = {2070, 1, 1};
  EXPECT_EQ(unpackDigits(parseDate("1/1/20")), "20200101");  // 2020 is 50 back: kept
  EXPECT_EQ(unpackDigits(parseDate("1/1/19")), "21190101");
  DateParts read;
  // Valid because 2020, kept by the window, is a leap year.
  EXPECT_EQ(isInvalidDate("29/2/20", &read), 0);
  EXPECT_EQ(read.year, 2020);
  EXPECT_EQ(isInvalidDate("1/1/19", &read), 0);
  EXPECT_EQ(read.year, 2119);
}

TEST_F(DateTest, IsInvalidDateChecksTheCalendar) {
  struct Case {
    std::string typed;
    int16_t expected;
  };
  // 1900 is not a leap year and 2000 is. 10/10/1582 lies in the changeover gap, and the days
  // either side of it are valid. "290224" is read without separators.
  const Case cases[] = {
      {"29/02/2023", -1}, {"29/02/2024", 0}, {"29/02/1900", -1}, {"29/02/2000", 0},
      {"10/10/1582", -1}, {"4/10/1582", 0},  {"15/10/1582", 0},  {"31/04/2024", -1},
      {"0/1/2024", -1},   {"1/13/2024", -1}, {"31/12/24", 0},    {"5/3", -1},
      {"x", -1},          {"290224", 0},     {"29/2/76", 0},     {"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isInvalidDate(c.typed), c.expected) << "|" << c.typed << "|";
  }
  DateParts read;
  isInvalidDate("29/2/76", &read);  // 2076 is exactly 50 ahead: kept
  EXPECT_EQ(read.year, 2076);
  EXPECT_EQ(read.monthDays, 29);
}

TEST_F(DateTest, DateToEditText) {
  EXPECT_EQ(dateToEditText(date("20240305")), "050324");
  // The fixture's year 2026 makes 1976 through 2075 the two-digit range, so 1950 shows four
  // digits.
  EXPECT_EQ(dateToEditText(date("19500305")), "05031950");
  EXPECT_EQ(dateToEditText(date("19760305")), "050376");
  EXPECT_EQ(dateToEditText(date("20750305")), "050375");
  EXPECT_EQ(dateToEditText(date("20760305")), "05032076");
  EXPECT_EQ(dateToEditText(date("00000000")), "");
  EXPECT_EQ(dateToEditText(""), "");
  EXPECT_EQ(dateToEditText("\x85"), "05000005");  // one byte: it is the day and the year
  EXPECT_EQ(dateToEditText("\x83\x85"), "05030000");
}

TEST_F(DateTest, FormatDateWithTheDefaults) {
  struct Case {
    const char* language;
    std::string packed;
    int16_t style;
    std::string parts;
    std::string expected;
  };
  // The padding width follows the parts letters. Month 13 has no name. A packed year alone has no
  // month or day digits, so it formats to blanks.
  const Case cases[] = {
      {"CAT", date("20240305"), 0, "dma", "5/3/2024  "},
      {"CAT", date("20241231"), 0, "DMA", "31/12/2024"},
      {"CAT", date("20240305"), 0, "dm", "5/3  "},
      {"CAT", date("00000000"), 0, "dma", "          "},
      {"CAT", date("00000000"), 2, "m", ""},
      {"CAT", date("20240305"), 2, "m", std::string("març"_cp)},
      {"SPA", date("20240305"), 2, "m", "marzo"},
      {"GLG", date("20240305"), 2, "m", std::string("março"_cp)},
      {"OCI", date("20240305"), 2, "m", std::string("març"_cp)},
      {"OCI", date("20240105"), 2, "m", std::string("gèr"_cp)},
      {"SPA", date("20240905"), 2, "m", "septiembre"},
      {"CAT", date("20241305"), 2, "m", ""},
      {"CAT", date("20240305"), 2, "dma", std::string("5març2024"_cp)},
      {"CAT", date("2024"), 0, "dma", "          "},
  };
  for (const Case& c : cases) {
    session().language = c.language;
    EXPECT_EQ(formatDate(c.packed, c.style, c.parts), c.expected)
        << c.language << " " << unpackDigits(c.packed) << " style " << c.style << " " << c.parts;
  }
}

TEST_F(DateTest, FormatDateWithTheInstallationSettings) {
  struct Case {
    std::string usuari;
    std::string expected;
  };
  // "3/5" is still padded to ten places because the width follows "dma", not the order. A
  // lower-case order matches no piece, because only parts is upper-cased.
  const Case cases[] = {
      {"DatCaracter=-\r\nDatOrdre=AMD\r\n", "2024-3-5  "},
      {"DatCaracter= \r\nDatOrdre=   \r\n", "5/3/2024  "},
      {"DatOrdre=MD\r\n", "3/5       "},   // no A in the order: no year
      {"DatOrdre=amd\r\n", "          "},  // lower case names no piece
      {"DatCaracter=.x\r\n", "5.3.2024  "},
  };
  for (const Case& c : cases) {
    // Cleared before each case so the settings file is read again.
    resetInstallationSettings();
    useKeloIni(c.usuari);
    EXPECT_EQ(formatDate(date("20240305"), 0, "dma"), c.expected) << c.usuari;
  }
  // Loaded once: a later change of the file is not seen.
  useKeloIni("DatCaracter=*\r\n");
  // The separator stays "." from the last case in the table.
  EXPECT_EQ(formatDate(date("20240305"), 0, "dma"), "5.3.2024  ");
}

TEST_F(DateTest, WeekdayOf) {
  struct Case {
    const char* yyyymmdd;
    int16_t expected;
  };
  // 15821004 is the last Julian day and 15821015 the first Gregorian one, a Thursday and then a
  // Friday.
  const Case cases[] = {
      {"20240101", 1}, {"20240107", 7}, {"15821004", 4}, {"15821015", 5},
      {"20260315", 7}, {"20000229", 2}, {"15000301", 7}, {"20241231", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(weekdayOf(date(c.yyyymmdd)), c.expected) << c.yyyymmdd;
  }
  // Dates with zero fields or impossible months must still land in 1..7.
  for (const char* odd : {"00000000", "00000100", "99999999"}) {
    int16_t weekday = weekdayOf(date(odd));
    EXPECT_TRUE(weekday >= 1 && weekday <= 7) << odd;
  }
}

}  // namespace
}  // namespace talmidor
