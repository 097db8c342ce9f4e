/*
 * Implements System with POSIX calls and the real clock; one engine, seeded once from
 * std::random_device, serves randomFraction, and heldLocks_ lets lockForProcess answer Held again
 * without reopening the file.
 */
#pragma once
// The System of the running program: POSIX processes, the real clock.

#include <random>
#include <set>
#include <string>

#include "platform/system.h"

namespace talmidor {

class RealSystem : public System {
 public:
  RealSystem();
  std::string environment(const std::string& name) override;
  bool changeDirectory(const std::string& hostDirectory) override;
  std::string currentDirectory() override;
  LocalDate today() override;
  void pause(int milliseconds) override;
  double randomFraction() override;
  int runProgram(const std::string& hostPath) override;
  int runCommand(const std::vector<std::string>& argv) override;
  [[noreturn]] void endProcess(int exitCode) override;
  ProcessLock lockForProcess(const std::string& hostPath) override;
  void writeErrorLine(const std::string& text) override;

 private:
  std::mt19937_64 engine_;
  // Host paths this process has locked; entries are never removed, since each lock lasts until
  // exit.
  std::set<std::string> heldLocks_;
};

}  // namespace talmidor
