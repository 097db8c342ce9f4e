#pragma once
// A program on a pseudo-terminal of its own, read and typed to as a terminal would: for the
// benchmarks that time the whole program from outside.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace talmidor::bench {

class PtyRun {
 public:
  // Starts program with exactly this environment. The environment is made before the fork: a
  // thread of the benchmark (a proxy's) may hold the allocator's lock when it happens, so the
  // child only calls execve.
  PtyRun(const std::string& program, const std::vector<std::string>& environment, int rows,
         int columns, std::chrono::steady_clock::time_point& started) {
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    started = std::chrono::steady_clock::now();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
  }
  ~PtyRun() {
    if (master_ >= 0) ::close(master_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;
  bool started() const { return pid_ > 0; }

  // Reads until the output holds marker (when given), or has been quiet for quietMs after at
  // least atLeast bytes (firstMs before any; 3 s between bytes short of atLeast). The time of
  // the last byte read, and the bytes.
  size_t readStep(size_t atLeast, const char* marker, int quietMs, int firstMs,
                  std::chrono::steady_clock::time_point& last, bool& found) {
    std::string seen;
    found = false;
    char buffer[65536];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      int wait = seen.empty()                                   ? firstMs
                 : (marker != nullptr || seen.size() < atLeast) ? 3000
                                                                : quietMs;
      if (poll(&p, 1, wait) <= 0) break;
      ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      last = std::chrono::steady_clock::now();
      seen.append(buffer, static_cast<size_t>(got));
      if (marker != nullptr && seen.find(marker) != std::string::npos) {
        found = true;
        break;
      }
    }
    return seen.size();
  }
  void send(const char* bytes) {
    size_t length = std::char_traits<char>::length(bytes);
    if (::write(master_, bytes, length) != static_cast<ssize_t>(length)) std::perror("write");
  }
  // Whether the program has ended (its status then in status).
  bool ended(int& status) {
    int raw = 0;
    if (!ended_ && waitpid(pid_, &raw, WNOHANG) == pid_) {
      ended_ = true;
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return ended_;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
};

}  // namespace talmidor::bench
