#pragma once
// What every fuzz target shares: a directory of its own under the temporary directory, the
// test System and an 80 x 25 MemoryConsole in the platform record, fresh tables for each
// input, and a way to put the input in a file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/memory_console.h"
#include "platform/platform.h"
#include "platform/test_system.h"
#include "testing/module_state.h"

namespace talmidor {

class FuzzEnvironment {
 public:
  explicit FuzzEnvironment(const std::string& name) {
    namespace fs = std::filesystem;
    dir_ = (fs::temp_directory_path() / ("talmidor_fuzz_" + name)).string() + "/";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // Fresh tables and the platform filled, for one input.
  void begin() {
    console_ = std::make_unique<MemoryConsole>(25, 80);
    platform().system = &system_;
    platform().console = console_.get();
    resetFormState();
    placeSessionIn(dir_, system_);
    session().terminalDir = dir_;
    session().programName = "TALMIDOR";
  }

  // Writes bytes to a file under the directory (parents made) and returns its path.
  std::string write(const std::string& relativePath, const uint8_t* data, size_t size) {
    std::filesystem::path path = std::filesystem::path(dir_) / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path.string();
  }

  const std::string& dir() const { return dir_; }
  MemoryConsole& console() { return *console_; }

 private:
  std::string dir_;
  TestSystem system_;
  std::unique_ptr<MemoryConsole> console_;
};

}  // namespace talmidor
