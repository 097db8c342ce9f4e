#include "keyed/keyed_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "keyed/keyed_fixture.h"
#include "keyed/operator_policy.h"
#include "keyed/records.h"
#include "platform/platform.h"
#include "store/engine_selection.h"
#include "store/server_connection.h"
#include "store/sqlite_engine.h"
#include "testing/child_process.h"

namespace talmidor {
namespace {

// Collection methods: 44-byte records, key 0 a 2-byte binary code, key 1 a 10-byte name
// followed by the code.
FileDefinition collectionMethods() {
  FileDefinition def;
  def.recordLength = 44;
  def.keys.push_back({{makeSegment(1, 2, kKeyBinary)}});
  def.keys.push_back({{makeSegment(3, 10, kKeyDuplicates | kKeySegmented),
                       makeSegment(1, 2, kKeyDuplicates | kKeyBinary)}});
  return def;
}

class KeyedFilesTest : public KeyedTest {
 protected:
  void SetUp() override {
    KeyedTest::SetUp();
    std::filesystem::create_directories(dir() + "DADES");
  }
  std::string dataPath(const std::string& name) { return dir() + "DADES\\" + name; }
  char area[1536] = {};
};

TEST_F(KeyedFilesTest, SlotsFillFromTheTopAndRunOut) {
  makeDataFile(dir() + "DADES/CobramV.dat", collectionMethods(), {});
  auto& table = keyedFileTable();
  for (int i = 1; i <= 38; ++i) table.slots[i].fileNo = static_cast<int16_t>(100 + i);
  EXPECT_EQ(findFileSlot(509), -40);
  EXPECT_EQ(findFileSlot(105), 5);
  int16_t status = -1;
  openKeyedFile(509, dataPath("CobramV"), area, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(findFileSlot(509), 40);
  openKeyedFile(510, dataPath("CobramV"), area, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(findFileSlot(510), 39);
  EXPECT_EQ(findFileSlot(511), 0);
  openKeyedFile(511, dataPath("CobramV"), area, status);
  EXPECT_EQ(status, kStatusNoFreeSlot);
}

TEST_F(KeyedFilesTest, AnOpenFileNumberIsNotOpenedAgain) {
  makeDataFile(dir() + "DADES/CobramV.dat", collectionMethods(), {});
  int16_t status = -1;
  openKeyedFile(509, dataPath("CobramV"), area, status);
  ASSERT_EQ(status, 0);
  FileSlot before = keyedFileTable().slots[40];
  char other[8];
  openKeyedFile(509, dataPath("Missing"), other, status);
  EXPECT_EQ(status, kStatusAlreadyOpen);
  const FileSlot& after = keyedFileTable().slots[40];
  EXPECT_EQ(after.recordArea, area);
  EXPECT_EQ(after.positionBlock, before.positionBlock);
  EXPECT_FALSE(std::filesystem::exists(dir() + "DADES/Missing.dat"));
}

TEST_F(KeyedFilesTest, AMissingFileIsCreatedFromItsDefinition) {
  struct Case {
    const char* path;        // after the test directory
    const char* definition;  // where the definition file is written
    const char* created;     // the data file that must appear
  };
  const Case cases[] = {
      {"DADES\\CobramV", "ddf/CobramV.xdf", "DADES/CobramV.dat"},
      // The definition file in another letter case is still found.
      {"DADES\\PropietV", "ddf/PROPIETV.XDF", "DADES/PropietV.dat"},
      // A dot in a directory is not an extension.
      {"DADES.2026\\TVRebut", "ddf/TVRebut.xdf", "DADES.2026/TVRebut.dat"},
      // An extension of its own is kept, and the definition is named without it.
      {"DADES\\X.old", "ddf/X.xdf", "DADES/X.old"},
  };
  std::filesystem::create_directories(dir() + "DADES.2026");
  int16_t fileNo = 600;
  for (const auto& c : cases) {
    writeDefinitionFile(c.definition, collectionMethods());
    int16_t status = -1;
    openKeyedFile(++fileNo, dir() + c.path, area, status);
    ASSERT_EQ(status, 0) << c.path;
    if (!serverEngineInUse()) {
      EXPECT_TRUE(std::filesystem::exists(dir() + c.created)) << c.path;
    }
    const FileSlot& slot = keyedFileTable().slots[findFileSlot(fileNo)];
    EXPECT_EQ(slot.keyValue, std::string(2, '\0')) << "as long as key 0";
    EXPECT_EQ(slot.recordLength, 44);
    EXPECT_EQ(slot.keyNo, 0);
    EXPECT_EQ(slot.lockMode, 0);
  }
}

TEST_F(KeyedFilesTest, KeyInfoGivesKeyAndRecordLengths) {
  makeDataFile(dir() + "DADES/CobramV.dat", collectionMethods(), {});
  int16_t status = -1, keyLength = -1, recordLength = -1;
  getKeyInfo(509, 0, keyLength, recordLength);
  EXPECT_EQ(keyLength, 0);
  EXPECT_EQ(recordLength, 0) << "not open";
  openKeyedFile(509, dataPath("CobramV"), area, status);
  ASSERT_EQ(status, 0);
  struct Case {
    int16_t key, keyLength;
  };
  for (const Case c : {Case{0, 2}, Case{1, 12}, Case{2, 0}, Case{-1, 0}}) {
    getKeyInfo(509, c.key, keyLength, recordLength);
    EXPECT_EQ(keyLength, c.keyLength) << c.key;
    EXPECT_EQ(recordLength, 44) << c.key;
  }
}

TEST_F(KeyedFilesTest, CloseAllFreesEverySlotButKeepsTheLockModeStack) {
  makeDataFile(dir() + "DADES/CobramV.dat", collectionMethods(), {});
  int16_t status = -1;
  openKeyedFile(509, dataPath("CobramV"), area, status);
  openKeyedFile(507, dataPath("CobramV"), area, status);
  setLockMode(509, "+A", status);
  ASSERT_EQ(openFileCount(), 2);
  closeAllKeyedFiles(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(openFileCount(), 0);
  EXPECT_EQ(findFileSlot(509), -40);
  EXPECT_EQ(findFileSlot(507), -40);
  EXPECT_EQ(keyedFileTable().lockModeStack, std::string("\x28\x00", 2));
  EXPECT_EQ(keyedFileTable().slots[0].positionBlock, (std::array<uint8_t, 128>{}));
}

// Another user (here another handle) holds a file exclusively until the pause numbered
// releaseAt; the screen is kept at every pause, and no key comes during one unless scripted.
struct HoldingSystem : TestSystem {
  std::array<uint8_t, 128> holder{};
  size_t releaseAt = 0;
  Console* console = nullptr;
  std::vector<std::string> screens;
  void hold(const std::string& name) {
    uint32_t length = 0;
    ASSERT_EQ(
        callRecordManager(kOpOpen, holder.data(), nullptr, length, const_cast<char*>(name.data()),
                          static_cast<uint8_t>(name.size()), kOpenExclusive),
        0);
  }
  void pause(int milliseconds) override {
    TestSystem::pause(milliseconds);
    auto* memory = dynamic_cast<MemoryConsole*>(console);
    memory->pushNothing();  // no key during the pause unless scripted
    std::string text;
    for (const auto& line : memory->lines()) text += line + "\n";
    screens.push_back(text);
    if (pauses.size() == releaseAt) {
      uint32_t length = 0;
      callRecordManager(kOpClose, holder.data(), nullptr, length, nullptr, 0, 0);
    }
  }
};

// The first wait is silent; from the second attempt on a message names the file until it
// opens, keys typed meanwhile are dropped, and Esc followed by another key goes on waiting.
TEST_F(KeyedFilesTest, AFileHeldExclusivelyIsWaitedForWithAMessageFromTheSecondAttempt) {
  makeDataFile(dir() + "DADES/CobramV.dat", collectionMethods(), {});
  HoldingSystem holding;
  holding.console = &console;
  holding.releaseAt = 5;
  platform().system = &holding;
  holding.hold(dir() + "DADES/CobramV.dat");
  console.pushText("abc");
  console.pushKey(kEsc);
  console.pushNothing();  // ends the look at the keys between two attempts
  console.pushNothing();  // the question is on the screen from here
  console.pushText("n");
  console.pushText("z");
  int16_t status = -1;
  openKeyedFile(509, dataPath("CobramV"), area, status);
  EXPECT_EQ(status, 0);
  std::vector<int> expected{3000};
  expected.insert(expected.end(), 30, 100);
  EXPECT_EQ(holding.pauses, expected);
  EXPECT_EQ(holding.screens[0].find("FITXER"), std::string::npos) << "the first wait is silent";
  // The box wraps the long temporary path: the file's name and the words are on it.
  for (const char* words : {"FITXER ", "CobramV", "USUARI.", "ESPEREU", "(ESC: SORTIR)"}) {
    EXPECT_NE(holding.screens[1].find(words), std::string::npos) << words << holding.screens[1];
  }
  EXPECT_FALSE(console.scriptExhausted());
  EXPECT_LE(console.pendingEvents(), 2u) << "keys typed while waiting are dropped";
  EXPECT_EQ(console.lines(), std::vector<std::string>(25)) << "the message is gone";
  EXPECT_EQ(screenStackState().entries.size(), 0u);
  platform().system = &system;
}

// Without the program's policy a failed open is its caller's to handle: nothing shows, the
// program goes on, the status comes back and the slot is free for the next attempt.
TEST_F(KeyedFilesTest, WithoutAPolicyAFailedOpenReturnsItsStatusAndFreesTheSlot) {
  setOperatorPolicy(nullptr);
  int16_t status = -1;
  openKeyedFile(509, dataPath("CobramV"), area, status);
  EXPECT_EQ(status, 28);
  EXPECT_EQ(findFileSlot(509), -40);
  EXPECT_EQ(console.lines(), std::vector<std::string>(25));
  makeDataFile(dir() + "DADES/CobramV.dat", collectionMethods(), {});
  openKeyedFile(509, dataPath("CobramV"), area, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(findFileSlot(509), 40);
}

// What the layer asks of its policy while a file is held, and when the operator gives up.
struct RecordingPolicy : OperatorPolicy {
  std::vector<std::string> calls;
  int waitsBeforeGivingUp = 0;
  void showNotice(int row, const std::string& text) override {
    calls.push_back("show " + std::to_string(row) + " " + text);
  }
  void withdrawNotice() override { calls.push_back("withdraw"); }
  bool waitForHeldFile(int milliseconds) override {
    calls.push_back("wait " + std::to_string(milliseconds));
    if (waitsBeforeGivingUp-- == 0) return false;
    return OperatorPolicy::waitForHeldFile(milliseconds);
  }
  void endProgram(const std::string& text, int exitStatus) override {
    calls.push_back("end " + std::to_string(exitStatus) + " [" + text + "]");
  }
};

TEST_F(KeyedFilesTest, GivingUpOnAHeldFileWithdrawsTheNoticeAndEndsWithoutAMessage) {
  makeDataFile(dir() + "DADES/CobramV.dat", collectionMethods(), {});
  HoldingSystem holding;  // never lets go
  holding.console = &console;
  platform().system = &holding;
  holding.hold(dir() + "DADES/CobramV.dat");
  RecordingPolicy policy;
  policy.waitsBeforeGivingUp = 2;
  setOperatorPolicy(&policy);
  session().language = "GLG";
  int16_t status = -1;
  openKeyedFile(509, dataPath("CobramV"), area, status);
  EXPECT_EQ(status, kStatusFileLocked);
  EXPECT_EQ(findFileSlot(509), -40);
  const std::string notice =
      "show 12 FICHEIRO " + dataPath("CobramV") +
      std::string(" EN USO POR OUTRO USUARIO. AGARDE UN MOMENTO. (ESC: SAÍR)"_cp);
  EXPECT_EQ(policy.calls, (std::vector<std::string>{notice, "wait 100", "wait 100", "wait 100",
                                                    "withdraw", "end 1 []"}));
  EXPECT_EQ(holding.pauses, (std::vector<int>{3000, 100, 100}));
  platform().system = &system;
}

// A console that keeps every line it showed while it was asked for events, and a system
// whose end of the process writes them to standard error, so that the death test sees the
// message that stood on the screen while the program waited for the key.
struct WatchingConsole : MemoryConsole {
  std::vector<std::string> seen;
  ConsoleEvent nextEvent() override {
    for (const auto& line : lines()) {
      if (!line.empty()) seen.push_back(cp850ToUtf8(line));
    }
    return MemoryConsole::nextEvent();
  }
};

struct ReportingSystem : TestSystem {
  WatchingConsole* watched = nullptr;
  [[noreturn]] void endProcess(int exitCode) override {
    for (const auto& line : watched->seen) std::fprintf(stderr, "%s\n", line.c_str());
    std::vector<std::string> left = watched->lines();
    size_t shown = left.size() - static_cast<size_t>(std::count(left.begin(), left.end(), ""));
    std::fprintf(stderr, "files open: %d, beeps: %d, windows: %zu, left on screen: %zu\n",
                 openFileCount(), watched->beeps(), screenStackState().entries.size(), shown);
    std::fflush(stderr);
    TestSystem::endProcess(exitCode);
  }
};

// Installs the watching console and reporting system for the rest of a death test's child.
#define WATCH_THE_END()           \
  WatchingConsole watching;       \
  ReportingSystem reporting;      \
  reporting.watched = &watching;  \
  platform().system = &reporting; \
  platform().console = &watching

using KeyedFilesDeathTest = KeyedFilesTest;

TEST_F(KeyedFilesDeathTest, AFailedOpenEndsTheProgramWithAMessageInTheOperatorsLanguage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* language;
    const char* message;  // a pattern of the line shown
  };
  const Case cases[] = {
      {"SPA", "NO SE PUEDE ACCEDER AL FICHERO "}, {"GLG", "NOM SE PODE ACEDER AO FICHEIRO "},
      {"OCI", "NON SE PÊT ACCEDIR ATH FICH╚R "},  {"CAT", "NO ES POT ACCEDIR AL FITXER "},
      {"   ", "NO ES POT ACCEDIR AL FITXER "},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          WATCH_THE_END();
          session().language = c.language;
          // A file open before the failure is closed on the way out; a key typed ahead is
          // thrown away, the wait takes the next one.
          makeDataFile(dir() + "DADES/TVRebut.dat", collectionMethods(), {});
          int16_t status = -1;
          openKeyedFile(503, dataPath("TVRebut"), area, status);
          watching.pushKey('x');
          watching.pushNothing();
          openKeyedFile(509, dataPath("CobramV"), area, status);
        },
        ::testing::ExitedWithCode(1),
        std::string(c.message) +
            " *│\n(.*\n)*.*DADES.CobramV \\(28\\)(.*\n)*"
            "files open: 0, beeps: 1, windows: 0, left on screen: 0")
        << c.language;
  }
}

TEST_F(KeyedFilesDeathTest, EscConfirmedWhileWaitingForAHeldFileEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  makeDataFile(dir() + "DADES/CobramV.dat", collectionMethods(), {});
  makeDataFile(dir() + "DADES/TVRebut.dat", collectionMethods(), {});
  EXPECT_EXIT(
      {
        WATCH_THE_END();
        int16_t status = -1;
        openKeyedFile(503, dataPath("TVRebut"), area, status);
        HoldingSystem holder;  // only its handle: it never lets go
        holder.hold(dir() + "DADES/CobramV.dat");
        session().language = "SPA";
        watching.pushKey(kEsc);
        watching.pushNothing();  // ends the look at the keys between two attempts
        watching.pushNothing();  // the question is on the screen from here
        watching.pushKey(kEsc);
        openKeyedFile(509, dataPath("CobramV"), area, status);
      },
      ::testing::ExitedWithCode(1),
      "FICHERO .*CobramV EN USO POR OTRO USUARIO(.*\n)*.*ESC OTRA VEZ: SALIR DEL PROGRAMA(.*\n)*"
      "files open: 0, beeps: 1, windows: 0, left on screen: 0");
}

TEST_F(KeyedFilesDeathTest, AForeignOrUnnamableFileIsFatalToo) {
  if (serverEngineInUse()) GTEST_SKIP() << "files on disk: the server engine keeps none";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  writeFile("DADES/Notes.dat", "just some text\n");
  EXPECT_EXIT(
      {
        WATCH_THE_END();
        watching.pushNothing();
        int16_t status = -1;
        openKeyedFile(503, dataPath("Notes"), area, status);
      },
      ::testing::ExitedWithCode(1), "NO ES POT ACCEDIR AL FITXER (.*\n)*.* \\(30\\)");
  // A name that can neither be opened nor created (a link to nowhere) ends too, and does not
  // go on retrying.
  std::filesystem::create_symlink(dir() + "nowhere/x.dat", dir() + "DADES/Dangling.dat");
  writeDefinitionFile("ddf/Dangling.xdf", collectionMethods());
  EXPECT_EXIT(
      {
        WATCH_THE_END();
        watching.pushNothing();
        int16_t status = -1;
        openKeyedFile(503, dataPath("Dangling"), area, status);
      },
      ::testing::ExitedWithCode(1), "NO ES POT ACCEDIR AL FITXER (.*\n)*.* \\(59\\)");
  // A path longer than the record manager's 255-byte key buffer is refused with 11, not cut.
  EXPECT_EXIT(
      {
        WATCH_THE_END();
        watching.pushNothing();
        int16_t status = -1;
        openKeyedFile(503, dataPath(std::string(260, 'x')), area, status);
      },
      ::testing::ExitedWithCode(1), "NO ES POT ACCEDIR AL FITXER (.*\n)*.* \\(11\\)");
}

TEST_F(KeyedFilesDeathTest, AnUnknownEngineOrAnUnreachableServerEndsTheProgramAtTheFirstOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* dades;   // the [Dades] section of Kelo.ini
    const char* status;  // the status after the path
  };
  const Case cases[] = {
      {"Motor=Oracle\n", "1"},
      {"Motor=PostgreSQL\nServidor=host=/nonexistent port=1\nEsquema=kelo\n", "95"},
      // A schema name the server would cut: refused before any connection.
      {"Motor=PostgreSQL\nServidor=host=/nonexistent port=1\nEsquema="
       "finques_de_la_oficina_del_carrer_major_numero_cinquanta_i_quatre_b\n",
       "1"},
  };
  for (const auto& c : cases) {
    writeFile("Kelo.ini", std::string("[Dades]\n") + c.dades);
    EXPECT_EXIT(
        {
          WATCH_THE_END();
          ::unsetenv("TALMIDOR_STORE");  // the installation's choice, not the tests'
          ::unsetenv("TALMIDOR_STORE_SCHEMA");
          resetStoreEngine();
          watching.pushNothing();
          int16_t status = -1;
          openKeyedFile(509, dataPath("CobramV"), area, status);
        },
        ::testing::ExitedWithCode(1),
        std::string("NO ES POT ACCEDIR AL FITXER (.*\n)*.*DADES.CobramV \\(") + c.status +
            "\\)(.*\n)*files open: 0");
  }
  // Without Motor, or with SQLite, the data files are SQLite files beside the program.
  for (const char* dades : {"Esquema=kelo\n", "Motor=sqlite\n"}) {
    writeFile("Kelo.ini", std::string("[Dades]\n") + dades);
    resetStoreEngine();
    EXPECT_EQ(selectInstallationStore(dir()), 0);
    EXPECT_EQ(serverEngineInUse(), std::getenv("TALMIDOR_STORE") != nullptr &&
                                       std::string(std::getenv("TALMIDOR_STORE")) != "sqlite")
        << "TALMIDOR_STORE overrides Kelo.ini";
  }
}

// Ends this process's connection from another session, as a server restart would.
void cutTheServerConnection() {
  ChildProcess psql({"/usr/bin/psql", "-Atc",
                     "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                     "application_name = 'talmidor/" +
                         std::string(std::getenv("TALMIDOR_STORE_SCHEMA")) + "'"});
  std::string line;
  ASSERT_TRUE(psql.readLine(line));
  ASSERT_EQ(line, "1");
  ASSERT_EQ(psql.wait(), 0);
}

TEST_F(KeyedFilesDeathTest, ALostServerEndsTheProgramWithAMessageInTheOperatorsLanguage) {
  if (!serverEngineInUse()) GTEST_SKIP() << "runs on the server engine";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<const char*, const char*> cases[] = {
      {"CAT", "S'HA PERDUT LA CONNEXIÓ AMB EL SERVIDOR DE DADES"},
      {"SPA", "SE HA PERDIDO LA CONEXIÓN CON EL SERVIDOR DE DATOS"},
      {"GLG", "PERDEU-SE A CONEXOM CO SERVIDOR DE DADOS"},
      {"OCI", "S'A PERDUT ERA CONNEXION DAMB ETH SERVIDOR DE DADES"},
  };
  makeDataFile(dir() + "DADES/CobramV.dat", collectionMethods(),
               {std::string("\x01\x00", 2) + std::string(42, 'a')});
  for (const auto& [language, message] : cases) {
    EXPECT_EXIT(
        {
          WATCH_THE_END();
          session().language = language;
          int16_t status = -1;
          openKeyedFile(509, dataPath("CobramV"), area, status);
          // Holding nothing, the program would connect again: here the loss must stand.
          serverConnection().setReconnectLimit(std::chrono::seconds(0));
          cutTheServerConnection();
          watching.pushNothing();
          readByKey(509, 0, std::string("\x01\x00", 2), 0, status);
        },
        ::testing::ExitedWithCode(1),
        std::string(message) + "(.*\n)*files open: 0, beeps: 1, windows: 0, left on screen: 0");
  }
}

TEST_F(KeyedFilesTest, ALookupPageCostsTwoRoundTripsAtMostAndTheNextPageTwo) {
  if (!serverEngineInUse()) GTEST_SKIP() << "round trips to the server";
  std::vector<std::string> records;
  for (int code = 1; code <= 100; ++code) {
    records.push_back(std::string(1, static_cast<char>(code)) + std::string(1, '\0') +
                      std::string(42, 'r'));
  }
  makeDataFile(dir() + "DADES/CobramV.dat", collectionMethods(), records);
  int16_t status = -1;
  openKeyedFile(509, dataPath("CobramV"), area, status);
  ASSERT_EQ(status, 0);
  // What a lookup list does: a search from the start key, then per line the record's
  // position, a step to the next record and the key's collation form to see whether it is
  // still in range.
  auto page = [&](int lines) {
    for (int i = 0; i < lines && status == 0; ++i) {
      recordPosition(509, 0);
      moveRecords(509, 1, status);
      currentKeyCollationForm(509);
    }
  };
  uint64_t before = serverRoundTrips();
  readByKey(509, 0, std::string("\x05\x00", 2), 1, status);
  collationForm(std::string("\x05\x00", 2), 509);
  page(20);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(area[0], 25);
  EXPECT_LE(serverRoundTrips() - before, 2u) << "the first page: the statistics, the search";
  // The operator reads the page before PgDn: what was read ahead is stale by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSnapshotFreshnessMilliseconds + 5));
  before = serverRoundTrips();
  page(20);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(area[0], 45);
  EXPECT_LE(serverRoundTrips() - before, 2u) << "the next page";
}

}  // namespace
}  // namespace talmidor
