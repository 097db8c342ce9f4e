#include "keyed/tool_file.h"

#include <algorithm>
#include <ostream>

#include "store/record_manager.h"

namespace talmidor {

int16_t ToolFile::open(const std::string& path, int8_t mode) {
  if (path.size() > 255) return kStatusInvalidFileName;
  std::string name = path;
  uint32_t length = 0;
  int16_t status = callRecordManager(kOpOpen, block.data(), nullptr, length, name.data(),
                                     static_cast<uint8_t>(name.size()), mode);
  open_ = status == kStatusOk;
  return status;
}

int16_t ToolFile::openWithDefinition(const std::string& path, int8_t mode) {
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
  const size_t size = std::min<size_t>(value.size(), 255);
  std::string key(255, '\0');
  key.replace(0, size, value.substr(0, size));
  std::string data(4096, '\0');
  uint32_t length = static_cast<uint32_t>(data.size());
  return callRecordManager(op, block.data(), data.data(), length, key.data(),
                           static_cast<uint8_t>(size), static_cast<int8_t>(keyNo));
}

int refused(std::ostream& err, const std::string& what, int16_t status) {
  err << "keyedfile: " << what << ": status " << status << "\n";
  return status;
}

}  // namespace talmidor
