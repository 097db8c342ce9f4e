/*
 * Implements talmidor-admin. runAdminTool dispatches on the first argument, parses the trailing
 * options into Options, and calls init, addTerminal, check or run, or the upgrade and log helpers.
 * init copies the template into a new or empty directory, and completeInstallation then writes
 * Kelo.ini, gives the tree and DADES their group permissions, creates the data files through the
 * record manager, and optionally loads the sample data before recording the version and starting
 * the log. Any failure there empties the directory again. The exit statuses are 0, kFailed and
 * kUsageError.
 */
#include "admin/admin_tool.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "admin/installation_files.h"
#include "admin/installation_upgrade.h"
#include "app/module.h"
#include "config/ini.h"
#include "config/operations_log.h"
#include "keyed/keyedfile_data.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/terminal_rescue.h"
#include "store/record_manager.h"

namespace talmidor {

namespace fs = std::filesystem;

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// The usage text goes to out for --help and to err after a usage error.
constexpr const char* kUsage =
    R"(usage: talmidor-admin COMMAND ...

  init DIR [--language CAT|SPA|GLG|OCI] [--group GROUP] [--sample]
        a new, empty installation in DIR (which must be new or empty) from the template: the
        INI file Kelo.ini, the form, the catalogue, the help, ddf/ with the definition and
        field layout files, empty data files in DADES/, the sample bin/TALMIDO1, sample/ with
        a CSV of sample data per data file, VERSIO and the log Operacions.log. DADES is made
        setgid and group-writable; with --group every file and directory is given GROUP, the
        Unix group of the operators; with --sample the data files are filled with the sample
        data, to try the module before the office's own data is loaded
  add-terminal DIR NAME [--language L] [--title T] [--menu M]
        a terminal work directory DIR/NAME with its Sessio.ini (menu title T, help topic M)
        and KeloTerm.ini (colours, today's work date, language L; blank: Kelo.ini's)
  check DIR
        checks the installation and names every fault with its file and line: INI keys and
        values, the catalogue, the form (what the loader refuses, labels without a text in a
        language, fields past the screen, lookups no field reaches), help record lengths,
        definition and layout files against the module's record areas, data files that do not
        open, and the permissions the operators' group needs. Exit status 0 when clean, 1 when
        a fault was found
  upgrade DIR
        brings the form, catalogue and help of the installed template into the installation:
        a file nobody changed is replaced (the old one kept in DIR/upgrade-backup-TIME/), a
        file changed in DIR is kept and the template's written beside it as NAME.new, a
        missing one is added; VERSIO records the new version
  log DIR [--lines N]
        the last N lines (20 by default) of the installation's log of operations: fatal ends
        and refusals of the program, and the commands that changed data or the installation
  run DIR NAME [--today]
        starts the module on terminal NAME: sets ZUBROOT, ZUBEXE and ZUBTMP and runs
        talmidor; with --today the work date in KeloTerm.ini becomes today's first. The exit
        status is talmidor's
  --help, --version

The exit status is 0 on success, 1 when the command failed, 2 for a usage error.
)";

// The value of "--name VALUE" among args from index start; "" when missing. A name given
// without a value, or an argument that is no known option, makes ok false.
struct Options {
  // Each option is stored in the order given, and a flag is stored with an empty value. When a
  // name is repeated, flag and value both use its first occurrence.
  std::vector<std::pair<std::string, std::string>> given;
  bool flag(const std::string& name) const {
    for (const auto& [n, v] : given) {
      if (n == name) return true;
    }
    return false;
  }
  // The result is "" both for an option that was never given and for a flag, so callers test flag
  // first when "" is meaningful.
  std::string value(const std::string& name) const {
    for (const auto& [n, v] : given) {
      if (n == name) return v;
    }
    return "";
  }
};

// Every argument from start onward must be a known option. An option that takes a value consumes
// the next argument. For example, {"init", "x", "--group"} fails because "--group" has nothing
// after it, and runAdminTool then reports a usage error.
bool parseOptions(const std::vector<std::string>& args, size_t start,
                  const std::vector<std::string>& withValue, const std::vector<std::string>& flags,
                  Options& options) {
  for (size_t i = start; i < args.size(); ++i) {
    bool known = false;
    for (const std::string& name : withValue) {
      if (args[i] == name) {
        if (i + 1 >= args.size()) return false;
        options.given.emplace_back(name, args[++i]);
        known = true;
      }
    }
    for (const std::string& name : flags) {
      if (args[i] == name) {
        options.given.emplace_back(name, "");
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

// The result has the form YYYYMMDD. The modulo keeps each part within its printed width, so the
// text always fits the 16-byte buffer. For example, month 4 is printed as "04".
std::string todayText() {
  LocalDate d = platform().system->today();
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", d.year % 10000, d.month % 100, d.day % 100);
  return text;
}

// Any result from readRegularFile other than ok counts as failure, with no further reason given.
bool readBytes(const std::string& path, std::string& bytes) {
  return readRegularFile(path, bytes) == FileRead::ok;
}

// Creates an empty data file from its definition file through the record manager, then opens
// and closes it once, which makes its -lock companion with the directory's group.
int16_t createDataFile(const std::string& dataFile, const std::string& xdfFile) {
  // The .xdf file begins with a 2-byte little-endian length, followed by the block of that length.
  // For example, the bytes 0x10 0x01 give n = 0x10 | 0x01 << 8 = 272.
  std::string xdf;
  // A file shorter than the two length bytes is reported as not found, and one shorter than its
  // stated block as a short buffer.
  if (!readBytes(xdfFile, xdf) || xdf.size() < 2) return kStatusFileNotFound;
  size_t n = static_cast<uint8_t>(xdf[0]) | (static_cast<uint8_t>(xdf[1]) << 8);
  if (xdf.size() < 2 + n) return kStatusBufferTooShort;
  std::string block = xdf.substr(2, n);
  std::string name = dataFile;
  // The same zeroed 128-byte pb is passed to the create, open and close calls in turn.
  std::array<uint8_t, 128> pb{};
  uint32_t length = static_cast<uint32_t>(block.size());
  int16_t status = callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                                     static_cast<uint8_t>(name.size()), kCreateNoOverwrite);
  if (status != kStatusOk) return status;
  // Open passes no data buffer, so the length is set to 0.
  length = 0;
  status = callRecordManager(kOpOpen, pb.data(), nullptr, length, name.data(),
                             static_cast<uint8_t>(name.size()), kOpenNormal);
  if (status != kStatusOk) return status;
  // The close status becomes the result, so a file that creates and opens but does not close still
  // counts as a failure.
  return callRecordManager(kOpClose, pb.data(), nullptr, length, nullptr, 0, 0);
}

// Fills the new installation's empty data files with the template's sample data, each file's
// CSV imported all or nothing.
bool loadSampleData(const std::string& root, std::ostream& err) {
  // The loop stops at the first file whose CSV is missing or fails to import. Files imported
  // before that one keep their data, and init then undoes the whole directory.
  for (const ModuleDataFile& file : kModuleDataFiles) {
    const std::string base = file.baseName;
    std::string csv;
    if (!readBytes(root + "sample/" + base + ".csv", csv)) {
      err << "talmidor-admin: the template has no sample/" << base << ".csv\n";
      return false;
    }
    std::istringstream in(csv);
    std::ostringstream said;
    // The import's report goes to said and is dropped, while its errors go to err.
    if (importRecords(root + "DADES/" + base + ".dat", root + "ddf/" + base + ".fields", false, in,
                      said, err) != 0) {
      err << "talmidor-admin: the sample data of DADES/" << base << ".dat was not loaded\n";
      return false;
    }
  }
  return true;
}

bool writeSettings(const std::string& root, const std::string& language) {
  // The language has already been checked by init, and both company identifiers start empty.
  return writeSuiteText(
      root + "Kelo.ini",
      {"; Kelo.ini - settings of the whole installation (code page 850)", "[Usuari]",
       "; Dates: separator and order (D day, M month, A year); numbers: decimal and thousands.",
       "DatCaracter=/", "DatOrdre=DMA", "DecCaracter=,", "MilCaracter=.",
       "; Language when the terminal names none: CAT, SPA, GLG or OCI.", "Idioma=" + language,
       "[Empresa]",
       "; The company of this installation and the single customer (17 characters each).",
       "; When they are equal, the single-customer variant is on.",
       "Identificador=", "IdentificadorClient="});
}

// What init makes in ROOT after the template was copied there: the settings, the group, the
// data files (with the sample data when asked), VERSIO and the log. False after a message.
bool completeInstallation(const std::string& root, const std::string& source,
                          const std::string& language, const Options& options, unsigned group,
                          std::ostream& err) {
  const bool giveGroup = options.flag("--group");
  std::error_code error;
  // Its error is overwritten by create_directories below, because the error_code overloads clear
  // it on success, so a missing stamp is not a failure.
  fs::remove(root + "stamp", error);
  bool written = writeSettings(root, language);
  fs::create_directories(root + "DADES", error);
  if (!written || error) {
    err << "talmidor-admin: cannot write the settings in " << root << "\n";
    return false;
  }
  // The group first: the data files created below take it, and its permissions, from DADES.
  bool shared = shareReadableTree(root, group, giveGroup) &&
                shareWritableDirectory(root + "DADES", group, giveGroup);
  if (!shared) {
    err << "talmidor-admin: cannot give " << root << " the group " << options.value("--group")
        << " and its permissions\n";
    return false;
  }
  for (const ModuleDataFile& file : kModuleDataFiles) {
    std::string base = file.baseName;
    int16_t status = createDataFile(root + "DADES/" + base + ".dat", root + "ddf/" + base + ".xdf");
    // The first data file that cannot be created stops init. The record manager is reset before
    // returning, as it is on the other exit paths.
    if (status != kStatusOk) {
      err << "talmidor-admin: cannot create DADES/" << base << ".dat: status " << status << "\n";
      resetRecordManager();
      return false;
    }
  }
  // Without --sample this is true at once. The record manager is reset whether the load succeeded
  // or not.
  bool loaded = !options.flag("--sample") || loadSampleData(root, err);
  resetRecordManager();
  if (!loaded) return false;
  if (!recordTemplate(root, source)) {
    err << "talmidor-admin: cannot write " << root << kVersionFile << "\n";
    return false;
  }
  // The log starts with the installation, so that it has the installation's group.
  if (!startOperationsLog(root)) {
    err << "talmidor-admin: cannot make the log " << operationsLogPath(root) << "\n";
    return false;
  }
  return true;
}

// Empties (or removes, when init made it) a directory init failed to fill: it was empty
// before, so nothing of anyone else's is in it, and a half-made installation must not pass
// for one.
void undoInit(const std::string& root, bool made, std::ostream& err) {
  // A root that init created is removed whole. A root that existed has its entries removed one by
  // one, ignoring errors, so one stuck entry does not keep the rest.
  std::error_code error;
  if (made) {
    fs::remove_all(root, error);
  } else {
    for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  err << "talmidor-admin: nothing was made in " << root << "\n";
}

int init(const std::string& dir, const Options& options, std::ostream& out, std::ostream& err) {
  // The language defaults to CAT. The group name is resolved before anything is copied, so a bad
  // --group leaves the disk untouched.
  std::string language = options.flag("--language") ? options.value("--language") : "CAT";
  if (!isLanguage(language)) {
    err << "talmidor-admin: --language is one of CAT, SPA, GLG, OCI\n";
    return kUsageError;
  }
  unsigned group = 0;
  bool giveGroup = options.flag("--group");
  if (giveGroup && !groupIdByName(options.value("--group"), group)) {
    err << "talmidor-admin: no group " << options.value("--group") << "\n";
    return kFailed;
  }
  const std::string source = templateDirectory();
  // The template is recognised by its ddf directory, and the message points at TALMIDOR_TEMPLATE.
  if (!fs::is_directory(source + "ddf")) {
    err << "talmidor-admin: the installation template is not at " << source
        << " (set TALMIDOR_TEMPLATE)\n";
    return kFailed;
  }
  std::error_code error;
  const std::string root = absoluteDirectory(dir);
  // existed is taken before create_directories, so that undoInit knows whether to remove the root
  // itself.
  const bool existed = fs::exists(root);
  if (existed && !fs::is_empty(root, error)) {
    err << "talmidor-admin: " << root << " is not empty; init makes a new installation\n";
    return kFailed;
  }
  fs::create_directories(root, error);
  // The copy runs only if the directory could be made, and both failures lead to the same undo.
  if (!error) fs::copy(source, root, fs::copy_options::recursive, error);
  if (error)
    err << "talmidor-admin: cannot copy the template into " << root << ": " << error.message()
        << "\n";
  if (error || !completeInstallation(root, source, language, options, group, err)) {
    undoInit(root, !existed, err);
    return kFailed;
  }
  bool sample = options.flag("--sample");
  // Only a finished installation is logged, because completeInstallation has just created the log.
  appendOperationsLog(root, "talmidor-admin", std::string("init") + (sample ? " --sample" : ""));
  out << "made the installation " << root << " (language " << language;
  if (giveGroup) out << ", group " << groupName(group);
  if (sample) out << ", with the sample data";
  out << ")\nnext: talmidor-admin add-terminal " << root << " T01\n";
  return 0;
}

bool validName(const std::string& name) {
  // A name is at most 32 characters of letters, digits, '_', '-' and '.'. Since '/' is excluded
  // and "." and ".." are refused, a terminal directory is always directly under the root.
  if (name.empty() || name.size() > 32 || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

int addTerminal(const std::string& dir, const std::string& name, const Options& options,
                std::ostream& out, std::ostream& err) {
  const std::string root = absoluteDirectory(dir);
  std::string language = options.value("--language");
  // An empty --language is accepted and leaves Idioma blank in KeloTerm.ini.
  if (!language.empty() && !isLanguage(language)) {
    err << "talmidor-admin: --language is one of CAT, SPA, GLG, OCI\n";
    return kUsageError;
  }
  if (!validName(name)) {
    err << "talmidor-admin: a terminal name is letters, digits, '_', '-' and '.'\n";
    return kUsageError;
  }
  if (!fs::is_regular_file(root + "Kelo.ini")) {
    err << "talmidor-admin: " << root << " is not an installation (no Kelo.ini)\n";
    return kFailed;
  }
  const std::string terminal = root + name + "/";
  // A terminal counts as existing only by its Sessio.ini, so a directory that lacks one is reused.
  if (fs::exists(terminal + "Sessio.ini")) {
    err << "talmidor-admin: the terminal " << terminal << " exists already\n";
    return kFailed;
  }
  std::error_code error;
  fs::create_directories(terminal, error);
  // The terminal directory follows DADES: the same group, written by the group.
  FileOwnership data;
  // A group is given only when the ownership of DADES can be read. Otherwise the directory is made
  // without setting one.
  bool giveGroup = fileOwnership(root + "DADES", data);
  if (error || !shareWritableDirectory(terminal, data.group, giveGroup)) {
    err << "talmidor-admin: cannot make " << terminal << "\n";
    return kFailed;
  }
  // The title in the terminal's language, else in the installation's.
  std::string titleLanguage = language;
  // The title language is taken from --language first, then from the Idioma of Kelo.ini, and CAT
  // is used when neither is a known language.
  if (titleLanguage.empty()) titleLanguage = readIniValue(root + "Kelo.ini", "Usuari", "Idioma");
  if (!isLanguage(titleLanguage)) titleLanguage = "CAT";
  std::string title = options.flag("--title") ? options.value("--title") : menuTitle(titleLanguage);
  std::string menu = options.flag("--menu") ? options.value("--menu") : kMenuName;
  // Both files are written with mode 0664, and the second is written only if the first succeeded.
  bool written =
      writeSuiteText(terminal + "Sessio.ini",
                     {"; Sessio.ini - the menu option that starts the program on terminal " + name,
                      "[Menu]", "Titol=" + title, "NomMenu=" + menu, "Menu=", "ChnMenu=",
                      "Operador=", "ZubTipOper=0", "[Terminal]", "Dir=" + terminal},
                     0664) &&
      writeSuiteText(
          terminal + "KeloTerm.ini",
          {"; KeloTerm.ini - settings of terminal " + name, "[Pantalla]",
           "; Colours in use: key Col<Seleccio>. Five classes of two 2-digit PC colour numbers",
           "; (foreground, background): highlight, normal, reverse, reverse normal, field in "
           "edit.",
           "Seleccio=1", "Col0=15000700000700070007", "Col1=15011101000300070007",
           "Col2=10000200000200020010", "[Sistema]",
           "; Work date (YYYYMMDD), output device, language (CAT, SPA, GLG or OCI; blank: the",
           "; language of Kelo.ini).", "Data=" + todayText(), "Sortida=PANTALLA",
           "Idioma=" + language},
          0664);
  if (!written) {
    err << "talmidor-admin: cannot write the settings of " << terminal
        << " (a text outside code page 850?)\n";
    return kFailed;
  }
  // Errors here are collected in error but not checked, so the terminal counts as made once both
  // files are written.
  for (const char* file : {"Sessio.ini", "KeloTerm.ini"}) {
    setFileGroup(terminal + file, data.group);
    fs::permissions(terminal + file, fs::perms::group_read | fs::perms::group_write,
                    fs::perm_options::add, error);
  }
  out << "made the terminal " << terminal << "\nstart it with: talmidor-admin run " << root << " "
      << name << "\n";
  return 0;
}

int run(const std::string& dir, const std::string& name, const Options& options,
        std::ostream& err) {
  const std::string root = absoluteDirectory(dir);
  const std::string terminal = root + name + "/";
  // The name is checked before it is used, so a name like "../x" cannot reach a Sessio.ini outside
  // the root.
  if (!validName(name) || !fs::is_regular_file(terminal + "Sessio.ini")) {
    err << "talmidor-admin: no terminal " << terminal << " (talmidor-admin add-terminal makes "
        << "one)\n";
    return kFailed;
  }
  // The work date is rewritten only with --today, and a failed write stops the run before any
  // environment variable is set.
  if (options.flag("--today") && !writeWorkDate(terminal + "KeloTerm.ini", todayText())) {
    err << "talmidor-admin: cannot write the work date into " << terminal << "KeloTerm.ini\n";
    return kFailed;
  }
  setEnvironment("ZUBROOT", root);
  setEnvironment("ZUBEXE", root + "bin/");
  setEnvironment("ZUBTMP", terminal);
  std::string program = programDirectory() + "talmidor";
  // When the admin program's directory has no talmidor, the bare name is passed to runCommand.
  if (!fs::exists(program)) program = "talmidor";
  // The terminal's state is captured before the program starts, so it can be put back if the
  // program dies.
  TerminalKeeper terminalBefore;
  int status = platform().system->runCommand({program});
  if (status < 0) {
    err << "talmidor-admin: cannot start " << program << "\n";
    return kFailed;
  }
  // A status above 128 is read as 128 plus a signal number. For example, 137 logs signal 9. The
  // terminal is given back and the end is logged.
  if (status > 128) {
    // Killed by a signal: one it could not catch left the terminal as the program had it.
    terminalBefore.giveBack();
    appendOperationsLog(root, "talmidor-admin run " + name,
                        "talmidor ended by signal " + std::to_string(status - 128));
    err << "talmidor-admin: talmidor on " << terminal << " ended by signal " << status - 128
        << "; the terminal was given back\n";
  }
  // The program's own status is passed back unchanged, including one above 128.
  return status;
}

int check(const std::string& dir, std::ostream& out) {
  const std::string root = absoluteDirectory(dir);
  std::vector<InstallationFault> faults = checkInstallation(root);
  for (const InstallationFault& f : faults) {
    out << f.file;
    if (f.line > 0) out << ":" << f.line;
    out << ": " << f.message << "\n";
  }
  if (faults.empty()) {
    out << root << ": no faults found\n";
    return 0;
  }
  // The count follows the faults, with "fault" for one and "faults" otherwise, and the status is
  // 1.
  out << faults.size() << (faults.size() == 1 ? " fault\n" : " faults\n");
  return kFailed;
}

}  // namespace

std::string templateDirectory() {
  // A non-empty TALMIDOR_TEMPLATE always wins, even when it names no directory.
  if (const char* given = std::getenv("TALMIDOR_TEMPLATE"); given && *given) {
    return absoluteDirectory(given);
  }
  const std::string program = programDirectory();
  for (const std::string& candidate :
       {program + "../share/talmidor/", program + "share/talmidor/"}) {
    // The first candidate that exists is used. When none does, the installed path is returned
    // unchecked, and init's check for ddf then reports it.
    if (fs::is_directory(candidate)) return absoluteDirectory(candidate);
  }
  return program + "../share/talmidor/";
}

int runAdminTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // No arguments gives an empty command, which matches nothing and ends in the usage error.
  const std::string command = args.empty() ? "" : args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsage;
    return 0;
  }
  Options options;
  // Each command checks its count of positional arguments before its options. A failed parse falls
  // through to the usage text instead of running the command.
  if (command == "init" && args.size() >= 2 &&
      parseOptions(args, 2, {"--language", "--group"}, {"--sample"}, options)) {
    return init(args[1], options, out, err);
  }
  if (command == "add-terminal" && args.size() >= 3 &&
      parseOptions(args, 3, {"--language", "--title", "--menu"}, {}, options)) {
    return addTerminal(args[1], args[2], options, out, err);
  }
  // check and upgrade take exactly one argument and no options.
  if (command == "check" && args.size() == 2) return check(args[1], out);
  if (command == "upgrade" && args.size() == 2) {
    return upgradeInstallation(absoluteDirectory(args[1]), templateDirectory(), out, err);
  }
  if (command == "log" && args.size() >= 2 && parseOptions(args, 2, {"--lines"}, {}, options)) {
    std::string n = options.flag("--lines") ? options.value("--lines") : "20";
    // The line count must be 1 to 6 digits, so std::stoi always fits it into an int. An empty or
    // non-numeric --lines value becomes a usage error.
    if (!n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos) {
      return showOperationsLog(absoluteDirectory(args[1]), std::stoi(n), out, err);
    }
  }
  if (command == "run" && args.size() >= 3 && parseOptions(args, 3, {}, {"--today"}, options)) {
    return run(args[1], args[2], options, err);
  }
  err << kUsage;
  return kUsageError;
}

}  // namespace talmidor
