/*
 * Converts the records of a data file to text values and back, field by field, by a layout read
 * from a layout file's text. parseFieldLayout turns its lines into LayoutField values, and
 * checkFieldLayout then tests them against a record length. fieldText shows one field's bytes as
 * text, and putFieldText writes such text back; "#" and hexadecimal stand for bytes a kind cannot
 * show, so that the round trip keeps every byte. csvRecord writes the CSV lines that carry these
 * values, and nextCsvRecord reads them. Faults are appended to the caller's vector, and each check
 * succeeds when the vector did not grow.
 */
#include "keyed/field_layout.h"

#include <cstdint>

#include "platform/cp850.h"

namespace talmidor {

namespace {

// Indexed by a 4-bit value, 0 to 15.
const char* kHexDigits = "0123456789abcdef";

// The form fieldText gives unshowable bytes and putFieldText recognises: "#" then two hex digits a
// byte.
std::string hexOf(std::string_view bytes) {
  // Appended, not "#" + ...: GCC 12 gives a false -Wrestrict for that in the release build.
  std::string out = "#";
  out += hexText(bytes);
  return out;
}

}  // namespace

// High half of each byte first: bytes 0x1F 0xA0 give "1fa0".
std::string hexText(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

// On a bad digit, bytes keeps what was decoded before it. Example: "4A" gives one byte, 4*16+10 =
// 74.
bool fromHex(std::string_view text, std::string& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t j = 0; j < 2; ++j) {
      char c = text[i + j];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    bytes += static_cast<char>(v);
  }
  return true;
}

namespace {

// Only blanks are dropped, not tabs or other whitespace.
std::string_view withoutTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// An empty string is not all digits, so an empty number is refused.
bool allDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// fields is cleared but faults is only appended to, so the result compares against the size on
// entry.
bool parseFieldLayout(const std::string& text, std::vector<LayoutField>& fields,
                      std::vector<LayoutFault>& faults) {
  fields.clear();
  const size_t faultsBefore = faults.size();
  int lineNo = 0;
  size_t start = 0;
  // A last line without '\n' is still read. lineNo counts blank and comment lines too, so a fault
  // names the line as it is in the file.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    size_t hash = line.find('#');
    // A "#" anywhere cuts the rest, so a field name cannot contain one.
    if (hash != std::string::npos) line.resize(hash);
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
      // Runs of blanks, tabs or CR give no empty words, and the CR of a CRLF line end is dropped
      // this way.
      size_t wordEnd = line.find_first_of(" \t\r", at);
      if (wordEnd == std::string::npos) wordEnd = line.size();
      if (wordEnd > at) words.push_back(line.substr(at, wordEnd - at));
      at = wordEnd + 1;
    }
    if (words.empty()) continue;
    auto fail = [&](const std::string& what) { faults.push_back({lineNo, what}); };
    // allDigits is tested first, so stoul never sees a non-digit. At most 5 digits keeps offset
    // and length at or below 99999.
    if (words.size() != 4 || !allDigits(words[1]) || !allDigits(words[2]) || words[1].size() > 5 ||
        words[2].size() > 5) {
      fail("a field is: name offset length text|cp850|packed|unsigned|signed");
      continue;
    }
    LayoutField field;
    field.name = words[0];
    field.offset = std::stoul(words[1]);
    field.length = std::stoul(words[2]);
    field.line = lineNo;
    const std::string& kind = words[3];
    if (kind == "text") {
      field.kind = FieldKind::Text;
    } else if (kind == "cp850") {
      field.kind = FieldKind::Cp850;
    } else if (kind == "packed") {
      field.kind = FieldKind::Packed;
    } else if (kind == "unsigned" || kind == "signed") {
      field.kind = kind == "signed" ? FieldKind::Signed : FieldKind::Unsigned;
      // Checked before the zero-length test, so a binary field of length 0 gets this message.
      if (field.length != 1 && field.length != 2 && field.length != 4 && field.length != 8) {
        fail("a binary number is 1, 2, 4 or 8 bytes long");
        continue;
      }
    } else {
      fail("the kind is text, cp850, packed, unsigned or signed, not " + kind);
      continue;
    }
    // Reached only by text, cp850 and packed fields, since "0" passes the digit check.
    if (field.length == 0) {
      fail("a field is at least 1 byte long");
      continue;
    }
    bool twice = false;
    // The first field with a name is kept; each later one with the same name is a fault.
    for (const LayoutField& other : fields) twice = twice || other.name == field.name;
    if (twice) {
      fail("a second field named " + field.name);
      continue;
    }
    fields.push_back(field);
  }
  // "no fields" is added only when no line faulted, that is, for text holding nothing but blanks
  // and comments.
  if (fields.empty() && faults.size() == faultsBefore) faults.push_back({0, "no fields"});
  return faults.size() == faultsBefore;
}

// owner holds one pointer for each byte of the record, naming the field that claimed it.
bool checkFieldLayout(const std::vector<LayoutField>& fields, size_t recordLength,
                      std::vector<LayoutFault>& faults) {
  const size_t faultsBefore = faults.size();
  std::vector<const LayoutField*> owner(recordLength, nullptr);
  for (const LayoutField& f : fields) {
    // Parsed offsets and lengths are at most 99999, so the sum cannot overflow. A field past the
    // end claims no bytes.
    if (f.offset + f.length > recordLength) {
      faults.push_back(
          {f.line, f.name + " runs past the record length " + std::to_string(recordLength)});
      continue;
    }
    for (size_t b = f.offset; b < f.offset + f.length; ++b) {
      // An overlap is reported once for each field, at its first shared byte. The field's later
      // bytes stay unclaimed, so an uncovered-byte fault may follow.
      if (owner[b]) {
        faults.push_back({f.line, f.name + " overlaps " + owner[b]->name});
        break;
      }
      owner[b] = &f;
    }
  }
  // Only the first uncovered byte is reported, as a fault of the whole layout.
  for (size_t b = 0; b < recordLength; ++b) {
    if (!owner[b]) {
      faults.push_back({0, "no field covers byte " + std::to_string(b) +
                               " of the record (export and import need every byte)"});
      break;
    }
  }
  return faults.size() == faultsBefore;
}

std::string fieldText(const LayoutField& field, std::string_view record) {
  std::string_view bytes = record.substr(field.offset, field.length);
  switch (field.kind) {
    case FieldKind::Text:
    case FieldKind::Cp850: {
      std::string_view value = withoutTrailingBlanks(bytes);
      // A value starting with "#" would be read back as hexadecimal, so it is itself written in
      // hexadecimal. Trailing blanks are restored by putFieldText's padding.
      bool showable = value.empty() || value[0] != '#';
      for (unsigned char c : value) {
        // Text allows only 0x20 to 0x7E. Cp850 also allows bytes above 0x7F, which are shown as
        // UTF-8.
        if (c < 0x20 || c == 0x7F || (field.kind == FieldKind::Text && c > 0x7F)) showable = false;
      }
      if (!showable) return hexOf(bytes);
      return field.kind == FieldKind::Cp850 ? cp850ToUtf8(value) : std::string(value);
    }
    case FieldKind::Packed: {
      // All blanks is an empty value, which packedBytes writes back as blanks.
      if (withoutTrailingBlanks(bytes).empty()) return "";
      std::string digits;
      for (unsigned char c : bytes) {
        // Each byte must be 128 plus a value of 0 to 99. Example: 171 gives 43, "43". Leading
        // zeros are kept, 2*length digits in all.
        if (c < 128 || c > 227) return hexOf(bytes);
        digits += static_cast<char>('0' + (c - 128) / 10);
        digits += static_cast<char>('0' + (c - 128) % 10);
      }
      return digits;
    }
    case FieldKind::Unsigned:
    case FieldKind::Signed: {
      uint64_t v = 0;
      // Read from the last byte down (little-endian). Bytes 0x2C 0x01 give 0x012C = 300.
      for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
      // Top bit set in a narrow field: subtract 2^bits. Bytes 0xD4 0xFE: 65236 - 65536 = -300.
      if (field.kind == FieldKind::Signed && bytes.size() < 8 &&
          (v >> (8 * bytes.size() - 1)) != 0) {
        int64_t negative = static_cast<int64_t>(v) - (int64_t{1} << (8 * bytes.size()));
        return std::to_string(negative);
      }
      if (field.kind == FieldKind::Signed) return std::to_string(static_cast<int64_t>(v));
      return std::to_string(v);
    }
  }
  return "";
}

namespace {

// A text field's bytes: printable ASCII, or (cp850) what code page 850 holds, padded with
// blanks to the field's length.
bool textBytes(const LayoutField& field, const std::string& text, std::string& bytes,
               std::string& error) {
  // The text is refused when converting it back does not give the same text again.
  if (field.kind == FieldKind::Cp850) {
    bytes = utf8ToCp850(text);
    if (cp850ToUtf8(bytes) != text) {
      error = "holds a character that code page 850 does not have";
      return false;
    }
    // A control byte (NUL, ESC ...) in a text would reach the operator's screen as a
    // command or cut the text short: only "#" and hexadecimal may put one there.
    for (unsigned char c : bytes) {
      if (c < 0x20 || c == 0x7F) {
        error = "holds a control character (give such bytes as \"#\" and hexadecimal)";
        return false;
      }
    }
  } else {
    // Any UTF-8 multibyte character has bytes above 0x7E, so it is refused here.
    for (unsigned char c : text) {
      if (c < 0x20 || c > 0x7E) {
        error = "holds a character that is not printable ASCII";
        return false;
      }
    }
    bytes = text;
  }
  // Counted in bytes after conversion; for cp850 that is one byte a character.
  if (bytes.size() > field.length) {
    error = "is longer than " + std::to_string(field.length) + " characters";
    return false;
  }
  bytes.resize(field.length, ' ');
  return true;
}

// A packed field's bytes: two digits a byte, zeros in front; blanks for an empty text.
bool packedBytes(const LayoutField& field, const std::string& text, std::string& bytes,
                 std::string& error) {
  if (text.empty()) {
    bytes.assign(field.length, ' ');
    return true;
  }
  // Example: length 2 and "123" become "0123", which gives bytes 128+1 = 129 and 128+23 = 151.
  if (!allDigits(text) || text.size() > 2 * field.length) {
    error = "is not a number of at most " + std::to_string(2 * field.length) + " digits";
    return false;
  }
  std::string digits = std::string(2 * field.length - text.size(), '0') + text;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes += static_cast<char>(128 + (digits[i] - '0') * 10 + (digits[i + 1] - '0'));
  }
  return true;
}

// A whole number's bytes, least significant first, when it fits the field.
bool numberBytes(const LayoutField& field, const std::string& text, std::string& bytes,
                 std::string& error) {
  // A minus sign is accepted only for signed fields. A lone "-" leaves no digits and is refused.
  bool negative = field.kind == FieldKind::Signed && !text.empty() && text[0] == '-';
  std::string digits = negative ? text.substr(1) : text;
  // 20 digits can exceed UINT64_MAX, which tooLarge catches below.
  if (!allDigits(digits) || digits.size() > 20) {
    error = "is not a whole number";
    return false;
  }
  unsigned bits = static_cast<unsigned>(8 * field.length);
  uint64_t magnitude = 0;
  bool tooLarge = false;
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before the multiply, so the wrapped value is never trusted.
    if (magnitude > (UINT64_MAX - d) / 10) tooLarge = true;
    magnitude = magnitude * 10 + d;
  }
  // Signed 2 bytes: positive up to 32767, negative magnitude up to 32768. Unsigned 8 bytes is
  // special-cased because 1 << 64 is undefined.
  uint64_t limit = field.kind == FieldKind::Signed
                       ? (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1)
                       : (bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1);
  if (tooLarge || magnitude > limit) {
    error = "does not fit " + std::to_string(field.length) + " bytes";
    return false;
  }
  // Two's complement, low byte first. For -300: ~300+1 ends in 0xFED4, giving bytes 0xD4 0xFE.
  uint64_t v = negative ? ~magnitude + 1 : magnitude;
  for (size_t i = 0; i < field.length; ++i) {
    bytes += static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  return true;
}

}  // namespace

bool putFieldText(const LayoutField& field, const std::string& text, std::string& record,
                  std::string& error) {
  std::string bytes;
  // A "#" text is always taken as hexadecimal and never reaches the kind's own parser, whatever
  // the kind. It must give exactly the field's length in bytes.
  if (!text.empty() && text[0] == '#') {
    if (!fromHex(std::string_view(text).substr(1), bytes) || bytes.size() != field.length) {
      error = "\"#\" starts " + std::to_string(field.length) + " bytes in hexadecimal";
      return false;
    }
    record.replace(field.offset, field.length, bytes);
    return true;
  }
  bool made = false;
  switch (field.kind) {
    case FieldKind::Text:
    case FieldKind::Cp850:
      made = textBytes(field, text, bytes, error);
      break;
    case FieldKind::Packed:
      made = packedBytes(field, text, bytes, error);
      break;
    case FieldKind::Unsigned:
    case FieldKind::Signed:
      made = numberBytes(field, text, bytes, error);
      break;
  }
  // On any refusal the record is left untouched.
  if (!made) return false;
  record.replace(field.offset, field.length, bytes);
  return true;
}

// Example: a"b is written "a""b". Values with a blank at either end are quoted so that the blanks
// stay part of the value. An empty list gives just "\n".
std::string csvRecord(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    const std::string& v = values[i];
    bool quote = v.find_first_of(",\"\r\n") != std::string::npos ||
                 (!v.empty() && (v.front() == ' ' || v.back() == ' '));
    if (!quote) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

// None has no text and gives "".
const char* csvFaultText(CsvFault fault) {
  switch (fault) {
    case CsvFault::Unclosed:
      return "a quoted value is not closed";
    case CsvFault::QuoteInBareValue:
      return "a quote inside a value that does not start with one (write it quoted, the quote "
             "doubled)";
    case CsvFault::TextAfterQuote:
      return "text after the closing quote (a quote inside a quoted value is written twice)";
    case CsvFault::None:
      break;
  }
  return "";
}

bool nextCsvRecord(const std::string& text, size_t& at, int& line, std::vector<std::string>& values,
                   CsvFault& fault) {
  fault = CsvFault::None;
  values.clear();
  // false only at the end, so a last '\n' yields no extra empty record.
  if (at >= text.size()) return false;
  std::string current;
  bool quoted = false;
  bool closed = false;  // the value was quoted and its closing quote read
  auto fail = [&](CsvFault f) {
    fault = f;
    values.push_back(current);
    // Skip to the next line, so that a caller that goes on starts on a record boundary.
    size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
    // The skipped line end counts toward line, like one that ends a record.
    if (end != std::string::npos) ++line;
    return true;
  };
  while (at < text.size()) {
    char c = text[at++];
    if (quoted) {
      if (c == '"') {
        // A doubled quote inside quotes is one literal quote.
        if (at < text.size() && text[at] == '"') {
          current += '"';
          ++at;
        } else {
          quoted = false;
          closed = true;
        }
      } else {
        // A line end inside quotes belongs to the value, but line still advances.
        if (c == '\n') ++line;
        current += c;
      }
      continue;
    }
    if (c == ',') {
      values.push_back(current);
      current.clear();
      closed = false;
    } else if (c == '\n') {
      ++line;
      // A CR before LF is dropped from a bare value. After a closing quote the CR was already
      // skipped, and a CR inside quotes is kept.
      if (!closed && !current.empty() && current.back() == '\r') current.pop_back();
      values.push_back(current);
      return true;
    } else if (closed) {
      // A CR directly before LF or the end of text may follow a closing quote.
      if (c == '\r' && (at == text.size() || text[at] == '\n')) continue;
      return fail(CsvFault::TextAfterQuote);
    } else if (c == '"') {
      // A quote may only open a value, never appear inside a bare one.
      if (!current.empty()) return fail(CsvFault::QuoteInBareValue);
      quoted = true;
    } else {
      current += c;
    }
  }
  // The value read so far is still returned, and at is at the end of the text.
  if (quoted) fault = CsvFault::Unclosed;
  // A last record without '\n' still loses the CR of a bare value.
  if (!closed && !current.empty() && current.back() == '\r') current.pop_back();
  values.push_back(current);
  return true;
}

}  // namespace talmidor
