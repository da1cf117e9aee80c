/*
 * Hands out colour profiles linked into the library as constant byte arrays, as views that copy
 * nothing. The CMYK profile is kept as a zlib stream; its inflated form is built on the first
 * request and then shared by later callers.
 */
#include "image/builtin_profiles.h"

#include <zlib.h>

#include <mutex>

namespace zelvaro {

namespace builtin_profile_data {
// Defined in the source generated at build time (image/profilegen).
extern const unsigned char kSRGB[];
extern const unsigned long kSRGBSize;
extern const unsigned char kWideRGB[];
extern const unsigned long kWideRGBSize;
extern const unsigned char kCMYKDeflated[];
extern const unsigned long kCMYKDeflatedSize;
extern const unsigned long kCMYKInflatedSize;
}  // namespace builtin_profile_data

namespace d = builtin_profile_data;

std::span<const Byte> ZVBuiltinSRGBProfile() { return {d::kSRGB, d::kSRGBSize}; }

std::span<const Byte> ZVBuiltinWideRGBProfile() { return {d::kWideRGB, d::kWideRGBSize}; }

std::span<const Byte> ZVBuiltinCMYKProfileCompressed() { return {d::kCMYKDeflated, d::kCMYKDeflatedSize}; }

Integer ZVBuiltinCMYKProfileSize() { return static_cast<Integer>(d::kCMYKInflatedSize); }

const std::vector<Byte>& ZVBuiltinCMYKProfile() {
  static std::once_flag once;
  static std::vector<Byte> inflated;
  std::call_once(once, [] {
    std::vector<Byte> out(d::kCMYKInflatedSize);
    uLongf n = static_cast<uLongf>(out.size());
    // Inflating goes to a local vector that is moved over only when zlib succeeds with exactly the
    // expected size, so a partial profile is not exposed. A failed attempt is not repeated.
    if (uncompress(out.data(), &n, d::kCMYKDeflated, static_cast<uLong>(d::kCMYKDeflatedSize)) == Z_OK &&
        n == out.size())
      inflated = std::move(out);
  });
  return inflated;
}

}  // namespace zelvaro
