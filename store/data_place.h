#pragma once
// Where an installation's data files are once `keyedfile migrate` has moved them, and what of a
// server's connection string may be shown or written into settings.

#include <string>
#include <vector>

#include "store/engine_selection.h"

namespace talmidor {

// What an administrator may read of a libpq connection string (key=value pairs or a
// postgresql:// address): "host H port P database D", each taken from the string or else from
// PGHOST, PGPORT and PGDATABASE ("(default)" when neither says). Never a password.
std::string describeConnectionTarget(const std::string& connection);
// The connection string less its password (password=..., or the one in a postgresql://
// address), to be written into settings or shown; the rest as it was.
std::string connectionWithoutPassword(const std::string& connection);

// Where an installation's data files are, as `keyedfile migrate` leaves it written in the
// mark file kDataPlaceMark of the installation's root: the engine (and on a server, the
// connection without its password, and the schema), when they went there, and the data
// files' own names (relative to the root) for a migration back.
inline constexpr const char* kDataPlaceMark = "DadesMogudes.ini";
struct DataPlace {
  StoreChoice where;
  std::string since;               // "YYYY-MM-DD HH:MM:SS"
  std::vector<std::string> names;  // e.g. "DADES/TVRebut.dat"
};
// False when root (a host path ending in "/") holds no mark: the data files are wherever the
// settings say, as always.
bool readDataPlace(const std::string& root, DataPlace& place);
// Writes the mark whole (a new file renamed into place). False, the old mark kept, on failure.
bool writeDataPlace(const std::string& root, const DataPlace& place);
// Where the data are, for a message: "the PostgreSQL server host H port P database D, schema
// S" or "the SQLite files in ROOT/DADES".
std::string describeDataPlace(const std::string& root, const StoreChoice& where);
// "" when the installation at root has no mark or choice uses the engine (and on a server, the
// database and schema) the mark names; otherwise describeDataPlace of the mark: the data are
// there, and choice would find none of them and make fresh, empty files.
std::string dataPlaceConflict(const std::string& root, const StoreChoice& choice);

}  // namespace talmidor
