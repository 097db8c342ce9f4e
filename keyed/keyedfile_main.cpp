// keyedfile: the administrators' tool for keyed data files (see keyedfile --help).

#include <iostream>
#include <string>
#include <vector>

#include "keyed/keyedfile_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "keyedfile " << TALMIDOR_VERSION << "\n";
    return 0;
  }
  return talmidor::runKeyedFileTool(args, std::cin, std::cout, std::cerr);
}
