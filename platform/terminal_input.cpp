// Input: raw bytes read from the terminal and decoded by the key decoder, the mouse reports
// switched on and off, and the wait for input that a resize wakes.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/terminal_curses.h"

namespace talmidor {

void TerminalConsole::applyMouse() {
  if (mouseButtons_ == 0 || mouseWanted_ == mouseOn_) return;
  writeRaw(std::string(mouseWanted_ ? kMouseOn : kMouseOff));
  mouseOn_ = mouseWanted_;
}

void TerminalConsole::readInput() {
  pollfd p{options_.inputFd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0) {
    char buffer[256];
    ssize_t got = ::read(options_.inputFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      inputClosed_ = true;
      return;
    }
    decoder_.pending.append(buffer, static_cast<size_t>(got));
    lastByte_ = std::chrono::steady_clock::now();
    if (static_cast<size_t>(got) < sizeof buffer) return;
  }
}

bool TerminalConsole::inputQuiet() const {
  return std::chrono::steady_clock::now() - lastByte_ >=
         std::chrono::milliseconds(kEscapeDelayMilliseconds);
}

ConsoleEvent TerminalConsole::nextEvent() {
  if (!active_ || suspended_) return {};
  paint();
  applyMouse();
  return waitingEvent();
}

ConsoleEvent TerminalConsole::waitingEvent() {
  if (!active_ || suspended_) return {};
  readInput();
  ConsoleEvent event;
  if (takeKeyEvent(decoder_, inputQuiet(), event)) return event;
  if (inputClosed_ && decoder_.pending.empty()) {
    // The terminal is gone: Esc lets every screen unwind to the end of the program.
    event.kind = ConsoleEvent::Kind::Key;
    event.key = 27;
  }
  return event;
}

void TerminalConsole::waitForInput(int timeoutMilliseconds) {
  int timeout = std::max(timeoutMilliseconds, 0);
  if (!active_ || suspended_ || inputClosed_) {
    poll(nullptr, 0, timeout);
    return;
  }
  paint();
  if (!decoder_.pending.empty()) {
    KeyDecoderState copy = decoder_;
    if (decodeKey(copy.pending, inputQuiet(), copy).length > 0) return;  // ready now
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - lastByte_)
                      .count();
    timeout = std::min<int>(timeout,
                            std::max<int>(0, kEscapeDelayMilliseconds - static_cast<int>(waited)));
  }
  pollfd fds[2] = {{options_.inputFd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
    char drain[64];
    while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
    }
  }
}

}  // namespace talmidor
