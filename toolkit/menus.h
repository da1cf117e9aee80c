// Menus: the main menu of a form, popup menus and their items.
//
// Captions are kept exactly as given (an '&' marks the access key). Shortcuts use the 16-bit
// encoding of toolkit/types.h and are matched by the form before the focused control sees
// the key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/classes.h"
#include "toolkit/types.h"

namespace zelvaro {

class TMenu;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  // Frees the sub-items too.
  ~TMenuItem() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& v);
  TShortCut ShortCut() const { return shortCut_; }
  void SetShortCut(TShortCut v);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& v) { hint_ = v; }
  // A separator ("-").
  bool IsLine() const { return caption_ == "-"; }

  Integer Count() const { return static_cast<Integer>(items_.size()); }
  TMenuItem* Items(Integer i) const;
  TMenuItem* Parent() const { return parent_; }
  void Add(TMenuItem* item);
  void Insert(Integer index, TMenuItem* item);
  void Remove(TMenuItem* item);
  void Delete(Integer index) { Remove(Items(index)); }
  Integer IndexOf(const TMenuItem* item) const;
  // The menu the item tree belongs to (through the root item), or null.
  TMenu* GetParentMenu() const;
  // Finds an item by shortcut in this subtree (visible items only).
  TMenuItem* FindByShortCut(TShortCut sc);

  // Raises OnClick when the item is enabled.
  virtual void Click();
  TNotifyEvent OnClick;

 private:
  friend class TMenu;
  void Changed();
  void StructureChanged();

  std::string caption_;
  TShortCut shortCut_ = scNone;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  std::string hint_;
  TMenuItem* parent_ = nullptr;
  TMenu* menu_ = nullptr;  // set on the root item only
  std::vector<TMenuItem*> items_;
};

class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* owner);
  ~TMenu() override;
  // The root item; its children are the menu's top-level entries.
  TMenuItem* Items() const { return items_; }
  // Clicks the enabled item with this shortcut; true when one was found.
  bool IsShortCut(Word key, TShiftState shift);

 private:
  TMenuItem* items_;
};

class TMainMenu : public TMenu {
 public:
  using TMenu::TMenu;
};

class TPopupMenu : public TMenu {
 public:
  using TMenu::TMenu;
  // Shows the menu at a screen point (through the backend).
  void Popup(Integer x, Integer y);
  TComponent* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(TComponent* c) { popupComponent_ = c; }
  TNotifyEvent OnPopup;

 private:
  TComponent* popupComponent_ = nullptr;
};

}  // namespace zelvaro
