// The boundary to C libraries that report errors with longjmp (libjpeg, libpng).
//
// A longjmp skips destructors: a C++ object alive in any frame between setjmp and the longjmp
// leaks or is left half-changed, and it is undefined behaviour when such an object has a
// non-trivial destructor. So the calls into the library go through a thin boundary of plain
// functions whose frames hold only C data:
//
//   - The frame that calls setjmp and every frame below it down to the library holds no object
//     with a destructor: no std::string, std::vector, std::unique_ptr, lock, TZVBitmap or stream
//     object, no lambda that captures one. Buffers are plain pointers to memory owned by a frame
//     above the boundary (allocated before it is entered, freed after it returns).
//   - Callbacks the library calls (a source or destination manager, a row callback, the error
//     and warning handlers) are `extern "C"`-compatible functions that do not throw: they catch
//     every exception themselves, record the failure in the C struct they were given and return
//     (or longjmp back to the boundary when the library requires that).
//   - Locals changed between setjmp and longjmp and read afterwards are `volatile`.
//   - The boundary returns a status (TZVCBoundaryStatus below); the C++ caller above it turns
//     that into progress.Fail / progress.Warn and owns every cleanup (jpeg_destroy_*,
//     png_destroy_*_struct) through a guard object that lives in the caller's frame, above the
//     setjmp frame.
//
//   // C++ side (may hold objects):
//   std::vector<uint8_t> row(rowBytes);
//   TZVCBoundaryStatus st{};
//   TDecoderState* state = ...;            // plain struct, owned here
//   if (!DecodeRowsBoundary(state, row.data(), &st)) progress.Fail(st.Code, st.Message);
//
//   // Boundary (no objects with destructors in this frame or below):
//   bool DecodeRowsBoundary(TDecoderState* s, uint8_t* row, TZVCBoundaryStatus* st) {
//     if (setjmp(s->jump)) { ZVCBoundaryFail(st, zveCorrupt, s->lastMessage); return false; }
//     ... jpeg_read_scanlines(&s->cinfo, &row, 1) ...
//     return true;
//   }
#pragma once

#include <cstring>

#include "io/codec_status.h"

namespace zelvaro {

// What a boundary function hands back: a code and a short message in a fixed buffer (no
// allocation inside the boundary).
struct TZVCBoundaryStatus {
  TZVCodecError Code = zveNone;
  char Message[200] = {};
};

// Records the first failure; the message is truncated to fit. Safe in a longjmp frame.
inline void ZVCBoundaryFail(TZVCBoundaryStatus* st, TZVCodecError code, const char* message) {
  if (!st || st->Code != zveNone) return;
  st->Code = code;
  if (message) {
    std::strncpy(st->Message, message, sizeof st->Message - 1);
    st->Message[sizeof st->Message - 1] = '\0';
  }
}

}  // namespace zelvaro
