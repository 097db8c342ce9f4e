/*
 * Tests the module's hand-off to TALMIDO1, its concept labels, its single-customer decision, its
 * data-file checks and how runModule starts and ends. ModuleTest builds on FormTest: it points the
 * platform console at a RecordingConsole, so keys pushed before a run are what the module reads
 * and every screen it draws is kept for the checks. The helpers load the module's own form,
 * install a shell script as the follow-on program and script the keystrokes that accept page 1.
 * The death tests swap in a reporting system so that a process end shows up as an exit status and
 * a line on the standard error.
 */
#include "app/module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "config/installation.h"
#include "form/form_fixture.h"
#include "form/runtime.h"
#include "keyed/keyed_files.h"
#include "platform/paths.h"
#include "store/data_place.h"
#include "store/engine_selection.h"
#include "store/record_manager.h"
#include "testing/planted.h"

namespace talmidor {
namespace {

namespace fs = std::filesystem;

class ModuleTest : public FormTest {
 protected:
  // The base set-up comes first; module data is reset after it so every test starts from empty
  // record areas.
  void SetUp() override {
    FormTest::SetUp();
    resetModuleData();
    platform().console = &screen;
  }
  // The module's data is reset before the base tear-down, mirroring the order used in SetUp.
  void TearDown() override {
    resetModuleData();
    FormTest::TearDown();
  }

  // The module's form with its defaults, as the program loads it.
  void loadModuleForm() {
    // The form file is built from modulePages and written where the program looks for it, then
    // loaded as the program would load it.
    writeFile("FORMS/TALMIDOR.QFM", formText(modulePages()));
    loadFormDefinition();
  }

  // An executable TALMIDO1 in the program directory running this shell text.
  void installFollowOnProgram(const std::string& script) {
    std::string path = writeFile("bin/TALMIDO1", "#!/bin/sh\n" + script + "\n");
    // The execute permission is added so that the script counts as a runnable program.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  }

  // Scripts the acceptance of page 1: to its last field, Enter, then "S" on the confirmation.
  void acceptForm() {
    // The keys are read in the order pushed: PgDn goes to the last field and Enter accepts page 1.
    // That runs checkPageExit, which opens the confirmation page, and "S" with Enter answers it.
    screen.pushKey(kPgDn);
    screen.pushKey(kEnter);
    screen.pushText("S");
    screen.pushKey(kEnter);
  }

  // Runs the main loop on an accepted form whose hand-off fails: a key typed ahead is dropped,
  // Enter closes the message, Esc leaves; only the screens of this run are kept.
  void acceptFormPastItsMessage() {
    // Earlier screens are dropped so that sawText only matches what this run drew.
    screen.screens.clear();
    acceptForm();
    screen.pushText("x");  // typed ahead: dropped, not an answer to the message
    screen.pushNothing();
    screen.pushKey(kEnter);
    screen.pushKey(kEsc);
    runMainLoop();
  }

  // The hand-off file a form with these values gives: each value and CR LF.
  static std::string handOff(const std::vector<std::string>& values) {
    // Each value is followed by CR LF, so {"ab", "x"} gives "ab\r\nx\r\n".
    std::string bytes;
    for (const std::string& v : values) bytes += v + "\r\n";
    return bytes;
  }

  // Collects page by page, then field by field, in the same order as the hand-off file.
  std::vector<std::string> formValues() {
    std::vector<std::string> values;
    for (int16_t p = 1; p <= formTables().pageCount; ++p) {
      for (int16_t f = 1; f <= formTables().pages[p].fieldCount; ++f) {
        values.push_back(field(p, f).value);
      }
    }
    return values;
  }

  // The module's six data files, empty, with their record lengths, under dir() + root.
  void makeModuleFiles(const std::string& root, bool withConcepts = true) {
    // The record lengths equal the sizes of the ModuleData areas, so openModuleData accepts the
    // files. With withConcepts false, TVRebut is skipped so that a test can make it with records
    // of its own.
    const struct {
      const char* name;
      uint16_t recordLength;
    } files[] = {{"TVRebut", 28},   {"TRemeses", 76},  {"PropietV", 324},
                 {"FinquesV", 204}, {"DepartaV", 448}, {"CobramV", 44}};
    for (const auto& f : files) {
      if (!withConcepts && std::string(f.name) == "TVRebut") continue;
      makeDataFile(dir() + root + "DADES/" + f.name + ".dat", f.recordLength, 1, {});
    }
  }

  RecordingConsole screen;
};

// Hidden and disabled fields are written too, each padded to its field length. "ab" in a 4-wide
// field gives "ab  ", and the empty 5-wide field gives five spaces.
TEST_F(ModuleTest, HandOffFileHoldsEveryValueByteForByte) {
  PageSpec one;
  one.fields.push_back(fieldSpec(2, 2, "A ", 4));
  one.fields.push_back(fieldSpec(3, 2, "Secret ", 3));
  one.fields.back().flags = kFlagHidden;
  one.fields.push_back(fieldSpec(4, 2, "Off ", 2));
  one.fields.back().flags = kFlagDisabled;
  PageSpec two;
  two.fields.push_back(fieldSpec(2, 2, "B ", 5));
  two.fields.push_back(fieldSpec(3, 2, "C ", 1));
  useForm({one, two});
  storeFieldValue(field(1, 1), "ab");
  storeFieldValue(field(1, 2), "pw");
  storeFieldValue(field(1, 3), "x");
  storeFieldValue(field(2, 2), std::string("\x87", 1));  // "ç" in code page 850
  writeFile("pent.tmp", std::string(500, 'z'));          // an older, longer file is replaced

  EXPECT_TRUE(writeHandOffFile());
  EXPECT_EQ(readFile("pent.tmp"), "ab  \r\npw \r\nx \r\n     \r\n\x87\r\n");

  // A second acceptance writes the values as they are then.
  storeFieldValue(field(2, 1), "hello");
  EXPECT_TRUE(writeHandOffFile());
  EXPECT_EQ(readFile("pent.tmp"), "ab  \r\npw \r\nx \r\nhello\r\n\x87\r\n");

  // A link planted at the name is replaced by the file, and what it led to is untouched.
  for (Planted kind : {Planted::linkToVictim, Planted::fifo, Planted::linkToDevZero}) {
    plant(kind, dir() + "pent.tmp", dir() + "victim");
    EXPECT_TRUE(writeHandOffFile()) << plantedName(kind);
    EXPECT_EQ(readFile("pent.tmp"), "ab  \r\npw \r\nx \r\nhello\r\n\x87\r\n") << plantedName(kind);
    EXPECT_EQ(readFile("victim"), "somebody else's file\n") << plantedName(kind);
  }
}

// With the variant on, the code fields after each group switch (8, 11, 14 and 9, 12, 15) are three
// wide. There are 30 lines: the 29 fields of page 1 and the answer field of page 2.
TEST_F(ModuleTest, SingleCustomerCodeFieldsAreThreeCharactersInTheHandOffFile) {
  singleCustomerVariant() = 1;
  loadModuleForm();
  ASSERT_TRUE(writeHandOffFile());
  std::string bytes = readFile("pent.tmp");
  std::vector<std::string> lines;
  // Every line ends in CR LF, so find reaches the end exactly and never returns npos too early.
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 30u);
  for (int f : {8, 11, 14}) EXPECT_EQ(lines[f - 1], "   ");
  for (int f : {9, 12, 15}) EXPECT_EQ(lines[f - 1], "999");
  EXPECT_EQ(lines[0], "150326  ");
}

// Three ways to make the write fail. In each case the message names the file, no program runs, and
// the run ends on the scripted Esc without asking for more keys.
TEST_F(ModuleTest, HandOffFileThatCannotBeWrittenIsReportedAndNothingStarts) {
  loadModuleForm();
  installFollowOnProgram("exit 0");
  std::unique_ptr<FileSizeLimit> full;
  struct Case {
    const char* what;
    std::function<void()> breakIt;
  };
  const Case cases[] = {
      {"pent.tmp is a directory", [&] { fs::create_directories(dir() + "pent.tmp"); }},
      {"the disk is full", [&] { full = std::make_unique<FileSizeLimit>(10); }},
      {"the work directory is missing", [&] { session().workDir = dir() + "missing/"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the directory left by the first case, so each case starts without pent.tmp.
    fs::remove_all(dir() + "pent.tmp");
    c.breakIt();
    acceptFormPastItsMessage();
    // Lifts the size limit and restores the work directory before the next case.
    full.reset();
    session().workDir = dir();
    EXPECT_TRUE(system.programsRun.empty());
    // The box wraps the long temporary path; the text and the file's name are on it.
    EXPECT_TRUE(screen.sawText("NO S'HA POGUT ESCRIURE EL FITXER"));
    EXPECT_TRUE(screen.sawText("pent.tmp"));
    EXPECT_FALSE(screen.scriptExhausted());
  }
}

TEST_F(ModuleTest, AcceptedFormIsHandedToTheFollowOnProgramAndComesBack) {
  loadModuleForm();
  installFollowOnProgram("exit 0");
  std::vector<std::string> handedOver;
  // Reads the hand-off at the moment each program is started, so both passes can be compared.
  system.onRunProgram = [&](const std::string&) {
    handedOver.push_back(readFile("pent.tmp"));
    return 0;
  };
  acceptForm();
  // Second pass: the form is back with its values; change the month and accept again.
  screen.pushKey(kDown);
  screen.pushKey(kDown);
  screen.pushKey(kDown);
  screen.pushKey(kDown);
  screen.pushKey(kDown);
  screen.pushText("7");
  acceptForm();
  screen.pushKey(kEsc);
  runMainLoop();

  ASSERT_EQ(system.programsRun.size(), 2u);
  EXPECT_EQ(system.programsRun[0], hostPath(dir() + "bin/TALMIDO1"));
  std::vector<std::string> values = formValues();
  ASSERT_EQ(handedOver.size(), 2u);
  EXPECT_EQ(handedOver[1], handOff(values));
  // The first hand-off is the final values with the month as it was then, "3 ", and the answer
  // "S".
  values[5] = "3 ";
  values[29] = "S";
  EXPECT_EQ(handedOver[0], handOff(values));
  EXPECT_EQ(field(1, 6).value, "7 ");
  EXPECT_FALSE(screen.scriptExhausted());
  // After the program returns, page 1 is drawn again with the new month.
  EXPECT_NE(screen.line(3).find("Mes:  7"), std::string::npos) << "page 1 is shown again";
}

TEST_F(ModuleTest, FollowOnProgramThatCannotStartIsReported) {
  loadModuleForm();
  for (const char* what : {"missing", "not executable"}) {
    SCOPED_TRACE(what);
    // The script is written without the execute permission that installFollowOnProgram adds.
    if (std::string(what) == "not executable") writeFile("bin/TALMIDO1", "#!/bin/sh\n");
    acceptFormPastItsMessage();
    EXPECT_TRUE(system.programsRun.empty());
    EXPECT_TRUE(screen.sawText("NO ES POT EXECUTAR EL PROGRAMA"));
    EXPECT_TRUE(screen.sawWrappedText(dir() + "bin/TALMIDO1"));
    // The hand-off file is written even though the program cannot start.
    EXPECT_EQ(readFile("pent.tmp"), handOff(formValues()));
  }
}

TEST_F(ModuleTest, FollowOnProgramRunsForRealAndReadsTheClosedFile) {
  loadModuleForm();
  // The real script copies the file, which shows that it was complete and closed before TALMIDO1
  // started.
  installFollowOnProgram("cp '" + dir() + "pent.tmp' '" + dir() + "copy.tmp'");
  system.runForReal = true;
  acceptForm();
  screen.pushKey(kEsc);
  runMainLoop();
  EXPECT_EQ(readFile("copy.tmp"), handOff(formValues()));
  // The console is suspended once, for the one run of the program.
  EXPECT_EQ(screen.suspensions(), 1);
}

TEST_F(ModuleTest, ConceptNamesGoIntoThePageOneLabels) {
  std::vector<PageSpec> pages = modulePages();
  pages[0].fields[18].label = "C4 ";  // field 19: too short for a name
  writeFile("FORMS/TALMIDOR.QFM", formText(pages));
  loadFormDefinition();
  auto conceptRecord = [](int code, const std::string& name) {
    // Each record is 28 bytes, TVRebut's record length: a code byte, the name fitted to 20, and 7
    // spaces.
    return std::string(1, static_cast<char>(code)) + fitText(name, 20) + std::string(7, ' ');
  };
  makeDataFile(dir() + "DADES/TVRebut.dat", 28, 1,
               {conceptRecord(12, "ESCALA"), conceptRecord(1, "AIGUA"),
                conceptRecord(5, "CALEFACC"), conceptRecord(2, "LLUM"), conceptRecord(4, "GAS")});
  makeModuleFiles("", false);
  openModuleData();
  auto label = [](const char* number, const std::string& name) {
    // A label is the concept number, ": " and the name padded with dots to 22 characters.
    return std::string(number) + ": " + name + std::string(22 - name.size(), '.');
  };
  // Code 1 fills field 16, code 2 field 17 and code 5 field 20. Field 18 has no record, so it gets
  // an empty name of dots, and field 19's label is too short and is left as it was.
  EXPECT_EQ(field(1, 16).label, label("C01", "AIGUA"));
  EXPECT_EQ(field(1, 17).label, label("C02", "LLUM"));
  EXPECT_EQ(field(1, 18).label, label("C03", ""));
  EXPECT_EQ(field(1, 19).label, "C4 ");
  EXPECT_EQ(field(1, 20).label, label("C05", "CALEFACC"));
  for (int16_t f = 21; f <= 29; ++f) EXPECT_EQ(field(1, f).label.substr(5, 3), "...") << f;
  // All six files are open and the units file reads into moduleData().units; closing them leaves
  // no open file and no slot for 503.
  for (int16_t fileNo : {502, 503, 505, 506, 507, 509}) EXPECT_GT(findFileSlot(fileNo), 0);
  EXPECT_EQ(keyedFileTable().slots[findFileSlot(507)].recordArea, moduleData().units);
  closeModuleData();
  EXPECT_EQ(openFileCount(), 0);
  EXPECT_LT(findFileSlot(503), 0);
}

// The identifiers are compared on 17 characters, so values differing only after the 17th match and
// trailing spaces do not matter. Empty or blank identifiers, or keys outside [Empresa], give 0.
// The value starts at 7 so that each case shows it was set.
TEST_F(ModuleTest, SingleCustomerVariantComesFromTheInstallationSettings) {
  struct Case {
    const char* ini;  // nullptr: no Kelo.ini
    int16_t expected;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"[Empresa]\nIdentificador=B12345678\n", 0},
      {"[Empresa]\nIdentificador=B12345678\nIdentificadorClient=B12345678\n", 1},
      {"[Empresa]\nIdentificador=B12345678\nIdentificadorClient=B12345679\n", 0},
      {"[Empresa]\nIdentificador=B12345678   \nIdentificadorClient=B12345678\n", 1},
      {"[Empresa]\nIdentificador=ABCDEFGHIJKLMNOPQ-1\nIdentificadorClient=ABCDEFGHIJKLMNOPQ-2\n",
       1},
      {"[Empresa]\nIdentificador=\nIdentificadorClient=\n", 0},
      {"[Empresa]\nIdentificador=   \nIdentificadorClient=   \n", 0},
      {"[Usuari]\nIdentificador=X\nIdentificadorClient=X\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "no Kelo.ini");
    fs::remove(dir() + "Kelo.ini");
    if (c.ini != nullptr) writeFile("Kelo.ini", c.ini);
    resetInstallationSettings();  // read once a run
    singleCustomerVariant() = 7;
    decideSingleCustomerVariant();
    EXPECT_EQ(singleCustomerVariant(), c.expected);
  }
}

// A FinquesV file with 300-byte records does not fit its 204-byte area, so the program ends with
// status 1 and a message naming the file.
TEST_F(ModuleTest, DataFileWithLongerRecordsThanItsAreaEndsTheProgram) {
  if (serverEngineInUse()) GTEST_SKIP() << "replaces a data file on the disk";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  loadModuleForm();
  makeModuleFiles("");
  fs::remove(dir() + "DADES/FinquesV.dat");
  makeDataFile(dir() + "DADES/FinquesV.dat", 300, 1, {});
  EXPECT_EXIT(
      {
        ReportingSystem reporting(screen);
        platform().system = &reporting;
        openModuleData();
      },
      ::testing::ExitedWithCode(1), "MASSA LLARGS.*FinquesV");
}

// The data-place mark points to another engine, so openModuleData ends with status 1 before
// TVRebut.dat is made.
TEST_F(ModuleTest, DataMovedToTheOtherEngineEndTheProgramBeforeAnyFileIsMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  loadModuleForm();
  // On either engine the settings in use are not where the mark says the data went.
  ASSERT_TRUE(writeDataPlace(
      dir(), {{"PostgreSQL", "host=db1 dbname=kelo", "elsewhere", ""}, "2026-03-15 10:00:00", {}}));
  EXPECT_EXIT(
      {
        ReportingSystem reporting(screen);
        platform().system = &reporting;
        openModuleData();
      },
      ::testing::ExitedWithCode(1),
      "AQUESTA INSTAL·LACIÓ SÓN A PostgreSQL host db1 port .*database kelo \\(elsewhere\\)");
  EXPECT_FALSE(fs::exists(dir() + "DADES/TVRebut.dat"));
}

// Reports the state the module ended in, then ends the process as the test system does.
class EndReportingSystem : public TestSystem {
 public:
  // Reports the directory the module ended in, whether WinPush.tmp and pent.tmp exist under
  // ZUBTMP, how many programs ran and what was said on the error output. The flush is needed
  // because _Exit ends the process without flushing or running destructors.
  [[noreturn]] void endProcess(int exitCode) override {
    std::string said;
    for (const std::string& line : errorLines) said += line;
    std::fprintf(stderr, "ended in %s; stale stack %s; hand-off %s; programs %zu; said %s\n",
                 directory.c_str(), fs::exists(env["ZUBTMP"] + "WinPush.tmp") ? "kept" : "gone",
                 fs::exists(env["ZUBTMP"] + "pent.tmp") ? "written" : "none", programsRun.size(),
                 said.c_str());
    std::fflush(stderr);
    std::_Exit(exitCode);
  }
};

// Esc at once: the module ends in the data root with status 0, leaves the stale WinPush.tmp in
// place, writes no hand-off and runs no program.
TEST_F(ModuleTest, RunModuleStartsInOrderAndEndsWithStatusZeroOnEsc) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  resetSession();
  writeFile("root/FORMS/TALMIDOR.QFM", formText(modulePages()));
  writeFile("tmp/WinPush.tmp", "stale records of a crashed run");
  writeFile("tmp/KeloTerm.ini", "[Sistema]\nData=20260315\n");
  makeModuleFiles("root/");
  EXPECT_EXIT(
      {
        EndReportingSystem ending;
        ending.env["ZUBROOT"] = dir() + "root/";
        ending.env["ZUBTMP"] = dir() + "tmp/";
        ending.env["ZUBEXE"] = dir() + "bin/";
        platform().system = &ending;
        screen.pushKey(kEsc);
        runModule();
      },
      ::testing::ExitedWithCode(0),
      "ended in " + dir() + "root/?; stale stack kept; hand-off none; programs 0");
}

// A second program on a work directory another one holds ends at once with status 1 and the
// message in the operator's language, leaving that program's windows (WinPush.tmp) alone.
TEST_F(ModuleTest, WorkDirectoryHeldByAnotherProgramEndsTheSecondOneUntouched) {
  // ProcessLock::Busy makes the lock appear held by another program. Idioma=SPA selects the
  // Spanish text of the catalogue line, and the work directory follows it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  resetSession();
  writeFile("root/FORMS/TALMIDOR.QFM", formText(modulePages()));
  writeFile("root/LOCALE/TALMIDOR.LNG",
            "\"UN ALTRE PROGRAMA JA FA SERVIR LA CARPETA DE TREBALL\",\"g\",\"o\","
            "\"OTRO PROGRAMA YA ESTA USANDO LA CARPETA DE TRABAJO\"\r\n");
  writeFile("tmp/WinPush.tmp", "the other program's open windows");
  writeFile("tmp/KeloTerm.ini", "[Sistema]\nIdioma=SPA\n");
  makeModuleFiles("root/");
  EXPECT_EXIT(
      {
        EndReportingSystem ending;
        ending.env["ZUBROOT"] = dir() + "root/";
        ending.env["ZUBTMP"] = dir() + "tmp/";
        ending.processLock = ProcessLock::Busy;
        platform().system = &ending;
        runModule();
      },
      ::testing::ExitedWithCode(1),
      "stale stack kept; hand-off none; programs 0; said TALMIDOR: OTRO PROGRAMA YA ESTA "
      "USANDO LA CARPETA DE TRABAJO " +
          dir() + "tmp/");
  // The lock is the file Terminal.lck in the work directory.
  system.env["ZUBTMP"] = dir() + "tmp/";
  // Back in the test's own process, with the lock free, the claim succeeds and takes exactly one
  // lock, Terminal.lck in the work directory.
  initSession();
  EXPECT_TRUE(claimWorkDirectory());
  ASSERT_EQ(1u, system.processLocks.size());
  EXPECT_EQ(dir() + "tmp/Terminal.lck", system.processLocks[0]);
}

}  // namespace
}  // namespace talmidor
