#pragma once
// Which engine holds the data files: SQLite beside the program (the default), or a PostgreSQL
// server for installations whose operators work at several machines. The installation says so
// in its settings; TALMIDOR_STORE in the environment overrides them for tests and tools:
// "sqlite", or "postgresql:" followed by a libpq connection string, with the schema in
// TALMIDOR_STORE_SCHEMA. Until something is selected, the record manager uses what the
// environment says (SQLite without it).

#include <cstdint>
#include <string>

namespace talmidor {

// How long the program tries to connect again after losing the server while it held nothing
// there, unless the installation says otherwise.
inline constexpr int kDefaultReconnectSeconds = 30;

struct StoreChoice {
  std::string engine;      // empty or "SQLite": SQLite; "PostgreSQL": the server (any case)
  std::string connection;  // libpq connection string, without a password
  std::string schema;      // the installation's schema on the server
  std::string dataRoot;    // names on the server are relative to it
  int waitSeconds = 0;     // how long an answer is waited for; 0: kDefaultServerWaitSeconds
  // How long a lost connection is tried again when nothing was held on it; 0: never.
  int reconnectSeconds = kDefaultReconnectSeconds;
};

// How long the program waits for the server's answer to a statement before it counts the
// connection as lost (95), unless the installation says otherwise.
inline constexpr int kDefaultServerWaitSeconds = 10;

// What the store tells about a wait for the server: an answer has been waited for a second
// (Started), and each further second (Still); the lost connection has been tried again for a
// second, told about every tenth of a second while it goes on (Reconnecting); the wait
// ended, answered, connected again or not (Over). The hook answers false to give up the wait
// (the operator pressed Esc): the connection then counts as lost.
enum class ServerWait { Started, Still, Reconnecting, Over };
using ServerWaitHook = bool (*)(ServerWait);
// The program's way of showing such a wait (a message while it lasts); none by default. An
// explicit wait for another user's lock is not told.
void setServerWaitHook(ServerWaitHook hook);
// Why the last selection of the server failed (server, port and reason, no password), for
// the administrator's tools; empty when it did not fail.
std::string serverFailure();

// What an engine name (Kelo.ini's Motor, in any case) stands for.
enum class EngineKind { Sqlite, Server, Unknown };
EngineKind engineKind(const std::string& engine);
// The server's client library, which the server engine loads when it first connects.
inline constexpr const char* kServerClientLibrary = "libpq.so.5";

// The choice the environment makes of the installation's: TALMIDOR_STORE and
// TALMIDOR_STORE_SCHEMA replace engine, connection and schema when set.
StoreChoice storeChoiceWithEnvironment(StoreChoice installation);

// Selects the engine (connecting to the server, which makes the schema and its catalogue when
// they are missing). 0; 1 for an unknown engine; 95 when the server cannot be reached; 46
// when the schema cannot be made. A failed selection leaves a server engine whose every call
// answers 95.
int16_t selectStoreEngine(const StoreChoice& choice);
// Whether something was selected in this process, and what (engine, connection, schema, root).
bool storeEngineSelected();
const StoreChoice& selectedStoreChoice();
// Drops the selection and the server connection: the state of a fresh process, for tests.
void resetStoreEngine();

// The name on the server of the data file at path (relative to the data root, case-folded).
std::string serverFileName(const std::string& path);

// Whether the engine in use (chosen now when nothing was yet) is the server's, and the round
// trips made to the server so far.
bool serverEngineInUse();
uint64_t serverRoundTrips();

}  // namespace talmidor
