// The record locks of a server file: taken alone, or together with the read under them in
// one round trip, and let go; the rest of ServerFile is in server_file.cpp and
// server_file_writes.cpp.

#include <map>
#include <utility>

#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/server_file.h"

namespace talmidor {

namespace {

std::map<int32_t, ServerTableLocks>& heldLocks() {
  return storeProcessState().serverLocks;
}

// An explicit lock wait lifts the writers' timeout and puts it back as it was (RESET would put
// the server's default, no limit at all, in its place).
constexpr const char* kLiftWritersTimeout =
    "SELECT set_config('talmidor.lock_timeout', current_setting('lock_timeout'), false),"
    " set_config('lock_timeout', '0', false)";
constexpr const char* kRestoreWritersTimeout =
    "SELECT set_config('lock_timeout', current_setting('talmidor.lock_timeout'), false)";

}  // namespace

int16_t ServerFile::lockedRowAt(int keyNo, uint32_t position, bool wait, FoundRow& row,
                                bool& locked) {
  locked = false;
  // Holding a record takes no right on the server: a role that may only read must not.
  if (!mayWrite_) return kStatusAccessDenied;
  auto held = heldLocks()[lockKey_].records.find(position);
  // A lock that this process answers itself goes the long way.
  lockedRead_ = false;
  if (held != heldLocks()[lockKey_].records.end()) {
    int16_t status = RecordCursor::lockedRowAt(keyNo, position, wait, row, locked);
    if (status == kStatusOk) noteLockedRead(position);
    return status;
  }
  // The lock and the read under it in one round trip: the read is a statement of its own, so
  // it sees what the lock's last holder committed before letting go. An explicit wait is the
  // one call that may block without a limit (a deadlock ends it): the writers' timeout is
  // lifted around it and put back as it was, and taken back with the rest if the wait fails.
  const std::vector<ServerParam> key{ServerParam::int4(lockKey_), ServerParam::int4(position)};
  std::vector<ServerResult> results;
  size_t lockAt = 0, readAt = 0;
  int16_t status = kStatusOk;
  if (int16_t s = lockAndRead(
          {wait ? "SELECT pg_advisory_lock($1, $2), true" : "SELECT pg_try_advisory_lock($1, $2)",
           key},
          {atPositionSql_[keyNo], {ServerParam::int4(position)}}, wait, results, lockAt, readAt,
          status)) {
    return s;
  }
  const ServerResult& got = results[lockAt];
  if (got.rows() != 1 || got.number(0, wait ? 1 : 0) == 0) {
    return status == kStatusOk ? kStatusRecordLocked : status;
  }
  heldLocks()[lockKey_].records[position] = this;
  locked = true;
  if (status != kStatusOk) return status;
  if (results[readAt].rows() == 0) return kStatusInvalidRecordPosition;
  keepFresh(position, results[readAt], row);
  noteLockedRead(position);
  return kStatusOk;
}

int16_t ServerFile::lockedFirstRow(int keyNo, SeekMode mode, const SeekStart& start, bool wait,
                                   FoundRow& row, bool& vanished) {
  if (!mayWrite_) return kStatusAccessDenied;
  if (mode != SeekMode::Equal) return kNotOffered;
  dropRun();
  lockedRead_ = false;
  // The search again is a statement of its own: it sees the record as its lock's last holder
  // left it, and whether it is still the first with the key.
  std::vector<ServerResult> results;
  size_t lockAt = 0, readAt = 0;
  int16_t status = kStatusOk;
  if (int16_t s = lockAndRead({wait ? waitLockEqualSql_[keyNo] : tryLockEqualSql_[keyNo],
                               {ServerParam::of(start.bound), ServerParam::int4(lockKey_)}},
                              {equalSql_[keyNo], {ServerParam::of(start.bound)}}, wait, results,
                              lockAt, readAt, status)) {
    return s;
  }
  const ServerResult& got = results[lockAt];
  if (got.rows() == 0) return status == kStatusOk ? kStatusEndOfFile : status;
  const auto position = static_cast<uint32_t>(got.number(0, 0));
  if (got.number(0, wait ? 2 : 1) == 0) return status == kStatusOk ? kStatusRecordLocked : status;
  // A lock this process held already is now held twice on the server: once is given back.
  auto& records = heldLocks()[lockKey_].records;
  auto held = records.find(position);
  const bool taken = held == records.end();
  if (!taken) {
    run("SELECT pg_advisory_unlock($1, $2)",
        {ServerParam::int4(lockKey_), ServerParam::int4(position)});
    if (held->second != this) return kStatusRecordLocked;
  } else {
    records[position] = this;
  }
  const ServerResult& now = results[readAt];
  if (status != kStatusOk || now.rows() == 0 || now.number(0, 0) != position) {
    if (taken) unlockRecord(position);
    vanished = status == kStatusOk;
    return status;
  }
  keepFresh(position, now, row);
  noteLockedRead(position);
  return kStatusOk;
}

int16_t ServerFile::lockAndRead(ServerStatement lock, ServerStatement read, bool wait,
                                std::vector<ServerResult>& results, size_t& lockAt, size_t& readAt,
                                int16_t& status) {
  std::vector<ServerStatement> statements;
  if (wait) statements.push_back({kLiftWritersTimeout, {}});
  lockAt = statements.size();
  statements.push_back(std::move(lock));
  if (wait) statements.push_back({kRestoreWritersTimeout, {}});
  readAt = statements.size();
  statements.push_back(std::move(read));
  results = std::vector<ServerResult>(statements.size());
  size_t failedAt = 0;
  status = pipeline(statements, results, failedAt, wait);
  if (status != kStatusOk && failedAt <= lockAt) {
    // A lock the server would not grant in time is held by another.
    return status == kStatusFileLocked ? kStatusRecordLocked : status;
  }
  return kStatusOk;
}

void ServerFile::noteLockedRead(uint32_t position) {
  lockedRead_ = true;
  lockedReadAt_ = position;
  lockedReadGeneration_ = writeGeneration();
}

int16_t ServerFile::checkInProcessLock(uint32_t position) const {
  auto table = heldLocks().find(lockKey_);
  if (table == heldLocks().end()) return kStatusOk;
  auto it = table->second.records.find(position);
  return it != table->second.records.end() && it->second != this ? kStatusRecordLocked : kStatusOk;
}

bool ServerFile::holdsRecord(uint32_t position) const {
  auto table = heldLocks().find(lockKey_);
  if (table == heldLocks().end()) return false;
  auto it = table->second.records.find(position);
  return it != table->second.records.end() && it->second == this;
}

int16_t ServerFile::lockRecord(uint32_t position, bool wait) {
  ServerTableLocks& locks = heldLocks()[lockKey_];
  auto it = locks.records.find(position);
  if (it != locks.records.end()) {
    // A wait for another handle of this process could never end.
    return it->second == this ? kStatusOk : kStatusRecordLocked;
  }
  if (!mayWrite_) return kStatusAccessDenied;
  ServerResult got;
  int16_t status;
  std::vector<ServerParam> params{ServerParam::int4(lockKey_), ServerParam::int4(position)};
  if (wait) {
    // An explicit wait is the one call that may block without a limit; a deadlock ends it.
    ServerConnection::UnlimitedWait unlimited(db());
    status = script(kLiftWritersTimeout);
    if (status == kStatusOk) {
      status = run("SELECT pg_advisory_lock($1, $2), true", params, got);
      int16_t reset = script(kRestoreWritersTimeout);
      if (status == kStatusOk) status = reset;
    }
  } else {
    status = run("SELECT pg_try_advisory_lock($1, $2)", params, got);
  }
  // A lock the server would not grant in time is held by another; any other failure is told
  // as it is.
  if (status == kStatusFileLocked) return kStatusRecordLocked;
  if (status != kStatusOk) return status;
  if (got.number(0, wait ? 1 : 0) == 0) return kStatusRecordLocked;
  locks.records[position] = this;
  return kStatusOk;
}

void ServerFile::unlockRecord(uint32_t position) {
  auto table = heldLocks().find(lockKey_);
  if (table == heldLocks().end()) return;
  auto it = table->second.records.find(position);
  if (it == table->second.records.end() || it->second != this) return;
  // Still counted as held while the server lets go of it: a connection lost at this moment
  // took a lock with it, which is never made good by connecting again.
  if (db().connected()) {
    run("SELECT pg_advisory_unlock($1, $2)",
        {ServerParam::int4(lockKey_), ServerParam::int4(position)});
  }
  heldLocks()[lockKey_].records.erase(position);
}

}  // namespace talmidor
