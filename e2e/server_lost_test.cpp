// The program on the server engine when its connection to the server goes: the message in the
// operator's language, a key, every file closed, status 1 and the terminal given back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/installation.h"
#include "e2e/module_run.h"

namespace talmidor {
namespace {

TEST(ServerLost, TheProgramSaysSoAndEndsWithStatusOne) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const char* store = std::getenv("TALMIDOR_STORE");
  if (store == nullptr || std::string(store).rfind("postgresql:", 0) != 0) {
    GTEST_SKIP() << "runs on the server engine";
  }
  DemoInstallation installation;
  ASSERT_TRUE(installation.ok()) << installation.log();
  // Holding nothing, the program would connect again: this installation turns that off.
  std::ofstream(installation.root() + "Kelo.ini", std::ios::app) << "[Dades]\r\nReconnexio=0\r\n";
  ModuleRun run(installation);
  ASSERT_TRUE(run.startCommand(TmuxSession::shellQuote(talmidorProgram()) +
                               "; echo \"talmidor ended with status $?\"; read -r line; "
                               "echo \"read: $line\""));
  ASSERT_TRUE(run.waitFor("CONCEPTES A EMETRE :")) << run.screenText();
  run.keys({"Down"});
  ASSERT_TRUE(run.waitForCursor({5, 34}));

  // The server ends the program's connection (as a restart or a network cut would).
  std::string schema = std::getenv("TALMIDOR_STORE_SCHEMA");
  std::string out;
  ASSERT_EQ(runCommand("psql -Atc \"SELECT count(pg_terminate_backend(pid)) FROM "
                       "pg_stat_activity WHERE application_name = 'talmidor/" +
                           schema + "'\"",
                       &out),
            0)
      << out;
  ASSERT_EQ(out, "1\n");

  // The buildings list reads the data file: the call finds the connection gone.
  run.keys({"F4"});
  ASSERT_TRUE(run.waitFor("S'HA PERDUT LA CONNEXIÓ AMB EL SERVIDOR DE DADES")) << run.screenText();
  run.keys({"Enter"});
  ASSERT_TRUE(run.waitFor("talmidor ended with status 1")) << run.screenText();
  EXPECT_EQ(run.paneFormat("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
  run.text("ok");
  run.keys({"Enter"});
  ASSERT_TRUE(run.waitFor("read: ok")) << run.screenText();
  ASSERT_TRUE(run.waitForExit());
}

}  // namespace
}  // namespace talmidor
