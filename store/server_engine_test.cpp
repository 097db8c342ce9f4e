// The server engine's own behaviour: names on the server, what another session of the server
// sees and does (a second libpq connection plays the other user), and a lost connection.
// Every behaviour shared with the SQLite engine is in record_manager_test.cpp, which runs on
// both engines.

#include "store/server_engine.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "store/engine_selection.h"
#include "store/record_manager.h"
#include "store/server_connection.h"
#include "store/server_file.h"
#include "store/server_fixture.h"
#include "store/store_env.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

std::string schemaInUse() {
  const char* s = std::getenv("TALMIDOR_STORE_SCHEMA");
  return s ? s : "talmidor";
}

class ServerEngineTest : public TestEnvironment {
 protected:
  void SetUp() override {
    TestEnvironment::SetUp();
    resetRecordManager();
    resetStoreEngine();
    if (!serverEngineInUse()) GTEST_SKIP() << "the server engine's own behaviour";
  }
  void TearDown() override {
    resetRecordManager();
    resetStoreEngine();
    TestEnvironment::TearDown();
  }
  // The first half of the lock keys of the schema's one data file.
  std::string tableKey(OtherSession& other) {
    return other.value("SELECT to_regclass('\"" + schemaInUse() +
                       "\".f' || id)::oid::int8::int4 FROM \"" + schemaInUse() +
                       "\".talmidor_files");
  }
};

TEST(ServerNames, AreRelativeToTheDataRootAndCaseFolded) {
  ServerEngine engine;
  engine.setDataRoot("/srv/kelo/");
  EXPECT_EQ(engine.nameOf("/srv/kelo/DADES/FinquesV.dat"), "dades/finquesv.dat");
  EXPECT_EQ(engine.nameOf("/srv/kelo/DADES/../DADES/./TVRebut.DAT"), "dades/tvrebut.dat");
  engine.setDataRoot("/srv/kelo");
  EXPECT_EQ(engine.nameOf("/srv/kelo/DADES/CobramV.dat"), "dades/cobramv.dat");
  EXPECT_EQ(engine.nameOf("/srv/keloX/a.dat"), "/srv/kelox/a.dat") << "outside the root";
  engine.setDataRoot("");
  EXPECT_EQ(engine.nameOf("/Other/Place/A.dat"), "/other/place/a.dat");
}

TEST_F(ServerEngineTest, ADeadlockBetweenTwoUsersGives84) {
  Handle h;
  makeFile(dir() + "d.dat", h, "12");
  ASSERT_EQ(h.call(kOpGetEqual + kLockBiasNoWait, "1"), 0);
  OtherSession other;
  ASSERT_TRUE(other.ok());
  std::string key = tableKey(other);
  ASSERT_FALSE(key.empty()) << other.error();
  other.value("SELECT pg_advisory_lock(" + key + ", 2)");  // the other holds record 2
  ASSERT_EQ(other.error(), "");
  // This one waits for record 2, then the other for record 1: the server finds the cycle when
  // the first wait's deadlock timeout (1 s) comes, and ends that wait. Should the other's wait
  // be ended instead, it lets record 2 go, so that the test fails rather than hangs.
  std::thread waiter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.value("SELECT pg_advisory_lock(" + key + ", 1)");
    if (!other.error().empty()) other.value("SELECT pg_advisory_unlock_all()");
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(h.call(kOpGetEqual + kLockBiasWait, "2"), kStatusRecordLocked);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(h.close(), 0) << "lets record 1 go, so the other's wait ends";
  waiter.join();
  EXPECT_EQ(other.error(), "") << "the other's wait ended well";
}

TEST_F(ServerEngineTest, AnotherSessionsLocksAreRespected) {
  Handle h;
  makeFile(dir() + "l.dat", h, "123");
  OtherSession other;
  std::string key = tableKey(other);
  other.value("SELECT pg_advisory_lock(" + key + ", 2)");
  EXPECT_EQ(h.call(kOpGetEqual + kLockBiasNoWait, "2"), kStatusRecordLocked);
  EXPECT_EQ(h.call(kOpGetEqual, "2"), 0) << "a read without a lock is not held up";
  h.length = 4;
  std::string changed = "2new";
  EXPECT_EQ(
      callRecordManager(kOpUpdate, h.block.data(), changed.data(), h.length, h.key.data(), 255, 0),
      kStatusRecordLocked)
      << "nor is a write to a record another holds";
  other.value("SELECT pg_advisory_unlock(" + key + ", 2)");
  EXPECT_EQ(h.call(kOpGetEqual + kLockBiasNoWait, "2"), 0);
  // Exclusive opens: the other's shared lock on the file refuses one here, and its exclusive
  // lock refuses a normal open.
  EXPECT_EQ(h.close(), 0);
  Handle x;
  other.value("SELECT pg_advisory_lock_shared(" + key + ", 0)");
  std::string name = dir() + "l.dat";
  x.length = 0;
  EXPECT_EQ(callRecordManager(kOpOpen, x.block.data(), nullptr, x.length, name.data(),
                              static_cast<uint8_t>(name.size()), kOpenExclusive),
            kStatusFileLocked);
  other.value("SELECT pg_advisory_unlock_shared(" + key + ", 0)");
  other.value("SELECT pg_advisory_lock(" + key + ", 0)");
  EXPECT_EQ(x.open(name), kStatusFileLocked);
  other.value("SELECT pg_advisory_unlock(" + key + ", 0)");
  EXPECT_EQ(x.open(name), 0);
}

TEST_F(ServerEngineTest, EveryCallAnswers95OnceTheConnectionIsLost) {
  Handle h;
  makeFile(dir() + "c.dat", h, "12");
  // A record lock goes with the session, so the connection is not made again.
  ASSERT_EQ(h.call(kOpGetFirst + kLockBiasNoWait), 0);
  OtherSession other;
  other.value(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
      "'talmidor/" +
      schemaInUse() + "'");
  ASSERT_EQ(other.error(), "");
  EXPECT_EQ(h.call(kOpGetEqual, "2"), kStatusServerLost);
  uint64_t trips = serverRoundTrips();
  EXPECT_EQ(h.call(kOpGetEqual, "1"), kStatusServerLost);
  EXPECT_EQ(h.insert("3rec"), kStatusServerLost);
  EXPECT_EQ(h.call(kOpGetPosition), kStatusServerLost);
  Handle second;
  EXPECT_EQ(second.open(dir() + "c.dat"), kStatusServerLost);
  EXPECT_EQ(serverRoundTrips(), trips) << "nothing more goes to the network";
  // Closing still frees the handles, so that the program can end in order.
  EXPECT_EQ(h.close(), 0);
  EXPECT_EQ(openFileCount(), 0);
}

TEST_F(ServerEngineTest, AConnectionLostInTheMiddleOfAWriteLeavesNothingOfIt) {
  struct Case {
    const char* what;
    const char* statement;  // the statement at which the connection is lost
    uint16_t operation;     // an insert, or an update or delete of record 1, locked
    const char* record;
  };
  const Case cases[] = {
      {"an insert, as it takes its position", "UPDATE", kOpInsert, "1new"},
      {"an insert, as it writes the row", "WITH", kOpInsert, "1new"},
      {"an update of the key, as it waits for the writers' turn", "SELECT id FROM", kOpUpdate,
       "3new"},
      {"an update keeping the key, as it writes", "WITH", kOpUpdate, "1new"},
      {"a delete, at its commit", "COMMIT", kOpDelete, ""},
  };
  const std::string path = dir() + "w.dat";
  Handle setup;
  makeFile(path, setup, "12", kKeyModifiable);
  ASSERT_EQ(setup.close(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle h;
    ASSERT_EQ(h.open(path), 0);
    ASSERT_EQ(h.call(kOpGetEqual + kLockBiasNoWait, "1"), 0);
    {
      FaultyStoreEnv env;
      env.failStatement(c.statement, 1, StoreFault::connectionLost);
      EXPECT_EQ(c.operation == kOpDelete ? h.call(kOpDelete) : h.write(c.operation, c.record),
                kStatusServerLost);
      EXPECT_EQ(env.faultsGiven(), 1);
    }
    EXPECT_EQ(h.close(), 0);
    // The next run of the program connects again and finds the file as it was.
    resetRecordManager();
    resetStoreEngine();
    Handle again;
    ASSERT_EQ(again.open(path), 0);
    std::string keys;
    for (int16_t s = again.call(kOpGetFirst); s == 0; s = again.call(kOpGetNext)) {
      keys += again.data[0];
    }
    EXPECT_EQ(keys, "12");
    ASSERT_EQ(again.call(kOpGetEqual + kLockBiasNoWait, "1"), 0)
        << "the lock went with the session";
    EXPECT_EQ(again.data.substr(0, 4), "1rec");
    ASSERT_EQ(again.close(), 0);
  }
}

// Statements are prepared on the connection the first time they run, in that same round
// trip. One that failed to prepare must prepare again next time, and one text run with other
// parameter types is another statement.
TEST_F(ServerEngineTest, StatementsArePreparedOnlyWhenTheyParseAndPerParameterTypes) {
  Handle h;
  makeFile(dir() + "p.dat", h, "1");
  ServerConnection& c = serverConnection();
  uint64_t trips = c.roundTrips();
  std::string table = c.schema() + ".later";
  std::string count = "SELECT count(*) + $1::int4 FROM " + table;
  EXPECT_EQ(c.run(count, {ServerParam::int4(1)}), kStatusNotADataFile);
  EXPECT_EQ(c.lastState(), "42P01");
  ASSERT_EQ(c.script("CREATE TABLE " + table + "(a int4)"), kStatusOk);
  ServerResult r;
  ASSERT_EQ(c.run(count, {ServerParam::int4(1)}, r), kStatusOk) << c.lastState();
  EXPECT_EQ(r.number(0, 0), 1);
  // In a failed transaction nothing parses; after the rollback the statement does.
  std::string half = "SELECT $1::int4 / 2";
  ASSERT_EQ(c.script("BEGIN"), kStatusOk);
  EXPECT_NE(c.run("SELECT 1 / $1::int4", {ServerParam::int4(0)}), kStatusOk);
  EXPECT_EQ(c.lastState(), "22012");
  EXPECT_NE(c.run(half, {ServerParam::int4(8)}), kStatusOk);
  EXPECT_EQ(c.lastState(), "25P02");
  ASSERT_EQ(c.script("ROLLBACK"), kStatusOk);
  ASSERT_EQ(c.run(half, {ServerParam::int4(8)}, r), kStatusOk) << c.lastState();
  EXPECT_EQ(r.number(0, 0), 4);
  // A prepared statement that fails when it runs stays prepared and runs again.
  EXPECT_NE(c.run("SELECT 1 / $1::int4", {ServerParam::int4(0)}), kStatusOk);
  ASSERT_EQ(c.run("SELECT 1 / $1::int4", {ServerParam::int4(1)}, r), kStatusOk);
  EXPECT_EQ(r.number(0, 0), 1);
  ASSERT_EQ(c.run("SELECT $1", {ServerParam::int4(5)}, r), kStatusOk);
  EXPECT_EQ(r.number(0, 0), 5);
  ASSERT_EQ(c.run("SELECT $1", {ServerParam::int8(int64_t{1} << 40)}, r), kStatusOk)
      << c.lastState();
  EXPECT_EQ(r.number(0, 0), int64_t{1} << 40);
  EXPECT_EQ(c.roundTrips() - trips, 12u) << "one round trip each, prepared or not";
  c.script("DROP TABLE " + table);
}

// A locked increment: the search for the key travels with the lock and the read under it, and
// the write with its transaction, its commit and the release of the lock. The lock rules stay:
// another's lock refuses the read, a record locked again is still locked once, and a write
// that fails leaves the caller's lock where it was.
TEST_F(ServerEngineTest, ALockedIncrementTakesTwoRoundTrips) {
  Handle h;
  makeFile(dir() + "i.dat", h, "12", kKeyModifiable);
  OtherSession other;
  ASSERT_TRUE(other.ok());
  const std::string key = tableKey(other);
  ServerConnection& c = serverConnection();
  auto othersLock = [&](int position) {
    std::string got =
        other.value("SELECT pg_try_advisory_lock(" + key + ", " + std::to_string(position) + ")");
    if (got == "t") {
      other.value("SELECT pg_advisory_unlock(" + key + ", " + std::to_string(position) + ")");
    }
    return got == "t";
  };

  uint64_t trips = c.roundTrips();
  ASSERT_EQ(h.call(kOpGetEqual + kLockBiasNoWait, "1"), 0);
  EXPECT_EQ(h.data.substr(0, 4), "1rec");
  EXPECT_EQ(c.roundTrips() - trips, 1u);
  EXPECT_FALSE(othersLock(1));
  ASSERT_EQ(h.call(kOpGetEqual + kLockBiasNoWait, "1"), 0) << "locked again by its holder";
  trips = c.roundTrips();
  ASSERT_EQ(h.write(kOpUpdate, "1new"), 0);
  EXPECT_EQ(c.roundTrips() - trips, 1u);
  EXPECT_TRUE(othersLock(1)) << "the update gave the lock up";
  EXPECT_EQ(other.value("SELECT encode(data, 'escape') FROM \"" + schemaInUse() + "\".f" +
                        other.value("SELECT id FROM \"" + schemaInUse() + "\".talmidor_files") +
                        " WHERE pos = 1"),
            "1new");

  // A write that fails (the key is another record's) keeps the lock.
  ASSERT_EQ(h.call(kOpGetEqual + kLockBiasNoWait, "1"), 0);
  EXPECT_EQ(h.write(kOpUpdate, "2new"), kStatusDuplicateKey);
  EXPECT_FALSE(othersLock(1));
  EXPECT_EQ(h.call(kOpUnlock), 0);
  EXPECT_TRUE(othersLock(1));

  // Another's lock refuses the locked read in one round trip, and nothing is left locked.
  ASSERT_EQ(other.value("SELECT pg_advisory_lock(" + key + ", 2)"), "");
  ASSERT_EQ(h.call(kOpGetFirst, ""), 0);
  trips = c.roundTrips();
  EXPECT_EQ(h.call(kOpGetNext + kLockBiasNoWait), kStatusRecordLocked);
  EXPECT_LE(c.roundTrips() - trips, 2u);
  other.value("SELECT pg_advisory_unlock(" + key + ", 2)");

  // A waiting lock travels with its read too, and the writers' timeout comes back after it.
  trips = c.roundTrips();
  ASSERT_EQ(h.call(kOpGetEqual + kLockBiasWait, "2"), 0);
  EXPECT_EQ(h.data.substr(0, 4), "2rec");
  EXPECT_EQ(c.roundTrips() - trips, 1u);
  EXPECT_FALSE(othersLock(2));
  ServerResult timeout;
  ASSERT_EQ(c.run("SELECT current_setting('lock_timeout')", {}, timeout), 0);
  EXPECT_EQ(timeout.bytes(0, 0), "5s");
}

// Another user's write inside a transaction lets go of the record's lock before it commits: a
// record read under the lock just after may be older than what is then committed. The change
// made from it is then made on the record as stored: updated when it is there, 8 when it is
// gone, and the caller keeps the lock of a change that failed.
TEST_F(ServerEngineTest, AChangeAfterAnotherUsersLateCommitIsMadeOnTheRecordAsStored) {
  Handle h;
  makeFile(dir() + "s.dat", h, "12", kKeyModifiable);
  OtherSession other;
  ASSERT_TRUE(other.ok());
  const std::string table = "\"" + schemaInUse() + "\".f" +
                            other.value("SELECT id FROM \"" + schemaInUse() + "\".talmidor_files");
  const std::string key = tableKey(other);
  auto dataAt = [&](int position) {
    return other.value("SELECT encode(data, 'escape') FROM " + table +
                       " WHERE pos = " + std::to_string(position));
  };

  other.value("BEGIN");
  other.value("UPDATE " + table + " SET data = '1oth'::bytea WHERE pos = 1");
  ASSERT_EQ(h.call(kOpGetEqual + kLockBiasNoWait, "1"), 0);
  EXPECT_EQ(h.data.substr(0, 4), "1rec");
  other.value("COMMIT");
  ASSERT_EQ(h.write(kOpUpdate, "1new"), 0);
  EXPECT_EQ(dataAt(1), "1new");
  EXPECT_EQ(other.value("SELECT pg_try_advisory_lock(" + key + ", 1)"), "t");
  other.value("SELECT pg_advisory_unlock(" + key + ", 1)");

  other.value("BEGIN");
  other.value("DELETE FROM " + table + " WHERE pos = 2");
  ASSERT_EQ(h.call(kOpGetEqual + kLockBiasNoWait, "2"), 0);
  other.value("COMMIT");
  EXPECT_EQ(h.write(kOpUpdate, "2new"), kStatusInvalidPositioning);
  EXPECT_EQ(dataAt(2), "");
  EXPECT_EQ(other.value("SELECT pg_try_advisory_lock(" + key + ", 2)"), "f");
  EXPECT_EQ(h.call(kOpUnlock), 0);
}

// An update that keeps every key under the record's own lock leaves the catalogue row alone,
// so it neither waits for another process's inserts nor may lose their counts: Stat must
// agree with the rows themselves once both are done.
TEST_F(ServerEngineTest, UpdatesKeepingTheKeysKeepTheCountsExactWhileAnotherProcessInserts) {
  Handle h;
  makeFile(dir() + "n.dat", h, "12");
  constexpr int kRounds = 60;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t inserter = fork();
  ASSERT_GE(inserter, 0);
  if (inserter == 0) {
    close(ready[0]);
    Handle o;
    bool ok = o.open(dir() + "n.dat") == 0;
    (void)!write(ready[1], ok ? "y" : "n", 1);
    for (int i = 0; ok && i < kRounds; ++i) {
      ok = o.insert(std::string(1, static_cast<char>('A' + i)) + "ins") == 0;
    }
    _exit(ok ? 0 : 1);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  ASSERT_EQ(answer, 'y');
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(h.call(kOpGetEqual + kLockBiasWait, "1"), 0);
    ASSERT_EQ(h.write(kOpUpdate, "1" + std::to_string(100 + i)), 0) << i;
  }
  int status = 0;
  ASSERT_EQ(waitpid(inserter, &status, 0), inserter);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_EQ(h.call(kOpGetEqual, "1"), 0);
  EXPECT_EQ(h.data.substr(0, 4), "1159");
  ASSERT_EQ(h.call(kOpStat), 0);
  auto u32 = [&](size_t at) {
    uint32_t n = 0;
    for (size_t b = 0; b < 4; ++b)
      n |= static_cast<uint32_t>(static_cast<uint8_t>(h.data[at + b])) << (8 * b);
    return n;
  };
  OtherSession other;
  ASSERT_TRUE(other.ok());
  const std::string table = "\"" + schemaInUse() + "\".f" +
                            other.value("SELECT id FROM \"" + schemaInUse() + "\".talmidor_files");
  EXPECT_EQ(std::to_string(u32(6)), other.value("SELECT count(*) FROM " + table));
  EXPECT_EQ(u32(6), 2u + kRounds);
  EXPECT_EQ(std::to_string(u32(16 + 6)), other.value("SELECT count(DISTINCT k0) FROM " + table));
}

// Files read ahead in one round trip open without another; the shared file locks taken ahead
// keep the lock rules: another's exclusive lock still refuses the open, an exclusive open
// here still works, and what was not opened is let go.
TEST_F(ServerEngineTest, FilesPrefetchedTogetherOpenWithoutRoundTripsUnderTheSameLocks) {
  Handle h;
  makeFile(dir() + "a.dat", h, "12");
  ASSERT_EQ(h.close(), 0);
  OtherSession other;
  ASSERT_TRUE(other.ok());
  const std::string key = tableKey(other);
  ServerConnection& c = serverConnection();
  const std::string a = dir() + "a.dat";
  auto prefetchA = [&] {
    ASSERT_EQ(prefetchServerFiles({serverFileName(a), serverFileName(dir() + "none.dat")}), 0);
  };

  uint64_t trips = c.roundTrips();
  prefetchA();
  Handle opened;
  ASSERT_EQ(opened.open(a), 0);
  EXPECT_EQ(c.roundTrips() - trips, 1u);
  EXPECT_EQ(other.value("SELECT pg_try_advisory_lock(" + key + ", 0)"), "f");
  ASSERT_EQ(opened.close(), 0);

  // Another holds the file exclusively: the open is refused as it was.
  other.value("SELECT pg_advisory_lock(" + key + ", 0)");
  prefetchA();
  EXPECT_EQ(h.open(a), kStatusFileLocked);
  other.value("SELECT pg_advisory_unlock(" + key + ", 0)");

  // An exclusive open gives back the shared lock taken ahead and takes its own.
  prefetchA();
  Handle x;
  x.length = 0;
  std::string name = a;
  ASSERT_EQ(callRecordManager(kOpOpen, x.block.data(), nullptr, x.length, name.data(),
                              static_cast<uint8_t>(name.size()), kOpenExclusive),
            0);
  EXPECT_EQ(other.value("SELECT pg_try_advisory_lock_shared(" + key + ", 0)"), "f");
  ASSERT_EQ(x.close(), 0);

  // Read ahead and never opened: let go.
  prefetchA();
  dropPrefetchedServerFiles();
  EXPECT_EQ(other.value("SELECT pg_try_advisory_lock(" + key + ", 0)"), "t");
  other.value("SELECT pg_advisory_unlock(" + key + ", 0)");
}

TEST_F(ServerEngineTest, AServerThatCannotBeReachedRefusesTheSelection) {
  StoreChoice choice;
  choice.engine = "PostgreSQL";
  choice.connection = "host=/nonexistent port=1";
  EXPECT_EQ(selectStoreEngine(choice), kStatusServerLost);
  Handle h;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(h.open(dir() + "x.dat"), kStatusServerLost);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
      << "a server never reached is not tried again";
  choice.engine = "Oracle";
  EXPECT_EQ(selectStoreEngine(choice), kStatusInvalidOperation);
  EXPECT_EQ(h.open(dir() + "x.dat"), kStatusServerLost);
}

}  // namespace
}  // namespace talmidor
