/*
 * Wraps the Unix calls the administrator's command needs. It looks groups up by name or by number
 * and changes a path's group. It reads a path's owner, group and mode without following a link,
 * sets environment variables and finds the running program's own directory.
 */
#include "platform/accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace talmidor {

bool groupIdByName(const std::string& name, unsigned& groupId) {
  if (name.empty()) return false;
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    groupId = found->gr_gid;
    return true;
  }
  // This fallback applies when no group has the name but it is all digits, e.g. "1000" gives 1000.
  // Under ten digits the value is at most 999999999, so stoul cannot throw and the result fits an
  // unsigned.
  if (name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10) {
    groupId = static_cast<unsigned>(std::stoul(name));
    return true;
  }
  return false;
}

std::string groupName(unsigned groupId) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrgid_r(groupId, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->gr_name;
  }
  return std::to_string(groupId);
}

bool setFileGroup(const std::string& hostPath, unsigned groupId) {
  // An owner of -1 leaves the owner unchanged, and AT_SYMLINK_NOFOLLOW changes a link itself
  // rather than its target.
  return ::fchownat(AT_FDCWD, hostPath.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(groupId),
                    AT_SYMLINK_NOFOLLOW) == 0;
}

bool fileOwnership(const std::string& hostPath, FileOwnership& out) {
  struct stat st {};
  if (::lstat(hostPath.c_str(), &st) != 0) return false;
  out.owner = st.st_uid;
  out.group = st.st_gid;
  out.mode = st.st_mode & 07777;
  return true;
}

void setEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::string programDirectory() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "";
  std::string path(buffer.data(), static_cast<size_t>(n));
  // readlink adds no terminating NUL, so n gives the length. /opt/app/bin/tool becomes
  // /opt/app/bin/, and a result with no slash gives "" because npos + 1 is 0.
  return path.substr(0, path.find_last_of('/') + 1);
}

}  // namespace talmidor
