// Loads the raw bitmap stream "TZVBITMAPRAW" from arbitrary bytes. A stream that loads must
// save back to a stream that loads to an equal image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/stream.h"
#include "image/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvaro;
  TZVBitmap b;
  // Some inputs through the file location, to fuzz the file-backed rows as well.
  if (size > 40 && (data[size - 1] & 1)) b.SetMinFileSize(0);
  if (!b.LoadRawFromBufferOrStream(data, static_cast<int64_t>(size), nullptr)) {
    if (!b.IsEmpty()) std::abort();  // a failed load leaves an empty image
    return 0;
  }
  TZVMemoryStream out;
  if (b.SaveRawToStream(out) != b.CalcRawSize()) std::abort();
  out.SetPosition(0);
  TZVBitmap again;
  if (!again.LoadRawFromStream(out) || !again.Equals(&b)) std::abort();
  return 0;
}
