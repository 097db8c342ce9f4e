// talmidor-admin check's look at the form: the program's own loader and the module's
// demands, then what would go wrong on the screen with the tables it read.

#include <array>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "admin/installation_checker.h"
#include "app/module_rules.h"
#include "config/catalogue.h"
#include "config/session.h"
#include "form/form_tables.h"
#include "form/loader.h"
#include "form/module_hooks.h"
#include "platform/cp850.h"

namespace talmidor {
namespace check_detail {

namespace {

// Language order of the catalogue's records, and the names the faults use.
const std::array<const char*, 4> kCatalogueLanguages = {"CAT", "GLG", "OCI", "SPA"};

int lineOf(const std::vector<int>& lines, int index) {
  return index >= 0 && static_cast<size_t>(index) < lines.size() ? lines[static_cast<size_t>(index)]
                                                                 : 0;
}

}  // namespace

// The form as the program's own loader reads it: its refusal with the line, then what would
// go wrong on the screen with the tables it read.
void Checker::checkForm() {
  const std::string relative = "FORMS/TALMIDOR.QFM";
  std::string bytes;
  if (!text(relative, bytes)) return;
  resetSession();
  session().dataRoot = root_;
  session().programName = "TALMIDOR";
  session().language = "CAT";  // the labels as the file has them
  // The module's demands on its form (fields of page 1, the confirmation page), as the
  // program makes them when it loads the form.
  installModuleHooks();
  FormLines lines;
  FormShapeFault shape;
  if (!readFormDefinition(path(relative), lines).empty()) {
    fault(relative, lines.faultLine, "the program refuses it: " + cp850ToUtf8(lines.fault));
  } else if (shape = moduleHooks().checkFormShape(); !shape.catalan.empty()) {
    fault(relative, shape.page == 0 ? lines.header : lineOf(lines.pages, shape.page),
          "the program refuses it: " + cp850ToUtf8(shape.catalan));
  } else {
    checkFormRecords(relative, lines);
    checkFormFields(relative, lines);
    checkFormLookups(relative, lines);
  }
  resetModuleHooks();
  resetFormTables();
  resetCatalogue();
  resetSession();
}

// Records cut short or running on, and a file that ends before its last record: the loader
// takes the items where they fall and leaves what is missing empty.
void Checker::checkFormRecords(const std::string& relative, const FormLines& lines) {
  if (lines.unevenRecord != 0) {
    fault(relative, lines.unevenRecord,
          "the record does not end with its line (a header has 2 items, a page 7, a field 10, "
          "a lookup 9): the items after it are read into the wrong places");
  }
  if (lines.notANumber != 0) {
    fault(relative, lines.notANumber,
          "an item where a number belongs is not a number (the program reads 0, or the number "
          "it begins with)");
  }
  const FormTables& t = formTables();
  for (int p = 1; p <= t.pageCount; ++p) {
    if (lineOf(lines.pages, p) == 0) {
      fault(relative, 0, "the file ends before page " + std::to_string(p));
      return;
    }
    for (int f = 1; f <= t.pages[p].fieldCount; ++f) {
      if (lineOf(lines.fields[static_cast<size_t>(p)], f) == 0) {
        fault(relative, 0,
              "the file ends before field " + std::to_string(f) + " of page " + std::to_string(p));
        return;
      }
    }
  }
  if (lines.lookupCount == 0) {
    fault(relative, 0, "the file ends before the number of lookups");
    return;
  }
  for (int k = 1; k < static_cast<int>(t.lookups.size()); ++k) {
    if (lineOf(lines.lookups, k) == 0) {
      fault(relative, 0, "the file ends before lookup " + std::to_string(k));
      return;
    }
  }
}

// Each label in every language: known to the catalogue, with a text there, and its value
// inside the page; each field on a row of its page.
void Checker::checkFormFields(const std::string& relative, const FormLines& lines) {
  const FormTables& t = formTables();
  for (int p = 1; p <= t.pageCount; ++p) {
    const FormPage& page = t.pages[p];
    const int top = page.window[0], bottom = page.window[2];
    const int width = top ? page.window[3] - page.window[1] - 1 : kScreenColumns;
    for (int f = 1; f <= page.fieldCount; ++f) {
      const FormField& field = page.fields[f];
      const int line = lineOf(lines.fields[static_cast<size_t>(p)], f);
      checkFormLabel(relative, line, field, p, f, width);
      const int row = field.attr[kRow];
      if (row < 1 || row > (top ? bottom - top - 1 : kScreenRows)) {
        fault(relative, line,
              "field " + std::to_string(f) + " of page " + std::to_string(p) + " is on row " +
                  std::to_string(row) + ", outside its page");
      }
    }
  }
}

void Checker::checkFormLabel(const std::string& relative, int line, const FormField& field, int p,
                             int f, int width) {
  const std::string& catalan = field.label;
  bool conceptLabel = catalan.size() >= 2 && isdigit(static_cast<unsigned char>(catalan[0])) &&
                      isdigit(static_cast<unsigned char>(catalan[1]));
  auto entry = catalogue_.find(catalan);
  if (catalogueRead_ && !trim(catalan).empty() && !conceptLabel && entry == catalogue_.end()) {
    fault(relative, line,
          "the label \"" + cp850ToUtf8(catalan) + "\" has no record in LOCALE/TALMIDOR.LNG");
  }
  for (size_t l = 0; l < kCatalogueLanguages.size(); ++l) {
    std::string label = catalan;
    if (entry != catalogue_.end()) {
      if (trim(entry->second[l]).empty()) {
        fault(relative, line,
              std::string("the label \"") + cp850ToUtf8(catalan) + "\" has no " +
                  kCatalogueLanguages[l] + " text");
      }
      label = entry->second[l];
    }
    int end = field.attr[kColumn] + static_cast<int>(label.size()) + field.attr[kLength] - 1;
    if (end > width) {
      fault(relative, line,
            std::string(kCatalogueLanguages[l]) + ": field " + std::to_string(f) + " of page " +
                std::to_string(p) + " ends at column " + std::to_string(end) + ", past " +
                std::to_string(width));
      break;
    }
  }
}

// Lookups nothing opens, and titles the catalogue does not know.
void Checker::checkFormLookups(const std::string& relative, const FormLines& lines) {
  const FormTables& t = formTables();
  std::set<int> reached;
  for (int p = 1; p <= t.pageCount; ++p) {
    for (int f = 1; f <= t.pages[p].fieldCount; ++f)
      reached.insert(t.pages[p].fields[f].attr[kLookupNo]);
  }
  for (size_t k = 1; k < t.lookups.size(); ++k) reached.insert(t.lookups[k].nestedLookupNo);
  for (int k = 1; k < static_cast<int>(t.lookups.size()); ++k) {
    const int line = lineOf(lines.lookups, k);
    if (!reached.count(k)) {
      fault(relative, line, "lookup " + std::to_string(k) + " is opened by no field");
    }
    const std::string& title = t.lookups[static_cast<size_t>(k)].title;
    if (catalogueRead_ && !trim(title).empty() && !catalogue_.count(title)) {
      fault(relative, line,
            "the title \"" + cp850ToUtf8(title) + "\" has no record in LOCALE/TALMIDOR.LNG");
    }
  }
}

}  // namespace check_detail
}  // namespace talmidor
