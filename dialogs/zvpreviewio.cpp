/*
 * Forwards preview loads to one long-lived I/O controller and relays its progress.
 * ZVLoadImageFrame takes a separate path: it builds a controller of its own on the caller's
 * bitmap, so reading a frame leaves the wrapper's bitmap and parameters alone.
 */
#include "dialogs/zvpreviewio.h"

#include <algorithm>

#include "io/detect.h"
#include "io/zelvaroio.h"

namespace zelvaro {

struct TZVPreviewIO::Impl {
  TZelvaroIO io;
};

TZVPreviewIO::TZVPreviewIO() : impl_(std::make_unique<Impl>()) {
  // OnProgress is looked up at each call, so it may be set or replaced after construction.
  impl_->io.OnProgress = [this](void*, int32_t per) {
    if (OnProgress) OnProgress(per);
  };
}

TZVPreviewIO::~TZVPreviewIO() = default;

void TZVPreviewIO::Attach(TZVBitmap* bitmap) {
  if (impl_->io.AttachedZVBitmap() != bitmap) impl_->io.SetAttachedZVBitmap(bitmap);
}

TZVBitmap* TZVPreviewIO::Attached() const { return impl_->io.AttachedZVBitmap(); }

TIOParams& TZVPreviewIO::Params() { return impl_->io.Params(); }

void TZVPreviewIO::SetAdjustDPI(bool autoAdjust, bool filtered) {
  impl_->io.SetAutoAdjustDPI(autoAdjust);
  impl_->io.SetFilteredAdjustDPI(filtered);
}

bool TZVPreviewIO::ParamsFromFile(const std::string& fileName) {
  const TIOFileType detect = ftUnknown;
  return impl_->io.ParamsFromFile(fileName, detect);
}

bool TZVPreviewIO::LoadFromFileAuto(const std::string& fileName) { return impl_->io.LoadFromFileAuto(fileName); }

bool ZVLoadImageFrame(const std::string& fileName, int32_t index, TZVBitmap& image, TIOParams& params,
                      const std::function<void(int32_t percent)>& progress) {
  TZelvaroIO io(&image);
  io.OnProgress = [&progress](void*, int32_t per) {
    if (progress) progress(per);
  };
  const TIOFileType type = DetectFileType(fileName, dmFallbackToExtension);
  if (type == ftUnknown) return false;
  // Index 2 of "a.gif" is requested as "a.gif::2"; a negative index reads image 0.
  const bool ok = io.LoadFromFile(fileName + "::" + std::to_string(std::max<int32_t>(index, 0)), type);
  // Copied even when the load failed; only an unknown file type leaves params untouched.
  params.Assign(io.Params());
  return ok && image.Width() > 0 && image.Height() > 0;
}

}  // namespace zelvaro
