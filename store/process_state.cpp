/*
 * Keeps the process's one StoreProcessState, reached through storeProcessState(), and tells
 * whether it holds no record-manager transaction, no exclusive file lock and no record lock on the
 * server.
 */
#include "store/process_state.h"

namespace talmidor {

namespace {

StoreProcessState theStoreProcessState;

}  // namespace

bool StoreProcessState::holdsOnlySharedServerLocks() const {
  if (recordManager.inTransaction) return false;
  for (const auto& [key, locks] : serverLocks) {
    if (locks.exclusive || !locks.records.empty()) return false;
  }
  return true;
}

StoreProcessState& storeProcessState() {
  return theStoreProcessState;
}

}  // namespace talmidor
