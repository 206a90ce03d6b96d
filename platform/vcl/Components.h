// TPersistent and TComponent: assignment, the owner rule, names, free
// notification and the component state.
#pragma once

#include <new>
#include <vector>

#include "platform/rtl/Classes.h"

FOT_DECLARE_EXCEPTION(EComponentError, Exception);

class TPersistent : public TObject {
public:
  // Copies Source into this object through Source's AssignTo; raises
  // EConvertError "Cannot assign a %s to a %s" when neither knows how.
  virtual void Assign(TPersistent* Source);
  // The class name without namespaces ("TComponent").
  WideString ClassName() const;

protected:
  virtual void AssignTo(TPersistent* Dest);
  virtual TPersistent* GetOwner() { return nullptr; }
};

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
  csAncestor = 1u << 5,
  csUpdating = 1u << 6,
  csFixups = 1u << 7,
  csFreeNotification = 1u << 8,
  csInline = 1u << 9,
  csDesignInstance = 1u << 10,
};
using TComponentState = unsigned;

// GCC takes the destroying delete below for a mismatch with the operator new
// that made the object; it is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A component belongs to its owner, which deletes it (the owned ones in the
// reverse order of their creation) after its own destructor ran.  Make
// components with new: delete marks them destroying (BeforeDestruction)
// before any destructor runs, as subclasses expect.  Components that
// asked each other for FreeNotification are told with Notification(X,
// opRemove) when X goes; an owner hears of every component inserted into or
// removed from it, and passes each notification on to what it owns.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  static void* operator new(size_t Size) { return ::operator new(Size); }
  static void operator delete(void* P) { ::operator delete(P); }  // a constructor that raised
  void operator delete(TComponent* P, std::destroying_delete_t);
  void BeforeDestruction() override;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const;
  int ComponentIndex() const;
  // Case-insensitive; nullptr when none.
  TComponent* FindComponent(const WideString& AName) const;

  const WideString& Name() const { return FName; }
  // A name is empty or an identifier, unique among the owner's components:
  // EComponentError "A component named %s already exists" or
  // ""%s" is not a valid component name".
  virtual void SetName(const WideString& NewName);
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t Value) { FTag = Value; }

  TComponentState ComponentState() const { return FComponentState; }
  bool HasState(TComponentStateFlag Flag) const { return (FComponentState & Flag) != 0; }
  // Marks this component and what it owns as going.
  void Destroying();
  // Deletes what it owns, last created first.
  void DestroyComponents();

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Loading: the state for form construction in code (set, build, Loaded).
  void BeginLoading() { FComponentState |= csLoading; }
  virtual void Loaded();

protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  TPersistent* GetOwner() override { return FOwner; }
  void SetComponentState(TComponentState S) { FComponentState = S; }

private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  WideString FName;
  intptr_t FTag = 0;
  TComponentState FComponentState = 0;
};
