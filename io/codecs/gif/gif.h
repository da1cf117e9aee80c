// The GIF codec (ftGIF, "GIF Image", "GIF").
//
// Reading: any version whose signature starts with "GIF"; global and local colour tables, the
// graphic control extension of each frame (delay, disposal, transparency), comments, interlaced
// frames. One frame is read alone (ReadGIFStream, or the row's reader with GIF_RAWLoad), or composed
// on the logical screen from frame 0 on as an animation shows it (TZVGIFComposer; every frame in
// one pass with ComposeGIFFrames). Output zv1g (table black, white), zv8p (NativePixelFormat) or
// zv24RGB, transparency as an 8-bit mask / the alpha channel.
// Writing: one frame with a quantised global table, its control extension, comments and the
// trailer; frames inserted into and deleted from a file, and the loop block.
//
// Hostile input: one pass over the blocks through a read-ahead buffer; every frame's size is
// checked against the limits and against what its code data can decode to before anything is
// allocated; indices beyond the colour table are black. See docs/gif.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/stream.h"
#include "image/pixel_format.h"
#include "io/progress.h"

namespace zelvaro {

class TZVBitmap;
class TZVMask;
class TIOParams;

namespace gif {
struct TGIFComposeCache;
}

// ---- Reading ----------------------------------------------------------------------------------

// Reads frame params.GIF_ImageIndex() alone into `bitmap` and fills the GIF fields and the common
// ones (size, BitsPerSample, SamplesPerPixel, colour map, image count, comments of every frame).
// `frameCount` receives the number of image descriptors. With `mask` (may be null) and a frame whose
// transparency flag is set (and !ignoreTransparency), *mask receives an 8-bit mask of the frame size
// (0 = transparent), or is reset when no pixel is transparent. With `paramsOnly` nothing is decoded
// or allocated. Failures (not a GIF, a frame that does not exist or has no pixels, a rejected code
// stream, a size beyond the limits) set the abort flag with a reason and return false; a file cut off
// inside the frame gives the pixels it holds (the rest black) and a truncation warning.
bool ReadGIFStream(TZVStream& stream, TZVBitmap* bitmap, int32_t& frameCount, TIOParams& params, TProgressRec& progress,
                   bool paramsOnly, std::unique_ptr<TZVMask>* mask, bool ignoreTransparency);

// Number of image descriptors in the GIF at the stream position (0 for anything else). Reads the
// blocks without decoding and without copying the file.
int32_t GIFFrameCount(TZVStream& stream);
int32_t GIFFrameCount(const std::string& fileName);

// Composition of frames on the logical screen, with a cache that makes stepping through an
// animation cost one frame per step.
//
// Frame n is what an animation shows after n steps: the screen starts as the background colour,
// fully transparent; before each frame the previous one is disposed of (background: its rectangle
// becomes transparent background; restore-previous: its rectangle gets back what it held before it
// was drawn; anything else: left), then a frame that will restore-previous has its rectangle saved,
// then the frame is drawn (its transparent pixels and the pixels its data did not reach leave the
// screen as it is; parts off the screen are clipped). The result is the screen (zv24RGB with an
// alpha channel), converted to the highest pixel format of the frames drawn (zv1g < zv8p < zv24RGB).
// A file with a single frame is not composed: that frame is returned at its own size with its offset
// in GIF_XPos/GIF_YPos (a frame without pixels gives the empty screen).
class TZVGIFComposer {
 public:
  TZVGIFComposer();
  ~TZVGIFComposer();
  TZVGIFComposer(const TZVGIFComposer&) = delete;
  TZVGIFComposer& operator=(const TZVGIFComposer&) = delete;

  // Reads frame params.GIF_ImageIndex() (an index at or beyond the frame count gives the last one)
  // into `image`, composed; with params.GIF_RAWLoad() the frame alone (as ReadGIFStream, the
  // transparency in the image's alpha channel), leaving the cache as it is. With `useCache` and a
  // non-empty `key` (the file name), a multi-frame composition is kept afterwards, and a later
  // request for the same file at the same or a later frame continues from it: the same frame is
  // returned as it is, a later one draws only the frames in between. The cached path gives exactly
  // what composing from frame 0 gives. Without `useCache` the cache is freed. The parameters get the
  // fields of the requested frame; a composed result has GIF_Action ioGIF_DrawBackground, position
  // 0, 0 and the screen's size. False (abort flag and reason) on failure.
  bool Read(TZVStream& stream, const std::string& key, bool useCache, TZVBitmap& image, TIOParams& params,
            TProgressRec& progress);
  void ClearCache();
  // The frame index the cache holds, or -1.
  int32_t CachedIndex() const;

 private:
  std::unique_ptr<gif::TGIFComposeCache> fCache;
};

// The parameters TZVGIFComposer::Read would give (composed, or the frame alone with GIF_RAWLoad),
// without decoding or allocating anything. False (abort flag and reason) on failure.
bool ReadGIFParams(TZVStream& stream, TIOParams& params, TProgressRec& progress);

// Called for each frame of ComposeGIFFrames: the frame's index, the composed screen (zv24RGB with
// an alpha channel; for a single-frame file the frame itself in its own format), the parameters of
// that frame, and the highest pixel format of the frames so far. Return false to stop.
using TZVGIFFrameSink =
    std::function<bool(int32_t index, TZVBitmap& frame, TIOParams& frameParams, TZVPixelFormat highest)>;

// Composes every frame in one pass over the file (the multi-image reader's path) and hands each to
// `sink`. `params` receives the header fields, the image count and the comments at the end. False
// when aborted or when the file fails.
bool ComposeGIFFrames(TZVStream& stream, TIOParams& params, TProgressRec& progress, const TZVGIFFrameSink& sink);

// ---- Writing ----------------------------------------------------------------------------------

// Writes `bitmap` as a complete one-frame GIF: BitsPerSample (1..8) bits of quantised global table
// (an image with an alpha channel uses at least 2 bits and keeps the last index for transparency),
// the control extension (GIF_Action, GIF_DelayTime, transparency), GIF_XPos/GIF_YPos, GIF_Interlaced,
// one comment extension per non-empty line of GIF_Comments and the trailer. The header carries the
// first six characters of GIF_Version ("GIF89a" unless that starts with "GIF"). False (abort flag)
// when the image is empty or larger than 65535 x 65535, or a write fails.
bool WriteGIFStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Rebuilds the GIF in the stream with `bitmap` inserted as frame params.GIF_ImageIndex() (at the
// end when beyond): the new frame gets a control extension, a local table and its code data, right
// before the blocks of the frame it precedes. The stream is rewritten only when the whole result is
// built. Returns the number of frames afterwards; 0 when the stream is not a GIF (abort flag clear)
// or on failure (abort flag and reason).
int32_t InsertGIFFrame(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress);
// The same on a file, replaced only by a complete new one (written beside it, then renamed).
int32_t InsertGIFFrame(const std::string& fileName, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Copies the file without frame `index` (and the control extension before it) and returns the
// number of frames kept; with `save` the file is replaced by the copy (written beside it, then
// renamed). A file that is not a GIF, or one cut off inside a block, is left untouched (the
// progress record, when given, gets the failure); -1 is returned then.
int32_t DeleteGIFFrame(const std::string& fileName, int32_t index, bool save, TProgressRec* progress = nullptr);

// Rewrites the file with a NETSCAPE2.0 loop block right after the global table (replacing one that
// is there) and a logical screen at least minWidth x minHeight; version forced to 89a. False when
// the file is not a GIF or cannot be replaced.
bool WriteGIFLoopBlock(const std::string& fileName, int32_t loopCount, int32_t minWidth, int32_t minHeight);

// The controller's InsertToFileGIF: enlarges GIF_WinWidth/GIF_WinHeight to hold the frame at its
// position, inserts it, then (unless aborted) writes the loop block (count 0) with that screen.
// Returns the frame count.
int32_t InsertGIFFrameToFile(const std::string& fileName, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress);
// The controller's ReplaceFileGIF: deletes frame GIF_ImageIndex(), then InsertGIFFrameToFile.
int32_t ReplaceGIFFrameInFile(const std::string& fileName, TZVBitmap& bitmap, TIOParams& params,
                              TProgressRec& progress);

// ---- Reader contract and registration ---------------------------------------------------------

// The registry row's reader: a composed read of GIF_ImageIndex() without cache (or the frame alone
// with GIF_RAWLoad); with `paramsOnly` ReadGIFParams.
void ReadGIFImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly);
// The row's writer: WriteGIFStream.
void WriteGIFImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress);
// The row's frame counter.
int32_t CountGIFImages(TZVStream& stream);
// Installs them into the registry's ftGIF row.
void InstallGIFCodec();

}  // namespace zelvaro
