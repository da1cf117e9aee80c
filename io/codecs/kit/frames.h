// Multi-frame files: the container is parsed once into a frame table, and frame k is decoded
// from it (and, where frames compose, from frame k-1) without parsing the container again. The
// "::n" suffix of a file name (and TIOParams::ImageIndex) still selects the frame to load.
//
// A codec with frames implements TZVFrameCodec; TZVFrameCursor keeps the table and the last
// frame decoded, so a viewer stepping through an animation or a document decodes each frame
// once: frame k is produced from frame k-1 when the codec composes frames (GIF disposal, APNG),
// and directly from its entry otherwise (DCX and TIFF pages, ICO entries, DICOM frames).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"

namespace zelvaro {

// What happens to a frame's area before the next frame is drawn (GIF's disposal methods).
enum TZVFrameDisposal : int32_t {
  zvfdNone,        // nothing said: left in place
  zvfdKeep,        // left in place
  zvfdBackground,  // cleared to the background
  zvfdPrevious,    // restored to what was there before the frame
};

struct TZVFrameInfo {
  int64_t Offset = 0;   // where the frame's data starts in the stream
  int64_t Size = 0;     // its bytes (0: up to the next frame or the end)
  int32_t DelayMs = 0;  // display time of an animation frame
  TZVFrameDisposal Disposal = zvfdNone;
  int32_t SubType = 0;  // the codec's own kind of entry (an ICO entry's PNG/BMP, a TIFF sub-file type)
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;  // the frame's area on the canvas (0 x 0: all)
};

struct TZVFrameTable {
  std::vector<TZVFrameInfo> Frames;
  int32_t CanvasWidth = 0, CanvasHeight = 0;
  int32_t Count() const { return static_cast<int32_t>(Frames.size()); }
};

class TZVFrameCodec {
 public:
  virtual ~TZVFrameCodec() = default;
  // Parses the container once. False with the reason recorded through `progress`.
  virtual bool ReadFrameTable(TZVStream& stream, TZVFrameTable& table, TProgressRec& progress) = 0;
  // True when frame k is drawn over frame k-1 (so it needs it); false when frames are
  // independent pages.
  virtual bool ComposesFrames() const = 0;
  // Decodes frame k into `out`. `previous` is frame k-1 as this codec left it (composing codecs
  // get it for every k > 0), or nullptr. Truncation and failures as for any reader.
  virtual bool DecodeFrame(TZVStream& stream, const TZVFrameTable& table, int32_t k, const TZVBitmap* previous,
                           TZVBitmap& out, TIOParams& params, TProgressRec& progress) = 0;
};

// Keeps a codec's frame table and its last decoded frame for one stream.
class TZVFrameCursor {
 public:
  TZVFrameCursor(TZVFrameCodec& codec, TZVStream& stream) : codec_(codec), stream_(stream) {}
  // Reads the table on first use. False with the reason recorded.
  bool Open(TProgressRec& progress);
  const TZVFrameTable& Table() const { return table_; }
  // Decodes frame k: for a composing codec from the last frame when k follows it, else from the
  // first frame on. False (with the reason recorded) for a k outside the table.
  bool Decode(int32_t k, TZVBitmap& out, TIOParams& params, TProgressRec& progress);

 private:
  TZVFrameCodec& codec_;
  TZVStream& stream_;
  TZVFrameTable table_;
  bool open_ = false;
  int32_t last_ = -1;
  TZVBitmap lastFrame_;
};

}  // namespace zelvaro
