#pragma once
// Paths are written in the suite's own form ("DADES\TVRebut", "C:\KELO\"); this is the one
// place that turns them into host paths.

#include <string>

namespace talmidor {

// "\" becomes "/"; a component that does not exist as spelt is looked up without regard to
// letter case in its directory (the first match in name order wins), so an installation
// copied from a case-insensitive file system works as it is. Components that match nothing
// keep their spelling, so a file about to be created gets the name asked for.
std::string hostPath(const std::string& path);

// Makes a new, empty directory in the system's temporary directory whose name starts with
// prefix and ends in six characters no other process's directory has (mkdtemp). Its path with
// a final "/", or "" when it cannot be made. For tests and tools, so that two runs at once
// never share (or remove) each other's files.
std::string makeUniqueDirectory(const std::string& prefix);

}  // namespace talmidor
