#include "store/store_env.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <cctype>
#include <cerrno>

namespace talmidor {

namespace {

StoreEnv realStoreEnv;
StoreEnv* currentStoreEnv = &realStoreEnv;

// Whether sql begins with prefix, ignoring leading blanks and letter case.
bool beginsWith(const char* sql, const std::string& prefix) {
  if (sql == nullptr) return false;
  while (*sql == ' ' || *sql == '\n' || *sql == '\t') ++sql;
  for (char wanted : prefix) {
    if (*sql == '\0' || std::toupper(static_cast<unsigned char>(*sql)) !=
                            std::toupper(static_cast<unsigned char>(wanted))) {
      return false;
    }
    ++sql;
  }
  return true;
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

StoreEnv& storeEnv() {
  return *currentStoreEnv;
}

void setStoreEnv(StoreEnv* env) {
  currentStoreEnv = env != nullptr ? env : &realStoreEnv;
}

FaultyStoreEnv::FaultyStoreEnv() : previous_(&storeEnv()) {
  setStoreEnv(this);
}

FaultyStoreEnv::~FaultyStoreEnv() {
  setStoreEnv(previous_);
}

void FaultyStoreEnv::failStatement(const std::string& sqlPrefix, int nth, StoreFault fault) {
  prefix_ = sqlPrefix;
  remaining_ = nth;
  fault_ = fault;
}

int FaultyStoreEnv::faultFor(const char* sql) {
  if (remaining_ <= 0 || !beginsWith(sql, prefix_) || --remaining_ > 0) return 0;
  ++faultsGiven_;
  switch (fault_) {
    case StoreFault::diskFull:
      return SQLITE_FULL;
    case StoreFault::busy:
      return SQLITE_BUSY;
    case StoreFault::ioError:
      break;
  }
  return SQLITE_IOERR;
}

int FaultyStoreEnv::execute(sqlite3* db, const char* sql) {
  if (int rc = faultFor(sql)) return rc;
  return previous_->execute(db, sql);
}

int FaultyStoreEnv::step(sqlite3_stmt* statement) {
  if (int rc = faultFor(sqlite3_sql(statement))) return rc;
  return previous_->step(statement);
}

int FaultyStoreEnv::lockControl(int fd, int command, flock* lock) {
  if (failLocks_) {
    ++faultsGiven_;
    errno = EIO;
    return -1;
  }
  return previous_->lockControl(fd, command, lock);
}

}  // namespace talmidor
