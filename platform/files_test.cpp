/*
 * Tests the file helpers in a fresh directory per case, made in SetUp and removed in TearDown, and
 * reads results back through std::ifstream and lstat. Each case checks ordinary files first. It
 * then plants each kind from plantedKinds at the name and checks that the victim keeps its
 * contents and that the helper refuses or replaces the name as documented.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/paths.h"
#include "testing/planted.h"

namespace talmidor {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // ctest runs the cases of this suite in parallel processes: each gets a directory of its own.
    dir_ = makeUniqueDirectory("talmidor_files_test_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Names are appended to dir_ as they stand, with no separator added.
  std::string path(const std::string& name) const { return dir_ + name; }
  static std::string contentsOf(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // lstat gives the mode of the name itself, not of what a link leads to.
  static unsigned modeOf(const std::string& p) {
    struct stat info {};
    ::lstat(p.c_str(), &info);
    return info.st_mode & 07777;
  }

  std::string dir_;
};

TEST_F(Files, ReadsRegularFilesWithinTheLimitAndNothingElse) {
  std::ofstream(path("ok.ini"), std::ios::binary) << "[Dades]\r\nX=1\r\n";
  std::ofstream(path("big.ini"), std::ios::binary) << std::string(101, 'x');
  fs::create_symlink(path("ok.ini"), path("linked.ini"));
  std::string contents = "stale";
  EXPECT_EQ(readRegularFile(path("ok.ini"), contents), FileRead::ok);
  EXPECT_EQ(contents, "[Dades]\r\nX=1\r\n");
  // A link to a regular file is read: the installation may link its settings.
  EXPECT_EQ(readRegularFile(path("linked.ini"), contents), FileRead::ok);
  // The limit is inclusive: the 101-byte file is tooLarge at 100 and ok at 101, and a refused read
  // leaves contents empty.
  EXPECT_EQ(readRegularFile(path("big.ini"), contents, 100), FileRead::tooLarge);
  EXPECT_EQ(contents, "");
  EXPECT_EQ(readRegularFile(path("big.ini"), contents, 101), FileRead::ok);
  EXPECT_EQ(readRegularFile(path("none.ini"), contents), FileRead::missing);
  EXPECT_EQ(readRegularFile(path("none/x.ini"), contents), FileRead::missing);

  for (Planted kind : plantedKinds()) {
    // A link to a regular file is read by design, so that kind is left out.
    if (kind == Planted::linkToVictim) continue;
    plant(kind, path("planted.ini"), path("victim"));
    EXPECT_NE(readRegularFile(path("planted.ini"), contents), FileRead::ok) << plantedName(kind);
    EXPECT_EQ(contents, "") << plantedName(kind);
  }
}

TEST_F(Files, ReplacingWritesANewFileAndNeverFollowsWhatIsPlanted) {
  ASSERT_TRUE(replaceFile(path("pent.tmp"), "one\r\n"));
  EXPECT_EQ(contentsOf(path("pent.tmp")), "one\r\n");
  EXPECT_EQ(modeOf(path("pent.tmp")), 0600u);
  // 0660 comes through whatever the umask, because replaceFile sets the mode with fchmod after
  // creating the file.
  ASSERT_TRUE(replaceFile(path("pent.tmp"), "two\r\n", 0660));
  EXPECT_EQ(contentsOf(path("pent.tmp")), "two\r\n");
  EXPECT_EQ(modeOf(path("pent.tmp")), 0660u);

  for (Planted kind : plantedKinds()) {
    plant(kind, path("pent.tmp"), path("victim"));
    bool replaced = replaceFile(path("pent.tmp"), "new\r\n");
    EXPECT_EQ(contentsOf(path("victim")), "somebody else's file\n") << plantedName(kind);
    // Whatever stood at the name is replaced by a regular file, except a directory.
    EXPECT_EQ(replaced, kind != Planted::directory) << plantedName(kind);
    if (replaced) {
      EXPECT_EQ(contentsOf(path("pent.tmp")), "new\r\n") << plantedName(kind);
    }
  }
  EXPECT_FALSE(replaceFile(path("missing/pent.tmp"), "x"));
  // No temporary file is left behind by the failures.
  int names = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++names;
  // Two names show that no .XXXXXX temporary survived a failed replacement.
  EXPECT_EQ(names, 2);  // pent.tmp (the directory) and the victim, nothing else
}

TEST_F(Files, WorkFilesAreOpenedOnlyWhenRegularAndTheirOwn) {
  WorkFile file;
  ASSERT_TRUE(file.open(path("WinPush.tmp")));
  EXPECT_EQ(modeOf(path("WinPush.tmp")), 0600u);
  EXPECT_TRUE(file.writeAt(4, "abc"));
  // Writing 3 bytes at offset 4 of an empty file gives size 7, and reading 3 at offset 6 finds
  // only 1 and fails.
  EXPECT_EQ(file.size(), 7);
  char bytes[3] = {};
  EXPECT_TRUE(file.readAt(4, bytes, 3));
  EXPECT_EQ(std::string(bytes, 3), "abc");
  EXPECT_FALSE(file.readAt(6, bytes, 3));  // past the end
  // At the limit even a single byte is past it.
  EXPECT_FALSE(file.writeAt(kWorkFileLimit, "x"));
  file.close();
  ASSERT_TRUE(file.open(path("WinPush.tmp"), true));
  EXPECT_EQ(file.size(), 0);
  file.close();

  for (Planted kind : plantedKinds()) {
    plant(kind, path("Browse.tmp"), path("victim"));
    // The open asks for truncation, and the victim's unchanged text shows nothing was truncated
    // through the planted name.
    EXPECT_FALSE(file.open(path("Browse.tmp"), true)) << plantedName(kind);
    EXPECT_EQ(contentsOf(path("victim")), "somebody else's file\n") << plantedName(kind);
  }
  // A hard link to a file of somebody else's is refused as well.
  fs::remove_all(path("Browse.tmp"));
  fs::create_hard_link(path("victim"), path("Browse.tmp"));
  // The hard link gives the file two names, so st_nlink is 2 and the open refuses it.
  EXPECT_FALSE(file.open(path("Browse.tmp"), true));
  EXPECT_EQ(contentsOf(path("victim")), "somebody else's file\n");
}

TEST_F(Files, EnsuringAFileCreatesItOnlyWhereNothingIs) {
  EXPECT_TRUE(ensureRegularFile(path("a.HLP")));
  EXPECT_EQ(modeOf(path("a.HLP")), 0600u);
  std::ofstream(path("b.HLP")) << "text";
  EXPECT_TRUE(ensureRegularFile(path("b.HLP")));
  EXPECT_EQ(contentsOf(path("b.HLP")), "text");
  fs::create_symlink(path("nowhere"), path("c.HLP"));
  EXPECT_FALSE(ensureRegularFile(path("c.HLP")));
  EXPECT_FALSE(fs::exists(path("nowhere")));  // a dangling link is not followed to create
  fs::create_directory(path("d.HLP"));
  EXPECT_FALSE(ensureRegularFile(path("d.HLP")));
  EXPECT_TRUE(removeFile(path("c.HLP")));
  // Removing a name that is already gone still reports true.
  EXPECT_TRUE(removeFile(path("c.HLP")));
}

}  // namespace
}  // namespace talmidor
