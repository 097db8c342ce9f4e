// Bytes the terminal console sends to a terminal, through a pseudo-terminal: moving the cursor
// from one field to the next, and painting a whole 80 x 25 screen. Each runs for a terminal
// of 256 colours (xterm-256color) and one of 8 (screen, bright shown as bold).
//
// Counters (bytes per operation, read back from the pseudo-terminal's other end):
// - CursorMove: the cursor jumps between two fields, nothing else changes.
// - FieldSwitch: what the form does on Tab: the field left is shown again in the normal
//   colour, the field entered in the edit colour, and the cursor moves into it.
// - FullScreen: a framed form screen (title bar in reverse, box drawing, labels, values with
//   accented letters, in three colours) painted over a blank screen.
// Each also reports PlainBytes: what plain ncurses sends for the same change, painting the same
// cells in the same colours (the whole grid handed to it, a refresh) on a pseudo-terminal of
// its own. That is the floor for a program drawing through curses; the console should match it.

#include <benchmark/benchmark.h>
#include <curses.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/cp850.h"
#include "platform/terminal_console.h"

namespace {

using namespace talmidor;

constexpr int16_t kRows = 25;
constexpr int16_t kColumns = 80;

// A pseudo-terminal of 80 x 25; the bytes written to it are read from the master.
class Pty {
 public:
  Pty() {
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) master_ = slave_ = -1;
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int slave() const { return slave_; }
  // Bytes written since the last call.
  size_t drain() {
    size_t total = 0;
    char buffer[65536];
    pollfd p{master_, POLLIN, 0};
    while (master_ >= 0 && poll(&p, 1, 0) > 0) {
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      total += static_cast<size_t>(got);
    }
    return total;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Plain ncurses on a pseudo-terminal of its own: paint() hands it every cell of a console's
// grid in the console's colours and refreshes; curses sends what changed.
class PlainCurses {
 public:
  explicit PlainCurses(const char* term) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    output_ = fdopen(dup(pty_.slave()), "w");
    input_ = fdopen(dup(pty_.slave()), "r");
    screen_ = newterm(term, output_, input_);
    if (screen_ != nullptr) {
      raw();
      noecho();
      nonl();
      start_color();
      colours_ = COLORS;
      pairCount_ = COLOR_PAIRS;
      refresh();
    }
    pty_.drain();
  }
  ~PlainCurses() {
    if (screen_ != nullptr) {
      SCREEN* previous = set_term(screen_);
      endwin();
      if (previous != nullptr && previous != screen_) set_term(previous);
      delscreen(screen_);
    }
    if (output_) fclose(output_);
    if (input_) fclose(input_);
  }
  PlainCurses(const PlainCurses&) = delete;
  PlainCurses& operator=(const PlainCurses&) = delete;

  // Paints the console's grid and cursor; the bytes curses wrote for it.
  size_t paint(Console& console) {
    if (screen_ == nullptr) return 0;
    SCREEN* previous = set_term(screen_);
    std::vector<cchar_t> line(kColumns);
    for (int16_t row = 1; row <= kRows; ++row) {
      for (int16_t column = 1; column <= kColumns; ++column) {
        uint8_t character = 0, attribute = 0;
        console.readCell(row, column, character, attribute);
        attr_t look = A_NORMAL;
        short pair = pairOf(attribute, look);
        wchar_t text[2] = {static_cast<wchar_t>(kCp850ToUnicode[character]), L'\0'};
        setcchar(&line[static_cast<size_t>(column - 1)], text, look, pair, nullptr);
      }
      mvadd_wchnstr(row - 1, 0, line.data(), kColumns);
    }
    int16_t row = 1, column = 1;
    console.cursorPosition(row, column);
    move(row - 1, column - 1);
    refresh();
    if (previous != nullptr) set_term(previous);
    return pty_.drain();
  }

 private:
  // PC colours have blue in bit 0 and red in bit 2; curses the other way round.
  static short cursesColour(int pc) {
    return static_cast<short>(((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2));
  }
  short pairOf(uint8_t a, attr_t& look) {
    int fg = a & 0x0F, bg = a >> 4;
    short f = cursesColour(fg), b = cursesColour(bg);
    if (colours_ >= 16) {
      f = static_cast<short>(f + (fg & 8));
      b = static_cast<short>(b + (bg & 8));
    } else if (fg & 8) {
      look |= A_BOLD;  // bright foreground on an 8-colour terminal
    }
    short& slot = pairs_[f * 16 + b];
    if (slot == 0 && next_ < pairCount_ && init_pair(next_, f, b) == OK) slot = next_++;
    return slot;
  }

  Pty pty_;
  FILE* output_ = nullptr;
  FILE* input_ = nullptr;
  SCREEN* screen_ = nullptr;
  int colours_ = 0;
  int pairCount_ = 0;
  short pairs_[256] = {};
  short next_ = 1;
};

// A console on a pseudo-terminal of 80 x 25, and plain ncurses beside it. The plain screen is
// made first: the console's own screen is then the current one, and plain painting switches
// to its screen and back.
class PtyConsole {
 public:
  explicit PtyConsole(const char* term) : plain(term) {
    TerminalConsole::Options options;
    options.inputFd = pty_.slave();
    options.outputFd = pty_.slave();
    options.term = term;
    options.restoreOnExit = false;
    std::string error;
    console_ = TerminalConsole::open(options, error);
    if (!console_) std::fprintf(stderr, "%s\n", error.c_str());
    drain();
  }
  ~PtyConsole() { console_.reset(); }

  // The console, or null with the benchmark marked as skipped when none could be opened.
  TerminalConsole* consoleOrSkip(benchmark::State& state) {
    if (!console_) state.SkipWithError("no terminal console");
    return console_.get();
  }

  // Bytes the console wrote since the last call.
  size_t drain() { return pty_.drain(); }

  PlainCurses plain;

 private:
  Pty pty_;
  std::unique_ptr<TerminalConsole> console_;
};

// A form screen: frame, reversed title bar, labels and values; `variant` changes every cell.
void drawForm(Console& console, int variant) {
  console.setColour(7, 0);
  console.clear();
  console.setColour(0, 7);
  console.moveCursor(1, 1);
  std::string title(variant ? " Remeses bancàries "_cp : " Rebuts per concepte "_cp);
  title.resize(kColumns, ' ');
  console.writeText(title);
  console.setColour(7, 0);
  std::string line(kColumns - 2, "═"_cp[0]);
  console.moveCursor(2, 1);
  console.writeText(std::string("╔"_cp) + line + std::string("╗"_cp));
  for (int16_t row = 3; row < kRows; ++row) {
    console.moveCursor(row, 1);
    console.writeText("║"_cp);
    console.setColour(7, 0);
    std::string label = (variant ? "Núm. d'edifici " : "Codi de l'imm. ") + std::to_string(row);
    label = utf8ToCp850(label);
    label.resize(30, variant ? '.' : ' ');
    console.writeText(label);
    console.setColour(15, 0);
    std::string value(variant ? "Plaça Catalunya, 12 ·"_cp : "Carrer Major, 3 àèéíòú"_cp);
    value.resize(kColumns - 2 - 30, ' ');
    console.writeText(value);
    console.setColour(7, 0);
    console.writeText("║"_cp);
  }
  console.moveCursor(kRows, 1);
  console.writeText(std::string("╚"_cp) + line);
  console.writeText("╝"_cp);
}

void reportBytes(benchmark::State& state, size_t bytes, size_t plain, size_t operations) {
  double n = operations ? static_cast<double>(operations) : 1;
  state.counters["Bytes"] = benchmark::Counter(static_cast<double>(bytes) / n);
  state.counters["PlainBytes"] = benchmark::Counter(static_cast<double>(plain) / n);
}

void CursorMove(benchmark::State& state, const char* term) {
  PtyConsole pty(term);
  TerminalConsole* console = pty.consoleOrSkip(state);
  if (!console) return;
  drawForm(*console, 0);
  console->present();
  pty.drain();
  pty.plain.paint(*console);
  size_t bytes = 0, plain = 0, moves = 0;
  for (auto _ : state) {
    // From a field on row 5 to one on row 12 further right, and back.
    if (moves % 2) {
      console->moveCursor(5, 32);
    } else {
      console->moveCursor(12, 50);
    }
    console->present();
    bytes += pty.drain();
    plain += pty.plain.paint(*console);
    ++moves;
  }
  reportBytes(state, bytes, plain, moves);
}
BENCHMARK_CAPTURE(CursorMove, xterm_256color, "xterm-256color");
BENCHMARK_CAPTURE(CursorMove, screen, "screen");

void FieldSwitch(benchmark::State& state, const char* term) {
  PtyConsole pty(term);
  TerminalConsole* console = pty.consoleOrSkip(state);
  if (!console) return;
  drawForm(*console, 0);
  console->present();
  pty.drain();
  pty.plain.paint(*console);
  const std::string values[2] = {std::string("Carrer Major, 3 àèéíòú"_cp),
                                 std::string("Plaça Catalunya, 12 ·"_cp)};
  size_t bytes = 0, plain = 0, moves = 0;
  for (auto _ : state) {
    int16_t left = moves % 2 ? 7 : 5;
    int16_t entered = moves % 2 ? 5 : 7;
    console->setColour(15, 0);
    console->moveCursor(left, 32);
    console->writeText(values[moves % 2]);
    console->setColour(0, 7);
    console->moveCursor(entered, 32);
    console->writeText(values[(moves + 1) % 2]);
    console->moveCursor(entered, 32);
    console->present();
    bytes += pty.drain();
    plain += pty.plain.paint(*console);
    ++moves;
  }
  reportBytes(state, bytes, plain, moves);
}
BENCHMARK_CAPTURE(FieldSwitch, xterm_256color, "xterm-256color");
BENCHMARK_CAPTURE(FieldSwitch, screen, "screen");

void FullScreen(benchmark::State& state, const char* term) {
  PtyConsole pty(term);
  TerminalConsole* console = pty.consoleOrSkip(state);
  if (!console) return;
  size_t bytes = 0, plain = 0, screens = 0;
  for (auto _ : state) {
    // From a blank screen to the whole form, each time the other of the two forms.
    state.PauseTiming();
    console->setColour(7, 0);
    console->clear();
    console->present();
    pty.drain();
    pty.plain.paint(*console);
    state.ResumeTiming();
    drawForm(*console, static_cast<int>(screens % 2));
    console->present();
    bytes += pty.drain();
    state.PauseTiming();
    plain += pty.plain.paint(*console);
    state.ResumeTiming();
    ++screens;
  }
  reportBytes(state, bytes, plain, screens);
}
BENCHMARK_CAPTURE(FullScreen, xterm_256color, "xterm-256color");
BENCHMARK_CAPTURE(FullScreen, screen, "screen");

}  // namespace

BENCHMARK_MAIN();
