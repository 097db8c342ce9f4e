// The whole program as the operator meets it: the built talmidor started on a pseudo-terminal
// of 80 x 25 against a demo installation, beside minimal_form, the smallest plain ncursesw and
// plain SQLite program that shows the same screens (bench/minimal_form.cpp).
//
// One session, the same for both programs:
//   start    from the fork to the last byte of page 1;
//   Tab      from the key to the last byte: the cursor moves to "Des de la finca";
//   F4       the buildings list (lookup 1, 15 lines) opened over that field;
//   PgDn     its second page;
//   Esc x 3  the list closes, the cursor goes back to the first field, the program ends (not
//            timed).
// The last byte of a step is the last one that arrives before the output has been quiet for
// a while (and not before the number of bytes the first, slowly read session showed). Each
// iteration runs one session of each program, alternating which goes first; the report gives
// the medians of every step, the bytes of each paint and the peak memory (maximum resident
// set) of each program, and their ratios.
//
// The screens minimal_form paints are captured first by running the module in this process
// on a headless console with the same keys; minimal_form makes the list lines itself from the
// buildings file and refuses (status 3) when they differ from the captured ones.
//
// The installation: TALMIDOR_BENCH_DEMO (default /tmp/talmidor_bench_demo, made with 600 units
// when missing); TALMIDOR_BENCH_SESSIONS pairs of sessions (default 30).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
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

#include "app/module.h"
#include "app/module_rules.h"
#include "app/operator_policy.h"
#include "config/session.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console/screen_stack.h"
#include "form/form_tables.h"
#include "form/loader.h"
#include "keyed/keyed_files.h"
#include "platform/cp850.h"
#include "platform/memory_console.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/real_system.h"
#include "testing/module_state.h"
#include "tools/hot_keys.h"

namespace {

using namespace talmidor;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 25;
constexpr int kColumns = 80;

// The session's keys as a terminal sends them, and as the module gets them.
const char* const kKeyBytes[] = {"\t", "\x1bOS", "\x1b[6~", "\x1b", "\x1b", "\x1b"};
const int16_t kKeyCodes[] = {kTab, kF4, kPgDn, kEsc, kEsc, kEsc};
constexpr size_t kKeys = std::size(kKeyCodes);
constexpr int kTimedSteps = 4;  // start, Tab, F4, PgDn
const char* const kStepNames[] = {"start", "Tab", "F4", "PgDn"};

std::string installation() {
  const char* given = std::getenv("TALMIDOR_BENCH_DEMO");
  std::string dir = std::string(given != nullptr ? given : "/tmp/talmidor_bench_demo") + "/";
  if (!std::filesystem::exists(dir + "DADES/DepartaV.dat")) {
    std::fprintf(stderr, "making %s with 600 units...\n", dir.c_str());
    std::string command = std::string("python3 ") + TALMIDOR_SOURCE_DIR +
                          "/demo/make-installation '" + dir + "' --keyedfile " +
                          TALMIDOR_BINARY_DIR + "/keyedfile >&2";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  }
  return std::filesystem::absolute(dir).string();
}

// A headless console that gives the next key of the session only when the module waits for
// one, and keeps the screen as it was at every wait.
class CapturingConsole : public MemoryConsole {
 public:
  struct Shot {
    int32_t cursorRow, cursorColumn, cursorShape;
    std::vector<uint32_t> characters;
    std::vector<uint8_t> attributes;
  };
  ConsoleEvent nextEvent() override {
    ConsoleEvent event;
    if (!ready_) return event;
    ready_ = false;
    event.kind = ConsoleEvent::Kind::Key;
    event.key = next_ < kKeys ? kKeyCodes[next_++] : kEsc;
    return event;
  }
  void waitForInput(int) override {
    if (!ready_) shots.push_back(shoot());
    ready_ = true;
  }
  std::vector<Shot> shots;

 private:
  Shot shoot() {
    Shot shot;
    shot.cursorRow = screen_.cursorRow();
    shot.cursorColumn = screen_.cursorColumn();
    shot.cursorShape = screen_.cursorShape() == CursorShape::Hidden ? 0
                       : screen_.cursorShape() == CursorShape::Full ? 1
                                                                    : 2;
    for (int16_t row = 1; row <= kRows; ++row) {
      for (int16_t column = 1; column <= kColumns; ++column) {
        const Cell& cell = screen_.cell(row, column);
        shot.characters.push_back(static_cast<uint32_t>(kCp850ToUnicode[cell.character]));
        shot.attributes.push_back(cell.attribute);
      }
    }
    return shot;
  }
  size_t next_ = 0;
  bool ready_ = false;
};

// Runs the module in this process on the capturing console, as runModule does, and writes the
// screens at its waits for minimal_form (one before each key). The frame of the buildings list too.
bool captureScreens(const std::string& root, const std::string& path, int (&frame)[4]) {
  setenv("ZUBROOT", root.c_str(), 1);
  setenv("ZUBEXE", (root + "bin/").c_str(), 1);
  setenv("ZUBTMP", (root + "T01/").c_str(), 1);
  RealSystem system;
  CapturingConsole console;
  resetFormState();
  resetModuleData();
  installModuleHooks();
  installConsoleOperatorPolicy();
  platform().system = &system;
  platform().console = &console;
  std::string cwd = std::filesystem::current_path().string();
  console.setCursorShape(CursorShape::Hidden);
  initSession();
  if (!session().dataRoot.empty()) system.changeDirectory(hostPath(session().dataRoot));
  session().programName = "TALMIDOR";
  decideSingleCustomerVariant();
  registerHotKeyTools();
  loadFormDefinition();
  openModuleData();
  runMainLoop();
  closeModuleData();
  const LookupWindowDef* def = findLookup(kBuildingsLookup);
  if (def != nullptr) {
    frame[0] = def->top;
    frame[1] = def->left;
    frame[2] = def->bottom;
    frame[3] = def->right;
  }
  resetPlatform();
  std::filesystem::current_path(cwd);
  if (def == nullptr || console.shots.size() != kKeys) return false;

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << kRows << ' ' << kColumns << ' ' << console.shots.size() << '\n';
  uint32_t table[256];
  for (int b = 0; b < 256; ++b) table[b] = static_cast<uint32_t>(kCp850ToUnicode[b]);
  out.write(reinterpret_cast<const char*>(table), sizeof table);
  for (const auto& shot : console.shots) {
    int32_t head[3] = {shot.cursorRow, shot.cursorColumn, shot.cursorShape};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    out.write(reinterpret_cast<const char*>(shot.characters.data()),
              static_cast<std::streamsize>(shot.characters.size() * sizeof(uint32_t)));
    out.write(reinterpret_cast<const char*>(shot.attributes.data()),
              static_cast<std::streamsize>(shot.attributes.size()));
  }
  return static_cast<bool>(out);
}

struct Session {
  double seconds[kTimedSteps] = {};
  size_t bytes[kTimedSteps] = {};
  long peakKiB = 0;
  int status = -1;
};

// One program on a pseudo-terminal of 80 x 25.
class PtyRun {
 public:
  PtyRun(const std::vector<std::string>& argv, Clock::time_point& started) {
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    started = Clock::now();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~PtyRun() {
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads until the output has been quiet for quietMs after at least atLeast bytes (or for
  // firstMs before any); the time of the last byte read and how many there were.
  size_t readUntilQuiet(size_t atLeast, int quietMs, int firstMs, Clock::time_point& last) {
    size_t total = 0;
    char buffer[65536];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      int wait = total == 0 ? firstMs : total < atLeast ? 2000 : quietMs;
      if (poll(&p, 1, wait) <= 0) break;
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      last = Clock::now();
      total += static_cast<size_t>(got);
    }
    return total;
  }
  void send(const char* bytes) {
    size_t length = std::char_traits<char>::length(bytes);
    if (write(master_, bytes, length) != static_cast<ssize_t>(length)) std::perror("write");
  }
  // Reads what is left and waits for the end; the peak memory in KiB and the exit status.
  void finish(long& peakKiB, int& status) {
    Clock::time_point last;
    readUntilQuiet(0, 2000, 2000, last);
    rusage usage{};
    int raw = 0;
    if (wait4(pid_, &raw, 0, &usage) == pid_) {
      peakKiB = usage.ru_maxrss;
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
};

// One session of a program; expected holds the bytes of each step of a first, slow session
// (zero: this is that session, read with a long quiet time).
Session runSession(const std::vector<std::string>& argv, const std::vector<size_t>& expected) {
  Session s;
  const bool slow = expected.empty();
  const int quiet = slow ? 300 : 30;
  auto want = [&](int step) { return slow ? 0 : expected[static_cast<size_t>(step)]; };
  Clock::time_point start, last;
  PtyRun run(argv, start);
  if (!run.started()) return s;
  s.bytes[0] = run.readUntilQuiet(want(0), quiet, 5000, last);
  s.seconds[0] = std::chrono::duration<double>(last - start).count();
  for (int step = 1; step < kTimedSteps; ++step) {
    Clock::time_point sent = Clock::now();
    run.send(kKeyBytes[step - 1]);
    s.bytes[step] = run.readUntilQuiet(want(step), quiet, 2000, last);
    s.seconds[step] = std::chrono::duration<double>(last - sent).count();
  }
  // Esc closes the list, Esc goes back to the first field (the program waits a moment to tell
  // Esc from a longer sequence), Esc ends the program.
  for (size_t key = kTimedSteps - 1; key + 1 < kKeys; ++key) {
    run.send(kKeyBytes[key]);
    run.readUntilQuiet(1, quiet, 2000, last);
  }
  run.send(kKeyBytes[kKeys - 1]);
  run.finish(s.peakKiB, s.status);
  return s;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
  std::vector<double> seconds[2][kTimedSteps];
  std::vector<double> bytes[2][kTimedSteps];
  std::vector<double> peakKiB[2];
  int failures[2] = {};
};
Figures figures;
std::string installationUsed;

void WholeProgram(benchmark::State& state) {
  const std::string root = installation();
  installationUsed = root;
  const char* tmp = std::getenv("TMPDIR");
  const std::string screens = std::string(tmp != nullptr ? tmp : "/tmp") + "/program_bench.screens";
  int frame[4] = {};
  if (!captureScreens(root, screens, frame)) {
    state.SkipWithError("the module's screens could not be captured");
    return;
  }
  setenv("ZUBROOT", root.c_str(), 1);
  setenv("ZUBEXE", (root + "bin/").c_str(), 1);
  setenv("ZUBTMP", (root + "T01/").c_str(), 1);
  std::vector<std::string> programs[2] = {
      {std::string(TALMIDOR_BINARY_DIR) + "/talmidor"},
      {std::string(TALMIDOR_BINARY_DIR) + "/bench/minimal_form", screens,
       root + "DADES/TVRebut.dat", root + "DADES/FinquesV.dat", std::to_string(frame[0]),
       std::to_string(frame[1]), std::to_string(frame[2]), std::to_string(frame[3])}};
  std::vector<size_t> expected[2];
  for (int p = 0; p < 2; ++p) {
    Session first = runSession(programs[p], {});
    expected[p].assign(first.bytes, first.bytes + kTimedSteps);
    if (first.status != 0) {
      state.SkipWithError(p == 0 ? "talmidor did not end with status 0"
                                 : "minimal_form failed (status 3: its list differs)");
      return;
    }
  }
  figures = Figures{};
  int iteration = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      int p = (iteration + k) % 2;  // alternate which program goes first
      Session s = runSession(programs[p], expected[p]);
      if (std::getenv("TALMIDOR_BENCH_VERBOSE") != nullptr) {
        std::fprintf(stderr, "%s:", p == 0 ? "talmidor" : "minimal ");
        for (int step = 0; step < kTimedSteps; ++step) {
          std::fprintf(stderr, " %s %.3f ms %zu B;", kStepNames[step], s.seconds[step] * 1e3,
                       s.bytes[step]);
        }
        std::fprintf(stderr, " status %d\n", s.status);
      }
      if (s.status != 0) {
        ++figures.failures[p];
        continue;
      }
      for (int step = 0; step < kTimedSteps; ++step) {
        figures.seconds[p][step].push_back(s.seconds[step]);
        figures.bytes[p][step].push_back(static_cast<double>(s.bytes[step]));
      }
      figures.peakKiB[p].push_back(static_cast<double>(s.peakKiB));
    }
    ++iteration;
  }
  for (int step = 0; step < kTimedSteps; ++step) {
    double ours = median(figures.seconds[0][step]);
    double minimal = median(figures.seconds[1][step]);
    state.counters[std::string(kStepNames[step]) + "_ms"] = ours * 1e3;
    state.counters[std::string(kStepNames[step]) + "_x"] = minimal > 0 ? ours / minimal : 0;
  }
}

void printTable() {
  if (figures.seconds[0][0].empty() || figures.seconds[1][0].empty()) return;
  std::printf("\ninstallation %s; %zu sessions of talmidor, %zu of minimal_form",
              installationUsed.c_str(), figures.seconds[0][0].size(), figures.seconds[1][0].size());
  if (figures.failures[0] + figures.failures[1] > 0) {
    std::printf(" (%d and %d failed)", figures.failures[0], figures.failures[1]);
  }
  std::printf("; medians\n\n| measure | talmidor | minimal program | ratio |\n|---|---|---|---|\n");
  for (int step = 0; step < kTimedSteps; ++step) {
    double ours = median(figures.seconds[0][step]) * 1e3;
    double minimal = median(figures.seconds[1][step]) * 1e3;
    std::printf("| %s, to the last byte | %.3f ms | %.3f ms | %.2fx |\n", kStepNames[step], ours,
                minimal, ours / minimal);
  }
  for (int step = 0; step < kTimedSteps; ++step) {
    double ours = median(figures.bytes[0][step]);
    double minimal = median(figures.bytes[1][step]);
    std::printf("| %s, bytes written | %.0f | %.0f | %.2fx |\n", kStepNames[step], ours, minimal,
                ours / minimal);
  }
  double ours = median(figures.peakKiB[0]) / 1024;
  double minimal = median(figures.peakKiB[1]) / 1024;
  std::printf("| peak memory | %.1f MiB | %.1f MiB | %.2fx |\n", ours, minimal, ours / minimal);
}

}  // namespace

int main(int argc, char** argv) {
  const char* given = std::getenv("TALMIDOR_BENCH_SESSIONS");
  int sessions = given != nullptr ? std::max(1, std::atoi(given)) : 30;
  benchmark::RegisterBenchmark("WholeProgram", WholeProgram)
      ->Iterations(sessions)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable();
  return 0;
}
