#pragma once
// What the record manager promises about an open file, written once for both engines: the
// current record (the key it was reached on, that key's collation form, its position), the
// single-record lock, the locked read that reads the record again under its lock and searches
// again when it moved meanwhile, the lock rules of update and delete, and the positions.
//
// An engine derives from RecordCursor and gives only narrow steps: the first row from a place
// in a key's order, the row after the current record, the row at a position, the record
// locks, and the steps of one write (begin, read what is stored, write the row, end). It keeps
// what makes those steps fast (an open SQLite statement, the server's read-ahead) to itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/record_manager.h"
#include "store/store_engine.h"

namespace talmidor {

// A row as an engine found it. The views stay valid until the engine's next step on the file.
struct FoundRow {
  uint32_t position = 0;
  std::string_view data;
  std::string_view form;  // the collation form on the key it was reached along
  bool hasKey = true;     // false when its value on that key is null
};

// The collation forms of a record on every key, and which of them are present (not null).
struct KeyForms {
  std::vector<std::string> forms;
  std::vector<bool> present;
};

enum class RowChange { Update, Delete };

class RecordCursor : public StoreFile {
 public:
  // What every handle read before is let go of, as after a write: after the server was
  // connected again, others may have written meanwhile.
  static void forgetWhatWasRead() { ++writeGeneration_; }
  const FileDefinition& definition() const override { return def_; }
  int16_t seek(int keyNo, SeekMode mode, std::string_view rawKey, LockRequest lock,
               std::string_view& record) final;
  int16_t step(int keyNo, bool forward, LockRequest lock, std::string_view& record) final;
  int16_t readAt(int keyNo, uint32_t position, LockRequest lock, std::string_view& record) final;
  int16_t currentPosition(uint32_t& position) final;
  int16_t insert(int keyNo, std::string_view record) final;
  int16_t insertMany(int keyNo, std::string_view records, size_t count, size_t& done) final;
  int16_t update(int keyNo, std::string_view record) final;
  int16_t remove() final;
  int16_t unlock() final;

 protected:
  // 0, or the status every call that does not read answers at once (95 once the server
  // connection is gone).
  virtual int16_t usable() { return kStatusOk; }
  // A read begins: the engine may let go of a view of the file that has grown too old.
  virtual void beginRead() {}
  // The first row along keyNo from start; mode tells how much to read ahead. 9 when there is
  // none.
  virtual int16_t firstRow(int keyNo, SeekMode mode, const SeekStart& start, FoundRow& row) = 0;
  // The row after (forward) or before the record at (form, position) along keyNo, continuing
  // what the last read had open when it can. 9 when there is none.
  virtual int16_t nextRow(int keyNo, bool forward, std::string_view form, uint32_t position,
                          FoundRow& row) = 0;
  // The first row along keyNo from start, its lock taken and the row read again under it, in
  // one step, for an engine that can do that at once: 0 with the lock held, or the status
  // (9 when there is none; no lock is left taken by the call). vanished: the row found moved
  // before its lock was taken, the lock is let go and the search starts again. kNotOffered
  // when the engine does not offer it for this search: the row found is then locked as usual.
  static constexpr int16_t kNotOffered = -1;
  virtual int16_t lockedFirstRow(int, SeekMode, const SeekStart&, bool, FoundRow&, bool&) {
    return kNotOffered;
  }
  // The row at position, its form on keyNo, as the current view of the file holds it (as
  // stored now after readFresh). 43 when there is none.
  virtual int16_t rowAt(int keyNo, uint32_t position, FoundRow& row) = 0;
  // An unlocked read succeeded: the engine may keep its view of the file for the next call.
  virtual void keepView() {}
  // What the engine had open along a key, or read ahead, no longer follows the current record.
  virtual void dropRun() = 0;
  // The next row is to be read as stored now, outside any view kept from before.
  virtual void readFresh() { dropRun(); }

  // Takes the lock of the record at position: 0, 84 when another holds it (a wait for another
  // handle of this process answers 84 too), another status when the lock could not be asked.
  virtual int16_t lockRecord(uint32_t position, bool wait) = 0;
  virtual void unlockRecord(uint32_t position) = 0;
  // Takes the lock of the record at position, then reads the row there as stored now, as
  // lockRecord and rowAt do one after the other (which is what it does unless an engine can
  // send both at once). locked tells whether the lock was taken: when it was not, the status
  // is the lock's; when it was, the read's.
  virtual int16_t lockedRowAt(int keyNo, uint32_t position, bool wait, FoundRow& row, bool& locked);
  // Whether this handle holds the lock of the record at position.
  virtual bool holdsRecord(uint32_t position) const = 0;

  // Stores a new record with its key forms and gives its position (at most kLastPosition).
  virtual int16_t appendRow(std::string_view record, const KeyForms& forms, uint32_t& position) = 0;
  // Stores count new records (each the record length long, back to back) in order and gives
  // the last one's position; on a refusal, done is the number of records before the refused
  // one. One appendRow after another unless the engine has a faster path for many rows.
  virtual int16_t appendRows(std::string_view records, size_t count, size_t& done, uint32_t& last);
  // Begins a change of the record at position: 84 when another handle holds its lock; this
  // handle's own lock, or a lock taken for the write alone, keeps others out meanwhile. When
  // it fails nothing is left begun.
  virtual int16_t beginChange(uint32_t position) = 0;
  // The record stored at position, read inside the change: 8 when it is gone.
  virtual int16_t readStored(uint32_t position, std::string& data) = 0;
  // Writes the change with the record's forms before and after (after unused by a delete).
  virtual int16_t writeChange(RowChange kind, uint32_t position, std::string_view record,
                              const KeyForms& before, const KeyForms& after) = 0;
  // Keeps the change when status is 0, undoes it otherwise, and lets go of a lock taken for
  // the write alone. The final status.
  virtual int16_t endChange(int16_t status) = 0;

  void formsOf(std::string_view record, KeyForms& out);

  // Bumped by every write through any handle of this process: other handles then let go of
  // what they read before it instead of reading on in it.
  static uint64_t writeGeneration() { return writeGeneration_; }
  static void noteWrite() { ++writeGeneration_; }

  FileDefinition def_;
  bool readOnly_ = false;

 private:
  struct Current {
    bool valid = false;   // a record was reached
    bool exists = true;   // false once it was deleted through this handle
    bool hasKey = false;  // false: its key on `key` is null, so it has no place to step from
    int key = 0;
    std::string collation;
    uint32_t position = 0;
  };

  // One found row: made current, or (for a locked read) locked and read again. vanished: it
  // is gone, or its key moved, while the lock was awaited; the search then starts again.
  int16_t take(int keyNo, const FoundRow& row, LockRequest lock, std::string_view& record,
               bool& vanished);
  int16_t lockFound(int keyNo, uint32_t position, LockRequest lock, std::string_view& record,
                    bool& vanished);
  void makeCurrent(int keyNo, const FoundRow& row, std::string_view& record);
  // The record just stored at position, whose forms are in writeForms_, becomes current.
  void makeInsertedCurrent(int keyNo, uint32_t position);
  // The single-record lock moves to position.
  void takeSingleLock(uint32_t position);
  // A write that succeeded on the record at position gives up the single-record lock on it.
  void releaseSingleLockOn(uint32_t position);
  int16_t changeCurrent(RowChange kind, std::string_view record);

  static inline uint64_t writeGeneration_ = 0;

  Current current_;
  uint32_t singleLock_ = 0;  // position of the single-record lock held, 0 none
  std::string rawKey_, seekForm_, foundForm_, stored_;
  KeyForms writeForms_, storedForms_;
};

}  // namespace talmidor
