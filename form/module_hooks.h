#pragma once
// What the form engine leaves to the module it runs: the module's demands on its form file,
// its defaults, what it does after a date changes, the whole-form check on leaving a page,
// the start keys, lines and codes of its lookup windows, and its own headings. The module
// fills the table at start-up; an empty entry does nothing (no demand, no check, an empty
// start key, line or code).

#include <cstdint>
#include <functional>
#include <string>

namespace talmidor {

struct DateParts;

// What the module finds wrong with a form the engine itself can use: the page whose record
// the fault is about (0: the header) and the description in Catalan; no text when none.
struct FormShapeFault {
  int16_t page = 0;
  std::string catalan;
};

struct ModuleHooks {
  // The module's demands on the loaded form (its pages and fields).
  std::function<FormShapeFault()> checkFormShape;
  // The module's values and adjustments of the loaded form.
  std::function<void()> applyDefaults;
  // A date field of page took a new date (read is what was typed, already checked).
  std::function<void(int16_t page, int16_t field, const DateParts& read)> dateChanged;
  // The whole-form check when page is left with any key but Esc: 0 lets it go, non-zero
  // sends the operator back to its first editable field.
  std::function<int16_t(int16_t page)> checkPageExit;
  // The start key of lookup window lookupNo: only records whose key begins with it are listed.
  std::function<std::string(int16_t lookupNo)> lookupStartKey;
  // The browse-list line of lookup window lookupNo for the record just read.
  std::function<std::string(int16_t lookupNo)> lookupRowText;
  // The code that the record chosen in lookup window lookupNo types into the field; false when
  // the window gives none.
  std::function<bool(int16_t lookupNo, std::string& code)> lookupChoiceCode;
  // Drawn with the labels of page (headings between groups of fields).
  std::function<void(int16_t page)> drawPageExtras;
};

ModuleHooks& moduleHooks();
// Empties the table (a fresh process's state).
void resetModuleHooks();

}  // namespace talmidor
