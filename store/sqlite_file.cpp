#include "store/sqlite_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/shared_files.h"
#include "store/sqlite_engine.h"
#include "store/store_env.h"

namespace talmidor {

namespace {

constexpr int kBusyTimeoutMilliseconds = 5000;
// Page cache of a handle (taken only as it is used).
constexpr const char* kReadCacheSize = "PRAGMA cache_size = -32768";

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

}  // namespace

int16_t openSqliteFile(const std::string& path, OpenMode mode, std::unique_ptr<StoreFile>& file) {
  auto opened = std::make_unique<SqliteFile>();
  if (int16_t status = opened->open(path, mode)) return status;
  file = std::move(opened);
  return kStatusOk;
}

SqliteFile::SqliteFile() {
  openFiles.push_back(this);
}

SqliteFile::~SqliteFile() {
  endSnapshot();
  openFiles.erase(std::find(openFiles.begin(), openFiles.end(), static_cast<StoreFile*>(this)));
  if (inTransaction_) exec("ROLLBACK");
  // Closes once the statements below are finalized.
  sqlite3_close_v2(db_);
}

int SqliteFile::exec(const char* sql) {
  return storeEnv().execute(db_, sql);
}

int16_t SqliteFile::open(const std::string& path, OpenMode mode) {
  if (int16_t s = openDatabase(path, mode)) return s;
  if (int16_t s = readDefinition()) return s;
  if (int16_t s = prepareStatements()) return s;
  tuneConnection(path);
  return kStatusOk;
}

int16_t SqliteFile::openDatabase(const std::string& path, OpenMode mode) {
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
  return kStatusOk;
}

int16_t SqliteFile::readDefinition() {
  // Anything that is not one of our databases, or a damaged one, is "not a data file". One
  // statement reads the format mark and the definition and finds the counts row: the schema
  // is read once and the file once, in one read transaction.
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
  if (columnBlob(check.get(), 0) != std::string_view(kStoreFormatMark)) return kStatusNotADataFile;
  std::string_view block = columnBlob(check.get(), 1);
  if (parseCreationBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), def_) != 0) {
    return kStatusNotADataFile;
  }
  return kStatusOk;
}

int16_t SqliteFile::prepareStatements() {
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
  return kStatusOk;
}

void SqliteFile::tuneConnection(const std::string& path) {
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

void SqliteFile::endSnapshotIfStale(Clock::time_point now) {
  if (pinned_ && (now - snapshotStart_ > kFreshness || snapshotGeneration_ != writeGeneration())) {
    endSnapshot();
  }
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

void SqliteFile::keepView() {
  if (pinned_) return;
  if (storeEnv().step(pin_.get()) != SQLITE_ROW) {
    sqlite3_reset(pin_.get());
    return;
  }
  pinned_ = true;
  snapshotStart_ = readStart_;
  snapshotGeneration_ = writeGeneration();
}

int16_t SqliteFile::lockRecord(uint32_t position, bool wait) {
  return statusOfLock(lock_.lockRecord(position, wait), kStatusRecordLocked);
}

int16_t SqliteFile::stepRow(sqlite3_stmt* stmt, int keyNo, bool forward, FoundRow& row) {
  int rc = storeEnv().step(stmt);
  if (rc != SQLITE_ROW) {
    closeCursor();
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE ? kStatusEndOfFile : statusOfSqlite(rc);
  }
  // The statement stays on the row: a run of steps continues it instead of searching again.
  cursor_ = stmt;
  cursorForward_ = forward;
  cursorKey_ = keyNo;
  row.position = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
  row.data = columnBlob(stmt, 1);
  row.form = columnBlob(stmt, 2);
  row.hasKey = true;
  return kStatusOk;
}

// The SQLite engine reads one row at a time whatever the search, so the mode does not matter.
int16_t SqliteFile::firstRow(int keyNo, SeekMode, const SeekStart& start, FoundRow& row) {
  closeCursor();
  const KeyStatements& key = perKey_[keyNo];
  sqlite3_stmt* stmt = start.forward ? key.forward.get() : key.backward.get();
  bindBlob(stmt, 1, start.bound);
  sqlite3_bind_int64(stmt, 2, start.position);
  return stepRow(stmt, keyNo, start.forward, row);
}

int16_t SqliteFile::nextRow(int keyNo, bool forward, std::string_view form, uint32_t position,
                            FoundRow& row) {
  sqlite3_stmt* stmt = cursor_;
  if (!cursorUsable(keyNo, forward)) {
    closeCursor();
    stmt = forward ? perKey_[keyNo].forward.get() : perKey_[keyNo].backward.get();
    bindBlob(stmt, 1, form);
    sqlite3_bind_int64(stmt, 2, position);
  }
  return stepRow(stmt, keyNo, forward, row);
}

int16_t SqliteFile::rowAt(int keyNo, uint32_t position, FoundRow& row) {
  sqlite3_stmt* stmt = perKey_[keyNo].atPosition.get();
  ResetOnExit reset(stmt);
  sqlite3_bind_int64(stmt, 1, position);
  int rc = storeEnv().step(stmt);
  if (rc == SQLITE_DONE) return kStatusInvalidRecordPosition;
  if (rc != SQLITE_ROW) return statusOfSqlite(rc);
  record_.assign(columnBlob(stmt, 0));
  rowForm_.assign(columnBlob(stmt, 1));
  row.position = position;
  row.data = record_;
  row.form = rowForm_;
  row.hasKey = sqlite3_column_type(stmt, 1) != SQLITE_NULL;
  return kStatusOk;
}

int16_t SqliteFile::statistics(uint32_t& records, std::vector<uint32_t>& distinctValues) {
  if (int16_t s = flushPendingCounts()) return s;
  beginRead();
  sqlite3_stmt* stmt = readCounts_.get();
  ResetOnExit reset(stmt);
  int rc = storeEnv().step(stmt);
  if (rc != SQLITE_ROW) return statusOfSqlite(rc);
  keepView();
  records = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
  distinctValues.resize(def_.keys.size());
  for (size_t k = 0; k < distinctValues.size(); ++k) {
    distinctValues[k] = static_cast<uint32_t>(sqlite3_column_int64(stmt, static_cast<int>(k + 2)));
  }
  return kStatusOk;
}

}  // namespace talmidor
