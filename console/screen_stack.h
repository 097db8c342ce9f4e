#pragma once
// Saving and restoring the screen under pop-up windows. The saved regions form a stack kept
// in the file WinPush.tmp of the work directory; the file exists only while a window is open.
// When the file cannot be written the records are kept in memory instead, so a window still
// gives back what lay under it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace talmidor {

// Saves the region (absolute frame bounds), the cursor and the current window bounds, and
// makes the region the current window (depth + 1); true when it did. Bounds outside the screen
// do nothing at all and give false, and such a refused push must not be paired with a
// popScreen.
bool pushScreen(int16_t top, int16_t left, int16_t bottom, int16_t right);
// Restores the most recently saved region, the cursor and the window bounds before it
// (depth - 1); the file is removed once the stack is empty. With no saved region, or a record
// that does not fit the file (a damaged stack), it paints nothing and only removes the file.
void popScreen();

// The numbers of each open record at full size (cursor, previous window, region), newest
// last: the file keeps two digits per number, too few for a column beyond 99.
struct ScreenStackState {
  std::vector<std::array<int16_t, 10>> entries;
  // Records the file could not take, newest last; while any is held, newer ones join them.
  std::vector<std::string> memoryRecords;
};
ScreenStackState& screenStackState();
void resetScreenStack();

}  // namespace talmidor
