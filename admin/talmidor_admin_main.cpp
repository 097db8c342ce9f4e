// talmidor-admin: the administrator's command (see talmidor-admin --help).

#include <iostream>
#include <string>
#include <vector>

#include "admin/admin_tool.h"
#include "platform/platform.h"
#include "platform/real_system.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --version alone is answered before any system is set up.
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "talmidor-admin " << TALMIDOR_VERSION << "\n";
    return 0;
  }
  talmidor::RealSystem system;
  // The admin tool reaches the operating system through platform().system; this object lives until
  // main returns.
  talmidor::platform().system = &system;
  return talmidor::runAdminTool(args, std::cout, std::cerr);
}
