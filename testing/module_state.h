#pragma once
// Resets of the process-wide tables, one function a layer, each taking in the layers under it,
// and the placing of a test's session in its temporary directory. Header-only: a test calls
// the reset of the highest folder it links, so the testing library itself needs none of them.

#include <string>

#include "config/catalogue.h"
#include "config/session.h"
#include "console/aids_line.h"
#include "console/editor.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console/screen_stack.h"
#include "form/form_tables.h"
#include "form/module_hooks.h"
#include "keyed/keyed_files.h"
#include "keyed/operator_policy.h"
#include "platform/test_system.h"
#include "store/engine_selection.h"
#include "store/record_manager.h"
#include "text/date.h"
#include "text/number.h"
#include "text/texthelp.h"

namespace talmidor {

// The screen layer, screen stack, key table and input, editor, session (with the
// installation's settings) and text helpers.
inline void resetConsoleState() {
  resetScreenState();
  resetScreenStack();
  resetInput();
  resetAidsLine();
  resetEditor();
  resetSession();
  resetTextHelpers();
}

// The console's tables (the installation's settings go with the session's).
inline void resetToolsState() {
  resetConsoleState();
}

// The record manager (its transactions rolled back, the engine chosen again from the
// environment at the next call), the keyed-file table with the default operator policy and
// the console's tables.
inline void resetKeyedState() {
  resetRecordManager();
  resetStoreEngine();
  resetKeyedFileTable();
  setOperatorPolicy(nullptr);
  resetConsoleState();
}

// Everything under the module: the form tables with an empty hook table, the catalogue, the
// keyed layer and the tools' tables.
inline void resetFormState() {
  resetKeyedState();
  resetFormTables();
  resetModuleHooks();
  resetCatalogue();
}

// The work directory, the data root and the current directory are the test's directory.
inline void placeSessionIn(const std::string& dir, TestSystem& system) {
  session().workDir = dir;
  session().dataRoot = dir;
  system.directory = dir;
}

}  // namespace talmidor
