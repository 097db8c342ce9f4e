// A connection to the server lost while the process held nothing there is made again and the
// call goes on; with a lock, a transaction or a write under way, the loss stands (95).

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "store/engine_selection.h"
#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/server_connection.h"
#include "store/server_fixture.h"
#include "store/store_env.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

class ServerReconnectTest : public ServerSessionTest {
 protected:
  void SetUp() override {
    ServerSessionTest::SetUp();
    told() = 0;
  }
  // Ends this process's session from another one, as a server restart does, and waits until
  // the server has let go of what it held.
  static void cutTheConnection(OtherSession& other) {
    ServerResult r;
    ASSERT_EQ(serverConnection().run("SELECT pg_backend_pid()", {}, r), 0);
    std::string pid = std::to_string(r.number(0, 0));
    other.value("SELECT pg_terminate_backend(" + pid + ")");
    ASSERT_EQ(other.error(), "");
    auto deadline = steady_clock::now() + seconds(10);
    while (other.value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) != "0") {
      ASSERT_LT(steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What was read ahead is too old to serve now: the next read goes to the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The lock key of the data file at path.
  static std::string fileKey(OtherSession& other, const std::string& path) {
    const std::string& s = serverConnection().schema();
    return other.value("SELECT to_regclass('" + s + ".f' || id)::oid::int8::int4 FROM " + s +
                       ".talmidor_files WHERE name = '" + serverFileName(path) + "'");
  }
  static int& told() {
    static int n = 0;
    return n;
  }
  static bool giveUp(ServerWait wait) {
    if (wait == ServerWait::Reconnecting) ++told();
    return wait != ServerWait::Reconnecting;
  }
};

TEST_F(ServerReconnectTest, ALostConnectionIsMadeAgainAndAListPagesOn) {
  for (bool seam : {false, true}) {
    SCOPED_TRACE(seam ? "lost at the fault seam" : "ended by the server");
    resetRecordManager();
    resetStoreEngine();
    Handle h;
    const std::string path = dir() + (seam ? "s.dat" : "t.dat");
    makeFile(path, h, "ABCDEF");
    ASSERT_EQ(h.call(kOpGetFirst), 0);
    ASSERT_EQ(h.call(kOpGetNext), 0);
    uint64_t before = serverConnection().reconnections();
    OtherSession other;
    if (seam) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      FaultyStoreEnv env;
      env.failStatement("SELECT pos", 1, StoreFault::connectionLost);
      ASSERT_EQ(h.call(kOpGetNext), 0);
      EXPECT_EQ(env.faultsGiven(), 1);
    } else {
      cutTheConnection(other);
      ASSERT_EQ(h.call(kOpGetNext), 0);
    }
    EXPECT_EQ(h.data[0], 'C') << "the list goes on after the record it stood on";
    ASSERT_EQ(h.call(kOpGetNext), 0);
    EXPECT_EQ(h.data[0], 'D');
    EXPECT_EQ(serverConnection().reconnections(), before + 1);
    // The open file's shared lock was taken again: an exclusive open elsewhere is refused.
    std::string key = fileKey(other, path);
    EXPECT_EQ(other.value("SELECT pg_try_advisory_lock(" + key + ", 0)"), "f");
    EXPECT_EQ(h.close(), 0);
    EXPECT_EQ(other.value("SELECT pg_try_advisory_lock(" + key + ", 0)"), "t")
        << "and let go of as the file closes";
  }
}

// Whatever the server let go of with the session (a record lock, a transaction) or took for
// another meanwhile (the file, exclusively), and a write whose commit may have happened, makes
// the loss final; the file then holds what it held before.
TEST_F(ServerReconnectTest, TheLossStandsWhenSomethingWasHeldOrWritten) {
  enum class Held { recordLock, transaction, takenByAnother, writeBegun, reconnectionOff };
  const std::pair<Held, const char*> cases[] = {
      {Held::recordLock, "a record lock"},
      {Held::transaction, "a transaction"},
      {Held::takenByAnother, "the file, taken exclusively by another meanwhile"},
      {Held::writeBegun, "an insert, lost as it begins"},
      {Held::reconnectionOff, "nothing, with reconnection off"},
  };
  for (const auto& [held, what] : cases) {
    SCOPED_TRACE(what);
    resetRecordManager();
    resetStoreEngine();
    const std::string path = dir() + "h" + std::to_string(static_cast<int>(held)) + ".dat";
    Handle h;
    makeFile(path, h, "123");
    OtherSession other;
    int16_t status = 0;
    if (held == Held::writeBegun) {
      FaultyStoreEnv env;
      env.failStatement("BEGIN", 1, StoreFault::connectionLost);
      status = h.insert("4rec");
    } else {
      if (held == Held::transaction) {
        ASSERT_EQ(h.call(kOpBeginTransaction), 0);
      }
      if (held == Held::reconnectionOff) serverConnection().setReconnectLimit(seconds(0));
      // A locked read of the first record holds it; a plain one holds nothing.
      ASSERT_EQ(h.call(held == Held::recordLock ? kOpGetFirst + kLockBiasNoWait : kOpGetFirst), 0);
      cutTheConnection(other);
      std::string key = fileKey(other, path);
      if (held == Held::takenByAnother) other.value("SELECT pg_advisory_lock(" + key + ", 0)");
      status = h.call(kOpGetNext);
      if (held == Held::takenByAnother) other.value("SELECT pg_advisory_unlock(" + key + ", 0)");
    }
    EXPECT_EQ(status, kStatusServerLost);
    EXPECT_EQ(h.call(kOpGetFirst), kStatusServerLost) << "and lost from then on";
    EXPECT_EQ(h.close(), 0);
    const std::string& schema = serverConnection().schema();
    std::string id = other.value("SELECT id FROM " + schema + ".talmidor_files WHERE name = '" +
                                 serverFileName(path) + "'");
    EXPECT_EQ(other.value("SELECT count(*) FROM " + schema + ".f" + id), "3");
  }
}

// A server that stays away: the tries end when the installation's time has passed, or as
// soon as the operator gives up once told. The database refuses new sessions meanwhile.
TEST_F(ServerReconnectTest, AServerThatStaysAwayEndsTheTriesAtTheLimitOrWhenTheOperatorGivesUp) {
  const std::string database = "r_" + std::to_string(::getpid());
  OtherSession other;
  other.value("CREATE DATABASE " + database);
  ASSERT_EQ(other.error(), "");
  for (bool operatorGivesUp : {false, true}) {
    SCOPED_TRACE(operatorGivesUp ? "Esc" : "the limit");
    resetRecordManager();
    resetStoreEngine();
    told() = 0;
    StoreChoice choice = storeChoiceWithEnvironment({});
    choice.connection = "dbname=" + database;
    choice.reconnectSeconds = operatorGivesUp ? 30 : 2;
    ASSERT_EQ(selectStoreEngine(choice), 0);
    if (operatorGivesUp) setServerWaitHook(giveUp);
    Handle h;
    makeFile(dir() + (operatorGivesUp ? "e.dat" : "l.dat"), h, "12");
    other.value("ALTER DATABASE " + database + " ALLOW_CONNECTIONS false");
    ASSERT_EQ(other.error(), "");
    cutTheConnection(other);
    auto started = steady_clock::now();
    EXPECT_EQ(h.call(kOpGetFirst), kStatusServerLost);
    auto waited = steady_clock::now() - started;
    if (operatorGivesUp) {
      EXPECT_EQ(told(), 1);
      EXPECT_LT(waited, seconds(3));
    } else {
      EXPECT_GE(waited, seconds(2));
      EXPECT_LT(waited, seconds(5));
    }
    other.value("ALTER DATABASE " + database + " ALLOW_CONNECTIONS true");
    setServerWaitHook(nullptr);
    EXPECT_EQ(h.close(), 0);
  }
  resetStoreEngine();
  other.value("DROP DATABASE " + database + " WITH (FORCE)");
}

}  // namespace
}  // namespace talmidor
