/*
 * Converts between typed dates, packed YYYYMMDD digits and displayed text. readTypedDate splits
 * typed text into day, month and year through pieceValue; parseDate and isInvalidDate then apply
 * their own two-digit-year windows against the platform's current year and report the pieces
 * through DateParts. dateToEditText, formatDate and weekdayOf go the other way, unpacking the
 * digits and cutting them into fields. formatDate also reads the installation's date order and
 * separator and the session's language. monthLength and gregorianLeap serve both the validity
 * check and the weekday count.
 */
#include "text/date.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "config/fixed_texts.h"
#include "config/installation.h"
#include "config/packed.h"
#include "config/session.h"
#include "platform/cp850.h"
#include "platform/platform.h"
#include "text/numconv.h"
#include "text/texthelp.h"

namespace talmidor {

namespace {

using MonthNames = std::array<std::string_view, 12>;

// Each table is indexed by month minus one; the _cp literals hold the names with accented letters.
const MonthNames kSpanish = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                             "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
const MonthNames kGalician = {"janeiro",  "fevereiro", "março"_cp, "abril",
                              "maio",     "junho",     "julho",    "agosto",
                              "setembro", "outubro",   "novembro", "dezembro"};
const MonthNames kAranese = {"gèr"_cp,   "hereuèr"_cp, "març"_cp, "abriu",   "mai",    "junh",
                             "junhsega", "agost",      "seteme",  "octobre", "noveme", "deseme"};
const MonthNames kCatalan = {"gener",  "febrer", "març"_cp,  "abril",   "maig",     "juny",
                             "juliol", "agost",  "setembre", "octubre", "novembre", "desembre"};

// Any language that languageOf maps to none of the three named cases gets the Catalan names.
const MonthNames& monthNames(const std::string& language) {
  switch (languageOf(language)) {
    case Language::spanish:
      return kSpanish;
    case Language::galician:
      return kGalician;
    case Language::aranese:
      return kAranese;
    default:
      return kCatalan;
  }
}

int currentYear() {
  // Read through the platform record, so a test that sets its TestSystem date moves every century
  // window here.
  return platform().system->today().year;
}

bool gregorianLeap(long year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days of month (1..12) in a year with or without the leap day.
int monthLength(long month, bool leap) {
  // The parity trick gives 31 for month 1 ((2 + 1) % 2 = 1), 30 for month 4 ((5 + 1) % 2 = 0) and
  // 31 for month 8 (9 % 9 = 0, then 1). February starts at 30 and drops to 29 or 28. Months
  // outside 1..12 still get 30 or 31; 13 gives 30.
  int days = static_cast<int>(30 + ((((month + 1) % 9) + 1) % 2));
  if (month == 2) days -= leap ? 1 : 2;
  return days;
}

// The value of a run of digits, at most as large as limit (enough to tell "too large").
long digitValue(std::string_view digits, long limit = 1000000000L) {
  long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') continue;
    value = value * 10 + (c - '0');
    // Capping stops overflow on long runs: with the default limit, any run above 1000000000 reads
    // as exactly that. Non-digits are skipped, not rejected.
    if (value > limit) return limit;
  }
  return value;
}

std::string_view trimSpaces(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // find_last_not_of cannot fail here, because a non-space was already found.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One piece of a typed date as a 16-bit number: spaces around it are allowed, an empty
// piece, spaces inside it or a value beyond 32767 make the date unreadable.
bool pieceValue(std::string_view piece, int16_t& value) {
  std::string_view digits = trimSpaces(piece);
  // Inner spaces must be caught here: digitValue skips them, so "1 2" would otherwise read as 12.
  if (digits.empty() || digits.find(' ') != std::string_view::npos) return false;
  long number = digitValue(digits);
  // digitValue's cap keeps this comparison right for a run of any length.
  if (number > 32767) return false;
  value = static_cast<int16_t>(number);
  return true;
}

struct TypedDate {
  int16_t day = 0;
  int16_t month = 0;
  int16_t year = 0;
  bool longYear = false;  // written with more than three digits: no century rule
};

// Reads a typed date as day, month, year: digits with ".", "/" or "-" between the pieces,
// or the digits DDMMYY[YY] without separators. false when it cannot be read.
bool readTypedDate(const std::string& typed, TypedDate& date) {
  std::string group;
  int groupNumber = 1;
  for (char c : typed) {
    // Spaces stay in the group so pieceValue can tell outer spaces from inner ones.
    if (c == ' ' || (c >= '0' && c <= '9')) {
      group.push_back(c);
    } else if (c == '.' || c == '/' || c == '-') {
      if (groupNumber == 1) {
        if (!pieceValue(group, date.day)) return false;
      } else if (groupNumber == 2) {
        if (!pieceValue(group, date.month)) return false;
      } else {
        // A third separator would start a fourth piece, so "1/2/3/4" fails here.
        return false;
      }
      group.clear();
      ++groupNumber;
    } else {
      return false;
    }
  }
  std::string_view text = typed;
  // No separator was seen, so the text is read by position: day at 0, month at 2 and the year from
  // 4 on. "050324" gives 5, 3 and 24, while "0503" fails because its year piece is empty.
  if (groupNumber == 1) {
    std::string_view yearText = text.size() > 4 ? text.substr(4) : std::string_view();
    if (!pieceValue(text.substr(0, 2), date.day)) return false;
    if (!pieceValue(text.size() > 2 ? text.substr(2, 2) : std::string_view(), date.month)) {
      return false;
    }
    if (!pieceValue(yearText, date.year)) return false;
    // Only more than three digits after trimming count as a long year, so "024" still gets the
    // century rule.
    date.longYear = trimSpaces(yearText).size() > 3;
    return true;
  }
  // Exactly two separators: the remaining group is the year. "5/3/" leaves an empty group and
  // fails.
  if (groupNumber == 3) {
    if (!pieceValue(group, date.year)) return false;
    date.longYear = trimSpaces(group).size() > 3;
    return true;
  }
  // Only one separator was seen, as in "5/3".
  return false;
}

}  // namespace

std::string parseDate(const std::string& typed, DateParts* parts) {
  TypedDate date;
  DateParts read;
  // parts is zeroed first so that a failed read leaves it all zero.
  if (parts) *parts = read;
  if (!readTypedDate(typed, date)) return packDigits("00000000");
  // The window needs a nonzero day and month and a short year, so "0/3/24" keeps year 24 and packs
  // as 00240300.
  if (date.day > 0 && date.month > 0 && !date.longYear) {
    // Two-digit years fall in the current year - 50 .. + 49.
    int now = currentYear();
    // With a current year of 2026, 76 gives 2076, which is 50 ahead, so 1976; 75 gives 2075, 49
    // ahead, and is kept. With 2070, 19 gives 2019, 51 back, so 2119.
    int year = 100 * (now / 100) + date.year;
    if (year - now > 49) {
      year -= 100;
    } else if (now - year > 50) {
      year += 100;
    }
    date.year = static_cast<int16_t>(year);
  }
  read.day = date.day;
  read.month = date.month;
  read.year = date.year;
  if (parts) *parts = read;
  return packDigits(zeroPad(date.year, 4) + zeroPad(date.month, 2) + zeroPad(date.day, 2));
}

int16_t isInvalidDate(const std::string& typed, DateParts* parts) {
  TypedDate date;
  DateParts read;
  if (parts) *parts = read;
  if (!readTypedDate(typed, date)) return -1;
  // Here the window depends on the year being below 100, not on day and month, and it keeps up to
  // 50 years ahead: with a current year of 2026, 76 stays 2076.
  if (date.year < 100 && !date.longYear) {
    // Two-digit years fall in the current year - 50 .. + 50.
    int now = currentYear();
    int year = 100 * (now / 100) + date.year;
    if (std::abs(year - now) > 50) year -= year > now ? 100 : -100;
    date.year = static_cast<int16_t>(year);
  }
  read.day = date.day;
  read.month = date.month;
  read.year = date.year;
  if (parts) *parts = read;
  // 5 to 14 October 1582 never happened.
  long dateNumber = date.year * 10000L + date.month * 100L + date.day;
  // Dates 15821005 to 15821014 return before monthDays is set, so parts then holds day, month and
  // year with monthDays 0.
  if (dateNumber > 15821004L && dateNumber < 15821015L) return -1;
  read.monthDays = static_cast<int16_t>(monthLength(date.month, gregorianLeap(date.year)));
  if (parts) *parts = read;
  return date.day < 1 || date.day > read.monthDays || date.month < 1 || date.month > 12 ? -1 : 0;
}

std::string dateToEditText(const std::string& packed) {
  std::string digits = unpackDigits(packed);
  std::string_view view = digits;
  // Fields are cut from the right, so a short digit string still yields its day first.
  long day = view.size() >= 2 ? digitValue(view.substr(view.size() - 2)) : 0;
  long month = view.size() >= 4 ? digitValue(view.substr(view.size() - 4, 2)) : 0;
  // The year is every byte but the last two, or the only byte there is.
  long year = view.size() == 2  ? digitValue(view)
              : view.size() > 4 ? digitValue(view.substr(0, view.size() - 4))
                                : 0;
  if (day <= 0 && month <= 0) return "";
  int now = currentYear();
  // This is the same window as parseDate. With a current year of 2026, years 1976 through 2075
  // show two digits, while 1950 and 2076 show four.
  bool nearNow = year >= now - 50 && year <= now + 49;
  return zeroPad(static_cast<double>(day), 2) + zeroPad(static_cast<double>(month), 2) +
         (nearNow ? zeroPad(static_cast<double>(year % 100), 2)
                  : zeroPad(static_cast<double>(year), 4));
}

std::string formatDate(const std::string& packed, int16_t style, const std::string& parts) {
  const InstallationSettings& installation = installationSettings();
  std::string digits = unpackDigits(packed);
  // The year is the first four digits, left-padded with zeros when fewer are present.
  std::string year = digits.substr(0, 4);
  year.insert(0, 4 - year.size(), '0');
  long month = digits.size() > 4 ? digitValue(std::string_view(digits).substr(4, 2)) : 0;
  long day = digits.size() > 6 ? digitValue(std::string_view(digits).substr(6, 2)) : 0;

  std::string wanted = parts;
  for (char& c : wanted) {
    // Only parts is upper-cased. The installation's order is compared as stored, so lower-case
    // letters there name no piece.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string text;
  // When month and day are both zero, text stays empty; style 0 then pads it to blanks.
  if (month != 0 || day != 0) {
    for (char letter : installation.dateOrder) {
      if (wanted.find(letter) == std::string::npos) continue;
      std::string piece;
      if (letter == 'D') {
        // Day and month are shown without leading zeros: 5 March gives "5" and "3".
        piece = std::to_string(day);
      } else if (letter == 'A') {
        piece = year;
      } else if (letter == 'M') {
        if (style == 2) {
          if (month >= 1 && month <= 12) {
            // A month outside 1..12 leaves the piece empty instead of indexing past the table.
            piece = std::string(monthNames(session().language)[static_cast<size_t>(month - 1)]);
          }
        } else {
          piece = std::to_string(month);
        }
      } else {
        continue;
      }
      // Style 2 joins pieces with no separator: 5 March 2024 in Catalan gives day, month name and
      // year run together.
      if (style != 2 && !text.empty()) text.push_back(installation.dateSeparator);
      text += piece;
    }
  }
  if (style == 2) return text;
  bool hasM = wanted.find('M') != std::string::npos;
  bool hasA = wanted.find('A') != std::string::npos;
  bool hasD = wanted.find('D') != std::string::npos;
  // Two places each for month and day, four for the year, plus one separator between letters:
  // "dma" gives 2+4+2+3-1 = 10, and "dm" gives 2+2+2-1 = 5.
  long width =
      (hasM ? 2 : 0) + (hasA ? 4 : 0) + (hasD ? 2 : 0) + static_cast<long>(parts.size()) - 1;
  return fitText(text, width > 0 ? static_cast<size_t>(width) : 0);
}

int16_t weekdayOf(const std::string& packed) {
  std::string digits = unpackDigits(packed);
  std::string_view view = digits;
  long year = digitValue(view.substr(0, 4));
  long month = view.size() > 4 ? digitValue(view.substr(4, 2)) : 0;
  long day = view.size() > 6 ? digitValue(view.substr(6, 2)) : 0;
  // Packed dates compare in date order, so anything before 5 October 1582 takes the Julian rules.
  bool julian = packed < packDigits("15821005");
  bool leap = julian ? year % 4 == 0 : gregorianLeap(year);
  long y = year - 1;
  long n = day - 1;
  for (long m = 1; m < month; ++m) n += monthLength(m, leap);
  // n is the day's offset in its year, and the y terms shift for the years before it; the Julian
  // branch adds 5. For 1 January 2024: y = 2023, 2023 + 505 - 20 + 5 = 2513, 2513 % 7 = 0 and n =
  // 0, so the result is 1, Monday.
  long weekday =
      julian ? (((y + y / 4) % 7) + 5 + n) % 7 : (((y + y / 4 - y / 100 + y / 400) % 7) + n) % 7;
  // Only a year 0 or a day 0 can make it negative.
  if (weekday < 0) weekday += 7;
  return static_cast<int16_t>(weekday + 1);
}

}  // namespace talmidor
