/*
 * Drives the built program in a tmux session of the run's size and reads its screen back. screen()
 * captures the pane and normalises it to exactly rows_ rows without trailing blanks. Every wait
 * polls either that picture or the cursor every 30 ms until a deadline. The cursor comes from a
 * tmux format query sent to the session's socket through runCommand.
 */
#include "e2e/module_run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace talmidor {

namespace {

std::string withoutTrailingBlanks(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

bool ModuleRun::start() {
  return startCommand(TmuxSession::shellQuote(talmidorProgram()));
}

bool ModuleRun::startCommand(const std::string& commandLine) {
  TmuxSession::Options options;
  options.environment = installation_.environment();
  options.workingDirectory = installation_.root();
  options.rows = rows_;
  options.columns = columns_;
  return tmux_.start(commandLine, options);
}

std::vector<std::string> ModuleRun::screen() const {
  std::vector<std::string> rows = tmux_.captureLines();
  // Padding with empty rows, or dropping extra ones, keeps every index from 1 to rows_ valid for
  // row() and the wait predicates.
  rows.resize(static_cast<size_t>(rows_));
  for (std::string& row : rows) row = withoutTrailingBlanks(row);
  return rows;
}

std::string ModuleRun::row(int number) const {
  // number is 1-based and must lie in 1..rows(); each call captures the pane afresh.
  return screen()[static_cast<size_t>(number - 1)];
}

std::string ModuleRun::screenText() const {
  return numberedScreen(screen());
}

bool ModuleRun::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&](const std::vector<std::string>& rows) {
        for (const std::string& row : rows) {
          if (row.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

bool ModuleRun::waitUntil(const std::function<bool(const std::vector<std::string>&)>& condition,
                          std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is checked before the deadline, so even a zero timeout gets one look at the
    // screen.
    if (condition(screen())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

bool ModuleRun::waitForRow(int number, const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&](const std::vector<std::string>& rows) {
        return rows[static_cast<size_t>(number - 1)].find(text) != std::string::npos;
      },
      timeout);
}

std::string ModuleRun::paneFormat(const std::string& format) const {
  std::string output;
  runCommand("tmux -L " + TmuxSession::shellQuote(tmux_.socketName()) +
                 " display-message -p -t t " + TmuxSession::shellQuote(format),
             &output);
  // Only the first line of tmux's reply is kept.
  return withoutTrailingBlanks(output.substr(0, output.find('\n')));
}

ModuleRun::Position ModuleRun::cursor() const {
  std::istringstream in(paneFormat("#{cursor_y} #{cursor_x}"));
  Position where;
  in >> where.row >> where.column;
  // tmux counts from 0, so cursor_y 2 and cursor_x 32 become {3, 33}, the first field of page 1.
  ++where.row;
  ++where.column;
  return where;
}

bool ModuleRun::waitForCursor(Position where, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cursor() == where) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

std::string numberedScreen(const std::vector<std::string>& rows) {
  std::ostringstream text;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows 1 to 9 get a leading space so the bars line up: " 9|" then "10|".
    text << (i + 1 < 10 ? " " : "") << i + 1 << "|" << rows[i] << "\n";
  }
  return text.str();
}

void quitFromPageOne(ModuleRun& run) {
  // An ASSERT failure here returns only from this function; the calling test carries on after it.
  ASSERT_TRUE(run.waitForCursor({3, 33}));
  run.keys({"Escape"});
  ASSERT_TRUE(run.waitForExit());
  EXPECT_EQ(run.exitCode(), 0);
}

}  // namespace talmidor
