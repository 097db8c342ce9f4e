#include "config/fixed_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cp850.h"

namespace talmidor {
namespace {

// Only the three codes exactly as written choose their language; anything else is Catalan.
TEST(FixedTextsTest, TheLanguageCodeIsReadExactlyAndCatalanIsTheFallback) {
  const std::pair<const char*, Language> cases[] = {
      {"CAT", Language::catalan}, {"GLG", Language::galician}, {"OCI", Language::aranese},
      {"SPA", Language::spanish}, {"spa", Language::catalan},  {"   ", Language::catalan},
      {"", Language::catalan},    {"ENG", Language::catalan},  {"SPAN", Language::catalan},
  };
  for (const auto& [code, language] : cases) {
    EXPECT_EQ(languageOf(code), language) << "'" << code << "'";
  }
  EXPECT_EQ(fixedText(FixedText::lockWait, "spa"), "FITXER BLOQUEJAT. ESPEREU UN MOMENT."_cp);
  EXPECT_EQ(fixedText(FixedText::lockWait, "SPA"), "FICHERO BLOQUEADO. ESPERE UN MOMENTO."_cp);
}

// A row left out of the table would show an empty message.
TEST(FixedTextsTest, EveryTextHasAllFourLanguages) {
  for (size_t id = 0; id < static_cast<size_t>(FixedText::count); ++id) {
    for (const char* code : {"CAT", "GLG", "OCI", "SPA"}) {
      EXPECT_FALSE(fixedText(static_cast<FixedText>(id), code).empty()) << id << " " << code;
    }
  }
}

}  // namespace
}  // namespace talmidor
