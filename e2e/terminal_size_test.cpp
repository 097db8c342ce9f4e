// The program on terminals of 24 and 25 rows: page 1, the calculator down to the bottom row,
// help and a lookup all fit; a terminal smaller than 80 x 24 is refused in the operator's
// language, and a window made smaller during a run shows a notice until it is large again. The
// aids line, when the installation asks for it, uses the bottom row.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/module_run.h"
#include "e2e/screen_picture.h"

namespace talmidor {
namespace {

class TerminalRows : public ::testing::TestWithParam<int> {};

TEST_P(TerminalRows, PageOneCalculatorHelpAndALookupFit) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const int rows = GetParam();
  DemoInstallation installation;
  ASSERT_TRUE(installation.ok()) << installation.log();
  ModuleRun run(installation, rows);
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitFor("CONCEPTES A EMETRE :")) << run.screenText();
  ASSERT_TRUE(run.waitForCursor({3, 33}));
  const std::vector<std::string> form = run.screen();
  auto formIsBack = [&](const std::vector<std::string>& shown) { return shown == form; };

  // The calculator covers rows 1 to the bottom one: the display just above the bottom frame.
  run.keys({"M-x"});
  ASSERT_TRUE(run.waitForRow(rows, "└────")) << run.screenText();
  run.text("7*6=");
  ASSERT_TRUE(run.waitForRow(rows - 1, "42  │")) << run.screenText();
  EXPECT_NE(run.row(rows - 2).find("├────"), std::string::npos) << run.screenText();
  EXPECT_NE(run.row(rows - 5).find("7 *"), std::string::npos) << run.screenText();
  run.keys({"Escape"});
  ASSERT_TRUE(run.waitUntil(formIsBack)) << run.screenText();

  // Help: a double frame from row 4 to three rows above the bottom.
  run.keys({"F1"});
  ASSERT_TRUE(run.waitForRow(rows - 3, "╚═══")) << run.screenText();
  EXPECT_EQ(run.row(4).rfind("╔═══", 0), 0u) << run.screenText();
  EXPECT_NE(run.row(5).find("EMISSIÓ DE REBUTS"), std::string::npos) << run.screenText();
  run.keys({"Escape"});
  ASSERT_TRUE(run.waitUntil(formIsBack)) << run.screenText();

  // The buildings' lookup (rows 7 to 23).
  run.keys({"Down"});
  ASSERT_TRUE(run.waitForCursor({5, 34}));
  run.keys({"F4"});
  ASSERT_TRUE(run.waitForRow(7, "╔══ Finques ═")) << run.screenText();
  ASSERT_TRUE(run.waitForRow(22, "015  ")) << run.screenText();
  run.keys({"Escape"});
  ASSERT_TRUE(run.waitForCursor({5, 34}));
  run.keys({"Up"});
  quitFromPageOne(run);
}

INSTANTIATE_TEST_SUITE_P(Rows, TerminalRows, ::testing::Values(24, 25),
                         [](const ::testing::TestParamInfo<int>& parameter) {
                           return "80x" + std::to_string(parameter.param);
                         });

TEST(TerminalSize, SmallerThan80By24IsRefusedInTheOperatorsLanguage) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  DemoInstallation installation({.language = "SPA"});
  ASSERT_TRUE(installation.ok()) << installation.log();
  ModuleRun run(installation, 23);
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitForExit()) << run.screenText();
  EXPECT_EQ(run.exitCode(), 1);
  // The message wraps on the 80-column pane.
  EXPECT_EQ(run.row(1) + run.row(2),
            "TALMIDOR: LA VENTANA DEL TERMINAL MIDE 80 x 23 (COLUMNAS x FILAS); "
            "HACE FALTA COMO MÍNIMO 80 x 24.")
      << run.screenText();
  EXPECT_NE(installation.readFile("Operacions.log")
                .find(": refused to start: TALMIDOR: LA VENTANA DEL TERMINAL MIDE 80 x 23"),
            std::string::npos)
      << installation.readFile("Operacions.log");
}

TEST(TerminalSize, AWindowMadeTooSmallShowsANoticeUntilItIsLargeAgain) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  DemoInstallation installation;
  ASSERT_TRUE(installation.ok()) << installation.log();
  ModuleRun run(installation, 24);
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitFor("CONCEPTES A EMETRE :")) << run.screenText();
  ASSERT_TRUE(run.waitForCursor({3, 33}));
  const std::vector<std::string> form = run.screen();
  run.resize(70, 20);
  ASSERT_TRUE(run.waitForRow(1, "FINESTRA MASSA PETITA: CAL 80 x 24")) << run.screenText();
  EXPECT_FALSE(run.waitFor("CONCEPTES A EMETRE :", std::chrono::milliseconds(1)));
  run.resize(80, 24);
  ASSERT_TRUE(run.waitUntil([&](const std::vector<std::string>& shown) { return shown == form; }))
      << run.screenText();
  quitFromPageOne(run);
}

// With [Usuari] LiniaAjuda=S (the demo's setting) the bottom row shows the page's keys, and a
// refusal says why there until the next key; the classic screen (every other test) leaves the
// row blank and only beeps.
TEST(AidsLine, BottomRowShowsThePagesKeysAndWhyAValueOrTheFormWasRefused) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  DemoInstallation installation({.aidsLine = true});
  ASSERT_TRUE(installation.ok()) << installation.log();
  ModuleRun run(installation, 24);
  ASSERT_TRUE(run.start());
  // What does not fit on the 80 columns is left out whole.
  const std::string keys =
      " F1 Ajuda  F10 Acceptar  F4 Llista  F2 Desar  Esc Sortir  Alt+X Calculadora";
  ASSERT_TRUE(run.waitForRow(24, keys)) << run.screenText();
  ASSERT_TRUE(run.waitForCursor({3, 33}));

  // A date that does not exist.
  run.keys({"C-y"});
  run.text("320126");
  run.keys({"Enter"});
  ASSERT_TRUE(run.waitForRow(24, " LA DATA NO ÉS VÀLIDA")) << run.screenText();
  run.keys({"C-y"});  // the next key brings the keys back
  ASSERT_TRUE(run.waitForRow(24, keys)) << run.screenText();
  run.text("150326");
  run.keys({"Enter"});

  // A letter in a code field.
  ASSERT_TRUE(run.waitForCursor({5, 34}));
  run.text("x");
  run.keys({"Enter"});
  ASSERT_TRUE(run.waitForRow(24, " NOMÉS S'HI PODEN ESCRIURE XIFRES")) << run.screenText();
  run.keys({"C-y"});
  ASSERT_TRUE(run.waitForRow(24, keys)) << run.screenText();

  // A reversed range refuses the form and says so.
  run.text("5");
  run.keys({"Enter", "Enter"});
  ASSERT_TRUE(run.waitForCursor({6, 36}));
  run.keys({"C-y"});
  run.text("2");
  run.keys({"F10"});
  ASSERT_TRUE(run.waitForRow(24, " EL TRAM INICIAL ÉS POSTERIOR AL FINAL")) << run.screenText();
  ASSERT_TRUE(run.waitForCursor({3, 33}));
  run.keys({"Escape"});
  ASSERT_TRUE(run.waitForExit()) << run.screenText();
  EXPECT_EQ(run.exitCode(), 0);
}

}  // namespace
}  // namespace talmidor
