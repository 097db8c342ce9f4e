#include "console/aids_line.h"

#include "config/installation.h"
#include "console/screen.h"
#include "platform/platform.h"
#include "text/texthelp.h"

namespace talmidor {

namespace {

AidsLineState state;

// Writes text on the bottom row, the whole width, in the reverse colour class; the cursor and
// the colour class are left as they were, so the field under edit is not disturbed.
void drawBottomRow(const std::string& text) {
  Console& console = *platform().console;
  int16_t row = 0, column = 0;
  console.cursorPosition(row, column);
  setColourClass("+r");
  console.moveCursor(screenRows(), 1);
  console.writeText(fitText(text, static_cast<size_t>(screenColumns())));
  setColourClass("-");
  console.moveCursor(row, column);
}

}  // namespace

AidsLineState& aidsLineState() {
  return state;
}

void resetAidsLine() {
  state = AidsLineState();
}

bool aidsLineOn() {
  return installationSettings().aidsLine;
}

void showAidsKeys(const std::string& keys) {
  if (!aidsLineOn()) return;
  state.keys = keys;
  // A reason on show stays until the next key, which then brings these keys.
  if (!state.showingReason) drawBottomRow(" " + keys);
}

void showRefusalReason(const std::string& reason) {
  if (!aidsLineOn()) return;
  state.showingReason = true;
  drawBottomRow(" " + reason);
}

void aidsLineKeyArrived() {
  if (!state.showingReason) return;
  state.showingReason = false;
  drawBottomRow(" " + state.keys);
}

}  // namespace talmidor
