/*
 * Checks a field's typed text against its value type, stores it when accepted and redraws it, and
 * hands the whole-page exit check, lookup codes and lookup row text to the module hooks; with a
 * hook unset, these accept or yield nothing.
 */
#include "form/validation.h"

#include "config/session.h"
#include "console/keys.h"
#include "form/form_tables.h"
#include "form/module_hooks.h"
#include "form/runtime.h"
#include "text/date.h"
#include "text/numconv.h"
#include "text/texthelp.h"

namespace talmidor {

int16_t validateField(int16_t page, std::string text, int16_t field, int16_t /*key*/) {
  FormField* f = findField(page, field);
  if (f == nullptr) return -1;
  int16_t result = 0;
  switch (f->attr[kValueType]) {
    case kValueDate: {
      // A blank date entry takes the session's work date, cut or padded to the entry's length.
      if (isAllChar(text, 32) != 0) {
        text = fitText(dateToEditText(session().workDate), text.size());
      }
      DateParts read;
      result = isInvalidDate(text, &read);
      if (result == 0) {
        // The hook sees only a real change, compared before the store overwrites the old value.
        const bool changed = fitText(text, f->value.size()) != f->value;
        if (changed && moduleHooks().dateChanged) moduleHooks().dateChanged(page, field, read);
        storeFieldValue(*f, text);
      }
      break;
    }
    case kValueNumber:
    case kValueShortNumber:
      result = isInvalidNumberText(text);
      if (result == 0) storeFieldValue(*f, text);
      break;
    default:
      storeFieldValue(*f, text);
      break;
  }
  if (result == 0) showFieldValue(page, field);
  return result;
}

int16_t checkPageExit(int16_t page, int16_t key) {
  // Esc is never held back, so a page can always be abandoned.
  if (key == kEsc || !moduleHooks().checkPageExit) return 0;
  return moduleHooks().checkPageExit(page);
}

void applyLookupChoice(int16_t lookupNo, int16_t page, int16_t field) {
  std::string code;
  // Without a code from the hook, the field keeps its value.
  if (!moduleHooks().lookupChoiceCode || !moduleHooks().lookupChoiceCode(lookupNo, code)) return;
  validateField(page, code, field, 0);
}

std::string lookupRowText(int16_t lookupNo) {
  return moduleHooks().lookupRowText ? moduleHooks().lookupRowText(lookupNo) : std::string();
}

}  // namespace talmidor
