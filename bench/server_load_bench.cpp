// `keyedfile load` on the PostgreSQL server beside the same load into SQLite files, at two
// sizes in one run, so that the ratio shows whether the server's load grows as the SQLite
// engine's does (linearly in the records). Run it beside a throwaway server:
//
//   scripts/with-test-server build/release/bench/server_load_bench
//
// Each iteration runs both engines, alternating which goes first: `keyedfile create` (not
// timed) and `keyedfile load` of units of 448 bytes with a unique 4-byte key, each in a
// process of its own; the report gives the medians and their ratio. The sizes are
// TALMIDOR_BENCH_RECORDS (default 1,000,000) and a tenth of it.

#include <benchmark/benchmark.h>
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

size_t largest() {
  return talmidor::bench::recordCountSetting(10);
}

std::string tool() {
  return std::string(TALMIDOR_BINARY_DIR) + "/keyedfile";
}

// A shell command running keyedfile with the arguments, its output dropped.
std::string toolCommand(const std::vector<std::string>& args) {
  std::string command = "'";
  command += tool();
  command += "'";
  for (const std::string& a : args) {
    command += " '";
    command += a;
    command += "'";
  }
  return command + " >/dev/null";
}

// count units in key order: the key is the number, big-endian, then a name and blanks.
std::string recordsFile(size_t count) {
  std::string path =
      talmidor::bench::tempDir() + "server_load_bench_" + std::to_string(count) + ".records";
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == count * kRecordLength) {
    return path;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string record(kRecordLength, ' ');
  for (size_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b)
      record[static_cast<size_t>(b)] = static_cast<char>(i >> (24 - 8 * b));
    std::string name = "Pis " + std::to_string(i);
    std::fill(record.begin() + 8, record.begin() + 48, ' ');
    std::copy(name.begin(), name.end(), record.begin() + 8);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  return path;
}

std::string definitionFile() {
  std::string text = talmidor::bench::tempDir() + "server_load_bench.txt",
              xdf = talmidor::bench::tempDir() + "server_load_bench.xdf";
  std::ofstream(text) << "record 448\nkey\nsegment 1 4 binary\n";
  std::string make = toolCommand({"makexdf", text, xdf});
  return std::system(make.c_str()) == 0 ? xdf : "";
}

// create (not timed), then load (timed) on the engine TALMIDOR_STORE names; seconds, or -1.
double load(const std::string& store, const std::string& records, const std::string& xdf,
            const std::string& path) {
  ::setenv("TALMIDOR_STORE", store.c_str(), 1);
  ::setenv("TALMIDOR_STORE_SCHEMA", "server_load_bench", 1);
  std::string create = toolCommand({"create", path, xdf});
  if (std::system(create.c_str()) != 0) return -1;
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(records.c_str(), "rb", stdin) == nullptr) _exit(126);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execl(tool().c_str(), tool().c_str(), "load", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int raw = 0;
  if (pid <= 0 || waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
    return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void ServerLoad(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0)) * largest() / 10;
  const std::string xdf = definitionFile();
  if (xdf.empty() || std::getenv("PGHOST") == nullptr) {
    state.SkipWithError("run it under scripts/with-test-server, after building keyedfile");
    return;
  }
  const std::string records = recordsFile(count);
  const char* stores[2] = {"sqlite", "postgresql:"};
  std::vector<double> seconds[2];
  int run = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      int which = (run + k) % 2;
      std::string path = talmidor::bench::tempDir() + "server_load_bench_" +
                         std::to_string(getpid()) + "_" + std::to_string(count) + "_" +
                         std::to_string(run) + ".dat";
      double s = load(stores[which], records, xdf, path);
      for (const char* suffix : {"", "-wal", "-shm", "-lock"}) std::remove((path + suffix).c_str());
      if (s < 0) {
        state.SkipWithError(which ? "the server's load failed" : "the SQLite load failed");
        return;
      }
      seconds[which].push_back(s);
    }
    ++run;
  }
  double sqlite = median(seconds[0]), server = median(seconds[1]);
  state.counters["records"] = static_cast<double>(count);
  state.counters["sqlite_s"] = sqlite;
  state.counters["server_s"] = server;
  state.counters["server_x"] = sqlite > 0 ? server / sqlite : 0;
}
// A tenth of the records, then all of them: the ratio stays flat when both grow alike.
BENCHMARK(ServerLoad)->Arg(1)->Arg(10)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
