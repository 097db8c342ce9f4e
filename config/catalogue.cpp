#include "config/catalogue.h"

#include "config/fixed_texts.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/item_reader.h"
#include "config/session.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmidor {

namespace {

namespace fs = std::filesystem;

// The bytes of a file, in a buffer that is reused from one read to the next and never
// moves while its texts are in use.
struct FileBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  size_t capacity = 0;

  void reserveMore(size_t more) {
    if (capacity - size >= more) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(size + more);
    if (size > 0) std::memcpy(bigger.get(), data.get(), size);
    data = std::move(bigger);
    capacity = size + more;
  }
};

using Record = std::array<std::string_view, 4>;  // Catalan, Galician, Aranese, Spanish

// The catalogue in memory: the file's bytes, each record's fields as texts inside them, and
// an open-addressing index from a key to its first record.
struct CachedCatalogue {
  FileBytes bytes;
  std::vector<Record> records;
  std::vector<uint32_t> index;  // record number + 1; 0 for a free slot
};

struct CatalogueState {
  std::string name;  // taken from programName on the first translation, kept for the run
  bool cacheEnabled = true;
  // What identified the file when it was read: the path asked for, the host path it was
  // found at, and its stamp (inode, size, modification and change times).
  bool cached = false;
  std::string cachedSuitePath;
  std::string cachedHostPath;
  FileStamp cachedStamp;
  CachedCatalogue catalogue;
  FileBytes scanBuffer;  // reused by the reads without the cache
};

CatalogueState state;

// Reads the whole file into bytes. A file that cannot be read, is not a regular file or is
// beyond the text file limit gives nothing.
void readWholeFile(const std::string& path, FileBytes& bytes) {
  bytes.size = 0;
  std::string text;
  if (readRegularFile(path, text) != FileRead::ok || text.empty()) return;
  bytes.reserveMore(text.size());
  std::memcpy(bytes.data.get(), text.data(), text.size());
  bytes.size = text.size();
}

// Reads one record: false when the file ends right after its first field (a key alone at
// the very end has no record behind it). Missing fields of a record cut short are empty.
bool readRecord(ItemReader& reader, Record& record) {
  record[0] = reader.next().text;
  if (reader.atEnd()) return false;
  for (size_t i = 1; i < 4; ++i) record[i] = reader.next().text;
  return true;
}

// Which field a language reads (1 Galician, 2 Aranese, 3 Spanish); 0 when it has none.
size_t translationField(const std::string& language) {
  return static_cast<size_t>(languageOf(language));
}

// Without the cache: one pass up to the first record of the key.
std::string scanCatalogue(const std::string& path, const std::string& catalan, size_t field) {
  readWholeFile(path, state.scanBuffer);
  ItemReader reader(state.scanBuffer.data.get(), state.scanBuffer.size, kCatalogueItemRules);
  Record record;
  while (!reader.atEnd() && readRecord(reader, record)) {
    if (record[0] == catalan) return std::string(record[field]);
  }
  return catalan;
}

size_t indexSlot(const CachedCatalogue& catalogue, std::string_view key) {
  const size_t mask = catalogue.index.size() - 1;
  size_t slot = std::hash<std::string_view>{}(key)&mask;
  while (catalogue.index[slot] != 0 && catalogue.records[catalogue.index[slot] - 1][0] != key) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void loadCatalogue(const std::string& path, CachedCatalogue& catalogue) {
  catalogue.records.clear();
  readWholeFile(path, catalogue.bytes);
  // A record is usually one line: reserving for every line spares the copies of growth.
  size_t lines = 1;
  const char* at = catalogue.bytes.data.get();
  const char* const end = at + catalogue.bytes.size;
  while (at < end && (at = static_cast<const char*>(
                          std::memchr(at, '\r', static_cast<size_t>(end - at)))) != nullptr) {
    ++lines;
    ++at;
  }
  catalogue.records.reserve(lines);
  ItemReader reader(catalogue.bytes.data.get(), catalogue.bytes.size, kCatalogueItemRules);
  Record record;
  while (!reader.atEnd() && readRecord(reader, record)) catalogue.records.push_back(record);
  // At most half full, so that probing stays short.
  size_t slots = 16;
  while (slots < 2 * catalogue.records.size()) slots *= 2;
  catalogue.index.assign(slots, 0);
  for (size_t r = 0; r < catalogue.records.size(); ++r) {
    size_t slot = indexSlot(catalogue, catalogue.records[r][0]);
    // The first record of a key wins.
    if (catalogue.index[slot] == 0) catalogue.index[slot] = static_cast<uint32_t>(r + 1);
  }
}

// Makes the catalogue exist (an empty one when there is none); its host path.
std::string ensureCatalogue(const std::string& suitePath) {
  std::string path = hostPath(suitePath);
  ensureRegularFile(path, kSharedFileMode);
  return path;
}

// The catalogue in memory, read again when the file has changed on disk since: its size,
// modification time, change time or inode differ (an edit of the same length with the time
// put back still changes the change time).
const CachedCatalogue* cachedCatalogue(const std::string& suitePath) {
  FileStamp stamp;
  // The host path found last time is checked first: one look at the file per call.
  if (state.cached && state.cachedSuitePath == suitePath &&
      fileStamp(state.cachedHostPath, stamp) && stamp == state.cachedStamp) {
    return &state.catalogue;
  }
  state.cached = false;
  const std::string path = ensureCatalogue(suitePath);
  if (!fileStamp(path, stamp)) return nullptr;
  loadCatalogue(path, state.catalogue);
  state.cached = true;
  state.cachedSuitePath = suitePath;
  state.cachedHostPath = path;
  state.cachedStamp = stamp;
  return &state.catalogue;
}

}  // namespace

std::string translate(const std::string& catalan) {
  const SessionSettings& s = session();
  if (s.language == "CAT") return catalan;
  if (state.name.empty()) state.name = s.programName;
  const std::string suitePath = s.dataRoot + "LOCALE\\" + state.name + ".LNG";
  const size_t field = translationField(s.language);

  if (!state.cacheEnabled || field == 0) {
    // Every language but Catalan leaves a catalogue behind, even an empty one.
    const std::string path = ensureCatalogue(suitePath);
    return field == 0 ? catalan : scanCatalogue(path, catalan, field);
  }
  const CachedCatalogue* catalogue = cachedCatalogue(suitePath);
  if (catalogue == nullptr) return catalan;
  uint32_t found = catalogue->index[indexSlot(*catalogue, catalan)];
  return found == 0 ? catalan : std::string(catalogue->records[found - 1][field]);
}

void resetCatalogue() {
  state = CatalogueState();
}

void setCatalogueCache(bool enabled) {
  state.cacheEnabled = enabled;
}

}  // namespace talmidor
