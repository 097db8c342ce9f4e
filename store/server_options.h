#pragma once
// What the connection adds to the installation's connection string, and how a refused
// connection is told without anything secret in the text.

#include <string>
#include <vector>

namespace talmidor {

struct ConnectionOption {
  std::string keyword, value;
};

// The timeouts and keepalives that keep a call from waiting without a limit, each only when
// the installation did not set it: not in the connection string, not in the service the
// string (or PGSERVICE) names, not in the environment. waitSeconds bounds how long sent data
// may stay unacknowledged (tcp_user_timeout).
std::vector<ConnectionOption> addedConnectionOptions(const std::string& connection,
                                                     int waitSeconds);

// The keywords a service's section sets in the first service file that has it: PGSERVICEFILE
// or ~/.pg_service.conf, then PGSYSCONFDIR's (or the system's) pg_service.conf.
std::vector<std::string> serviceKeywords(const std::string& service);

// The text with the value of every password written in it replaced by "***": in the
// key=value form and in a URI's user:password@ part.
std::string withoutPassword(std::string text);

}  // namespace talmidor
