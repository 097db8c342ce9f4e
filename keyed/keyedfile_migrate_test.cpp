/*
 * Tests "keyedfile migrate" on a small SQLite installation, moving it to the PostgreSQL server
 * named by TALMIDOR_STORE and back. Tests that need the server skip when TALMIDOR_STORE does not
 * start with "postgresql:". A step hook stops a move after a chosen step, to check that the source
 * and Kelo.ini survive and that a second run finishes the move. views() captures the records in
 * both key orders plus the statistics, and every move must reproduce them exactly.
 */
#include "keyed/keyedfile_migrate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "keyed/keyed_fixture.h"
#include "store/data_place.h"
#include "store/engine_selection.h"
#include "store/migration.h"
#include "store/server_connection.h"

namespace talmidor {
namespace {

namespace fs = std::filesystem;

// The definition has 4-byte records, key 0 on byte 1, and key 1 on bytes 2 to 3, which allows
// duplicates, ignores case and has a null value.
constexpr const char* kConcepts =
    "record 4\npage 512\nkey modifiable\nsegment 1 1 binary\n"
    "key duplicates modifiable null=20\nsegment 2 2 string nocase\n";

// CRLF line endings and comments check that the rest of Kelo.ini is left byte for byte when
// [Dades] is rewritten.
constexpr const char* kKelo =
    "; the office's settings\r\n[Usuari]\r\nIdioma=CAT\r\n\r\n[Dades]\r\n"
    "Motor=SQLite ; files beside the program\r\n";

// An installation on SQLite files (one file of four records, one with a null key 1), and the
// server the tests run against, which TALMIDOR_STORE names.
class MigrateTest : public KeyedToolTest {
 protected:
  // The starting TALMIDOR_STORE is saved because the tests switch it between sqlite and the
  // server.
  void SetUp() override {
    KeyedToolTest::SetUp();
    const char* store = std::getenv("TALMIDOR_STORE");
    server_ = store != nullptr ? store : "";
  }
  // The hook, TALMIDOR_STORE and ZUBROOT are process-wide, so they are restored here and cannot
  // leak into the next test.
  void TearDown() override {
    setMigrationStepHook(nullptr);
    if (server_.empty()) {
      ::unsetenv("TALMIDOR_STORE");
    } else {
      ::setenv("TALMIDOR_STORE", server_.c_str(), 1);
    }
    ::unsetenv("ZUBROOT");
    KeyedToolTest::TearDown();
  }
  bool onServer() const { return server_.compare(0, 11, "postgresql:") == 0; }

  void makeInstallation() {
    writeFile("Kelo.ini", kKelo);
    fs::create_directories(dir() + "ddf");
    ASSERT_EQ(run({"makexdf", writeFile("concepts.txt", kConcepts), dir() + "ddf/TVRebut.xdf"}), 0);
    fs::create_directories(dir() + "DADES");
    useSqlite();
    ASSERT_EQ(run({"create", data(), dir() + "ddf/TVRebut.xdf"}), 0) << err;
    // 16 bytes make four 4-byte records.
    ASSERT_EQ(run({"load", data()}, std::string("\x02"
                                                "bbx\x01"
                                                "ABx\x03"
                                                "  x\x04"
                                                "abx",
                                                16)),
              0)
        << err;
    before_ = views(data());
  }
  std::string data() const { return dir() + "DADES/TVRebut.dat"; }
  void useSqlite() { ::setenv("TALMIDOR_STORE", "sqlite", 1); }
  void useServer() { ::setenv("TALMIDOR_STORE", server_.c_str(), 1); }
  // Every record in the order of both keys, and the statistics.
  std::string views(const std::string& path) {
    std::string all;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"dump", path}, {"dump", path, "--key", "1"}, {"stat", path}}) {
      EXPECT_EQ(run(args), 0) << err;
      all += out;
    }
    return all;
  }
  int migrate(const std::string& to, std::vector<std::string> more = {}) {
    // Keyed state is reset before and after, so the migration neither sees nor leaves open files
    // or connections from other runs.
    resetKeyedState();  // each run a process of its own
    std::vector<std::string> args{"migrate", dir(), "--to", to};
    args.insert(args.end(), more.begin(), more.end());
    int status = run(args);
    resetKeyedState();
    return status;
  }
  // The SQLite sources moved beside DADES.
  bool sourcesRetired() {
    // A move to the server keeps the SQLite files in a folder named DADES.sqlite- plus a stamp,
    // beside DADES.
    for (const auto& entry : fs::directory_iterator(dir())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("DADES.sqlite-", 0) == 0 && fs::exists(entry.path() / "TVRebut.dat")) {
        return true;
      }
    }
    return false;
  }

  std::string server_, before_;
};

TEST_F(MigrateTest, MovesAnInstallationToTheServerAndBackUnchangedAndSetsItsSettings) {
  if (!onServer()) GTEST_SKIP() << "moves data files to the server and back";
  makeInstallation();
  useServer();
  // A password given is used, and never shown or written.
  std::string withPassword = server_.substr(11) + " password=s3cret";
  ASSERT_EQ(migrate("postgresql", {"--server", withPassword}), 0) << err;
  EXPECT_EQ((out + err).find("s3cret"), std::string::npos) << out << err;
  EXPECT_NE(out.find("moved " + data() + " (4 records)"), std::string::npos) << out;
  EXPECT_NE(out.find("~/.pgpass"), std::string::npos) << out;
  std::string kelo = readFile("Kelo.ini");
  EXPECT_EQ(kelo.find("s3cret"), std::string::npos) << kelo;
  // The first 52 bytes run through the comment, [Usuari] and the blank line into "[Da", so
  // everything before [Dades] must be unchanged.
  EXPECT_EQ(kelo.substr(0, 52), std::string(kKelo).substr(0, 52)) << "the rest kept";
  EXPECT_NE(kelo.find("[Dades]\r\nMotor=PostgreSQL\r\nServidor="), std::string::npos) << kelo;
  // Once the files are on the server, the SQLite file is gone from DADES, while the retired copy
  // remains.
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_TRUE(sourcesRetired());
  ::setenv("ZUBROOT", dir().c_str(), 1);
  EXPECT_EQ(views(data()), before_);
  ::unsetenv("ZUBROOT");
  // The root is found from the file's path too; any case of the name finds the file.
  EXPECT_EQ(views(dir() + "dades/tvrebut.DAT"), before_);
  // And back: the file gets its own name again, and a backup takes it.
  ASSERT_EQ(migrate("sqlite"), 0) << err;
  EXPECT_NE(readFile("Kelo.ini").find("[Dades]\r\nMotor=SQLite\r\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(data()));
  useSqlite();
  EXPECT_EQ(views(data()), before_);
  EXPECT_EQ(run({"backup", dir(), dir() + "copy"}), 0) << err;
}

TEST_F(MigrateTest, AMoveStoppedAtAnyStepLeavesTheSourceAndCanBeRunAgain) {
  if (!onServer()) GTEST_SKIP() << "moves data files to the server and back";
  makeInstallation();
  const std::string kelo = readFile("Kelo.ini");
  struct Case {
    std::string to, step;
    bool settingsChanged;  // Kelo.ini already names the target when the run stops
  };
  // Copies made before these steps are complete, and the second run keeps them.
  auto copiesKept = [](const Case& c) {
    // A stop after any of these steps comes after the copies are complete, so the rerun reports
    // them as kept rather than moved.
    for (const char* step : {"committed", "placed", "marked", "configured"}) {
      if (c.step == step) return true;
    }
    return false;
  };
  // Each case moves the installation, there or back, so they alternate.
  const Case cases[] = {
      {"postgresql", "read", false},      {"sqlite", "copied", false},
      {"postgresql", "copied", false},    {"sqlite", "placed", false},
      {"postgresql", "committed", false}, {"sqlite", "configured", true},
      {"postgresql", "marked", false},    {"sqlite", "read", false},
      {"postgresql", "configured", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to + " stopped after " + c.step);
    bool toServer = c.to == "postgresql";
    useServer();
    // The hook returns false only at the chosen step, which stops the move there.
    setMigrationStepHook([&](const std::string& step) { return step != c.step; });
    EXPECT_NE(migrate(c.to), 0);
    setMigrationStepHook(nullptr);
    std::string settings = readFile("Kelo.ini");
    // Kelo.ini names the target only after a stop at "configured"; every earlier stop leaves the
    // old setting.
    EXPECT_EQ(
        settings.find(toServer ? "Motor=PostgreSQL" : "Motor=SQLite\r\n") != std::string::npos,
        c.settingsChanged)
        << settings;
    if (toServer) {
      EXPECT_TRUE(fs::exists(data())) << "the source stays";
    }
    // Rerunning without the hook must finish from whatever state the stop left.
    ASSERT_EQ(migrate(c.to), 0) << err;
    EXPECT_NE(out.find(copiesKept(c) ? "kept " : "moved "), std::string::npos) << out;
    // The SQLite file exists exactly when the installation is on SQLite.
    EXPECT_EQ(fs::exists(data()), !toServer);
    if (toServer) {
      useServer();
      ::setenv("ZUBROOT", dir().c_str(), 1);
    } else {
      useSqlite();
    }
    EXPECT_EQ(views(data()), before_);
    ::unsetenv("ZUBROOT");
  }
  EXPECT_FALSE(kelo.empty());
}

TEST_F(MigrateTest, AServerLostBeforeTheCommitLeavesTheInstallationAsItWas) {
  if (!onServer()) GTEST_SKIP() << "loses the server";
  makeInstallation();
  const std::string kelo = readFile("Kelo.ini");
  useServer();
  // The server ends this session just before the commit, as a restart or a cut would.
  setMigrationStepHook([](const std::string& step) {
    // The session ends between copying and committing, so everything copied is lost with the
    // uncommitted transaction.
    if (step == "copied") serverConnection().run("SELECT pg_terminate_backend(pg_backend_pid())");
    return true;
  });
  // kStatusServerLost is 95, the status quoted in the expected message.
  EXPECT_EQ(migrate("postgresql"), kStatusServerLost);
  setMigrationStepHook(nullptr);
  EXPECT_NE(err.find("could not be committed (status 95)"), std::string::npos) << err;
  EXPECT_NE(err.find("the installation stays on the SQLite files"), std::string::npos) << err;
  EXPECT_EQ(readFile("Kelo.ini"), kelo);
  // No data-place mark is written when the commit fails.
  EXPECT_FALSE(fs::exists(dir() + kDataPlaceMark));
  EXPECT_TRUE(fs::exists(data()));
  ASSERT_EQ(migrate("postgresql"), 0) << err;
  // "moved" rather than "kept" shows that no copy survived on the server from the failed run.
  EXPECT_NE(out.find("moved " + data()), std::string::npos) << "nothing was left there: " << out;
}

TEST_F(MigrateTest, DataOnTheOtherEngineAreNeverMetWithFreshEmptyFiles) {
  if (!onServer()) GTEST_SKIP() << "moves data files to the server";
  makeInstallation();
  useServer();
  ASSERT_EQ(migrate("postgresql"), 0) << err;
  // The office's old settings, or an environment that says SQLite: refused, naming the server.
  writeFile("Kelo.ini", kKelo);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"create", data(), dir() + "ddf/TVRebut.xdf"}, {"dump", data()}}) {
    useSqlite();
    resetKeyedState();
    EXPECT_EQ(run(args), 78) << args[0];
    EXPECT_NE(err.find("are on the PostgreSQL server host"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(data()));
  }
}

TEST_F(MigrateTest, RefusalsNameTheTargetAndLeaveTheInstallationAsItWas) {
  makeInstallation();
  const std::string kelo = readFile("Kelo.ini");
  struct Case {
    std::vector<std::string> more;
    int status;
    std::string says;
  };
  // The first case needs no server: the host cannot be reached, and the password must not appear
  // in any output. The other two fail argument or name checks before any connection is made.
  const Case cases[] = {
      {{"--server", "host=/nonexistent port=1 dbname=kelo password=s3cret"},
       kStatusServerLost,
       "the PostgreSQL server host /nonexistent port 1 database kelo, schema"},
      {{"--schema", std::string(64, 's')}, 64, "longer than 63 bytes"},
      {{"--schema"}, 64, "usage: keyedfile migrate ROOT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(migrate("postgresql", c.more), c.status) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ((out + err).find("s3cret"), std::string::npos) << err;
    EXPECT_EQ(readFile("Kelo.ini"), kelo);
    EXPECT_TRUE(fs::exists(data()));
    EXPECT_FALSE(fs::exists(dir() + kDataPlaceMark));
  }
  useSqlite();
  EXPECT_EQ(views(data()), before_);
}

TEST_F(MigrateTest, ToolRefusalsNameTheFileTheEngineAndWhatToDo) {
  makeInstallation();
  // The expected message names whichever engine TALMIDOR_STORE selects.
  const std::string engine = onServer() ? "the PostgreSQL server host" : "SQLite";
  if (onServer()) useServer();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"dump", dir() + "DADES/Missing.dat"},
       kStatusFileNotFound,
       "open " + dir() + "DADES/Missing.dat: status 12 on " + engine},
      {{"create", dir() + "dades/tvrebut.dat", dir() + "ddf/TVRebut.xdf"},
       kStatusFileExists,
       "status 59 on " + engine},
  };
  ::setenv("ZUBROOT", dir().c_str(), 1);
  if (onServer()) {
    // On the server, the file must already exist there for the create case to collide.
    ASSERT_EQ(run({"create", data(), dir() + "ddf/TVRebut.xdf"}), 0) << err;
  }
  for (const Case& c : cases) {
    resetKeyedState();
    EXPECT_EQ(run(c.args), c.status) << c.args[0];
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find(c.status == kStatusFileNotFound ? "no such data file" : "remove it first"),
              std::string::npos)
        << err;
  }
  // A server that cannot be reached is named, without its password.
  ::setenv("TALMIDOR_STORE", "postgresql:host=/nonexistent port=1 password=s3cret", 1);
  resetKeyedState();
  // Only a dump is needed to reach the server, and it fails with kStatusServerLost without showing
  // the password.
  EXPECT_EQ(run({"dump", data()}), kStatusServerLost);
  EXPECT_NE(err.find("the PostgreSQL server host /nonexistent port 1 database"), std::string::npos)
      << err;
  EXPECT_NE(err.find("cannot be reached (status 95)"), std::string::npos) << err;
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
}

}  // namespace
}  // namespace talmidor
