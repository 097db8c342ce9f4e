// The connection to the data server: what it adds to the installation's connection string,
// what it keeps out of messages and off the terminal, and how long it waits for a server
// that stops answering.

#include "store/server_connection.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "store/engine_selection.h"
#include "store/record_manager.h"
#include "store/server_fixture.h"
#include "store/server_options.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// Sets an environment variable for the test's life, as it was before afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedVariable() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

std::string keywordsOf(const std::vector<ConnectionOption>& options) {
  std::string all;
  for (const ConnectionOption& o : options) all += (all.empty() ? "" : " ") + o.keyword;
  return all;
}

using ServerOptionsTest = TestEnvironment;

TEST_F(ServerOptionsTest, TimeoutsAreAddedOnlyWhereTheInstallationSetNone) {
  writeFile("user/services",
            "# the office's server\n[office]\nhost=dades\n keepalives_interval = 7\n"
            "connect_timeout=3\n[elsewhere]\nkeepalives_idle=1\n");
  writeFile("system/pg_service.conf", "[other]\ntcp_user_timeout=500\n");
  ScopedVariable file("PGSERVICEFILE", dir() + "user/services");
  ScopedVariable systemFiles("PGSYSCONFDIR", dir() + "system");
  ScopedVariable service("PGSERVICE", "");
  struct Case {
    std::string connection, connectTimeoutVariable, added;
  };
  const std::vector<Case> cases = {
      {"", "",
       "gssencmode connect_timeout keepalives_idle keepalives_interval keepalives_count "
       "tcp_user_timeout"},
      {"host=h keepalives_idle=30 tcp_user_timeout=1000", "",
       "gssencmode connect_timeout keepalives_interval keepalives_count"},
      {"postgresql://h/db?connect_timeout=2&keepalives_count=9", "",
       "gssencmode keepalives_idle keepalives_interval tcp_user_timeout"},
      {"service=office", "", "gssencmode keepalives_idle keepalives_count tcp_user_timeout"},
      {"service=other", "",
       "gssencmode connect_timeout keepalives_idle keepalives_interval keepalives_count"},
      {"", "4", "gssencmode keepalives_idle keepalives_interval keepalives_count tcp_user_timeout"},
      {"host=h gssencmode=require", "4",
       "keepalives_idle keepalives_interval keepalives_count tcp_user_timeout"},
  };
  for (const Case& c : cases) {
    ScopedVariable timeout("PGCONNECT_TIMEOUT", c.connectTimeoutVariable);
    EXPECT_EQ(keywordsOf(addedConnectionOptions(c.connection, 10)), c.added) << c.connection;
  }
  ScopedVariable named("PGSERVICE", "office");
  EXPECT_EQ(keywordsOf(addedConnectionOptions("", 10)),
            "gssencmode keepalives_idle keepalives_count tcp_user_timeout")
      << "the service the environment names";
  EXPECT_EQ(addedConnectionOptions("", 7).back().value, "7000") << "sent data waits the limit";
}

TEST(ServerMessages, NeverShowAPassword) {
  struct Case {
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {"host=a password=s3cret user=b", "host=a password=*** user=b"},
      {"password = 'it\\'s s3cret' port=1", "password = *** port=1"},
      {"postgresql://kelo:s3cret@dades/kelo", "postgresql://kelo:***@dades/kelo"},
      {"postgresql://kelo@dades/kelo?password=s3cret&sslmode=require",
       "postgresql://kelo@dades/kelo?password=***&sslmode=require"},
      {"password authentication failed for user \"kelo\"",
       "password authentication failed for user \"kelo\""},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutPassword(c.text), c.shown) << c.text;
}

class ServerConnectionTest : public ServerSessionTest {
 protected:
  void SetUp() override {
    ServerSessionTest::SetUp();
    events().clear();
  }
  // Connects again with the environment's server and schema, and this limit.
  int16_t selectWithLimit(int waitSeconds) {
    resetStoreEngine();
    StoreChoice choice = storeChoiceWithEnvironment({});
    choice.waitSeconds = waitSeconds;
    choice.reconnectSeconds = 0;  // the wait's own end, not a new connection
    return selectStoreEngine(choice);
  }
  static std::vector<ServerWait>& events() {
    static std::vector<ServerWait> told;
    return told;
  }
  static bool record(ServerWait event) {
    events().push_back(event);
    return true;
  }
  static int backendPid() {
    ServerResult r;
    EXPECT_EQ(serverConnection().run("SELECT pg_backend_pid()", {}, r), 0);
    return r.rows() == 1 ? static_cast<int>(r.number(0, 0)) : 0;
  }
};

TEST_F(ServerConnectionTest, TheServersWarningsNeverReachTheTerminal) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(serverConnection().script("DO $$BEGIN RAISE WARNING 'talmidor-warning'; END$$"), 0);
  EXPECT_EQ(serverConnection().run("SELECT $1::int4", {ServerParam::int4(1)}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The server warns about a database whose collation version it cannot check while the
// connection is being made, before the connection's own notice processor is set.
TEST_F(ServerConnectionTest, WarningsWhileConnectingNeverReachTheTerminal) {
  const std::string database = "w_" + std::to_string(::getpid());
  OtherSession other;
  other.value("CREATE DATABASE " + database);
  ASSERT_EQ(other.error(), "");
  other.value("UPDATE pg_database SET datcollversion = '0.1' WHERE datname = '" + database + "'");
  resetStoreEngine();
  StoreChoice choice = storeChoiceWithEnvironment({});
  choice.connection = "dbname=" + database;
  ::testing::internal::CaptureStderr();
  int16_t status = selectStoreEngine(choice);
  std::fprintf(stderr, "after");
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(written, "after") << "the standard error works again afterwards";
  resetStoreEngine();
  other.value("DROP DATABASE " + database);
}

// A backend that is stopped keeps its socket open and its kernel answers the keepalives:
// only the connection's own limit ends the wait.
TEST_F(ServerConnectionTest, AServerThatStopsAnsweringIsGivenUpAtTheLimit) {
  ASSERT_EQ(selectWithLimit(2), 0);
  setServerWaitHook(record);
  Handle h;
  makeFile(dir() + "s.dat", h, "12");
  int pid = backendPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  auto started = steady_clock::now();
  int16_t status = h.call(kOpGetEqual, "2");
  auto waited = steady_clock::now() - started;
  ::kill(pid, SIGCONT);
  OtherSession other;
  other.value("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  EXPECT_EQ(status, kStatusServerLost);
  EXPECT_GE(waited, seconds(2));
  EXPECT_LT(waited, seconds(4));
  ASSERT_GE(events().size(), 2u);
  EXPECT_EQ(events().front(), ServerWait::Started) << "after the first second";
  EXPECT_EQ(events().back(), ServerWait::Over);
  EXPECT_EQ(h.call(kOpGetEqual, "1"), kStatusServerLost) << "and lost from then on";
}

TEST_F(ServerConnectionTest, AWaitForAnotherUsersLockIsNotCutByTheLimit) {
  ASSERT_EQ(selectWithLimit(1), 0);
  setServerWaitHook(record);
  Handle h;
  makeFile(dir() + "w.dat", h, "12");
  OtherSession other;
  std::string table = other.value("SELECT to_regclass('" + serverConnection().schema() +
                                  ".f' || id)::oid::int8::int4 FROM " +
                                  serverConnection().schema() + ".talmidor_files");
  other.value("SELECT pg_advisory_lock(" + table + ", 1)");
  ASSERT_EQ(other.error(), "");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    other.value("SELECT pg_advisory_unlock(" + table + ", 1)");
  });
  auto started = steady_clock::now();
  EXPECT_EQ(h.call(kOpGetEqual + kLockBiasWait, "1"), 0);
  EXPECT_GE(steady_clock::now() - started, seconds(2));
  release.join();
  EXPECT_TRUE(events().empty()) << "the lock wait has its own message";
  EXPECT_EQ(h.call(kOpGetEqual, "2"), 0);
}

TEST_F(ServerConnectionTest, SchemaNamesAreCheckedAndKeptExactlyAsWritten) {
  StoreChoice choice = storeChoiceWithEnvironment({});
  const std::string exact =
      (choice.schema + " Finques \"Nord\"" + std::string(63, 'x')).substr(0, 63);
  struct Case {
    std::string schema;
    int16_t status;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {exact.substr(0, 62) + "yz", kStatusInvalidOperation, "longer than 63 bytes"},
      {"finques ", kStatusInvalidOperation, "blank"},
      {" finques", kStatusInvalidOperation, "blank"},
      {exact, kStatusOk, ""},
  };
  for (const Case& c : cases) {
    resetStoreEngine();
    choice.schema = c.schema;
    EXPECT_EQ(selectStoreEngine(choice), c.status) << c.schema;
    EXPECT_NE(serverFailure().find(c.problem), std::string::npos) << serverFailure();
  }
  OtherSession other;
  EXPECT_EQ(other.value("SELECT count(*) FROM pg_namespace WHERE nspname = '" + exact + "'"), "1");
  EXPECT_EQ(serverConnection().script("DROP SCHEMA " + quoteIdentifier(exact) + " CASCADE"), 0);
}

TEST_F(ServerConnectionTest, ARefusedConnectionNamesTheServerAndNeverThePassword) {
  StoreChoice choice = storeChoiceWithEnvironment({});
  choice.connection = "host=127.0.0.1 port=1 password=s3cret-pw connect_timeout=2";
  EXPECT_EQ(selectStoreEngine(choice), kStatusServerLost);
  std::string failure = serverFailure();
  EXPECT_NE(failure.find("the data server at 127.0.0.1 port 1 refused"), std::string::npos)
      << failure;
  EXPECT_EQ(failure.find("s3cret"), std::string::npos) << failure;
}

// Run by server_connection_test.sh on a server of its own, which the test may stop.
TEST_F(ServerConnectionTest, AServerShutDownWhileAListIsOpenIsToldAtTheNextRead) {
  const char* data = std::getenv("TALMIDOR_TEST_SERVER_DATA");
  if (std::getenv("TALMIDOR_TEST_SERVER_STOPPABLE") == nullptr || data == nullptr) {
    GTEST_SKIP() << "stops the server";
  }
  Handle h;
  makeFile(dir() + "l.dat", h, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  ASSERT_EQ(h.call(kOpGetFirst), 0);
  // The server stays down longer than the connection is tried again.
  serverConnection().setReconnectLimit(std::chrono::seconds(1));
  // Immediate (the server's warning, then the socket closed) or fast (the session ended
  // with an error of the server's).
  const char* mode = std::getenv("TALMIDOR_TEST_SERVER_STOP_MODE");
  std::string stop = std::string(::geteuid() == 0 ? "runuser -u postgres -- " : "") +
                     std::getenv("TALMIDOR_TEST_SERVER_BIN") + "/pg_ctl -D " + data + " -m " +
                     (mode != nullptr ? mode : "immediate") + " -w stop >/dev/null 2>&1";
  ASSERT_EQ(std::system(stop.c_str()), 0);
  ::testing::internal::CaptureStderr();
  int16_t status = 0;
  int read = 1;
  while (status == kStatusOk) {
    status = h.call(kOpGetNext);
    if (status == kStatusOk) ++read;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing of the server's on screen";
  EXPECT_EQ(status, kStatusServerLost) << "after " << read << " records";
  EXPECT_LT(read, 36) << "the list did not end as if it were whole";
}

}  // namespace
}  // namespace talmidor
