/*
 * Puts a pseudo-terminal in place of the standard input and checks that TerminalKeeper gives back
 * the line discipline it saw at construction after the modes were made raw.
 */
#include "platform/terminal_rescue.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace talmidor {
namespace {

// The modes a killed full-screen program left (raw, no echo) are replaced by those of before.
TEST(TerminalKeeperTest, GivesBackTheModesTakenBeforeTheProgramRan) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The real standard input is kept and put back afterwards, so later tests still have it.
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(dup2(slave, STDIN_FILENO), STDIN_FILENO);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // A fresh pseudo-terminal starts canonical, so the switch to raw is a visible change.
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  {
    TerminalKeeper keeper;
    struct termios raw = before;
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    keeper.giveBack();
  }
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  close(slave);
  close(master);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(after.c_iflag & ICRNL, before.c_iflag & ICRNL);
}

}  // namespace
}  // namespace talmidor
