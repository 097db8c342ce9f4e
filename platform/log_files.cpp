#include "platform/log_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace talmidor {

namespace {

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The new file takes its directory's group (as a setgid directory would give it) and the
// group's read and write bits whatever the umask, so the next operator can append too.
void shareNewFile(int fd, const std::string& path) {
  struct stat directory {};
  if (stat(directoryOf(path).c_str(), &directory) == 0) {
    if (fchown(fd, static_cast<uid_t>(-1), directory.st_gid) != 0) {
      // Not a member of that group: the file keeps ours, and check names it.
    }
  }
  fchmod(fd, 0660);
}

}  // namespace

SharedAppend appendToSharedFile(const std::string& path, std::string_view text, bool create) {
  int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    if (!create) return SharedAppend::missing;
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0660);
    if (fd >= 0) shareNewFile(fd, path);
    // Another process made it in the meantime: append to theirs.
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), flags);
  }
  if (fd < 0) return SharedAppend::failed;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok && !text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    ok = written == static_cast<ssize_t>(text.size());
  }
  close(fd);
  return ok ? SharedAppend::written : SharedAppend::failed;
}

void writeSystemLog(const std::string& tag, const std::string& line) {
  if (access("/dev/log", F_OK) != 0) return;
  openlog(tag.c_str(), LOG_PID, LOG_USER);
  syslog(LOG_NOTICE, "%s", line.c_str());
  closelog();
}

std::string accountName() {
  uid_t uid = geteuid();
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string terminalDevice() {
  char name[256];
  if (ttyname_r(STDIN_FILENO, name, sizeof name) != 0) return "";
  std::string device = name;
  if (device.rfind("/dev/", 0) == 0) device.erase(0, 5);
  return device;
}

std::string isoTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  if (length < 5) return std::string(text, length);
  // strftime writes the offset as +0100; ISO 8601's extended form has the colon. Appended
  // piece by piece: GCC 12 gives a false -Wrestrict for insert in the release build.
  std::string_view written(text, length);
  std::string iso(written.substr(0, written.size() - 2));
  iso += ':';
  iso += written.substr(written.size() - 2);
  return iso;
}

}  // namespace talmidor
