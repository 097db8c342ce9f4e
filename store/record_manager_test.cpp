/*
 * Exercises the record manager's single entry point through the classic call shape, each test
 * starting from a process with no open files and a fresh store engine, on a file path inside the
 * test's own directory. Handle holds a position block and its buffers the way a caller would, and
 * the fixture's helpers create a file from a FileDefinition, fill it, and walk one key's order
 * collecting each record's tag byte. Tests that need files on disk skip on the server engine.
 * Fault tests hold a FaultyStoreEnv for a scope, make one statement or lock call fail underneath,
 * and then check that no partial write remains and that later calls work again.
 */
#include "store/record_manager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/shared_library.h"
#include "store/engine_selection.h"
#include "store/file_definition.h"
#include "store/store_env.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

// One open handle and the buffers of a call, the way a caller of the entry point holds them.
struct Handle {
  // Zero-filled, as Open requires of a block that has not been opened yet.
  std::array<uint8_t, 128> block{};
  // 1536 bytes holds every record these tests use, and a Stat block of 16 + 2 * 16 bytes.
  std::string data = std::string(1536, '\0');
  // 255 bytes, because a read writes back the whole key on the key number whatever keyLength says.
  std::string key = std::string(255, '\0');
  // Carries the buffer length into each call and the number of bytes returned out of it.
  uint32_t length = 0;

  int16_t open(const std::string& path, int8_t mode = kOpenNormal) {
    // Copied because the entry point takes a non-const key pointer; the name's size becomes
    // keyLength.
    std::string name = path;
    // Open uses no data buffer here: the owner name is left empty, and it is not checked anyway.
    length = 0;
    return callRecordManager(kOpOpen, block.data(), nullptr, length, name.data(),
                             static_cast<uint8_t>(name.size()), mode);
  }
  int16_t close() {
    length = 0;
    return callRecordManager(kOpClose, block.data(), nullptr, length, nullptr, 0, 0);
  }
  // A read: key value given (zero-padded to the buffer), record and key left in data and key.
  int16_t read(uint16_t op, int8_t keyNo, const std::string& value = "") {
    // Clears the whole key buffer so the search value is zero-padded. For example, "B" on the
    // 3-byte code key searches for "B\0\0", so Get Greater Or Equal lands on BBB.
    key.assign(255, '\0');
    key.replace(0, value.size(), value);
    data.assign(1536, '\0');
    // Offers the whole buffer so any record fits and the call never answers 22.
    length = static_cast<uint32_t>(data.size());
    return callRecordManager(op, block.data(), data.data(), length, key.data(), 255, keyNo);
  }
  int16_t write(uint16_t op, const std::string& record, int8_t keyNo = 0) {
    // The data buffer becomes exactly the record, so length equals the record's size. Insert and
    // Update refuse any other length with 22: "short" is 5 bytes against a record length of 8.
    data = record;
    length = static_cast<uint32_t>(record.size());
    key.assign(255, '\0');
    return callRecordManager(op, block.data(), data.data(), length, key.data(), 255, keyNo);
  }
  // For operations that take no buffers. With length 0, Get Position has no room and answers 22.
  int16_t simple(uint16_t op) {
    length = 0;
    return callRecordManager(op, block.data(), nullptr, length, nullptr, 0, 0);
  }
  // The bytes the last call reported. After a failed read length is 0, so this is empty.
  std::string record() const { return data.substr(0, length); }
};

int16_t createFile(const std::string& path, const FileDefinition& def,
                   int8_t mode = kCreateNoOverwrite) {
  // Serialised by creationBlock; Create checks this block and answers its own status for a bad
  // one.
  std::string block = creationBlock(def);
  std::string name = path;
  uint32_t length = static_cast<uint32_t>(block.size());
  // A throwaway block: Create leaves no file open, so openFileCount stays unchanged after it.
  std::array<uint8_t, 128> pb{};
  return callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                           static_cast<uint8_t>(name.size()), mode);
}

// Positions are 1-based: a segment at position 0 is refused with 27, and the code key starts at 1.
SegmentSpec segment(uint16_t position, uint16_t length, uint16_t flags = 0, uint8_t type = 0) {
  SegmentSpec s;
  s.position = position;
  s.length = length;
  s.flags = flags;
  s.extendedType = type;
  return s;
}

// Records of 8 bytes: a 3-byte code (key 0, unique, modifiable), a 4-byte group (key 1,
// duplicates) and a tag byte.
FileDefinition codesAndGroups() {
  // The tag sits at byte 8, index 7, which is what walk and the tests read as data[7].
  FileDefinition def;
  def.recordLength = 8;
  def.keys.push_back({{segment(1, 3, kKeyModifiable)}});
  def.keys.push_back({{segment(4, 4, kKeyDuplicates | kKeyModifiable)}});
  return def;
}

std::string rec(const std::string& code, const std::string& group, char tag) {
  // Only 8 bytes long when given a 3-character code and a 4-character group.
  return code + group + std::string(1, tag);
}

// The statement that writes a record's row, for a fault made underneath: on the server one
// statement (WITH ...) writes the row with its counts.
const char* writeStatement(const char* onSqlite) {
  // Faults are aimed at a statement by its text, so the same test targets the statement that
  // writes the row on either engine.
  return serverEngineInUse() ? "WITH" : onSqlite;
}

class RecordManagerTest : public TestEnvironment {
 protected:
  void SetUp() override {
    TestEnvironment::SetUp();
    // Closes whatever a previous test left open, so open counts and locks start from nothing.
    resetRecordManager();
    resetStoreEngine();
    path = dir() + "codes.dat";
  }
  void TearDown() override {
    // Closes every file before the base teardown runs, so nothing stays held past the test.
    resetRecordManager();
    resetStoreEngine();
    TestEnvironment::TearDown();
  }
  // The file filled with records in this insertion order.
  void fill(Handle& h, const std::vector<std::string>& records) {
    // An ASSERT that fails here returns only from fill, and the calling test goes on from there.
    ASSERT_EQ(createFile(path, codesAndGroups()), 0);
    ASSERT_EQ(h.open(path), 0);
    for (const auto& r : records) ASSERT_EQ(h.write(kOpInsert, r), 0) << r;
  }
  // Tags of every record in the order of keyNo, walking forwards then backwards.
  std::string walk(Handle& h, int8_t keyNo, bool forward = true) {
    // Walks with Get First or Get Last and then steps until a non-zero status, which must be 9.
    // Example: codes inserted as EEE, BBB, DDD, AAA, CCC with tags 1 to 5 walk forwards on key 0
    // as "42531".
    std::string tags;
    int16_t status = h.read(forward ? kOpGetFirst : kOpGetLast, keyNo);
    while (status == 0) {
      tags += h.data[7];
      status = h.read(forward ? kOpGetNext : kOpGetPrevious, keyNo);
    }
    EXPECT_EQ(status, kStatusEndOfFile);
    return tags;
  }

  std::string path;
};

TEST_F(RecordManagerTest, CreateRefusesInvalidBlocks) {
  struct Case {
    const char* what;
    std::string block;
    int16_t status;
  };
  FileDefinition good = codesAndGroups();
  // Each case starts from a copy of the valid definition with one change, so that change alone
  // decides the status.
  auto with = [&](auto change) {
    FileDefinition d = good;
    change(d);
    return creationBlock(d);
  };
  // The alternate flag is set but hasAlternate is not, so no sequence follows the segments and
  // Create answers 48.
  std::string noTable =
      with([](FileDefinition& d) { d.keys[0].segments[0].flags |= kKeyAlternate; });
  noTable.resize(noTable.size());  // the block ends after the segments: no sequence follows
  // With hasAlternate set, the alternate sequence follows the 16-byte header and two 16-byte
  // segment specs. Overwriting the byte at offset 48, the first one after them, spoils its
  // signature.
  std::string badSignature = with([](FileDefinition& d) {
    d.keys[0].segments[0].flags |= kKeyAlternate;
    d.hasAlternate = true;
  });
  badSignature[16 + 2 * 16] = 'X';
  // 20 bytes covers the 16-byte header and only 4 bytes of the first segment spec, so Create
  // answers 22.
  std::string cutShort = creationBlock(good).substr(0, 20);
  // Key 1's segment starts at 4 with length 6, so it ends at byte 9, past the 8-byte record: that
  // gives 27.
  const Case cases[] = {
      {"empty", "", kStatusBufferTooShort},
      {"all blanks", std::string(1536, ' '), kStatusRecordLength},
      {"record length 0", with([](FileDefinition& d) { d.recordLength = 0; }), kStatusRecordLength},
      {"page size 1000", with([](FileDefinition& d) { d.pageSize = 1000; }), kStatusPageSize},
      {"segment past the record", with([](FileDefinition& d) { d.keys[1].segments[0].length = 6; }),
       kStatusKeyPosition},
      {"segment at 0", with([](FileDefinition& d) { d.keys[0].segments[0].position = 0; }),
       kStatusKeyPosition},
      {"segment length 0", with([](FileDefinition& d) { d.keys[0].segments[0].length = 0; }),
       kStatusKeyLength},
      {"segments cut short", cutShort, kStatusBufferTooShort},
      {"float key",
       with([](FileDefinition& d) { d.keys[1].segments[0] = segment(4, 4, 0x0100, 2); }),
       kStatusInvalidKeyType},
      {"unknown flag", with([](FileDefinition& d) { d.keys[0].segments[0].flags |= 0x0200; }),
       kStatusInvalidKeyType},
      {"integer of 3 bytes",
       with([](FileDefinition& d) { d.keys[0].segments[0] = segment(1, 3, 0x0100, 1); }),
       kStatusKeyLength},
      {"case-insensitive binary",
       with([](FileDefinition& d) { d.keys[1].segments[0].flags |= kKeyBinary | 0x0400; }),
       kStatusInvalidKeyType},
      {"alternate sequence missing", noTable, kStatusInvalidAlternate},
      {"alternate sequence without signature", badSignature, kStatusInvalidAlternate},
  };
  // Every case must fail. If any case created the file, the cases after it and the first valid
  // create below would all answer 59.
  for (const auto& c : cases) {
    std::string block = c.block;
    std::string name = path;
    uint32_t length = static_cast<uint32_t>(block.size());
    // A fresh zero block for each attempt, as before any Open.
    std::array<uint8_t, 128> pb{};
    EXPECT_EQ(callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                                static_cast<uint8_t>(name.size()), kCreateNoOverwrite),
              c.status)
        << c.what;
  }
  EXPECT_EQ(createFile(path, good), 0);
  EXPECT_EQ(createFile(path, good), kStatusFileExists);
  // Mode 0 replaces the existing file instead of refusing it.
  EXPECT_EQ(createFile(path, good, 0), 0) << "any other key number replaces the file";
}

// The server's client library comes into the process with the server engine's connection,
// never into a program that works on SQLite files: loading it and the twenty libraries it
// needs costs every start of the program some milliseconds.
TEST_F(RecordManagerTest, TheServerClientLibraryIsLoadedOnlyByTheServerEngine) {
  Handle h;
  // Filling the file first makes the engine connect and do real work before the loaded libraries
  // are checked.
  fill(h, {rec("AAA", "G001", 'a')});
  EXPECT_EQ(sharedLibraryLoaded(kServerClientLibrary), serverEngineInUse());
}

TEST_F(RecordManagerTest, OpenTellsMissingForeignAndDamagedFiles) {
  if (serverEngineInUse()) GTEST_SKIP() << "files on disk: the server engine keeps none";
  Handle h;
  EXPECT_EQ(h.open(dir() + "missing.dat"), kStatusFileNotFound);
  EXPECT_EQ(h.open(writeFile("text.dat", "NAME,ADDRESS\nsomeone,somewhere\n")),
            kStatusNotADataFile);
  EXPECT_EQ(h.open(writeFile("empty.dat", "")), kStatusNotADataFile);
  // The directory itself is refused as a non-data file too, not reported as missing.
  EXPECT_EQ(h.open(dir()), kStatusNotADataFile);

  // A real data file, cut in the middle, and one with its first page overwritten.
  ASSERT_EQ(createFile(path, codesAndGroups()), 0);
  std::string whole = readFile("codes.dat");
  // The file must be larger than one 4096-byte page, so that both the cut at 1000 bytes and the
  // overwrite of bytes 100 to 4095 spoil only the first page.
  ASSERT_GT(whole.size(), 4096u);
  EXPECT_EQ(h.open(writeFile("cut.dat", whole.substr(0, 1000))), kStatusNotADataFile);
  std::string scrambled = whole;
  for (size_t i = 100; i < 4096; ++i) scrambled[i] = static_cast<char>(i * 7);
  EXPECT_EQ(h.open(writeFile("scrambled.dat", scrambled)), kStatusNotADataFile);
  // None of the refused opens may leave a file open behind it.
  EXPECT_EQ(openFileCount(), 0);

  // The handle's block was never opened by any of the calls above, since each one failed.
  EXPECT_EQ(h.read(kOpGetFirst, 0), kStatusFileNotOpen) << "a block that was never opened";
  ASSERT_EQ(h.open(path), 0);
  ASSERT_EQ(h.close(), 0);
  EXPECT_EQ(h.read(kOpGetFirst, 0), kStatusFileNotOpen) << "a closed block";
}

TEST_F(RecordManagerTest, SearchesFindTheRightRecordOrStatus) {
  Handle h;
  fill(h, {rec("BBB", "G002", 'b'), rec("DDD", "G001", 'd'), rec("AAA", "G002", 'a'),
           rec("CCC", "G001", 'c')});
  struct Case {
    uint16_t op;
    const char* value;
    int16_t status;
    char tag;
  };
  // Worked case: Get Less Or Equal "BZ" searches "BZ\0", which lies between BBB and CCC, so it
  // lands on BBB. Get Greater Or Equal "E" lies past DDD and gives 9.
  const Case cases[] = {
      {kOpGetEqual, "CCC", 0, 'c'},        {kOpGetEqual, "CCD", kStatusKeyNotFound, 0},
      {kOpGetGreater, "BBB", 0, 'c'},      {kOpGetGreaterOrEqual, "BBB", 0, 'b'},
      {kOpGetGreaterOrEqual, "B", 0, 'b'}, {kOpGetGreaterOrEqual, "E", kStatusEndOfFile, 0},
      {kOpGetLess, "BBB", 0, 'a'},         {kOpGetLessOrEqual, "BBB", 0, 'b'},
      {kOpGetLessOrEqual, "BZ", 0, 'b'},   {kOpGetLess, "AAA", kStatusEndOfFile, 0},
      {kOpGetFirst, "", 0, 'a'},           {kOpGetLast, "", 0, 'd'},
  };
  for (const auto& c : cases) {
    int16_t status = h.read(c.op, 0, c.value);
    EXPECT_EQ(status, c.status) << "op " << c.op << " " << c.value;
    if (status == 0) {
      EXPECT_EQ(h.data[7], c.tag) << "op " << c.op << " " << c.value;
      // Only the first 3 bytes hold the code key; the read fills them whatever keyLength was
      // passed.
      EXPECT_EQ(h.key.substr(0, 3), h.data.substr(0, 3)) << "the whole key comes back";
      EXPECT_EQ(h.length, 8u);
    } else {
      // A failed read returns no bytes.
      EXPECT_EQ(h.length, 0u);
    }
  }
  // The file has keys 0 and 1 only, so key numbers 2 and -1 both answer 6.
  EXPECT_EQ(h.read(kOpGetFirst, 2), kStatusInvalidKeyNumber);
  EXPECT_EQ(h.read(kOpGetFirst, -1), kStatusInvalidKeyNumber);
}

TEST_F(RecordManagerTest, SteppingFollowsTheKeyAndKeepsDuplicatesInInsertionOrder) {
  Handle h;
  EXPECT_EQ(createFile(path, codesAndGroups()), 0);
  ASSERT_EQ(h.open(path), 0);
  // Open leaves no current record, so stepping answers 8.
  EXPECT_EQ(h.read(kOpGetNext, 0), kStatusInvalidPositioning) << "nothing current after Open";
  EXPECT_EQ(h.read(kOpGetFirst, 0), kStatusEndOfFile) << "empty file";
  for (const auto& r : {rec("EEE", "G002", '1'), rec("BBB", "G001", '2'), rec("DDD", "G002", '3'),
                        rec("AAA", "G001", '4'), rec("CCC", "G002", '5')}) {
    ASSERT_EQ(h.write(kOpInsert, r), 0);
  }
  EXPECT_EQ(walk(h, 0), "42531");
  EXPECT_EQ(walk(h, 0, false), "13524");
  // On key 1 the G001 duplicates BBB(2) and AAA(4) come first in insertion order, then the G002
  // ones EEE(1), DDD(3), CCC(5), giving "24135". Going backwards reverses the same order exactly.
  EXPECT_EQ(walk(h, 1), "24135");
  EXPECT_EQ(walk(h, 1, false), "53142");

  // Stepping continues from the record found, on the key it was found on.
  ASSERT_EQ(h.read(kOpGetEqual, 1, "G002"), 0);
  EXPECT_EQ(h.data[7], '1');
  // The current record was reached on key 1, so stepping on key 0 gives 7.
  EXPECT_EQ(h.read(kOpGetNext, 0), kStatusDifferentKeyNumber);
  ASSERT_EQ(h.read(kOpGetNext, 1), 0);
  EXPECT_EQ(h.data[7], '3');
  ASSERT_EQ(h.read(kOpGetPrevious, 1), 0);
  EXPECT_EQ(h.data[7], '1');
  // Stepping back from the first G002 record crosses into G001 and lands on its last duplicate,
  // AAA.
  ASSERT_EQ(h.read(kOpGetPrevious, 1), 0);
  EXPECT_EQ(h.data[7], '4');
  // At the end the current record stays where it was.
  ASSERT_EQ(h.read(kOpGetLast, 0), 0);
  EXPECT_EQ(h.read(kOpGetNext, 0), kStatusEndOfFile);
  ASSERT_EQ(h.read(kOpGetPrevious, 0), 0);
  EXPECT_EQ(h.data[7], '3');
}

TEST_F(RecordManagerTest, ShortBuffersPositionsAndDirectReads) {
  Handle h;
  fill(h, {rec("AAA", "G001", 'a'), rec("BBB", "G001", 'b')});
  // A short data buffer takes what fits, says 22 and still makes the record current.
  h.key.assign(255, '\0');
  h.key.replace(0, 3, "BBB");
  // 5 bytes of room for an 8-byte record: 5 bytes are copied, the call answers 22, and BBB still
  // becomes current.
  uint32_t length = 5;
  EXPECT_EQ(
      callRecordManager(kOpGetEqual, h.block.data(), h.data.data(), length, h.key.data(), 3, 0),
      kStatusBufferTooShort);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(h.simple(kOpGetPosition), kStatusBufferTooShort) << "no room for the position";
  // 1536 bytes of room, so Get Position returns the 4-byte position of BBB, made current by the
  // short read.
  h.length = 1536;
  ASSERT_EQ(
      callRecordManager(kOpGetPosition, h.block.data(), h.data.data(), h.length, nullptr, 0, 0), 0);
  ASSERT_EQ(h.length, 4u);
  std::string position = h.data.substr(0, 4);
  EXPECT_NE(position, std::string(4, '\0'));

  ASSERT_EQ(h.read(kOpGetFirst, 1), 0);
  EXPECT_EQ(h.data[7], 'a');
  // Get Direct: the position in, the record and its key on the given key out; the record
  // becomes current on that key.
  h.data.assign(1536, '\0');
  h.data.replace(0, 4, position);
  h.key.assign(255, '\0');
  h.length = 1536;
  // keyLength 0 with key number 1: the position comes from the data buffer, and the key buffer
  // receives BBB's group.
  ASSERT_EQ(
      callRecordManager(kOpGetDirect, h.block.data(), h.data.data(), h.length, h.key.data(), 0, 1),
      0);
  EXPECT_EQ(h.record(), rec("BBB", "G001", 'b'));
  EXPECT_EQ(h.key.substr(0, 4), "G001");
  // Stepping back on key 1 works only because Get Direct made BBB current on that key.
  EXPECT_EQ(h.read(kOpGetPrevious, 1), 0);
  EXPECT_EQ(h.data[7], 'a');

  // Each bad position is written little-endian into the first two bytes, with the upper two left
  // zero; both 0 and 999 give 43.
  for (uint32_t bad : {0u, 999u}) {
    h.data.assign(1536, '\0');
    h.data[0] = static_cast<char>(bad & 0xFF);
    h.data[1] = static_cast<char>(bad >> 8);
    h.length = 1536;
    EXPECT_EQ(callRecordManager(kOpGetDirect, h.block.data(), h.data.data(), h.length, h.key.data(),
                                0, 0),
              kStatusInvalidRecordPosition)
        << bad;
  }
}

TEST_F(RecordManagerTest, WritesKeepKeysAndCountsRight) {
  Handle h;
  fill(h, {rec("AAA", "G001", 'a'), rec("BBB", "G001", 'b'), rec("CCC", "G002", 'c')});
  // The code BBB already exists and key 0 is unique, so the insert answers 5.
  EXPECT_EQ(h.write(kOpInsert, rec("BBB", "G009", 'x')), kStatusDuplicateKey);
  EXPECT_EQ(h.write(kOpInsert, "short"), kStatusBufferTooShort);
  // The insert of CCC left it current, so Delete needs no read before it. AAA and BBB remain.
  EXPECT_EQ(h.simple(kOpDelete), kStatusOk) << "the inserted CCC was current";

  // Stat: the creation block with the number of records and distinct values of each key.
  h.data.assign(1536, '\0');
  h.length = 1536;
  ASSERT_EQ(
      callRecordManager(kOpStat, h.block.data(), h.data.data(), h.length, h.key.data(), 255, 0), 0);
  // The 16-byte header plus 16 bytes for each of the two keys.
  ASSERT_EQ(h.length, 16u + 2 * 16);
  // Reads only two bytes, little-endian, which is enough for the small counts here.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(h.data[at]) |
                                 static_cast<uint8_t>(h.data[at + 1]) << 8);
  };
  EXPECT_EQ(u32(0), 8u);
  EXPECT_EQ(u32(4), 2u);
  // After the delete AAA and BBB remain: 2 records, 2 distinct codes, and 1 distinct group, since
  // both are G001.
  EXPECT_EQ(u32(6), 2u) << "records";
  EXPECT_EQ(u32(16 + 6), 2u) << "distinct codes";
  EXPECT_EQ(u32(32 + 6), 1u) << "distinct groups";

  // Update: a changed key moves the record in that key's order; a key that may not change is
  // refused; a duplicate of a unique key is refused.
  ASSERT_EQ(h.read(kOpGetEqual, 0, "AAA"), 0);
  // AAA becomes ZZZ and moves past BBB in code order, so the walk gives "ba".
  ASSERT_EQ(h.write(kOpUpdate, rec("ZZZ", "G001", 'a')), 0);
  EXPECT_EQ(walk(h, 0), "ba");
  ASSERT_EQ(h.read(kOpGetEqual, 0, "BBB"), 0);
  EXPECT_EQ(h.write(kOpUpdate, rec("ZZZ", "G001", 'b')), kStatusDuplicateKey);
  FileDefinition fixed = codesAndGroups();
  // Flags 0 leave key 0 unique and unmodifiable, while key 1 stays modifiable.
  fixed.keys[0].segments[0].flags = 0;
  ASSERT_EQ(createFile(dir() + "fixed.dat", fixed), 0);
  Handle f;
  ASSERT_EQ(f.open(dir() + "fixed.dat"), 0);
  ASSERT_EQ(f.write(kOpInsert, rec("AAA", "G001", 'a')), 0);
  EXPECT_EQ(f.write(kOpUpdate, rec("AAB", "G001", 'a')), kStatusKeyNotModifiable);
  // Only the code is fixed; the group and tag may change.
  EXPECT_EQ(f.write(kOpUpdate, rec("AAA", "G007", 'q')), 0) << "other fields may change";

  // Delete: the next step continues from where the record stood.
  ASSERT_EQ(h.read(kOpGetFirst, 0), 0);
  // Deletes BBB, the first record by code; with nothing current afterwards, a second Delete
  // answers 8.
  ASSERT_EQ(h.simple(kOpDelete), 0);
  EXPECT_EQ(h.simple(kOpDelete), kStatusInvalidPositioning);
  // Stepping continues from where BBB stood and reaches ZZZ, tagged 'a'.
  ASSERT_EQ(h.read(kOpGetNext, 0), 0);
  EXPECT_EQ(h.data[7], 'a');
}

TEST_F(RecordManagerTest, NullKeysStayOutOfTheirKeyOrder) {
  FileDefinition def;
  def.recordLength = 4;
  def.keys.push_back({{segment(1, 2, kKeyModifiable)}});
  // Key 1 is byte 3 alone, and a space in that byte leaves the record out of key 1 entirely.
  def.keys.push_back({{segment(3, 1, kKeyNull | kKeyDuplicates)}});
  def.keys[1].segments[0].nullValue = ' ';
  ASSERT_EQ(createFile(path, def), 0);
  Handle h;
  ASSERT_EQ(h.open(path), 0);
  for (const char* r : {"01 a", "02Xb", "03 c", "04Ad"}) ASSERT_EQ(h.write(kOpInsert, r), 0);
  std::string tags;
  for (int16_t s = h.read(kOpGetFirst, 1); s == 0; s = h.read(kOpGetNext, 1)) tags += h.data[3];
  // Only 'X' (b) and 'A' (d) are indexed, and 'A' sorts first, so the walk gives "db".
  EXPECT_EQ(tags, "db");
  // The null value itself cannot be found on the key.
  EXPECT_EQ(h.read(kOpGetEqual, 1, " "), kStatusKeyNotFound);
}

TEST_F(RecordManagerTest, ACursorSeesWhatAnotherHandleOfTheProcessWrote) {
  Handle reader, writer;
  fill(reader, {rec("AAA", "G001", 'a'), rec("CCC", "G001", 'c'), rec("EEE", "G001", 'e')});
  ASSERT_EQ(writer.open(path), 0);
  ASSERT_EQ(reader.read(kOpGetFirst, 0), 0);
  // The reader now stands on CCC, and DDD is inserted right after it by the other handle.
  ASSERT_EQ(reader.read(kOpGetNext, 0), 0);
  ASSERT_EQ(writer.write(kOpInsert, rec("DDD", "G001", 'd')), 0);
  ASSERT_EQ(reader.read(kOpGetNext, 0), 0);
  EXPECT_EQ(reader.data[7], 'd');
  ASSERT_EQ(reader.read(kOpGetEqual, 0, "EEE"), 0);
  ASSERT_EQ(writer.read(kOpGetEqual, 0, "EEE"), 0);
  // The writer deletes EEE, the record the reader stands on, so the reader's next step finds
  // nothing.
  ASSERT_EQ(writer.simple(kOpDelete), 0);
  EXPECT_EQ(reader.read(kOpGetNext, 0), kStatusEndOfFile);
}

TEST_F(RecordManagerTest, RecordLocksAndExclusiveOpensExcludeOtherHandles) {
  Handle a, b;
  fill(a, {rec("AAA", "G001", 'a'), rec("BBB", "G001", 'b')});
  ASSERT_EQ(b.open(path), 0);

  ASSERT_EQ(a.read(kOpGetEqual + kLockBiasNoWait, 0, "AAA"), 0);
  // b may not lock AAA while a holds it.
  EXPECT_EQ(b.read(kOpGetEqual + kLockBiasNoWait, 0, "AAA"), kStatusRecordLocked);
  // The wait bias is refused at once with 84 instead of blocking.
  EXPECT_EQ(b.read(kOpGetFirst + kLockBiasWait, 0), kStatusRecordLocked)
      << "a wait on a lock of this very process could never end";
  // A refused locked read leaves the current record where it was.
  ASSERT_EQ(b.read(kOpGetLast, 0), 0);
  // b stands on BBB, and the refused locked step back to AAA leaves it there; the plain step after
  // it still reaches AAA.
  EXPECT_EQ(b.read(kOpGetPrevious + kLockBiasNoWait, 0), kStatusRecordLocked);
  ASSERT_EQ(b.read(kOpGetPrevious, 0), 0) << "plain reads pass a lock";
  EXPECT_EQ(b.data[7], 'a');
  // b's current record is AAA, locked by a, so b may not update or delete it.
  EXPECT_EQ(b.write(kOpUpdate, rec("AAA", "G002", 'a')), kStatusRecordLocked);
  EXPECT_EQ(b.simple(kOpDelete), kStatusRecordLocked);

  // A new locked read moves the single lock; Unlock and Close release it.
  ASSERT_EQ(a.read(kOpGetNext + kLockBiasNoWait, 0), 0);
  EXPECT_EQ(b.read(kOpGetEqual + kLockBiasNoWait, 0, "AAA"), 0);
  EXPECT_EQ(b.simple(kOpUnlock), 0);
  EXPECT_EQ(b.read(kOpGetEqual + kLockBiasNoWait, 0, "BBB"), kStatusRecordLocked);
  ASSERT_EQ(a.close(), 0);
  // Closing a released its lock on BBB.
  EXPECT_EQ(b.read(kOpGetEqual + kLockBiasNoWait, 0, "BBB"), 0);
  // 300 is neither lock bias, so the read is refused with 1.
  EXPECT_EQ(b.read(kOpGetEqual + 300, 0, "BBB"), kStatusInvalidOperation);
  // A lock bias on Stat, which is not a read, is refused with 1.
  EXPECT_EQ(b.simple(kOpStat + kLockBiasNoWait), kStatusInvalidOperation);

  // Exclusive opens.
  Handle c;
  // An exclusive open is refused while any other handle has the file open.
  EXPECT_EQ(c.open(path, kOpenExclusive), kStatusFileLocked) << "b has it open";
  ASSERT_EQ(b.close(), 0);
  ASSERT_EQ(c.open(path, kOpenExclusive), 0);
  // While c holds the file exclusively, even a normal open is refused.
  EXPECT_EQ(a.open(path), kStatusFileLocked);
  ASSERT_EQ(c.close(), 0);
  EXPECT_EQ(a.open(path), 0);
}

TEST_F(RecordManagerTest, AFailedWriteKeepsTheCallersLock) {
  Handle a, b;
  fill(a, {rec("AAA", "G001", 'a')});
  ASSERT_EQ(b.open(path), 0);
  struct Case {
    const char* what;
    const char* onSqlite;  // the statement that writes the row; on the server one statement
    std::function<int16_t()> write;
  };
  const Case cases[] = {
      {"an update", "UPDATE records", [&] { return a.write(kOpUpdate, rec("AAA", "G002", 'x')); }},
      {"a delete", "DELETE FROM records", [&] { return a.simple(kOpDelete); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with a holding the lock on AAA.
    ASSERT_EQ(a.read(kOpGetEqual + kLockBiasNoWait, 0, "AAA"), 0);
    {
      // The fault env applies only inside this scope; its destructor restores normal operation
      // before the checks that follow.
      FaultyStoreEnv env;
      env.failStatement(writeStatement(c.onSqlite), 1, StoreFault::ioError);
      EXPECT_EQ(c.write(), kStatusIoError);
      EXPECT_EQ(env.faultsGiven(), 1);
    }
    // The failed write must neither drop a's lock nor remove the record.
    EXPECT_EQ(b.read(kOpGetEqual + kLockBiasNoWait, 0, "AAA"), kStatusRecordLocked)
        << "the record is still there and still a's";
    ASSERT_EQ(a.simple(kOpUnlock), 0);
    EXPECT_EQ(b.read(kOpGetEqual + kLockBiasNoWait, 0, "AAA"), 0);
    ASSERT_EQ(b.simple(kOpUnlock), 0);
  }
  // Found on the group key with its original bytes, so neither the update nor the delete left any
  // trace.
  EXPECT_EQ(b.read(kOpGetEqual, 1, "G001"), 0) << "neither write left anything";
  EXPECT_EQ(b.record(), rec("AAA", "G001", 'a'));
}

TEST_F(RecordManagerTest, ALockedReadChecksTheKeyAgainUnderTheLock) {
  Handle h;
  fill(h, {rec("AAA", "G001", 'a'), rec("CCC", "G001", 'c')});
  // Closed before the fork, so the parent opens its handle again only after the child holds the
  // lock.
  ASSERT_EQ(h.close(), 0);
  // Another process holds AAA locked, and while this one waits for the lock it changes the
  // key to BBB. What this process then holds must be a record with the key it sought.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    close(ready[0]);
    Handle o;
    // The child opens and locks AAA, then reports through the pipe whether both succeeded.
    bool ok = o.open(path) == 0 && o.read(kOpGetEqual + kLockBiasNoWait, 0, "AAA") == 0;
    (void)!write(ready[1], ok ? "y" : "n", 1);
    // Holds the lock for 300 ms so the parent is already waiting before the key changes.
    usleep(300 * 1000);
    ok = ok && o.write(kOpUpdate, rec("BBB", "G001", 'a')) == 0;
    // _exit skips static destructors and atexit handlers in the child, so the parent's test state
    // is not touched.
    _exit(ok ? 0 : 1);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  ASSERT_EQ(answer, 'y');
  ASSERT_EQ(h.open(path), 0);
  // The wait ends when the child changes AAA to BBB. Checked again under the lock, the sought key
  // is gone, so the read answers 4.
  EXPECT_EQ(h.read(kOpGetEqual + kLockBiasWait, 0, "AAA"), kStatusKeyNotFound) << h.record();
  EXPECT_EQ(h.read(kOpGetGreaterOrEqual + kLockBiasWait, 0, "AAA"), 0);
  EXPECT_EQ(h.record(), rec("BBB", "G001", 'a'));
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  // A zero exit shows the child both locked the record and changed its key.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RecordManagerTest, ANewFileNeverTakesTheLogOfAnEarlierOne) {
  if (serverEngineInUse()) GTEST_SKIP() << "SQLite's write-ahead log";
  namespace fs = std::filesystem;
  // The log of an earlier file of the same name, with its records not yet checkpointed.
  Handle h;
  // The inserts are still in the write-ahead log, not yet checkpointed into the file.
  fill(h, {rec("AAA", "G001", 'a'), rec("BBB", "G001", 'b')});
  ASSERT_TRUE(fs::exists(path + "-wal"));
  fs::copy_file(path + "-wal", dir() + "saved-wal");
  fs::copy_file(path + "-shm", dir() + "saved-shm");
  ASSERT_EQ(h.close(), 0);
  // Removes only the data file, then puts the saved log and shared-memory files back under its
  // name.
  fs::remove(path);
  fs::copy_file(dir() + "saved-wal", path + "-wal", fs::copy_options::overwrite_existing);
  fs::copy_file(dir() + "saved-shm", path + "-shm", fs::copy_options::overwrite_existing);

  ASSERT_EQ(createFile(path, codesAndGroups()), 0);
  ASSERT_EQ(h.open(path), 0);
  // The new file must show no records, although a log with two records sits beside it.
  EXPECT_EQ(walk(h, 0), "");
}

TEST_F(RecordManagerTest, TransactionsKeepOrUndoTheirWritesTogether) {
  Handle h;
  fill(h, {rec("AAA", "G001", 'a')});
  // End without Begin answers 39, and a second Begin inside a transaction answers 37.
  EXPECT_EQ(h.simple(kOpEndTransaction), kStatusNoTransaction);
  ASSERT_EQ(h.simple(kOpBeginTransaction), 0);
  EXPECT_EQ(h.simple(kOpBeginTransaction), kStatusTransactionActive);
  ASSERT_EQ(h.write(kOpInsert, rec("BBB", "G001", 'b')), 0);
  EXPECT_EQ(h.write(kOpInsert, rec("BBB", "G001", 'x')), kStatusDuplicateKey)
      << "a refused write leaves the transaction going";
  ASSERT_EQ(h.write(kOpInsert, rec("CCC", "G001", 'c')), 0);
  // Undoes both BBB and CCC, but not AAA, which was inserted before the transaction.
  ASSERT_EQ(h.simple(kOpAbortTransaction), 0);
  EXPECT_EQ(walk(h, 0), "a");
  ASSERT_EQ(h.simple(kOpBeginTransaction), 0);
  ASSERT_EQ(h.write(kOpInsert, rec("BBB", "G001", 'b')), 0);
  ASSERT_EQ(h.simple(kOpEndTransaction), 0);
  EXPECT_EQ(walk(h, 0), "ab");
}

// A transaction keeps the counts of its inserts in memory and skips the duplicate look for a
// value above every one in the file: what a stat, a commit and an abort see must not differ.
TEST_F(RecordManagerTest, InsertsInATransactionKeepCountsAndRefuseDuplicates) {
  Handle h;
  fill(h, {rec("BBB", "G002", 'b')});
  auto stat = [&](uint32_t& records, uint32_t& codes, uint32_t& groups) {
    h.data.assign(1536, '\0');
    h.length = 1536;
    int16_t s =
        callRecordManager(kOpStat, h.block.data(), h.data.data(), h.length, h.key.data(), 255, 0);
    auto u32 = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(h.data[at]) |
                                   static_cast<uint8_t>(h.data[at + 1]) << 8);
    };
    records = u32(6);
    codes = u32(16 + 6);
    groups = u32(32 + 6);
    return s;
  };
  uint32_t records = 0, codes = 0, groups = 0;
  ASSERT_EQ(h.simple(kOpBeginTransaction), 0);
  // CCC lies above BBB, the highest code in the file, so this insert may skip the duplicate
  // lookup.
  ASSERT_EQ(h.write(kOpInsert, rec("CCC", "G003", 'c')), 0) << "above every code";
  ASSERT_EQ(h.write(kOpInsert, rec("AAA", "G002", 'a')), 0) << "below: looked up";
  // Still caught, although CCC exists only inside this transaction.
  EXPECT_EQ(h.write(kOpInsert, rec("CCC", "G009", 'x')), kStatusDuplicateKey)
      << "a duplicate of a code inserted in this transaction";
  EXPECT_EQ(h.write(kOpInsert, rec("BBB", "G009", 'x')), kStatusDuplicateKey);
  // Inside the transaction the file holds BBB, CCC and AAA: 3 records, 3 codes, and groups G002
  // and G003, so 2.
  ASSERT_EQ(stat(records, codes, groups), 0);
  EXPECT_EQ(records, 3u);
  EXPECT_EQ(codes, 3u);
  EXPECT_EQ(groups, 2u) << "G002 twice";
  ASSERT_EQ(h.write(kOpInsert, rec("DDD", "G003", 'd')), 0) << "after the stat";
  ASSERT_EQ(h.simple(kOpEndTransaction), 0);
  ASSERT_EQ(stat(records, codes, groups), 0);
  // DDD adds a fourth code, but its group G003 is already counted.
  EXPECT_EQ(records, 4u);
  EXPECT_EQ(codes, 4u);
  EXPECT_EQ(groups, 2u);
  EXPECT_EQ(walk(h, 0), "abcd");

  ASSERT_EQ(h.simple(kOpBeginTransaction), 0);
  ASSERT_EQ(h.write(kOpInsert, rec("EEE", "G004", 'e')), 0);
  ASSERT_EQ(h.simple(kOpAbortTransaction), 0);
  ASSERT_EQ(stat(records, codes, groups), 0);
  EXPECT_EQ(records, 4u) << "the aborted insert is not counted";
  EXPECT_EQ(groups, 2u);
  // EEE inserted again outside any transaction, after the aborted one.
  ASSERT_EQ(h.write(kOpInsert, rec("EEE", "G004", 'e')), 0);
  ASSERT_EQ(h.read(kOpGetLast, 0), 0);
  EXPECT_EQ(h.data[7], 'e');
  uint32_t position = 0, length = 4;
  ASSERT_EQ(
      callRecordManager(kOpGetPosition, h.block.data(), &position, length, h.key.data(), 0, 0), 0);
  // The four kept records hold earlier positions, so EEE getting 5 shows the aborted insert used
  // none. Refused duplicates took none either.
  EXPECT_EQ(position, 5u) << "the rolled-back insert took no position";
}

TEST_F(RecordManagerTest, ResetClosesEveryFileOfTheProcess) {
  Handle a, b;
  fill(a, {rec("AAA", "G001", 'a')});
  ASSERT_EQ(b.open(path), 0);
  ASSERT_EQ(a.read(kOpGetFirst + kLockBiasNoWait, 0), 0);
  ASSERT_EQ(openFileCount(), 2);
  std::array<uint8_t, 128> scratch;
  // Filled with spaces, not zeros: Reset needs no open file on its block.
  scratch.fill(' ');
  uint32_t length = 0;
  ASSERT_EQ(callRecordManager(kOpReset, scratch.data(), nullptr, length, nullptr, 0, 0), 0);
  EXPECT_EQ(openFileCount(), 0);
  EXPECT_EQ(a.read(kOpGetFirst, 0), kStatusFileNotOpen);
  Handle c;
  // An exclusive open succeeds, so neither a's lock nor b's open survived the reset.
  ASSERT_EQ(c.open(path, kOpenExclusive), 0) << "no lock survived the reset";
}

TEST_F(RecordManagerTest, AProcessEndingWithFilesOpenEndsCleanly) {
  // The threadsafe style runs the test again in a fresh child process for the death test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Through exit (as the program's fatal end does) with a record locked, a transaction open
  // and a cursor on a file: the store's objects are destroyed in their order, and under the
  // sanitizers a file that closed into a list already destroyed would abort.
  auto endWithFilesOpen = [&] {
    Handle a, b;
    fill(a, {rec("AAA", "G001", 'a'), rec("BBB", "G001", 'b')});
    // Results go unchecked: only the exit code of 7 is tested.
    b.open(path);
    a.read(kOpGetFirst + kLockBiasNoWait, 0);
    b.read(kOpGetFirst, 1);
    b.simple(kOpBeginTransaction);
    b.write(kOpInsert, rec("CCC", "G002", 'c'));
    // std::exit runs static destructors while a lock, a transaction and a cursor are still held.
    std::exit(7);
  };
  EXPECT_EXIT(endWithFilesOpen(), ::testing::ExitedWithCode(7), "");
}

TEST_F(RecordManagerTest, AWriteThatFailsUnderneathLeavesNothingHalfWritten) {
  Handle h;
  fill(h, {rec("AAA", "G001", 'a'), rec("BBB", "G002", 'b')});
  struct Case {
    const char* what;
    const char* statement;  // the SQL the fault stands in for
    StoreFault fault;
    std::function<int16_t()> write;
    int16_t status;
  };
  auto update = [&] {
    // A failed read returns its own status, so a case that never reached its write shows that
    // status.
    if (int16_t s = h.read(kOpGetEqual, 0, "AAA")) return s;
    return h.write(kOpUpdate, rec("AAA", "G009", 'x'));
  };
  auto remove = [&] {
    if (int16_t s = h.read(kOpGetEqual, 0, "BBB")) return s;
    return h.write(kOpDelete, h.record());
  };
  auto insert = [&] { return h.write(kOpInsert, rec("CCC", "G001", 'c')); };
  const Case cases[] = {
      {"the disk fills while the row is written", writeStatement("INSERT INTO records"),
       StoreFault::diskFull, insert, kStatusDiskFull},
      {"the commit of an insert fails", "COMMIT", StoreFault::ioError, insert, kStatusIoError},
      {"the commit of an update finds the disk full", "COMMIT", StoreFault::diskFull, update,
       kStatusDiskFull},
      {"the commit of a delete fails", "COMMIT", StoreFault::ioError, remove, kStatusIoError},
      {"another writer keeps the database busy past the timeout", "BEGIN", StoreFault::busy, insert,
       kStatusFileLocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      FaultyStoreEnv env;
      env.failStatement(c.statement, 1, c.fault);
      EXPECT_EQ(c.write(), c.status);
      EXPECT_EQ(env.faultsGiven(), 1);
    }
    // Nothing of the write is left, in the records or in the counts.
    EXPECT_EQ(walk(h, 0), "ab");
    EXPECT_EQ(walk(h, 1), "ab");
    // A second handle opened afresh reads the counts as stored, not what h holds.
    Handle other;
    ASSERT_EQ(other.open(path), 0);
    other.data.assign(1536, '\0');
    other.length = static_cast<uint32_t>(other.data.size());
    ASSERT_EQ(callRecordManager(kOpStat, other.block.data(), other.data.data(), other.length,
                                other.key.data(), 255, 0),
              0);
    // Only the low byte of the record count is checked; 2 fits in it.
    EXPECT_EQ(other.data[6], 2) << "records counted";
    other.close();
  }
  // And the file takes writes again.
  EXPECT_EQ(insert(), 0);
  EXPECT_EQ(walk(h, 0), "abc");
}

TEST_F(RecordManagerTest, ATransactionWhoseCommitFailsKeepsNoneOfItsWrites) {
  Handle h;
  fill(h, {rec("AAA", "G001", 'a')});
  // Lives for the whole test, so the commit made by End Transaction is the call that fails.
  FaultyStoreEnv env;
  env.failStatement("COMMIT", 1, StoreFault::diskFull);
  ASSERT_EQ(h.simple(kOpBeginTransaction), 0);
  ASSERT_EQ(h.write(kOpInsert, rec("BBB", "G001", 'b')), 0);
  ASSERT_EQ(h.write(kOpInsert, rec("CCC", "G001", 'c')), 0);
  // Both inserts were accepted, but the failed commit undoes them together.
  EXPECT_EQ(h.simple(kOpEndTransaction), kStatusDiskFull);
  EXPECT_EQ(walk(h, 0), "a");
  // The failed commit still ends the transaction.
  EXPECT_EQ(h.simple(kOpEndTransaction), kStatusNoTransaction) << "the transaction is over";
}

TEST_F(RecordManagerTest, ReadsAndLocksThatFailUnderneathGiveTheirStatus) {
  Handle h;
  fill(h, {rec("AAA", "G001", 'a')});
  {
    // A reader kept out past the busy timeout is told the file is locked.
    FaultyStoreEnv env;
    // A reader kept busy past the timeout answers 85, like the busy BEGIN above.
    env.failStatement("SELECT", 1, StoreFault::busy);
    EXPECT_EQ(h.read(kOpGetEqual, 0, "AAA"), kStatusFileLocked);
  }
  {
    // A lock call that fails with EIO is an I/O error, for a record lock and for an open.
    FaultyStoreEnv env;
    // Every lock call now fails: both lock biases, and the lock taken by Open, answer 2.
    env.failLocks(true);
    EXPECT_EQ(h.read(kOpGetEqual + kLockBiasNoWait, 0, "AAA"), kStatusIoError);
    EXPECT_EQ(h.read(kOpGetEqual + kLockBiasWait, 0, "AAA"), kStatusIoError);
    Handle other;
    EXPECT_EQ(other.open(path), kStatusIoError);
    EXPECT_GE(env.faultsGiven(), 3);
  }
  // With the env gone, the same locked read succeeds again.
  EXPECT_EQ(h.read(kOpGetEqual + kLockBiasNoWait, 0, "AAA"), 0);
}

TEST_F(RecordManagerTest, UnknownOperationsAndBadArguments) {
  Handle h;
  fill(h, {rec("AAA", "G001", 'a')});
  EXPECT_EQ(h.simple(99), kStatusInvalidOperation);
  // 17 falls in a gap between the defined codes, so it counts as unknown.
  EXPECT_EQ(h.simple(17), kStatusInvalidOperation);
  Handle other;
  EXPECT_EQ(other.open(""), kStatusInvalidFileName);
  // 7 is none of the open modes, so Open answers 1.
  EXPECT_EQ(other.open(path, 7), kStatusInvalidOperation);
  uint32_t length = 0;
  // A null position block reads as an unknown block and answers 3.
  EXPECT_EQ(callRecordManager(kOpGetFirst, nullptr, nullptr, length, nullptr, 0, 0),
            kStatusFileNotOpen);
}

}  // namespace
}  // namespace talmidor
