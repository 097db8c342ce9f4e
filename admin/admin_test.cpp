/*
 * Tests the talmidor-admin command by calling runAdminTool in-process and reading the files it
 * leaves in the test directory. Each test builds an installation with init and add-terminal
 * through makeOffice, then changes files, permissions or the data-place mark and checks the exit
 * status and the text of out. The fixture's admin helper clears both streams before every call, so
 * each assertion sees only the last command's output. The case table drives one check run per
 * case, each on a freshly rebuilt installation.
 */
#include "admin/admin_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/cp850.h"
#include "store/data_place.h"
#include "store/record_manager.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

namespace fs = std::filesystem;

// The fixture keeps the two output streams as members so that a test can read them after admin
// returns.
class AdminTest : public TestEnvironment {
 protected:
  // init and check drive the record manager, so its state is cleared before the environment's own
  // teardown runs.
  void TearDown() override {
    resetRecordManager();
    TestEnvironment::TearDown();
  }

  int admin(const std::vector<std::string>& args) {
    // Both streams are emptied first, so that a search in out or err finds only what this command
    // wrote.
    out.str("");
    err.str("");
    return runAdminTool(args, out, err);
  }
  // A clean installation with terminal T01 under dir() + "office/".
  std::string makeOffice() {
    // The path ends in '/', and the tests join file names onto it directly.
    std::string root = dir() + "office/";
    EXPECT_EQ(0, admin({"init", root, "--language", "GLG"})) << err.str();
    EXPECT_EQ(0, admin({"add-terminal", root, "T01"})) << err.str();
    return root;
  }
  // The file is read in binary so that the CRLF line ends and the code page 850 bytes compare as
  // written.
  std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The file is truncated and written in binary, so a case's replacement text is exactly the
  // file's new content.
  void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  std::ostringstream out, err;
};

TEST_F(AdminTest, InitAndAddTerminalGiveAnInstallationTheCheckFindsClean) {
  std::string root = makeOffice();
  // These are the files that the copied template and completeInstallation must leave, together
  // with the two INI files of terminal T01.
  for (const char* file : {"FORMS/TALMIDOR.QFM", "LOCALE/TALMIDOR.LNG", "AJUDA", "bin/TALMIDO1",
                           "ddf/DepartaV.xdf", "ddf/DepartaV.fields", "DADES/DepartaV.dat",
                           "DADES/DepartaV.dat-lock", "T01/Sessio.ini", "T01/KeloTerm.ini"}) {
    // The file name is streamed, so a failure shows which file is missing.
    EXPECT_TRUE(fs::exists(root + file)) << file;
  }
  EXPECT_NE(readText(root + "Kelo.ini").find("Idioma=GLG\r\n"), std::string::npos);
  // Sessio.ini holds the terminal directory as an absolute path with a trailing '/', since
  // addTerminal builds it from the root.
  EXPECT_NE(readText(root + "T01/Sessio.ini").find("Dir=" + root + "T01/\r\n"), std::string::npos);
  EXPECT_NE(readText(root + "T01/KeloTerm.ini").find("Data=20260315\r\n"), std::string::npos);
  // The title bytes are compared in code page 850, because writeSuiteText writes that encoding.
  EXPECT_NE(readText(root + "T01/Sessio.ini").find("Titol=EMISI\xE0N DE RECIBOS\r\n"),
            std::string::npos)
      << "the title in the installation's language (GLG), code page 850";
  // The mask 02070 is setgid plus the group's read, write and search bits, and 060 is the group's
  // read and write bits on a data file.
  FileOwnership data;
  ASSERT_TRUE(fileOwnership(root + "DADES", data));
  EXPECT_EQ(02070u, data.mode & 02070u) << "setgid, group read, write and search";
  ASSERT_TRUE(fileOwnership(root + "DADES/DepartaV.dat", data));
  EXPECT_EQ(060u, data.mode & 060u);

  EXPECT_EQ(0, admin({"check", root})) << out.str();
  EXPECT_NE(out.str().find("no faults found"), std::string::npos);

  // A second init on it, and a terminal twice, are refused.
  EXPECT_EQ(1, admin({"init", root}));
  EXPECT_EQ(1, admin({"add-terminal", root, "T01"}));
  // The name "../T02" fails validName because of '/', and ENG is not an accepted language, so both
  // calls are usage errors with status 2.
  EXPECT_EQ(2, admin({"add-terminal", root, "../T02"}));
  EXPECT_EQ(2, admin({"init", dir() + "other", "--language", "ENG"}));
}

// Every fault is named with its file and line (0: the file as a whole).
TEST_F(AdminTest, CheckNamesEveryFaultWithItsFileAndLine) {
  // Each case changes one file of a fresh installation and names the text that check must print,
  // or "" when check must find nothing.
  struct Case {
    const char* file;
    const char* from;  // "" replaces the whole file by `to`; otherwise the first occurrence
    const char* to;
    const char* expected;  // {line} stands for the line the change is on
  };
  const Case cases[] = {
      {"Kelo.ini", "DatOrdre=DMA", "DatOrdre=DDA", "Kelo.ini:5: DatOrdre must be"},
      {"Kelo.ini", "Idioma=GLG", "Idioma=ENG", "Kelo.ini:9: Idioma is not one of"},
      {"Kelo.ini", "DecCaracter=,", "DecCaractre=,", "Kelo.ini:6: unknown key DecCaractre"},
      {"Kelo.ini", "Idioma=GLG", "Idioma=GLG\r\nLiniaAjuda=S", ""},  // the aids line is known
      {"Kelo.ini", "Idioma=GLG", "Idioma=GLG\r\nLiniaAjuda=Y",
       "Kelo.ini:10: LiniaAjuda is not S or N; the program reads it as N"},
      {"Kelo.ini", "[Empresa]", "[Dades]\r\nMotor=Oracle\r\n[Empresa]",
       "Kelo.ini:11: Motor is not SQLite or PostgreSQL"},
      // The files are opened on the server the operators' programs use: one out of reach is
      // named with the reason.
      {"Kelo.ini", "[Empresa]",
       "[Dades]\r\nMotor=PostgreSQL\r\nServidor=host=/nonexistent port=1\r\nEsquema=kelo\r\n"
       "[Empresa]",
       "Kelo.ini: [Dades] names the PostgreSQL server host /nonexistent port 1"},
      // A schema name the server would cut, or one with a blank the programs refuse.
      {"Kelo.ini", "[Empresa]",
       "[Dades]\r\nMotor=PostgreSQL\r\nEsquema=oficina_de_la_placa_major_amb_un_nom_que_passa_de_"
       "seixanta_tres_bytes\r\n[Empresa]",
       "Kelo.ini:12: Esquema: "},
      {"Kelo.ini", "[Empresa]", "[Dades]\r\nMotor=PostgreSQL\r\nEsquema= kelo\r\n[Empresa]",
       "Kelo.ini:12: Esquema: "},
      {"Kelo.ini", "[Empresa]", "[Dades]\r\nMotor=SQLite\r\nEsquema= kelo\r\n[Empresa]", ""},
      {"T01/KeloTerm.ini", "Data=20260315", "Data=20260231",
       "T01/KeloTerm.ini:12: Data is not a date"},
      {"T01/KeloTerm.ini", "Col1=15011101000300070007", "Col1=1501110100030007",
       "T01/KeloTerm.ini:7: Col1 must be 20 digits"},
      {"T01/Sessio.ini", "NomMenu=EMIREBUT", "NomMenu=NOHIES",
       "T01/Sessio.ini:4: NomMenu names help"},
      {"LOCALE/TALMIDOR.LNG", "\"PÀGINA\",", "\"PÀGINA\";", "LOCALE/TALMIDOR.LNG:27: a record is"},
      {"FORMS/TALMIDOR.QFM", "8,3,\"Mes dels rebuts", "8,3,\"Mes dels rebutz",
       "FORMS/TALMIDOR.QFM:{line}: the label \"Mes dels rebutz"},
      {"FORMS/TALMIDOR.QFM", "8,3,\"Mes dels rebuts ........... : \",2",
       "8,3,\"Mes dels rebuts ........... : \",60",
       "FORMS/TALMIDOR.QFM:{line}: CAT: field 6 of page 1 ends at column"},
      {"FORMS/TALMIDOR.QFM", "11,25,\"Remeses \",2,0,0,8,3,4,", "11,25,\"Remeses \",2,0,0,8,3,0,",
       ""},  // lookup 4 is still reached from the other remittance fields: no fault
      // The loader's own refusal, with its line; a record one item short shifts the rest.
      {"FORMS/TALMIDOR.QFM", "502,0,2,12,17,71,", "502,0,2,12,27,71,",
       "FORMS/TALMIDOR.QFM:{line}: the program refuses it: FINESTRA DE CONSULTA 4: LA FINESTRA"},
      // What the module demands beyond what the engine can use: 29 fields on page 1.
      {"FORMS/TALMIDOR.QFM",
       "4400=2,2\",29,0,0,0,0,0\r\n3,3,\"Data de treball ........... : \",10,0,0,0,1,0,\"\"\r\n",
       "4400=2,2\",28,0,0,0,0,0\r\n",
       "FORMS/TALMIDOR.QFM:{line}: the program refuses it: LA PÀGINA 1 HA DE TENIR 29 CAMPS"},
      {"FORMS/TALMIDOR.QFM", "11,25,\"Remeses \",2,0,0,8,3,4,", "11,25,\"Remeses \",2,0,0,8,3,4",
       "FORMS/TALMIDOR.QFM:{line}: the record does not end with its line"},
      {"FORMS/TALMIDOR.QFM", "502,0,2,12,17,71,", "502,0,2,12,17x,71,",
       "FORMS/TALMIDOR.QFM:{line}: an item where a number belongs is not a number"},
      {"LOCALE/TALMIDOR.LNG", "\"Des de la finca", "\r\n\"Des de la finca",
       "LOCALE/TALMIDOR.LNG:{line}: a blank line"},
      {"LOCALE/TALMIDOR.LNG", ",\"Fecha de trabajo .......... : \"", "",
       "LOCALE/TALMIDOR.LNG:{line}: a record is"},  // three texts: the fourth is on line 2
      {"LOCALE/TALMIDOR.LNG", "\"Departament ..... : \",", "\"Departament ..... : ,",
       "LOCALE/TALMIDOR.LNG:{line}: a record is"},
      {"ddf/CobramV.fields", "by_bank 31 1 text", "by_bank 31 1 texte",
       "ddf/CobramV.fields:4: the kind is text"},
      {"ddf/CobramV.fields", "filler 32 12 text", "filler 32 13 text",
       "ddf/CobramV.fields:5: filler runs past the record length 44"},
      {"ddf/CobramV.fields", "filler 32 12 text", "filler 33 11 text",
       "ddf/CobramV.fields: no field covers byte 32"},
      {"AJUDA/EMIREBUT.HLP", "", "short record", "AJUDA/EMIREBUT.HLP:1: help records are 80 bytes"},
      {"DADES/CobramV.dat", "", "not a data file",
       "DADES/CobramV.dat: cannot be opened (status 30)"},
  };
  // The installation is rebuilt for every case, so a case sees only its own change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" ") + c.to);
    fs::remove_all(dir() + "office");
    std::string root = makeOffice();
    std::string path = root + c.file;
    // A help file that is not at its plain path is looked for under AJUDA/CAT/ and AJUDA/SPA/.
    // When both exist, SPA wins because it is tried last.
    if (!fs::exists(path)) {  // help may be kept per language
      for (const char* language : {"CAT/", "SPA/"}) {
        std::string alt = root + "AJUDA/" + language + fs::path(c.file).filename().string();
        if (fs::exists(alt)) path = alt;
      }
    }
    std::string text = readText(path);
    long line = 0;
    // When from is empty the whole file becomes to, and line stays 0.
    if (*c.from == '\0') {
      text = c.to;
    } else {
      // The form and catalogue are code page 850; the cases are written in UTF-8.
      std::string from = utf8ToCp850(c.from), to = utf8ToCp850(c.to);
      size_t at = text.find(from);
      // A from text that is not found stops the case, since a check run on an unchanged file would
      // prove nothing.
      ASSERT_NE(at, std::string::npos) << c.from;
      text.replace(at, from.size(), to);
      line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
    }
    writeText(path, text);
    int status = admin({"check", root});
    // A case with an empty expected text only requires a clean check with exit status 0.
    if (*c.expected == '\0') {
      EXPECT_EQ(0, status) << out.str();
      continue;
    }
    std::string expected = c.expected;
    if (size_t at = expected.find("{line}"); at != std::string::npos) {
      // The length 6 is the length of "{line}".
      expected.replace(at, 6, std::to_string(line));
    }
    EXPECT_EQ(1, status) << out.str();
    EXPECT_NE(out.str().find(expected), std::string::npos) << out.str();
  }
}

// Each permission removed here is one that the group must keep: group write and setgid on DADES,
// group write on a data file, and group read on the form.
TEST_F(AdminTest, CheckNamesWhatTheOperatorsGroupMayNotDo) {
  std::string root = makeOffice();
  fs::permissions(root + "DADES", fs::perms::group_write | fs::perms::set_gid,
                  fs::perm_options::remove);
  fs::permissions(root + "DADES/TVRebut.dat", fs::perms::group_write, fs::perm_options::remove);
  fs::permissions(root + "FORMS/TALMIDOR.QFM", fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::remove);
  // A log the follow-on program made with the classic 0644: the next operator cannot append.
  writeText(root + "T01/TALMIDO1.log", "");
  // The mode 0644 is set with replace, so the group keeps only read access to the log.
  fs::permissions(root + "T01/TALMIDO1.log", fs::perms(0644), fs::perm_options::replace);
  EXPECT_EQ(1, admin({"check", root}));
  for (const char* expected : {"DADES: the group ", "DADES/TVRebut.dat: the group ",
                               "FORMS/TALMIDOR.QFM: the group ", "T01/TALMIDO1.log: the group "}) {
    EXPECT_NE(out.str().find(expected), std::string::npos) << expected << "\n" << out.str();
  }
}

// The mark names a PostgreSQL server at host db1, while the Kelo.ini that init wrote has no
// [Dades] section, so the two disagree.
TEST_F(AdminTest, CheckNamesWhereMovedDataAreWhenTheSettingsPointElsewhere) {
  std::string root = makeOffice();
  // On either engine the settings in use are not where the mark says the data went.
  ASSERT_TRUE(writeDataPlace(
      root, {{"PostgreSQL", "host=db1 dbname=kelo", "elsewhere", ""}, "2026-03-15 10:00:00", {}}));
  EXPECT_EQ(1, admin({"check", root}));
  EXPECT_NE(out.str().find("Kelo.ini: [Dades] names "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("moved the data files to the PostgreSQL server host db1"),
            std::string::npos)
      << out.str();
}

// The INI text has a Data key in two sections. Only the one in [Sistema] must take the date, and
// the rest of the file must stay byte for byte.
TEST_F(AdminTest, RunSetsTheSuitesEnvironmentAndWritesTodayAsTheWorkDate) {
  std::string root = makeOffice();
  writeText(root + "T01/KeloTerm.ini",
            "[Pantalla]\r\nSeleccio=0\r\n[Sistema]\r\nData=20200101\r\n"
            "Idioma=SPA\r\n[Altres]\r\nData=1\r\n");
  // This fixes the date that today() returns for the test, so the expected work date can be
  // written out in full.
  system.date = {2026, 4, 30};
  EXPECT_EQ(0, admin({"run", root, "T01", "--today"})) << err.str();
  EXPECT_EQ(readText(root + "T01/KeloTerm.ini"),
            "[Pantalla]\r\nSeleccio=0\r\n[Sistema]\r\nData=20260430\r\nIdioma=SPA\r\n[Altres]\r\n"
            "Data=1\r\n");
  // Exactly one command was run, and its program file is named talmidor, whether run found it
  // beside the admin program or fell back to the bare name.
  ASSERT_EQ(1u, system.commandsRun.size());
  EXPECT_EQ("talmidor", fs::path(system.commandsRun[0][0]).filename());
  EXPECT_EQ(root, std::string(std::getenv("ZUBROOT")));
  EXPECT_EQ(root + "bin/", std::string(std::getenv("ZUBEXE")));
  EXPECT_EQ(root + "T01/", std::string(std::getenv("ZUBTMP")));
  // T09 was never added, so run exits 1 before it starts anything.
  EXPECT_EQ(1, admin({"run", root, "T09"}));
}

// Each list fails for a different reason: no command, an unknown command, init without a DIR,
// --group without a value, run without a NAME, and check with a second argument.
TEST_F(AdminTest, UsageAndHelp) {
  EXPECT_EQ(0, admin({"--help"}));
  EXPECT_NE(out.str().find("usage: talmidor-admin"), std::string::npos);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"frobnicate"},
                                             {"init"},
                                             {"init", "x", "--group"},
                                             {"run", "x"},
                                             {"check", "a", "b"}}) {
    EXPECT_EQ(2, admin(args));
  }
}

}  // namespace
}  // namespace talmidor
