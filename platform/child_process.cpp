/*
 * Starts programs with fork and exec and reports an exec failure through a close-on-exec pipe, so
 * the caller learns of it before startChild returns. waitForChild reaps a child and turns how it
 * ended into an exit-style status. writeAll pushes bytes through partial and interrupted writes.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace talmidor {

namespace {

// kChildInherits leaves the descriptor alone, kChildNull points it at the one /dev/null
// descriptor, and any other value is duplicated onto target.
void setStream(int wanted, int target, int null) {
  if (wanted == kChildInherits) return;
  dup2(wanted == kChildNull ? null : wanted, target);
}

}  // namespace

pid_t startChild(const std::vector<std::string>& argv, bool searchPath,
                 const ChildStreams& streams) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // A pipe closed on exec tells the parent whether the exec itself failed.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    int null = -1;
    if (streams.input == kChildNull || streams.output == kChildNull ||
        streams.error == kChildNull) {
      null = ::open("/dev/null", O_RDWR);
    }
    setStream(streams.input, STDIN_FILENO, null);
    setStream(streams.output, STDOUT_FILENO, null);
    setStream(streams.error, STDERR_FILENO, null);
    if (searchPath) {
      execvp(args[0], args.data());
    } else {
      execv(args[0], args.data());
    }
    // This is reached only when exec failed. Its errno goes up the pipe, and _exit skips the
    // parent's atexit handlers and stdio buffers.
    int err = errno;
    (void)!::write(fds[1], &err, sizeof err);
    _exit(127);
  }
  // The parent's own write end must be closed first, or the read below would never see end of file
  // after a successful exec.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  int err = 0;
  ssize_t got;
  do {
    got = ::read(fds[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  close(fds[0]);
  // Bytes on the pipe mean exec failed, and the child is reaped here so no zombie is left.
  if (got > 0) {
    waitForChild(pid);
    return -1;
  }
  return pid;
}

int waitForChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child ended by SIGKILL (9) gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void writeAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace talmidor
