// What another user can put in a shared work directory: links planted at the names of the
// work files lead nowhere, windows still give back what lies under them, and nothing outside
// is written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/module_run.h"
#include "testing/planted.h"

namespace talmidor {
namespace {

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlantedFiles, LinksAtTheWorkFilesAreNotWrittenThroughAndWindowsStillCloseCleanly) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  DemoInstallation installation;
  ASSERT_TRUE(installation.ok()) << installation.log();
  const std::string work = installation.workDir();
  const std::string victims = installation.root() + "victims/";
  std::filesystem::create_directories(victims);
  const std::vector<std::string> names = {"WinPush.tmp", "Browse.tmp", "ZUBCALC.TMP"};
  for (const std::string& name : names) {
    plant(Planted::linkToVictim, work + name, victims + name, "1000 bytes of somebody's\n");
  }

  ModuleRun run(installation);
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitFor("CONCEPTES A EMETRE :")) << run.screenText();
  ASSERT_TRUE(run.waitForCursor({3, 33}));
  const std::vector<std::string> form = run.screen();

  // Help and the calculator open framed windows and leave the form as it was.
  run.keys({"F1"});
  ASSERT_TRUE(run.waitUntil([](const auto& rows) { return rows[4].rfind("║", 0) == 0; }))
      << run.screenText();
  run.keys({"Escape"});
  ASSERT_TRUE(run.waitUntil([&](const auto& rows) { return rows == form; }))
      << "expected:\n"
      << numberedScreen(form) << "shown:\n"
      << run.screenText();
  run.keys({"M-x"});
  ASSERT_TRUE(run.waitForRow(25, "└────")) << run.screenText();
  run.keys({"Escape"});
  ASSERT_TRUE(run.waitUntil([&](const auto& rows) { return rows == form; }))
      << "expected:\n"
      << numberedScreen(form) << "shown:\n"
      << run.screenText();

  quitFromPageOne(run);
  for (const std::string& name : names) {
    EXPECT_EQ(contentsOf(victims + name), "1000 bytes of somebody's\n") << name;
  }
}

}  // namespace
}  // namespace talmidor
