#pragma once
// The checks between the operator's typing and the stored values; the module's own checks
// and the codes and lines of its lookup windows come from its hooks (form/module_hooks.h).

#include <cstdint>
#include <string>

namespace talmidor {

// Checks text by the field's type and, when accepted, stores and shows it. 0 accepted,
// non-zero rejected (nothing stored). key is not used.
int16_t validateField(int16_t page, std::string text, int16_t field, int16_t key);

// The module's whole-form check when a page is left with any key but Esc.
// 0: the page may be left; non-zero: back to its first editable field.
int16_t checkPageExit(int16_t page, int16_t key);

// Types the code of the record that lookup lookupNo left in its file's record area into the
// field (through validateField). A lookup for which the module gives no code does nothing.
void applyLookupChoice(int16_t lookupNo, int16_t page, int16_t field);

// The browse-list line of lookup lookupNo for the record just read; "" when the module has
// none for it.
std::string lookupRowText(int16_t lookupNo);

}  // namespace talmidor
