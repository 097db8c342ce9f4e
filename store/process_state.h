#pragma once
// The store's process-wide objects, in one record so that they are destroyed in a defined
// order, the reverse of its members: the record manager's open handles first, which close
// their files (taking them out of the list of open files and releasing their locks), then
// those lists. A program that ends with data files open (through exit, or main returning
// early) therefore ends cleanly.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "store/server_connection.h"
#include "store/store_engine.h"

namespace talmidor {

// A record lock as the operating system knows it: device, inode, record position.
using LockId = std::tuple<uint64_t, uint64_t, uint32_t>;

struct OpenHandle {
  uint32_t id = 0;
  std::unique_ptr<StoreFile> file;
  bool inTransaction = false;
};

// The files open through the record manager in this process.
struct RecordManagerState {
  std::vector<OpenHandle> handles;
  uint32_t nextId = 1;
  bool inTransaction = false;
  std::string rawKey;  // scratch
};

// The locks the handles of this process hold on one data table of the server: the server lets
// one connection take the same lock again, so conflicts between handles of this process are
// answered here.
struct ServerTableLocks {
  int shared = 0;
  int prefetched = 0;  // shared locks taken ahead for opens to come (see ServerPrefetchedFile)
  bool exclusive = false;
  std::map<uint32_t, const void*> records;  // position, holding handle
};

// A data file on the server whose catalogue row was read, and whose shared file lock was
// taken, ahead of its open, together with the other files a program opens at start-up: the
// open is then answered from here. The lock keeps the file from being made anew meanwhile.
struct ServerPrefetchedFile {
  int32_t id = 0;
  int32_t lockKey = 0;  // 0: its table is missing
  bool locked = false;
  bool mayWrite = false;  // the role may change the file's records
  std::string block;
  uint32_t records = 0;
  std::string distinctValues;  // comma-separated, one per key
  std::chrono::steady_clock::time_point readAt;
};

struct StoreProcessState {
  // The connection to the data server, and the server locks of this process per data table
  // (handles on the server release theirs through the connection as they close).
  ServerConnection serverConnection;
  std::map<int32_t, ServerTableLocks> serverLocks;
  std::map<std::string, ServerPrefetchedFile> serverPrefetched;  // by name on the server
  // Record locks held by the handles of this process, with the number of holders (one,
  // since they exclude each other). It mirrors what the operating system holds for this
  // process and empties itself as the handles close; it only serves to refuse a wait that
  // could never end.
  std::map<LockId, int> heldLocks;
  // The SQLite files open in this process, for letting go of their old snapshots.
  std::vector<StoreFile*> openSqliteFiles;
  // Declared last: destroyed first.
  RecordManagerState recordManager;

  // Whether the process holds nothing on the server that a new session could not take again:
  // no record lock, no exclusive file lock, no transaction of the record manager's (a lost
  // session took them with it, so a loss is final then).
  bool holdsOnlySharedServerLocks() const;
};

StoreProcessState& storeProcessState();

}  // namespace talmidor
