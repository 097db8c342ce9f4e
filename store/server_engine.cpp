#include "store/server_engine.h"

#include <filesystem>

#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/server_connection.h"
#include "store/server_file.h"
#include "store/store_env.h"

namespace talmidor {

namespace {

std::string text(int64_t n) {
  return std::to_string(n);
}

std::string caseFolded(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The data table of a file and its indexes: one per key on (key, position), and a unique one
// for a key without duplicates.
std::string tableSql(const std::string& table, const FileDefinition& definition) {
  std::string sql = "CREATE TABLE ";
  sql += table;
  sql += "(pos int4 PRIMARY KEY, data bytea NOT NULL";
  const size_t keys = definition.keys.size();
  for (size_t k = 0; k < keys; ++k) {
    sql += ", k";
    sql += text(static_cast<int64_t>(k));
    sql += " bytea";
  }
  sql += ");";
  for (size_t k = 0; k < keys; ++k) {
    std::string col = "k";
    col += text(static_cast<int64_t>(k));
    sql += "CREATE INDEX ON ";
    sql += table;
    sql += "(";
    sql += col;
    sql += ", pos);";
    if (definition.keys[k].duplicates()) continue;
    sql += "CREATE UNIQUE INDEX ON ";
    sql += table;
    sql += "(";
    sql += col;
    sql += ");";
  }
  return sql;
}

}  // namespace

std::string ServerEngine::nameOf(const std::string& path) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string p = fs::absolute(fs::path(path), ec).lexically_normal().string();
  if (!dataRoot_.empty()) {
    std::string root = fs::absolute(fs::path(dataRoot_), ec).lexically_normal().string();
    if (!root.empty() && root.back() != '/') root += '/';
    if (p.compare(0, root.size(), root) == 0) p = p.substr(root.size());
  }
  return caseFolded(p);
}

int16_t ServerEngine::open(const std::string& path, OpenMode mode,
                           std::unique_ptr<StoreFile>& file) {
  if (serverConnection().lost()) return kStatusServerLost;
  return openServerFile(nameOf(path), mode, file);
}

int16_t ServerEngine::create(const std::string& path, const FileDefinition& definition,
                             bool overwrite) {
  ServerConnection& c = serverConnection();
  if (c.lost()) return kStatusServerLost;
  std::string name = nameOf(path);
  std::string catalogue = c.schema() + ".talmidor_files";
  ServerResult found;
  if (int16_t s =
          storeEnv().serverRun(c,
                               "SELECT id, to_regclass($2::text || '.f' || id)::oid FROM " +
                                   catalogue + " WHERE name = $1::text",
                               {ServerParam::text(name), ServerParam::text(c.schema())}, found)) {
    return s;
  }
  bool exists = found.rows() == 1;
  if (exists && !overwrite) return kStatusFileExists;
  int32_t oldId = exists ? static_cast<int32_t>(found.number(0, 0)) : 0;
  int32_t oldKey = exists && !found.isNull(0, 1) ? static_cast<int32_t>(found.number(0, 1)) : 0;
  if (exists && storeProcessState().serverLocks.count(oldKey) != 0) return kStatusFileLocked;

  // One transaction: the catalogue row, the table and its indexes appear together or not at
  // all, and of two creators of one name the second fails on the unique name.
  bool nested = c.inTransaction;
  if (int16_t s = storeEnv().serverScript(c, nested ? "SAVEPOINT create_op" : "BEGIN")) return s;
  auto fail = [&](int16_t status) {
    if (status != kStatusServerLost) {
      storeEnv().serverScript(
          c, nested ? "ROLLBACK TO SAVEPOINT create_op; RELEASE SAVEPOINT create_op" : "ROLLBACK");
    }
    return status;
  };
  if (exists) {
    ServerResult got;
    if (int16_t s = storeEnv().serverRun(c, "SELECT pg_try_advisory_xact_lock($1, 0)",
                                         {ServerParam::int4(oldKey)}, got)) {
      return fail(s);
    }
    if (got.number(0, 0) == 0) return fail(kStatusFileLocked);
    if (int16_t s = storeEnv().serverScript(
            c, "DELETE FROM " + catalogue + " WHERE id = " + text(oldId) +
                   "; DROP TABLE IF EXISTS " + c.schema() + ".f" + text(oldId))) {
      return fail(s);
    }
  }
  std::string block = creationBlock(definition);
  size_t keys = definition.keys.size();
  ServerResult made;
  int16_t status = storeEnv().serverRun(c,
                                        "INSERT INTO " + catalogue +
                                            "(name, block, distinct_values) VALUES ($1::text, $2,"
                                            " array_fill(0::int8, ARRAY[$3::int4])) RETURNING id",
                                        {ServerParam::text(name), ServerParam::of(block),
                                         ServerParam::int4(static_cast<int64_t>(keys))},
                                        made);
  if (status == kStatusDuplicateKey) status = kStatusFileExists;
  if (status != kStatusOk) return fail(status);
  std::string table = c.schema() + ".f" + text(made.number(0, 0));
  if (int16_t s = storeEnv().serverScript(c, tableSql(table, definition))) return fail(s);
  status = storeEnv().serverScript(c, nested ? "RELEASE SAVEPOINT create_op" : "COMMIT");
  if (status == kStatusDuplicateKey) status = kStatusFileExists;
  return status;
}

}  // namespace talmidor
