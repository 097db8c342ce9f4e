#include "platform/terminal_signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/child_process.h"
#include "platform/terminal_console.h"

namespace talmidor {

namespace {

constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2,
                                  SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The faults that happen again when the handler returns, when the kernel raised them.
bool isFault(int signalNumber) {
  return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE ||
         signalNumber == SIGILL;
}

TerminalExitGuard exitGuard;

void restoreFromSignal() {
  if (exitGuard.suspended) return;  // the terminal belongs to the program we started
  writeAll(exitGuard.outputFd, exitGuard.restoreBytes, exitGuard.restoreLength);
  if (exitGuard.haveModes) tcsetattr(exitGuard.inputFd, TCSANOW, &exitGuard.savedModes);
}

void onEndingSignal(int signalNumber, siginfo_t* info, void*) {
  int savedErrno = errno;
  // Ctrl+C or Ctrl+\\ typed to a program we started reaches us too: that program decides.
  if ((signalNumber == SIGINT || signalNumber == SIGQUIT) && exitGuard.suspended) {
    errno = savedErrno;
    return;
  }
  restoreFromSignal();
  exitGuard.restoreLength = 0;
  sigaction(signalNumber, &exitGuard.previous[signalNumber], nullptr);
  bool fault = isFault(signalNumber) && info != nullptr && info->si_code > 0;
  // A real fault happens again when the handler returns, now under the previous action
  // (the default, or a sanitizer's report); a sent signal is sent again.
  if (!fault) raise(signalNumber);
  errno = savedErrno;
}

// Stops the process the default way with the terminal given back, and takes the terminal
// again when it goes on. While a program we started has the terminal, it is left alone.
void onStopSignal(int signalNumber, siginfo_t*, void*) {
  int savedErrno = errno;
  bool holding = !exitGuard.suspended && exitGuard.restoreLength > 0;
  termios ourModes{};
  bool haveOurModes = holding && tcgetattr(exitGuard.inputFd, &ourModes) == 0;
  if (holding) restoreFromSignal();

  struct sigaction ours {};
  struct sigaction standard {};
  sigemptyset(&standard.sa_mask);
  standard.sa_handler = SIG_DFL;
  sigaction(signalNumber, &standard, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);  // stopped here until SIGCONT
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(signalNumber, &ours, nullptr);

  if (holding && !exitGuard.suspended) {
    if (haveOurModes) tcsetattr(exitGuard.inputFd, TCSANOW, &ourModes);
    writeAll(exitGuard.outputFd, exitGuard.reenterBytes, exitGuard.reenterLength);
    exitGuard.continued = 1;
    exitGuard.resized = 1;
    if (exitGuard.wakeFd >= 0) {
      char wake = 'c';
      (void)!::write(exitGuard.wakeFd, &wake, 1);
    }
  }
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
  action.sa_sigaction = onStopSignal;
  for (int s : kStopSignals) install(s);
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
  for (int s : kStopSignals) sigaction(s, &exitGuard.previous[s], nullptr);
  sigaction(SIGWINCH, &exitGuard.previousResize, nullptr);
  exitGuard.handlersInstalled = false;
}

void restoreTerminalAtExit() {
  if (exitGuard.exitHandlerRegistered) return;
  std::atexit(restoreAtExit);
  exitGuard.exitHandlerRegistered = true;
}

}  // namespace talmidor
