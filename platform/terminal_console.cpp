// The terminal console's start and end: taking the terminal over, giving it back, lending it
// to another program, and the clipboard. Painting is in terminal_paint.cpp, input in
// terminal_input.cpp, the signal and exit handlers in terminal_signals.cpp.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>

#include "platform/child_process.h"
#include "platform/clipboard_tools.h"
#include "platform/cp850.h"
#include "platform/terminal_curses.h"
#include "platform/terminal_signals.h"

namespace talmidor {

namespace {

bool utf8Locale() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Only the character type is taken from the environment: the number formats of the
// operator's locale must not reach the program's own number conversions.
bool chooseUtf8Locale() {
  if (std::setlocale(LC_CTYPE, "") && utf8Locale()) return true;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") && utf8Locale()) return true;
  std::setlocale(LC_CTYPE, "C");
  return false;
}

int dupCloseOnExec(int fd) {
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

std::string sizeMessage(int rows, int columns, int minimumRows, int minimumColumns) {
  return "Terminal too small: " + std::to_string(columns) + " x " + std::to_string(rows) +
         " (columns x rows); at least " + std::to_string(minimumColumns) + " x " +
         std::to_string(minimumRows) + " is needed.";
}

}  // namespace

TerminalConsole::TerminalConsole(const Options& options)
    : BufferedConsole(options.minimumRows, options.minimumColumns),
      options_(options),
      curses_(std::make_unique<Curses>()) {}

std::unique_ptr<TerminalConsole> TerminalConsole::open(const Options& options, std::string& error) {
  std::unique_ptr<TerminalConsole> console(new TerminalConsole(options));
  if (!console->start(error)) return nullptr;
  return console;
}

std::unique_ptr<TerminalConsole> TerminalConsole::openOrExit(const Options& options) {
  std::string error;
  auto console = open(options, error);
  if (!console) {
    std::cerr << error << "\n";
    std::exit(1);
  }
  return console;
}

bool TerminalConsole::start(std::string& error) {
  if (!checkTerminal(error)) return false;
  bool unicode = chooseUtf8Locale();
  if (!openStreams(error)) return false;
  if (options_.restoreOnExit) armExitGuard();
  if (!startCurses(error)) return false;
  buildGlyphs(unicode);
  if (options_.restoreOnExit) setRestoreBytes();
  active_ = true;
  resizeGrid(LINES, COLS);
  // The first paint, when the program first shows something or waits, clears the whole
  // terminal and draws every row; nothing is sent before it, so a program shows its first
  // screen in one go.
  clearok(curscr, TRUE);
  return true;
}

bool TerminalConsole::checkTerminal(std::string& error) {
  const int in = options_.inputFd;
  const int out = options_.outputFd;
  if (!isatty(in) || !isatty(out)) {
    error = "This program needs a terminal: its input and output are not one.";
    return false;
  }
  if (options_.restoreOnExit && terminalExitGuard().console) {
    error = "The terminal is already in use by this program.";
    return false;
  }
  winsize size{};
  if (ioctl(out, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
      (size.ws_row < options_.minimumRows || size.ws_col < options_.minimumColumns)) {
    error = options_.sizeMessage ? options_.sizeMessage(size.ws_row, size.ws_col)
                                 : sizeMessage(size.ws_row, size.ws_col, options_.minimumRows,
                                               options_.minimumColumns);
    return false;
  }
  return true;
}

// The wake pipe, and curses' own copies of the terminal's descriptors.
bool TerminalConsole::openStreams(std::string& error) {
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "The terminal could not be set up.";
    return false;
  }
  Curses& c = *curses_;
  int outCopy = dupCloseOnExec(options_.outputFd);
  int inCopy = dupCloseOnExec(options_.inputFd);
  c.output = outCopy >= 0 ? fdopen(outCopy, "w") : nullptr;
  c.input = inCopy >= 0 ? fdopen(inCopy, "r") : nullptr;
  if (!c.output || !c.input) {
    if (!c.output && outCopy >= 0) close(outCopy);
    if (!c.input && inCopy >= 0) close(inCopy);
    error = "The terminal could not be set up.";
    return false;
  }
  return true;
}

// The terminal modes to give back, and the handlers; before curses starts, so that it leaves
// these signals to us.
void TerminalConsole::armExitGuard() {
  TerminalExitGuard& exitGuard = terminalExitGuard();
  termios modes{};
  exitGuard.haveModes = tcgetattr(options_.inputFd, &modes) == 0;
  exitGuard.inputFd = options_.inputFd;
  exitGuard.outputFd = options_.outputFd;
  exitGuard.savedModes = modes;
  exitGuard.restoreLength = 0;
  exitGuard.suspended = 0;
  exitGuard.resized = 0;
  exitGuard.wakeFd = wakePipe_[1];
  installTerminalSignalHandlers();
  curses_->handlers = true;
}

// Curses on the terminal, in raw mode, with the colours and the capabilities the console uses.
bool TerminalConsole::startCurses(std::string& error) {
  Curses& c = *curses_;
  // The size comes from the terminal itself, not from LINES and COLUMNS left in the
  // environment by a shell.
  use_tioctl(TRUE);
  const char* term = options_.term.empty() ? nullptr : options_.term.c_str();
  c.screen = newterm(term, c.output, c.input);
  if (!c.screen) {
    const char* name = term ? term : std::getenv("TERM");
    error = std::string("The terminal type \"") + (name ? name : "") +
            "\" is unknown; set TERM to the terminal's type.";
    return false;
  }
  set_term(c.screen);
  if (LINES < options_.minimumRows || COLS < options_.minimumColumns) {
    endwin();
    error = options_.sizeMessage
                ? options_.sizeMessage(LINES, COLS)
                : sizeMessage(LINES, COLS, options_.minimumRows, options_.minimumColumns);
    return false;
  }
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  if (has_colors() && start_color() == OK && COLORS >= 8) colours_ = COLORS >= 16 ? 16 : 8;
  mouseButtons_ = capability("kmous").empty() ? 0 : 3;
  c.cursorStyle = capability("Ss");
  if (!c.cursorStyle.empty()) {
    c.cursorStyleReset = capability("Se");
    if (c.cursorStyleReset.empty()) c.cursorStyleReset = "\x1b[0 q";
  }
  return true;
}

// Code page 850 glyphs; with no UTF-8 the box drawing falls back to the line-drawing set and
// what cannot be shown becomes "?".
void TerminalConsole::buildGlyphs(bool unicode) {
  Curses& c = *curses_;
  for (int b = 0; b < 256; ++b) {
    char32_t u = kCp850ToUnicode[b];
    wchar_t shown = L'?';
    attr_t attribute = A_NORMAL;
    if (u >= 0x20 && u < 0x7F) {
      shown = static_cast<wchar_t>(u);
    } else if (unicode) {
      if (wcwidth(static_cast<wchar_t>(u)) == 1) shown = static_cast<wchar_t>(u);
    } else {
      static constexpr std::pair<char32_t, char> kLines[] = {
          {0x2500, 'q'}, {0x2550, 'q'}, {0x2502, 'x'}, {0x2551, 'x'}, {0x250C, 'l'}, {0x2554, 'l'},
          {0x2510, 'k'}, {0x2557, 'k'}, {0x2514, 'm'}, {0x255A, 'm'}, {0x2518, 'j'}, {0x255D, 'j'},
          {0x251C, 't'}, {0x2560, 't'}, {0x2524, 'u'}, {0x2563, 'u'}, {0x2534, 'v'}, {0x2569, 'v'},
          {0x252C, 'w'}, {0x2566, 'w'}, {0x253C, 'n'}, {0x256C, 'n'}, {0x2592, 'a'}, {0x2588, '0'}};
      for (const auto& [from, to] : kLines) {
        if (from == u) {
          shown = to;
          attribute = A_ALTCHARSET;
        }
      }
    }
    c.glyph[b] = shown;
    c.glyphAttribute[b] = attribute;
  }
}

// What a signal handler writes to give the terminal back; the exit handler.
void TerminalConsole::setRestoreBytes() {
  TerminalExitGuard& exitGuard = terminalExitGuard();
  std::string bytes(kMouseOff);
  bytes += curses_->cursorStyleReset + capability("sgr0") + capability("cnorm");
  std::string move = capability("cup");
  if (!move.empty()) bytes += tiparm(move.c_str(), LINES - 1, 0);
  bytes += capability("rmcup");
  size_t length = std::min(bytes.size(), sizeof exitGuard.restoreBytes);
  std::memcpy(exitGuard.restoreBytes, bytes.data(), length);
  exitGuard.restoreLength = length;
  std::string reenter = capability("smcup");
  length = std::min(reenter.size(), sizeof exitGuard.reenterBytes);
  std::memcpy(exitGuard.reenterBytes, reenter.data(), length);
  exitGuard.reenterLength = length;
  exitGuard.continued = 0;
  exitGuard.console = this;
  restoreTerminalAtExit();
}

TerminalConsole::~TerminalConsole() {
  TerminalExitGuard& exitGuard = terminalExitGuard();
  restore();
  if (exitGuard.console == this) exitGuard.console = nullptr;
  if (curses_ && curses_->handlers) {
    uninstallTerminalSignalHandlers();
    exitGuard.wakeFd = -1;
    exitGuard.restoreLength = 0;
  }
  curses_.reset();
  for (int fd : wakePipe_) {
    if (fd >= 0) close(fd);
  }
}

void TerminalConsole::restore() {
  TerminalExitGuard& exitGuard = terminalExitGuard();
  if (exitGuard.console == this) exitGuard.restoreLength = 0;  // nothing left for a signal
  if (!active_) return;
  active_ = false;
  if (!suspended_) {
    std::string bytes;
    if (mouseOn_) bytes += kMouseOff;
    if (cursorStyleSet_) bytes += curses_->cursorStyleReset;
    mouseOn_ = false;
    cursorStyleSet_ = false;
    writeRaw(bytes);
    // endwin shows the cursor only when curses thinks it hidden; after a program that shared
    // the terminal its idea may be stale, so the cursor is shown explicitly.
    curs_set(1);
    endwin();
  }
  suspended_ = false;
  terminalExitGuard().suspended = 0;
}

void TerminalConsole::writeRaw(const std::string& bytes) {
  if (!bytes.empty()) writeAll(options_.outputFd, bytes.data(), bytes.size());
}

void TerminalConsole::beep() {
  if (active_ && !suspended_) ::beep();
}

void TerminalConsole::present() {
  paint();
}

std::string TerminalConsole::clipboard() {
  std::string text;
  if (readClipboardTool(text)) return utf8ToCp850(text);
  return clipboard_;
}

void TerminalConsole::setClipboard(const std::string& text) {
  clipboard_ = text;
  std::string utf8 = cp850ToUtf8(text);
  // OSC 52 reaches the clipboard of the terminal's own machine, even over ssh; the Linux
  // console has no clipboard and might show it.
  const char* name = active_ ? termname() : nullptr;
  if (active_ && !suspended_ && name && std::strcmp(name, "linux") != 0) {
    paint();
    writeRaw("\x1b]52;c;" + base64(utf8) + "\x07");
  }
  writeClipboardTool(utf8);
}

void TerminalConsole::suspend() {
  if (!active_ || suspended_) return;
  paint();
  std::string bytes;
  if (mouseOn_) bytes += kMouseOff;
  if (cursorStyleSet_) bytes += curses_->cursorStyleReset;
  writeRaw(bytes);
  mouseOn_ = false;
  cursorStyleSet_ = false;
  endwin();
  suspended_ = true;
  terminalExitGuard().suspended = 1;
}

void TerminalConsole::resume() {
  if (!active_ || !suspended_) return;
  TerminalExitGuard& exitGuard = terminalExitGuard();
  suspended_ = false;
  exitGuard.suspended = 0;
  // The other program may have changed the size; paint everything again in any case.
  if (exitGuard.console == this) exitGuard.resized = 1;
  screen_.markAllChanged();
  clearok(curscr, TRUE);
  paintedShape_ = -1;
  paintedRow_ = 0;
  paint();
}

}  // namespace talmidor
