#pragma once
// The calls under the store that can fail for reasons outside it, in the way of leveldb's
// Env: the SQLite engine's statements (begin, write, commit, read), the fcntl locks of the
// lock file and the server engine's statements go through storeEnv(). The real environment
// makes the calls; tests put in one that makes chosen calls fail (a full disk, a commit that
// fails, a database busy beyond its timeout, an I/O error from a lock, a server connection
// lost), so that what the store answers then is tested on both engines.

#include <cstdint>
#include <string>
#include <vector>

#include "store/server_connection.h"

struct sqlite3;
struct sqlite3_stmt;
struct flock;

namespace talmidor {

class StoreEnv {
 public:
  virtual ~StoreEnv() = default;
  // sqlite3_exec of a statement without rows (BEGIN, COMMIT, ROLLBACK, PRAGMA).
  virtual int execute(sqlite3* db, const char* sql);
  // sqlite3_step of a prepared statement.
  virtual int step(sqlite3_stmt* statement);
  // fcntl(fd, command, lock) for the record and file locks; -1 with errno on failure.
  virtual int lockControl(int fd, int command, flock* lock);
  // ServerConnection::run and ServerConnection::script of the server engine's statements.
  virtual int16_t serverRun(ServerConnection& connection, const std::string& sql,
                            const std::vector<ServerParam>& params, ServerResult& out);
  virtual int16_t serverScript(ServerConnection& connection, const std::string& sql);
  // ServerConnection::pipeline.
  virtual int16_t serverPipeline(ServerConnection& connection,
                                 const std::vector<ServerStatement>& statements,
                                 std::vector<ServerResult>& results, size_t& failedAt,
                                 bool mayWait);
};

StoreEnv& storeEnv();
// Puts env in place of the real calls; nullptr puts the real ones back.
void setStoreEnv(StoreEnv* env);

// What a fault stands for. On the server a full disk is status 18, an I/O error 2 and a busy
// database 85, as the server's own errors of those kinds are told; a lost connection closes
// the connection before the statement goes out (on SQLite it is an I/O error).
enum class StoreFault { diskFull, ioError, busy, connectionLost };

// An environment for tests that makes chosen calls fail and passes the others on: the nth
// statement (1 for the next) whose SQL begins with a prefix gives a fault instead of running,
// and lock calls (fcntl, or a server statement that takes an advisory lock) fail with an I/O
// error while failLocks is set. Installed for its lifetime.
class FaultyStoreEnv : public StoreEnv {
 public:
  FaultyStoreEnv();
  ~FaultyStoreEnv() override;
  FaultyStoreEnv(const FaultyStoreEnv&) = delete;
  FaultyStoreEnv& operator=(const FaultyStoreEnv&) = delete;

  void failStatement(const std::string& sqlPrefix, int nth, StoreFault fault);
  void failLocks(bool on) { failLocks_ = on; }
  int faultsGiven() const { return faultsGiven_; }

  int execute(sqlite3* db, const char* sql) override;
  int step(sqlite3_stmt* statement) override;
  int lockControl(int fd, int command, flock* lock) override;
  int16_t serverRun(ServerConnection& connection, const std::string& sql,
                    const std::vector<ServerParam>& params, ServerResult& out) override;
  int16_t serverScript(ServerConnection& connection, const std::string& sql) override;
  // The statements one by one, so that each can be the one to fail.
  int16_t serverPipeline(ServerConnection& connection,
                         const std::vector<ServerStatement>& statements,
                         std::vector<ServerResult>& results, size_t& failedAt,
                         bool mayWait) override;

 private:
  // Whether this statement is the one to fail (counting it).
  bool isFaulty(const char* sql);
  // The fault's SQLite result code when this statement is the one to fail; 0 otherwise.
  int faultFor(const char* sql);
  // The fault's status when this server statement is the one to fail; 0 otherwise (a lost
  // connection is closed here and the statement then answers for itself).
  int16_t serverFaultFor(ServerConnection& connection, const std::string& sql);

  StoreEnv* previous_;
  std::string prefix_;
  int remaining_ = 0;
  StoreFault fault_ = StoreFault::ioError;
  bool failLocks_ = false;
  int faultsGiven_ = 0;
};

}  // namespace talmidor
