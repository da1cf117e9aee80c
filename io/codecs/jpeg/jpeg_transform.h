// Lossless transformation of a JPEG file: rotation, flips, transposition, cropping, trimming and
// conversion to grey, done on the DCT coefficients (never decoded and encoded again), through
// the JPEG engine's Transform operation.
#pragma once

#include <cstdint>
#include <vector>

#include "io/codec_status.h"
#include "io/codecs/jpeg/jpeg_generic.h"

namespace zelvaro {

struct TZVJpegTransformOptions {
  TZVJpegTransformOp Op = zvjtNone;
  bool Trim = false;         // drop partial edge blocks that cannot be transformed
  bool Perfect = false;      // fail instead when there are such blocks
  bool Grayscale = false;    // keep only the luminance
  bool Progressive = false;  // write a progressive file
  bool CopyMarkers = true;   // keep the application and comment markers
  // Crop (after the geometric operation, in its result's coordinates); the corner moves to the
  // block grid above and left, as the transformation needs.
  bool Crop = false;
  int32_t CropX = 0, CropY = 0, CropWidth = 0, CropHeight = 0;
};

// Transforms the JPEG file `in` into `out`. Before the engine sees the data, the file must
// start with a JPEG start marker (up to 150 bytes of garbage are passed over), its size must be
// within the image limits and plausible for its bytes, it may have at most 500 scans and its
// coefficients must fit the working-memory bound the reader uses. False with `error` set.
bool ZVJpegTransform(const std::vector<uint8_t>& in, const TZVJpegTransformOptions& options,
                     std::vector<uint8_t>& out, TZVCodecIssue& error);

// The number of scans (SOS markers) of a JPEG stream, found by walking its segments and the
// entropy-coded data; stops counting at `stopAt`.
int32_t ZVCountJpegScans(const uint8_t* data, int64_t size, int32_t stopAt);

}  // namespace zelvaro
