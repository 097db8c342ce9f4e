// Insert Many: the same file as one Insert per record, whatever the number of records, and a
// refused record named by its index.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "store/file_definition.h"
#include "store/record_manager.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

class InsertManyTest : public TestEnvironment {
 protected:
  // Key 0 unique on bytes 1-4, key 1 with duplicates and a null value (blanks) on bytes 5-6.
  void create(const std::string& path) {
    FileDefinition def;
    def.recordLength = 10;
    KeySpec k0, k1;
    SegmentSpec s0;
    s0.position = 1;
    s0.length = 4;
    k0.segments.push_back(s0);
    SegmentSpec s1;
    s1.position = 5;
    s1.length = 2;
    s1.flags = kKeyDuplicates | kKeyNull;
    s1.nullValue = ' ';
    k1.segments.push_back(s1);
    def.keys = {k0, k1};
    std::string block = creationBlock(def), name = path;
    uint32_t length = static_cast<uint32_t>(block.size());
    std::array<uint8_t, 128> pb{};
    ASSERT_EQ(callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                                static_cast<uint8_t>(name.size()), kCreateNoOverwrite),
              0);
    length = 0;
    ASSERT_EQ(callRecordManager(kOpOpen, block_.data(), nullptr, length, name.data(),
                                static_cast<uint8_t>(name.size()), kOpenNormal),
              0);
  }
  void close() {
    uint32_t length = 0;
    callRecordManager(kOpClose, block_.data(), nullptr, length, nullptr, 0, 0);
  }
  int16_t call(uint16_t op, std::string& data, uint32_t& length, int8_t keyNo = 0) {
    key_.assign(255, '\0');
    length = op == kOpInsert || op == kOpInsertMany ? length : 64;
    if (op != kOpInsert && op != kOpInsertMany) data.assign(64, '\0');
    return callRecordManager(op, block_.data(), data.data(), length, key_.data(), 255, keyNo);
  }
  // The Stat block, then every record with its position along key 1.
  std::string contents() {
    std::string all(4096, '\0');
    uint32_t length = static_cast<uint32_t>(all.size());
    EXPECT_EQ(callRecordManager(kOpStat, block_.data(), all.data(), length, nullptr, 0, 0), 0);
    all.resize(length);
    std::string data;
    for (uint16_t op = kOpGetFirst;; op = kOpGetNext) {
      if (call(op, data, length, 1) != kStatusOk) break;
      all += data.substr(0, length);
      std::string position(4, '\0');
      uint32_t four = 4;
      callRecordManager(kOpGetPosition, block_.data(), position.data(), four, nullptr, 0, 0);
      all += position;
    }
    return all;
  }
  std::array<uint8_t, 128> block_{};
  std::string key_;
};

std::string records(int n, int duplicateAt = -1) {
  std::string all;
  for (int i = 0; i < n; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%04d", i == duplicateAt ? 0 : i);
    std::string group = i % 7 == 0 ? "  " : std::string(1, static_cast<char>('a' + i % 13)) + "x";
    all += std::string(code, 4) + group + "rest";
  }
  return all;
}

// Sizes around the batches a server sends: one, a batch's worth, and a few batches and a rest.
TEST_F(InsertManyTest, GivesTheFileThatOneInsertPerRecordGives) {
  for (int n : {1, 256, 601}) {
    SCOPED_TRACE(n);
    const std::string all = records(n);
    create(dir() + "one" + std::to_string(n));
    std::string data;
    for (int i = 0; i < n; ++i) {
      data = all.substr(static_cast<size_t>(i) * 10, 10);
      uint32_t length = 10;
      ASSERT_EQ(call(kOpInsert, data, length), 0);
    }
    const std::string expected = contents();
    close();
    create(dir() + "many" + std::to_string(n));
    data = all;
    uint32_t length = static_cast<uint32_t>(data.size());
    ASSERT_EQ(call(kOpInsertMany, data, length), 0);
    EXPECT_EQ(key_.substr(0, 4), all.substr(all.size() - 10, 4)) << "the last record's key";
    EXPECT_EQ(contents(), expected);
    close();
  }
}

TEST_F(InsertManyTest, ARefusedRecordIsNamedByItsIndex) {
  create(dir() + "f");
  uint32_t none = 0;
  ASSERT_EQ(callRecordManager(kOpBeginTransaction, nullptr, nullptr, none, nullptr, 0, 0), 0);
  std::string data = records(600, 300);
  uint32_t length = static_cast<uint32_t>(data.size());
  EXPECT_EQ(call(kOpInsertMany, data, length), kStatusDuplicateKey);
  EXPECT_EQ(length, 300u);
  ASSERT_EQ(callRecordManager(kOpAbortTransaction, nullptr, nullptr, none, nullptr, 0, 0), 0);
  const std::string empty = contents();
  EXPECT_EQ(empty.size(), creationBlock(FileDefinition{}).size() + 32u) << "nothing stays";
  data = "short";
  length = 5;
  EXPECT_EQ(call(kOpInsertMany, data, length), kStatusBufferTooShort);
  close();
}

}  // namespace
}  // namespace talmidor
