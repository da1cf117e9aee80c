// The preview's I/O controller behind a small wrapper, so that the code that drives the preview
// view needs no controller header (the view and controller headers are kept apart).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "io/params.h"

namespace zelvaro {

class TZVPreviewIO {
 public:
  TZVPreviewIO();
  ~TZVPreviewIO();
  TZVPreviewIO(const TZVPreviewIO&) = delete;
  TZVPreviewIO& operator=(const TZVPreviewIO&) = delete;

  // Loads go into `bitmap` (borrowed).
  void Attach(TZVBitmap* bitmap);
  TZVBitmap* Attached() const;
  TIOParams& Params();
  void SetAdjustDPI(bool autoAdjust, bool filtered);
  // Parameters only, the type detected (content, then extension).
  bool ParamsFromFile(const std::string& fileName);
  // The controller's automatic load.
  bool LoadFromFileAuto(const std::string& fileName);

  std::function<void(int32_t percent)> OnProgress;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Loads image `index` of a file (type from the content, then the extension) into `image` with a
// temporary controller and copies its parameters to `params`.
bool ZVLoadImageFrame(const std::string& fileName, int32_t index, TZVBitmap& image, TIOParams& params,
                      const std::function<void(int32_t percent)>& progress);

}  // namespace zelvaro
