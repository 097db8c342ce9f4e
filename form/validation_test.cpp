/*
 * Tests for validateField, checkPageExit, applyLookupChoice and lookupRowText, run on the module's
 * own form. Each test writes that form from modulePages into the form file and loads it. It then
 * either calls the functions directly or lets runFormPage drive them with keys queued on the test
 * console. The lookup tests also bind byte arrays into slots of the keyed file table, so the
 * lookup functions find records there without any open file.
 */
#include "form/validation.h"

#include <gtest/gtest.h>

#include <map>

#include "config/packed.h"
#include "form/form_fixture.h"
#include "form/runtime.h"

namespace talmidor {
namespace {

class ValidationTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // The form file is rewritten from modulePages before loading, so every test starts from the
    // module's unchanged pages.
    writeFile("FORMS/TALMIDOR.QFM", formText(modulePages()));
    loadFormDefinition();
  }
};

// Each row changes page-1 values, answers the confirmation page (or not) and expects the
// result of the whole-form check.
TEST_F(ValidationTest, ThreeRulesThenTheConfirmationPage) {
  struct Case {
    const char* what;
    std::map<int, std::string> values;
    const char* answer;  // typed on page 2; nullptr: page 2 must not open
    int16_t expected;
  };
  std::map<int, std::string> noConcepts, noGroups;
  // Fields 16 to 29 of page 1 set to N make the "every concept N" row; fields 7, 10 and 13 set to
  // N make the "every group N" row.
  for (int f = 16; f <= 29; ++f) noConcepts[f] = "N";
  for (int f : {7, 10, 13}) noGroups[f] = "N";
  std::map<int, std::string> lastConceptOnly = noConcepts;
  // Only field 29 is changed back to S, so the row shows that a single chosen concept is enough.
  lastConceptOnly[29] = "S";
  const Case cases[] = {
      {"defaults, answered S", {}, "S", 0},
      {"defaults, answered N", {}, "N", -1},
      {"defaults, confirmation left with Esc", {}, "\x1b", -1},
      {"codes 1.0 to 999.999", {{2, "1"}, {3, "0"}, {4, "999"}, {5, "999"}}, "S", 0},
      {"equal ends", {{2, "12"}, {3, "5"}, {4, "12"}, {5, "5"}}, "S", 0},
      {"reversed range 12.5 to 3.0", {{2, "12"}, {3, "5"}, {4, "3"}, {5, "0"}}, nullptr, -1},
      {"every concept N", noConcepts, nullptr, -1},
      {"one concept is enough", lastConceptOnly, "S", 0},
      {"every group N", noGroups, nullptr, -1},
      {"group 3 alone is enough", {{7, "N"}, {10, "N"}}, "S", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tables are reset and the form reloaded for each row, so values stored by the previous
    // row do not carry into the next one.
    resetFormTables();
    loadFormDefinition();
    // Page 2's answer is preset to X, so the test can tell a confirmation page that never opened
    // (still X) from one that started blank.
    storeFieldValue(field(2, 1), "X");
    for (const auto& [f, text] : c.values) storeFieldValue(field(1, static_cast<int16_t>(f)), text);
    if (c.answer != nullptr) {
      // A typed answer is followed by Enter. Esc is pushed as text alone and needs no Enter.
      console.pushText(c.answer);
      if (c.answer[0] != '\x1b') console.pushKey(kEnter);
    }
    // F10 is queued after the answer; the pendingEvents check that follows expects exactly this
    // one event left, so the check must read the answer and nothing more.
    console.pushKey(kF10);  // must stay unread
    EXPECT_EQ(checkPageExit(1, kEnter), c.expected);
    EXPECT_EQ(console.pendingEvents(), 1u);
    if (c.answer == nullptr) {
      EXPECT_EQ(field(2, 1).value, "X") << "the confirmation page must not open";
    } else if (c.answer[0] != '\x1b') {
      EXPECT_EQ(field(2, 1).value, c.answer);
    } else {
      EXPECT_EQ(field(2, 1).value, " ") << "the answer starts blank";
    }
    // The leftover F10 is taken off so the next row starts with an empty queue.
    console.nextEvent();
  }
  // Esc, and pages other than 1, pass without any check.
  for (int f = 16; f <= 29; ++f) storeFieldValue(field(1, static_cast<int16_t>(f)), "N");
  // With every concept N, the check would fail on Enter, yet Esc still returns 0.
  EXPECT_EQ(checkPageExit(1, kEsc), 0);
  EXPECT_EQ(checkPageExit(2, kEnter), 0);
}

TEST_F(ValidationTest, FailedCheckSendsTheCursorBackToTheFirstField) {
  for (int f = 16; f <= 29; ++f) storeFieldValue(field(1, static_cast<int16_t>(f)), "N");
  // Leave page 1 from its last field; the check fails silently and editing resumes on the
  // date field, where Esc leaves.
  keys({kPgDn, kEnter, kEsc});
  // The expectations below show that the failed check went back to editing silently: the page ends
  // on Esc, the queue is empty, the script still has keys, and there was no beep.
  int16_t key = 0;
  runFormPage(1, key);
  EXPECT_EQ(key, kEsc);
  EXPECT_EQ(console.pendingEvents(), 0u);
  EXPECT_FALSE(console.scriptExhausted());
  EXPECT_EQ(console.beeps(), 0);
}

TEST_F(ValidationTest, PageWithNothingToCorrectIsLeftWithEscWhenItsCheckFails) {
  // Every field of page 1 disabled and no concept chosen: the check can never pass, so the
  // page is left as abandoned instead of being run again for ever.
  std::vector<PageSpec> pages = modulePages();
  for (FieldSpec& f : pages[0].fields) {
    f.flags |= kFlagDisabled;
    if (f.valueType == 4) f.valueType = 0;  // a switch would enable the fields after it
  }
  writeFile("FORMS/TALMIDOR.QFM", formText(pages));
  loadFormDefinition();
  for (int f = 16; f <= 29; ++f) storeFieldValue(field(1, static_cast<int16_t>(f)), "N");
  int16_t key = 0;
  runFormPage(1, key);
  EXPECT_EQ(key, kEsc);
  EXPECT_FALSE(console.scriptExhausted()) << "no key was read";
}

TEST_F(ValidationTest, ValueStoresKeepTheFieldLength) {
  // Field 2 of page 1 holds three characters, so "12345" is stored as "123".
  EXPECT_EQ(validateField(1, "12345", 2, 0), 0);
  EXPECT_EQ(field(1, 2).value, "123");
  // Empty text is accepted and padded to the field's length of two: "  ".
  EXPECT_EQ(validateField(1, "", 8, 0), 0);
  EXPECT_EQ(field(1, 8).value, "  ");
  // A rejected value stores nothing, so the field keeps the "3 " it already held.
  EXPECT_NE(validateField(1, "4x", 6, 0), 0) << "a number field refuses letters";
  EXPECT_EQ(field(1, 6).value, "3 ");
  EXPECT_NE(validateField(3, "1", 1, 0), 0) << "no such page";
  EXPECT_NE(validateField(1, "1", 30, 0), 0) << "no such field";
}

// The record areas of the module's files, bound in the file table as an open file would be.
class LookupCodeTest : public ValidationTest {
 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    // Slots 39, 38 and 37 get file numbers 506, 507 and 502, each with an array whose size becomes
    // the record length.
    bind(39, 506, buildings, sizeof buildings);
    bind(38, 507, units, sizeof units);
    bind(37, 502, remittances, sizeof remittances);
  }
  void bind(int slot, int16_t fileNo, char* area, int32_t length) {
    FileSlot& s = keyedFileTable().slots[static_cast<size_t>(slot)];
    s.fileNo = fileNo;
    s.recordArea = area;
    s.recordLength = length;
  }
  // Copies raw bytes at offset with no terminator, leaving the rest of the area as it was.
  static void put(char* area, size_t offset, const std::string& bytes) {
    bytes.copy(area + offset, bytes.size());
  }
  char buildings[204] = {};
  char units[448] = {};
  char remittances[76] = {};
};

TEST_F(LookupCodeTest, CodesAndListLinesOfTheFourLookups) {
  const std::string building = fitText("Finca del Carrer Major", 30);
  const std::string unit = fitText("Pis primer", 30);
  const std::string remittance = fitText("Remesa de gener", 30);
  put(buildings, 0, packDigits("0123"));
  put(buildings, 8, building);
  put(units, 0, packDigits("00120345"));
  put(units, 8, unit);
  put(units, 38, "Escala A  ");
  put(remittances, 0, packDigits("07"));
  put(remittances, 1, packDigits("12345678901234567890"));
  put(remittances, 16, remittance);
  // Lookup 4 reads the same record for both variants, yet expects "07 " with variant 0 and "107"
  // with variant 1.
  put(remittances, 75, packDigits("01"));

  struct Case {
    int16_t lookup;
    int16_t variant;
    std::string code;
    std::string line;
  };
  // Lookup 5 is one for which the module gives no code: the field keeps "xyz" and the list line is
  // "".
  const Case cases[] = {
      {1, 0, "123", "123  " + building},
      {2, 0, "345", "345  " + unit + "  Escala A  "},
      {3, 0, "345", "345  " + unit + "  Escala A  "},
      {4, 0, "07 ", "07  12345678901234567890  " + remittance},
      {4, 1, "107", "107 12345678901234567890  " + remittance},
      {5, 0, "xyz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lookup " << c.lookup << " variant " << c.variant);
    // The variant is set before every row, so one row's choice does not carry into the next.
    singleCustomerVariant() = c.variant;
    // The field is reset to "xyz" before each lookup, so a lookup that stores nothing leaves it
    // visible.
    storeFieldValue(field(1, 2), "xyz");
    applyLookupChoice(c.lookup, 1, 2);
    EXPECT_EQ(field(1, 2).value, c.code);
    EXPECT_EQ(lookupRowText(c.lookup), c.line);
  }
}

}  // namespace
}  // namespace talmidor
