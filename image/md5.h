// MD5 message digest (RFC 1321), used for image hashes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvaro {

class TZVMD5 {
 public:
  TZVMD5() { Reset(); }
  void Reset();
  void Update(const void* data, size_t size);
  // The digest; the object must be Reset before further use.
  std::array<uint8_t, 16> Final();
  // Final() as 32 lower-case hexadecimal digits.
  std::string FinalHex();

  static std::string Hex(const std::array<uint8_t, 16>& digest);
  static std::string HashHex(const void* data, size_t size);

 private:
  void Block(const uint8_t* p);
  uint32_t state_[4];
  uint64_t length_;  // bytes fed so far
  uint8_t buffer_[64];
  size_t used_;
};

}  // namespace zelvaro
