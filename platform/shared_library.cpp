/*
 * Wraps dlopen and dlsym; RTLD_LOCAL keeps a loaded library's symbols from resolving other
 * libraries, and the probe's RTLD_NOLOAD never loads anything.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace talmidor {

void* loadSharedLibrary(const char* name) {
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* sharedLibrarySymbol(void* library, const char* symbol) {
  return library != nullptr ? dlsym(library, symbol) : nullptr;
}

bool sharedLibraryLoaded(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);  // only the count NOLOAD added
  return true;
}

}  // namespace talmidor
