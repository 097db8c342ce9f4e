#include "text/number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "config/installation.h"

namespace talmidor {

namespace {

bool isDigitPosition(char c) {
  return c == '9' || c == 'Z' || c == 'z' || c == '*';
}

// A whole number rounded half to even, as digits without leading zeros ("" for zero).
std::string roundedDigits(double x) {
  double whole = std::floor(x);
  double fraction = x - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  if (whole == 0) return "";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", whole);
  return buffer;
}

// What a digit position leaves for the separators to its left: the character it filled with
// (none after a '9') and whether it stayed blank, in which case a point there is filled too.
struct Fill {
  char with = '\0';
  bool blank = false;
};

// Fills one mask with one value: the shape of the mask is measured, the digits are laid in from
// the right, and the positions left of the number are filled; a number that does not fit falls
// back to its plain form.
class MaskFiller {
 public:
  MaskFiller(const std::string& mask, double value)
      : mask_(mask),
        out_(mask),
        value_(std::isnan(value) ? 0 : value),
        length_(static_cast<long>(mask.size())),
        decimalChar_(installationSettings().decimalChar),
        thousandsChar_(installationSettings().thousandsChar) {}

  std::string run() {
    measureMask();
    const double scaled = std::fabs(value_) * std::pow(10.0, static_cast<double>(decimals_));
    if (!std::isfinite(scaled)) return overflow();
    digits_ = roundedDigits(scaled);
    negative_ = value_ < 0;
    digitCount_ = static_cast<long>(digits_.size());
    intLen_ = digitCount_ - decimals_;
    k_ = intLen_ + afterPoint_;

    for (i_ = length_; i_ > 0 && k_ > 0; --i_) layDigitAt(i_);
    // Digits left over, or no room for the floating sign.
    if (k_ != 0 || (!isSigned_ && negative_ && i_ == 0)) return plainForm();
    negPending_ = negative_;
    for (long j = i_; j >= 1; --j) fillLeftAt(j);
    return out_;
  }

 private:
  // afterPoint_: the positions after the first "." that take a digit or a sign; decimals_: the
  // decimals.
  void measureMask() {
    isSigned_ = mask_.find_first_of("-+") != std::string::npos;
    const size_t point = mask_.find('.');
    if (point == std::string::npos || point + 1 >= mask_.size()) return;
    for (size_t i = point + 1; i < mask_.size(); ++i) {
      if (isDigitPosition(mask_[i]) || mask_[i] == '-' || mask_[i] == '+') ++afterPoint_;
    }
    for (size_t i = point + 1; i < mask_.size() && isDigitPosition(mask_[i]); ++i) ++decimals_;
    if (afterPoint_ == 0) decimals_ = 0;
  }

  std::string overflow() const { return std::string(mask_.size(), '!'); }

  // The digit for index (from 1), or 0 past either end.
  char digitAt(long index) const {
    return index >= 1 && index <= digitCount_ ? digits_[static_cast<size_t>(index - 1)] : 0;
  }

  // Whether the digits from index on form a number greater than zero.
  bool nonZeroFrom(long index) const {
    for (long j = std::max(index, 1L); j <= digitCount_; ++j) {
      if (digits_[static_cast<size_t>(j - 1)] != '0') return true;
    }
    return false;
  }

  char pointChar() const { return fill_.blank ? fill_.with : decimalChar_; }

  // Whether position i lies left of the positions after the point.
  bool leftOfDecimals(long i) const { return i < length_ - afterPoint_; }

  // The first pass: position i (from 1) while digits remain, from the right.
  void layDigitAt(long i) {
    char& c = out_[static_cast<size_t>(i - 1)];
    const char d = digitAt(k_);
    switch (mask_[static_cast<size_t>(i - 1)]) {
      case '9':
        c = d ? d : '0';
        fill_ = Fill{};
        --k_;
        break;
      case 'Z':
      case 'z':
        layZeroSuppressed(i, c, d);
        --k_;
        break;
      case '*':
        c = d ? d : '*';
        fill_ = Fill{'*', !d};
        --k_;
        break;
      case '.':
        c = pointChar();
        afterPoint_ = 0;  // every position further left is integer part
        break;
      case ',':
        c = thousandsChar_;
        break;
      case '-':
        if (!negative_) c = ' ';
        if (afterPoint_ > 0) --k_;
        break;
      case '+':
        c = negative_ ? '-' : '+';
        if (afterPoint_ > 0) --k_;
        break;
      default:
        break;
    }
  }

  void layZeroSuppressed(long i, char& c, char d) {
    bool none = !d;
    if (leftOfDecimals(i)) {
      c = d ? d : ' ';
    } else if (nonZeroFrom(k_) || afterPoint_ == 0) {
      c = d ? d : '0';
      none = false;
    } else {
      // A trailing zero of the decimals is suppressed.
      c = ' ';
      none = true;
    }
    fill_ = Fill{' ', none};
  }

  // The plain form, or "!" when even that does not fit.
  std::string plainForm() const {
    if (length_ < intLen_ + (negative_ ? 1 : 0)) return overflow();
    const long integerDigits = std::max(intLen_, 0L);
    std::string plain = negative_ ? "-" : "";
    plain += digits_.substr(0, static_cast<size_t>(integerDigits));
    if (digitCount_ > intLen_) plain.push_back(decimalChar_);
    plain += digits_.substr(static_cast<size_t>(integerDigits));
    if (static_cast<long>(plain.size()) > length_) return plain.substr(0, mask_.size());
    return std::string(mask_.size() - plain.size(), ' ') + plain;
  }

  // Puts the floating minus sign at c when it is still due; says whether it did.
  bool placeFloatingSign(char& c) {
    if (!negPending_ || isSigned_) return false;
    c = '-';
    negPending_ = false;
    return true;
  }

  // The second pass: position j (from 1) left of the number.
  void fillLeftAt(long j) {
    char& c = out_[static_cast<size_t>(j - 1)];
    switch (mask_[static_cast<size_t>(j - 1)]) {
      case '9':
        if (!(leftOfDecimals(j) && placeFloatingSign(c))) c = '0';
        fill_ = Fill{};
        break;
      case 'Z':
      case 'z':
        if (placeFloatingSign(c)) break;
        if (leftOfDecimals(j) || value_ == 0) {
          c = ' ';
          fill_ = Fill{' ', true};
        } else {
          c = '0';
          fill_ = Fill{' ', false};
        }
        break;
      case '*':
        if (!placeFloatingSign(c)) c = leftOfDecimals(j) ? '*' : '0';
        fill_ = Fill{'*', false};
        break;
      case ',':
        if (!placeFloatingSign(c)) c = fill_.with != '\0' ? fill_.with : thousandsChar_;
        break;
      case '.':
        c = pointChar();
        break;
      case '-':
        if (!negPending_) c = ' ';
        break;
      case '+':
        c = negPending_ ? '-' : '+';
        break;
      default:
        break;
    }
  }

  const std::string& mask_;
  std::string out_;
  const double value_;
  const long length_;
  const char decimalChar_;
  const char thousandsChar_;
  bool isSigned_ = false;
  long afterPoint_ = 0;
  long decimals_ = 0;
  std::string digits_;
  bool negative_ = false;
  long digitCount_ = 0;
  long intLen_ = 0;
  long k_ = 0;  // index (from 1) of the digit for the position being laid
  long i_ = 0;  // the position being laid (from 1); where the second pass starts
  Fill fill_;
  bool negPending_ = false;
};

}  // namespace

std::string formatNumber(const std::string& mask, double value) {
  return MaskFiller(mask, value).run();
}

}  // namespace talmidor
