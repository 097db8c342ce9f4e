#include "store/engine_selection.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "store/record_manager.h"
#include "store/server_connection.h"
#include "store/server_engine.h"
#include "store/sqlite_engine.h"

namespace talmidor {

namespace {

constexpr std::string_view kServerPrefix = "postgresql:";

SqliteEngine sqliteEngine;
ServerEngine serverEngine;

struct Selection {
  bool selected = false;
  bool onServer = false;
  StoreChoice choice;
};
Selection selection;

std::string lowerCase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

StoreChoice storeChoiceWithEnvironment(StoreChoice installation) {
  const char* store = std::getenv("TALMIDOR_STORE");
  if (store != nullptr && *store != '\0') {
    std::string value = store;
    if (lowerCase(value.substr(0, kServerPrefix.size())) == kServerPrefix) {
      installation.engine = "PostgreSQL";
      installation.connection = value.substr(kServerPrefix.size());
    } else {
      installation.engine = value;
      installation.connection.clear();
    }
  }
  const char* schema = std::getenv("TALMIDOR_STORE_SCHEMA");
  if (schema != nullptr && *schema != '\0') installation.schema = schema;
  return installation;
}

EngineKind engineKind(const std::string& engine) {
  const std::string name = lowerCase(engine);
  if (name.empty() || name == "sqlite") return EngineKind::Sqlite;
  return name == "postgresql" ? EngineKind::Server : EngineKind::Unknown;
}

int16_t selectStoreEngine(const StoreChoice& choice) {
  const EngineKind kind = engineKind(choice.engine);
  const bool server = kind == EngineKind::Server;
  ServerConnection& connection = serverConnection();
  bool sameServer = selection.selected && selection.onServer && server &&
                    selection.choice.connection == choice.connection &&
                    selection.choice.schema == choice.schema && connection.connected();
  selection.selected = true;
  selection.choice = choice;
  serverEngine.setDataRoot(choice.dataRoot);
  if (kind == EngineKind::Sqlite) {
    selection.onServer = false;
    connection.close();
    return kStatusOk;
  }
  // Anything else is refused, and leaves an engine that refuses every call.
  selection.onServer = true;
  if (sameServer) return kStatusOk;
  if (!server) {
    connection.close();
    return kStatusInvalidOperation;
  }
  int seconds = choice.waitSeconds > 0 ? choice.waitSeconds : kDefaultServerWaitSeconds;
  connection.setAnswerLimit(std::chrono::seconds(seconds));
  connection.setReconnectLimit(std::chrono::seconds(std::max(choice.reconnectSeconds, 0)));
  return connection.connect(choice.connection, choice.schema);
}

void setServerWaitHook(ServerWaitHook hook) {
  serverConnection().setWaitHook(hook);
}

std::string serverFailure() {
  return serverConnection().failure();
}

std::string serverFileName(const std::string& path) {
  return serverEngine.nameOf(path);
}

bool storeEngineSelected() {
  return selection.selected;
}

const StoreChoice& selectedStoreChoice() {
  return selection.choice;
}

void resetStoreEngine() {
  serverConnection().close();
  selection = Selection();
  serverEngine.setDataRoot("");
}

bool serverEngineInUse() {
  storeEngine();
  return selection.onServer;
}

uint64_t serverRoundTrips() {
  return serverConnection().roundTrips();
}

StoreEngine& storeEngine() {
  if (!selection.selected) selectStoreEngine(storeChoiceWithEnvironment({}));
  if (selection.onServer) return serverEngine;
  return sqliteEngine;
}

}  // namespace talmidor
