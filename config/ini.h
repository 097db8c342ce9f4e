#pragma once
// The suite's configuration files: small INI-style texts read one value at a time.

#include <string>
#include <utility>
#include <vector>

namespace talmidor {

// The value of key in section of file (a path in the suite's form, mapped with hostPath).
// "" when the file cannot be opened, the section is not in it or the key is not in that
// section. Section and key names match without regard to case; the value comes back as
// written, less one pair of enclosing double quotes. Lines end at CR, CR LF or LF; a byte
// 0x1A ends the file. Nothing is kept between calls.
std::string readIniValue(const std::string& file, const std::string& section,
                         const std::string& key);

// A configuration file read and taken apart once, for a reader that wants several of its
// values at one moment: each value is the one readIniValue would give for the file as it
// was read.
// Sets keys of the first section of that name in file (a host path) to the values given,
// leaving every other byte as it was: other sections, comments, the code page, the line ends
// (the file's own; CR LF for a new file) and a final 0x1A. A key already in the section is
// rewritten on its own line (its first line, the one readers take); a key not in it is added
// after the section's last entry; a missing section is added at the end. The file is replaced
// whole (a new file renamed over it, with the old one's permissions and group; through a symbolic
// link, the file it leads to), so a reader sees the old settings or the new, never half.
// False, with the file unchanged, when it cannot be read or written. No value may hold a
// line end or ";" (the start of a comment): false for such a value.
bool replaceIniSection(const std::string& file, const std::string& section,
                       const std::vector<std::pair<std::string, std::string>>& values);

class IniFile {
 public:
  explicit IniFile(const std::string& file);
  std::string value(const std::string& section, const std::string& key) const;

 private:
  struct Section {
    std::string name;  // in capitals, without the spaces around it
    std::vector<std::pair<std::string, std::string>> entries;  // key in capitals, value
  };
  std::vector<Section> sections_;  // in the order of the file; none when it cannot be read
};

}  // namespace talmidor
