/*
 * Keeps one ModuleHooks table for the whole process, handed out by reference and emptied on reset.
 */
#include "form/module_hooks.h"

namespace talmidor {

namespace {

ModuleHooks hooks;

}  // namespace

ModuleHooks& moduleHooks() {
  return hooks;
}

void resetModuleHooks() {
  // Assigning a fresh table makes every entry an empty std::function again.
  hooks = ModuleHooks();
}

}  // namespace talmidor
