// The whole program at a distance from its data server: the built talmidor on a pseudo-terminal
// of 80 x 25 against a demo installation whose data files are on a PostgreSQL server reached
// through a delay proxy (bench/delay_proxy.h), at two delays, beside raw libpq through the same
// proxy doing the fewest queries that can show the same screens, in one run.
//
// One session of talmidor, each step timed from the key to the last byte it paints (the first
// from the fork):
//   start-up  to page 1 on screen (connecting to the server included);
//   Tab       the cursor moves to "Des de la finca";
//   F4        the buildings list (lookup 1, 15 lines) over that field;
//   PgDn      its second page;
//   Esc       the list closes;
//   F10       the confirmation question;
//   S         its answer turns to "Sí";
//   Enter     the hand-off file is written and the follow-on program TALMIDO1 shows the values
//             (timed to its last line, "Premeu Retorn ...");
// then Enter goes back to the form and Esc ends the program (not timed). The raw session
// connects and reads the concept names (start-up), reads the first 15 buildings (F4) and the
// next 15 (PgDn), and counts the units of the accepted range (Enter); its other steps make no
// query.
//
// The round trips of a step come from its times at the two delays: n = (t2 - t1) / (r2 - r1),
// where r is a bare round trip (SELECT 1) measured through the proxy at that delay. Whatever
// the proxy and the machine add to every round trip falls out of the difference, and so does
// what does not depend on the delay (painting, starting the process). Beside it, the proxy
// counts the round trips of each step as they happen (the client's turns to speak): where the
// two differ, the program made more round trips over the slower link and the line bends. The
// whole session is counted too, with the return from TALMIDO1 and the end.
//
// Run under "scripts/with-test-server --tcp". Settings (environment):
//   TALMIDOR_BENCH_RTTS      the two round trips the proxy makes, in ms (default "2,12")
//   TALMIDOR_BENCH_SESSIONS  iterations, each one session of both programs at both delays
//                            (default 15)
//   TALMIDOR_BENCH_DEMO      the installation's directory (default $TMPDIR/talmidor_distance_demo,
//                            made with 600 units; its data files go into the server's schema
//                            "distance" when they are not there)
//   TALMIDOR_BENCH_VERBOSE   every session's times on the standard error

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/delay_proxy.h"
#include "bench/pty_run.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 25;
constexpr int kColumns = 80;
const char* const kSchema = "distance";

struct Step {
  const char* name;
  const char* counter;   // the benchmark's counter of its round trips
  const char* keyBytes;  // as a terminal sends the key; none for the start-up
  const char* marker;    // the step ends at the output that holds it; else at its byte count
  bool rawQuery;         // the raw session makes one query here
};
const Step kSteps[] = {
    {"start-up to page 1", "start_trips", nullptr, nullptr, true},
    {"Tab", "Tab_trips", "\t", nullptr, false},
    {"F4, the buildings list", "F4_trips", "\x1bOS", nullptr, true},
    {"PgDn in the list", "PgDn_trips", "\x1b[6~", nullptr, true},
    {"Esc, the list closed", "Esc_trips", "\x1b", nullptr, false},
    {"F10, the question", "F10_trips", "\x1b[21~", nullptr, false},
    {"S, the answer", "S_trips", "S", nullptr, false},
    {"Enter, TALMIDO1 on screen", "Enter_trips", "\r", "Premeu Retorn", true},
};
constexpr size_t kStepCount = std::size(kSteps);

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string temporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

int serverPort() {
  const char* tcp = std::getenv("TALMIDOR_TEST_SERVER_TCP");
  std::string text = tcp != nullptr ? tcp : "";
  size_t at = text.find("port=");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 5);
}

std::string proxiedConnection(int port) {
  return "host=127.0.0.1 port=" + std::to_string(port) + " user=postgres dbname=postgres";
}

// The installation, with its data files in the server's schema (made through the Unix socket,
// which PGHOST names).
std::string installation() {
  const char* given = std::getenv("TALMIDOR_BENCH_DEMO");
  std::string dir = given != nullptr ? given : temporaryDirectory() + "/talmidor_distance_demo";
  std::string command = std::string("TALMIDOR_STORE=postgresql: TALMIDOR_STORE_SCHEMA=") + kSchema +
                        " python3 " + TALMIDOR_SOURCE_DIR + "/demo/make-installation '" + dir +
                        "' --keyedfile " + TALMIDOR_BINARY_DIR + "/keyedfile >&2";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return "";
  }
  return std::filesystem::absolute(dir).string() + "/";
}

// --- talmidor on a pseudo-terminal ---

struct Session {
  double ms[kStepCount] = {};
  uint64_t turns[kStepCount] = {};  // round trips counted at the proxy
  size_t bytes[kStepCount] = {};
  uint64_t sessionTurns = 0;  // the whole session's, from the fork to the end
  bool reachedFollowOn = false;
  int status = -1;
};

struct ProgramSetup {
  std::string program;
  std::string root;
  std::vector<size_t> expected;  // the bytes of each step, from a first slowly read session
};

std::vector<std::string> programEnvironment(const ProgramSetup& setup, int proxyPort) {
  const std::vector<std::pair<std::string, std::string>> ours = {
      {"TERM", "xterm-256color"},
      {"ZUBROOT", setup.root},
      {"ZUBEXE", setup.root + "bin/"},
      {"ZUBTMP", setup.root + "T01/"},
      {"TALMIDOR_STORE", "postgresql:" + proxiedConnection(proxyPort)},
      {"TALMIDOR_STORE_SCHEMA", kSchema}};
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(ours.begin(), ours.end(), [&](auto& o) { return o.first == name; });
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [name, value] : ours) out.push_back(name + "=" + value);
  return out;
}

// One session; a first one (setup.expected empty) reads each step until the output has been
// quiet for a long time, to learn its bytes.
Session runSession(const ProgramSetup& setup, int proxyPort, int rttMs,
                   const std::atomic<uint64_t>& turns) {
  Session s;
  const bool slow = setup.expected.empty();
  const int quiet = slow ? 1500 + 40 * rttMs : 60 + 2 * rttMs;
  const uint64_t atStart = turns;
  uint64_t before = atStart;
  Clock::time_point start, last;
  talmidor::bench::PtyRun run(setup.program, programEnvironment(setup, proxyPort), kRows, kColumns,
                              start);
  if (!run.started()) return s;
  bool found = false;
  for (size_t step = 0; step < kStepCount; ++step) {
    Clock::time_point sent = start;
    if (kSteps[step].keyBytes != nullptr) {
      before = turns;
      sent = Clock::now();
      run.send(kSteps[step].keyBytes);
    }
    size_t want = slow ? 0 : setup.expected[step];
    s.bytes[step] = run.readStep(want, kSteps[step].marker, quiet, 10000, last, found);
    s.ms[step] = milliseconds(last - sent);
    s.turns[step] = turns - before;
  }
  s.reachedFollowOn = found;
  // Enter ends TALMIDO1 and the form comes back; Esc on its first field ends the program.
  run.send("\r");
  run.readStep(1, nullptr, quiet, 3000, last, found);
  for (int tries = 0; tries < 4 && !run.ended(s.status); ++tries) {
    run.send("\x1b");
    run.readStep(1, nullptr, 300 + quiet, 3000, last, found);
  }
  for (int waits = 0; waits < 100 && !run.ended(s.status); ++waits) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  s.sessionTurns = turns - atStart;
  return s;
}

// --- raw libpq through the same proxy ---

struct RawTables {
  std::string concepts, buildings, units;  // schema-qualified table names
};

std::string tableOf(PGconn* conn, const std::string& file) {
  const char* values[] = {file.c_str()};
  PGresult* r = PQexecParams(
      conn,
      (std::string("SELECT id FROM \"") + kSchema + "\".talmidor_files WHERE name = $1").c_str(), 1,
      nullptr, values, nullptr, nullptr, 0);
  std::string id = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return id.empty() ? "" : std::string("\"") + kSchema + "\".f" + id;
}

bool findTables(const std::string& connection, RawTables& tables) {
  PGconn* conn = PQconnectdb(connection.c_str());
  tables.concepts = tableOf(conn, "dades/tvrebut.dat");
  tables.buildings = tableOf(conn, "dades/finquesv.dat");
  tables.units = tableOf(conn, "dades/departav.dat");
  PQfinish(conn);
  return !tables.concepts.empty() && !tables.buildings.empty() && !tables.units.empty();
}

// One query, its rows kept as the screen would need them; false when it failed.
bool query(PGconn* conn, const std::string& sql, const std::string& parameter,
           std::vector<std::string>& rows, std::string* lastKey = nullptr) {
  const char* values[] = {parameter.data()};
  int lengths[] = {static_cast<int>(parameter.size())};
  int formats[] = {1};
  PGresult* r = PQexecParams(conn, sql.c_str(), parameter.empty() ? 0 : 1, nullptr, values, lengths,
                             formats, 1);
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  rows.clear();
  for (int i = 0; ok && i < PQntuples(r); ++i)
    rows.emplace_back(PQgetvalue(r, i, 0), PQgetlength(r, i, 0));
  if (ok && lastKey != nullptr && PQntuples(r) > 0 && PQnfields(r) > 1) {
    lastKey->assign(PQgetvalue(r, PQntuples(r) - 1, 1), PQgetlength(r, PQntuples(r) - 1, 1));
  }
  PQclear(r);
  return ok;
}

// The raw session's steps, timed and counted the same way (a step without a query takes no
// time); false when a query failed.
bool runRawSession(const std::string& connection, const RawTables& t,
                   const std::atomic<uint64_t>& turns, Session& s) {
  std::vector<std::string> rows;
  std::string lastKey;
  PGconn* conn = nullptr;
  bool ok = true;
  auto timed = [&](size_t step, auto&& work) {
    uint64_t before = turns;
    Clock::time_point start = Clock::now();
    ok = ok && work();
    s.ms[step] = milliseconds(Clock::now() - start);
    s.turns[step] = turns - before;
  };
  timed(0, [&] {
    conn = PQconnectdb(connection.c_str());
    return PQstatus(conn) == CONNECTION_OK &&
           query(conn, "SELECT data FROM " + t.concepts + " ORDER BY k0, pos", "", rows);
  });
  timed(2, [&] {
    return query(conn, "SELECT data, k0 FROM " + t.buildings + " ORDER BY k0 LIMIT 15", "", rows,
                 &lastKey);
  });
  timed(3, [&] {
    return query(conn,
                 "SELECT data, k0 FROM " + t.buildings + " WHERE k0 > $1 ORDER BY k0 LIMIT 15",
                 lastKey, rows, &lastKey) &&
           rows.size() == 15;
  });
  timed(kStepCount - 1,
        [&] { return query(conn, "SELECT count(*)::text FROM " + t.units, "", rows); });
  PQfinish(conn);
  return ok;
}

// A bare round trip through the proxy (SELECT 1 on an open connection): the median of count.
double bareRoundTrip(const std::string& connection, int count) {
  PGconn* conn = PQconnectdb(connection.c_str());
  std::vector<double> times;
  for (int i = 0; i < count && PQstatus(conn) == CONNECTION_OK; ++i) {
    Clock::time_point start = Clock::now();
    PQclear(PQexec(conn, "SELECT 1"));
    times.push_back(milliseconds(Clock::now() - start));
  }
  PQfinish(conn);
  return median(times);
}

// --- the run ---

enum class Who { Ours, Raw };

// What each program's sessions gave at one delay, step by step.
struct Figures {
  std::vector<double> ms[kStepCount], turns[kStepCount];
  void add(const Session& s) {
    for (size_t step = 0; step < kStepCount; ++step) {
      ms[step].push_back(s.ms[step]);
      turns[step].push_back(static_cast<double>(s.turns[step]));
    }
  }
};

struct Delay {
  int rttMs = 0;
  int proxyPort = -1;
  Figures ours, raw;
  std::vector<double> bare, counted;
  int failures = 0;
};

// The round trips made through each delay's proxy (an atomic cannot live in a vector).
std::atomic<uint64_t> proxyTurns[2];

std::vector<Delay> delays;
std::string installationUsed;

bool readDelays() {
  const char* given = std::getenv("TALMIDOR_BENCH_RTTS");
  std::string text = given != nullptr ? given : "2,12";
  size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  delays.resize(2);
  delays[0].rttMs = std::atoi(text.substr(0, comma).c_str());
  delays[1].rttMs = std::atoi(text.substr(comma + 1).c_str());
  return delays[0].rttMs >= 0 && delays[1].rttMs > delays[0].rttMs;
}

// A step's straight line through its medians at the two delays, t = local + trips * r (r the
// bare round trip), and the round trips counted at the proxy at each delay. Steps first to
// last are taken together.
struct Line {
  double t1 = 0, t2 = 0, trips = 0, local = 0, counted1 = 0, counted2 = 0;
};

Line lineOf(Who who, size_t first, size_t last) {
  Line l;
  const Figures& at1 = who == Who::Ours ? delays[0].ours : delays[0].raw;
  const Figures& at2 = who == Who::Ours ? delays[1].ours : delays[1].raw;
  for (size_t step = first; step <= last; ++step) {
    l.t1 += median(at1.ms[step]);
    l.t2 += median(at2.ms[step]);
    l.counted1 += median(at1.turns[step]);
    l.counted2 += median(at2.turns[step]);
  }
  double r1 = median(delays[0].bare), r2 = median(delays[1].bare);
  l.trips = r2 > r1 ? (l.t2 - l.t1) / (r2 - r1) : 0;
  l.local = l.t1 - l.trips * r1;
  return l;
}

void printSession(const Delay& d, const Session& s, const Session& raw) {
  std::fprintf(stderr, "%2d ms:", d.rttMs);
  for (size_t step = 0; step < kStepCount; ++step) {
    std::fprintf(stderr, " %.1f (%d)", s.ms[step], static_cast<int>(s.turns[step]));
  }
  std::fprintf(stderr, " | bare %.2f, raw", d.bare.back());
  for (size_t step = 0; step < kStepCount; ++step) std::fprintf(stderr, " %.1f", raw.ms[step]);
  std::fprintf(stderr, " | %d in all, status %d\n", static_cast<int>(s.sessionTurns), s.status);
}

// One round at one delay: bare round trips, a session of talmidor, a raw session.
void measureAt(size_t which, const ProgramSetup& setup, const RawTables& tables, bool verbose) {
  Delay& d = delays[which];
  const std::string connection = proxiedConnection(d.proxyPort);
  d.bare.push_back(bareRoundTrip(connection, 10));
  Session s = runSession(setup, d.proxyPort, d.rttMs, proxyTurns[which]);
  Session raw;
  bool rawOk = runRawSession(connection, tables, proxyTurns[which], raw);
  if (verbose) printSession(d, s, raw);
  if (s.status != 0 || !s.reachedFollowOn || !rawOk) {
    ++d.failures;
    return;
  }
  d.ours.add(s);
  d.raw.add(raw);
  d.counted.push_back(static_cast<double>(s.sessionTurns));
}

// The installation, the proxies, the tables for raw libpq and a first slow session that
// learns the bytes of each step; an error text, empty when all is ready.
const char* prepare(ProgramSetup& setup, RawTables& tables, bool verbose) {
  setup.root = installation();
  installationUsed = setup.root;
  if (setup.root.empty()) return "the installation could not be made";
  setup.program = std::string(TALMIDOR_BINARY_DIR) + "/talmidor";
  for (size_t i = 0; i < delays.size(); ++i) {
    Delay& d = delays[i];
    if (d.proxyPort < 0) {
      d.proxyPort = talmidor::bench::startDelayProxy(serverPort(), d.rttMs * 500, &proxyTurns[i]);
    }
    if (d.proxyPort < 0) return "the delay proxy could not start";
    d = Delay{d.rttMs, d.proxyPort, {}, {}, {}, {}, 0};  // another repetition starts afresh
  }
  if (!findTables(proxiedConnection(delays[0].proxyPort), tables)) {
    return "the demo's data files are not on the server";
  }
  Session first = runSession(setup, delays[1].proxyPort, delays[1].rttMs, proxyTurns[1]);
  if (verbose) {
    std::fprintf(stderr, "first session, bytes:");
    for (size_t step = 0; step < kStepCount; ++step) {
      std::fprintf(stderr, " %zu", first.bytes[step]);
    }
    std::fprintf(stderr, "; TALMIDO1 %s, status %d\n", first.reachedFollowOn ? "seen" : "not seen",
                 first.status);
  }
  if (first.status != 0 || !first.reachedFollowOn) {
    return "talmidor did not reach TALMIDO1 and end with status 0";
  }
  setup.expected.assign(first.bytes, first.bytes + kStepCount);
  return "";
}

void Distance(benchmark::State& state) {
  const bool verbose = std::getenv("TALMIDOR_BENCH_VERBOSE") != nullptr;
  ProgramSetup setup;
  RawTables tables;
  if (const char* error = prepare(setup, tables, verbose); *error != '\0') {
    return state.SkipWithError(error);
  }
  size_t iteration = 0;
  for (auto _ : state) {
    // Which delay goes first alternates, so that a change in the machine's load between the
    // two halves of a round falls on both alike.
    for (size_t k = 0; k < delays.size(); ++k) {
      measureAt((k + iteration) % delays.size(), setup, tables, verbose);
    }
    ++iteration;
  }
  for (size_t step = 0; step < kStepCount; ++step) {
    state.counters[kSteps[step].counter] = lineOf(Who::Ours, step, step).trips;
  }
}

struct Row {
  std::string name;
  size_t first, last;
  bool raw;
};

std::vector<Row> rows() {
  std::vector<Row> out;
  for (size_t step = 0; step < kStepCount; ++step) {
    out.push_back({kSteps[step].name, step, step, kSteps[step].rawQuery});
  }
  out.push_back({"acceptance (F10, S, Enter)", 5, kStepCount - 1, true});
  out.push_back({"the whole session", 0, kStepCount - 1, true});
  return out;
}

// The round trips counted at the proxy: one figure when both delays agree.
std::string counted(const Line& l) {
  char text[48];
  if (l.counted1 == l.counted2) {
    std::snprintf(text, sizeof text, "%g", l.counted1);
  } else {
    std::snprintf(text, sizeof text, "%g / %g", l.counted1, l.counted2);
  }
  return text;
}

void printTables() {
  if (delays.size() != 2 || delays[0].ours.ms[0].empty() || delays[1].ours.ms[0].empty()) return;
  const double r1 = median(delays[0].bare), r2 = median(delays[1].bare);
  std::printf("\ninstallation %s; %zu and %zu sessions at %d and %d ms", installationUsed.c_str(),
              delays[0].ours.ms[0].size(), delays[1].ours.ms[0].size(), delays[0].rttMs,
              delays[1].rttMs);
  if (delays[0].failures + delays[1].failures > 0) {
    std::printf(" (%d and %d failed)", delays[0].failures, delays[1].failures);
  }
  std::printf("; medians\nbare round trip through the proxy (SELECT 1): %.3f ms and %.3f ms\n", r1,
              r2);
  std::printf(
      "talmidor's round trips in a whole session, counted (with the return from TALMIDO1 "
      "and the end): %g and %g\n\n",
      median(delays[0].counted), median(delays[1].counted));
  std::printf(
      "| step | talmidor at %.2f ms | at %.2f ms | round trips | counted | raw libpq at %.2f ms |"
      " at %.2f ms | round trips | counted |\n|---|---|---|---|---|---|---|---|---|\n",
      r1, r2, r1, r2);
  for (const Row& row : rows()) {
    Line ours = lineOf(Who::Ours, row.first, row.last);
    std::printf("| %s | %.1f ms | %.1f ms | %.1f | %s |", row.name.c_str(), ours.t1, ours.t2,
                ours.trips, counted(ours).c_str());
    if (!row.raw) {
      std::printf(" — | — | — | 0 |\n");
      continue;
    }
    Line raw = lineOf(Who::Raw, row.first, row.last);
    std::printf(" %.1f ms | %.1f ms | %.1f | %s |\n", raw.t1, raw.t2, raw.trips,
                counted(raw).c_str());
  }
  const double projected[] = {1, 10, 30};
  std::printf(
      "\nprojected: t = t_local + round trips x R, for a round trip R\n\n"
      "| step | talmidor: round trips | t_local |");
  for (double r : projected) std::printf(" at %.0f ms |", r);
  std::printf(" raw libpq: round trips |");
  for (double r : projected) std::printf(" at %.0f ms |", r);
  std::printf("\n|---|---|---|---|---|---|---|---|---|---|\n");
  bool grows = false;
  for (const Row& row : rows()) {
    Line ours = lineOf(Who::Ours, row.first, row.last);
    // A step whose count differs between the delays is not a straight line: its slope mixes
    // the round trips with the ones the slower link added.
    const bool bent = ours.counted1 != ours.counted2;
    grows = grows || bent;
    std::printf("| %s%s | %.1f | %.1f ms |", row.name.c_str(), bent ? " (*)" : "", ours.trips,
                ours.local);
    for (double r : projected) std::printf(" %.0f ms |", ours.local + ours.trips * r);
    Line raw = row.raw ? lineOf(Who::Raw, row.first, row.last) : Line{};
    std::printf(" %.1f |", raw.trips);
    for (double r : projected) std::printf(" %.0f ms |", raw.local + raw.trips * r);
    std::printf("\n");
  }
  if (grows) {
    std::printf(
        "\n(*) talmidor made more round trips at the longer delay (counted above): the "
        "projection holds only near the delays measured.\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (serverPort() < 0) {
    std::fprintf(stderr, "run under scripts/with-test-server --tcp\n");
    return 1;
  }
  if (!readDelays()) {
    std::fprintf(stderr, "TALMIDOR_BENCH_RTTS: two round trips in ms, the smaller first\n");
    return 1;
  }
  const char* given = std::getenv("TALMIDOR_BENCH_SESSIONS");
  int sessions = given != nullptr ? std::max(1, std::atoi(given)) : 15;
  benchmark::RegisterBenchmark("Distance", Distance)
      ->Iterations(sessions)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTables();
  return 0;
}
