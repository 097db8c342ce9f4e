#include "form/loader.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "config/catalogue.h"
#include "config/item_reader.h"
#include "config/packed.h"
#include "config/session.h"
#include "console/help.h"
#include "console/screen.h"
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

// The screen a form is checked against when no terminal is there to ask (the installation
// check); with one, its own rows count, so that a window never reaches below a 24-row screen.
constexpr int16_t kScreenRows = 25;
constexpr int16_t kScreenColumns = 80;

// Blanks, an optional sign, digits with at most one point, blanks: what a number item holds.
bool isNumberText(const std::string& text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (text[i] == '-' || text[i] == '+') ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size() && text[i] != ' '; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits > 0 && text.find_first_not_of(' ', i) == std::string::npos;
}

// A form file's items follow the form's rules of the item reader; numbers are decimal
// numbers rounded to 16-bit integers, the nearest, halves to the even one, values beyond the
// range held at its ends. The first item that is not a number is noted in lines (it reads as
// the number it begins with, or 0).
int16_t numberItem(ItemReader& reader, FormLines& lines) {
  const int line = lines.notANumber == 0 ? reader.line() : 0;
  const std::string text = reader.text();
  if (line != 0 && !isNumberText(text)) lines.notANumber = line;
  return roundedInt16(leadingNumber(text));
}

// A problem found in the record on line: "LÍNIA n: " before it (nothing for line 0).
std::string atLine(int line, const std::string& problem) {
  if (line <= 0) return problem;
  return tr("LÍNIA"_cp) + " " + std::to_string(line) + ": " + problem;
}

// Refuses the form for a problem found in the record on line, noting both in lines.
std::string refuse(FormLines& lines, int line, const std::string& problem) {
  lines.faultLine = line;
  lines.fault = problem;
  return atLine(line, problem);
}

// Notes the first record that does not end with its line (too few or too many items): what
// follows it is read into the wrong places. Right after it the reader has passed exactly one
// line end, or none at the end of a file without a last one.
void noteRecordEnd(ItemReader& reader, FormLines& lines, int recordLine) {
  if (lines.unevenRecord != 0) return;
  const int lineEnds = reader.line() - recordLine;
  const bool even = reader.afterLineEnd() ? lineEnds == 1 : reader.atEnd() && lineEnds == 0;
  if (!even) lines.unevenRecord = recordLine;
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
  const int rows = screenRows() > 0 ? screenRows() : kScreenRows;
  return top >= 1 && left >= 1 && bottom <= rows && right <= kScreenColumns &&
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
std::string checkTables(FormLines& lines) {
  FormTables& t = formTables();
  const int lookups = static_cast<int>(t.lookups.size()) - 1;
  for (int p = 1; p <= t.pageCount; ++p) {
    const FormPage& page = t.pages[p];
    const int pageLine = lineOf(lines.pages, static_cast<size_t>(p));
    if (page.linkedPage < 0 || page.linkedPage > t.pageCount) {
      return refuse(lines, pageLine, pageProblem(p, "LA PÀGINA ENLLAÇADA NO EXISTEIX"_cp));
    }
    if (page.window[0] != 0 &&
        !onScreen(page.window[0], page.window[1], page.window[2], page.window[3], 1)) {
      return refuse(lines, pageLine, pageProblem(p, "LA FINESTRA SURT DE LA PANTALLA"_cp));
    }
    for (int f = 1; f <= page.fieldCount; ++f) {
      int16_t lookupNo = page.fields[f].attr[kLookupNo];
      if (lookupNo < 0 || lookupNo > lookups) {
        int fieldLine = static_cast<size_t>(p) < lines.fields.size()
                            ? lineOf(lines.fields[static_cast<size_t>(p)], static_cast<size_t>(f))
                            : 0;
        return refuse(lines, fieldLine,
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
      return refuse(lines, lookupLine, lookupProblem(k, "LA PÀGINA DE FILTRE NO EXISTEIX"_cp));
    }
    if (w.nestedLookupNo < 0 || w.nestedLookupNo > lookups) {
      return refuse(lines, lookupLine,
                    lookupProblem(k, "LA FINESTRA DE CONSULTA NIADA NO EXISTEIX"_cp));
    }
    // The list needs at least one line of one character inside the frame.
    if (!onScreen(w.top, w.left, w.bottom, w.right, 2)) {
      return refuse(lines, lookupLine, lookupProblem(k, "LA FINESTRA SURT DE LA PANTALLA"_cp));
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

// Reads the field records of page p; a file that ends first leaves the rest empty.
void readFields(ItemReader& reader, int p, FormLines& lines) {
  FormPage& page = formTables().pages[p];
  std::vector<int>& fieldLines = lines.fields[static_cast<size_t>(p)];
  fieldLines.assign(page.fields.size(), 0);
  for (int f = 1; f <= page.fieldCount && !reader.atEnd(); ++f) {
    FormField& field = page.fields[f];
    fieldLines[static_cast<size_t>(f)] = reader.line();
    field.attr[kRow] = numberItem(reader, lines);
    field.attr[kColumn] = numberItem(reader, lines);
    field.label = reader.text();
    for (int a = kLength; a <= kLookupNo; ++a) field.attr[a] = numberItem(reader, lines);
    field.choiceList = reader.text();
    noteRecordEnd(reader, lines, fieldLines[static_cast<size_t>(f)]);
    storeFieldValue(field, "");
    field.label = translate(field.label);
    field.choiceList = translate(field.choiceList);
  }
}

// Reads the page blocks; what the file does not hold keeps empty texts and zero numbers.
std::string readPages(ItemReader& reader, FormLines& lines) {
  FormTables& t = formTables();
  for (int p = 1; p <= t.pageCount && !reader.atEnd(); ++p) {
    reader.skipLinesStartingWith('\'');
    if (reader.atEnd()) break;
    FormPage& page = t.pages[p];
    const int pageLine = lines.pages[static_cast<size_t>(p)] = reader.line();
    page.pageKeys = reader.text();
    page.fieldCount = numberItem(reader, lines);
    page.linkedPage = numberItem(reader, lines);
    for (int16_t& bound : page.window) bound = numberItem(reader, lines);
    noteRecordEnd(reader, lines, pageLine);
    if (page.fieldCount < 0 || page.fieldCount > t.maxFields) {
      return refuse(lines, pageLine,
                    pageProblem(p, "TÉ MÉS CAMPS DELS QUE PERMET LA CAPÇALERA"_cp));
    }
    page.fields.resize(static_cast<size_t>(page.fieldCount) + 1);
    readFields(reader, p, lines);
  }
  return "";
}

// Reads the lookup count and the lookup records.
std::string readLookups(ItemReader& reader, FormLines& lines) {
  FormTables& t = formTables();
  reader.skipLinesStartingWith('\'');
  if (reader.atEnd()) return "";
  lines.lookupCount = reader.line();
  int16_t count = numberItem(reader, lines);
  noteRecordEnd(reader, lines, lines.lookupCount);
  if (count < 0) {
    return refuse(lines, lines.lookupCount,
                  tr("EL NOMBRE DE FINESTRES DE CONSULTA NO ÉS VÀLID"_cp));
  }
  t.lookups.resize(static_cast<size_t>(count) + 1);
  lines.lookups.assign(t.lookups.size(), 0);
  for (int k = 1; k <= count && !reader.atEnd(); ++k) {
    reader.skipLinesStartingWith('\'');
    if (reader.atEnd()) break;
    LookupWindowDef& w = t.lookups[k];
    lines.lookups[static_cast<size_t>(k)] = reader.line();
    w.fileNo = numberItem(reader, lines);
    w.keyNo = numberItem(reader, lines);
    w.top = numberItem(reader, lines);
    w.left = numberItem(reader, lines);
    w.bottom = numberItem(reader, lines);
    w.right = numberItem(reader, lines);
    w.filterPage = numberItem(reader, lines);
    w.title = translate(reader.text());
    w.nestedLookupNo = numberItem(reader, lines);
    noteRecordEnd(reader, lines, lines.lookups[static_cast<size_t>(k)]);
  }
  return "";
}

// readFormDefinition, with the line of every record noted in lines.
std::string readForm(const std::string& hostFile, FormLines& lines) {
  FormTables& t = formTables();
  t = FormTables();
  // Only a regular file within the text file limit is read: a FIFO is not waited for.
  std::string bytes;
  if (readRegularFile(hostFile, bytes) != FileRead::ok) {
    return refuse(lines, 0, tr("EL FITXER NO EXISTEIX O NO ES POT LLEGIR"_cp));
  }
  ItemReader reader(bytes, kFormItemRules);

  reader.skipLinesStartingWith('\'');
  lines.header = reader.line();
  t.pageCount = numberItem(reader, lines);
  t.maxFields = numberItem(reader, lines);
  noteRecordEnd(reader, lines, lines.header);
  if (t.pageCount < 1) return refuse(lines, lines.header, tr("EL FORMULARI NO TÉ CAP PÀGINA"_cp));
  t.pages.resize(static_cast<size_t>(t.pageCount) + 1);
  t.lookups.resize(1);
  lines.pages.assign(t.pages.size(), 0);
  lines.fields.assign(t.pages.size(), {});

  std::string problem = readPages(reader, lines);
  if (problem.empty()) problem = readLookups(reader, lines);
  return problem.empty() ? checkTables(lines) : problem;
}

}  // namespace

std::string readFormDefinition(const std::string& hostFile) {
  FormLines lines;
  return readForm(hostFile, lines);
}

std::string readFormDefinition(const std::string& hostFile, FormLines& lines) {
  lines = FormLines();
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
