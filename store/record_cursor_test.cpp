/*
 * Tests RecordCursor's locked search over MemoryCursor, an engine held in a vector of rows whose
 * key is the first byte and whose order is (key byte, position). lockRecord calls onLock before
 * taking the lock, so a case can change or delete the record between its finding and its re-read,
 * as another user would. The cases check three outcomes: a deleted record makes the search go on
 * to the next record, a key that moves on every attempt ends in the locked status after three
 * tries, and only the record read stays locked, or nothing when the read fails.
 */
#include "store/record_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace talmidor {
namespace {

// The cursor over an engine in memory: records of 2 bytes, a 1-byte key first. onLock plays
// another user who changes or deletes a record while this one waits for its lock.
class MemoryCursor : public RecordCursor {
 public:
  struct Row {
    uint32_t position;
    std::string data;
  };

  MemoryCursor() {
    def_.recordLength = 2;
    // Segment position 1, length 1: the key is the record's first byte, the same byte found() uses
    // as the form.
    SegmentSpec key;
    key.position = 1;
    key.length = 1;
    def_.keys.push_back({{key}});
  }
  int16_t statistics(uint32_t&, std::vector<uint32_t>&) override { return kStatusOk; }
  int16_t beginTransaction() override { return kStatusOk; }
  int16_t commitTransaction() override { return kStatusOk; }
  int16_t rollbackTransaction() override { return kStatusOk; }

  std::vector<Row> rows;
  std::function<void(uint32_t position)> onLock;
  std::set<uint32_t> locks;

 protected:
  int16_t firstRow(int, SeekMode, const SeekStart& start, FoundRow& row) override {
    return after(start.forward, start.bound, start.position, row);
  }
  int16_t nextRow(int, bool forward, std::string_view form, uint32_t position,
                  FoundRow& row) override {
    return after(forward, form, position, row);
  }
  int16_t rowAt(int, uint32_t position, FoundRow& row) override {
    for (const Row& r : rows) {
      if (r.position == position) return found(r, row);
    }
    return kStatusInvalidRecordPosition;
  }
  void dropRun() override {}
  int16_t lockRecord(uint32_t position, bool) override {
    if (onLock) onLock(position);
    locks.insert(position);
    return kStatusOk;
  }
  void unlockRecord(uint32_t position) override { locks.erase(position); }
  bool holdsRecord(uint32_t position) const override { return locks.count(position) != 0; }
  // Writes are refused, since only the reads are tested.
  int16_t appendRow(std::string_view, const KeyForms&, uint32_t&) override {
    return kStatusInvalidOperation;
  }
  int16_t beginChange(uint32_t) override { return kStatusInvalidOperation; }
  int16_t readStored(uint32_t, std::string&) override { return kStatusInvalidOperation; }
  int16_t writeChange(RowChange, uint32_t, std::string_view, const KeyForms&,
                      const KeyForms&) override {
    return kStatusInvalidOperation;
  }
  int16_t endChange(int16_t status) override { return status; }

 private:
  int16_t found(const Row& r, FoundRow& row) {
    // form_ owns the form's bytes, so row.form stays valid until the next found call, like an
    // engine's view until its next step.
    form_ = r.data.substr(0, 1);
    row.position = r.position;
    row.data = r.data;
    row.form = form_;
    return kStatusOk;
  }
  // The first row past (form, position) in the key's order, going forward or back.
  int16_t after(bool forward, std::string_view form, int64_t position, FoundRow& row) {
    // Finds the nearest row strictly past (form, position) in the given direction, e.g. forward
    // from ("A", 1) over A@1 and B@2 gives B@2, because A@1 is not past itself.
    const Row* best = nullptr;
    auto place = [](const Row& r) { return std::make_tuple(r.data.substr(0, 1), r.position); };
    auto from = std::make_tuple(std::string(form), position);
    for (const Row& r : rows) {
      bool past = forward ? place(r) > from : place(r) < from;
      if (past &&
          (best == nullptr || (forward ? place(r) < place(*best) : place(r) > place(*best)))) {
        best = &r;
      }
    }
    return best ? found(*best, row) : kStatusEndOfFile;
  }
  std::string form_;
};

TEST(RecordCursorTest, ALockedReadWhoseRecordMovesSearchesAgainAndGivesUpAfterThree) {
  struct Case {
    const char* what;
    std::vector<MemoryCursor::Row> rows;
    // What another user does to the record at position while this one waits for its lock.
    std::function<void(std::vector<MemoryCursor::Row>&, uint32_t)> meanwhile;
    int16_t status;
    std::string record;  // the record held locked, when the read succeeds
  };
  // Raises the first byte at each lock, so the re-read form never matches the one found: "Aa" is
  // found as A and re-read as B, then C, then D.
  auto raiseKey = [](std::vector<MemoryCursor::Row>& rows, uint32_t position) {
    for (auto& r : rows) {
      if (r.position == position) ++r.data[0];
    }
  };
  // Acts only on the lock of position 1; the retry finds "Bb" at position 2, whose lock leaves the
  // rows alone.
  auto deleteFirst = [](std::vector<MemoryCursor::Row>& rows, uint32_t position) {
    if (position == 1) rows.erase(rows.begin());
  };
  const Case cases[] = {
      {"nobody else", {{1, "Aa"}, {2, "Bb"}}, nullptr, kStatusOk, "Aa"},
      {"the record is deleted meanwhile: the next one is read",
       {{1, "Aa"}, {2, "Bb"}},
       deleteFirst,
       kStatusOk,
       "Bb"},
      {"its key moves on every time", {{1, "Aa"}}, raiseKey, kStatusRecordLocked, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryCursor cursor;
    cursor.rows = c.rows;
    // The hook captures cursor by reference, so meanwhile edits the very rows the cursor reads.
    if (c.meanwhile) cursor.onLock = [&](uint32_t p) { c.meanwhile(cursor.rows, p); };
    std::string_view record;
    // MemoryCursor keeps the default lockedFirstRow, so seek takes the two-step path: find, then
    // lock and read again.
    EXPECT_EQ(cursor.seek(0, SeekMode::GreaterOrEqual, "A", LockRequest::NoWait, record), c.status);
    uint32_t position = 0;
    if (c.status == kStatusOk) {
      EXPECT_EQ(record, c.record);
      ASSERT_EQ(cursor.currentPosition(position), kStatusOk);
      EXPECT_EQ(cursor.locks, std::set<uint32_t>{position}) << "only the record read is locked";
    } else {
      // A failed locked read leaves no current record behind.
      EXPECT_EQ(cursor.currentPosition(position), kStatusInvalidPositioning);
      EXPECT_TRUE(cursor.locks.empty()) << "no lock is left of the attempts";
    }
  }
}

}  // namespace
}  // namespace talmidor
