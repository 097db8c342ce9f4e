#pragma once
// Field layout files (ddf/<name>.fields): what the bytes of a data file's records mean, for
// exporting records as CSV text and importing them back. One line a field, "#" starts a
// comment:
//
//   name offset length kind
//
// offset from 0; kinds: text (printable ASCII, trailing blanks dropped), cp850 (code page 850
// text, shown as UTF-8, trailing blanks dropped), packed (packed digits: two decimal digits a
// byte, byte = 128 + their value; all blanks is an empty value), unsigned and signed (binary
// little-endian integers of 1, 2, 4 or 8 bytes). A value whose bytes its kind cannot show is
// written as "#" and its bytes in hexadecimal, and read back the same way, so an export
// imported again gives the records byte for byte.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talmidor {

// Bytes as lower-case hexadecimal, two digits a byte.
std::string hexText(std::string_view bytes);
// Hexadecimal (either case) back to bytes; false on an odd length or a character that is not a
// hexadecimal digit.
bool fromHex(std::string_view text, std::string& bytes);

enum class FieldKind { Text, Cp850, Packed, Unsigned, Signed };

struct LayoutField {
  std::string name;
  size_t offset = 0;
  size_t length = 0;
  FieldKind kind = FieldKind::Text;
  int line = 0;  // in the layout file
};

// What is wrong with a layout, on its line (0: the layout as a whole).
struct LayoutFault {
  int line = 0;
  std::string message;
  std::string text() const {
    return line ? "line " + std::to_string(line) + ": " + message : message;
  }
};

// Reads a layout file's text: the fields, and a fault for every line that is not one. true
// when there is none.
bool parseFieldLayout(const std::string& text, std::vector<LayoutField>& fields,
                      std::vector<LayoutFault>& faults);
// Checks the layout against a record length: every field inside the record, no two over the
// same byte, every byte covered. Adds what is wrong to faults; true when it fits.
bool checkFieldLayout(const std::vector<LayoutField>& fields, size_t recordLength,
                      std::vector<LayoutFault>& faults);

// The field's value in the record as UTF-8 text.
std::string fieldText(const LayoutField& field, std::string_view record);
// Puts the value text into the record (at least offset + length long). false with error
// when the text is no value of the field's kind.
bool putFieldText(const LayoutField& field, const std::string& text, std::string& record,
                  std::string& error);

// CSV as written by export: fields separated by commas, quoted when they hold a comma, a
// quote, a line end or a blank at either end; records end with LF.
std::string csvRecord(const std::vector<std::string>& values);
// What makes a CSV record unreadable: a quoted value not closed, a quote inside a value
// that does not start with one, or something other than a comma or the line end after a
// closing quote. Such a line could be read as something other than what it says.
enum class CsvFault { None, Unclosed, QuoteInBareValue, TextAfterQuote };
// The fault's text, for a message that names the line and the field.
const char* csvFaultText(CsvFault fault);

// Reads the next CSV record from text at position at (advanced past it); line is the line
// it starts on (advanced too). false at the end of the text. fault is set for a record that
// does not follow the CSV rules; values then ends with the field it is in.
bool nextCsvRecord(const std::string& text, size_t& at, int& line, std::vector<std::string>& values,
                   CsvFault& fault);

}  // namespace talmidor
