#include "store/sqlite_file.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

#include "store/lock_file.h"
#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/shared_files.h"
#include "store/sqlite_engine.h"
#include "store/sqlite_support.h"
#include "store/store_env.h"

namespace talmidor {

namespace {

constexpr int kBusyTimeoutMilliseconds = 5000;
constexpr int64_t kAfterEveryPosition = std::numeric_limits<int64_t>::max();
// Page cache of a handle (taken only as it is used), and of a handle inside a transaction.
constexpr const char* kReadCacheSize = "PRAGMA cache_size = -32768";
constexpr const char* kTransactionCacheSize = "PRAGMA cache_size = -4096";

// Bumped by every write through any handle of this process: other handles then let their
// snapshot go instead of reading on in an older one.
uint64_t writeGeneration = 0;
using Clock = std::chrono::steady_clock;
constexpr auto kFreshness = std::chrono::milliseconds(kSnapshotFreshnessMilliseconds);
// When the snapshots of all open files were last looked at.
Clock::time_point lastSweep;

// The status of a lock attempt: busy is the given status, a failure an I/O error.
int16_t statusOfLock(LockResult result, int16_t busy) {
  switch (result) {
    case LockResult::Acquired:
      return kStatusOk;
    case LockResult::Busy:
      return busy;
    case LockResult::Failed:
      break;
  }
  return kStatusIoError;
}

// The files open in this process, for letting go of their old snapshots (see
// StoreProcessState).
std::vector<StoreFile*>& openFiles = storeProcessState().openSqliteFiles;

class SqliteFile : public StoreFile {
 public:
  SqliteFile() { openFiles.push_back(this); }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;
  ~SqliteFile() override {
    endSnapshot();
    openFiles.erase(std::find(openFiles.begin(), openFiles.end(), static_cast<StoreFile*>(this)));
    if (inTransaction_) exec("ROLLBACK");
    // Closes once the statements below are finalized.
    sqlite3_close_v2(db_);
  }

  int16_t open(const std::string& path, OpenMode mode);

  const FileDefinition& definition() const override { return def_; }
  int16_t seek(int keyNo, SeekMode mode, std::string_view rawKey, LockRequest lock,
               std::string_view& record) override;
  int16_t step(int keyNo, bool forward, LockRequest lock, std::string_view& record) override;
  int16_t readAt(int keyNo, uint32_t position, LockRequest lock, std::string_view& record) override;
  int16_t currentPosition(uint32_t& position) override;
  int16_t insert(int keyNo, std::string_view record) override;
  int16_t update(int keyNo, std::string_view record) override;
  int16_t remove() override;
  int16_t unlock() override;
  int16_t statistics(uint32_t& records, std::vector<uint32_t>& distinctValues) override;
  int16_t beginTransaction() override;
  int16_t commitTransaction() override;
  int16_t rollbackTransaction() override;
  int16_t copyTo(const std::string& path) override;
  int16_t copyFrom(const std::string& path) override;

 private:
  struct KeyStatements {
    Statement forward;   // (k, p) > (?1, ?2) in key order
    Statement backward;  // (k, p) < (?1, ?2) in reverse key order
    Statement atPosition;
    Statement countEqual;  // 0, 1 or 2: how many records hold a value (at most 2 counted)
  };
  struct Current {
    bool valid = false;   // a record was reached
    bool exists = true;   // false once it was deleted through this handle
    bool hasKey = false;  // false: its key on `key` is null, so it has no place to step from
    int key = 0;
    std::string collation;
    uint32_t position = 0;
  };
  // The pieces of a record a write needs, for every key.
  struct KeyForms {
    std::vector<std::string> forms;
    std::vector<bool> present;
  };

  int exec(const char* sql) { return storeEnv().execute(db_, sql); }
  void prepareKey(int keyNo);
  void closeCursor() {
    if (cursor_) sqlite3_reset(cursor_);
    cursor_ = nullptr;
  }
  // Every read starts here: a snapshot that has grown too old, or that predates a write made
  // in this process, is let go; now and then the other files' old snapshots are too.
  void beginRead();
  // After a plain read succeeded: keeps the read transaction (and with it the snapshot) open
  // past the call, so that the next call costs no new transaction.
  void keepSnapshot();
  // Ends the read transaction this handle holds, if any.
  void endSnapshot() {
    closeCursor();
    if (pinned_) sqlite3_reset(pin_.get());
    pinned_ = false;
  }
  void endSnapshotIfStale(Clock::time_point now) {
    if (pinned_ && (now - snapshotStart_ > kFreshness || snapshotGeneration_ != writeGeneration)) {
      endSnapshot();
    }
  }
  bool cursorUsable(int keyNo, bool forward) const {
    return cursor_ != nullptr && pinned_ && cursorKey_ == keyNo && cursorForward_ == forward;
  }
  // Steps stmt (already bound, or the open cursor) once and makes the row current.
  int16_t stepOnce(sqlite3_stmt* stmt, int keyNo, bool forward, SeekMode mode,
                   std::string_view seekForm, LockRequest lock, std::string_view& record,
                   bool& vanished);
  // Takes the record lock for a record just found and reads it again under the lock.
  int16_t lockFound(int keyNo, uint32_t position, std::string_view foundForm, LockRequest lock,
                    std::string_view& record, bool& vanished);
  // Takes the record lock, waiting for it when lock says so.
  int16_t lockRecord(uint32_t position, LockRequest lock) {
    return statusOfLock(lock_.lockRecord(position, lock == LockRequest::Wait), kStatusRecordLocked);
  }
  void takeSingleLock(uint32_t position);
  // Makes the row of an atPosition statement the current record, its data copied to record_.
  void holdRow(sqlite3_stmt* stmt, int keyNo, uint32_t position, std::string_view& record);
  void formsOf(std::string_view record, KeyForms& out);
  int16_t countEqual(int keyNo, const std::string& form, int& count);
  // countEqual for a value a write brings: a duplicate on a key that allows none is refused.
  int16_t countNewValue(int keyNo, const std::string& form, int& count);
  // Binds the key columns of an insert or update (?3 on) to the forms, null where absent.
  void bindForms(sqlite3_stmt* stmt, const KeyForms& forms);
  // Write scope: its own transaction, or a savepoint inside the caller's transaction.
  int16_t beginWrite();
  int16_t endWrite(int16_t status);
  int16_t readStored(uint32_t position, std::string& data);
  int16_t applyCounts(int64_t records, int64_t lastPosition, const std::vector<int64_t>& distinct);
  // Checks that no other handle holds the record's lock, taking it for the write if needed.
  int16_t lockForWrite(uint32_t position, bool& temporary);
  // An insert inside a transaction: the counts row is kept in memory (pending_) rather than
  // read and written for every record, and the insert, one statement, needs no savepoint.
  int16_t insertInTransaction(int keyNo, std::string_view record);
  // Writes the counts kept in memory, before anything else reads or writes them.
  int16_t flushPendingCounts();

  sqlite3* db_ = nullptr;
  FileDefinition def_;
  LockFile lock_;
  bool readOnly_ = false;
  bool exclusive_ = false;
  bool inTransaction_ = false;
  std::vector<KeyStatements> perKey_;
  Statement readCounts_, writeCounts_, insert_, update_, delete_, readData_;
  Statement savepoint_, release_, rollbackTo_;

  Current current_;
  // The handle now stands on the record at position, along keyNo with that collation form.
  void reach(int keyNo, bool hasKey, std::string_view collation, uint32_t position) {
    current_.valid = true;
    current_.exists = true;
    current_.key = keyNo;
    current_.hasKey = hasKey;
    current_.collation.assign(collation);
    current_.position = position;
  }
  // The handle stands on the record just inserted at position.
  void reachInserted(int keyNo, const KeyForms& forms, uint32_t position);
  // Stores the record with its key forms at position.
  int16_t insertRow(int64_t position, std::string_view record, const KeyForms& forms);
  sqlite3_stmt* cursor_ = nullptr;  // the statement that found the current record, still open
  bool cursorForward_ = true;
  int cursorKey_ = 0;
  Statement pin_;  // a statement left stepped holds the read transaction open
  bool pinned_ = false;
  Clock::time_point snapshotStart_, readStart_;
  uint64_t snapshotGeneration_ = 0;
  uint32_t singleLock_ = 0;  // position of the single-record lock held, 0 none
  // The counts of the inserts made in the transaction and not yet written to the file.
  struct PendingCounts {
    bool active = false;
    int64_t records = 0;
    int64_t lastPosition = 0;
    std::vector<int64_t> distinct;
    // The largest collation form of each key in the file: a value above it is new without a
    // look at the index, which makes a load in key order cost one statement a record.
    std::vector<std::string> largest;
    std::vector<bool> empty;  // no record has the key yet
  } pending_;

  std::string rawKey_, seekForm_, record_;
  std::string foundForm_;  // the key form of a record found before its lock was taken
  // Kept between inserts in a transaction, so that a bulk load allocates once.
  KeyForms insertForms_;
  std::vector<int64_t> newValues_;
};

int16_t SqliteFile::open(const std::string& path, OpenMode mode) {
  // A normal open of a file this operator may not write (or whose directory he may not
  // write, where SQLite keeps the -wal and -shm) reads only: writes are then refused with 46.
  readOnly_ = mode == OpenMode::ReadOnly || (mode == OpenMode::Normal && !mayWriteDataFile(path));
  exclusive_ = mode == OpenMode::Exclusive;
  if (int16_t s = lock_.open(path, readOnly_)) return s;
  if (int16_t s = statusOfLock(lock_.lockFile(mode == OpenMode::Exclusive), kStatusFileLocked)) {
    return s;
  }
  int flags = (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  std::string name = path;
  if (readOnly_ && !mayCreateBeside(path) && !existsBeside(path, "-wal")) {
    // SQLite reads a file in WAL mode through its -shm, which this reader may not create.
    // No -wal means nobody has the file open: it is read as it stands in the directory.
    name = immutableUri(path);
    flags |= SQLITE_OPEN_URI;
  }
  setUpSqlite();
  int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) return rc == SQLITE_CANTOPEN ? kStatusAccessDenied : statusOfSqlite(rc);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMilliseconds);

  // Anything that is not one of our databases, or a damaged one, is "not a data file". One
  // statement reads the format mark and the definition and finds the counts row: the schema
  // is read once and the file once, in one read transaction.
  std::string format, block;
  {
    Statement check;
    if (check.prepare(db_,
                      "SELECT (SELECT value FROM talmidor_meta WHERE name = 'format'),"
                      " (SELECT value FROM talmidor_meta WHERE name = 'definition'),"
                      " (SELECT count(*) FROM talmidor_counts WHERE id = 1)") != SQLITE_OK ||
        storeEnv().step(check.get()) != SQLITE_ROW ||
        sqlite3_column_type(check.get(), 1) == SQLITE_NULL ||
        sqlite3_column_int64(check.get(), 2) != 1) {
      return kStatusNotADataFile;
    }
    format.assign(columnBlob(check.get(), 0));
    block.assign(columnBlob(check.get(), 1));
  }
  if (format != kStoreFormatMark) return kStatusNotADataFile;
  if (parseCreationBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), def_) != 0) {
    return kStatusNotADataFile;
  }
  size_t keys = def_.keys.size();
  std::string counts;
  for (size_t k = 0; k < keys; ++k) counts += join({", d", std::to_string(k)});
  // Prepared now: a file whose counts have no column for one of its keys is damaged.
  std::string sql =
      join({"SELECT records, last_position", counts, " FROM talmidor_counts WHERE id = 1"});
  if (readCounts_.prepare(db_, sql) != SQLITE_OK) return kStatusNotADataFile;
  std::string set = "records = records + ?1, last_position = max(last_position, ?2)";
  for (size_t k = 0; k < keys; ++k) {
    std::string n = std::to_string(k);
    set += join({", d", n, " = d", n, " + ?", std::to_string(k + 3)});
  }
  std::string columns = keyColumns(keys, ", ");
  std::string values, assignments;
  for (size_t k = 0; k < keys; ++k) {
    values += join({", ?", std::to_string(k + 3)});
    assignments += join({", k", std::to_string(k), " = ?", std::to_string(k + 3)});
  }
  // The statements are prepared when first used: a run reads a few files along one key and
  // writes to fewer, and each statement costs a parse of the schema's SQL.
  readData_.prepareLater(db_, "SELECT data FROM records WHERE pos = ?1");
  pin_.prepareLater(db_, "SELECT 1 FROM talmidor_counts");
  if (!readOnly_) {
    writeCounts_.prepareLater(db_, join({"UPDATE talmidor_counts SET ", set, " WHERE id = 1"}));
    insert_.prepareLater(db_, join({"INSERT INTO records(pos, p, data", columns,
                                    ") VALUES (?1, ?1, ?2", values, ")"}));
    update_.prepareLater(db_,
                         join({"UPDATE records SET data = ?2", assignments, " WHERE pos = ?1"}));
    delete_.prepareLater(db_, "DELETE FROM records WHERE pos = ?1");
    savepoint_.prepareLater(db_, "SAVEPOINT write_op");
    release_.prepareLater(db_, "RELEASE write_op");
    rollbackTo_.prepareLater(db_, "ROLLBACK TO write_op");
  }
  perKey_.resize(keys);
  for (size_t k = 0; k < keys; ++k) prepareKey(static_cast<int>(k));
  // The write-ahead log and its index stay beside the file when the last user closes it
  // (emptied down to a small size), so that the next run does not create them again.
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  exec("PRAGMA journal_size_limit = 1048576");
  exec("PRAGMA synchronous = NORMAL");
  // Pages are read through a memory map (no system call per page) and cached beyond it; both
  // are taken only as they are used. The store never shrinks a file, so the map stays valid.
  exec("PRAGMA mmap_size = 268435456");
  exec(kReadCacheSize);
  if (!readOnly_) {
    // SQLite made these with the data file's permissions; the group follows the directory.
    shareLikeDirectory(path + "-wal");
    shareLikeDirectory(path + "-shm");
  }
  return kStatusOk;
}

void SqliteFile::prepareKey(int keyNo) {
  std::string k = join({"k", std::to_string(keyNo)});
  KeyStatements& s = perKey_[keyNo];
  s.forward.prepareLater(db_, join({"SELECT pos, data, ", k, " FROM records WHERE (", k,
                                    ", p) > (?1, ?2) ORDER BY ", k, ", p"}));
  s.backward.prepareLater(db_, join({"SELECT pos, data, ", k, " FROM records WHERE (", k,
                                     ", p) < (?1, ?2) ORDER BY ", k, " DESC, p DESC"}));
  s.atPosition.prepareLater(db_, join({"SELECT data, ", k, " FROM records WHERE pos = ?1"}));
  s.countEqual.prepareLater(
      db_, join({"SELECT count(*) FROM (SELECT 1 FROM records WHERE ", k, " = ?1 LIMIT 2)"}));
}

void SqliteFile::beginRead() {
  readStart_ = Clock::now();
  endSnapshotIfStale(readStart_);
  if (readStart_ - lastSweep > kFreshness) {
    lastSweep = readStart_;
    for (StoreFile* other : openFiles) {
      if (other != this) static_cast<SqliteFile*>(other)->endSnapshotIfStale(readStart_);
    }
  }
}

void SqliteFile::keepSnapshot() {
  if (pinned_) return;
  if (storeEnv().step(pin_.get()) != SQLITE_ROW) {
    sqlite3_reset(pin_.get());
    return;
  }
  pinned_ = true;
  snapshotStart_ = readStart_;
  snapshotGeneration_ = writeGeneration;
}

void SqliteFile::takeSingleLock(uint32_t position) {
  if (singleLock_ != 0 && singleLock_ != position) lock_.unlockRecord(singleLock_);
  singleLock_ = position;
}

int16_t SqliteFile::lockFound(int keyNo, uint32_t position, std::string_view foundForm,
                              LockRequest lock, std::string_view& record, bool& vanished) {
  bool hadIt = lock_.holdsRecord(position);
  if (int16_t s = lockRecord(position, lock)) return s;
  // The record was found before the lock was taken: read it again under the lock, outside
  // the cursor's snapshot, so that what the caller holds locked is what is stored. Another
  // process may have deleted it, or changed its key, meanwhile: then it is not the record
  // that was sought, and the search starts again.
  sqlite3_stmt* stmt = perKey_[keyNo].atPosition.get();
  ResetOnExit reset(stmt);
  sqlite3_bind_int64(stmt, 1, position);
  int rc = storeEnv().step(stmt);
  bool moved = rc == SQLITE_ROW &&
               (sqlite3_column_type(stmt, 1) == SQLITE_NULL || columnBlob(stmt, 1) != foundForm);
  if (rc != SQLITE_ROW || moved) {
    if (!hadIt) lock_.unlockRecord(position);
    if (rc == SQLITE_DONE || moved) {
      vanished = true;
      return kStatusOk;
    }
    return statusOfSqlite(rc);
  }
  takeSingleLock(position);
  holdRow(stmt, keyNo, position, record);
  return kStatusOk;
}

int16_t SqliteFile::stepOnce(sqlite3_stmt* stmt, int keyNo, bool forward, SeekMode mode,
                             std::string_view seekForm, LockRequest lock, std::string_view& record,
                             bool& vanished) {
  int rc = storeEnv().step(stmt);
  if (rc != SQLITE_ROW) {
    closeCursor();
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) return statusOfSqlite(rc);
    return mode == SeekMode::Equal ? kStatusKeyNotFound : kStatusEndOfFile;
  }
  std::string_view form = columnBlob(stmt, 2);
  if (mode == SeekMode::Equal && form != seekForm) {
    closeCursor();
    sqlite3_reset(stmt);
    return kStatusKeyNotFound;
  }
  uint32_t position = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
  if (lock != LockRequest::None) {
    // What is locked must be read again outside this snapshot.
    foundForm_.assign(form);
    sqlite3_reset(stmt);
    endSnapshot();
    return lockFound(keyNo, position, foundForm_, lock, record, vanished);
  }
  cursor_ = stmt;
  cursorForward_ = forward;
  cursorKey_ = keyNo;
  keepSnapshot();
  record = columnBlob(stmt, 1);
  reach(keyNo, true, form, position);
  return kStatusOk;
}

int16_t SqliteFile::seek(int keyNo, SeekMode mode, std::string_view rawKey, LockRequest lock,
                         std::string_view& record) {
  beginRead();
  collateKey(def_, keyNo, rawKey, seekForm_);
  const SeekStart start = seekStart(mode, seekForm_);
  const bool forward = start.forward;
  const std::string_view bound = start.bound;
  const int64_t position = start.afterEveryPosition ? kAfterEveryPosition : 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    closeCursor();
    sqlite3_stmt* stmt = forward ? perKey_[keyNo].forward.get() : perKey_[keyNo].backward.get();
    bindBlob(stmt, 1, bound);
    sqlite3_bind_int64(stmt, 2, position);
    bool vanished = false;
    int16_t status = stepOnce(stmt, keyNo, forward, mode, seekForm_, lock, record, vanished);
    if (!vanished) return status;
  }
  return kStatusRecordLocked;
}

int16_t SqliteFile::step(int keyNo, bool forward, LockRequest lock, std::string_view& record) {
  if (!current_.valid || !current_.hasKey) return kStatusInvalidPositioning;
  if (current_.key != keyNo) return kStatusDifferentKeyNumber;
  beginRead();
  for (int attempt = 0; attempt < 3; ++attempt) {
    sqlite3_stmt* stmt;
    if (cursorUsable(keyNo, forward)) {
      stmt = cursor_;
    } else {
      closeCursor();
      stmt = forward ? perKey_[keyNo].forward.get() : perKey_[keyNo].backward.get();
      bindBlob(stmt, 1, current_.collation);
      sqlite3_bind_int64(stmt, 2, current_.position);
    }
    bool vanished = false;
    int16_t status = stepOnce(stmt, keyNo, forward, SeekMode::First, {}, lock, record, vanished);
    if (!vanished) return status;
  }
  return kStatusRecordLocked;
}

int16_t SqliteFile::readAt(int keyNo, uint32_t position, LockRequest lock,
                           std::string_view& record) {
  beginRead();
  closeCursor();
  if (position == 0 || position > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return kStatusInvalidRecordPosition;
  }
  bool hadIt = lock_.holdsRecord(position);
  if (lock != LockRequest::None) {
    // Read under the lock, outside any older snapshot.
    endSnapshot();
    if (int16_t s = lockRecord(position, lock)) return s;
  }
  sqlite3_stmt* stmt = perKey_[keyNo].atPosition.get();
  ResetOnExit reset(stmt);
  sqlite3_bind_int64(stmt, 1, position);
  int rc = storeEnv().step(stmt);
  if (rc != SQLITE_ROW) {
    if (lock != LockRequest::None && !hadIt) lock_.unlockRecord(position);
    return rc == SQLITE_DONE ? kStatusInvalidRecordPosition : statusOfSqlite(rc);
  }
  if (lock != LockRequest::None) {
    takeSingleLock(position);
  } else {
    keepSnapshot();
  }
  holdRow(stmt, keyNo, position, record);
  return kStatusOk;
}

void SqliteFile::holdRow(sqlite3_stmt* stmt, int keyNo, uint32_t position,
                         std::string_view& record) {
  record_.assign(columnBlob(stmt, 0));
  record = record_;
  reach(keyNo, sqlite3_column_type(stmt, 1) != SQLITE_NULL, columnBlob(stmt, 1), position);
}

int16_t SqliteFile::currentPosition(uint32_t& position) {
  if (!current_.valid || !current_.exists) return kStatusInvalidPositioning;
  position = current_.position;
  return kStatusOk;
}

void SqliteFile::formsOf(std::string_view record, KeyForms& out) {
  size_t keys = def_.keys.size();
  out.forms.resize(keys);
  out.present.resize(keys);
  for (size_t k = 0; k < keys; ++k) {
    extractKey(def_, static_cast<int>(k), record, rawKey_);
    out.present[k] = collateKey(def_, static_cast<int>(k), rawKey_, out.forms[k]);
  }
}

int16_t SqliteFile::countEqual(int keyNo, const std::string& form, int& count) {
  sqlite3_stmt* stmt = perKey_[keyNo].countEqual.get();
  ResetOnExit reset(stmt);
  bindBlob(stmt, 1, form);
  int rc = storeEnv().step(stmt);
  if (rc != SQLITE_ROW) return statusOfSqlite(rc);
  count = sqlite3_column_int(stmt, 0);
  return kStatusOk;
}

int16_t SqliteFile::countNewValue(int keyNo, const std::string& form, int& count) {
  int16_t status = countEqual(keyNo, form, count);
  if (status == kStatusOk && count > 0 && !def_.keys[keyNo].duplicates()) {
    status = kStatusDuplicateKey;
  }
  return status;
}

void SqliteFile::bindForms(sqlite3_stmt* stmt, const KeyForms& forms) {
  for (size_t k = 0; k < forms.forms.size(); ++k) {
    if (forms.present[k]) {
      bindBlob(stmt, static_cast<int>(k + 3), forms.forms[k]);
    } else {
      sqlite3_bind_null(stmt, static_cast<int>(k + 3));
    }
  }
}

int16_t SqliteFile::beginWrite() {
  if (readOnly_) return kStatusAccessDenied;
  endSnapshot();
  ++writeGeneration;
  int rc;
  if (inTransaction_) {
    if (int16_t s = flushPendingCounts()) return s;
    rc = storeEnv().step(savepoint_.get());
    sqlite3_reset(savepoint_.get());
  } else {
    rc = exec("BEGIN IMMEDIATE");
  }
  return rc == SQLITE_OK || rc == SQLITE_DONE ? kStatusOk : statusOfSqlite(rc);
}

int16_t SqliteFile::endWrite(int16_t status) {
  ++writeGeneration;
  if (inTransaction_) {
    if (status != kStatusOk) {
      storeEnv().step(rollbackTo_.get());
      sqlite3_reset(rollbackTo_.get());
    }
    storeEnv().step(release_.get());
    sqlite3_reset(release_.get());
    return status;
  }
  if (status != kStatusOk) {
    exec("ROLLBACK");
    return status;
  }
  int rc = exec("COMMIT");
  if (rc != SQLITE_OK) {
    exec("ROLLBACK");
    return statusOfSqlite(rc);
  }
  return kStatusOk;
}

int16_t SqliteFile::readStored(uint32_t position, std::string& data) {
  sqlite3_stmt* stmt = readData_.get();
  ResetOnExit reset(stmt);
  sqlite3_bind_int64(stmt, 1, position);
  int rc = storeEnv().step(stmt);
  if (rc == SQLITE_DONE) return kStatusInvalidPositioning;
  if (rc != SQLITE_ROW) return statusOfSqlite(rc);
  data.assign(columnBlob(stmt, 0));
  return kStatusOk;
}

int16_t SqliteFile::applyCounts(int64_t records, int64_t lastPosition,
                                const std::vector<int64_t>& distinct) {
  sqlite3_stmt* stmt = writeCounts_.get();
  ResetOnExit reset(stmt);
  sqlite3_bind_int64(stmt, 1, records);
  sqlite3_bind_int64(stmt, 2, lastPosition);
  for (size_t k = 0; k < distinct.size(); ++k) {
    sqlite3_bind_int64(stmt, static_cast<int>(k + 3), distinct[k]);
  }
  int rc = storeEnv().step(stmt);
  return rc == SQLITE_DONE ? kStatusOk : statusOfSqlite(rc);
}

int16_t SqliteFile::lockForWrite(uint32_t position, bool& temporary) {
  temporary = false;
  if (lock_.holdsRecord(position)) return kStatusOk;
  int16_t status = statusOfLock(lock_.lockRecord(position, false), kStatusRecordLocked);
  temporary = status == kStatusOk;
  return status;
}

int16_t SqliteFile::flushPendingCounts() {
  if (!pending_.active) return kStatusOk;
  pending_.active = false;
  return applyCounts(pending_.records, pending_.lastPosition, pending_.distinct);
}

int16_t SqliteFile::insertRow(int64_t position, std::string_view record, const KeyForms& forms) {
  sqlite3_stmt* stmt = insert_.get();
  ResetOnExit reset(stmt);
  sqlite3_bind_int64(stmt, 1, position);
  bindBlob(stmt, 2, record);
  bindForms(stmt, forms);
  int rc = storeEnv().step(stmt);
  return rc == SQLITE_DONE ? kStatusOk : statusOfSqlite(rc);
}

void SqliteFile::reachInserted(int keyNo, const KeyForms& forms, uint32_t position) {
  const bool keys = !def_.keys.empty();
  reach(keys ? keyNo : 0, keys && forms.present[keyNo],
        keys ? std::string_view(forms.forms[keyNo]) : std::string_view(), position);
}

int16_t SqliteFile::insertInTransaction(int keyNo, std::string_view record) {
  endSnapshot();
  ++writeGeneration;
  size_t keys = def_.keys.size();
  if (!pending_.active) {
    ResetOnExit reset(readCounts_.get());
    int rc = storeEnv().step(readCounts_.get());
    if (rc != SQLITE_ROW) return statusOfSqlite(rc);
    pending_.lastPosition = sqlite3_column_int64(readCounts_.get(), 1);
    pending_.records = 0;
    pending_.distinct.assign(keys, 0);
    pending_.largest.assign(keys, std::string());
    pending_.empty.assign(keys, true);
    for (size_t k = 0; k < keys; ++k) {
      sqlite3_stmt* last = perKey_[k].backward.get();
      ResetOnExit resetLast(last);
      bindBlob(last, 1, afterEveryKey());
      sqlite3_bind_int64(last, 2, kAfterEveryPosition);
      int step = storeEnv().step(last);
      if (step == SQLITE_ROW && sqlite3_column_type(last, 2) != SQLITE_NULL) {
        pending_.largest[k].assign(columnBlob(last, 2));
        pending_.empty[k] = false;
      } else if (step != SQLITE_ROW && step != SQLITE_DONE) {
        return statusOfSqlite(step);
      }
    }
    pending_.active = true;
  }
  KeyForms& forms = insertForms_;
  formsOf(record, forms);
  std::vector<int64_t>& newValues = newValues_;
  newValues.assign(keys, 0);
  for (size_t k = 0; k < keys; ++k) {
    if (!forms.present[k]) continue;
    if (pending_.empty[k] || forms.forms[k] > pending_.largest[k]) {
      newValues[k] = 1;
      continue;
    }
    int count = 0;
    if (int16_t s = countNewValue(static_cast<int>(k), forms.forms[k], count)) return s;
    newValues[k] = count == 0 ? 1 : 0;
  }
  int64_t position = pending_.lastPosition + 1;
  if (position > std::numeric_limits<int32_t>::max()) return kStatusDiskFull;
  if (int16_t s = insertRow(position, record, forms)) return s;
  pending_.lastPosition = position;
  pending_.records += 1;
  for (size_t k = 0; k < keys; ++k) {
    pending_.distinct[k] += newValues[k];
    if (forms.present[k] && (pending_.empty[k] || forms.forms[k] > pending_.largest[k])) {
      pending_.largest[k] = forms.forms[k];
      pending_.empty[k] = false;
    }
  }
  reachInserted(keyNo, forms, static_cast<uint32_t>(position));
  return kStatusOk;
}

int16_t SqliteFile::insert(int keyNo, std::string_view record) {
  if (inTransaction_ && !readOnly_) return insertInTransaction(keyNo, record);
  if (int16_t s = beginWrite()) return s;
  KeyForms forms;
  formsOf(record, forms);
  size_t keys = def_.keys.size();
  std::vector<int64_t> distinct(keys, 0);
  int16_t status = kStatusOk;
  for (size_t k = 0; k < keys && status == kStatusOk; ++k) {
    if (!forms.present[k]) continue;
    int count = 0;
    status = countNewValue(static_cast<int>(k), forms.forms[k], count);
    distinct[k] = count == 0 ? 1 : 0;
  }
  int64_t position = 0;
  if (status == kStatusOk) {
    ResetOnExit reset(readCounts_.get());
    int rc = storeEnv().step(readCounts_.get());
    if (rc != SQLITE_ROW) {
      status = statusOfSqlite(rc);
    } else {
      position = sqlite3_column_int64(readCounts_.get(), 1) + 1;
      if (position > std::numeric_limits<int32_t>::max()) status = kStatusDiskFull;
    }
  }
  if (status == kStatusOk) status = insertRow(position, record, forms);
  if (status == kStatusOk) status = applyCounts(1, position, distinct);
  status = endWrite(status);
  if (status != kStatusOk) return status;
  reachInserted(keyNo, forms, static_cast<uint32_t>(position));
  return kStatusOk;
}

int16_t SqliteFile::update(int keyNo, std::string_view record) {
  if (!current_.valid || !current_.exists) return kStatusInvalidPositioning;
  if (readOnly_) return kStatusAccessDenied;
  uint32_t position = current_.position;
  bool temporary = false;
  if (int16_t s = lockForWrite(position, temporary)) return s;
  int16_t status = beginWrite();
  std::string old;
  if (status == kStatusOk) status = readStored(position, old);
  KeyForms before, after;
  size_t keys = def_.keys.size();
  std::vector<int64_t> distinct(keys, 0);
  if (status == kStatusOk) {
    formsOf(old, before);
    formsOf(record, after);
  }
  for (size_t k = 0; k < keys && status == kStatusOk; ++k) {
    bool changed = before.present[k] != after.present[k] || before.forms[k] != after.forms[k];
    if (!changed) continue;
    if (!def_.keys[k].modifiable()) {
      status = kStatusKeyNotModifiable;
      break;
    }
    int count = 0;
    if (after.present[k]) {
      status = countNewValue(static_cast<int>(k), after.forms[k], count);
      if (count == 0) distinct[k] += 1;
    }
    if (status == kStatusOk && before.present[k]) {
      status = countEqual(static_cast<int>(k), before.forms[k], count);
      if (count == 1) distinct[k] -= 1;
    }
  }
  if (status == kStatusOk) {
    sqlite3_stmt* stmt = update_.get();
    ResetOnExit reset(stmt);
    sqlite3_bind_int64(stmt, 1, position);
    bindBlob(stmt, 2, record);
    bindForms(stmt, after);
    int rc = storeEnv().step(stmt);
    if (rc != SQLITE_DONE) status = statusOfSqlite(rc);
  }
  if (status == kStatusOk) status = applyCounts(0, 0, distinct);
  status = endWrite(status);
  if (temporary) lock_.unlockRecord(position);
  if (status != kStatusOk) return status;
  // An update gives up the single-record lock on the record.
  if (singleLock_ == position) {
    lock_.unlockRecord(position);
    singleLock_ = 0;
  }
  if (keys) {
    current_.key = keyNo;
    current_.hasKey = after.present[keyNo];
    current_.collation = after.forms[keyNo];
  }
  return kStatusOk;
}

int16_t SqliteFile::remove() {
  if (!current_.valid || !current_.exists) return kStatusInvalidPositioning;
  if (readOnly_) return kStatusAccessDenied;
  uint32_t position = current_.position;
  bool temporary = false;
  if (int16_t s = lockForWrite(position, temporary)) return s;
  int16_t status = beginWrite();
  std::string old;
  if (status == kStatusOk) status = readStored(position, old);
  KeyForms before;
  size_t keys = def_.keys.size();
  std::vector<int64_t> distinct(keys, 0);
  if (status == kStatusOk) formsOf(old, before);
  for (size_t k = 0; k < keys && status == kStatusOk; ++k) {
    if (!before.present[k]) continue;
    int count = 0;
    status = countEqual(static_cast<int>(k), before.forms[k], count);
    if (count == 1) distinct[k] = -1;
  }
  if (status == kStatusOk) {
    sqlite3_stmt* stmt = delete_.get();
    ResetOnExit reset(stmt);
    sqlite3_bind_int64(stmt, 1, position);
    int rc = storeEnv().step(stmt);
    if (rc != SQLITE_DONE) status = statusOfSqlite(rc);
  }
  if (status == kStatusOk) status = applyCounts(-1, 0, distinct);
  status = endWrite(status);
  if (temporary) lock_.unlockRecord(position);
  // A delete that failed keeps the caller's lock, as a failed update does.
  if (status != kStatusOk) return status;
  if (singleLock_ == position) {
    lock_.unlockRecord(position);
    singleLock_ = 0;
  }
  // The position stays, so that the next step continues from where the record stood.
  current_.exists = false;
  return kStatusOk;
}

int16_t SqliteFile::unlock() {
  if (singleLock_ != 0) lock_.unlockRecord(singleLock_);
  singleLock_ = 0;
  return kStatusOk;
}

int16_t SqliteFile::statistics(uint32_t& records, std::vector<uint32_t>& distinctValues) {
  if (int16_t s = flushPendingCounts()) return s;
  beginRead();
  sqlite3_stmt* stmt = readCounts_.get();
  ResetOnExit reset(stmt);
  int rc = storeEnv().step(stmt);
  if (rc != SQLITE_ROW) return statusOfSqlite(rc);
  keepSnapshot();
  records = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
  distinctValues.resize(def_.keys.size());
  for (size_t k = 0; k < distinctValues.size(); ++k) {
    distinctValues[k] = static_cast<uint32_t>(sqlite3_column_int64(stmt, static_cast<int>(k + 2)));
  }
  return kStatusOk;
}

int16_t SqliteFile::beginTransaction() {
  if (readOnly_) return kStatusAccessDenied;
  if (inTransaction_) return kStatusTransactionActive;
  endSnapshot();
  int rc = exec("BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return statusOfSqlite(rc);
  inTransaction_ = true;
  // A transaction is how the store is filled in bulk: its pages go out to the log once the
  // cache holds this many, so memory stays the same whatever the size of the load.
  exec(kTransactionCacheSize);
  return kStatusOk;
}

int16_t SqliteFile::commitTransaction() {
  if (!inTransaction_) return kStatusNoTransaction;
  endSnapshot();
  ++writeGeneration;
  int rc = flushPendingCounts() == kStatusOk ? exec("COMMIT") : SQLITE_ERROR;
  if (rc != SQLITE_OK) exec("ROLLBACK");
  inTransaction_ = false;
  exec(kReadCacheSize);
  return rc == SQLITE_OK ? kStatusOk : statusOfSqlite(rc);
}

int16_t SqliteFile::rollbackTransaction() {
  if (!inTransaction_) return kStatusNoTransaction;
  pending_.active = false;
  endSnapshot();
  ++writeGeneration;
  exec("ROLLBACK");
  inTransaction_ = false;
  exec(kReadCacheSize);
  return kStatusOk;
}

namespace {

// Copies every page of one database into another in one step (SQLite's online backup): the
// source is read in one read transaction, so the copy is the file as one moment saw it, while
// writers of the source go on in its write-ahead log.
int16_t copyDatabase(sqlite3* to, sqlite3* from) {
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (backup == nullptr) return statusOfSqlite(sqlite3_errcode(to));
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return statusOfSqlite(rc);
  return kStatusOk;
}

uint64_t copyCounter = 0;

}  // namespace

int16_t SqliteFile::copyTo(const std::string& path) {
  endSnapshot();
  // Written under a name of its own and moved into place whole: a copy is there entire or
  // not at all.
  std::string building =
      join({path, ".new-", std::to_string(getpid()), "-", std::to_string(++copyCounter)});
  sqlite3* out = nullptr;
  int rc =
      sqlite3_open_v2(building.c_str(), &out,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  int16_t status = rc == SQLITE_OK ? copyDatabase(out, db_) : kStatusAccessDenied;
  sqlite3_close_v2(out);
  if (status == kStatusOk) {
    shareLikeDirectory(building);
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    if (std::rename(building.c_str(), path.c_str()) != 0) status = kStatusIoError;
  }
  if (status != kStatusOk) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::remove((building + suffix).c_str());
    }
  }
  return status;
}

int16_t SqliteFile::copyFrom(const std::string& path) {
  if (!exclusive_ || readOnly_) return kStatusFileLocked;
  if (!existsBeside(path, "")) return kStatusFileNotFound;
  endSnapshot();
  sqlite3* in = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &in, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  int16_t status = kStatusOk;
  if (rc != SQLITE_OK) {
    status = kStatusAccessDenied;
  } else {
    // Only one of this store's data files is put in place of one.
    Statement format;
    if (format.prepare(in, "SELECT value FROM talmidor_meta WHERE name = 'format'") != SQLITE_OK ||
        sqlite3_step(format.get()) != SQLITE_ROW ||
        columnBlob(format.get(), 0) != std::string_view(kStoreFormatMark)) {
      status = kStatusNotADataFile;
    }
  }
  if (status == kStatusOk) status = copyDatabase(db_, in);
  sqlite3_close_v2(in);
  ++writeGeneration;
  return status;
}

}  // namespace

int16_t openSqliteFile(const std::string& path, OpenMode mode, std::unique_ptr<StoreFile>& file) {
  auto opened = std::make_unique<SqliteFile>();
  if (int16_t status = opened->open(path, mode)) return status;
  file = std::move(opened);
  return kStatusOk;
}

}  // namespace talmidor
