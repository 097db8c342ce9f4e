/*
 * Implements the host file helpers on raw descriptors. Each path is opened with flags that refuse
 * links or blocking, and checks are then made with fstat on the opened descriptor. readRegularFile
 * reads into a buffer capped at limit + 1 bytes. replaceFile writes a temporary beside the target
 * and renames it over the target. WorkFile owns one descriptor read and written at explicit
 * offsets. Interrupted calls are retried throughout.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

namespace talmidor {

namespace {

int openRetrying(const char* path, int flags, unsigned mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// pwrite leaves the file position alone, and a zero-byte write counts as failure so the loop
// cannot spin.
bool writeAll(int fd, std::string_view data, std::uint64_t offset) {
  while (!data.empty()) {
    ssize_t put = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

// The umask must not narrow a mode the installation asked for (group rules), so the mode of
// a file created here is set once more on the open descriptor.
bool setMode(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

}  // namespace

FileRead readRegularFile(const std::string& path, std::string& contents, std::size_t limit) {
  contents.clear();
  // Non-blocking, so that opening a FIFO with no writer returns at once.
  int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::failed;
  FileRead result = FileRead::ok;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result = FileRead::failed;
  } else if (!S_ISREG(info.st_mode)) {
    result = FileRead::notRegular;
  } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
    result = FileRead::tooLarge;
  } else {
    try {
      // The size it has now, and one byte more to see whether it grew past the limit.
      std::size_t want = static_cast<std::size_t>(info.st_size) + 1;
      contents.resize(want);
      std::size_t got = 0;
      for (;;) {
        // Take limit 100. A 50-byte file gets a 51-byte buffer and stops at end of file with 50.
        // Had the file grown to 120, the buffer would grow to min(101, 102) = 101, fill, and
        // report tooLarge. An empty file reads 0 bytes into a one-byte buffer.
        if (got == contents.size()) {
          if (contents.size() > limit) {
            result = FileRead::tooLarge;
            break;
          }
          contents.resize(std::min(limit + 1, contents.size() * 2));
        }
        ssize_t n = ::read(fd, contents.data() + got, contents.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          result = FileRead::failed;
          break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      contents.resize(got);
    } catch (const std::bad_alloc&) {
      result = FileRead::failed;
    }
  }
  ::close(fd);
  if (result != FileRead::ok) {
    contents.clear();
    contents.shrink_to_fit();
  }
  return result;
}

bool replaceFile(const std::string& path, std::string_view contents, unsigned mode) {
  std::string temporary;
  try {
    temporary = path + ".XXXXXX";
  } catch (const std::bad_alloc&) {
    return false;
  }
  // mkostemp creates the name exclusively, mode 0600.
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The mode is set before any byte is written. close's result counts too, since a write error may
  // show only there.
  bool ok = setMode(fd, mode) && writeAll(fd, contents, 0);
  ok = ::close(fd) == 0 && ok;
  // rename replaces whatever name stood at path in one step. It fails when path is a directory,
  // and the temporary is then unlinked.
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

bool ensureRegularFile(const std::string& path, unsigned mode) {
  // O_EXCL with O_NOFOLLOW makes any existing name, a dangling link included, fail with EEXIST
  // instead of creating through it.
  int fd = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    bool ok = setMode(fd, mode);
    ::close(fd);
    return ok;
  }
  if (errno != EEXIST) return false;
  struct stat info {};
  // stat follows a link here, so a link to a regular file is accepted and a dangling one is not.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

WorkFile::~WorkFile() {
  close();
}

WorkFile::WorkFile(WorkFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WorkFile& WorkFile::operator=(WorkFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool WorkFile::open(const std::string& path, bool truncate, unsigned mode) {
  close();
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  bool created = false;
  // Between a look that finds nothing and the creation someone may put a name there: the
  // exclusive creation then fails and the name is opened (and checked) as found.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = openRetrying(path.c_str(), flags);
    // Any error but ENOENT ends the attempts, such as ELOOP for a symbolic link under O_NOFOLLOW.
    if (fd >= 0 || errno != ENOENT) break;
    fd = openRetrying(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    created = fd >= 0;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return false;
  struct stat info {};
  // An st_nlink of 1 refuses a hard link to another's file. O_NONBLOCK let a FIFO open at once, so
  // it is rejected here instead of hanging the open.
  bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
  // Only a newly created file gets mode, while an existing file keeps its own. Truncation waits
  // until every check has passed.
  usable = usable && (!created || setMode(fd, mode));
  usable = usable && (!truncate || ::ftruncate(fd, 0) == 0);
  if (!usable) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool WorkFile::readAt(std::uint64_t offset, char* data, std::size_t size) {
  if (fd_ < 0) return false;
  while (size > 0) {
    ssize_t got = ::pread(fd_, data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool WorkFile::writeAt(std::uint64_t offset, std::string_view data) {
  // The check is written so it cannot overflow. At offset kWorkFileLimit, one byte fails because 1
  // > 0.
  if (fd_ < 0 || offset > kWorkFileLimit || data.size() > kWorkFileLimit - offset) return false;
  return writeAll(fd_, data, offset);
}

std::int64_t WorkFile::size() {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool WorkFile::truncate(std::uint64_t size) {
  return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

void WorkFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace talmidor
