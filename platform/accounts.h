#pragma once
// Unix accounts and groups for the administrator's command: an installation is shared by a
// group, whose name the administrator gives; files and directories get that group, and the
// check looks at who may read and write what.

#include <string>

namespace talmidor {

// The number of a group by its name (or its number written in digits); false when unknown.
bool groupIdByName(const std::string& name, unsigned& groupId);
// The name of a group (its number in digits when it has none).
std::string groupName(unsigned groupId);
// Gives a file or directory (not following a link) the group; false when refused.
bool setFileGroup(const std::string& hostPath, unsigned groupId);

struct FileOwnership {
  unsigned owner = 0;
  unsigned group = 0;
  unsigned mode = 0;  // permission bits with setuid, setgid and sticky
};
// Owner, group and mode of a file or directory (not following a link); false when it is not
// there.
bool fileOwnership(const std::string& hostPath, FileOwnership& out);

// Sets an environment variable of this process (inherited by the programs it starts).
void setEnvironment(const std::string& name, const std::string& value);

// The directory of the running program, ending in "/" ("" when unknown).
std::string programDirectory();

}  // namespace talmidor
