#pragma once
// Starting other programs: the one fork and exec of the platform, shared by the programs that
// share the console (RealSystem) and the clipboard tools (the terminal console).

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace talmidor {

// How one standard descriptor of the child is set up.
constexpr int kChildInherits = -2;  // the parent's own
constexpr int kChildNull = -1;      // /dev/null

struct ChildStreams {
  int input = kChildInherits;
  int output = kChildInherits;
  int error = kChildInherits;
};

// Starts argv in a child process with the given standard descriptors; searchPath looks
// argv[0] up along PATH as a shell would. The child gets the default actions of SIGINT,
// SIGTERM and SIGHUP. Returns the child's id, or -1 when it could not be started (no program,
// fork failed, or the exec itself failed: the child is then already collected).
pid_t startChild(const std::vector<std::string>& argv, bool searchPath,
                 const ChildStreams& streams);

// Waits for the child: its exit status, 128 + the signal that ended it, or -1.
int waitForChild(pid_t child);

// Writes every byte, retrying after signals; gives up on any other error. Safe inside a signal
// handler.
void writeAll(int fd, const char* bytes, size_t length);

}  // namespace talmidor
