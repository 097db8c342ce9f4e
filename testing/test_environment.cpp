#include "testing/test_environment.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/paths.h"
#include "platform/platform.h"

namespace talmidor {

namespace fs = std::filesystem;

namespace {

// The directory of the test running, handed through the environment to the copies of this
// program that a death test starts: they run the test again up to the statement that is to
// end, and must work in the same directory (and leave nothing behind, since they end without
// tearing down).
constexpr const char* kDirectoryVariable = "TALMIDOR_TEST_DIRECTORY";

}  // namespace

bool useSchemaOfTest(const std::string& suite, const std::string& name) {
  const char* store = std::getenv("TALMIDOR_STORE");
  if (store == nullptr || std::string(store).rfind("postgresql:", 0) != 0) return false;
  std::string schema = "t_";
  for (char c : suite + "_" + name) {
    if (schema.size() >= 32) break;  // the name, "talmidor/" before it, fits the server's 63
    schema += std::isalnum(static_cast<unsigned char>(c))
                  ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                  : '_';
  }
  // Step by step: GCC 12's restrict check misreads a chain of + on temporaries here.
  schema += '_';
  schema += std::to_string(std::hash<std::string>{}(suite + "." + name) % 100000);
  schema += '_';
  schema += std::to_string(::getpid());
  ::setenv("TALMIDOR_STORE_SCHEMA", schema.c_str(), 1);
  return true;
}

void TestEnvironment::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  useSchemaOfTest(info->test_suite_name(), info->name());
  const std::string id = std::string(info->test_suite_name()) + "." + info->name();
  const char* handed = std::getenv(kDirectoryVariable);
  std::string given = handed ? handed : "";
  size_t tab = given.find('\t');
  if (tab != std::string::npos && given.substr(tab + 1) == id) {
    // A death test's copy of the test: the directory as the test left it before the copy
    // was started is emptied, as the copy makes again what it needs.
    dir_ = given.substr(0, tab);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) fs::remove_all(entry.path(), ec);
    owner_ = false;
  } else {
    // A directory of this run's own, so that two runs of the tests at once never share it.
    dir_ = makeUniqueDirectory("talmidor_" + std::string(info->test_suite_name()) + "_" +
                               info->name() + "_");
    ASSERT_FALSE(dir_.empty()) << "no temporary directory could be made";
    setenv(kDirectoryVariable, (dir_ + "\t" + id).c_str(), 1);
    owner_ = true;
  }
  platform().system = &system;
  platform().console = &console;
}

void TestEnvironment::TearDown() {
  resetPlatform();
  if (!owner_) return;
  unsetenv(kDirectoryVariable);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string TestEnvironment::writeFile(const std::string& relativePath, const std::string& bytes) {
  fs::path path = fs::path(dir_) / relativePath;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path.string();
}

std::string TestEnvironment::readFile(const std::string& relativePath) const {
  std::ifstream in(fs::path(dir_) / relativePath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment may point the tests elsewhere; otherwise they use the trees of their build.
std::string buildDirectory() {
  const char* dir = std::getenv("TALMIDOR_BUILD_DIR");
  return dir && *dir ? dir : TALMIDOR_BUILD_TREE;
}

std::string sourceDirectory() {
  const char* dir = std::getenv("TALMIDOR_SOURCE_DIR");
  return dir && *dir ? dir : TALMIDOR_SOURCE_TREE;
}

}  // namespace talmidor
