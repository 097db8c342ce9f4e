/*
 * Before any change, grantOperatorRights checks three things: that the role exists, that it is not
 * the running role, and that the running role owns the selected schema. It then sends one
 * BEGIN…COMMIT script. The script revokes everything the role held on the schema, its tables, its
 * sequences and its default privileges. It then grants schema usage and the four record rights,
 * both on existing tables and through default privileges on tables the running role creates later.
 * Each refusal fills problem and returns a status.
 */
#include "store/server_roles.h"

#include "store/record_manager.h"
#include "store/server_connection.h"

namespace talmidor {

namespace {

// Who runs this and who owns the schema; false when the schema is not there.
int16_t schemaOwner(ServerConnection& c, std::string& running, std::string& owner) {
  ServerResult r;
  // The query always yields one row: the subquery gives NULL when no schema has that name, and any
  // nonzero status from run is passed straight back.
  if (int16_t s = c.run("SELECT current_user::text, (SELECT pg_get_userbyid(nspowner)::text"
                        " FROM pg_namespace WHERE nspname = $1::text)",
                        {ServerParam::text(c.schemaName())}, r)) {
    return s;
  }
  running = std::string(r.bytes(0, 0));
  // A missing schema leaves owner empty, so the ownership check below refuses with the
  // access-denied status.
  owner = r.isNull(0, 1) ? "" : std::string(r.bytes(0, 1));
  return kStatusOk;
}

}  // namespace

int16_t grantOperatorRights(const std::string& role, std::string& problem) {
  ServerConnection& c = serverConnection();
  // This is checked before any query, so an absent server gives the server-lost status with a
  // readable problem.
  if (!c.connected()) {
    problem = "the data server cannot be reached";
    return kStatusServerLost;
  }
  ServerResult found;
  if (int16_t s = c.run("SELECT 1 FROM pg_roles WHERE rolname = $1::text",
                        {ServerParam::text(role)}, found)) {
    problem = "the server's roles could not be read (" + std::to_string(s) + ")";
    return s;
  }
  // No row back means no role of that name, which createuser must make first.
  if (found.rows() == 0) {
    problem = "the role \"" + role + "\" does not exist on the server: make it first (createuser)";
    return kStatusInvalidOperation;
  }
  std::string running, owner;
  if (int16_t s = schemaOwner(c, running, owner)) return s;
  // Otherwise the REVOKE ALL statements below would be aimed at the schema's owner itself.
  if (role == running) {
    problem = "the operators' role \"" + role +
              "\" is the role server-init runs as: the operators need a role of their own";
    return kStatusInvalidOperation;
  }
  if (owner != running) {
    problem = "schema \"" + c.schemaName() + "\" belongs to role \"" + owner + "\", not to \"" +
              running + "\": run server-init as the schema's owner";
    return kStatusAccessDenied;
  }
  const std::string s = c.schema(), r = quoteIdentifier(role);
  const std::string records = "SELECT, INSERT, UPDATE, DELETE";
  // Taken back first, so that the role ends with these rights and no others.
  std::string sql =
      "BEGIN; REVOKE ALL ON SCHEMA " + s + " FROM " + r + "; REVOKE ALL ON ALL TABLES IN SCHEMA " +
      s + " FROM " + r + "; REVOKE ALL ON ALL SEQUENCES IN SCHEMA " + s + " FROM " + r +
      "; ALTER DEFAULT PRIVILEGES IN SCHEMA " + s + " REVOKE ALL ON TABLES FROM " + r +
      "; GRANT USAGE ON SCHEMA " + s + " TO " + r + "; GRANT " + records +
      " ON ALL TABLES IN SCHEMA " + s + " TO " + r + "; ALTER DEFAULT PRIVILEGES IN SCHEMA " + s +
      " GRANT " + records + " ON TABLES TO " + r + "; COMMIT";
  // BEGIN and COMMIT make the revokes and grants land together or not at all.
  if (int16_t status = c.script(sql)) {
    problem = "the rights could not be given (status " + std::to_string(status) +
              ", server state " + c.lastState() + "); nothing was changed";
    // After a failed statement the server leaves the transaction aborted, and ROLLBACK ends it so
    // the connection stays usable. With the server lost there is no session to roll back.
    if (status != kStatusServerLost) c.script("ROLLBACK");
    return status;
  }
  return kStatusOk;
}

}  // namespace talmidor
