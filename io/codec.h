// One row per format: everything the registry, detection and the I/O controller need to know about
// a codec, in one place. A codec fills its row in its own folder (io/codecs/<format>/) and the
// start-up call (ZVInstallCodecs, io/codecs/codecs.h) registers it once; the registry rows, the
// codec's place in content detection and what the controller does around its routines all come
// from the row. See docs/codecs.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "core/stream.h"
#include "io/progress.h"

namespace zelvaro {

struct TZVCodec {
  TIOFileType FileType = ftUnknown;
  // Display name and extensions ("JPEG;JPG;JPE": upper case, ";"-separated, the first is the
  // suitable one). Empty: those of the type's built-in registry row.
  std::string FullName;
  std::string Extensions;

  // Content test: does the stream at its position hold this format? It must read at most
  // TestBudget bytes; the caller restores the position. Null: the format is found by extension
  // only. The test joins the detection order at DetectPriority only when the type has no content
  // test there yet: the built-in tests (io/codecs/*/*_detect.cpp) keep their places.
  bool (*Test)(TZVStream& stream) = nullptr;
  int64_t TestBudget = 0;
  int32_t DetectPriority = 0;  // 0: after every built-in signature test (kZVDetectAfterSignatures)

  // Read: one image at the stream's position; with `paramsOnly` only its parameters (the header
  // read). Empty: this codec does not read the format (a built-in type's row then fails with
  // zveNoCodec). The same for Write.
  TZVReadImageStream Read;
  TZVWriteImageStream Write;
  TZVCountImageStream Count;  // empty: one image per file

  // What the controller does around the codec's routines.
  const char* StreamTag = nullptr;  // tag of the controller's stream header ("JFIF"), or null
  int64_t ReadAhead = 0;            // file loads read through a buffer of this size (0: none)
  bool UsesBackground = false;      // the reader is given the view's background and may change it
};

// Registers the codec of a type: its registry row gets the codec's names and routines (a row of
// a built-in type keeps its place in registry order; a new type is appended) and, when the type
// has no content test in the detection order yet, its Test joins it. Called by the codecs'
// Install functions during ZVInstallCodecs(); registering a type again replaces its row. Always
// true (kept Boolean for the callers that check it).
bool ZVRegisterCodec(const TZVCodec& codec);
// The registered codec of a type, or nullptr. The row stays where it is for the life of the
// process (registering the type again changes it in place).
const TZVCodec* ZVFindCodec(TIOFileType fileType);
// Every registered codec, in registration order.
std::vector<TZVCodec> ZVRegisteredCodecs();

// The routines of a built-in row whose type has no codec in this build: they fail with
// zveNoCodec.
void ZVNoCodecReader(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                     bool paramsOnly);
void ZVNoCodecWriter(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress);

}  // namespace zelvaro
