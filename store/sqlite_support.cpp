/*
 * Sets SQLite up once per process, maps SQLite result codes to record manager statuses, and builds
 * statements, blobs and SQL text. A Statement is prepared at once, or is given a connection and
 * SQL text by prepareLater for get() to prepare on first use. prepareNow clears the stored
 * connection before it tries, so a statement that fails to prepare is tried only once.
 */
#include "store/sqlite_support.h"

#include "store/record_manager.h"

namespace talmidor {

void setUpSqlite() {
  // The static's initialiser runs once per process, even when several threads call this together.
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}

int16_t statusOfSqlite(int rc) {
  // Only the primary code in the low byte is compared, so an extended code such as
  // SQLITE_BUSY_SNAPSHOT maps as SQLITE_BUSY, and every SQLITE_IOERR_* code falls to the default.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kStatusOk;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kStatusFileLocked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kStatusAccessDenied;
    case SQLITE_FULL:
      return kStatusDiskFull;
    case SQLITE_CANTOPEN:
      return kStatusFileNotFound;
    default:
      return kStatusIoError;
  }
}

int Statement::prepare(sqlite3* db, const std::string& sql) {
  // Finalizing null does nothing; the earlier statement and any pending lazy preparation are both
  // dropped, so get() returns only what this call prepares.
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  db_ = nullptr;
  return sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
}

void Statement::prepareLater(sqlite3* db, std::string sql) {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  db_ = db;
  sql_ = std::move(sql);
}

void Statement::prepareNow() const {
  // Tried once: a statement that cannot be prepared stays null.
  sqlite3* db = db_;
  db_ = nullptr;
  sqlite3_prepare_v3(db, sql_.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
}

void bindBlob(sqlite3_stmt* stmt, int index, std::string_view bytes) {
  // A non-null pointer, or SQLite binds NULL.
  sqlite3_bind_blob(stmt, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
}

std::string_view columnBlob(sqlite3_stmt* stmt, int column) {
  const void* p = sqlite3_column_blob(stmt, column);
  // The length is read after the pointer, so it counts the bytes that pointer holds; a NULL column
  // gives a null pointer and so an empty view.
  int n = sqlite3_column_bytes(stmt, column);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n))
           : std::string_view();
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::string keyColumns(size_t keys, const std::string& prefix) {
  std::string out;
  // With keys 2 and prefix ", a." this gives ", a.k0, a.k1".
  for (size_t k = 0; k < keys; ++k) out += join({prefix, "k", std::to_string(k)});
  return out;
}

}  // namespace talmidor
