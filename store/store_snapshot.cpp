/*
 * Begins and ends one transaction over every server data file on the shared server connection, and
 * lists the data files the server holds. The connection's inTransaction flag is the state these
 * calls share with the record manager. begin sets it only after the BEGIN succeeds.
 * endStoreTransaction clears it before anything else, so a lost connection or a failed commit
 * still leaves no transaction marked open.
 */
#include "store/store_snapshot.h"

#include <string>

#include "store/engine_selection.h"
#include "store/record_manager.h"
#include "store/server_connection.h"

namespace talmidor {

namespace {

int16_t begin(const std::string& sql) {
  if (!serverEngineInUse()) return kStatusInvalidOperation;
  ServerConnection& c = serverConnection();
  if (c.lost()) return kStatusServerLost;
  if (c.inTransaction) return kStatusTransactionActive;
  if (int16_t s = c.script(sql)) return s;
  // The record manager's writes then run as savepoints inside it, as in its own transaction.
  c.inTransaction = true;
  return kStatusOk;
}

}  // namespace

int16_t beginReadSnapshot() {
  return begin("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
}

int16_t beginStoreTransaction() {
  return begin("BEGIN");
}

int16_t endStoreTransaction(bool commit) {
  if (!serverEngineInUse()) return kStatusInvalidOperation;
  ServerConnection& c = serverConnection();
  if (!c.inTransaction) return kStatusNoTransaction;
  c.inTransaction = false;
  if (c.lost()) return kStatusServerLost;
  if (!commit) return c.script("ROLLBACK");
  int16_t s = c.script("COMMIT");
  // A failed COMMIT is followed by a ROLLBACK so that the session does not stay inside the failed
  // transaction; a lost connection has no transaction left to roll back.
  if (s != kStatusOk && s != kStatusServerLost) c.script("ROLLBACK");
  return s;
}

int16_t serverDataFiles(std::vector<std::string>& names) {
  names.clear();
  if (!serverEngineInUse()) return kStatusInvalidOperation;
  ServerConnection& c = serverConnection();
  ServerResult got;
  if (int16_t s =
          c.run("SELECT name FROM " + c.schema() + ".talmidor_files ORDER BY name", {}, got)) {
    return s;
  }
  for (int r = 0; r < got.rows(); ++r) names.emplace_back(got.bytes(r, 0));
  return kStatusOk;
}

}  // namespace talmidor
