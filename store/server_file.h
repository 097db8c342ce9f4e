#pragma once
// One open handle on a data file of the server engine: the narrow steps the record cursor asks
// for (a search along a key with its read-ahead, the row at a position, the record locks as
// advisory locks of the connection, the writes as single statements), the transactions and
// the cached statistics. Every statement goes through storeEnv(), so that tests can make one
// fail or lose the connection at a chosen call.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/record_cursor.h"
#include "store/server_connection.h"
#include "store/server_engine.h"

namespace talmidor {

// Opens the data file of that name on the server: 12 when the catalogue has none, 30 when its
// table is missing or its definition damaged, 85 when its locks refuse this open.
int16_t openServerFile(const std::string& name, OpenMode mode, std::unique_ptr<StoreFile>& file);

// Reads the catalogue rows of the data files of these names and takes their shared file
// locks, all in one round trip, so that the normal opens of them that follow need none.
// A name the catalogue lacks, or whose lock another holds exclusively, is opened as usual.
int16_t prefetchServerFiles(const std::vector<std::string>& names);
// Lets go of what was prefetched and not opened (one round trip when a lock is left).
void dropPrefetchedServerFiles();

class ServerFile : public RecordCursor {
 public:
  ServerFile() = default;
  ServerFile(const ServerFile&) = delete;
  ServerFile& operator=(const ServerFile&) = delete;
  ~ServerFile() override;

  int16_t open(const std::string& name, OpenMode mode);

  int16_t statistics(uint32_t& records, std::vector<uint32_t>& distinctValues) override;
  int16_t beginTransaction() override;
  int16_t commitTransaction() override;
  int16_t rollbackTransaction() override;

 protected:
  int16_t usable() override { return db().lost() ? kStatusServerLost : kStatusOk; }
  int16_t firstRow(int keyNo, SeekMode mode, const SeekStart& start, FoundRow& row) override;
  int16_t nextRow(int keyNo, bool forward, std::string_view form, uint32_t position,
                  FoundRow& row) override;
  int16_t rowAt(int keyNo, uint32_t position, FoundRow& row) override;
  // A search for a key, locked: the search with the lock of the first record found, then the
  // search again under it, in one round trip.
  int16_t lockedFirstRow(int keyNo, SeekMode mode, const SeekStart& start, bool wait, FoundRow& row,
                         bool& vanished) override;
  void dropRun() override;
  int16_t lockRecord(uint32_t position, bool wait) override;
  void unlockRecord(uint32_t position) override;
  int16_t lockedRowAt(int keyNo, uint32_t position, bool wait, FoundRow& row,
                      bool& locked) override;
  bool holdsRecord(uint32_t position) const override;
  int16_t appendRow(std::string_view record, const KeyForms& forms, uint32_t& position) override;
  int16_t appendRows(std::string_view records, size_t count, size_t& done, uint32_t& last) override;
  int16_t beginChange(uint32_t position) override;
  int16_t readStored(uint32_t position, std::string& data) override;
  int16_t writeChange(RowChange kind, uint32_t position, std::string_view record,
                      const KeyForms& before, const KeyForms& after) override;
  int16_t endChange(int16_t status) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Row {
    uint32_t position = 0;
    std::string data, form;
    bool hasKey = true;
  };
  enum class Change { Insert, Update, Delete };

  ServerConnection& db() { return serverConnection(); }
  const ServerConnection& db() const { return serverConnection(); }
  // The statements of the file, through the store's environment.
  int16_t run(const std::string& sql, const std::vector<ServerParam>& params, ServerResult& out);
  int16_t run(const std::string& sql, const std::vector<ServerParam>& params = {});
  int16_t script(const std::string& sql);
  int16_t pipeline(const std::vector<ServerStatement>& statements,
                   std::vector<ServerResult>& results, size_t& failedAt, bool mayWait = false);

  int16_t takeFileLock(int32_t lockKey);
  // The open answered from what was prefetched for name: 0 or a status, or -1 when nothing
  // usable was (the open then asks the server).
  int16_t openPrefetched(const std::string& name);
  void prepareSql();
  bool readAheadUsable(int keyNo, bool forward, Clock::time_point now) const;
  // Reads up to limit records along keyNo past (bound, position) into the read-ahead.
  int16_t fetch(int keyNo, bool forward, std::string_view bound, int64_t position, int limit);
  // The next batch of a run of steps, from the record at (form, position).
  int16_t fetchMore(int keyNo, bool forward, std::string_view form, uint32_t position);
  int16_t beginWrite();
  int16_t endWrite(int16_t status);
  // The write's first statement: waits for the catalogue row (writers of one file take
  // turns) and, for an update or a delete, checks that no other process holds the record's
  // lock.
  int16_t lockForWrite(uint32_t position);
  ServerStatement changeStatement(Change kind, uint32_t position, std::string_view data,
                                  const KeyForms* after, const KeyForms* before) const;
  int16_t change(Change kind, uint32_t position, std::string_view data, const KeyForms* after,
                 const KeyForms* before);
  // A record's lock statement and the read under it in one round trip; an explicit wait has
  // the writers' timeout lifted around it and put back. The lock's own failure (84 for a lock
  // not granted in time), or 0 with the pipeline's status in status and the answers in
  // results[lockAt] and results[readAt].
  int16_t lockAndRead(ServerStatement lock, ServerStatement read, bool wait,
                      std::vector<ServerResult>& results, size_t& lockAt, size_t& readAt,
                      int16_t& status);
  void noteLockedRead(uint32_t position);
  // Keeps the row as found under rowAt's view from a pipeline's result.
  void keepFresh(uint32_t position, const ServerResult& found, FoundRow& row);
  int16_t checkInProcessLock(uint32_t position) const;
  // A change's first statements: begins it, takes the writers' turn and reads the record as
  // stored into storedData_. When it fails nothing is left begun.
  int16_t beginStoredChange(uint32_t position);
  // Sends the pending write with its commit and the release of its record's lock (with the
  // begin and the turn before it when deferred).
  int16_t sendWrite(bool deferred);
  // The statements of sendWrite before the release, with where the check that the record is
  // still as read stands (npos: none) and where the write stands.
  std::vector<ServerStatement> writeStatements(bool deferred, size_t& checkAt, size_t& writeAt);
  // The pending change made again from its beginning, on the record as stored now.
  int16_t changeAsStored();

  int32_t id_ = 0;
  int32_t lockKey_ = 0;  // the data table's identifier: first half of the advisory lock keys
  std::string table_;
  bool mayWrite_ = false;  // the role may change the file's records
  bool exclusive_ = false;
  bool opened_ = false;
  bool inTransaction_ = false;
  std::vector<std::string> forwardSql_, backwardSql_, atPositionSql_;
  std::vector<std::string> equalSql_, tryLockEqualSql_, waitLockEqualSql_;
  std::string storedSql_;
  std::string changeSql_[3];
  std::string keptKeysSql_;  // an update that keeps every key, if the record is as read

  std::vector<Row> ahead_;
  size_t aheadNext_ = 0;
  bool aheadFollows_ = false;   // the read-ahead continues from the current record
  bool aheadComplete_ = false;  // the last fetch reached the end of the key
  int aheadKey_ = 0;
  bool aheadForward_ = true;
  Clock::time_point aheadTime_;
  uint64_t aheadGeneration_ = 0;
  int nextBatch_ = kFirstStepBatch;
  Row fresh_;  // the row read at a position
  // The row last read under this handle's lock on it, while no write came since: nobody
  // else can have changed it, so a change of it needs not read it again.
  bool lockedRead_ = false;
  uint32_t lockedReadAt_ = 0;
  uint64_t lockedReadGeneration_ = 0;

  // A change under way: the record as stored, read with the change's first statement, and
  // the write itself, which goes out with the commit and the release of the record's lock.
  bool storedRead_ = false;
  bool storedFound_ = false;
  uint32_t storedAt_ = 0;
  std::string storedData_;
  bool writePending_ = false;
  Change writeKind_ = Change::Update;
  std::string_view writeRecord_;
  const KeyForms* writeAfter_ = nullptr;
  bool keysKept_ = false;  // the pending write is an update that changes no key
  KeyForms asStoredForms_;
  bool beginDeferred_ = false;  // the change's first statements go out with its write
  uint32_t writeAt_ = 0;
  ServerStatement write_;

  bool statsValid_ = false;
  Clock::time_point statsTime_;
  uint64_t statsGeneration_ = 0;
  uint32_t records_ = 0;
  std::vector<uint32_t> distinct_;
};

}  // namespace talmidor
