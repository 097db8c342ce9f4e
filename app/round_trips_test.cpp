// The round trips to the data server that the operator's steps cost, counted step by step on
// the server engine: start-up to page 1 (connecting included), F4's first page of the
// buildings list, PgDn in it, and the acceptance of the form. Over a network every round trip
// is a pause the operator sees.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/module.h"
#include "app/module_rules.h"
#include "console/keys.h"
#include "form/form_fixture.h"
#include "form/loader.h"
#include "keyed/keyed_files.h"
#include "store/engine_selection.h"

namespace talmidor {
namespace {

// Keys come only when the program waits for one, as from an operator who reads the screen
// before the next key: nothing is ever typed ahead. At every key handed out it notes the
// round trips made so far.
class OperatorConsole : public MemoryConsole {
 public:
  void script(std::initializer_list<int16_t> keys) { keys_.insert(keys_.end(), keys); }
  ConsoleEvent nextEvent() override {
    ConsoleEvent event;
    if (!waiting_) return event;
    waiting_ = false;
    event.kind = ConsoleEvent::Kind::Key;
    event.key = kEsc;
    if (!keys_.empty()) {
      event.key = keys_.front();
      keys_.pop_front();
    }
    atKey.push_back(serverRoundTrips());
    std::string shown;
    for (const std::string& row : lines()) shown += row + "\n";
    screens.push_back(shown);
    // The operator looks at the screen before each key: longer than anything read may be
    // kept for.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return event;
  }
  void waitForInput(int) override { waiting_ = true; }

  std::vector<uint64_t> atKey;
  std::vector<std::string> screens;  // as each key was handed out

 private:
  std::deque<int16_t> keys_;
  bool waiting_ = false;
};

class RoundTripsTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    resetModuleData();
    platform().console = &screen;
    if (!serverEngineInUse()) GTEST_SKIP() << "counts the round trips to the data server";
  }
  void TearDown() override {
    resetModuleData();
    FormTest::TearDown();
  }

  // The module's form with the buildings list on the range's first code, and its six data
  // files: the buildings file holds buildings 1..count.
  void makeInstallation(int buildings) {
    LookupSpec list;
    list.fileNo = 506;
    list.top = 7;
    list.left = 37;
    list.bottom = 23;
    list.right = 78;
    list.title = "Finques";
    std::vector<PageSpec> pages = modulePages();
    pages[0].keys += ",3e00";
    pages[0].fields[1].lookupNo = kBuildingsLookup;
    writeFile("FORMS/TALMIDOR.QFM", formText(pages, {list}));
    loadFormDefinition();
    // The files are made under the names the program's own selection of the engine gives.
    resetStoreEngine();
    ASSERT_EQ(selectInstallationStore(session().dataRoot), 0);
    std::vector<std::string> records;
    for (int n = 1; n <= buildings; ++n) {
      std::string record(2, '\0');
      record[0] = static_cast<char>((n / 1000 % 10) << 4 | (n / 100 % 10));
      record[1] = static_cast<char>((n / 10 % 10) << 4 | (n % 10));
      record += std::string(6, ' ') + "C. Major, " + std::to_string(n);
      records.push_back(record);
    }
    makeDataFile(dir() + "DADES/FinquesV.dat", 204, 2, records);
    const struct {
      const char* name;
      uint16_t recordLength;
    } others[] = {
        {"TVRebut", 28}, {"TRemeses", 76}, {"PropietV", 324}, {"DepartaV", 448}, {"CobramV", 44}};
    for (const auto& f : others) {
      makeDataFile(dir() + "DADES/" + f.name + ".dat", f.recordLength, 1, {});
    }
    // The program starts without a connection: connecting is part of its start-up.
    int16_t status = 0;
    closeAllKeyedFiles(status);
    resetStoreEngine();
  }

  // Round trips made while the program worked on each key, by the key handed out after it.
  std::vector<uint64_t> tripsPerKey() {
    std::vector<uint64_t> out;
    const std::vector<uint64_t>& atKey = screen.atKey;
    for (size_t i = 1; i < atKey.size(); ++i) out.push_back(atKey[i] - atKey[i - 1]);
    return out;
  }

  std::string shown() const {
    std::string text;
    for (const std::string& row : screen.lines()) text += row + "\n";
    return text;
  }

  OperatorConsole screen;
};

TEST_F(RoundTripsTest, StartUpListPagingAndAcceptanceTakeFewRoundTrips) {
  makeInstallation(60);
  std::string program = writeFile("bin/TALMIDO1", "#!/bin/sh\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  system.onRunProgram = [](const std::string&) { return 0; };
  const uint64_t before = serverRoundTrips();
  openModuleData();
  const uint64_t startUp = serverRoundTrips() - before;

  // Page 1 shows; the form is accepted (PgDn to its end, Enter, "S" and Enter on the
  // question) and the follow-on program runs; then Down to the range's first code, F4, PgDn
  // in the list, Esc out of it and out of the form.
  screen.script({kPgDn, kEnter, 'S', kEnter, kDown, kF4, kPgDn, kEsc, kEsc, kEsc});
  runMainLoop();
  ASSERT_GE(screen.atKey.size(), 10u) << shown();
  EXPECT_EQ(system.programsRun.size(), 1u);
  std::vector<uint64_t> trips = tripsPerKey();

  EXPECT_LE(startUp, 6u) << "start-up to page 1, connecting included";
  EXPECT_EQ(screen.atKey[0] - before, startUp) << "page 1 is drawn from memory";
  EXPECT_LE(trips[0] + trips[1] + trips[2] + trips[3], 2u) << "acceptance: hand-off and follow-on";
  EXPECT_NE(screen.screens[6].find("C. Major, 15 "), std::string::npos) << screen.screens[6];
  EXPECT_LE(trips[5], 1u) << "F4: the buildings list's first page";
  EXPECT_NE(screen.screens[7].find("C. Major, 30 "), std::string::npos) << screen.screens[7];
  EXPECT_LE(trips[6], 1u) << "PgDn in the list";
}

}  // namespace
}  // namespace talmidor
