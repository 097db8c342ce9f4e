#include "store/process_state.h"

namespace talmidor {

namespace {

StoreProcessState theStoreProcessState;

}  // namespace

StoreProcessState& storeProcessState() {
  return theStoreProcessState;
}

}  // namespace talmidor
