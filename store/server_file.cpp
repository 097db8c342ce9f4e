/*
 * Opens the server's data files and answers the read side of ServerFile. Open finds the file's
 * catalogue row, takes its advisory file lock, and then builds the file's SQL texts once. Cursor
 * steps are answered from a read-ahead buffer that is refilled in batches that grow. Per-table
 * lock counts and the prefetched catalogue rows live in process-wide state that every handle
 * shares, and a table's entry is erased once none of its counts remains. prefetchServerFiles fills
 * the prefetched map. open takes from that map through openPrefetched before it asks the server,
 * and dropPrefetchedServerFiles gives back whatever is left.
 */
#include "store/server_file.h"

#include <algorithm>
#include <map>
#include <utility>

#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/sqlite_engine.h"
#include "store/store_env.h"

namespace talmidor {

namespace {

// The age limit shared by the read-ahead and the cached statistics: anything older than this is
// read again from the server.
constexpr auto kFreshness = std::chrono::milliseconds(kSnapshotFreshnessMilliseconds);

std::string text(int64_t n) {
  return std::to_string(n);
}

// Keyed by the data table's lock key; one map for the whole process, so every handle sees the
// others' file and record locks.
std::map<int32_t, ServerTableLocks>& heldLocks() {
  return storeProcessState().serverLocks;
}

// Catalogue rows read ahead, keyed by file name, each waiting for the open that will use it.
std::map<std::string, ServerPrefetchedFile>& prefetched() {
  return storeProcessState().serverPrefetched;
}

// The distinct values per key from the catalogue's comma-separated list.
void parseCounts(std::string_view list, std::vector<uint32_t>& counts) {
  size_t k = 0;
  uint64_t value = 0;
  // The loop runs one step past the end so the last number is stored without a trailing comma;
  // e.g. "3,7" with two keys gives {3, 7}. Numbers beyond counts.size() are dropped.
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ',') {
      if (k < counts.size()) counts[k++] = static_cast<uint32_t>(value);
      value = 0;
    } else {
      value = value * 10 + static_cast<uint64_t>(list[i] - '0');
    }
  }
}

// Gives back shared file locks taken ahead and not used, in one statement.
void releasePrefetchedLocks(const std::vector<int32_t>& keys) {
  ServerConnection& c = serverConnection();
  // With nothing to release, or no connection to release it on, no statement is sent.
  if (keys.empty() || !c.connected()) return;
  // "SELECT true" gives the select list a first item, so each unlock can be appended with a
  // leading comma; e.g. keys {5, 9} give "SELECT true, pg_advisory_unlock_shared($1, 0),
  // pg_advisory_unlock_shared($2, 0)". File locks use 0 as the second key half.
  std::string sql = "SELECT true";
  std::vector<ServerParam> params;
  for (int32_t key : keys) {
    params.push_back(ServerParam::int4(key));
    sql += ", pg_advisory_unlock_shared($" + text(static_cast<int64_t>(params.size())) + ", 0)";
  }
  ServerResult ignored;
  // The result and the status are both ignored.
  storeEnv().serverRun(c, sql, params, ignored);
}

// The in-process count of a lock taken ahead goes as it is used or given back.
void forgetPrefetchedLock(int32_t lockKey) {
  auto it = heldLocks().find(lockKey);
  if (it == heldLocks().end()) return;
  // The decrement happens first; the entry is erased only once no shared, prefetched, exclusive or
  // record lock remains on the table.
  --it->second.prefetched;
  const ServerTableLocks& l = it->second;
  if (l.shared == 0 && l.prefetched == 0 && !l.exclusive && l.records.empty()) {
    heldLocks().erase(it);
  }
}

}  // namespace

int16_t openServerFile(const std::string& name, OpenMode mode, std::unique_ptr<StoreFile>& file) {
  auto opened = std::make_unique<ServerFile>();
  // On failure the out parameter is left untouched, and the half-opened handle is destroyed here.
  if (int16_t status = opened->open(name, mode)) return status;
  file = std::move(opened);
  return kStatusOk;
}

int16_t prefetchServerFiles(const std::vector<std::string>& names) {
  // Locks left over from an earlier prefetch are given back first, so they are neither leaked nor
  // counted twice.
  dropPrefetchedServerFiles();
  ServerConnection& c = serverConnection();
  if (names.empty()) return kStatusOk;
  if (c.lost()) return kStatusServerLost;
  // $1 is the schema, and the names follow from $2; e.g. two names make list "$2::text, $3::text".
  std::vector<ServerParam> params{ServerParam::text(c.schema())};
  std::string list;
  for (const std::string& name : names) {
    params.push_back(ServerParam::text(name));
    list += (list.empty() ? "$" : ", $") + text(static_cast<int64_t>(params.size())) + "::text";
  }
  ServerResult rows;
  // For each catalogue row this finds the table f<id> through to_regclass, which gives null when
  // the table is missing. It tries the shared file lock only when the table exists, and it reports
  // whether the role may update the table.
  if (int16_t s = storeEnv().serverRun(
          c,
          "SELECT c.name, c.id, c.block, c.records, array_to_string(c.distinct_values, ','),"
          " r.oid, CASE WHEN r.oid IS NULL THEN false"
          " ELSE pg_try_advisory_lock_shared(r.oid::int4, 0) END,"
          " r.oid IS NOT NULL AND has_table_privilege(r.oid, 'UPDATE') FROM " +
              c.schema() +
              ".talmidor_files c, LATERAL (SELECT to_regclass($1::text || '.f' || c.id)::oid"
              " AS oid) r WHERE c.name IN (" +
              list + ")",
          params, rows)) {
    return s;
  }
  // Every row gets the same read time, and openPrefetched later seeds the statistics' age from it.
  const auto now = std::chrono::steady_clock::now();
  for (int r = 0; r < rows.rows(); ++r) {
    ServerPrefetchedFile f;
    f.id = static_cast<int32_t>(rows.number(r, 1));
    f.block.assign(rows.bytes(r, 2));
    f.records = static_cast<uint32_t>(rows.number(r, 3));
    f.distinctValues.assign(rows.bytes(r, 4));
    // A missing table gives lock key 0 and locked false, so the open of that file takes the normal
    // path.
    f.lockKey = rows.isNull(r, 5) ? 0 : static_cast<int32_t>(rows.number(r, 5));
    f.locked = rows.number(r, 6) != 0;
    f.mayWrite = rows.number(r, 7) != 0;
    f.readAt = now;
    // Counted as prefetched, so the table's entry survives until the lock is used by an open or
    // dropped.
    if (f.locked) ++heldLocks()[f.lockKey].prefetched;
    prefetched()[std::string(rows.bytes(r, 0))] = std::move(f);
  }
  return kStatusOk;
}

void dropPrefetchedServerFiles() {
  std::vector<int32_t> keys;
  for (const auto& [name, f] : prefetched()) {
    if (!f.locked) continue;
    keys.push_back(f.lockKey);
    // The in-process counts are lowered before the single release round trip; unlocked rows held
    // nothing and are skipped.
    forgetPrefetchedLock(f.lockKey);
  }
  prefetched().clear();
  releasePrefetchedLocks(keys);
}

int16_t ServerFile::openPrefetched(const std::string& name) {
  auto it = prefetched().find(name);
  if (it == prefetched().end()) return -1;
  // The entry is taken out whatever follows, so a prefetched row is used by at most one open.
  ServerPrefetchedFile f = std::move(it->second);
  prefetched().erase(it);
  if (!f.locked) return -1;
  // From here the prefetched count either becomes a shared count or its lock is released below.
  forgetPrefetchedLock(f.lockKey);
  // Only a normal open uses the shared lock taken ahead; another held by this process
  // refuses it as it would the open.
  auto held = heldLocks().find(f.lockKey);
  const bool refused = held != heldLocks().end() && held->second.exclusive;
  // An exclusive open cannot use a shared lock, and a damaged definition is left for the normal
  // open to report. Both return -1 after the lock is given back; only a refused shared open ends
  // here with FileLocked.
  if (exclusive_ || refused ||
      parseCreationBlock(reinterpret_cast<const uint8_t*>(f.block.data()), f.block.size(), def_) !=
          0) {
    def_ = FileDefinition();
    releasePrefetchedLocks({f.lockKey});
    return refused && !exclusive_ ? kStatusFileLocked : -1;
  }
  id_ = f.id;
  lockKey_ = f.lockKey;
  mayWrite_ = f.mayWrite;
  ++heldLocks()[lockKey_].shared;
  opened_ = true;
  // The statistics are seeded from the prefetched row, so a statistics call within the freshness
  // window needs no round trip.
  records_ = f.records;
  distinct_.assign(def_.keys.size(), 0);
  parseCounts(f.distinctValues, distinct_);
  statsValid_ = true;
  statsTime_ = f.readAt;
  statsGeneration_ = writeGeneration();
  // Runs only after id_ and def_ are set, since every statement names table f<id> and one column
  // per key.
  prepareSql();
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

int16_t ServerFile::pipeline(const std::vector<ServerStatement>& statements,
                             std::vector<ServerResult>& results, size_t& failedAt, bool mayWait) {
  return storeEnv().serverPipeline(db(), statements, results, failedAt, mayWait);
}

ServerFile::~ServerFile() {
  if (!opened_) return;
  // The table's counts are lowered before the server is told, so other handles see the file as
  // free right away.
  ServerTableLocks& locks = heldLocks()[lockKey_];
  if (exclusive_) {
    locks.exclusive = false;
  } else {
    --locks.shared;
  }
  // One statement gives back the file lock and every record lock this handle owns, each keyed
  // (lockKey_, position); e.g. records 4 and 9 give "SELECT pg_advisory_unlock_shared($1, 0),
  // pg_advisory_unlock($1, $2), pg_advisory_unlock($1, $3)".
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
  if (locks.shared == 0 && locks.prefetched == 0 && !locks.exclusive && locks.records.empty()) {
    heldLocks().erase(lockKey_);
  }
  // An open transaction is rolled back before the unlock statement goes out.
  if (inTransaction_) rollbackTransaction();
  // When the connection is gone the statement is skipped; the in-process counts are already
  // cleared.
  if (db().connected()) run(sql, params);
}

int16_t ServerFile::open(const std::string& name, OpenMode mode) {
  // Both flags are set before openPrefetched, which reads exclusive_.
  readOnly_ = mode == OpenMode::ReadOnly;
  exclusive_ = mode == OpenMode::Exclusive;
  // 0 or a status from the prefetched row is final; -1 falls through to ask the server.
  if (int16_t s = openPrefetched(name); s >= 0) return s;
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
  // A catalogue row whose table is missing is reported as not a data file.
  if (found.isNull(0, 2)) return kStatusNotADataFile;
  mayWrite_ = found.number(0, 3) == 1;
  // The write right is checked before any lock is taken, so a refused exclusive open holds
  // nothing.
  if (exclusive_ && !mayWrite_) return kStatusAccessDenied;
  id_ = static_cast<int32_t>(found.number(0, 0));
  std::string_view block = found.bytes(0, 1);
  if (parseCreationBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), def_) != 0) {
    return kStatusNotADataFile;
  }
  // The table's oid, cast to int32, becomes the first half of every lock key of the file.
  if (int16_t s = takeFileLock(static_cast<int32_t>(found.number(0, 2)))) return s;
  prepareSql();
  return kStatusOk;
}

int16_t ServerFile::takeFileLock(int32_t lockKey) {
  auto it = heldLocks().find(lockKey);
  // The refusal happens in process first, because the server grants a session's own advisory locks
  // again to that same session. E.g. an exclusive open while another handle of this process counts
  // shared 1 gets FileLocked without a round trip.
  if (it != heldLocks().end() && (it->second.exclusive || (exclusive_ && it->second.shared > 0))) {
    return kStatusFileLocked;
  }
  ServerResult got;
  if (int16_t s = run(exclusive_ ? "SELECT pg_try_advisory_lock($1, 0)"
                                 : "SELECT pg_try_advisory_lock_shared($1, 0)",
                      {ServerParam::int4(lockKey)}, got)) {
    return s;
  }
  // false from the try means another session holds a conflicting lock.
  if (got.number(0, 0) == 0) return kStatusFileLocked;
  lockKey_ = lockKey;
  ServerTableLocks& locks = heldLocks()[lockKey_];
  if (exclusive_) {
    locks.exclusive = true;
  } else {
    ++locks.shared;
  }
  // opened_ is set only once the lock is held, so the destructor gives back only what was taken.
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
    // The row comparison (k, pos) > ($1, $2) continues strictly after the current record in
    // key-then-position order; e.g. from key "b" at pos 7 it returns ("b", 8), then later
    // positions, then "c". A null key fails the comparison, so a browse never returns one.
    forwardSql_.push_back("SELECT pos, data, " + col + " FROM " + table_ + " WHERE (" + col +
                          ", pos) > ($1, $2) ORDER BY " + col + ", pos LIMIT $3");
    backwardSql_.push_back("SELECT pos, data, " + col + " FROM " + table_ + " WHERE (" + col +
                           ", pos) < ($1, $2) ORDER BY " + col + " DESC, pos DESC LIMIT $3");
    atPositionSql_.push_back("SELECT pos, data, " + col + " FROM " + table_ + " WHERE pos = $1");
    equalSql_.push_back("SELECT pos, data, " + col + " FROM " + table_ + " WHERE " + col +
                        " = $1 ORDER BY pos LIMIT 1");
    // The subquery finds the first record with the key, by position, for the lock statements
    // below.
    const std::string first =
        "(SELECT pos FROM " + table_ + " WHERE " + col + " = $1 ORDER BY pos LIMIT 1) s";
    tryLockEqualSql_.push_back("SELECT s.pos, pg_try_advisory_lock($2, s.pos) FROM " + first);
    // The waiting form returns the lock call's void result plus true, so its success flag sits in
    // column 2, while the try form's flag sits in column 1.
    waitLockEqualSql_.push_back("SELECT s.pos, pg_advisory_lock($2, s.pos), true FROM " + first);
  }
  // The writes: $1 position, $2 record, $3 file id, then per key its new and old collation
  // forms. d holds per key the change in the number of distinct values, seen before the
  // write (every part of one statement sees the same snapshot).
  std::string deltas = "SELECT 1 AS none";
  std::string counts;
  std::string columns, values, assignments;
  for (size_t k = 0; k < keys; ++k) {
    std::string col = "k" + text(static_cast<int64_t>(k));
    // Key k's new form is $(4+2k) and its old form is $(5+2k); e.g. key 1 uses $6 and $7.
    std::string a = "$" + text(static_cast<int64_t>(4 + 2 * k));
    std::string b = "$" + text(static_cast<int64_t>(5 + 2 * k));
    // Gives 0 when the form is unchanged, +1 when a non-null new value is not yet in the table,
    // and -1 when no other record holds the old non-null value. E.g. moving the sole "a" to an
    // existing "b" gives 0 - 1 = -1.
    deltas += ", CASE WHEN " + a + " IS NOT DISTINCT FROM " + b + " THEN 0 ELSE (" + a +
              " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + table_ + " WHERE " + col + " = " + a +
              "))::int - (" + b + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + table_ +
              " WHERE " + col + " = " + b + " AND pos <> $1))::int END AS x" + text(k);
    counts += std::string(k ? ", " : "") + "distinct_values[" + text(k + 1) + "] + d.x" + text(k);
    columns += ", " + col;
    values += ", " + a;
    assignments += ", " + col + " = " + a;
  }
  // With no keys, distinct_values is left as it is.
  std::string distinctSet = keys ? ", distinct_values = ARRAY[" + counts + "]::int8[]" : "";
  std::string catalogue = schema + ".talmidor_files";
  auto build = [&](const std::string& write, const char* records) {
    // w and c are data-modifying steps, so the server runs them even though the final SELECT does
    // not refer to them.
    return "WITH d AS (" + deltas + "), w AS (" + write + "), c AS (UPDATE " + catalogue +
           " SET records = records + " + records + distinctSet +
           " FROM d WHERE id = $3) SELECT $2::bytea IS NULL";
  };
  // The indices follow Change: 0 inserts with records + 1, 1 updates with + 0, and 2 deletes with
  // - 1.
  changeSql_[0] = build(
      "INSERT INTO " + table_ + "(pos, data" + columns + ") VALUES ($1, $2" + values + ")", "1");
  changeSql_[1] =
      build("UPDATE " + table_ + " SET data = $2" + assignments + " WHERE pos = $1", "0");
  changeSql_[2] = build("DELETE FROM " + table_ + " WHERE pos = $1", "-1");
  // Divides by zero when the record is no longer as read, which undoes the change.
  keptKeysSql_ = "WITH w AS (UPDATE " + table_ +
                 " SET data = $2 WHERE pos = $1 AND data = $3 RETURNING 1)"
                 " SELECT 1 / count(*) FROM w";
}

bool ServerFile::readAheadUsable(int keyNo, bool forward, Clock::time_point now) const {
  // The buffer is usable only when continuing the same key in the same direction, with the write
  // generation unchanged and within the freshness window.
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
  // The old run is dropped first, so a failed fetch leaves an empty buffer and no continuation.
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
  // Fewer rows than asked for means the key's end was reached, so nextRow does not fetch again
  // once the buffer is used up.
  aheadComplete_ = n < limit;
  aheadKey_ = keyNo;
  aheadForward_ = forward;
  aheadTime_ = Clock::now();
  aheadGeneration_ = writeGeneration();
  return kStatusOk;
}

int16_t ServerFile::fetchMore(int keyNo, bool forward, std::string_view form, uint32_t position) {
  if (int16_t s = fetch(keyNo, forward, form, position, nextBatch_)) return s;
  // Each further batch doubles up to kLargestStepBatch, so a long browse needs ever fewer round
  // trips.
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
  // An equal search asks for kSearchBatch rows, while a browse starts with kFirstStepBatch.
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
  // Row 0 is handed out now; the run continues at row 1, and a browse's next batch is already
  // doubled.
  aheadNext_ = 1;
  aheadFollows_ = true;
  nextBatch_ = browse ? std::min(2 * kFirstStepBatch, kLargestStepBatch) : kFirstStepBatch;
  return kStatusOk;
}

int16_t ServerFile::nextRow(int keyNo, bool forward, std::string_view form, uint32_t position,
                            FoundRow& row) {
  if (!readAheadUsable(keyNo, forward, Clock::now())) {
    // A change of key or direction restarts the batch size, while a stale buffer on the same
    // course keeps its growth.
    if (aheadFollows_ && (aheadKey_ != keyNo || aheadForward_ != forward)) {
      nextBatch_ = kFirstStepBatch;
    }
    if (int16_t s = fetchMore(keyNo, forward, form, position)) return s;
  } else if (aheadNext_ >= ahead_.size() && !aheadComplete_) {
    if (int16_t s = fetchMore(keyNo, forward, form, position)) return s;
  }
  // Reached when the fetch returned nothing, or when the last batch was complete and fully
  // consumed.
  if (aheadNext_ >= ahead_.size()) return kStatusEndOfFile;
  const Row& next = ahead_[aheadNext_++];
  viewOf(next.data, next.form, next.hasKey, next.position, row);
  return kStatusOk;
}

int16_t ServerFile::rowAt(int keyNo, uint32_t position, FoundRow& row) {
  ServerResult found;
  if (int16_t s = run(atPositionSql_[keyNo], {ServerParam::int4(position)}, found)) return s;
  // No row at that position means it was deleted or never existed.
  if (found.rows() == 0) return kStatusInvalidRecordPosition;
  keepFresh(position, found, row);
  return kStatusOk;
}

void ServerFile::keepFresh(uint32_t position, const ServerResult& found, FoundRow& row) {
  fresh_.position = position;
  fresh_.data.assign(found.bytes(0, 1));
  // A null key column gives hasKey false and an empty form.
  fresh_.hasKey = !found.isNull(0, 2);
  fresh_.form.assign(fresh_.hasKey ? found.bytes(0, 2) : std::string_view());
  viewOf(fresh_.data, fresh_.form, fresh_.hasKey, position, row);
}

int16_t ServerFile::statistics(uint32_t& records, std::vector<uint32_t>& distinctValues) {
  Clock::time_point now = Clock::now();
  // The statistics are read again when never read, after the write generation changes, or when
  // older than the freshness window.
  if (!statsValid_ || statsGeneration_ != writeGeneration() || now - statsTime_ > kFreshness) {
    ServerResult got;
    if (int16_t s = run("SELECT records, array_to_string(distinct_values, ',') FROM " +
                            db().schema() + ".talmidor_files WHERE id = $1",
                        {ServerParam::int4(id_)}, got)) {
      return s;
    }
    // Anything but one catalogue row means the file's row is gone.
    if (got.rows() != 1) return kStatusNotADataFile;
    records_ = static_cast<uint32_t>(got.number(0, 0));
    distinct_.assign(def_.keys.size(), 0);
    parseCounts(got.bytes(0, 1), distinct_);
    statsValid_ = true;
    statsTime_ = now;
    statsGeneration_ = writeGeneration();
  }
  records = records_;
  distinctValues = distinct_;
  return kStatusOk;
}

}  // namespace talmidor
