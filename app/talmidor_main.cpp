// The module TALMIDOR: fills the platform record with the real system and the terminal, then
// runs the module, which ends the process itself.

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "app/module.h"
#include "config/session.h"
#include "platform/cp850.h"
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
  RealSystem system;
  platform().system = &system;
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
    std::unique_ptr<TerminalConsole> console = TerminalConsole::openOrExit(options);
    platform().console = console.get();
    runModuleOnSession();
  } catch (const std::exception& error) {
    // The terminal was given back when the console went out of scope; the data files are
    // closed before the process ends.
    resetPlatform();
    closeModuleData();
    std::fprintf(stderr, "TALMIDOR: %s\n", error.what());
    return 1;
  }
  return 0;
}
