#include "platform/paths.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace talmidor {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The entry of directory whose name equals name without regard to case, or name itself.
std::string matchInDirectory(const std::string& directory, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = directory.empty() ? fs::path(".") : fs::path(directory);
  if (fs::exists(dir / name, ec)) return name;
  std::vector<std::string> matches;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (sameIgnoringCase(entry, name)) matches.push_back(entry);
  }
  if (matches.empty()) return name;
  return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

std::string hostPath(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  // A path that exists as spelt is its own host path: one look at the file system instead of
  // one for each component.
  std::error_code ec;
  if (std::filesystem::exists(p, ec)) return p;
  // Otherwise the part that exists is resolved the same way and the rest matched name by name.
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) {
    return p.empty() || p == "." || p == ".." ? p : matchInDirectory("", p);
  }
  std::string name = p.substr(slash + 1);
  std::string parent = slash == 0 ? std::string("/") : hostPath(p.substr(0, slash)) + "/";
  if (name.empty() || name == "." || name == "..") return parent + name;
  return parent + matchInDirectory(parent, name);
}

bool fileStamp(const std::string& path, FileStamp& stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = static_cast<unsigned long long>(st.st_size);
  stamp.modifiedNanoseconds = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  stamp.changedNanoseconds = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  return true;
}

std::string makeUniqueDirectory(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  std::string name = prefix;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::string pattern = (parent / (name + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern + "/";
}

}  // namespace talmidor
