#pragma once
// The store engine on a PostgreSQL server, for installations whose operators work at several
// machines. It behaves as the SQLite engine does through the record manager's entry point.
//
// Layout, per schema: talmidor_files, the catalogue of data files (id, name, creation block,
// number of records, last position given, distinct values per key), and one table per data
// file, f<id>: pos (never given twice), data, and the collation form of every key k0, k1, ...
// (NULL for a null key), with an index on (k<n>, pos) per key and a unique index on k<n> for
// a key without duplicates. A data file is named by its path relative to the data root,
// case-folded, so that machines may mount the installation at different places.
//
// Round trips decide the speed over a network, so a handle reads ahead: a search fetches a
// few records past the one found, a run of Get Next (or Get Previous) fetches growing batches
// (keyset pagination on (key, position)), and the definition and the counts are kept. What
// was read ahead is dropped on any write by this process, on a change of key or direction,
// and once it is older than the SQLite engine's freshness limit.
//
// Locks are session-level advisory locks of the process's connection: (table, 0) for the file
// (shared for a normal open, exclusive for an exclusive one) and (table, position) for a
// record, where table is the data table's identifier in the database. The server drops them
// when the holder's connection ends. They stack inside one connection, so a table in the
// process answers conflicts between handles of this process.

#include <cstdint>
#include <string>

#include "store/store_engine.h"

namespace talmidor {

class ServerEngine : public StoreEngine {
 public:
  int16_t create(const std::string& path, const FileDefinition& definition,
                 bool overwrite) override;
  int16_t open(const std::string& path, OpenMode mode, std::unique_ptr<StoreFile>& file) override;

  // Names are taken relative to this directory.
  void setDataRoot(const std::string& root) { dataRoot_ = root; }
  // The name on the server of the data file at path.
  std::string nameOf(const std::string& path) const;

 private:
  std::string dataRoot_;
};

// How many records a search for a key reads ahead; a search for a place in the key's order
// (greater, less, first, last) starts a browse, such as a lookup list's page, and reads ahead
// as much as a first step does. Then the first and largest batch of a run of steps.
constexpr int kSearchBatch = 8;
constexpr int kFirstStepBatch = 32;
constexpr int kLargestStepBatch = 512;

}  // namespace talmidor
