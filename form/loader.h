#pragma once
// The form definition file dataRoot + "FORMS\" + programName + ".QFM" and its loading into
// the form tables, with the module's demands and defaults (form/module_hooks.h).

#include <string>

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

}  // namespace talmidor
