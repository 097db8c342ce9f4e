/*
 * Tests talmidor-admin init, upgrade and log, and the logging of keyedfile commands that change
 * data, on installations made in the fixture's directory. The admin helper empties out and err
 * before each call, so each check sees only that command's output. TearDown clears
 * TALMIDOR_TEMPLATE and ZUBROOT and resets the record manager, so no test's template or
 * environment reaches the next. newerTemplate gives later init and upgrade calls a version 9.0
 * template with one form changed, one catalogue changed and one help file added.
 */
#include "admin/installation_upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin_tool.h"
#include "config/operations_log.h"
#include "keyed/keyedfile_data.h"
#include "keyed/keyedfile_tool.h"
#include "store/record_manager.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

namespace fs = std::filesystem;

class UpgradeTest : public TestEnvironment {
 protected:
  void TearDown() override {
    unsetenv("TALMIDOR_TEMPLATE");
    unsetenv("ZUBROOT");
    resetRecordManager();
    TestEnvironment::TearDown();
  }
  int admin(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return runAdminTool(args, out, err);
  }
  static std::string readText(const std::string& path) {
    // The file is read in binary so that CR LF line ends are compared byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void append(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read.
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
  }
  // A copy of the package's template as version 9.0 with a changed form and catalogue and a
  // new help file, used by talmidor-admin from now on.
  std::string newerTemplate() {
    const std::string copy = dir() + "template/";
    fs::copy(templateDirectory(), copy, fs::copy_options::recursive);
    // The copy's VERSIO holds only the version line, which templateVersion reads as 9.0.
    std::ofstream(copy + "VERSIO", std::ios::trunc) << "9.0\n";
    append(copy + "FORMS/TALMIDOR.QFM", "' new form\r\n");
    append(copy + "LOCALE/TALMIDOR.LNG", "\"NOU\",\"NOVO\",\"NÒU\",\"NUEVO\"\r\n");
    // The file exists only in the template, so an upgrade adds it.
    std::ofstream(copy + "AJUDA/NOU.HLP") << std::string(80, ' ');
    setenv("TALMIDOR_TEMPLATE", copy.c_str(), 1);
    return copy;
  }

  std::ostringstream out, err;
};

TEST_F(UpgradeTest, InitWithSampleLoadsEverySampleFileAndStartsTheRecords) {
  const std::string root = dir() + "office/";
  ASSERT_EQ(0, admin({"init", root, "--sample"})) << err.str();
  for (const char* base : {"TVRebut", "TRemeses", "PropietV", "FinquesV", "DepartaV", "CobramV"}) {
    std::ostringstream exported, said;
    // Each data file loaded by init --sample is exported with its field definitions and must equal
    // its sample CSV.
    ASSERT_EQ(0, exportRecords(root + "DADES/" + base + ".dat", root + "ddf/" + base + ".fields",
                               exported, said))
        << said.str();
    const std::string sample = readText(root + "sample/" + base + ".csv");
    // The sample has more than one newline, so the equality below checks loaded rows and not only
    // an empty export.
    EXPECT_GT(std::count(sample.begin(), sample.end(), '\n'), 1) << base;
    EXPECT_EQ(exported.str(), sample) << base;
  }
  EXPECT_EQ(templateVersion(root), templateVersion(templateDirectory()));
  struct stat log {};
  ASSERT_EQ(stat(operationsLogPath(root).c_str(), &log), 0);
  // The log of operations is group-writable, so every operator's command can be appended to it.
  EXPECT_EQ(log.st_mode & 0777, 0660u);
  EXPECT_NE(readText(operationsLogPath(root)).find("talmidor-admin: init --sample\n"),
            std::string::npos);
}

// A sample file the import refuses (the last one loaded) leaves no half-made installation
// behind: a directory init made is gone, an empty one given to it is empty again.
TEST_F(UpgradeTest, InitThatFailsLeavesNothingBehind) {
  const std::string copy = dir() + "template/";
  fs::copy(templateDirectory(), copy, fs::copy_options::recursive);
  // An unclosed quote makes the last sample file fail to import after the others have loaded.
  append(copy + "sample/CobramV.csv", "1,\"unclosed\n");
  setenv("TALMIDOR_TEMPLATE", copy.c_str(), 1);
  EXPECT_EQ(1, admin({"init", dir() + "new/office", "--sample"}));
  EXPECT_NE(err.str().find("CobramV"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists(dir() + "new/office"));
  fs::create_directories(dir() + "empty");
  EXPECT_EQ(1, admin({"init", dir() + "empty", "--sample"}));
  // A directory that existed before init is kept but emptied.
  EXPECT_TRUE(fs::is_empty(dir() + "empty"));
  EXPECT_EQ(0, admin({"init", dir() + "empty"}))
      << "the same directory takes a new init: " << err.str();
}

TEST_F(UpgradeTest, ReplacesUntouchedFilesKeepsChangedOnesAndBacksUpWhatItReplaces) {
  const std::string root = dir() + "office/";
  ASSERT_EQ(0, admin({"init", root})) << err.str();
  const std::string oldForm = readText(root + "FORMS/TALMIDOR.QFM");
  // The appended line makes the catalogue differ from the hash recorded at init, so upgrade must
  // keep it; the form stays untouched and must be replaced.
  append(root + "LOCALE/TALMIDOR.LNG", "\"OFICINA\",\"OFICINA\",\"OFICINA\",\"OFICINA\"\r\n");
  const std::string ours = readText(root + "LOCALE/TALMIDOR.LNG");
  const std::string tpl = newerTemplate();

  // check exits 1 because the installation's recorded version is older than the template's.
  EXPECT_EQ(1, admin({"check", root}));
  EXPECT_NE(out.str().find("VERSIO:1: the installation's form, catalogue and help are of version"),
            std::string::npos)
      << out.str();

  // As an installation made before the log of operations: the upgrade makes one.
  fs::remove(operationsLogPath(root));
  ASSERT_EQ(0, admin({"upgrade", root})) << err.str();
  EXPECT_EQ(readText(root + "FORMS/TALMIDOR.QFM"), readText(tpl + "FORMS/TALMIDOR.QFM"));
  EXPECT_EQ(readText(root + "LOCALE/TALMIDOR.LNG"), ours);
  // The kept catalogue is left as the administrator made it, and the template's version is written
  // beside it as .new.
  EXPECT_EQ(readText(root + "LOCALE/TALMIDOR.LNG.new"), readText(tpl + "LOCALE/TALMIDOR.LNG"));
  EXPECT_TRUE(fs::exists(root + "AJUDA/NOU.HLP"));
  EXPECT_EQ(templateVersion(root), "9.0");
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename().string().rfind("upgrade-backup-", 0) == 0) {
      backups.push_back(entry.path());
    }
  }
  // Exactly one backup directory, holding only replaced files: the kept catalogue is not in it.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(readText((backups[0] / "FORMS/TALMIDOR.QFM").string()), oldForm);
  EXPECT_FALSE(fs::exists(backups[0] / "LOCALE/TALMIDOR.LNG"));
  EXPECT_NE(out.str().find("kept LOCALE/TALMIDOR.LNG"), std::string::npos) << out.str();

  EXPECT_EQ(0, admin({"log", root, "--lines", "1"}));
  const std::string last = out.str();
  EXPECT_NE(last.find("talmidor-admin: upgrade from 1"), std::string::npos) << last;
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << last;

  // The same template again: the administrator's file stays kept, nothing else moves.
  EXPECT_EQ(0, admin({"upgrade", root})) << err.str();
  const std::string again = out.str();
  // The first "replaced" in the output is the one in "0 replaced", so no file was reported
  // replaced the second time.
  EXPECT_EQ(again.find("replaced"), again.find("0 replaced") + 2) << again;
}

TEST_F(UpgradeTest, AStepThatFailsLeavesTheInstallationAsItWas) {
  const std::string root = dir() + "office/";
  ASSERT_EQ(0, admin({"init", root})) << err.str();
  append(root + "LOCALE/TALMIDOR.LNG", "\"OFICINA\",\"OFICINA\",\"OFICINA\",\"OFICINA\"\r\n");
  // The catalogue's new version cannot be written beside it; the help and form come first.
  fs::create_directory(root + "LOCALE/TALMIDOR.LNG.new");
  const std::string form = readText(root + "FORMS/TALMIDOR.QFM");
  const std::string version = readText(root + "VERSIO");
  newerTemplate();

  EXPECT_EQ(1, admin({"upgrade", root}));
  EXPECT_NE(err.str().find("LOCALE/TALMIDOR.LNG"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("nothing was changed"), std::string::npos) << err.str();
  // The form replaced before the failure is back from the backup, the added help file is removed,
  // and the backup directory is gone.
  EXPECT_EQ(readText(root + "FORMS/TALMIDOR.QFM"), form);
  EXPECT_EQ(readText(root + "VERSIO"), version);
  EXPECT_FALSE(fs::exists(root + "AJUDA/NOU.HLP"));
  for (const auto& entry : fs::directory_iterator(root)) {
    EXPECT_NE(entry.path().filename().string().rfind("upgrade-backup-", 0), 0u) << entry.path();
  }
}

TEST_F(UpgradeTest, CommandsThatChangeDataAreLoggedWithTheirStatus) {
  const std::string root = dir() + "office/";
  ASSERT_EQ(0, admin({"init", root, "--sample"})) << err.str();
  // ZUBROOT names the installation whose log keyedfile writes to.
  setenv("ZUBROOT", root.c_str(), 1);
  std::istringstream none;
  std::ostringstream said;
  const std::vector<std::string> removal = {
      "delete", root + "DADES/TVRebut.dat", "--key", "0", "--value", "01"};
  EXPECT_EQ(0, runKeyedFileTool(removal, none, said, said)) << said.str();
  // Without ZUBROOT the installation is the one above the data file's DADES.
  unsetenv("ZUBROOT");
  // The second delete ends with status 4, and the log below still holds it.
  EXPECT_EQ(4, runKeyedFileTool(removal, none, said, said));
  EXPECT_EQ(0, runKeyedFileTool({"stat", root + "DADES/TVRebut.dat"}, none, said, said));
  resetRecordManager();

  EXPECT_EQ(0, admin({"log", root, "--lines", "2"}));
  const std::string shown = out.str();
  EXPECT_NE(shown.find("keyedfile: delete " + root +
                       "DADES/TVRebut.dat --key 0 --value 01 "
                       "-> status 0\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("-> status 4\n"), std::string::npos) << shown;
  // A stat only reads, so it never appears in the log.
  EXPECT_EQ(shown.find("keyedfile: stat"), std::string::npos) << "reading is not logged: " << shown;
  // A --lines value that is not a number makes the command exit with 2.
  EXPECT_EQ(2, admin({"log", root, "--lines", "x"}));
}

}  // namespace
}  // namespace talmidor
