#pragma once
// One data file on its way between the engines, for the migration's steps: read whole from
// the engine in use, written into a copy just created, and read back to compare.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/file_definition.h"

namespace talmidor::migration {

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

int16_t openFile(Copy& file, int8_t mode);
void closeFile(Copy& file);
// The statistics block and the records in the order of every key, each with its position.
int16_t readOrders(Copy& file, std::string& stat, std::vector<std::string>& orders);
// Opens the file at file.path exclusively and reads its definition, orders and records
// (from the server's tables when fromServer, else the SQLite file's).
int16_t readWhole(Copy& file, bool fromServer);
// Fills a data file just created (empty) at path with file's records at their positions and
// its counts: on SQLite in a transaction of its own, on the server inside the one open.
int16_t writeSqlite(const Copy& file, const std::string& path);
int16_t writeServer(const Copy& file, const std::string& path);
// Whether the data file at path, on the engine in use, holds what file holds: the same
// statistics block and the same records at the same positions in every key's order. 0 and
// same set, or the status that stopped the reading.
int16_t sameAs(const Copy& file, const std::string& path, bool& same);

}  // namespace talmidor::migration
