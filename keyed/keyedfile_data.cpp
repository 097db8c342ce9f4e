#include "keyed/keyedfile_data.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "keyed/field_layout.h"
#include "keyed/tool_file.h"
#include "platform/files.h"
#include "store/file_definition.h"
#include "store/record_manager.h"

namespace talmidor {

namespace fs = std::filesystem;

namespace {

bool readText(const std::string& path, std::string& text) {
  return readRegularFile(path, text) == FileRead::ok;
}

// Opens the data file and reads its layout, checked against the record length.
int openWithLayout(ToolFile& file, const std::string& dataFile, const std::string& fieldsFile,
                   std::vector<LayoutField>& fields, std::ostream& err) {
  std::string text;
  if (!readText(fieldsFile, text)) {
    err << "keyedfile: cannot read " << fieldsFile << "\n";
    return kToolFileError;
  }
  std::vector<LayoutFault> faults;
  if (parseFieldLayout(text, fields, faults)) {
    if (int16_t s = file.openWithDefinition(dataFile, kOpenNormal)) {
      return refused(err, "open " + dataFile, s);
    }
    checkFieldLayout(fields, file.definition.recordLength, faults);
  }
  for (const LayoutFault& f : faults)
    err << "keyedfile: " << fieldsFile << ": " << f.text() << "\n";
  return faults.empty() ? 0 : kDataError;
}

bool isDataFileName(const std::string& name) {
  for (const char* suffix : {"-lock", "-wal", "-shm", "-journal"}) {
    std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      return false;
    }
  }
  return name.find(".new-") == std::string::npos && name[0] != '.';
}

// The data files of a DADES directory, by name.
std::vector<std::string> dataFilesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::directory_iterator(directory, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (it->is_regular_file() && isDataFileName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int exportRecords(const std::string& dataFile, const std::string& fieldsFile, std::ostream& out,
                  std::ostream& err) {
  ToolFile file;
  std::vector<LayoutField> fields;
  if (int status = openWithLayout(file, dataFile, fieldsFile, fields, err)) return status;
  std::vector<std::string> values;
  for (const LayoutField& f : fields) values.push_back(f.name);
  out << csvRecord(values);
  std::string data(4096, '\0');
  std::string key(255, '\0');
  uint16_t op = kOpGetFirst;
  for (;;) {
    uint32_t length = static_cast<uint32_t>(data.size());
    int16_t status =
        callRecordManager(op, file.block.data(), data.data(), length, key.data(), 255, 0);
    if (status == kStatusEndOfFile) break;
    if (status != kStatusOk) return refused(err, "read " + dataFile, status);
    std::string_view record(data.data(), length);
    values.clear();
    for (const LayoutField& f : fields) values.push_back(fieldText(f, record));
    out << csvRecord(values);
    op = kOpGetNext;
  }
  out.flush();
  return 0;
}

int importRecords(const std::string& dataFile, const std::string& fieldsFile, bool replace,
                  std::istream& in, std::ostream& out, std::ostream& err) {
  ToolFile file;
  std::vector<LayoutField> fields;
  if (int status = openWithLayout(file, dataFile, fieldsFile, fields, err)) return status;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  int line = 1;
  std::vector<std::string> values;
  bool malformed = false;
  auto bad = [&](int where, const std::string& what) {
    err << "keyedfile: line " << where << ": " << what << "; nothing imported\n";
    return kDataError;
  };
  int start = line;
  if (!nextCsvRecord(text, at, line, values, malformed) || malformed) {
    return bad(start, "the first line names the fields");
  }
  std::vector<std::string> names;
  for (const LayoutField& f : fields) names.push_back(f.name);
  if (values != names) return bad(start, "the header does not name the layout's fields in order");

  const size_t recordLength = file.definition.recordLength;
  std::vector<std::string> records;
  std::vector<int> lines;
  for (;;) {
    start = line;
    if (!nextCsvRecord(text, at, line, values, malformed)) break;
    if (malformed) return bad(start, "a quoted value is not closed");
    if (values.size() == 1 && values[0].empty()) continue;  // a blank line
    if (values.size() != fields.size()) {
      return bad(start, std::to_string(values.size()) + " values for " +
                            std::to_string(fields.size()) + " fields");
    }
    std::string record(recordLength, ' ');
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string error;
      if (!putFieldText(fields[i], values[i], record, error)) {
        return bad(start, "field " + fields[i].name + ": \"" + values[i] + "\" " + error);
      }
    }
    records.push_back(record);
    lines.push_back(start);
  }

  uint32_t none = 0;
  if (int16_t s = callRecordManager(kOpBeginTransaction, nullptr, nullptr, none, nullptr, 0, 0)) {
    return refused(err, "begin transaction", s);
  }
  size_t inserted = 0, updated = 0;
  std::string key(255, '\0');
  std::string found(4096, '\0');
  for (size_t i = 0; i < records.size(); ++i) {
    std::string& record = records[i];
    int16_t status = kStatusKeyNotFound;
    if (replace && !file.definition.keys.empty()) {
      std::string value = extractKey(file.definition, 0, record);
      key.assign(255, '\0');
      key.replace(0, value.size(), value);
      uint32_t length = static_cast<uint32_t>(found.size());
      status = callRecordManager(kOpGetEqual, file.block.data(), found.data(), length, key.data(),
                                 static_cast<uint8_t>(value.size()), 0);
      if (status == kStatusOk) {
        length = static_cast<uint32_t>(record.size());
        status = callRecordManager(kOpUpdate, file.block.data(), record.data(), length, key.data(),
                                   255, 0);
        if (status == kStatusOk) ++updated;
      } else if (status != kStatusKeyNotFound) {
        // reported below
      }
    }
    if (status == kStatusKeyNotFound) {
      uint32_t length = static_cast<uint32_t>(record.size());
      key.assign(255, '\0');
      status = callRecordManager(kOpInsert, file.block.data(), record.data(), length, key.data(),
                                 255, 0);
      if (status == kStatusOk) ++inserted;
    }
    if (status != kStatusOk) {
      callRecordManager(kOpAbortTransaction, nullptr, nullptr, none, nullptr, 0, 0);
      err << "keyedfile: line " << lines[i] << ": the record is refused with status " << status
          << (status == kStatusDuplicateKey ? " (a key value that is there already)" : "")
          << "; nothing imported\n";
      return status;
    }
  }
  if (int16_t s = callRecordManager(kOpEndTransaction, nullptr, nullptr, none, nullptr, 0, 0)) {
    return refused(err, "end transaction; nothing imported", s);
  }
  out << "imported " << records.size() << " records (" << inserted << " inserted, " << updated
      << " updated)\n";
  return 0;
}

int deleteRecord(const std::string& dataFile, int keyNo, const std::string& value,
                 std::ostream& out, std::ostream& err) {
  ToolFile file;
  if (int16_t s = file.openWithDefinition(dataFile, kOpenNormal)) {
    return refused(err, "open " + dataFile, s);
  }
  int16_t status = file.getEqual(kOpGetEqual, keyNo, value);
  if (status != kStatusOk) return refused(err, "find the record", status);
  uint32_t length = 0;
  status = callRecordManager(kOpDelete, file.block.data(), nullptr, length, nullptr, 0,
                             static_cast<int8_t>(keyNo));
  if (status != kStatusOk) return refused(err, "delete the record", status);
  out << "deleted 1 record\n";
  return 0;
}

int backupInstallation(const std::string& root, const std::string& dest, std::ostream& out,
                       std::ostream& err) {
  const std::string from = (fs::path(root) / "DADES").string() + "/";
  const std::string to = (fs::path(dest) / "DADES").string() + "/";
  std::vector<std::string> names = dataFilesIn(from);
  if (names.empty()) {
    err << "keyedfile: no data files in " << from << "\n";
    return kToolFileError;
  }
  std::error_code error;
  fs::create_directories(to, error);
  if (error) {
    err << "keyedfile: cannot make " << to << "\n";
    return kToolFileError;
  }
  size_t copied = 0;
  for (const std::string& name : names) {
    ToolFile file;
    int16_t status = file.openWithDefinition(from + name, kOpenReadOnly);
    if (status == kStatusNotADataFile) {
      out << "skipped " << name << " (not a data file)\n";
      continue;
    }
    if (status != kStatusOk) return refused(err, "open " + from + name, status);
    if (int16_t s = file.withPath(kOpCopyTo, to + name)) return refused(err, "copy " + name, s);
    ++copied;
  }
  out << "backed up " << copied << " data files into " << to << "\n";
  return 0;
}

int restoreInstallation(const std::string& backup, const std::string& root, std::ostream& out,
                        std::ostream& err) {
  const std::string from = (fs::path(backup) / "DADES").string() + "/";
  const std::string to = (fs::path(root) / "DADES").string() + "/";
  std::vector<std::string> names = dataFilesIn(from);
  if (names.empty()) {
    err << "keyedfile: no data files in " << from << "\n";
    return kToolFileError;
  }
  // Every file is held exclusively before any is changed: one still open elsewhere (85)
  // refuses the whole restore.
  std::vector<std::unique_ptr<ToolFile>> targets;
  for (const std::string& name : names) {
    auto target = std::make_unique<ToolFile>();
    int16_t status = target->openWithDefinition(to + name, kOpenExclusive);
    if (status == kStatusFileNotFound) {
      // Missing from the installation: made from the backup's own definition.
      ToolFile source;
      if (int16_t s = source.openWithDefinition(from + name, kOpenReadOnly)) {
        return refused(err, "open " + from + name, s);
      }
      std::string block = creationBlock(source.definition);
      std::string path = to + name;
      std::array<uint8_t, 128> pb{};
      uint32_t length = static_cast<uint32_t>(block.size());
      status = callRecordManager(kOpCreate, pb.data(), block.data(), length, path.data(),
                                 static_cast<uint8_t>(path.size()), kCreateNoOverwrite);
      if (status == kStatusOk) status = target->openWithDefinition(to + name, kOpenExclusive);
    }
    if (status != kStatusOk) {
      err << "keyedfile: " << to << name << " cannot be held alone (status " << status
          << (status == kStatusFileLocked ? ": it is open, stop the program first" : "")
          << "); nothing restored\n";
      return status;
    }
    targets.push_back(std::move(target));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (int16_t s = targets[i]->withPath(kOpCopyFrom, from + names[i])) {
      return refused(err, "restore " + names[i], s);
    }
  }
  out << "restored " << names.size() << " data files into " << to << "\n";
  return 0;
}

}  // namespace talmidor
