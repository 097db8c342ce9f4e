#include "config/installation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/test_environment.h"

namespace talmidor {
namespace {

using InstallationTest = TestEnvironment;

// The wait for the data server is whole seconds up to an hour; anything else leaves the
// store's default (0 here), never a wait of no time or a negative one.
TEST_F(InstallationTest, TheWaitForTheServerIsWholeSecondsUpToAnHour) {
  struct Case {
    std::string espera;
    int seconds;
  };
  const std::vector<Case> cases = {
      {"", 0},           {"Espera=5\n", 5},  {"Espera=3600\n", 3600}, {"Espera=3601\n", 0},
      {"Espera=0\n", 0}, {"Espera=-5\n", 0}, {"Espera=10s\n", 0},     {"Espera=99999999999\n", 0},
  };
  for (const Case& c : cases) {
    writeFile("Kelo.ini", "[Dades]\nMotor=PostgreSQL\n" + c.espera);
    EXPECT_EQ(readInstallationSettings(dir()).dataWaitSeconds, c.seconds) << c.espera;
  }
}

// Reconnexio 0 turns reconnection off; anything that is not whole seconds up to an hour keeps
// the store's default (-1 here).
TEST_F(InstallationTest, TheReconnectionTimeIsWholeSecondsAndZeroTurnsItOff) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", -1},
      {"Reconnexio=0\n", 0},
      {"Reconnexio=2\n", 2},
      {"Reconnexio=3601\n", -1},
      {"Reconnexio=-1\n", -1},
      {"Reconnexio=no\n", -1},
  };
  for (const auto& [line, seconds] : cases) {
    writeFile("Kelo.ini", "[Dades]\nMotor=PostgreSQL\n" + line);
    EXPECT_EQ(readInstallationSettings(dir()).dataReconnectSeconds, seconds) << line;
  }
}

}  // namespace
}  // namespace talmidor
