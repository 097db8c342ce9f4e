// keyedfile backup, verify and restore: an installation's data files in a form either engine
// can put back, taken as one moment saw them and checked whole before a restore replaces
// every file or none.

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>
#include <vector>

#include "keyed/backup_format.h"
#include "keyed/keyedfile_data.h"
#include "keyed/sha256.h"
#include "keyed/tool_file.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/engine_selection.h"
#include "store/record_manager.h"
#include "store/store_snapshot.h"

namespace talmidor {

namespace fs = std::filesystem;

namespace {

// A backup holds tenants' names and tax numbers: readable by the installation's group only.
constexpr unsigned kBackupFileMode = 0640;
constexpr fs::perms kBackupDirectoryMode =
    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
// The largest backup file read back (a file of a million 4 KB records is far below it).
constexpr size_t kBackupFileLimit = size_t{1} << 34;

bool isDataFileName(const std::string& name) {
  for (const char* suffix : {"-lock", "-wal", "-shm", "-journal"}) {
    std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      return false;
    }
  }
  return name.find(".new-") == std::string::npos && name[0] != '.' && name != kManifestName;
}

// The data files of a DADES directory, by name.
std::vector<std::string> dataFilesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::directory_iterator(directory, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (it->is_regular_file() && isDataFileName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The data files of the installation whose DADES directory is from: on the server, those of
// its catalogue that name a file there.
int16_t installationFiles(const std::string& from, std::vector<std::string>& names) {
  if (!serverEngineInUse()) {
    names = dataFilesIn(from);
    return kStatusOk;
  }
  std::vector<std::string> all;
  if (int16_t s = serverDataFiles(all)) return s;
  names.clear();
  for (const std::string& name : all) {
    std::string base = name.substr(name.rfind('/') + 1);
    if (!base.empty() && serverFileName(from + base) == name) names.push_back(base);
  }
  return kStatusOk;
}

// Every record of the data file at path, in position order, with its Stat block.
int16_t readDataFile(const std::string& path, const std::string& name, BackupFile& file) {
  ToolFile source;
  if (int16_t s = source.openWithDefinition(path, kOpenReadOnly)) return s;
  file.name = name;
  file.definition = source.definition;
  if (int16_t s = source.stat(file.block)) return s;
  file.records.clear();
  std::string data(4096, '\0'), key(255, '\0');
  for (uint16_t op = kOpGetFirst;; op = kOpGetNext) {
    uint32_t length = static_cast<uint32_t>(data.size());
    int16_t s = callRecordManager(op, source.block.data(), data.data(), length, key.data(), 255, 0);
    if (s == kStatusEndOfFile) break;
    if (s != kStatusOk) return s;
    std::array<char, 4> at{};
    uint32_t four = 4;
    if (int16_t p = callRecordManager(kOpGetPosition, source.block.data(), at.data(), four, nullptr,
                                      0, 0)) {
      return p;
    }
    uint32_t position = 0;
    for (int i = 3; i >= 0; --i) position = (position << 8) | static_cast<uint8_t>(at[i]);
    file.records.push_back({position, data.substr(0, length)});
  }
  std::sort(file.records.begin(), file.records.end(),
            [](const BackupRecord& a, const BackupRecord& b) { return a.position < b.position; });
  return kStatusOk;
}

constexpr unsigned kNoGroup = ~0u;

// The installation's group: that of ROOT/DADES, or of ROOT when the data files live on a
// server; kNoGroup when neither can be looked at (files then keep the process's group).
unsigned installationGroup(const std::string& root, const std::string& from) {
  FileOwnership owner;
  if (fileOwnership(hostPath(from), owner) || fileOwnership(hostPath(root), owner)) {
    return owner.group;
  }
  return kNoGroup;
}

void giveGroup(const std::string& path, unsigned group) {
  // Where the group cannot be given, the file keeps its owner's group: still not for others.
  if (group != kNoGroup) setFileGroup(hostPath(path), group);
}

// Writes a file of the backup readable by the group of the installation only.
bool writeBackupFile(const std::string& path, const std::string& content, unsigned group) {
  if (!replaceFile(hostPath(path), content, kBackupFileMode)) return false;
  giveGroup(path, group);
  return true;
}

// A directory made here is the group's only; one that was there keeps its modes (the files in
// it are not for others anyway).
bool makeBackupDirectory(const std::string& path, unsigned group) {
  std::error_code error;
  if (fs::is_directory(path, error)) return true;
  fs::create_directories(path, error);
  if (error) return false;
  fs::permissions(path, kBackupDirectoryMode, error);
  giveGroup(path, group);
  return !error;
}

// Reads one data file as the backup keeps it. On SQLite files the file is first copied as one
// moment saw it (the store's online copy) into work, a directory nobody else may read.
int16_t takeFile(const std::string& from, const std::string& name, const std::string& work,
                 BackupFile& file) {
  if (work.empty()) return readDataFile(from + name, name, file);
  int16_t status = kStatusOk;
  {
    ToolFile source;
    status = source.openWithDefinition(from + name, kOpenReadOnly);
    if (status == kStatusOk) status = source.withPath(kOpCopyTo, work + name);
  }
  if (status == kStatusOk) status = readDataFile(work + name, name, file);
  std::error_code error;
  for (const char* suffix : {"", "-lock", "-wal", "-shm", "-journal"})
    fs::remove(work + name + suffix, error);
  return status;
}

// A backup made as copies of the SQLite files: each read whole through the record manager.
int loadCopiedFiles(const std::string& from, std::vector<BackupFile>& files, std::ostream& err) {
  if (serverEngineInUse()) {
    err << "keyedfile: " << from << " holds copies of SQLite files without a manifest: restore "
        << "it onto SQLite files (TALMIDOR_STORE=sqlite), then move them with migrate\n";
    return kDataError;
  }
  std::vector<std::string> names = dataFilesIn(from);
  if (names.empty()) {
    err << "keyedfile: no data files in " << from << "\n";
    return kToolFileError;
  }
  int faults = 0;
  for (const std::string& name : names) {
    BackupFile file;
    if (int16_t s = readDataFile(from + name, name, file)) {
      err << "keyedfile: " << from << name << ": cannot be read whole (status " << s << ")\n";
      ++faults;
    } else {
      files.push_back(std::move(file));
    }
  }
  return faults ? kDataError : 0;
}

// Reads and checks a whole backup: the manifest, and per file its content against the
// manifest's checksum and count, its name, definition and records. Every fault goes to err;
// kDataError when there is one. A backup without a manifest (made as copies of the SQLite
// files) is read through the record manager, which checks each file as it reads it.
int loadBackup(const std::string& backup, std::vector<BackupFile>& files, std::ostream& out,
               std::ostream& err) {
  const std::string from = (fs::path(backup) / "DADES").string() + "/";
  const std::string manifestPath = (fs::path(backup) / kManifestName).string();
  std::string text, fault;
  FileRead read = readRegularFile(hostPath(manifestPath), text);
  if (read == FileRead::missing) return loadCopiedFiles(from, files, err);
  std::vector<ManifestEntry> manifest;
  if (read != FileRead::ok || !parseManifest(text, manifest, fault)) {
    err << "keyedfile: " << manifestPath << ": "
        << (read == FileRead::ok ? fault : "cannot be read") << "\n";
    return kDataError;
  }
  int faults = 0;
  for (const ManifestEntry& entry : manifest) {
    const std::string path = from + entry.name;
    std::string content;
    BackupFile file;
    if (readRegularFile(hostPath(path), content, kBackupFileLimit) != FileRead::ok) {
      fault = "cannot be read";
    } else if (sha256Hex(content) != entry.sha256) {
      fault = "damaged: its checksum is not the manifest's";
    } else if (!decodeBackupFile(content, entry.name, file, fault)) {
    } else if (file.records.size() != entry.records) {
      fault = "holds " + std::to_string(file.records.size()) + " records, the manifest says " +
              std::to_string(entry.records);
    } else {
      fault.clear();
      files.push_back(std::move(file));
    }
    if (!fault.empty()) {
      err << "keyedfile: " << path << ": " << fault << "\n";
      ++faults;
    }
  }
  for (const std::string& name : dataFilesIn(from)) {
    bool named = std::any_of(manifest.begin(), manifest.end(),
                             [&](const ManifestEntry& e) { return e.name == name; });
    if (!named) out << "not in the manifest, left out: " << from << name << "\n";
  }
  return faults ? kDataError : 0;
}

// Makes the data file at path afresh from the backup's definition and records. ownTransaction:
// the records go in under the record manager's transaction of this file (on the server they
// are inside the restore's one transaction already).
int16_t fillFile(const std::string& path, const BackupFile& file, bool ownTransaction) {
  std::string block = creationBlock(file.definition);
  std::string name = path;
  std::array<uint8_t, 128> pb{};
  uint32_t length = static_cast<uint32_t>(block.size());
  if (int16_t s = callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                                    static_cast<uint8_t>(name.size()), 0)) {
    return s;
  }
  ToolFile target;
  if (int16_t s = target.open(path, kOpenExclusive)) return s;
  uint32_t none = 0;
  if (ownTransaction) {
    if (int16_t s = callRecordManager(kOpBeginTransaction, nullptr, nullptr, none, nullptr, 0, 0))
      return s;
  }
  std::string key(255, '\0'), data;
  for (const BackupRecord& r : file.records) data += r.data;
  length = static_cast<uint32_t>(data.size());
  int16_t status = data.empty() ? kStatusOk
                                : callRecordManager(kOpInsertMany, target.block.data(), data.data(),
                                                    length, key.data(), 255, 0);
  if (!ownTransaction) return status;
  uint16_t end = status == kStatusOk ? kOpEndTransaction : kOpAbortTransaction;
  int16_t ended = callRecordManager(end, nullptr, nullptr, none, nullptr, 0, 0);
  return status != kStatusOk ? status : ended;
}

// Holds every file to be replaced alone (nullptr for one the installation lacks): one still
// open elsewhere refuses the whole restore before anything changes.
int holdTargets(const std::string& to, const std::vector<BackupFile>& files,
                std::vector<std::unique_ptr<ToolFile>>& held, std::ostream& err) {
  for (const BackupFile& file : files) {
    auto target = std::make_unique<ToolFile>();
    int16_t status = target->open(to + file.name, kOpenExclusive);
    if (status == kStatusFileNotFound) {
      held.push_back(nullptr);
      continue;
    }
    if (status != kStatusOk) {
      err << "keyedfile: " << to << file.name << " cannot be held alone (status " << status
          << (status == kStatusFileLocked ? ": it is open, stop the program first" : "")
          << "); nothing restored\n";
      return status;
    }
    held.push_back(std::move(target));
  }
  return 0;
}

// On the server every file is made again in one transaction: all of them or none.
int restoreOnServer(const std::string& to, const std::vector<BackupFile>& files,
                    std::vector<std::unique_ptr<ToolFile>>& held, std::ostream& err) {
  // Making a file again takes it alone inside the transaction, which refuses (85) one that
  // somebody opened since it was checked.
  held.clear();
  if (int16_t s = beginStoreTransaction()) return refused(err, "begin the restore", s);
  for (const BackupFile& file : files) {
    if (int16_t s = fillFile(to + file.name, file, false)) {
      endStoreTransaction(false);
      return refused(err, "restore " + to + file.name + "; nothing restored", s);
    }
  }
  if (int16_t s = endStoreTransaction(true)) {
    return refused(err, "commit the restore; nothing restored", s);
  }
  return 0;
}

void removeWithCompanions(const std::string& path) {
  std::error_code error;
  for (const char* suffix : {"", "-lock", "-wal", "-shm", "-journal"})
    fs::remove(path + suffix, error);
}

// On SQLite files: every new file is made and filled beside the old first, each old one is
// kept aside, and only then are the contents replaced, each held file in place; a replacement
// that fails puts back the ones replaced before it.
int restoreOnFiles(const std::string& to, const std::vector<BackupFile>& files,
                   std::vector<std::unique_ptr<ToolFile>>& held, std::ostream& err) {
  std::vector<std::string> made;  // files the installation lacked, made empty for the swap
  auto isMade = [&](size_t i) {
    return std::find(made.begin(), made.end(), files[i].name) != made.end();
  };
  auto cleanUp = [&](bool keepUndo) {
    for (size_t i = 0; i < files.size(); ++i) {
      removeWithCompanions(to + files[i].name + ".new-restore");
      if (!keepUndo) removeWithCompanions(to + files[i].name + ".new-undo");
      if (isMade(i) && !keepUndo && !held[i]) removeWithCompanions(to + files[i].name);
    }
  };
  int16_t status = kStatusOk;
  std::string failed;
  for (size_t i = 0; i < files.size() && status == kStatusOk; ++i) {
    failed = files[i].name;
    status = fillFile(to + failed + ".new-restore", files[i], true);
    if (status == kStatusOk && held[i])
      status = held[i]->withPath(kOpCopyTo, to + failed + ".new-undo");
    if (status == kStatusOk && !held[i]) {
      std::array<uint8_t, 128> pb{};
      std::string block = creationBlock(files[i].definition), path = to + failed;
      uint32_t length = static_cast<uint32_t>(block.size());
      status = callRecordManager(kOpCreate, pb.data(), block.data(), length, path.data(),
                                 static_cast<uint8_t>(path.size()), kCreateNoOverwrite);
      if (status == kStatusOk) made.push_back(failed);
      held[i] = std::make_unique<ToolFile>();
      if (status == kStatusOk) status = held[i]->open(path, kOpenExclusive);
    }
  }
  size_t replaced = 0;
  for (; status == kStatusOk && replaced < files.size(); ++replaced) {
    failed = files[replaced].name;
    status = held[replaced]->withPath(kOpCopyFrom, to + failed + ".new-restore");
  }
  if (status != kStatusOk) {
    // The file that failed may be half written too: it is put back with the others (replaced
    // counts it), and the files made here go again.
    bool undone = true;
    for (size_t j = 0; j < replaced; ++j) {
      if (isMade(j)) continue;
      if (held[j]->withPath(kOpCopyFrom, to + files[j].name + ".new-undo")) undone = false;
    }
    for (size_t i = 0; i < files.size(); ++i) {
      if (isMade(i)) held[i].reset();
    }
    cleanUp(!undone);
    if (!undone) {
      err << "keyedfile: restore " << to << failed << ": status " << status
          << "; not every file could be put back: the files as they were are kept as "
             "<name>.new-undo in "
          << to << ", copy them over the data files with the programs stopped\n";
      return status;
    }
    return refused(err, "restore " + to + failed + "; nothing restored", status);
  }
  cleanUp(false);
  return 0;
}

}  // namespace

int backupInstallation(const std::string& root, const std::string& dest, std::ostream& out,
                       std::ostream& err) {
  const std::string from = (fs::path(root) / "DADES").string() + "/";
  const std::string to = (fs::path(dest) / "DADES").string() + "/";
  std::vector<std::string> names;
  if (int16_t s = installationFiles(from, names)) return refused(err, "list the data files", s);
  if (names.empty()) {
    err << "keyedfile: no data files in " << from << "\n";
    return kToolFileError;
  }
  const unsigned group = installationGroup(root, from);
  if (!makeBackupDirectory(dest, group) || !makeBackupDirectory(to, group)) {
    err << "keyedfile: cannot make " << to << "\n";
    return kToolFileError;
  }
  // A manifest left from an earlier backup here must not vouch for files being replaced.
  const std::string manifestPath = (fs::path(dest) / kManifestName).string();
  if (!removeFile(hostPath(manifestPath))) {
    err << "keyedfile: cannot remove the old " << manifestPath << "\n";
    return kToolFileError;
  }
  const bool server = serverEngineInUse();
  std::string work;
  if (server) {
    if (int16_t s = beginReadSnapshot()) return refused(err, "begin the backup's snapshot", s);
  } else {
    work = makeUniqueDirectory((fs::path(dest) / ".backup-").string());
    if (work.empty()) {
      err << "keyedfile: cannot make a work directory in " << dest << "\n";
      return kToolFileError;
    }
  }
  std::vector<ManifestEntry> manifest;
  int status = 0;
  for (const std::string& name : names) {
    BackupFile file;
    int16_t s = takeFile(from, name, work, file);
    if (s == kStatusNotADataFile) {
      out << "skipped " << name << " (not a data file)\n";
      continue;
    }
    if (s != kStatusOk) {
      status = refused(err, "back up " + from + name + "; the backup is not complete", s);
      break;
    }
    std::string content = encodeBackupFile(file);
    if (!writeBackupFile(to + name, content, group)) {
      err << "keyedfile: cannot write " << to << name << "; the backup is not complete\n";
      status = kToolFileError;
      break;
    }
    manifest.push_back({name, file.records.size(), sha256Hex(content)});
  }
  if (server) endStoreTransaction(false);
  std::error_code error;
  if (!work.empty()) fs::remove_all(work, error);
  if (status != 0) return status;
  if (!writeBackupFile(manifestPath, encodeManifest(manifest), group)) {
    err << "keyedfile: cannot write " << manifestPath << "; the backup is not complete\n";
    return kToolFileError;
  }
  out << "backed up " << manifest.size() << " data files into " << to << "\n";
  return 0;
}

int verifyBackup(const std::string& backup, std::ostream& out, std::ostream& err) {
  std::vector<BackupFile> files;
  if (int status = loadBackup(backup, files, out, err)) {
    err << "keyedfile: " << backup << " cannot be restored as it is\n";
    return status;
  }
  size_t records = 0;
  for (const BackupFile& f : files) records += f.records.size();
  out << "backup " << backup << " is whole: " << files.size() << " data files, " << records
      << " records\n";
  return 0;
}

int restoreInstallation(const std::string& backup, const std::string& root, std::ostream& out,
                        std::ostream& err) {
  std::vector<BackupFile> files;
  if (int status = loadBackup(backup, files, out, err)) {
    err << "keyedfile: " << backup << " is not whole; nothing restored\n";
    return status;
  }
  const std::string to = (fs::path(root) / "DADES").string() + "/";
  if (!serverEngineInUse()) {
    // A backup from the server names files in small letters: each goes over the installation's
    // file of that name in any case, the one the program opens.
    for (BackupFile& file : files)
      file.name = fs::path(hostPath(to + file.name)).filename().string();
  }
  std::vector<std::unique_ptr<ToolFile>> held;
  if (int status = holdTargets(to, files, held, err)) return status;
  int status = serverEngineInUse() ? restoreOnServer(to, files, held, err)
                                   : restoreOnFiles(to, files, held, err);
  if (status != 0) return status;
  out << "restored " << files.size() << " data files into " << to << "\n";
  return 0;
}

}  // namespace talmidor
