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
  // What takes the terminal again after a stop: the alternate screen.
  char reenterBytes[64] = {};
  size_t reenterLength = 0;
  // Set when the process went on after a stop: the console paints everything again and
  // switches the mouse reports and the cursor back on.
  volatile sig_atomic_t continued = 0;
  volatile sig_atomic_t suspended = 0;
  volatile sig_atomic_t resized = 0;
  int wakeFd = -1;
  bool exitHandlerRegistered = false;
  bool handlersInstalled = false;
  struct sigaction previous[NSIG] = {};
  struct sigaction previousResize = {};
};

TerminalExitGuard& terminalExitGuard();

// Every catchable signal whose default ends the process gives the terminal back and ends it
// by the same signal: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
// SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF; SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL give it
// back and take their previous action. SIGTSTP, SIGTTIN and SIGTTOU give the terminal back
// (mouse reports off, normal screen, cursor shown, the modes of before) while the process is
// stopped, and take it again when it goes on. SIGWINCH marks a resize and wakes the
// console's wait. Signals the process ignores stay ignored.
void installTerminalSignalHandlers();
void uninstallTerminalSignalHandlers();
// Registers, once per process, the exit handler that restores the guard's console.
void restoreTerminalAtExit();

}  // namespace talmidor
