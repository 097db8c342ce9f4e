// talmidor-admin check: everything an installation needs before operators use it, each
// fault named with its file (relative to the installation) and line.

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "admin/admin_tool.h"
#include "admin/installation_checker.h"
#include "admin/installation_files.h"
#include "admin/installation_upgrade.h"
#include "app/module.h"
#include "config/catalogue.h"
#include "config/installation.h"
#include "config/item_reader.h"
#include "config/operations_log.h"
#include "config/session.h"
#include "form/form_tables.h"
#include "form/loader.h"
#include "keyed/field_layout.h"
#include "platform/accounts.h"
#include "platform/cp850.h"
#include "platform/files.h"
#include "platform/shared_library.h"
#include "store/data_place.h"
#include "store/engine_selection.h"
#include "store/file_definition.h"
#include "store/record_manager.h"
#include "store/schema_name.h"

namespace talmidor {

namespace check_detail {

namespace fs = std::filesystem;

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

namespace {

bool digitsOnly(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool validDate(const std::string& yyyymmdd) {
  if (yyyymmdd.size() != 8 || !digitsOnly(yyyymmdd)) return false;
  int y = std::stoi(yyyymmdd.substr(0, 4)), m = std::stoi(yyyymmdd.substr(4, 2)),
      d = std::stoi(yyyymmdd.substr(6, 2));
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > days[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m != 2 || d != 29 || leap;
}

// The checks of one value: "" when it is fine, else what is wrong.
using ValueRule = std::string (*)(const std::string&);

std::string languageRule(const std::string& v) {
  return v.empty() || isLanguage(v) ? "" : "is not one of CAT, SPA, GLG, OCI";
}
std::string oneCharacterRule(const std::string& v) {
  return v.size() == 1 ? "" : "must be one character";
}
std::string orderRule(const std::string& v) {
  std::string s = v;
  std::sort(s.begin(), s.end());
  return s == "ADM" ? "" : "must be D, M and A in some order (DMA, MDA, AMD)";
}
std::string identifierRule(const std::string& v) {
  return v.size() <= 17 ? "" : "is longer than 17 characters";
}
std::string dateRule(const std::string& v) {
  return v.empty() || validDate(v) ? "" : "is not a date written YYYYMMDD";
}
std::string numberRule(const std::string& v) {
  return v.empty() || digitsOnly(v) ? "" : "is not a number";
}
std::string coloursRule(const std::string& v) {
  if (v.size() != 20 || !digitsOnly(v)) return "must be 20 digits (five classes of 2 x 2)";
  for (size_t i = 0; i < 20; i += 2) {
    if (std::stoi(v.substr(i, 2)) > 15) return "holds a colour above 15";
  }
  return "";
}
std::string anyRule(const std::string&) {
  return "";
}
// The program reads S (or s) as yes and anything else as no: a Y or a 1 meant yes, silently.
std::string yesNoRule(const std::string& v) {
  return v.empty() || v == "S" || v == "N" || v == "s" || v == "n"
             ? ""
             : "is not S or N; the program reads it as N";
}
std::string engineRule(const std::string& v) {
  EngineKind kind = engineKind(v);
  if (kind == EngineKind::Unknown) return "is not SQLite or PostgreSQL";
  // The programs load the server's client library only when they connect.
  if (kind == EngineKind::Server && loadSharedLibrary(kServerClientLibrary) == nullptr) {
    return std::string("is PostgreSQL, but its client library ") + kServerClientLibrary +
           " (Debian package libpq5) cannot be loaded";
  }
  return "";
}

// Known keys of the sections this module reads; sections it does not know belong to other
// programs of the suite (or to the store) and are left alone.
const std::map<std::string, std::map<std::string, ValueRule>> kKeloKeys = {
    {"Usuari",
     {{"DatCaracter", oneCharacterRule},
      {"DatOrdre", orderRule},
      {"DecCaracter", oneCharacterRule},
      {"MilCaracter", oneCharacterRule},
      {"Idioma", languageRule},
      {"LiniaAjuda", yesNoRule}}},
    {"Empresa", {{"Identificador", identifierRule}, {"IdentificadorClient", identifierRule}}},
    {"Dades",
     {{"Motor", engineRule},
      {"Servidor", anyRule},
      {"Esquema", anyRule},
      {"Espera", numberRule},
      {"Reconnexio", numberRule}}},
};
const std::map<std::string, std::map<std::string, ValueRule>> kTerminalKeys = {
    {"Pantalla", {{"Seleccio", numberRule}}},
    {"Sistema", {{"Data", dateRule}, {"Sortida", anyRule}, {"Idioma", languageRule}}},
};
const std::map<std::string, std::map<std::string, ValueRule>> kSessionKeys = {
    {"Menu",
     {{"Titol", anyRule},
      {"NomMenu", anyRule},
      {"Menu", anyRule},
      {"ChnMenu", anyRule},
      {"Operador", anyRule},
      {"ZubTipOper", numberRule}}},
    {"Terminal", {{"Dir", anyRule}}},
};

}  // namespace

namespace {

// Reads an INI file's keys (section -> key -> value and line), naming the faults of the known
// sections: unknown keys, bad values, lines that are neither a section, a key nor a comment.
struct IniEntry {
  std::string value;
  int line = 0;
};
using IniFile = std::map<std::string, std::map<std::string, IniEntry>>;

IniFile readIni(Checker& c, const std::string& relative, bool required,
                const std::map<std::string, std::map<std::string, ValueRule>>& known,
                bool& present) {
  IniFile ini;
  std::vector<std::string> lines;
  present = c.lines(relative, lines, required);
  if (!present) return ini;
  std::string section;
  for (size_t i = 0; i < lines.size(); ++i) {
    int number = static_cast<int>(i + 1);
    std::string t = trim(lines[i]);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      if (t.back() != ']') c.fault(relative, number, "a section name must end with ]");
      section = trim(t.substr(1, t.size() - (t.back() == ']' ? 2 : 1)));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      c.fault(relative, number, "neither a section, a key=value nor a ; comment");
      continue;
    }
    std::string key = trim(t.substr(0, eq));
    std::string value = trim(t.substr(eq + 1));
    auto s = known.find(section);
    if (s == known.end()) continue;
    auto k = s->second.find(key);
    bool colour = section == "Pantalla" && key.rfind("Col", 0) == 0 && digitsOnly(key.substr(3));
    if (k == s->second.end() && !colour) {
      c.fault(relative, number, "unknown key " + key + " in [" + section + "]");
      continue;
    }
    std::string problem = colour ? coloursRule(value) : k->second(value);
    if (!problem.empty()) c.fault(relative, number, key + " " + problem);
    if (ini[section].count(key))
      c.fault(relative, number, key + " is given twice in [" + section + "]");
    ini[section][key] = {value, number};
  }
  return ini;
}

}  // namespace

namespace {

// A schema name the server would cut or that the programs refuse would give the
// installation's data to a schema nobody meant; the name is read as the program reads it.
void checkSchemaName(Checker& c, const std::string& root, IniFile& kelo) {
  InstallationSettings settings = readInstallationSettings(root);
  if (engineKind(settings.dataEngine) != EngineKind::Server || settings.dataSchema.empty()) return;
  if (std::string problem = schemaNameProblem(settings.dataSchema); !problem.empty()) {
    auto schema = kelo["Dades"].find("Esquema");
    c.fault("Kelo.ini", schema == kelo["Dades"].end() ? 0 : schema->second.line,
            "Esquema: " + problem);
  }
}

}  // namespace

void Checker::checkSettings() {
  bool present = false;
  IniFile kelo = readIni(*this, "Kelo.ini", true, kKeloKeys, present);
  checkSchemaName(*this, root_, kelo);
  std::error_code error;
  for (auto it = fs::directory_iterator(root_, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (!it->is_directory() || !fs::is_regular_file(it->path() / "Sessio.ini")) continue;
    terminals_.push_back(it->path().filename().string());
  }
  std::sort(terminals_.begin(), terminals_.end());
  for (const std::string& name : terminals_) {
    IniFile session = readIni(*this, name + "/Sessio.ini", true, kSessionKeys, present);
    IniFile terminal = readIni(*this, name + "/KeloTerm.ini", true, kTerminalKeys, present);
    if (!present) continue;
    auto dir = session["Terminal"].find("Dir");
    if (dir != session["Terminal"].end() && !dir->second.value.empty() &&
        !fs::is_directory(dir->second.value)) {
      fault(name + "/Sessio.ini", dir->second.line,
            "Dir names a directory that does not exist: " + dir->second.value);
    }
    auto menu = session["Menu"].find("NomMenu");
    if (menu != session["Menu"].end() && !menu->second.value.empty()) {
      bool found = fs::exists(path("AJUDA/" + menu->second.value + ".HLP"));
      for (const std::string& language : kLanguages) {
        found = found || fs::exists(path("AJUDA/" + language + "/" + menu->second.value + ".HLP"));
      }
      if (!found) {
        fault(name + "/Sessio.ini", menu->second.line,
              "NomMenu names help that does not exist: AJUDA/" + menu->second.value + ".HLP");
      }
    }
    auto& screen = terminal["Pantalla"];
    std::string selected = screen.count("Seleccio") ? screen["Seleccio"].value : "0";
    if (digitsOnly(selected) && !screen.count("Col" + std::to_string(std::stoi(selected)))) {
      fault(name + "/KeloTerm.ini", screen.count("Seleccio") ? screen["Seleccio"].line : 0,
            "Seleccio=" + selected + " but there is no key Col" + selected +
                " (the default colours are used)");
    }
  }
}

// Reads the catalogue as the program does (records of four items in a row), wanting each
// record on a line of its own and every text quoted; after a fault the next line starts the
// next record, so that one bad line is reported once.
void Checker::checkCatalogue() {
  const std::string relative = "LOCALE/TALMIDOR.LNG";
  std::string text;
  if (!this->text(relative, text)) return;
  catalogueRead_ = true;
  ItemReader reader(text, kCatalogueItemRules);
  while (!reader.atEnd()) {
    if (!checkCatalogueRecord(relative, reader) && !reader.atLineStart()) reader.skipLine();
  }
}

// One record of the catalogue; false after a fault.
bool Checker::checkCatalogueRecord(const std::string& relative, ItemReader& reader) {
  const int line = reader.line();
  std::array<std::string, 4> items;
  bool ok = true;
  for (size_t i = 0; i < items.size() && ok; ++i) {
    // A text on a later line is left for the next record, which starts there.
    ok = !reader.atEnd() && reader.line() == line;
    if (!ok) break;
    Item item = reader.next();
    if (i == 0 && !item.quoted && item.text.empty() && reader.atLineStart()) {
      // Harmless at the very end; anywhere else every later record is read one text off.
      if (reader.atEnd()) return true;
      fault(relative, line,
            "a blank line: the program reads it as an empty text and every record after it "
            "in the wrong languages");
      return false;
    }
    ok = item.quoted && item.closed;
    items[i] = item.text;
  }
  if (!ok || !reader.atLineStart()) {
    fault(relative, line,
          "a record is four quoted texts separated by commas: Catalan, Galician, Aranese, "
          "Spanish");
    return false;
  }
  if (catalogue_.count(items[0])) {
    fault(relative, line, "a second record for \"" + cp850ToUtf8(items[0]) + "\"");
  }
  catalogue_[items[0]] = items;
  return true;
}

void Checker::checkHelp() {
  std::error_code error;
  if (!fs::is_directory(path("AJUDA"))) {
    fault("AJUDA", 0, "missing");
    return;
  }
  for (auto it = fs::recursive_directory_iterator(path("AJUDA"), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    uintmax_t size = it->file_size();
    if (size % kHelpRecord != 0) {
      std::string relative = fs::relative(it->path(), root_).string();
      fault(relative, static_cast<int>(size / kHelpRecord + 1),
            "help records are 80 bytes; the last one is " + std::to_string(size % kHelpRecord));
    }
  }
}

void Checker::checkDefinitions() {
  for (const ModuleDataFile& file : kModuleDataFiles) {
    std::string base = file.baseName;
    std::string xdfName = "ddf/" + base + ".xdf";
    std::string xdf;
    FileDefinition def;
    bool defined = false;
    if (readRegularFile(path(xdfName), xdf) != FileRead::ok) {
      fault(xdfName, 0, "missing or unreadable: the data file cannot be created");
    } else {
      size_t n =
          xdf.size() >= 2 ? static_cast<uint8_t>(xdf[0]) | (static_cast<uint8_t>(xdf[1]) << 8) : 0;
      int16_t s =
          xdf.size() < 2 + n
              ? kStatusBufferTooShort
              : parseCreationBlock(reinterpret_cast<const uint8_t*>(xdf.data()) + 2, n, def);
      if (s != 0) {
        fault(xdfName, 0,
              "the record manager refuses its creation block (status " + std::to_string(s) + ")");
      } else if (def.recordLength > file.recordArea) {
        fault(xdfName, 0,
              "records of " + std::to_string(def.recordLength) +
                  " bytes do not fit the module's record area of " +
                  std::to_string(file.recordArea));
      } else {
        defined = true;
      }
    }
    std::string fieldsName = "ddf/" + base + ".fields";
    std::string text;
    if (readRegularFile(path(fieldsName), text) != FileRead::ok) {
      fault(fieldsName, 0, "missing or unreadable: the data file cannot be exported");
      continue;
    }
    std::vector<LayoutField> fields;
    std::vector<LayoutFault> layoutFaults;
    parseFieldLayout(text, fields, layoutFaults);
    if (defined) checkFieldLayout(fields, def.recordLength, layoutFaults);
    for (const LayoutFault& f : layoutFaults) fault(fieldsName, f.line, f.message);
  }
}

void Checker::checkDataFiles() {
  // Settings that point away from where keyedfile migrate put the data would give the
  // operators fresh, empty files; the program refuses to start on them.
  InstallationSettings settings = readInstallationSettings(root_);
  StoreChoice choice{settings.dataEngine, settings.dataServer, settings.dataSchema, root_};
  choice = storeChoiceWithEnvironment(choice);
  if (std::string place = dataPlaceConflict(root_, choice); !place.empty()) {
    fault("Kelo.ini", 0,
          "[Dades] names " + describeDataPlace(root_, choice) + ", but keyedfile migrate moved " +
              "the data files to " + place + " (see " + kDataPlaceMark +
              "): the program refuses to start; set [Dades] to where the data are");
    return;
  }
  // On a server the files are opened there, with the connection and role the operators'
  // programs use, so that a server out of reach or a role without rights is named now.
  const EngineKind kind = engineKind(choice.engine);
  const bool badSchema = !choice.schema.empty() && !schemaNameProblem(choice.schema).empty();
  if (kind == EngineKind::Unknown || (kind == EngineKind::Server && badSchema)) {
    return;  // named with Kelo.ini's line already
  }
  const bool onServer = kind == EngineKind::Server;
  if (onServer) {
    if (loadSharedLibrary(kServerClientLibrary) == nullptr) return;  // named with Motor
    if (int16_t status = selectStoreEngine(choice); status != kStatusOk) {
      std::string why = serverFailure();
      if (why.empty() && status == kStatusAccessDenied) {
        why =
            "the role may not use the schema (as its owner: keyedfile server-init --operators "
            "ROLE)";
      }
      fault("Kelo.ini", 0,
            "[Dades] names " + describeDataPlace(root_, choice) +
                ", which cannot be used (status " + std::to_string(status) + "): " + why);
      resetStoreEngine();
      return;
    }
  }
  for (const ModuleDataFile& file : kModuleDataFiles) checkDataFile(file, onServer);
  resetRecordManager();
  if (onServer) resetStoreEngine();
}

// One data file opened as the program opens it: its status, and its records' length against
// the module's record area. A SQLite file that is not there yet is made from its definition at
// first use; on a server the operators' role may not make one, so a missing file is named.
void Checker::checkDataFile(const ModuleDataFile& file, bool onServer) {
  std::string relative = std::string("DADES/") + file.baseName + ".dat";
  if (!onServer && !fs::exists(path(relative))) return;
  std::array<uint8_t, 128> block{};
  std::string name = path(relative);
  uint32_t length = 0;
  int16_t status = callRecordManager(kOpOpen, block.data(), nullptr, length, name.data(),
                                     static_cast<uint8_t>(name.size()), kOpenNormal);
  if (status != kStatusOk) {
    fault(relative, 0,
          "cannot be opened (status " + std::to_string(status) + ")" +
              (onServer ? " on the server: " + serverFileName(name) : std::string()));
    return;
  }
  std::string stat(4096, '\0');
  length = static_cast<uint32_t>(stat.size());
  status = callRecordManager(kOpStat, block.data(), stat.data(), length, nullptr, 0, 0);
  size_t recordLength = static_cast<uint8_t>(stat[0]) | (static_cast<uint8_t>(stat[1]) << 8);
  if (status == kStatusOk && recordLength > file.recordArea) {
    fault(relative, 0,
          "records of " + std::to_string(recordLength) +
              " bytes do not fit the module's record area of " + std::to_string(file.recordArea));
  }
  length = 0;
  callRecordManager(kOpClose, block.data(), nullptr, length, nullptr, 0, 0);
}

void Checker::checkPermissions() {
  FileOwnership data;
  if (!fileOwnership(path("DADES"), data)) {
    fault("DADES", 0, "missing");
    return;
  }
  const unsigned group = data.group;
  const std::string groupText = "the group " + groupName(group);
  if ((data.mode & 070) != 070 || !(data.mode & 02000)) {
    fault("DADES", 0,
          groupText + " needs to read, write and search it, with the setgid bit " + "(chmod 2770)");
  }
  auto checkWritable = [&](const std::string& relative) {
    FileOwnership f;
    if (!fileOwnership(path(relative), f)) return;
    if (f.group != group) {
      fault(relative, 0,
            "belongs to the group " + groupName(f.group) + ", not " + groupName(group) +
                " (chgrp " + groupName(group) + ")");
    } else if ((f.mode & 060) != 060) {
      fault(relative, 0, groupText + " may not read and write it (chmod g+rw)");
    }
  };
  std::error_code error;
  for (auto it = fs::directory_iterator(path("DADES"), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    checkWritable("DADES/" + it->path().filename().string());
  }
  for (const std::string& name : terminals_) {
    FileOwnership t;
    if (fileOwnership(path(name), t) && (t.group != group || (t.mode & 070) != 070)) {
      fault(name, 0, groupText + " needs to read, write and search this terminal directory");
    }
    for (const char* file : {"/Sessio.ini", "/KeloTerm.ini"}) checkWritable(name + file);
    // Logs the follow-on program appends to are written by every operator of the terminal.
    for (auto it = fs::directory_iterator(path(name), error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
      if (it->path().extension() == ".log")
        checkWritable(name + "/" + it->path().filename().string());
    }
  }
  checkWritable(kOperationsLogName);
  // What the operators only read: the group (or everybody) reads it, directories are searched.
  auto readable = [&](const FileOwnership& f, bool directory) {
    unsigned need = directory ? 5u : 4u;
    return (f.group == group && ((f.mode >> 3) & need) == need) || (f.mode & need) == need;
  };
  FileOwnership top;
  if (fileOwnership(root_, top) && !readable(top, true)) {
    fault(".", 0, groupText + " may not read and search the installation directory");
  }
  for (const char* relative : {"Kelo.ini", "FORMS", "LOCALE", "AJUDA", "ddf", "bin"}) {
    FileOwnership f;
    if (!fileOwnership(path(relative), f)) {
      fault(relative, 0, "missing");
      continue;
    }
    if (!readable(f, fs::is_directory(path(relative)))) {
      fault(relative, 0, groupText + " may not read it");
      continue;
    }
    if (!fs::is_directory(path(relative))) continue;
    for (auto it = fs::recursive_directory_iterator(path(relative), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      FileOwnership inner;
      if (fileOwnership(it->path().string(), inner) && !readable(inner, it->is_directory())) {
        fault(fs::relative(it->path(), root_).string(), 0, groupText + " may not read it");
      }
    }
  }
  FileOwnership program;
  if (fileOwnership(path("bin/TALMIDO1"), program) &&
      !((program.group == group && (program.mode & 010)) || (program.mode & 01))) {
    fault("bin/TALMIDO1", 0, groupText + " may not run it (chmod g+x)");
  }
}

}  // namespace check_detail

std::vector<InstallationFault> checkInstallation(const std::string& root) {
  using check_detail::Checker;
  namespace fs = std::filesystem;
  Checker c(absoluteDirectory(root));
  if (!fs::is_directory(root)) {
    c.fault(".", 0, "not a directory");
    return c.faults;
  }
  c.checkSettings();
  c.checkCatalogue();
  c.checkForm();
  c.checkHelp();
  c.checkDefinitions();
  c.checkDataFiles();
  c.checkPermissions();
  const std::string installed = templateVersion(absoluteDirectory(root));
  const std::string packaged = templateVersion(templateDirectory());
  if (!installed.empty() && !packaged.empty() && olderVersion(installed, packaged)) {
    c.fault(kVersionFile, 1,
            "the installation's form, catalogue and help are of version " + installed +
                ", older than the package's " + packaged + " (talmidor-admin upgrade " + root +
                ")");
  }
  return c.faults;
}

}  // namespace talmidor
