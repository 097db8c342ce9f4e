/*
 * Reaches the desktop clipboard by running its command-line tools. wl-paste or wl-copy is used
 * when a Wayland display is set, xclip when an X display is set, each only once it is found on
 * PATH. Each tool runs through startChild with a pipe on its standard input or output. Reading is
 * bounded by a two-second deadline, after which the tool is killed. Feeding keeps SIGPIPE from
 * ending this process. base64 encodes bytes with the standard alphabet and = padding.
 */
#include "platform/clipboard_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/child_process.h"

namespace talmidor {

namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string directories = path;
  size_t start = 0;
  // An empty PATH entry means the current directory, as for a shell. The <= bound lets a trailing
  // colon yield one, so "/usr/bin:" tries /usr/bin/x, then ./x.
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = end > start ? directories.substr(start, end - start) : ".";
    candidate.push_back('/');
    candidate.append(program);
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool hasEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Runs a clipboard tool with text on its standard input.
bool runFeeding(const std::vector<std::string>& argv, const std::string& text) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = startChild(argv, true, {fds[0], kChildNull, kChildNull});
  // The parent drops its copy of the read end so that, once the tool has exited, writes fail
  // instead of blocking.
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return false;
  }
  // A tool that ends without reading must not end us with SIGPIPE.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  writeAll(fds[1], text.data(), text.size());
  close(fds[1]);
  timespec none{};
  // A SIGPIPE raised while writing stays pending under the mask. It is consumed here with a zero
  // timeout, so restoring the mask does not deliver it.
  while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return waitForChild(pid) == 0;
}

// Runs a clipboard tool and collects what it prints, giving up after two seconds.
bool runReading(const std::vector<std::string>& argv, std::string& output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = startChild(argv, true, {kChildNull, fds[1], kChildNull});
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  output.clear();
  bool timedOut = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{fds[0], POLLIN, 0};
    // The time left is recomputed each turn, so interrupted polls still end by the deadline, and
    // no time left counts as a time-out.
    int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    char buffer[4096];
    ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  // The stuck tool is killed before the wait, otherwise waitForChild would block on it. output may
  // hold a partial read, but the result is false.
  if (timedOut) kill(pid, SIGKILL);
  return waitForChild(pid) == 0 && !timedOut;
}

}  // namespace

bool readClipboardTool(std::string& utf8) {
  if (hasEnvironment("WAYLAND_DISPLAY") && onPath("wl-paste") &&
      runReading({"wl-paste", "--no-newline"}, utf8)) {
    return true;
  }
  return hasEnvironment("DISPLAY") && onPath("xclip") &&
         runReading({"xclip", "-selection", "clipboard", "-o"}, utf8);
}

void writeClipboardTool(const std::string& utf8) {
  if (hasEnvironment("WAYLAND_DISPLAY") && onPath("wl-copy")) {
    runFeeding({"wl-copy"}, utf8);
  } else if (hasEnvironment("DISPLAY") && onPath("xclip")) {
    runFeeding({"xclip", "-selection", "clipboard"}, utf8);
  }
}

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  // For one or two bytes left over: one byte gives two digits and ==, e.g. "M" becomes TQ==, and
  // two bytes give three digits and =.
  if (i < bytes.size()) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace talmidor
