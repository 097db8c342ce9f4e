/*
 * Keeps each store file on a PostgreSQL server as a row of the talmidor_files catalogue (creation
 * block, last position, record and distinct-value counts) and a table f<id> holding each record's
 * position, bytes and, per key, its collation form. ServerFile handles walk a key with keyset
 * queries on (key form, position), keeping a batch read ahead that any write in the process
 * invalidates through writeGeneration. File and record locks are session advisory locks keyed by
 * the table's oid, mirrored in the process-wide heldLocks map so that handles of one process
 * refuse each other rather than pass through the server's re-entrant locks. Each write runs in its
 * own transaction, or in a savepoint inside an open one, and updates the catalogue counts in the
 * same statement. ServerEngine maps paths to case-folded names and creates the catalogue row,
 * table and indexes together.
 */
#include "store/server_engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/server_bulk_insert.h"
#include "store/server_connection.h"
#include "store/sqlite_engine.h"

namespace talmidor {

namespace {

using Clock = std::chrono::steady_clock;
// Read-ahead rows and cached statistics older than this are fetched again even with no write in
// this process, so writes of other sessions show up after at most this long.
constexpr auto kFreshness = std::chrono::milliseconds(kSnapshotFreshnessMilliseconds);
// The largest int4: positions are stored as int4, so it is both the highest valid position and, as
// a keyset bound, a position after every row with the same key form.
constexpr int64_t kAfterEveryPosition = std::numeric_limits<int32_t>::max();

// Bumped by every write through any handle of this process: what other handles read ahead is
// then dropped.
uint64_t writeGeneration = 0;

std::string text(int64_t n) {
  return std::to_string(n);
}

// The locks this process holds, by lock key, shared by every handle; the process has one
// connection, so the server alone cannot tell its handles apart.
std::map<int32_t, ServerTableLocks>& heldLocks() {
  return storeProcessState().serverLocks;
}

// One open store file on the server; open must succeed before any other call, and it builds once
// the SQL for each key and each kind of write.
class ServerFile : public StoreFile {
 public:
  ServerFile() = default;
  ServerFile(const ServerFile&) = delete;
  ServerFile& operator=(const ServerFile&) = delete;
  ~ServerFile() override;

  int16_t open(const std::string& name, OpenMode mode);

  const FileDefinition& definition() const override { return def_; }
  int16_t seek(int keyNo, SeekMode mode, std::string_view rawKey, LockRequest lock,
               std::string_view& record) override;
  int16_t step(int keyNo, bool forward, LockRequest lock, std::string_view& record) override;
  int16_t readAt(int keyNo, uint32_t position, LockRequest lock, std::string_view& record) override;
  int16_t currentPosition(uint32_t& position) override;
  int16_t insert(int keyNo, std::string_view record) override;
  int16_t insertMany(int keyNo, std::string_view records, size_t count, size_t& done) override;
  int16_t update(int keyNo, std::string_view record) override;
  int16_t remove() override;
  int16_t unlock() override;
  int16_t statistics(uint32_t& records, std::vector<uint32_t>& distinctValues) override;
  int16_t beginTransaction() override;
  int16_t commitTransaction() override;
  int16_t rollbackTransaction() override;

 private:
  // A record as read; hasKey turns false only when readRow finds the key column NULL, while rows
  // from fetch keep true, as a NULL key never satisfies the row comparison.
  struct Row {
    uint32_t position = 0;
    std::string data, form;
    bool hasKey = true;
  };
  // Where the handle stands: collation and position are the keyset bound from which step reads on,
  // and exists turns false after remove while that bound stays.
  struct Current {
    bool valid = false;
    bool exists = true;
    bool hasKey = false;
    int key = 0;
    std::string collation;
    uint32_t position = 0;
  };
  // The value indexes changeSql_, so the order must match the statements built in open.
  enum class Change { Insert, Update, Delete };

  ServerConnection& db() { return serverConnection(); }
  // The read-ahead serves the next step only if it was taken for this key and direction, continues
  // from the current record, no write in the process came after it, and it is still fresh.
  bool readAheadUsable(int keyNo, bool forward, Clock::time_point now) const {
    return aheadFollows_ && aheadKey_ == keyNo && aheadForward_ == forward &&
           aheadGeneration_ == writeGeneration && now - aheadTime_ <= kFreshness;
  }
  void dropReadAhead() {
    ahead_.clear();
    aheadNext_ = 0;
    aheadFollows_ = false;
  }
  // Reads up to limit records along keyNo past (bound, position) into the read-ahead.
  int16_t fetch(int keyNo, bool forward, std::string_view bound, int64_t position, int limit);
  // Makes a row current (the record handed out is kept in record_).
  void makeCurrent(int keyNo, Row& row, std::string_view& record);
  // Takes the record lock for a record just found and reads it again under the lock.
  // vanished: the record is gone, or its key is no longer the one it was found by; the search
  // then starts again.
  int16_t lockFound(int keyNo, uint32_t position, std::string foundForm, LockRequest lock,
                    std::string_view& record, bool& vanished);
  int16_t lockRecord(uint32_t position, LockRequest lock);
  void releaseRecord(uint32_t position);
  void takeSingleLock(uint32_t position);
  // The row at position on keyNo; 43 when there is none.
  int16_t readRow(int keyNo, uint32_t position, Row& row);
  void formsOf(std::string_view record, std::vector<std::string>& forms,
               std::vector<bool>& present);
  int16_t beginWrite();
  int16_t endWrite(int16_t status);
  // The write's first statement: waits for the catalogue row (writers of one file take
  // turns) and, for an update or a delete, checks that no other process holds the record's
  // lock.
  int16_t lockForWrite(uint32_t position);
  // The first steps of changing the record the handle stands on: its write begun, its record
  // locked for the write and its stored bytes read into old. begun tells whether the write
  // began: when it did, the caller ends it whatever the status.
  int16_t beginChangeOfCurrent(Row& old, bool& begun);
  int16_t change(Change kind, uint32_t position, std::string_view data,
                 const std::vector<std::string>& newForms, const std::vector<bool>& newPresent,
                 const std::vector<std::string>& oldForms, const std::vector<bool>& oldPresent);
  int16_t checkInProcessLock(uint32_t position) const;

  FileDefinition def_;
  int32_t id_ = 0;
  int32_t lockKey_ = 0;  // the data table's identifier: first half of the advisory lock keys
  std::string table_;
  bool readOnly_ = false;
  bool exclusive_ = false;
  bool opened_ = false;
  bool inTransaction_ = false;
  // The record held by the handle's single-record lock; 0 means none, as 0 is never a valid
  // position.
  uint32_t singleLock_ = 0;
  // Indexed by key number: the read forward, the read backward and the read of one position.
  std::vector<std::string> forwardSql_, backwardSql_, atPositionSql_;
  // The insert, update and delete statements, indexed by Change.
  std::string changeSql_[3];

  Current current_;
  std::vector<Row> ahead_;
  // Index in ahead_ of the next row to hand out.
  size_t aheadNext_ = 0;
  bool aheadFollows_ = false;   // the read-ahead continues from the current record
  bool aheadComplete_ = false;  // the last fetch reached the end of the key
  int aheadKey_ = 0;
  bool aheadForward_ = true;
  Clock::time_point aheadTime_;
  uint64_t aheadGeneration_ = 0;
  // Rows asked for by the next fetch; it doubles after each step's fetch, up to kLargestStepBatch.
  int nextBatch_ = kFirstStepBatch;

  // Cached catalogue counts, reused while fresh and while no write of the process came after them.
  bool statsValid_ = false;
  Clock::time_point statsTime_;
  uint64_t statsGeneration_ = 0;
  uint32_t records_ = 0;
  std::vector<uint32_t> distinct_;

  // Reused buffers; record_ backs the view handed to callers and stays valid until the next record
  // is made current.
  std::string rawKey_, seekForm_, record_;
};

// Undoes open: the in-process counts drop, the handle's record locks leave the map, and one
// statement frees the file lock and those record locks on the server. Example: a shared handle
// holding records 5 and 9 runs SELECT pg_advisory_unlock_shared($1, 0), pg_advisory_unlock($1,
// $2), pg_advisory_unlock($1, $3).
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
  // The entry goes once no handle of the process uses the table, so open and create see the table
  // as free.
  if (locks.shared == 0 && !locks.exclusive && locks.records.empty()) heldLocks().erase(lockKey_);
  // An open transaction of this handle is rolled back before the locks are freed on the server.
  if (inTransaction_) rollbackTransaction();
  if (db().connected()) db().run(sql, params);
}

int16_t ServerFile::open(const std::string& name, OpenMode mode) {
  ServerConnection& c = db();
  readOnly_ = mode == OpenMode::ReadOnly;
  exclusive_ = mode == OpenMode::Exclusive;
  ServerResult found;
  // to_regclass yields the data table's oid, or NULL when no such table exists; that oid becomes
  // the lock key.
  if (int16_t s = c.run("SELECT id, block, to_regclass($2::text || '.f' || id)::oid FROM " +
                            c.schema() + ".talmidor_files WHERE name = $1::text",
                        {ServerParam::text(name), ServerParam::text(c.schema())}, found)) {
    return s;
  }
  if (found.rows() == 0) return kStatusFileNotFound;
  if (found.isNull(0, 2)) return kStatusNotADataFile;
  id_ = static_cast<int32_t>(found.number(0, 0));
  lockKey_ = static_cast<int32_t>(found.number(0, 2));
  std::string_view block = found.bytes(0, 1);
  if (parseCreationBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), def_) != 0) {
    return kStatusNotADataFile;
  }
  auto it = heldLocks().find(lockKey_);
  // A session's advisory locks are re-entrant, so the server would grant a second handle of this
  // process any lock; conflicts between handles are decided here: an exclusive holder refuses
  // every open, and an exclusive open is refused while shared handles exist.
  if (it != heldLocks().end() && (it->second.exclusive || (exclusive_ && it->second.shared > 0))) {
    return kStatusFileLocked;
  }
  ServerResult got;
  // The try form never waits: a conflicting lock of another session gives false, reported as a
  // locked file.
  if (int16_t s = c.run(exclusive_ ? "SELECT pg_try_advisory_lock($1, 0)"
                                   : "SELECT pg_try_advisory_lock_shared($1, 0)",
                        {ServerParam::int4(lockKey_)}, got)) {
    return s;
  }
  if (got.number(0, 0) == 0) return kStatusFileLocked;
  ServerTableLocks& locks = heldLocks()[lockKey_];
  if (exclusive_) {
    locks.exclusive = true;
  } else {
    ++locks.shared;
  }
  opened_ = true;

  table_ = c.schema() + ".f" + text(id_);
  size_t keys = def_.keys.size();
  for (size_t k = 0; k < keys; ++k) {
    std::string col = "k" + text(static_cast<int64_t>(k));
    // Keyset reads: the row comparison on (key form, position) with the matching order walks the
    // (k, pos) index made in create and resumes just past the bound.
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
    // The key's forms are parameters $4+2k (new) and $5+2k (old): key 0 uses $4 and $5, key 1 uses
    // $6 and $7.
    std::string a = "$" + text(static_cast<int64_t>(4 + 2 * k));
    std::string b = "$" + text(static_cast<int64_t>(5 + 2 * k));
    // Per key: 0 when the form is unchanged, otherwise +1 if the new form is not yet stored and -1
    // if no other position holds the old one. Example: an update moving the only row with form A
    // to a new form B gives 1 - 1 = 0.
    deltas += ", CASE WHEN " + a + " IS NOT DISTINCT FROM " + b + " THEN 0 ELSE (" + a +
              " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + table_ + " WHERE " + col + " = " + a +
              "))::int - (" + b + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + table_ +
              " WHERE " + col + " = " + b + " AND pos <> $1))::int END AS x" + text(k);
    // SQL arrays start at 1, so key k's count is distinct_values[k + 1].
    counts += std::string(k ? ", " : "") + "distinct_values[" + text(k + 1) + "] + d.x" + text(k);
    columns += ", " + col;
    values += ", " + a;
    assignments += ", " + col + " = " + a;
  }
  // With no keys the distinct counts are left alone.
  std::string distinctSet = keys ? ", distinct_values = ARRAY[" + counts + "]::int8[]" : "";
  std::string catalogue = c.schema() + ".talmidor_files";
  // d is one row even with no keys (SELECT 1 AS none), so the catalogue UPDATE ... FROM d changes
  // the file's row exactly once, moving records by +1, 0 or -1 with the write.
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
  return kStatusOk;
}

// The read-ahead is dropped first, so a failed query leaves none; aheadFollows_ stays false until
// the caller says the batch continues from its current record, and a batch shorter than limit
// marks the end of the key as reached.
int16_t ServerFile::fetch(int keyNo, bool forward, std::string_view bound, int64_t position,
                          int limit) {
  dropReadAhead();
  ServerResult rows;
  const std::string& sql = forward ? forwardSql_[keyNo] : backwardSql_[keyNo];
  if (int16_t s = db().run(
          sql, {ServerParam::of(bound), ServerParam::int4(position), ServerParam::int8(limit)},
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
  aheadGeneration_ = writeGeneration;
  return kStatusOk;
}

// The row's buffers are swapped in, not copied, so the row is left with stale contents and must
// not be handed out again.
void ServerFile::makeCurrent(int keyNo, Row& row, std::string_view& record) {
  record_.swap(row.data);
  record = record_;
  current_.valid = true;
  current_.exists = true;
  current_.hasKey = row.hasKey;
  current_.key = keyNo;
  current_.collation.swap(row.form);
  current_.position = row.position;
}

// Only locks of other handles of this process count here; another session's lock is found by
// lockForWrite.
int16_t ServerFile::checkInProcessLock(uint32_t position) const {
  auto table = heldLocks().find(lockKey_);
  if (table == heldLocks().end()) return kStatusOk;
  auto it = table->second.records.find(position);
  return it != table->second.records.end() && it->second != this ? kStatusRecordLocked : kStatusOk;
}

// The map is checked first, so this process takes each position on the server at most once;
// advisory locks stack within a session, and releaseRecord frees with a single unlock.
int16_t ServerFile::lockRecord(uint32_t position, LockRequest lock) {
  ServerTableLocks& locks = heldLocks()[lockKey_];
  auto it = locks.records.find(position);
  if (it != locks.records.end()) {
    // A wait for another handle of this process could never end.
    return it->second == this ? kStatusOk : kStatusRecordLocked;
  }
  ServerResult got;
  int16_t status;
  std::vector<ServerParam> params{ServerParam::int4(lockKey_), ServerParam::int4(position)};
  if (lock == LockRequest::Wait) {
    // An explicit wait is the one call that may block without a limit; a deadlock ends it.
    status = db().script("SET lock_timeout = 0");
    if (status == kStatusOk) {
      // pg_advisory_lock returns void, so the constant true column gives a value to test.
      status = db().run("SELECT pg_advisory_lock($1, $2), true", params, got);
      // lock_timeout is reset whatever the lock's outcome; a failed reset counts only when the
      // lock itself succeeded.
      int16_t reset = db().script("RESET lock_timeout");
      if (status == kStatusOk) status = reset;
    }
  } else {
    status = db().run("SELECT pg_try_advisory_lock($1, $2)", params, got);
  }
  if (status != kStatusOk) {
    // Any error other than a lost server, such as a deadlock ending the wait, reads as a locked
    // record.
    return status == kStatusServerLost ? status : kStatusRecordLocked;
  }
  if (got.number(0, lock == LockRequest::Wait ? 1 : 0) == 0) return kStatusRecordLocked;
  locks.records[position] = this;
  return kStatusOk;
}

// Only a lock this handle holds is freed; the map entry goes even when disconnected, as the server
// frees a lost session's advisory locks.
void ServerFile::releaseRecord(uint32_t position) {
  auto table = heldLocks().find(lockKey_);
  if (table == heldLocks().end()) return;
  auto it = table->second.records.find(position);
  if (it == table->second.records.end() || it->second != this) return;
  table->second.records.erase(it);
  if (db().connected()) {
    db().run("SELECT pg_advisory_unlock($1, $2)",
             {ServerParam::int4(lockKey_), ServerParam::int4(position)});
  }
}

// A handle holds at most one single-record lock: taking a new one frees the previous, unless it is
// the same record.
void ServerFile::takeSingleLock(uint32_t position) {
  if (singleLock_ != 0 && singleLock_ != position) releaseRecord(singleLock_);
  singleLock_ = position;
}

// keyNo only picks which key column comes back as the form; NULL there means the record has no
// value for that key.
int16_t ServerFile::readRow(int keyNo, uint32_t position, Row& row) {
  ServerResult found;
  if (int16_t s = db().run(atPositionSql_[keyNo], {ServerParam::int4(position)}, found)) return s;
  if (found.rows() == 0) return kStatusInvalidRecordPosition;
  row.position = position;
  row.data.assign(found.bytes(0, 1));
  row.hasKey = !found.isNull(0, 2);
  row.form.assign(row.hasKey ? found.bytes(0, 2) : std::string_view());
  return kStatusOk;
}

int16_t ServerFile::lockFound(int keyNo, uint32_t position, std::string foundForm, LockRequest lock,
                              std::string_view& record, bool& vanished) {
  dropReadAhead();
  auto table = heldLocks().find(lockKey_);
  // Whether this handle held the record before, so a failed re-read frees only a lock taken here.
  bool hadIt = table != heldLocks().end() && table->second.records.count(position) != 0 &&
               table->second.records[position] == this;
  if (int16_t s = lockRecord(position, lock)) return s;
  // Found before the lock was taken: read again under the lock, so that what the caller holds
  // locked is what is stored.
  Row row;
  int16_t status = readRow(keyNo, position, row);
  if (status != kStatusOk) {
    if (!hadIt) releaseRecord(position);
    if (status == kStatusInvalidRecordPosition) {
      vanished = true;
      return kStatusOk;
    }
    return status;
  }
  // The key changed after the record was found, so it no longer belongs at this place in the walk.
  if (!row.hasKey || row.form != foundForm) {
    if (!hadIt) releaseRecord(position);
    vanished = true;
    return kStatusOk;
  }
  takeSingleLock(position);
  makeCurrent(keyNo, row, record);
  return kStatusOk;
}

// Fetches the first batch from the start seekStart gives and stands on its first row; position 0
// starts before every record with the bound, kAfterEveryPosition after all of them. An Equal seek
// fails unless that row's form equals the sought one.
int16_t ServerFile::seek(int keyNo, SeekMode mode, std::string_view rawKey, LockRequest lock,
                         std::string_view& record) {
  collateKey(def_, keyNo, rawKey, seekForm_);
  const SeekStart start = seekStart(mode, seekForm_);
  const bool forward = start.forward;
  const std::string_view bound = start.bound;
  const int64_t position = start.afterEveryPosition ? kAfterEveryPosition : 0;
  bool browse = mode != SeekMode::Equal;
  // Up to three tries when the found record vanishes under the lock; three vanishings in a row are
  // reported as a locked record.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (int16_t s =
            fetch(keyNo, forward, bound, position, browse ? kFirstStepBatch : kSearchBatch)) {
      return s;
    }
    if (ahead_.empty() || (mode == SeekMode::Equal && ahead_[0].form != seekForm_)) {
      dropReadAhead();
      return mode == SeekMode::Equal ? kStatusKeyNotFound : kStatusEndOfFile;
    }
    // lockFound drops the read-ahead, so after a locked read the next step fetches afresh from the
    // current record.
    if (lock != LockRequest::None) {
      bool vanished = false;
      int16_t status = lockFound(keyNo, ahead_[0].position, ahead_[0].form, lock, record, vanished);
      if (!vanished) return status;
      continue;
    }
    makeCurrent(keyNo, ahead_[0], record);
    aheadNext_ = 1;
    aheadFollows_ = true;
    // A browse seek already read kFirstStepBatch rows, so the next fetch asks for twice that,
    // capped; an Equal seek used kSearchBatch and restarts at the first batch size.
    nextBatch_ = browse ? std::min(2 * kFirstStepBatch, kLargestStepBatch) : kFirstStepBatch;
    return kStatusOk;
  }
  return kStatusRecordLocked;
}

// Reads the next row along keyNo from the current record's (collation, position), from the
// read-ahead when usable; the bound works after a remove too, since the row need not exist.
int16_t ServerFile::step(int keyNo, bool forward, LockRequest lock, std::string_view& record) {
  if (!current_.valid || !current_.hasKey) return kStatusInvalidPositioning;
  if (current_.key != keyNo) return kStatusDifferentKeyNumber;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!readAheadUsable(keyNo, forward, Clock::now())) {
      // Only a change of key or direction from a batch that followed the current record restarts
      // the batch growth; a stale batch on the same walk keeps the size.
      if (aheadFollows_ && (aheadKey_ != keyNo || aheadForward_ != forward)) {
        nextBatch_ = kFirstStepBatch;
      }
      if (int16_t s = fetch(keyNo, forward, current_.collation, current_.position, nextBatch_)) {
        return s;
      }
      nextBatch_ = std::min(nextBatch_ * 2, kLargestStepBatch);
      aheadFollows_ = true;
    } else if (aheadNext_ >= ahead_.size() && !aheadComplete_) {
      if (int16_t s = fetch(keyNo, forward, current_.collation, current_.position, nextBatch_)) {
        return s;
      }
      nextBatch_ = std::min(nextBatch_ * 2, kLargestStepBatch);
      aheadFollows_ = true;
    }
    // Nothing lies past the current record along this key.
    if (aheadNext_ >= ahead_.size()) return kStatusEndOfFile;
    Row& row = ahead_[aheadNext_++];
    if (lock != LockRequest::None) {
      bool vanished = false;
      int16_t status = lockFound(keyNo, row.position, row.form, lock, record, vanished);
      if (!vanished) return status;
      continue;
    }
    makeCurrent(keyNo, row, record);
    return kStatusOk;
  }
  return kStatusRecordLocked;
}

int16_t ServerFile::readAt(int keyNo, uint32_t position, LockRequest lock,
                           std::string_view& record) {
  dropReadAhead();
  // Positions run from 1 to the largest int4; anything else is refused before any query.
  if (position == 0 || position > static_cast<uint32_t>(kAfterEveryPosition)) {
    return kStatusInvalidRecordPosition;
  }
  auto table = heldLocks().find(lockKey_);
  // hadIt counts a lock of any handle; another handle's lock makes lockRecord refuse first, so the
  // release below only frees a lock taken here.
  bool hadIt = table != heldLocks().end() && table->second.records.count(position) != 0;
  if (lock != LockRequest::None) {
    if (int16_t s = lockRecord(position, lock)) return s;
  }
  Row row;
  int16_t status = readRow(keyNo, position, row);
  if (status != kStatusOk) {
    if (lock != LockRequest::None && !hadIt) releaseRecord(position);
    return status;
  }
  if (lock != LockRequest::None) takeSingleLock(position);
  makeCurrent(keyNo, row, record);
  return kStatusOk;
}

int16_t ServerFile::currentPosition(uint32_t& position) {
  if (db().lost()) return kStatusServerLost;
  // A removed record has no position to report, though step can still go on from it.
  if (!current_.valid || !current_.exists) return kStatusInvalidPositioning;
  position = current_.position;
  return kStatusOk;
}

// present[k] is what collateKey returns; a false entry is written as a NULL key column by change.
void ServerFile::formsOf(std::string_view record, std::vector<std::string>& forms,
                         std::vector<bool>& present) {
  size_t keys = def_.keys.size();
  forms.resize(keys);
  present.resize(keys);
  for (size_t k = 0; k < keys; ++k) {
    extractKey(def_, static_cast<int>(k), record, rawKey_);
    present[k] = collateKey(def_, static_cast<int>(k), rawKey_, forms[k]);
  }
}

// Inside the connection's transaction a savepoint lets a failed write undo only itself; the
// generation moves before anything is sent, dropping every handle's read-ahead.
int16_t ServerFile::beginWrite() {
  if (readOnly_) return kStatusAccessDenied;
  dropReadAhead();
  ++writeGeneration;
  return db().script(db().inTransaction ? "SAVEPOINT write_op" : "BEGIN");
}

// The generation moves again, so a batch read while the write was open is dropped as well; on a
// lost server nothing more is sent.
int16_t ServerFile::endWrite(int16_t status) {
  ++writeGeneration;
  ServerConnection& c = db();
  if (status == kStatusServerLost) return status;
  if (c.inTransaction) {
    int16_t s = c.script(status == kStatusOk
                             ? "RELEASE SAVEPOINT write_op"
                             : "ROLLBACK TO SAVEPOINT write_op; RELEASE SAVEPOINT write_op");
    return status != kStatusOk ? status : s;
  }
  if (status != kStatusOk) {
    c.script("ROLLBACK");
    return status;
  }
  int16_t s = c.script("COMMIT");
  // A failed COMMIT is followed by ROLLBACK so that no transaction stays open.
  if (s != kStatusOk && s != kStatusServerLost) c.script("ROLLBACK");
  return s;
}

// The advisory lock taken is transaction-level and ends with the write; it fails only on another
// session's lock, as this session's own record lock is re-entrant. FOR UPDATE blocks until another
// writer's transaction ends, and no row means the catalogue row is gone.
int16_t ServerFile::lockForWrite(uint32_t position) {
  ServerResult got;
  std::string catalogue = db().schema() + ".talmidor_files";
  if (int16_t s = db().run(
          "SELECT pg_try_advisory_xact_lock($2, $3) FROM " + catalogue +
              " WHERE id = $1 FOR UPDATE",
          {ServerParam::int4(id_), ServerParam::int4(lockKey_), ServerParam::int4(position)},
          got)) {
    return s;
  }
  if (got.rows() != 1) return kStatusNotADataFile;
  return got.number(0, 0) ? kStatusOk : kStatusRecordLocked;
}

// Parameters: $1 position, $2 record bytes or NULL for a delete, $3 file id, then per key the new
// and old forms, NULL where a side is absent. The && tests short-circuit, so an insert's empty old
// vectors and a delete's empty new ones are never indexed.
int16_t ServerFile::change(Change kind, uint32_t position, std::string_view data,
                           const std::vector<std::string>& newForms,
                           const std::vector<bool>& newPresent,
                           const std::vector<std::string>& oldForms,
                           const std::vector<bool>& oldPresent) {
  std::vector<ServerParam> params{
      ServerParam::int4(position),
      kind == Change::Delete ? ServerParam::null() : ServerParam::of(data), ServerParam::int4(id_)};
  for (size_t k = 0; k < def_.keys.size(); ++k) {
    bool hasNew = kind != Change::Delete && newPresent[k];
    bool hasOld = kind != Change::Insert && oldPresent[k];
    params.push_back(hasNew ? ServerParam::of(newForms[k]) : ServerParam::null());
    params.push_back(hasOld ? ServerParam::of(oldForms[k]) : ServerParam::null());
  }
  return db().run(changeSql_[static_cast<int>(kind)], params);
}

// Forms are computed before the write begins; the position comes from incrementing last_position,
// and that UPDATE locks the catalogue row, so inserters into one file take turns with the other
// writers.
int16_t ServerFile::insert(int keyNo, std::string_view record) {
  if (db().lost()) return kStatusServerLost;
  std::vector<std::string> forms, none;
  std::vector<bool> present, absent;
  formsOf(record, forms, present);
  int16_t status = beginWrite();
  if (status != kStatusOk) return status;
  ServerResult got;
  std::string catalogue = db().schema() + ".talmidor_files";
  status = db().run("UPDATE " + catalogue +
                        " SET last_position = last_position + 1 WHERE id = $1"
                        " RETURNING last_position",
                    {ServerParam::int4(id_)}, got);
  int64_t position = 0;
  if (status == kStatusOk) {
    position = got.rows() == 1 ? got.number(0, 0) : 0;
    if (position == 0) status = kStatusNotADataFile;
    // Positions are int4 on the server, so a counter past the largest int4 means the file is full.
    if (position > kAfterEveryPosition) status = kStatusDiskFull;
  }
  if (status == kStatusOk) {
    status = change(Change::Insert, static_cast<uint32_t>(position), record, forms, present, none,
                    absent);
  }
  status = endWrite(status);
  if (status != kStatusOk) return status;
  size_t keys = def_.keys.size();
  // The handle then stands on the new record; with no keys it has none to step along.
  current_.valid = true;
  current_.exists = true;
  current_.key = keys ? keyNo : 0;
  current_.hasKey = keys && present[static_cast<size_t>(keyNo)];
  current_.collation = keys ? forms[static_cast<size_t>(keyNo)] : std::string();
  current_.position = static_cast<uint32_t>(position);
  return kStatusOk;
}

// Many records in one write: their positions taken together and the catalogue row changed
// twice whatever their number, the rows in batches (store/server_bulk_insert.h).
int16_t ServerFile::insertMany(int keyNo, std::string_view records, size_t count, size_t& done) {
  // done stays 0 unless the write gets as far as ending.
  done = 0;
  if (db().lost()) return kStatusServerLost;
  int16_t status = beginWrite();
  if (status != kStatusOk) return status;
  ServerResult got;
  std::string catalogue = db().schema() + ".talmidor_files";
  status = db().run("UPDATE " + catalogue +
                        " SET last_position = last_position + $2 WHERE id = $1"
                        " RETURNING last_position",
                    {ServerParam::int4(id_), ServerParam::int8(static_cast<int64_t>(count))}, got);
  int64_t last = 0;
  if (status == kStatusOk) {
    last = got.rows() == 1 ? got.number(0, 0) : 0;
    if (last == 0) status = kStatusNotADataFile;
    if (last > kAfterEveryPosition) status = kStatusDiskFull;
  }
  // Example: last_position 10 and count 5 give back 15, so the records take positions 11 to 15.
  const int64_t first = last - static_cast<int64_t>(count) + 1;
  std::vector<int64_t> added;
  size_t refused = 0;
  if (status == kStatusOk) {
    status = insertRows({db(), def_, table_}, records, count, first, added, refused);
  }
  if (status == kStatusOk) {
    // Example: five records and added {3, 0} give records = records + 5, distinct_values =
    // ARRAY[distinct_values[1] + 3, distinct_values[2] + 0]::int8[].
    std::string counts = "records = records + " + text(static_cast<int64_t>(count));
    for (size_t k = 0; k < added.size(); ++k) {
      counts += std::string(k ? ", " : ", distinct_values = ARRAY[") + "distinct_values[" +
                text(static_cast<int64_t>(k + 1)) + "] + " + text(added[k]);
    }
    if (!added.empty()) counts += "]::int8[]";
    status = db().script("UPDATE " + catalogue + " SET " + counts + " WHERE id = " + text(id_));
  }
  status = endWrite(status);
  // On failure done takes the refused count insertRows reported.
  if (status != kStatusOk) {
    done = refused;
    return status;
  }
  done = count;
  const size_t length = def_.recordLength;
  std::vector<std::string> forms;
  std::vector<bool> present;
  // The handle stands on the last record of the batch, at position last.
  formsOf(records.substr((count - 1) * length, length), forms, present);
  size_t keys = def_.keys.size();
  current_.valid = true;
  current_.exists = true;
  current_.key = keys ? keyNo : 0;
  current_.hasKey = keys && present[static_cast<size_t>(keyNo)];
  current_.collation = keys ? forms[static_cast<size_t>(keyNo)] : std::string();
  current_.position = static_cast<uint32_t>(last);
  return kStatusOk;
}

// The in-process check runs before the write begins and costs no query. The old bytes are read
// after the catalogue row is locked, so no other writer of the file changes them before this write
// ends; a missing row means the current record was removed.
int16_t ServerFile::beginChangeOfCurrent(Row& old, bool& begun) {
  begun = false;
  if (db().lost()) return kStatusServerLost;
  if (!current_.valid || !current_.exists) return kStatusInvalidPositioning;
  if (readOnly_) return kStatusAccessDenied;
  const uint32_t position = current_.position;
  if (int16_t s = checkInProcessLock(position)) return s;
  if (int16_t s = beginWrite()) return s;
  begun = true;
  int16_t status = lockForWrite(position);
  if (status == kStatusOk) status = readRow(0, position, old);
  return status == kStatusInvalidRecordPosition ? kStatusInvalidPositioning : status;
}

// The old forms come from the stored bytes, not from the handle's state, and a key whose form or
// presence changes must be modifiable.
int16_t ServerFile::update(int keyNo, std::string_view record) {
  const uint32_t position = current_.position;
  Row old;
  bool begun = false;
  int16_t status = beginChangeOfCurrent(old, begun);
  if (!begun) return status;
  std::vector<std::string> before, after;
  std::vector<bool> beforePresent, afterPresent;
  size_t keys = def_.keys.size();
  if (status == kStatusOk) {
    formsOf(old.data, before, beforePresent);
    formsOf(record, after, afterPresent);
    for (size_t k = 0; k < keys; ++k) {
      bool changed = beforePresent[k] != afterPresent[k] || before[k] != after[k];
      if (changed && !def_.keys[k].modifiable()) {
        status = kStatusKeyNotModifiable;
        break;
      }
    }
  }
  if (status == kStatusOk) {
    status = change(Change::Update, position, record, after, afterPresent, before, beforePresent);
  }
  status = endWrite(status);
  if (status != kStatusOk) return status;
  // An update gives up the single-record lock on the record.
  if (singleLock_ == position) {
    releaseRecord(position);
    singleLock_ = 0;
  }
  // The handle follows the record to its new key form, so a step continues from where the record
  // now sorts.
  if (keys) {
    current_.key = keyNo;
    current_.hasKey = afterPresent[static_cast<size_t>(keyNo)];
    current_.collation = after[static_cast<size_t>(keyNo)];
  }
  return kStatusOk;
}

int16_t ServerFile::remove() {
  const uint32_t position = current_.position;
  Row old;
  bool begun = false;
  int16_t status = beginChangeOfCurrent(old, begun);
  if (!begun) return status;
  std::vector<std::string> before, none;
  std::vector<bool> beforePresent, absent;
  if (status == kStatusOk) {
    formsOf(old.data, before, beforePresent);
    status = change(Change::Delete, position, {}, none, absent, before, beforePresent);
  }
  status = endWrite(status);
  // The single-record lock is freed whether or not the delete succeeded.
  if (singleLock_ == position) {
    releaseRecord(position);
    singleLock_ = 0;
  }
  if (status != kStatusOk) return status;
  // The position stays, so that the next step continues from where the record stood.
  current_.exists = false;
  return kStatusOk;
}

// Only the single-record lock is freed; the handle's other record locks stay in the map.
int16_t ServerFile::unlock() {
  if (db().lost()) return kStatusServerLost;
  if (singleLock_ != 0) releaseRecord(singleLock_);
  singleLock_ = 0;
  return kStatusOk;
}

// Served from the cache while it is fresh and no write in the process came after it.
int16_t ServerFile::statistics(uint32_t& records, std::vector<uint32_t>& distinctValues) {
  Clock::time_point now = Clock::now();
  if (!statsValid_ || statsGeneration_ != writeGeneration || now - statsTime_ > kFreshness) {
    ServerResult got;
    if (int16_t s = db().run("SELECT records, array_to_string(distinct_values, ',') FROM " +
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
    // Parses the comma list: "4,0,12" gives 4, 0 and 12; values past the key count are ignored and
    // missing ones stay 0. The loop runs one past the end so that the last value is stored.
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
    statsGeneration_ = writeGeneration;
  }
  records = records_;
  distinctValues = distinct_;
  return kStatusOk;
}

// inTransaction_ marks this handle's share of the connection-wide transaction; a second handle
// joins one already begun.
int16_t ServerFile::beginTransaction() {
  if (db().lost()) return kStatusServerLost;
  if (readOnly_) return kStatusAccessDenied;
  if (inTransaction_) return kStatusTransactionActive;
  // The process has one connection, so one transaction holds the writes to every file.
  if (!db().inTransaction) {
    if (int16_t s = db().script("BEGIN")) return s;
    db().inTransaction = true;
  }
  inTransaction_ = true;
  return kStatusOk;
}

// Whichever handle commits first ends the transaction for all; the others then find it gone and
// succeed without a query.
int16_t ServerFile::commitTransaction() {
  if (!inTransaction_) return kStatusNoTransaction;
  inTransaction_ = false;
  ++writeGeneration;
  if (!db().inTransaction) return db().lost() ? kStatusServerLost : kStatusOk;
  db().inTransaction = false;
  int16_t s = db().script("COMMIT");
  if (s != kStatusOk && s != kStatusServerLost) db().script("ROLLBACK");
  return s;
}

// Likewise the first rollback undoes the writes of every handle, and the others then send nothing.
int16_t ServerFile::rollbackTransaction() {
  if (!inTransaction_) return kStatusNoTransaction;
  inTransaction_ = false;
  ++writeGeneration;
  if (!db().inTransaction) return db().lost() ? kStatusServerLost : kStatusOk;
  db().inTransaction = false;
  return db().script("ROLLBACK");
}

// Only ASCII letters change; other bytes pass unchanged.
std::string caseFolded(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// Example: data root /data and path /data/Sales/A.DAT give sales/a.dat; a path outside the root
// keeps its whole absolute form, folded.
std::string ServerEngine::nameOf(const std::string& path) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string p = fs::absolute(fs::path(path), ec).lexically_normal().string();
  if (!dataRoot_.empty()) {
    std::string root = fs::absolute(fs::path(dataRoot_), ec).lexically_normal().string();
    // The trailing slash keeps /data from matching /database.
    if (!root.empty() && root.back() != '/') root += '/';
    if (p.compare(0, root.size(), root) == 0) p = p.substr(root.size());
  }
  return caseFolded(p);
}

// The handle is handed out only once it opened; a failed one is destroyed with opened_ false, so
// its destructor sends nothing.
int16_t ServerEngine::open(const std::string& path, OpenMode mode,
                           std::unique_ptr<StoreFile>& file) {
  if (serverConnection().lost()) return kStatusServerLost;
  auto opened = std::make_unique<ServerFile>();
  if (int16_t status = opened->open(nameOf(path), mode)) return status;
  file = std::move(opened);
  return kStatusOk;
}

int16_t ServerEngine::create(const std::string& path, const FileDefinition& definition,
                             bool overwrite) {
  ServerConnection& c = serverConnection();
  if (c.lost()) return kStatusServerLost;
  std::string name = nameOf(path);
  std::string catalogue = c.schema() + ".talmidor_files";
  ServerResult found;
  if (int16_t s = c.run("SELECT id, to_regclass($2::text || '.f' || id)::oid FROM " + catalogue +
                            " WHERE name = $1::text",
                        {ServerParam::text(name), ServerParam::text(c.schema())}, found)) {
    return s;
  }
  bool exists = found.rows() == 1;
  if (exists && !overwrite) return kStatusFileExists;
  int32_t oldId = exists ? static_cast<int32_t>(found.number(0, 0)) : 0;
  int32_t oldKey = exists && !found.isNull(0, 1) ? static_cast<int32_t>(found.number(0, 1)) : 0;
  // A handle of this process still holding the old table blocks the overwrite.
  if (exists && heldLocks().count(oldKey) != 0) return kStatusFileLocked;

  // One transaction: the catalogue row, the table and its indexes appear together or not at
  // all, and of two creators of one name the second fails on the unique name.
  bool nested = c.inTransaction;
  if (int16_t s = c.script(nested ? "SAVEPOINT create_op" : "BEGIN")) return s;
  auto fail = [&](int16_t status) {
    if (status != kStatusServerLost) {
      c.script(nested ? "ROLLBACK TO SAVEPOINT create_op; RELEASE SAVEPOINT create_op"
                      : "ROLLBACK");
    }
    return status;
  };
  if (exists) {
    ServerResult got;
    // The transaction-level lock on the old file's key fails while any session holds the file
    // open, and held to the end it makes other sessions' opens fail meanwhile.
    if (int16_t s =
            c.run("SELECT pg_try_advisory_xact_lock($1, 0)", {ServerParam::int4(oldKey)}, got)) {
      return fail(s);
    }
    if (got.number(0, 0) == 0) return fail(kStatusFileLocked);
    if (int16_t s = c.script("DELETE FROM " + catalogue + " WHERE id = " + text(oldId) +
                             "; DROP TABLE IF EXISTS " + c.schema() + ".f" + text(oldId))) {
      return fail(s);
    }
  }
  std::string block = creationBlock(definition);
  size_t keys = definition.keys.size();
  ServerResult made;
  // Each key's distinct count starts at 0; a duplicate name means another creator got there first.
  int16_t status = c.run("INSERT INTO " + catalogue +
                             "(name, block, distinct_values) VALUES ($1::text, $2,"
                             " array_fill(0::int8, ARRAY[$3::int4])) RETURNING id",
                         {ServerParam::text(name), ServerParam::of(block),
                          ServerParam::int4(static_cast<int64_t>(keys))},
                         made);
  if (status == kStatusDuplicateKey) status = kStatusFileExists;
  if (status != kStatusOk) return fail(status);
  std::string table = c.schema() + ".f" + text(made.number(0, 0));
  // pos is the primary key; each key column holds collation forms, NULL for a record without that
  // key.
  std::string sql = "CREATE TABLE " + table + "(pos int4 PRIMARY KEY, data bytea NOT NULL";
  for (size_t k = 0; k < keys; ++k) sql += ", k" + text(static_cast<int64_t>(k)) + " bytea";
  sql += ");";
  for (size_t k = 0; k < keys; ++k) {
    std::string col = "k" + text(static_cast<int64_t>(k));
    // The (k, pos) index serves the keyset reads; for a key without duplicates a unique index on k
    // alone refuses a second record with the same form, while NULLs never clash.
    sql += "CREATE INDEX ON " + table + "(" + col + ", pos);";
    if (!definition.keys[k].duplicates())
      sql += "CREATE UNIQUE INDEX ON " + table + "(" + col + ");";
  }
  if (int16_t s = c.script(sql)) return fail(s);
  status = c.script(nested ? "RELEASE SAVEPOINT create_op" : "COMMIT");
  if (status == kStatusDuplicateKey) status = kStatusFileExists;
  return status;
}

}  // namespace talmidor
