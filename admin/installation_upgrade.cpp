#include "admin/installation_upgrade.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "config/operations_log.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/log_files.h"

namespace talmidor {

namespace fs = std::filesystem;

namespace {

// The parts of the template an upgrade brings: what the program shows. The definition files
// and data are the office's, and the sample program is only a model.
const char* const kUpgradedDirectories[] = {"FORMS", "LOCALE", "AJUDA"};

// A hash to tell whether a file changed (FNV-1a, 64 bits): nobody forges these files against
// it, the question is only "did the administrator edit it".
std::string contentHash(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The template's form, catalogue and help files, relative to it, in order.
std::vector<std::string> templateFiles(const std::string& templateDir) {
  std::vector<std::string> files;
  std::error_code error;
  for (const char* directory : kUpgradedDirectories) {
    if (!fs::is_directory(templateDir + directory)) continue;
    for (auto it = fs::recursive_directory_iterator(templateDir + directory, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file()) files.push_back(fs::relative(it->path(), templateDir).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool readFile(const std::string& path, std::string& bytes) {
  return readRegularFile(path, bytes) == FileRead::ok;
}

// The hashes VERSIO recorded for each file ("HASH PATH" lines after the version).
std::map<std::string, std::string> recordedHashes(const std::string& root) {
  std::map<std::string, std::string> hashes;
  std::string text;
  if (!readFile(root + kVersionFile, text)) return hashes;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    size_t blank = line.find(' ');
    if (blank != std::string::npos) hashes[line.substr(blank + 1)] = line.substr(0, blank);
  }
  return hashes;
}

std::string manifest(const std::string& version, const std::string& templateDir,
                     const std::vector<std::string>& files) {
  std::string text = version + "\n";
  for (const std::string& file : files) {
    std::string bytes;
    if (readFile(templateDir + file, bytes)) text += contentHash(bytes) + " " + file + "\n";
  }
  return text;
}

enum class Step { Add, Replace, Keep };
struct Change {
  std::string file;
  std::string bytes;  // the template's
  Step step = Step::Add;
};

// A new directory in the installation for what the upgrade replaces, named after the time.
std::string makeBackupDirectory(const std::string& root) {
  std::string stamp = isoTimeNow().substr(0, 19);
  stamp.erase(std::remove(stamp.begin(), stamp.end(), ':'), stamp.end());
  std::string base = root + "upgrade-backup-" + stamp;
  std::error_code error;
  for (int n = 1; n < 100; ++n) {
    std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    if (fs::create_directory(candidate, error) && !error) return candidate + "/";
  }
  return "";
}

// Writes a file of the installation with the mode and group of the one it replaces.
bool writeLike(const std::string& path, const std::string& bytes, const std::string& like) {
  FileOwnership old;
  bool had = fileOwnership(like, old);
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (!replaceFile(path, bytes, had ? (old.mode & 0777) : 0644)) return false;
  if (had) setFileGroup(path, old.group);
  return true;
}

// Puts back what the first done changes did: replaced files from the backup, added and
// written-beside files removed.
void undo(const std::string& root, const std::string& backup, const std::vector<Change>& done) {
  for (const Change& change : done) {
    std::string bytes;
    if (change.step == Step::Replace && readFile(backup + change.file, bytes)) {
      writeLike(root + change.file, bytes, root + change.file);
    } else if (change.step == Step::Keep) {
      removeFile(root + change.file + ".new");
    } else if (change.step == Step::Add) {
      removeFile(root + change.file);
    }
  }
  std::error_code error;
  if (!backup.empty()) fs::remove_all(backup, error);
}

bool apply(const std::string& root, const Change& change) {
  const std::string path = root + change.file;
  if (change.step == Step::Keep) return writeLike(path + ".new", change.bytes, path);
  return writeLike(path, change.bytes, path);
}

void report(const std::string& root, const std::vector<Change>& changes, std::ostream& out) {
  for (const Change& change : changes) {
    if (change.step == Step::Replace) out << "replaced " << change.file << "\n";
    if (change.step == Step::Add) out << "added " << change.file << "\n";
    if (change.step == Step::Keep) {
      out << "kept " << change.file << " (changed in " << root << "); the new one is "
          << change.file << ".new: carry your changes into it and put it in place\n";
    }
  }
}

}  // namespace

std::string templateVersion(const std::string& directory) {
  std::string text;
  if (!readFile(directory + kVersionFile, text)) return "";
  std::string version = text.substr(0, text.find('\n'));
  while (!version.empty() && (version.back() == '\r' || version.back() == ' ')) version.pop_back();
  return version;
}

bool olderVersion(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  for (;;) {
    std::string x, y;
    bool moreLeft = static_cast<bool>(std::getline(left, x, '.'));
    bool moreRight = static_cast<bool>(std::getline(right, y, '.'));
    if (!moreLeft && !moreRight) return false;
    long nx = std::strtol(x.c_str(), nullptr, 10), ny = std::strtol(y.c_str(), nullptr, 10);
    if (nx != ny) return nx < ny;
  }
}

bool recordTemplate(const std::string& root, const std::string& templateDir) {
  return replaceFile(
      root + kVersionFile,
      manifest(templateVersion(templateDir), templateDir, templateFiles(templateDir)), 0644);
}

namespace {

// What the upgrade would do with each template file that differs from the installation's.
bool planChanges(const std::string& root, const std::string& templateDir,
                 const std::vector<std::string>& files, std::vector<Change>& changes,
                 std::ostream& err) {
  const std::map<std::string, std::string> recorded = recordedHashes(root);
  for (const std::string& file : files) {
    Change change{file, "", Step::Add};
    std::string installed;
    if (!readFile(templateDir + file, change.bytes)) {
      err << "talmidor-admin: cannot read " << templateDir << file << "\n";
      return false;
    }
    if (readFile(root + file, installed)) {
      if (installed == change.bytes) continue;
      // A file with no record is taken as the administrator's: keeping it loses nothing.
      auto it = recorded.find(file);
      bool untouched = it != recorded.end() && it->second == contentHash(installed);
      change.step = untouched ? Step::Replace : Step::Keep;
    } else if (fs::exists(fs::symlink_status(root + file))) {
      change.step = Step::Keep;  // something that is no regular file: left to the administrator
    }
    changes.push_back(change);
  }
  return true;
}

// Copies the files the upgrade replaces into a new backup directory (backup: "" when it
// replaces none). False, with no backup left, when a copy fails.
bool backUpReplaced(const std::string& root, const std::vector<Change>& changes,
                    std::string& backup) {
  backup.clear();
  if (std::none_of(changes.begin(), changes.end(),
                   [](const Change& c) { return c.step == Step::Replace; })) {
    return true;
  }
  backup = makeBackupDirectory(root);
  bool copied = !backup.empty();
  for (const Change& c : changes) {
    std::string old;
    if (!copied || c.step != Step::Replace) continue;
    copied = readFile(root + c.file, old) && writeLike(backup + c.file, old, root + c.file);
  }
  if (!copied && !backup.empty()) {
    std::error_code error;
    fs::remove_all(backup, error);
  }
  return copied;
}

std::string summary(const std::string& before, const std::string& version,
                    const std::vector<Change>& changes, const std::string& backup) {
  size_t replaced = 0, kept = 0;
  for (const Change& c : changes) {
    replaced += c.step == Step::Replace;
    kept += c.step == Step::Keep;
  }
  std::ostringstream text;
  text << "upgrade from " << (before.empty() ? "an unrecorded version" : before) << " to "
       << version << ": " << replaced << " replaced, " << kept << " kept with the new one "
       << "beside, " << changes.size() - replaced - kept << " added";
  if (!backup.empty()) text << "; the replaced files are in " << backup;
  return text.str();
}

}  // namespace

int upgradeInstallation(const std::string& root, const std::string& templateDir, std::ostream& out,
                        std::ostream& err) {
  if (!fs::is_regular_file(root + "Kelo.ini")) {
    err << "talmidor-admin: " << root << " is not an installation (no Kelo.ini)\n";
    return 1;
  }
  const std::string version = templateVersion(templateDir);
  if (version.empty()) {
    err << "talmidor-admin: the template at " << templateDir << " has no VERSIO; "
        << "reinstall the package or set TALMIDOR_TEMPLATE\n";
    return 1;
  }
  const std::string before = templateVersion(root);
  const std::vector<std::string> files = templateFiles(templateDir);
  std::vector<Change> changes;
  if (!planChanges(root, templateDir, files, changes, err)) return 1;
  std::string backup;
  if (!backUpReplaced(root, changes, backup)) {
    err << "talmidor-admin: cannot back up the files to replace in " << root
        << "upgrade-backup-*; nothing was changed (is the installation writable?)\n";
    return 1;
  }
  std::vector<Change> done;
  for (const Change& change : changes) {
    if (!apply(root, change)) {
      undo(root, backup, done);
      err << "talmidor-admin: cannot write " << root << change.file
          << "; nothing was changed (is the installation writable, the disk full?)\n";
      return 1;
    }
    done.push_back(change);
  }
  if (!replaceFile(root + kVersionFile, manifest(version, templateDir, files), 0644)) {
    undo(root, backup, done);
    err << "talmidor-admin: cannot write " << root << kVersionFile << "; nothing was changed\n";
    return 1;
  }
  report(root, changes, out);
  // An installation made before the log existed gets one with its upgrade.
  if (!fs::exists(fs::symlink_status(operationsLogPath(root)))) {
    if (startOperationsLog(root))
      out << "made the log of operations " << kOperationsLogName << "\n";
  }
  const std::string said = summary(before, version, changes, backup);
  out << root << ": " << said << "\n";
  appendOperationsLog(root, "talmidor-admin", said);
  return 0;
}

int showOperationsLog(const std::string& root, int lines, std::ostream& out, std::ostream& err) {
  const std::string path = operationsLogPath(root);
  std::string text;
  // A log of years fits: each line is one event of one person.
  FileRead read = readRegularFile(path, text, kTextFileLimit * 8);
  if (read == FileRead::missing) {
    out << "nothing logged yet in " << path << "\n";
    return 0;
  }
  if (read != FileRead::ok) {
    err << "talmidor-admin: cannot read " << path
        << (read == FileRead::tooLarge ? " (over 128 MB: move it aside and keep it)" : "") << "\n";
    return 1;
  }
  if (lines <= 0) return 0;
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size();) {
    starts.push_back(at);
    size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  size_t wanted = static_cast<size_t>(lines);
  out << text.substr(starts.size() > wanted ? starts[starts.size() - wanted] : 0);
  if (!text.empty() && text.back() != '\n') out << "\n";
  return 0;
}

}  // namespace talmidor
