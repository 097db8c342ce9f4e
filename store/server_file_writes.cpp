// The writes of a server file: each a transaction of its own (or a savepoint inside the
// record manager's transaction), its statements sent together where they can be, and the
// record manager's transactions.

#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/server_bulk_insert.h"
#include "store/server_file.h"

namespace talmidor {

int16_t ServerFile::beginWrite() {
  if (readOnly_) return kStatusAccessDenied;
  dropRun();
  noteWrite();
  return script(db().inTransaction ? "SAVEPOINT write_op" : "BEGIN");
}

int16_t ServerFile::endWrite(int16_t status) {
  noteWrite();
  ServerConnection& c = db();
  if (status == kStatusServerLost) return status;
  if (c.inTransaction) {
    int16_t s =
        script(status == kStatusOk ? "RELEASE SAVEPOINT write_op"
                                   : "ROLLBACK TO SAVEPOINT write_op; RELEASE SAVEPOINT write_op");
    return status != kStatusOk ? status : s;
  }
  if (status != kStatusOk) {
    script("ROLLBACK");
    return status;
  }
  int16_t s = script("COMMIT");
  if (s != kStatusOk && s != kStatusServerLost) script("ROLLBACK");
  return s;
}

namespace {

// The write's first statement: waits for the catalogue row (writers of one file take turns)
// and, for an update or a delete, checks that no other process holds the record's lock.
std::string lockForWriteSql(const std::string& schema) {
  return "SELECT pg_try_advisory_xact_lock($2, $3) FROM " + schema +
         ".talmidor_files WHERE id = $1 FOR UPDATE";
}

int16_t lockForWriteStatus(const ServerResult& got) {
  if (got.rows() != 1) return kStatusNotADataFile;
  return got.number(0, 0) ? kStatusOk : kStatusRecordLocked;
}

}  // namespace

int16_t ServerFile::lockForWrite(uint32_t position) {
  ServerResult got;
  if (int16_t s =
          run(lockForWriteSql(db().schema()),
              {ServerParam::int4(id_), ServerParam::int4(lockKey_), ServerParam::int4(position)},
              got)) {
    return s;
  }
  return lockForWriteStatus(got);
}

ServerStatement ServerFile::changeStatement(Change kind, uint32_t position, std::string_view data,
                                            const KeyForms* after, const KeyForms* before) const {
  ServerStatement st;
  st.sql = changeSql_[static_cast<int>(kind)];
  st.params = {ServerParam::int4(position),
               kind == Change::Delete ? ServerParam::null() : ServerParam::of(data),
               ServerParam::int4(id_)};
  for (size_t k = 0; k < def_.keys.size(); ++k) {
    bool hasNew = after != nullptr && after->present[k];
    bool hasOld = before != nullptr && before->present[k];
    st.params.push_back(hasNew ? ServerParam::of(after->forms[k]) : ServerParam::null());
    st.params.push_back(hasOld ? ServerParam::of(before->forms[k]) : ServerParam::null());
  }
  return st;
}

int16_t ServerFile::change(Change kind, uint32_t position, std::string_view data,
                           const KeyForms* after, const KeyForms* before) {
  ServerStatement st = changeStatement(kind, position, data, after, before);
  return run(st.sql, st.params);
}

int16_t ServerFile::appendRow(std::string_view record, const KeyForms& forms, uint32_t& position) {
  if (int16_t s = beginWrite()) return s;
  ServerResult got;
  int16_t status = run("UPDATE " + db().schema() +
                           ".talmidor_files SET last_position = last_position + 1 WHERE id = $1"
                           " RETURNING last_position",
                       {ServerParam::int4(id_)}, got);
  int64_t next = 0;
  if (status == kStatusOk) {
    next = got.rows() == 1 ? got.number(0, 0) : 0;
    if (next == 0) status = kStatusNotADataFile;
    if (next > kLastPosition) status = kStatusDiskFull;
  }
  if (status == kStatusOk) {
    status = change(Change::Insert, static_cast<uint32_t>(next), record, &forms, nullptr);
  }
  if (int16_t s = endWrite(status)) return s;
  position = static_cast<uint32_t>(next);
  return kStatusOk;
}

// Many records in one write: their positions taken together and the catalogue row changed
// twice whatever their number, the rows in batches (store/server_bulk_insert.h).
int16_t ServerFile::appendRows(std::string_view records, size_t count, size_t& done,
                               uint32_t& last) {
  done = 0;
  if (int16_t s = beginWrite()) return s;
  ServerResult got;
  const std::string catalogue = db().schema() + ".talmidor_files";
  int16_t status =
      run("UPDATE " + catalogue +
              " SET last_position = last_position + $2 WHERE id = $1 RETURNING last_position",
          {ServerParam::int4(id_), ServerParam::int8(static_cast<int64_t>(count))}, got);
  int64_t end = 0;
  if (status == kStatusOk) {
    end = got.rows() == 1 ? got.number(0, 0) : 0;
    if (end == 0) status = kStatusNotADataFile;
    if (end > kLastPosition) status = kStatusDiskFull;
  }
  std::vector<int64_t> added;
  size_t refused = 0;
  if (status == kStatusOk) {
    const int64_t first = end - static_cast<int64_t>(count) + 1;
    status = insertRows({db(), def_, table_}, records, count, first, added, refused);
  }
  if (status == kStatusOk) {
    std::string sql = "UPDATE " + catalogue + " SET records = records + ";
    sql += std::to_string(count);
    for (size_t k = 0; k < added.size(); ++k) {
      sql += k ? ", " : ", distinct_values = ARRAY[";
      sql += "distinct_values[";
      sql += std::to_string(k + 1);
      sql += "] + ";
      sql += std::to_string(added[k]);
    }
    if (!added.empty()) sql += "]::int8[]";
    sql += " WHERE id = ";
    sql += std::to_string(id_);
    status = script(sql);
  }
  if (int16_t s = endWrite(status)) {
    done = refused;
    return s;
  }
  done = count;
  last = static_cast<uint32_t>(end);
  return kStatusOk;
}

int16_t ServerFile::beginChange(uint32_t position) {
  if (int16_t s = checkInProcessLock(position)) return s;
  if (readOnly_) return kStatusAccessDenied;
  dropRun();
  storedRead_ = false;
  writePending_ = false;
  beginDeferred_ = false;
  // The record this handle read under its own lock, with no write since, is as stored: the
  // transaction, the writers' turn and the write then all go out together in endChange.
  if (lockedRead_ && lockedReadAt_ == position && lockedReadGeneration_ == writeGeneration() &&
      holdsRecord(position) && fresh_.position == position) {
    noteWrite();
    beginDeferred_ = true;
    storedRead_ = true;
    storedAt_ = position;
    storedFound_ = true;
    storedData_ = fresh_.data;
    return kStatusOk;
  }
  noteWrite();
  return beginStoredChange(position);
}

int16_t ServerFile::beginStoredChange(uint32_t position) {
  // The transaction, the write's lock and the record as stored go out together; the read
  // comes after the lock, so it sees what the writer before this one committed.
  std::vector<ServerStatement> statements{
      {db().inTransaction ? "SAVEPOINT write_op" : "BEGIN", {}},
      {lockForWriteSql(db().schema()),
       {ServerParam::int4(id_), ServerParam::int4(lockKey_), ServerParam::int4(position)}},
      {storedSql_, {ServerParam::int4(position)}}};
  std::vector<ServerResult> results(statements.size());
  size_t failedAt = 0;
  // The writers' turn may wait for another writer: the answer is awaited asleep.
  int16_t status = pipeline(statements, results, failedAt, true);
  // Nothing was begun when the first statement failed.
  if (status != kStatusOk && failedAt == 0) return status;
  if (status == kStatusOk) status = lockForWriteStatus(results[1]);
  if (status != kStatusOk) return endWrite(status);
  storedRead_ = true;
  storedAt_ = position;
  storedFound_ = results[2].rows() > 0;
  if (storedFound_) storedData_.assign(results[2].bytes(0, 0));
  return kStatusOk;
}

int16_t ServerFile::readStored(uint32_t position, std::string& data) {
  if (storedRead_ && storedAt_ == position) {
    storedRead_ = false;
    if (!storedFound_) return kStatusInvalidPositioning;
    data = storedData_;
    return kStatusOk;
  }
  ServerResult found;
  if (int16_t s = run(storedSql_, {ServerParam::int4(position)}, found)) return s;
  if (found.rows() == 0) return kStatusInvalidPositioning;
  data.assign(found.bytes(0, 0));
  return kStatusOk;
}

int16_t ServerFile::writeChange(RowChange kind, uint32_t position, std::string_view record,
                                const KeyForms& before, const KeyForms& after) {
  // Sent with the commit in endChange; the views it holds live until then.
  write_ = kind == RowChange::Delete
               ? changeStatement(Change::Delete, position, {}, nullptr, &before)
               : changeStatement(Change::Update, position, record, &after, &before);
  writeAt_ = position;
  writeKind_ = kind == RowChange::Delete ? Change::Delete : Change::Update;
  writeRecord_ = record;
  writeAfter_ = &after;
  keysKept_ = kind != RowChange::Delete;
  for (size_t k = 0; keysKept_ && k < def_.keys.size(); ++k) {
    keysKept_ = before.present[k] == after.present[k] && before.forms[k] == after.forms[k];
  }
  writePending_ = true;
  return kStatusOk;
}

int16_t ServerFile::endChange(int16_t status) {
  storedRead_ = false;
  const bool pending = writePending_;
  const bool deferred = beginDeferred_;
  writePending_ = false;
  beginDeferred_ = false;
  if (deferred && (!pending || status != kStatusOk)) {
    noteWrite();
    return status;  // nothing was sent
  }
  if (!pending || status != kStatusOk) return endWrite(status);
  noteWrite();
  return sendWrite(deferred);
}

std::vector<ServerStatement> ServerFile::writeStatements(bool deferred, size_t& checkAt,
                                                         size_t& writeAt) {
  ServerConnection& c = db();
  std::vector<ServerStatement> statements;
  checkAt = std::string::npos;
  writeAt = 0;
  if (deferred) statements.push_back({c.inTransaction ? "SAVEPOINT write_op" : "BEGIN", {}});
  if (deferred && keysKept_) {
    // An update that keeps every key under the record's own lock changes neither the
    // positions nor the counts: it needs no writers' turn and leaves the catalogue row alone,
    // and checks in the same statement that the record is still as read.
    checkAt = writeAt = 1;
    statements.push_back({keptKeysSql_,
                          {ServerParam::int4(writeAt_), ServerParam::of(writeRecord_),
                           ServerParam::of(storedData_)}});
  } else if (deferred) {
    statements.push_back(
        {"SELECT id FROM " + c.schema() + ".talmidor_files WHERE id = $1 FOR UPDATE",
         {ServerParam::int4(id_)}});
    checkAt = 2;
    statements.push_back({"SELECT 1 / count(*) FROM " + table_ + " WHERE pos = $1 AND data = $2",
                          {ServerParam::int4(writeAt_), ServerParam::of(storedData_)}});
    writeAt = 3;
    statements.push_back(std::move(write_));
  } else {
    statements.push_back(std::move(write_));  // begun with the change's first statements
  }
  statements.push_back({c.inTransaction ? "RELEASE SAVEPOINT write_op" : "COMMIT", {}});
  return statements;
}

int16_t ServerFile::sendWrite(bool deferred) {
  ServerConnection& c = db();
  // The write, its commit and the release of the record's lock, which a write that succeeds
  // gives up, in one round trip; with the transaction and the writers' turn before it when
  // those were left to go with it. The record's own lock keeps other writers off it, so the
  // turn needs no check of that lock; but another's write may have been committed after it
  // let go of the lock (inside its transaction) and after this handle read the record: the
  // check then fails, and the change is made again on the record as stored.
  size_t checkAt = 0;
  size_t writeAt = 0;
  std::vector<ServerStatement> statements = writeStatements(deferred, checkAt, writeAt);
  const bool unlock = holdsRecord(writeAt_);
  if (unlock) {
    statements.push_back({"SELECT pg_advisory_unlock($1, $2)",
                          {ServerParam::int4(lockKey_), ServerParam::int4(writeAt_)}});
  }
  std::vector<ServerResult> results(statements.size());
  size_t failedAt = 0;
  // A commit's answer, like the turn's, may be long in coming: awaited asleep, and kept out
  // of the connection's measure of its link.
  int16_t status = pipeline(statements, results, failedAt, true);
  if (status == kStatusServerLost) return status;
  if (status != kStatusOk && deferred && failedAt == 0) return status;  // nothing begun
  if (status != kStatusOk && failedAt == checkAt && c.lastState() == "22012") {
    endWrite(kStatusInvalidPositioning);
    return changeAsStored();
  }
  // The write failed, or the turn before it: undone as any failed write is.
  if (status != kStatusOk && failedAt <= writeAt) return endWrite(status);
  if (status != kStatusOk && failedAt == writeAt + 1) {
    script(c.inTransaction ? "ROLLBACK TO SAVEPOINT write_op; RELEASE SAVEPOINT write_op"
                           : "ROLLBACK");
    return status;
  }
  // Kept; the record's lock is gone with it (a failed release is the server's to end with
  // the session, as unlockRecord leaves it).
  if (unlock) storeProcessState().serverLocks[lockKey_].records.erase(writeAt_);
  return kStatusOk;
}

int16_t ServerFile::changeAsStored() {
  if (int16_t s = beginStoredChange(writeAt_)) return s;
  storedRead_ = false;
  if (!storedFound_) return endWrite(kStatusInvalidPositioning);
  formsOf(storedData_, asStoredForms_);
  const bool update = writeKind_ == Change::Update;
  for (size_t k = 0; update && k < def_.keys.size(); ++k) {
    const bool changed = asStoredForms_.present[k] != writeAfter_->present[k] ||
                         asStoredForms_.forms[k] != writeAfter_->forms[k];
    if (changed && !def_.keys[k].modifiable()) return endWrite(kStatusKeyNotModifiable);
  }
  write_ = changeStatement(writeKind_, writeAt_, writeRecord_, update ? writeAfter_ : nullptr,
                           &asStoredForms_);
  return sendWrite(false);
}

int16_t ServerFile::beginTransaction() {
  if (db().lost()) return kStatusServerLost;
  if (readOnly_) return kStatusAccessDenied;
  if (inTransaction_) return kStatusTransactionActive;
  // The process has one connection, so one transaction holds the writes to every file.
  if (!db().inTransaction) {
    if (int16_t s = script("BEGIN")) return s;
    db().inTransaction = true;
  }
  inTransaction_ = true;
  return kStatusOk;
}

int16_t ServerFile::commitTransaction() {
  if (!inTransaction_) return kStatusNoTransaction;
  inTransaction_ = false;
  noteWrite();
  if (!db().inTransaction) return db().lost() ? kStatusServerLost : kStatusOk;
  db().inTransaction = false;
  int16_t s = script("COMMIT");
  if (s != kStatusOk && s != kStatusServerLost) script("ROLLBACK");
  return s;
}

int16_t ServerFile::rollbackTransaction() {
  if (!inTransaction_) return kStatusNoTransaction;
  inTransaction_ = false;
  noteWrite();
  if (!db().inTransaction) return db().lost() ? kStatusServerLost : kStatusOk;
  db().inTransaction = false;
  return script("ROLLBACK");
}

}  // namespace talmidor
