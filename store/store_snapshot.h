#pragma once
// One transaction over every data file of the process, for the tools that must see or change
// an installation as a whole: a backup reads every file as one moment saw them, a restore
// replaces every file or none. Only the server engine can do this (all files live in one
// database); on SQLite files each file is a database of its own, and these calls answer 1.
// Between begin and end no other transaction may begin (37).

#include <cstdint>
#include <string>
#include <vector>

namespace talmidor {

// Every read from now on sees the data as of this moment (a read-only repeatable-read
// transaction): writes in it fail. Ended by endStoreTransaction.
int16_t beginReadSnapshot();
// Every create and write from now on is kept or undone together by endStoreTransaction.
int16_t beginStoreTransaction();
// Commits (or rolls back) what began. 39 when nothing began.
int16_t endStoreTransaction(bool commit);

// The names of the data files the server holds (relative to the data root, case-folded), in
// order. 1 on SQLite files, whose data files are found on the disk.
int16_t serverDataFiles(std::vector<std::string>& names);

}  // namespace talmidor
