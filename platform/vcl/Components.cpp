/*
 * Implements assignment between persistent objects and the ownership tree of components, in which
 * an owner lists its children and deletes them. Insertions, removals and deaths travel as
 * Notification calls: an owner hears first and relays to what it owns, while components under
 * different owners reach each other through paired FFreeNotifies lists. Deletion first marks the
 * tree csDestroying, then tells the free-notification partners, then deletes the children, and
 * last leaves the owner.
 */
#include "platform/vcl/Components.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

WideString TPersistent::ClassName() const {
  const char* raw = typeid(*this).name();
  int status = 0;
  // The demangled buffer comes from malloc, so it is copied into name and then freed. On failure
  // the raw type name is used.
  char* d = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string name = (status == 0 && d) ? d : raw;
  std::free(d);
  size_t colon = name.rfind("::");
  if (colon != std::string::npos) name = name.substr(colon + 2);
  return Utf8ToWide(name);
}

void TPersistent::Assign(TPersistent* Source) {
  if (Source) {
    Source->AssignTo(this);
    return;
  }
  AssignTo(this);  // nil: fails the same way
}

void TPersistent::AssignTo(TPersistent* Dest) {
  // Dest is this object just when Assign got a null Source, hence the word nil in the message.
  WideString src = (Dest == this) ? WideString(u"nil") : ClassName();
  throw EConvertError(Format(u"Cannot assign a %s to a %s", {src, Dest->ClassName()}));
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

void TComponent::operator delete(TComponent* P, std::destroying_delete_t) {
  // The address of the whole object must be taken while it is still alive; after the destructor
  // the cast has no object to ask.
  void* mem = dynamic_cast<void*>(P);
  P->BeforeDestruction();
  P->~TComponent();
  ::operator delete(mem);
}

void TComponent::BeforeDestruction() { Destroying(); }

TComponent::~TComponent() {
  Destroying();
  // Tell those that asked; each removes itself from our list in turn.
  while (!FFreeNotifies.empty()) {
    TComponent* c = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    auto& theirs = c->FFreeNotifies;
    // Taking this object out of the partner's list first keeps the partner from later calling a
    // component that is gone.
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
    c->Notification(this, opRemove);
  }
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) TList::Error(Index);
  return FComponents[static_cast<size_t>(Index)];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto& v = FOwner->FComponents;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

TComponent* TComponent::FindComponent(const WideString& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (WideSameText(c->FName, AName)) return c;
  return nullptr;
}

namespace {

bool IsValidIdent(const WideString& S) {
  if (S.empty()) return false;
  auto alpha = [](char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(S[0])) return false;
  for (char16_t c : S)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

}  // namespace

void TComponent::SetName(const WideString& NewName) {
  if (FName == NewName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError(Format(u"\"%s\" is not a valid component name", {NewName}));
  if (FOwner && !NewName.empty()) {
    TComponent* other = FOwner->FindComponent(NewName);
    // Finding itself is allowed, so a change of case alone, button1 to Button1, passes.
    if (other && other != this)
      throw EComponentError(Format(u"A component named %s already exists", {NewName}));
  }
  FName = NewName;
}

void TComponent::Destroying() {
  if (FComponentState & csDestroying) return;
  // The flag is set before the children are visited, and a second call returns at once.
  FComponentState |= csDestroying;
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    // Both branches clear the child's FOwner and shorten the list before the delete, so its
    // destructor does not come back here and the loop ends.
    TComponent* c = FComponents.back();
    // Quietly, unless others asked to hear of it.
    if (c->HasState(csFreeNotification)) RemoveComponent(c);
    else Remove(c);
    delete c;
  }
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  AComponent->FOwner = nullptr;
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent) return;
  // A component has one owner at a time, so the former one hears opRemove before this one takes
  // over.
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  if (!AComponent->FName.empty()) {
    TComponent* other = FindComponent(AComponent->FName);
    if (other) throw EComponentError(Format(u"A component named %s already exists", {AComponent->FName}));
  }
  Insert(AComponent);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // Under a common owner no link is stored, since the owner's relay already reaches both; the flag
  // alone makes DestroyComponents announce the removal.
  if (!FOwner || AComponent->FOwner != FOwner) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
      FFreeNotifies.push_back(AComponent);
      AComponent->FFreeNotifies.push_back(this);
    }
  }
  FComponentState |= csFreeNotification;
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
  auto& theirs = AComponent->FFreeNotifies;
  theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // Pass it on; a component may go away while it hears, so walk a copy.
  std::vector<TComponent*> owned = FComponents;
  // The search skips entries that left FComponents while an earlier one was handling the call.
  for (auto it = owned.rbegin(); it != owned.rend(); ++it)
    if (std::find(FComponents.begin(), FComponents.end(), *it) != FComponents.end())
      (*it)->Notification(AComponent, Operation);
}

void TComponent::Loaded() { FComponentState &= ~static_cast<unsigned>(csLoading); }
