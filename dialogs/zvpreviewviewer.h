// What the open dialog's preview needs of its single-image viewer, and of the loader that fills
// the thumbnail strip, behind one small interface. The default implementation shows the file
// in an image view with an I/O controller of its own; tests may install their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/types.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "toolkit/controls.h"

namespace zelvaro {

using TZVPreviewProgressEvent = std::function<void(Integer percent)>;

class TZVPreviewViewer {
 public:
  virtual ~TZVPreviewViewer() = default;

  // The control placed in the preview panel; it is the Viewer handed to OnPreviewFile. Its
  // owner is the component given to the factory.
  virtual TWinControl* Control() = 0;
  // The parameters of the viewer's I/O controller.
  virtual TIOParams& Params() = 0;
  virtual void SetAdjustDPI(bool autoAdjust, bool filtered) = 0;
  // Parameters only (type from the content, falling back to the extension); the image is not
  // touched. False on failure.
  virtual bool LoadParams(const std::string& fileName) = 0;
  // The controller's automatic load into the view. False on failure.
  virtual bool Load(const std::string& fileName) = 0;
  // An empty image at zoom 100.
  virtual void Blank() = 0;
  virtual bool IsEmpty() = 0;
  // The image shown (never null).
  virtual TZVBitmap& Image() = 0;
  virtual void ClearLayers() {}
  virtual void MergeLayers() {}
  // Shrink-to-fit on or off, and the zoom in percent.
  virtual void SetFit(bool fit) = 0;
  virtual bool Fit() = 0;
  virtual void SetZoom(double zoom) = 0;
  virtual double Zoom() = 0;
  virtual void SetZoomFilter(TResampleFilter filter) = 0;
  // Raised while a load runs.
  TZVPreviewProgressEvent OnProgress;
};

// Loads image `index` of a file into `image` and its description into `params` (the strip's
// thumbnails). False on failure.
using TZVPreviewFrameLoader = std::function<bool(const std::string& fileName, int32_t index, TZVBitmap& image,
                                                 TIOParams& params, const TZVPreviewProgressEvent& progress)>;

struct TZVPreviewServices {
  std::function<std::unique_ptr<TZVPreviewViewer>(TComponent* owner)> CreateViewer;
  TZVPreviewFrameLoader LoadFrame;
};

// The process-wide services (the defaults unless a test installs others).
TZVPreviewServices& ZVPreviewServices();
// Puts the defaults back.
void ZVResetPreviewServices();

// A control that shows a TZVBitmap: centred, at 100 % or shrunk to fit, transparent parts over
// a 12-pixel chessboard. Used by the full-size preview window.
class TZVImagePanel : public TCustomControl {
 public:
  explicit TZVImagePanel(TComponent* owner);
  TZVBitmap& Image() { return image_; }
  // Shrinks images larger than the client area (default true).
  bool ShrinkToFit() const { return shrink_; }
  void SetShrinkToFit(bool v);
  // Zoom used when not shrinking (percent).
  double Zoom() const { return zoom_; }
  void SetZoom(double v);
  TResampleFilter ZoomFilter() const { return filter_; }
  void SetZoomFilter(TResampleFilter f) { filter_ = f; }
  // The rectangle the image occupies in client coordinates.
  TRect ImageRect() const;

 protected:
  void Paint() override;

 private:
  TZVBitmap image_;
  bool shrink_ = true;
  double zoom_ = 100;
  TResampleFilter filter_ = rfFastLinear;
};

}  // namespace zelvaro
