/*
 * Implements the line editor. editLine builds one LineEdit for the field, which finds the field's
 * screen place and then loops: redraw, read a key, dispatch it, until a key both asks to end and
 * passes the key table. Free-text fields edit the caller's string in place without changing its
 * length. Choice fields, set beforehand with setFieldChoices, cycle among the parsed entries and
 * write the chosen code back into the text. Mouse clicks travel through the loop as negative
 * codes, -(column*100+row).
 */
#include "console/editor.h"

#include <algorithm>
#include <vector>

#include "console/keys.h"
#include "console/screen.h"
#include "platform/platform.h"
#include "text/texthelp.h"

namespace talmidor {

namespace {

// Holds the choice list between setFieldChoices and later editLine calls; only resetEditor or a
// new setFieldChoices replaces it.
EditorState theEditorState;

// The wait between screen presents while no key or click is queued.
constexpr int kPollMilliseconds = 50;
constexpr char kLeftArrow = '\x11';   // ◄
constexpr char kRightArrow = '\x10';  // ►

// Word moves stop at characters that follow one of these.
bool isSeparator(char c) {
  return c == ' ' || c == ',' || c == '.' || c == ';' || c == ':';
}

// Trims spaces only, so a tab stays; an all-blank text gives "".
std::string trimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// One call of editLine: the field, its place on the screen (absolute) and the edit's state.
class LineEdit {
 public:
  // The text's length is fixed for the whole edit, and positions run 1..end_ (length+1). The
  // cursor is clamped into that range: on "AB" a cursor of 9 becomes 3 and -4 becomes 1. A width
  // of 0 makes the field one line of end_ columns.
  LineEdit(int16_t row, int16_t column, int16_t width, std::string& text, int16_t& cursorPos)
      : console_(*platform().console), text_(text), cursorPos_(cursorPos) {
    length_ = static_cast<int>(text_.size());
    end_ = length_ + 1;
    cursorPos_ = static_cast<int16_t>(std::clamp<int>(cursorPos_, 1, end_));
    width_ = width > 0 ? width : end_;
    int16_t currentRow = 0, currentColumn = 0;
    console_.cursorPosition(currentRow, currentColumn);
    const WindowFrame& frame = windowFrame();
    bool inWindow = frame.depth != 0;
    // Zero takes the current cursor. Inside a window, positions are offset from the frame, so a
    // frame top of 4 puts row 2 on screen row 6.
    row_ = row == 0 ? currentRow : inWindow ? frame.top + row : row;
    column_ = column == 0 ? currentColumn : inWindow ? frame.left + column : column;
    // Parsed afresh at every edit; an empty list means a free-text field.
    choices_ = parseChoices(theEditorState.choiceList);
  }

  int16_t run();

 private:
  bool hasChoices() const { return !choices_.empty(); }
  void start();
  void finish();
  void redraw();
  void placeCursor();
  int16_t readKey();
  // Returns true when the click ended the edit (outside the field).
  bool resolveClick(int16_t& key);
  // Returns true when the key is a candidate for ending the edit.
  bool dispatchText(int16_t key);
  bool dispatchChoice(int16_t key);
  bool endsWith(int16_t key, int16_t& result) const;

  void typeCharacter(char c);
  void deleteAt(int position);
  void wordLeft();
  void wordRight();
  // End: the cursor to just after the last non-blank character (1 when all are blank).
  void placeAfterText() {
    size_t last = text_.find_last_not_of(' ');
    cursorPos_ = static_cast<int16_t>(last == std::string::npos ? 1 : last + 2);
  }
  void paste();
  void selectChoice(size_t index) { current_ = index; }
  void selectByInitial(char c);

  Console& console_;
  std::string& text_;
  int16_t& cursorPos_;
  int length_ = 0;
  int end_ = 1;  // the position after the last character
  int width_ = 1;
  int row_ = 1;
  int column_ = 1;
  std::vector<Choice> choices_;
  // Index into choices_ of the entry on show.
  size_t current_ = 0;
  // The widest description: every entry is padded to it, and the right arrow sits just after it.
  size_t descriptionWidth_ = 0;
  std::string line_;  // scratch for drawing
};

// The choice whose code equals the whole text is selected, trailing blanks included, so "2 " does
// not match code "2" and the first entry is used. The left arrow is skipped at column 1 because
// there is no cell before it.
void LineEdit::start() {
  if (hasChoices()) {
    current_ = 0;
    for (size_t i = 0; i < choices_.size(); ++i) {
      if (choices_[i].code == text_) {
        current_ = i;
        break;
      }
    }
    for (const Choice& c : choices_) {
      descriptionWidth_ = std::max(descriptionWidth_, c.description.size());
    }
    if (column_ > 1)
      printAt(static_cast<int16_t>(row_), static_cast<int16_t>(column_ - 1),
              std::string(1, kLeftArrow));
    printAt(static_cast<int16_t>(row_), static_cast<int16_t>(column_ + descriptionWidth_),
            std::string(1, kRightArrow));
    console_.setCursorShape(CursorShape::Hidden);
  }
  setColourClass("u");
}

// Only the arrow cells are blanked; the last description stays on screen, and the cursor goes back
// to the field's start.
void LineEdit::finish() {
  setColourClass("h");
  if (hasChoices()) {
    if (column_ > 1) printAt(static_cast<int16_t>(row_), static_cast<int16_t>(column_ - 1), " ");
    printAt(static_cast<int16_t>(row_), static_cast<int16_t>(column_ + descriptionWidth_), " ");
  }
  console_.moveCursor(static_cast<int16_t>(row_), static_cast<int16_t>(column_));
}

// For a choice field the text becomes the selected code fitted to the field's length, so the
// caller's string follows the selection.
void LineEdit::redraw() {
  if (hasChoices()) {
    text_ = fitText(choices_[current_].code, static_cast<size_t>(length_));
    line_ = choices_[current_].description;
    line_.resize(descriptionWidth_, ' ');
    printAt(static_cast<int16_t>(row_), static_cast<int16_t>(column_), line_);
    return;
  }
  int16_t echo = keyTable().echoChar;
  // One screen line per width_ characters: length 10 in width 5 gives two lines of 5; length 7
  // gives 5 and 2.
  for (int k = 0; k * width_ < length_; ++k) {
    int count = std::min(width_, length_ - k * width_);
    console_.moveCursor(static_cast<int16_t>(row_ + k), static_cast<int16_t>(column_));
    if (echo != 0) {
      // A masked line is one character shorter than the width, on every line: what a
      // one-line field (width = length + 1) shows is its length.
      line_.assign(static_cast<size_t>(width_ - 1), static_cast<char>(echo));
      console_.writeText(line_);
    } else {
      console_.writeText(std::string_view(text_).substr(static_cast<size_t>(k * width_),
                                                        static_cast<size_t>(count)));
    }
  }
}

void LineEdit::placeCursor() {
  int line = row_ + (cursorPos_ - 1) / width_;
  int column = column_ + (cursorPos_ - 1) % width_;
  // After the last character of a full line the cursor stays at that line's end rather than
  // at the start of a line the field does not have.
  if (cursorPos_ == end_ && column == column_ && cursorPos_ > 1) {
    --line;
    column = column_ + width_;
  }
  console_.moveCursor(static_cast<int16_t>(line), static_cast<int16_t>(column));
  console_.setCursorShape(console_.insertMode() ? CursorShape::Half : CursorShape::Full);
}

// Insert toggles the console's mode, which outlives this edit, and is never returned as a key.
// Choice fields keep the cursor hidden.
int16_t LineEdit::readKey() {
  while (true) {
    int16_t key = 0, button = 0, mouseRow = 0, mouseColumn = 0;
    readKeyEvent(key, button, mouseRow, mouseColumn);
    if (key == kInsert) {
      bool insert = !console_.insertMode();
      console_.setInsertMode(insert);
      if (!hasChoices()) console_.setCursorShape(insert ? CursorShape::Half : CursorShape::Full);
      continue;
    }
    // A click at row 9, column 40 becomes -4009.
    if (button != 0) key = static_cast<int16_t>(-(mouseColumn * 100 + mouseRow));
    if (key != 0 || button != 0) {
      // Hidden while the key is handled; for free text, placeCursor shows it again on the next
      // pass.
      console_.setCursorShape(CursorShape::Hidden);
      return key;
    }
    console_.present();
    console_.waitForInput(kPollMilliseconds);
  }
}

bool LineEdit::resolveClick(int16_t& key) {
  // Codes above 0x7FFF (F11, F12) are negative too and land here: they decode to a position
  // outside any field.
  int32_t code = -static_cast<int32_t>(key);
  // -4009 gives code 4009: row 9, column 40.
  int clickRow = code % 100;
  int clickColumn = code / 100;
  if (hasChoices()) {
    int arrowLeft = column_ - 1;
    int arrowRight = column_ + static_cast<int>(descriptionWidth_);
    // Only the field's own row, from the left arrow to the right one, counts as inside. A click
    // between the arrows becomes 0 and does nothing.
    if (clickRow != row_ || clickColumn < arrowLeft || clickColumn > arrowRight) return true;
    key = clickColumn == arrowLeft ? kLeft : clickColumn == arrowRight ? kRight : 0;
    return false;
  }
  // The rectangle of the field in screen positions (the field's own row and column are those
  // positions already).
  // As many lines as drawing takes: a last line shorter than the others counts.
  int lines = std::max(1, (length_ + width_ - 1) / width_);
  // A one-line field has width_ = length+1, so the cell just after the text is inside too.
  if (clickRow < row_ || clickRow > row_ + lines - 1 || clickColumn < column_ ||
      clickColumn > column_ + width_ - 1) {
    return true;
  }
  // A field at (5,10), width 5, clicked at (6,12) gives 5+2+1 = 8. A click past the text on a
  // short last line is clamped to end_.
  int position = width_ * (clickRow - row_) + (clickColumn - column_) + 1;
  cursorPos_ = static_cast<int16_t>(std::min(position, end_));
  key = 0;
  return false;
}

// Text of length 0 has end_ 1 and its cursor is clamped to 1, so it always returns here before
// back() is reached.
void LineEdit::typeCharacter(char c) {
  if (cursorPos_ >= end_) return;
  size_t at = static_cast<size_t>(cursorPos_ - 1);
  if (console_.insertMode()) {
    // Inserting drops the trailing blank to keep the length; with no blank at the end the
    // character is refused. For example, "AB  " with x typed at 2 gives "AxB ".
    if (text_.back() != ' ') return;
    text_.pop_back();
    text_.insert(at, 1, c);
  } else {
    text_[at] = c;
  }
  ++cursorPos_;
}

// A blank is appended for the removed character, keeping the length fixed.
void LineEdit::deleteAt(int position) {
  text_.erase(static_cast<size_t>(position - 1), 1);
  text_.push_back(' ');
}

// Moves back to the nearest word start (a non-separator after a separator), or to 1. On "abc def"
// with the cursor at 8, the scan stops at 5, at 'd'.
void LineEdit::wordLeft() {
  int p = cursorPos_ - 1;  // the character before the cursor
  while (p > 1) {
    if (!isSeparator(text_[p - 1]) && isSeparator(text_[p - 2])) break;
    --p;
  }
  cursorPos_ = static_cast<int16_t>(std::max(p, 1));
}

// Moves to the next word start after the cursor, or to end_. On "abc def", from 1 it goes to 5;
// from 5 it finds none and goes to 8.
void LineEdit::wordRight() {
  int p = cursorPos_ + 1;  // the character after the cursor
  while (p <= length_) {
    if (!isSeparator(text_[p - 1]) && isSeparator(text_[p - 2])) break;
    ++p;
  }
  cursorPos_ = static_cast<int16_t>(std::min(p, end_));
}

// Control characters, 127 and 255 are dropped and blanks trimmed, then the clip overwrites from
// the cursor, stopping at the text's end; the cursor does not move. " 12\t3 " pasted at 2 into
// "ABCDE" gives "A123E".
void LineEdit::paste() {
  std::string clip;
  for (char c : console_.clipboard()) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || u == 255) continue;
    clip += c;
  }
  clip = trimBlanks(clip);
  size_t at = static_cast<size_t>(cursorPos_ - 1);
  for (size_t i = 0; i < clip.size() && at + i < text_.size(); ++i) text_[at + i] = clip[i];
}

// Returns true only for keys that may end the edit: Up or Shift+Tab on the first line, Down on the
// last line, Ctrl+Left at 1, Ctrl+Right at the end, and any key not handled here.
bool LineEdit::dispatchText(int16_t key) {
  if ((key >= 32 && key <= 126) || (key >= 128 && key <= 254)) {
    typeCharacter(static_cast<char>(key));
    return false;
  }
  switch (key) {
    case 0:
      return false;
    case kLeft:
      if (cursorPos_ > 1) --cursorPos_;
      return false;
    case kRight:
      if (cursorPos_ < end_) ++cursorPos_;
      return false;
    case kBackspace:
      if (cursorPos_ > 1) {
        --cursorPos_;
        deleteAt(cursorPos_);
      }
      return false;
    case kDelete:
      if (cursorPos_ < end_) deleteAt(cursorPos_);
      return false;
    case kHome:
      cursorPos_ = 1;
      return false;
    case kEnd:
      placeAfterText();
      return false;
    case kCtrlHome:
    case kCtrlY:
      text_.assign(text_.size(), ' ');
      cursorPos_ = 1;
      return false;
    case kUp:
    case kShiftTab:
      // On a one-line field width_ is end_, so Up always becomes a candidate.
      if (cursorPos_ <= width_) return true;
      cursorPos_ = static_cast<int16_t>(cursorPos_ - width_);
      return false;
    case kDown:
      // Length 10, width 5: end_ - width_ is 6, so from 7 onwards Down is a candidate. On a
      // one-line field it always is.
      if (cursorPos_ > end_ - width_) return true;
      cursorPos_ = static_cast<int16_t>(cursorPos_ + width_);
      return false;
    case kCtrlLeft:
      if (cursorPos_ <= 1) return true;
      wordLeft();
      return false;
    case kCtrlRight:
      if (cursorPos_ >= end_) return true;
      wordRight();
      return false;
    case kCtrlC:
      console_.setClipboard(trimBlanks(text_));
      return false;
    case kCtrlV:
      paste();
      return false;
    default:
      return true;
  }
}

// Searches from the entry after the current one, wrapping round, and takes the first whose
// description starts with the typed character, with both sides plain-folded. Empty descriptions
// never match, and with no match the selection stays.
void LineEdit::selectByInitial(char c) {
  std::string wanted = foldAccents(std::string(1, c), FoldMode::Plain);
  size_t count = choices_.size();
  for (size_t step = 1; step <= count; ++step) {
    size_t i = (current_ + step) % count;
    const std::string& description = choices_[i].description;
    if (!description.empty() && foldAccents(description.substr(0, 1), FoldMode::Plain) == wanted) {
      current_ = i;
      break;
    }
  }
}

bool LineEdit::dispatchChoice(int16_t key) {
  // The range starts at 33, leaving the space bar to the switch, where it acts as Right.
  if ((key >= 33 && key <= 126) || (key >= 128 && key <= 254)) {
    selectByInitial(static_cast<char>(key));
    return false;
  }
  size_t count = choices_.size();
  switch (key) {
    case kLeft:
      // hasChoices holds here, so count is at least 1.
      current_ = current_ == 0 ? count - 1 : current_ - 1;
      return false;
    case kRight:
    case kSpace:
      current_ = current_ + 1 == count ? 0 : current_ + 1;
      return false;
    case kHome:
      cursorPos_ = 1;
      return false;
    case kEnd:
      placeAfterText();
      return false;
    case kCtrlC:
      console_.setClipboard(choices_[current_].description);
      return false;
    // Editing keys are swallowed and never end a choice edit.
    case 0:
    case kBackspace:
    case kDelete:
    case kCtrlHome:
    case kCtrlY:
    case kCtrlV:
      return false;
    default:
      return true;
  }
}

// Decides whether a candidate key ends the edit, and with which code.
bool LineEdit::endsWith(int16_t key, int16_t& result) const {
  const KeyTable& table = keyTable();
  auto accepted = [&](int16_t code) {
    return std::find(table.acceptedCodes.begin(), table.acceptedCodes.end(), code) !=
           table.acceptedCodes.end();
  };
  // The chain is exclusive: Tab becomes Enter but is not then turned into End. Enter becomes End
  // only when End is accepted.
  if (key == kShiftTab) {
    key = kUp;
  } else if (key == kTab) {
    key = kEnter;
  } else if (key == kEnter && accepted(kEnd)) {
    key = kEnd;
  } else if (key == kCtrlF4 || key == kAltF4) {
    key = kEsc;
  }
  // An empty accepted list ends on any candidate, with its substituted code.
  if (table.acceptedCodes.empty()) {
    result = key;
    return true;
  }
  for (size_t i = 0; i < table.acceptedCodes.size(); ++i) {
    if (table.acceptedCodes[i] == key) {
      // A translation is matched by position in the list; with none at that position, the key
      // itself is returned.
      result = i < table.translations.size() ? table.translations[i] : key;
      return true;
    }
  }
  // Clicks outside the field, and F11 or F12 (negative as int16), end the edit even when not
  // listed.
  if (key < 0) {
    result = key;
    return true;
  }
  // Any other candidate is ignored and the edit goes on.
  return false;
}

int16_t LineEdit::run() {
  start();
  while (true) {
    redraw();
    if (!hasChoices()) placeCursor();
    int16_t key = readKey();
    bool candidate = false;
    // A click inside the field is rewritten to 0 or an arrow key and then dispatched like a key.
    if (key < 0 && resolveClick(key)) {
      candidate = true;
    } else {
      candidate = hasChoices() ? dispatchChoice(key) : dispatchText(key);
    }
    int16_t result = 0;
    if (candidate && endsWith(key, result)) {
      finish();
      return result;
    }
  }
}

}  // namespace

// Each entry follows a '|', so text before the first '|' is dropped and a trailing '|' adds an
// entry with empty code and description. An entry without a comma is a code with an empty
// description. A list with no '|' gives no choices.
std::vector<Choice> parseChoices(const std::string& list) {
  std::vector<Choice> choices;
  size_t bar = list.find('|');
  while (bar != std::string::npos) {
    size_t next = list.find('|', bar + 1);
    std::string entry =
        list.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
    size_t comma = entry.find(',');
    if (comma == std::string::npos) {
      choices.push_back({entry, ""});
    } else {
      choices.push_back({entry.substr(0, comma), entry.substr(comma + 1)});
    }
    bar = next;
  }
  return choices;
}

void setFieldChoices(const std::string& list) {
  theEditorState.choiceList = list;
}

// The text and cursor are updated in place, and key receives the code that ended the edit.
void editLine(int16_t row, int16_t column, int16_t width, std::string& text, int16_t& cursorPos,
              int16_t& key) {
  LineEdit edit(row, column, width, text, cursorPos);
  key = edit.run();
}

EditorState& editorState() {
  return theEditorState;
}

void resetEditor() {
  theEditorState = EditorState{};
}

}  // namespace talmidor
