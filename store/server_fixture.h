#pragma once
// What the server engine's tests share: a handle of the entry point with its buffers, a small
// data file, and another session on the same server, as another user's program has.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <string>

#include "store/engine_selection.h"
#include "store/file_definition.h"
#include "store/record_manager.h"
#include "testing/test_environment.h"

namespace talmidor {

// A test of the process's connection to the server: each starts with no connection and no
// open file, skips on the SQLite engine, and leaves no wait hook behind.
class ServerSessionTest : public TestEnvironment {
 protected:
  void SetUp() override {
    TestEnvironment::SetUp();
    resetRecordManager();
    resetStoreEngine();
    if (!serverEngineInUse()) GTEST_SKIP() << "the connection to the server";
  }
  void TearDown() override {
    setServerWaitHook(nullptr);
    resetRecordManager();
    resetStoreEngine();
    TestEnvironment::TearDown();
  }
};

// A handle and its buffers, as a caller of the entry point holds them.
struct Handle {
  std::array<uint8_t, 128> block{};
  std::string data = std::string(64, '\0');
  std::string key = std::string(255, '\0');
  uint32_t length = 0;

  int16_t call(uint16_t op, const std::string& value = "", int8_t keyNo = 0) {
    key.assign(255, '\0');
    key.replace(0, value.size(), value);
    data.assign(64, '\0');
    length = static_cast<uint32_t>(data.size());
    return callRecordManager(op, block.data(), data.data(), length, key.data(), 255, keyNo);
  }
  int16_t open(std::string name) {
    length = 0;
    return callRecordManager(kOpOpen, block.data(), nullptr, length, name.data(),
                             static_cast<uint8_t>(name.size()), 0);
  }
  int16_t insert(std::string record) { return write(kOpInsert, record); }
  int16_t write(uint16_t op, std::string record) {
    length = static_cast<uint32_t>(record.size());
    return callRecordManager(op, block.data(), record.data(), length, key.data(), 255, 0);
  }
  int16_t close() { return call(kOpClose); }
};

// Records of 4 bytes, a 1-byte unique key first.
inline void makeFile(const std::string& path, Handle& h, const std::string& keys,
                     uint16_t flags = 0) {
  FileDefinition def;
  def.recordLength = 4;
  SegmentSpec s;
  s.flags = flags;
  def.keys.push_back({{s}});
  std::string block = creationBlock(def);
  std::string name = path;
  uint32_t length = static_cast<uint32_t>(block.size());
  std::array<uint8_t, 128> pb{};
  ASSERT_EQ(callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                              static_cast<uint8_t>(name.size()), kCreateNoOverwrite),
            0);
  ASSERT_EQ(h.open(path), 0);
  for (char k : keys) ASSERT_EQ(h.insert(std::string(1, k) + "rec"), 0);
}

// Another session on the same server, as another user's program would have.
class OtherSession {
 public:
  explicit OtherSession(const std::string& connection = "")
      : conn_(PQconnectdb(connection.c_str())) {
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
  }
  ~OtherSession() { PQfinish(conn_); }
  OtherSession(const OtherSession&) = delete;
  OtherSession& operator=(const OtherSession&) = delete;
  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  // The first value of the first row, "" when there is none; error() tells a failure.
  std::string value(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    error_ = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK
                 ? ""
                 : PQresultErrorMessage(r);
    std::string v = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return v;
  }
  const std::string& error() const { return error_; }

 private:
  PGconn* conn_;
  std::string error_;
};

}  // namespace talmidor
