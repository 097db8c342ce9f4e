// keyedfile load on any standard input, into a file with two keys: all or nothing.
#include <filesystem>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "keyed/keyedfile_tool.h"

using namespace talmidor;

namespace {

// Records of 8 bytes: a unique 3-byte code and a 4-byte group with duplicates.
constexpr const char* kDescription =
    "record 8\n"
    "key modifiable\n"
    "segment 1 3 string\n"
    "key duplicates modifiable null=20\n"
    "segment 4 4 string nocase\n";

int run(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  return runKeyedFileTool(args, in, out, err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzEnvironment environment("keyedfile_load");
  static bool made = false;
  const std::string dir = environment.dir();
  const std::string file = dir + "f.dat";
  if (!made) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(kDescription);
    environment.write("f.txt", text, std::char_traits<char>::length(kDescription));
    made = run({"makexdf", dir + "f.txt", dir + "f.xdf"}) == 0;
  }
  // A file of its own for every input, so that what an input loaded does not pile up.
  for (const char* suffix : {"", "-lock", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  if (run({"create", file, dir + "f.xdf"}) != 0) return 0;
  run({"load", file}, std::string(reinterpret_cast<const char*>(data), size));
  run({"dump", file, "--key", "1"});
  return 0;
}
