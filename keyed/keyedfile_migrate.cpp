/*
 * Runs "keyedfile migrate": it works out which PostgreSQL server and schema to use and builds a
 * MigrationPlan in one direction or the other, then hands it to migrateInstallation. The server is
 * taken first from Kelo.ini's settings, then from TALMIDOR_STORE when that names a server, then
 * from the --server and --schema flags, with later sources overriding earlier ones. The plan's
 * configure callback rewrites Kelo.ini's [Dades] section for the target. Any refusal before the
 * move leaves the installation untouched.
 */
#include "keyed/keyedfile_migrate.h"

#include <cstdio>
#include <ctime>

#include "config/ini.h"
#include "config/installation.h"
#include "platform/paths.h"
#include "store/data_place.h"
#include "store/migration.h"
#include "store/record_manager.h"
#include "store/schema_name.h"

namespace talmidor {

namespace {

// The exit status for bad arguments or an unusable schema name.
constexpr int kUsageError = 64;

// The moment of the move: the folder name's stamp and the mark's date.
void now(std::string& stamp, std::string& since) {
  // Both strings come from the same instant, so the folder stamp and the mark's date always agree.
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  // The stamp is digits only (year, month and day, a dash, then hour, minute and second), which is
  // usable in a folder name.
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  stamp = text;
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  since = text;
}

// The Given flags tell an explicit value apart from an empty default, so that an explicit value
// overrides the environment.
struct Arguments {
  std::string root, to, server, schema;
  bool serverGiven = false, schemaGiven = false;
};

bool parseArguments(const std::vector<std::string>& args, Arguments& a) {
  // args[0] is "migrate" and args[1] is ROOT, followed by flag-value pairs. A count under 4, or an
  // odd count such as a trailing "--schema" with no value, is a usage error.
  if (args.size() < 4 || args.size() % 2 != 0) return false;
  a.root = args[1];
  // A repeated flag takes its last value; an unknown flag refuses the whole line.
  for (size_t i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == "--to") {
      a.to = args[i + 1];
    } else if (args[i] == "--server") {
      a.server = args[i + 1];
      a.serverGiven = true;
    } else if (args[i] == "--schema") {
      a.schema = args[i + 1];
      a.schemaGiven = true;
    } else {
      return false;
    }
  }
  // A missing --to leaves to empty, which is refused here.
  return a.to == "postgresql" || a.to == "sqlite";
}

// The Kelo.ini lines that point the installation at the target.
std::vector<std::pair<std::string, std::string>> settingsFor(const StoreChoice& target) {
  // Any engine that is not a server gets only Motor=SQLite. For a server, the password is removed
  // before the connection string is written to Kelo.ini.
  if (engineKind(target.engine) != EngineKind::Server) return {{"Motor", "SQLite"}};
  return {{"Motor", "PostgreSQL"},
          {"Servidor", connectionWithoutPassword(target.connection)},
          {"Esquema", target.schema}};
}

}  // namespace

int migrateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Arguments a;
  if (!parseArguments(args, a)) {
    err << "usage: keyedfile migrate ROOT --to postgresql|sqlite [--server CONNINFO] "
           "[--schema NAME]\n";
    return kUsageError;
  }
  std::string root = hostPath(a.root);
  // The trailing slash lets file names be appended straight onto root.
  if (root.empty() || root.back() != '/') root += '/';
  const std::string kelo = hostPath(root + "Kelo.ini");
  InstallationSettings settings = readInstallationSettings(root);
  StoreChoice server{"PostgreSQL", settings.dataServer, settings.dataSchema, root};
  // TALMIDOR_STORE counts here only when it names a server.
  StoreChoice environment = storeChoiceWithEnvironment(server);
  if (engineKind(environment.engine) == EngineKind::Server) {
    server.connection = environment.connection;
  }
  server.schema = environment.schema;
  if (a.serverGiven) server.connection = a.server;
  if (a.schemaGiven) server.schema = a.schema;
  // With no schema from any source, "talmidor" is used.
  if (server.schema.empty()) server.schema = "talmidor";
  // A bad schema name is refused with 64 before anything is moved.
  if (std::string problem = schemaNameProblem(server.schema); !problem.empty()) {
    err << "keyedfile: migrate: " << problem << "; nothing was moved: give another with --schema\n";
    return kUsageError;
  }
  MigrationPlan plan;
  plan.root = root;
  // SQLite needs only the root, so its connection and schema stay empty.
  const StoreChoice sqlite{"SQLite", "", "", root};
  const bool toServer = a.to == "postgresql";
  plan.source = toServer ? sqlite : server;
  plan.target = toServer ? server : sqlite;
  now(plan.stamp, plan.since);
  // The lambda captures plan and kelo by reference, which is valid because migrateInstallation
  // calls it before this function returns.
  plan.configure = [&] { return replaceIniSection(kelo, "Dades", settingsFor(plan.target)); };
  // The failing step's status becomes the exit status, and the message names the place the data
  // still occupy.
  if (int16_t s = migrateInstallation(plan, out, err)) {
    err << "keyedfile: migrate " << root << ": status " << s << "; the installation stays on "
        << describeDataPlace(root, plan.source) << "\n";
    return s;
  }
  out << "the data files are on " << describeDataPlace(root, plan.target) << "; " << kelo
      << " [Dades] says so\n";
  // The connection differs from its password-less form only when it held a password, which
  // Kelo.ini never receives.
  if (toServer && connectionWithoutPassword(server.connection) != server.connection) {
    out << "the password was not written into Kelo.ini: give each operator's account a "
           "~/.pgpass (or PGPASSFILE) with it\n";
  }
  return 0;
}

}  // namespace talmidor
