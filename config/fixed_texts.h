#pragma once
// The program's own fixed texts (messages that must show before or without the catalogue:
// the data layer's waits and ends, the terminal's size, the calendar's heads, the form's
// title) in the four languages of the suite, in code page 850.

#include <cstddef>
#include <string>
#include <string_view>

namespace talmidor {

// The suite's languages in the order of the catalogue's fields.
enum class Language : size_t { catalan = 0, galician = 1, aranese = 2, spanish = 3 };

// The language of a session's code: "GLG", "OCI" and "SPA" exactly as written; every other
// code (blank, lower case, unknown) is Catalan.
Language languageOf(const std::string& code);

enum class FixedText : size_t {
  openFailure,         // before the data file's path and status: the file cannot be opened
  heldFileBefore,      // before the path of a file another user holds
  heldFileAfter,       // after it: wait, or Esc to leave
  endWaitQuestion,     // after Esc while waiting: a second Esc ends the program
  serverLost,          // the connection to the data server is gone
  serverWait,          // the data server has not answered for a second: Esc gives up
  serverReconnecting,  // the connection is being made again: Esc gives up
  lockWait,            // a record or file is locked: wait
  terminalSizeIs,      // before the terminal's size
  terminalSizeNeeds,   // between the size and the minimum
  smallWindow,         // the one-line notice of a window made too small, before the minimum
  menuTitle,           // the form's title in a new installation's menu
  weekdayHeads,        // the calendar's heads of the days, Monday first
  count
};

// The text in the language of code (as languageOf reads it).
std::string_view fixedText(FixedText id, const std::string& code);

}  // namespace talmidor
