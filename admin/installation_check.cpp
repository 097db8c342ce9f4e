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
#include "admin/installation_files.h"
#include "app/module.h"
#include "config/catalogue.h"
#include "config/installation.h"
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

namespace talmidor {

namespace fs = std::filesystem;

namespace {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr size_t kHelpRecord = 80;

class Checker {
 public:
  explicit Checker(std::string root) : root_(std::move(root)) {}
  std::vector<InstallationFault> faults;

  void fault(const std::string& file, int line, const std::string& message) {
    faults.push_back({file, line, message});
  }
  std::string path(const std::string& relative) const { return root_ + relative; }

  // The lines of a text file in the suite's form (CR LF or LF), as code page 850 bytes; false
  // (after a fault) when it cannot be read.
  bool lines(const std::string& relative, std::vector<std::string>& out, bool required = true) {
    std::string text;
    FileRead read = readRegularFile(path(relative), text);
    if (read != FileRead::ok) {
      if (required || read != FileRead::missing) {
        fault(relative, 0, read == FileRead::missing ? "missing" : "cannot be read");
      }
      return false;
    }
    size_t eof = text.find('\x1A');
    if (eof != std::string::npos) text.resize(eof);
    out.clear();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
      start = end + 1;
    }
    return true;
  }

  void checkSettings();
  void checkCatalogue();
  void checkForm();
  void checkHelp();
  void checkDefinitions();
  void checkDataFiles();
  void checkPermissions();

 private:
  std::string root_;
  // Catalogue: Catalan text to its four texts (CAT, GLG, OCI, SPA as the file holds them).
  std::map<std::string, std::array<std::string, 4>> catalogue_;
  bool catalogueRead_ = false;
  std::vector<std::string> terminals_;
};

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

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
      {"LiniaAjuda", anyRule}}},
    {"Empresa", {{"Identificador", identifierRule}, {"IdentificadorClient", identifierRule}}},
    {"Dades", {{"Motor", engineRule}, {"Servidor", anyRule}, {"Esquema", anyRule}}},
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

void Checker::checkSettings() {
  bool present = false;
  readIni(*this, "Kelo.ini", true, kKeloKeys, present);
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

void Checker::checkCatalogue() {
  const std::string relative = "LOCALE/TALMIDOR.LNG";
  std::vector<std::string> lines;
  if (!this->lines(relative, lines)) return;
  catalogueRead_ = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    int number = static_cast<int>(i + 1);
    const std::string& line = lines[i];
    if (trim(line).empty()) continue;
    std::vector<std::string> items;
    size_t at = 0;
    bool ok = true;
    while (ok) {
      while (at < line.size() && line[at] == ' ') ++at;
      if (at >= line.size() || line[at] != '"') {
        ok = false;
        break;
      }
      size_t close = line.find('"', at + 1);
      if (close == std::string::npos) {
        ok = false;
        break;
      }
      items.push_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
      while (at < line.size() && line[at] == ' ') ++at;
      if (at >= line.size()) break;
      if (line[at] != ',') {
        ok = false;
        break;
      }
      ++at;
    }
    if (!ok || items.size() != 4) {
      fault(relative, number,
            "a record is four quoted texts separated by commas: Catalan, Galician, Aranese, "
            "Spanish");
      continue;
    }
    if (catalogue_.count(items[0])) {
      fault(relative, number, "a second record for \"" + cp850ToUtf8(items[0]) + "\"");
    }
    catalogue_[items[0]] = {items[0], items[1], items[2], items[3]};
  }
}

namespace {

// The items of one form record: split at commas outside double quotes, quotes removed.
std::vector<std::string> formItems(const std::string& line) {
  std::vector<std::string> items;
  std::string current;
  bool quoted = false, wasQuoted = false;
  for (char ch : line) {
    if (ch == '"') {
      quoted = !quoted;
      wasQuoted = true;
    } else if (ch == ',' && !quoted) {
      items.push_back(wasQuoted ? current : trim(current));
      current.clear();
      wasQuoted = false;
    } else {
      current += ch;
    }
  }
  items.push_back(wasQuoted ? current : trim(current));
  return items;
}

bool number(const std::string& text, int& value) {
  std::string t = trim(text);
  if (t.empty() || t.size() > 6 || t.find_first_not_of("-0123456789") != std::string::npos) {
    return false;
  }
  value = std::stoi(t);
  return true;
}

// Language order of the catalogue's records, and the names the faults use.
const std::array<const char*, 4> kCatalogueLanguages = {"CAT", "GLG", "OCI", "SPA"};

}  // namespace

void Checker::checkForm() {
  const std::string relative = "FORMS/TALMIDOR.QFM";
  std::vector<std::string> all;
  if (!lines(relative, all)) return;
  // The records, with their line numbers; comment lines start with '.
  std::vector<std::pair<int, std::string>> records;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!all[i].empty() && all[i][0] == '\'') continue;
    records.emplace_back(static_cast<int>(i + 1), all[i]);
  }
  size_t next = 0;
  auto take = [&](std::vector<std::string>& items, int& line, size_t wanted, const char* what) {
    if (next >= records.size()) {
      fault(relative, static_cast<int>(all.size()), std::string("the file ends before ") + what);
      return false;
    }
    line = records[next].first;
    items = formItems(records[next++].second);
    if (items.size() < wanted) {
      fault(relative, line, std::string(what) + " needs " + std::to_string(wanted) + " items");
      return false;
    }
    return true;
  };
  std::vector<std::string> items;
  int line = 0, pages = 0, maxFields = 0;
  if (!take(items, line, 2, "the header") || !number(items[0], pages) ||
      !number(items[1], maxFields) || pages < 1) {
    if (line) fault(relative, line, "the header is the number of pages and of fields a page");
  } else {
    struct Field {
      int line, row, column, length, lookup;
      std::string label, choices;
    };
    std::set<int> reached;
    bool structureOk = true;
    for (int p = 1; p <= pages && structureOk; ++p) {
      int count = 0, top = 0, left = 0, bottom = 0, right = 0, linked = 0;
      if (!take(items, line, 7, "a page record")) {
        structureOk = false;
        break;
      }
      if (!number(items[1], count) || !number(items[2], linked) || !number(items[3], top) ||
          !number(items[4], left) || !number(items[5], bottom) || !number(items[6], right)) {
        fault(relative, line, "page " + std::to_string(p) + ": a number is not a number");
        structureOk = false;
        break;
      }
      if (count > maxFields) {
        fault(relative, line,
              "page " + std::to_string(p) + " has more fields than the header allows");
      }
      if (top != 0 && !(1 <= top && top < bottom && bottom <= kScreenRows && 1 <= left &&
                        left < right && right <= kScreenColumns)) {
        fault(relative, line,
              "page " + std::to_string(p) + ": the window is not inside the screen");
      }
      int width = top ? right - left - 1 : kScreenColumns;
      for (int f = 1; f <= count; ++f) {
        if (!take(items, line, 10, "a field record")) {
          structureOk = false;
          break;
        }
        Field field{line, 0, 0, 0, 0, items[2], items[9]};
        if (!number(items[0], field.row) || !number(items[1], field.column) ||
            !number(items[3], field.length) || !number(items[8], field.lookup)) {
          fault(relative, line, "field " + std::to_string(f) + ": a number is not a number");
          continue;
        }
        if (field.lookup > 0) reached.insert(field.lookup);
        for (size_t l = 0; l < kCatalogueLanguages.size(); ++l) {
          std::string label = field.label;
          bool conceptLabel = label.size() >= 2 && isdigit(static_cast<unsigned char>(label[0])) &&
                              isdigit(static_cast<unsigned char>(label[1]));
          auto entry = catalogue_.find(label);
          if (catalogueRead_ && !trim(label).empty() && !conceptLabel &&
              entry == catalogue_.end()) {
            if (l == 0) {
              fault(
                  relative, line,
                  "the label \"" + cp850ToUtf8(label) + "\" has no record in LOCALE/TALMIDOR.LNG");
            }
          } else if (entry != catalogue_.end()) {
            if (trim(entry->second[l]).empty()) {
              fault(relative, line,
                    std::string("the label \"") + cp850ToUtf8(label) + "\" has no " +
                        kCatalogueLanguages[l] + " text");
            }
            label = entry->second[l];
          }
          int end = field.column + static_cast<int>(label.size()) + field.length - 1;
          if (end > width) {
            fault(relative, line,
                  std::string(kCatalogueLanguages[l]) + ": field " + std::to_string(f) +
                      " of page " + std::to_string(p) + " ends at column " + std::to_string(end) +
                      ", past " + std::to_string(width));
            break;
          }
        }
        if (field.row < 1 || field.row > (top ? bottom - top - 1 : kScreenRows)) {
          fault(relative, line,
                "field " + std::to_string(f) + " of page " + std::to_string(p) + " is on row " +
                    std::to_string(field.row) + ", outside its page");
        }
      }
    }
    int lookups = 0;
    if (structureOk && take(items, line, 1, "the number of lookups") && number(items[0], lookups)) {
      for (int l = 1; l <= lookups; ++l) {
        if (!take(items, line, 8, "a lookup record")) break;
        if (!reached.count(l)) {
          fault(relative, line, "lookup " + std::to_string(l) + " is opened by no field");
        }
        std::string title = items[7];
        if (catalogueRead_ && !trim(title).empty() && !catalogue_.count(title)) {
          fault(relative, line,
                "the title \"" + cp850ToUtf8(title) + "\" has no record in LOCALE/TALMIDOR.LNG");
        }
      }
      for (int l : reached) {
        if (l > lookups) {
          fault(relative, 0,
                "a field opens lookup " + std::to_string(l) + ", past the " +
                    std::to_string(lookups) + " the file defines");
        }
      }
    }
  }
  // What the program's own loader refuses (with the checks above it names a line).
  resetSession();
  session().dataRoot = root_;
  session().programName = "TALMIDOR";
  std::string problem = readFormDefinition(path(relative));
  resetFormTables();
  resetCatalogue();
  resetSession();
  if (!problem.empty()) fault(relative, 0, "the program refuses it: " + cp850ToUtf8(problem));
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
  for (const ModuleDataFile& file : kModuleDataFiles) {
    std::string relative = std::string("DADES/") + file.baseName + ".dat";
    if (!fs::exists(path(relative))) continue;  // made from its definition at first use
    std::array<uint8_t, 128> block{};
    std::string name = path(relative);
    uint32_t length = 0;
    int16_t status = callRecordManager(kOpOpen, block.data(), nullptr, length, name.data(),
                                       static_cast<uint8_t>(name.size()), kOpenNormal);
    if (status != kStatusOk) {
      fault(relative, 0, "cannot be opened (status " + std::to_string(status) + ")");
      continue;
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
  resetRecordManager();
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
  }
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

std::vector<InstallationFault> checkInstallation(const std::string& root) {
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
  return c.faults;
}

}  // namespace talmidor
