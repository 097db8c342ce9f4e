#pragma once
// talmidor-admin, the administrator's command: makes an installation from the template,
// adds terminal work directories, checks an installation before operators use it, and starts
// the module on a terminal with the suite's environment.

#include <iosfwd>
#include <string>
#include <vector>

namespace talmidor {

// Runs one command (args without the program name). Returns the exit status: 0 on success,
// 1 when the command failed (or check found faults), 2 for a usage error.
int runAdminTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One fault check found: the file (relative to the installation), the line (0 when the fault
// is the file's as a whole) and what is wrong.
struct InstallationFault {
  std::string file;
  int line = 0;
  std::string message;
};
std::vector<InstallationFault> checkInstallation(const std::string& root);

// The directory holding the installation template: TALMIDOR_TEMPLATE when set, else
// share/talmidor beside the program's bin/ (installed) or beside the program (build tree).
std::string templateDirectory();

}  // namespace talmidor
