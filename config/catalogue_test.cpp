/*
 * Checks translate(), which looks a text up in the comma-separated catalogue
 * LOCALE/<programName>.LNG under the session's data root. Each record holds the key, then the
 * Galician, Aranese and Spanish fields, and the session's language code chooses the field. Every
 * test runs twice through the Bool parameter, with the catalogue cache on and off, so each
 * expectation must hold whether the file is kept or scanned again on every call. The fixture
 * resets session and catalogue on both sides of a test, so no language, name or cached file
 * carries over.
 */
#include "config/catalogue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "config/session.h"
#include "platform/cp850.h"
#include "platform/files.h"
#include "testing/planted.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

namespace fs = std::filesystem;

class CatalogueTest : public TestEnvironment, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TestEnvironment::SetUp();
    resetSession();
    resetCatalogue();
    setCatalogueCache(GetParam());
    // With dataRoot at the test directory and the name TALMIDOR, the catalogue read is dir() +
    // "LOCALE/TALMIDOR.LNG", the path catalogue() writes.
    session().dataRoot = dir();
    session().programName = "TALMIDOR";
    fs::create_directories(dir() + "LOCALE");
  }
  void TearDown() override {
    resetCatalogue();
    resetSession();
    TestEnvironment::TearDown();
  }
  std::string catalogue(const std::string& bytes) {
    return writeFile("LOCALE/TALMIDOR.LNG", bytes);
  }
};

// Records that test the parser: quoted fields holding commas, an empty Spanish field, and a second
// "Data" record that must lose to the first. An unquoted record keeps its trailing spaces but
// drops its leading ones. A quoted key is followed by spaces, a tab and LF before its comma, and
// unquoted fields hold tabs.
const std::string kRecords = std::string(
    "\"Data\",\"Data gl\",\"Data oc\",\"Fecha\"\r\n"
    "\"Codi, inici\",\"Codigo\",\"Codi oc\",\"Codigo, inicio\"\r\n"
    "\"Buit\",\"b gl\",\"b oc\",\"\"\r\n"
    "\"Data\",\"second gl\",\"second oc\",\"Segunda\"\r\n"
    "  Sense cometes ,  \"x\" \t,y z ,Sin comillas  \r\n"
    "\"Pla\"  \t\n,\"p gl\",\"p oc\",\"p es\"\r\n"
    "M\xe0rqueting,a\tb,c\td,e\r\n");

struct Case {
  const char* language;
  std::string source;
  std::string expected;
};

// Keys match exactly: "data", "Data " and any text with no record come back unchanged. "spa" and a
// blank code fall back to the key itself, like "CAT".
TEST_P(CatalogueTest, ChoosesTheFieldOfTheLanguage) {
  catalogue(kRecords);
  const Case cases[] = {
      {"SPA", "Data", "Fecha"},
      {"GLG", "Data", "Data gl"},
      {"OCI", "Data", "Data oc"},
      {"CAT", "Data", "Data"},
      {"   ", "Data", "Data"},
      {"spa", "Data", "Data"},
      {"SPA", "Codi, inici", "Codigo, inicio"},
      {"SPA", "Buit", ""},  // an empty translation is a translation
      {"SPA", "data", "data"},
      {"SPA", "Data ", "Data "},
      {"SPA", "Desconegut", "Desconegut"},
      {"SPA", "Sense cometes ", "Sin comillas  "},
      {"GLG", "Sense cometes ", "x"},
      {"OCI", "Sense cometes ", "y z "},
      {"SPA", "Pla", "p es"},
      {"SPA", "M\xe0rqueting", "e"},
      {"GLG", "M\xe0rqueting", "ab"},  // tabs inside an unquoted field are dropped
      {"OCI", "M\xe0rqueting", "cd"},
  };
  for (const Case& c : cases) {
    session().language = c.language;
    EXPECT_EQ(translate(c.source), c.expected) << c.language << " |" << c.source << "|";
  }
}

// Removing and recreating LOCALE guarantees that no catalogue exists, so the final check shows
// that a Catalan lookup neither reads nor creates the file.
TEST_P(CatalogueTest, CatalanNeverTouchesTheFile) {
  fs::remove_all(dir() + "LOCALE");
  fs::create_directories(dir() + "LOCALE");
  session().language = "CAT";
  EXPECT_EQ(translate("Data"), "Data");
  EXPECT_FALSE(fs::exists(dir() + "LOCALE/TALMIDOR.LNG"));
}

// Unlike "CAT", a blank code does open the catalogue, and finding none it leaves a zero-byte file
// behind. Without the LOCALE directory the lookup still falls back to the key.
TEST_P(CatalogueTest, MissingCatalogueIsCreatedEmpty) {
  session().language = "   ";
  EXPECT_EQ(translate("Data"), "Data");
  ASSERT_TRUE(fs::exists(dir() + "LOCALE/TALMIDOR.LNG"));
  EXPECT_EQ(fs::file_size(dir() + "LOCALE/TALMIDOR.LNG"), 0u);

  fs::remove_all(dir() + "LOCALE");
  session().language = "SPA";
  EXPECT_EQ(translate("Data"), "Data") << "no LOCALE directory: as an empty catalogue";
}

// Both files hold "Data", but the second lookup still gives "Fecha" after programName changes. So
// the file is fixed by the first translation, and OTHER.LNG is never read.
TEST_P(CatalogueTest, CatalogueNameIsTakenOnTheFirstTranslation) {
  catalogue("\"Data\",\"g\",\"o\",\"Fecha\"\r\n");
  writeFile("LOCALE/OTHER.LNG", "\"Data\",\"g\",\"o\",\"Otra\"\r\n");
  session().language = "SPA";
  EXPECT_EQ(translate("Data"), "Fecha");
  session().programName = "OTHER";
  EXPECT_EQ(translate("Data"), "Fecha");
}

TEST_P(CatalogueTest, FindsTheCatalogueWhateverTheCaseOfItsName) {
  fs::remove_all(dir() + "LOCALE");
  writeFile("locale/talmidor.lng", "\"Data\",\"g\",\"o\",\"Fecha\"\r\n");
  session().language = "SPA";
  EXPECT_EQ(translate("Data"), "Fecha");
}

// Worked rows: "A","g" gives "" in Spanish, since the missing field is empty. A 0x1A straight
// after "s" still yields "s", and one after the first line end hides the "A" record. A quote left
// open at the start swallows the rest, so "A" comes back as not found.
TEST_P(CatalogueTest, ShortAndBrokenRecords) {
  const Case cases[] = {
      {"SPA", "\"A\",\"g\"", ""},   // cut short: missing fields are empty
      {"GLG", "\"A\",\"g\"", "g"},  //
      {"SPA", "\"A\"", "A"},        // a key alone at the end is no record
      {"SPA", "\"A\",\"g\",\"o\",\"unterminated", "unterminated"},
      {"SPA", "\"A\",\"g\",\"o\",\"s\"\x1A\"B\",\"g\",\"o\",\"t\"", "s"},
      {"SPA", "\"X\",\"g\",\"o\",\"s\"\r\n\x1A\"A\",\"g\",\"o\",\"t\"", "A"},
      {"SPA", "\"unterminated,\"A\",\"g\",\"o\",\"s\"\r\n", "A"},
      {"SPA", "\"X\",\"g\",\"o\",\"s\"\n\"A\",\"g\",\"o\",\"t\"\n", "t"},  // LF line ends
      {"SPA", "A,g,o,s\nB,g2,o2,s2\n", "s"},  // LF ends an unquoted field too
      {"SPA", "X,g,o,s\nA,g2,o2,t\n", "t"},
      {"SPA", "A,g,o,s\tt\r\n", "st"},                  // a tab inside an unquoted field is dropped
      {"SPA", "\r\n\"A\",\"g\",\"o\",\"t\"\r\n", "A"},  // a blank line is an empty field
  };
  session().language = "SPA";
  int n = 0;
  for (const Case& c : cases) {
    session().language = c.language;
    // A new name per row, so that every row reads its own file.
    std::string name = "ROW" + std::to_string(n++);
    // Resetting between rows drops the name taken by the previous lookup, so the new programName
    // takes effect.
    resetCatalogue();
    setCatalogueCache(GetParam());
    session().programName = name;
    writeFile("LOCALE/" + name + ".LNG", c.source);
    EXPECT_EQ(translate("A"), c.expected) << c.language << " |" << c.source << "|";
  }
}

// Each 0x1A becomes a quote, so the reader must walk all 100000 bytes rather than stop at the end
// mark.
TEST_P(CatalogueTest, BadInputNeverBreaksTheReader) {
  std::string garbage;
  for (int i = 0; i < 100000; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
  for (char& c : garbage) {
    if (c == '\x1A') c = '"';
  }
  catalogue(garbage);
  session().language = "SPA";
  EXPECT_EQ(translate("Data"), "Data");

  // A key of 1 << 20 = 1048576 bytes must still match, and the record after it, which has no final
  // line end, must still be read.
  std::string longField(1 << 20, 'x');
  catalogue("\"" + longField + "\",\"g\",\"o\",\"s\"\r\n\"Data\",\"g\",\"o\",\"Fecha\"");
  EXPECT_EQ(translate(longField), "s");
  EXPECT_EQ(translate("Data"), "Fecha");

  // A directory in the catalogue's place reads as an empty catalogue.
  resetCatalogue();
  setCatalogueCache(GetParam());
  session().programName = "FOLDER";
  fs::create_directories(dir() + "LOCALE/FOLDER.LNG");
  EXPECT_EQ(translate("Data"), "Data");
}

// Each planted kind except a link to a regular file stands at the catalogue's path in turn, with a
// fresh catalogue each time. Then a real catalogue grown one byte past kTextFileLimit must also be
// ignored.
TEST_P(CatalogueTest, WhatIsNotARegularFileOrIsTooLargeReadsAsAnEmptyCatalogue) {
  session().language = "SPA";
  std::string path = dir() + "LOCALE/TALMIDOR.LNG";
  for (Planted kind : plantedKinds()) {
    if (kind == Planted::linkToVictim) continue;  // a link to a regular file is read
    SCOPED_TRACE(plantedName(kind));
    resetCatalogue();
    setCatalogueCache(GetParam());
    plant(kind, path, dir() + "victim");
    EXPECT_EQ(translate("Data"), "Data");
    fs::remove_all(path);
  }
  resetCatalogue();
  setCatalogueCache(GetParam());
  catalogue(kRecords);
  fs::resize_file(path, kTextFileLimit + 1);
  EXPECT_EQ(translate("Data"), "Data") << "beyond the text file limit";
}

// Size and modification time change one at a time. In the third step both equal what the reader
// saw in the second, so with the cache on, that edit can only be seen by checking more than those
// two.
TEST_P(CatalogueTest, SeesACatalogueChangedOnDisk) {
  std::string path = catalogue("\"Data\",\"g\",\"o\",\"Fecha\"\r\n");
  session().language = "SPA";
  EXPECT_EQ(translate("Data"), "Fecha");
  // Same size, newer modification time.
  catalogue("\"Data\",\"g\",\"o\",\"Fechu\"\r\n");
  // The time is pushed forward explicitly, so it surely differs from the one seen at the first
  // lookup.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
  EXPECT_EQ(translate("Data"), "Fechu");
  // Other size, same modification time.
  auto time = fs::last_write_time(path);
  catalogue("\"Data\",\"g\",\"o\",\"Dato\"\r\n\"Nou\",\"g\",\"o\",\"Nuevo\"\r\n");
  fs::last_write_time(path, time);
  EXPECT_EQ(translate("Data"), "Dato");
  EXPECT_EQ(translate("Nou"), "Nuevo");
  // Same size, the modification time put back (an edit by a tool that keeps times).
  catalogue("\"Data\",\"g\",\"o\",\"Dado\"\r\n\"Nou\",\"g\",\"o\",\"Nuevo\"\r\n");
  fs::last_write_time(path, time);
  EXPECT_EQ(translate("Data"), "Dado");
  // Removed: created again, empty.
  fs::remove(path);
  EXPECT_EQ(translate("Data"), "Data");
  EXPECT_TRUE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutCache, CatalogueTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& parameter) {
                           return parameter.param ? "Cached" : "Scanned";
                         });

}  // namespace
}  // namespace talmidor
