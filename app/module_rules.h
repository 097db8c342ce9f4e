#pragma once
// The module's own rules for the form engine: what its form file must hold, the defaults of
// page 1, the month that follows the date, the whole-form check with the confirmation page,
// its lookup windows' start keys, lines and codes, and the headings of page 1.

#include <cstdint>

namespace talmidor {

// The fields of page 1 that the module's code relies on.
constexpr int16_t kDateField = 1;
constexpr int16_t kRangeFromField = 2;  // the range's first end: this field "." the next
constexpr int16_t kRangeToField = 4;    // the range's last end: this field "." the next
constexpr int16_t kMonthField = 6;
constexpr int16_t kGroupSwitchFields[] = {7, 10, 13};  // each before its two code fields
constexpr int16_t kFirstConceptField = 16;
constexpr int16_t kConceptCount = 14;
constexpr int16_t kPageOneFields = kFirstConceptField + kConceptCount - 1;  // 29
// The page that asks for the confirmation, and its field that takes the answer.
constexpr int16_t kConfirmationPage = 2;
constexpr int16_t kAnswerField = 1;

// The module's lookup windows.
constexpr int16_t kBuildingsLookup = 1;
constexpr int16_t kUnitsFromLookup = 2;  // units of the building of the range's first end
constexpr int16_t kUnitsToLookup = 3;    // units of the building of the range's last end
constexpr int16_t kRemittancesLookup = 4;

// Fills the form engine's hook table with these rules (done at start-up).
void installModuleHooks();

}  // namespace talmidor
