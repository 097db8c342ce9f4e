/*
 * Works out which connection options the process adds to the installation's connection string, and
 * masks passwords in text. addedConnectionOptions collects every keyword already set: by the
 * string itself, by the service the string or PGSERVICE names, and by two environment variables.
 * It then keeps only those of its fixed timeout and keepalive options not among them.
 * serviceKeywords finds a service's keywords through sectionKeywords, user file first.
 * withoutPassword stands apart and rewrites both the key=value and the URI forms.
 */
#include "store/server_options.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/files.h"

namespace talmidor {

namespace {

// Where libpq of this system looks for the services of every user.
constexpr const char* kSystemServiceDirectory = "/etc/postgresql-common";

// An unset variable and one set to an empty value both come back as "", and callers treat either
// as not set.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The keywords of one section of a service file; found tells whether the section is there.
std::vector<std::string> sectionKeywords(const std::string& path, const std::string& service,
                                         bool& found) {
  std::vector<std::string> keywords;
  std::string contents;
  // A missing or unreadable file gives no keywords and leaves found as it was, so serviceKeywords
  // goes on to the system file.
  if (readRegularFile(path, contents) != FileRead::ok) return keywords;
  std::istringstream lines(contents);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      // Each header line resets inside, so only lines between the matching header and the next
      // header count. found stays true once any header has matched.
      inside = line == "[" + service + "]";
      found = found || inside;
      continue;
    }
    size_t equals = line.find('=');
    if (inside && equals != std::string::npos) keywords.push_back(trimmed(line.substr(0, equals)));
  }
  return keywords;
}

// The keywords the connection string sets itself, and the service it names.
std::vector<std::string> stringKeywords(const std::string& connection, std::string& service) {
  std::vector<std::string> keywords;
  // An unparseable string gives no keywords, and service keeps the value PGSERVICE gave it.
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), nullptr);
  if (options == nullptr) return keywords;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    keywords.emplace_back(o->keyword);
    // A service named in the string replaces the one from PGSERVICE.
    if (keywords.back() == "service") service = o->val;
  }
  PQconninfoFree(options);
  return keywords;
}

}  // namespace

std::vector<std::string> serviceKeywords(const std::string& service) {
  std::string home = environment("HOME");
  std::string userFile = environment("PGSERVICEFILE");
  // With neither PGSERVICEFILE nor HOME set, the user file is skipped.
  if (userFile.empty() && !home.empty()) userFile = home + "/.pg_service.conf";
  std::string systemDirectory = environment("PGSYSCONFDIR");
  if (systemDirectory.empty()) systemDirectory = kSystemServiceDirectory;
  bool found = false;
  std::vector<std::string> keywords;
  if (!userFile.empty()) keywords = sectionKeywords(userFile, service, found);
  if (!found) keywords = sectionKeywords(systemDirectory + "/pg_service.conf", service, found);
  return keywords;
}

std::vector<ConnectionOption> addedConnectionOptions(const std::string& connection,
                                                     int waitSeconds) {
  std::string service = environment("PGSERVICE");
  std::vector<std::string> set = stringKeywords(connection, service);
  if (!service.empty()) {
    std::vector<std::string> fromService = serviceKeywords(service);
    set.insert(set.end(), fromService.begin(), fromService.end());
  }
  if (!environment("PGCONNECT_TIMEOUT").empty()) set.emplace_back("connect_timeout");
  if (!environment("PGGSSENCMODE").empty()) set.emplace_back("gssencmode");
  // GSSAPI encryption is asked for only when the installation says so: tried by default, it
  // costs a round trip of its own on every TCP connection.
  const std::vector<ConnectionOption> ours = {
      {"gssencmode", "disable"},
      {"connect_timeout", "5"},
      {"keepalives_idle", "10"},
      {"keepalives_interval", "5"},
      {"keepalives_count", "3"},
      {"tcp_user_timeout", std::to_string(std::max(waitSeconds, 1) * 1000)}};
  // tcp_user_timeout is in milliseconds, with waitSeconds below 1 taken as 1: 0 gives "1000" and
  // 30 gives "30000".
  std::vector<ConnectionOption> added;
  for (const ConnectionOption& o : ours) {
    // An option is added only when its keyword appears nowhere in set. For example, "host=h
    // connect_timeout=2" keeps the 5-second connect_timeout out.
    if (std::find(set.begin(), set.end(), o.keyword) == set.end()) added.push_back(o);
  }
  return added;
}

std::string withoutPassword(std::string text) {
  // key=value form: the value runs to the next blank, or is quoted.
  for (size_t at = text.find("password"); at != std::string::npos;
       at = text.find("password", at + 1)) {
    // at + 8 skips the 8 letters of "password", and blanks may come before '='. Any occurrence is
    // checked, even inside a longer word, but one not followed by '=' is left as it is.
    size_t equals = text.find_first_not_of(' ', at + 8);
    if (equals == std::string::npos || text[equals] != '=') continue;
    size_t start = text.find_first_not_of(' ', equals + 1);
    if (start == std::string::npos) break;
    size_t end = start;
    // A quoted value runs to the closing quote, with a backslash skipping the next character. end
    // takes in the closing quote, so the quotes are replaced with the value.
    if (text[start] == '\'') {
      for (end = start + 1; end < text.size() && text[end] != '\''; ++end) {
        if (text[end] == '\\') ++end;
      }
      end = std::min(end + 1, text.size());
    } else {
      // An unquoted value ends at a blank, at '&' (a URI query's separator) or at the end of the
      // text.
      end = std::min(text.find_first_of(" &", start), text.size());
    }
    text.replace(start, end - start, "***");
  }
  // A URI's user:password@host.
  for (size_t scheme = text.find("://"); scheme != std::string::npos;
       scheme = text.find("://", scheme + 3)) {
    size_t authority = scheme + 3;
    size_t at = text.find('@', authority);
    size_t slash = text.find_first_of("/? ", authority);
    // When there is no '@', or a '/', '?' or blank comes before it, this scheme has no user part.
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) continue;
    size_t colon = text.find(':', authority);
    if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
  }
  return text;
}

}  // namespace talmidor
