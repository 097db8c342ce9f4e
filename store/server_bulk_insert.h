#pragma once
// Many records into a data table on the server in a few statements: rows go in batches of up
// to kBulkBatch, each one INSERT of many rows that also counts the key values new to the file.
// One statement per record would cost a round trip each, and a catalogue row changed once per
// record inside one transaction grows a chain of row versions that every later change walks:
// a load of n records took time in n squared.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_definition.h"

namespace talmidor {

class ServerConnection;

// The most rows a statement carries (fewer when the file has so many keys that the server's
// limit of 65,535 parameters would be passed).
inline constexpr size_t kBulkBatch = 1024;

// Where the rows go: the file's definition and its data table (schema-qualified).
struct BulkTarget {
  ServerConnection& db;
  const FileDefinition& definition;
  std::string table;
};

// Inserts count records (back to back in records) as rows at positions first, first + 1, ...,
// inside the caller's transaction. Adds to distinctAdded, per key, the number of its values
// that were not in the file before. On a refusal (5 for a duplicate of a unique key), refused
// is the index of the refused record, and the caller's transaction must be undone.
int16_t insertRows(const BulkTarget& target, std::string_view records, size_t count, int64_t first,
                   std::vector<int64_t>& distinctAdded, size_t& refused);

}  // namespace talmidor
