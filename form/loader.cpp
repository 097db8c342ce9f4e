#include "form/loader.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "config/catalogue.h"
#include "config/packed.h"
#include "config/session.h"
#include "console/help.h"
#include "form/form_tables.h"
#include "form/module_hooks.h"
#include "keyed/keyed_files.h"
#include "platform/cp850.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "text/date.h"
#include "text/numconv.h"
#include "text/texthelp.h"

namespace talmidor {

namespace {

// A Catalan source text (written in UTF-8 here) in the operator's language.
std::string tr(std::string_view catalan) {
  return translate(std::string(catalan));
}

constexpr int16_t kScreenRows = 25;
constexpr int16_t kScreenColumns = 80;

// Reads the items of a form file: an item ends at a comma or at a line end (CR LF, and for
// files edited on Linux a lone LF or CR too); a byte 26 ends the file.
class ItemReader {
 public:
  explicit ItemReader(std::string bytes) : text_(std::move(bytes)) {
    size_t end = text_.find('\x1A');
    if (end != std::string::npos) text_.resize(end);
  }

  bool atEnd() const { return pos_ >= text_.size(); }

  // Skips lines whose first non-blank character is an apostrophe.
  void skipComments() {
    while (!atEnd()) {
      size_t lineEnd = text_.find_first_of("\r\n", pos_);
      if (lineEnd == std::string::npos) lineEnd = text_.size();
      size_t first = text_.find_first_not_of(" \t", pos_);
      if (first >= lineEnd || text_[first] != '\'') return;
      pos_ = lineEnd;
      skipLineEnd();
    }
  }

  std::string text() {
    while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    std::string item;
    if (!atEnd() && text_[pos_] == '"') {
      // A quoted item runs to the closing quote (a missing one ends it at the line end);
      // anything between the quote and the next comma or line end is dropped.
      ++pos_;
      while (!atEnd() && text_[pos_] != '"' && !isLineEnd(text_[pos_])) item += text_[pos_++];
      if (!atEnd() && text_[pos_] == '"') ++pos_;
      while (!atEnd() && text_[pos_] != ',' && !isLineEnd(text_[pos_])) ++pos_;
    } else {
      while (!atEnd() && text_[pos_] != ',' && !isLineEnd(text_[pos_])) {
        char c = text_[pos_++];
        if (c != '\t') item += c;
      }
    }
    if (!atEnd()) {
      if (text_[pos_] == ',') {
        ++pos_;
      } else {
        skipLineEnd();
      }
    }
    return item;
  }

  // Decimal numbers become 16-bit integers rounded to the nearest, halves to the even one;
  // values beyond the 16-bit range are held at its ends.
  int16_t number() { return roundedInt16(leadingNumber(text())); }

  // The line of the file (from 1) where the next item is read; a line ends in CR LF, LF or
  // CR.
  int line() {
    while (counted_ < pos_) {
      char c = text_[counted_++];
      if (c == '\n' || (c == '\r' && (counted_ >= text_.size() || text_[counted_] != '\n'))) {
        ++line_;
      }
    }
    return line_;
  }

 private:
  static bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
  void skipLineEnd() {
    if (!atEnd() && text_[pos_] == '\r') ++pos_;
    if (!atEnd() && text_[pos_] == '\n') ++pos_;
  }

  std::string text_;
  size_t pos_ = 0;
  size_t counted_ = 0;  // line ends before this position are counted in line_
  int line_ = 1;
};

// The line each record of the form file was read from, for the messages; 0 when the file
// ended before it.
struct FormLines {
  int header = 1;
  std::vector<int> pages;                // by page number
  std::vector<std::vector<int>> fields;  // by page and field number
  int lookupCount = 0;
  std::vector<int> lookups;  // by lookup number
};

// A problem found in the record on line: "LÍNIA n: " before it (nothing for line 0).
std::string atLine(int line, const std::string& problem) {
  if (line <= 0) return problem;
  return tr("LÍNIA"_cp) + " " + std::to_string(line) + ": " + problem;
}

template <typename T>
int lineOf(const std::vector<T>& lines, size_t index) {
  return index < lines.size() ? lines[index] : 0;
}

std::string numberText(int value) {
  return std::to_string(value);
}

std::string pageProblem(int page, std::string_view catalan) {
  return tr("PÀGINA"_cp) + " " + numberText(page) + ": " + tr(catalan);
}

std::string lookupProblem(int lookup, std::string_view catalan) {
  return tr("FINESTRA DE CONSULTA"_cp) + " " + numberText(lookup) + ": " + tr(catalan);
}

bool onScreen(int top, int left, int bottom, int right, int minimumSpan) {
  return top >= 1 && left >= 1 && bottom <= kScreenRows && right <= kScreenColumns &&
         bottom - top >= minimumSpan && right - left >= minimumSpan;
}

// The lookups that can be opened: those a field of any page names (a filter page's fields
// included), and those nested in them.
std::vector<bool> reachableLookups(const FormTables& t, int lookups) {
  std::vector<bool> reachable(static_cast<size_t>(lookups) + 1, false);
  std::vector<int> pending;
  auto reach = [&](int k) {
    if (k < 1 || k > lookups || reachable[static_cast<size_t>(k)]) return;
    reachable[static_cast<size_t>(k)] = true;
    pending.push_back(k);
  };
  for (int p = 1; p <= t.pageCount; ++p) {
    const FormPage& page = t.pages[p];
    for (int f = 1; f <= page.fieldCount; ++f) reach(page.fields[f].attr[kLookupNo]);
  }
  while (!pending.empty()) {
    int k = pending.back();
    pending.pop_back();
    reach(t.lookups[k].nestedLookupNo);
  }
  return reachable;
}

// What is wrong with the tables just read, or "". A lookup record that nothing can open is
// not checked: it is never used.
std::string checkTables(const FormLines& lines) {
  FormTables& t = formTables();
  const int lookups = static_cast<int>(t.lookups.size()) - 1;
  for (int p = 1; p <= t.pageCount; ++p) {
    const FormPage& page = t.pages[p];
    const int pageLine = lineOf(lines.pages, static_cast<size_t>(p));
    if (page.linkedPage < 0 || page.linkedPage > t.pageCount) {
      return atLine(pageLine, pageProblem(p, "LA PÀGINA ENLLAÇADA NO EXISTEIX"_cp));
    }
    if (page.window[0] != 0 &&
        !onScreen(page.window[0], page.window[1], page.window[2], page.window[3], 1)) {
      return atLine(pageLine, pageProblem(p, "LA FINESTRA SURT DE LA PANTALLA"_cp));
    }
    for (int f = 1; f <= page.fieldCount; ++f) {
      int16_t lookupNo = page.fields[f].attr[kLookupNo];
      if (lookupNo < 0 || lookupNo > lookups) {
        int fieldLine = static_cast<size_t>(p) < lines.fields.size()
                            ? lineOf(lines.fields[static_cast<size_t>(p)], static_cast<size_t>(f))
                            : 0;
        return atLine(fieldLine,
                      pageProblem(p, "UN CAMP OBRE UNA FINESTRA DE CONSULTA QUE NO EXISTEIX"_cp));
      }
    }
  }
  const std::vector<bool> reachable = reachableLookups(t, lookups);
  for (int k = 1; k <= lookups; ++k) {
    if (!reachable[static_cast<size_t>(k)]) continue;
    const LookupWindowDef& w = t.lookups[k];
    const int lookupLine = lineOf(lines.lookups, static_cast<size_t>(k));
    if (w.filterPage < 0 || w.filterPage > t.pageCount) {
      return atLine(lookupLine, lookupProblem(k, "LA PÀGINA DE FILTRE NO EXISTEIX"_cp));
    }
    if (w.nestedLookupNo < 0 || w.nestedLookupNo > lookups) {
      return atLine(lookupLine, lookupProblem(k, "LA FINESTRA DE CONSULTA NIADA NO EXISTEIX"_cp));
    }
    // The list needs at least one line of one character inside the frame.
    if (!onScreen(w.top, w.left, w.bottom, w.right, 2)) {
      return atLine(lookupLine, lookupProblem(k, "LA FINESTRA SURT DE LA PANTALLA"_cp));
    }
  }
  return "";
}

// Waits for one key after a fatal message, closes everything and ends with status 1.
[[noreturn]] void endWithMessage(const std::string& message) {
  showMessageAndWait(12, message);
  int16_t status = 0;
  closeAllKeyedFiles(status);
  platform().system->endProcess(1);
  // endProcess does not return; this keeps a null system from falling through.
  std::abort();
}

}  // namespace

std::string formFilePath() {
  return session().dataRoot + "FORMS\\" + session().programName + ".QFM";
}

namespace {

// readFormDefinition, with the line of every record noted in lines.
std::string readForm(const std::string& hostFile, FormLines& lines) {
  FormTables& t = formTables();
  t = FormTables();
  // Only a regular file within the text file limit is read: a FIFO is not waited for.
  std::string bytes;
  if (readRegularFile(hostFile, bytes) != FileRead::ok) {
    return tr("EL FITXER NO EXISTEIX O NO ES POT LLEGIR"_cp);
  }
  ItemReader reader(std::move(bytes));

  // Header.
  reader.skipComments();
  lines.header = reader.line();
  t.pageCount = reader.number();
  t.maxFields = reader.number();
  if (t.pageCount < 1) return atLine(lines.header, tr("EL FORMULARI NO TÉ CAP PÀGINA"_cp));
  t.pages.resize(static_cast<size_t>(t.pageCount) + 1);
  t.lookups.resize(1);
  lines.pages.assign(t.pages.size(), 0);
  lines.fields.assign(t.pages.size(), {});

  // Page blocks; what the file does not hold keeps empty texts and zero numbers.
  for (int p = 1; p <= t.pageCount && !reader.atEnd(); ++p) {
    reader.skipComments();
    if (reader.atEnd()) break;
    FormPage& page = t.pages[p];
    lines.pages[static_cast<size_t>(p)] = reader.line();
    page.pageKeys = reader.text();
    page.fieldCount = reader.number();
    page.linkedPage = reader.number();
    for (int16_t& bound : page.window) bound = reader.number();
    if (page.fieldCount < 0 || page.fieldCount > t.maxFields) {
      return atLine(lines.pages[static_cast<size_t>(p)],
                    pageProblem(p, "TÉ MÉS CAMPS DELS QUE PERMET LA CAPÇALERA"_cp));
    }
    page.fields.resize(static_cast<size_t>(page.fieldCount) + 1);
    lines.fields[static_cast<size_t>(p)].assign(page.fields.size(), 0);
    for (int f = 1; f <= page.fieldCount && !reader.atEnd(); ++f) {
      FormField& field = page.fields[f];
      lines.fields[static_cast<size_t>(p)][static_cast<size_t>(f)] = reader.line();
      field.attr[kRow] = reader.number();
      field.attr[kColumn] = reader.number();
      field.label = reader.text();
      for (int a = kLength; a <= kLookupNo; ++a) field.attr[a] = reader.number();
      field.choiceList = reader.text();
      storeFieldValue(field, "");
      field.label = translate(field.label);
      field.choiceList = translate(field.choiceList);
    }
  }

  // Lookup windows.
  reader.skipComments();
  if (!reader.atEnd()) {
    lines.lookupCount = reader.line();
    int16_t count = reader.number();
    if (count < 0) {
      return atLine(lines.lookupCount, tr("EL NOMBRE DE FINESTRES DE CONSULTA NO ÉS VÀLID"_cp));
    }
    t.lookups.resize(static_cast<size_t>(count) + 1);
    lines.lookups.assign(t.lookups.size(), 0);
    for (int k = 1; k <= count && !reader.atEnd(); ++k) {
      reader.skipComments();
      if (reader.atEnd()) break;
      LookupWindowDef& w = t.lookups[k];
      lines.lookups[static_cast<size_t>(k)] = reader.line();
      w.fileNo = reader.number();
      w.keyNo = reader.number();
      w.top = reader.number();
      w.left = reader.number();
      w.bottom = reader.number();
      w.right = reader.number();
      w.filterPage = reader.number();
      w.title = translate(reader.text());
      w.nestedLookupNo = reader.number();
    }
  }
  return checkTables(lines);
}

}  // namespace

std::string readFormDefinition(const std::string& hostFile) {
  FormLines lines;
  return readForm(hostFile, lines);
}

void loadFormDefinition() {
  // The message names the file as the host has it.
  const std::string path = hostPath(formFilePath());
  FormLines lines;
  std::string problem = readForm(path, lines);
  if (problem.empty()) {
    // What the module demands of its form beyond what the engine can use.
    FormShapeFault fault;
    if (moduleHooks().checkFormShape) fault = moduleHooks().checkFormShape();
    if (!fault.catalan.empty()) {
      problem = atLine(
          fault.page == 0 ? lines.header : lineOf(lines.pages, static_cast<size_t>(fault.page)),
          translate(fault.catalan));
    }
  }
  if (!problem.empty()) {
    // The file on the box's first line, what is wrong with it on the next.
    std::string head = tr("EL FORMULARI NO ES POT FER SERVIR:"_cp) + " " + path;
    endWithMessage(fitText(head, (head.size() + 75) / 76 * 76) + problem);
  }
  if (moduleHooks().applyDefaults) moduleHooks().applyDefaults();
}

}  // namespace talmidor
