/*
 * Answers the record manager's calls. callRecordManager splits the operation code into its base
 * and lock bias and runs the operations that need no open file (open, create, reset,
 * transactions). Any other call is sent to the StoreFile of the handle named by the caller's
 * 128-byte position block. Handles live in the process-wide RecordManagerState: opening one
 * appends it and writes its id and index into the block, closing erases it and zeroes the block.
 * Transactions are joined lazily: Begin only sets a flag, each handle begins its file's
 * transaction at its first write, and End or Abort commits or rolls back only the handles that
 * joined.
 */
#include "store/record_manager.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "store/process_state.h"
#include "store/store_engine.h"

namespace talmidor {

namespace {

// Position block: a mark, the handle's number and where it stood in the table last.
constexpr uint8_t kBlockMark[4] = {'T', 'K', 'F', 1};

// The table lives with the store's other process-wide objects, which fixes the order they
// are destroyed in.
RecordManagerState& state = storeProcessState().recordManager;

// Little-endian whatever the host, e.g. bytes 01 00 00 00 give 1.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

OpenHandle* handleOf(const uint8_t* block) {
  // A block that writeBlock never wrote, or that a close zeroed, lacks the mark and names no
  // handle.
  if (block == nullptr || std::memcmp(block, kBlockMark, 4) != 0) return nullptr;
  uint32_t id = get32(block + 4);
  uint32_t hint = get32(block + 8);
  // The index is only a hint, since an erase shifts later handles down; when the handle there has
  // another id, the table is searched by id. Ids come from nextId, which only grows, so a block
  // left from a closed handle finds nothing.
  if (hint < state.handles.size() && state.handles[hint].id == id) return &state.handles[hint];
  for (auto& h : state.handles) {
    if (h.id == id) return &h;
  }
  return nullptr;
}

void writeBlock(uint8_t* block, uint32_t id, uint32_t index) {
  // The whole block is zeroed first, so every byte past the index is zero.
  std::memset(block, 0, 128);
  std::memcpy(block, kBlockMark, 4);
  put32(block + 4, id);
  put32(block + 8, index);
}

// A name from the key buffer: keyLength bytes or up to the first zero byte.
std::string nameFrom(const void* key, uint8_t keyLength) {
  // e.g. "ab\0c" with keyLength 4 gives "ab"; a null key gives an empty name, which the callers
  // refuse as an invalid file name.
  if (key == nullptr) return "";
  const char* p = static_cast<const char*>(key);
  return std::string(p, strnlen(p, keyLength));
}

bool isLockableRead(uint16_t operation) {
  // Lock biases apply only to the searches from Get Equal to Get Last and to Get Direct.
  return (operation >= kOpGetEqual && operation <= kOpGetLast) || operation == kOpGetDirect;
}

bool validKey(const StoreFile& file, int8_t keyNumber) {
  // Negative and too-large numbers are refused; a file without keys has no valid key number at
  // all.
  return keyNumber >= 0 && static_cast<size_t>(keyNumber) < file.definition().keys.size();
}

// Hands a record found on keyNo to the caller: the record into the data buffer, its key into
// the key buffer.
int16_t deliver(const StoreFile& file, int keyNo, std::string_view record, void* data,
                uint32_t& dataLength, void* key) {
  // The record is cut to the caller's buffer, e.g. a 10-byte record into a 6-byte buffer gives 6
  // bytes and dataLength 6, and the call answers buffer too short.
  size_t n = std::min<size_t>(dataLength, record.size());
  if (data != nullptr && n > 0) std::memcpy(data, record.data(), n);
  if (data == nullptr) n = 0;
  dataLength = static_cast<uint32_t>(n);
  if (key != nullptr) {
    // The caller's key buffer must hold the key's full length, since the extracted key is copied
    // whole.
    extractKey(file.definition(), keyNo, record, state.rawKey);
    std::memcpy(key, state.rawKey.data(), state.rawKey.size());
  }
  return n < record.size() ? kStatusBufferTooShort : kStatusOk;
}

int16_t openFile(uint8_t* block, void* key, uint8_t keyLength, int8_t mode) {
  if (block == nullptr) return kStatusInvalidOperation;
  std::string name = nameFrom(key, keyLength);
  if (name.empty()) return kStatusInvalidFileName;
  OpenMode openMode;
  // Modes 0, -1 and -3 open normally, the read-only and exclusive modes map to their OpenMode, and
  // any other mode is refused.
  switch (mode) {
    case 0:
    case -1:
    case -3:
      openMode = OpenMode::Normal;
      break;
    case kOpenReadOnly:
      openMode = OpenMode::ReadOnly;
      break;
    case kOpenExclusive:
      openMode = OpenMode::Exclusive;
      break;
    default:
      return kStatusInvalidOperation;
  }
  std::unique_ptr<StoreFile> file;
  // The engine opens first, so a failed open uses no id and leaves the block untouched.
  if (int16_t status = storeEngine().open(name, openMode, file)) return status;
  OpenHandle handle;
  handle.id = state.nextId++;
  handle.file = std::move(file);
  state.handles.push_back(std::move(handle));
  // The block gets the new handle's id and its index, the hint handleOf tries first.
  writeBlock(block, state.handles.back().id, static_cast<uint32_t>(state.handles.size() - 1));
  return kStatusOk;
}

int16_t createFile(const void* data, uint32_t dataLength, void* key, uint8_t keyLength,
                   int8_t keyNumber) {
  std::string name = nameFrom(key, keyLength);
  if (name.empty()) return kStatusInvalidFileName;
  FileDefinition definition;
  // A null data buffer is parsed as zero bytes, and parseCreationBlock decides the refusal.
  if (int16_t status = parseCreationBlock(static_cast<const uint8_t*>(data), data ? dataLength : 0,
                                          definition)) {
    return status;
  }
  // The key-number slot carries the overwrite choice: any value other than kCreateNoOverwrite lets
  // create replace an existing file.
  return storeEngine().create(name, definition, keyNumber != kCreateNoOverwrite);
}

// Joins the handle to the caller's transaction before its first write in it.
int16_t joinTransaction(OpenHandle& handle) {
  if (!state.inTransaction || handle.inTransaction) return kStatusOk;
  // A failed begin leaves the handle outside the transaction, and the write that asked for it is
  // not done.
  if (int16_t status = handle.file->beginTransaction()) return status;
  handle.inTransaction = true;
  return kStatusOk;
}

int16_t endTransaction(bool commit) {
  if (!state.inTransaction) return kStatusNoTransaction;
  int16_t result = kStatusOk;
  for (auto& h : state.handles) {
    if (!h.inTransaction) continue;
    int16_t status = commit ? h.file->commitTransaction() : h.file->rollbackTransaction();
    // Every joined handle is ended even after one fails; the first failing status is the answer.
    if (result == kStatusOk) result = status;
    h.inTransaction = false;
  }
  state.inTransaction = false;
  return result;
}

// The operation code without its lock bias, and the lock the bias asks for. 1 for a bias that
// is not one, or on an operation that is not a read.
int16_t splitOperation(uint16_t operation, uint16_t& base, LockRequest& lock) {
  // The bias is the hundreds part, e.g. 205 gives base 5 and bias 200, which must equal one of the
  // two lock biases.
  base = operation % 100;
  uint16_t bias = operation - base;
  lock = LockRequest::None;
  if (bias == kLockBiasWait) {
    lock = LockRequest::Wait;
  } else if (bias == kLockBiasNoWait) {
    lock = LockRequest::NoWait;
  } else if (bias != 0) {
    return kStatusInvalidOperation;
  }
  // A valid bias on an operation that is not a lockable read is refused.
  if (bias != 0 && !isLockableRead(base)) return kStatusInvalidOperation;
  return kStatusOk;
}

// The operations that need no open file: open, create, reset and the transactions. False when
// the operation is not one of them.
bool processWideOperation(uint16_t base, uint8_t* block, const void* data, uint32_t dataLength,
                          void* key, uint8_t keyLength, int8_t keyNumber, int16_t& status) {
  switch (base) {
    case kOpOpen:
      status = openFile(block, key, keyLength, keyNumber);
      return true;
    case kOpCreate:
      status = createFile(data, dataLength, key, keyLength, keyNumber);
      return true;
    case kOpReset:
      resetRecordManager();
      status = kStatusOk;
      return true;
    case kOpBeginTransaction:
      // A second Begin answers transaction active but keeps the one transaction open.
      status = state.inTransaction ? kStatusTransactionActive : kStatusOk;
      state.inTransaction = true;
      return true;
    case kOpEndTransaction:
      status = endTransaction(true);
      return true;
    case kOpAbortTransaction:
      status = endTransaction(false);
      return true;
    default:
      return false;
  }
}

int16_t closeHandle(OpenHandle& handle, uint8_t* block) {
  // Closing inside a transaction drops the handle's uncommitted writes.
  if (handle.inTransaction) handle.file->rollbackTransaction();
  // Erasing shifts the later handles, which is why blocks carry the id as well as the index; the
  // StoreFile is destroyed with its handle.
  state.handles.erase(state.handles.begin() + (&handle - state.handles.data()));
  std::memset(block, 0, 128);
  return kStatusOk;
}

// Insert or Update: the record from the data buffer, its key on keyNumber into the key buffer.
int16_t writeRecord(OpenHandle& handle, bool insert, const void* data, uint32_t dataLength,
                    void* key, int8_t keyNumber) {
  StoreFile& file = *handle.file;
  const FileDefinition& def = file.definition();
  // The data buffer must be exactly one record long; anything else is refused before the
  // transaction is joined.
  if (data == nullptr || dataLength != def.recordLength) return kStatusBufferTooShort;
  if (!def.keys.empty() && !validKey(file, keyNumber)) return kStatusInvalidKeyNumber;
  if (int16_t status = joinTransaction(handle)) return status;
  std::string_view given(static_cast<const char*>(data), dataLength);
  // On a file without keys the key number is ignored and 0 is passed on.
  int keyNo = def.keys.empty() ? 0 : keyNumber;
  int16_t status = insert ? file.insert(keyNo, given) : file.update(keyNo, given);
  // The key is handed back only after a successful write, taken from the record as given.
  if (status == kStatusOk && key != nullptr && !def.keys.empty()) {
    extractKey(def, keyNo, given, state.rawKey);
    std::memcpy(key, state.rawKey.data(), state.rawKey.size());
  }
  return status;
}

// Insert Many: the records from the data buffer; the number stored before a refusal back in
// dataLength.
int16_t writeRecords(OpenHandle& handle, const void* data, uint32_t& dataLength, void* key,
                     int8_t keyNumber) {
  StoreFile& file = *handle.file;
  const FileDefinition& def = file.definition();
  const uint32_t length = def.recordLength;
  // The buffer must hold whole records, e.g. 30 bytes with a 10-byte record gives three; an empty
  // buffer passes and stores nothing.
  if (data == nullptr || length == 0 || dataLength % length != 0) return kStatusBufferTooShort;
  if (!def.keys.empty() && !validKey(file, keyNumber)) return kStatusInvalidKeyNumber;
  if (int16_t status = joinTransaction(handle)) return status;
  std::string_view given(static_cast<const char*>(data), dataLength);
  const size_t count = dataLength / length;
  int keyNo = def.keys.empty() ? 0 : keyNumber;
  size_t done = 0;
  int16_t status = count ? file.insertMany(keyNo, given, count, done) : kStatusOk;
  // dataLength changes meaning: on return it counts the records stored, not bytes.
  dataLength = static_cast<uint32_t>(done);
  if (status == kStatusOk && count && key != nullptr && !def.keys.empty()) {
    // The key handed back is the one of the last record in the buffer.
    extractKey(def, keyNo, given.substr((count - 1) * length), state.rawKey);
    std::memcpy(key, state.rawKey.data(), state.rawKey.size());
  }
  return status;
}

// The Stat block into the data buffer.
int16_t fileStatistics(StoreFile& file, void* data, uint32_t& dataLength) {
  uint32_t records = 0;
  std::vector<uint32_t> distinct;
  if (int16_t status = file.statistics(records, distinct)) return status;
  std::string block = statBlock(file.definition(), records, distinct);
  // The block is cut to the buffer like a record, and a null buffer gets nothing.
  size_t n = data ? std::min<size_t>(dataLength, block.size()) : 0;
  if (n > 0) std::memcpy(data, block.data(), n);
  dataLength = static_cast<uint32_t>(n);
  return n < block.size() ? kStatusBufferTooShort : kStatusOk;
}

int16_t currentPosition(StoreFile& file, void* data, uint32_t& dataLength) {
  if (data == nullptr || dataLength < 4) return kStatusBufferTooShort;
  uint32_t position = 0;
  if (int16_t status = file.currentPosition(position)) return status;
  // The position goes into the buffer's first 4 bytes, little-endian.
  put32(static_cast<uint8_t*>(data), position);
  dataLength = 4;
  return kStatusOk;
}

SeekMode seekModeOf(uint16_t base) {
  switch (base) {
    case kOpGetEqual:
      return SeekMode::Equal;
    case kOpGetGreater:
      return SeekMode::Greater;
    case kOpGetGreaterOrEqual:
      return SeekMode::GreaterOrEqual;
    case kOpGetLess:
      return SeekMode::Less;
    case kOpGetLessOrEqual:
      return SeekMode::LessOrEqual;
    case kOpGetFirst:
      return SeekMode::First;
    default:
      // Any base not listed above is taken as Last.
      return SeekMode::Last;
  }
}

// The reads: Get Direct, Get Next and Get Previous, and the searches (5 and 8 to 13).
int16_t readRecord(StoreFile& file, uint16_t base, LockRequest lock, void* data,
                   uint32_t& dataLength, void* key, uint8_t keyLength, int8_t keyNumber) {
  // Get Direct reads its position from the first 4 bytes of the data buffer, which the record then
  // overwrites.
  if (base == kOpGetDirect && (data == nullptr || dataLength < 4)) return kStatusBufferTooShort;
  if (!validKey(file, keyNumber)) return kStatusInvalidKeyNumber;
  std::string_view record;
  int16_t status;
  if (base == kOpGetDirect) {
    uint32_t position = get32(static_cast<const uint8_t*>(data));
    status = file.readAt(keyNumber, position, lock, record);
  } else if (base == kOpGetNext || base == kOpGetPrevious) {
    status = file.step(keyNumber, base == kOpGetNext, lock, record);
  } else {
    SeekMode mode = seekModeOf(base);
    std::string& value = state.rawKey;
    // The search value is always the key's full length, the caller's bytes copied over zeros, e.g.
    // 2 bytes given for a 4-byte key are padded with two zero bytes; First and Last ignore the key
    // buffer.
    size_t length = static_cast<size_t>(file.definition().keys[keyNumber].length());
    value.assign(length, '\0');
    if (key != nullptr && mode != SeekMode::First && mode != SeekMode::Last) {
      std::memcpy(value.data(), key, std::min<size_t>(length, keyLength));
    }
    status = file.seek(keyNumber, mode, value, lock, record);
  }
  if (status != kStatusOk) {
    // On any failure the data buffer is reported empty.
    dataLength = 0;
    return status;
  }
  return deliver(file, keyNumber, record, data, dataLength, key);
}

int16_t dispatch(uint16_t operation, uint8_t* block, void* data, uint32_t& dataLength, void* key,
                 uint8_t keyLength, int8_t keyNumber) {
  uint16_t base = 0;
  LockRequest lock = LockRequest::None;
  // A bad bias is refused before anything else, even on open and the transaction operations.
  if (int16_t status = splitOperation(operation, base, lock)) return status;
  int16_t status = kStatusOk;
  if (processWideOperation(base, block, data, dataLength, key, keyLength, keyNumber, status)) {
    return status;
  }

  OpenHandle* handle = handleOf(block);
  // Codes outside this set are refused before the block is checked, so an unknown code on a closed
  // file answers invalid operation rather than file not open.
  bool known = base <= kOpStat || base == kOpGetPosition || base == kOpGetDirect ||
               base == kOpUnlock || base == kOpCopyTo || base == kOpCopyFrom ||
               base == kOpInsertMany;
  if (!known) return kStatusInvalidOperation;
  if (handle == nullptr) return kStatusFileNotOpen;
  StoreFile& file = *handle->file;
  switch (base) {
    case kOpClose:
      return closeHandle(*handle, block);
    case kOpInsert:
    case kOpUpdate:
      return writeRecord(*handle, base == kOpInsert, data, dataLength, key, keyNumber);
    case kOpInsertMany:
      return writeRecords(*handle, data, dataLength, key, keyNumber);
    case kOpDelete:
      // Delete joins the transaction like the other writes.
      if (int16_t s = joinTransaction(*handle)) return s;
      return file.remove();
    case kOpStat:
      return fileStatistics(file, data, dataLength);
    case kOpGetPosition:
      return currentPosition(file, data, dataLength);
    case kOpUnlock:
      return file.unlock();
    case kOpCopyTo:
    case kOpCopyFrom: {
      std::string path = nameFrom(key, keyLength);
      if (path.empty()) return kStatusInvalidFileName;
      // Copies are refused while a transaction is open, whether or not this handle joined it.
      if (handle->inTransaction || state.inTransaction) return kStatusTransactionActive;
      return base == kOpCopyTo ? file.copyTo(path) : file.copyFrom(path);
    }
    default:
      return readRecord(file, base, lock, data, dataLength, key, keyLength, keyNumber);
  }
}

}  // namespace

int16_t callRecordManager(uint16_t operation, uint8_t* positionBlock, void* data,
                          uint32_t& dataLength, void* key, uint8_t keyLength, int8_t keyNumber) {
  try {
    return dispatch(operation, positionBlock, data, dataLength, key, keyLength, keyNumber);
  } catch (const std::exception&) {
    // Out of memory, mostly: a failure of the call, never of the caller.
    return kStatusIoError;
  }
}

void resetRecordManager() {
  // Joined handles are rolled back and all handles dropped, their files closing as the StoreFiles
  // are destroyed; blocks the caller still holds name no handle afterwards, since ids are not
  // reused.
  for (auto& h : state.handles) {
    if (h.inTransaction) h.file->rollbackTransaction();
  }
  state.handles.clear();
  state.inTransaction = false;
}

int openFileCount() {
  return static_cast<int>(state.handles.size());
}

const FileDefinition* openFileDefinition(const uint8_t* positionBlock) {
  const OpenHandle* handle = handleOf(positionBlock);
  // Null for a block that names no open handle.
  return handle != nullptr ? &handle->file->definition() : nullptr;
}

}  // namespace talmidor
