#pragma once
// The module's main routine and main loop, the hand-off to the follow-on program, and the
// module's own data files with the concept names shown on page 1.

#include <cstdint>
#include <string>

namespace talmidor {

// Starts the module, runs the form until the operator leaves it with Esc, and ends the
// process with exit status 0. Never returns.
void runModule();
// The same on the session already read with initSession (the program reads it before it
// opens the terminal, for the language of the terminal's messages).
void runModuleOnSession();

// One program per work directory: the lock file in workDir that the running program holds.
constexpr const char* kWorkDirectoryLockFile = "Terminal.lck";
// Takes the work directory's lock. Another program holding it ends this one at once with a
// message in the operator's language on the standard error and exit status 1. false when the
// lock could not be taken at all (the directory is not writable): the program runs on.
bool claimWorkDirectory();

// The smallest terminal the module runs on: page 1 and the calendar fit in 24 rows, and what
// is placed by the screen's height (help, messages, the calculator) follows it.
constexpr int kMinimumRows = 24;
constexpr int kMinimumColumns = 80;
// The refusal of a terminal of rows x columns smaller than that, in the operator's language
// (language as in the session; code page 850), and the one-line notice shown while the window
// is made smaller than that during a run.
std::string terminalSizeMessage(const std::string& language, int rows, int columns);
std::string smallWindowNotice(const std::string& language);

// Runs page 1 until Esc; after every accepted form writes pent.tmp and runs TALMIDO1.
void runMainLoop();

// Opens the six data files and puts the concept names into the labels of page-1 fields 16..25.
void openModuleData();
// Closes every open file of the program.
void closeModuleData();

// Sets singleCustomerVariant from Kelo.ini: [Empresa] Identificador (this installation's
// company) against IdentificadorClient (the fixed customer), both taken as 17 characters.
void decideSingleCustomerVariant();

// Writes every field value of the form to workDir + "pent.tmp", one line each with CR LF.
// true when the whole file was written and closed.
bool writeHandOffFile();

// Runs programDir + "TALMIDO1" sharing the console and waits for it. false (after a message)
// when it could not be started.
bool runFollowOnProgram();

// The record areas of the module's data files; they live for the whole run.
struct ModuleData {
  char concepts[28];     // 503 TVRebut
  char remittances[76];  // 502 TRemeses
  char owners[324];      // 505 PropietV
  char buildings[204];   // 506 FinquesV
  char units[448];       // 507 DepartaV
  char collections[44];  // 509 CobramV
};
ModuleData& moduleData();

// The module's data files: file number, base name under DADES (".dat" added), the length of
// the record area that receives their records.
struct ModuleDataFile {
  int16_t fileNo;
  const char* baseName;
  size_t recordArea;
};
inline constexpr ModuleDataFile kModuleDataFiles[] = {
    {503, "TVRebut", sizeof(ModuleData::concepts)},
    {502, "TRemeses", sizeof(ModuleData::remittances)},
    {505, "PropietV", sizeof(ModuleData::owners)},
    {506, "FinquesV", sizeof(ModuleData::buildings)},
    {507, "DepartaV", sizeof(ModuleData::units)},
    {509, "CobramV", sizeof(ModuleData::collections)},
};
void resetModuleData();

}  // namespace talmidor
