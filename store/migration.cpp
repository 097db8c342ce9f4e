#include "store/migration.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "store/data_place.h"
#include "store/migration_copy.h"
#include "store/record_manager.h"
#include "store/schema_name.h"
#include "store/server_connection.h"
#include "store/shared_files.h"

namespace talmidor {

namespace {

namespace fs = std::filesystem;
using migration::Copy;

std::function<bool(const std::string&)> stepHook;

// Inside DADES, so that the copies take its group as the data files there do; its name starts
// with "." so that nothing takes it for a folder of data files.
constexpr const char* kStagingFolder = "/.migrating/";

// One run of the move: the plan, what was read and what this run made on the target.
struct Run {
  Run(const MigrationPlan& p, std::ostream& o, std::ostream& e) : plan(p), out(o), err(e) {}
  const MigrationPlan& plan;
  std::ostream& out;
  std::ostream& err;
  bool fromServer = false;
  bool toServer = false;
  std::vector<std::unique_ptr<Copy>> files;
  std::vector<std::string> targets;  // per file: its path on the target
  std::vector<std::string> made;     // target paths this run made (not kept from before)
  bool hadMark = false;
  DataPlace oldMark;
};

bool reached(const std::string& step) {
  return !stepHook || stepHook(step);
}

// A stop that a test asked for: the status of a process that ended there.
constexpr int16_t kAbandoned = -1;

std::string where(const Run& run, const StoreChoice& choice) {
  return describeDataPlace(run.plan.root, choice);
}

std::string relativeToRoot(const Run& run, const std::string& path) {
  const std::string& root = run.plan.root;
  return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
}

void closeAll(Run& run) {
  for (auto& f : run.files) migration::closeFile(*f);
}

bool isCompanionFile(const std::string& name) {
  for (const char* suffix : {"-lock", "-wal", "-shm", "-journal", ".migrated"}) {
    std::string s = suffix;
    if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      return true;
    }
  }
  return name.find(".new-") != std::string::npos;
}

bool isSqliteDatabase(const fs::path& path) {
  std::string head(16, '\0');
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  return n == head.size() && head == std::string("SQLite format 3\0", 16);
}

// The data files of the source: the paths the record manager opens them by.
int16_t sourcePaths(const Run& run, std::vector<std::string>& paths) {
  const std::string& root = run.plan.root;
  if (run.fromServer) {
    ServerConnection& c = serverConnection();
    ServerResult names;
    if (int16_t s =
            c.run("SELECT name FROM " + c.schema() + ".talmidor_files ORDER BY name", {}, names)) {
      return s;
    }
    for (int r = 0; r < names.rows(); ++r) {
      std::string name(names.bytes(r, 0));
      paths.push_back(!name.empty() && name[0] == '/' ? name : root + name);
    }
    return kStatusOk;
  }
  std::error_code ec;
  const std::string data = hostPath(root + "DADES");
  if (!fs::is_directory(data, ec)) return kStatusOk;
  for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (it->is_directory(ec) && !name.empty() && name[0] == '.') it.disable_recursion_pending();
    if (!it->is_regular_file(ec) || isCompanionFile(name)) continue;
    if (isSqliteDatabase(it->path())) paths.push_back(it->path().string());
  }
  std::sort(paths.begin(), paths.end());
  return ec ? kStatusIoError : kStatusOk;
}

// Step 1: every source held exclusively and read before anything is written.
int16_t readSource(Run& run) {
  const std::string source = where(run, run.plan.source);
  if (int16_t s = selectStoreEngine(run.plan.source)) {
    run.err << "migrate: " << source << " cannot be reached (status " << s
            << "); nothing was moved: check the server and the connection\n";
    return s;
  }
  std::vector<std::string> paths;
  if (int16_t s = sourcePaths(run, paths)) {
    run.err << "migrate: the data files of " << source << " cannot be listed (status " << s
            << "); nothing was moved\n";
    return s;
  }
  for (const std::string& path : paths) {
    auto file = std::make_unique<Copy>();
    file->path = path;
    int16_t status = migration::readWhole(*file, run.fromServer);
    // Another program's database among the files: not a data file of this installation.
    if (status == kStatusNotADataFile && !run.fromServer) continue;
    run.files.push_back(std::move(file));
    if (status == kStatusFileLocked) {
      run.err << "migrate: " << path << " on " << source
              << " is open in a program (status 85); nothing was moved: stop the programs and "
                 "run migrate again\n";
      return status;
    }
    if (status != kStatusOk) {
      run.err << "migrate: " << path << " on " << source << " cannot be read (status " << status
              << "); nothing was moved\n";
      return status;
    }
  }
  if (run.files.empty()) {
    run.err << "migrate: there are no data files on " << source
            << " (status 12); nothing was moved: "
            << "when the data are already on the target, Kelo.ini [Dades] only has to say so\n";
    return kStatusFileNotFound;
  }
  if (run.fromServer) closeAll(run);  // the connection goes with the engine
  return reached("read") ? kStatusOk : kAbandoned;
}

// "tvrebut" as the installation spells it: its name in the mark, or its definition's in ddf/.
std::string ownSpelling(const Run& run, const std::string& folded) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  };
  for (const std::string& name : run.oldMark.names) {
    if (lower(name) == folded) return name;
  }
  fs::path name(folded);
  std::string stem = name.stem().string();
  std::error_code ec;
  for (fs::directory_iterator it(hostPath(run.plan.root + "ddf"), ec), end; !ec && it != end;
       it.increment(ec)) {
    fs::path definition = it->path().filename();
    if (lower(definition.extension().string()) == ".xdf" && lower(definition.stem()) == stem) {
      stem = definition.stem().string();
      break;
    }
  }
  fs::path parent = name.parent_path();
  std::string folder =
      parent.empty() ? "" : relativeToRoot(run, hostPath(run.plan.root + parent.string())) + "/";
  if (lower(folder) == "dades/") folder = "DADES/";
  return folder + stem + name.extension().string();
}

std::string targetPath(const Run& run, const Copy& file) {
  if (run.toServer) return file.path;
  std::string relative = relativeToRoot(run, file.path);
  if (!relative.empty() && relative[0] == '/') return relative;  // a file outside the root
  return run.plan.root + ownSpelling(run, relative);
}

int16_t createEmpty(const Copy& file, const std::string& path) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::string block = file.creation;
  std::string name = path;
  std::array<uint8_t, 128> pb{};
  uint32_t length = static_cast<uint32_t>(block.size());
  return callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                           static_cast<uint8_t>(name.size()), kCreateNoOverwrite);
}

// Makes the copy of one file at path (a staging path on SQLite), or keeps the one at
// finalPath when an interrupted run left it exactly as the source.
int16_t copyOne(Run& run, const Copy& file, const std::string& path, const std::string& finalPath) {
  const std::string target = where(run, run.plan.target);
  std::error_code ec;
  bool there = run.toServer ? false : fs::exists(finalPath, ec);
  int16_t status = there ? kStatusFileExists : createEmpty(file, path);
  if (status == kStatusFileExists) {
    bool same = false;
    status = migration::sameAs(file, finalPath, same);
    if (status == kStatusOk && same) {
      run.out << "kept " << finalPath << " (" << file.records.size()
              << " records): the target already holds it as the source does\n";
      return kStatusOk;
    }
    run.err << "migrate: " << finalPath << " already exists on " << target
            << " and differs from the source (status 59); nothing was moved: remove it there "
               "if it is an old copy, or choose another target\n";
    return kStatusFileExists;
  }
  if (status == kStatusOk) {
    run.made.push_back(finalPath);
    status = run.toServer ? migration::writeServer(file, path) : migration::writeSqlite(file, path);
  }
  bool same = false;
  if (status == kStatusOk) status = migration::sameAs(file, path, same);
  if (status == kStatusOk && !same) {
    run.err << "migrate: the copy of " << file.path << " on " << target
            << " differs from the source; nothing was moved\n";
    return kStatusIoError;
  }
  if (status != kStatusOk) {
    run.err << "migrate: " << file.path << " cannot be copied to " << target << " (status "
            << status << "); nothing was moved"
            << (status == kStatusServerLost ? ": the server was lost; run migrate again" : "")
            << "\n";
    return status;
  }
  run.out << "moved " << file.path << " (" << file.records.size() << " records)\n";
  return kStatusOk;
}

// Step 2 on a server: every copy in one transaction, so that a run killed or cut off before
// the commit leaves nothing there.
int16_t buildOnServer(Run& run) {
  ServerConnection& c = serverConnection();
  if (int16_t s = c.script("BEGIN")) return s;
  c.inTransaction = true;
  int16_t status = kStatusOk;
  for (size_t i = 0; status == kStatusOk && i < run.files.size(); ++i) {
    status = copyOne(run, *run.files[i], run.targets[i], run.targets[i]);
  }
  if (status == kStatusOk && !reached("copied")) return kAbandoned;
  c.inTransaction = false;
  if (status != kStatusOk) {
    if (!c.lost()) c.script("ROLLBACK");
    run.made.clear();
    return status;
  }
  status = c.script("COMMIT");
  if (status != kStatusOk) {
    run.err << "migrate: the copies on " << where(run, run.plan.target)
            << " could not be committed (status " << status
            << "); the installation stays as it was: run migrate again\n";
    if (!c.lost()) c.script("ROLLBACK");
    run.made.clear();
    return status;
  }
  return reached("committed") ? kStatusOk : kAbandoned;
}

// Step 2 on SQLite: the copies are made in the staging folder DADES/.migrating and checked
// there, then each is renamed into its place.
int16_t buildInSqlite(Run& run) {
  const std::string staging = hostPath(run.plan.root + "DADES") + kStagingFolder;
  std::error_code ec;
  fs::remove_all(staging, ec);                             // what an interrupted run left half made
  std::vector<std::pair<std::string, std::string>> moves;  // staged, final
  for (size_t i = 0; i < run.files.size(); ++i) {
    const std::string& finalPath = run.targets[i];
    std::string staged = staging + relativeToRoot(run, finalPath);
    size_t before = run.made.size();
    if (int16_t s = copyOne(run, *run.files[i], staged, finalPath)) {
      run.made.clear();
      fs::remove_all(staging, ec);
      return s;
    }
    if (run.made.size() > before) moves.emplace_back(staged, finalPath);
  }
  if (!reached("copied")) return kAbandoned;
  for (const auto& [staged, finalPath] : moves) {
    fs::create_directories(fs::path(finalPath).parent_path(), ec);
    if (!ec) fs::rename(staged, finalPath, ec);
    if (!ec) shareLikeDirectory(finalPath);  // DADES's group rules, not the staging folder's
    if (ec) {
      run.err << "migrate: " << finalPath << " cannot be put in place: " << ec.message()
              << "; nothing was moved\n";
      return kStatusIoError;
    }
  }
  fs::remove_all(staging, ec);
  return reached("placed") ? kStatusOk : kAbandoned;
}

int16_t buildTarget(Run& run) {
  StoreChoice to = run.plan.target;
  to.dataRoot = run.plan.root;
  if (int16_t s = selectStoreEngine(to)) {
    run.err << "migrate: " << where(run, run.plan.target) << " cannot be reached (status " << s
            << "); nothing was moved: check the server, the connection and the schema\n";
    return s;
  }
  for (const auto& file : run.files) run.targets.push_back(targetPath(run, *file));
  return run.toServer ? buildOnServer(run) : buildInSqlite(run);
}

// Takes away the copies this run made, after a failure past step 2: the installation stays
// on the source with nothing of the move left on the target.
void undoTarget(Run& run) {
  if (run.toServer) {
    ServerConnection& c = serverConnection();
    for (const std::string& path : run.made) {
      ServerResult gone;
      if (c.run("DELETE FROM " + c.schema() + ".talmidor_files WHERE name = $1::text RETURNING id",
                {ServerParam::text(serverFileName(path))}, gone) == kStatusOk &&
          gone.rows() == 1) {
        c.script("DROP TABLE IF EXISTS " + c.schema() + ".f" + std::to_string(gone.number(0, 0)));
      }
    }
    return;
  }
  for (const std::string& path : run.made) {
    removeFile(path);
    removeFile(path + "-lock");
  }
}

// Step 3: the mark, then the settings, name the target.
int16_t recordPlace(Run& run) {
  run.hadMark = readDataPlace(run.plan.root, run.oldMark);
  DataPlace place;
  place.where = run.plan.target;
  place.since = run.plan.since;
  std::set<std::string> names;
  for (const std::string& path : run.toServer ? run.targets : std::vector<std::string>{}) {
    names.insert(relativeToRoot(run, path));
  }
  // A run that went on from an interrupted one has fewer sources than the first had.
  if (run.hadMark) names.insert(run.oldMark.names.begin(), run.oldMark.names.end());
  place.names.assign(names.begin(), names.end());
  const std::string mark = run.plan.root + kDataPlaceMark;
  if (!writeDataPlace(run.plan.root, place)) {
    run.err << "migrate: " << mark << " cannot be written; nothing was moved: check that the "
            << "installation's folder may be written\n";
    undoTarget(run);
    return kStatusIoError;
  }
  if (!reached("marked")) return kAbandoned;
  if (!run.plan.configure || run.plan.configure()) return kStatusOk;
  run.err << "migrate: " << run.plan.root << "Kelo.ini cannot be written; nothing was moved: "
          << "check that it may be written\n";
  if (run.hadMark) {
    writeDataPlace(run.plan.root, run.oldMark);
  } else {
    removeFile(mark);
  }
  undoTarget(run);
  return kStatusIoError;
}

// Step 4 from a server: the schema makes way under a dated name, as the SQLite files do, so
// that a later move to the server starts afresh.
void retireSchema(Run& run) {
  StoreChoice source = run.plan.source;
  source.dataRoot = run.plan.root;
  ServerConnection& c = serverConnection();
  const std::string suffix = ".sqlite-" + run.plan.stamp;
  std::string renamed;
  if (selectStoreEngine(source) == kStatusOk) {
    renamed = c.schemaName().substr(0, kMaxSchemaNameBytes - suffix.size()) + suffix;
    std::string quoted = "\"";
    for (char ch : renamed) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    if (c.script("ALTER SCHEMA " + c.schema() + " RENAME TO " + quoted + "\"") != kStatusOk) {
      renamed.clear();
    }
  }
  if (renamed.empty()) {
    run.err << "migrate: the copy on " << where(run, run.plan.source)
            << " could not be renamed and stays there; the programs no longer use it: drop the "
               "schema once the SQLite files are checked\n";
  } else {
    run.out << "the server's copy is kept in the schema " << renamed << "\n";
  }
  resetStoreEngine();
}

// Step 4: SQLite sources (and their companions) leave DADES for a dated folder beside it.
void retireSource(Run& run) {
  closeAll(run);
  if (run.fromServer) {
    retireSchema(run);
    return;
  }
  const std::string data = hostPath(run.plan.root + "DADES");
  const std::string away = data + ".sqlite-" + run.plan.stamp;
  for (const auto& file : run.files) {
    std::string relative = fs::path(file->path).lexically_relative(data).string();
    fs::path to = fs::path(away) / relative;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    for (const char* companion : {"", "-lock", "-wal", "-shm"}) {
      std::error_code moved;
      if (!fs::exists(file->path + companion, moved)) continue;
      fs::rename(file->path + companion, to.string() + companion, moved);
      if (moved && *companion == '\0') {
        run.err << "migrate: " << file->path << " could not be moved to " << away << ": "
                << moved.message() << "; the programs use " << where(run, run.plan.target)
                << " and not this file: move it away by hand\n";
      }
    }
  }
  run.out << "the SQLite files are kept in " << away << "\n";
}

}  // namespace

int16_t migrateInstallation(const MigrationPlan& plan, std::ostream& out, std::ostream& err) {
  Run run(plan, out, err);
  run.fromServer = engineKind(plan.source.engine) == EngineKind::Server;
  run.toServer = engineKind(plan.target.engine) == EngineKind::Server;
  readDataPlace(plan.root, run.oldMark);  // the files' own names, for a move back
  int16_t status = readSource(run);
  if (status == kStatusOk) status = buildTarget(run);
  if (status == kStatusOk) status = recordPlace(run);
  if (status == kAbandoned) return kStatusIoError;
  if (status != kStatusOk) {
    closeAll(run);
    return status;
  }
  if (!reached("configured")) return kStatusIoError;
  retireSource(run);
  return kStatusOk;
}

void setMigrationStepHook(std::function<bool(const std::string& step)> hook) {
  stepHook = std::move(hook);
}

}  // namespace talmidor
