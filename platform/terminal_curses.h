#pragma once
// The terminal console's curses side, shared by its files (terminal_console.cpp: start and
// end; terminal_paint.cpp: painting; terminal_input.cpp: input). curses.h is included only
// here and only by those files: its macros would clash with the console's own names.

#include "platform/terminal_console.h"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

#include <string>
#include <string_view>
#include <vector>

namespace talmidor {

inline constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1006h";
inline constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1000l";

struct TerminalConsole::Curses {
  SCREEN* screen = nullptr;
  FILE* output = nullptr;
  FILE* input = nullptr;
  bool handlers = false;
  // How each code page 850 byte is shown: its character and any curses attribute it needs.
  wchar_t glyph[256] = {};
  attr_t glyphAttribute[256] = {};
  // Attribute and colour pair of each PC attribute byte, made on first use.
  bool lookReady[256] = {};
  attr_t lookAttribute[256] = {};
  short lookPair[256] = {};
  // Pair number of each (foreground, background) of the terminal, 0 until allocated.
  short pairOf[256] = {};
  short nextPair = 1;
  std::string cursorStyle;  // Ss: DECSCUSR, when the terminal describes it
  std::string cursorStyleReset;
  std::vector<cchar_t> line;

  ~Curses() {
    if (screen) delscreen(screen);
    if (output) fclose(output);
    if (input) fclose(input);
  }
};

// A terminfo string capability, empty when the terminal has none.
inline std::string capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

inline std::string withParameter(const std::string& format, int parameter) {
  if (format.empty()) return {};
  const char* text = tiparm(format.c_str(), parameter);
  return text ? text : "";
}

}  // namespace talmidor
