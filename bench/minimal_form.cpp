// The smallest program that shows what talmidor shows in program_bench's session, made of
// plain ncursesw and plain SQLite only: the yardstick the whole program is measured against.
//
//   minimal_form SCREENS CONCEPTS DATAFILE TOP LEFT BOTTOM RIGHT
//
// SCREENS holds the screens of the session as program_bench captured them from the module
// (every cell's character and PC colour, the cursor), and the code page 850 table. At start
// the program reads the names of the concepts that page 1 shows from CONCEPTS (the concepts
// file) with SQLite, puts them in their places on screen 0 (page 1), opens DATAFILE (the
// buildings file) with SQLite and paints screen 0.
// Then every chunk of input read is the next key of the session, whatever its bytes:
//   1 (Tab)  screen 1;
//   2 (F4)   screen 2, the list lines inside the frame TOP LEFT BOTTOM RIGHT made from the
//            first records of the file in key order, read with one SQLite statement;
//   3 (PgDn) screen 3 with the next records of that statement;
//   4 (Esc)  screen 4 (the list closed), 5 (Esc) screen 5 (back on the first field);
//   6 (Esc)  the end.
// The names and the list lines it makes must be the ones in the captured screens: any
// difference ends it with status 3, so the yardstick cannot drift from what it measures.

#include <curses.h>
#include <sqlite3.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Screen {
  int cursorRow = 1, cursorColumn = 1, cursorShape = 1;  // 0 hidden, 1 full, 2 half
  std::vector<uint32_t> characters;
  std::vector<uint8_t> attributes;
};

int rows = 0, columns = 0;
uint32_t cp850[256];
std::vector<Screen> screens;
short pairOf[256];
short nextPair = 1;

bool readScreens(const char* path) {
  std::ifstream in(path, std::ios::binary);
  int count = 0;
  in >> rows >> columns >> count;
  in.get();
  in.read(reinterpret_cast<char*>(cp850), sizeof cp850);
  for (int s = 0; s < count && in; ++s) {
    Screen screen;
    int32_t head[3];
    in.read(reinterpret_cast<char*>(head), sizeof head);
    screen.cursorRow = head[0];
    screen.cursorColumn = head[1];
    screen.cursorShape = head[2];
    size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    screen.characters.resize(cells);
    screen.attributes.resize(cells);
    in.read(reinterpret_cast<char*>(screen.characters.data()),
            static_cast<std::streamsize>(cells * sizeof(uint32_t)));
    in.read(reinterpret_cast<char*>(screen.attributes.data()), static_cast<std::streamsize>(cells));
    screens.push_back(std::move(screen));
  }
  return in.good() && static_cast<int>(screens.size()) == count && count >= 6;
}

// PC colours have blue in bit 0 and red in bit 2; curses the other way round.
short cursesColour(int pc) {
  return static_cast<short>(((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2));
}

void cellLook(uint8_t a, attr_t& attribute, short& pair) {
  int fg = a & 0x0F, bg = a >> 4;
  attribute = A_NORMAL;
  short f = cursesColour(fg), b = cursesColour(bg);
  if (COLORS >= 16) {
    f = static_cast<short>(f + (fg & 8));
    b = static_cast<short>(b + (bg & 8));
  } else if (fg & 8) {
    attribute |= A_BOLD;
  }
  short& slot = pairOf[f * 16 + b];
  if (slot == 0 && nextPair < COLOR_PAIRS && init_pair(nextPair, f, b) == OK) slot = nextPair++;
  pair = slot;
}

void paint(const Screen& screen) {
  std::vector<cchar_t> line(static_cast<size_t>(columns));
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      size_t i = static_cast<size_t>(row * columns + column);
      attr_t attribute;
      short pair;
      cellLook(screen.attributes[i], attribute, pair);
      wchar_t text[2] = {static_cast<wchar_t>(screen.characters[i]), L'\0'};
      setcchar(&line[static_cast<size_t>(column)], text, attribute, pair, nullptr);
    }
    mvadd_wchnstr(row, 0, line.data(), columns);
  }
  move(screen.cursorRow - 1, screen.cursorColumn - 1);
  curs_set(screen.cursorShape == 0 ? 0 : screen.cursorShape == 1 ? 2 : 1);
  refresh();
}

// The list line of a building record: the last three digits of its packed code, two blanks,
// the street, without trailing blanks.
std::string lineOf(const unsigned char* data, int size) {
  std::string digits;
  for (int i = 0; i < 2 && i < size; ++i) {
    int v = data[i] - 128;
    digits += static_cast<char>('0' + v / 10);
    digits += static_cast<char>('0' + v % 10);
  }
  std::string line = digits.substr(1) + "  ";
  for (int i = 8; i < 38 && i < size; ++i) line += static_cast<char>(data[i]);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// Fills the list lines of screen from the statement; false when a line differs from what
// the module showed there.
bool fillList(Screen& screen, sqlite3_stmt* stmt, int top, int left, int bottom, int right) {
  bool same = true;
  for (int row = top + 1; row < bottom; ++row) {
    std::string text;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      text = lineOf(static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0)),
                    sqlite3_column_bytes(stmt, 0));
    }
    for (int column = left + 1; column < right; ++column) {
      size_t k = static_cast<size_t>(column - left - 1);
      uint32_t c = k < text.size() ? cp850[static_cast<unsigned char>(text[k])] : ' ';
      size_t i = static_cast<size_t>((row - 1) * columns + column - 1);
      same = same && screen.characters[i] == c;
      screen.characters[i] = c;
    }
  }
  return same;
}

// Puts the names of concepts 1 to 10, read from the concepts file in key order, after their
// "NN - " on screen 0, as the module does on page 1; false when a name is not where the
// module showed it or the file cannot be read.
bool fillConceptNames(const char* path) {
  sqlite3* db = nullptr;
  bool same = sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  sqlite3_stmt* stmt = nullptr;
  same = same && sqlite3_prepare_v2(db, "SELECT data FROM records ORDER BY k0, p", -1, &stmt,
                                    nullptr) == SQLITE_OK;
  Screen& screen = screens[0];
  while (same && sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
    int size = sqlite3_column_bytes(stmt, 0);
    if (size < 21 || data[0] < 1) continue;
    if (data[0] > 10) break;
    std::string name(reinterpret_cast<const char*>(data + 1), 20);
    name.erase(name.find_last_not_of(' ') + 1);
    char head[8];
    std::snprintf(head, sizeof head, "%02d - ", data[0]);
    bool placed = false;
    for (int row = 0; row < rows && !placed; ++row) {
      uint32_t* line = &screen.characters[static_cast<size_t>(row * columns)];
      for (int column = 0; column + 5 + static_cast<int>(name.size()) <= columns; ++column) {
        bool match = true;
        for (int i = 0; i < 5 && match; ++i) {
          match = line[column + i] == cp850[static_cast<unsigned char>(head[i])];
        }
        if (!match) continue;
        for (size_t i = 0; i < name.size(); ++i) {
          uint32_t& cell = line[static_cast<size_t>(column + 5) + i];
          uint32_t c = cp850[static_cast<unsigned char>(name[i])];
          same = same && cell == c;
          cell = c;
        }
        placed = true;
        break;
      }
    }
    same = same && placed;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: minimal_form SCREENS CONCEPTS DATAFILE TOP LEFT BOTTOM RIGHT\n");
    return 2;
  }
  int top = std::atoi(argv[4]), left = std::atoi(argv[5]);
  int bottom = std::atoi(argv[6]), right = std::atoi(argv[7]);
  if (!readScreens(argv[1])) return 2;
  bool same = fillConceptNames(argv[2]);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[3], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 2;

  std::setlocale(LC_CTYPE, "C.UTF-8");
  newterm(nullptr, stdout, stdin);
  raw();
  noecho();
  nonl();
  start_color();
  paint(screens[0]);

  sqlite3_stmt* list = nullptr;
  for (int step = 1;; ++step) {
    char buffer[64];
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0 ||
        step >= static_cast<int>(screens.size())) {
      break;
    }
    Screen screen = screens[static_cast<size_t>(step)];
    if (step == 2) {
      sqlite3_prepare_v2(db, "SELECT data FROM records ORDER BY k0, p", -1, &list, nullptr);
    }
    if (step == 2 || step == 3) same = fillList(screen, list, top, left, bottom, right) && same;
    paint(screen);
  }
  endwin();
  sqlite3_finalize(list);
  sqlite3_close(db);
  return same ? 0 : 3;
}
