#include "platform/terminal_rescue.h"

#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace talmidor {

TerminalKeeper::TerminalKeeper() {
  auto modes = std::make_unique<struct termios>();
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, modes.get()) == 0) modes_ = std::move(modes);
}

TerminalKeeper::~TerminalKeeper() = default;

void TerminalKeeper::giveBack() {
  if (!modes_) return;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, modes_.get());
  // Mouse reports off (every mode a program may have asked for), the normal screen, the
  // cursor shown, the keypad and cursor keys in their normal mode, attributes reset.
  static const char kReset[] =
      "\033[?1000l\033[?1002l\033[?1003l\033[?1006l\033[?1015l\033[?1049l\033[?25h"
      "\033[?1l\033>\033[0m\r\n";
  if (isatty(STDOUT_FILENO)) {
    ssize_t ignored = write(STDOUT_FILENO, kReset, std::strlen(kReset));
    (void)ignored;
  }
}

}  // namespace talmidor
