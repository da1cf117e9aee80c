// The view's back buffer: a 24-bit toolkit bitmap the size of the client area into which the
// view composes background, layers and overlays; paints copy rectangles of it to the window.
// The same pixels are reachable as a zv24RGB TZVBitmap for the renderer.
#pragma once

#include "core/tbitmap.h"
#include "core/types.h"
#include "image/bitmap.h"
#include "toolkit/graphics.h"

namespace zelvaro {

// How a rectangle of the buffer reaches the window.
enum TZVBufferCopyMode : int32_t {
  zvbcPlain,     // copied unchanged
  zvbcHalftone,  // reduced to the screen's colour depth with ordered (halftone) dithering
};

class TZVBackBuffer {
 public:
  // 10 x 10, filled with the button face colour.
  TZVBackBuffer();
  TZVBackBuffer(const TZVBackBuffer&) = delete;
  TZVBackBuffer& operator=(const TZVBackBuffer&) = delete;

  Integer Width() const { return fBitmap.Width(); }
  Integer Height() const { return fBitmap.Height(); }
  // Reallocates the buffer at width x height (at least 1 x 1) when its size differs, every pixel
  // set to `fill`, so nothing uninitialised can ever be copied to the window. True when it was
  // reallocated. A size that cannot be allocated leaves a 1 x 1 buffer.
  bool SetSize(Integer width, Integer height, TColor fill);

  // The buffer as a toolkit bitmap (BackBuffer) and as a zv24RGB image over the same pixels.
  TBitmap& Bitmap() { return fBitmap; }
  const TBitmap& Bitmap() const { return fBitmap; }
  TZVBitmap& Image() { return fImage; }
  // A canvas over the whole buffer (clip = the buffer).
  TCanvas& Canvas();

  // Copies `rc` (exclusive right/bottom, limited to the buffer) to the same place of `dest`.
  // zvbcHalftone quantises to `screenBits` bits per pixel (15, 16 or 8 and less) with a 4 x 4
  // ordered dither, as a halftone stretch onto such a screen shows it.
  void CopyTo(TCanvas& dest, const TRect& rc, TZVBufferCopyMode mode = zvbcPlain, Integer screenBits = 24) const;
  // Copies `rc` to the same place of `dest` with everything outside `keep` darkened to half.
  void CopyDarkenedOutside(TCanvas& dest, const TRect& rc, const TRect& keep) const;

  // DrawTo: copies `area` (x, y, width, height of the drawn image area) of the buffer to (0, 0)
  // of `dest`.
  void DrawTo(TCanvas& dest, const TZVRectangle& area) const;
  // DrawTo: `dest` becomes area.width x area.height, zv24RGB, holding that area (parts outside
  // the buffer black). False when it could not be allocated or the area is empty.
  bool DrawTo(TZVBitmap& dest, const TZVRectangle& area);

 private:
  TBitmap fBitmap;
  TZVBitmap fImage;
  TCanvas fCanvas;
};

}  // namespace zelvaro
