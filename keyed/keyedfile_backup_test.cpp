// keyedfile backup, verify and restore, on whichever engine the tests run on.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "keyed/keyed_fixture.h"
#include "keyed/keyedfile_data.h"
#include "store/engine_selection.h"
#include "store/record_manager.h"

namespace talmidor {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "code,name,tag,qty,count\n";

class KeyedFileBackupTest : public KeyedToolTest {
 protected:
  // office/DADES/a.dat and b.dat, 24-byte records keyed on 2 packed digits, with n records
  // each (about 30 bytes a record in a backup).
  void makeOffice(int n) {
    writeFile("items.txt", "record 24\nkey modifiable\nsegment 1 2 binary\n");
    ASSERT_EQ(run({"makexdf", dir() + "items.txt", dir() + "items.xdf"}), 0) << err;
    writeFile("items.fields",
              "code 0 2 packed\nname 2 12 cp850\ntag 14 4 text\nqty 18 2 signed\n"
              "count 20 4 unsigned\n");
    fs::create_directories(dir() + "office/DADES");
    for (const char* name : {"a.dat", "b.dat"}) {
      ASSERT_EQ(run({"create", office(name), dir() + "items.xdf"}), 0) << err;
      std::string records;
      for (int i = 0; i < n; ++i) {
        std::string r;
        r += static_cast<char>(128 + i / 100);
        r += static_cast<char>(128 + i % 100);
        r += (std::string(name) + " tenant " + std::to_string(i) + "        ").substr(0, 12);
        r += std::string(10, 'x');
        records += r;
      }
      ASSERT_EQ(run({"load", office(name)}, records), 0) << err;
    }
  }
  std::string office(const std::string& name) { return dir() + "office/DADES/" + name; }
  std::string exported(const std::string& name) {
    EXPECT_EQ(run({"export", office(name), "--fields", dir() + "items.fields"}), 0) << err;
    return out;
  }
  // The installation after the backup: one record more in each file.
  void changeOffice() {
    for (const char* name : {"a.dat", "b.dat"}) {
      ASSERT_EQ(run({"import", office(name), "--fields", dir() + "items.fields"},
                    kHeader + "9999,later,,0,0\n"),
                0)
          << err;
    }
  }
};

// A handle held open on a data file, as an operator's program holds it.
struct OpenHandleForTest {
  std::array<uint8_t, 128> block{};
  explicit OpenHandleForTest(std::string name) {
    uint32_t length = 0;
    EXPECT_EQ(0, callRecordManager(kOpOpen, block.data(), nullptr, length, name.data(),
                                   static_cast<uint8_t>(name.size()), kOpenNormal));
  }
  ~OpenHandleForTest() {
    uint32_t length = 0;
    callRecordManager(kOpClose, block.data(), nullptr, length, nullptr, 0, 0);
  }
};

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void setContent(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST_F(KeyedFileBackupTest, BackupAndRestoreEveryDataFileOfAnInstallation) {
  makeOffice(3);
  const std::string a = exported("a.dat"), b = exported("b.dat");
  ASSERT_EQ(run({"backup", dir() + "office", dir() + "saved"}), 0) << err;
  EXPECT_EQ(out, "backed up 2 data files into " + dir() + "saved/DADES/\n");
  EXPECT_FALSE(fs::exists(dir() + "saved/DADES/a.dat-lock"));
  // Tenants' names and tax numbers: never readable by others.
  for (const char* path : {"saved/DADES/a.dat", "saved/DADES/b.dat", "saved/MANIFEST"}) {
    fs::perms p = fs::status(dir() + path).permissions();
    EXPECT_EQ(p & fs::perms::others_all, fs::perms::none) << path;
    EXPECT_NE(p & fs::perms::group_read, fs::perms::none) << path;
  }
  ASSERT_EQ(run({"verify", dir() + "saved"}), 0) << err;
  EXPECT_EQ(out, "backup " + dir() + "saved is whole: 2 data files, 6 records\n");

  changeOffice();
  {
    // An operator has B open: the restore is refused before it changes anything.
    OpenHandleForTest holder(office("b.dat"));
    EXPECT_EQ(run({"restore", dir() + "saved", dir() + "office"}), kStatusFileLocked);
    EXPECT_NE(err.find("stop the program first"), std::string::npos) << err;
  }
  EXPECT_NE(exported("a.dat"), a) << "nothing restored";
  ASSERT_EQ(run({"restore", dir() + "saved", dir() + "office"}), 0) << err;
  EXPECT_EQ(out, "restored 2 data files into " + dir() + "office/DADES/\n");
  EXPECT_EQ(exported("a.dat"), a);
  EXPECT_EQ(exported("b.dat"), b);
  if (!serverEngineInUse()) {
    fs::remove(office("b.dat"));
    ASSERT_EQ(run({"restore", dir() + "saved", dir() + "office"}), 0) << err;
    EXPECT_EQ(exported("b.dat"), b) << "made again from the backup";
    // A backup of an earlier version: copies of the SQLite files, without a manifest.
    fs::create_directories(dir() + "old/DADES");
    fs::copy_file(office("a.dat"), dir() + "old/DADES/a.dat");
    changeOffice();
    ASSERT_EQ(run({"restore", dir() + "old", dir() + "office"}), 0) << err;
    EXPECT_EQ(exported("a.dat"), a);
    EXPECT_NE(exported("b.dat"), b) << "only the files of the backup";
  }
}

// Each damage is found by verify, and restore refuses the backup with every file of the
// installation as it was, b.dat being damaged where a.dat would have been restored before it.
TEST_F(KeyedFileBackupTest, ADamagedBackupIsRefusedWithNothingReplaced) {
  makeOffice(400);
  ASSERT_EQ(run({"backup", dir() + "office", dir() + "saved"}), 0) << err;
  changeOffice();
  const std::string a = exported("a.dat"), b = exported("b.dat");
  const std::string good = contentOf(dir() + "saved/DADES/b.dat");
  const std::string manifest = contentOf(dir() + "saved/MANIFEST");
  ASSERT_GT(good.size(), 10000u);
  std::string overwritten = good;
  overwritten.replace(good.size() / 2 - 2048, 4096, std::string(4096, '\x5a'));
  std::string garbage;
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>(i * 7919 % 251);
  std::string renamed = manifest;
  renamed.replace(renamed.find(" b.dat"), 6, " c.dat");
  struct Case {
    const char* damage;
    std::string content;  // of b.dat
    std::string manifest;
    const char* message;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), manifest, "checksum"},
      {"garbage", garbage, manifest, "checksum"},
      {"empty", "", manifest, "checksum"},
      {"4 KB overwritten in the middle", overwritten, manifest, "checksum"},
      {"another file's contents", contentOf(dir() + "saved/DADES/a.dat"), manifest, "checksum"},
      {"a manifest edited", good, renamed, "the manifest is damaged"},
      {"no manifest line", good, manifest.substr(0, manifest.size() / 2), "manifest is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    setContent(dir() + "saved/DADES/b.dat", c.content);
    setContent(dir() + "saved/MANIFEST", c.manifest);
    EXPECT_EQ(run({"verify", dir() + "saved"}), kDataError);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(run({"restore", dir() + "saved", dir() + "office"}), kDataError);
    EXPECT_NE(err.find("nothing restored"), std::string::npos) << err;
    EXPECT_EQ(exported("a.dat"), a);
    EXPECT_EQ(exported("b.dat"), b);
  }
  for (const auto& entry : fs::directory_iterator(dir() + "office/DADES")) {
    EXPECT_EQ(entry.path().string().find(".new-"), std::string::npos) << entry.path();
  }
}

// A backup taken on the server is put back onto SQLite files, and the other way round.
TEST_F(KeyedFileBackupTest, ABackupIsRestoredOntoEitherEngine) {
  if (!serverEngineInUse()) GTEST_SKIP() << "moves a backup between the engines";
  const std::string server = std::getenv("TALMIDOR_STORE");
  makeOffice(5);
  const std::string a = exported("a.dat"), b = exported("b.dat");
  ASSERT_EQ(run({"backup", dir() + "office", dir() + "saved"}), 0) << err;
  ::setenv("TALMIDOR_STORE", "sqlite", 1);
  EXPECT_EQ(run({"restore", dir() + "saved", dir() + "office"}), 0) << err;
  EXPECT_EQ(exported("a.dat"), a);
  EXPECT_EQ(exported("b.dat"), b);
  // Over a file of the installation whose name differs in case, not beside it.
  fs::rename(office("b.dat"), office("B.DAT"));
  EXPECT_EQ(run({"restore", dir() + "saved", dir() + "office"}), 0) << err;
  EXPECT_FALSE(fs::exists(office("b.dat")));
  EXPECT_EQ(exported("B.DAT"), b);
  fs::rename(office("B.DAT"), office("b.dat"));
  changeOffice();
  const std::string changed = exported("a.dat");
  EXPECT_EQ(run({"backup", dir() + "office", dir() + "again"}), 0) << err;
  ::setenv("TALMIDOR_STORE", server.c_str(), 1);
  EXPECT_EQ(run({"restore", dir() + "again", dir() + "office"}), 0) << err;
  EXPECT_EQ(exported("a.dat"), changed);
}

}  // namespace
}  // namespace talmidor
