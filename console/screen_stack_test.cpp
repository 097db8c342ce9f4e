/*
 * Tests of the screen stack: the byte layout of a pushed record, pops that restore cells, cursor
 * and window bounds, nesting order, refused bounds, damaged or foreign stacks, columns past 99,
 * and the fallback to memory when the file cannot be written. The fixture paints a screen whose
 * cells differ one from the next, takes snapshots of every cell, and reads the stack file's
 * four-byte little-endian header. Each test opens its windows with pushScreen before closing them
 * with popScreen.
 */
#include "console/screen_stack.h"

#include <filesystem>

#include "config/session.h"
#include "console/console_fixture.h"
#include "platform/platform.h"
#include "testing/planted.h"

namespace talmidor {
namespace {

class ScreenStackTest : public ConsoleTest {
 protected:
  // Fills the screen with a pattern of characters and colours that differ cell by cell.
  void paintPattern() {
    for (int16_t r = 1; r <= console.rows(); ++r) {
      for (int16_t c = 1; c <= console.columns(); ++c) {
        // Colours and letters both change with row and column, so a cell restored to the wrong
        // place or with the wrong attribute shows up in a snapshot comparison.
        console.setColour(static_cast<int16_t>((r + c) % 16), static_cast<int16_t>(r % 8));
        console.moveCursor(r, c);
        console.writeText(std::string(1, static_cast<char>('A' + (r * 7 + c) % 26)));
      }
    }
  }
  std::vector<Cell> snapshot() const {
    std::vector<Cell> cells;
    const ScreenBuffer& screen = console.screen();
    for (int16_t r = 1; r <= screen.rows(); ++r) {
      for (int16_t c = 1; c <= screen.columns(); ++c) cells.push_back(screen.cell(r, c));
    }
    return cells;
  }
  bool stackExists() const { return std::filesystem::exists(dir() + "WinPush.tmp"); }
  std::string stack() const { return readFile("WinPush.tmp"); }
  // Decodes the first four bytes, least significant first, the way headerBytes writes them.
  static int32_t header(const std::string& bytes) {
    return static_cast<int32_t>(
        static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8) |
        (static_cast<uint8_t>(bytes[2]) << 16) | (static_cast<uint8_t>(bytes[3]) << 24));
  }
};

TEST_F(ScreenStackTest, PushWritesTheRecordAsLaidOut) {
  paintPattern();
  console.moveCursor(7, 12);
  EXPECT_TRUE(pushScreen(4, 1, 22, 80));

  std::string bytes = stack();
  // Rows 4 to 22 by columns 1 to 80 is 19 × 80 = 1520 cells, or 3040 bytes, plus 20 digits and 5
  // length digits: 3065. The header points one past that, at 5 + 3065 = 3070.
  ASSERT_EQ(bytes.size(), 4u + 3065u);
  EXPECT_EQ(header(bytes), 3070);
  // Cursor 07,12, four zero window bounds before any window, then the region 04,01,22,80.
  EXPECT_EQ(bytes.substr(4, 20), "07120000000004012280");
  // First cells: row 4, columns 1 and 2, character then attribute.
  EXPECT_EQ(bytes[24], static_cast<char>(console.screen().cell(4, 1).character));
  EXPECT_EQ(bytes[25], static_cast<char>(console.screen().cell(4, 1).attribute));
  EXPECT_EQ(bytes[26], static_cast<char>(console.screen().cell(4, 2).character));
  // Last cell: row 22, column 80.
  EXPECT_EQ(bytes[4 + 20 + 2 * 1519], static_cast<char>(console.screen().cell(22, 80).character));
  EXPECT_EQ(bytes.substr(bytes.size() - 5), "03065");

  EXPECT_EQ(windowFrame().depth, 1);
  // The window's inner rows and columns lie one inside the pushed bounds: top 4 gives row 5, left
  // 1 gives column 2, right 80 gives column 79.
  EXPECT_EQ(windowFirstRow(), 5);
  EXPECT_EQ(windowFirstColumn(), 2);
  EXPECT_EQ(windowLastColumn(), 79);
}

TEST_F(ScreenStackTest, OneCellRegionMakesA27ByteRecord) {
  pushScreen(3, 3, 3, 3);
  std::string bytes = stack();
  ASSERT_EQ(bytes.size(), 4u + 27u);
  // One cell: 20 + 2 + 5 = 27 bytes, so the header reads 5 + 27 = 32 and the tail digits start
  // right after the cell.
  EXPECT_EQ(header(bytes), 32);
  EXPECT_EQ(bytes.substr(4 + 22, 5), "00027");
}

TEST_F(ScreenStackTest, PushThenPopRestoresCellsCursorAndLeavesNoFile) {
  paintPattern();
  console.moveCursor(7, 12);
  std::vector<Cell> before = snapshot();
  pushScreen(4, 10, 12, 50);
  setColourClass("rh");
  drawFrame(2);
  locateInWindow(1, 1);
  printText("inside");
  popScreen();

  EXPECT_EQ(snapshot(), before);
  int16_t row = 0, column = 0;
  console.cursorPosition(row, column);
  EXPECT_EQ(row, 7);
  EXPECT_EQ(column, 12);
  EXPECT_EQ(windowFrame().depth, 0);
  EXPECT_FALSE(stackExists());
  // The colour left is that of the last restored cell.
  EXPECT_EQ(console.screen().attribute(), console.screen().cell(12, 50).attribute);
}

TEST_F(ScreenStackTest, NestedWindowsComeBackInReverseOrder) {
  paintPattern();
  std::vector<Cell> original = snapshot();
  pushScreen(2, 2, 10, 40);
  drawFrame(1);
  std::vector<Cell> withFirst = snapshot();
  pushScreen(5, 20, 20, 70);
  drawFrame(2);
  EXPECT_EQ(windowFrame().depth, 2);

  popScreen();
  EXPECT_EQ(snapshot(), withFirst);
  // Only the first window's record is left: 9 rows by 39 columns.
  EXPECT_EQ(header(stack()), 5 + 20 + 2 * 9 * 39 + 5);
  EXPECT_EQ(windowFrame().depth, 1);
  EXPECT_EQ(windowFrame().top, 2);
  EXPECT_EQ(windowFrame().left, 2);
  EXPECT_EQ(windowFrame().bottom, 10);
  EXPECT_EQ(windowFrame().right, 40);

  popScreen();
  EXPECT_EQ(snapshot(), original);
  EXPECT_EQ(windowFrame().depth, 0);
  EXPECT_FALSE(stackExists());
}

TEST_F(ScreenStackTest, BoundsOutsideTheScreenDoNothing) {
  struct Case {
    int16_t top, left, bottom, right;
  } cases[] = {{4, 0, 10, 20}, {0, 1, 10, 20}, {4, 1, 26, 20}, {4, 1, 10, 81}, {26, 1, 3, 20}};
  for (const Case& c : cases) {
    EXPECT_FALSE(pushScreen(c.top, c.left, c.bottom, c.right));
    EXPECT_FALSE(stackExists()) << c.top << "," << c.left << "," << c.bottom << "," << c.right;
    EXPECT_EQ(windowFrame().depth, 0);
  }
}

TEST_F(ScreenStackTest, PopWithoutAStackChangesNothing) {
  paintPattern();
  std::vector<Cell> before = snapshot();
  popScreen();
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(stackExists());

  // A header alone (3 bytes or less) is removed.
  writeFile("WinPush.tmp", "abc");
  popScreen();
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(stackExists());
}

TEST_F(ScreenStackTest, DamagedStackIsDroppedWithoutPainting) {
  paintPattern();
  std::vector<Cell> before = snapshot();
  pushScreen(2, 2, 3, 3);
  std::string bytes = stack();
  // The 'x' makes digitsValue return -1, so the record length fails its check and the stack is
  // dropped unpainted.
  bytes.replace(bytes.size() - 5, 5, "9x999");  // length digits spoilt
  writeFile("WinPush.tmp", bytes);
  popScreen();
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(stackExists());
}

// Windows saved by another program of the terminal (the one that started this one) stay in
// the file under this run's windows, and that program gets them back afterwards.
TEST_F(ScreenStackTest, AStackFoundAtStartStaysForTheProgramThatOwnsIt) {
  paintPattern();
  std::vector<Cell> underOther = snapshot();
  pushScreen(2, 2, 3, 3);  // the other program's window
  console.moveCursor(2, 2);
  console.writeText("OO");
  const std::string otherStack = stack();
  // Clearing the window state and the in-memory entries makes the next pushes behave as a fresh
  // program that finds a file already there.
  resetScreenState();
  resetScreenStack();

  std::vector<Cell> before = snapshot();
  pushScreen(5, 5, 6, 6);
  // The new 2 × 2 record is 20 + 8 + 5 = 33 bytes, appended after the other program's record.
  EXPECT_EQ(stack().size(), otherStack.size() + 33u);
  popScreen();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(stack().substr(0, otherStack.size()), otherStack) << "its record is kept";

  // With no entries in memory, resolveNumbers leaves the file's two-digit numbers, which are
  // enough here.
  popScreen();  // the other program closes its window
  EXPECT_EQ(snapshot(), underOther);
  EXPECT_FALSE(stackExists());
}

TEST_F(ScreenStackTest, ColumnsBeyond99ComeBackOnAWideTerminal) {
  MemoryConsole wide(30, 132);
  platform().console = &wide;
  wide.moveCursor(3, 120);
  wide.writeText("under");
  pushScreen(2, 100, 20, 132);
  // Cursor column 125 and region columns 100 and 132 are stored as 25, 00 and 32; the entry kept
  // in memory agrees modulo 100, so the pop uses the full values.
  EXPECT_EQ(stack().substr(4, 20), "03250000000002002032");
  drawFrame(2);
  popScreen();
  EXPECT_EQ(wide.line(3), std::string(119, ' ') + "under");
  EXPECT_EQ(wide.line(2), "");
  int16_t row = 0, column = 0;
  wide.cursorPosition(row, column);
  // The full cursor column comes back from the entry, not the 25 in the file.
  EXPECT_EQ(column, 125);
  EXPECT_FALSE(stackExists());
}

TEST_F(ScreenStackTest, WindowsComeBackFromMemoryWhenTheFileCannotBeWritten) {
  // Each thing someone can put at the name, and a work directory that is not there.
  std::vector<std::string> causes;
  for (Planted kind : plantedKinds()) causes.push_back(plantedName(kind));
  causes.push_back("a missing work directory");
  for (const std::string& cause : causes) {
    SCOPED_TRACE(cause);
    resetScreenStack();
    bool planted = false;
    for (Planted kind : plantedKinds()) {
      if (cause == plantedName(kind)) {
        // Puts something of this kind at the stack's name, aimed at the victim file, so pushToFile
        // cannot write there.
        plant(kind, dir() + "WinPush.tmp", dir() + "victim");
        planted = true;
      }
    }
    if (!planted) session().workDir = dir() + "missing/";
    paintPattern();
    std::vector<Cell> original = snapshot();
    pushScreen(2, 2, 10, 40);
    drawFrame(1);
    std::vector<Cell> withFirst = snapshot();
    pushScreen(5, 20, 20, 70);
    drawFrame(2);
    EXPECT_EQ(windowFrame().depth, 2);
    popScreen();
    EXPECT_EQ(snapshot(), withFirst);
    popScreen();
    EXPECT_EQ(snapshot(), original);
    EXPECT_EQ(windowFrame().depth, 0);
    EXPECT_TRUE(screenStackState().memoryRecords.empty());
    if (planted) {
      // The fallback to memory must leave the planted target unwritten.
      EXPECT_EQ(readFile("victim"), "somebody else's file\n");
    }
    session().workDir = dir();
    // Removes the planted name so the next cause starts clean.
    std::filesystem::remove_all(dir() + "WinPush.tmp");
  }
}

TEST_F(ScreenStackTest, AWindowOpenedInMemoryKeepsNewerOnesThereUntilItCloses) {
  paintPattern();
  std::vector<Cell> original = snapshot();
  // A directory at the stack's name makes the file open fail.
  std::filesystem::create_directory(dir() + "WinPush.tmp");
  pushScreen(2, 2, 10, 40);  // the file cannot take it
  drawFrame(1);
  std::vector<Cell> withFirst = snapshot();
  std::filesystem::remove(dir() + "WinPush.tmp");
  // Memory already holds a record, so this one joins it there to keep the stack in order.
  pushScreen(5, 20, 20, 70);  // the file could, but the older record is in memory
  drawFrame(2);
  EXPECT_EQ(screenStackState().memoryRecords.size(), 2u);
  EXPECT_FALSE(stackExists());
  popScreen();
  EXPECT_EQ(snapshot(), withFirst);
  popScreen();
  EXPECT_EQ(snapshot(), original);
  // Once memory is empty the file is used again.
  pushScreen(3, 3, 4, 4);
  EXPECT_TRUE(stackExists());
  popScreen();
  EXPECT_EQ(snapshot(), original);
}

TEST_F(ScreenStackTest, AHeaderPointingPastTheFileStartsTheStackAgain) {
  paintPattern();
  std::vector<Cell> before = snapshot();
  // The header points far beyond the 1000-byte file, so pushToFile restarts at the first record
  // and writes the 33-byte record inside the existing bytes; the header becomes 5 + 33 = 38.
  writeFile("WinPush.tmp", std::string("\xff\xff\xff\x7f", 4) + std::string(996, 'x'));
  pushScreen(3, 3, 4, 4);
  EXPECT_EQ(stack().size(), 1000u);  // written at the first record, not 2 GB further on
  EXPECT_EQ(header(stack()), 5 + 20 + 8 + 5);
  drawFrame(1);
  popScreen();
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace talmidor
