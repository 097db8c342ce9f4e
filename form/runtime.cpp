#include "form/runtime.h"

#include <algorithm>
#include <string>

#include "config/catalogue.h"
#include "config/packed.h"
#include "config/session.h"
#include "console/aids_line.h"
#include "console/editor.h"
#include "console/help.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console/screen_stack.h"
#include "form/form_tables.h"
#include "form/lookup.h"
#include "form/module_hooks.h"
#include "form/validation.h"
#include "platform/cp850.h"
#include "platform/platform.h"
#include "text/date.h"
#include "text/number.h"
#include "text/texthelp.h"

namespace talmidor {

namespace {

std::string tr(std::string_view catalan) {
  return translate(std::string(catalan));
}

// The aids line's keys of a page: F1 and the tools always, and the function keys and Esc its key
// list names, each with what it does, in the operator's language.
std::string pageKeysText(const std::string& pageKeys) {
  auto listed = [&](const std::string& code) {
    size_t start = 0;
    while (start <= pageKeys.size()) {
      size_t comma = pageKeys.find(',', start);
      std::string item = pageKeys.substr(start, comma == std::string::npos ? comma : comma - start);
      item = item.substr(0, item.find('='));
      for (char& c : item) c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
      if (item == code) return true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return false;
  };
  // In order of use; what does not fit on the row is left out whole.
  std::string text = tr("F1 Ajuda"_cp);
  const size_t width = static_cast<size_t>(screenColumns() > 1 ? screenColumns() - 1 : 0);
  auto add = [&](std::string_view catalan) {
    std::string item = tr(catalan);
    if (text.size() + 2 + item.size() <= width) text += "  " + item;
  };
  if (listed("4400")) add("F10 Acceptar"_cp);
  if (listed("3e00")) add("F4 Llista"_cp);
  if (listed("3c00")) add("F2 Desar"_cp);
  if (listed("1b")) add("Esc Sortir"_cp);
  add("Alt+X Calculadora"_cp);
  add("Alt+C Calendari"_cp);
  return text;
}

// Why the check of a field refused what was typed, for the aids line.
std::string fieldRefusalReason(const FormField& field) {
  switch (field.attr[kValueType]) {
    case kValueDate:
      return tr("LA DATA NO ÉS VÀLIDA"_cp);
    case kValueNumber:
    case kValueShortNumber:
      return tr("NOMÉS S'HI PODEN ESCRIURE XIFRES"_cp);
    default:
      return tr("EL VALOR NO ÉS VÀLID"_cp);
  }
}

// Ctrl+B, or whatever a page's key list translates to 2: leaves the page like End.
constexpr int16_t kLeaveCode = 2;

int16_t labelLength(const FormField& f) {
  return static_cast<int16_t>(f.label.size());
}

int16_t valueColumn(const FormField& f) {
  return static_cast<int16_t>(f.attr[kColumn] + labelLength(f));
}

int16_t lineWidthOf(const FormField& f) {
  return f.attr[kLineWidth] != 0 ? f.attr[kLineWidth] : f.attr[kLength];
}

// The rows the value takes on the screen, a last row shorter than the others included.
int16_t rowsOf(const FormField& f) {
  const int16_t lineWidth = f.attr[kLineWidth];
  if (lineWidth <= 0) return 1;
  return static_cast<int16_t>(std::max(1, (f.attr[kLength] + lineWidth - 1) / lineWidth));
}

bool disabled(const FormField& f) {
  return (f.attr[kFlags] & kFlagDisabled) != 0;
}

std::string rightTrimmed(const std::string& text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

void editableRange(const FormPage& page, int16_t& firstEditable, int16_t& lastEditable) {
  firstEditable = static_cast<int16_t>(page.fieldCount + 1);
  lastEditable = 0;
  for (int16_t f = 1; f <= page.fieldCount; ++f) {
    if (disabled(page.fields[f])) continue;
    if (f < firstEditable) firstEditable = f;
    lastEditable = f;
  }
}

// The description of the choice-list entry whose code equals value; false when none does.
bool choiceDescription(const std::string& list, const std::string& value, std::string& out) {
  for (const Choice& choice : parseChoices(list)) {
    if (choice.code == value) {
      out = choice.description;
      return true;
    }
  }
  return false;
}

// The first field whose label, value or trail lies under a click at window position (y, x).
int16_t fieldUnderClick(const FormPage& page, int y, int x) {
  for (int16_t j = 1; j <= page.fieldCount; ++j) {
    const FormField& f = page.fields[j];
    if (disabled(f)) continue;
    int row = f.attr[kRow];
    int column = f.attr[kColumn];
    if (row <= y && y < row + rowsOf(f) && column <= x &&
        x < column + labelLength(f) + lineWidthOf(f) + f.attr[kTrailWidth]) {
      return j;
    }
  }
  return 0;
}

// Column of a centred title: 41 - length / 2, halves rounded to the even column.
int16_t titleColumn(size_t length) {
  int twice = 82 - static_cast<int>(length);
  int column = twice / 2;
  if (twice % 2 != 0) {
    int lower = (twice - 1) / 2;
    column = lower % 2 == 0 ? lower : lower + 1;
  }
  return static_cast<int16_t>(column < 1 ? 1 : column);
}

// Keys a linked page may hand back that also leave the page that opened it.
bool leavesCaller(int16_t key) {
  return key == kPgUp || key == kPgDn || key == kEnd || key == kLeaveCode || key == kEnter ||
         key == kDown || key == kUp;
}

// What a field visit reads of its field once.
struct FieldView {
  int16_t row;
  int16_t column;
  int16_t length;
  int16_t trail;
  int16_t flags;
  bool hidden;
};

FieldView viewOf(const FormField& field) {
  const int16_t flags = field.attr[kFlags];
  return FieldView{field.attr[kRow],
                   valueColumn(field),
                   field.attr[kLength],
                   field.attr[kTrailWidth],
                   flags,
                   (flags & kFlagHidden) != 0};
}

std::string trailBlanks(const FieldView& v) {
  return std::string(static_cast<size_t>(v.trail > 0 ? v.trail : 0), ' ');
}

// One page on the screen: its window, its fields one visit at a time, the move between them,
// and the whole-form check on the way out.
class PageRun {
 public:
  PageRun(int16_t p, bool nested, FormPage& pg) : p_(p), nested_(nested), pg_(pg) {}

  void run(int16_t& key) {
    open();
    editableRange(pg_, firstEditable_, lastEditable_);
    currentField_ = firstEditable_;
    for (;;) {
      while (firstEditable_ <= currentField_ && currentField_ <= lastEditable_) {
        visitField(pg_.fields[currentField_], key);
        if (navigate(key)) break;
      }
      // Leaving the page: the whole-form check may send the operator back.
      if (checkPageExit(p_, key) == 0) break;
      if (firstEditable_ > lastEditable_) {
        // Nothing on the page can be corrected: leave it as abandoned.
        key = kEsc;
        break;
      }
      currentField_ = firstEditable_;
    }
    if (windowOpened_) popScreen();
  }

 private:
  void open() {
    if (pg_.window[0] != 0) {
      setColourClass("+n");
      // A refused push (bounds off the screen) must not be paired with a pop.
      windowOpened_ = pushScreen(pg_.window[0], pg_.window[1], pg_.window[2], pg_.window[3]);
      if (windowOpened_) drawFrame(2);
      setColourClass("-");
    }
    drawFormPage(p_);
  }

  // One field visit: edited until its entry is taken or left.
  void visitField(FormField& field, int16_t& key) {
    editKeyTable("+ea", pg_.pageKeys + ",3b00");
    showAidsKeys(pageKeysText(pg_.pageKeys));
    const FieldView v = viewOf(field);
    std::string text = (v.flags & (kFlagBlankStart | kFlagHidden)) != 0
                           ? std::string(v.length > 0 ? static_cast<size_t>(v.length) : 0, ' ')
                           : field.value;
    if (v.hidden) editKeyTable("h", "");
    if (v.trail != 0 && !disabled(field)) {
      locateInWindow(v.row, static_cast<int16_t>(v.column + v.length));
      printText(trailBlanks(v));
    }
    for (;;) {
      if (disabled(field)) break;  // passed over in the direction of the key that led here
      const int16_t rejected = editOnce(field, v, text, key);
      editableRange(pg_, firstEditable_, lastEditable_);
      if (rejected == 0) break;
      platform().console->beep();
    }
    if (v.hidden) editKeyTable("v", "");
    editKeyTable("-", "");
  }

  // One edit of the field and what its ending key does; non-zero when the entry is refused.
  int16_t editOnce(FormField& field, const FieldView& v, std::string& text, int16_t& key) {
    setFieldChoices(field.choiceList);
    int16_t cursor = 1;
    if ((v.flags & kFlagCursorAtEnd) != 0) {
      cursor = static_cast<int16_t>(1 + rightTrimmed(text).size());
    }
    editLine(v.row, v.column, field.attr[kLineWidth], text, cursor, key);
    if (key == kF1) {
      if (!session().menuName.empty()) showHelp(rightTrimmed(session().menuName));
      key = 0;
      return 0;
    }
    if (key == kF4) {
      key = 0;
      return field.attr[kLookupNo] > 0 ? chooseFromLookup(field, key) : 0;
    }
    if (v.trail != 0 && !disabled(field)) {
      // A hidden entry is never put on the screen, not even here.
      locateInWindow(v.row, v.column);
      printText((v.hidden ? std::string(text.size(), ' ') : text) + trailBlanks(v));
    }
    if (key == kEsc) {
      showFieldValue(p_, currentField_);
      return 0;
    }
    if (isAllChar(text, 32) != 0 && (v.flags & (kFlagBlankStart | kFlagHidden)) != 0) {
      text = field.value;  // a blank entry keeps the old value
    }
    const int16_t rejected = validateField(p_, text, currentField_, key);
    if (rejected != 0) showRefusalReason(fieldRefusalReason(field));
    return rejected;
  }

  // The field's lookup window; a choice fills the field and moves on.
  int16_t chooseFromLookup(const FormField& field, int16_t& key) {
    int16_t result = 0, chosen = 0;
    openLookup(field.attr[kLookupNo], result, chosen);
    // The window restored the single saved key table, which was the one of before
    // this visit; put the page's keys back so a new edit ends on the page's keys only.
    editKeyTable("+ea", pg_.pageKeys + ",3b00");
    if (result != 0) return result;
    applyLookupChoice(chosen, p_, currentField_);
    key = (currentField_ == pg_.fieldCount && pg_.linkedPage <= 0) ? kEnter : kDown;
    return 0;
  }

  // Moves to the field the key leads to; true when the key leaves the page.
  bool navigate(int16_t& key) {
    if (key == kPgUp) {
      currentField_ = firstEditable_;
    } else if (key == kPgDn) {
      currentField_ = lastEditable_;
    } else if (key == kEnd || key == kLeaveCode) {
      return true;
    } else if (key == kEsc) {
      if (currentField_ <= firstEditable_) return true;
      currentField_ = firstEditable_;
    } else if (key == kEnter || key == kDown || key == kF2) {
      return goForward(key);
    } else if (key == kUp) {
      if (currentField_ > firstEditable_) {
        --currentField_;
      } else if (nested_) {
        key = kEsc;
        return true;
      }
    } else if (key < 0) {
      goToClick(key);
    } else if (key != 0) {
      return true;
    }
    return false;
  }

  // Enter, Down or F2: into the linked page, or to the next field.
  bool goForward(int16_t& key) {
    if ((currentField_ == lastEditable_ || key == kF2) && pg_.linkedPage > 0) {
      runFormPage(static_cast<int16_t>(-pg_.linkedPage), key);
      return leavesCaller(key);
    }
    if (key == kDown && currentField_ < lastEditable_) {
      ++currentField_;
    } else if (key == kEnter) {
      ++currentField_;  // past the last editable field this leaves the page with Enter
    }
    return false;
  }

  // A click (key -(x * 100 + y)) moves to the field under it, if any.
  void goToClick(int16_t key) {
    const int click = -static_cast<int>(key);
    const int y = click % 100 - (windowOpened_ ? pg_.window[0] : 0);
    const int x = click / 100 - (windowOpened_ ? pg_.window[1] : 0);
    const int16_t target = fieldUnderClick(pg_, y, x);
    if (target != 0) currentField_ = target;
  }

  const int16_t p_;
  const bool nested_;
  FormPage& pg_;
  bool windowOpened_ = false;
  int16_t firstEditable_ = 0;
  int16_t lastEditable_ = 0;
  int16_t currentField_ = 0;
};

}  // namespace

void runFormPage(int16_t page, int16_t& key) {
  const bool nested = page < 0;
  const int16_t p = static_cast<int16_t>(nested ? -page : page);
  FormPage* pg = findPage(p);
  if (pg == nullptr) return;
  PageRun(p, nested, *pg).run(key);
}

void drawFormPage(int16_t page) {
  FormPage* pg = findPage(page);
  if (pg == nullptr) return;
  const std::string& title = session().menuTitle;
  setColourClass("rh");
  printAt(1, titleColumn(title.size()), title);
  setColourClass("n");
  for (int16_t f = 1; f <= pg->fieldCount; ++f) {
    const FormField& field = pg->fields[f];
    locateInWindow(field.attr[kRow], field.attr[kColumn]);
    printText(field.label);
  }
  if (moduleHooks().drawPageExtras) moduleHooks().drawPageExtras(page);
  setColourClass("h");
  for (int16_t f = 1; f <= pg->fieldCount; ++f) showFieldValue(page, f);
}

void showFieldValue(int16_t page, int16_t field) {
  FormField* f = findField(page, field);
  if (f == nullptr) return;
  if (f->attr[kValueType] == kValueSwitch) {
    // A switch enables the two fields after it when it holds "S".
    const bool on = f->value == "S";
    for (int16_t next = static_cast<int16_t>(field + 1); next <= field + 2; ++next) {
      if (FormField* n = findField(page, next)) {
        if (on) {
          n->attr[kFlags] = static_cast<int16_t>(n->attr[kFlags] & ~kFlagDisabled);
        } else {
          n->attr[kFlags] = static_cast<int16_t>(n->attr[kFlags] | kFlagDisabled);
        }
      }
    }
    showFieldValue(page, static_cast<int16_t>(field + 1));
    showFieldValue(page, static_cast<int16_t>(field + 2));
  }
  const int16_t row = f->attr[kRow];
  const int16_t column = valueColumn(*f);
  locateInWindow(row, column);
  const int16_t flags = f->attr[kFlags];
  if ((flags & kFlagDisabled) != 0) {
    int count = f->attr[kLength] + f->attr[kTrailWidth];
    printText(std::string(static_cast<size_t>(count > 0 ? count : 0), '-'));
    return;
  }
  if ((flags & kFlagHidden) != 0) return;
  const std::string& value = f->value;
  switch (f->attr[kValueType]) {
    case kValueDate:
      printText(formatDate(parseDate(value), 0, "dma"));
      return;
    case kValueNumber:
      printText(formatNumber("ZZ9", leadingNumber(value)));
      return;
    case kValueShortNumber: {
      std::string mask = "ZZ9";
      if (value.size() < mask.size()) mask = mask.substr(mask.size() - value.size());
      printText(formatNumber(mask, leadingNumber(value)));
      return;
    }
    default:
      break;
  }
  if (!f->choiceList.empty()) {
    std::string description;
    if (choiceDescription(f->choiceList, value, description)) {
      int width = f->attr[kLength] + f->attr[kTrailWidth];
      printText(fitText(description, static_cast<size_t>(width > 0 ? width : 0)));
    }
    return;
  }
  const int16_t lineWidth = f->attr[kLineWidth];
  if (lineWidth > 0) {
    for (size_t start = 0, k = 0; start < value.size(); start += lineWidth, ++k) {
      locateInWindow(static_cast<int16_t>(row + k), column);
      printText(value.substr(start, static_cast<size_t>(lineWidth)));
    }
    return;
  }
  printText(value);
}

}  // namespace talmidor
