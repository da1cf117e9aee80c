/*
 * Keeps the ownership tree of components and the links by which components hear of each other's
 * end. A constructor hooks the new component into its owner, and the destructor first marks the
 * whole subtree as being destroyed, then notifies linked components, frees what it owns and leaves
 * its owner. Loading state passes from owner to new component and is ended from the leaves up by
 * EndLoading.
 */
#include "toolkit/classes.h"

#include <algorithm>

namespace zelvaro {

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) {
    if (owner->Loading()) state_.Include(csLoading);
    owner->InsertComponent(this);
  }
}

TComponent::~TComponent() {
  MarkDestroying();
  // Tell everyone who asked (copy: handlers may change the lists).
  std::vector<TComponent*> notify;
  // Swapping leaves freeNotifies_ empty, so the RemoveFreeNotification call that comes back from
  // the other side finds nothing and returns.
  notify.swap(freeNotifies_);
  for (TComponent* c : notify) {
    c->RemoveFreeNotification(this);
    c->Notification(this, opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(Integer i) const {
  if (i < 0 || i >= ComponentCount()) return nullptr;
  return components_[static_cast<size_t>(i)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (c->name_ == name) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* c) {
  c->owner_ = this;
  components_.push_back(c);
  Notification(c, opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it == components_.end()) return;
  components_.erase(it);
  c->owner_ = nullptr;
  if (!Destroying()) Notification(c, opRemove);
}

void TComponent::FreeNotification(TComponent* c) {
  if (c == nullptr || c == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), c) == freeNotifies_.end()) {
    // The entry is added before the call back to `c`. The link is mutual, and finding the entry
    // present is what ends the recursion.
    freeNotifies_.push_back(c);
    c->FreeNotification(this);
  }
  state_.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* c) {
  auto it = std::find(freeNotifies_.begin(), freeNotifies_.end(), c);
  if (it == freeNotifies_.end()) return;
  freeNotifies_.erase(it);
  c->RemoveFreeNotification(this);
  if (freeNotifies_.empty()) state_.Exclude(csFreeNotification);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  (void)component;
  (void)operation;
}

void TComponent::EndLoading() {
  // Copy: Loaded handlers may create components.
  std::vector<TComponent*> owned = components_;
  for (TComponent* c : owned) {
    // A Loaded handler may have deleted a later entry of the copy, so membership is checked before
    // the pointer is used.
    if (std::find(components_.begin(), components_.end(), c) == components_.end()) continue;
    if (c->Loading()) c->EndLoading();
  }
  if (state_.Contains(csLoading)) {
    state_.Exclude(csLoading);
    state_.Exclude(csReading);
    Loaded();
  }
}

void TComponent::MarkDestroying() {
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->MarkDestroying();
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    components_.pop_back();
    // With no owner set, the child's destructor does not call RemoveComponent on this list.
    c->owner_ = nullptr;
    delete c;
  }
}

}  // namespace zelvaro
