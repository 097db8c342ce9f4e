/*
 * Builds a demo installation for one end-to-end test and runs shell commands for the tests.
 * testDirectory makes a fresh directory named after the running test and, when a test is running,
 * first selects that test's own schema. The DemoInstallation constructor runs the demo generator
 * into that directory through runCommand and keeps the generator's output as the log. The
 * destructor removes the whole tree.
 */
#include "e2e/installation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "testing/test_environment.h"
#include "testing/tmux_session.h"

namespace talmidor {

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so the bytes come back unchanged; a file that cannot be opened gives an
// empty string.
std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A new directory for the running test, unique among every run of the tests at once.
fs::path testDirectory() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // On the server engine: a schema of the test's own.
  if (info != nullptr) useSchemaOfTest(info->test_suite_name(), info->name());
  std::string name = "talmidor_e2e";
  if (info != nullptr) name += std::string("_") + info->test_suite_name() + "_" + info->name();
  std::string dir = makeUniqueDirectory(name + "_");
  return dir.empty() ? fs::path() : fs::path(dir).parent_path();
}

}  // namespace

std::string sourceTree() {
  return sourceDirectory();
}

std::string talmidorProgram() {
  return buildDirectory() + "/talmidor";
}

std::string keyedfileProgram() {
  return buildDirectory() + "/keyedfile";
}

int runCommand(const std::string& commandLine, std::string* output) {
  std::string captureDir = makeUniqueDirectory("talmidor_e2e_command_");
  if (captureDir.empty()) return -1;
  fs::path capture = fs::path(captureDir) / "output";
  // The parentheses make the redirection cover the whole command line, so standard output and
  // standard error of every part land in one capture file.
  std::string line =
      "(" + commandLine + ") >" + TmuxSession::shellQuote(capture.string()) + " 2>&1";
  // For an exit status of 3 the wait status is 0x0300, which the return below turns back into 3;
  // -1 means no shell could be run.
  int status = std::system(line.c_str());
  // Output is read whether or not the command succeeded, and before the capture directory is
  // removed.
  if (output != nullptr) *output = readWholeFile(capture);
  std::error_code ec;
  fs::remove_all(captureDir, ec);
  // std::system gives the wait status; a shell's exit status sits in its second byte.
  return status == -1 ? -1 : (status >> 8) & 0xFF;
}

DemoInstallation::DemoInstallation(const InstallationOptions& options) {
  fs::path dir = testDirectory();
  if (dir.empty()) {
    log_ = "no temporary directory could be made";
    return;
  }
  // root_ is set before the generator runs, so the destructor removes the directory even when
  // generation fails.
  root_ = dir.string() + "/";
  std::string command =
      "python3 " + TmuxSession::shellQuote(sourceTree() + "/demo/make-installation") + " " +
      TmuxSession::shellQuote(dir.string()) + " --keyedfile " +
      TmuxSession::shellQuote(keyedfileProgram()) + " --language " + options.language + " --date " +
      options.workDate + " --units " + std::to_string(options.units) +
      (options.aidsLine ? "" : " --classic-screen");
  // ok_ is true only for exit status 0; log_ holds the generator's output either way.
  ok_ = runCommand(command, &log_) == 0;
}

DemoInstallation::~DemoInstallation() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!root_.empty()) fs::remove_all(root_, ec);
}

std::string DemoInstallation::readFile(const std::string& relativePath) const {
  return readWholeFile(fs::path(root_) / relativePath);
}

std::vector<std::string> DemoInstallation::environment() const {
  return {"ZUBROOT=" + root_, "ZUBEXE=" + root_ + "bin/", "ZUBTMP=" + workDir()};
}

}  // namespace talmidor
