// Painting: the changed rows of the grid handed to curses, the PC colours mapped to the
// terminal's, the cursor's place and shape, and the grid following the terminal's size.
#include <sys/ioctl.h>

#include <algorithm>

#include "platform/terminal_curses.h"
#include "platform/terminal_signals.h"

namespace talmidor {

namespace {

// PC colour numbers have blue in bit 0 and red in bit 2; curses the other way round.
short cursesColour(int pc) {
  return static_cast<short>(((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2));
}

}  // namespace

void TerminalConsole::paintRow(int16_t row) {
  Curses& c = *curses_;
  int width = std::min<int>(screen_.columns(), COLS);
  c.line.resize(static_cast<size_t>(width));
  for (int column = 1; column <= width; ++column) {
    const Cell& cell = screen_.cell(row, static_cast<int16_t>(column));
    uint8_t a = cell.attribute;
    if (!c.lookReady[a]) {
      int fg = a & 0x0F;
      int bg = a >> 4;
      attr_t attribute = A_NORMAL;
      short pair = 0;
      if (colours_ == 0) {
        if (bg & 7) attribute |= A_REVERSE;
        if (fg & 8) attribute |= A_BOLD;
      } else {
        short f = cursesColour(fg);
        short b = cursesColour(bg);
        if (colours_ >= 16) {
          f = static_cast<short>(f + (fg & 8));
          b = static_cast<short>(b + (bg & 8));
        } else if (fg & 8) {
          attribute |= A_BOLD;  // bright foreground on an 8-colour terminal
        }
        short& slot = c.pairOf[f * 16 + b];
        if (slot == 0 && c.nextPair < COLOR_PAIRS && init_pair(c.nextPair, f, b) == OK) {
          slot = c.nextPair++;
        }
        pair = slot;
      }
      c.lookAttribute[a] = attribute;
      c.lookPair[a] = pair;
      c.lookReady[a] = true;
    }
    wchar_t text[2] = {c.glyph[cell.character], L'\0'};
    setcchar(&c.line[static_cast<size_t>(column - 1)], text,
             c.lookAttribute[a] | c.glyphAttribute[cell.character], c.lookPair[a], nullptr);
  }
  mvwadd_wchnstr(stdscr, row - 1, 0, c.line.data(), width);
}

void TerminalConsole::applyCursorShape() {
  Curses& c = *curses_;
  CursorShape shape = screen_.cursorShape();
  paintedShape_ = static_cast<int>(shape);
  if (shape == CursorShape::Hidden) {
    curs_set(0);
    return;
  }
  if (c.cursorStyle.empty()) {
    curs_set(shape == CursorShape::Full ? 2 : 1);
    return;
  }
  curs_set(1);
  // Steady block for the full cursor, steady underline for the half one.
  writeRaw(withParameter(c.cursorStyle, shape == CursorShape::Full ? 2 : 4));
  cursorStyleSet_ = true;
}

bool TerminalConsole::showSmallWindowNotice() {
  bool small = LINES < options_.minimumRows || COLS < options_.minimumColumns;
  if (!small) {
    if (noticeShown_) {
      noticeShown_ = false;
      screen_.markAllChanged();
      clearok(curscr, TRUE);
      paintedRow_ = 0;
    }
    return false;
  }
  if (!noticeShown_) {
    noticeShown_ = true;
    attrset(A_NORMAL);
    if (colours_ > 0) color_set(0, nullptr);
    werase(stdscr);
    mvaddnstr(0, 0, options_.smallWindowNotice.c_str(),
              static_cast<int>(options_.smallWindowNotice.size()));
    wmove(stdscr, 0, 0);
    wnoutrefresh(stdscr);
    doupdate();
  }
  return true;
}

void TerminalConsole::paint() {
  if (!active_ || suspended_) return;
  checkResize();
  if (showSmallWindowNotice()) return;
  bool changed = false;
  for (int16_t row = 1; row <= screen_.rows(); ++row) {
    if (!screen_.rowChanged(row)) continue;
    if (row <= LINES) paintRow(row);
    changed = true;
  }
  screen_.clearChanged();
  int16_t row = std::min<int16_t>(screen_.cursorRow(), static_cast<int16_t>(LINES));
  int16_t column = std::min<int16_t>(screen_.cursorColumn(), static_cast<int16_t>(COLS));
  bool reshape = paintedShape_ != static_cast<int>(screen_.cursorShape());
  if (!changed && !reshape && row == paintedRow_ && column == paintedColumn_) return;
  wmove(stdscr, row - 1, column - 1);
  wnoutrefresh(stdscr);
  doupdate();
  paintedRow_ = row;
  paintedColumn_ = column;
  if (reshape) applyCursorShape();
}

void TerminalConsole::checkResize() {
  TerminalExitGuard& exitGuard = terminalExitGuard();
  if (!exitGuard.resized || exitGuard.console != this) return;
  exitGuard.resized = 0;
  if (exitGuard.continued) {
    // Back from a stop, which gave the terminal back: the mouse reports and the cursor as
    // they were (curses believes the cursor unchanged, so it is set both ways).
    exitGuard.continued = 0;
    mouseOn_ = false;
    applyMouse();
    curs_set(screen_.cursorShape() == CursorShape::Hidden ? 1 : 0);
    if (cursorStyleSet_) writeRaw(curses_->cursorStyleReset);
    cursorStyleSet_ = false;
    paintedShape_ = -1;
    screen_.markAllChanged();
  }
  winsize size{};
  if (ioctl(options_.outputFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return;
  }
  resizeterm(size.ws_row, size.ws_col);
  resizeGrid(size.ws_row, size.ws_col);
  noticeShown_ = false;  // a smaller window still gets the notice again, whole
  clearok(curscr, TRUE);
  paintedRow_ = 0;
}

void TerminalConsole::resizeGrid(int terminalRows, int terminalColumns) {
  auto rows = static_cast<int16_t>(std::clamp<int>(terminalRows, options_.minimumRows, 1000));
  auto columns =
      static_cast<int16_t>(std::clamp<int>(terminalColumns, options_.minimumColumns, 1000));
  if (rows != screen_.rows() || columns != screen_.columns()) {
    screen_.resize(rows, columns);
  } else {
    screen_.markAllChanged();
  }
}

}  // namespace talmidor
