#include "store/data_place.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/files.h"

namespace talmidor {

namespace {

// Only these two schemes are taken as addresses; any other string is read as key=value pairs.
constexpr std::string_view kUriPrefixes[] = {"postgresql://", "postgres://"};

bool isUri(const std::string& connection) {
  for (std::string_view prefix : kUriPrefixes) {
    // A prefix longer than the string simply compares unequal, so short strings need no check.
    if (connection.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// One key=value pair of a connection string as written: where it starts and ends, its key
// and its value with quotes and escapes undone.
struct Pair {
  size_t begin = 0, end = 0;
  std::string key, value;
};

// Splits a key=value list: blanks may stand around '=', a value in single quotes may hold blanks,
// and a backslash keeps the next character. For "host = db password='a b\'c'" this gives host=db
// and password=a b'c, with begin and end spanning each pair as written.
std::vector<Pair> keyValuePairs(const std::string& s) {
  std::vector<Pair> pairs;
  size_t i = 0;
  auto blank = [&](size_t at) { return at < s.size() && (s[at] == ' ' || s[at] == '\t'); };
  while (i < s.size()) {
    while (blank(i)) ++i;
    if (i >= s.size()) break;
    Pair p;
    p.begin = i;
    while (i < s.size() && s[i] != '=' && !blank(i)) p.key += s[i++];
    while (blank(i)) ++i;
    // A key with no '=' still makes a pair: "host db" reads as host=db.
    if (i < s.size() && s[i] == '=') ++i;
    while (blank(i)) ++i;
    if (i < s.size() && s[i] == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        p.value += s[i];
      }
      // Steps over the closing quote; an unclosed quote runs to the end of the string.
      if (i < s.size()) ++i;
    } else {
      for (; i < s.size() && !blank(i); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        p.value += s[i];
      }
    }
    // End is just past the value, so cutting begin..end removes the pair but leaves the blanks
    // around it.
    p.end = i;
    pairs.push_back(std::move(p));
  }
  return pairs;
}

struct Target {
  std::string host, port, database;
};

// host, port and database of a postgresql:// address: [user[:password]@][host][:port][/db][?..]
Target uriTarget(const std::string& uri) {
  Target t;
  size_t start = uri.find("://") + 3;
  size_t pathAt = uri.find_first_of("/?", start);
  // The authority is everything up to the first '/' or '?': user info, host and port.
  std::string authority = uri.substr(start, pathAt == std::string::npos ? pathAt : pathAt - start);
  // The last '@' ends the user info, so an '@' inside a password does not end up in the host.
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  size_t colon = authority.rfind(':');
  // A colon with a ']' after it lies inside a bracketed IPv6 host: "[::1]:5432" gives port 5432,
  // while "[::1]" gives no port.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    t.port = authority.substr(colon + 1);
    authority.erase(colon);
  }
  t.host = authority;
  if (pathAt != std::string::npos && uri[pathAt] == '/') {
    size_t q = uri.find('?', pathAt);
    t.database = uri.substr(pathAt + 1, q == std::string::npos ? q : q - pathAt - 1);
  }
  if (size_t q = uri.find('?'); q != std::string::npos) {
    std::string query = uri.substr(q + 1);
    // Using <= lets an empty last item be looked at; the break on a missing '&' ends the loop.
    for (size_t i = 0; i <= query.size();) {
      size_t amp = query.find('&', i);
      std::string item = query.substr(i, amp == std::string::npos ? amp : amp - i);
      size_t eq = item.find('=');
      std::string key = item.substr(0, eq),
                  value = eq == std::string::npos ? "" : item.substr(eq + 1);
      if (key == "host" || key == "hostaddr") t.host = value;
      if (key == "port") t.port = value;
      if (key == "dbname") t.database = value;
      if (amp == std::string::npos) break;
      i = amp + 1;
    }
  }
  return t;
}

Target connectionTarget(const std::string& connection) {
  Target t;
  if (isUri(connection)) {
    t = uriTarget(connection);
  } else {
    for (const Pair& p : keyValuePairs(connection)) {
      // In a key=value list, host wins over hostaddr in either order, since hostaddr only fills an
      // empty host; in an address, the later parameter wins.
      if (p.key == "host" || (p.key == "hostaddr" && t.host.empty())) t.host = p.value;
      if (p.key == "port") t.port = p.value;
      if (p.key == "dbname") t.database = p.value;
    }
  }
  auto orEnvironment = [](std::string& value, const char* name) {
    const char* set = std::getenv(name);
    if (value.empty() && set != nullptr) value = set;
    // The marker fills a value that neither the string nor the environment gave, so the
    // description never shows an empty field.
    if (value.empty()) value = "(default)";
  };
  orEnvironment(t.host, "PGHOST");
  orEnvironment(t.port, "PGPORT");
  orEnvironment(t.database, "PGDATABASE");
  return t;
}

std::string withoutUriPassword(std::string uri) {
  size_t start = uri.find("://") + 3;
  size_t end = uri.find_first_of("/?", start);
  size_t at = uri.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at != std::string::npos && at >= start) {
    // Only a colon before the '@' separates a password; a colon after it belongs to the port.
    size_t colon = uri.find(':', start);
    if (colon != std::string::npos && colon < at) uri.erase(colon, at - colon);
  }
  // password=... among the parameters after "?".
  size_t q = uri.find('?');
  if (q == std::string::npos) return uri;
  std::string head = uri.substr(0, q), kept;
  std::string query = uri.substr(q + 1);
  for (size_t i = 0; i <= query.size();) {
    size_t amp = query.find('&', i);
    std::string item = query.substr(i, amp == std::string::npos ? amp : amp - i);
    // Empty items, from "&&" or a trailing '&', are dropped along with the password.
    if (item.compare(0, 9, "password=") != 0 && !item.empty()) {
      kept += (kept.empty() ? "" : "&") + item;
    }
    if (amp == std::string::npos) break;
    i = amp + 1;
  }
  // When nothing is kept, the '?' goes too.
  return kept.empty() ? head : head + "?" + kept;
}

std::string schemaOrDefault(const std::string& schema) {
  return schema.empty() ? "talmidor" : schema;
}

}  // namespace

std::string describeConnectionTarget(const std::string& connection) {
  Target t = connectionTarget(connection);
  return "host " + t.host + " port " + t.port + " database " + t.database;
}

// For "host=h password=secret dbname=d" the pair's span is cut, giving "host=h  dbname=d", and the
// doubled blank is then collapsed to give "host=h dbname=d".
std::string connectionWithoutPassword(const std::string& connection) {
  if (isUri(connection)) return withoutUriPassword(connection);
  std::string out;
  size_t from = 0;
  for (const Pair& p : keyValuePairs(connection)) {
    if (p.key != "password") continue;
    out += connection.substr(from, p.begin - from);
    from = p.end;
  }
  out += connection.substr(from);
  // The blanks where a pair was taken out.
  std::string tidy;
  for (char c : out) {
    // Only spaces are collapsed and trimmed; tabs left around a removed pair stay.
    if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
    tidy += c;
  }
  while (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
  return tidy;
}

// Returns false only when the mark cannot be read. Lines without '=', such as the comments and the
// [Dades] header, are skipped; a repeated key keeps its last value, except Fitxer, where each line
// adds a name.
bool readDataPlace(const std::string& root, DataPlace& place) {
  std::string bytes;
  if (readRegularFile(root + kDataPlaceMark, bytes) != FileRead::ok) return false;
  // Reset first, so a field missing from the file ends up empty instead of keeping the caller's
  // value.
  place = DataPlace();
  size_t i = 0;
  while (i < bytes.size()) {
    // Both '\r' and '\n' end a line; CRLF leaves an empty line between them, which is skipped
    // because it has no '='.
    size_t end = bytes.find_first_of("\r\n", i);
    std::string line = bytes.substr(i, end == std::string::npos ? end : end - i);
    i = end == std::string::npos ? bytes.size() : end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Motor") place.where.engine = value;
    if (key == "Servidor") place.where.connection = value;
    if (key == "Esquema") place.where.schema = value;
    if (key == "Des de") place.since = value;
    if (key == "Fitxer") place.names.push_back(value);
  }
  return true;
}

bool writeDataPlace(const std::string& root, const DataPlace& place) {
  std::string text =
      "; Where this installation's data files are, as keyedfile migrate left them: the "
      "programs\n; refuse to make fresh, empty data files anywhere else. Kelo.ini [Dades] "
      "says the same.\n[Dades]\n";
  text += "Motor=" + place.where.engine + "\n";
  // Connection and schema are written only for a server engine, and the connection goes through
  // connectionWithoutPassword before it is written.
  if (engineKind(place.where.engine) == EngineKind::Server) {
    text += "Servidor=" + connectionWithoutPassword(place.where.connection) + "\n";
    text += "Esquema=" + schemaOrDefault(place.where.schema) + "\n";
  }
  text += "Des de=" + place.since + "\n";
  for (const std::string& name : place.names) text += "Fitxer=" + name + "\n";
  return replaceFile(root + kDataPlaceMark, text, kSharedFileMode);
}

std::string describeDataPlace(const std::string& root, const StoreChoice& where) {
  if (engineKind(where.engine) == EngineKind::Server) {
    return "the PostgreSQL server " + describeConnectionTarget(where.connection) + ", schema " +
           schemaOrDefault(where.schema);
  }
  return "the SQLite files in " + root + "DADES";
}

std::string dataPlaceConflict(const std::string& root, const StoreChoice& choice) {
  DataPlace place;
  // With no readable mark there is no conflict.
  if (!readDataPlace(root, place)) return "";
  EngineKind there = engineKind(place.where.engine);
  EngineKind here = engineKind(choice.engine);
  bool same = there == here;
  // Two server places match when their schemas (empty counting as talmidor) and their databases
  // are equal; host and port are not compared, so the same database reached by another address
  // counts as the same place.
  if (same && there == EngineKind::Server) {
    same = schemaOrDefault(place.where.schema) == schemaOrDefault(choice.schema) &&
           connectionTarget(place.where.connection).database ==
               connectionTarget(choice.connection).database;
  }
  return same ? "" : describeDataPlace(root, place.where);
}

}  // namespace talmidor
