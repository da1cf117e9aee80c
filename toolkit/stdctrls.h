// Standard controls: scroll bar, label, panel, buttons, check box, drop-down list and progress
// bar.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/controls.h"

namespace zelvaro {

using TScrollEvent = std::function<void(TObject* Sender, TScrollCode ScrollCode, Integer& ScrollPos)>;

// A scroll-bar control. Exactly:
// - a PageSize above Max is ignored (the previous page size stays);
// - Position is clamped into Min..Max;
// - writing a Position that differs from the current one raises OnChange before the write
//   returns (a handler may write Position again; that nested write raises its own OnChange);
// - user scrolling (Scroll) reaches at most Max - PageSize + 1 (Max when PageSize is 0).
class TScrollBar : public TWinControl {
 public:
  explicit TScrollBar(TComponent* owner);

  TScrollBarKind Kind() const { return kind_; }
  // A change swaps Width and Height unless the bar is loading.
  void SetKind(TScrollBarKind v);
  Integer Min() const { return min_; }
  Integer Max() const { return max_; }
  Integer Position() const { return position_; }
  Integer PageSize() const { return pageSize_; }
  Integer SmallChange() const { return smallChange_; }
  Integer LargeChange() const { return largeChange_; }
  void SetMin(Integer v) { SetParams(position_, v, max_); }
  void SetMax(Integer v) { SetParams(position_, min_, v); }
  void SetPosition(Integer v) { SetParams(v, min_, max_); }
  void SetPageSize(Integer v);
  void SetSmallChange(Integer v) { smallChange_ = v; }
  void SetLargeChange(Integer v) { largeChange_ = v; }
  // Max below Min raises EInvalidOperation.
  void SetParams(Integer position, Integer min, Integer max);
  // The largest position the user can reach: Max - max(PageSize - 1, 0), at least Min.
  Integer UserMax() const;

  TNotifyEvent OnChange;
  TScrollEvent OnScroll;

  // A user action: the new position follows from the code (line: SmallChange, page:
  // LargeChange, top/bottom, thumb: `thumbPos`), is clamped to Min..UserMax, OnScroll may
  // change it, then it is written to Position.
  void Scroll(TScrollCode code, Integer thumbPos);

 protected:
  virtual void Change();
  virtual void DoScroll(TScrollCode code, Integer& pos);
  void Paint() override;

 private:
  TScrollBarKind kind_ = sbHorizontal;
  Integer min_ = 0, max_ = 100, position_ = 0, pageSize_ = 0;
  Integer smallChange_ = 1, largeChange_ = 1;
};

class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* owner);
  void SetCaption(const std::string& v) override;
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout v);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);

 protected:
  void Paint() override;
  void FontChanged() override;

 private:
  void AdjustBounds();
  bool autoSize_ = true;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
  bool transparent_ = false;
};

enum TBevelCut : int32_t { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TCustomControl {
 public:
  explicit TPanel(TComponent* owner);
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut v);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut v);
  Integer BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(Integer v);
  // Space between the bevels and the client area used by aligned children.
  Integer BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(Integer v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v);
  bool ShowCaption() const { return showCaption_; }
  void SetShowCaption(bool v);

 protected:
  void Paint() override;
  void AlignControls(TRect& rect) override;

 private:
  Integer FrameWidth() const;
  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  Integer bevelWidth_ = 1;
  Integer borderWidth_ = 0;
  TAlignment alignment_ = taCenter;
  bool showCaption_ = true;
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);
  bool Default() const { return default_; }
  void SetDefault(bool v) { default_ = v; }
  bool Cancel() const { return cancel_; }
  void SetCancel(bool v) { cancel_ = v; }
  // Presses the button (raises OnClick).
  void Click() override;

 protected:
  void Paint() override;

 private:
  bool default_ = false, cancel_ = false;
};

// A flat-capable button without a window of its own. With GroupIndex > 0 it stays down when
// pressed: AllowAllUp lets a second press release it (a toggle); other buttons of the same
// group and parent are released.
class TSpeedButton : public TGraphicControl {
 public:
  explicit TSpeedButton(TComponent* owner);
  bool Flat() const { return flat_; }
  void SetFlat(bool v);
  Integer GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(Integer v);
  bool AllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool v);
  bool Down() const { return down_; }
  void SetDown(bool v);
  // A 24- or 32-bit picture shown on the button (empty: caption only).
  const TBitmap& Glyph() const { return glyph_; }
  void SetGlyph(const TBitmap& b);
  // Presses the button: toggles Down as described above, then raises OnClick.
  void Click() override;

 protected:
  void Paint() override;

 private:
  bool flat_ = false;
  Integer groupIndex_ = 0;
  bool allowAllUp_ = false;
  bool down_ = false;
  TBitmap glyph_;
};

enum TCheckBoxState : int32_t { cbUnchecked, cbChecked, cbGrayed };

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* owner);
  bool Checked() const { return state_ == cbChecked; }
  // A change raises OnClick (also when set by code).
  void SetChecked(bool v) { SetState(v ? cbChecked : cbUnchecked); }
  TCheckBoxState State() const { return state_; }
  void SetState(TCheckBoxState v);
  bool AllowGrayed() const { return allowGrayed_; }
  void SetAllowGrayed(bool v) { allowGrayed_ = v; }
  // The user toggled it.
  void Toggle();

 protected:
  void Paint() override;

 private:
  TCheckBoxState state_ = cbUnchecked;
  bool allowGrayed_ = false;
};

enum TComboBoxStyle : int32_t { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle v);
  const std::vector<std::string>& Items() const { return items_; }
  void SetItems(const std::vector<std::string>& items);
  void AddItem(const std::string& s);
  void ClearItems();
  // -1 = none. Setting it by code raises no event.
  Integer ItemIndex() const { return itemIndex_; }
  void SetItemIndex(Integer i);
  Integer DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(Integer v) { dropDownCount_ = v; }
  // The user chose an item: ItemIndex and Text change, OnClick, then OnSelect (OnChange when
  // no OnSelect is set).
  void UserSelect(Integer index);

  TNotifyEvent OnChange;
  TNotifyEvent OnSelect;

 protected:
  void Paint() override;

 private:
  TComboBoxStyle style_ = csDropDown;
  std::vector<std::string> items_;
  Integer itemIndex_ = -1;
  Integer dropDownCount_ = 8;
};

class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* owner);
  Integer Min() const { return min_; }
  Integer Max() const { return max_; }
  Integer Position() const { return position_; }
  void SetMin(Integer v);
  void SetMax(Integer v);
  // Clamped into Min..Max.
  void SetPosition(Integer v);
  Integer Step() const { return step_; }
  void SetStep(Integer v) { step_ = v; }
  void StepIt() { SetPosition(position_ + step_ > max_ ? min_ : position_ + step_); }
  void StepBy(Integer delta) { SetPosition(position_ + delta); }

 protected:
  void Paint() override;

 private:
  Integer min_ = 0, max_ = 100, position_ = 0, step_ = 10;
};

}  // namespace zelvaro
