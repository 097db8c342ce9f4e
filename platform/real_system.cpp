#include "platform/real_system.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include "platform/child_process.h"
#include "platform/platform.h"

namespace talmidor {

namespace {

// Starts argv with the console released for it, and waits for it.
int runSharingConsole(const std::vector<std::string>& argv, bool searchPath) {
  if (argv.empty() || argv[0].empty()) return -1;
  Console& console = *platform().console;
  console.suspend();
  pid_t child = startChild(argv, searchPath, ChildStreams{});
  int result = child > 0 ? waitForChild(child) : -1;
  console.resume();
  return result;
}

}  // namespace

std::string RealSystem::environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

bool RealSystem::changeDirectory(const std::string& hostDirectory) {
  return !hostDirectory.empty() && chdir(hostDirectory.c_str()) == 0;
}

std::string RealSystem::currentDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

LocalDate RealSystem::today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void RealSystem::pause(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

RealSystem::RealSystem() : engine_(std::random_device{}()) {}

double RealSystem::randomFraction() {
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
}

int RealSystem::runProgram(const std::string& hostPath) {
  return runSharingConsole({hostPath}, false);
}

int RealSystem::runCommand(const std::vector<std::string>& argv) {
  return runSharingConsole(argv, argv.empty() || argv[0].find('/') == std::string::npos);
}

// The terminal backend restores the terminal from its exit handler.
void RealSystem::endProcess(int exitCode) {
  std::exit(exitCode);
}

}  // namespace talmidor
