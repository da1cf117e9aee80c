// Reads typed fields through the buffered reader until the input runs out (or a bound on the
// number of operations is reached).
#include <cstddef>
#include <cstdint>

#include "core/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvaro;
  TZVMemStream mem(data, static_cast<int64_t>(size));
  TZVBufferedReadStream buf(mem, 64, size > 0 && (data[0] & 1));
  TZVReader r(buf);
  // A seek back can make the same operations run again and again: the work is bounded by a
  // number of operations proportional to the input.
  const size_t maxOps = 4 * size + 64;
  for (size_t ops = 0; r.Ok() && ops < maxOps; ++ops) {
    uint8_t op = r.U8();
    switch (op % 6) {
      case 0: r.U16LE(); break;
      case 1: r.U32BE(); break;
      case 2: r.U64LE(); break;
      case 3: r.Seek(r.U16LE()); break;
      case 4: r.Skip(r.U8()); break;
      default: {
        uint8_t tmp[300];
        r.Bytes(tmp, r.U8());
      }
    }
  }
  return 0;
}
