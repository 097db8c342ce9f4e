// keyedfile export, import, delete, backup and restore.

#include "keyed/keyedfile_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "keyed/field_layout.h"
#include "keyed/keyed_fixture.h"
#include "keyed/keyedfile_tool.h"
#include "store/record_manager.h"

namespace talmidor {
namespace {

// makeFile writes the definition and layout only once per test directory, then creates each named
// data file from them.
class KeyedFileDataTest : public KeyedToolTest {
 protected:
  // A file of 24-byte records (key 0: the 2 packed digits at offset 0) and its layout.
  void makeFile(const std::string& name) {
    std::string xdf = dir() + "items.xdf";
    if (!std::filesystem::exists(xdf)) {
      // The 24-byte record's key 0 is one segment starting at byte 1 (counted from 1) and 2 bytes
      // long, which matches the layout's code field at offset 0.
      writeFile("items.txt", "record 24\nkey modifiable\nsegment 1 2 binary\n");
      ASSERT_EQ(run({"makexdf", dir() + "items.txt", xdf}), 0) << err;
      // The five fields cover bytes 0 to 23 with no gap, so export can give every byte back.
      writeFile("items.fields",
                "# items\ncode 0 2 packed\nname 2 12 cp850\ntag 14 4 text\nqty 18 2 signed\n"
                "count 20 4 unsigned\n");
    }
    ASSERT_EQ(run({"create", dir() + name, xdf}), 0) << err;
  }
  std::string fields() { return dir() + "items.fields"; }
};

// Guards each literal against a wrong length, since adjacent pieces make miscounts easy.
std::string record(const std::string& bytes) {
  EXPECT_EQ(bytes.size(), 24u);
  return bytes;
}

// Every kind, blanks, values a kind cannot show (hexadecimal), a name with a comma and a
// quote, and a leading blank: exported and imported into a new file, the records are the same
// bytes and the second export is the same text.
TEST_F(KeyedFileDataTest, ExportThenImportGivesTheRecordsByteForByte) {
  makeFile("A.dat");
  // The five records cover leading and trailing blanks, a comma and a quote, control bytes, a name
  // starting with "#", all-blank fields and extreme integers. For example, count bytes 01 00 00 80
  // read little-endian are 0x80000001, which is 2147483649.
  std::string records =
      record(std::string("\x80\x82", 2) +
             "Ca\x87"
             "a, \"x\"   " +
             "ABCD" + std::string("\xFF\xFF", 2) + std::string("\x01\x00\x00\x80", 4)) +
      record(std::string("\x80\x83", 2) + " Lloguer    " + "    " + std::string("\x05\x00", 2) +
             std::string("\x00\x00\x00\x00", 4)) +
      record(std::string("\x80\x84", 2) + std::string("Tab\tx\0\0\0\0\0\0\0", 12) +
             std::string("\xE9t\x01 ", 4) + std::string("\x00\x80", 2) +
             std::string("\xFF\xFF\xFF\xFF", 4)) +
      record(std::string("\x80\x85", 2) + "#hash       " + "ok  " + std::string("\x00\x00", 2) +
             std::string("\x00\x00\x00\x00", 4)) +
      record(std::string("\x80\x86", 2) + "            " + "    " + std::string("\x00\x00", 2) +
             std::string("\x00\x00\x00\x00", 4));
  // The raw bytes are loaded directly, so export is the only converter the first half exercises.
  ASSERT_EQ(run({"load", dir() + "A.dat"}, records), 0) << err;
  ASSERT_EQ(run({"export", dir() + "A.dat", "--fields", fields()}), 0) << err;
  const std::string csv = out;
  // Text that cannot be shown, or that starts with "#", is written as "#" followed by hexadecimal,
  // so import reads it back as bytes. Trailing blanks are dropped, and a leading blank forces
  // quotes.
  EXPECT_EQ(csv,
            "code,name,tag,qty,count\n"
            "0002,\"Caça, \"\"x\"\"\",ABCD,-1,2147483649\n"
            "0003,\" Lloguer\",,5,0\n"
            "0004,#546162097800000000000000,#e9740120,-32768,4294967295\n"
            "0005,#236861736820202020202020,ok,0,0\n"
            "0006,,,0,0\n");
  // The dump of raw bytes is the reference for the round trip, more exact than comparing CSV.
  ASSERT_EQ(run({"dump", dir() + "A.dat"}), 0);
  const std::string dumped = out;

  // The second file shares the definition and layout that makeFile wrote for A.dat.
  makeFile("B.dat");
  ASSERT_EQ(run({"import", dir() + "B.dat", "--fields", fields()}, csv), 0) << err;
  EXPECT_EQ(out, "imported 5 records (5 inserted, 0 updated)\n");
  ASSERT_EQ(run({"dump", dir() + "B.dat"}), 0);
  EXPECT_EQ(out, dumped);
  ASSERT_EQ(run({"export", dir() + "B.dat", "--fields", fields()}), 0);
  EXPECT_EQ(out, csv);
}

TEST_F(KeyedFileDataTest, ImportIsAllOrNothingAndNamesTheLineAndFieldOfABadValue) {
  makeFile("A.dat");
  const std::string header = "code,name,tag,qty,count\n";
  // Lines may end in CR LF, also after a quoted value.
  ASSERT_EQ(run({"import", dir() + "A.dat", "--fields", fields()}, header + "1,\"One\",,0,0\r\n"),
            0)
      << err;
  // status is the expected exit status, and message is a fragment expected on err.
  struct Case {
    std::string input;
    int status;
    std::string message;
  };
  // Every case fails partway, after earlier good lines, to prove that those lines are not kept
  // either. The last case is parsed cleanly and refused by the record manager because key 1
  // already exists.
  const Case cases[] = {
      {header + "2,Two,,0,0\n3,Three,,70000,0\n", kDataError,
       "line 3: field qty: \"70000\" does not fit 2 bytes"},
      {header + "2,Two,,0,0\n\"3,Three\n", kDataError,
       "line 3: field code: a quoted value is not closed"},
      {header + "2,Tw\"o,,0,0\n", kDataError, "line 2: field name: a quote inside a value"},
      {header + "2,\"Two\"x,,0,0\n", kDataError, "line 2: field name: text after the closing"},
      {header + "2,\"Two\" ,,0,0\n", kDataError, "line 2: field name: text after the closing"},
      {header + "2,One,,0,0\n3,\"x\"\"\"y,,0,0\n", kDataError, "line 3: field name: text after"},
      {header + "2,T" + std::string(1, '\0') + "o,,0,0\n", kDataError,
       "line 2: field name: \"T\\x00o\" holds a control character"},
      {header + "2,\x1b[2J,,0,0\n", kDataError,
       "field name: \"\\x1b[2J\" holds a control character"},
      {header + "2," + std::string(300, 'n') + ",,0,0\n", kDataError,
       "field name: \"" + std::string(40, 'n') + "\"... (300 bytes) is longer than 12"},
      {header + "2,Two,,0\n", kDataError, "line 2: 4 values for 5 fields"},
      {header + "2,Dos dotze caràcters,,0,0\n", kDataError, "line 2: field name"},
      {header + "2,Two,é,0,0\n", kDataError, "field tag: \"é\" holds a character that is not"},
      {header + "2,Two,,0,0\n12345,x,,0,0\n", kDataError, "line 3: field code"},
      {"code,name\n", kDataError, "line 1: the header does not name the layout's fields"},
      {header + "2,Two,,0,0\n1,Again,,0,0\n", kStatusDuplicateKey, "line 3: the record is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // All cases import into the same A.dat, which holds only record 1 from before.
    EXPECT_EQ(run({"import", dir() + "A.dat", "--fields", fields()}, c.input), c.status);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("nothing imported"), std::string::npos) << err;
    // After each failure the file must still export as exactly the one record from before.
    ASSERT_EQ(run({"export", dir() + "A.dat", "--fields", fields()}), 0);
    EXPECT_EQ(out, header + "0001,One,,0,0\n") << "nothing of it stays";
  }
  // --replace updates the record with the same key 0 and inserts the others.
  ASSERT_EQ(run({"import", dir() + "A.dat", "--fields", fields(), "--replace"},
                header + "1,Uno,,0,0\n2,Dos,,0,0\n"),
            0)
      << err;
  // Key 1 exists and is updated; key 2 is new and is inserted.
  EXPECT_EQ(out, "imported 2 records (1 inserted, 1 updated)\n");
  // delete by key 0, as export shows it (0002) or as its bytes in hexadecimal (8082).
  ASSERT_EQ(run({"delete", dir() + "A.dat", "--key", "0", "--value", "0002", "--fields", fields()}),
            0)
      << err;
  // 8082 is the raw form of the key just deleted as 0002, so it is no longer found.
  EXPECT_EQ(run({"delete", dir() + "A.dat", "--key", "0", "--value", "8082"}), kStatusKeyNotFound);
  EXPECT_EQ(run({"delete", dir() + "A.dat", "--key", "0", "--value", "2,3", "--fields", fields()}),
            kDataError);
  EXPECT_NE(err.find("is not 1 value(s)"), std::string::npos) << err;
  // This layout's code field is 3 bytes, while key 0's segment is 2, so no field matches the
  // segment exactly.
  writeFile("code3.fields",
            "code 0 3 packed\nname 3 11 cp850\ntag 14 4 text\nqty 18 2 signed\n"
            "count 20 4 unsigned\n");
  EXPECT_EQ(run({"delete", dir() + "A.dat", "--key", "0", "--value", "000001", "--fields",
                 dir() + "code3.fields"}),
            kDataError);
  EXPECT_NE(err.find("no field of the layout is the key's segment at byte 0"), std::string::npos)
      << err;
  ASSERT_EQ(run({"export", dir() + "A.dat", "--fields", fields()}), 0);
  EXPECT_EQ(out, header + "0001,Uno,,0,0\n");
  // A layout that leaves a byte uncovered cannot give the records back.
  writeFile("short.fields", "code 0 2 packed\nname 2 12 cp850\n");
  // Bytes 14 to 23 are uncovered, and byte 14 is the first gap reported.
  EXPECT_EQ(run({"export", dir() + "A.dat", "--fields", dir() + "short.fields"}), kDataError);
  EXPECT_NE(err.find("no field covers byte 14"), std::string::npos) << err;
}

}  // namespace
}  // namespace talmidor
