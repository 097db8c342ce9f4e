#include "config/ini.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmidor {

namespace {

// Spaces only: tabs are ordinary characters in these files.
std::string trimSpaces(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Takes the next line of the text into line; false at the end of the text (or at its 0x1A
// mark) when nothing was left. A line ends at CR, CR LF or LF: files edited on Linux end
// their lines with LF alone.
bool readLine(std::string_view& rest, std::string& line) {
  line.clear();
  size_t end = 0;
  while (end < rest.size() && rest[end] != '\r' && rest[end] != '\n' && rest[end] != 0x1A) ++end;
  if (end == rest.size() || rest[end] == 0x1A) {
    line.assign(rest.substr(0, end));
    bool readSomething = end > 0;
    rest = {};
    return readSomething;
  }
  line.assign(rest.substr(0, end));
  size_t next = end + 1;
  if (rest[end] == '\r' && next < rest.size() && rest[next] == '\n') ++next;
  rest.remove_prefix(next);
  return true;
}

}  // namespace

IniFile::IniFile(const std::string& file) {
  // A file that is not there, not a regular file or beyond the text limit has no values.
  std::string bytes;
  if (readRegularFile(hostPath(file), bytes) != FileRead::ok) return;
  std::string_view rest = bytes;
  std::string line;
  while (readLine(rest, line)) {
    // A comment runs from the first ";" to the end of the line, even inside quotes.
    size_t semicolon = line.find(';');
    if (semicolon != std::string::npos) line.erase(semicolon);
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line.erase(0, start);
    if (line[0] == '[') {
      // The name runs to the first "]", or to the end of the line when there is none.
      size_t close = line.find(']');
      std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      sections_.push_back({upperAscii(trimSpaces(name)), {}});
      continue;
    }
    // Lines before the first section belong to none.
    if (sections_.empty()) continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    sections_.back().entries.emplace_back(upperAscii(trimSpaces(line.substr(0, equals))),
                                          std::move(value));
  }
}

std::string readIniValue(const std::string& file, const std::string& section,
                         const std::string& key) {
  return IniFile(file).value(section, key);
}

std::string IniFile::value(const std::string& section, const std::string& key) const {
  const std::string wantedSection = upperAscii(trimSpaces(section));
  const std::string wantedKey = upperAscii(trimSpaces(key));
  // Only the first section of the name counts, and in it the first line of the key.
  for (const Section& s : sections_) {
    if (s.name != wantedSection) continue;
    for (const auto& [name, value] : s.entries) {
      if (name == wantedKey) return value;
    }
    return "";
  }
  return "";
}

}  // namespace talmidor

namespace talmidor {

namespace {

// One line of a file as written: its text and the line end that followed it.
struct RawLine {
  std::string text;
  std::string end;
};

std::vector<RawLine> rawLines(std::string_view bytes) {
  std::vector<RawLine> lines;
  while (!bytes.empty()) {
    size_t end = bytes.find_first_of("\r\n");
    RawLine line;
    if (end == std::string_view::npos) {
      line.text.assign(bytes);
      bytes = {};
    } else {
      line.text.assign(bytes.substr(0, end));
      size_t next = end + 1;
      if (bytes[end] == '\r' && next < bytes.size() && bytes[next] == '\n') ++next;
      line.end.assign(bytes.substr(end, next - end));
      bytes.remove_prefix(next);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The section a header line opens ("" for a line that is none), as the reader names it.
bool sectionHeader(const std::string& text, std::string& name) {
  std::string line = text.substr(0, text.find(';'));
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos || line[start] != '[') return false;
  size_t close = line.find(']', start);
  name = upperAscii(trimSpaces(
      line.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1)));
  return true;
}

// The key an entry line sets, in capitals; "" for a line that sets none.
std::string entryKey(const std::string& text) {
  std::string line = text.substr(0, text.find(';'));
  size_t equals = line.find('=');
  if (equals == std::string::npos || line.find_first_not_of(' ') == equals) return "";
  return upperAscii(trimSpaces(line.substr(0, equals)));
}

}  // namespace

bool replaceIniSection(const std::string& file, const std::string& section,
                       const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    if (value.find_first_of("\r\n;\x1A") != std::string::npos) return false;
  }
  namespace fs = std::filesystem;
  std::error_code error;
  // Through a link, the file it leads to is the one replaced; the link stays.
  fs::path target = file;
  if (fs::is_symlink(fs::symlink_status(file, error))) {
    target = fs::canonical(file, error);
    if (error) return false;
  }
  std::string bytes;
  FileRead read = readRegularFile(target.string(), bytes);
  if (read != FileRead::ok && read != FileRead::missing) return false;
  // The new file keeps the old one's permissions and group, so that the operators who read
  // it still may.
  FileOwnership before;
  const bool existed = read == FileRead::ok && fileOwnership(target.string(), before);
  const unsigned mode = existed ? before.mode & 0777u : 0644u;
  std::string tail;  // the 0x1A mark and anything after it stay at the end
  if (size_t mark = bytes.find('\x1A'); mark != std::string::npos) {
    tail = bytes.substr(mark);
    bytes.erase(mark);
  }
  std::vector<RawLine> lines = rawLines(bytes);
  std::string newline = "\r\n";
  for (const RawLine& l : lines) {
    if (!l.end.empty()) {
      newline = l.end;
      break;
    }
  }
  if (!lines.empty() && lines.back().end.empty()) lines.back().end = newline;
  const std::string wanted = upperAscii(trimSpaces(section));
  size_t begin = lines.size(), end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (!sectionHeader(lines[i].text, name)) continue;
    if (begin != lines.size()) {
      end = i;
      break;
    }
    if (name == wanted) begin = i + 1;
  }
  if (begin == lines.size()) {
    lines.push_back({"[" + section + "]", newline});
    begin = end = lines.size();
  }
  size_t insertAt = begin;  // after the section's last entry
  for (size_t i = begin; i < end; ++i) {
    if (!entryKey(lines[i].text).empty()) insertAt = i + 1;
  }
  std::vector<RawLine> added;
  for (const auto& [key, value] : values) {
    const std::string wantedKey = upperAscii(trimSpaces(key));
    bool found = false;
    for (size_t i = begin; i < end && !found; ++i) {
      if (entryKey(lines[i].text) != wantedKey) continue;
      lines[i].text = key + "=" + value;
      found = true;
    }
    if (!found) added.push_back({key + "=" + value, newline});
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
  std::string out;
  for (const RawLine& l : lines) out += l.text + l.end;
  if (!replaceFile(target.string(), out + tail, mode)) return false;
  FileOwnership after;
  if (existed && fileOwnership(target.string(), after) && after.group != before.group) {
    setFileGroup(target.string(), before.group);
  }
  return true;
}

}  // namespace talmidor
