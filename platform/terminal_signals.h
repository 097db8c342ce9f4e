#pragma once
// Giving the terminal back when the process ends by a signal or through exit(): the record the
// handlers read and the handlers themselves. Used by the terminal console only.

#include <signal.h>
#include <termios.h>

#include <cstddef>

namespace talmidor {

class TerminalConsole;

// What the signal and exit handlers need to give the terminal back. Filled while a console
// holds the terminal; the handlers only write these bytes and reset the terminal modes,
// which is safe inside a signal handler.
struct TerminalExitGuard {
  TerminalConsole* console = nullptr;
  int inputFd = -1;
  int outputFd = -1;
  termios savedModes{};
  bool haveModes = false;
  char restoreBytes[512] = {};
  size_t restoreLength = 0;
  volatile sig_atomic_t suspended = 0;
  volatile sig_atomic_t resized = 0;
  int wakeFd = -1;
  bool exitHandlerRegistered = false;
  bool handlersInstalled = false;
  struct sigaction previous[NSIG] = {};
  struct sigaction previousResize = {};
};

TerminalExitGuard& terminalExitGuard();

// SIGINT, SIGTERM and SIGHUP give the terminal back and end the process by the same signal;
// SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL give it back and take their previous action;
// SIGWINCH marks a resize and wakes the console's wait. Signals the process ignores stay
// ignored.
void installTerminalSignalHandlers();
void uninstallTerminalSignalHandlers();
// Registers, once per process, the exit handler that restores the guard's console.
void restoreTerminalAtExit();

}  // namespace talmidor
