// Resampling of bitmaps: every TResampleFilter, for every pixel format.
//
// Two entry points share the algorithms:
//  - ZVResample scales a whole source into a destination already allocated at the target size
//    (the bitmap's Resample, GetAtSize and alpha-channel syncing reach it through
//    ZVConversionHooks().Resample once ZVInstallResampling() has run);
//  - ZVResampleMapped computes a part of an arbitrary mapping of a source interval onto a
//    destination interval per axis (the renderer's filtered path: only the visible pixels of a
//    zoomed image are computed, from exactly the source pixels they need, so the picture does not
//    move while the visible part changes).
//
// Which algorithm runs for which filter and format is tabulated in docs/rendering.md.
#pragma once

#include <cstdint>
#include <functional>

#include "core/image_enums.h"
#include "core/types.h"
#include "image/pixel_format.h"

namespace zelvaro {

class TZVBitmap;

// One axis of a mapping: the source interval [SrcStart, SrcStart + SrcLen) (source pixel units,
// may be fractional and may reach beyond the image) is spread over DstLen destination pixels;
// destination pixels First .. First + Count - 1 of that mapping are computed. Samples outside
// the image are taken from its edges.
struct TZVResampleAxis {
  double SrcStart = 0;
  double SrcLen = 0;
  int32_t DstLen = 0;
  int32_t First = 0;
  int32_t Count = 0;
};

// Where the kernel filters put destination pixel i of a mapping.
enum TZVKernelGeometry : int32_t {
  // Centre c = SrcStart + i * (SrcLen - 1) / (DstLen - 1): the first and last destination
  // pixels sit on the first and last source pixels (the whole-image resampling).
  zvkgCorners,
  // Centre c = SrcStart + (i + 0.5) * SrcLen / DstLen - 0.5: pixel areas map onto pixel areas,
  // so any part of a mapping equals the same part of a larger one (the renderer).
  zvkgCentres,
};

struct TZVResampleOptions {
  // Worker threads of the kernel resampler's horizontal pass; 0 = the settings' choice
  // (ImageProcMaxThreads, ImageProcThreadsMinSize). File-backed and virtual sources always use
  // one thread.
  int32_t Threads = 0;
  TZVKernelGeometry Geometry = zvkgCorners;
  // Alpha of the source for the area resampler's corner rule (24-bit sources, both axes
  // linearly interpolated); null = every alpha is 1.
  TZVBitmap* AlphaSource = nullptr;
  // Progress in percent (0..100), reported from the calling thread.
  std::function<void(int32_t percent)> OnProgress;
};

// Scales `source` into `dest`, which is allocated at the target size (normally in the source's
// format). With `destRect` (exclusive right/bottom) only those destination pixels are computed;
// the others keep their values. Where the algorithm produces another format (zv8p and
// zvCIELab sources become zv24RGB, zv1g becomes zv24RGB except for the projection filters,
// other sources with a projection filter become zv1g), `dest` is reallocated in that format.
// Returns false when nothing could be done (empty images, no storage).
bool ZVResample(TZVBitmap& source, TZVBitmap& dest, TResampleFilter filter, const TRect* destRect = nullptr,
                const TZVResampleOptions& options = {});

// Computes destination pixels x.First .. x.First + x.Count - 1 and y.First .. of the mapping
// into `dest`, which is allocated here with x.Count x y.Count pixels in the format the
// algorithm produces (see ZVResample). False when nothing could be done.
bool ZVResampleMapped(TZVBitmap& source, const TZVResampleAxis& x, const TZVResampleAxis& y, TZVBitmap& dest,
                      TResampleFilter filter, const TZVResampleOptions& options = {});

// The format ZVResample/ZVResampleMapped produce for a source format and filter.
TZVPixelFormat ZVResampleResultFormat(TZVPixelFormat source, TResampleFilter filter);

// The 1-bit shrink of the renderer: every destination pixel of the mapping counts the white
// pixels of the zv1g source it covers and becomes grey 255 * white div counted (zv24RGB).
// `dest` is allocated with x.Count x y.Count pixels.
bool ZVShrink1Bit(TZVBitmap& source, const TZVResampleAxis& x, const TZVResampleAxis& y, TZVBitmap& dest);

// ZVResample with the whole destination and default options: the bitmap's resampling hook
// (ZVConversionHooks().Resample is set to it when the hooks are first used).
bool ZVResampleHook(TZVBitmap& source, TZVBitmap& dest, TResampleFilter filter);
// Makes sure the hook is in place (it is from the first use of the hooks; kept for start-up code
// that installs every module explicitly).
void ZVInstallResampling();

// ---- Kernels (exposed for tests) ----

// The kernel of a two-pass filter at x (0 outside its support), and its support.
double ZVFilterKernel(TResampleFilter filter, double x);
double ZVFilterSupport(TResampleFilter filter);
// The cubic convolution kernel of the area resampler (a = -1) at distance d >= 0.
double ZVAreaCubicKernel(double d);

}  // namespace zelvaro
