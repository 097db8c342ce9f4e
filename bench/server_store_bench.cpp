// The store on a PostgreSQL server beside raw libpq running the same queries on the same table,
// and beside the SQLite engine, in one run. The server is the one scripts/with-test-server
// starts (run this program under "scripts/with-test-server --tcp"): its Unix socket through
// PGHOST and PGPORT, its TCP listener on 127.0.0.1 through TALMIDOR_TEST_SERVER_TCP. A small
// proxy (bench/delay_proxy.h) adds a delay each way in front of the TCP listener, as a network link
// would.
//
// The data: 1,000,000 records of 64 bytes with a unique 4-byte binary key 0 (keys n*2, so the
// odd ones are missing), in the schema "bench" of the server (built on the first run through the
// store, then filled with COPY) and in the SQLite file the keyed-store benchmark keeps.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_records.h"
#include "bench/delay_proxy.h"
#include "keyed/keyed_files.h"
#include "keyed/records.h"
#include "store/engine_selection.h"
#include "store/file_definition.h"
#include "store/record_manager.h"

namespace talmidor {
namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kRecordLength = 64;
constexpr int kDelayMicroseconds = 500;  // added each way by the proxy
const char* const kSchema = "bench";
const char* const kServerName = "/bench/big.dat";

std::string sqlitePath() {
  return (std::filesystem::temp_directory_path() / "talmidor_bench_1m.dat").string();
}

using bench::keyOf;

std::string recordOf(uint32_t n) {
  return bench::recordOf(n, kRecordLength);
}

FileDefinition definition() {
  FileDefinition def;
  def.recordLength = kRecordLength;
  SegmentSpec s;
  s.length = 4;
  s.flags = kKeyBinary;
  def.keys.push_back({{s}});
  return def;
}

using Clock = std::chrono::steady_clock;

// --- connections ---

std::string socketConnection() {
  return "";  // PGHOST, PGPORT, PGUSER, PGDATABASE
}

std::string tcpConnection() {
  const char* tcp = std::getenv("TALMIDOR_TEST_SERVER_TCP");
  return tcp ? tcp : "";
}

int tcpPort() {
  std::string tcp = tcpConnection();
  size_t at = tcp.find("port=");
  return at == std::string::npos ? -1 : std::atoi(tcp.c_str() + at + 5);
}

std::string delayedConnection() {
  static int port = bench::startDelayProxy(tcpPort(), kDelayMicroseconds);
  return "host=127.0.0.1 port=" + std::to_string(port) + " user=postgres dbname=postgres";
}

// One data file open through the record manager on one engine.
struct Store {
  std::array<uint8_t, 128> block{};
  std::string data = std::string(1536, '\0');
  std::string key = std::string(255, '\0');
  std::string connection;  // the engine's: "sqlite" or a connection string
  bool open = false;

  int16_t call(uint16_t op, const std::string& keyValue = "") {
    if (!keyValue.empty()) key.replace(0, keyValue.size(), keyValue);
    uint32_t length = 1536;
    return callRecordManager(op, block.data(), data.data(), length, key.data(), 255, 0);
  }
};

Store current;

// Makes the record manager use this engine, with the data file open.
bool use(const std::string& connection) {
  if (current.open && current.connection == connection) return true;
  resetRecordManager();
  resetStoreEngine();
  current = Store();
  current.connection = connection;
  StoreChoice choice;
  choice.engine = connection == "sqlite" ? "SQLite" : "PostgreSQL";
  choice.connection = connection == "sqlite" ? "" : connection;
  choice.schema = kSchema;
  if (selectStoreEngine(choice) != 0) return false;
  std::string name = connection == "sqlite" ? sqlitePath() : kServerName;
  uint32_t length = 0;
  current.open = callRecordManager(kOpOpen, current.block.data(), nullptr, length, name.data(),
                                   static_cast<uint8_t>(name.size()), 0) == 0;
  return current.open;
}

uint32_t storedRecords() {
  if (current.call(kOpStat) != 0) return 0;
  uint32_t records = 0;
  std::memcpy(&records, current.data.data() + 6, 4);
  return records;
}

// Creates the file through the store; the server's records then come with COPY, the SQLite
// file's through the store in one transaction.
bool build(const std::string& connection) {
  std::string name = connection == "sqlite" ? sqlitePath() : kServerName;
  std::fprintf(stderr, "building %s (%u records)...\n", name.c_str(), kRecords);
  resetRecordManager();
  current.open = false;
  std::string block = creationBlock(definition());
  std::array<uint8_t, 128> pb{};
  uint32_t length = static_cast<uint32_t>(block.size());
  if (callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                        static_cast<uint8_t>(name.size()), 0) != 0 ||
      !use(connection)) {
    return false;
  }
  std::vector<uint32_t> order(kRecords);
  for (uint32_t i = 0; i < kRecords; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  if (connection == "sqlite") {
    callRecordManager(kOpBeginTransaction, nullptr, nullptr, length, nullptr, 0, 0);
    for (uint32_t n : order) {
      std::string r = recordOf(n);
      length = kRecordLength;
      if (callRecordManager(kOpInsert, current.block.data(), r.data(), length, current.key.data(),
                            255, 0) != 0) {
        return false;
      }
    }
    return callRecordManager(kOpEndTransaction, nullptr, nullptr, length, nullptr, 0, 0) == 0;
  }
  PGconn* conn = PQconnectdb(connection.c_str());
  std::string schema = std::string("\"") + kSchema + "\"";
  PGresult* r = PQexec(
      conn,
      ("SELECT id FROM " + schema + ".talmidor_files WHERE name = '" + kServerName + "'").c_str());
  std::string id = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  r = PQexec(conn, ("COPY " + schema + ".f" + id + "(pos, data, k0) FROM STDIN").c_str());
  PQclear(r);
  static const char* hexDigits = "0123456789abcdef";
  auto hex = [](const std::string& bytes) {
    std::string out = "\\\\x";
    for (unsigned char c : bytes) {
      out += hexDigits[c >> 4];
      out += hexDigits[c & 15];
    }
    return out;
  };
  std::string chunk;
  uint32_t position = 0;
  for (uint32_t n : order) {
    std::string record = recordOf(n);
    std::string form;
    collateKey(definition(), 0, record.substr(0, 4), form);
    chunk += std::to_string(++position) + "\t" + hex(record) + "\t" + hex(form) + "\n";
    if (chunk.size() > (1 << 20)) {
      PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size()));
      chunk.clear();
    }
  }
  PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size()));
  PQputCopyEnd(conn, nullptr);
  r = PQgetResult(conn);
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  std::string counts = std::to_string(kRecords);
  r = PQexec(conn, ("UPDATE " + schema + ".talmidor_files SET records = " + counts +
                    ", last_position = " + counts + ", distinct_values = '{" + counts +
                    "}' WHERE id = " + id)
                       .c_str());
  PQclear(r);
  // As the server's autovacuum would leave a table that has been filled: planner statistics,
  // and every row marked visible, so that the first reads do not write each page back (and
  // autovacuum does not start in the middle of a measurement).
  r = PQexec(conn, ("VACUUM (FREEZE, ANALYZE) " + schema + ".f" + id).c_str());
  ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  PQfinish(conn);
  current.open = false;
  return ok;
}

std::vector<std::string> randomKeys(size_t count, uint32_t seed) {
  return bench::randomKeys(count, kRecords, seed);
}

// --- raw libpq: the engine's queries on the same table, prepared once as the engine does ---

// The engine's wait for an answer: the socket polled for at most 150 us, then libpq's sleep.
// (The engine also stops polling for a while when answers take longer; here every query
// polls.)
PGresult* pollingAnswer(PGconn* conn) {
  auto limit = Clock::now() + std::chrono::microseconds(150);
  while (PQisBusy(conn) && PQconsumeInput(conn) == 1 && Clock::now() < limit) {
  }
  PGresult* last = nullptr;
  while (PGresult* r = PQgetResult(conn)) {
    PQclear(last);
    last = r;
  }
  return last;
}

struct Raw {
  PGconn* conn = nullptr;
  std::string table;
  explicit Raw(const std::string& connection) : conn(PQconnectdb(connection.c_str())) {
    PGresult* r = PQexec(conn, (std::string("SELECT id FROM \"") + kSchema +
                                "\".talmidor_files WHERE name = '" + kServerName + "'")
                                   .c_str());
    std::string id = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "0";
    PQclear(r);
    table = std::string("\"") + kSchema + "\".f" + id;
    Oid types[] = {17, 23, 20};
    PQclear(PQprepare(conn, "batch",
                      ("SELECT pos, data, k0 FROM " + table +
                       " WHERE (k0, pos) > ($1, $2) ORDER BY k0, pos LIMIT $3")
                          .c_str(),
                      3, types));
    Oid idType[] = {23};
    PQclear(
        PQprepare(conn, "stat",
                  (std::string("SELECT records, array_to_string(distinct_values, ',') FROM \"") +
                   kSchema + "\".talmidor_files WHERE id = $1")
                      .c_str(),
                  1, idType));
    fileId = htonl(static_cast<uint32_t>(std::atoi(id.c_str())));
  }
  ~Raw() { PQfinish(conn); }
  // (k0, pos) after (form, position), limit rows, binary; the data copied out as the store does.
  int batch(const std::string& form, uint32_t position, int limit, std::string& lastForm,
            uint32_t& lastPosition, std::string& data) {
    uint32_t p = htonl(position);
    uint64_t l = static_cast<uint64_t>(limit);
    std::array<char, 8> lb{};
    for (int i = 0; i < 8; ++i) lb[static_cast<size_t>(i)] = static_cast<char>(l >> (56 - 8 * i));
    const char* values[] = {form.data(), reinterpret_cast<const char*>(&p), lb.data()};
    int lengths[] = {static_cast<int>(form.size()), 4, 8};
    int formats[] = {1, 1, 1};
    PQsendQueryPrepared(conn, "batch", 3, values, lengths, formats, 1);
    PGresult* r = pollingAnswer(conn);
    int n = PQntuples(r);
    for (int i = 0; i < n; ++i) data.assign(PQgetvalue(r, i, 1), PQgetlength(r, i, 1));
    if (n > 0) {
      lastForm.assign(PQgetvalue(r, n - 1, 2), PQgetlength(r, n - 1, 2));
      uint32_t v;
      std::memcpy(&v, PQgetvalue(r, n - 1, 0), 4);
      lastPosition = ntohl(v);
    }
    PQclear(r);
    return n;
  }
  void stat() {
    const char* values[] = {reinterpret_cast<const char*>(&fileId)};
    int lengths[] = {4};
    int formats[] = {1};
    PQsendQueryPrepared(conn, "stat", 1, values, lengths, formats, 1);
    PQclear(pollingAnswer(conn));
  }
  uint32_t fileId = 0;
};

// --- Get Next over the whole file ---

void scan(benchmark::State& state, const std::string& connection) {
  if (!use(connection)) return state.SkipWithError("no server");
  uint64_t trips = serverRoundTrips();
  for (auto _ : state) {
    uint32_t n = 0;
    for (int16_t s = current.call(kOpGetFirst); s == 0; s = current.call(kOpGetNext)) ++n;
    if (n != kRecords) state.SkipWithError("records missing");
    benchmark::DoNotOptimize(current.data.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["round_trips"] = benchmark::Counter(
      static_cast<double>(serverRoundTrips() - trips) / static_cast<double>(state.iterations()));
}

void BM_Scan_GetNext_Socket(benchmark::State& state) {
  scan(state, socketConnection());
}
BENCHMARK(BM_Scan_GetNext_Socket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scan_RawLibpq_Socket(benchmark::State& state) {
  Raw raw(socketConnection());
  for (auto _ : state) {
    std::string form, data;
    uint32_t position = 0, n = 0;
    int limit = 32;
    for (int got; (got = raw.batch(form, position, limit, form, position, data)) > 0;) {
      n += static_cast<uint32_t>(got);
      limit = std::min(limit * 2, 512);
    }
    if (n != kRecords) state.SkipWithError("records missing");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Scan_RawLibpq_Socket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scan_GetNext_SqliteEngine(benchmark::State& state) {
  scan(state, "sqlite");
}
BENCHMARK(BM_Scan_GetNext_SqliteEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Get Equal on random existing keys ---

void equal(benchmark::State& state, const std::string& connection) {
  if (!use(connection)) return state.SkipWithError("no server");
  std::vector<std::string> keys = randomKeys(1 << 16, 7);
  size_t i = 0;
  for (auto _ : state) {
    if (current.call(kOpGetEqual, keys[i++ & 0xFFFF]) != 0) state.SkipWithError("not found");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Equal_GetEqual_Tcp(benchmark::State& state) {
  equal(state, tcpConnection());
}
BENCHMARK(BM_Equal_GetEqual_Tcp)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Equal_RawLibpq_Tcp(benchmark::State& state) {
  Raw raw(tcpConnection());
  std::vector<std::string> keys = randomKeys(1 << 16, 7);
  size_t i = 0;
  std::string form, lastForm, data;
  uint32_t lastPosition = 0;
  for (auto _ : state) {
    collateKey(definition(), 0, keys[i++ & 0xFFFF], form);
    if (raw.batch(form, 0, 8, lastForm, lastPosition, data) == 0) state.SkipWithError("none");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Equal_RawLibpq_Tcp)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Equal_GetEqual_Socket(benchmark::State& state) {
  equal(state, socketConnection());
}
BENCHMARK(BM_Equal_GetEqual_Socket)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Equal_GetEqual_SqliteEngine(benchmark::State& state) {
  equal(state, "sqlite");
}
BENCHMARK(BM_Equal_GetEqual_SqliteEngine)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --- a 20-line lookup page through the keyed layer, as a lookup window reads it ---

// The time of every page, for the median and the 90th percentile beside the mean (the mean of
// a run takes in the odd page that waited milliseconds for the virtual machine's processor).
struct PageTimes {
  std::vector<double> milliseconds;
  Clock::time_point start;
  void begin() { start = Clock::now(); }
  void end() {
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  void report(benchmark::State& state) {
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["p90_ms"] = milliseconds[milliseconds.size() * 9 / 10];
  }
};

void lookupPage(benchmark::State& state, const std::string& connection) {
  if (!use(connection)) return state.SkipWithError("no server");
  static char area[kRecordLength];
  int16_t status = -1;
  std::string path = connection == "sqlite" ? sqlitePath() : kServerName;
  resetKeyedFileTable();
  openKeyedFile(501, path, area, status);
  if (status != 0) return state.SkipWithError("open");
  std::mt19937 random(11);
  std::uniform_int_distribution<uint32_t> pick(kRecords / 4, kRecords / 4 * 3);
  uint64_t trips = serverRoundTrips();
  PageTimes pages;
  for (auto _ : state) {
    pages.begin();
    std::string start = keyOf(pick(random) * 2 + 1);
    readByKey(501, 0, start, 1, status);
    std::string startForm = collationForm(start, 501);
    for (int k = 0; k < 20 && status == 0; ++k) {
      benchmark::DoNotOptimize(recordPosition(501, 0));
      benchmark::DoNotOptimize(currentKeyCollationForm(501) < startForm);
      moveRecords(501, 1, status);
    }
    pages.end();
    if (status != 0) state.SkipWithError("end");
    // The operator looks at the page before the next one: what was read ahead goes stale.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    state.ResumeTiming();
  }
  state.counters["round_trips"] = benchmark::Counter(
      static_cast<double>(serverRoundTrips() - trips) / static_cast<double>(state.iterations()));
  pages.report(state);
  current.open = false;  // closed with the keyed table's files
  closeAllKeyedFiles(status);
}

void BM_LookupPage_KeyedLayer_Delayed(benchmark::State& state) {
  lookupPage(state, delayedConnection());
}
BENCHMARK(BM_LookupPage_KeyedLayer_Delayed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);

void BM_LookupPage_RawLibpq_Delayed(benchmark::State& state) {
  Raw raw(delayedConnection());
  std::mt19937 random(11);
  std::uniform_int_distribution<uint32_t> pick(kRecords / 4, kRecords / 4 * 3);
  std::string form, lastForm, data;
  uint32_t lastPosition = 0;
  PageTimes pages;
  for (auto _ : state) {
    pages.begin();
    collateKey(definition(), 0, keyOf(pick(random) * 2 + 1), form);
    raw.stat();
    raw.batch(form, 0, 32, lastForm, lastPosition, data);
    pages.end();
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    state.ResumeTiming();
  }
  pages.report(state);
}
BENCHMARK(BM_LookupPage_RawLibpq_Delayed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);

void BM_LookupPage_KeyedLayer_Socket(benchmark::State& state) {
  lookupPage(state, socketConnection());
}
BENCHMARK(BM_LookupPage_KeyedLayer_Socket)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);

void BM_LookupPage_KeyedLayer_SqliteEngine(benchmark::State& state) {
  lookupPage(state, "sqlite");
}
BENCHMARK(BM_LookupPage_KeyedLayer_SqliteEngine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);

// --- the link itself: one round trip (SELECT 1) through the delay proxy and straight over
// TCP, the floor under every query of the other benchmarks; over TCP both with libpq's own
// wait (asleep on the socket) and with the engine's (the socket polled first) ---

void roundTrip(benchmark::State& state, const std::string& connection, bool polling) {
  PGconn* conn = PQconnectdb(connection.c_str());
  for (auto _ : state) {
    if (polling) {
      PQsendQuery(conn, "SELECT 1");
      PQclear(pollingAnswer(conn));
    } else {
      PQclear(PQexec(conn, "SELECT 1"));
    }
  }
  PQfinish(conn);
}

void BM_RoundTrip_Delayed(benchmark::State& state) {
  roundTrip(state, delayedConnection(), false);
}
BENCHMARK(BM_RoundTrip_Delayed)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);

void BM_RoundTrip_Tcp(benchmark::State& state) {
  roundTrip(state, tcpConnection(), false);
}
BENCHMARK(BM_RoundTrip_Tcp)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RoundTrip_TcpPolling(benchmark::State& state) {
  roundTrip(state, tcpConnection(), true);
}
BENCHMARK(BM_RoundTrip_TcpPolling)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace talmidor

int main(int argc, char** argv) {
  using namespace talmidor;
  benchmark::Initialize(&argc, argv);
  if (tcpPort() < 0) {
    std::fprintf(stderr, "run under scripts/with-test-server --tcp\n");
    return 1;
  }
  for (std::string connection : {socketConnection(), std::string("sqlite")}) {
    if (!use(connection) || storedRecords() != kRecords) {
      if (connection == "sqlite") std::filesystem::remove(sqlitePath());
      if (!build(connection) || !use(connection) || storedRecords() != kRecords) {
        std::fprintf(stderr, "cannot build the data on %s\n",
                     connection.empty() ? "the server" : connection.c_str());
        return 1;
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  resetRecordManager();
  resetStoreEngine();
  benchmark::Shutdown();
  return 0;
}
