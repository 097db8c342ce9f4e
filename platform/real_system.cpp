#include "platform/real_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include "platform/child_process.h"
#include "platform/cp850.h"
#include "platform/platform.h"

namespace talmidor {

namespace {

// Starts argv with the console released for it, and waits for it.
int runSharingConsole(const std::vector<std::string>& argv, bool searchPath) {
  if (argv.empty() || argv[0].empty()) return -1;
  Console& console = *platform().console;
  console.suspend();
  pid_t child = startChild(argv, searchPath, ChildStreams{});
  int result = child > 0 ? waitForChild(child) : -1;
  console.resume();
  return result;
}

}  // namespace

std::string RealSystem::environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

bool RealSystem::changeDirectory(const std::string& hostDirectory) {
  return !hostDirectory.empty() && chdir(hostDirectory.c_str()) == 0;
}

std::string RealSystem::currentDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

LocalDate RealSystem::today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void RealSystem::pause(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

RealSystem::RealSystem() : engine_(std::random_device{}()) {}

double RealSystem::randomFraction() {
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
}

int RealSystem::runProgram(const std::string& hostPath) {
  return runSharingConsole({hostPath}, false);
}

int RealSystem::runCommand(const std::vector<std::string>& argv) {
  return runSharingConsole(argv, argv.empty() || argv[0].find('/') == std::string::npos);
}

// The terminal backend restores the terminal from its exit handler.
void RealSystem::endProcess(int exitCode) {
  std::exit(exitCode);
}

ProcessLock RealSystem::lockForProcess(const std::string& hostPath) {
  if (heldLocks_.count(hostPath)) return ProcessLock::Held;
  // The file holds nothing: everybody may read it, since flock needs no more. A terminal
  // directory used by operators under different accounts then still has one program at a
  // time, whoever made the file.
  int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    ::fchmod(fd, 0644);
  } else {
    fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return ProcessLock::Failed;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? ProcessLock::Busy : ProcessLock::Failed;
  }
  // The descriptor stays open (and the lock held) until the process ends; it is not
  // inherited by the programs this one starts.
  heldLocks_.insert(hostPath);
  return ProcessLock::Held;
}

void RealSystem::writeErrorLine(const std::string& text) {
  std::string line = cp850ToUtf8(text) + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace talmidor
