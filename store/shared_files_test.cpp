// Files of an installation shared by a Unix group: what the store creates follows its
// directory's group and group permissions, and a file an operator may only read still opens.

#include "store/shared_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "store/engine_selection.h"
#include "store/file_definition.h"
#include "store/record_manager.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

class SharedFilesTest : public TestEnvironment {
 protected:
  void SetUp() override {
    TestEnvironment::SetUp();
    resetRecordManager();
    resetStoreEngine();
    if (serverEngineInUse()) GTEST_SKIP() << "files on the disk: the server engine keeps none";
  }
  void TearDown() override {
    resetRecordManager();
    resetStoreEngine();
    TestEnvironment::TearDown();
  }

  std::string dataDir() {
    std::string d = dir() + "DADES";
    ::mkdir(d.c_str(), 0755);
    return d + "/";
  }
};

FileDefinition codes() {
  FileDefinition def;
  def.recordLength = 8;
  SegmentSpec s;
  s.position = 1;
  s.length = 3;
  def.keys.push_back({{s}});
  return def;
}

int16_t call(uint16_t op, std::array<uint8_t, 128>& block, std::string& data, std::string key,
             int8_t keyNo = 0) {
  uint32_t length = static_cast<uint32_t>(data.size());
  return callRecordManager(op, block.data(), data.data(), length, key.data(),
                           static_cast<uint8_t>(key.size()), keyNo);
}

int16_t createAndFill(const std::string& path) {
  std::array<uint8_t, 128> block{};
  std::string definition = creationBlock(codes());
  if (int16_t s = call(kOpCreate, block, definition, path, kCreateNoOverwrite)) return s;
  std::string none;
  if (int16_t s = call(kOpOpen, block, none, path)) return s;
  std::string record = "001abcde";
  if (int16_t s = call(kOpInsert, block, record, std::string(255, '\0'))) return s;
  // The -wal and -shm exist while the file is open; Close would remove them.
  return 0;
}

// A group other than this process's own that it may give files: any group for root, else a
// supplementary group; 0 (no such group) skips the group part.
gid_t otherGroup() {
  if (geteuid() == 0) return 4242;
  std::array<gid_t, 64> groups{};
  int n = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < n; ++i) {
    if (groups[i] != getegid()) return groups[i];
  }
  return 0;
}

TEST_F(SharedFilesTest, CreatedFilesTakeTheDirectorysGroupAndGroupPermissions) {
  std::string data = dataDir();
  gid_t group = otherGroup();
  if (group != 0) {
    ASSERT_EQ(0, ::chown(data.c_str(), static_cast<uid_t>(-1), group));
  }
  ASSERT_EQ(0, ::chmod(data.c_str(), 02770));
  mode_t oldMask = ::umask(022);  // an administrator's usual mask would keep the group out
  int16_t status = createAndFill(data + "CODES.dat");
  ::umask(oldMask);
  ASSERT_EQ(0, status);
  for (const char* suffix : {"", "-lock", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    struct stat st {};
    ASSERT_EQ(0, ::stat((data + "CODES.dat" + suffix).c_str(), &st));
    EXPECT_EQ(static_cast<mode_t>(S_IRGRP | S_IWGRP), st.st_mode & (S_IRGRP | S_IWGRP));
    if (group != 0) {
      EXPECT_EQ(group, st.st_gid);
    }
  }
  // Nothing is given to a directory that keeps the group out.
  resetRecordManager();
  ASSERT_EQ(0, ::chmod(data.c_str(), 0700));
  oldMask = ::umask(077);
  status = createAndFill(data + "PRIVATE.dat");
  ::umask(oldMask);
  ASSERT_EQ(0, status);
  struct stat st {};
  ASSERT_EQ(0, ::stat((data + "PRIVATE.dat").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

// An operator who may only read the data directory and its files: the file opens for
// reading, reads and locks answer, writes are refused with 46.
TEST_F(SharedFilesTest, AFileTheOperatorMayNotWriteOpensForReading) {
  std::string data = dataDir();
  std::string path = data + "CODES.dat";
  ASSERT_EQ(0, createAndFill(path));
  resetRecordManager();  // the last close removes the -wal and -shm: the reader finds none
  std::remove((path + "-lock").c_str());
  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  ASSERT_EQ(0, ::chmod(data.c_str(), 0755));
  ASSERT_EQ(0, ::chmod(dir().c_str(), 0755));

  auto readOnlyChecks = [&]() -> int {
    std::array<uint8_t, 128> block{};
    std::string none;
    if (call(kOpOpen, block, none, path) != 0) return 10;
    std::string record(8, '\0');
    std::string key(255, '\0');
    key.replace(0, 3, "001");
    if (call(kOpGetEqual, block, record, key) != 0 || record != "001abcde") return 11;
    if (call(kOpGetEqual + kLockBiasNoWait, block, record, key) != 0) return 12;
    std::string other = "002abcde";
    if (call(kOpInsert, block, other, std::string(255, '\0')) != kStatusAccessDenied) return 13;
    if (call(kOpClose, block, none, "") != 0) return 14;
    return 0;
  };
  if (geteuid() != 0) {
    ::chmod(path.c_str(), 0444);
    ::chmod(data.c_str(), 0555);
    EXPECT_EQ(0, readOnlyChecks());
    ::chmod(data.c_str(), 0755);
    return;
  }
  // Root may write anything: the reader is a child process under the nobody account.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(20);
    _exit(readOnlyChecks());
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "10 open, 11 read, 12 lock, 13 insert, 14 close";
}

}  // namespace
}  // namespace talmidor
