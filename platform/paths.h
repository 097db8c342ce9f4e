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

// What tells one state of a file from another without reading it: a file rewritten in place
// changes its change time even when its size and modification time are put back, and a file
// replaced by another has another inode.
struct FileStamp {
  unsigned long long device = 0, inode = 0, size = 0;
  long long modifiedNanoseconds = 0, changedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at path (links followed); false when it cannot be had.
bool fileStamp(const std::string& path, FileStamp& stamp);

// Makes a new, empty directory in the system's temporary directory whose name starts with
// prefix and ends in six characters no other process's directory has (mkdtemp). Its path with
// a final "/", or "" when it cannot be made. For tests and tools, so that two runs at once
// never share (or remove) each other's files.
std::string makeUniqueDirectory(const std::string& prefix);

}  // namespace talmidor
