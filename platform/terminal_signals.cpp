#include "platform/terminal_signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/child_process.h"
#include "platform/terminal_console.h"

namespace talmidor {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

TerminalExitGuard exitGuard;

void restoreFromSignal() {
  if (exitGuard.suspended) return;  // the terminal belongs to the program we started
  writeAll(exitGuard.outputFd, exitGuard.restoreBytes, exitGuard.restoreLength);
  if (exitGuard.haveModes) tcsetattr(exitGuard.inputFd, TCSANOW, &exitGuard.savedModes);
}

void onEndingSignal(int signalNumber, siginfo_t* info, void*) {
  int savedErrno = errno;
  // Ctrl+C typed to a program we started reaches us too: that program decides.
  if (signalNumber == SIGINT && exitGuard.suspended) {
    errno = savedErrno;
    return;
  }
  restoreFromSignal();
  exitGuard.restoreLength = 0;
  sigaction(signalNumber, &exitGuard.previous[signalNumber], nullptr);
  bool fault = signalNumber != SIGABRT && signalNumber != SIGINT && signalNumber != SIGTERM &&
               signalNumber != SIGHUP && info != nullptr && info->si_code > 0;
  // A real fault happens again when the handler returns, now under the previous action
  // (the default, or a sanitizer's report); a sent signal is sent again.
  if (!fault) raise(signalNumber);
  errno = savedErrno;
}

void onResize(int) {
  int savedErrno = errno;
  exitGuard.resized = 1;
  if (exitGuard.wakeFd >= 0) {
    char wake = 'w';
    (void)!::write(exitGuard.wakeFd, &wake, 1);
  }
  errno = savedErrno;
}

void restoreAtExit() {
  if (exitGuard.console) exitGuard.console->restore();
}

}  // namespace

TerminalExitGuard& terminalExitGuard() {
  return exitGuard;
}

void installTerminalSignalHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = onEndingSignal;
  action.sa_flags = SA_SIGINFO;
  auto install = [&](int signalNumber) {
    struct sigaction previous {};
    sigaction(signalNumber, nullptr, &previous);
    exitGuard.previous[signalNumber] = previous;
    // A signal the process was told to ignore (nohup) stays ignored.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) return;
    sigaction(signalNumber, &action, nullptr);
  };
  for (int s : kEndingSignals) install(s);
  for (int s : kCrashSignals) install(s);
  struct sigaction resize {};
  sigemptyset(&resize.sa_mask);
  resize.sa_handler = onResize;
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, &exitGuard.previousResize);
  exitGuard.handlersInstalled = true;
}

void uninstallTerminalSignalHandlers() {
  if (!exitGuard.handlersInstalled) return;
  for (int s : kEndingSignals) sigaction(s, &exitGuard.previous[s], nullptr);
  for (int s : kCrashSignals) sigaction(s, &exitGuard.previous[s], nullptr);
  sigaction(SIGWINCH, &exitGuard.previousResize, nullptr);
  exitGuard.handlersInstalled = false;
}

void restoreTerminalAtExit() {
  if (exitGuard.exitHandlerRegistered) return;
  std::atexit(restoreAtExit);
  exitGuard.exitHandlerRegistered = true;
}

}  // namespace talmidor
