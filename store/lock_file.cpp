#include "store/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <tuple>

#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/shared_files.h"
#include "store/store_env.h"

namespace talmidor {

namespace {

// The record locks held by this process's handles (see StoreProcessState).
std::map<LockId, int>& heldInProcess = storeProcessState().heldLocks;

bool setLock(int fd, short type, off_t start, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  fl.l_pid = 0;
  while (storeEnv().lockControl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

LockFile::~LockFile() {
  close();
}

int16_t LockFile::open(const std::string& dataPath, bool readOnly) {
  close();
  std::string path = sidecarPath(dataPath);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    shareLikeDirectory(path);
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  readOnly_ = false;
  if (fd < 0 && readOnly && (errno == EACCES || errno == EROFS || errno == ENOENT)) {
    // A reader that may not write here: a shared lock needs no write permission, and
    // without the file at all (nobody ever wrote here) there is no writer to keep out.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    readOnly_ = true;
    if (fd < 0 && (errno == EACCES || errno == ENOENT)) {
      lockless_ = true;
      return kStatusOk;
    }
  }
  if (fd < 0) return errno == EACCES || errno == EROFS ? kStatusAccessDenied : kStatusIoError;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return kStatusIoError;
  }
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return kStatusOk;
}

void LockFile::close() {
  lockless_ = false;
  if (fd_ < 0) return;
  for (uint32_t position : records_) {
    auto it = heldInProcess.find({device_, inode_, position});
    if (it != heldInProcess.end() && --it->second <= 0) heldInProcess.erase(it);
  }
  records_.clear();
  // Closing the descriptor drops every lock of this open file description.
  ::close(fd_);
  fd_ = -1;
}

LockResult LockFile::lockFile(bool exclusive) {
  if (lockless_) return exclusive ? LockResult::Failed : LockResult::Acquired;
  if (fd_ < 0) return LockResult::Failed;
  if (setLock(fd_, exclusive ? F_WRLCK : F_RDLCK, 0, false)) return LockResult::Acquired;
  return errno == EAGAIN || errno == EACCES ? LockResult::Busy : LockResult::Failed;
}

LockResult LockFile::lockRecord(uint32_t position, bool wait) {
  if (lockless_) return LockResult::Acquired;
  if (fd_ < 0) return LockResult::Failed;
  if (records_.count(position)) return LockResult::Acquired;
  // A handle that may only read takes a read lock: it still waits for a writer's lock and
  // keeps writers out while it holds it.
  const short type = readOnly_ ? F_RDLCK : F_WRLCK;
  bool taken = setLock(fd_, type, static_cast<off_t>(position), false);
  if (!taken) {
    if (errno != EAGAIN && errno != EACCES) return LockResult::Failed;
    if (!wait || heldInProcess.count({device_, inode_, position})) return LockResult::Busy;
    taken = setLock(fd_, type, static_cast<off_t>(position), true);
    if (!taken) return errno == EDEADLK ? LockResult::Busy : LockResult::Failed;
  }
  records_.insert(position);
  ++heldInProcess[{device_, inode_, position}];
  return LockResult::Acquired;
}

void LockFile::unlockRecord(uint32_t position) {
  if (fd_ < 0 || !records_.count(position)) return;
  setLock(fd_, F_UNLCK, static_cast<off_t>(position), false);
  records_.erase(position);
  auto it = heldInProcess.find({device_, inode_, position});
  if (it != heldInProcess.end() && --it->second <= 0) heldInProcess.erase(it);
}

}  // namespace talmidor
