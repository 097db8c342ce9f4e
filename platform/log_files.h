#pragma once
// What an installation's log of operations needs from the system: appending a line that
// several Unix accounts of one group write, the system log, who runs the process and when.

#include <string>
#include <string_view>

namespace talmidor {

enum class SharedAppend {
  written,
  missing,  // nothing at the path, and create was not asked for
  failed,   // not written: a link, FIFO or device at the path, no permission, a full disk
};

// Appends text to the file at path in one write (O_APPEND, so lines of several processes do
// not mix). With create, a missing file is made with mode 0660 and the group of its
// directory. A link, FIFO or device at the path is refused.
SharedAppend appendToSharedFile(const std::string& path, std::string_view text, bool create);

// Sends one line to the system log under the tag when the system logger listens on
// /dev/log; does nothing otherwise.
void writeSystemLog(const std::string& tag, const std::string& line);

// The Unix account of this process (its number in digits when it has no name).
std::string accountName();
// The terminal of the standard input without "/dev/" ("pts/3"); "" when it is none.
std::string terminalDevice();
// The local time now as ISO 8601 with its offset: "2026-03-15T09:30:00+01:00".
std::string isoTimeNow();

}  // namespace talmidor
