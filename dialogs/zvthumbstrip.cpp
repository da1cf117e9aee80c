/*
 * Shows the images of a file as a scrolling grid of thumbnails, or plays them one at a time.
 * LoadFile only creates empty items; an image is read through the LoadFrame service when Paint
 * first reaches it or its parameters are asked for, and then just its thumbnail and parameters are
 * kept. Images added with AppendImage are held in full instead. Painting, hit testing and
 * scrolling share the layout given by Columns and scrollTop_. While playing_ is set, a timer
 * advances playFrame_ and Paint draws that single frame, with grid, scroll bar and clicks switched
 * off.
 */
#include "dialogs/zvthumbstrip.h"

#include <algorithm>
#include <cmath>

#include "core/settings.h"
#include "image/render.h"
#include "toolkit/graphics.h"

namespace zelvaro {

namespace {

// The largest size of w x h that fits into bw x bh keeping the aspect (never enlarged), at
// least 1 x 1.
void FitInto(int64_t w, int64_t h, int64_t bw, int64_t bh, Integer& ow, Integer& oh) {
  ow = oh = 1;
  if (w <= 0 || h <= 0 || bw <= 0 || bh <= 0) return;
  // The 1.0 prevents enlarging. 1000 x 2 into 100 x 100 gives z = 0.1 and so 100 x 1: the height
  // rounds to 0 and the clamp lifts it to 1.
  double z = std::min({1.0, static_cast<double>(bw) / static_cast<double>(w), static_cast<double>(bh) / static_cast<double>(h)});
  ow = static_cast<Integer>(std::clamp(std::nearbyint(static_cast<double>(w) * z), 1.0, static_cast<double>(bw)));
  oh = static_cast<Integer>(std::clamp(std::nearbyint(static_cast<double>(h) * z), 1.0, static_cast<double>(bh)));
}

}  // namespace

TZVThumbnailStrip::TZVThumbnailStrip(TComponent* owner) : TCustomControl(owner) {
  SetColor(clWindow);
  SetBounds(0, 0, 233, 217);
  timer_ = new TTimer(this);
  timer_->SetEnabled(false);
  timer_->OnTimer = [this](TObject*) { NextFrame(); };
}

TZVThumbnailStrip::~TZVThumbnailStrip() {
  // The timer's callback captures this object and must not fire while it is being destroyed.
  if (timer_ != nullptr) timer_->SetEnabled(false);
}

void TZVThumbnailStrip::SetThumbSize(Integer width, Integer height) {
  width = std::max<Integer>(width, 1);
  height = std::max<Integer>(height, 1);
  if (width == thumbWidth_ && height == thumbHeight_) return;
  thumbWidth_ = width;
  thumbHeight_ = height;
  // The items stay marked as loaded. Paint notices the empty thumbnail and makes a new one, from
  // the kept image or by reading the file again.
  for (Item& it : items_) it.thumb = TBitmap();
  UpdateScrollBar();
  Invalidate();
}

void TZVThumbnailStrip::SetBorders(Integer v) {
  v = std::max<Integer>(v, 0);
  if (v == borders_) return;
  borders_ = v;
  for (Item& it : items_) it.thumb = TBitmap();
  Invalidate();
}

void TZVThumbnailStrip::SetSoftShadow(bool v) {
  softShadow_ = v;
  Invalidate();
}

void TZVThumbnailStrip::Clear() {
  // Stops the timer before the items go. SetPlaying returns early when nothing is playing, so the
  // playback fields are reset again below.
  SetPlaying(false);
  items_.clear();
  fileName_.clear();
  selected_ = -1;
  scrollTop_ = 0;
  allDisplayedRaised_ = false;
  playFrame_ = 0;
  playPicture_ = TBitmap();
  playPictureFrame_ = -1;
  UpdateScrollBar();
  Invalidate();
}

void TZVThumbnailStrip::LoadFile(const std::string& fileName, int32_t count) {
  // Must come before the name is stored, since Clear empties fileName_. A negative count gives an
  // empty strip.
  Clear();
  fileName_ = fileName;
  count = std::max<int32_t>(count, 0);
  items_.resize(static_cast<size_t>(count));
  UpdateScrollBar();
  Invalidate();
}

void TZVThumbnailStrip::AppendImage(const TZVBitmap& image, const TIOParams& params) {
  Item it;
  // Keeps EnsureLoaded from looking for this image in the file; its thumbnail is made from the
  // stored copy at the first paint.
  it.loaded = true;
  it.params->Assign(params);
  it.image = std::make_unique<TZVBitmap>(image);
  items_.push_back(std::move(it));
  UpdateScrollBar();
  Invalidate();
}

// Also true for an image whose load failed, so one unreadable frame does not hold back
// OnAllDisplayed.
bool TZVThumbnailStrip::ImageLoaded(int32_t i) const {
  return i >= 0 && i < ImageCount() && items_[static_cast<size_t>(i)].loaded;
}

bool TZVThumbnailStrip::EnsureLoaded(int32_t i) {
  if (i < 0 || i >= ImageCount()) return false;
  Item& it = items_[static_cast<size_t>(i)];
  if (it.loaded) return !it.failed;
  // Set before the outcome is known, so a failed image is not read again at every paint; later
  // calls just report the failure.
  it.loaded = true;
  const TZVPreviewFrameLoader& load = ZVPreviewServices().LoadFrame;
  TZVBitmap image;
  // On a repeated load the item still holds the values of the previous one.
  it.params->SetDefaultParams();
  // Checking load first matters: calling an empty std::function throws.
  bool ok = load && !fileName_.empty() && load(fileName_, i, image, *it.params, OnProgress);
  if (!ok || image.Width() <= 0 || image.Height() <= 0) {
    it.failed = true;
    return false;
  }
  MakeThumb(it, image);
  return true;
}

void TZVThumbnailStrip::MakeThumb(Item& item, TZVBitmap& image) {
  Integer w = 1, h = 1;
  // The borders are taken off both sides. If they leave no room, FitInto returns 1 x 1, which is
  // still a valid bitmap size.
  FitInto(image.Width(), image.Height(), thumbWidth_ - 2 * borders_, thumbHeight_ - 2 * borders_, w, h);
  item.thumb = TBitmap(w, h, pf24bit);
  TResampleFilter f = ProcessSettings().DefaultPreviewsZoomFilter();
  RenderToCanvas(image, item.thumb, 0, 0, w, h, (w == image.Width() && h == image.Height()) ? rfNone : f, 0, clWhite);
}

// May read the image from the file to answer. Null for an index out of range and for an image that
// failed to load.
TIOParams* TZVThumbnailStrip::ImageParams(int32_t i) {
  if (!EnsureLoaded(i)) return nullptr;
  return items_[static_cast<size_t>(i)].params.get();
}

// Delivers the full-size image. For a file's images the strip has only thumbnails, so each call
// reads the file again; it neither uses nor changes the item's loaded state and parameters.
bool TZVThumbnailStrip::GetImage(int32_t i, TZVBitmap& out) {
  if (i < 0 || i >= ImageCount()) return false;
  Item& it = items_[static_cast<size_t>(i)];
  if (it.image) {
    out.Assign(it.image.get());
    return true;
  }
  const TZVPreviewFrameLoader& load = ZVPreviewServices().LoadFrame;
  if (!load || fileName_.empty()) return false;
  TIOParams params;
  return load(fileName_, i, out, params, OnProgress) && out.Width() > 0 && out.Height() > 0;
}

void TZVThumbnailStrip::SetSelectedImage(int32_t i) {
  // An index out of range clears the selection. OnImageSelect is not raised from here, only by a
  // mouse click.
  if (i < -1 || i >= ImageCount()) i = -1;
  if (i == selected_) return;
  selected_ = i;
  Invalidate();
}

Integer TZVThumbnailStrip::Columns() const {
  Integer cw = ClientWidth() - kGap;
  // One gap is taken off for the left edge, then each column needs a thumbnail and a gap. If the
  // gap were 10 and thumbnails 100 wide, a width of 233 gives 223 / 110 = 2. The minimum of 1
  // protects the divisions by Columns.
  return std::max<Integer>(1, cw / (thumbWidth_ + kGap));
}

Integer TZVThumbnailStrip::ContentHeight() const {
  // Rounds up: 7 images in 3 columns give (7 + 2) / 3 = 3 rows.
  int64_t rows = (static_cast<int64_t>(ImageCount()) + Columns() - 1) / Columns();
  int64_t h = kGap + rows * (thumbHeight_ + kGap);
  return static_cast<Integer>(std::min<int64_t>(h, INT32_MAX / 2));
}

TRect TZVThumbnailStrip::ThumbRect(int32_t i) const {
  if (i < 0 || i >= ImageCount()) return Rect(0, 0, 0, 0);
  const Integer cols = Columns();
  const int64_t row = i / cols, col = i % cols;
  const int64_t x = kGap + col * (thumbWidth_ + kGap);
  const int64_t y = kGap + row * (thumbHeight_ + kGap) - scrollTop_;
  // Positions this far away are replaced by an empty rectangle, as the conversion to Integer below
  // could not hold every 64-bit value.
  if (y > INT32_MAX / 2 || y < INT32_MIN / 2) return Rect(0, 0, 0, 0);
  return Rect(static_cast<Integer>(x), static_cast<Integer>(y), static_cast<Integer>(x) + thumbWidth_,
              static_cast<Integer>(y) + thumbHeight_);
}

int32_t TZVThumbnailStrip::ImageAtPos(Integer x, Integer y) const {
  if (playing_) return -1;
  const Integer cols = Columns();
  const int64_t cx = x - kGap, cy = static_cast<int64_t>(y) + scrollTop_ - kGap;
  // Integer division rounds toward zero, so without this test a point in the left or top margin
  // would count as column or row 0.
  if (cx < 0 || cy < 0) return -1;
  const int64_t col = cx / (thumbWidth_ + kGap), row = cy / (thumbHeight_ + kGap);
  // The inverse of ThumbRect: a remainder at or past the thumbnail size lies in the gap. With
  // 100-pixel thumbnails and a gap of 10, offset 105 leaves 105 and hits nothing.
  if (col >= cols || cx % (thumbWidth_ + kGap) >= thumbWidth_ || cy % (thumbHeight_ + kGap) >= thumbHeight_) return -1;
  const int64_t i = row * cols + col;
  return i < ImageCount() ? static_cast<int32_t>(i) : -1;
}

void TZVThumbnailStrip::UpdateScrollBar() {
  // Playback counts as no content, which hides the bar and resets scrollTop_, so the grid is back
  // at its top when playing ends.
  const Integer content = playing_ ? 0 : ContentHeight();
  const Integer page = std::max<Integer>(1, ClientHeight());
  const bool need = content > ClientHeight() && ImageCount() > 0;
  if (!need) {
    scrollTop_ = 0;
    if (WindowScrollBar(sbVertical).Visible) ShowWindowScrollBar(sbVertical, false);
    return;
  }
  scrollTop_ = std::clamp<Integer>(scrollTop_, 0, content - page);
  // With maximum content - 1 and this page size, the bar's last position is content - page, the
  // same limit as the clamp above: 1000 and 217 give 783.
  SetWindowScrollBarParams(sbVertical, 0, content - 1, page, scrollTop_);
  if (!WindowScrollBar(sbVertical).Visible) ShowWindowScrollBar(sbVertical, true);
}

void TZVThumbnailStrip::ScrollTo(Integer top) {
  const Integer maxTop = std::max<Integer>(0, ContentHeight() - ClientHeight());
  // Callers may pass any position; SB_BOTTOM relies on this by passing the whole content height.
  top = std::clamp<Integer>(top, 0, maxTop);
  if (top == scrollTop_) return;
  scrollTop_ = top;
  SetWindowScrollBarPosition(sbVertical, top);
  Invalidate();
}

void TZVThumbnailStrip::Resize() {
  TCustomControl::Resize();
  // The playback picture was fitted to the old client size; -1 makes Paint build it anew.
  playPictureFrame_ = -1;
  UpdateScrollBar();
  Invalidate();
}

void TZVThumbnailStrip::WndProc(TMessage& message) {
  if (message.Msg == WM_VSCROLL) {
    const Word code = static_cast<Word>(message.WParam & 0xFFFF);
    const Integer pos = static_cast<Integer>((message.WParam >> 16) & 0xFFFF);
    // The added 1 keeps a line step from being zero for thumbnails under 4 pixels high.
    const Integer line = thumbHeight_ / 4 + 1, page = std::max<Integer>(1, ClientHeight());
    switch (code) {
      case SB_LINEUP: ScrollTo(scrollTop_ - line); break;
      case SB_LINEDOWN: ScrollTo(scrollTop_ + line); break;
      case SB_PAGEUP: ScrollTo(scrollTop_ - page); break;
      case SB_PAGEDOWN: ScrollTo(scrollTop_ + page); break;
      case SB_THUMBPOSITION:
      case SB_THUMBTRACK: ScrollTo(pos); break;
      case SB_TOP: ScrollTo(0); break;
      case SB_BOTTOM: ScrollTo(ContentHeight()); break;
      default: break;
    }
    return;
  }
  TCustomControl::WndProc(message);
}

bool TZVThumbnailStrip::DoMouseWheel(TShiftState shift, Integer wheelDelta, TPoint mousePos) {
  if (TCustomControl::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  if (playing_) return false;
  // A wheel notch is 120. With thumbnails 100 pixels high, one notch up moves the view 51 pixels
  // toward the top.
  ScrollTo(scrollTop_ - wheelDelta / 120 * (thumbHeight_ / 2 + 1));
  return true;
}

void TZVThumbnailStrip::MouseDown(TMouseButton button, TShiftState shift, Integer x, Integer y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button != mbLeft) return;
  int32_t i = ImageAtPos(x, y);
  if (i < 0) return;
  // Selected before the event so that the handler sees the new index. The event is also raised
  // when the selected thumbnail is clicked again.
  SetSelectedImage(i);
  if (OnImageSelect) OnImageSelect(this);
}

void TZVThumbnailStrip::SetPlaying(bool v) {
  if (v == playing_) return;
  playing_ = v;
  // Playback begins at the selected image, or at the first when none is selected.
  playFrame_ = std::max<int32_t>(selected_, 0);
  playPictureFrame_ = -1;
  playPicture_ = TBitmap();
  if (timer_ != nullptr) {
    timer_->SetEnabled(false);
    if (v) ScheduleNextFrame();
  }
  UpdateScrollBar();
  Invalidate();
}

void TZVThumbnailStrip::ScheduleNextFrame() {
  if (timer_ == nullptr || !playing_ || ImageCount() <= 1) return;
  Integer delay = kDefaultFrameDelay;
  // This may load the frame. One that failed, or has no positive delay, gets the default; others
  // are limited, so 5 becomes 10 and 90000 becomes 60000.
  if (const TIOParams* p = ImageParams(playFrame_)) {
    if (p->ImageDelayTime() > 0) delay = std::clamp<Integer>(p->ImageDelayTime(), 10, 60000);
  }
  timer_->SetInterval(delay);
  timer_->SetEnabled(true);
}

void TZVThumbnailStrip::NextFrame() {
  if (!playing_ || ImageCount() == 0) return;
  // Wraps after the last image: with 5 images, 4 is followed by 0. The count of zero is excluded
  // above because it would divide by zero.
  playFrame_ = (playFrame_ + 1) % ImageCount();
  Invalidate();
  // Scheduled anew for each frame, as every frame can have its own delay.
  ScheduleNextFrame();
}

void TZVThumbnailStrip::Paint() {
  TCanvas& c = Canvas();
  c.Brush().SetColor(Color());
  c.FillRect(ClientRect());
  if (ImageCount() == 0) return;

  if (playing_) {
    // The current frame as large as the client area less twice the edge margins.
    const Integer ex = ProcessSettings().EdgeX(), ey = ProcessSettings().EdgeY();
    const Integer bw = ClientWidth() - 2 * ex, bh = ClientHeight() - 2 * ey;
    if (bw <= 0 || bh <= 0) return;
    // The fitted picture is cached by frame number, so repainting the same frame does not read the
    // file again.
    if (playPictureFrame_ != playFrame_) {
      playPicture_ = TBitmap();
      TZVBitmap frame;
      if (GetImage(playFrame_, frame)) {
        Integer w = 1, h = 1;
        FitInto(frame.Width(), frame.Height(), bw, bh, w, h);
        playPicture_ = TBitmap(w, h, pf24bit);
        RenderToCanvas(frame, playPicture_, 0, 0, w, h, rfNone, 0, clWhite);
      }
      // Recorded even if the frame could not be read; the picture then stays empty and the read is
      // not repeated at each repaint.
      playPictureFrame_ = playFrame_;
    }
    if (!playPicture_.Empty())
      c.Draw(ex + (bw - playPicture_.Width()) / 2, ey + (bh - playPicture_.Height()) / 2, playPicture_);
    return;
  }

  const TRect clip = c.ClipRect();
  bool all = true;
  for (int32_t i = 0; i < ImageCount(); ++i) {
    TRect r = ThumbRect(i);
    if (r.Bottom <= clip.Top || r.Top >= clip.Bottom || r.Right <= clip.Left || r.Left >= clip.Right) {
      // Images outside the clip are not loaded here, so the strip is complete only once scrolling
      // has brought each one into view.
      if (!ImageLoaded(i)) all = false;
      continue;
    }
    Item& it = items_[static_cast<size_t>(i)];
    if (!it.loaded) EnsureLoaded(i);
    if (it.thumb.Empty() && !it.failed) {
      if (it.image) {
        MakeThumb(it, *it.image);
      } else {
        // The thumbnail size changed since the load: load again.
        it.loaded = false;
        EnsureLoaded(i);
      }
    }
    if (softShadow_) {
      c.Brush().SetColor(RGBColor(200, 200, 200));
      // Drawn before the thumbnail's own rectangle, which covers all but 3 pixels at the right and
      // bottom.
      c.FillRect(Rect(r.Left + 3, r.Top + 3, r.Right + 3, r.Bottom + 3));
    }
    c.Brush().SetColor(i == selected_ ? clHighlight : clWhite);
    c.FillRect(r);
    c.Brush().SetColor(RGBColor(160, 160, 160));
    c.FrameRect(r);
    if (!it.thumb.Empty()) {
      const Integer x = r.Left + (thumbWidth_ - it.thumb.Width()) / 2;
      const Integer y = r.Top + (thumbHeight_ - it.thumb.Height()) / 2;
      c.Draw(x, y, it.thumb);
    }
  }
  if (all && !allDisplayedRaised_) {
    // Set before the handler runs, so a repaint caused by it cannot raise the event twice. Clear
    // allows it again.
    allDisplayedRaised_ = true;
    if (OnAllDisplayed) OnAllDisplayed(this);
  }
}

}  // namespace zelvaro
