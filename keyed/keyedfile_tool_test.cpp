/*
 * Runs the keyedfile tool end to end through the fixture's run helper, which gives back the exit
 * status and leaves the tool's output in out and its errors in err. The tests cover making a
 * definition from text, creating, loading, dumping and showing a data file, refusals that must
 * leave nothing loaded, store faults and lost server connections, usage and description errors,
 * planted files that are not regular, description round trips and server initialisation. Most
 * tests chain makexdf, create and load in that order, because each command needs the file the one
 * before it wrote. Faults are injected by a FaultyStoreEnv declared in an inner block, and a dump
 * after that block checks what the faulted command left behind.
 */
#include "keyed/keyedfile_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "keyed/definition_text.h"
#include "keyed/keyed_fixture.h"
#include "store/engine_selection.h"
#include "store/store_env.h"
#include "testing/planted.h"

namespace talmidor {
namespace {

class KeyedFileToolTest : public KeyedToolTest {};

// A 4-byte record on 512-byte pages with two keys: key 0 is the single binary byte 1, and key 1 is
// bytes 2 and 3 as a case-insensitive string that allows duplicates and counts a value of blanks
// as null. Byte 4 is in no key.
constexpr const char* kConcepts = R"(# receipt concepts
record 4
page 512
key modifiable
segment 1 1 binary
key duplicates modifiable null=20
segment 2 2 string nocase   # name
)";

TEST_F(KeyedFileToolTest, MakesCreatesLoadsDumpsAndShows) {
  std::string text = writeFile("concepts.txt", kConcepts);
  std::string xdf = dir() + "TVRebut.xdf", data = dir() + "TVRebut.dat";
  ASSERT_EQ(run({"makexdf", text, xdf}), 0) << err;
  std::string definition = readFile("TVRebut.xdf");
  ASSERT_EQ(definition.size(), 2u + 16 + 2 * 16);
  EXPECT_EQ(definition.substr(0, 2), std::string("\x30\x00", 2));

  ASSERT_EQ(run({"create", data, xdf}), 0) << err;
  // Creating the same data file a second time is refused, and the message names the record
  // manager's status.
  EXPECT_EQ(run({"create", data, xdf}), kStatusFileExists);
  EXPECT_NE(err.find("status 59"), std::string::npos) << err;

  // The literal is split after each \x escape so that the letters after it are not read as more
  // hex digits. Each record is a 1-byte code followed by 3 bytes, so 12 bytes are 3 whole records.
  ASSERT_EQ(run({"load", data}, std::string("\x02"
                                            "bbx"
                                            "\x01"
                                            "ABx"
                                            "\x03"
                                            "  x",
                                            12)),
            0)
      << err;
  EXPECT_EQ(out, "loaded 3 records\n");
  ASSERT_EQ(run({"dump", data}), 0);
  // Each record is dumped as hex in key 0 order, although it was loaded as 2, 1, 3: code 1 with
  // "ABx" gives 01 41 42 78.
  EXPECT_EQ(out, "01414278\n02626278\n03202078\n");
  // Along key 1, record 3 is left out because its name bytes are blanks, and so null. "AB" comes
  // before "bb" because the key ignores case.
  ASSERT_EQ(run({"dump", data, "--key", "1"}), 0);
  EXPECT_EQ(out, "01414278\n02626278\n") << "the blank name is a null key";

  // The statistics give the record length and record count, then each key's flags and its segments
  // in the words of a description.
  ASSERT_EQ(run({"stat", data}), 0);
  EXPECT_NE(out.find("record length 4\nrecords 3\nkeys 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("key 1: length 2, 2 distinct values, duplicates, modifiable"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("segment 2 2 string nocase"), std::string::npos) << out;
}

TEST_F(KeyedFileToolTest, ARefusedRecordLoadsNothing) {
  std::string text = writeFile("concepts.txt", kConcepts);
  std::string xdf = dir() + "c.xdf", data = dir() + "c.dat";
  ASSERT_EQ(run({"makexdf", text, xdf}), 0);
  ASSERT_EQ(run({"create", data, xdf}), 0);
  EXPECT_EQ(run({"load", data}, std::string("\x01"
                                            "aax"
                                            "\x02"
                                            "bbx"
                                            "\x01"
                                            "ccx",
                                            12)),
            kStatusDuplicateKey);
  // The third record repeats key 0's value 1, and the whole load is refused rather than just that
  // record.
  EXPECT_NE(err.find("record 3 refused with status 5; nothing loaded"), std::string::npos) << err;
  // Five bytes are not a whole number of 4-byte records, so this load is refused too.
  EXPECT_EQ(run({"load", data}, "12345"), kStatusBufferTooShort) << "not whole records";
  ASSERT_EQ(run({"dump", data}), 0);
  // An empty dump shows that neither refused load kept any record.
  EXPECT_EQ(out, "");
  EXPECT_EQ(run({"dump", dir() + "missing.dat"}), kStatusFileNotFound);
}

TEST_F(KeyedFileToolTest, AFullDiskDuringALoadLoadsNothingAndSaysSo) {
  std::string text = writeFile("concepts.txt", kConcepts);
  std::string xdf = dir() + "c.xdf", data = dir() + "c.dat";
  ASSERT_EQ(run({"makexdf", text, xdf}), 0);
  ASSERT_EQ(run({"create", data, xdf}), 0);
  const std::string records = std::string("\x01") + "aax" + "\x02" + "bbx" + "\x03" + "ccx";
  struct Case {
    const char* what;
    const char* statement;
    int nth;
    const char* says;
  };
  // Each case gives a full disk at the nth statement that the text picks out: once while records
  // are written and once at the commit.
  const Case cases[] = {
      // On the server a load writes its rows in batches (WITH v ...), here one of the first two
      // records and one of the third.
      {"while the third record is written", serverEngineInUse() ? "WITH v(" : "INSERT INTO records",
       serverEngineInUse() ? 2 : 3, "record 3 refused with status 18; nothing loaded"},
      {"at the commit", "COMMIT", 1, "end transaction; nothing loaded: status 18"},
  };
  // For each case the load must return the disk-full status, say where it stopped and print
  // nothing, and the dump after the fault's block must still find the file empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      FaultyStoreEnv env;
      env.failStatement(c.statement, c.nth, StoreFault::diskFull);
      EXPECT_EQ(run({"load", data}, records), kStatusDiskFull);
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
      EXPECT_EQ(out, "");
    }
    ASSERT_EQ(run({"dump", data}), 0);
    EXPECT_EQ(out, "");
  }
  // With no fault the same three records load, so nothing from the failed attempts is left that
  // would block them.
  EXPECT_EQ(run({"load", data}, records), 0) << err;
  EXPECT_EQ(out, "loaded 3 records\n");
}

// The server lost under a command: a dump reads on over a new connection; a load, which writes
// in one transaction, stops with the lost connection's status and nothing of it kept.
TEST_F(KeyedFileToolTest, AServerLostUnderADumpReadsOnAndUnderALoadKeepsNothing) {
  if (!serverEngineInUse()) GTEST_SKIP() << "the server's connection";
  std::string text = writeFile("concepts.txt", kConcepts);
  std::string xdf = dir() + "c.xdf", data = dir() + "c.dat";
  ASSERT_EQ(run({"makexdf", text, xdf}), 0);
  ASSERT_EQ(run({"create", data, xdf}), 0);
  ASSERT_EQ(run({"load", data}, std::string("\x01") + "aax" + "\x02" + "bbx"), 0) << err;
  {
    FaultyStoreEnv env;
    // Only the first positioned read fails. The dump still prints both records, "aax" as 01616178,
    // and exactly one fault is given.
    env.failStatement("SELECT pos", 1, StoreFault::connectionLost);
    ASSERT_EQ(run({"dump", data}), 0) << err;
    EXPECT_EQ(env.faultsGiven(), 1);
    EXPECT_EQ(out, "01616178\n02626278\n");
  }
  {
    FaultyStoreEnv env;
    // The load's first batch loses the connection, and the tool returns that status (95) instead
    // of finishing.
    env.failStatement("WITH v(", 1, StoreFault::connectionLost);
    EXPECT_EQ(run({"load", data}, std::string("\x03") + "ccx"), kStatusServerLost);
    EXPECT_EQ(env.faultsGiven(), 1);
    EXPECT_NE(err.find("status 95"), std::string::npos) << err;
  }
  // The engine is reset so that the next dump starts over after the lost connection.
  resetStoreEngine();
  ASSERT_EQ(run({"dump", data}), 0) << err;
  // Only the two earlier records remain, so nothing of the interrupted load was kept.
  EXPECT_EQ(out, "01616178\n02626278\n");
}

TEST_F(KeyedFileToolTest, UsageAndDescriptionErrors) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out.find("makexdf TEXTFILE XDFFILE"), std::string::npos);
  // A usage error is 64, never a status of the record manager (2 is its I/O error).
  EXPECT_EQ(run({}), 64);
  // A lock needs both --key and --value. A missing value and a value that is not hex ("0g") are
  // usage errors, and so is a key that is not a number.
  EXPECT_EQ(run({"lock", "x.dat", "--key", "0"}), 64);
  EXPECT_EQ(run({"lock", "x.dat", "--key", "0", "--value", "0g"}), 64);
  EXPECT_EQ(run({"dump", "x.dat", "--key", "many"}), 64);
  // A text file that cannot be read is the record manager's I/O status, not a usage error.
  EXPECT_EQ(run({"makexdf", dir() + "missing.txt", dir() + "x.xdf"}), kStatusIoError);
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"key\nsegment 1 1\n", "line 0: no record length"},
      {"record 4\nsegment 1 1\n", "line 2: segment before any key"},
      {"record 4\nkey\nsegment 1 1 float\n", "line 3: unknown segment word \"float\""},
      {"record 4\nkey\n", "line 0: key 0 has no segments"},
      {"record 4\nkey\nsegment 3 4\n", "refused with status 27"},
      {"record 4\nkey\nsegment 1 2 alternate\nalternate X\ntable 0001\n", "holds 2 bytes, not 256"},
      {"record 4\nkey\nsegment 1 3 integer\n", "refused with status 29"},
  };
  for (const auto& c : cases) {
    FileDefinition def;
    std::string error;
    EXPECT_FALSE(parseDefinitionText(c.text, def, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave " << error;
  }
}

TEST_F(KeyedFileToolTest, WhatIsNotARegularFileIsNotReadAndALinkIsNotWrittenThrough) {
  writeFile("concepts.txt", kConcepts);
  for (Planted kind : plantedKinds()) {
    SCOPED_TRACE(plantedName(kind));
    // A link is only planted as the output, never as an input.
    if (kind != Planted::linkToVictim) {
      // As the definition to create from, and as the description to make one from.
      plant(kind, dir() + "in.xdf", dir() + "victim");
      // A planted input that is not a regular file is not read: create returns the I/O status, and
      // makexdf returns 2, the same value.
      EXPECT_EQ(run({"create", dir() + "x.dat", dir() + "in.xdf"}), kStatusIoError);
      EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
      EXPECT_EQ(run({"makexdf", dir() + "in.xdf", dir() + "out.xdf"}), 2);
      EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
      std::filesystem::remove_all(dir() + "in.xdf");
    }
    // As the definition to write: replaced, never written through; a directory refuses.
    plant(kind, dir() + "out.xdf", dir() + "victim");
    // Every planted output except a directory is replaced and makexdf succeeds. The victim's
    // unchanged text shows that nothing was written through a link.
    EXPECT_EQ(run({"makexdf", dir() + "concepts.txt", dir() + "out.xdf"}),
              kind == Planted::directory ? 2 : 0);
    EXPECT_EQ(readFile("victim"), "somebody else's file\n");
    std::filesystem::remove_all(dir() + "out.xdf");
  }
}

TEST_F(KeyedFileToolTest, DescriptionsReadBackWhatTheyDescribe) {
  const char* text =
      "record 30\npage 1024\nkey duplicates\nsegment 1 2 integer descending\nsegment 3 4 unsigned\n"
      "key modifiable null=00\nsegment 7 10 lstring alternate\nsegment 17 10 zstring\n"
      "key\nsegment 27 4 binary\nalternate UPPER\ntable upper\n";
  FileDefinition def, again;
  std::string error;
  ASSERT_TRUE(parseDefinitionText(text, def, error)) << error;
  ASSERT_TRUE(parseDefinitionText(describeDefinition(def), again, error)) << error;
  // Describing a parsed definition and parsing the description again must give the same creation
  // block.
  EXPECT_EQ(creationBlock(again), creationBlock(def));
  EXPECT_EQ(def.alternateTable['q'], 'Q');
  // The key-level words modifiable and null=00 show up in the flags of each segment, and lstring
  // sets the extended-type flag.
  EXPECT_EQ(def.keys[1].segments[1].flags, kKeyModifiable | kKeyNull | kKeyExtendedType);
}

TEST_F(KeyedFileToolTest, ServerInitRefusesWhatTheServerCouldNotKeepAndNamesWhy) {
  if (!serverEngineInUse()) GTEST_SKIP() << "the installation's schema on the server";
  std::string schema = std::getenv("TALMIDOR_STORE_SCHEMA");
  struct Case {
    std::vector<std::string> args;
    std::string schema;
    int status;
    std::string said;  // in the output, or the errors when refused
  };
  // The last case pads the schema name with x to 64 bytes, one more than the 63 allowed.
  const std::vector<Case> cases = {
      {{"server-init"}, schema, 0, "server ready\n"},
      {{"server-init", "--operators", "nobody_" + schema}, schema, 1, "does not exist"},
      {{"server-init", "--operators"}, schema, 64, "usage"},
      {{"server-init"}, schema + std::string(64 - schema.size(), 'x'), 1, "longer than 63 bytes"},
  };
  for (const Case& c : cases) {
    ::setenv("TALMIDOR_STORE_SCHEMA", c.schema.c_str(), 1);
    resetStoreEngine();
    EXPECT_EQ(run(c.args), c.status) << c.args.back();
    // Success text is looked for in the output, and the reason for a refusal in the errors.
    EXPECT_NE((c.status == 0 ? out : err).find(c.said), std::string::npos) << out << err;
  }
  ::setenv("TALMIDOR_STORE_SCHEMA", schema.c_str(), 1);
}

}  // namespace
}  // namespace talmidor
