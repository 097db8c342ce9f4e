/*
 * Writes installation files in the suite's text form and shares installation directories with a
 * group. Text goes out as code page 850 with CR LF line ends through replaceFile. writeSuiteText
 * refuses the whole file when any line does not survive the conversion, and writeWorkDate changes
 * one INI key while keeping every other line. textLines splits text read back in either line-end
 * form. The sharing functions set the group only when asked and add permission bits without
 * clearing any.
 */
#include "admin/installation_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "config/fixed_texts.h"
#include "platform/accounts.h"
#include "platform/cp850.h"
#include "platform/files.h"

namespace talmidor {

namespace fs = std::filesystem;

bool isLanguage(const std::string& code) {
  return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

std::string menuTitle(const std::string& language) {
  // The fixed text is held in code page 850 and is converted here for UTF-8 callers.
  return cp850ToUtf8(fixedText(FixedText::menuTitle, language));
}

namespace {

// A line is representable only when converting it to code page 850 and back gives the same UTF-8.
// A character code page 850 lacks comes back altered, and that makes this false.
bool representable(const std::string& utf8, std::string& cp850) {
  cp850 = utf8ToCp850(utf8);
  return cp850ToUtf8(cp850) == utf8;
}

bool writeBytes(const std::string& path, const std::string& bytes, unsigned mode) {
  return replaceFile(path, bytes, mode);
}

}  // namespace

bool writeSuiteText(const std::string& path, const std::vector<std::string>& lines, unsigned mode) {
  std::string bytes;
  for (const std::string& line : lines) {
    std::string cp850;
    // One unrepresentable line fails the call before anything is written, so no partial file is
    // left.
    if (!representable(line, cp850)) return false;
    bytes += cp850;
    bytes += "\r\n";
  }
  return writeBytes(path, bytes, mode);
}

std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final newline gives no empty last line, because start reaches text.size() and the loop ends.
  // Example: "a\r\nb" gives "a","b"; "a\n\n" gives "a","".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool writeWorkDate(const std::string& keloTerm, const std::string& yyyymmdd) {
  std::string text;
  FileRead read = readRegularFile(keloTerm, text);
  // A missing file reads as empty, so the result is a new file holding only the section and key.
  // Any other read failure leaves the file as it was.
  if (read != FileRead::ok && read != FileRead::missing) return false;
  std::vector<std::string> lines = textLines(text);
  // On an all-blank string, find_first_not_of gives npos and the first erase empties it;
  // find_last_not_of then gives npos, and npos + 1 wraps to 0.
  auto trimmed = [](std::string s) {
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t") + 1);
    return s;
  };
  const std::string entry = "Data=" + yyyymmdd;
  bool inSistema = false, done = false;
  size_t sectionEnd = lines.size();
  bool sawSistema = false;
  // The search stops at the first Data key in the first [Sistema] section, or at the next header,
  // whose index is where a missing key is inserted.
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string t = trimmed(lines[i]);
    if (!t.empty() && t[0] == '[') {
      if (inSistema) {
        sectionEnd = i;
        break;
      }
      inSistema = t == "[Sistema]";
      sawSistema = sawSistema || inSistema;
      continue;
    }
    if (inSistema) {
      size_t eq = t.find('=');
      // Spaces around the key name are ignored, so "Data = x" is replaced by the entry without
      // spaces.
      if (eq != std::string::npos && trimmed(t.substr(0, eq)) == "Data") {
        lines[i] = entry;
        done = true;
      }
    }
  }
  if (!done) {
    if (sawSistema) {
      // The entry goes just before the next header, so blank lines ending the section stay above
      // it.
      lines.insert(lines.begin() + static_cast<long>(sectionEnd), entry);
    } else {
      lines.push_back("[Sistema]");
      lines.push_back(entry);
    }
  }
  std::string bytes;
  // Lines are written back without code page conversion, so the lines left alone keep their bytes.
  for (const std::string& line : lines) bytes += line + "\r\n";
  // Written by the operators of the terminal too (run --today).
  return writeBytes(keloTerm, bytes, 0664);
}

std::string absoluteDirectory(const std::string& path) {
  std::error_code error;
  // lexically_normal drops "." and ".." parts without reading the disk, so symbolic links are not
  // resolved.
  std::string absolute = fs::absolute(path, error).lexically_normal().string();
  if (absolute.empty() || absolute.back() != '/') absolute += '/';
  return absolute;
}

namespace {

bool addPermissions(const fs::path& path, fs::perms add) {
  std::error_code error;
  // perm_options::add only sets bits and never clears existing ones.
  fs::permissions(path, add, fs::perm_options::add | fs::perm_options::nofollow, error);
  return !error;
}

}  // namespace

bool shareWritableDirectory(const std::string& path, unsigned group, bool giveGroup) {
  // The group is changed first; when that fails, no permission is touched.
  if (giveGroup && !setFileGroup(path, group)) return false;
  // A setgid directory gives the files created in it the directory's group.
  return addPermissions(path, fs::perms::set_gid | fs::perms::group_all);
}

bool shareReadableTree(const std::string& path, unsigned group, bool giveGroup) {
  std::error_code error;
  auto share = [&](const fs::path& p) {
    if (giveGroup && !setFileGroup(p.string(), group)) return false;
    // symlink_status keeps a link to a directory from being treated as a directory.
    bool directory = fs::is_directory(fs::symlink_status(p));
    fs::perms add = fs::perms::group_read;
    if (directory) add |= fs::perms::group_exec | fs::perms::set_gid;
    // A file gets group search only when its owner may execute it.
    if (!directory && (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none) {
      add |= fs::perms::group_exec;
    }
    return addPermissions(p, add);
  };
  if (!share(path)) return false;
  if (!fs::is_directory(fs::symlink_status(path))) return true;
  // The first entry that cannot be shared ends the walk with false, leaving the earlier entries
  // changed.
  for (auto it = fs::recursive_directory_iterator(path, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!share(it->path())) return false;
  }
  return !error;
}

}  // namespace talmidor
