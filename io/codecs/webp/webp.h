// The WebP codec over libwebp: still images (lossy, lossless, with alpha), animated files (each
// frame composed on the canvas by libwebp's animation decoder; ImageIndex selects it, the frame
// count is the file's image count), and the writer (lossy at ImageQuality, or lossless).
#pragma once

#include <cstdint>

#include "core/stream.h"
#include "io/progress.h"

namespace zelvaro {

// Number of frames in the WebP file at the stream's position (1 for a still image, 0 when it is
// not a readable WebP file). The position is left where it was.
int32_t CountWebPFrames(TZVStream& stream);

void ReadWebPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                   bool paramsOnly);
void WriteWebPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress);

void InstallWebPCodec();

}  // namespace zelvaro
