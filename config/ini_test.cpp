/*
 * Checks the INI reader and writer against files written into the test directory. readIniValue is
 * driven first by a table of file bytes and expected values, then by things that are not regular
 * files, by suite-form paths and by hostile input. replaceIniSection is checked for the bytes,
 * mode and link it keeps and for the values and targets it refuses. readIniValue keeps nothing
 * between calls, so rewriting one path gives each case its own file.
 */
#include "config/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "testing/planted.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

class IniTest : public TestEnvironment {};

struct Case {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  std::string expected;
};

TEST_F(IniTest, ReadsValuesAsTheFileWritesThem) {
  // Worked rows: "[  ]" trims to an empty name and so matches an empty section argument, and "=3"
  // likewise sets the empty key. "\tA=1" sets the key "\tA", so the later "A=2" answers. The first
  // "A=" wins over "A=2" with an empty value.
  const Case cases[] = {
      {"comment cut, space before it kept", "[Terminal]\r\nDir=C:\\T01\\ ; terminal 1\r\n",
       "Terminal", "Dir", "C:\\T01\\ "},
      {"spaces around the key dropped, after = kept", "[Terminal]\r\nDir = C:\\T01\\\r\n",
       "Terminal", "Dir", " C:\\T01\\"},
      {"one pair of quotes removed", "[M]\r\nTitol=\"  A B  \"\r\n", "M", "Titol", "  A B  "},
      {"quotes after a space stay", "[M]\r\nTitol= \"A B\"\r\n", "M", "Titol", " \"A B\""},
      {"inner quotes stay", "[M]\r\nTitol=\"a\"b\"\r\n", "M", "Titol", "a\"b"},
      {"a lone quote stays", "[M]\r\nTitol=\"\r\n", "M", "Titol", "\""},
      {"semicolon inside quotes is a comment", "[M]\r\nTitol=\"a;b\"\r\n", "M", "Titol", "\"a"},
      {"section and key without regard to case", "[menu]\r\nnommenu=VENDES\r\n", "Menu", "NomMenu",
       "VENDES"},
      {"spaces inside the brackets", "[  MENU  ]\r\nNomMenu=X\r\n", "Menu", "NomMenu", "X"},
      {"arguments trimmed", "[Menu]\r\nNomMenu=X\r\n", "  Menu ", " NomMenu  ", "X"},
      {"header without ]", "[Menu\r\nNomMenu=X\r\n", "Menu", "NomMenu", "X"},
      {"text after ] ignored", "[Menu] trailing\r\nNomMenu=X\r\n", "Menu", "NomMenu", "X"},
      {"indented lines", "   [Menu]\r\n   NomMenu=X\r\n", "Menu", "NomMenu", "X"},
      {"only the first section of a name", "[Menu]\r\nA=1\r\n[Menu]\r\nB=2\r\n", "Menu", "B", ""},
      {"first key wins", "[Menu]\r\nA=1\r\nA=2\r\n", "Menu", "A", "1"},
      {"key of another section", "[Other]\r\nA=1\r\n[Menu]\r\nB=2\r\n", "Menu", "A", ""},
      {"next section ends the search", "[Menu]\r\n[Other]\r\nA=1\r\n", "Menu", "A", ""},
      {"keys before any section never found", "A=1\r\n[Menu]\r\n", "Menu", "A", ""},
      {"missing section", "[Menu]\r\nA=1\r\n", "Sistema", "A", ""},
      {"empty section argument", "[Menu]\r\nA=1\r\n[  ]\r\nA=2\r\n", "", "A", "2"},
      {"empty key argument", "[Menu]\r\nA=1\r\n=3\r\n", "Menu", "", "3"},
      {"tab is an ordinary character", "[Menu]\r\n\tA=1\r\nA=2\r\n", "Menu", "A", "2"},
      {"lines without = skipped", "[Menu]\r\njunk\r\nA=1\r\n", "Menu", "A", "1"},
      {"value holds later = signs", "[Menu]\r\nA=b=c\r\n", "Menu", "A", "b=c"},
      {"empty value", "[Menu]\r\nA=\r\nA=2\r\n", "Menu", "A", ""},
      {"CR alone ends lines", "[Menu]\rA=1\rB=2\r", "Menu", "B", "2"},
      {"LF alone ends lines", "[Menu]\nA=1\nB=2\n", "Menu", "B", "2"},
      {"no final line end", "[Menu]\r\nA=1", "Menu", "A", "1"},
      {"0x1A ends the file", "[Menu]\r\nA=1\r\n\x1A\r\nB=2\r\n", "Menu", "B", ""},
      {"0x1A ends a line's text too",
       "[Menu]\r\nA=1\x1A"
       "2\r\n",
       "Menu", "A", "1"},
      {"accented value bytes kept", "[Menu]\r\nTitol=\x87\xa0\xff\r\n", "Menu", "Titol",
       "\x87\xa0\xff"},
  };
  for (const Case& c : cases) {
    std::string path = writeFile("case.ini", c.file);
    EXPECT_EQ(readIniValue(path, c.section, c.key), c.expected) << c.name;
  }
}

// Reading a missing file must not create it, and a directory path yields nothing.
TEST_F(IniTest, MissingFileGivesEmptyAndCreatesNothing) {
  std::string path = dir() + "Missing.ini";
  EXPECT_EQ(readIniValue(path, "Menu", "A"), "");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(readIniValue(dir(), "Menu", "A"), "") << "a directory reads as an empty file";
}

// Each planted kind except a link to a regular file stands at the path in turn. The same path then
// holds a real file, which is read once and then grown one byte past kTextFileLimit, so that this
// same file now reads as empty.
TEST_F(IniTest, WhatIsNotARegularFileOrIsTooLargeHasNoValuesAndNeverHangs) {
  std::string path = dir() + "Kelo.ini";
  for (Planted kind : plantedKinds()) {
    if (kind == Planted::linkToVictim) continue;  // a link to a regular file is read
    plant(kind, path, dir() + "victim");
    EXPECT_EQ(readIniValue(path, "Dades", "Dir"), "") << plantedName(kind);
  }
  std::filesystem::remove_all(path);
  writeFile("Kelo.ini", "[Dades]\r\nDir=X\r\n");
  EXPECT_EQ(readIniValue(path, "Dades", "Dir"), "X");
  std::filesystem::resize_file(path, kTextFileLimit + 1);
  EXPECT_EQ(readIniValue(path, "Dades", "Dir"), "") << "beyond the text file limit";
}

// The file is written as T01/sessio.ini but named with a lower-case directory and a backslash,
// which must still reach it through the host mapping.
TEST_F(IniTest, SuiteFormPathsAreMappedToTheHost) {
  writeFile("T01/sessio.ini", "[Menu]\r\nA=1\r\n");
  EXPECT_EQ(readIniValue(dir() + "t01\\Sessio.ini", "Menu", "A"), "1");
}

TEST_F(IniTest, BadInputNeverBreaksTheReader) {
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 37 + 11) % 256));
  std::string path = writeFile("garbage.ini", garbage + "\r\n[Menu]\r\nA=1\r\n");
  // The garbage holds a 0x1A, so the section after it is never reached.
  EXPECT_EQ(readIniValue(path, "Menu", "A"), "");
  for (char& c : garbage) {
    if (c == '\x1A') c = 'x';
  }
  path = writeFile("garbage.ini", garbage + "\r\n[Menu]\r\nA=1\r\n");
  EXPECT_EQ(readIniValue(path, "Menu", "A"), "1");

  // A value of 1 << 20 = 1048576 bytes comes back whole, and the key after it, which has no final
  // line end, is still found.
  std::string longLine(1 << 20, 'x');
  path = writeFile("long.ini", "[Menu]\r\nLong=" + longLine + "\r\nA=1");
  EXPECT_EQ(readIniValue(path, "Menu", "Long"), longLine);
  EXPECT_EQ(readIniValue(path, "Menu", "A"), "1");

  // The length 15 is given because the literal holds a NUL. It counts the header and CR LF (8),
  // "A=x" (3), the NUL, "y" and CR LF; taken as a C string, it would stop at 11 bytes.
  path = writeFile("nul.ini", std::string("[Menu]\r\nA=x\0y\r\n", 15));
  EXPECT_EQ(readIniValue(path, "Menu", "A"), std::string("x\0y", 3));
}

TEST_F(IniTest, ReplacingASectionKeepsEveryOtherByte) {
  using Values = std::vector<std::pair<std::string, std::string>>;
  struct Rewrite {
    const char* name;
    std::string before;
    Values values;
    std::string after;
  };
  const Values engine = {{"Motor", "PostgreSQL"}, {"Esquema", "finques"}};
  // First case: the existing motor line is replaced whole, dropping its comment, and Esquema goes
  // after X=1, the last entry, ahead of the blank line. Second: the file's LF is adopted and also
  // given to the last line, which had none. Third: "[dades]" matches first regardless of case, so
  // the later section is left alone and 0x1A stays after the added line.
  const Rewrite cases[] = {
      {"key rewritten in place, others and comments kept",
       "; Kelo\r\n[Usuari]\r\nIdioma=CAT\r\n[Dades]\r\nmotor = SQLite ; abans\r\nX=1\r\n\r\n"
       "[Empresa]\r\nIdentificador=\x87\r\n",
       engine,
       "; Kelo\r\n[Usuari]\r\nIdioma=CAT\r\n[Dades]\r\nMotor=PostgreSQL\r\nX=1\r\n"
       "Esquema=finques\r\n\r\n[Empresa]\r\nIdentificador=\x87\r\n"},
      {"missing section added at the end, LF kept", "[Usuari]\nIdioma=CAT", engine,
       "[Usuari]\nIdioma=CAT\n[Dades]\nMotor=PostgreSQL\nEsquema=finques\n"},
      {"only the first section of the name; 0x1A stays last",
       "[dades]\r\n[Dades]\r\nMotor=SQLite\r\n\x1A",
       {{"Motor", "SQLite"}},
       "[dades]\r\nMotor=SQLite\r\n[Dades]\r\nMotor=SQLite\r\n\x1A"},
      {"a new file", "", engine, "[Dades]\r\nMotor=PostgreSQL\r\nEsquema=finques\r\n"},
  };
  for (const Rewrite& c : cases) {
    std::string path = dir() + "Kelo.ini";
    // Removing the file first makes each case start from its own bytes. The empty "before" of the
    // last case means no file at all, so it reads as missing and gets CR LF.
    std::filesystem::remove(path);
    if (!c.before.empty()) writeFile("Kelo.ini", c.before);
    ASSERT_TRUE(replaceIniSection(path, "Dades", c.values)) << c.name;
    EXPECT_EQ(readFile("Kelo.ini"), c.after) << c.name;
  }
}

// The file behind the link has mode 0640. After a write through the link, the link remains and the
// target holds the new bytes. The target also keeps 0640 rather than the 0644 a new file would
// get.
TEST_F(IniTest, ReplacingASectionKeepsTheFilesModeAndLinkAndRefusesWhatItCannotWrite) {
  std::string real = writeFile("conf/Kelo.ini", "[Dades]\r\nMotor=SQLite\r\n");
  std::filesystem::permissions(real, std::filesystem::perms(0640));
  std::filesystem::create_symlink(real, dir() + "Kelo.ini");
  ASSERT_TRUE(replaceIniSection(dir() + "Kelo.ini", "Dades", {{"Motor", "PostgreSQL"}}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir() + "Kelo.ini"));
  EXPECT_EQ(readFile("conf/Kelo.ini"), "[Dades]\r\nMotor=PostgreSQL\r\n");
  EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::mask,
            std::filesystem::perms(0640));
  // A value that would end its line or start a comment is refused, and nothing changes.
  for (const char* bad : {"a;b", "a\r\nMotor=x", "a\nb"}) {
    EXPECT_FALSE(replaceIniSection(real, "Dades", {{"Servidor", bad}})) << bad;
  }
  // A directory at the path reads as neither a file nor missing, so the call fails. The last check
  // shows that no refused call changed the linked file.
  std::filesystem::create_directories(dir() + "dir.ini");
  EXPECT_FALSE(replaceIniSection(dir() + "dir.ini", "Dades", {{"Motor", "SQLite"}}));
  EXPECT_EQ(readFile("conf/Kelo.ini"), "[Dades]\r\nMotor=PostgreSQL\r\n");
}

}  // namespace
}  // namespace talmidor
