// `keyedfile load` of a units file beside plain SQLite loading the same rows into the same
// layout, each as a process of its own, in one run:
//
// - KeyedfileLoad: `keyedfile create` of DepartaV (448-byte records, a unique 4-byte key),
//   then `keyedfile load` with the records on its standard input; the load is timed.
// - PlainSqliteLoad: a child process makes the same tables and index and inserts the same
//   rows in one transaction with one prepared statement (position, data, key column), then
//   writes the counts row once; the records are read from the same file in 1 MiB chunks.
//
// Each iteration runs both, alternating which goes first; the report gives the medians of the
// wall time and of the peak memory (maximum resident set) of each, and their ratios. The
// records (TALMIDOR_BENCH_RECORDS, default 1,000,000, in key order as the demo generator
// writes them) are made once in $TMPDIR.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_records.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kRecordLength = 448;

size_t recordCount() {
  return talmidor::bench::recordCountSetting(1);
}

// Two decimal digits per byte, each byte 128 + their value.
void packDigits(unsigned value, int bytes, char* out) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<char>(128 + value % 100);
    value /= 100;
  }
}

// Units as the demo makes them: building (1..999) and unit number packed in the first four
// bytes, a name and kind, blanks elsewhere.
std::string recordsFile(size_t count) {
  std::string path =
      talmidor::bench::tempDir() + "load_bench_" + std::to_string(count) + ".records";
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == count * kRecordLength) {
    return path;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string record(kRecordLength, ' ');
  size_t perBuilding = std::max<size_t>(1, (count + 998) / 999);
  for (size_t i = 0; i < count; ++i) {
    unsigned building = static_cast<unsigned>(i / perBuilding + 1);
    unsigned unit = static_cast<unsigned>(i % perBuilding + 1);
    packDigits(building * 10000 + unit, 4, record.data());
    std::string name = "Pis " + std::to_string(unit);
    std::fill(record.begin() + 8, record.begin() + 48, ' ');
    std::copy(name.begin(), name.end(), record.begin() + 8);
    std::copy_n("Habitatge", 9, record.begin() + 38);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  return path;
}

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs child() in a process of its own with standard input from inputPath.
template <typename F>
Run runChild(const std::string& inputPath, F child) {
  Run run;
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!inputPath.empty() && std::freopen(inputPath.c_str(), "rb", stdin) == nullptr) _exit(126);
    _exit(child());
  }
  rusage usage{};
  int raw = 0;
  if (pid > 0 && wait4(pid, &raw, 0, &usage) == pid) {
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  return run;
}

void removeDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal", "-lock"}) {
    std::remove((path + suffix).c_str());
  }
}

// keyedfile create (not timed), then keyedfile load (timed).
Run keyedfileLoad(const std::string& records, const std::string& xdf) {
  std::string path = talmidor::bench::tempDir() + "load_bench_keyedfile.dat";
  removeDatabase(path);
  const std::string tool = std::string(TALMIDOR_BINARY_DIR) + "/keyedfile";
  std::string create = "'" + tool + "' create '" + path + "' '" + xdf + "' >/dev/null";
  if (std::system(create.c_str()) != 0) return {};
  Run run = runChild(records, [&] {
    std::freopen("/dev/null", "w", stdout);
    execl(tool.c_str(), tool.c_str(), "load", path.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  removeDatabase(path);
  return run;
}

// The same rows through plain SQLite: the store's tables, one transaction, one statement.
int plainLoad(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  const char* schema =
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
      "CREATE TABLE talmidor_meta(name TEXT PRIMARY KEY, value BLOB NOT NULL);"
      "CREATE TABLE records(pos INTEGER PRIMARY KEY, p INTEGER NOT NULL, data BLOB NOT NULL,"
      " k0 BLOB);"
      "CREATE INDEX key0 ON records(k0, p);"
      "CREATE TABLE talmidor_counts(id INTEGER PRIMARY KEY, records INTEGER NOT NULL DEFAULT 0,"
      " last_position INTEGER NOT NULL DEFAULT 0, d0 INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO talmidor_counts(id) VALUES (1); BEGIN;";
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO records(pos, p, data, k0) VALUES (?1, ?1, ?2, ?3)", -1,
                     &insert, nullptr);
  std::vector<char> chunk(((1 << 20) / kRecordLength) * kRecordLength);
  int64_t position = 0;
  size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0) {
    for (size_t offset = 0; offset + kRecordLength <= got; offset += kRecordLength) {
      sqlite3_bind_int64(insert, 1, ++position);
      sqlite3_bind_blob(insert, 2, chunk.data() + offset, kRecordLength, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 3, chunk.data() + offset, 4, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) return 1;
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  std::string counts = "UPDATE talmidor_counts SET records = " + std::to_string(position) +
                       ", last_position = " + std::to_string(position) +
                       ", d0 = " + std::to_string(position) + "; COMMIT;";
  if (sqlite3_exec(db, counts.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
}

Run plainSqliteLoad(const std::string& records) {
  std::string path = talmidor::bench::tempDir() + "load_bench_plain.dat";
  removeDatabase(path);
  Run run = runChild(records, [&] { return plainLoad(path); });
  removeDatabase(path);
  return run;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Load(benchmark::State& state) {
  const char* demo = std::getenv("TALMIDOR_BENCH_DEMO");
  std::string xdf =
      std::string(demo != nullptr ? demo : "/tmp/talmidor_bench_demo") + "/ddf/DepartaV.xdf";
  if (!std::filesystem::exists(xdf)) {
    state.SkipWithError("no DepartaV.xdf: set TALMIDOR_BENCH_DEMO to a demo installation");
    return;
  }
  const size_t count = recordCount();
  const std::string records = recordsFile(count);
  std::vector<double> seconds[2], peak[2];
  int iteration = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      int which = (iteration + k) % 2;
      Run run = which == 0 ? keyedfileLoad(records, xdf) : plainSqliteLoad(records);
      if (run.status != 0) {
        state.SkipWithError(which == 0 ? "keyedfile load failed" : "plain load failed");
        return;
      }
      seconds[which].push_back(run.seconds);
      peak[which].push_back(static_cast<double>(run.peakKiB) / 1024);
    }
    ++iteration;
  }
  double ours = median(seconds[0]), plain = median(seconds[1]);
  state.counters["records"] = static_cast<double>(count);
  state.counters["keyedfile_s"] = ours;
  state.counters["plain_s"] = plain;
  state.counters["time_x"] = plain > 0 ? ours / plain : 0;
  state.counters["keyedfile_MiB"] = median(peak[0]);
  state.counters["plain_MiB"] = median(peak[1]);
}
BENCHMARK(Load)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
