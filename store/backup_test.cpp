// Backup and restore through the entry point: a copy taken while another process inserts is
// the file as one moment saw it, whole and consistent; a restore needs the file alone.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "store/engine_selection.h"
#include "store/file_definition.h"
#include "store/record_manager.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

// Enough inserts, each its own commit, that the copy falls while the writer is still running.
constexpr int kRecords = 3000;

// One 128-byte position block per open file, handed to every record manager call on it.
struct File {
  std::array<uint8_t, 128> block{};
  int16_t open(const std::string& path, int8_t mode = kOpenNormal) {
    std::string name = path;
    uint32_t length = 0;
    return callRecordManager(kOpOpen, block.data(), nullptr, length, name.data(),
                             static_cast<uint8_t>(name.size()), mode);
  }
  int16_t close() {
    uint32_t length = 0;
    return callRecordManager(kOpClose, block.data(), nullptr, length, nullptr, 0, 0);
  }
  int16_t withPath(uint16_t op, const std::string& path) {
    std::string name = path;
    uint32_t length = 0;
    return callRecordManager(op, block.data(), nullptr, length, name.data(),
                             static_cast<uint8_t>(name.size()), 0);
  }
  int16_t insert(int n) {
    char record[8];
    // The record is the number in six digits followed by "xy": 42 gives "000042xy", the 8 bytes of
    // recordLength, and key 0 covers the digits.
    std::snprintf(record, sizeof record, "%06d", n);
    std::string data(record, 6);
    data += "xy";
    std::string key(255, '\0');
    uint32_t length = 8;
    return callRecordManager(kOpInsert, block.data(), data.data(), length, key.data(), 255, 0);
  }
  // The record count is read as a little-endian 32-bit number from bytes 6 to 9 of the stat reply.
  uint32_t records() {
    std::string stat(4096, '\0');
    uint32_t length = static_cast<uint32_t>(stat.size());
    callRecordManager(kOpStat, block.data(), stat.data(), length, nullptr, 0, 0);
    return static_cast<uint8_t>(stat[6]) | (static_cast<uint8_t>(stat[7]) << 8) |
           (static_cast<uint8_t>(stat[8]) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(stat[9])) << 24);
  }
  // The records read along key 0 are 1, 2, ... n in order; n, or -1 when they are not.
  int walk() {
    std::string data(64, '\0'), key(255, '\0');
    uint16_t op = kOpGetFirst;
    int n = 0;
    for (;;) {
      uint32_t length = static_cast<uint32_t>(data.size());
      int16_t s = callRecordManager(op, block.data(), data.data(), length, key.data(), 255, 0);
      if (s == kStatusEndOfFile) return n;
      // A failed read, a gap or a number out of order fails the whole walk: 1, 2, 4 gives -1.
      if (s != kStatusOk || std::stoi(data.substr(0, 6)) != n + 1) return -1;
      ++n;
      op = kOpGetNext;
    }
  }
};

// Runs SQLite's integrity_check on the file opened read-only and returns its first row, "ok" for a
// sound file, or "cannot open".
std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  // Called even when the open failed, since sqlite3_open_v2 may still hand back a handle that must
  // be released.
  sqlite3_close(db);
  return result;
}

class BackupTest : public TestEnvironment {
 protected:
  void TearDown() override {
    resetRecordManager();
    TestEnvironment::TearDown();
  }
};

TEST_F(BackupTest, ACopyTakenWhileAnotherProcessInsertsIsWholeAndRestoresWithTheFileAlone) {
  // The test inspects SQLite files on the disk, so it does not run under the server engine.
  if (serverEngineInUse()) GTEST_SKIP() << "SQLite files copied on the disk";
  const std::string path = dir() + "CODES.dat", copy = dir() + "copy/CODES.dat";
  ::mkdir((dir() + "copy").c_str(), 0755);
  FileDefinition def;
  def.recordLength = 8;
  SegmentSpec segment;
  segment.position = 1;
  segment.length = 6;
  // A single key of one segment, the six digits, so key order is number order.
  def.keys.push_back({{segment}});
  std::string block = creationBlock(def);
  std::string name = path;
  std::array<uint8_t, 128> pb{};
  uint32_t length = static_cast<uint32_t>(block.size());
  ASSERT_EQ(0, callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                                 static_cast<uint8_t>(name.size()), kCreateNoOverwrite));

  // The writer is another process, so the copy meets another process's commits and not only
  // another handle.
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {  // the other process: one insert (one commit) after the other
    // The child starts from a fresh record manager state instead of the copy it inherited through
    // fork.
    resetRecordManager();
    File w;
    // Exit codes 10, 11 and 12 tell the parent which step failed; _exit keeps the child from
    // running the parent's exit handlers.
    if (w.open(path) != 0) _exit(10);
    for (int n = 1; n <= kRecords; ++n) {
      if (w.insert(n) != 0) _exit(11);
    }
    _exit(w.close() == 0 ? 0 : 12);
  }
  File reader;
  ASSERT_EQ(0, reader.open(path));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until a tenth of the records (300) are in, for at most 30 s, so the copy is taken
  // partway through the run.
  while (reader.records() < kRecords / 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The copy is taken through the reader's open handle while the writer goes on inserting.
  EXPECT_EQ(0, reader.withPath(kOpCopyTo, copy));
  int status = 0;
  ASSERT_EQ(writer, waitpid(writer, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));

  EXPECT_EQ("ok", integrity(copy));
  File backup;
  ASSERT_EQ(0, backup.open(copy));
  // The copy holds a run 1..n of the inserts; a walk giving -1 fails the check below.
  int copied = backup.walk();
  EXPECT_GT(copied, 0);
  EXPECT_LE(copied, kRecords);
  EXPECT_EQ(static_cast<uint32_t>(copied), backup.records()) << "the counts agree with the records";
  EXPECT_EQ(0, backup.close());

  // Restore: refused while the file is open elsewhere, and on a handle that is not exclusive.
  File holder;
  // The reader still has the file open, so an exclusive open is refused.
  EXPECT_EQ(kStatusFileLocked, holder.open(path, kOpenExclusive)) << "the reader has it open";
  EXPECT_EQ(kStatusFileLocked, reader.withPath(kOpCopyFrom, copy));
  // Once the reader is closed no other handle is left, so the exclusive open below succeeds.
  EXPECT_EQ(0, reader.close());
  ASSERT_EQ(0, holder.open(path, kOpenExclusive));
  // A missing source gives file-not-found, and the same handle then restores from the real copy.
  EXPECT_EQ(kStatusFileNotFound, holder.withPath(kOpCopyFrom, dir() + "missing.dat"));
  EXPECT_EQ(0, holder.withPath(kOpCopyFrom, copy));
  EXPECT_EQ(0, holder.close());
  EXPECT_EQ("ok", integrity(path));
  File restored;
  ASSERT_EQ(0, restored.open(path));
  // The restored file holds exactly the copied records, not all the writer's inserts.
  EXPECT_EQ(copied, restored.walk());
  EXPECT_EQ(static_cast<uint32_t>(copied), restored.records());
  EXPECT_EQ(0, restored.insert(kRecords + 1)) << "the restored file takes writes";
}

}  // namespace
}  // namespace talmidor
