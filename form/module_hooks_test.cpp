#include "form/module_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form/form_fixture.h"
#include "form/lookup.h"
#include "form/runtime.h"
#include "form/validation.h"

namespace talmidor {
namespace {

class ModuleHooksTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    resetModuleHooks();
  }

  // One page: a date, a number and four text fields; no confirmation page.
  void loadSmallForm() {
    PageSpec page;
    page.fields.push_back(fieldSpec(2, 1, "Data ", 8, kValueDate));
    page.fields.push_back(fieldSpec(3, 1, "Codi ", 3, kValueNumber));
    for (int row = 4; row <= 7; ++row) page.fields.push_back(fieldSpec(row, 1, "Text ", 4));
    writeFile("FORMS/TALMIDOR.QFM", formText({page}));
    loadFormDefinition();
  }

  std::string screen() const {
    std::string text;
    for (const auto& line : console.lines()) text += line + "\n";
    return text;
  }
};

// With an empty table the engine runs any form as it stands: no demands on its shape, no
// defaults, no follow-up of a date, no whole-form check, no start keys, lines or codes.
TEST_F(ModuleHooksTest, AnEmptyTableLeavesTheFormAsTheFileHasIt) {
  loadSmallForm();
  ASSERT_EQ(formTables().pageCount, 1);
  EXPECT_EQ(field(1, 1).value, std::string(8, ' '));
  EXPECT_EQ(validateField(1, "010426", 1, kEnter), 0);
  EXPECT_EQ(field(1, 6).value, std::string(4, ' ')) << "nothing follows the date";
  EXPECT_EQ(checkPageExit(1, kEnter), 0);
  EXPECT_EQ(lookupStartKey(1), "");
  EXPECT_EQ(lookupRowText(1), "");
  applyLookupChoice(1, 1, 2);
  EXPECT_EQ(field(1, 2).value, "   ");
  drawFormPage(1);
  EXPECT_EQ(screen().find("FORMES DE COBRAMENT"), std::string::npos) << screen();
}

// The engine asks the table at the right moments and with the right values.
TEST_F(ModuleHooksTest, TheEngineCallsTheTablesEntries) {
  std::vector<std::string> calls;
  ModuleHooks& hooks = moduleHooks();
  hooks.applyDefaults = [&] { storeFieldValue(field(1, 3), "dflt"); };
  hooks.dateChanged = [&](int16_t page, int16_t f, const DateParts& read) {
    calls.push_back("date " + std::to_string(page) + "." + std::to_string(f) + " month " +
                    std::to_string(read.month));
  };
  hooks.checkPageExit = [&](int16_t page) {
    calls.push_back("exit " + std::to_string(page));
    return static_cast<int16_t>(-1);
  };
  hooks.lookupChoiceCode = [&](int16_t lookupNo, std::string& code) {
    code = lookupNo == 1 ? "12" : "ab";
    return lookupNo != 3;
  };
  hooks.drawPageExtras = [&](int16_t page) { calls.push_back("draw " + std::to_string(page)); };
  loadSmallForm();
  EXPECT_EQ(field(1, 3).value, "dflt");

  EXPECT_EQ(validateField(1, "010426", 1, kEnter), 0);
  EXPECT_EQ(validateField(1, "010426", 1, kEnter), 0);  // the same date: no follow-up
  EXPECT_EQ(checkPageExit(1, kEsc), 0);                 // Esc leaves without the check
  EXPECT_EQ(checkPageExit(1, kEnter), -1);
  applyLookupChoice(1, 1, 2);
  EXPECT_EQ(field(1, 2).value, "12 ");
  applyLookupChoice(2, 1, 2);  // refused by the number field's check
  EXPECT_EQ(field(1, 2).value, "12 ");
  applyLookupChoice(3, 1, 3);  // no code for this window
  EXPECT_EQ(field(1, 3).value, "dflt");
  drawFormPage(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"date 1.1 month 4", "exit 1", "draw 1"}));
}

}  // namespace
}  // namespace talmidor
