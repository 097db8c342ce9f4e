#include "keyed/keyed_files.h"

#include <algorithm>
#include <string_view>

#include "config/fixed_texts.h"
#include "config/installation.h"
#include "config/session.h"
#include "keyed/file_statistics.h"
#include "keyed/operator_policy.h"
#include "platform/cp850.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "store/engine_selection.h"
#include "store/record_manager.h"
#include "store/server_file.h"

namespace talmidor {

namespace {

KeyedFileTable table;

constexpr int kSlots = 40;
constexpr int kOpenRetryMilliseconds = 3000;
// While the waiting message shows, keys are looked at this often between attempts.
constexpr int kHeldFilePollMilliseconds = 100;
constexpr int kFatalExitCode = 1;

// The owner name given to Open: four digit characters joined at run time, then a zero byte.
constexpr char kOwner1 = '1', kOwner2 = '9', kOwner3 = '9', kOwner4 = '5';

std::string ownerName() {
  std::string owner;
  owner += kOwner1;
  owner += kOwner2;
  owner += kOwner3;
  owner += kOwner4;
  owner += '\0';
  return owner;
}

// The message shown while a file another user holds exclusively is waited for.
std::string heldFileText(const std::string& language, const std::string& path) {
  return std::string(fixedText(FixedText::heldFileBefore, language)) + path +
         std::string(fixedText(FixedText::heldFileAfter, language));
}

struct SplitPath {
  std::string directory, base, extension;
};

// Scans from the end: the first separator (":", "\" or "/") met ends the directory part; every
// dot met before it moves the start of the extension, so the extension begins at the first
// dot of the last component. No dot: ".dat".
SplitPath splitPath(const std::string& path) {
  SplitPath out;
  size_t baseStart = 0;
  size_t baseEnd = path.size();
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == ':' || c == '\\' || c == '/') {
      baseStart = i;
      break;
    }
    if (c == '.') {
      out.extension = path.substr(i - 1);
      baseEnd = i - 1;
    }
  }
  out.directory = path.substr(0, baseStart);
  out.base = path.substr(baseStart, baseEnd - baseStart);
  if (out.extension.empty()) out.extension = ".dat";
  return out;
}

int16_t callWithName(uint16_t operation, FileSlot& slot, std::string& data,
                     const std::string& hostName, int8_t keyNumber) {
  std::string key = hostName;
  key += '\0';
  uint32_t length = static_cast<uint32_t>(data.size());
  return callStore(operation, slot.positionBlock.data(), data.data(), length, key.data(),
                   static_cast<uint8_t>(hostName.size()), keyNumber);
}

// Creates the missing data file from dataRoot + "ddf\" + base + ".xdf": a 16-bit length N,
// then the N-byte creation block. A missing or short definition gives a block of blanks, which
// the record manager refuses.
int16_t createFromDefinition(FileSlot& slot, const std::string& base, const std::string& hostName) {
  std::string definition = hostPath(session().dataRoot + "ddf\\" + base + ".xdf");
  std::string block;
  std::string bytes;
  // The length is 16 bits, so a definition is never longer than 2 + 65535 bytes; anything
  // else at the name (a directory, a FIFO, a larger file) gives the refused block of blanks.
  if (readRegularFile(definition, bytes, 2 + 0xFFFF) == FileRead::ok && bytes.size() >= 2) {
    size_t n = static_cast<size_t>(static_cast<unsigned char>(bytes[0]) |
                                   (static_cast<unsigned char>(bytes[1]) << 8));
    block = bytes.substr(2, std::min(n, kDataBufferSize));
  }
  block.resize(kDataBufferSize, ' ');
  return callWithName(kOpCreate, slot, block, hostName, kCreateNoOverwrite);
}

// A failure the program cannot go on from: the operator is told, and the program ends when
// the installed policy ends it.
void endWithMessage(const std::string& text) {
  operatorPolicy().endProgram(text, kFatalExitCode);
}

// The time between two attempts at a file held by another user, with the waiting message on
// the screen, in short waits so that the operator can choose to give up. false when the
// operator gave up (and the policy did not end the program).
bool waitForHeldFile() {
  for (int waited = 0; waited < kOpenRetryMilliseconds; waited += kHeldFilePollMilliseconds) {
    if (!operatorPolicy().waitForHeldFile(kHeldFilePollMilliseconds)) {
      operatorPolicy().withdrawNotice();
      operatorPolicy().endProgram("", kFatalExitCode);
      return false;
    }
  }
  return true;
}

// The open failed for good: the message in the operator's language with the path and status.
void endAfterOpenFailure(const std::string& path, int16_t status) {
  std::string text(fixedText(FixedText::openFailure, session().language));
  text += path + " (" + std::to_string(status) + ")";
  endWithMessage(text);
}

// Chooses the engine that holds the data files from the [Dades] section of Kelo.ini (the
// environment may override it) before the first file is opened.
int16_t selectInstallationStoreOnce() {
  if (storeEngineSelected()) return kStatusOk;
  // The session's Kelo.ini, as the rest of the program read it.
  return selectInstallationStore(session().dataRoot, installationSettings());
}

}  // namespace

KeyedFileTable& keyedFileTable() {
  return table;
}

void resetKeyedFileTable() {
  table = KeyedFileTable();
}

int16_t findFileSlot(int16_t fileNo) {
  int16_t found = 0;
  for (int16_t i = 1; i <= kSlots; ++i) {
    if (table.slots[i].fileNo == fileNo) return i;
    if (table.slots[i].fileNo == 0) found = static_cast<int16_t>(-i);
  }
  return found;
}

int16_t selectInstallationStore(const std::string& dataRoot) {
  return selectInstallationStore(dataRoot, readInstallationSettings(dataRoot));
}

int16_t selectInstallationStore(const std::string& dataRoot, const InstallationSettings& settings) {
  StoreChoice choice;
  choice.engine = settings.dataEngine;
  choice.connection = settings.dataServer;
  choice.schema = settings.dataSchema;
  choice.waitSeconds = settings.dataWaitSeconds;
  if (settings.dataReconnectSeconds >= 0) choice.reconnectSeconds = settings.dataReconnectSeconds;
  choice.dataRoot = dataRoot.empty() ? std::string() : hostPath(dataRoot);
  return selectStoreEngine(storeChoiceWithEnvironment(choice));
}

int16_t callStore(uint16_t operation, uint8_t* positionBlock, void* data, uint32_t& dataLength,
                  void* key, uint8_t keyLength, int8_t keyNumber) {
  int16_t status =
      callRecordManager(operation, positionBlock, data, dataLength, key, keyLength, keyNumber);
  if (status == kStatusServerLost) {
    endWithMessage(std::string(fixedText(FixedText::serverLost, session().language)));
  }
  return status;
}

void beginKeyedFileOpens(const std::vector<std::string>& paths) {
  table.created = true;
  if (selectInstallationStoreOnce() != kStatusOk || !serverEngineInUse()) return;
  std::vector<std::string> names;
  for (const std::string& path : paths) {
    SplitPath parts = splitPath(path);
    names.push_back(serverFileName(hostPath(parts.directory + parts.base + parts.extension)));
  }
  prefetchServerFiles(names);
}

void endKeyedFileOpens() {
  if (storeEngineSelected() && serverEngineInUse()) dropPrefetchedServerFiles();
}

void openKeyedFile(int16_t fileNo, const std::string& path, char* recordArea, int16_t& status) {
  table.created = true;
  if (int16_t selected = selectInstallationStoreOnce()) {
    endAfterOpenFailure(path, selected);
    status = selected;
    return;
  }
  int16_t found = findFileSlot(fileNo);
  if (found > 0) {
    status = kStatusAlreadyOpen;
    return;
  }
  if (found == 0) {
    status = kStatusNoFreeSlot;
    return;
  }
  FileSlot& slot = table.slots[-found];
  slot.fileNo = fileNo;
  slot.positionBlock.fill(0);
  slot.recordLength = 0;
  slot.keyNo = 0;
  slot.keyValue.clear();
  slot.lockMode = 0;
  slot.recordArea = recordArea;

  SplitPath parts = splitPath(path);
  std::string hostName = hostPath(parts.directory + parts.base + parts.extension);
  int16_t result;
  bool gaveUp = false;  // the operator chose to stop waiting for a held file
  if (hostName.size() >= kKeyBufferSize) {
    result = kStatusInvalidFileName;
  } else {
    bool createdElsewhere = false;
    // Held by another user: the first wait is silent, as a short hold should pass unnoticed;
    // from the second attempt on a message says why nothing happens, until the file opens.
    int heldAttempts = 0;
    for (;;) {
      std::string owner = ownerName();
      result = callWithName(kOpOpen, slot, owner, hostName, kOpenNormal);
      if (result == kStatusFileLocked) {
        if (++heldAttempts == 1) {
          platform().system->pause(kOpenRetryMilliseconds);
          continue;
        }
        if (heldAttempts == 2)
          operatorPolicy().showNotice(12, heldFileText(session().language, path));
        if (!waitForHeldFile()) {
          gaveUp = true;
          heldAttempts = 0;  // the notice is withdrawn already
          break;
        }
        continue;
      }
      if (result != kStatusFileNotFound) break;
      result = createFromDefinition(slot, parts.base, hostName);
      // Another user may have created it in the meantime: then it is there to open. Only
      // once, so that a name that can neither be opened nor created cannot loop for ever.
      if (result == kStatusFileExists && !createdElsewhere) {
        createdElsewhere = true;
        continue;
      }
      if (result != kStatusOk) break;
    }
    if (heldAttempts >= 2) operatorPolicy().withdrawNotice();
  }
  if (result != kStatusOk) {
    // The slot is given back, so that the table is as it was before the attempt.
    slot = FileSlot();
    if (!gaveUp) endAfterOpenFailure(path, result);
    status = result;
    return;
  }
  int16_t keyLength = 0, recordLength = 0;
  getKeyInfo(fileNo, 0, keyLength, recordLength);
  slot.keyValue.assign(static_cast<size_t>(keyLength), '\0');
  slot.recordLength = recordLength;
  status = kStatusOk;
}

void getKeyInfo(int16_t fileNo, int16_t keyNo, int16_t& keyLength, int16_t& recordLength) {
  keyLength = 0;
  recordLength = 0;
  int16_t found = findFileSlot(fileNo);
  if (found <= 0) return;
  FileDefinition layout;
  if (!readFileLayout(table.slots[found], layout)) return;
  recordLength = static_cast<int16_t>(layout.recordLength);
  if (keyNo < 0 || static_cast<size_t>(keyNo) >= layout.keys.size()) return;
  keyLength = static_cast<int16_t>(layout.keys[static_cast<size_t>(keyNo)].length());
}

void closeAllKeyedFiles(int16_t& status) {
  table.created = true;
  endKeyedFileOpens();
  FileSlot& scratch = table.slots[0];
  scratch.positionBlock.fill(' ');
  uint32_t length = 0;
  status =
      callRecordManager(kOpReset, scratch.positionBlock.data(), nullptr, length, nullptr, 0, 0);
  scratch.positionBlock.fill(0);
  if (status != kStatusOk) return;
  for (int i = 1; i <= kSlots; ++i) table.slots[i] = FileSlot();
}

bool readFileLayout(FileSlot& slot, FileDefinition& definition) {
  definition = FileDefinition();
  // The definition of an open file never changes, so it is read from memory rather than with
  // a Stat call each time: on the server engine that call would be a round trip, made for
  // every search and every line of a lookup list.
  const FileDefinition* open = openFileDefinition(slot.positionBlock.data());
  if (open == nullptr) return false;
  const std::string block = statBlock(*open, 0, {});
  return parseCreationBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(),
                            definition) == kStatusOk;
}

}  // namespace talmidor
