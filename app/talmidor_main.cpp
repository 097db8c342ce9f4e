// The module TALMIDOR: fills the platform record with the real system and the terminal, then
// runs the module, which ends the process itself.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/module.h"
#include "config/operations_log.h"
#include "config/session.h"
#include "console/help.h"
#include "platform/cp850.h"
#include "platform/log_files.h"
#include "platform/platform.h"
#include "platform/real_system.h"
#include "platform/terminal_console.h"

namespace {

constexpr const char* kUsage =
    "usage: talmidor [--help | --version]\n"
    "\n"
    "Runs the module TALMIDOR full screen on this terminal. It takes no other arguments: it\n"
    "finds the installation through the environment, each directory with its trailing /:\n"
    "  ZUBROOT  the installation's data root (Kelo.ini, FORMS, LOCALE, AJUDA, ddf, DADES)\n"
    "  ZUBEXE   the directory of the follow-on program TALMIDO1\n"
    "  ZUBTMP   this terminal's work directory (Sessio.ini, KeloTerm.ini, work files)\n"
    "'talmidor-admin run ROOT TERMINAL' sets them and starts it. See talmidor(1).\n";

// Notes an end or a refusal in the installation's log, as this terminal's.
void logOperation(const std::string& what) {
  using namespace talmidor;
  const SessionSettings& s = session();
  std::string terminal = s.workDir;
  while (!terminal.empty() && (terminal.back() == '/' || terminal.back() == '\\')) {
    terminal.pop_back();
  }
  terminal = terminal.substr(terminal.find_last_of("/\\") + 1);
  std::string actor = "talmidor " + (terminal.empty() ? "-" : terminal);
  if (std::string device = terminalDevice(); !device.empty()) actor += " " + device;
  appendOperationsLog(s.dataRoot, actor, what);
}

// Printed after the terminal is given back: a program started without ZUBROOT finds no
// installation, and the message it showed does not say how to give it one.
bool hintAtExit = false;
void printHintAtExit() {
  if (hintAtExit) {
    std::fputs(
        "TALMIDOR: ZUBROOT is not set; start the module with "
        "'talmidor-admin run ROOT TERMINAL' (see talmidor(1)).\n",
        stderr);
  }
}

// The real system, with every end on a failure noted in the installation's log together with
// what the operator was last told (the file and the status, for a data file).
class LoggedSystem : public talmidor::RealSystem {
 public:
  [[noreturn]] void endProcess(int exitCode) override {
    using namespace talmidor;
    if (exitCode != 0) {
      std::string told = lastErrorLine_.empty() ? lastWaitedMessage() : lastErrorLine_;
      std::string what = "ended with status " + std::to_string(exitCode);
      if (!told.empty()) what += ": " + cp850ToUtf8(told);
      logOperation(what);
      hintAtExit = environment("ZUBROOT").empty();
    }
    RealSystem::endProcess(exitCode);
  }
  void writeErrorLine(const std::string& text) override {
    lastErrorLine_ = text;
    RealSystem::writeErrorLine(text);
  }

 private:
  std::string lastErrorLine_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace talmidor;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("talmidor %s\n", TALMIDOR_VERSION);
    return 0;
  }
  if (argc > 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  LoggedSystem system;
  platform().system = &system;
  // Before the console's own handler, so that it runs after the terminal is given back.
  std::atexit(printHintAtExit);
  try {
    // The session first, so that a terminal too small is refused in the operator's language;
    // a missing or too small terminal ends the program here with status 1.
    initSession();
    const std::string language = session().language;
    TerminalConsole::Options options;
    options.minimumRows = kMinimumRows;
    options.minimumColumns = kMinimumColumns;
    options.sizeMessage = [language](int rows, int columns) {
      return cp850ToUtf8(terminalSizeMessage(language, rows, columns));
    };
    options.smallWindowNotice = cp850ToUtf8(smallWindowNotice(language));
    std::string refused;
    std::unique_ptr<TerminalConsole> console = TerminalConsole::open(options, refused);
    if (!console) {
      logOperation("refused to start: " + refused);
      std::fprintf(stderr, "%s\n", refused.c_str());
      return 1;
    }
    platform().console = console.get();
    runModuleOnSession();
  } catch (const std::exception& error) {
    // The terminal was given back when the console went out of scope; the data files are
    // closed before the process ends.
    resetPlatform();
    closeModuleData();
    std::fprintf(stderr, "TALMIDOR: %s\n", error.what());
    logOperation(std::string("ended with status 1: ") + error.what());
    return 1;
  }
  return 0;
}
