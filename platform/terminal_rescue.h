#pragma once
// Giving the terminal back after a full-screen program that could not do it itself: one
// killed by a signal no program can catch (SIGKILL, the out-of-memory killer) leaves the
// terminal in the alternate screen, the cursor hidden, mouse reports on and the line
// discipline raw.

#include <memory>

struct termios;

namespace talmidor {

class TerminalKeeper {
 public:
  // Takes the modes of the terminal on the standard input now, when it is one.
  TerminalKeeper();
  ~TerminalKeeper();
  TerminalKeeper(const TerminalKeeper&) = delete;
  TerminalKeeper& operator=(const TerminalKeeper&) = delete;

  // Puts the terminal back: the modes taken at construction, mouse reports off, the normal
  // screen and the cursor shown, the keypad in its normal mode. Does nothing when the
  // standard input was no terminal.
  void giveBack();

 private:
  std::unique_ptr<struct termios> modes_;
};

}  // namespace talmidor
