// The installation's log of operations as the program writes it: an end on a data file that
// cannot be used names the file and the status the operator was shown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/installation.h"
#include "e2e/module_run.h"

namespace talmidor {
namespace {

TEST(OperationsLog, AFatalEndOnADataFileNamesTheFileAndTheStatus) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  if (const char* store = std::getenv("TALMIDOR_STORE");
      store && std::string(store).rfind("postgresql:", 0) == 0) {
    GTEST_SKIP() << "the data files are on the server, not on the disk";
  }
  DemoInstallation installation;
  ASSERT_TRUE(installation.ok()) << installation.log();
  std::ofstream(installation.root() + "DADES/CobramV.dat", std::ios::trunc) << "not a data file";
  ModuleRun run(installation);
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitFor("NO ES POT ACCEDIR AL FITXER")) << run.screenText();
  run.keys({"Enter"});
  ASSERT_TRUE(run.waitForExit()) << run.screenText();
  EXPECT_EQ(run.exitCode(), 1);
  const std::string log = installation.readFile("Operacions.log");
  EXPECT_NE(log.find(" talmidor T01 "), std::string::npos) << log;
  EXPECT_NE(log.find(": ended with status 1: NO ES POT ACCEDIR AL FITXER "), std::string::npos)
      << log;
  EXPECT_NE(log.find("CobramV (30)\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace talmidor
