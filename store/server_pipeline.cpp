// Several statements in one round trip, through libpq's pipeline mode: what one step of the
// record manager needs (a lock and the read under it, a write, its commit and the release of
// its lock) travels together instead of one statement per round trip.

#include <libpq-fe.h>

#include <algorithm>
#include <array>

#include "store/record_manager.h"
#include "store/server_connection.h"
#include "store/server_encoding.h"

namespace talmidor {

namespace {

// The results of a pipeline up to its end, in the order sent: one per message, each followed
// by a null one. False when the connection was lost before the end.
bool collectResults(pg_conn* conn, std::vector<pg_result*>& got) {
  for (int nulls = 0; nulls < 2;) {
    pg_result* r = PQgetResult(conn);
    if (r == nullptr) {
      ++nulls;
      if (PQstatus(conn) == CONNECTION_BAD) return false;
      continue;
    }
    nulls = 0;
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      return true;
    }
    got.push_back(r);
  }
  return false;
}

}  // namespace

int16_t ServerConnection::pipeline(const std::vector<ServerStatement>& statements,
                                   std::vector<ServerResult>& results, size_t& failedAt,
                                   bool mayWait) {
  const bool wasLost = lost_;
  const bool idle = idle_ && !inTransaction;
  int16_t status = pipelineOnce(statements, results, failedAt, mayWait);
  // Sent again after a reconnection only when every statement of it may be, as run() does.
  const bool mayResumeAll =
      std::all_of(statements.begin(), statements.end(),
                  [&](const ServerStatement& st) { return mayResume(st.sql, wasLost, idle); });
  if (status == kStatusServerLost && mayResumeAll && reconnect()) {
    status = pipelineOnce(statements, results, failedAt, mayWait);
  }
  return status;
}

int16_t ServerConnection::pipelineOnce(const std::vector<ServerStatement>& statements,
                                       std::vector<ServerResult>& results, size_t& failedAt,
                                       bool mayWait) {
  failedAt = 0;
  for (ServerResult& r : results) r.reset(nullptr);
  ServerResult ignored;
  if (!readyToSend()) return kStatusServerLost;
  if (PQenterPipelineMode(conn_) != 1) return finish(nullptr, ignored);
  ++roundTrips_;
  const Clock::time_point sent = Clock::now();
  // Per statement: the name it is prepared under in this pipeline, or "" when it needs none.
  std::vector<std::string> preparing(statements.size());
  std::vector<std::string> signatures(statements.size());
  size_t newOnes = 0;
  bool sentAll = true;
  for (size_t i = 0; i < statements.size() && sentAll; ++i) {
    const EncodedStatement e(statements[i].sql, statements[i].params);
    signatures[i] = e.signature;
    auto known = prepared_.find(e.signature);
    if (known != prepared_.end()) {
      sentAll = PQsendQueryPrepared(conn_, known->second.c_str(), e.count(), e.values.data(),
                                    e.lengths.data(), e.formats.data(), 1) == 1;
    } else if (prepared_.size() + newOnes < kMostPreparedStatements) {
      // Named as run() names them; built step by step, which the release build's restrict
      // check does not misread.
      preparing[i] = std::to_string(prepared_.size() + ++newOnes);
      preparing[i].insert(preparing[i].begin(), 't');
      sentAll = PQsendPrepare(conn_, preparing[i].c_str(), statements[i].sql.c_str(), e.count(),
                              e.types.data()) == 1 &&
                PQsendQueryPrepared(conn_, preparing[i].c_str(), e.count(), e.values.data(),
                                    e.lengths.data(), e.formats.data(), 1) == 1;
    } else {
      sentAll = PQsendQueryParams(conn_, statements[i].sql.c_str(), e.count(), e.types.data(),
                                  e.values.data(), e.lengths.data(), e.formats.data(), 1) == 1;
    }
  }
  if (!sentAll || PQpipelineSync(conn_) != 1) {
    // Nothing of it can be matched with its statement any more.
    inTransaction = false;
    return markLost();
  }
  // Polling for an answer that waits for another user would only take the processor from
  // that user; such an answer says nothing of the link either.
  if (!mayWait) awaitAnswer(sent);
  std::vector<pg_result*> got;
  const bool synced = collectResults(conn_, got);
  if (!mayWait) noteAnswerTime(sent);
  size_t expected = statements.size() + newOnes;
  if (!synced || got.size() != expected || PQexitPipelineMode(conn_) != 1) {
    for (pg_result* r : got) PQclear(r);
    inTransaction = false;
    return markLost();
  }
  int16_t status = kStatusOk;
  size_t k = 0;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (!preparing[i].empty()) {
      pg_result* parse = got[k++];
      const bool parsed = PQresultStatus(parse) == PGRES_COMMAND_OK;
      if (parsed) prepared_.emplace(signatures[i], preparing[i]);
      if (!parsed && status == kStatusOk) {
        // A failed Parse reports the error; the Execute behind it was skipped.
        status = finish(parse, results[i]);
        failedAt = i;
        PQclear(got[k++]);
        continue;
      }
      PQclear(parse);
    }
    pg_result* r = got[k++];
    if (status != kStatusOk || PQresultStatus(r) == PGRES_PIPELINE_ABORTED) {
      PQclear(r);
      continue;
    }
    status = finish(r, results[i]);
    if (status != kStatusOk) failedAt = i;
  }
  if (status == kStatusOk) failedAt = statements.size();
  return status;
}

}  // namespace talmidor
