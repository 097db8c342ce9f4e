/*
 * Creates hostile entries at a path so tests can check how the program handles them. plantedKinds
 * lists the kinds to try, and plantedName gives each a label for messages. plant clears the path,
 * rewrites the victim file and then creates the chosen entry, throwing when the creating call
 * fails. FileSizeLimit lowers the soft file-size limit for its lifetime and restores the earlier
 * soft limit and SIGXFSZ handler when destroyed.
 */
#include "testing/planted.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <stdexcept>

namespace talmidor {

std::vector<Planted> plantedKinds() {
  std::vector<Planted> kinds = {Planted::linkToVictim, Planted::fifo, Planted::linkToDevZero,
                                Planted::directory};
  // Under an effective user id of 0 a mode-0 file opens anyway, so that case could not fail as the
  // tests expect.
  if (::geteuid() != 0) kinds.push_back(Planted::unreadable);
  return kinds;
}

const char* plantedName(Planted kind) {
  switch (kind) {
    case Planted::linkToVictim:
      return "a link to another file";
    case Planted::fifo:
      return "a FIFO";
    case Planted::linkToDevZero:
      return "a link to /dev/zero";
    case Planted::directory:
      return "a directory";
    case Planted::unreadable:
      return "an unreadable file";
  }
  // Reached only for a value outside the enumerators, since every named case returns.
  return "?";
}

void plant(Planted kind, const std::string& path, const std::string& victimPath,
           const std::string& victimBytes) {
  ::unlink(path.c_str());
  ::rmdir(path.c_str());
  // After both removals above (their failures ignored), the victim is truncated and rewritten
  // every time, even for kinds that never link to it, so it holds exactly victimBytes afterwards.
  std::ofstream(victimPath, std::ios::binary | std::ios::trunc) << victimBytes;
  int result = 0;
  switch (kind) {
    case Planted::linkToVictim:
      result = ::symlink(victimPath.c_str(), path.c_str());
      break;
    case Planted::fifo:
      result = ::mkfifo(path.c_str(), 0600);
      break;
    case Planted::linkToDevZero:
      result = ::symlink("/dev/zero", path.c_str());
      break;
    case Planted::directory:
      result = ::mkdir(path.c_str(), 0700);
      break;
    case Planted::unreadable:
      // The file is written before its mode is cleared, so an open for reading by a non-root
      // process fails afterwards.
      std::ofstream(path, std::ios::binary) << "[Dades]\n";
      result = ::chmod(path.c_str(), 0);
      break;
  }
  if (result != 0)
    throw std::runtime_error("cannot plant " + std::string(plantedName(kind)) + " at " + path);
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
  // Ignoring SIGXFSZ first makes a write past the limit fail with EFBIG instead of ending the
  // process; the old handler is kept for the destructor.
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  previousSoft_ = limit.rlim_cur;
  // Only the soft limit is lowered and the hard limit stays as read, so the destructor may raise
  // the soft limit back.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // The limits are read again so the hard limit is kept; only the soft limit returns to the saved
  // value.
  limit.rlim_cur = static_cast<rlim_t>(previousSoft_);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previousHandler_);
}

}  // namespace talmidor
