#include "console/screen_stack.h"

#include <array>
#include <string>
#include <utility>

#include "config/session.h"
#include "console/screen.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "text/numconv.h"

namespace talmidor {

namespace {

// A record: ten two-digit numbers, the cells, then its own length in five digits.
constexpr size_t kRecordHead = 20;
constexpr size_t kRecordTail = 5;
// Byte position (1-based, as stored in the header) of the first record.
constexpr int32_t kFirstRecord = 5;

std::string stackPath() {
  return hostPath(session().workDir + "WinPush.tmp");
}

std::string twoDigits(int16_t value) {
  return zeroPad(value, 2);
}

// The number written in digits; -1 when the text holds anything but digits.
int32_t digitsValue(const std::string& text) {
  if (text.empty()) return -1;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string headerBytes(int32_t position) {
  uint32_t v = static_cast<uint32_t>(position);
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

// The header's position; 0 when it cannot be read.
int32_t readHeader(WorkFile& file) {
  unsigned char bytes[4] = {};
  if (!file.readAt(0, reinterpret_cast<char*>(bytes), 4)) return 0;
  return static_cast<int32_t>(
      static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
      (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}

void removeStack(const std::string& path) {
  removeFile(path);
}

ScreenStackState theScreenStackState;

// The record's ten numbers at full size: the file keeps two digits each, which loses the
// hundreds of a column on a terminal wider than 99, so a push also remembers them here. The
// remembered entry is used only when it agrees with the file's digits.
void resolveNumbers(int16_t (&numbers)[10]) {
  auto& entries = theScreenStackState.entries;
  if (entries.empty()) return;
  const auto& entry = entries.back();
  bool agrees = true;
  for (int i = 0; i < 10; ++i) agrees = agrees && entry[i] % 100 == numbers[i];
  if (agrees) {
    for (int i = 0; i < 10; ++i) numbers[i] = entry[i];
    entries.pop_back();
  } else {
    entries.clear();
  }
}

// Appends a record to the stack file; false when the file cannot take it.
bool pushToFile(const std::string& record) {
  WorkFile file;
  if (!file.open(stackPath())) return false;
  int64_t size = file.size();
  int32_t position = size > 3 ? readHeader(file) : kFirstRecord;
  // A header that points outside the file belongs to a damaged stack: it starts again
  // rather than grow the file to wherever the header says.
  if (position < kFirstRecord || position - 1 > size) {
    position = kFirstRecord;
    theScreenStackState.entries.clear();
  }
  return file.writeAt(static_cast<uint64_t>(position - 1), record) &&
         file.writeAt(0, headerBytes(position + static_cast<int32_t>(record.size())));
}

// Paints a saved record back: its cells, the cursor and the window bounds before it. False,
// with nothing painted, when the record does not hold what its numbers say.
bool restoreRecord(const std::string& record) {
  if (record.size() < kRecordHead + kRecordTail) return false;
  int16_t numbers[10];
  for (int i = 0; i < 10; ++i) {
    numbers[i] = static_cast<int16_t>(digitsValue(record.substr(2 * i, 2)));
  }
  resolveNumbers(numbers);
  int16_t top = numbers[6], left = numbers[7], bottom = numbers[8], right = numbers[9];
  size_t height = bottom >= top ? static_cast<size_t>(bottom - top + 1) : 0;
  size_t width = right >= left ? static_cast<size_t>(right - left + 1) : 0;
  bool valid = true;
  for (int16_t n : numbers) valid = valid && n >= 0;
  valid = valid && kRecordHead + 2 * height * width + kRecordTail == record.size();
  if (!valid) return false;

  WindowFrame& frame = windowFrame();
  if (frame.depth > 0) --frame.depth;
  frame.top = numbers[2];
  frame.left = numbers[3];
  frame.bottom = numbers[4];
  frame.right = numbers[5];

  // Cells go back row by row, in runs of one colour: the same cells and colours as one at a
  // time, with far fewer console calls.
  Console& console = *platform().console;
  size_t cell = kRecordHead;
  for (int16_t row = top; row <= bottom; ++row) {
    int16_t column = left;
    while (column <= right) {
      uint8_t attribute = static_cast<uint8_t>(record[cell + 1]);
      std::string run;
      int16_t runStart = column;
      while (column <= right && static_cast<uint8_t>(record[cell + 1]) == attribute) {
        run += record[cell];
        cell += 2;
        ++column;
      }
      console.setColour(attribute % 16, attribute / 16);
      console.moveCursor(row, runStart);
      console.writeText(run);
    }
  }
  console.moveCursor(numbers[0], numbers[1]);
  return true;
}

}  // namespace

bool pushScreen(int16_t top, int16_t left, int16_t bottom, int16_t right) {
  int16_t rows = screenRows();
  int16_t columns = screenColumns();
  if (top < 1 || left < 1 || bottom < 1 || right < 1 || top > rows || bottom > rows ||
      left > columns || right > columns) {
    return false;
  }
  Console& console = *platform().console;
  int16_t cursorRow = 0;
  int16_t cursorColumn = 0;
  console.cursorPosition(cursorRow, cursorColumn);
  WindowFrame& frame = windowFrame();
  std::string record;
  // A region given with top below bottom or right before left holds no cells.
  size_t height = bottom >= top ? static_cast<size_t>(bottom - top + 1) : 0;
  size_t width = right >= left ? static_cast<size_t>(right - left + 1) : 0;
  record.reserve(kRecordHead + 2 * height * width + kRecordTail);
  std::array<int16_t, 10> numbers = {cursorRow,   cursorColumn, frame.top, frame.left, frame.bottom,
                                     frame.right, top,          left,      bottom,     right};
  for (int16_t value : numbers) record += twoDigits(value);
  for (int16_t row = top; row <= bottom; ++row) {
    for (int16_t column = left; column <= right; ++column) {
      uint8_t character = ' ';
      uint8_t attribute = 0;
      console.readCell(row, column, character, attribute);
      record += static_cast<char>(character);
      record += static_cast<char>(attribute);
    }
  }
  record += zeroPad(static_cast<double>(record.size() + kRecordTail), 5);

  // While records are kept in memory the newer ones go there too, so that the stack keeps
  // its order; otherwise the file takes the record, and when it cannot (a work directory
  // that is not writable, a name planted there, a full disk) memory does.
  auto& memory = theScreenStackState.memoryRecords;
  if (!memory.empty() || !pushToFile(record)) memory.push_back(std::move(record));

  theScreenStackState.entries.push_back(numbers);
  frame.top = top;
  frame.left = left;
  frame.bottom = bottom;
  frame.right = right;
  ++frame.depth;
  return true;
}

void popScreen() {
  auto& memory = theScreenStackState.memoryRecords;
  if (!memory.empty()) {
    std::string record = std::move(memory.back());
    memory.pop_back();
    if (!restoreRecord(record)) {
      memory.clear();
      theScreenStackState.entries.clear();
    }
    return;
  }
  std::string path = stackPath();
  WorkFile file;
  if (!file.open(path)) return;
  int64_t size = file.size();
  // A header or record that does not fit the file cannot be trusted to restore anything:
  // drop the stack rather than paint garbage.
  auto dropStack = [&] {
    file.close();
    removeStack(path);
    theScreenStackState.entries.clear();
  };
  if (size <= 3) {
    dropStack();
    return;
  }
  int32_t position = readHeader(file);
  if (position < kFirstRecord + static_cast<int32_t>(kRecordHead + kRecordTail) ||
      static_cast<int64_t>(position - 1) > size) {
    dropStack();
    return;
  }
  std::string tail(kRecordTail, ' ');
  bool read = file.readAt(static_cast<uint64_t>(position - 1 - static_cast<int32_t>(kRecordTail)),
                          tail.data(), kRecordTail);
  int32_t length = digitsValue(tail);
  int32_t start = position - length;
  if (!read || length < static_cast<int32_t>(kRecordHead + kRecordTail) || start < kFirstRecord) {
    dropStack();
    return;
  }
  std::string record(static_cast<size_t>(length), ' ');
  if (!file.readAt(static_cast<uint64_t>(start - 1), record.data(), record.size()) ||
      !restoreRecord(record)) {
    dropStack();
    return;
  }
  file.writeAt(0, headerBytes(start));
  file.close();
  if (start == kFirstRecord) removeStack(path);
}

ScreenStackState& screenStackState() {
  return theScreenStackState;
}

void resetScreenStack() {
  theScreenStackState = ScreenStackState{};
}

}  // namespace talmidor
