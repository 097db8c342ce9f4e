/*
 * Exercises the help viewer and the message boxes on a probe console: each HelpTest plants files
 * under the fixture's data directory, queues keys, calls showHelp and then reads the screens the
 * probe recorded. The screen counts bear out that one screen is kept at each key wait, so
 * screens[0] is the first page and screens[i] the view after the i-th key; once the queued keys
 * run out, Esc closes the viewer. The window's interior is rows 5 to 21, seventeen lines, on an
 * 80-column screen. MessageBoxTest checks the box geometry through windowFrame and its pairing
 * with popScreen.
 */
#include "console/help.h"

#include <filesystem>

#include "console/console_fixture.h"
#include "console/keys.h"
#include "platform/cp850.h"
#include "platform/files.h"
#include "testing/planted.h"

namespace talmidor {
namespace {

namespace fs = std::filesystem;

class HelpTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // showHelp draws on platform().console, so the probe must be installed before any test calls
    // it; watchScreen makes it keep the screens the assertions read.
    platform().console = &probe;
    probe.watchScreen = true;
  }
  // A help file of fixed 80-byte records.
  void writeHelp(const std::string& topic, const std::vector<std::string>& lines) {
    std::string bytes;
    // Each line is fitted to 80 bytes, the screen width the viewer takes as its record length, so
    // line k starts at byte 80*(k-1).
    for (const std::string& line : lines) bytes += fitText(line, 80);
    writeFile("AJUDA/" + topic + ".HLP", bytes);
  }
  static std::vector<std::string> numberedLines(int count, const std::string& prefix = "line ") {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back(prefix + std::to_string(i));
    return lines;
  }
  // The first and last help lines shown in the window of a screen, as "line a..line b".
  static std::string visible(const std::vector<std::string>& screen) {
    std::string first, last;
    // Rows 5 to 21 are the seventeen interior rows of the frame drawn from row 4 to row 22;
    // starting at index 2 skips the frame side and the blank the viewer leaves before each line.
    for (int row = 5; row <= 21; ++row) {
      std::string text = screen[static_cast<size_t>(row - 1)].substr(2, 20);
      text.erase(text.find_last_not_of(' ') + 1);
      // Blank rows are passed over, so a short text reports only the lines it has.
      if (text.empty()) continue;
      if (first.empty()) first = text;
      last = text;
    }
    return first + ".." + last;
  }
  static std::string range(int first, int last) {
    return "line " + std::to_string(first) + "..line " + std::to_string(last);
  }
  static std::string frameRow(std::string_view sides, const std::string& inside) {
    // A full 80-column row: one side character, 78 inside, the other side.
    return std::string(1, sides[0]) + fitText(inside, 78) + sides[1];
  }

  ProbeConsole probe;
};

TEST_F(HelpTest, ShortTextFillsTheWindowAndNoKeyMovesIt) {
  probe.writeText("under the window");
  probe.moveCursor(23, 5);
  probe.writeText("also under");
  writeHelp("TOPIC", numberedLines(5));
  // With five lines and a page of seventeen, next_ starts at 18, past the total, and next_ minus
  // the page is 1: every movement key fails its test, and F2 falls to the default case.
  for (int16_t key : {kDown, kPgDn, kEnd, kUp, kPgUp, kHome, kF2}) probe.pushKey(key);
  showHelp("TOPIC");

  // Seven keys and the closing Esc give eight waits, hence eight screens.
  ASSERT_EQ(probe.screens.size(), 8u);
  const std::vector<std::string>& first = probe.screens[0];
  EXPECT_EQ(first[0], "under the window");
  EXPECT_EQ(first[3], frameRow("╔╗"_cp, std::string(78, '\xCD')));
  EXPECT_EQ(first[4], frameRow("║║"_cp, " line 1"));
  EXPECT_EQ(first[8], frameRow("║║"_cp, " line 5"));
  EXPECT_EQ(first[9], frameRow("║║"_cp, ""));
  EXPECT_EQ(first[20], frameRow("║║"_cp, ""));
  EXPECT_EQ(first[21], frameRow("╚╝"_cp, std::string(78, '\xCD')));
  for (const auto& screen : probe.screens) EXPECT_EQ(screen, first);
  // Esc (the end of the script) closed the window and the screen under it came back.
  EXPECT_EQ(probe.line(1), "under the window");
  EXPECT_EQ(probe.line(5), "");
  EXPECT_EQ(probe.line(23), "    also under");
  EXPECT_EQ(windowFrame().depth, 0);
  EXPECT_TRUE(colourState().classStack.empty());
  EXPECT_FALSE(fs::exists(dir() + "WinPush.tmp"));
}

TEST_F(HelpTest, PagingThroughALongText) {
  writeHelp("TOPIC", numberedLines(40));
  struct Step {
    int16_t key;
    int first, last;
  } steps[] = {
      {kEnd, 24, 40},  {kPgUp, 8, 24},  {kHome, 1, 17}, {kPgDn, 18, 34}, {kPgDn, 24, 40},
      {kPgDn, 24, 40}, {kDown, 24, 40}, {kUp, 23, 39},  {kUp, 22, 38},   {kDown, 23, 39},
      {kHome, 1, 17},  {kUp, 1, 17},    {kPgUp, 1, 17}, {kDown, 2, 18},  {kPgUp, 1, 17},
  };
  // Traced: End shows 24..40 and sets next_ to 41; PgUp from there shows 8..24 with next_ 25; the
  // second PgDn after Home has next_ 35, and 35+16 passes 40, so next_ is pulled back to 24 and
  // 24..40 shows again; a third PgDn finds next_ 41 beyond the total and does nothing.
  for (const Step& s : steps) probe.pushKey(s.key);
  showHelp("TOPIC");
  // One screen before the first key, then one after each step.
  ASSERT_EQ(probe.screens.size(), std::size(steps) + 1);
  EXPECT_EQ(visible(probe.screens[0]), range(1, 17));
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(visible(probe.screens[i + 1]), range(steps[i].first, steps[i].last))
        << "step " << i << " key " << std::hex << steps[i].key;
  }
}

TEST_F(HelpTest, PartialLastRecordCountsWhenAtLeastHalfThere) {
  std::string bytes;
  for (int i = 1; i <= 17; ++i) bytes += fitText("line " + std::to_string(i), 80);
  struct Case {
    size_t tail;
    int lastAfterDown;
  } cases[] = {{40, 18}, {39, 17}, {0, 17}};
  for (const Case& c : cases) {
    writeFile("AJUDA/PART.HLP", bytes + fitText("line 18", c.tail));
    // The probe keeps its screens across calls, so they are cleared for each case to be read from
    // index 0.
    probe.screens.clear();
    probe.pushKey(kDown);
    showHelp("PART");
    EXPECT_EQ(visible(probe.screens[1]), range(c.lastAfterDown - 16, c.lastAfterDown)) << c.tail;
  }
}

TEST_F(HelpTest, EmphasisCodesSwitchColourClassesAndTakeNoColumn) {
  // Pairs are indexed h 0, n 1, r 2, u 4; each attribute below is two hex digits, background then
  // foreground, so u with foreground 4 on 7 shows as 74.
  session().colourPairs[0][0] = 15;  // h
  session().colourPairs[1][0] = 7;   // n
  session().colourPairs[2][0] = 1;   // r
  session().colourPairs[2][1] = 7;
  session().colourPairs[4][0] = 4;  // u
  session().colourPairs[4][1] = 7;
  writeHelp("TOPIC", {"A\x1E"
                      "BC\x1E"
                      "D",
                      "a\x1F"
                      "b\x1E"
                      "c\x1E"
                      "d\x1F"
                      "e\x10"
                      "f\x10"
                      "g",
                      std::string(80, 'w')});
  showHelp("TOPIC");
  // No keys are queued, so Esc comes at the first wait: one screen.
  ASSERT_EQ(probe.screens.size(), 1u);
  const std::vector<std::string>& text = probe.screens[0];
  const std::vector<std::string>& colour = probe.colours[0];
  EXPECT_EQ(text[4], frameRow("║║"_cp, " ABCD"));
  // From column index 2: A normal 07, B and C highlighted 0F, D and the blank after it 07.
  EXPECT_EQ(colour[4].substr(4, 10), "070F0F0707");
  // Marked b, c, d (a highlight inside a marked passage changes nothing), reversed f.
  EXPECT_EQ(text[5], frameRow("║║"_cp, " abcdefg"));
  // a 07, b c d 74, e 07 once the marked passage ends, f reversed 71, g 07.
  EXPECT_EQ(colour[5].substr(4, 14), "07747474077107");
  // At most 76 characters of a line.
  EXPECT_EQ(text[6], frameRow("║║"_cp, " " + std::string(76, 'w')));
}

TEST_F(HelpTest, F1OpensTheGeneralTopicOnTopAndEscReturnsToThePlace) {
  writeHelp("TOPIC", numberedLines(40));
  writeHelp("PORVAXEN", numberedLines(3, "general "));
  probe.pushKey(kPgDn);
  probe.pushKey(kF1);
  probe.pushKey(kF1);  // inside the general topic: ignored
  probe.pushKey(kEsc);
  probe.pushKey(kEnd);
  showHelp("TOPIC");
  // Waits: two in TOPIC before F1, two in the nested general viewer, then two more in TOPIC after
  // its Esc; End then shows 24..40 from next_ 35.
  ASSERT_EQ(probe.screens.size(), 6u);
  EXPECT_EQ(visible(probe.screens[1]), range(18, 34));
  EXPECT_EQ(probe.screens[2][4], frameRow("║║"_cp, " general 1"));
  EXPECT_EQ(probe.screens[3], probe.screens[2]);
  // Closing the nested window restores exactly the page it covered.
  EXPECT_EQ(probe.screens[4], probe.screens[1]);
  EXPECT_EQ(visible(probe.screens[5]), range(24, 40));
  EXPECT_EQ(windowFrame().depth, 0);
}

TEST_F(HelpTest, MissingFileIsCreatedEmptyOnlyInTheHelpDirectory) {
  // No AJUDA directory: an empty window, and nothing is created.
  showHelp("NOTHERE");
  // The read finds no file and the creation fails without the directory, so the text is empty.
  EXPECT_EQ(probe.screens[0][4], frameRow("║║"_cp, ""));
  EXPECT_FALSE(fs::exists(dir() + "AJUDA"));

  // The directory is found whatever its letter case, and the file is made there.
  fs::create_directories(dir() + "ajuda");
  showHelp("NEW");
  // Creation happens only at the Catalan path, after readRegularFile reports the file missing.
  EXPECT_TRUE(fs::exists(dir() + "ajuda/NEW.HLP"));
  EXPECT_EQ(fs::file_size(dir() + "ajuda/NEW.HLP"), 0u);
}

TEST_F(HelpTest, WhatIsNotARegularFileOrIsTooLargeShowsAnEmptyWindow) {
  fs::create_directories(dir() + "AJUDA");
  std::string path = dir() + "AJUDA/TOPIC.HLP";
  for (Planted kind : plantedKinds()) {
    if (kind == Planted::linkToVictim) continue;  // a link to a regular file is read
    SCOPED_TRACE(plantedName(kind));
    plant(kind, path, dir() + "victim");
    probe.screens.clear();
    showHelp("TOPIC");
    ASSERT_EQ(probe.screens.size(), 1u);
    EXPECT_EQ(probe.screens[0][4], frameRow("║║"_cp, ""));
    EXPECT_EQ(windowFrame().depth, 0);
  }
  fs::remove_all(path);
  writeHelp("TOPIC", numberedLines(3));
  // One byte past the limit makes an otherwise good help file read as empty.
  fs::resize_file(path, kTextFileLimit + 1);
  probe.screens.clear();
  showHelp("TOPIC");
  ASSERT_EQ(probe.screens.size(), 1u);
  EXPECT_EQ(probe.screens[0][4], frameRow("║║"_cp, "")) << "beyond the text file limit";
}

TEST_F(HelpTest, TopicsThatLeadOutOfTheHelpDirectoryShowAnEmptyWindow) {
  writeFile("SECRET.HLP", fitText("secret", 80));
  writeFile("AJUDA/SUB/X.HLP", fitText("nested", 80));
  fs::create_directories(dir() + "AJUDA");
  // Each topic fails isSafeTopic: ".." in the first two and the fifth, a separator in the SUB
  // topics, a colon, a control character; the nested file exists, yet it is refused too.
  for (const char* topic : {"..\\SECRET", "../SECRET", "SUB\\X", "SUB/X", "..", "C:X", "A\nB"}) {
    probe.screens.clear();
    showHelp(topic);
    ASSERT_EQ(probe.screens.size(), 1u) << topic;
    EXPECT_EQ(probe.screens[0][4], frameRow("║║"_cp, "")) << topic;
  }
  // Nothing was created anywhere.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir()))
    files += entry.is_regular_file();
  // Only the two files written here: a refused topic returns before the read, so no empty file is
  // made for it.
  EXPECT_EQ(files, 2u);
}

TEST_F(HelpTest, WindowsModeHandsTheTopicAsOneArgument) {
  session().runMode = "WIN";
  system.env["COMSPEC"] = "C:\\WINDOWS\\SYSTEM32\\CMD.EXE";
  // None of these characters is a separator, a colon, a control character or "..", so the topic
  // passes isSafeTopic and goes as it stands into the fourth argument.
  std::string topic = "A&B|C;\"D\" E";
  showHelp(topic);
  ASSERT_EQ(system.commandsRun.size(), 1u);
  EXPECT_EQ(system.commandsRun[0],
            (std::vector<std::string>{"C:\\WINDOWS\\SYSTEM32\\CMD.EXE", "/C", "KIVOPEN",
                                      "AJUDA\\A&B|C;\"D\" E.HTM"}));
  EXPECT_TRUE(probe.screens.empty());  // no window, no key read
  EXPECT_EQ(probe.line(4), "");

  // A topic leading out of the help directory, or no interpreter: nothing is run.
  showHelp("..\\X");
  system.env.erase("COMSPEC");
  showHelp("TOPIC");
  // The count stays at one: the first call is refused by isSafeTopic, the second because COMSPEC
  // is empty.
  EXPECT_EQ(system.commandsRun.size(), 1u);
}

// The operator's language first (AJUDA/<language>/<topic>.HLP), the Catalan text otherwise;
// the general help (F1 inside the viewer) the same way.
TEST_F(HelpTest, HelpInTheOperatorsLanguageFallsBackToTheCatalanText) {
  writeHelp("TOPIC", {"catala"});
  writeHelp("PORVAXEN", {"general catala"});
  // Written to AJUDA/SPA/TOPIC.HLP, the path readHelpFile tries first for SPA.
  writeHelp("SPA/TOPIC", {"castellano"});
  writeHelp("SPA/PORVAXEN", {"general castellano"});
  // CAT is not among SPA, GLG and OCI, so this file is never asked for.
  writeHelp("CAT/TOPIC", {"not read"});
  struct Case {
    const char* language;
    const char* topicLine;
    const char* generalLine;
  } cases[] = {
      {"SPA", " castellano", " general castellano"},
      {"GLG", " catala", " general catala"},  // no Galician text: the Catalan one
      {"CAT", " catala", " general catala"},
      {"   ", " catala", " general catala"},
      {"spa", " catala", " general catala"},  // lower case is Catalan, as in the catalogue
  };
  for (const Case& c : cases) {
    session().language = c.language;
    probe.screens.clear();
    // F1 opens the general topic, the first Esc closes it and the second closes TOPIC: three
    // waits, three screens.
    probe.pushKey(kF1);
    probe.pushKey(kEsc);
    probe.pushKey(kEsc);
    showHelp("TOPIC");
    ASSERT_EQ(probe.screens.size(), 3u) << c.language;
    EXPECT_EQ(probe.screens[0][4], frameRow("║║"_cp, c.topicLine)) << c.language;
    EXPECT_EQ(probe.screens[1][4], frameRow("║║"_cp, c.generalLine)) << c.language;
  }
  // GLG finds no translated file; a missing file is only ever created at the Catalan path.
  EXPECT_FALSE(fs::exists(dir() + "AJUDA/GLG")) << "nothing is created for a language";
}

class MessageBoxTest : public ConsoleTest {};

TEST_F(MessageBoxTest, OneLineIsCentredInASingleFrame) {
  session().colourPairs[2][0] = 0;
  session().colourPairs[2][1] = 7;
  setColourClass("n");
  console.moveCursor(12, 30);
  console.writeText("under");
  std::string message(36, 'm');
  // One 36-character line: top is 12-1-2 = 9, bottom 11, left 41-18-2 = 21 and right 42+18 = 60, a
  // frame 40 columns wide after 20 blank columns.
  showMessageBox(12, message);
  EXPECT_EQ(console.line(8), "");
  std::string indent(20, ' ');
  EXPECT_EQ(console.line(9), indent + "\xDA" + std::string(38, '\xC4') + "\xBF");
  EXPECT_EQ(console.line(10), indent + "\xB3 " + message + " \xB3");
  EXPECT_EQ(console.line(11), indent + "\xC0" + std::string(38, '\xC4') + "\xD9");
  std::string reverse;
  for (int i = 0; i < 40; ++i) reverse += "70";
  // From column index 19, the blank before the box keeps 07 and all 40 box columns take r, 70.
  EXPECT_EQ(console.attributes(10).substr(38, 82), "07" + reverse);
  // The box stays open as the innermost window, and the colour class is back.
  EXPECT_EQ(windowFrame().depth, 1);
  // The first row and column are the box's interior, just inside the frame at row 9 and column 21.
  EXPECT_EQ(windowFirstRow(), 10);
  EXPECT_EQ(windowFirstColumn(), 22);
  // Class 1 is n, set before the box and back after its "-".
  EXPECT_EQ(colourState().currentClass, 1);
  popScreen();
  EXPECT_EQ(console.line(10), "");
  EXPECT_EQ(console.line(12), std::string(29, ' ') + "under");
}

TEST_F(MessageBoxTest, BoxHeightAndPlace) {
  auto words = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "word ";
    return text;
  };
  struct Case {
    const char* name;
    int16_t row;
    std::string text;
    int16_t top, bottom, left, right;
  } cases[] = {
      {"two lines near the bottom", 24, words(20), 21, 24, 2, 79},
      {"one line at the top", 1, "hello", 1, 3, 36, 44},
      {"empty message: one blank line", 12, "", 9, 11, 39, 42},
      {"too many lines: those that fit", 12, words(400), 1, 25, 2, 79},
  };
  // Traced: the expected edges mean twenty words wrap into two lines whose longest is 74, so left
  // is 41-37-2 = 2, right 42+37 = 79, top 24-1-2 = 21; "hello" gives top max(-2,1) = 1, left 36,
  // right 44; the empty message has g 0, so 39 to 42; 400 words are cut to 23 lines, top 1 and
  // bottom 25, the screen's height.
  for (const Case& c : cases) {
    console.clear();
    showMessageBox(c.row, c.text);
    EXPECT_EQ(windowFrame().depth, 1) << c.name;
    EXPECT_EQ(windowFrame().top, c.top) << c.name;
    EXPECT_EQ(windowFrame().bottom, c.bottom) << c.name;
    EXPECT_EQ(windowFrame().left, c.left) << c.name;
    EXPECT_EQ(windowFrame().right, c.right) << c.name;
    popScreen();
    EXPECT_EQ(windowFrame().depth, 0) << c.name;
  }
}

// Keys typed before the message appeared are dropped, and the wait knows no hot keys: the first
// key pressed while the message shows closes it, and no tool opens over it.
TEST_F(MessageBoxTest, WaitingMessageDropsKeysTypedAheadAndOpensNoTool) {
  // Static so the captureless lambda can count runs without capturing.
  static int toolRuns;
  toolRuns = 0;
  auto tool = [] {
    ++toolRuns;
    return std::string("9");
  };
  setHotKeyTools(tool, tool);
  ProbeConsole probe;
  platform().console = &probe;
  // Row 10 is the text row of a one-line box placed for row 12.
  probe.watchRow = 10;
  // The typeahead and the events queued before pushNothing are what dropPendingInput clears; it
  // stops at the first empty read.
  inputState().typeahead = "123";
  probe.pushText("ab");
  probe.pushKey(kAltX, kLeftAlt);
  probe.pushNothing();  // the message is on the screen from here
  // waitRawKey takes this Alt+C as the closing key; it does not go through readKeyEvent, where the
  // hot-key tools run.
  probe.pushKey(kAltC, kLeftAlt);
  probe.pushText("z");
  showMessageAndWait(12, "LLEGIU-ME");
  EXPECT_EQ(toolRuns, 0);
  EXPECT_EQ(probe.beeps(), 1);
  EXPECT_TRUE(inputState().typeahead.empty());
  EXPECT_EQ(probe.pendingEvents(), 1u) << "Alt+C closed the message, z is still to come";
  EXPECT_NE(probe.watched.back().find("LLEGIU-ME"), std::string::npos);
  EXPECT_EQ(windowFrame().depth, 0);
  EXPECT_EQ(probe.line(12), "");
}

}  // namespace
}  // namespace talmidor
