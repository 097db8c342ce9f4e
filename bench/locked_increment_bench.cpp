// Locked increments of one record by 8 processes at once, on the SQLite engine and on the
// server engine, in one run: each process reads the record with a waiting lock, adds one to
// its counter and writes it back (which gives the lock up), over and over. The server is the
// one scripts/with-test-server starts (run this program under it); without one the server's
// benchmark reports that it could not run.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "store/engine_selection.h"
#include "store/file_definition.h"
#include "store/record_manager.h"

namespace talmidor {
namespace {

constexpr int kProcesses = 8;
constexpr int kIncrementsPerProcess = 250;
constexpr uint32_t kRecordLength = 8;  // a 4-byte key, then the counter
const char* const kKey = "CNT1";

std::string dataPath() {
  return (std::filesystem::temp_directory_path() / "talmidor_increments.dat").string();
}

uint32_t counterOf(const std::string& record) {
  uint32_t n = 0;
  std::memcpy(&n, record.data() + 4, 4);
  return n;
}

// A handle and its buffers, as a caller of the entry point holds them.
struct Handle {
  std::array<uint8_t, 128> block{};
  std::string data = std::string(kRecordLength, '\0');
  std::string key = std::string(255, '\0');

  int16_t call(uint16_t op, std::string_view value = {}, int8_t keyNo = 0) {
    key.assign(255, '\0');
    key.replace(0, value.size(), value);
    uint32_t length = kRecordLength;
    return callRecordManager(op, block.data(), data.data(), length, key.data(), 255, keyNo);
  }
  int16_t open(int8_t mode = kOpenNormal) {
    std::string name = dataPath();
    uint32_t length = 0;
    return callRecordManager(kOpOpen, block.data(), nullptr, length, name.data(),
                             static_cast<uint8_t>(name.size()), mode);
  }
};

// The file with its one record, counter 0.
bool makeFile() {
  FileDefinition def;
  def.recordLength = kRecordLength;
  SegmentSpec s;
  s.length = 4;
  def.keys.push_back({{s}});
  std::string block = creationBlock(def);
  std::string name = dataPath();
  uint32_t length = static_cast<uint32_t>(block.size());
  std::array<uint8_t, 128> pb{};
  if (callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                        static_cast<uint8_t>(name.size()), 0) != 0) {
    return false;
  }
  Handle h;
  if (h.open() != 0) return false;
  h.data = std::string(kKey) + std::string(4, '\0');
  return h.call(kOpInsert) == 0 && h.call(kOpClose) == 0;
}

// One process's share: ends with status 0 when every increment was written.
[[noreturn]] void incrementInChild() {
  Handle h;
  int failures = h.open() == 0 ? 0 : 1;
  for (int i = 0; i < kIncrementsPerProcess && failures == 0; ++i) {
    int16_t status;
    // A deadlock ends a wait with 84: the increment starts again.
    while ((status = h.call(kOpGetEqual + kLockBiasWait, kKey)) == kStatusRecordLocked) {
    }
    if (status != 0) {
      ++failures;
      break;
    }
    uint32_t n = counterOf(h.data) + 1;
    std::memcpy(h.data.data() + 4, &n, 4);
    if (h.call(kOpUpdate) != 0) ++failures;
  }
  ::_exit(failures == 0 ? 0 : 1);
}

void lockedIncrements(benchmark::State& state, bool onServer) {
  resetRecordManager();
  resetStoreEngine();
  StoreChoice choice;
  choice.engine = onServer ? "PostgreSQL" : "SQLite";
  choice.schema = "bench_increments";
  if (selectStoreEngine(choice) != 0 || !makeFile()) {
    state.SkipWithError("no data file: the server runs under scripts/with-test-server");
    return;
  }
  bool allWritten = true;
  for (auto _ : state) {
    for (int p = 0; p < kProcesses; ++p) {
      if (::fork() == 0) incrementInChild();
    }
    for (int p = 0; p < kProcesses; ++p) {
      int status = 0;
      if (::wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        allWritten = false;
      }
    }
  }
  Handle h;
  const uint64_t expected =
      static_cast<uint64_t>(state.iterations()) * kProcesses * kIncrementsPerProcess;
  if (!allWritten || h.open() != 0 || h.call(kOpGetEqual, kKey) != 0 ||
      counterOf(h.data) != expected) {
    state.SkipWithError("an increment was lost");
  }
  resetRecordManager();
  state.SetItemsProcessed(static_cast<int64_t>(expected));
}

BENCHMARK_CAPTURE(lockedIncrements, sqlite, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(lockedIncrements, server, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
}  // namespace talmidor

BENCHMARK_MAIN();
