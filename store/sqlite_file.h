#pragma once
// One open handle on a data file of the SQLite engine: the narrow steps the record cursor asks
// for (a search along a key with its open statement and kept snapshot, the row at a position,
// the record locks of the lock file, the writes with their counts), the transactions and the
// copies. Its reads are in sqlite_file.cpp, its writes in sqlite_file_writes.cpp.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/lock_file.h"
#include "store/record_cursor.h"
#include "store/sqlite_support.h"

namespace talmidor {

// Opens an existing file (its existence already checked): 30 when it is not one of our data
// files, 85 when its locks refuse this open.
int16_t openSqliteFile(const std::string& path, OpenMode mode, std::unique_ptr<StoreFile>& file);

class SqliteFile : public RecordCursor {
 public:
  SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;
  ~SqliteFile() override;

  int16_t open(const std::string& path, OpenMode mode);

  int16_t statistics(uint32_t& records, std::vector<uint32_t>& distinctValues) override;
  int16_t beginTransaction() override;
  int16_t commitTransaction() override;
  int16_t rollbackTransaction() override;
  int16_t copyTo(const std::string& path) override;
  int16_t copyFrom(const std::string& path) override;

 protected:
  // Every read starts here: a snapshot that has grown too old, or that predates a write made
  // in this process, is let go; now and then the other files' old snapshots are too.
  void beginRead() override;
  int16_t firstRow(int keyNo, SeekMode mode, const SeekStart& start, FoundRow& row) override;
  int16_t nextRow(int keyNo, bool forward, std::string_view form, uint32_t position,
                  FoundRow& row) override;
  int16_t rowAt(int keyNo, uint32_t position, FoundRow& row) override;
  // Keeps the read transaction (and with it the snapshot) open past the call, so that the
  // next call costs no new transaction.
  void keepView() override;
  void dropRun() override { closeCursor(); }
  void readFresh() override { endSnapshot(); }
  int16_t lockRecord(uint32_t position, bool wait) override;
  void unlockRecord(uint32_t position) override { lock_.unlockRecord(position); }
  bool holdsRecord(uint32_t position) const override { return lock_.holdsRecord(position); }
  int16_t appendRow(std::string_view record, const KeyForms& forms, uint32_t& position) override;
  int16_t beginChange(uint32_t position) override;
  int16_t readStored(uint32_t position, std::string& data) override;
  int16_t writeChange(RowChange kind, uint32_t position, std::string_view record,
                      const KeyForms& before, const KeyForms& after) override;
  int16_t endChange(int16_t status) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct KeyStatements {
    Statement forward;   // (k, p) > (?1, ?2) in key order
    Statement backward;  // (k, p) < (?1, ?2) in reverse key order
    Statement atPosition;
    Statement countEqual;  // 0, 1 or 2: how many records hold a value (at most 2 counted)
  };

  // The steps of open: the lock file and the database, the definition, the statements, the
  // connection's settings.
  int16_t openDatabase(const std::string& path, OpenMode mode);
  int16_t readDefinition();
  int16_t prepareStatements();
  void tuneConnection(const std::string& path);
  void prepareKey(int keyNo);

  int exec(const char* sql);
  void closeCursor() {
    if (cursor_) sqlite3_reset(cursor_);
    cursor_ = nullptr;
  }
  // Ends the read transaction this handle holds, if any.
  void endSnapshot() {
    closeCursor();
    if (pinned_) sqlite3_reset(pin_.get());
    pinned_ = false;
  }
  void endSnapshotIfStale(Clock::time_point now);
  bool cursorUsable(int keyNo, bool forward) const {
    return cursor_ != nullptr && pinned_ && cursorKey_ == keyNo && cursorForward_ == forward;
  }
  // Steps stmt (already bound, or the open cursor) once; the row found stays open in it.
  int16_t stepRow(sqlite3_stmt* stmt, int keyNo, bool forward, FoundRow& row);

  int16_t countEqual(int keyNo, const std::string& form, int& count);
  // countEqual for a value a write brings: a duplicate on a key that allows none is refused.
  int16_t countNewValue(int keyNo, const std::string& form, int& count);
  // Binds the key columns of an insert or update (?3 on) to the forms, null where absent.
  void bindForms(sqlite3_stmt* stmt, const KeyForms& forms);
  // Write scope: its own transaction, or a savepoint inside the caller's transaction.
  int16_t beginWrite();
  int16_t endWrite(int16_t status);
  int16_t applyCounts(int64_t records, int64_t lastPosition, const std::vector<int64_t>& distinct);
  // Per key, how the number of distinct values changes with the write.
  int16_t distinctChanges(RowChange kind, const KeyForms& before, const KeyForms& after,
                          std::vector<int64_t>& distinct);
  // An insert inside a transaction: the counts row is kept in memory (pending_) rather than
  // read and written for every record, and the insert, one statement, needs no savepoint.
  int16_t appendInTransaction(std::string_view record, const KeyForms& forms, uint32_t& position);
  int16_t startPendingCounts();
  // Writes the counts kept in memory, before anything else reads or writes them.
  int16_t flushPendingCounts();
  // Stores the record with its key forms at position.
  int16_t insertRow(int64_t position, std::string_view record, const KeyForms& forms);

  sqlite3* db_ = nullptr;
  LockFile lock_;
  bool exclusive_ = false;
  bool inTransaction_ = false;
  std::vector<KeyStatements> perKey_;
  Statement readCounts_, writeCounts_, insert_, update_, delete_, readData_;
  Statement savepoint_, release_, rollbackTo_;

  sqlite3_stmt* cursor_ = nullptr;  // the statement that found the current record, still open
  bool cursorForward_ = true;
  int cursorKey_ = 0;
  Statement pin_;  // a statement left stepped holds the read transaction open
  bool pinned_ = false;
  Clock::time_point snapshotStart_, readStart_;
  uint64_t snapshotGeneration_ = 0;
  uint32_t writeLock_ = 0;  // a record lock taken for one write alone, 0 none
  // The counts of the inserts made in the transaction and not yet written to the file.
  struct PendingCounts {
    bool active = false;
    int64_t records = 0;
    int64_t lastPosition = 0;
    std::vector<int64_t> distinct;
    // The largest collation form of each key in the file: a value above it is new without a
    // look at the index, which makes a load in key order cost one statement a record.
    std::vector<std::string> largest;
    std::vector<bool> empty;  // no record has the key yet
  } pending_;

  std::string record_, rowForm_;    // the row read at a position
  std::vector<int64_t> newValues_;  // kept between inserts, so that a bulk load allocates once
};

}  // namespace talmidor
