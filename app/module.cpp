#include "app/module.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/module_rules.h"
#include "app/operator_policy.h"
#include "config/catalogue.h"
#include "config/fixed_texts.h"
#include "config/ini.h"
#include "config/installation.h"
#include "config/session.h"
#include "console/help.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console/screen_stack.h"
#include "form/form_tables.h"
#include "form/loader.h"
#include "form/runtime.h"
#include "keyed/keyed_files.h"
#include "keyed/records.h"
#include "platform/cp850.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "store/data_place.h"
#include "store/engine_selection.h"
#include "text/texthelp.h"
#include "tools/hot_keys.h"

namespace talmidor {

namespace {

ModuleData data;

// Company identifiers are compared on this many characters.
constexpr size_t kIdentifierLength = 17;

constexpr int16_t kConceptsFile = 503;

std::string tr(std::string_view catalan) {
  return translate(std::string(catalan));
}

// Shows a message near the middle of the screen until a key is pressed.
void tellOperator(const std::string& message) {
  showMessageAndWait(12, message);
}

bool isExecutableFile(const std::string& hostFile) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status status = fs::status(hostFile, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (status.permissions() & exec) != fs::perms::none;
}

// Puts the concept names of the concept file into the labels of page-1 fields 16 to 25, from
// the label's 6th character on, never past its end.
void loadConceptNames() {
  int16_t status = 0;
  readByKey(kConceptsFile, 0, std::string(1, '\x01'), 1, status);
  while (status == 0) {
    const int code = static_cast<unsigned char>(data.concepts[0]);
    if (code > 10) break;
    std::string name(data.concepts + 1, 20);
    size_t end = name.find_last_not_of(' ');
    name = end == std::string::npos ? std::string() : name.substr(0, end + 1);
    if (FormField* field = findField(1, static_cast<int16_t>(kFirstConceptField - 1 + code));
        field && code >= 1) {
      std::string& label = field->label;
      for (size_t i = 0; i < name.size() && 5 + i < label.size(); ++i) label[5 + i] = name[i];
    }
    moveRecords(kConceptsFile, 1, status);
  }
}

// Opens one of the module's data files on its record area. Every read copies a whole record
// into the area, so a file whose records are longer than the area ends the program here,
// before anything is read, rather than overrunning it.
void openDataFile(int16_t fileNo, const char* name, char* area, size_t areaSize) {
  const std::string path = session().dataRoot + "DADES\\" + name;
  int16_t status = 0;
  openKeyedFile(fileNo, path, area, status);
  int16_t keyLength = 0, recordLength = 0;
  getKeyInfo(fileNo, 0, keyLength, recordLength);
  if (recordLength < 0 || static_cast<size_t>(recordLength) > areaSize) {
    tellOperator(tr("ELS REGISTRES DEL FITXER SÓN MASSA LLARGS:"_cp) + " " + path);
    closeModuleData();
    platform().system->endProcess(1);
  }
}

// Where keyedfile migrate put the data, when the settings in use point elsewhere: "" when they
// agree or nothing was moved.
std::string dataElsewhere() {
  const InstallationSettings& settings = installationSettings();
  StoreChoice choice{settings.dataEngine, settings.dataServer, settings.dataSchema, ""};
  choice = storeChoiceWithEnvironment(choice);
  std::string root = hostPath(session().dataRoot.empty() ? "./" : session().dataRoot);
  if (root.back() != '/') root += '/';
  DataPlace place;
  if (dataPlaceConflict(root, choice).empty() || !readDataPlace(root, place)) return "";
  if (engineKind(place.where.engine) != EngineKind::Server) return "SQLite " + root + "DADES";
  return "PostgreSQL " + describeConnectionTarget(place.where.connection) + " (" +
         place.where.schema + ")";
}

}  // namespace

ModuleData& moduleData() {
  return data;
}

void resetModuleData() {
  data = ModuleData();
}

void decideSingleCustomerVariant() {
  const std::string& installation = installationSettings().identifier;
  const std::string& customer = installationSettings().customerIdentifier;
  bool on = isAllChar(customer, 32) == 0 &&
            fitText(installation, kIdentifierLength) == fitText(customer, kIdentifierLength);
  singleCustomerVariant() = on ? 1 : 0;
}

void openModuleData() {
  // The data went to the other engine: opening here would make fresh, empty files and split
  // the office's data in two, so the program ends naming where they are.
  if (std::string place = dataElsewhere(); !place.empty()) {
    tellOperator(tr("LES DADES D'AQUESTA INSTAL·LACIÓ SÓN A"_cp) + " " + place);
    platform().system->endProcess(1);
    return;
  }
  std::vector<std::string> paths;
  for (const ModuleDataFile& file : kModuleDataFiles) {
    paths.push_back(session().dataRoot + "DADES\\" + file.baseName);
  }
  beginKeyedFileOpens(paths);
  openDataFile(kConceptsFile, "TVRebut", data.concepts, sizeof data.concepts);
  loadConceptNames();
  openDataFile(502, "TRemeses", data.remittances, sizeof data.remittances);
  openDataFile(505, "PropietV", data.owners, sizeof data.owners);
  openDataFile(506, "FinquesV", data.buildings, sizeof data.buildings);
  openDataFile(507, "DepartaV", data.units, sizeof data.units);
  openDataFile(509, "CobramV", data.collections, sizeof data.collections);
  endKeyedFileOpens();
}

void closeModuleData() {
  // No sequential file stays open between operations; the keyed files close together.
  int16_t status = 0;
  closeAllKeyedFiles(status);
}

bool writeHandOffFile() {
  const std::string path = session().workDir + "pent.tmp";
  std::string bytes;
  const FormTables& t = formTables();
  for (int16_t p = 1; p <= t.pageCount; ++p) {
    const FormPage* page = findPage(p);
    for (int16_t f = 1; page != nullptr && f <= page->fieldCount; ++f) {
      bytes += page->fields[f].value;
      bytes += "\r\n";
    }
  }
  // Written as a new file renamed into place: whatever someone put at the name is replaced,
  // never written through, and the follow-on program never reads half a file.
  bool written = replaceFile(hostPath(path), bytes);
  if (!written) tellOperator(tr("NO S'HA POGUT ESCRIURE EL FITXER"_cp) + " " + path);
  return written;
}

bool runFollowOnProgram() {
  const std::string program = session().programDir + "TALMIDO1";
  const std::string host = hostPath(program);
  if (isExecutableFile(host) && platform().system->runProgram(host) != -1) return true;
  tellOperator(tr("NO ES POT EXECUTAR EL PROGRAMA"_cp) + " " + program);
  return false;
}

void runMainLoop() {
  setColourClass("n");
  platform().console->clear();
  for (;;) {
    int16_t key = 0;
    runFormPage(1, key);
    if (key == kEsc) return;
    // Accepted: hand the values over and run the processing; the form then comes back with
    // its values kept (runFormPage draws page 1 again).
    if (writeHandOffFile()) runFollowOnProgram();
  }
}

std::string terminalSizeMessage(const std::string& language, int rows, int columns) {
  const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
  const std::string minimum =
      std::to_string(kMinimumColumns) + " x " + std::to_string(kMinimumRows) + ".";
  return std::string(fixedText(FixedText::terminalSizeIs, language)) + size +
         std::string(fixedText(FixedText::terminalSizeNeeds, language)) + minimum;
}

std::string smallWindowNotice(const std::string& language) {
  const std::string minimum =
      std::to_string(kMinimumColumns) + " x " + std::to_string(kMinimumRows);
  return std::string(fixedText(FixedText::smallWindow, language)) + minimum;
}

bool claimWorkDirectory() {
  const std::string lockFile = session().workDir + kWorkDirectoryLockFile;
  ProcessLock lock = platform().system->lockForProcess(hostPath(lockFile));
  if (lock == ProcessLock::Busy) {
    // Nothing of the other program's is touched: no window is opened (that would write to
    // its WinPush.tmp); the terminal is given back and the message goes to the shell.
    platform().console->suspend();
    std::string message = session().programName;
    message += ": ";
    message += tr("UN ALTRE PROGRAMA JA FA SERVIR LA CARPETA DE TREBALL"_cp);
    message += ' ';
    message += session().workDir;
    platform().system->writeErrorLine(message);
    platform().system->endProcess(1);
  }
  return lock == ProcessLock::Held;
}

void runModule() {
  initSession();
  runModuleOnSession();
}

void runModuleOnSession() {
  // The form engine and the data layer learn the module's rules and the console's way of
  // telling the operator before anything is loaded or opened.
  installModuleHooks();
  installConsoleOperatorPolicy();
  platform().console->setCursorShape(CursorShape::Hidden);
  SessionSettings& s = session();
  if (!s.dataRoot.empty()) platform().system->changeDirectory(hostPath(s.dataRoot));
  s.programName = "TALMIDOR";
  decideSingleCustomerVariant();
  // A WinPush.tmp found at start is left alone: the windows saved in it may be those of the
  // program of the terminal that started this one, and this run's windows go above them.
  claimWorkDirectory();
  registerHotKeyTools();
  loadFormDefinition();
  openModuleData();
  runMainLoop();
  closeModuleData();
  platform().system->endProcess(0);
}

}  // namespace talmidor
