// The open dialog's thumbnail strip: the images of a multi-frame file as a grid of thumbnails,
// loaded when they are first displayed, with a selection and a playing mode that shows the
// frames one after the other at the size of the strip.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tbitmap.h"
#include "core/types.h"
#include "dialogs/zvpreviewviewer.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "toolkit/controls.h"
#include "toolkit/extctrls.h"

namespace zelvaro {

class TZVThumbnailStrip : public TCustomControl {
 public:
  // Space between thumbnails and around the grid.
  static constexpr Integer kGap = 4;
  // Frame time used while playing when a frame gives none (ms).
  static constexpr Integer kDefaultFrameDelay = 100;

  explicit TZVThumbnailStrip(TComponent* owner);
  ~TZVThumbnailStrip() override;

  Integer ThumbWidth() const { return thumbWidth_; }
  Integer ThumbHeight() const { return thumbHeight_; }
  void SetThumbSize(Integer width, Integer height);
  // Inner margin between a thumbnail's frame and its picture.
  Integer Borders() const { return borders_; }
  void SetBorders(Integer v);
  // A soft shadow below and right of each thumbnail (default true).
  bool SoftShadow() const { return softShadow_; }
  void SetSoftShadow(bool v);

  // Forgets every image.
  void Clear();
  // Shows `count` images of `fileName`; each is loaded through the frame loader when it is
  // first needed (displayed, described or selected).
  void LoadFile(const std::string& fileName, int32_t count);
  // Adds an image the caller loaded (a copy is kept).
  void AppendImage(const TZVBitmap& image, const TIOParams& params);
  int32_t ImageCount() const { return static_cast<int32_t>(items_.size()); }
  const std::string& FileName() const { return fileName_; }
  // The description of image i, loading it first when needed; nullptr when i is out of range
  // or the image cannot be loaded.
  TIOParams* ImageParams(int32_t i);
  // Image i at full size; false when it cannot be had.
  bool GetImage(int32_t i, TZVBitmap& out);
  // True once image i has been loaded (or failed to load).
  bool ImageLoaded(int32_t i) const;

  // -1 = none. Setting it raises no event.
  int32_t SelectedImage() const { return selected_; }
  void SetSelectedImage(int32_t i);
  // The image under a client point, or -1.
  int32_t ImageAtPos(Integer x, Integer y) const;
  // Client rectangle of thumbnail i (scrolled), empty when out of range.
  TRect ThumbRect(int32_t i) const;

  // Playing shows one frame at a time, as large as the client area less twice the edge margins
  // of the settings, advancing with the frames' delay times.
  bool Playing() const { return playing_; }
  void SetPlaying(bool v);
  int32_t PlayFrame() const { return playFrame_; }
  // Advances playback by one frame (the timer's tick).
  void NextFrame();

  // Passed to the loads.
  bool AutoAdjustDPI() const { return autoAdjustDPI_; }
  void SetAutoAdjustDPI(bool v) { autoAdjustDPI_ = v; }
  bool FilteredAdjustDPI() const { return filteredAdjustDPI_; }
  void SetFilteredAdjustDPI(bool v) { filteredAdjustDPI_ = v; }

  // The user selected a thumbnail (SelectedImage is set).
  TNotifyEvent OnImageSelect;
  // Every thumbnail has been displayed once (raised once per file).
  TNotifyEvent OnAllDisplayed;
  // Progress of the loads.
  TZVPreviewProgressEvent OnProgress;

 protected:
  void Paint() override;
  void Resize() override;
  void MouseDown(TMouseButton button, TShiftState shift, Integer x, Integer y) override;
  bool DoMouseWheel(TShiftState shift, Integer wheelDelta, TPoint mousePos) override;
  void WndProc(TMessage& message) override;

 private:
  struct Item {
    bool loaded = false;
    bool failed = false;
    std::unique_ptr<TIOParams> params = std::make_unique<TIOParams>();
    TBitmap thumb;                     // the picture fitted into the thumbnail box
    std::unique_ptr<TZVBitmap> image;  // kept only for appended images
  };
  bool EnsureLoaded(int32_t i);
  void MakeThumb(Item& item, TZVBitmap& image);
  Integer Columns() const;
  Integer ContentHeight() const;
  void UpdateScrollBar();
  void ScrollTo(Integer top);
  void ScheduleNextFrame();

  std::string fileName_;
  std::vector<Item> items_;
  Integer thumbWidth_ = 175, thumbHeight_ = 189;
  Integer borders_ = 4;
  bool softShadow_ = true;
  int32_t selected_ = -1;
  Integer scrollTop_ = 0;
  bool allDisplayedRaised_ = false;
  bool playing_ = false;
  int32_t playFrame_ = 0;
  TBitmap playPicture_;
  int32_t playPictureFrame_ = -1;
  TTimer* timer_ = nullptr;
  bool autoAdjustDPI_ = false;
  bool filteredAdjustDPI_ = false;
};

}  // namespace zelvaro
