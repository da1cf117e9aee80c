/*
 * Holds the behaviour and drawing of the standard controls. Setters mostly follow one path: return
 * early if nothing changes, store the new value, then call Changed and Invalidate, after which
 * Paint rebuilds the picture from the stored fields. User actions such as Scroll, Toggle and
 * UserSelect go through the same setters, so limits are enforced in one place and events come
 * after the state is stored. Captions are measured and drawn without their '&' markers, except in
 * the combo box, which shows its text as it is.
 */
#include "toolkit/stdctrls.h"

#include <algorithm>

#include "core/system_info.h"
#include "toolkit/application.h"

namespace zelvaro {

namespace {

// A raised (or sunken) one-pixel 3D frame.
void Frame3D(TCanvas& c, TRect r, bool raised) {
  // Swapping the two colours is all that separates raised from sunken. The bottom and right edges
  // are drawn last, so the top-right and bottom-left corner pixels take their colour.
  TColor tl = raised ? clBtnHighlight : clBtnShadow;
  TColor br = raised ? clBtnShadow : clBtnHighlight;
  c.Brush().SetColor(tl);
  c.FillRect(Rect(r.Left, r.Top, r.Right, r.Top + 1));
  c.FillRect(Rect(r.Left, r.Top, r.Left + 1, r.Bottom));
  c.Brush().SetColor(br);
  c.FillRect(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom));
  c.FillRect(Rect(r.Right - 1, r.Top, r.Right, r.Bottom));
}

// Leaves the brush style and font colour changed on the canvas. A text larger than r gets a start
// position left of or above r; otherwise the spare space is halved, so a 35-pixel text in a
// 75-pixel button starts at x = 20.
void CenteredText(TCanvas& c, const TRect& r, const std::string& text, TColor color) {
  if (text.empty()) return;
  c.Brush().SetStyle(bsClear);
  c.Font().SetColor(color);
  TPoint e = c.TextExtent(text);
  c.TextRect(r, r.Left + (r.Width() - e.X) / 2, r.Top + (r.Height() - e.Y) / 2, text);
}

// Caption without the '&' access-key markers ("&&" stays one '&').
std::string StripAccel(const std::string& s) {
  // "&Save && E&xit" becomes "Save & Exit". Pairs are consumed from the left, so "&&&" gives one
  // '&' and the last, unpaired marker is dropped.
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        r += '&';
        ++i;
      }
      continue;
    }
    r += s[i];
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TScrollBar

TScrollBar::TScrollBar(TComponent* owner) : TWinControl(owner) {
  SetWindowKind(wkScrollBar);
  SetTabStop(true);
  SetBoundsQuiet(0, 0, 121, SystemInfo().HScrollBarHeight);
}

void TScrollBar::SetKind(TScrollBarKind v) {
  if (v == kind_) return;
  kind_ = v;
  // Height is passed as the width and the reverse, so a 121 by 16 bar becomes 16 by 121.
  if (!Loading()) SetBounds(Left(), Top(), Height(), Width());
  Changed({chState});
  Invalidate();
}

// An invalid range throws before any field is touched, so the bar keeps its old state. The
// position is clamped against the new range: with 0..100 and position 80, SetMax(50) moves the
// position to 50 and raises OnChange as well.
void TScrollBar::SetParams(Integer position, Integer min, Integer max) {
  if (max < min) throw EInvalidOperation("Scroll bar property out of range");
  position = std::clamp(position, min, max);
  bool changed = position != position_;
  if (!changed && min == min_ && max == max_) return;
  min_ = min;
  max_ = max;
  position_ = position;
  Changed({chState});
  Invalidate();
  // Must stay last: a handler may write Position again, and that nested call has to find the new
  // range and position already stored. A change of the range alone does not get here.
  if (changed) Change();
}

void TScrollBar::SetPageSize(Integer v) {
  // Sizes outside 0..max_ are dropped, not clamped, so the order of calls matters: with the
  // default Max of 100, a page size of 200 takes effect only after Max has been raised.
  if (v == pageSize_ || v > max_ || v < 0) return;
  pageSize_ = v;
  Changed({chState});
  Invalidate();
}

// With Max 100 and a page of 10 the result is 91, where the last page shows 91..100; a page of 0
// or 1 gives 100. The 64-bit step keeps the subtraction from wrapping, and the floor at min_
// covers a page longer than the whole range.
Integer TScrollBar::UserMax() const {
  int64_t m = int64_t{max_} - std::max<int64_t>(int64_t{pageSize_} - 1, 0);
  return static_cast<Integer>(std::max<int64_t>(m, min_));
}

void TScrollBar::Change() {
  if (OnChange) OnChange(this);
}

void TScrollBar::DoScroll(TScrollCode code, Integer& pos) {
  if (OnScroll) OnScroll(this, code, pos);
}

void TScrollBar::Scroll(TScrollCode code, Integer thumbPos) {
  // Held in 64 bits so that adding a large step near the end of the Integer range cannot wrap
  // around before the clamp below.
  int64_t p = position_;
  switch (code) {
    case scLineUp: p -= smallChange_; break;
    case scLineDown: p += smallChange_; break;
    case scPageUp: p -= largeChange_; break;
    case scPageDown: p += largeChange_; break;
    case scPosition:
    case scTrack: p = thumbPos; break;
    case scTop: p = min_; break;
    case scBottom: p = UserMax(); break;
    case scEndScroll: break;
  }
  // std::clamp needs its lower bound not above its upper one, which UserMax guarantees. With Max
  // 100, a page of 10 and LargeChange 10, a page down from 88 aims at 98 and stops at 91.
  Integer pos = static_cast<Integer>(std::clamp<int64_t>(p, min_, UserMax()));
  DoScroll(code, pos);
  // The OnScroll handler may have put any value into pos. SetPosition clamps it again, but to
  // Min..Max and not to UserMax, and raises OnChange only if the position really moves; OnScroll
  // itself is raised even when it does not.
  SetPosition(pos);
}

void TScrollBar::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  c.Brush().SetColor(clScrollBar);
  c.FillRect(r);
  bool horiz = kind_ == sbHorizontal;
  Integer length = horiz ? r.Width() : r.Height();
  Integer thick = horiz ? r.Height() : r.Width();
  // On a short bar the arrows share the length so that they never overlap: a length of 20 and
  // thickness of 16 gives 10 pixels each, which leaves no track and therefore no thumb.
  Integer arrow = std::min(thick, length / 2);
  // Arrow buttons at both ends.
  c.Brush().SetColor(clBtnFace);
  TRect a1 = horiz ? Rect(0, 0, arrow, thick) : Rect(0, 0, thick, arrow);
  TRect a2 = horiz ? Rect(length - arrow, 0, length, thick) : Rect(0, length - arrow, thick, length);
  c.FillRect(a1);
  c.FillRect(a2);
  Frame3D(c, a1, true);
  Frame3D(c, a2, true);
  // Thumb.
  Integer track = length - 2 * arrow;
  if (track <= 0 || !Enabled()) return;
  int64_t range = int64_t{max_} - min_ + 1;
  // The thumb takes the same share of the track as the page takes of the range, but at least 8
  // pixels. For a track of 80, range 0..100 and page 20 that is 80 * 20 / 101 = 15. Without a page
  // size the thumb is as long as the bar is thick.
  int64_t size = pageSize_ > 0 ? std::max<int64_t>(8, track * int64_t{pageSize_} / std::max<int64_t>(range, 1)) : thick;
  size = std::min<int64_t>(size, track);
  int64_t span = int64_t{UserMax()} - min_;
  // Scaled over UserMax and not Max, so the thumb touches the far arrow exactly when the user can
  // scroll no further. Continuing the example, position 40 gives 65 * 40 / 81 = 32 pixels. A span
  // of zero would divide by zero, so the thumb then stays at the start.
  int64_t off = span > 0 ? (track - size) * (int64_t{position_} - min_) / span : 0;
  Integer t0 = arrow + static_cast<Integer>(off);
  TRect th = horiz ? Rect(t0, 0, t0 + static_cast<Integer>(size), thick)
                   : Rect(0, t0, thick, t0 + static_cast<Integer>(size));
  c.FillRect(th);
  Frame3D(c, th, true);
}

// ---------------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
  SetParentColor(true);
  SetBoundsQuiet(0, 0, 65, 17);
}

void TLabel::SetCaption(const std::string& v) {
  // The base class has to take the new caption first, because AdjustBounds measures Caption().
  TGraphicControl::SetCaption(v);
  AdjustBounds();
}

void TLabel::FontChanged() {
  TGraphicControl::FontChanged();
  AdjustBounds();
}

void TLabel::SetAutoSize(bool v) {
  if (v == autoSize_) return;
  // Switching auto-size off leaves the current bounds alone, since AdjustBounds then returns at
  // once; switching it on fits the label immediately.
  autoSize_ = v;
  AdjustBounds();
}

void TLabel::SetAlignment(TAlignment v) {
  if (v == alignment_) return;
  alignment_ = v;
  Invalidate();
}

void TLabel::SetLayout(TTextLayout v) {
  if (v == layout_) return;
  layout_ = v;
  Invalidate();
}

void TLabel::SetTransparent(bool v) {
  if (v == transparent_) return;
  transparent_ = v;
  Invalidate();
}

// Fits the label to its caption as Paint will draw it, without markers. Right-justified labels
// keep their right edge: at Left 10 and Width 50, a 30-pixel text moves Left to 30, and the edge
// stays at 60. Other alignments, centred included, keep Left. Nothing is resized during loading.
void TLabel::AdjustBounds() {
  if (!autoSize_ || Loading()) return;
  TPoint e = TextRenderer().Extent(Font(), StripAccel(Caption()));
  if (alignment_ == taRightJustify) {
    SetBounds(Left() + Width() - e.X, Top(), e.X, e.Y);
  } else {
    SetBounds(Left(), Top(), e.X, e.Y);
  }
}

void TLabel::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  if (!transparent_) {
    c.Brush().SetColor(Color());
    c.FillRect(r);
  }
  std::string text = StripAccel(Caption());
  if (text.empty()) return;
  c.Brush().SetStyle(bsClear);
  c.Font().SetColor(Enabled() ? Font().Color() : clGrayText);
  TPoint e = c.TextExtent(text);
  // Alignment and layout show only when the label is larger than its text; once AdjustBounds has
  // fitted it, the spare width and height are zero and all choices give 0.
  Integer x = alignment_ == taLeftJustify ? 0 : alignment_ == taCenter ? (r.Width() - e.X) / 2 : r.Width() - e.X;
  Integer y = layout_ == tlTop ? 0 : layout_ == tlCenter ? (r.Height() - e.Y) / 2 : r.Height() - e.Y;
  c.TextRect(r, x, y, text);
}

// ---------------------------------------------------------------------------------------------
// TPanel

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) {
  SetBoundsQuiet(0, 0, 185, 41);
}

// Thickness of the frame on one side. Both bevels at width 2 and a border of 3 give 7. A bvSpace
// bevel counts too, although nothing is drawn for it. Paint steps inwards by the same amounts, so
// the two must be changed together.
Integer TPanel::FrameWidth() const {
  return borderWidth_ + (bevelOuter_ != bvNone ? bevelWidth_ : 0) + (bevelInner_ != bvNone ? bevelWidth_ : 0);
}

void TPanel::SetBevelOuter(TBevelCut v) {
  if (v == bevelOuter_) return;
  bevelOuter_ = v;
  Invalidate();
  // Going to or from bvNone changes FrameWidth, so aligned children have to be laid out again; a
  // repaint alone would leave them at the old inset. The other bevel and border setters do this
  // for the same reason.
  AlignControlsNow();
}

void TPanel::SetBevelInner(TBevelCut v) {
  if (v == bevelInner_) return;
  bevelInner_ = v;
  Invalidate();
  AlignControlsNow();
}

void TPanel::SetBevelWidth(Integer v) {
  // Clamped before the comparison, so writing 0 to a width of 1 counts as no change. To have no
  // bevel, use bvNone instead of a zero width.
  v = std::max(1, v);
  if (v == bevelWidth_) return;
  bevelWidth_ = v;
  Invalidate();
  AlignControlsNow();
}

void TPanel::SetBorderWidth(Integer v) {
  v = std::max(0, v);
  if (v == borderWidth_) return;
  borderWidth_ = v;
  Invalidate();
  AlignControlsNow();
}

void TPanel::SetAlignment(TAlignment v) {
  if (v == alignment_) return;
  alignment_ = v;
  Invalidate();
}

void TPanel::SetShowCaption(bool v) {
  if (v == showCaption_) return;
  showCaption_ = v;
  Invalidate();
}

void TPanel::AlignControls(TRect& rect) {
  // The rectangle is reduced before the base class places the children in it, which keeps them off
  // the bevels and border.
  Integer f = FrameWidth();
  rect.Left += f;
  rect.Top += f;
  rect.Right -= f;
  rect.Bottom -= f;
  TCustomControl::AlignControls(rect);
}

void TPanel::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  c.Brush().SetColor(Color());
  c.FillRect(r);
  // Draws one ring per pixel of bevel width and shrinks the captured r after each, so r always
  // marks the space still free. bvSpace only shrinks it. The calls below therefore have to run
  // from the outside in: outer bevel, border, inner bevel.
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvNone) return;
    for (Integer i = 0; i < bevelWidth_; ++i) {
      if (cut != bvSpace) Frame3D(c, r, cut == bvRaised);
      r = Rect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
    }
  };
  bevel(bevelOuter_);
  r = Rect(r.Left + borderWidth_, r.Top + borderWidth_, r.Right - borderWidth_, r.Bottom - borderWidth_);
  bevel(bevelInner_);
  if (!showCaption_ || Caption().empty()) return;
  std::string text = StripAccel(Caption());
  c.Brush().SetStyle(bsClear);
  c.Font().SetColor(Font().Color());
  TPoint e = c.TextExtent(text);
  // By now r is the area inside the frame, so the caption lines up with the inner edges and not
  // with those of the panel.
  Integer x = alignment_ == taLeftJustify ? r.Left : alignment_ == taCenter ? r.Left + (r.Width() - e.X) / 2 : r.Right - e.X;
  c.TextRect(r, x, r.Top + (r.Height() - e.Y) / 2, text);
}

// ---------------------------------------------------------------------------------------------
// Buttons

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  SetWindowKind(wkButton);
  SetTabStop(true);
  SetBoundsQuiet(0, 0, 75, 25);
}

void TButton::Click() { TWinControl::Click(); }

void TButton::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  c.Brush().SetColor(clBtnFace);
  c.FillRect(r);
  Frame3D(c, r, true);
  CenteredText(c, r, StripAccel(Caption()), Enabled() ? clBtnText : clGrayText);
}

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner) {
  SetWindowKind(wkSpeedButton);
  SetBoundsQuiet(0, 0, 23, 22);
}

void TSpeedButton::SetFlat(bool v) {
  if (v == flat_) return;
  flat_ = v;
  Changed({chState});
  Invalidate();
}

void TSpeedButton::SetGroupIndex(Integer v) {
  if (v == groupIndex_) return;
  groupIndex_ = v;
  // Cleared directly: SetDown(false) would refuse to release the button while allowAllUp_ is
  // false, and a button without a group may not stay down.
  if (v == 0) down_ = false;
  Changed({chState});
  Invalidate();
}

void TSpeedButton::SetAllowAllUp(bool v) {
  if (v == allowAllUp_) return;
  allowAllUp_ = v;
  Changed({chState});
}

void TSpeedButton::SetDown(bool v) {
  // Without a group there is no lasting pressed state, so a request to go down is turned into a
  // release.
  if (groupIndex_ == 0) v = false;
  if (v == down_) return;
  if (down_ && !allowAllUp_) return;  // a pressed button of an exclusive group stays down
  down_ = v;
  if (v && Parent() != nullptr) {
    // Going down releases the pressed siblings of the same group under the same parent, which
    // keeps at most one of them down. Without a parent there are no siblings to look at.
    for (Integer i = 0; i < Parent()->ControlCount(); ++i) {
      auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
      if (other == nullptr || other == this || other->groupIndex_ != groupIndex_ || !other->down_) continue;
      // Written to the field and not through SetDown, which would keep an exclusive button down.
      // The sibling is notified and repainted, but gets no click.
      other->down_ = false;
      other->Changed({chState});
      other->Invalidate();
    }
  }
  Changed({chState});
  Invalidate();
}

void TSpeedButton::SetGlyph(const TBitmap& b) {
  glyph_ = b;
  Changed({chState});
  Invalidate();
}

// Down is settled before the base class handles the click, so a handler reads the new state.
// Pressing a button that is already down in an exclusive group changes nothing but still counts as
// a click.
void TSpeedButton::Click() {
  if (groupIndex_ != 0) {
    if (down_) {
      if (allowAllUp_) SetDown(false);
    } else {
      SetDown(true);
    }
  }
  TGraphicControl::Click();
}

void TSpeedButton::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  c.Brush().SetColor(down_ ? clBtnHighlight : clBtnFace);
  c.FillRect(r);
  // A flat button gets its frame only while it is down; the sunken frame then marks the pressed
  // state.
  if (!flat_ || down_) Frame3D(c, r, !down_);
  if (!glyph_.Empty()) {
    // A glyph replaces the caption. It is centred and moves one pixel right and down when pressed:
    // 16 pixels in a 23-pixel button start at 3, or at 4 when down.
    c.Draw((r.Width() - glyph_.Width()) / 2 + (down_ ? 1 : 0), (r.Height() - glyph_.Height()) / 2 + (down_ ? 1 : 0),
           glyph_);
  } else {
    CenteredText(c, r, StripAccel(Caption()), Enabled() ? clBtnText : clGrayText);
  }
}

// ---------------------------------------------------------------------------------------------
// TCheckBox

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) {
  SetWindowKind(wkCheckBox);
  SetTabStop(true);
  SetBoundsQuiet(0, 0, 97, 17);
}

void TCheckBox::SetState(TCheckBoxState v) {
  if (v == state_) return;
  state_ = v;
  Changed({chState});
  Invalidate();
  // Comes after the state is stored, so a click handler sees the new value. A handler that writes
  // the same state again ends at the check above, without another click. Toggle relies on this
  // call for its own click.
  Click();
}

// With allowGrayed_ the cycle is unchecked, grayed, checked, unchecked. Without it only checked
// and unchecked alternate, though a grayed state set by code still moves on to checked.
void TCheckBox::Toggle() {
  switch (state_) {
    case cbUnchecked: SetState(allowGrayed_ ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
  }
}

void TCheckBox::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  c.Brush().SetColor(Color());
  c.FillRect(r);
  // Centres the 13-pixel box vertically; at the default height of 17 it starts at 2. The tick
  // below is drawn relative to this value.
  Integer top = (r.Height() - 13) / 2;
  TRect box = Rect(0, top, 13, top + 13);
  c.Brush().SetColor(state_ == cbGrayed ? clBtnFace : clWindow);
  c.FillRect(box);
  Frame3D(c, box, false);
  // Grayed shows the tick as well; the clBtnFace fill of the box is what tells it from checked.
  if (state_ != cbUnchecked) {
    c.Pen().SetColor(clWindowText);
    c.MoveTo(3, top + 6);
    c.LineTo(5, top + 9);
    c.LineTo(10, top + 3);
  }
  std::string text = StripAccel(Caption());
  c.Brush().SetStyle(bsClear);
  c.Font().SetColor(Enabled() ? Font().Color() : clGrayText);
  TPoint e = c.TextExtent(text);
  c.TextRect(r, 17, (r.Height() - e.Y) / 2, text);
}

// ---------------------------------------------------------------------------------------------
// TComboBox

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
  SetWindowKind(wkComboBox);
  SetTabStop(true);
  SetColor(clWindow);
  SetBoundsQuiet(0, 0, 145, 21);
}

void TComboBox::SetStyle(TComboBoxStyle v) {
  if (v == style_) return;
  style_ = v;
  Changed({chState});
  Invalidate();
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
  items_ = items;
  // The selection is kept by number and not by text, so after a new list the same index may stand
  // for another item. An index past the new end becomes -1.
  if (itemIndex_ >= static_cast<Integer>(items_.size())) itemIndex_ = -1;
  Changed({chState});
  Invalidate();
}

void TComboBox::AddItem(const std::string& s) {
  // Needs no repaint: the control draws its caption and not the list, and appending leaves
  // existing indexes valid.
  items_.push_back(s);
  Changed({chState});
}

void TComboBox::ClearItems() {
  items_.clear();
  // Index and caption are reset directly, because SetItemIndex(-1) returns early when nothing is
  // selected and would leave a caption set by other means.
  itemIndex_ = -1;
  SetCaption("");
  Changed({chState});
  Invalidate();
}

void TComboBox::SetItemIndex(Integer i) {
  // Any index outside the list means no selection and is no error. The size is cast to the signed
  // type because comparing a negative index with an unsigned size would turn it into a huge
  // number.
  if (i < -1 || i >= static_cast<Integer>(items_.size())) i = -1;
  if (i == itemIndex_) return;
  itemIndex_ = i;
  SetCaption(i >= 0 ? items_[static_cast<size_t>(i)] : std::string());
  Changed({chState});
  Invalidate();
}

// Unlike SetItemIndex, an index outside the list is ignored and the selection stays. Choosing the
// current item again changes no state but still raises the events.
void TComboBox::UserSelect(Integer index) {
  if (index < 0 || index >= static_cast<Integer>(items_.size())) return;
  SetItemIndex(index);
  Click();
  if (OnSelect) {
    OnSelect(this);
  } else if (OnChange) {
    OnChange(this);
  }
}

void TComboBox::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  c.Brush().SetColor(Enabled() ? Color() : clBtnFace);
  c.FillRect(r);
  Frame3D(c, r, false);
  // The button is at most 17 pixels wide and sits inside the one-pixel frame: in a 145 by 21 box
  // it runs from x = 127 to 144.
  Integer b = std::min(r.Height(), 17);
  TRect btn = Rect(r.Right - b - 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
  c.Brush().SetColor(clBtnFace);
  c.FillRect(btn);
  Frame3D(c, btn, true);
  c.Pen().SetColor(clBtnText);
  Integer cx = btn.Left + btn.Width() / 2, cy = btn.Top + btn.Height() / 2 - 1;
  // Builds the down arrow from four rows, each a pixel shorter at both ends: spans of 7, 5, 3 and
  // 1.
  for (Integer i = 0; i < 4; ++i) {
    c.MoveTo(cx - 3 + i, cy + i);
    c.LineTo(cx + 4 - i, cy + i);
  }
  c.Brush().SetStyle(bsClear);
  c.Font().SetColor(Enabled() ? Font().Color() : clGrayText);
  TPoint e = c.TextExtent(Caption());
  c.TextRect(Rect(2, 1, btn.Left - 1, r.Bottom - 1), 3, (r.Height() - e.Y) / 2, Caption());
}

// ---------------------------------------------------------------------------------------------
// TProgressBar

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner) {
  SetWindowKind(wkProgressBar);
  SetBoundsQuiet(0, 0, 150, 17);
}

void TProgressBar::SetMin(Integer v) {
  if (v == min_) return;
  min_ = v;
  // Pushes the other limit along instead of throwing as the scroll bar does. This has to precede
  // the clamp, which needs min_ <= max_. From 0..100 at position 50, SetMin(120) gives 120..120 at
  // position 120.
  if (max_ < min_) max_ = min_;
  position_ = std::clamp(position_, min_, max_);
  Changed({chState});
  Invalidate();
}

void TProgressBar::SetMax(Integer v) {
  if (v == max_) return;
  max_ = v;
  if (min_ > max_) min_ = max_;
  position_ = std::clamp(position_, min_, max_);
  Changed({chState});
  Invalidate();
}

void TProgressBar::SetPosition(Integer v) {
  v = std::clamp(v, min_, max_);
  if (v == position_) return;
  position_ = v;
  Changed({chState});
  Invalidate();
}

void TProgressBar::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  c.Brush().SetColor(clBtnFace);
  c.FillRect(r);
  Frame3D(c, r, false);
  int64_t range = int64_t{max_} - min_;
  // Equal limits would divide by zero below, and a bar of two pixels or less has no room inside
  // its frame.
  if (range <= 0 || r.Width() <= 2) return;
  // Scales to the width inside the frame: 25 of 0..100 in a 150-pixel bar fills 148 * 25 / 100 =
  // 37 pixels. The 64-bit product cannot overflow for wide ranges.
  int64_t w = (r.Width() - 2) * (int64_t{position_} - min_) / range;
  c.Brush().SetColor(clHighlight);
  c.FillRect(Rect(1, 1, 1 + static_cast<Integer>(w), r.Bottom - 1));
}

}  // namespace zelvaro
