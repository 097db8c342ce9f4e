#pragma once
// Moving an installation's data files between the engines (SQLite files beside the program, a
// PostgreSQL server), all or none: each data file is copied whole (its creation block, its
// records at their positions, the last position given and the counts) and checked on the
// other side before the installation is told to use it.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "store/engine_selection.h"

namespace talmidor {

struct MigrationPlan {
  std::string root;    // the installation's root, a host path ending in "/"
  StoreChoice source;  // where the data files are now
  StoreChoice target;  // where they go
  std::string stamp;   // "YYYYMMDD-HHMMSS": names the folder the SQLite sources move to
  std::string since;   // "YYYY-MM-DD HH:MM:SS": written into the mark
  // Points the installation at the target (Kelo.ini [Dades]); false when it could not, and
  // then the migration is undone.
  std::function<bool()> configure;
};

// Moves the installation's data files (SQLite: the data files under root's DADES; a server:
// its schema's catalogue) to the target, in these steps:
//  1. every source is opened exclusively and read (85: a program still has one open);
//  2. the copies are made and checked: on a server in one transaction, so that an interrupted
//     run leaves nothing there; SQLite copies in the folder "DADES/.migrating",
//     each renamed into place once all are checked. A copy already at the target that holds
//     exactly the source's records (left by an interrupted run) is kept; one that differs
//     stops the move (59);
//  3. the mark (kDataPlaceMark) and then plan.configure name the target; when either fails,
//     the old mark comes back and the copies this run made are removed;
//  4. SQLite sources are moved into "DADES.sqlite-<stamp>" beside DADES (a server's stay in
//     its schema, which the mark keeps the programs from using).
// Until step 3 has ended the installation stays on the source, as it was, so a run stopped at
// any point (killed, the server lost) can be run again. Progress goes to out; every problem to
// err, naming the file, the engine (a server by host, port and database, never a password)
// and what to do. 0, or the status that stopped the move.
int16_t migrateInstallation(const MigrationPlan& plan, std::ostream& out, std::ostream& err);

// For tests: called with the name of each step as it is reached ("read", "copied",
// "committed", "placed", "marked", "configured", "retired"); returning false abandons the
// move there as a killed process would (nothing undone, nothing closed).
void setMigrationStepHook(std::function<bool(const std::string& step)> hook);

}  // namespace talmidor
