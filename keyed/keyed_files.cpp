#include "keyed/keyed_files.h"

#include <algorithm>
#include <string_view>

#include "config/installation.h"
#include "config/session.h"
#include "console/help.h"
#include "console/keys.h"
#include "console/screen_stack.h"
#include "keyed/file_statistics.h"
#include "platform/cp850.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "store/engine_selection.h"
#include "store/record_manager.h"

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

std::string_view openFailureText(const std::string& language) {
  if (language == "SPA") return "NO SE PUEDE ACCEDER AL FICHERO "_cp;
  if (language == "GLG") return "NOM SE PODE ACEDER AO FICHEIRO "_cp;
  if (language == "OCI") return "NON SE PÊT ACCEDIR ATH FICH╚R "_cp;
  return "NO ES POT ACCEDIR AL FITXER "_cp;
}

// The message shown while a file another user holds exclusively is waited for.
std::string heldFileText(const std::string& language, const std::string& path) {
  std::string_view before = "FITXER "_cp;
  std::string_view after = " EN ÚS PER UN ALTRE USUARI. ESPEREU UN MOMENT. (ESC: SORTIR)"_cp;
  if (language == "SPA") {
    before = "FICHERO "_cp;
    after = " EN USO POR OTRO USUARIO. ESPERE UN MOMENTO. (ESC: SALIR)"_cp;
  } else if (language == "GLG") {
    before = "FICHEIRO "_cp;
    after = " EN USO POR OUTRO USUARIO. AGARDE UN MOMENTO. (ESC: SAÍR)"_cp;
  } else if (language == "OCI") {
    before = "FICHÈR "_cp;
    after = " OCUPAT PER UN AUTE USUARI. ESPERATZ UN MOMENT. (ESC: GÉSSER)"_cp;
  }
  return std::string(before) + path + std::string(after);
}

// The question after Esc while waiting: a second Esc ends the program.
std::string_view endWaitQuestion(const std::string& language) {
  if (language == "SPA")
    return "ESC OTRA VEZ: SALIR DEL PROGRAMA. OTRA TECLA: SEGUIR ESPERANDO."_cp;
  if (language == "GLG")
    return "ESC OUTRA VEZ: SAÍR DO PROGRAMA. OUTRA TECLA: SEGUIR AGARDANDO."_cp;
  if (language == "OCI")
    return "ESC UN AUTE CÒP: GÉSSER DETH PROGRAMA. AUTA TECLA: CONTINUAR ESPERANT."_cp;
  return "ESC UN ALTRE COP: SORTIR DEL PROGRAMA. UNA ALTRA TECLA: CONTINUAR ESPERANT."_cp;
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

std::string_view serverLostText(const std::string& language) {
  if (language == "SPA") return "SE HA PERDIDO LA CONEXIÓN CON EL SERVIDOR DE DATOS"_cp;
  if (language == "GLG") return "PERDEU-SE A CONEXOM CO SERVIDOR DE DADOS"_cp;
  if (language == "OCI") return "S'A PERDUT ERA CONNEXION DAMB ETH SERVIDOR DE DADES"_cp;
  return "S'HA PERDUT LA CONNEXIÓ AMB EL SERVIDOR DE DADES"_cp;
}

// A failure the program cannot go on from: the message, a beep, one key, then every file is
// closed and the program ends.
void endWithMessage(const std::string& text) {
  showMessageAndWait(12, text);
  int16_t closed = 0;
  closeAllKeyedFiles(closed);
  platform().system->endProcess(kFatalExitCode);
}

// The time between two attempts at a file held by another user, with the waiting message on
// the screen: keys typed meanwhile are dropped, except Esc, which asks whether to stop
// waiting; a second Esc closes every file and ends the program with status 1.
void waitForHeldFile() {
  Console& console = *platform().console;
  for (int waited = 0; waited < kOpenRetryMilliseconds; waited += kHeldFilePollMilliseconds) {
    console.present();
    bool escape = false;
    for (int i = 0; i < 4096; ++i) {
      ConsoleEvent event = console.nextEvent();
      if (event.kind == ConsoleEvent::Kind::None) break;
      if (event.kind == ConsoleEvent::Kind::Key && event.key == 27) escape = true;
    }
    inputState().typeahead.clear();
    if (escape) {
      showMessageBox(15, std::string(endWaitQuestion(session().language)));
      console.beep();
      console.present();
      dropPendingInput();
      bool end = waitRawKey() == 27;
      popScreen();
      if (end) {
        popScreen();  // the waiting message
        int16_t closed = 0;
        closeAllKeyedFiles(closed);
        platform().system->endProcess(kFatalExitCode);
      }
    }
    platform().system->pause(kHeldFilePollMilliseconds);
  }
}

// The open failed for good: the message in the operator's language with the path and status.
void endAfterOpenFailure(const std::string& path, int16_t status) {
  std::string text(openFailureText(session().language));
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
  choice.dataRoot = dataRoot.empty() ? std::string() : hostPath(dataRoot);
  return selectStoreEngine(storeChoiceWithEnvironment(choice));
}

int16_t callStore(uint16_t operation, uint8_t* positionBlock, void* data, uint32_t& dataLength,
                  void* key, uint8_t keyLength, int8_t keyNumber) {
  int16_t status =
      callRecordManager(operation, positionBlock, data, dataLength, key, keyLength, keyNumber);
  if (status == kStatusServerLost) {
    endWithMessage(std::string(serverLostText(session().language)));
  }
  return status;
}

void openKeyedFile(int16_t fileNo, const std::string& path, char* recordArea, int16_t& status) {
  table.created = true;
  if (int16_t selected = selectInstallationStoreOnce()) {
    endAfterOpenFailure(path, selected);
    status = selected;  // only when the platform's end of the process came back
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
        if (heldAttempts == 2) showMessageBox(12, heldFileText(session().language, path));
        waitForHeldFile();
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
    if (heldAttempts >= 2) popScreen();
  }
  if (result != kStatusOk) {
    endAfterOpenFailure(path, result);
    status = result;  // only when the platform's end of the process came back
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
  std::string data(kDataBufferSize, '\0');
  std::string scratch(255, ' ');
  uint32_t length = static_cast<uint32_t>(data.size());
  int16_t status =
      callStore(kOpStat, slot.positionBlock.data(), data.data(), length, scratch.data(), 255, 0);
  if (status != kStatusOk) return false;
  return parseCreationBlock(reinterpret_cast<const uint8_t*>(data.data()), length, definition) ==
         kStatusOk;
}

}  // namespace talmidor
