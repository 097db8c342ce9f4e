/*
 * Sets the group and permissions of store files to match a group-shared data directory, and
 * answers write and create access questions through access. It also builds read-only SQLite URIs.
 * Each helper finds a path's directory through directoryOf.
 */
#include "store/shared_files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace talmidor {

namespace {

// Examples: "a.dat" gives ".", "/a.dat" gives "/", and "d/a.dat" gives "d".
std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void shareLikeDirectory(const std::string& path) {
  struct stat directory {};
  struct stat file {};
  if (::stat(directoryOf(path).c_str(), &directory) != 0 || ::stat(path.c_str(), &file) != 0) {
    return;
  }
  // Only regular files owned by the effective user are touched.
  if (file.st_uid != geteuid() || !S_ISREG(file.st_mode)) return;
  if (file.st_gid != directory.st_gid) {
    // Refused unless this process belongs to the group: the file then keeps its own group
    // and its permissions, which are not widened for a group it was not given.
    if (::chown(path.c_str(), static_cast<uid_t>(-1), directory.st_gid) != 0) return;
  }
  // The file's group bits are cleared and replaced by the directory's group read and write bits.
  // Example: a file at 0644 in a directory at 02770 gives (0644 & 07707) | 060 = 0664.
  mode_t wanted = (file.st_mode & 07707) | (directory.st_mode & (S_IRGRP | S_IWGRP));
  if (wanted != (file.st_mode & 07777)) ::chmod(path.c_str(), wanted);
}

bool mayWriteDataFile(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0 && mayCreateBeside(path);
}

bool mayCreateBeside(const std::string& path) {
  return ::access(directoryOf(path).c_str(), W_OK) == 0;
}

bool existsBeside(const std::string& path, const std::string& suffix) {
  struct stat st {};
  return ::stat((path + suffix).c_str(), &st) == 0;
}

std::string immutableUri(const std::string& path) {
  static const char* digits = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    // Characters that would end or escape the path part of the URI, control bytes and non-ASCII
    // bytes become %XX. Example: byte 0xC3 becomes "%C3", while a space stays as it is.
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
      uri += '%';
      uri += digits[c >> 4];
      uri += digits[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  uri += "?immutable=1";
  return uri;
}

}  // namespace talmidor
