#pragma once
// An installation is shared by a Unix group: the administrator gives the data directory the
// operators' group, group write permission and the setgid bit. The files the store creates
// there (the data file, its -lock companion, SQLite's -wal and -shm) then follow their
// directory, so that every operator of the group can use the files another one created.

#include <string>

namespace talmidor {

// Gives a file this process owns the group of its directory (when the process may: it is
// a member of that group) and the directory's group read and write permissions. Anything it
// may not change is left as it is: the file still works for its owner.
void shareLikeDirectory(const std::string& path);

// False when this process may not write the file, or may not create files beside it (SQLite
// needs its -wal and -shm there): such a file is opened for reading only.
bool mayWriteDataFile(const std::string& path);

// Whether this process may create files in path's directory, and whether path + suffix exists.
bool mayCreateBeside(const std::string& path);
bool existsBeside(const std::string& path, const std::string& suffix);

// An SQLite URI that opens path as a file nobody changes (no -shm needed).
std::string immutableUri(const std::string& path);

}  // namespace talmidor
