// Components: objects with an owner that frees them, a name and a state.
#pragma once

#include <string>
#include <vector>

#include "toolkit/types.h"

namespace zelvaro {

enum TComponentStateItem : int32_t {
  csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating, csFixups,
  csFreeNotification, csInline, csDesignInstance
};
using TComponentState = TZVSet<TComponentStateItem>;

enum TOperation : int32_t { opInsert, opRemove };

// A component owned by another is created with `new` and freed by its owner (or earlier with
// `delete`, which takes it out of its owner's list). A component created while its owner is
// loading starts in the loading state too; the owner's Loaded pass ends it.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& v) { name_ = v; }
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t v) { tag_ = v; }

  Integer ComponentCount() const { return static_cast<Integer>(components_.size()); }
  TComponent* Components(Integer i) const;
  TComponent* FindComponent(const std::string& name) const;

  TComponentState ComponentState() const { return state_; }
  bool Loading() const { return state_.Contains(csLoading); }
  bool Destroying() const { return state_.Contains(csDestroying); }

  // Asks to be told (Notification(c, opRemove)) when `c` is destroyed.
  void FreeNotification(TComponent* c);
  void RemoveFreeNotification(TComponent* c);

  // Ends the loading state of this component and everything it owns, calling Loaded on each
  // (owned components first).
  void EndLoading();

 protected:
  // Called for every component this one owns being inserted or removed, and for components
  // this one asked to be told about.
  virtual void Notification(TComponent* component, TOperation operation);
  // After the designed state is complete (the loading state has just been cleared).
  virtual void Loaded() {}
  // Marks this component and everything it owns as being destroyed.
  void MarkDestroying();
  // Frees everything this component owns (newest first). Destructors of classes whose members
  // owned components may still use call it first.
  void DestroyComponents();
  void IncludeState(TComponentStateItem s) { state_.Include(s); }
  void ExcludeState(TComponentStateItem s) { state_.Exclude(s); }

 private:
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);

  TComponent* owner_ = nullptr;
  std::string name_;
  intptr_t tag_ = 0;
  TComponentState state_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
};

}  // namespace zelvaro
