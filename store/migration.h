#pragma once
// Moving an installation's data files between the engines (SQLite files beside the program, a
// PostgreSQL server): each data file is copied whole, its creation block, its records at their
// positions, the last position given and the counts, and checked on the other side.

#include <cstdint>
#include <ostream>
#include <string>

#include "store/engine_selection.h"

namespace talmidor {

// Copies every data file that source holds for the installation at root (SQLite: the data
// files found under root; a server: its schema's catalogue) to target. Every source is opened
// exclusively before anything is written (85 stops the move then, 59 a data file the target
// has already). Each copy is checked: the same statistics block and the same records at the
// same positions in the order of every key. SQLite sources are kept, renamed
// "<file>.migrated"; a server's stay where they are. Progress and problems go to log. 0, or the
// status that stopped the move.
int16_t migrateInstallation(const std::string& root, const StoreChoice& source,
                            const StoreChoice& target, std::ostream& log);

}  // namespace talmidor
