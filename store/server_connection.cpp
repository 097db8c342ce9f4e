#include "store/server_connection.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "store/process_state.h"
#include "store/record_manager.h"

namespace talmidor {

namespace {

// Type identifiers of the parameters (the server's built-in types).
constexpr unsigned kByteaType = 17;
constexpr unsigned kInt8Type = 20;
constexpr unsigned kInt4Type = 23;
constexpr unsigned kTextType = 25;

int16_t statusOfState(const std::string& state) {
  if (state == "40P01") return kStatusRecordLocked;  // deadlock
  if (state == "55P03") return kStatusFileLocked;    // a writer held the file past the timeout
  if (state == "23505") return kStatusDuplicateKey;
  if (state == "42501" || state == "3F000") return kStatusAccessDenied;
  if (state == "42P01") return kStatusNotADataFile;
  if (state.rfind("53", 0) == 0) return kStatusDiskFull;
  return kStatusIoError;
}

}  // namespace

ServerConnection& serverConnection() {
  return storeProcessState().serverConnection;
}

std::string quoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

ServerResult::~ServerResult() {
  PQclear(result_);
}

void ServerResult::reset(pg_result* result) {
  PQclear(result_);
  result_ = result;
}

int ServerResult::rows() const {
  return result_ ? PQntuples(result_) : 0;
}

bool ServerResult::isNull(int row, int column) const {
  return PQgetisnull(result_, row, column) != 0;
}

std::string_view ServerResult::bytes(int row, int column) const {
  return {PQgetvalue(result_, row, column), static_cast<size_t>(PQgetlength(result_, row, column))};
}

int64_t ServerResult::number(int row, int column) const {
  std::string_view b = bytes(row, column);
  uint64_t v = 0;
  for (char c : b) v = (v << 8) | static_cast<uint8_t>(c);
  switch (b.size()) {
    case 1:
      return static_cast<int64_t>(v);
    case 2:
      return static_cast<int16_t>(v);
    case 4:
      return static_cast<int32_t>(v);
    default:
      return static_cast<int64_t>(v);
  }
}

int16_t ServerConnection::connect(const std::string& conninfo, const std::string& schema) {
  close();
  lost_ = false;
  // Kept when unchanged: a reconnection after a fork runs while parameters still point at it.
  std::string name = schema.empty() ? "talmidor" : schema;
  if (name != schema_) {
    schema_ = name;
    quotedSchema_ = quoteIdentifier(schema_);
  }
  // The administrator sees which installation a connection serves.
  std::string application = "talmidor/" + schema_;
  // Ours first: what the installation's connection string says wins.
  // GSSAPI encryption is asked for only when the connection string says so: tried by default,
  // it costs a round trip of its own on every TCP connection.
  const char* keywords[] = {
      "connect_timeout",  "keepalives_idle",  "keepalives_interval",
      "keepalives_count", "tcp_user_timeout", "application_name",
      "gssencmode",       "dbname",           nullptr,
  };
  const char* values[] = {
      "5", "10", "5", "3", "15000", application.c_str(), "disable", conninfo.c_str(), nullptr};
  conn_ = PQconnectdbParams(keywords, values, 1);
  owner_ = ::getpid();
  connection_ = conninfo;
  ++roundTrips_;
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    close();
    return kStatusServerLost;
  }
  return initializeSchema(*this);
}

bool ServerConnection::ownConnection() {
  if (conn_ == nullptr || owner_ == ::getpid()) return true;
  conn_ = nullptr;  // the parent's, never closed from here
  std::string schema = schema_;
  return connect(connection_, schema) == kStatusOk;
}

void ServerConnection::close() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
  prepared_.clear();
  inTransaction = false;
}

bool ServerConnection::readyToSend() {
  state_.clear();
  if (!ownConnection()) lost_ = true;
  if (conn_ == nullptr || lost_) lost_ = true;
  return !lost_;
}

int16_t ServerConnection::run(const std::string& sql, const std::vector<ServerParam>& params,
                              ServerResult& out) {
  out.reset(nullptr);
  if (!readyToSend()) return kStatusServerLost;
  size_t n = params.size();
  std::vector<unsigned> types(n);
  std::vector<const char*> values(n);
  std::vector<int> lengths(n), formats(n, 1);
  std::vector<std::array<char, 8>> numbers(n);
  // The parameter types are part of the prepared statement, so they are part of its name.
  std::string signature = sql;
  signature += '\0';
  for (size_t i = 0; i < n; ++i) {
    const ServerParam& p = params[i];
    switch (p.kind) {
      case ServerParam::Kind::Bytes:
      case ServerParam::Kind::Text:
        types[i] = p.kind == ServerParam::Kind::Text ? kTextType : kByteaType;
        values[i] = p.bytes.data() ? p.bytes.data() : "";
        lengths[i] = static_cast<int>(p.bytes.size());
        break;
      case ServerParam::Kind::Int4:
      case ServerParam::Kind::Int8: {
        bool four = p.kind == ServerParam::Kind::Int4;
        int size = four ? 4 : 8;
        uint64_t v = static_cast<uint64_t>(p.number);
        for (int b = 0; b < size; ++b) {
          numbers[i][static_cast<size_t>(b)] = static_cast<char>(v >> (8 * (size - 1 - b)));
        }
        types[i] = four ? kInt4Type : kInt8Type;
        values[i] = numbers[i].data();
        lengths[i] = size;
        break;
      }
      case ServerParam::Kind::Null:
        types[i] = kByteaType;
        values[i] = nullptr;
        break;
    }
    signature += static_cast<char>('a' + (types[i] & 0x1F));
  }
  ++roundTrips_;
  int count = static_cast<int>(n);
  Clock::time_point sent = Clock::now();
  auto known = prepared_.find(signature);
  if (known != prepared_.end() || prepared_.size() >= kMostPreparedStatements) {
    // Prepared before, or run unprepared once the connection holds as many as it may.
    int sentWhole = known != prepared_.end()
                        ? PQsendQueryPrepared(conn_, known->second.c_str(), count, values.data(),
                                              lengths.data(), formats.data(), 1)
                        : PQsendQueryParams(conn_, sql.c_str(), count, types.data(), values.data(),
                                            lengths.data(), formats.data(), 1);
    return finish(sentWhole == 1 ? answer(sent) : nullptr, out);
  }
  // The first use of a statement: Parse under a name, then Bind and Execute, in one pipeline
  // and so in one round trip, the same messages an unnamed statement costs.
  std::string name = std::to_string(prepared_.size() + 1);
  name.insert(name.begin(), 't');
  if (PQenterPipelineMode(conn_) != 1 ||
      PQsendPrepare(conn_, name.c_str(), sql.c_str(), count, types.data()) != 1 ||
      PQsendQueryPrepared(conn_, name.c_str(), count, values.data(), lengths.data(), formats.data(),
                          1) != 1 ||
      PQpipelineSync(conn_) != 1) {
    PQexitPipelineMode(conn_);
    return finish(nullptr, out);
  }
  // Each statement's result is followed by a null one, then comes the end of the pipeline; a
  // lost connection ends the results early.
  awaitAnswer(sent);
  std::vector<pg_result*> results;
  bool synced = false;
  for (int nulls = 0; nulls < 2;) {
    pg_result* r = PQgetResult(conn_);
    if (r == nullptr) {
      ++nulls;
      if (PQstatus(conn_) == CONNECTION_BAD) break;
      continue;
    }
    nulls = 0;
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      synced = true;
      break;
    }
    results.push_back(r);
  }
  noteAnswerTime(sent);
  if (!synced || PQexitPipelineMode(conn_) != 1) {
    // Whatever is left of the exchange cannot be matched with a statement any more.
    for (pg_result* r : results) PQclear(r);
    lost_ = true;
    inTransaction = false;
    return kStatusServerLost;
  }
  bool parsed = !results.empty() && PQresultStatus(results[0]) == PGRES_COMMAND_OK;
  if (parsed) prepared_.emplace(std::move(signature), std::move(name));
  // A failed Parse reports its error; the Execute behind it was skipped.
  pg_result* reply = nullptr;
  if (parsed && results.size() > 1) reply = results[1];
  if (!parsed && !results.empty()) reply = results[0];
  for (pg_result* r : results) {
    if (r != reply) PQclear(r);
  }
  return finish(reply, out);
}

int16_t ServerConnection::script(const std::string& sql) {
  if (!readyToSend()) return kStatusServerLost;
  ++roundTrips_;
  ServerResult ignored;
  Clock::time_point sent = Clock::now();
  if (PQsendQuery(conn_, sql.c_str()) != 1) return finish(nullptr, ignored);
  return finish(answer(sent), ignored);
}

void ServerConnection::awaitAnswer(Clock::time_point sent) {
  if (quietStatements_ > 0) return;
  spun_ = true;
  Clock::time_point limit = sent + kPollingLimit;
  while (PQisBusy(conn_) && PQconsumeInput(conn_) == 1 && Clock::now() < limit) {
  }
}

void ServerConnection::noteAnswerTime(Clock::time_point sent) {
  bool spun = spun_;
  spun_ = false;
  if (Clock::now() - sent <= kPollingLimit) {
    pollingPause_ = 0;
    quietStatements_ = 0;
  } else if (spun) {
    pollingPause_ = std::min(std::max(2 * pollingPause_, 1), kLongestPollingPause);
    quietStatements_ = pollingPause_;
  } else if (quietStatements_ > 0) {
    --quietStatements_;
  }
}

pg_result* ServerConnection::answer(Clock::time_point sent) {
  awaitAnswer(sent);
  // As PQexec: the last result (one per statement sent), or the one that found the connection
  // broken.
  pg_result* last = nullptr;
  bool first = true;
  while (pg_result* r = PQgetResult(conn_)) {
    if (first) noteAnswerTime(sent);
    first = false;
    PQclear(last);
    last = r;
    if (PQstatus(conn_) == CONNECTION_BAD) break;
  }
  if (first) noteAnswerTime(sent);
  return last;
}

int16_t ServerConnection::finish(pg_result* result, ServerResult& out) {
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    out.reset(result);
    return kStatusOk;
  }
  if (result != nullptr) {
    const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (code != nullptr) state_ = code;
    PQclear(result);
  }
  if (PQstatus(conn_) == CONNECTION_BAD) {
    lost_ = true;
    inTransaction = false;
    return kStatusServerLost;
  }
  return statusOfState(state_);
}

int16_t ServerConnection::run(const std::string& sql, const std::vector<ServerParam>& params) {
  ServerResult ignored;
  return run(sql, params, ignored);
}

int16_t initializeSchema(ServerConnection& c) {
  const std::string& s = c.schema();
  ServerResult found;
  // A writer waits this long for another's transaction on the same file, as the SQLite
  // engine's busy timeout does; explicit lock waits lift it. Set in the same round trip.
  if (int16_t status =
          c.run("SELECT set_config('lock_timeout', '5s', false), to_regclass($1::text) IS NOT NULL",
                {ServerParam::text(s + ".talmidor_files")}, found)) {
    return status;
  }
  if (found.rows() == 1 && found.number(0, 1) == 1) return kStatusOk;
  // Two processes making the same schema at once would trip over each other's catalogue rows:
  // the transaction lock makes the second wait and then find everything made.
  std::string sql = "BEGIN; SELECT pg_advisory_xact_lock(0, 0); CREATE SCHEMA IF NOT EXISTS " + s +
                    "; CREATE TABLE IF NOT EXISTS " + s +
                    ".talmidor_files(id serial PRIMARY KEY, name text NOT NULL UNIQUE,"
                    " block bytea NOT NULL, records int8 NOT NULL DEFAULT 0,"
                    " last_position int8 NOT NULL DEFAULT 0, distinct_values int8[] NOT NULL);"
                    " COMMIT;";
  int16_t status = c.script(sql);
  if (status != kStatusOk && status != kStatusServerLost) {
    c.script("ROLLBACK");
    return kStatusAccessDenied;
  }
  return status;
}

}  // namespace talmidor
