#pragma once
// Shared libraries loaded while the program runs, for parts that only some installations use:
// a program that never needs one does not pay for loading it (and what it needs) at start.

namespace talmidor {

// The library of that name (as the dynamic linker looks it up), loaded with all its symbols
// bound now; the same handle on every call. nullptr when it cannot be loaded.
void* loadSharedLibrary(const char* name);
// The address of symbol in a library loadSharedLibrary gave; nullptr when it has none.
void* sharedLibrarySymbol(void* library, const char* symbol);
// Whether the library of that name is in the process already, loaded by anyone.
bool sharedLibraryLoaded(const char* name);

}  // namespace talmidor
