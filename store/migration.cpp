#include "store/migration.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "store/file_definition.h"
#include "store/record_manager.h"
#include "store/server_connection.h"
#include "store/sqlite_support.h"

namespace talmidor {

namespace {

namespace fs = std::filesystem;

struct Copy {
  std::string path;  // as the record manager opens it
  FileDefinition definition;
  std::string creation;                                   // the creation block
  std::vector<std::pair<uint32_t, std::string>> records;  // position, record
  int64_t lastPosition = 0;
  std::string stat;                 // the Stat block
  std::vector<std::string> orders;  // per key: position and record of each, in key order
  std::array<uint8_t, 128> block{};
  bool open = false;
};

int16_t call(uint16_t op, Copy& file, std::string& data, int8_t keyNo = 0) {
  std::string key(255, '\0');
  uint32_t length = static_cast<uint32_t>(data.size());
  int16_t status =
      callRecordManager(op, file.block.data(), data.data(), length, key.data(), 255, keyNo);
  data.resize(length);
  return status;
}

int16_t openFile(Copy& file, int8_t mode) {
  std::string name = file.path;
  uint32_t length = 0;
  int16_t status = callRecordManager(kOpOpen, file.block.data(), nullptr, length, name.data(),
                                     static_cast<uint8_t>(name.size()), mode);
  file.open = status == kStatusOk;
  return status;
}

void closeFile(Copy& file) {
  if (!file.open) return;
  std::string none;
  call(kOpClose, file, none);
  file.open = false;
}

// The statistics block and the records in the order of every key, each with its position.
int16_t readOrders(Copy& file, std::string& stat, std::vector<std::string>& orders) {
  stat.assign(4096, '\0');
  if (int16_t s = call(kOpStat, file, stat)) return s;
  orders.assign(file.definition.keys.size(), std::string());
  for (size_t k = 0; k < orders.size(); ++k) {
    int8_t keyNo = static_cast<int8_t>(k);
    std::string data(4096, '\0');
    int16_t status = call(kOpGetFirst, file, data, keyNo);
    while (status == kStatusOk) {
      std::string position(4, '\0');
      if (int16_t s = call(kOpGetPosition, file, position)) return s;
      orders[k] += position + data;
      data.assign(4096, '\0');
      status = call(kOpGetNext, file, data, keyNo);
    }
    if (status != kStatusEndOfFile) return status;
  }
  return kStatusOk;
}

// Every record at its position and the last position given, read from the engine's own
// tables (a key's order leaves out the records whose key is null).
int16_t readSqlite(Copy& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return kStatusIoError;
  }
  int16_t status = kStatusOk;
  {
    Statement rows, counts;
    if (rows.prepare(db, "SELECT pos, data FROM records ORDER BY pos") != SQLITE_OK ||
        counts.prepare(db, "SELECT last_position FROM talmidor_counts") != SQLITE_OK) {
      status = kStatusNotADataFile;
    } else {
      int rc;
      while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
        file.records.emplace_back(static_cast<uint32_t>(sqlite3_column_int64(rows.get(), 0)),
                                  std::string(columnBlob(rows.get(), 1)));
      }
      if (rc != SQLITE_DONE || sqlite3_step(counts.get()) != SQLITE_ROW) {
        status = kStatusIoError;
      } else {
        file.lastPosition = sqlite3_column_int64(counts.get(), 0);
      }
    }
  }
  sqlite3_close_v2(db);
  return status;
}

int16_t readServer(Copy& file) {
  ServerConnection& c = serverConnection();
  ServerResult found, rows;
  if (int16_t s = c.run(
          "SELECT id, last_position FROM " + c.schema() + ".talmidor_files WHERE name = $1::text",
          {ServerParam::text(serverFileName(file.path))}, found)) {
    return s;
  }
  if (found.rows() != 1) return kStatusFileNotFound;
  file.lastPosition = found.number(0, 1);
  if (int16_t s = c.run("SELECT pos, data FROM " + c.schema() + ".f" +
                            std::to_string(found.number(0, 0)) + " ORDER BY pos",
                        {}, rows)) {
    return s;
  }
  for (int r = 0; r < rows.rows(); ++r) {
    file.records.emplace_back(static_cast<uint32_t>(rows.number(r, 0)),
                              std::string(rows.bytes(r, 1)));
  }
  return kStatusOk;
}

// The collation forms of a record's keys, and the distinct values of each key.
struct Forms {
  std::vector<std::string> forms;
  std::vector<bool> present;
};
Forms formsOf(const FileDefinition& def, const std::string& record) {
  Forms out;
  std::string raw;
  for (size_t k = 0; k < def.keys.size(); ++k) {
    extractKey(def, static_cast<int>(k), record, raw);
    out.forms.emplace_back();
    out.present.push_back(collateKey(def, static_cast<int>(k), raw, out.forms.back()));
  }
  return out;
}
std::vector<int64_t> distinctValues(const Copy& file) {
  std::vector<std::set<std::string>> seen(file.definition.keys.size());
  for (const auto& [position, record] : file.records) {
    Forms f = formsOf(file.definition, record);
    for (size_t k = 0; k < seen.size(); ++k) {
      if (f.present[k]) seen[k].insert(f.forms[k]);
    }
  }
  std::vector<int64_t> counts;
  for (const auto& s : seen) counts.push_back(static_cast<int64_t>(s.size()));
  return counts;
}

// Fills a data file just created (empty) with the records at their positions and the counts.
int16_t writeSqlite(const Copy& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return kStatusIoError;
  }
  size_t keys = file.definition.keys.size();
  std::string values, counts;
  for (size_t k = 0; k < keys; ++k) {
    values += join({", ?", std::to_string(k + 3)});
    counts += join({", d", std::to_string(k), " = ?", std::to_string(k + 3)});
  }
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  {
    Statement insert, update;
    if (rc == SQLITE_OK) {
      rc = insert.prepare(db, join({"INSERT INTO records(pos, p, data", keyColumns(keys, ", "),
                                    ") VALUES (?1, ?1, ?2", values, ")"}));
    }
    if (rc == SQLITE_OK) {
      rc = update.prepare(
          db, join({"UPDATE talmidor_counts SET records = ?1, last_position = ?2", counts}));
    }
    for (size_t i = 0; rc == SQLITE_OK && i < file.records.size(); ++i) {
      const auto& [position, record] = file.records[i];
      Forms f = formsOf(file.definition, record);
      sqlite3_bind_int64(insert.get(), 1, position);
      bindBlob(insert.get(), 2, record);
      for (size_t k = 0; k < keys; ++k) {
        if (f.present[k]) {
          bindBlob(insert.get(), static_cast<int>(k + 3), f.forms[k]);
        } else {
          sqlite3_bind_null(insert.get(), static_cast<int>(k + 3));
        }
      }
      rc = sqlite3_step(insert.get()) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
      sqlite3_reset(insert.get());
    }
    if (rc == SQLITE_OK) {
      std::vector<int64_t> distinct = distinctValues(file);
      sqlite3_bind_int64(update.get(), 1, static_cast<int64_t>(file.records.size()));
      sqlite3_bind_int64(update.get(), 2, file.lastPosition);
      for (size_t k = 0; k < keys; ++k) {
        sqlite3_bind_int64(update.get(), static_cast<int>(k + 3), distinct[k]);
      }
      rc = sqlite3_step(update.get()) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    }
  }
  rc = rc == SQLITE_OK ? sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) : rc;
  if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return rc == SQLITE_OK ? kStatusOk : kStatusIoError;
}

int16_t writeServer(const Copy& file) {
  ServerConnection& c = serverConnection();
  std::string catalogue = c.schema() + ".talmidor_files";
  ServerResult found;
  if (int16_t s = c.run("SELECT id FROM " + catalogue + " WHERE name = $1::text",
                        {ServerParam::text(serverFileName(file.path))}, found)) {
    return s;
  }
  if (found.rows() != 1) return kStatusFileNotFound;
  std::string id = std::to_string(found.number(0, 0));
  size_t keys = file.definition.keys.size();
  std::string columns, values;
  for (size_t k = 0; k < keys; ++k) {
    columns += join({", k", std::to_string(k)});
    values += join({", $", std::to_string(k + 3)});
  }
  std::string insert = "INSERT INTO " + c.schema() + ".f" + id + "(pos, data" + columns +
                       ") VALUES ($1, $2" + values + ")";
  if (int16_t s = c.script("BEGIN")) return s;
  int16_t status = kStatusOk;
  for (size_t i = 0; status == kStatusOk && i < file.records.size(); ++i) {
    const auto& [position, record] = file.records[i];
    Forms f = formsOf(file.definition, record);
    std::vector<ServerParam> params{ServerParam::int4(position), ServerParam::of(record)};
    for (size_t k = 0; k < keys; ++k) {
      params.push_back(f.present[k] ? ServerParam::of(f.forms[k]) : ServerParam::null());
    }
    status = c.run(insert, params);
  }
  if (status == kStatusOk) {
    std::string distinct;
    for (int64_t d : distinctValues(file)) {
      if (!distinct.empty()) distinct += ',';
      distinct += std::to_string(d);
    }
    status = c.run("UPDATE " + catalogue +
                       " SET records = $1, last_position = $2, distinct_values = '{" + distinct +
                       "}'::int8[] WHERE id = " + id,
                   {ServerParam::int8(static_cast<int64_t>(file.records.size())),
                    ServerParam::int8(file.lastPosition)});
  }
  if (status == kStatusOk) return c.script("COMMIT");
  if (status != kStatusServerLost) c.script("ROLLBACK");
  return status;
}

bool onServer(const StoreChoice& choice) {
  return engineKind(choice.engine) == EngineKind::Server;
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

// The data files of the source: the paths the record manager opens them by.
int16_t sourcePaths(const std::string& root, bool server, std::vector<std::string>& paths) {
  if (server) {
    ServerConnection& c = serverConnection();
    ServerResult names;
    if (int16_t s =
            c.run("SELECT name FROM " + c.schema() + ".talmidor_files ORDER BY name", {}, names)) {
      return s;
    }
    for (int r = 0; r < names.rows(); ++r) {
      std::string name(names.bytes(r, 0));
      paths.push_back(!name.empty() && name[0] == '/' ? name : hostPath(root + name));
    }
    return kStatusOk;
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || isCompanionFile(it->path().filename().string())) continue;
    std::string head(16, '\0');
    std::FILE* f = std::fopen(it->path().c_str(), "rb");
    if (f == nullptr) continue;
    size_t n = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    if (n == head.size() && head == std::string("SQLite format 3\0", 16)) {
      paths.push_back(it->path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return ec ? kStatusIoError : kStatusOk;
}

}  // namespace

int16_t migrateInstallation(const std::string& root, const StoreChoice& source,
                            const StoreChoice& target, std::ostream& log) {
  bool fromServer = onServer(source);
  if (int16_t s = selectStoreEngine(source)) {
    log << "the source cannot be reached: status " << s << "\n";
    return s;
  }
  std::vector<std::string> paths;
  if (int16_t s = sourcePaths(root, fromServer, paths)) {
    log << "the source's data files cannot be listed: status " << s << "\n";
    return s;
  }
  // Every source held exclusively and read before anything is written.
  std::vector<std::unique_ptr<Copy>> files;
  auto closeAll = [&] {
    for (auto& f : files) closeFile(*f);
  };
  for (const std::string& path : paths) {
    auto file = std::make_unique<Copy>();
    file->path = path;
    int16_t status = openFile(*file, kOpenExclusive);
    if (status == kStatusNotADataFile && !fromServer) continue;  // another program's database
    std::string stat(4096, '\0');
    if (status == kStatusOk) status = call(kOpStat, *file, stat);
    if (status == kStatusOk) {
      status = parseCreationBlock(reinterpret_cast<const uint8_t*>(stat.data()), stat.size(),
                                  file->definition);
      file->creation = creationBlock(file->definition);
    }
    if (status == kStatusOk) status = readOrders(*file, file->stat, file->orders);
    if (status == kStatusOk) status = fromServer ? readServer(*file) : readSqlite(*file);
    files.push_back(std::move(file));
    if (status != kStatusOk) {
      log << path << ": status " << status << "; nothing was moved\n";
      closeAll();
      return status;
    }
  }
  if (fromServer) closeAll();  // the connection goes with the engine

  StoreChoice to = target;
  to.dataRoot = root;
  if (int16_t s = selectStoreEngine(to)) {
    log << "the target cannot be reached: status " << s << "; nothing was moved\n";
    closeAll();
    return s;
  }
  for (auto& file : files) {
    Copy copy;
    copy.path = file->path;
    if (fromServer) {
      std::error_code ec;
      fs::create_directories(fs::path(copy.path).parent_path(), ec);
    }
    std::string block = file->creation;
    std::string name = copy.path;
    std::array<uint8_t, 128> pb{};
    uint32_t length = static_cast<uint32_t>(block.size());
    int16_t status = callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                                       static_cast<uint8_t>(name.size()), kCreateNoOverwrite);
    if (status == kStatusOk) status = fromServer ? writeSqlite(*file) : writeServer(*file);
    copy.definition = file->definition;
    std::string stat;
    std::vector<std::string> orders;
    if (status == kStatusOk) status = openFile(copy, kOpenNormal);
    if (status == kStatusOk) status = readOrders(copy, stat, orders);
    closeFile(copy);
    if (status == kStatusOk && (stat != file->stat || orders != file->orders)) {
      log << file->path << ": the copy differs from the source\n";
      status = kStatusIoError;
    }
    if (status != kStatusOk) {
      log << file->path << ": status " << status << "; the files before it were moved\n";
      closeAll();
      return status;
    }
    log << "moved " << file->path << " (" << file->records.size() << " records)\n";
  }
  closeAll();
  if (!fromServer) {
    for (auto& file : files) {
      std::error_code ec;
      fs::rename(file->path, file->path + ".migrated", ec);
      if (ec) log << file->path << ": kept, but not renamed: " << ec.message() << "\n";
    }
  }
  return kStatusOk;
}

}  // namespace talmidor
