#include "store/sqlite_engine.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "store/lock_file.h"
#include "store/record_manager.h"
#include "store/shared_files.h"
#include "store/sqlite_file.h"
#include "store/sqlite_support.h"
#include "store/store_env.h"

namespace talmidor {

namespace {

// Makes the names of files being created unique within the process.
uint64_t creationCounter = 0;

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void removeDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::remove((path + suffix).c_str());
  }
}

}  // namespace

int16_t SqliteEngine::open(const std::string& path, OpenMode mode,
                           std::unique_ptr<StoreFile>& file) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == EACCES ? kStatusAccessDenied : kStatusFileNotFound;
  }
  if (!S_ISREG(st.st_mode)) return kStatusNotADataFile;
  return openSqliteFile(path, mode, file);
}

namespace {

// The tables of an empty data file: the format mark and the definition, the records with one
// column and one index per key, and the counts behind the statistics.
std::string schemaOf(const FileDefinition& definition) {
  size_t keys = definition.keys.size();
  std::string sql =
      "PRAGMA journal_mode = WAL;"
      "BEGIN;"
      "CREATE TABLE talmidor_meta(name TEXT PRIMARY KEY, value BLOB NOT NULL);"
      "CREATE TABLE records(pos INTEGER PRIMARY KEY, p INTEGER NOT NULL, data BLOB NOT NULL";
  sql += keyColumns(keys, ", ");
  sql += ");";
  std::string counts;
  for (size_t k = 0; k < keys; ++k) {
    std::string n = std::to_string(k);
    sql += join({"CREATE INDEX key", n, " ON records(k", n, ", p);"});
    counts += join({", d", n, " INTEGER NOT NULL DEFAULT 0"});
  }
  sql +=
      join({"CREATE TABLE talmidor_counts(id INTEGER PRIMARY KEY,"
            " records INTEGER NOT NULL DEFAULT 0, last_position INTEGER NOT NULL DEFAULT 0",
            counts, ");INSERT INTO talmidor_counts(id) VALUES (1);"});
  return sql;
}

// The format mark and the creation block into talmidor_meta, then the commit of the schema's
// transaction.
int writeMeta(sqlite3* db, const FileDefinition& definition) {
  sqlite3_stmt* meta = nullptr;
  int rc = sqlite3_prepare_v2(db, "INSERT INTO talmidor_meta VALUES (?1, ?2)", -1, &meta, nullptr);
  if (rc != SQLITE_OK) return rc;
  std::string block = creationBlock(definition);
  sqlite3_bind_text(meta, 1, "format", -1, SQLITE_STATIC);
  sqlite3_bind_blob(meta, 2, kStoreFormatMark,
                    static_cast<int>(std::string_view(kStoreFormatMark).size()), SQLITE_STATIC);
  rc = storeEnv().step(meta);
  sqlite3_reset(meta);
  if (rc == SQLITE_DONE) {
    sqlite3_bind_text(meta, 1, "definition", -1, SQLITE_STATIC);
    bindBlob(meta, 2, block);
    rc = storeEnv().step(meta);
  }
  sqlite3_finalize(meta);
  if (rc != SQLITE_DONE) return rc;
  return storeEnv().execute(db, "COMMIT");
}

// Makes the empty database at path (a name of its own, not yet the data file's).
int16_t buildDatabase(const std::string& path, const FileDefinition& definition) {
  removeDatabaseFiles(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    int err = sqlite3_system_errno(db);
    sqlite3_close_v2(db);
    return err == EACCES || err == EROFS ? kStatusAccessDenied : kStatusIoError;
  }
  rc = storeEnv().execute(db, schemaOf(definition).c_str());
  if (rc == SQLITE_OK) rc = writeMeta(db, definition);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) return statusOfSqlite(rc);
  shareLikeDirectory(path);
  return kStatusOk;
}

// An earlier file's write-ahead log must not be replayed into the new file. Called only with
// the file byte of the lock file held exclusively, so that nobody has the file open (opens
// take that byte first).
void removeStaleLog(const std::string& path) {
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
}

// Replaces the data file at path by the one built, with nobody else having it open.
int16_t replaceInto(const std::string& building, const std::string& path) {
  LockFile lock;
  if (int16_t s = lock.open(path)) return s;
  if (lock.lockFile(true) != LockResult::Acquired) return kStatusFileLocked;
  removeStaleLog(path);
  return std::rename(building.c_str(), path.c_str()) == 0 ? kStatusOk : kStatusIoError;
}

// Puts the file built at path unless a file of that name exists: 59 then.
int16_t linkInto(const std::string& building, const std::string& path) {
  // While nobody has a file of this name open, a log left by an earlier one is stale. When
  // someone has (or another process is creating it), the log is theirs and stays.
  LockFile lock;
  if (lock.open(path) == kStatusOk && lock.lockFile(true) == LockResult::Acquired &&
      !fileExists(path)) {
    removeStaleLog(path);
  }
  if (::link(building.c_str(), path.c_str()) == 0) {
    ::unlink(building.c_str());
    return kStatusOk;
  }
  if (errno == EEXIST) return kStatusFileExists;
  // A file system without hard links: check and move, which leaves a small window.
  if (fileExists(path)) return kStatusFileExists;
  return std::rename(building.c_str(), path.c_str()) == 0 ? kStatusOk : kStatusIoError;
}

}  // namespace

int16_t SqliteEngine::create(const std::string& path, const FileDefinition& definition,
                             bool overwrite) {
  if (!overwrite && fileExists(path)) return kStatusFileExists;
  // Built under a name of its own and moved into place whole, so that no other process ever
  // opens a half-made file.
  std::string building =
      join({path, ".new-", std::to_string(getpid()), "-", std::to_string(++creationCounter)});
  int16_t status = buildDatabase(building, definition);
  if (status == kStatusOk) {
    status = overwrite ? replaceInto(building, path) : linkInto(building, path);
  }
  if (status != kStatusOk) removeDatabaseFiles(building);
  return status;
}

}  // namespace talmidor