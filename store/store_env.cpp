/*
 * Routes the store's failure-prone calls through a replaceable environment; the real one calls
 * SQLite, fcntl and the server connection directly. A FaultyStoreEnv installs itself when
 * constructed and remembers the environment it replaced. Each of its overrides first checks
 * whether this call is the armed one to fail and otherwise hands it to that previous environment.
 * Instances must be destroyed in the reverse order of their construction, because each one puts
 * back the environment it found.
 */
#include "store/store_env.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <cctype>
#include <cerrno>

#include "store/record_manager.h"

namespace talmidor {

namespace {

StoreEnv realStoreEnv;
StoreEnv* currentStoreEnv = &realStoreEnv;

// Whether sql begins with prefix, ignoring leading blanks and letter case.
bool beginsWith(const char* sql, const std::string& prefix) {
  // A null text never matches, and an empty prefix matches any other text.
  if (sql == nullptr) return false;
  while (*sql == ' ' || *sql == '\n' || *sql == '\t') ++sql;
  for (char wanted : prefix) {
    // When sql ends before the prefix does, it is shorter than the prefix, so there is no match.
    if (*sql == '\0' || std::toupper(static_cast<unsigned char>(*sql)) !=
                            std::toupper(static_cast<unsigned char>(wanted))) {
      return false;
    }
    ++sql;
  }
  return true;
}

// Whether a server statement takes an advisory lock (a file or record lock, or a record's lock
// for one write), which failLocks makes fail.
bool takesLock(const std::string& sql) {
  return sql.find("advisory_lock") != std::string::npos ||
         sql.find("advisory_xact_lock") != std::string::npos;
}

}  // namespace

int StoreEnv::execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int StoreEnv::step(sqlite3_stmt* statement) {
  return sqlite3_step(statement);
}

int StoreEnv::lockControl(int fd, int command, flock* lock) {
  return ::fcntl(fd, command, lock);
}

int16_t StoreEnv::serverRun(ServerConnection& connection, const std::string& sql,
                            const std::vector<ServerParam>& params, ServerResult& out) {
  return connection.run(sql, params, out);
}

int16_t StoreEnv::serverScript(ServerConnection& connection, const std::string& sql) {
  return connection.script(sql);
}

int16_t StoreEnv::serverPipeline(ServerConnection& connection,
                                 const std::vector<ServerStatement>& statements,
                                 std::vector<ServerResult>& results, size_t& failedAt,
                                 bool mayWait) {
  return connection.pipeline(statements, results, failedAt, mayWait);
}

StoreEnv& storeEnv() {
  return *currentStoreEnv;
}

void setStoreEnv(StoreEnv* env) {
  // Null puts the real environment back, so storeEnv() never yields a null reference.
  currentStoreEnv = env != nullptr ? env : &realStoreEnv;
}

FaultyStoreEnv::FaultyStoreEnv() : previous_(&storeEnv()) {
  setStoreEnv(this);
}

FaultyStoreEnv::~FaultyStoreEnv() {
  setStoreEnv(previous_);
}

void FaultyStoreEnv::failStatement(const std::string& sqlPrefix, int nth, StoreFault fault) {
  // Arming replaces any earlier fault that has not fired yet.
  prefix_ = sqlPrefix;
  remaining_ = nth;
  fault_ = fault;
}

bool FaultyStoreEnv::isFaulty(const char* sql) {
  // The count goes down only on a matching statement: with nth 2, the first match runs normally
  // and the second fails. Once remaining_ reaches 0, nothing more fails until failStatement is
  // called again.
  if (remaining_ <= 0 || !beginsWith(sql, prefix_) || --remaining_ > 0) return false;
  ++faultsGiven_;
  return true;
}

int FaultyStoreEnv::faultFor(const char* sql) {
  if (!isFaulty(sql)) return 0;
  switch (fault_) {
    case StoreFault::diskFull:
      return SQLITE_FULL;
    case StoreFault::busy:
      return SQLITE_BUSY;
    case StoreFault::ioError:
    // SQLite has no connection to lose, so this fault is given as an I/O error.
    case StoreFault::connectionLost:
      break;
  }
  return SQLITE_IOERR;
}

int16_t FaultyStoreEnv::serverFaultFor(ServerConnection& connection, const std::string& sql) {
  // Lock failures are checked before the armed fault and do not use it up.
  if (failLocks_ && takesLock(sql)) {
    ++faultsGiven_;
    return kStatusIoError;
  }
  if (!isFaulty(sql.c_str())) return kStatusOk;
  switch (fault_) {
    case StoreFault::diskFull:
      return kStatusDiskFull;
    case StoreFault::busy:
      return kStatusFileLocked;
    case StoreFault::connectionLost:
      // The server ends the session as a broken network would: its locks and its open
      // transaction go with it.
      connection.close();
      // Success lets the statement go on to the closed connection, which answers it as lost.
      return kStatusOk;
    case StoreFault::ioError:
      break;
  }
  return kStatusIoError;
}

int16_t FaultyStoreEnv::serverRun(ServerConnection& connection, const std::string& sql,
                                  const std::vector<ServerParam>& params, ServerResult& out) {
  if (int16_t status = serverFaultFor(connection, sql)) return status;
  return previous_->serverRun(connection, sql, params, out);
}

int16_t FaultyStoreEnv::serverScript(ServerConnection& connection, const std::string& sql) {
  if (int16_t status = serverFaultFor(connection, sql)) return status;
  return previous_->serverScript(connection, sql);
}

int16_t FaultyStoreEnv::serverPipeline(ServerConnection& connection,
                                       const std::vector<ServerStatement>& statements,
                                       std::vector<ServerResult>& results, size_t& failedAt, bool) {
  // failedAt ends as the index of the failing statement, or as the count when every statement
  // succeeds. results must already hold one entry per statement, because it is indexed and never
  // grown.
  for (failedAt = 0; failedAt < statements.size(); ++failedAt) {
    const ServerStatement& st = statements[failedAt];
    if (int16_t status = serverRun(connection, st.sql, st.params, results[failedAt])) {
      return status;
    }
  }
  return kStatusOk;
}

int FaultyStoreEnv::execute(sqlite3* db, const char* sql) {
  if (int rc = faultFor(sql)) return rc;
  return previous_->execute(db, sql);
}

int FaultyStoreEnv::step(sqlite3_stmt* statement) {
  // The prefix is matched against the text the statement was prepared from.
  if (int rc = faultFor(sqlite3_sql(statement))) return rc;
  return previous_->step(statement);
}

int FaultyStoreEnv::lockControl(int fd, int command, flock* lock) {
  if (failLocks_) {
    // errno is set as a failing fcntl would set it.
    ++faultsGiven_;
    errno = EIO;
    return -1;
  }
  return previous_->lockControl(fd, command, lock);
}

}  // namespace talmidor
