// The server connection made again after a loss, when the call that met it may run again;
// the rest of ServerConnection is in server_connection.cpp.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "store/process_state.h"
#include "store/record_cursor.h"
#include "store/server_connection.h"

namespace talmidor {

namespace {

// A statement that only reads or takes (or lets go of) locks: our writes begin with INSERT,
// UPDATE, DELETE or WITH, and a transaction's statements are never repeated anyway.
bool readsOnly(const std::string& sql) {
  return sql.rfind("SELECT ", 0) == 0 && sql.find(';') == std::string::npos;
}

}  // namespace

bool ServerConnection::mayResume(const std::string& sql, bool wasLost, bool idle) const {
  if (wasLost || !established_ || reconnecting_ || gaveUp_ || reconnectLimit_.count() <= 0) {
    return false;
  }
  // A transaction of the record manager's, even one that has written nothing yet, is the
  // caller's promise of all or nothing: it is never carried over to another session.
  return idle && readsOnly(sql) && storeProcessState().holdsOnlySharedServerLocks();
}

bool ServerConnection::pauseReconnecting(Clock::time_point started, Clock::time_point until,
                                         bool& told) {
  using std::chrono::milliseconds;
  constexpr milliseconds kTick{100};
  for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(kTick, until - now));
    if (waitHook_ == nullptr || Clock::now() - started < std::chrono::seconds(1)) continue;
    told = true;
    if (!waitHook_(ServerWait::Reconnecting)) return false;
  }
  return true;
}

bool ServerConnection::reconnect() {
  using std::chrono::milliseconds;
  reconnecting_ = true;
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + reconnectLimit_;
  const std::string conninfo = connection_;
  const std::string schema = schema_;
  milliseconds pause{100};
  bool told = false;
  bool done = false;
  while (pauseReconnecting(started, std::min(Clock::now() + pause, deadline), told)) {
    if (connect(conninfo, schema) == kStatusOk) {
      // False when another session took one of our files for itself meanwhile.
      done = retakeFileLocks();
      break;
    }
    if (Clock::now() >= deadline) break;
    pause = std::min(pause * 2, milliseconds(2000));
  }
  if (told && waitHook_ != nullptr) waitHook_(ServerWait::Over);
  reconnecting_ = false;
  if (!done) {
    close();
    lost_ = true;
    return false;
  }
  ++reconnections_;
  // The server's rows may have changed meanwhile: what was read ahead is read again.
  RecordCursor::forgetWhatWasRead();
  return true;
}

bool ServerConnection::retakeFileLocks() {
  for (const auto& [key, locks] : storeProcessState().serverLocks) {
    if (locks.shared == 0) continue;
    // Session locks stack: each open handle lets go of its own when it closes.
    ServerResult got;
    if (runOnce("SELECT bool_and(pg_try_advisory_lock_shared($1, 0)) FROM generate_series(1, $2)",
                {ServerParam::int4(key), ServerParam::int4(locks.shared)}, got) != kStatusOk ||
        got.rows() != 1 || got.number(0, 0) != 1) {
      return false;
    }
  }
  return true;
}

}  // namespace talmidor
