#include "config/ini.h"

#include <string_view>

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
