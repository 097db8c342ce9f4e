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
