/*
 * Keeps menu items in trees and tells the backend when an attached tree changes. Each menu owns a
 * root item that points back to it, and an item finds its menu by climbing to that root, so
 * changes in a detached tree go unreported. Key presses enter through IsShortCut, which searches
 * the tree and clicks the match.
 */
#include "toolkit/menus.h"

#include <algorithm>

#include "toolkit/application.h"
#include "toolkit/backend.h"

namespace zelvaro {

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

// Deletes the children along with the item. Each child's parent_ is cleared first, so its
// destructor does not call back into the list being emptied.
TMenuItem::~TMenuItem() {
  MarkDestroying();
  while (!items_.empty()) {
    TMenuItem* c = items_.back();
    items_.pop_back();
    c->parent_ = nullptr;
    delete c;
  }
  if (parent_ != nullptr) parent_->Remove(this);
}

void TMenuItem::Changed() {
  TMenu* m = GetParentMenu();
  if (m == nullptr || m->Destroying() || Destroying() || !Application().HasBackend()) return;
  Application().Backend().MenuItemChanged(this);
}

void TMenuItem::StructureChanged() {
  TMenu* m = GetParentMenu();
  if (m == nullptr || m->Destroying() || !Application().HasBackend()) return;
  Application().Backend().MenuChanged(m);
}

void TMenuItem::SetCaption(const std::string& v) {
  if (v == caption_) return;
  caption_ = v;
  Changed();
}

void TMenuItem::SetShortCut(TShortCut v) {
  if (v == shortCut_) return;
  shortCut_ = v;
  Changed();
}

void TMenuItem::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Changed();
}

void TMenuItem::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Changed();
}

void TMenuItem::SetChecked(bool v) {
  if (v == checked_) return;
  checked_ = v;
  Changed();
}

TMenuItem* TMenuItem::Items(Integer i) const {
  if (i < 0 || i >= Count()) return nullptr;
  return items_[static_cast<size_t>(i)];
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

// Moves the item if it already has a parent, so the old and the new place both report a change.
void TMenuItem::Insert(Integer index, TMenuItem* item) {
  if (item == nullptr) return;
  // Refuses this item and all its ancestors, since a cycle would make GetParentMenu climb forever.
  for (TMenuItem* p = this; p != nullptr; p = p->parent_)
    if (p == item) throw EInvalidOperation("A menu item cannot contain itself");
  // Removal comes before clamping because it can shorten this very list: with A, B, C, Insert(3,
  // A) leaves two items, clamps to 2 and gives B, C, A.
  if (item->parent_ != nullptr) item->parent_->Remove(item);
  index = std::clamp(index, 0, Count());
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
  StructureChanged();
}

// Detaches without deleting; an item that is not a direct child is ignored.
void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
  if (!Destroying()) StructureChanged();
}

Integer TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<Integer>(it - items_.begin());
}

TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* i = this;
  while (i->parent_ != nullptr) i = i->parent_;
  return i->menu_;
}

// Searches depth first, and the first match wins. An invisible item hides its whole subtree, while
// disabled ones are still found and are judged by IsShortCut.
TMenuItem* TMenuItem::FindByShortCut(TShortCut sc) {
  if (sc == scNone) return nullptr;
  for (TMenuItem* c : items_) {
    if (!c->visible_) continue;
    if (c->shortCut_ == sc) return c;
    if (TMenuItem* sub = c->FindByShortCut(sc)) return sub;
  }
  return nullptr;
}

void TMenuItem::Click() {
  if (enabled_ && OnClick) OnClick(this);
}

TMenu::TMenu(TComponent* owner) : TComponent(owner), items_(new TMenuItem(this)) { items_->menu_ = this; }

// Marked as destroying first, so deleting the tree sends no change reports.
TMenu::~TMenu() {
  MarkDestroying();
  delete items_;
  items_ = nullptr;
}

bool TMenu::IsShortCut(Word key, TShiftState shift) {
  TShortCut sc = ShortCut(key, KeyboardPart(shift));
  if ((sc & 0xFF) == 0) return false;
  TMenuItem* item = items_->FindByShortCut(sc);
  // The alias is tried only when no item has the exact shortcut.
  if (item == nullptr) item = items_->FindByShortCut(ShortCutAlias(sc));
  if (item == nullptr) return false;
  // One disabled item on the way to the root blocks the shortcut; no second match is sought.
  for (TMenuItem* p = item; p != nullptr; p = p->Parent())
    if (!p->Enabled()) return false;
  item->Click();
  return true;
}

void TPopupMenu::Popup(Integer x, Integer y) {
  // Runs before the menu is shown, so the handler can still adjust the items.
  if (OnPopup) OnPopup(this);
  Application().Backend().PopupMenu(this, {x, y});
}

}  // namespace zelvaro
