#pragma once
// keyedfile's commands on the data of an installation: export and import as CSV through a
// field layout file, delete by key, and backup and restore of every data file. All of them
// go through the record manager's entry point, so they work on whatever engine is behind it.

#include <iosfwd>
#include <string>

namespace talmidor {

// Exit statuses beside the record manager's: the input (CSV, layout) is wrong.
constexpr int kDataError = 65;
// A file the tool itself reads or writes (not a data file) cannot be used.
constexpr int kToolFileError = 2;

// Every record in key 0 order as CSV (UTF-8, a header row of the field names).
int exportRecords(const std::string& dataFile, const std::string& fieldsFile, std::ostream& out,
                  std::ostream& err);
// Reads that CSV back: each record inserted, or with replace the record with the same key 0
// value updated (inserted when there is none). All or nothing: the first bad value (named by
// its line and field) or refused record undoes the whole import.
int importRecords(const std::string& dataFile, const std::string& fieldsFile, bool replace,
                  std::istream& in, std::ostream& out, std::ostream& err);
// Deletes the record whose key keyNo holds the value (its bytes).
int deleteRecord(const std::string& dataFile, int keyNo, const std::string& value,
                 std::ostream& out, std::ostream& err);
// The same, the value given as export shows the fields that hold the key (a key of several
// segments as their values separated by commas), through the field layout file.
int deleteShownRecord(const std::string& dataFile, int keyNo, const std::string& shown,
                      const std::string& fieldsFile, std::ostream& out, std::ostream& err);
// Backs up every data file under root/DADES into dest (dest/DADES and a manifest of counts
// and checksums), all as one moment saw them, while operators keep working; the files are
// readable by the group of root/DADES only. Restorable onto either engine.
int backupInstallation(const std::string& root, const std::string& dest, std::ostream& out,
                       std::ostream& err);
// Checks a whole backup (manifest, counts, checksums, each file's definition and records):
// 0, or kDataError with every fault on err.
int verifyBackup(const std::string& backup, std::ostream& out, std::ostream& err);
// Puts the data files of a backup back under root/DADES: the whole backup is checked first
// (kDataError, nothing changed), every file is then held alone (85 while one is open, nothing
// changed), and every file is replaced or none.
int restoreInstallation(const std::string& backup, const std::string& root, std::ostream& out,
                        std::ostream& err);

}  // namespace talmidor
