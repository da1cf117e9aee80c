// The registry row of the GIF codec.
#include "image/bitmap.h"
#include "io/codec.h"
#include "io/codecs/gif/gif.h"
#include "io/detect.h"
#include "io/params.h"

namespace zelvaro {

void ReadGIFImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  if (paramsOnly) {
    ReadGIFParams(stream, params, progress);
    return;
  }
  // Tested after the parameter branch, so a caller that wants only parameters may pass a null
  // bitmap.
  if (!bitmap) {
    progress.Fail(zveCorrupt, "no target image");
    return;
  }
  // The composer lives for this one call, so a composed read starts from frame 0 each time. Its
  // result is dropped because a failure is already recorded in `progress`.
  TZVGIFComposer composer;
  composer.Read(stream, std::string(), false, *bitmap, params, progress);
}

// A null bitmap is recorded as a failure before the stream is touched.
void WriteGIFImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap) {
    progress.Fail(zveCorrupt, "no image to write");
    return;
  }
  WriteGIFStream(stream, *bitmap, params, progress);
}

int32_t CountGIFImages(TZVStream& stream) { return GIFFrameCount(stream); }

void InstallGIFCodec() {
  TZVCodec codec;
  codec.FileType = ftGIF;
  codec.FullName = "GIF Image";
  codec.Extensions = "GIF";
  codec.Test = IsGIFStream;
  codec.TestBudget = 16;
  codec.Read = ReadGIFImage;
  codec.Write = WriteGIFImage;
  codec.Count = CountGIFImages;
  codec.ReadAhead = 65536;
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro
