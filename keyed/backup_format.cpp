/*
 * Writes and reads the backup content of one data file, and the manifest that names all of them.
 * encodeBackupFile lays out the magic line, the name line, the block and the records, using
 * putNumber for little-endian numbers. decodeBackupFile walks the same layout with Reader, which
 * hands out views into the content and refuses to read past its end. It parses the block with
 * parseCreationBlock first, because decodeRecords needs the record length it yields. The manifest
 * is text ending in an "end" line that holds the SHA-256 hex of everything before it, and
 * parseManifest checks that line before anything else.
 */
#include "keyed/backup_format.h"

#include <sstream>

#include "keyed/sha256.h"

namespace talmidor {

namespace {

// The two magic lines differ, so a manifest is refused as a file's backup and the reverse.
constexpr std::string_view kFileMagic = "talmidor backup file 1\n";
constexpr std::string_view kManifestMagic = "talmidor backup 1\n";

// Lowest byte first: 258 in 2 bytes gives 0x02 then 0x01.
void putNumber(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads content from its start, never past its end.
class Reader {
 public:
  explicit Reader(std::string_view content) : rest_(content) {}
  bool number(uint64_t& value, int bytes) {
    if (rest_.size() < static_cast<size_t>(bytes)) return false;
    value = 0;
    // Builds the value from the highest byte down: bytes 0x02, 0x01 give (0x01 << 8) | 0x02 = 258.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(rest_[i]);
    rest_.remove_prefix(static_cast<size_t>(bytes));
    return true;
  }
  // out is a view into the content, valid only while the caller's content lives.
  bool bytes(std::string_view& out, size_t n) {
    if (rest_.size() < n) return false;
    out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }
  // A line with no '\n' fails; the newline is consumed but not returned.
  bool line(std::string_view& out) {
    size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return false;
    out = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return true;
  }
  size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

bool decodeRecords(Reader& in, BackupFile& file, std::string& fault) {
  uint64_t count = 0;
  if (!in.number(count, 4)) {
    fault = "cut short before the number of records";
    return false;
  }
  const size_t length = file.definition.recordLength;
  // Each record needs 4 + 2 + length bytes, so more than left / (6 + length) records cannot fit.
  // With length 8 and 30 bytes left, that is at most 2. Checking this before reserve keeps a huge
  // count from allocating.
  if (count > in.left() / (6 + length)) {
    fault = "cut short: " + std::to_string(count) + " records do not fit what is left";
    return false;
  }
  file.records.clear();
  file.records.reserve(count);
  uint32_t last = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t position = 0, size = 0;
    std::string_view data;
    // The size comes from 2 bytes, so at most 65535, and must then match the definition's length.
    if (!in.number(position, 4) || !in.number(size, 2) || !in.bytes(data, size)) {
      fault = "cut short in record " + std::to_string(i + 1);
      return false;
    }
    if (size != length) {
      fault = "record " + std::to_string(i + 1) + " is " + std::to_string(size) +
              " bytes, the definition says " + std::to_string(length);
      return false;
    }
    // Positions must strictly rise; last starts at 0, so position 0 and repeated positions are
    // both refused.
    if (position <= last) {
      fault = "record " + std::to_string(i + 1) + " is out of position order";
      return false;
    }
    last = static_cast<uint32_t>(position);
    file.records.push_back({last, std::string(data)});
  }
  // Bytes left after the counted records make the content refused rather than ignored.
  if (in.left() != 0) {
    fault = std::to_string(in.left()) + " bytes after the last record";
    return false;
  }
  return true;
}

}  // namespace

std::string encodeBackupFile(const BackupFile& file) {
  std::string out(kFileMagic);
  out += file.name + "\n";
  putNumber(out, file.block.size(), 4);
  out += file.block;
  putNumber(out, file.records.size(), 4);
  for (const BackupRecord& r : file.records) {
    putNumber(out, r.position, 4);
    putNumber(out, r.data.size(), 2);
    out += r.data;
  }
  return out;
}

bool decodeBackupFile(std::string_view content, const std::string& name, BackupFile& file,
                      std::string& fault) {
  Reader in(content);
  std::string_view magic, stored, block;
  // Empty content gets its own message; anything else without the magic is "not a backup file".
  if (!in.bytes(magic, kFileMagic.size()) || magic != kFileMagic) {
    fault = content.empty() ? "empty" : "not a backup file of a data file";
    return false;
  }
  // The stored name must equal the expected name exactly; the message shows at most 60 characters
  // of it.
  if (!in.line(stored) || stored != name) {
    fault = "holds another data file (" + std::string(stored.substr(0, 60)) + ")";
    return false;
  }
  uint64_t size = 0;
  if (!in.number(size, 4) || !in.bytes(block, size)) {
    fault = "cut short in the definition";
    return false;
  }
  file.name = name;
  file.block = std::string(block);
  // The definition is parsed before the records, because decodeRecords checks each record against
  // its recordLength.
  if (int16_t s = parseCreationBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(),
                                     file.definition)) {
    fault = "its definition is refused with status " + std::to_string(s);
    return false;
  }
  return decodeRecords(in, file, fault);
}

std::string encodeManifest(const std::vector<ManifestEntry>& entries) {
  std::ostringstream body;
  body << kManifestMagic << "files " << entries.size() << "\n";
  for (const ManifestEntry& e : entries)
    body << e.sha256 << " " << e.records << " " << e.name << "\n";
  std::string text = body.str();
  // The checksum covers every byte before "end ", magic and count line included.
  return text + "end " + sha256Hex(text) + "\n";
}

bool parseManifest(const std::string& text, std::vector<ManifestEntry>& entries,
                   std::string& fault) {
  entries.clear();
  // rfind takes the last "end ". What follows it must be exactly "end ", the hex of the text
  // before it, and "\n".
  size_t endAt = text.rfind("end ");
  if (text.compare(0, kManifestMagic.size(), kManifestMagic) != 0 || endAt == std::string::npos ||
      text.compare(endAt, std::string::npos, "end " + sha256Hex(text.substr(0, endAt)) + "\n") !=
          0) {
    fault = "the manifest is damaged (its own checksum does not match)";
    return false;
  }
  // Only the body between the magic line and the end line is read as entries.
  std::istringstream in(text.substr(kManifestMagic.size(), endAt - kManifestMagic.size()));
  std::string word, line;
  size_t files = 0;
  if (!(in >> word >> files) || word != "files") {
    fault = "the manifest does not say how many files it names";
    return false;
  }
  // Discards the rest of the "files" line so the loop starts on the first entry.
  std::getline(in, line);
  while (std::getline(in, line)) {
    ManifestEntry e;
    std::istringstream fields(line);
    // Each line needs a 64-character hash, a count, one space, then a non-empty name without '/'.
    // The name runs to the end of the line, so it may hold spaces.
    if (!(fields >> e.sha256 >> e.records) || e.sha256.size() != 64 || fields.get() != ' ' ||
        !std::getline(fields, e.name) || e.name.empty() || e.name.find('/') != std::string::npos) {
      fault = "a line of the manifest is not one: " + line.substr(0, 80);
      return false;
    }
    entries.push_back(e);
  }
  // The number of lines read must equal the number the "files" line gave.
  if (entries.size() != files) {
    fault = "the manifest names " + std::to_string(entries.size()) + " files, not " +
            std::to_string(files);
    return false;
  }
  return true;
}

}  // namespace talmidor
