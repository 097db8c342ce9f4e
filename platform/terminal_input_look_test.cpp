// The terminal console on a pseudo-terminal: a look at the waiting input paints nothing, while
// taking an event shows what was written first.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/terminal_console.h"

namespace talmidor {
namespace {

// Reads all the console has sent to the terminal until 50 ms pass with nothing more, and returns
// the byte count; 0 means nothing was painted since the last drain.
size_t drain(int fd) {
  size_t total = 0;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 50) > 0) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

TEST(TerminalInputLook, WaitingEventTakesAKeyWithoutPainting) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  TerminalConsole::Options options;
  options.inputFd = slave;
  options.outputFd = slave;
  options.term = "xterm-256color";
  options.restoreOnExit = false;
  std::string error;
  std::unique_ptr<TerminalConsole> console = TerminalConsole::open(options, error);
  ASSERT_TRUE(console) << error;
  // Empties the output of opening, so the later checks count only what the test itself causes.
  drain(master);

  console->moveCursor(3, 1);
  console->writeText("a line of a list being made");
  // Written on the master side, so the console reads it from the slave as typed input.
  ASSERT_EQ(write(master, "\x1b[6~", 4), 4);  // PgDn
  ConsoleEvent event;
  // Looks up to 100 times, 1 ms apart, since the bytes may not yet have reached the slave.
  for (int tries = 0; tries < 100 && event.kind == ConsoleEvent::Kind::None; ++tries) {
    event = console->waitingEvent();
    if (event.kind == ConsoleEvent::Kind::None) usleep(1000);
  }
  EXPECT_EQ(event.kind, ConsoleEvent::Kind::Key);
  EXPECT_EQ(event.key, 0x5100);
  EXPECT_EQ(drain(master), 0u) << "the half-made screen was painted";
  // The key is not offered a second time: the look took it.
  EXPECT_EQ(console->waitingEvent().kind, ConsoleEvent::Kind::None);

  // The queue is empty here, yet this is the call that paints what was written.
  EXPECT_EQ(console->nextEvent().kind, ConsoleEvent::Kind::None);
  EXPECT_GT(drain(master), 0u) << "taking an event shows what was written";
  console.reset();
  close(master);
  close(slave);
}

}  // namespace
}  // namespace talmidor
