#include "app/module_rules.h"

#include <string>

#include "config/catalogue.h"
#include "config/packed.h"
#include "config/session.h"
#include "console/aids_line.h"
#include "console/screen.h"
#include "form/form_tables.h"
#include "form/module_hooks.h"
#include "form/runtime.h"
#include "keyed/keyed_files.h"
#include "platform/cp850.h"
#include "text/date.h"
#include "text/numconv.h"
#include "text/texthelp.h"

namespace talmidor {

namespace {

// The module's data files whose records the lookup windows list.
constexpr int16_t kRemittancesFile = 502;  // TRemeses
constexpr int16_t kBuildingsFile = 506;    // FinquesV
constexpr int16_t kUnitsFile = 507;        // DepartaV

// A date field's month is shown this many fields further on.
constexpr int16_t kMonthAfterDate = kMonthField - kDateField;

std::string tr(std::string_view catalan) {
  return translate(std::string(catalan));
}

// count bytes of the record last read into the file's record area, from offset; bytes past
// the file's record length (or of a file that is not open) read as zero bytes.
std::string recordBytes(int16_t fileNo, size_t offset, size_t count) {
  std::string bytes(count, '\0');
  int16_t slot = findFileSlot(fileNo);
  if (slot <= 0) return bytes;
  const FileSlot& s = keyedFileTable().slots[static_cast<size_t>(slot)];
  if (s.recordArea == nullptr || s.recordLength <= 0) return bytes;
  size_t length = static_cast<size_t>(s.recordLength);
  for (size_t i = 0; i < count && offset + i < length; ++i) bytes[i] = s.recordArea[offset + i];
  return bytes;
}

std::string digits(int16_t fileNo, size_t offset, size_t count) {
  return unpackDigits(recordBytes(fileNo, offset, count));
}

std::string lastThree(const std::string& text) {
  return text.size() <= 3 ? text : text.substr(text.size() - 3);
}

// The code of the current remittance: its two digits, or with the single-customer variant
// the customer pair of byte 75 before them, less the first digit.
std::string remittanceCode() {
  if (singleCustomerVariant() != 0) {
    return lastThree(digits(kRemittancesFile, 75, 1) + digits(kRemittancesFile, 0, 1));
  }
  return digits(kRemittancesFile, 0, 1);
}

std::string valueOf(int16_t page, int16_t field) {
  const FormField* f = findField(page, field);
  return f == nullptr ? std::string() : f->value;
}

FormShapeFault checkFormShape() {
  FormShapeFault fault;
  if (formTables().pages[1].fieldCount < kPageOneFields) {
    fault.page = 1;
    fault.catalan = "LA PÀGINA 1 HA DE TENIR 29 CAMPS COM A MÍNIM"_cp;
  } else if (formTables().pageCount < kConfirmationPage) {
    fault.page = 0;
    fault.catalan = "FALTA LA PÀGINA 2 DE CONFIRMACIÓ"_cp;
  }
  return fault;
}

// The defaults of page 1, then, with singleCustomerVariant on, the widened code fields.
void applyPageOneDefaults() {
  auto set = [](int16_t field, const std::string& text) {
    if (FormField* f = findField(1, field)) storeFieldValue(*f, text);
  };
  const std::string& workDate = session().workDate;
  set(kDateField, dateToEditText(workDate));
  set(kRangeFromField, "1");
  set(kRangeFromField + 1, "0");
  set(kRangeToField, "999");
  set(kRangeToField + 1, "999");
  std::string monthByte = workDate.size() >= 3 ? workDate.substr(2, 1) : "";
  set(kMonthField, numberToPlainText(leadingNumber(unpackDigits(monthByte))));
  for (int16_t f : kGroupSwitchFields) {
    set(f, "S");
    set(static_cast<int16_t>(f + 1), "");
    set(static_cast<int16_t>(f + 2), "99");
  }
  for (int16_t f = kFirstConceptField; f <= kPageOneFields; ++f) set(f, "S");

  if (singleCustomerVariant() == 0) return;
  for (int16_t s : kGroupSwitchFields) {
    for (int16_t f : {static_cast<int16_t>(s + 1), static_cast<int16_t>(s + 2)}) {
      FormField* field = findField(1, f);
      if (field == nullptr) continue;
      field->attr[kLength] = 3;
      field->attr[kColumn] = static_cast<int16_t>(field->attr[kColumn] - 1);
      field->value = f == s + 1 ? "   " : "999";
    }
  }
}

// A new date sets the month field of the same page.
void dateChanged(int16_t page, int16_t field, const DateParts& read) {
  const int16_t monthField = static_cast<int16_t>(field + kMonthAfterDate);
  if (FormField* month = findField(page, monthField)) {
    storeFieldValue(*month, numberToPlainText(read.month));
    showFieldValue(page, monthField);
  }
}

// Page 1: the code range, at least one concept, at least one collection group, then the
// confirmation page answered "S".
int16_t checkPageExit(int16_t page) {
  if (page != 1) return 0;
  std::string from = packDottedCode(valueOf(1, kRangeFromField) + "." +
                                    valueOf(1, static_cast<int16_t>(kRangeFromField + 1)));
  std::string to = packDottedCode(valueOf(1, kRangeToField) + "." +
                                  valueOf(1, static_cast<int16_t>(kRangeToField + 1)));
  bool rangeOk = !(from > to);
  bool conceptChosen = false;
  for (int16_t f = kFirstConceptField; f <= kPageOneFields; ++f) {
    conceptChosen |= valueOf(1, f) == "S";
  }
  bool groupChosen = false;
  for (int16_t f : kGroupSwitchFields) groupChosen |= valueOf(1, f) == "S";
  if (!rangeOk || !conceptChosen || !groupChosen) {
    // Classic behaviour is silent; with the aids line the operator reads which rule failed.
    if (!rangeOk) {
      showRefusalReason(tr("EL TRAM INICIAL ÉS POSTERIOR AL FINAL"_cp));
    } else if (!conceptChosen) {
      showRefusalReason(tr("CAL MARCAR COM A MÍNIM UN CONCEPTE"_cp));
    } else {
      showRefusalReason(tr("CAL EMETRE COM A MÍNIM UNA FORMA DE COBRAMENT"_cp));
    }
    return -1;
  }

  FormField* answer = findField(kConfirmationPage, kAnswerField);
  if (answer == nullptr) return -1;
  storeFieldValue(*answer, "");
  int16_t ownKey = 0;
  runFormPage(kConfirmationPage, ownKey);
  return answer->value == "S" ? 0 : -1;
}

// The units' lookups list the units of the building that the range's end names.
std::string lookupStartKey(int16_t lookupNo) {
  int16_t field = lookupNo == kUnitsFromLookup ? kRangeFromField
                  : lookupNo == kUnitsToLookup ? kRangeToField
                                               : 0;
  if (field == 0) return "";
  std::string code = "0";
  code += valueOf(1, field);
  return packDottedCode(code);
}

bool lookupChoiceCode(int16_t lookupNo, std::string& code) {
  switch (lookupNo) {
    case kBuildingsLookup:
      code = lastThree(digits(kBuildingsFile, 0, 2));
      return true;
    case kUnitsFromLookup:
    case kUnitsToLookup:
      code = lastThree(digits(kUnitsFile, 0, 4));
      return true;
    case kRemittancesLookup:
      code = remittanceCode();
      return true;
    default:
      return false;
  }
}

std::string lookupRowText(int16_t lookupNo) {
  switch (lookupNo) {
    case kBuildingsLookup:
      return lastThree(digits(kBuildingsFile, 0, 2)) + "  " + recordBytes(kBuildingsFile, 8, 30);
    case kUnitsFromLookup:
    case kUnitsToLookup:
      return lastThree(digits(kUnitsFile, 0, 4)) + "  " + recordBytes(kUnitsFile, 8, 30) + "  " +
             recordBytes(kUnitsFile, 38, 10);
    case kRemittancesLookup: {
      // The code column is four characters wide in both variants.
      std::string gap = singleCustomerVariant() != 0 ? " " : "  ";
      return remittanceCode() + gap + digits(kRemittancesFile, 1, 10) + "  " +
             recordBytes(kRemittancesFile, 16, 30);
    }
    default:
      return "";
  }
}

// The headings between the groups of page 1.
void drawPageExtras(int16_t page) {
  if (page != 1) return;
  printAt(9, 1, std::string(80, '-'));
  printAt(10, 1, translate("FORMES DE COBRAMENT :"));
  printAt(12, 1, std::string(80, '-'));
  printAt(13, 1, translate("CONCEPTES A EMETRE :"));
  printAt(22, 1, std::string(80, '='));
}

}  // namespace

void installModuleHooks() {
  ModuleHooks& hooks = moduleHooks();
  hooks.checkFormShape = checkFormShape;
  hooks.applyDefaults = applyPageOneDefaults;
  hooks.dateChanged = dateChanged;
  hooks.checkPageExit = checkPageExit;
  hooks.lookupStartKey = lookupStartKey;
  hooks.lookupRowText = lookupRowText;
  hooks.lookupChoiceCode = lookupChoiceCode;
  hooks.drawPageExtras = drawPageExtras;
}

}  // namespace talmidor
