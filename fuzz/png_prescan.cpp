// The PNG metadata pre-scan on arbitrary chunk lists. With the first byte odd the PNG signature is
// put in front of the rest (so that every input reaches the chunk walk). The scan must leave the
// stream where it was and never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/stream.h"
#include "io/codecs/png/png_metadata.h"
#include "io/params.h"

using namespace zelvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes;
  if (data[0] & 1) bytes = {137, 80, 78, 71, 13, 10, 26, 10};
  bytes.insert(bytes.end(), data + 1, data + size);
  TZVMemoryStream stream(std::move(bytes));
  TIOParams params;
  ReadPNGMetadata(stream, params);
  if (stream.Position() != 0) std::abort();
  std::string type;
  DecodePNGRawProfile(data, size, type);
  return 0;
}
