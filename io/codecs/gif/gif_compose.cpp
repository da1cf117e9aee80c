// Composition of GIF frames on the logical screen, and the composition cache.
#include <algorithm>
#include <cstring>
#include <string>

#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codecs/gif/gif.h"
#include "io/codecs/gif/gif_internal.h"
#include "io/codecs/kit/image_limits.h"
#include "io/params.h"

namespace zelvaro {
namespace gif {

namespace {

// Bytes hashed at the start of the file and before the resume point to recognise a cached file.
constexpr int64_t kHeadHashBytes = 4096;
constexpr int64_t kTailHashBytes = 256;

// Covers x up to but not including x + w, and the same for y. A default one is empty and stands
// for "nothing saved" or "nothing drawn yet".
struct TRect32 {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w <= 0 || h <= 0; }
};

// `r` clipped to a canvas of cw x ch.
TRect32 Clip(TRect32 r, int32_t cw, int32_t ch) {
  // The sums are made in 64 bits so that a large offset plus a large size cannot overflow.
  const int64_t x2 = std::min<int64_t>(int64_t{r.x} + r.w, cw);
  const int64_t y2 = std::min<int64_t>(int64_t{r.y} + r.h, ch);
  // Only the right and bottom edges are cut, so x and y must not be negative. On a canvas 100
  // wide, x = 90 with w = 20 leaves a width of 10, and x = 100 leaves an empty rectangle.
  TRect32 c{r.x, r.y, 0, 0};
  if (r.x >= cw || r.y >= ch) return c;
  c.w = static_cast<int32_t>(std::max<int64_t>(x2 - r.x, 0));
  c.h = static_cast<int32_t>(std::max<int64_t>(y2 - r.y, 0));
  return c;
}

// Hashes up to `count` bytes at `from` and puts the stream back where it was, so it can be called
// before or between scanner reads. The number of bytes really read is mixed in; a failed seek
// counts as zero bytes.
uint64_t HashRange(TZVStream& s, int64_t from, int64_t count) {
  std::vector<uint8_t> b(static_cast<size_t>(std::max<int64_t>(count, 0)));
  const int64_t here = s.Position();
  int64_t got = 0;
  if (count > 0 && s.SetPosition(from)) got = std::max<int64_t>(s.Read(b.data(), count), 0);
  s.SetPosition(here);
  return Fnv1a(b.data(), static_cast<size_t>(got)) ^ static_cast<uint64_t>(got);
}

}  // namespace

// The screen as composed so far.
struct TGIFComposeState {
  TZVBitmap canvas;            // zv24RGB with an alpha channel; empty before the first frame
  std::vector<uint8_t> saved;  // what savedRect held before the last frame was drawn: rgb rows, then alpha rows
  TRect32 savedRect;
  // Disposal of the frame drawn last. It is carried out at the start of the next step, so the
  // canvas at rest still shows that frame.
  int32_t prevAction = 0;
  // Kept unclipped; ComposeStep clips it against the canvas of the moment, which may have grown
  // since.
  TRect32 prevRect;
  TZVPixelFormat highest = zvNull;
  int32_t lastIndex = -1;

  // MakeCanvas copies this setting to each canvas that replaces this one.
  TGIFComposeState() { canvas.SetMinFileSize(int64_t{1} << 62); }
  TGIFComposeState(const TGIFComposeState&) = delete;
  TGIFComposeState& operator=(const TGIFComposeState&) = delete;
};

// One finished composition kept between calls of Read: what identifies the file, the totals of its
// full scan, and the state from which a later frame can be drawn.
struct TGIFComposeCache {
  std::string key;
  int64_t size = 0;
  uint64_t headHash = 0;
  uint64_t tailHash = 0;
  // Frames in the whole file, not just those drawn so far; a resumed read stops early and relies
  // on it.
  int32_t count = 0;
  std::vector<std::string> comments;
  bool truncated = false;  // the full scan met a block cut off by the end of the data
  TGIFImage lastImage;
  int64_t resumeOffset = 0;  // after the data of lastImage, from the start of the GIF
  TGIFComposeState state;
};

namespace {

// Pixels are stored as blue, green, red.
void FillRow(uint8_t* d, int32_t n, TRGB c) {
  for (int32_t x = 0; x < n; ++x, d += 3) {
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
  }
}

// Fills r (already clipped) with the background colour, fully transparent.
void FillBackground(TZVBitmap& canvas, const TRect32& r, TRGB bg) {
  TZVBitmap* alpha = canvas.AlphaChannelOpt();
  for (int32_t y = r.y; y < r.y + r.h; ++y) {
    if (uint8_t* d = canvas.Scanline(y)) FillRow(d + 3 * static_cast<std::ptrdiff_t>(r.x), r.w, bg);
    if (alpha)
      if (uint8_t* a = alpha->Scanline(y)) std::memset(a + r.x, 0, static_cast<size_t>(r.w));
  }
}

// A new canvas of w x h (background, transparent) holding the old one at the top left.
bool MakeCanvas(TGIFComposeState& st, int32_t w, int32_t h, TRGB bg, const TProgressRec& progress) {
  // The new canvas is built on the side and swapped in at the end, so a failed allocation leaves
  // the old one intact.
  TZVBitmap fresh;
  fresh.SetMinFileSize(st.canvas.MinFileSize());
  if (!fresh.Allocate(w, h, zv24RGB)) return progress.Fail(zveTooLarge, "out of memory for the logical screen");
  TZVBitmap* alpha = fresh.AlphaChannel();
  if (!alpha || alpha->IsEmpty()) return progress.Fail(zveTooLarge, "out of memory for the logical screen");
  // Filling comes before copying: the area the old canvas did not cover stays transparent
  // background.
  FillBackground(fresh, TRect32{0, 0, w, h}, bg);
  TZVBitmap* oldAlpha = st.canvas.AlphaChannelOpt();
  const int32_t ow = std::min(st.canvas.Width(), w), oh = std::min(st.canvas.Height(), h);
  for (int32_t y = 0; y < oh && !st.canvas.IsEmpty(); ++y) {
    const uint8_t* s = st.canvas.Scanline(y);
    uint8_t* d = fresh.Scanline(y);
    if (s && d) std::memcpy(d, s, static_cast<size_t>(ow) * 3);
    if (oldAlpha) {
      const uint8_t* sa = oldAlpha->Scanline(y);
      uint8_t* da = alpha->Scanline(y);
      if (sa && da) std::memcpy(da, sa, static_cast<size_t>(ow));
    }
  }
  alpha->SetFull(false);
  st.canvas.Swap(fresh);
  return true;
}

// Takes four bytes per pixel: all colour rows first, then all alpha rows. A 10 x 5 rectangle needs
// 200 bytes with alpha starting at byte 150. `r` must already be clipped, as the row offsets are
// not checked here.
void SaveRect(TGIFComposeState& st, const TRect32& r) {
  st.savedRect = r;
  st.saved.resize(static_cast<size_t>(int64_t{r.w} * r.h * 4));
  TZVBitmap* alpha = st.canvas.AlphaChannelOpt();
  uint8_t* rgb = st.saved.data();
  uint8_t* a = rgb + int64_t{r.w} * r.h * 3;
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* s = st.canvas.Scanline(r.y + y);
    if (s) std::memcpy(rgb + int64_t{y} * r.w * 3, s + 3 * static_cast<std::ptrdiff_t>(r.x), static_cast<size_t>(r.w) * 3);
    const uint8_t* sa = alpha ? alpha->Scanline(r.y + y) : nullptr;
    if (sa) std::memcpy(a + int64_t{y} * r.w, sa + r.x, static_cast<size_t>(r.w));
  }
}

// Counterpart of SaveRect with the same layout. It does nothing when no snapshot exists, which
// happens when the frame to be undone lay wholly off the screen.
void RestoreRect(TGIFComposeState& st) {
  const TRect32& r = st.savedRect;
  if (r.Empty() || st.saved.size() < static_cast<size_t>(int64_t{r.w} * r.h * 4)) return;
  TZVBitmap* alpha = st.canvas.AlphaChannelOpt();
  const uint8_t* rgb = st.saved.data();
  const uint8_t* a = rgb + int64_t{r.w} * r.h * 3;
  for (int32_t y = 0; y < r.h; ++y) {
    if (uint8_t* d = st.canvas.Scanline(r.y + y))
      std::memcpy(d + 3 * static_cast<std::ptrdiff_t>(r.x), rgb + int64_t{y} * r.w * 3, static_cast<size_t>(r.w) * 3);
    if (alpha)
      if (uint8_t* da = alpha->Scanline(r.y + y)) std::memcpy(da + r.x, a + int64_t{y} * r.w, static_cast<size_t>(r.w));
  }
}

// Draws one decoded frame onto the screen after disposing of the previous one.
bool ComposeStep(TGIFComposeState& st, const TGIFScreen& screen, const TGIFImage& img, const TGIFIndices& idx,
                 bool native, int64_t fileBytes, const TProgressRec& progress) {
  // The canvas holds the larger of screen and frame on each side: a 100 x 80 screen with a 120 x
  // 60 frame gives 120 x 80. The frame's offset is not counted, so a shifted frame can still be
  // clipped.
  const int32_t w = std::max(screen.width, img.width);
  const int32_t h = std::max(screen.height, img.height);
  const TRGB bg = screen.Background();
  if (st.canvas.IsEmpty() || st.canvas.Width() < w || st.canvas.Height() < h) {
    // Neither side ever shrinks, since earlier frames may have needed the larger size and their
    // pixels are still on the canvas.
    const int32_t nw = std::max(w, st.canvas.IsEmpty() ? 0 : st.canvas.Width());
    const int32_t nh = std::max(h, st.canvas.IsEmpty() ? 0 : st.canvas.Height());
    if (!ZVCheckImageSize(nw, nh, progress)) return false;
    // The screen is not backed by data of its own: a small file may not declare a huge one.
    if (!ZVCheckDeclaredBytes(int64_t{nw} * nh, ZVLZWMaxOutput(fileBytes), progress)) return false;
    if (!MakeCanvas(st, nw, nh, bg, progress)) return false;
  }
  const int32_t cw = st.canvas.Width(), ch = st.canvas.Height();

  // The previous frame is disposed of first (background or restored snapshot),
  if (st.prevAction == ioGIF_RestorePrev) {
    // The snapshot's coordinates still hold if the canvas has just grown, because MakeCanvas keeps
    // the old content at the top left.
    RestoreRect(st);
  } else if (st.prevAction == ioGIF_DrawBackground) {
    const TRect32 r = Clip(st.prevRect, cw, ch);
    if (!r.Empty()) FillBackground(st.canvas, r, bg);
  }
  // Dropped whatever the disposal was, so a later step cannot restore an outdated snapshot.
  st.saved.clear();
  st.savedRect = TRect32{};

  // then what this frame covers is kept when the frame is to be undone,
  const TRect32 frameRect{img.x, img.y, img.width, img.height};
  const TRect32 clipped = Clip(frameRect, cw, ch);
  const int32_t action = img.control.Disposal();
  if (action == ioGIF_RestorePrev && !clipped.Empty()) SaveRect(st, clipped);

  // then the frame is drawn.
  TZVBitmap* alpha = st.canvas.AlphaChannelOpt();
  // A frame without decoded pixels draws nothing, but its disposal and rectangle are still
  // recorded below for the next step.
  if (!clipped.Empty() && !idx.Empty() && alpha) {
    const TGIFTable& table = img.Table(screen);
    uint32_t packed[256];
    PackTable(table, packed);
    const bool transparent = img.control.Transparent();
    const uint8_t ti = img.control.transparentIndex;
    const int32_t fw = img.width;
    for (int32_t k = 0; k < img.height; ++k) {
      // `k` counts rows in the order of the code data, `row` is where they are shown. In an
      // interlaced frame of 8 rows, k = 1 is row 4.
      const int32_t row = img.interlaced ? GIFInterlacedRow(k, img.height) : k;
      // Skips rather than ends the loop: in interlaced order a row below the canvas can be
      // followed by one inside it.
      if (row >= clipped.h) continue;
      const int64_t from = int64_t{k} * fw;
      // Pixels of this row that the data reached. With a width of 10 and 25 pixels produced, k = 2
      // has 5 and k = 3 has none, so the screen shows through there.
      const int32_t valid = static_cast<int32_t>(std::clamp<int64_t>(idx.produced - from, 0, fw));
      const int32_t n = std::min(valid, clipped.w);
      if (n <= 0) continue;
      const uint8_t* s = idx.Data() + from;
      uint8_t* d = st.canvas.Scanline(img.y + row);
      uint8_t* a = alpha->Scanline(img.y + row);
      if (!d || !a) continue;
      d += 3 * static_cast<std::ptrdiff_t>(img.x);
      a += img.x;
      if (!transparent) {
        ExpandIndices(s, d, n, packed);
        std::memset(a, 255, static_cast<size_t>(n));
      } else {
        // Runs of drawn pixels between transparent ones.
        int32_t x = 0;
        // With `ti` 9 and the row 9 9 4 5 9, x moves to 2 and e to 4, so two pixels are drawn. The
        // next round skips the last 9 and ends with x = e = 5, drawing nothing. Skipped pixels
        // keep both their colour and their alpha.
        while (x < n) {
          while (x < n && s[x] == ti) ++x;
          int32_t e = x;
          while (e < n && s[e] != ti) ++e;
          if (e > x) {
            ExpandIndices(s + x, d + 3 * static_cast<std::ptrdiff_t>(x), e - x, packed);
            std::memset(a + x, 255, static_cast<size_t>(e - x));
          }
          x = e;
        }
      }
    }
  }
  // From here on the state describes this frame; the next call reads these fields before it draws.
  st.prevAction = action;
  st.prevRect = frameRect;
  const TZVPixelFormat format = img.Format(screen, native);
  // The first frame sets the format outright; later ones can only raise it. This relies on the
  // enum order zv1g < zv8p < zv24RGB.
  st.highest = st.lastIndex < 0 ? format : std::max(st.highest, format);
  st.lastIndex = img.index;
  return true;
}

// The screen as the result image, in the highest pixel format of the frames.
bool CanvasToImage(TGIFComposeState& st, TZVBitmap& image, const TProgressRec& progress) {
  // The canvas is copied, not handed over, because a cached state must stay usable for drawing the
  // next frames.
  TZVBitmap& c = st.canvas;
  const int32_t w = c.Width(), h = c.Height();
  if (!image.Allocate(w, h, zv24RGB)) return progress.Fail(zveTooLarge, "out of memory");
  TZVBitmap* a = image.AlphaChannel();
  TZVBitmap* ca = c.AlphaChannelOpt();
  if (!a || a->IsEmpty()) return progress.Fail(zveTooLarge, "out of memory");
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = c.Scanline(y);
    uint8_t* d = image.Scanline(y);
    if (s && d) std::memcpy(d, s, static_cast<size_t>(w) * 3);
    const uint8_t* sa = ca ? ca->Scanline(y) : nullptr;
    uint8_t* da = a->Scanline(y);
    if (sa && da) std::memcpy(da, sa, static_cast<size_t>(w));
  }
  a->SetFull(false);
  // Only the result is reduced. The canvas remains zv24RGB, as the drawing code writes three bytes
  // per pixel.
  if (st.highest != zv24RGB && st.highest != zvNull) image.SetPixelFormat(st.highest);
  return true;
}

// Has to follow FillFrameParams, so that the values of the composed screen replace those of the
// single frame.
void FillComposedParams(TIOParams& params, const TZVBitmap& canvas) {
  params.SetGIF_Action(ioGIF_DrawBackground);
  params.SetGIF_XPos(0);
  params.SetGIF_YPos(0);
  params.SetWidth(canvas.Width());
  params.SetHeight(canvas.Height());
}

// Reads one frame alone (GIF_RAWLoad) with its transparency in the image's alpha channel.
bool ReadRaw(TZVStream& stream, TZVBitmap& image, TIOParams& params, TProgressRec& progress) {
  std::unique_ptr<TZVMask> mask;
  int32_t count = 0;
  // An alpha channel left from earlier content would otherwise remain when the new frame has no
  // transparent pixel and no mask comes back.
  image.RemoveAlphaChannel(false);
  if (!ReadGIFStream(stream, &image, count, params, progress, false, &mask, false)) return false;
  if (mask) MaskToAlpha(*mask, image);
  return true;
}

// Stops at 99 so that 100 is reported only by the final call. Offset 512 of 2048 gives 25; an
// empty or unknown size gives 0.
int ProgressOf(int64_t offset, int64_t size) {
  if (size <= 0) return 0;
  return static_cast<int>(std::clamp<int64_t>(offset * 100 / size, 0, 99));
}

}  // namespace

}  // namespace gif

using namespace gif;

// Constructor and destructor are defined here because the unique_ptr needs the complete
// TGIFComposeCache, which the header only declares.
TZVGIFComposer::TZVGIFComposer() = default;
TZVGIFComposer::~TZVGIFComposer() = default;

void TZVGIFComposer::ClearCache() { fCache.reset(); }

int32_t TZVGIFComposer::CachedIndex() const { return fCache ? fCache->state.lastIndex : -1; }

bool TZVGIFComposer::Read(TZVStream& stream, const std::string& key, bool useCache, TZVBitmap& image,
                          TIOParams& params, TProgressRec& progress) {
  if (params.GIF_RAWLoad()) return ReadRaw(stream, image, params, progress);
  if (!DoProgress(progress, 0)) return false;
  TZVBufferedReadStream buffered(stream, kReadAhead, false);
  // The GIF may begin in the middle of a stream; the sizes and offsets kept in the cache count
  // from this point.
  const int64_t start = std::max<int64_t>(buffered.Position(), 0);
  const int64_t size = std::max<int64_t>(buffered.Size() - start, 0);
  const bool caching = useCache && !key.empty();
  const uint64_t headHash = caching ? HashRange(buffered, start, std::min(size, kHeadHashBytes)) : 0;

  TGIFScanner scanner(buffered, progress);
  if (!scanner.ReadHeader()) {
    fCache.reset();
    return false;
  }
  const TGIFScreen& screen = scanner.Screen();
  FillScreenParams(params, screen);
  const bool native = params.NativePixelFormat();
  const int32_t want = std::max(params.GIF_ImageIndex(), 0);

  // Continue from the cache when it holds this file at an earlier frame, or this very frame.
  std::unique_ptr<TGIFComposeCache> cache = std::move(fCache);
  bool resumed = false;
  // Drawing cannot be undone, so the cached frame must not lie after the wanted one. With 10
  // frames and frame 5 cached, a request for 7 continues at 6, one for 3 starts over, and one for
  // 50 is treated as 9. The tail hash comes last because it has to read the file.
  if (caching && cache && cache->key == key && cache->size == size && cache->headHash == headHash &&
      cache->state.lastIndex <= std::min(want, cache->count - 1) &&
      cache->tailHash == HashRange(buffered, start + cache->resumeOffset - std::min(cache->resumeOffset, kTailHashBytes),
                                   std::min(cache->resumeOffset, kTailHashBytes))) {
    // The scan that first met the cut-off is not repeated, so its warning is given again from the
    // cache.
    if (cache->truncated) progress.Warn(zveTruncated, "the file is cut off");
    if (cache->state.lastIndex == std::min(want, cache->count - 1)) {
      FillFrameParams(params, screen, cache->lastImage);
      params.SetImageCount(cache->count);
      params.GIF_Comments() = cache->comments;
      FillComposedParams(params, cache->state.canvas);
      const bool ok = CanvasToImage(cache->state, image, progress);
      if (ok) fCache = std::move(cache);
      DoProgress(progress, 100);
      return ok && !progress.Aborted();
    }
    resumed = scanner.Resume(cache->resumeOffset, cache->state.lastIndex + 1);
  }
  // A cache that did not match or could not be resumed is discarded, and an empty state takes its
  // place.
  if (!resumed) cache.reset();
  if (!cache) cache = std::make_unique<TGIFComposeCache>();
  TGIFComposeState& st = cache->state;

  TZVLZWDecoder decoder;
  std::vector<uint8_t> data;
  TGIFIndices indices;
  TGIFImage current, last;
  bool haveLast = false;
  bool firstPending = false;  // frame 0 decoded but not drawn yet (the file may hold only it)
  int64_t resumeOffset = 0;
  bool ok = true;
  while (ok && !progress.Aborted() && scanner.Next(current) == TGIFScanner::gnImage) {
    // A second descriptor proves that the file is an animation, so frame 0 is drawn now. This must
    // precede DecodeImage, which overwrites the `indices` still holding its pixels.
    if (firstPending && current.index == 1) {
      ok = ComposeStep(st, screen, last, indices, native, size, progress);
      firstPending = false;
      if (!ok) break;
    }
    // Past the wanted frame the scan goes on without decoding, to learn the frame count and
    // collect the comments.
    if (current.index > want) {
      scanner.SkipData();  // counting only
      continue;
    }
    ok = DecodeImage(scanner, current, decoder, data, indices, progress);
    if (!ok) break;
    last = current;
    haveLast = true;
    // The position right after this frame's data, where a later read can take up the scan.
    resumeOffset = scanner.Offset();
    if (current.index == 0 && !resumed) {
      firstPending = true;
    } else {
      ok = ComposeStep(st, screen, current, indices, native, size, progress);
      if (!ok) break;
    }
    if (!DoProgress(progress, ProgressOf(resumeOffset, size))) break;
    if (resumed && current.index == want) break;  // the count and the comments are known
  }
  // The canvas may be half advanced at this point; it is destroyed with the local pointer and
  // never cached.
  if (!ok || progress.Aborted()) {
    fCache.reset();
    return false;
  }
  // A resumed scan did not pass the earlier frames, so the total and the comments come from the
  // cache.
  const int32_t count = resumed ? cache->count : scanner.ImageCount();
  if (resumed) {
    params.GIF_Comments() = cache->comments;
  } else {
    params.GIF_Comments() = scanner.Comments();
    cache->comments = scanner.Comments();
    cache->truncated = scanner.Truncated();
  }
  params.SetImageCount(count);
  if (count == 0 || !haveLast) {
    fCache.reset();
    return progress.Fail(zveCorrupt, count == 0 ? "the file holds no image" : "no frame was read");
  }
  FillFrameParams(params, screen, last);

  // Frame 0 is still pending here: no second descriptor came to have it drawn.
  if (count == 1) {
    // A single frame is returned as it is; one without pixels gives the empty screen.
    fCache.reset();
    if (!last.Empty()) {
      std::unique_ptr<TZVMask> mask;
      image.RemoveAlphaChannel(false);
      if (!FrameToBitmap(screen, last, indices, native, image, &mask, progress)) return false;
      if (mask) MaskToAlpha(*mask, image);
    } else {
      // Nothing is drawn for a frame without pixels, but the step creates the background canvas
      // that becomes the result.
      if (!ComposeStep(st, screen, last, indices, native, size, progress)) return false;
      if (!CanvasToImage(st, image, progress)) return false;
      FillComposedParams(params, st.canvas);
    }
    DoProgress(progress, 100);
    return !progress.Aborted();
  }

  if (!CanvasToImage(st, image, progress)) {
    fCache.reset();
    return false;
  }
  FillComposedParams(params, st.canvas);
  if (caching) {
    cache->key = key;
    cache->size = size;
    cache->headHash = headHash;
    cache->count = count;
    cache->lastImage = last;
    cache->resumeOffset = resumeOffset;
    // With a resume offset of 1000 this covers bytes 744 to 999; with an offset of 100, all 100
    // bytes. The lookup above must hash the same range or no cache would ever match.
    const int64_t tail = std::min(resumeOffset, kTailHashBytes);
    cache->tailHash = HashRange(buffered, start + resumeOffset - tail, tail);
    fCache = std::move(cache);
  }
  DoProgress(progress, 100);
  return !progress.Aborted();
}

bool ReadGIFParams(TZVStream& stream, TIOParams& params, TProgressRec& progress) {
  if (params.GIF_RAWLoad()) {
    int32_t count = 0;
    return ReadGIFStream(stream, nullptr, count, params, progress, true, nullptr, true);
  }
  TZVBufferedReadStream buffered(stream, kReadAhead, false);
  TGIFScanner scanner(buffered, progress);
  if (!scanner.ReadHeader()) return false;
  const TGIFScreen& screen = scanner.Screen();
  FillScreenParams(params, screen);
  const int32_t want = std::max(params.GIF_ImageIndex(), 0);
  TGIFImage current, last;
  int32_t w = 0, h = 0;  // the screen as composing up to the frame would make it
  while (!progress.Aborted() && scanner.Next(current) == TGIFScanner::gnImage) {
    if (current.index <= want) {
      last = current;
      // Follows the canvas growth in ComposeStep, up to the wanted frame only, so the reported
      // size equals that of the composed image.
      w = std::max({w, screen.width, current.width});
      h = std::max({h, screen.height, current.height});
    }
    scanner.SkipData();
  }
  const int32_t count = scanner.ImageCount();
  params.SetImageCount(count);
  params.GIF_Comments() = scanner.Comments();
  if (progress.Aborted()) return false;
  if (count == 0) return progress.Fail(zveCorrupt, "the file holds no image");
  FillFrameParams(params, screen, last);
  // A single frame with pixels keeps its own size and offset, as Read returns it uncomposed.
  if (count > 1 || last.Empty()) {
    params.SetGIF_Action(ioGIF_DrawBackground);
    params.SetGIF_XPos(0);
    params.SetGIF_YPos(0);
    params.SetWidth(w);
    params.SetHeight(h);
  }
  return true;
}

bool ComposeGIFFrames(TZVStream& stream, TIOParams& params, TProgressRec& progress, const TZVGIFFrameSink& sink) {
  if (!DoProgress(progress, 0)) return false;
  TZVBufferedReadStream buffered(stream, kReadAhead, false);
  const int64_t start = std::max<int64_t>(buffered.Position(), 0);
  const int64_t size = std::max<int64_t>(buffered.Size() - start, 0);
  TGIFScanner scanner(buffered, progress);
  if (!scanner.ReadHeader()) return false;
  const TGIFScreen& screen = scanner.Screen();
  FillScreenParams(params, screen);
  const bool native = params.NativePixelFormat();

  auto st = std::make_unique<TGIFComposeState>();
  TZVLZWDecoder decoder;
  std::vector<uint8_t> data;
  TGIFIndices indices;
  TGIFImage current, first;
  bool firstPending = false;
  TIOParams frameParams;
  // The per-frame values go into a copy, so the caller's parameters do not change from frame to
  // frame.
  frameParams.Assign(params);
  auto emit = [&](const TGIFImage& img) {
    FillFrameParams(frameParams, screen, img);
    FillComposedParams(frameParams, st->canvas);
    // The sink gets the working canvas itself, not a copy. Changes it makes to the pixels would
    // show up in the frames that follow.
    return sink(img.index, st->canvas, frameParams, st->highest);
  };
  bool stopped = false;
  while (!progress.Aborted() && scanner.Next(current) == TGIFScanner::gnImage) {
    // Another descriptor has arrived, so frame 0 is drawn and handed over before its indices are
    // overwritten.
    if (firstPending) {
      if (!ComposeStep(*st, screen, first, indices, native, size, progress)) return false;
      firstPending = false;
      if (!emit(first)) {
        stopped = true;
        break;
      }
    }
    if (!DecodeImage(scanner, current, decoder, data, indices, progress)) return false;
    if (current.index == 0) {
      first = current;
      firstPending = true;
    } else {
      if (!ComposeStep(*st, screen, current, indices, native, size, progress)) return false;
      if (!emit(current)) {
        stopped = true;
        break;
      }
    }
    if (!DoProgress(progress, ProgressOf(scanner.Offset(), size))) return false;
  }
  if (progress.Aborted()) return false;
  params.SetImageCount(scanner.ImageCount());
  params.GIF_Comments() = scanner.Comments();
  // A stop requested by the sink counts as success, unlike an abort.
  if (stopped) return true;
  if (scanner.ImageCount() == 0) return progress.Fail(zveCorrupt, "the file holds no image");
  // Still pending after the loop means that the file held only frame 0.
  if (firstPending) {
    // A single frame: handed over as it is.
    FillFrameParams(frameParams, screen, first);
    if (first.Empty()) {
      if (!ComposeStep(*st, screen, first, indices, native, size, progress)) return false;
      if (!emit(first)) return true;
    } else {
      TZVBitmap frame;
      std::unique_ptr<TZVMask> mask;
      if (!FrameToBitmap(screen, first, indices, native, frame, &mask, progress)) return false;
      if (mask) MaskToAlpha(*mask, frame);
      if (!sink(0, frame, frameParams, frame.PixelFormat())) return true;
    }
  }
  DoProgress(progress, 100);
  return !progress.Aborted();
}

}  // namespace zelvaro
