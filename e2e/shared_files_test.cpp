// Data files shared with other users: while another process holds a data file exclusively,
// the program waits at start-up with a message saying so, and it starts once the holder has
// ended; Esc, confirmed, ends the wait and the program.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/installation.h"
#include "e2e/module_run.h"

namespace talmidor {
namespace {

TEST(SharedFiles, StartWaitsWhileAnotherProcessHoldsAFileExclusively) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  DemoInstallation installation;
  ASSERT_TRUE(installation.ok()) << installation.log();

  // The other user: keyedfile holds the remittances file until its input ends.
  ModuleRun holder(installation);
  ASSERT_TRUE(
      holder.startCommand(TmuxSession::shellQuote(keyedfileProgram()) + " exclusive " +
                          TmuxSession::shellQuote(installation.root() + "DADES/TRemeses.dat")));
  ASSERT_TRUE(holder.waitUntil([](const std::vector<std::string>& rows) {
    return !rows[0].empty();
  })) << holder.screenText();
  ASSERT_FALSE(holder.waitForExit(std::chrono::milliseconds(1))) << holder.screenText();

  ModuleRun run(installation);
  ASSERT_TRUE(run.start());
  // The first wait is silent; from the second attempt on a message names the file.
  ASSERT_TRUE(run.waitFor("EN ÚS PER UN ALTRE USUARI")) << run.screenText();
  EXPECT_TRUE(run.waitFor("TRemeses")) << run.screenText();
  EXPECT_FALSE(run.waitFor("CONCEPTES A EMETRE :", std::chrono::milliseconds(1)));
  // Keys typed while waiting are dropped; Esc asks, and another key goes on waiting.
  run.text("abc");
  run.keys({"Escape"});
  ASSERT_TRUE(run.waitFor("ESC UN ALTRE COP")) << run.screenText();
  run.keys({"Enter"});
  ASSERT_TRUE(run.waitUntil([](const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
      if (row.find("ESC UN ALTRE COP") != std::string::npos) return false;
    }
    return true;
  })) << run.screenText();
  EXPECT_FALSE(run.waitForExit(std::chrono::milliseconds(1)));

  holder.keys({"C-d"});  // end of input: the holder closes the file and ends
  ASSERT_TRUE(holder.waitForExit()) << holder.screenText();
  EXPECT_EQ(holder.exitCode(), 0);
  ASSERT_TRUE(run.waitFor("CONCEPTES A EMETRE :")) << run.screenText();
  EXPECT_EQ(run.screenText().find("USUARI"), std::string::npos) << run.screenText();
  EXPECT_EQ(run.screenText().find("abc"), std::string::npos) << run.screenText();
  quitFromPageOne(run);
}

// One program per work directory: a second one started on the same terminal's directory ends
// at once with the message in the operator's language and status 1, and the first keeps its
// window (the help viewer, saved in WinPush.tmp) and closes it as if nothing happened.
TEST(SharedFiles, SecondProgramOnTheSameWorkDirectoryIsRefusedAndTheFirstKeepsItsWindows) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  DemoInstallation installation({.language = "SPA"});
  ASSERT_TRUE(installation.ok()) << installation.log();

  ModuleRun first(installation);
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.waitFor("CONCEPTOS A EMITIR :")) << first.screenText();
  first.keys({"F1"});
  ASSERT_TRUE(first.waitUntil([&](const std::vector<std::string>&) {
    return !installation.readFile("T01/WinPush.tmp").empty();
  })) << first.screenText();
  const std::vector<std::string> withHelp = first.screen();
  const std::string stack = installation.readFile("T01/WinPush.tmp");

  ModuleRun second(installation);
  ASSERT_TRUE(second.start());
  ASSERT_TRUE(second.waitForExit()) << second.screenText();
  EXPECT_EQ(second.exitCode(), 1);
  // The message names the work directory after it (wrapped on the 80-column pane).
  EXPECT_EQ(
      second.row(1).rfind("TALMIDOR: OTRO PROGRAMA YA ESTÁ USANDO LA CARPETA DE TRABAJO /", 0), 0u)
      << second.screenText();
  // The refusal is in the installation's log of operations, with the terminal.
  EXPECT_NE(installation.readFile("Operacions.log").find(" talmidor T01 pts/"), std::string::npos)
      << installation.readFile("Operacions.log");
  EXPECT_NE(installation.readFile("Operacions.log")
                .find(": ended with status 1: TALMIDOR: OTRO PROGRAMA YA ESTÁ USANDO LA CARPETA"),
            std::string::npos)
      << installation.readFile("Operacions.log");

  EXPECT_EQ(installation.readFile("T01/WinPush.tmp"), stack);
  EXPECT_EQ(first.screen(), withHelp);
  first.keys({"Escape"});  // closes the help window from the stack
  ASSERT_TRUE(first.waitUntil([&](const std::vector<std::string>&) {
    return installation.readFile("T01/WinPush.tmp").empty();
  })) << first.screenText();
  quitFromPageOne(first);
}

TEST(SharedFiles, EscConfirmedWhileWaitingEndsTheProgramWithStatusOne) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  DemoInstallation installation;
  ASSERT_TRUE(installation.ok()) << installation.log();
  ModuleRun holder(installation);
  ASSERT_TRUE(
      holder.startCommand(TmuxSession::shellQuote(keyedfileProgram()) + " exclusive " +
                          TmuxSession::shellQuote(installation.root() + "DADES/PropietV.dat")));
  ASSERT_TRUE(holder.waitUntil([](const std::vector<std::string>& rows) {
    return !rows[0].empty();
  })) << holder.screenText();

  ModuleRun run(installation);
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitFor("EN ÚS PER UN ALTRE USUARI")) << run.screenText();
  run.keys({"Escape"});
  ASSERT_TRUE(run.waitFor("ESC UN ALTRE COP")) << run.screenText();
  run.keys({"Escape"});
  ASSERT_TRUE(run.waitForExit()) << run.screenText();
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_NE(installation.readFile("Operacions.log").find(": ended with status 1"),
            std::string::npos);
  holder.keys({"C-d"});
  EXPECT_TRUE(holder.waitForExit());
}

}  // namespace
}  // namespace talmidor
