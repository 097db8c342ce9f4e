#pragma once
// SHA-256 (FIPS 180-4), for the checksums of a backup's manifest: a damaged or swapped file
// is found before anything is restored from it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace talmidor {

class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  std::string hexDigest();

 private:
  void block(const uint8_t* p);
  std::array<uint32_t, 8> h_;
  std::array<uint8_t, 64> buffer_{};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

// The digest of bytes in one call.
std::string sha256Hex(std::string_view bytes);

}  // namespace talmidor
