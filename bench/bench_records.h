#pragma once
// The records the store benchmarks fill their million-record files with, and the keys they
// look for: record n holds key n*2 (so that odd keys are missing), a name and filler.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace talmidor::bench {

// The folder the benchmarks keep their files in: TMPDIR, or /tmp; with a slash at the end.
inline std::string tempDir() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/";
}

// The number of records a load benchmark works with: TALMIDOR_BENCH_RECORDS, at least least,
// or a million.
inline size_t recordCountSetting(size_t least) {
  const char* given = std::getenv("TALMIDOR_BENCH_RECORDS");
  return given != nullptr ? std::max<size_t>(least, std::strtoull(given, nullptr, 10)) : 1000000;
}

// Key value n: 4 bytes, little-endian.
inline std::string keyOf(uint32_t n) {
  std::string k(4, '\0');
  for (int i = 0; i < 4; ++i) k[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return k;
}

// Record n of length bytes: key n*2, a name, filler.
inline std::string recordOf(uint32_t n, uint32_t length) {
  std::string r(length, '.');
  r.replace(0, 4, keyOf(n * 2));
  std::string name = "NAME " + std::to_string(n % 1000);
  r.replace(4, name.size(), name);
  return r;
}

// count keys of records among records, drawn with seed.
inline std::vector<std::string> randomKeys(size_t count, uint32_t records, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> pick(0, records - 1);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) keys.push_back(keyOf(pick(random) * 2));
  return keys;
}

}  // namespace talmidor::bench
