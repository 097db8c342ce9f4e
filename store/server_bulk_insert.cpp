#include "store/server_bulk_insert.h"

#include "store/record_manager.h"
#include "store/server_connection.h"
#include "store/store_env.h"

namespace talmidor {

namespace {

std::string number(size_t n) {
  return std::to_string(n);
}

// The column of key k.
std::string keyColumn(size_t k) {
  std::string col = "k";
  col += number(k);
  return col;
}

// The statement for a batch of rows rows: the rows as VALUES, inserted, and per key the count
// of its distinct values in the batch that the file did not hold (every part of a statement
// sees the table as it was before it).
std::string batchStatement(const std::string& table, const FileDefinition& def, size_t rows) {
  const size_t keys = def.keys.size(), columns = 2 + keys;
  std::string names = "pos, data";
  for (size_t k = 0; k < keys; ++k) names += ", " + keyColumn(k);
  std::string sql = "WITH v(" + names + ") AS (VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    sql += r ? ", (" : "(";
    for (size_t c = 0; c < columns; ++c) {
      sql += c ? ", $" : "$";
      sql += number(r * columns + c + 1);
      sql += c == 0 ? "::int4" : "::bytea";
    }
    sql += ")";
  }
  sql += "), w AS (INSERT INTO " + table + "(" + names + ") SELECT " + names + " FROM v) SELECT 0";
  for (size_t k = 0; k < keys; ++k) {
    const std::string col = keyColumn(k);
    // Every value of a unique key is new, or the insert fails: no need to look.
    if (!def.keys[k].duplicates()) {
      sql += ", count(v." + col + ")";
      continue;
    }
    sql += ", count(DISTINCT v." + col + ") FILTER (WHERE NOT EXISTS (SELECT 1 FROM " + table +
           " t WHERE t." + col + " = v." + col + "))";
  }
  return sql + " FROM v";
}

// One batch: rows records from index from on, at positions first + from ...
int16_t insertBatch(const BulkTarget& target, std::string_view records, size_t from, size_t rows,
                    int64_t first, std::vector<int64_t>& distinctAdded) {
  const FileDefinition& def = target.definition;
  const size_t length = def.recordLength, keys = def.keys.size();
  std::vector<std::string> forms(rows * keys);
  std::vector<ServerParam> params;
  params.reserve(rows * (2 + keys));
  std::string rawKey;
  for (size_t r = 0; r < rows; ++r) {
    std::string_view record = records.substr((from + r) * length, length);
    params.push_back(ServerParam::int4(first + static_cast<int64_t>(from + r)));
    params.push_back(ServerParam::of(record));
    for (size_t k = 0; k < keys; ++k) {
      extractKey(def, static_cast<int>(k), record, rawKey);
      std::string& form = forms[r * keys + k];
      bool present = collateKey(def, static_cast<int>(k), rawKey, form);
      params.push_back(present ? ServerParam::of(form) : ServerParam::null());
    }
  }
  ServerResult got;
  if (int16_t s =
          storeEnv().serverRun(target.db, batchStatement(target.table, def, rows), params, got))
    return s;
  for (size_t k = 0; k < keys; ++k) distinctAdded[k] += got.number(0, static_cast<int>(k + 1));
  return kStatusOk;
}

}  // namespace

int16_t insertRows(const BulkTarget& target, std::string_view records, size_t count, int64_t first,
                   std::vector<int64_t>& distinctAdded, size_t& refused) {
  const size_t keys = target.definition.keys.size();
  distinctAdded.resize(keys, 0);
  refused = 0;
  size_t done = 0;
  while (done < count) {
    // Whole batches, then the rest in batches of falling powers of two: the statements of a
    // few sizes only are prepared on the connection.
    size_t rows = kBulkBatch;
    while (rows > 1 && (rows > count - done || rows * (2 + keys) > 65535)) rows /= 2;
    if (int16_t s = storeEnv().serverScript(target.db, "SAVEPOINT bulk_batch")) return s;
    int16_t status = insertBatch(target, records, done, rows, first, distinctAdded);
    if (status != kStatusOk && status != kStatusDuplicateKey) {
      // A failure of the batch as a whole (a full disk, a lost server): nothing to single out.
      refused = done;
      return status;
    }
    if (status != kStatusOk) {
      // Which record was refused: the batch again, one row at a time.
      if (int16_t s = storeEnv().serverScript(target.db, "ROLLBACK TO SAVEPOINT bulk_batch"))
        return s;
      for (size_t r = 0; r < rows; ++r) {
        status = insertBatch(target, records, done + r, 1, first, distinctAdded);
        if (status != kStatusOk) {
          refused = done + r;
          return status;
        }
      }
    }
    if (int16_t s = storeEnv().serverScript(target.db, "RELEASE SAVEPOINT bulk_batch")) return s;
    done += rows;
  }
  return kStatusOk;
}

}  // namespace talmidor
