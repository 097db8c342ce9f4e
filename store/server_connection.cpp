#include "store/server_connection.h"
#include "store/server_encoding.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "store/process_state.h"
#include "store/record_manager.h"
#include "store/schema_name.h"
#include "store/server_options.h"

namespace talmidor {

namespace {

// Type identifiers of the parameters (the server's built-in types).

int16_t statusOfState(const std::string& state) {
  if (state == "40P01") return kStatusRecordLocked;  // deadlock
  if (state == "55P03") return kStatusFileLocked;    // a writer held the file past the timeout
  if (state == "23505") return kStatusDuplicateKey;
  if (state == "42501" || state == "3F000") return kStatusAccessDenied;
  if (state == "42P01") return kStatusNotADataFile;
  if (state.rfind("53", 0) == 0) return kStatusDiskFull;
  return kStatusIoError;
}

// The connection failed (class 08) or the server is ending the session: shut down, crashed,
// or cannot take it now (57P01 to 57P03).
bool sessionEndingState(const std::string& state) {
  return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

// What the server sends besides answers (warnings, notices, its last words before a
// shutdown) is the administrator's, in the server's log; libpq would print it over the
// operator's screen.
void dropNotice(void*, const char*) {}

// libpq prints what the server says while a connection is being made (such as a warning
// about the database's collation version) through its default notice processor, before there
// is a connection to set another on: the standard error leads nowhere for that time.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nowhere >= 0) ::dup2(nowhere, STDERR_FILENO);
    if (nowhere >= 0) ::close(nowhere);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

// "the data server at HOST port PORT refused the connection: REASON", the reason on one
// line and without a password.
std::string connectionFailure(pg_conn* conn) {
  if (conn == nullptr) return "the server's client library (libpq) could not be loaded";
  const char* host = PQhost(conn);
  const char* port = PQport(conn);
  // libpq's message is lines with tabs before their continuations: one line for a message.
  std::string reason;
  for (const char* c = PQerrorMessage(conn); *c != '\0'; ++c) {
    const bool blank = *c == '\n' || *c == '\t' || *c == '\r' || *c == ' ';
    if (!blank) {
      reason += *c;
    } else if (!reason.empty() && reason.back() != ' ') {
      reason += ' ';
    }
  }
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  std::string where = "the data server at ";
  where += host != nullptr && *host != '\0' ? host : "(the default host)";
  where += " port ";
  where += port != nullptr && *port != '\0' ? port : "(the default port)";
  return withoutPassword(where + " refused the connection: " + reason);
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
  timedOut_ = false;
  gaveUp_ = false;
  idle_ = true;
  established_ = false;  // a selection that fails is not tried again at the next call
  failure_.clear();
  // Kept when unchanged: a reconnection after a fork runs while parameters still point at it.
  std::string name = schema.empty() ? "talmidor" : schema;
  if (name != schema_) {
    schema_ = name;
    quotedSchema_ = quoteIdentifier(schema_);
  }
  failure_ = schemaNameProblem(schema_);
  if (!failure_.empty()) return kStatusInvalidOperation;
  // The administrator sees which installation a connection serves.
  std::vector<ConnectionOption> options = addedConnectionOptions(
      conninfo, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(answerLimit_).count()));
  options.push_back({"application_name", "talmidor/" + schema_});
  options.push_back({"dbname", conninfo});  // last: what the connection string says wins
  std::vector<const char*> keywords, values;
  for (const ConnectionOption& o : options) {
    keywords.push_back(o.keyword.c_str());
    values.push_back(o.value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  {
    QuietStandardError quiet;
    conn_ = PQconnectdbParams(keywords.data(), values.data(), 1);
  }
  owner_ = ::getpid();
  connection_ = conninfo;
  ++roundTrips_;
  if (conn_ != nullptr) PQsetNoticeProcessor(conn_, dropNotice, nullptr);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    failure_ = connectionFailure(conn_);
    close();
    return kStatusServerLost;
  }
  int16_t status = initializeSchema(*this);
  if (status == kStatusOk) established_ = true;
  return status;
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

int16_t ServerConnection::markLost() {
  // Closed at once: a server that answers late must not keep this session's locks for it.
  close();
  lost_ = true;
  return kStatusServerLost;
}

bool ServerConnection::readyToSend() {
  state_.clear();
  if (!ownConnection()) lost_ = true;
  if (conn_ == nullptr || lost_) lost_ = true;
  return !lost_;
}

int16_t ServerConnection::run(const std::string& sql, const std::vector<ServerParam>& params,
                              ServerResult& out) {
  bool wasLost = lost_;
  bool idle = idle_ && !inTransaction;
  int16_t status = runOnce(sql, params, out);
  if (status == kStatusServerLost && mayResume(sql, wasLost, idle) && reconnect()) {
    status = runOnce(sql, params, out);
  }
  return status;
}

int16_t ServerConnection::runOnce(const std::string& sql, const std::vector<ServerParam>& params,
                                  ServerResult& out) {
  out.reset(nullptr);
  if (!readyToSend()) return kStatusServerLost;
  EncodedStatement e(sql, params);
  ++roundTrips_;
  auto known = prepared_.find(e.signature);
  if (known != prepared_.end()) return runKnown(sql, e, &known->second, out);
  if (prepared_.size() >= kMostPreparedStatements) return runKnown(sql, e, nullptr, out);
  return prepareAndRun(sql, e, out);
}

int16_t ServerConnection::runKnown(const std::string& sql, const EncodedStatement& e,
                                   const std::string* name, ServerResult& out) {
  Clock::time_point sent = Clock::now();
  int sentWhole = name != nullptr
                      ? PQsendQueryPrepared(conn_, name->c_str(), e.count(), e.values.data(),
                                            e.lengths.data(), e.formats.data(), 1)
                      : PQsendQueryParams(conn_, sql.c_str(), e.count(), e.types.data(),
                                          e.values.data(), e.lengths.data(), e.formats.data(), 1);
  return finish(sentWhole == 1 ? answer(sent) : nullptr, out);
}

// The first use of a statement: Parse under a name, then Bind and Execute, in one pipeline
// and so in one round trip, the same messages an unnamed statement costs.
int16_t ServerConnection::prepareAndRun(const std::string& sql, EncodedStatement& e,
                                        ServerResult& out) {
  std::string name = std::to_string(prepared_.size() + 1);
  name.insert(name.begin(), 't');  // not "t" + ...: GCC 12 warns of an overlap it imagines
  Clock::time_point sent = Clock::now();
  if (PQenterPipelineMode(conn_) != 1 ||
      PQsendPrepare(conn_, name.c_str(), sql.c_str(), e.count(), e.types.data()) != 1 ||
      PQsendQueryPrepared(conn_, name.c_str(), e.count(), e.values.data(), e.lengths.data(),
                          e.formats.data(), 1) != 1 ||
      PQpipelineSync(conn_) != 1) {
    PQexitPipelineMode(conn_);
    return finish(nullptr, out);
  }
  std::vector<pg_result*> results;
  bool synced = pipelineResults(sent, results);
  if (!synced || PQexitPipelineMode(conn_) != 1) {
    // Whatever is left of the exchange cannot be matched with a statement any more.
    for (pg_result* r : results) PQclear(r);
    return markLost();
  }
  bool parsed = !results.empty() && PQresultStatus(results[0]) == PGRES_COMMAND_OK;
  if (parsed) prepared_.emplace(std::move(e.signature), std::move(name));
  // A failed Parse reports its error; the Execute behind it was skipped.
  pg_result* reply = nullptr;
  if (parsed && results.size() > 1) reply = results[1];
  if (!parsed && !results.empty()) reply = results[0];
  for (pg_result* r : results) {
    if (r != reply) PQclear(r);
  }
  return finish(reply, out);
}

bool ServerConnection::pipelineResults(Clock::time_point sent, std::vector<pg_result*>& results) {
  // Each statement's result is followed by a null one, then comes the end of the pipeline; a
  // lost connection ends the results early.
  awaitAnswer(sent);
  bool synced = false;
  for (int nulls = 0; nulls < 2;) {
    if (!awaitResult(sent)) break;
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
  endWait();
  return synced;
}

int16_t ServerConnection::script(const std::string& sql) {
  bool wasLost = lost_;
  bool idle = idle_ && !inTransaction;
  int16_t status = scriptOnce(sql);
  if (status == kStatusServerLost && mayResume(sql, wasLost, idle) && reconnect()) {
    status = scriptOnce(sql);
  }
  return status;
}

int16_t ServerConnection::scriptOnce(const std::string& sql) {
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

bool ServerConnection::awaitResult(Clock::time_point sent) {
  using std::chrono::milliseconds;
  // A server that stopped answering but keeps its socket open (stopped, swapping, a link
  // that drops everything) is noticed only here: the keepalives see a living kernel.
  while (PQisBusy(conn_)) {
    Clock::time_point now = Clock::now();
    Clock::time_point deadline = sent + answerLimit_;
    if (!unlimited_ && now >= deadline) {
      timedOut_ = true;
      break;
    }
    Clock::time_point tick = sent + std::chrono::seconds(waitedSeconds_ + 1);
    Clock::time_point until = unlimited_ ? tick : std::min(tick, deadline);
    auto wait = std::chrono::ceil<milliseconds>(until - now).count();
    pollfd socket{PQsocket(conn_), POLLIN, 0};
    int ready = ::poll(&socket, 1, static_cast<int>(std::max<int64_t>(wait, 0)));
    if (ready > 0 && PQconsumeInput(conn_) != 1) break;  // broken: PQgetResult says so
    if (ready < 0 && errno != EINTR) break;
    if (Clock::now() >= tick) {
      ++waitedSeconds_;
      if (waitHook_ != nullptr && !unlimited_ &&
          !waitHook_(waitedSeconds_ == 1 ? ServerWait::Started : ServerWait::Still)) {
        gaveUp_ = true;
        timedOut_ = true;
        break;
      }
    }
  }
  return !timedOut_;
}

void ServerConnection::endWait() {
  if (waitedSeconds_ > 0 && waitHook_ != nullptr && !unlimited_) waitHook_(ServerWait::Over);
  waitedSeconds_ = 0;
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
  while (awaitResult(sent)) {
    pg_result* r = PQgetResult(conn_);
    if (r == nullptr) break;
    if (first) noteAnswerTime(sent);
    first = false;
    PQclear(last);
    last = r;
    if (PQstatus(conn_) == CONNECTION_BAD) break;
  }
  if (first) noteAnswerTime(sent);
  endWait();
  if (timedOut_) {
    PQclear(last);
    return nullptr;
  }
  return last;
}

int16_t ServerConnection::finish(pg_result* result, ServerResult& out) {
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    out.reset(result);
    noteTransactionState();
    return kStatusOk;
  }
  bool sessionEnded = false;
  if (result != nullptr) {
    const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (code != nullptr) state_ = code;
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    sessionEnded = severity != nullptr &&
                   (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC");
    PQclear(result);
  }
  // No state of the server's: libpq itself failed (the socket broke, the wait passed its
  // limit), which is a lost connection even before libpq has marked it so.
  if (timedOut_ || state_.empty() || sessionEnded || sessionEndingState(state_) ||
      PQstatus(conn_) == CONNECTION_BAD) {
    return markLost();
  }
  noteTransactionState();
  return statusOfState(state_);
}

void ServerConnection::noteTransactionState() {
  idle_ = PQtransactionStatus(conn_) == PQTRANS_IDLE;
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
          c.run("SELECT set_config('lock_timeout', '5s', false), to_regclass($1::text) IS NOT NULL,"
                " to_regnamespace($2::text) IS NOT NULL",
                {ServerParam::text(s + ".talmidor_files"), ServerParam::text(s)}, found)) {
    return status;
  }
  if (found.rows() == 1 && found.number(0, 1) == 1) return kStatusOk;
  // A schema made for the administrator's role by another is used as it is: making it needs
  // the right to create in the database, even when it is there.
  bool schemaThere = found.rows() == 1 && found.number(0, 2) == 1;
  // Two processes making the same schema at once would trip over each other's catalogue rows:
  // the transaction lock makes the second wait and then find everything made.
  std::string sql = "BEGIN; SELECT pg_advisory_xact_lock(0, 0); " +
                    (schemaThere ? std::string() : "CREATE SCHEMA IF NOT EXISTS " + s + "; ") +
                    "CREATE TABLE IF NOT EXISTS " + s +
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
