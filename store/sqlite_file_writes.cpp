// The SQLite engine's writes: a row inserted, changed or deleted with the counts behind the
// statistics, the record manager's transactions, and the copies of a whole file.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "store/record_manager.h"
#include "store/shared_files.h"
#include "store/sqlite_file.h"
#include "store/store_env.h"

namespace talmidor {

namespace {

// Page cache of a handle, and of a handle inside a transaction.
constexpr const char* kReadCacheSize = "PRAGMA cache_size = -32768";
// SQLite reads a negative cache_size as KiB, so a handle in a transaction caches about 4 MiB of
// pages against the 32 MiB of kReadCacheSize; commit and rollback set the read size back.
constexpr const char* kTransactionCacheSize = "PRAGMA cache_size = -4096";

}  // namespace

// Parameters ?1 and ?2 of the insert and update statements are the position and the data, so key k
// binds at k + 3 (key 0 at ?3, key 2 at ?5). An absent form binds null, which rowAt later reports
// as hasKey false.
void SqliteFile::bindForms(sqlite3_stmt* stmt, const KeyForms& forms) {
  for (size_t k = 0; k < forms.forms.size(); ++k) {
    if (forms.present[k]) {
      bindBlob(stmt, static_cast<int>(k + 3), forms.forms[k]);
    } else {
      sqlite3_bind_null(stmt, static_cast<int>(k + 3));
    }
  }
}

// The statement stops after two matches (LIMIT 2), so count is only ever 0, 1 or 2, which is all
// the callers need: none, this row alone, or shared. ResetOnExit leaves it ready for the next call
// even on error.
int16_t SqliteFile::countEqual(int keyNo, const std::string& form, int& count) {
  sqlite3_stmt* stmt = perKey_[keyNo].countEqual.get();
  ResetOnExit reset(stmt);
  bindBlob(stmt, 1, form);
  int rc = storeEnv().step(stmt);
  if (rc != SQLITE_ROW) return statusOfSqlite(rc);
  count = sqlite3_column_int(stmt, 0);
  return kStatusOk;
}

// count is still set when the duplicate is refused; callers stop on the status and do not use it.
int16_t SqliteFile::countNewValue(int keyNo, const std::string& form, int& count) {
  int16_t status = countEqual(keyNo, form, count);
  if (status == kStatusOk && count > 0 && !def_.keys[keyNo].duplicates()) {
    status = kStatusDuplicateKey;
  }
  return status;
}

// Outside a transaction the write gets its own BEGIN IMMEDIATE; inside one it is wrapped in a
// savepoint so a failed write can be undone alone. The pending counts are written first so this
// write reads and adds to a current counts row. The savepoint step succeeds with SQLITE_DONE and
// exec with SQLITE_OK, hence both are accepted.
int16_t SqliteFile::beginWrite() {
  if (readOnly_) return kStatusAccessDenied;
  endSnapshot();
  noteWrite();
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

// ROLLBACK TO undoes the failed write but leaves the savepoint open, so RELEASE follows in both
// cases and the caller's transaction goes on. Outside a transaction a failed COMMIT is rolled back
// so the connection is not left inside an open transaction.
int16_t SqliteFile::endWrite(int16_t status) {
  noteWrite();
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

// No row at the position gives kStatusInvalidPositioning. The blob is copied into data before
// ResetOnExit resets the statement, after which SQLite no longer keeps the column's bytes valid.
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

// All arguments are deltas except lastPosition, which goes through max. For example, appending at
// 8 when last_position is 7 binds (1, 8) and yields max(7, 8) = 8; a delete binds (-1, 0), so
// last_position is untouched and positions are never reused.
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

// active is cleared before the update, so the same deltas are never added twice; the next insert
// in the transaction rereads the counts row through startPendingCounts.
int16_t SqliteFile::flushPendingCounts() {
  if (!pending_.active) return kStatusOk;
  pending_.active = false;
  return applyCounts(pending_.records, pending_.lastPosition, pending_.distinct);
}

// The insert binds ?1 to both pos and p, so p equals the position and orders records of equal key
// value by position in every key index.
int16_t SqliteFile::insertRow(int64_t position, std::string_view record, const KeyForms& forms) {
  sqlite3_stmt* stmt = insert_.get();
  ResetOnExit reset(stmt);
  sqlite3_bind_int64(stmt, 1, position);
  bindBlob(stmt, 2, record);
  bindForms(stmt, forms);
  int rc = storeEnv().step(stmt);
  return rc == SQLITE_DONE ? kStatusOk : statusOfSqlite(rc);
}

// records and distinct start at zero because they are deltas for applyCounts, while lastPosition
// is read as it stands. For each key the backward statement bound past every key and position
// returns the last row in (k, p) order; SQLite sorts nulls lowest, so a null there means no record
// has that key yet.
int16_t SqliteFile::startPendingCounts() {
  size_t keys = def_.keys.size();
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
  return kStatusOk;
}

// A form above the largest one known, or on a key with no values, is new and cannot be a
// duplicate, so no index lookup is made. std::string compares bytes as unsigned, like SQLite's
// ordering of blobs. With largest "m", a form "q" counts as new at once, while "c" is looked up
// with countNewValue.
int16_t SqliteFile::appendInTransaction(std::string_view record, const KeyForms& forms,
                                        uint32_t& position) {
  endSnapshot();
  noteWrite();
  if (!pending_.active) {
    if (int16_t s = startPendingCounts()) return s;
  }
  size_t keys = def_.keys.size();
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
  // For example, lastPosition 41 gives position 42; past kLastPosition the store reports
  // kStatusDiskFull.
  int64_t next = pending_.lastPosition + 1;
  if (next > kLastPosition) return kStatusDiskFull;
  if (int16_t s = insertRow(next, record, forms)) return s;
  // The pending counts change only after the insert succeeded, so a refused record leaves them as
  // they were.
  pending_.lastPosition = next;
  pending_.records += 1;
  for (size_t k = 0; k < keys; ++k) {
    pending_.distinct[k] += newValues[k];
    if (forms.present[k] && (pending_.empty[k] || forms.forms[k] > pending_.largest[k])) {
      pending_.largest[k] = forms.forms[k];
      pending_.empty[k] = false;
    }
  }
  position = static_cast<uint32_t>(next);
  return kStatusOk;
}

// Outside a transaction each append is a whole write of its own: new values counted, last_position
// read, row inserted and counts updated, then committed or rolled back by endWrite. The key loop
// stops at the first failing key.
int16_t SqliteFile::appendRow(std::string_view record, const KeyForms& forms, uint32_t& position) {
  if (inTransaction_) return appendInTransaction(record, forms, position);
  if (int16_t s = beginWrite()) return s;
  size_t keys = def_.keys.size();
  std::vector<int64_t> distinct(keys, 0);
  int16_t status = kStatusOk;
  for (size_t k = 0; k < keys && status == kStatusOk; ++k) {
    if (!forms.present[k]) continue;
    int count = 0;
    status = countNewValue(static_cast<int>(k), forms.forms[k], count);
    distinct[k] = count == 0 ? 1 : 0;
  }
  int64_t next = 0;
  if (status == kStatusOk) {
    ResetOnExit reset(readCounts_.get());
    int rc = storeEnv().step(readCounts_.get());
    if (rc != SQLITE_ROW) {
      status = statusOfSqlite(rc);
    } else {
      next = sqlite3_column_int64(readCounts_.get(), 1) + 1;
      if (next > kLastPosition) status = kStatusDiskFull;
    }
  }
  if (status == kStatusOk) status = insertRow(next, record, forms);
  if (status == kStatusOk) status = applyCounts(1, next, distinct);
  // position is set only when the commit succeeded.
  if (int16_t s = endWrite(status)) return s;
  position = static_cast<uint32_t>(next);
  return kStatusOk;
}

// The lock is tried without waiting, so a record held by another handle gives kStatusRecordLocked
// at once. Position 0 in writeLock_ means no lock of the write's own, so such a lock is released
// again when beginWrite fails.
int16_t SqliteFile::beginChange(uint32_t position) {
  // Another handle's lock keeps the write out; without a lock of its own the handle takes
  // one for the write alone.
  if (!lock_.holdsRecord(position)) {
    if (int16_t s = lockRecord(position, false)) return s;
    writeLock_ = position;
  }
  int16_t status = beginWrite();
  if (status != kStatusOk && writeLock_ != 0) {
    lock_.unlockRecord(writeLock_);
    writeLock_ = 0;
  }
  return status;
}

// Only the lock taken for this write is released; a lock the caller held before stays, whatever
// the status.
int16_t SqliteFile::endChange(int16_t status) {
  status = endWrite(status);
  if (writeLock_ != 0) lock_.unlockRecord(writeLock_);
  writeLock_ = 0;
  return status;
}

// Runs before the row changes, so a count of 1 for the old value means only this row holds it. For
// example, an update moving key 0 from "a", held by this row alone, to "b", held by none, gives +1
// then -1, a change of 0. A key left as it was is skipped.
int16_t SqliteFile::distinctChanges(RowChange kind, const KeyForms& before, const KeyForms& after,
                                    std::vector<int64_t>& distinct) {
  for (size_t k = 0; k < distinct.size(); ++k) {
    const int key = static_cast<int>(k);
    int count = 0;
    if (kind == RowChange::Delete) {
      if (!before.present[k]) continue;
      if (int16_t s = countEqual(key, before.forms[k], count)) return s;
      if (count == 1) distinct[k] = -1;
      continue;
    }
    if (before.present[k] == after.present[k] && before.forms[k] == after.forms[k]) continue;
    if (after.present[k]) {
      if (int16_t s = countNewValue(key, after.forms[k], count)) return s;
      if (count == 0) distinct[k] += 1;
    }
    if (before.present[k]) {
      if (int16_t s = countEqual(key, before.forms[k], count)) return s;
      if (count == 1) distinct[k] -= 1;
    }
  }
  return kStatusOk;
}

// Opens no write scope of its own; beginChange and endChange are what open and close one. A delete
// passes records -1 and an update 0, and both pass lastPosition 0, which max leaves alone.
int16_t SqliteFile::writeChange(RowChange kind, uint32_t position, std::string_view record,
                                const KeyForms& before, const KeyForms& after) {
  std::vector<int64_t> distinct(def_.keys.size(), 0);
  if (int16_t s = distinctChanges(kind, before, after, distinct)) return s;
  sqlite3_stmt* stmt = kind == RowChange::Delete ? delete_.get() : update_.get();
  {
    ResetOnExit reset(stmt);
    sqlite3_bind_int64(stmt, 1, position);
    if (kind == RowChange::Update) {
      bindBlob(stmt, 2, record);
      bindForms(stmt, after);
    }
    int rc = storeEnv().step(stmt);
    if (rc != SQLITE_DONE) return statusOfSqlite(rc);
  }
  return applyCounts(kind == RowChange::Delete ? -1 : 0, 0, distinct);
}

// BEGIN IMMEDIATE takes SQLite's write lock at once, so a busy writer shows up here, after the
// busy timeout, and not at the first write.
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

// A failed flush is turned into SQLITE_ERROR so the whole transaction is rolled back.
// inTransaction_ is cleared in every case, so a failed commit also ends the transaction.
int16_t SqliteFile::commitTransaction() {
  if (!inTransaction_) return kStatusNoTransaction;
  endSnapshot();
  noteWrite();
  int rc = flushPendingCounts() == kStatusOk ? exec("COMMIT") : SQLITE_ERROR;
  if (rc != SQLITE_OK) exec("ROLLBACK");
  inTransaction_ = false;
  exec(kReadCacheSize);
  return rc == SQLITE_OK ? kStatusOk : statusOfSqlite(rc);
}

// The pending counts belong to inserts that ROLLBACK undoes, so they are dropped unwritten.
int16_t SqliteFile::rollbackTransaction() {
  if (!inTransaction_) return kStatusNoTransaction;
  pending_.active = false;
  endSnapshot();
  noteWrite();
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
  // A step of -1 copies every remaining page at once, and only SQLITE_DONE means the copy is
  // complete. finish is called in every case to free the backup object; an init failure leaves its
  // error on the destination connection.
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (backup == nullptr) return statusOfSqlite(sqlite3_errcode(to));
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return statusOfSqlite(rc);
  return kStatusOk;
}

// Together with the process id, this makes each copy's temporary name unique.
uint64_t copyCounter = 0;

}  // namespace

// The -wal and -shm of an earlier file at path are removed before the rename so that their log is
// not replayed into the copy. Any failure, including an open failure reported as
// kStatusAccessDenied, removes the temporary file with its companions.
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

// Only a writable handle opened exclusively may have its whole content replaced; otherwise it
// returns kStatusFileLocked. The source is opened read-only and must carry this store's format
// mark before its pages are copied over this handle's database.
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
  noteWrite();
  return status;
}

}  // namespace talmidor
