#pragma once
// A data file as keyedfile's commands hold it: opened on the record manager's entry point and
// closed when it goes, with the calls the commands make on it.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "store/file_definition.h"

namespace talmidor {

class ToolFile {
 public:
  ToolFile() = default;
  ToolFile(const ToolFile&) = delete;
  ToolFile& operator=(const ToolFile&) = delete;
  ~ToolFile() { close(); }

  int16_t open(const std::string& path, int8_t mode);
  // Opens the file and reads its definition into definition.
  int16_t openWithDefinition(const std::string& path, int8_t mode);
  void close();
  // The Stat block: the creation block with the counts.
  int16_t stat(std::string& block);
  // A call with a path in the key buffer (Copy To, Copy From).
  int16_t withPath(uint16_t operation, const std::string& path);
  // Get Equal (op, with any lock bias) of the record whose key keyNo holds value's bytes.
  int16_t getEqual(uint16_t op, int keyNo, const std::string& value);

  std::array<uint8_t, 128> block{};
  FileDefinition definition;  // read by openWithDefinition

 private:
  bool open_ = false;
};

// The engine in use, for messages: "SQLite", or "the PostgreSQL server host H port P database
// D, schema S" (never a password).
std::string engineInUse();
// Says that the record manager refused what, on which engine, and what to do about it, and
// gives its status as the exit status.
int refused(std::ostream& err, const std::string& what, int16_t status);

}  // namespace talmidor
