#pragma once
// The form definition file dataRoot + "FORMS\" + programName + ".QFM" and its loading into
// the form tables, with the module's demands and defaults (form/module_hooks.h).

#include <string>
#include <vector>

namespace talmidor {

// Loads the form of the session's program. A file the module cannot use (missing or
// unreadable, no pages, a page with more fields than the header allows, a number pointing past
// the tables, a rectangle off the 80 x 25 screen, a form the module's hooks refuse) is
// reported in a message box naming the file and the fault, and the program ends with exit
// status 1 after closing its files.
void loadFormDefinition();

// The form file's path in the suite's form.
std::string formFilePath();

// Reads the form file at hostFile into formTables() and checks it. Returns "" when the form
// is usable, else the (translated) description of what is wrong. Applies no defaults.
std::string readFormDefinition(const std::string& hostFile);

// The line (from 1) each record of the form file was read from, 0 when the file ended before
// it, and what the loader refused.
struct FormLines {
  int header = 1;
  std::vector<int> pages;                // by page number
  std::vector<std::vector<int>> fields;  // by page and field number
  int lookupCount = 0;
  std::vector<int> lookups;  // by lookup number
  // The first record that does not end with its line (it has too few or too many items), 0
  // for none; the loader reads on, taking the items where they fall.
  int unevenRecord = 0;
  // The line of the first item where a number belongs that is not one, 0 for none.
  int notANumber = 0;
  int faultLine = 0;  // the line of the record refused (0: the file as a whole)
  std::string fault;  // what is wrong, translated, without the line; "" when usable
};

// readFormDefinition, with where each record was read and the refusal noted in lines.
std::string readFormDefinition(const std::string& hostFile, FormLines& lines);

}  // namespace talmidor
