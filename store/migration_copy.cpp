/*
 * Reads a data file whole, writes its copy into a SQLite file or a server's tables, and checks the
 * copy against the source. readWhole opens the source exclusively through the record manager,
 * parses its creation block into a definition, records the stat result and each key's order with
 * positions, then reads the raw records and last position from the engine's own tables.
 * writeSqlite and writeServer insert those records with their collated keys into an already
 * created empty file and set its counts; sameAs reopens the copy and compares its stat and key
 * orders with the ones the source Copy kept. A Copy's block carries the record manager's position
 * between calls, so openFile must come before call and closeFile.
 */
#include "store/migration_copy.h"

#include <sqlite3.h>

#include <set>

#include "store/engine_selection.h"
#include "store/record_manager.h"
#include "store/server_connection.h"
#include "store/sqlite_support.h"

namespace talmidor::migration {

namespace {

// The length goes in as the buffer's size and comes back as what the record manager filled, so
// data is cut to the returned length; the key buffer is a fixed 255 bytes the caller never reads.
int16_t call(uint16_t op, Copy& file, std::string& data, int8_t keyNo = 0) {
  std::string key(255, '\0');
  uint32_t length = static_cast<uint32_t>(data.size());
  int16_t status =
      callRecordManager(op, file.block.data(), data.data(), length, key.data(), 255, keyNo);
  data.resize(length);
  return status;
}

}  // namespace

// The open passes no data and a zero length; file.open is set only on success, which is what lets
// closeFile skip a file whose open failed.
int16_t openFile(Copy& file, int8_t mode) {
  std::string name = file.path;
  uint32_t length = 0;
  int16_t status = callRecordManager(kOpOpen, file.block.data(), nullptr, length, name.data(),
                                     static_cast<uint8_t>(name.size()), mode);
  file.open = status == kStatusOk;
  return status;
}

// A second call, or a call after a failed open, does nothing.
void closeFile(Copy& file) {
  if (!file.open) return;
  std::string none;
  call(kOpClose, file, none);
  file.open = false;
}

// Each key's order is the concatenation of a 4-byte position and the record, for every record in
// that key's order; with two records it is pos1+data1+pos2+data2. Two files compare equal only
// when their stat and all these strings match.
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
      // call shrank data to the last record's length, so the 4096-byte buffer is restored;
      // otherwise a longer next record would be read into a shorter buffer.
      data.assign(4096, '\0');
      status = call(kOpGetNext, file, data, keyNo);
    }
    // End of file ends one key's walk normally; any other status stops the whole read.
    if (status != kStatusEndOfFile) return status;
  }
  return kStatusOk;
}

namespace {

// Every record at its position and the last position given, read from the engine's own
// tables (a key's order leaves out the records whose key is null).
int16_t readSqlite(Copy& file) {
  sqlite3* db = nullptr;
  // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here too.
  if (sqlite3_open_v2(file.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return kStatusIoError;
  }
  int16_t status = kStatusOk;
  {
    Statement rows, counts;
    // A database without these tables is not a data file; readSource in the migration skips such
    // files instead of failing.
    if (rows.prepare(db, "SELECT pos, data FROM records ORDER BY pos") != SQLITE_OK ||
        counts.prepare(db, "SELECT last_position FROM talmidor_counts") != SQLITE_OK) {
      status = kStatusNotADataFile;
    } else {
      int rc;
      while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
        file.records.emplace_back(static_cast<uint32_t>(sqlite3_column_int64(rows.get(), 0)),
                                  std::string(columnBlob(rows.get(), 1)));
      }
      // The rows must end with SQLITE_DONE and talmidor_counts must give a row, or the read counts
      // as an I/O error.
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
  // The file must have exactly one catalogue row; its id names the table "f<id>" holding the
  // records.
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
  // forms[k] is key k's collated form; present[k] is false when collateKey gives none, and the key
  // is then stored as null.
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
// Counts, per key, the distinct collated forms among records that have the key: forms a, a, b give
// 2, and null keys count nothing.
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

}  // namespace

// The file at path must already exist, since it is opened without SQLITE_OPEN_CREATE; createEmpty
// makes it first.
int16_t writeSqlite(const Copy& file, const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return kStatusIoError;
  }
  size_t keys = file.definition.keys.size();
  std::string values, counts;
  for (size_t k = 0; k < keys; ++k) {
    // With two keys, values becomes ", ?3, ?4" and counts ", d0 = ?3, d1 = ?4"; ?1 is the
    // position, used for both pos and p, and ?2 the record.
    values += join({", ?", std::to_string(k + 3)});
    counts += join({", d", std::to_string(k), " = ?", std::to_string(k + 3)});
  }
  // All inserts and the counts update go in one transaction, taken with the write lock at once, so
  // a failure leaves the file empty as created.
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
      // Reset lets the same statement be stepped again with the next record's bindings.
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
  // Commit only when every step succeeded; otherwise, or when the commit fails, everything is
  // rolled back.
  rc = rc == SQLITE_OK ? sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) : rc;
  if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return rc == SQLITE_OK ? kStatusOk : kStatusIoError;
}

// Needs the catalogue row createEmpty made for path, and opens no transaction of its own: the
// inserts run in whatever transaction the connection holds, which buildOnServer opens around all
// copies.
int16_t writeServer(const Copy& file, const std::string& path) {
  ServerConnection& c = serverConnection();
  std::string catalogue = c.schema() + ".talmidor_files";
  ServerResult found;
  if (int16_t s = c.run("SELECT id FROM " + catalogue + " WHERE name = $1::text",
                        {ServerParam::text(serverFileName(path))}, found)) {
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
    // The distinct counts go in as an int8 array literal, for example '{2,5}', or '{}' for a file
    // with no keys.
    status = c.run("UPDATE " + catalogue +
                       " SET records = $1, last_position = $2, distinct_values = '{" + distinct +
                       "}'::int8[] WHERE id = " + id,
                   {ServerParam::int8(static_cast<int64_t>(file.records.size())),
                    ServerParam::int8(file.lastPosition)});
  }
  return status;
}

// The creation block is rebuilt from the parsed definition so that createEmpty can make a target
// file with the same keys; the exclusive open stays in place until closeFile, which keeps programs
// out while the move runs.
int16_t readWhole(Copy& file, bool fromServer) {
  int16_t status = openFile(file, kOpenExclusive);
  std::string stat(4096, '\0');
  if (status == kStatusOk) status = call(kOpStat, file, stat);
  if (status == kStatusOk) {
    status = parseCreationBlock(reinterpret_cast<const uint8_t*>(stat.data()), stat.size(),
                                file.definition);
    file.creation = creationBlock(file.definition);
  }
  if (status == kStatusOk) status = readOrders(file, file.stat, file.orders);
  if (status == kStatusOk) status = fromServer ? readServer(file) : readSqlite(file);
  return status;
}

// The comparison goes through the record manager, so it works whichever engine holds either file;
// same is false whenever reading the copy fails, and that failure is returned as the status.
int16_t sameAs(const Copy& file, const std::string& path, bool& same) {
  Copy copy;
  copy.path = path;
  copy.definition = file.definition;
  std::string stat;
  std::vector<std::string> orders;
  int16_t status = openFile(copy, kOpenNormal);
  if (status == kStatusOk) status = readOrders(copy, stat, orders);
  closeFile(copy);
  same = status == kStatusOk && stat == file.stat && orders == file.orders;
  return status;
}

}  // namespace talmidor::migration
