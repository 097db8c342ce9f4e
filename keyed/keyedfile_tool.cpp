/*
 * Runs the keyedfile command line against the data files of an installation. runKeyedFileTool
 * hands the arguments to runCommand, which picks the storage engine for the path the command names
 * (except for migrate and makexdf) and turns a data-file argument into its host path.
 * runDataCommand then matches the command name and its exact argument count to a handler; anything
 * unmatched prints the usage text to err and returns 64. Handlers reach records through
 * callRecordManager and ToolFile and return the record manager's status or keyedfile's own codes.
 * After a command that changes data has run, it is written to the installation's operations log
 * together with its status.
 */
#include "keyed/keyedfile_tool.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <iterator>
#include <sstream>

#include "config/installation.h"
#include "config/operations_log.h"
#include "keyed/definition_text.h"
#include "keyed/field_layout.h"
#include "keyed/keyed_files.h"
#include "keyed/keyedfile_data.h"
#include "keyed/keyedfile_migrate.h"
#include "keyed/tool_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/data_place.h"
#include "store/engine_selection.h"
#include "store/file_definition.h"
#include "store/record_manager.h"
#include "store/server_roles.h"

namespace talmidor {

namespace {

// 64 (EX_USAGE) is no status of the record manager, so a usage error never reads as one (2
// is its I/O error).
constexpr int kUsageError = 64;

// Printed to out with status 0 for --help, -h or help, and to err with kUsageError when no command
// form matches.
constexpr const char* kUsage =
    R"(usage: keyedfile COMMAND ...

  create DATAFILE XDFFILE          create a data file from a definition file
  load DATAFILE                    insert the fixed-length records read from standard input
                                   (raw bytes, back to back), all or none, in one transaction
  dump DATAFILE [--key N]          every record in key N's order (0 by default), one line of
                                   hexadecimal each
  stat DATAFILE                    record length, number of records, keys and their segments
  lock DATAFILE --key N --value HEX
                                   read that record with a no-wait single-record lock, print
                                   "locked" and hold it until standard input closes
  exclusive DATAFILE               open the file exclusively, print "locked" and hold it until
                                   standard input closes
  makexdf TEXTFILE XDFFILE         write a definition file from a readable description
  export DATAFILE --fields FIELDS  every record in key 0 order as CSV (UTF-8, a header row of
                                   the field names) through a field layout file
  import DATAFILE --fields FIELDS [--replace]
                                   read that CSV from standard input and insert its records
                                   (with --replace, update the record with the same key 0
                                   value), all or none; a bad value is named by line and field
  delete DATAFILE --key N --value HEX
  delete DATAFILE --key N --value VALUE --fields FIELDS
                                   delete the record whose key N holds that value (in
                                   hexadecimal, or as export shows the key's fields: a key of
                                   several segments as their values separated by commas)
  backup ROOT DEST                 copy every data file of ROOT/DADES into DEST, all as one
                                   moment saw them, while the operators keep working, with a
                                   manifest of counts and checksums (group of ROOT/DADES, mode
                                   0640); restorable onto either engine
  verify BACKUP                    check a backup: manifest, counts, checksums, definitions
  restore BACKUP ROOT              put the data files of BACKUP back into ROOT/DADES: the whole
                                   backup is checked first, then every file is replaced or
                                   none; refused (85) while any of them is open: stop the program
  migrate ROOT --to postgresql|sqlite [--server CONNINFO] [--schema NAME]
                                   move every data file of the installation at ROOT to the
                                   other engine, all or none, and set its Kelo.ini [Dades]:
                                   the server is CONNINFO, else Kelo.ini's Servidor, else
                                   TALMIDOR_STORE's; the schema NAME, else Esquema, else
                                   TALMIDOR_STORE_SCHEMA, else talmidor. SQLite files move
                                   to ROOT/DADES.sqlite-YYYYMMDD-HHMMSS; a run stopped midway
                                   leaves the installation as it was and can be run again
  server-init [--operators ROLE]   make the installation's schema and catalogue on its
                                   PostgreSQL server when missing (Kelo.ini [Dades] of ZUBROOT,
                                   or TALMIDOR_STORE and TALMIDOR_STORE_SCHEMA); with
                                   --operators, give ROLE the right to read and write the
                                   records of every data file, and nothing more
  --help, --version                this text; the version

A definition file (.xdf) holds a 16-bit little-endian length N and then the N-byte creation
block. The description read by makexdf, one statement a line ("#" starts a comment):

  record 28                        record length
  page 1024                        page size (512 to 4096, a multiple of 512; default 1024)
  key duplicates modifiable        starts a key; options: duplicates, modifiable, null=HH
  segment 1 1 binary               position (from 1), length, type, options
  segment 2 20 string nocase
  alternate NAME                   the alternate collating sequence, then its 256-byte table:
  table 00010203...                hexadecimal over one or more table lines ("table upper":
                                   every byte to itself and a-z to A-Z)

Segment types: string (default), binary, integer, lstring, zstring, unsigned.
Segment options: descending, nocase, alternate.

A field layout file (ddf/<name>.fields) holds one field a line: name, offset from 0, length,
kind: text (printable ASCII), cp850 (code page 850 text, exported as UTF-8), packed (packed
digits), unsigned or signed (binary little-endian, 1, 2, 4 or 8 bytes). The fields cover every
byte of the record. A value its kind cannot show is exported as "#" and its bytes in
hexadecimal, and imported the same way, so that an export imports back byte for byte.
Exit status: 0; the record manager's status when it refused (2 is its I/O error, which
keyedfile also gives when it cannot read or write a file of its own); 64 for a usage error or
a definition or description it cannot use; 65 for a layout file or CSV input that is wrong;
78 when Kelo.ini [Dades] or TALMIDOR_STORE point away from where migrate put the data.
)";

// Only a regular file within the text file limit: a directory, FIFO or device is refused.
bool readWholeFile(const std::string& path, std::string& bytes) {
  // Any result other than FileRead::ok becomes false, so callers report every kind of failure
  // alike as "cannot read" with kStatusIoError.
  return readRegularFile(path, bytes) == FileRead::ok;
}

// The value of "--name VALUE" among args from index start; false when it is missing.
bool option(const std::vector<std::string>& args, size_t start, const std::string& name,
            std::string& value) {
  // The bound i + 1 < size means a name given as the last argument counts as missing, because no
  // value follows it; the first match wins. Example: {"dump","f","--key","3"} from start 2 matches
  // at i = 2 and gives "3".
  for (size_t i = start; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      value = args[i + 1];
      return true;
    }
  }
  return false;
}

// Looks for --key from index 2. When it is absent, keyNo becomes 0, which succeeds only when the
// key is not required. When it is present, the whole text must parse as an integer from 0 to 127:
// "3x" fails because used is 1, not 2; "-1" and "128" fail the range check; a number too large for
// int throws and is caught as false. The range keeps the number within the int8_t that dump casts
// it to.
bool keyOption(const std::vector<std::string>& args, int& keyNo, bool required) {
  std::string text;
  if (!option(args, 2, "--key", text)) {
    keyNo = 0;
    return !required;
  }
  try {
    size_t used = 0;
    keyNo = std::stoi(text, &used);
    return used == text.size() && keyNo >= 0 && keyNo < 128;
  } catch (...) {
    return false;
  }
}

int create(const std::string& dataFile, const std::string& xdfFile, std::ostream& out,
           std::ostream& err) {
  std::string xdf;
  if (!readWholeFile(xdfFile, xdf)) {
    err << "keyedfile: cannot read " << xdfFile << "\n";
    return kStatusIoError;
  }
  // The first two bytes are a little-endian length: bytes 0x1C 0x01 give 0x011C = 284. A file of
  // fewer than two bytes gives n = 0, which the next check still rejects, because 2 + 0 exceeds
  // its size.
  size_t n =
      xdf.size() >= 2
          ? static_cast<size_t>(static_cast<uint8_t>(xdf[0]) | (static_cast<uint8_t>(xdf[1]) << 8))
          : 0;
  // Bytes after the 2 + n that are needed are ignored by the substr below; a file that is too
  // short is a definition the tool cannot use, so the status is 64 rather than an I/O error.
  if (xdf.size() < 2 + n) {
    err << "keyedfile: " << xdfFile << " is shorter than the length it gives\n";
    return kUsageError;
  }
  std::string block = xdf.substr(2, n);
  std::string name = dataFile;
  // The name length travels as a uint8_t in the call below, so a name longer than 255 bytes is
  // refused before the record manager sees it.
  if (name.size() > 255) return refused(err, "create " + dataFile, kStatusInvalidFileName);
  // A zeroed 128-byte buffer; no file is open yet, and it is passed as the call's first argument.
  std::array<uint8_t, 128> pb{};
  uint32_t length = static_cast<uint32_t>(block.size());
  int16_t status = callRecordManager(kOpCreate, pb.data(), block.data(), length, name.data(),
                                     static_cast<uint8_t>(name.size()), kCreateNoOverwrite);
  if (status != kStatusOk) return refused(err, "create " + dataFile, status);
  out << "created " << dataFile << "\n";
  return 0;
}

// Reads the record length from the first two bytes of the file's statistics, little-endian, and
// inserts the input in fixed-size records inside one transaction. On empty input it commits and
// reports "loaded 0 records".
int load(const std::string& dataFile, std::istream& in, std::ostream& out, std::ostream& err) {
  ToolFile file;
  if (int16_t s = file.open(dataFile, kOpenNormal)) return refused(err, "open " + dataFile, s);
  std::string stat;
  if (int16_t s = file.stat(stat)) return refused(err, "stat " + dataFile, s);
  size_t recordLength = static_cast<uint8_t>(stat[0]) | (static_cast<uint8_t>(stat[1]) << 8);
  uint32_t none = 0;
  auto notWhole = [&](size_t bytes) {
    err << "keyedfile: " << bytes << " bytes are not a whole number of " << recordLength
        << "-byte records; nothing loaded\n";
    return kStatusBufferTooShort;
  };
  // A zero record length would divide by zero below, so the input is drained only to count it, and
  // the call returns before any transaction begins.
  if (recordLength == 0) {
    size_t bytes = 0;
    char sink[65536];
    while (in.read(sink, sizeof sink) || in.gcount() > 0) bytes += static_cast<size_t>(in.gcount());
    return notWhole(bytes);
  }
  if (int16_t s = callRecordManager(kOpBeginTransaction, nullptr, nullptr, none, nullptr, 0, 0)) {
    return refused(err, "begin transaction; nothing loaded", s);
  }
  // The input is read a chunk of whole records at a time, so memory does not grow with it; a
  // refusal, or a last record cut short, rolls back everything loaded before it.
  const size_t perChunk = std::max<size_t>(1, (1 << 20) / recordLength);
  // With 28-byte records, perChunk is 1048576 / 28 = 37449, so each read asks for 1048572 bytes. A
  // record longer than 1 MiB still gets a chunk of one record.
  std::string chunk(perChunk * recordLength, '\0');
  // A 255-byte key buffer, passed with that length as the call requires.
  std::string key(255, '\0');
  size_t count = 0;
  size_t bytes = 0;
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    size_t got = static_cast<size_t>(in.gcount());
    bytes += got;
    // Only the complete records of this read are inserted; a remainder is dealt with below.
    size_t whole = got / recordLength;
    if (whole > 0) {
      uint32_t length = static_cast<uint32_t>(whole * recordLength);
      // One call inserts every whole record of the chunk.
      int16_t status = callRecordManager(kOpInsertMany, file.block.data(), chunk.data(), length,
                                         key.data(), 255, 0);
      if (status != kStatusOk) {
        // Aborting before the message is what makes "nothing loaded" true: the records of earlier
        // chunks in this transaction are rolled back too.
        callRecordManager(kOpAbortTransaction, nullptr, nullptr, none, nullptr, 0, 0);
        err << "keyedfile: record " << count + length + 1 << " refused with status " << status
            << "; nothing loaded\n";
        return status;
      }
      count += whole;
    }
    // The chunk holds a whole number of records, so a remainder can only come from a short read at
    // the end of input, meaning a final record that is cut short.
    if (got % recordLength != 0) {
      // Count the rest of the input for the message, as a check of the whole input would.
      while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        bytes += static_cast<size_t>(in.gcount());
      }
      callRecordManager(kOpAbortTransaction, nullptr, nullptr, none, nullptr, 0, 0);
      return notWhole(bytes);
    }
    // A short read means the input has ended. When the input is an exact multiple of the chunk
    // size, the next pass reads 0 bytes: whole is 0, the remainder is 0 and got < size, so the
    // loop stops there.
    if (got < chunk.size()) break;
  }
  // A lost connection during the commit is reported on its own, because the server may or may not
  // have applied the transaction; every other failure still means nothing was loaded.
  if (int16_t s = callRecordManager(kOpEndTransaction, nullptr, nullptr, none, nullptr, 0, 0)) {
    if (s == kStatusServerLost) {
      err << "keyedfile: the connection to the server was lost during the commit: whether the "
          << count << " records were loaded is unknown\n";
      return s;
    }
    return refused(err, "end transaction; nothing loaded", s);
  }
  out << "loaded " << count << " records\n";
  return 0;
}

// Walks key keyNo from the first record to end of file and prints each record as one hexadecimal
// line; an empty file prints nothing and returns 0.
int dump(const std::string& dataFile, int keyNo, std::ostream& out, std::ostream& err) {
  ToolFile file;
  if (int16_t s = file.open(dataFile, kOpenNormal)) return refused(err, "open " + dataFile, s);
  std::string data(4096, '\0');
  std::string key(255, '\0');
  uint16_t op = kOpGetFirst;
  for (;;) {
    // The length is set back to the buffer size on each pass, because the call leaves the record's
    // length in it, which is then used to trim the output.
    uint32_t length = static_cast<uint32_t>(data.size());
    int16_t status = callRecordManager(op, file.block.data(), data.data(), length, key.data(), 255,
                                       static_cast<int8_t>(keyNo));
    if (status == kStatusEndOfFile) return 0;
    if (status != kStatusOk) return refused(err, "read " + dataFile, status);
    out << hexText(std::string_view(data).substr(0, length)) << "\n";
    op = kOpGetNext;
  }
}

// Reads the statistics block as a creation block for the layout. Counts are taken from fixed
// offsets: the record count at byte 6 of the file spec, and each key's distinct values at byte 6
// of its first segment spec.
int stat(const std::string& dataFile, std::ostream& out, std::ostream& err) {
  ToolFile file;
  if (int16_t s = file.open(dataFile, kOpenNormal)) return refused(err, "open " + dataFile, s);
  std::string data;
  if (int16_t s = file.stat(data)) return refused(err, "stat " + dataFile, s);
  FileDefinition def;
  if (int16_t s =
          parseCreationBlock(reinterpret_cast<const uint8_t*>(data.data()), data.size(), def)) {
    return refused(err, "read the statistics of " + dataFile, s);
  }
  // Reads four bytes at offset at, little-endian: bytes 10 00 00 00 give 16.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data[at + i]);
    return v;
  };
  out << "record length " << def.recordLength << "\n";
  out << "records " << u32(6) << "\n";
  out << "keys " << def.keys.size() << "\n";
  size_t at = kFileSpecSize;
  for (size_t k = 0; k < def.keys.size(); ++k) {
    out << "key " << k << ": length " << def.keys[k].length() << ", " << u32(at + 6)
        << " distinct values" << (def.keys[k].duplicates() ? ", duplicates" : "")
        << (def.keys[k].modifiable() ? ", modifiable" : "") << "\n";
    // Each key takes one segment spec per segment. A key with 2 segments moves the next key's
    // offset from kFileSpecSize to kFileSpecSize + 2 * kSegmentSpecSize.
    at += kSegmentSpecSize * def.keys[k].segments.size();
  }
  out << "layout:\n" << describeDefinition(def);
  return 0;
}

// Waits for standard input to close.
void holdUntilInputCloses(std::istream& in) {
  // Characters are read and thrown away until end of file or an error, and the caller holds
  // whatever it has open in the meantime.
  char c;
  while (in.get(c)) {
  }
}

// The record is read with the no-wait lock bias, so a record already locked elsewhere comes back
// as a refusal at once instead of waiting.
int lock(const std::string& dataFile, int keyNo, const std::string& value, std::istream& in,
         std::ostream& out, std::ostream& err) {
  ToolFile file;
  if (int16_t s = file.open(dataFile, kOpenNormal)) return refused(err, "open " + dataFile, s);
  int16_t status = file.getEqual(kOpGetEqual + kLockBiasNoWait, keyNo, value);
  if (status != kStatusOk) return refused(err, "lock", status);
  // std::endl flushes, so a process watching out sees "locked" while this one blocks on in; the
  // ToolFile stays in scope, holding the lock until the input closes.
  out << "locked" << std::endl;
  holdUntilInputCloses(in);
  return 0;
}

int exclusive(const std::string& dataFile, std::istream& in, std::ostream& out, std::ostream& err) {
  ToolFile file;
  // A file another process already has open makes this open fail, and the refusal's status is the
  // exit status.
  if (int16_t s = file.open(dataFile, kOpenExclusive)) {
    return refused(err, "open " + dataFile + " exclusively", s);
  }
  out << "locked" << std::endl;
  holdUntilInputCloses(in);
  return 0;
}

int makeXdf(const std::string& textFile, const std::string& xdfFile, std::ostream& out,
            std::ostream& err) {
  std::string text;
  if (!readWholeFile(textFile, text)) {
    err << "keyedfile: cannot read " << textFile << "\n";
    return kStatusIoError;
  }
  FileDefinition def;
  std::string error;
  if (!parseDefinitionText(text, def, error)) {
    err << "keyedfile: " << textFile << ": " << error << "\n";
    return kUsageError;
  }
  // The output is the same 16-bit little-endian length and block that create reads back.
  std::string block = creationBlock(def);
  std::string bytes;
  bytes += static_cast<char>(block.size() & 0xFF);
  bytes += static_cast<char>(block.size() >> 8);
  bytes += block;
  // A new file renamed into place: a link at the name is replaced, never written through.
  if (!replaceFile(xdfFile, bytes, kSharedFileMode)) {
    err << "keyedfile: cannot write " << xdfFile << "\n";
    return kStatusIoError;
  }
  out << "wrote " << xdfFile << " (" << block.size() << "-byte creation block)\n";
  return 0;
}

// keyedfile's own status for an installation whose settings point away from its data
// (EX_CONFIG): the data files are elsewhere, and this run would find none of them.
constexpr int kDataElsewhere = 78;

// The installation's root: ZUBROOT, else the folder that holds the DADES folder of path when
// a Kelo.ini is beside it. "" when neither.
std::string toolRoot(const std::string& path) {
  // A non-empty ZUBROOT wins. Otherwise each folder of the host path is tried from the last one
  // upward: in "/srv/app/dades/X.DAT", "dades" is upper-cased in ASCII to DADES, and if
  // /srv/app/Kelo.ini exists the root is "/srv/app/". Any read result other than missing counts,
  // including a Kelo.ini that cannot be read.
  const char* root = std::getenv("ZUBROOT");
  std::string found;
  if (root != nullptr && *root != '\0') {
    found = root;
  } else {
    std::string host = hostPath(path);
    // The condition at > 0 stops before the leading slash, which has no folder name before it.
    for (size_t at = host.rfind('/'); at != std::string::npos && at > 0;
         at = host.rfind('/', at - 1)) {
      size_t start = host.rfind('/', at - 1);
      start = start == std::string::npos ? 0 : start + 1;
      std::string folder = host.substr(start, at - start);
      for (char& c : folder) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      std::string bytes;
      if (folder == "DADES" &&
          readRegularFile(host.substr(0, start) + "Kelo.ini", bytes) != FileRead::missing) {
        found = host.substr(0, start);
        break;
      }
    }
  }
  // A trailing separator is added so that callers can append file names such as "Kelo.ini"
  // directly.
  if (!found.empty() && found.back() != '/' && found.back() != '\\') found += '/';
  return found;
}

// Selects the engine that holds the data files, as the installation at the root of path says
// (TALMIDOR_STORE overrides it), after checking that the data are not elsewhere. 0, or the
// exit status of the refusal, said on err.
int selectToolStore(const std::string& path, std::ostream& err) {
  std::string root = toolRoot(path);
  if (root.empty()) {
    // With no installation found, the engine comes from the environment alone.
    int16_t s = selectStoreEngine(storeChoiceWithEnvironment({}));
    if (s != kStatusOk) {
      std::string why = serverFailure();
      return refused(err, why.empty() ? "reach the data store" : why, s);
    }
    return 0;
  }
  InstallationSettings settings = readInstallationSettings(root);
  StoreChoice choice{settings.dataEngine, settings.dataServer, settings.dataSchema, root};
  // The environment overrides the Kelo.ini settings. The conflict check below compares that result
  // with where the data actually are, and it runs before any connection is made.
  choice = storeChoiceWithEnvironment(choice);
  if (std::string place = dataPlaceConflict(hostPath(root), choice); !place.empty()) {
    err << "keyedfile: the data files of " << root << " are on " << place << " (keyedfile "
        << "migrate moved them there), but Kelo.ini [Dades] or TALMIDOR_STORE names "
        << describeDataPlace(root, choice) << ": set [Dades] to where the data are; nothing "
        << "was done (status " << kDataElsewhere << ")\n";
    return kDataElsewhere;
  }
  if (int16_t s = selectInstallationStore(root)) {
    // Access denied gets its own advice because the server was reached; every other status is
    // treated as the server being unreachable.
    if (s == kStatusAccessDenied) {
      // Reached, but the role may not use the installation's schema.
      err << "keyedfile: " << describeDataPlace(root, choice) << " refuses this role access "
          << "(status " << s << "): connect as the schema's owner, or have it give the role "
          << "its rights (keyedfile server-init --operators ROLE)\n";
      return s;
    }
    std::string why = serverFailure();
    err << "keyedfile: " << describeDataPlace(root, choice) << " cannot be reached (status " << s
        << ")" << (why.empty() ? "" : ": " + why)
        << "; check that the server runs and the connection in " << root
        << "Kelo.ini [Dades] or TALMIDOR_STORE\n";
    return s;
  }
  return 0;
}

// Selecting the server engine made the schema and catalogue when they were missing (and
// checked the schema's name); the operators' role, when given, gets its rights on them.
int serverInit(const std::string& operators, std::ostream& out, std::ostream& err) {
  // This depends on runCommand having already selected the store for the installation, which it
  // does for every command except migrate and makexdf.
  if (!serverEngineInUse()) {
    err << "keyedfile: the installation keeps its data files in SQLite, not on a server\n";
    return kUsageError;
  }
  // An empty role means no grant is made; the schema and catalogue were already prepared when the
  // engine was selected.
  if (!operators.empty()) {
    std::string problem;
    if (int16_t s = grantOperatorRights(operators, problem)) return refused(err, problem, s);
    out << "role " << operators << " may read and write the records\n";
  }
  out << "server ready\n";
  return 0;
}

// The path a command names its installation by: migrate ROOT, backup ROOT DEST and restore
// BACKUP ROOT name the installation; the others a data file.
std::string commandPath(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  // The trailing "/DADES/" makes toolRoot see DADES as the last folder. For example, "restore /bk
  // /srv/app" gives "/srv/app/DADES/", and the root becomes "/srv/app/" when /srv/app/Kelo.ini
  // exists.
  if ((command == "backup" || command == "migrate") && args.size() > 1) return args[1] + "/DADES/";
  if (command == "restore" && args.size() > 2) return args[2] + "/DADES/";
  // For other commands this is the data-file argument, or "" when there is none, which leaves the
  // root to ZUBROOT.
  return args.size() < 2 ? "" : args[1];
}

int runDataCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err);

int runCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsage;
    return 0;
  }
  // migrate picks and switches engines itself, so it goes straight to migrateCommand before any
  // store is selected.
  if (command == "migrate") return migrateCommand(args, out, err);
  if (command != "makexdf") {
    // makexdf works only on local text and definition files, so it needs no engine.
    if (int s = selectToolStore(commandPath(args), err)) return s;
  }
  // A data file is found whatever the case of its name, as the program finds it.
  std::vector<std::string> found = args;
  // backup and restore name folders rather than data files; for them, and for makexdf's text file,
  // the argument is kept as given.
  if (command != "makexdf" && command != "backup" && command != "restore" && found.size() > 1) {
    found[1] = hostPath(found[1]);
  }
  return runDataCommand(found, in, out, err);
}

int runDataCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err) {
  const std::string command = args.empty() ? "" : args[0];
  int keyNo = 0;
  std::string value, bytes;
  // Each form matches only with its exact argument count; a wrong count falls through to the usage
  // text and status 64.
  if (command == "create" && args.size() == 3) return create(args[1], args[2], out, err);
  if (command == "load" && args.size() == 2) return load(args[1], in, out, err);
  // With four arguments, --key and its number must follow the file name, and keyOption rejects a
  // number it cannot use.
  if (command == "dump" && (args.size() == 2 || args.size() == 4) &&
      keyOption(args, keyNo, false)) {
    return dump(args[1], keyNo, out, err);
  }
  if (command == "stat" && args.size() == 2) return stat(args[1], out, err);
  // --key and --value can come in either order after the file name, and the value must be valid
  // hexadecimal to reach lock.
  if (command == "lock" && args.size() == 6 && keyOption(args, keyNo, true) &&
      option(args, 2, "--value", value) && fromHex(value, bytes)) {
    return lock(args[1], keyNo, bytes, in, out, err);
  }
  if (command == "exclusive" && args.size() == 2) return exclusive(args[1], in, out, err);
  if (command == "makexdf" && args.size() == 3) return makeXdf(args[1], args[2], out, err);
  std::string fields;
  if (command == "export" && args.size() == 4 && option(args, 2, "--fields", fields)) {
    return exportRecords(args[1], fields, out, err);
  }
  // Here --fields must be the third argument, and --replace, when given, must be the fifth.
  if (command == "import" && (args.size() == 4 || (args.size() == 5 && args[4] == "--replace")) &&
      args[2] == "--fields") {
    return importRecords(args[1], args[3], args.size() == 5, in, out, err);
  }
  if (command == "delete" && args.size() == 6 && keyOption(args, keyNo, true) &&
      option(args, 2, "--value", value) && fromHex(value, bytes)) {
    return deleteRecord(args[1], keyNo, bytes, out, err);
  }
  // The eight-argument form takes the value as export shows it and needs the field layout to turn
  // it into key bytes.
  if (command == "delete" && args.size() == 8 && keyOption(args, keyNo, true) &&
      option(args, 2, "--value", value) && option(args, 2, "--fields", fields)) {
    return deleteShownRecord(args[1], keyNo, value, fields, out, err);
  }
  if (command == "verify" && args.size() == 2) return verifyBackup(args[1], out, err);
  if (command == "backup" && args.size() == 3)
    return backupInstallation(args[1], args[2], out, err);
  if (command == "restore" && args.size() == 3) {
    return restoreInstallation(args[1], args[2], out, err);
  }
  // server-init takes either no arguments or exactly "--operators ROLE".
  if (command == "server-init" &&
      (args.size() == 1 || (args.size() == 3 && args[1] == "--operators"))) {
    return serverInit(args.size() == 3 ? args[2] : "", out, err);
  }
  err << kUsage;
  return kUsageError;
}

}  // namespace

int runKeyedFileTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err) {
  // What the standard library throws (memory exhausted, say) ends the command with the I/O
  // error's status; the files it opened are closed on the way out.
  try {
    // The log entry is written after the command has run, whatever its status. A command that
    // throws is not logged.
    int status = runCommand(args, in, out, err);
    // The commands that change an installation's data are noted in its log of operations
    // (ZUBROOT's, or the installation the command names).
    const std::vector<std::string> changing = {"migrate", "restore", "import", "delete", "load"};
    // The log's root comes from ZUBROOT or from the path the command names, in the same way as the
    // store selection; with neither, nothing is logged.
    const std::string root = args.empty() ? "" : toolRoot(commandPath(args));
    if (!root.empty() && std::find(changing.begin(), changing.end(), args[0]) != changing.end()) {
      std::string what;
      // The entry is the arguments joined with spaces, followed by "-> status N", for example
      // "load /srv/app/DADES/X.DAT -> status 0".
      for (const std::string& arg : args) what += arg + " ";
      appendOperationsLog(root, "keyedfile", what + "-> status " + std::to_string(status));
    }
    return status;
  } catch (const std::exception& error) {
    // Only std::exception and its subclasses are caught here; the message goes to err and the exit
    // status is kStatusIoError.
    err << "keyedfile: " << error.what() << "\n";
    return kStatusIoError;
  }
}

}  // namespace talmidor
