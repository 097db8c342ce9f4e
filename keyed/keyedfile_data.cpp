/*
 * Carries out keyedfile's data commands on one data file read through a field layout. Export walks
 * the file with get-first and get-next and writes each record as a CSV row. Import parses and
 * converts the whole CSV into fixed-length records before it writes any, then stores them all
 * inside one transaction. Delete finds a record by key and removes it; the shown form first turns
 * CSV-style key values into the key's bytes. openWithLayout is the shared first step for the
 * layout commands, so a bad layout stops the command before any record is read or written.
 */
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

// Any outcome of readRegularFile other than FileRead::ok counts as unreadable.
bool readText(const std::string& path, std::string& text) {
  return readRegularFile(path, text) == FileRead::ok;
}

// Opens the data file and reads its layout, checked against the record length.
int openWithLayout(ToolFile& file, const std::string& dataFile, const std::string& fieldsFile,
                   std::vector<LayoutField>& fields, std::ostream& err) {
  std::string text;
  // An unreadable layout file gives kToolFileError, not kDataError, and the data file is never
  // opened.
  if (!readText(fieldsFile, text)) {
    err << "keyedfile: cannot read " << fieldsFile << "\n";
    return kToolFileError;
  }
  std::vector<LayoutFault> faults;
  // The data file is opened only after the layout parses, because checkFieldLayout needs the
  // record length from the file's definition.
  if (parseFieldLayout(text, fields, faults)) {
    // A refused open returns the record manager's status through refused, before any layout fault
    // is printed.
    if (int16_t s = file.openWithDefinition(dataFile, kOpenNormal)) {
      return refused(err, "open " + dataFile, s);
    }
    checkFieldLayout(fields, file.definition.recordLength, faults);
  }
  // Every fault is printed, not just the first, and any fault gives kDataError even though the
  // file is open.
  for (const LayoutFault& f : faults)
    err << "keyedfile: " << fieldsFile << ": " << f.text() << "\n";
  return faults.empty() ? 0 : kDataError;
}

}  // namespace

int exportRecords(const std::string& dataFile, const std::string& fieldsFile, std::ostream& out,
                  std::ostream& err) {
  ToolFile file;
  std::vector<LayoutField> fields;
  if (int status = openWithLayout(file, dataFile, fieldsFile, fields, err)) return status;
  std::vector<std::string> values;
  for (const LayoutField& f : fields) values.push_back(f.name);
  // The header row is the layout's field names in layout order, which readImportText requires back
  // exactly.
  out << csvRecord(values);
  std::string data(4096, '\0');
  std::string key(255, '\0');
  uint16_t op = kOpGetFirst;
  for (;;) {
    uint32_t length = static_cast<uint32_t>(data.size());
    int16_t status =
        callRecordManager(op, file.block.data(), data.data(), length, key.data(), 255, 0);
    if (status == kStatusEndOfFile) break;
    // Rows already written to out stay there when a read is refused partway.
    if (status != kStatusOk) return refused(err, "read " + dataFile, status);
    std::string_view record(data.data(), length);
    values.clear();
    for (const LayoutField& f : fields) values.push_back(fieldText(f, record));
    out << csvRecord(values);
    // The last argument 0 keeps the walk on key 0, so rows come out in key 0 order.
    op = kOpGetNext;
  }
  out.flush();
  return 0;
}

namespace {

// A value as a refusal quotes it: the start of an overlong one, cut at a character boundary,
// and a control byte written as \xHH, so that what the line holds cannot act on the terminal.
std::string shownValue(const std::string& value) {
  // At most 40 bytes are quoted; the cut moves back over UTF-8 continuation bytes (10xxxxxx) so it
  // never splits a character.
  constexpr size_t kShown = 40;
  size_t end = std::min(value.size(), kShown);
  while (end < value.size() && end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80)
    --end;
  std::string shown = "\"";
  for (unsigned char c : value.substr(0, end)) {
    // Only bytes below 0x20 and 0x7F are escaped. Bytes at or above 0x80 pass through, so UTF-8
    // text shows as written; for example, ESC becomes \x1b.
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kDigits[] = "0123456789abcdef";
      shown += std::string("\\x") + kDigits[c >> 4] + kDigits[c & 0xF];
    } else {
      shown += static_cast<char>(c);
    }
  }
  shown += "\"";
  // For example, 300 'n' bytes show as 40 of them in quotes, followed by "... (300 bytes)".
  if (end < value.size()) shown += "... (" + std::to_string(value.size()) + " bytes)";
  return shown;
}

// Every parse refusal ends in "nothing imported": parsing finishes before any write, so this is
// true at every point it is called.
int badLine(std::ostream& err, int line, const std::string& what) {
  err << "keyedfile: line " << line << ": " << what << "; nothing imported\n";
  return kDataError;
}

std::string fieldName(const std::vector<LayoutField>& fields, size_t index) {
  // A value beyond the layout's fields is named by its 1-based position.
  return index < fields.size() ? fields[index].name : std::to_string(index + 1);
}

// The records the CSV text gives, each with the line it starts on, made from the header on.
struct ImportInput {
  std::vector<std::string> records;
  // Runs parallel to records: lines[i] is the line on which records[i] starts, used to name a
  // refused record.
  std::vector<int> lines;
};

// Parses every line and converts every value before returning, so the first bad value stops the
// import before the file is touched. It returns 0 with input filled, or kDataError.
int readImportText(const std::string& text, const std::vector<LayoutField>& fields,
                   size_t recordLength, ImportInput& input, std::ostream& err) {
  size_t at = 0;
  int line = 1;
  std::vector<std::string> values;
  CsvFault fault = CsvFault::None;
  // Empty text, or a first line with a CSV fault, is refused as a missing header.
  if (!nextCsvRecord(text, at, line, values, fault) || fault != CsvFault::None) {
    return badLine(err, 1, "the first line names the fields");
  }
  std::vector<std::string> names;
  for (const LayoutField& f : fields) names.push_back(f.name);
  // The header must be exactly the field names, with the same count and order; "code,name" against
  // five fields is refused.
  if (values != names)
    return badLine(err, 1, "the header does not name the layout's fields in order");
  for (;;) {
    // start is taken before the read because a quoted value can span lines, and errors name the
    // line the record starts on.
    const int start = line;
    if (!nextCsvRecord(text, at, line, values, fault)) break;
    if (fault != CsvFault::None) {
      // The faulty value is the last one nextCsvRecord put into values, so its index is size()-1.
      return badLine(err, start,
                     "field " + fieldName(fields, values.size() - 1) + ": " + csvFaultText(fault));
    }
    // A line with nothing on it reads as one empty value and is skipped, not counted as a record.
    if (values.size() == 1 && values[0].empty()) continue;  // a blank line
    if (values.size() != fields.size()) {
      return badLine(err, start,
                     std::to_string(values.size()) + " values for " +
                         std::to_string(fields.size()) + " fields");
    }
    // Each record starts as recordLength blanks and every field writes its own bytes into it.
    std::string record(recordLength, ' ');
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string error;
      if (!putFieldText(fields[i], values[i], record, error)) {
        return badLine(err, start,
                       "field " + fields[i].name + ": " + shownValue(values[i]) + " " + error);
      }
    }
    // Each stored record is exactly recordLength bytes, which insertRest depends on when it joins
    // them.
    input.records.push_back(std::move(record));
    input.lines.push_back(start);
  }
  return 0;
}

// Writes one record: with replace, over the record with the same key 0 value when there is
// one. updated tells which it was.
int16_t storeImported(ToolFile& file, std::string& record, bool replace, bool& updated) {
  // Returns the record manager's status; a status other than ok or key-not-found from the lookup
  // is returned without writing.
  updated = false;
  std::string key(255, '\0');
  // With replace on a file that has no keys, this falls through to a plain insert.
  if (replace && !file.definition.keys.empty()) {
    std::string value = extractKey(file.definition, 0, record);
    // The key 0 value is copied to the front of the buffer, and the lookup is given only its
    // length.
    key.replace(0, value.size(), value);
    std::string found(4096, '\0');
    uint32_t length = static_cast<uint32_t>(found.size());
    int16_t status = callRecordManager(kOpGetEqual, file.block.data(), found.data(), length,
                                       key.data(), static_cast<uint8_t>(value.size()), 0);
    if (status == kStatusOk) {
      length = static_cast<uint32_t>(record.size());
      updated = true;
      // Only a found match is updated, and updated is set before the call, so the caller counts it
      // as an update only when the status is ok.
      return callRecordManager(kOpUpdate, file.block.data(), record.data(), length, key.data(), 255,
                               0);
    }
    if (status != kStatusKeyNotFound) return status;
    key.assign(255, '\0');
  }
  uint32_t length = static_cast<uint32_t>(record.size());
  return callRecordManager(kOpInsert, file.block.data(), record.data(), length, key.data(), 255, 0);
}

// Inserts the records from index i on in one call, linear in their number on every engine;
// i becomes the index of a refused one, or the last.
int16_t insertRest(ToolFile& file, const ImportInput& input, size_t& i) {
  // The records are joined back to back; because all are recordLength bytes, one buffer carries
  // them all.
  std::string data;
  for (size_t j = i; j < input.records.size(); ++j) data += input.records[j];
  std::string key(255, '\0');
  uint32_t length = static_cast<uint32_t>(data.size());
  int16_t status =
      callRecordManager(kOpInsertMany, file.block.data(), data.data(), length, key.data(), 255, 0);
  // On success i becomes the last index, so the caller's ++i ends its loop; for example, 5 records
  // from 0 leave i at 4. On refusal the value returned in length is added to i, giving the index
  // of the refused record, whose line the caller reports.
  i = status == kStatusOk ? input.records.size() - 1 : i + length;
  return status;
}

// Writes every record in one transaction: all of them, or none when one is refused.
int storeAllImported(ToolFile& file, ImportInput& input, bool replace, std::ostream& out,
                     std::ostream& err) {
  // The transaction calls pass no buffers, so the in/out length is a zero that they can write.
  uint32_t none = 0;
  if (int16_t s = callRecordManager(kOpBeginTransaction, nullptr, nullptr, none, nullptr, 0, 0)) {
    return refused(err, "begin transaction", s);
  }
  size_t updated = 0;
  for (size_t i = 0; i < input.records.size(); ++i) {
    bool wasUpdate = false;
    // With replace each record needs its own lookup; without it one insertRest call takes them
    // all, so the loop runs once.
    int16_t status = replace ? storeImported(file, input.records[i], replace, wasUpdate)
                             : insertRest(file, input, i);
    if (status != kStatusOk) {
      // Aborting undoes every record written before the refused one in this transaction; the
      // abort's own status is not checked.
      callRecordManager(kOpAbortTransaction, nullptr, nullptr, none, nullptr, 0, 0);
      // The record manager's status itself becomes the exit status, for example
      // kStatusDuplicateKey.
      err << "keyedfile: line " << input.lines[i] << ": the record is refused with status "
          << status << (status == kStatusDuplicateKey ? " (a key value that is there already)" : "")
          << "; nothing imported\n";
      return status;
    }
    if (wasUpdate) ++updated;
  }
  // A refused commit is also reported as nothing imported.
  if (int16_t s = callRecordManager(kOpEndTransaction, nullptr, nullptr, none, nullptr, 0, 0)) {
    return refused(err, "end transaction; nothing imported", s);
  }
  // Inserted is the count less the updates; for example, "1,Uno" on an existing key 1 and "2,Dos"
  // give 2 records, 1 inserted and 1 updated.
  const size_t count = input.records.size();
  out << "imported " << count << " records (" << count - updated << " inserted, " << updated
      << " updated)\n";
  return 0;
}

}  // namespace

int importRecords(const std::string& dataFile, const std::string& fieldsFile, bool replace,
                  std::istream& in, std::ostream& out, std::ostream& err) {
  ToolFile file;
  std::vector<LayoutField> fields;
  if (int status = openWithLayout(file, dataFile, fieldsFile, fields, err)) return status;
  // All of in is read before parsing, because nextCsvRecord works on the whole text.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ImportInput input;
  if (int status = readImportText(text, fields, file.definition.recordLength, input, err)) {
    return status;
  }
  // The ToolFile opened by openWithLayout stays open until storing ends, and the transaction calls
  // use it.
  return storeAllImported(file, input, replace, out, err);
}

int deleteRecord(const std::string& dataFile, int keyNo, const std::string& value,
                 std::ostream& out, std::ostream& err) {
  ToolFile file;
  if (int16_t s = file.openWithDefinition(dataFile, kOpenNormal)) {
    return refused(err, "open " + dataFile, s);
  }
  // getEqual finds the record by the raw key bytes in value; a status such as kStatusKeyNotFound
  // becomes the exit status.
  int16_t status = file.getEqual(kOpGetEqual, keyNo, value);
  if (status != kStatusOk) return refused(err, "find the record", status);
  uint32_t length = 0;
  // The delete is given no data or key buffer, so it acts on the record that getEqual just
  // positioned the block on.
  status = callRecordManager(kOpDelete, file.block.data(), nullptr, length, nullptr, 0,
                             static_cast<int8_t>(keyNo));
  if (status != kStatusOk) return refused(err, "delete the record", status);
  out << "deleted 1 record\n";
  return 0;
}

namespace {

// The layout's fields that hold key keyNo, one per segment in segment order; empty (with a
// message) when a segment is not exactly one field.
std::vector<LayoutField> keyFields(const FileDefinition& definition, int keyNo,
                                   const std::vector<LayoutField>& fields, std::string& error) {
  std::vector<LayoutField> found;
  // keyNo must already be a valid index into keys; deleteShownRecord checks this before calling.
  for (const SegmentSpec& segment : definition.keys[static_cast<size_t>(keyNo)].segments) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](const LayoutField& f) {
      // Segment positions count from 1 and field offsets from 0. For example, segment 1 of length
      // 2 matches a field at offset 0 of length 2, but not one at offset 0 of length 3.
      return f.offset + 1 == segment.position && f.length == segment.length;
    });
    if (it == fields.end()) {
      error = "no field of the layout is the key's segment at byte " +
              std::to_string(segment.position - 1) + " (" + std::to_string(segment.length) +
              " bytes): give the value in hexadecimal with --value alone";
      // Any unmatched segment empties the whole result, which the caller takes as the error
      // signal.
      return {};
    }
    found.push_back(*it);
  }
  return found;
}

}  // namespace

int deleteShownRecord(const std::string& dataFile, int keyNo, const std::string& shown,
                      const std::string& fieldsFile, std::ostream& out, std::ostream& err) {
  std::vector<LayoutField> fields;
  FileDefinition definition;
  {
    ToolFile file;
    if (int status = openWithLayout(file, dataFile, fieldsFile, fields, err)) return status;
    definition = file.definition;
  }
  // A key number outside the definition is refused with kStatusInvalidKeyNumber before the layout
  // is searched.
  if (keyNo < 0 || static_cast<size_t>(keyNo) >= definition.keys.size()) {
    return refused(err, "find key " + std::to_string(keyNo) + " of " + dataFile,
                   kStatusInvalidKeyNumber);
  }
  std::string error;
  std::vector<LayoutField> parts = keyFields(definition, keyNo, fields, error);
  if (parts.empty()) {
    err << "keyedfile: " << fieldsFile << ": " << error << "\n";
    return kDataError;
  }
  // A key of several segments is given as their values separated by commas, as export
  // writes them.
  std::vector<std::string> values;
  size_t at = 0;
  int line = 1;
  CsvFault fault = CsvFault::None;
  // The newline completes the single line for nextCsvRecord; its return value is ignored because
  // the value count checked below covers an empty result.
  std::string text = shown + "\n";
  nextCsvRecord(text, at, line, values, fault);
  // For example, "2,3" for a one-segment key gives 2 values for 1 field and is refused.
  if (fault != CsvFault::None || values.size() != parts.size()) {
    err << "keyedfile: the value " << shownValue(shown) << " is not " << parts.size()
        << " value(s) separated by commas, as export writes key " << keyNo << "\n";
    return kDataError;
  }
  // The values are put into a blank record so that extractKey can take the key's bytes from their
  // places; "0002" for key 0 gives the same bytes that a raw --value of 8082 names.
  std::string record(definition.recordLength, ' ');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!putFieldText(parts[i], values[i], record, error)) {
      err << "keyedfile: field " << parts[i].name << ": " << shownValue(values[i]) << " " << error
          << "\n";
      return kDataError;
    }
  }
  return deleteRecord(dataFile, keyNo, extractKey(definition, keyNo, record), out, err);
}

}  // namespace talmidor
