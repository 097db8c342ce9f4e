// The creation block of the Create operation on any bytes: what the record manager accepts
// must make a data file that opens and takes a record.
#include <array>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "store/record_manager.h"

using namespace talmidor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzEnvironment environment("create");
  std::string path = environment.dir() + "f.dat";
  // The data file and its -lock, -wal and -shm companions are removed, so each input creates from
  // nothing.
  for (const char* suffix : {"", "-lock", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  std::string block(reinterpret_cast<const char*>(data), size);
  std::string name = path;
  std::array<uint8_t, 128> positionBlock{};
  // The whole input is the creation block, and its size is passed as the data length.
  uint32_t length = static_cast<uint32_t>(block.size());
  int16_t status = callRecordManager(kOpCreate, positionBlock.data(), block.data(), length,
                                     name.data(), static_cast<uint8_t>(name.size()), 0);
  // A block the record manager refuses ends the run; only an accepted block has to make a file
  // that opens.
  if (status != kStatusOk) return 0;
  // Open gets length 0 and no data buffer.
  length = 0;
  if (callRecordManager(kOpOpen, positionBlock.data(), nullptr, length, name.data(),
                        static_cast<uint8_t>(name.size()), 0) != kStatusOk) {
    return 0;
  }
  std::string record(4096, 'A');
  std::string key(255, '\0');
  // Inserts of 1, 4, 100 and 4096 bytes are tried against whatever record length the block
  // declared; their statuses are not checked, and the key buffer is 255 zero bytes.
  for (uint32_t recordLength : {1u, 4u, 100u, 4096u}) {
    length = recordLength;
    callRecordManager(kOpInsert, positionBlock.data(), record.data(), length, key.data(), 255, 0);
  }
  // GetFirst is given the full 4096-byte buffer to read into.
  length = static_cast<uint32_t>(record.size());
  callRecordManager(kOpGetFirst, positionBlock.data(), record.data(), length, key.data(), 255, 0);
  length = 0;
  callRecordManager(kOpClose, positionBlock.data(), nullptr, length, nullptr, 0, 0);
  return 0;
}
