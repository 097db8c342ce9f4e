/*
 * Reads records of open keyed files by file number. Each call finds the file's slot in the
 * keyed-file table, copies the slot's record area and key value into fixed buffers, calls the
 * store, then copies the record and key back into the slot. setLockMode sets the slot's lock mode.
 * readWithLockWait uses that mode to add a lock bias to reading operations and, in mode 1, to
 * retry a locked read after random pauses while a notice shows. readByKey and moveRecords build on
 * readWithLockWait, recordPosition reads or goes to a stored position, and collationForm rewrites
 * a key value the way its segments compare.
 */
#include "keyed/records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config/fixed_texts.h"
#include "config/session.h"
#include "keyed/file_statistics.h"
#include "keyed/keyed_files.h"
#include "keyed/operator_policy.h"
#include "platform/platform.h"
#include "store/record_manager.h"

namespace talmidor {

namespace {

// Added to a reading operation's code to ask for a single-record lock: operation 5 becomes 205.
constexpr int16_t kLockBias = 200;
constexpr int kMaxSlot = 40;

// The reads that take a single-record lock when the file's lock mode asks for one.
bool takesLockBias(int16_t operation) {
  return (operation >= 5 && operation <= 13) || operation == 19 ||
         (operation >= 22 && operation <= 24) || (operation >= 33 && operation <= 35);
}

// The slot of an open file, or nullptr.
FileSlot* openSlot(int16_t fileNo) {
  int16_t found = findFileSlot(fileNo);
  // Slot numbers start at 1, so a result of 0 or less means the file is not open.
  return found > 0 ? &keyedFileTable().slots[found] : nullptr;
}

// After every call the key value takes the first bytes of the key buffer, as many as it had.
void updateKeyValue(FileSlot& slot, const char* keyBuffer) {
  // The key value keeps its length, capped at the buffer size: a 2-byte value takes the first 2
  // bytes of whatever the store left in the buffer.
  slot.keyValue.assign(keyBuffer, std::min(slot.keyValue.size(), kKeyBufferSize));
}

size_t usableRecordLength(const FileSlot& slot) {
  // Zero when there is no record area or no length, so no copy is made. Otherwise the length is
  // capped at the data buffer's size.
  if (slot.recordArea == nullptr || slot.recordLength <= 0) return 0;
  return std::min(static_cast<size_t>(slot.recordLength), kDataBufferSize);
}

}  // namespace

// Reads options character by character, ignoring case: D, A and B set mode 0, 1 and 2, and other
// characters are ignored. + pushes a pair (slot number, current mode) onto a stack that all files
// share. - restores this slot's newest pushed mode and removes that pair, and changes nothing when
// the slot has no pair. Order matters: "+B" saves the old mode and then sets 2, while "B+" saves
// 2.
void setLockMode(int16_t fileNo, const std::string& options, int16_t& status) {
  int16_t slotNo = findFileSlot(fileNo);
  if (slotNo <= 0) {
    status = kStatusFileNotOpen;
    return;
  }
  FileSlot& slot = keyedFileTable().slots[slotNo];
  std::string& stack = keyedFileTable().lockModeStack;
  for (char c : options) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
      case 'D':
        slot.lockMode = 0;
        break;
      case 'A':
        slot.lockMode = 1;
        break;
      case 'B':
        slot.lockMode = 2;
        break;
      case '+':
        stack += static_cast<char>(slotNo);
        stack += static_cast<char>(slot.lockMode);
        break;
      case '-':
        // The newest pair of this slot, searched from the last pair backwards.
        for (size_t at = stack.size() >= 2 ? stack.size() - 2 : stack.size(); at < stack.size();
             at -= 2) {
          if (static_cast<int16_t>(static_cast<unsigned char>(stack[at])) == slotNo) {
            slot.lockMode = static_cast<int16_t>(static_cast<unsigned char>(stack[at + 1]));
            stack.erase(at, 2);
            break;
          }
          if (at < 2) break;
        }
        break;
      default:
        break;
    }
  }
}

int16_t readWithLockWait(int16_t slotNo, int16_t operation) {
  if (slotNo < 1 || slotNo > kMaxSlot) return kStatusFileNotOpen;
  FileSlot& slot = keyedFileTable().slots[slotNo];
  int16_t biased = operation;
  // The bias is added only when the file has a lock mode and the operation is one of the locking
  // reads.
  if (slot.lockMode != 0 && takesLockBias(operation))
    biased = static_cast<int16_t>(operation + kLockBias);
  size_t recordLength = usableRecordLength(slot);
  int attempts = 0;
  int16_t status;
  for (;;) {
    // Shown once, after the first pause.
    if (attempts == 1) {
      operatorPolicy().showNotice(24,
                                  std::string(fixedText(FixedText::lockWait, session().language)));
    }
    std::array<char, kDataBufferSize> data{};
    // The record area and key are copied in afresh on every attempt, so a retry sends the same
    // input even after the last attempt copied the store's output back.
    if (recordLength > 0) std::memcpy(data.data(), slot.recordArea, recordLength);
    uint32_t dataLength = static_cast<uint32_t>(recordLength);
    std::array<char, kKeyBufferSize> key{};
    size_t keyLength = std::min(slot.keyValue.size(), kKeyBufferSize - 1);
    std::memcpy(key.data(), slot.keyValue.data(), keyLength);
    status =
        callStore(static_cast<uint16_t>(biased), slot.positionBlock.data(), data.data(), dataLength,
                  key.data(), static_cast<uint8_t>(keyLength), static_cast<int8_t>(slot.keyNo));
    // Only as many bytes as both the area holds and the store returned are copied back into the
    // record area.
    size_t returned = std::min<size_t>(recordLength, dataLength);
    if (returned > 0) std::memcpy(slot.recordArea, data.data(), returned);
    updateKeyValue(slot, key.data());
    bool locked = status == kStatusRecordLocked || status == kStatusFileLocked;
    // Only mode 1 retries; modes 0 and 2 return a locked status at once.
    if (!locked || slot.lockMode != 1) break;
    double r = platform().system->randomFraction();
    // Pauses between 1 and about 10001 ms: a fraction of 0.5 gives 5001.
    platform().system->pause(static_cast<int>(std::lround(10000.0 * r + 1.0)));
    // attempts stops at 2, so the notice is shown once, at the top of the second pass, however
    // long the wait lasts.
    if (attempts < 2) ++attempts;
  }
  // attempts above 0 means the notice was shown, so it is withdrawn only then.
  if (attempts > 0) operatorPolicy().withdrawNotice();
  return status;
}

void readByKey(int16_t fileNo, int16_t keyNo, const std::string& keyValue, int16_t direction,
               int16_t& status) {
  int16_t slotNo = findFileSlot(fileNo);
  if (slotNo <= 0) {
    status = kStatusFileNotOpen;
    return;
  }
  int16_t keyLength = 0, recordLength = 0;
  getKeyInfo(fileNo, keyNo, keyLength, recordLength);
  // A key length of 0 means the file has no such key.
  if (keyLength == 0) {
    status = kStatusKeyNotDefined;
    return;
  }
  FileSlot& slot = keyedFileTable().slots[slotNo];
  slot.keyNo = keyNo;
  // The value is padded with NULs or cut to the key's length: "ab" on a 4-byte key becomes
  // "ab\0\0".
  slot.keyValue = (keyValue + std::string(static_cast<size_t>(keyLength), '\0'))
                      .substr(0, static_cast<size_t>(keyLength));
  int16_t operation = direction < 0    ? kOpGetLessOrEqual
                      : direction == 0 ? kOpGetEqual
                                       : kOpGetGreaterOrEqual;
  status = readWithLockWait(slotNo, operation);
  // A buffer-too-short status counts as success; the record area already got as many bytes as it
  // holds.
  if (status == kStatusBufferTooShort) status = kStatusOk;
}

// The sign of count picks the direction and its size the number of steps. Every step but the last
// skips a record without copying or locking it, and the last step goes through readWithLockWait. A
// count of 0 does nothing and gives status 0, while 3 makes two skips and one locking read. The
// first failing step stops the walk.
void moveRecords(int16_t fileNo, int16_t count, int16_t& status) {
  int16_t slotNo = findFileSlot(fileNo);
  if (slotNo <= 0) {
    status = kStatusFileNotOpen;
    return;
  }
  FileSlot& slot = keyedFileTable().slots[slotNo];
  int16_t operation = count < 0 ? kOpGetPrevious : kOpGetNext;
  status = kStatusOk;
  int n = std::abs(static_cast<int>(count));
  // Records stepped over: nothing is copied into the record area and nothing is locked.
  std::array<char, kKeyBufferSize> key{};
  while (n > 1 && status == kStatusOk) {
    std::array<char, kDataBufferSize> data{};
    uint32_t dataLength = kDataBufferSize;
    // The local key buffer starts empty, so the first step passes length 0 and later steps pass
    // whatever the store wrote.
    size_t keyLength = std::min(strnlen(key.data(), key.size()), kKeyBufferSize - 1);
    status = callStore(static_cast<uint16_t>(operation), slot.positionBlock.data(), data.data(),
                       dataLength, key.data(), static_cast<uint8_t>(keyLength),
                       static_cast<int8_t>(slot.keyNo));
    updateKeyValue(slot, key.data());
    if (status == kStatusBufferTooShort) status = kStatusOk;
    --n;
  }
  if (n != 0 && status == kStatusOk) {
    status = readWithLockWait(slotNo, operation);
    if (status == kStatusBufferTooShort) status = kStatusOk;
  }
}

// With position 0, returns the current position read little-endian from the first 4 bytes (bytes
// 10 02 00 00 give 528), or 0 when the file is not open or the call fails. Any other position is
// written little-endian into the buffer and read directly, and the result is then a status, not a
// position.
int32_t recordPosition(int16_t fileNo, int32_t position) {
  FileSlot* slot = openSlot(fileNo);
  if (slot == nullptr) return 0;
  std::array<char, kDataBufferSize> data{};
  uint32_t dataLength = kDataBufferSize;
  if (position == 0) {
    std::array<char, kKeyBufferSize> scratch{};
    int16_t status = callStore(kOpGetPosition, slot->positionBlock.data(), data.data(), dataLength,
                               scratch.data(), 0, 0);
    if (status != kStatusOk) return 0;
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(data[i]);
    return static_cast<int32_t>(value);
  }
  uint32_t value = static_cast<uint32_t>(position);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  std::array<char, kKeyBufferSize> key{};
  int16_t status = callStore(kOpGetDirect, slot->positionBlock.data(), data.data(), dataLength,
                             key.data(), 0, static_cast<int8_t>(slot->keyNo));
  updateKeyValue(*slot, key.data());
  if (status == kStatusBufferTooShort) status = kStatusOk;
  if (status == kStatusOk) {
    size_t returned = std::min<size_t>(usableRecordLength(*slot), dataLength);
    if (returned > 0) std::memcpy(slot->recordArea, data.data(), returned);
  }
  return status;
}

std::string collationForm(const std::string& value, int16_t fileNo) {
  FileSlot* slot = openSlot(fileNo);
  // The value comes back unchanged when the file is not open, its layout cannot be read, or its
  // current key is out of range.
  if (slot == nullptr) return value;
  FileDefinition layout;
  std::string out = value;
  if (!readFileLayout(*slot, layout) || slot->keyNo < 0 ||
      static_cast<size_t>(slot->keyNo) >= layout.keys.size()) {
    return out;
  }
  size_t start = 0;  // where the segment starts in the value
  for (const SegmentSpec& s : layout.keys[static_cast<size_t>(slot->keyNo)].segments) {
    if (s.flags & kKeyBinary) {
      // A binary segment is padded with NULs to its full length and then reversed: bytes 01 02
      // become 02 01.
      if (out.size() < start + s.length) out.resize(start + s.length, '\0');
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start),
                   out.begin() + static_cast<std::ptrdiff_t>(start + s.length));
    } else if (s.flags & kKeyAlternate) {
      // An alternate segment maps only the bytes the value actually has, through the file's
      // 256-byte table.
      for (size_t i = start; i < start + s.length && i < out.size(); ++i) {
        out[i] = static_cast<char>(layout.alternateTable[static_cast<uint8_t>(out[i])]);
      }
    }
    // Segments are taken to follow one another in the value, in the key's segment order.
    start += s.length;
  }
  return out;
}

std::string currentKeyCollationForm(int16_t fileNo) {
  FileSlot* slot = openSlot(fileNo);
  if (slot == nullptr) return "";
  return collationForm(slot->keyValue, fileNo);
}

}  // namespace talmidor
