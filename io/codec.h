// One row per format: everything the registry, detection and the I/O controller need to know about
// a codec, in one place. A codec fills its row in its own folder (io/codecs/<format>/) and the
// start-up call registers it once; the controller's generic load and save read the row's flags
// instead of branching on the file type.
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
  std::string FullName;    // "Portable Network Graphics"
  std::string Extensions;  // "PNG" or "JPEG;JPG;JPE" (upper case, ";"-separated, first = suitable)

  // Content test: does the stream at its position hold this format? It must read at most
  // TestBudget bytes; the caller restores the position. Null: the format is found by extension only.
  bool (*Test)(TZVStream& stream) = nullptr;
  int64_t TestBudget = 0;

  TZVReadImageStream Read;    // empty: the format cannot be read
  TZVWriteImageStream Write;  // empty: the format cannot be written
  TZVCountImageStream Count;  // empty: one image per file

  // What the controller does around the codec's routines.
  const char* StreamTag = nullptr;  // tag of the controller's stream header ("JFIF"), or null
  int64_t ReadAhead = 0;            // file loads read through a buffer of this size (0: none)
  bool UsesBackground = false;      // the reader is given the view's background and may change it
};

// Puts the codec's routines into the registry row of its type (the row keeps its place in
// registry order). False when the row does not exist. Codecs are registered once, at start-up.
bool ZVRegisterCodec(const TZVCodec& codec);
// The registered codec of a type, or nullptr.
const TZVCodec* ZVFindCodec(TIOFileType fileType);
// Every registered codec, in registration order.
const std::vector<TZVCodec>& ZVRegisteredCodecs();

}  // namespace zelvaro
