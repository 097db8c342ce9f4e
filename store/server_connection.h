#pragma once
// The process's one connection to the data server (PostgreSQL through libpq). Every call of
// the server engine goes through it: one statement, one round trip, parameters and results in
// binary form. A statement with parameters is prepared on the server the first time its text
// is run on the connection (in the same round trip) and then only executed, so the server
// parses and plans it once. It counts the round trips. A call that finds the connection gone
// connects again and is run again when that cannot do anything twice or lose anything: the
// statement only reads or takes a lock, and the process held no transaction, no record lock
// and no exclusive file lock there (the server let them go with the session). Otherwise, or
// when the server stays away, the connection stays lost: every later call answers 95 without
// touching the network. An answer is waited for a bounded time (the installation's), and
// nothing libpq would print reaches the terminal.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/engine_selection.h"

struct pg_conn;
struct pg_result;

namespace talmidor {

struct EncodedStatement;

// One parameter of a statement: bytes (bytea), text, a 32-bit or 64-bit integer, or NULL.
struct ServerParam {
  enum class Kind { Bytes, Text, Int4, Int8, Null } kind = Kind::Null;
  std::string_view bytes;
  int64_t number = 0;

  static ServerParam of(std::string_view b) { return {Kind::Bytes, b, 0}; }
  static ServerParam text(std::string_view t) { return {Kind::Text, t, 0}; }
  static ServerParam int4(int64_t n) { return {Kind::Int4, {}, n}; }
  static ServerParam int8(int64_t n) { return {Kind::Int8, {}, n}; }
  static ServerParam null() { return {}; }
};

// One statement of a pipeline (see ServerConnection::pipeline).
struct ServerStatement {
  std::string sql;
  std::vector<ServerParam> params;
};

// The rows a statement returned (binary form), freed with it.
class ServerResult {
 public:
  ServerResult() = default;
  ServerResult(const ServerResult&) = delete;
  ServerResult& operator=(const ServerResult&) = delete;
  ~ServerResult();
  void reset(pg_result* result);

  int rows() const;
  bool isNull(int row, int column) const;
  std::string_view bytes(int row, int column) const;
  // A 4-byte (int4, oid) or 8-byte integer column; a boolean column as 0 or 1.
  int64_t number(int row, int column) const;

 private:
  pg_result* result_ = nullptr;
};

class ServerConnection {
 public:
  ServerConnection() = default;
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;
  ~ServerConnection() { close(); }

  // Connects with the libpq connection string (the timeouts that keep a call from blocking
  // without a limit are added to it where it sets none) and makes sure the schema and its
  // catalogue exist. 0; 1 for a schema name the server cannot keep as written; 95 when the
  // server cannot be reached; 46 when the schema cannot be made. failure() then says why.
  int16_t connect(const std::string& connection, const std::string& schema);
  void close();
  bool connected() const { return conn_ != nullptr && !lost_; }
  bool lost() const { return lost_; }

  // Runs one statement. 0 with the rows in out; 95 once the connection is gone; otherwise the
  // status for the server's error (its SQLSTATE is kept in lastState()).
  int16_t run(const std::string& sql, const std::vector<ServerParam>& params, ServerResult& out);
  int16_t run(const std::string& sql, const std::vector<ServerParam>& params = {});
  // Runs the statements in one round trip, each prepared as run() prepares it; results must
  // hold one result per statement and receives their rows. 0 when all succeeded; otherwise
  // the status of the first that failed, whose index goes to failedAt (the server skipped
  // those after it). Without an explicit BEGIN among them they run as one transaction.
  // mayWait: one of them may wait for another user (a lock), so the answer is awaited asleep.
  int16_t pipeline(const std::vector<ServerStatement>& statements,
                   std::vector<ServerResult>& results, size_t& failedAt, bool mayWait = false);
  // Runs statements without parameters, separated by semicolons, in one round trip.
  int16_t script(const std::string& sql);
  const std::string& lastState() const { return state_; }
  // Why the last connect failed, for the administrator's tools: the server (host and port)
  // and the reason, with any password taken out. Empty after a connection that worked.
  const std::string& failure() const { return failure_; }

  // How long a statement's answer is waited for before the connection counts as lost (95);
  // after the first second the hook, when set, is told that the program waits.
  void setAnswerLimit(std::chrono::milliseconds limit) { answerLimit_ = limit; }
  std::chrono::milliseconds answerLimit() const { return answerLimit_; }
  void setWaitHook(ServerWaitHook hook) { waitHook_ = hook; }
  // How long a lost connection is tried again (backing off from a tenth of a second to two
  // seconds between tries) when the call that met the loss may be repeated; zero: never.
  void setReconnectLimit(std::chrono::milliseconds limit) { reconnectLimit_ = limit; }
  // Times the connection was made again after a loss since the process began.
  uint64_t reconnections() const { return reconnections_; }

  // While one is alive, answers are waited for without a limit and without telling the hook:
  // for a statement that may rightly take long, such as waiting for another user's lock.
  class UnlimitedWait {
   public:
    explicit UnlimitedWait(ServerConnection& c) : c_(c), was_(c.unlimited_) { c.unlimited_ = true; }
    ~UnlimitedWait() { c_.unlimited_ = was_; }
    UnlimitedWait(const UnlimitedWait&) = delete;
    UnlimitedWait& operator=(const UnlimitedWait&) = delete;

   private:
    ServerConnection& c_;
    bool was_;
  };

  // The schema as a quoted identifier, ready for SQL text.
  const std::string& schema() const { return quotedSchema_; }
  const std::string& schemaName() const { return schema_; }

  // Round trips made since the process began.
  uint64_t roundTrips() const { return roundTrips_; }

  // The record manager's transaction, one for the whole process.
  bool inTransaction = false;

 private:
  using Clock = std::chrono::steady_clock;

  int16_t runOnce(const std::string& sql, const std::vector<ServerParam>& params,
                  ServerResult& out);
  int16_t scriptOnce(const std::string& sql);
  // Whether a call of sql that met the loss of the connection may be run again on a new one:
  // it only reads or takes locks, and nothing was held on the lost session (idle: no
  // transaction was open when it was sent).
  bool mayResume(const std::string& sql, bool wasLost, bool idle) const;
  // Connects again within the reconnection limit and takes the shared file locks of the
  // process's open files again. False (the connection lost for good) when the limit passed,
  // the hook gave up, or another session holds one of those files exclusively now.
  bool reconnect();
  // Sleeps until then, telling the hook once the tries have lasted a second; false when it
  // gives up.
  bool pauseReconnecting(Clock::time_point started, Clock::time_point until, bool& told);
  bool retakeFileLocks();
  // Updates idle_ from the server's last answer.
  void noteTransactionState();
  // One sending of a pipeline, without a reconnection.
  int16_t pipelineOnce(const std::vector<ServerStatement>& statements,
                       std::vector<ServerResult>& results, size_t& failedAt, bool mayWait);
  int16_t finish(pg_result* result, ServerResult& out);
  // The connection is gone (or gave up waiting): every later call answers 95.
  int16_t markLost();
  // A statement prepared before, or run unprepared once the connection holds as many as it
  // may; and the first run of a statement, prepared in the same round trip.
  int16_t runKnown(const std::string& sql, const EncodedStatement& e, const std::string* name,
                   ServerResult& out);
  int16_t prepareAndRun(const std::string& sql, EncodedStatement& e, ServerResult& out);
  // The results of a pipeline up to its end; false when the connection broke or the wait
  // passed its limit.
  bool pipelineResults(Clock::time_point sent, std::vector<pg_result*>& results);
  // The results of what was sent at sent, as PQexec gives them: the last one.
  pg_result* answer(Clock::time_point sent);
  // Waits (within the limit) until the next result can be taken without blocking, telling
  // the hook each second waited. False when the limit passed.
  bool awaitResult(Clock::time_point sent);
  // The statement's answer came (or never will): the hook is told the wait is over.
  void endWait();
  // Waits until the answer to what was sent has come, or for a while (see below).
  //
  // From a server on the same machine or across a fast link the answer comes after a few
  // tens of microseconds, sooner than the system wakes a process that sleeps on its socket
  // (on a virtual machine that wake-up costs as much as the query). So the connection first
  // polls its socket for at most kPollingLimit, then sleeps in libpq's wait as before: the
  // connection's timeouts and the lost-connection handling are libpq's, unchanged, and a
  // broken connection ends the polling at once. Over a slower link the polling would only
  // burn processor time: after an answer that came later than the limit, the next 1, 2, 4
  // ... up to kLongestPollingPause statements wait asleep straight away, and an answer
  // within the limit starts polling again.
  void awaitAnswer(Clock::time_point sent);
  void noteAnswerTime(Clock::time_point sent);
  // A child process made by fork shares its parent's connection: it leaves it to the parent
  // (closing it would end the parent's session) and connects again on its own. False when
  // that fails.
  bool ownConnection();
  // Whether a statement may go out now: false (and the connection lost for good) once it is
  // gone. Clears the last statement's SQLSTATE.
  bool readyToSend();

  // Statements prepared on this connection: text and parameter types to the statement's name.
  // Past the limit, new texts run unprepared, so that a long session that makes and drops
  // many files does not fill the server's memory with plans of tables long gone.
  static constexpr size_t kMostPreparedStatements = 500;
  std::unordered_map<std::string, std::string> prepared_;
  static constexpr std::chrono::microseconds kPollingLimit{150};
  static constexpr int kLongestPollingPause = 256;
  int pollingPause_ = 0;
  int quietStatements_ = 0;
  bool spun_ = false;
  pg_conn* conn_ = nullptr;
  long owner_ = 0;  // the process that connected
  std::string connection_;
  bool lost_ = false;
  bool timedOut_ = false;
  bool unlimited_ = false;
  int waitedSeconds_ = 0;  // told to the hook for the statement under way
  std::chrono::milliseconds answerLimit_{kDefaultServerWaitSeconds * 1000};
  ServerWaitHook waitHook_ = nullptr;
  std::chrono::milliseconds reconnectLimit_{0};
  uint64_t reconnections_ = 0;
  bool established_ = false;   // a connection was made: there is something to make again
  bool reconnecting_ = false;  // the statements of a reconnection are not resumed themselves
  bool gaveUp_ = false;        // the operator ended a wait: no reconnection either
  bool idle_ = true;           // no transaction open on the server after the last answer
  uint64_t roundTrips_ = 0;
  std::string schema_, quotedSchema_, state_, failure_;
};

// The connection of this process.
ServerConnection& serverConnection();

// The schema and the catalogue of data files, made when missing (the statements are safe to
// run again).
int16_t initializeSchema(ServerConnection& connection);

// A quoted SQL identifier.
std::string quoteIdentifier(std::string_view name);

}  // namespace talmidor
