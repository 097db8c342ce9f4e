#pragma once
// The form of a backup that either engine can restore: per data file, its name, its Stat block
// (the definition with the counts) and its records in position order; beside them a manifest
// naming every file with its number of records and the SHA-256 of its backup content, and
// the SHA-256 of the manifest itself. Everything is checked before a restore changes a file.
//
// A file's content: "talmidor backup file 1\n", the name and "\n", then little-endian: the
// block's length (4 bytes) and the block, the number of records (4), and per record its
// position (4), its length (2) and its bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_definition.h"

namespace talmidor {

struct BackupRecord {
  uint32_t position = 0;
  std::string data;
};

struct BackupFile {
  std::string name;   // in the DADES directory
  std::string block;  // as Stat gives it
  FileDefinition definition;
  std::vector<BackupRecord> records;  // in position order
};

std::string encodeBackupFile(const BackupFile& file);
// Reads content made by encodeBackupFile for the file named name. False with what is wrong
// in fault: another file's name, a definition that is no definition, a record of another
// length, positions out of order, content cut short or running on.
bool decodeBackupFile(std::string_view content, const std::string& name, BackupFile& file,
                      std::string& fault);

struct ManifestEntry {
  std::string name;
  uint64_t records = 0;
  std::string sha256;  // of the file's backup content
};

// The manifest's name in a backup directory.
inline constexpr const char* kManifestName = "MANIFEST";

std::string encodeManifest(const std::vector<ManifestEntry>& entries);
// False with what is wrong in fault (a line that is not one, a checksum that does not match).
bool parseManifest(const std::string& text, std::vector<ManifestEntry>& entries,
                   std::string& fault);

}  // namespace talmidor
