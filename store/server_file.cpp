#include "store/server_file.h"

#include <algorithm>
#include <map>
#include <utility>

#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/server_bulk_insert.h"
#include "store/sqlite_engine.h"
#include "store/store_env.h"

namespace talmidor {

namespace {

constexpr auto kFreshness = std::chrono::milliseconds(kSnapshotFreshnessMilliseconds);

std::string text(int64_t n) {
  return std::to_string(n);
}

std::map<int32_t, ServerTableLocks>& heldLocks() {
  return storeProcessState().serverLocks;
}

}  // namespace

int16_t openServerFile(const std::string& name, OpenMode mode, std::unique_ptr<StoreFile>& file) {
  auto opened = std::make_unique<ServerFile>();
  if (int16_t status = opened->open(name, mode)) return status;
  file = std::move(opened);
  return kStatusOk;
}

int16_t ServerFile::run(const std::string& sql, const std::vector<ServerParam>& params,
                        ServerResult& out) {
  return storeEnv().serverRun(db(), sql, params, out);
}

int16_t ServerFile::run(const std::string& sql, const std::vector<ServerParam>& params) {
  ServerResult ignored;
  return run(sql, params, ignored);
}

int16_t ServerFile::script(const std::string& sql) {
  return storeEnv().serverScript(db(), sql);
}

ServerFile::~ServerFile() {
  if (!opened_) return;
  ServerTableLocks& locks = heldLocks()[lockKey_];
  if (exclusive_) {
    locks.exclusive = false;
  } else {
    --locks.shared;
  }
  std::string sql =
      exclusive_ ? "SELECT pg_advisory_unlock($1, 0)" : "SELECT pg_advisory_unlock_shared($1, 0)";
  std::vector<ServerParam> params{ServerParam::int4(lockKey_)};
  for (auto it = locks.records.begin(); it != locks.records.end();) {
    if (it->second == this) {
      params.push_back(ServerParam::int4(it->first));
      sql += ", pg_advisory_unlock($1, $" + text(static_cast<int64_t>(params.size())) + ")";
      it = locks.records.erase(it);
    } else {
      ++it;
    }
  }
  if (locks.shared == 0 && !locks.exclusive && locks.records.empty()) heldLocks().erase(lockKey_);
  if (inTransaction_) rollbackTransaction();
  if (db().connected()) run(sql, params);
}

int16_t ServerFile::open(const std::string& name, OpenMode mode) {
  readOnly_ = mode == OpenMode::ReadOnly;
  exclusive_ = mode == OpenMode::Exclusive;
  ServerResult found;
  const std::string& schema = db().schema();
  // Whether this role may write the file comes with it: holding the file or a record takes
  // no right on the server, and a role that may only read must not block the writers.
  if (int16_t s = run("SELECT id, block, t::oid, has_table_privilege(t, 'UPDATE') FROM " + schema +
                          ".talmidor_files, to_regclass($2::text || '.f' || id) AS t"
                          " WHERE name = $1::text",
                      {ServerParam::text(name), ServerParam::text(schema)}, found)) {
    return s;
  }
  if (found.rows() == 0) return kStatusFileNotFound;
  if (found.isNull(0, 2)) return kStatusNotADataFile;
  mayWrite_ = found.number(0, 3) == 1;
  if (exclusive_ && !mayWrite_) return kStatusAccessDenied;
  id_ = static_cast<int32_t>(found.number(0, 0));
  std::string_view block = found.bytes(0, 1);
  if (parseCreationBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), def_) != 0) {
    return kStatusNotADataFile;
  }
  if (int16_t s = takeFileLock(static_cast<int32_t>(found.number(0, 2)))) return s;
  prepareSql();
  return kStatusOk;
}

int16_t ServerFile::takeFileLock(int32_t lockKey) {
  auto it = heldLocks().find(lockKey);
  if (it != heldLocks().end() && (it->second.exclusive || (exclusive_ && it->second.shared > 0))) {
    return kStatusFileLocked;
  }
  ServerResult got;
  if (int16_t s = run(exclusive_ ? "SELECT pg_try_advisory_lock($1, 0)"
                                 : "SELECT pg_try_advisory_lock_shared($1, 0)",
                      {ServerParam::int4(lockKey)}, got)) {
    return s;
  }
  if (got.number(0, 0) == 0) return kStatusFileLocked;
  lockKey_ = lockKey;
  ServerTableLocks& locks = heldLocks()[lockKey_];
  if (exclusive_) {
    locks.exclusive = true;
  } else {
    ++locks.shared;
  }
  opened_ = true;
  return kStatusOk;
}

void ServerFile::prepareSql() {
  const std::string& schema = db().schema();
  table_ = schema + ".f" + text(id_);
  storedSql_ = "SELECT data FROM " + table_ + " WHERE pos = $1";
  size_t keys = def_.keys.size();
  for (size_t k = 0; k < keys; ++k) {
    std::string col = "k" + text(static_cast<int64_t>(k));
    forwardSql_.push_back("SELECT pos, data, " + col + " FROM " + table_ + " WHERE (" + col +
                          ", pos) > ($1, $2) ORDER BY " + col + ", pos LIMIT $3");
    backwardSql_.push_back("SELECT pos, data, " + col + " FROM " + table_ + " WHERE (" + col +
                           ", pos) < ($1, $2) ORDER BY " + col + " DESC, pos DESC LIMIT $3");
    atPositionSql_.push_back("SELECT pos, data, " + col + " FROM " + table_ + " WHERE pos = $1");
  }
  // The writes: $1 position, $2 record, $3 file id, then per key its new and old collation
  // forms. d holds per key the change in the number of distinct values, seen before the
  // write (every part of one statement sees the same snapshot).
  std::string deltas = "SELECT 1 AS none";
  std::string counts;
  std::string columns, values, assignments;
  for (size_t k = 0; k < keys; ++k) {
    std::string col = "k" + text(static_cast<int64_t>(k));
    std::string a = "$" + text(static_cast<int64_t>(4 + 2 * k));
    std::string b = "$" + text(static_cast<int64_t>(5 + 2 * k));
    deltas += ", CASE WHEN " + a + " IS NOT DISTINCT FROM " + b + " THEN 0 ELSE (" + a +
              " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + table_ + " WHERE " + col + " = " + a +
              "))::int - (" + b + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + table_ +
              " WHERE " + col + " = " + b + " AND pos <> $1))::int END AS x" + text(k);
    counts += std::string(k ? ", " : "") + "distinct_values[" + text(k + 1) + "] + d.x" + text(k);
    columns += ", " + col;
    values += ", " + a;
    assignments += ", " + col + " = " + a;
  }
  std::string distinctSet = keys ? ", distinct_values = ARRAY[" + counts + "]::int8[]" : "";
  std::string catalogue = schema + ".talmidor_files";
  auto build = [&](const std::string& write, const char* records) {
    return "WITH d AS (" + deltas + "), w AS (" + write + "), c AS (UPDATE " + catalogue +
           " SET records = records + " + records + distinctSet +
           " FROM d WHERE id = $3) SELECT $2::bytea IS NULL";
  };
  changeSql_[0] = build(
      "INSERT INTO " + table_ + "(pos, data" + columns + ") VALUES ($1, $2" + values + ")", "1");
  changeSql_[1] =
      build("UPDATE " + table_ + " SET data = $2" + assignments + " WHERE pos = $1", "0");
  changeSql_[2] = build("DELETE FROM " + table_ + " WHERE pos = $1", "-1");
}

bool ServerFile::readAheadUsable(int keyNo, bool forward, Clock::time_point now) const {
  return aheadFollows_ && aheadKey_ == keyNo && aheadForward_ == forward &&
         aheadGeneration_ == writeGeneration() && now - aheadTime_ <= kFreshness;
}

void ServerFile::dropRun() {
  ahead_.clear();
  aheadNext_ = 0;
  aheadFollows_ = false;
}

int16_t ServerFile::fetch(int keyNo, bool forward, std::string_view bound, int64_t position,
                          int limit) {
  dropRun();
  ServerResult rows;
  const std::string& sql = forward ? forwardSql_[keyNo] : backwardSql_[keyNo];
  if (int16_t s =
          run(sql, {ServerParam::of(bound), ServerParam::int4(position), ServerParam::int8(limit)},
              rows)) {
    return s;
  }
  int n = rows.rows();
  ahead_.resize(static_cast<size_t>(n));
  for (int r = 0; r < n; ++r) {
    Row& row = ahead_[static_cast<size_t>(r)];
    row.position = static_cast<uint32_t>(rows.number(r, 0));
    row.data.assign(rows.bytes(r, 1));
    row.form.assign(rows.bytes(r, 2));
  }
  aheadComplete_ = n < limit;
  aheadKey_ = keyNo;
  aheadForward_ = forward;
  aheadTime_ = Clock::now();
  aheadGeneration_ = writeGeneration();
  return kStatusOk;
}

int16_t ServerFile::fetchMore(int keyNo, bool forward, std::string_view form, uint32_t position) {
  if (int16_t s = fetch(keyNo, forward, form, position, nextBatch_)) return s;
  nextBatch_ = std::min(nextBatch_ * 2, kLargestStepBatch);
  aheadFollows_ = true;
  return kStatusOk;
}

namespace {

void viewOf(const std::string& data, const std::string& form, bool hasKey, uint32_t position,
            FoundRow& row) {
  row.position = position;
  row.data = data;
  row.form = form;
  row.hasKey = hasKey;
}

}  // namespace

int16_t ServerFile::firstRow(int keyNo, SeekMode mode, const SeekStart& start, FoundRow& row) {
  // A search for a place in the key's order starts a browse and reads ahead as a step does.
  const bool browse = mode != SeekMode::Equal;
  if (int16_t s = fetch(keyNo, start.forward, start.bound, start.position,
                        browse ? kFirstStepBatch : kSearchBatch)) {
    return s;
  }
  if (ahead_.empty()) {
    dropRun();
    return kStatusEndOfFile;
  }
  const Row& first = ahead_[0];
  viewOf(first.data, first.form, first.hasKey, first.position, row);
  aheadNext_ = 1;
  aheadFollows_ = true;
  nextBatch_ = browse ? std::min(2 * kFirstStepBatch, kLargestStepBatch) : kFirstStepBatch;
  return kStatusOk;
}

int16_t ServerFile::nextRow(int keyNo, bool forward, std::string_view form, uint32_t position,
                            FoundRow& row) {
  if (!readAheadUsable(keyNo, forward, Clock::now())) {
    if (aheadFollows_ && (aheadKey_ != keyNo || aheadForward_ != forward)) {
      nextBatch_ = kFirstStepBatch;
    }
    if (int16_t s = fetchMore(keyNo, forward, form, position)) return s;
  } else if (aheadNext_ >= ahead_.size() && !aheadComplete_) {
    if (int16_t s = fetchMore(keyNo, forward, form, position)) return s;
  }
  if (aheadNext_ >= ahead_.size()) return kStatusEndOfFile;
  const Row& next = ahead_[aheadNext_++];
  viewOf(next.data, next.form, next.hasKey, next.position, row);
  return kStatusOk;
}

int16_t ServerFile::rowAt(int keyNo, uint32_t position, FoundRow& row) {
  ServerResult found;
  if (int16_t s = run(atPositionSql_[keyNo], {ServerParam::int4(position)}, found)) return s;
  if (found.rows() == 0) return kStatusInvalidRecordPosition;
  fresh_.position = position;
  fresh_.data.assign(found.bytes(0, 1));
  fresh_.hasKey = !found.isNull(0, 2);
  fresh_.form.assign(fresh_.hasKey ? found.bytes(0, 2) : std::string_view());
  viewOf(fresh_.data, fresh_.form, fresh_.hasKey, position, row);
  return kStatusOk;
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
    status = script("SET lock_timeout = 0");
    if (status == kStatusOk) {
      status = run("SELECT pg_advisory_lock($1, $2), true", params, got);
      int16_t reset = script("RESET lock_timeout");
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

int16_t ServerFile::lockForWrite(uint32_t position) {
  ServerResult got;
  std::string catalogue = db().schema() + ".talmidor_files";
  if (int16_t s =
          run("SELECT pg_try_advisory_xact_lock($2, $3) FROM " + catalogue +
                  " WHERE id = $1 FOR UPDATE",
              {ServerParam::int4(id_), ServerParam::int4(lockKey_), ServerParam::int4(position)},
              got)) {
    return s;
  }
  if (got.rows() != 1) return kStatusNotADataFile;
  return got.number(0, 0) ? kStatusOk : kStatusRecordLocked;
}

int16_t ServerFile::change(Change kind, uint32_t position, std::string_view data,
                           const KeyForms* after, const KeyForms* before) {
  std::vector<ServerParam> params{
      ServerParam::int4(position),
      kind == Change::Delete ? ServerParam::null() : ServerParam::of(data), ServerParam::int4(id_)};
  for (size_t k = 0; k < def_.keys.size(); ++k) {
    bool hasNew = after != nullptr && after->present[k];
    bool hasOld = before != nullptr && before->present[k];
    params.push_back(hasNew ? ServerParam::of(after->forms[k]) : ServerParam::null());
    params.push_back(hasOld ? ServerParam::of(before->forms[k]) : ServerParam::null());
  }
  return run(changeSql_[static_cast<int>(kind)], params);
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
    std::string counts = "records = records + " + text(static_cast<int64_t>(count));
    for (size_t k = 0; k < added.size(); ++k) {
      counts += k ? ", " : ", distinct_values = ARRAY[";
      counts += "distinct_values[" + text(static_cast<int64_t>(k + 1)) + "] + " + text(added[k]);
    }
    if (!added.empty()) counts += "]::int8[]";
    status = script("UPDATE " + catalogue + " SET " + counts + " WHERE id = " + text(id_));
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
  if (int16_t s = beginWrite()) return s;
  if (int16_t s = lockForWrite(position)) return endWrite(s);
  return kStatusOk;
}

int16_t ServerFile::readStored(uint32_t position, std::string& data) {
  ServerResult found;
  if (int16_t s = run(storedSql_, {ServerParam::int4(position)}, found)) return s;
  if (found.rows() == 0) return kStatusInvalidPositioning;
  data.assign(found.bytes(0, 0));
  return kStatusOk;
}

int16_t ServerFile::writeChange(RowChange kind, uint32_t position, std::string_view record,
                                const KeyForms& before, const KeyForms& after) {
  if (kind == RowChange::Delete) return change(Change::Delete, position, {}, nullptr, &before);
  return change(Change::Update, position, record, &after, &before);
}

int16_t ServerFile::statistics(uint32_t& records, std::vector<uint32_t>& distinctValues) {
  Clock::time_point now = Clock::now();
  if (!statsValid_ || statsGeneration_ != writeGeneration() || now - statsTime_ > kFreshness) {
    ServerResult got;
    if (int16_t s = run("SELECT records, array_to_string(distinct_values, ',') FROM " +
                            db().schema() + ".talmidor_files WHERE id = $1",
                        {ServerParam::int4(id_)}, got)) {
      return s;
    }
    if (got.rows() != 1) return kStatusNotADataFile;
    records_ = static_cast<uint32_t>(got.number(0, 0));
    distinct_.assign(def_.keys.size(), 0);
    std::string_view list = got.bytes(0, 1);
    size_t k = 0;
    uint64_t value = 0;
    for (size_t i = 0; i <= list.size(); ++i) {
      if (i == list.size() || list[i] == ',') {
        if (k < distinct_.size()) distinct_[k++] = static_cast<uint32_t>(value);
        value = 0;
      } else {
        value = value * 10 + static_cast<uint64_t>(list[i] - '0');
      }
    }
    statsValid_ = true;
    statsTime_ = now;
    statsGeneration_ = writeGeneration();
  }
  records = records_;
  distinctValues = distinct_;
  return kStatusOk;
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
