/*
 * ToolFile wraps the record manager's calls for the keyedfile tool around one position block.
 * Open, stat, path operations and key reads each pass fixed buffers to callRecordManager and
 * return its status. openWithDefinition opens the file, then reads the stat data and parses it
 * into the file's definition. close calls the record manager only after an open that succeeded.
 * refused writes a refused status for the administrator, with the store in use and a hint, and
 * returns that status as the tool's exit status.
 */
#include "keyed/tool_file.h"

#include <algorithm>
#include <ostream>

#include "store/data_place.h"
#include "store/engine_selection.h"
#include "store/record_manager.h"

namespace talmidor {

int16_t ToolFile::open(const std::string& path, int8_t mode) {
  // Names over 255 bytes are refused before the call, because the name's length is passed as a
  // uint8_t.
  if (path.size() > 255) return kStatusInvalidFileName;
  std::string name = path;
  uint32_t length = 0;
  int16_t status = callRecordManager(kOpOpen, block.data(), nullptr, length, name.data(),
                                     static_cast<uint8_t>(name.size()), mode);
  // open_ records whether the open succeeded, so that close calls the record manager only for a
  // file that is open.
  open_ = status == kStatusOk;
  return status;
}

int16_t ToolFile::openWithDefinition(const std::string& path, int8_t mode) {
  // Each step returns its own nonzero status, and the definition is parsed only from a stat that
  // succeeded.
  if (int16_t s = open(path, mode)) return s;
  std::string data;
  if (int16_t s = stat(data)) return s;
  return parseCreationBlock(reinterpret_cast<const uint8_t*>(data.data()), data.size(), definition);
}

void ToolFile::close() {
  if (!open_) return;
  uint32_t length = 0;
  callRecordManager(kOpClose, block.data(), nullptr, length, nullptr, 0, 0);
  open_ = false;
}

int16_t ToolFile::stat(std::string& data) {
  // Stat gets a 4096-byte buffer, which is cut to the length the record manager reports back.
  data.assign(4096, '\0');
  uint32_t length = static_cast<uint32_t>(data.size());
  int16_t status = callRecordManager(kOpStat, block.data(), data.data(), length, nullptr, 0, 0);
  data.resize(length);
  return status;
}

int16_t ToolFile::withPath(uint16_t operation, const std::string& path) {
  if (path.size() > 255) return kStatusInvalidFileName;
  std::string name = path;
  uint32_t length = 0;
  return callRecordManager(operation, block.data(), nullptr, length, name.data(),
                           static_cast<uint8_t>(name.size()), 0);
}

int16_t ToolFile::getEqual(uint16_t op, int keyNo, const std::string& value) {
  // The key buffer is always 255 bytes padded with NULs, but only the value's length (cut to 255)
  // is passed.
  const size_t size = std::min<size_t>(value.size(), 255);
  std::string key(255, '\0');
  key.replace(0, size, value.substr(0, size));
  std::string data(4096, '\0');
  uint32_t length = static_cast<uint32_t>(data.size());
  return callRecordManager(op, block.data(), data.data(), length, key.data(),
                           static_cast<uint8_t>(size), static_cast<int8_t>(keyNo));
}

namespace {

// What an administrator can do about a status, in a few words.
std::string whatToDo(int16_t status, bool onServer, bool rootKnown) {
  switch (status) {
    case kStatusFileNotFound:
      // When a file is not found on the server and no data root is known, the hint explains that
      // names are relative to the installation's root.
      if (onServer && !rootKnown) {
        return "no such data file; names on the server are relative to the installation's "
               "root: set ZUBROOT to it (the folder of Kelo.ini)";
      }
      return "no such data file: check its name and ZUBROOT";
    case kStatusFileExists:
      return "the data file exists already: remove it first or choose another name";
    case kStatusFileLocked:
      return "another program holds the file: stop it, or wait and try again";
    case kStatusRecordLocked:
      return "another user holds the record: try again later";
    case kStatusAccessDenied:
      return "this account may not do it: check the file's (or schema's) permissions";
    case kStatusNotADataFile:
      return "this is not a data file";
    case kStatusServerLost:
      return "the connection to the server was lost: check the server and run it again";
    case kStatusDiskFull:
      return "the disk is full: make room and run it again";
    case kStatusIoError:
      return "the file could not be read or written: check the disk";
    default:
      // Statuses without a hint give an empty string, and refused then ends the line after the
      // status.
      return "";
  }
}

}  // namespace

std::string engineInUse() {
  // Before any engine is selected, the store is named only in general words.
  if (!storeEngineSelected()) return "the data store";
  const StoreChoice& choice = selectedStoreChoice();
  if (engineKind(choice.engine) == EngineKind::Server) {
    // An empty schema is shown as talmidor.
    return "the PostgreSQL server " + describeConnectionTarget(choice.connection) + ", schema " +
           (choice.schema.empty() ? std::string("talmidor") : choice.schema);
  }
  return "SQLite";
}

int refused(std::ostream& err, const std::string& what, int16_t status) {
  const bool onServer =
      storeEngineSelected() && engineKind(selectedStoreChoice().engine) == EngineKind::Server;
  // For example: "keyedfile: create: status 59 on SQLite: the data file exists already: ...".
  err << "keyedfile: " << what << ": status " << status << " on " << engineInUse();
  std::string todo = whatToDo(status, onServer, !selectedStoreChoice().dataRoot.empty());
  if (!todo.empty()) err << ": " << todo;
  err << "\n";
  return status;
}

}  // namespace talmidor
