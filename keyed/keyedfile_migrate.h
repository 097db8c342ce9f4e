#pragma once
// keyedfile migrate: moving an installation's data files to the other engine and pointing its
// Kelo.ini at them.

#include <ostream>
#include <string>
#include <vector>

namespace talmidor {

// keyedfile migrate ROOT --to postgresql|sqlite [--server CONNINFO] [--schema NAME], args as
// given after "keyedfile". The exit status: 0, 64 for a usage error, or the status that
// stopped the move.
int migrateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace talmidor
