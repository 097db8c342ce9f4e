#pragma once
// Reading the file statistics of an open file, shared by the key information and the key
// collation form.

#include <cstddef>
#include <cstdint>
#include <string>

#include "keyed/keyed_files.h"
#include "store/file_definition.h"

namespace talmidor {

// Size of the per-call data buffer; hence the longest record the program handles.
constexpr size_t kDataBufferSize = 1536;
// Size of the per-call key buffer.
constexpr size_t kKeyBufferSize = 256;

// The layout of the slot's file as a Stat call gives it, read by the store's own reader of
// that layout (parseCreationBlock), taken from the open file in memory. False, with
// definition empty, when the slot has no file open or the reading fails.
bool readFileLayout(FileSlot& slot, FileDefinition& definition);

}  // namespace talmidor
