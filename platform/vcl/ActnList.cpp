/*
 * Carries a change of an action to the links registered with it, and a click on a link's client
 * back to the action. A property setter first hands the new value to a copy of the link list, then
 * stores it and fires Change, because a control's link decides whether to follow by comparing the
 * control with the action's old value. Executing goes from the link to the action, then to the
 * owning list's handler, and to the action's own handler if the list did not handle it. Links and
 * lists hold plain pointers to actions, so destructors on each side clear or unregister them. List
 * actions store their items first and then replay them into list links.
 */
#include "platform/vcl/ActnList.h"

#include <algorithm>

#include "platform/vcl/Controls.h"
#include "platform/vcl/StdCtrls.h"

// ---- TBasicAction -----------------------------------------------------------------------

TBasicAction::~TBasicAction() {
  // The links forget the action; their controls hear of it through the
  // free notification and drop the links.
  std::vector<TBasicActionLink*> clients;
  // Once a link has been told, its FAction is null, so its own destructor no longer calls
  // UnRegisterChanges on this dead action.
  clients.swap(FClients);
  for (TBasicActionLink* l : clients) l->ActionDestroying();
}

bool TBasicAction::Execute() {
  // False means no handler is set; a handler that does nothing still counts as handled.
  if (!FOnExecute) return false;
  FOnExecute(this);
  return true;
}

bool TBasicAction::Update() {
  if (!OnUpdate) return false;
  OnUpdate(this);
  return true;
}

void TBasicAction::SetOnExecute(TNotifyEvent Value) {
  // Iterates over a copy, since a link may register or unregister while it is being called and
  // would invalidate iterators into FClients.
  std::vector<TBasicActionLink*> clients = FClients;
  for (TBasicActionLink* l : clients) l->SetOnExecute(Value);
  FOnExecute = std::move(Value);
  Change();
}

void TBasicAction::RegisterChanges(TBasicActionLink* Link) {
  // A link registered twice is kept once, so each change reaches it a single time.
  if (std::find(FClients.begin(), FClients.end(), Link) == FClients.end()) FClients.push_back(Link);
}

void TBasicAction::UnRegisterChanges(TBasicActionLink* Link) {
  FClients.erase(std::remove(FClients.begin(), FClients.end(), Link), FClients.end());
}

void TBasicAction::Change() {
  if (OnChange) OnChange(this);
}

// ---- TBasicActionLink ---------------------------------------------------------------------

TBasicActionLink::~TBasicActionLink() {
  if (FAction) FAction->UnRegisterChanges(this);
}

void TBasicActionLink::SetAction(TBasicAction* Value) {
  // Leaves the old action before joining the new one, so a link is in the client list of one
  // action at most. Null detaches it.
  if (FAction == Value) return;
  if (FAction) FAction->UnRegisterChanges(this);
  FAction = Value;
  if (FAction) FAction->RegisterChanges(this);
}

bool TBasicActionLink::Execute(TComponent* AComponent) {
  if (!FAction) return false;
  // Set before the handler runs so that it can ask ActionComponent who fired the action, and reset
  // afterwards on both the normal and the throwing path.
  FAction->SetActionComponent(AComponent);
  bool r = false;
  try {
    r = FAction->Execute();
  } catch (...) {
    // The handler may have destroyed the action; ActionDestroying then set FAction to null, hence
    // the test before touching it again.
    if (FAction) FAction->SetActionComponent(nullptr);
    throw;
  }
  if (FAction) FAction->SetActionComponent(nullptr);
  return r;
}

bool TBasicActionLink::Update() { return FAction && FAction->Update(); }

void TBasicActionLink::Change() {
  if (OnChange) OnChange(FAction);
}

// ---- TContainedAction and the lists ----------------------------------------------------------

TContainedAction::~TContainedAction() {
  // Takes the action out while the list still exists; a list that died first has already set
  // FActionList to null.
  if (FActionList) FActionList->Remove(this);
}

void TContainedAction::SetActionList(TCustomActionList* Value) {
  if (FActionList == Value) return;
  // Remove leaves FActionList alone, so the old list's OnChange still sees the action naming that
  // list; the next line replaces it.
  if (FActionList) FActionList->Remove(this);
  FActionList = Value;
  if (FActionList) FActionList->Add(this);
}

int TContainedAction::Index() const {
  // Searches by position, so the result is valid until the list changes; -1 means the action is in
  // no list.
  if (!FActionList) return -1;
  for (int i = 0; i < FActionList->ActionCount(); ++i)
    if (FActionList->Actions(i) == this) return i;
  return -1;
}

bool TContainedAction::Execute() {
  // A list handler that sets Handled to true keeps the action's own OnExecute from running.
  if (FActionList && FActionList->ExecuteAction(this)) return true;
  return TBasicAction::Execute();
}

bool TContainedAction::Update() {
  if (FActionList && FActionList->UpdateAction(this)) return true;
  return TBasicAction::Update();
}

TCustomActionList::~TCustomActionList() {
  std::vector<TContainedAction*> actions;
  // The list does not own its actions: they live on with no list. Clearing their pointers
  // directly, not through Remove, avoids editing the vector during the loop and firing OnChange.
  actions.swap(FActions);
  for (TContainedAction* a : actions) a->FActionList = nullptr;
}

void TCustomActionList::Add(TContainedAction* A) {
  FActions.push_back(A);
  if (OnChange) OnChange(this);
}

void TCustomActionList::Remove(TContainedAction* A) {
  FActions.erase(std::remove(FActions.begin(), FActions.end(), A), FActions.end());
  if (OnChange) OnChange(this);
}

void TCustomActionList::SetImages(TCustomImageList* Value) {
  if (FImages == Value) return;
  // Exchanges the free notifications along with the pointer, so Notification can clear FImages
  // when the image list is destroyed first.
  if (FImages) FImages->RemoveFreeNotification(this);
  FImages = Value;
  if (FImages) FImages->FreeNotification(this);
  if (OnChange) OnChange(this);
}

void TCustomActionList::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FImages) FImages = nullptr;
}

bool TCustomActionList::ExecuteAction(TBasicAction* Action) {
  // Handled starts as false, so a list without a handler, or one that leaves the flag alone,
  // passes the call on to the action.
  bool handled = false;
  if (OnExecute) OnExecute(Action, handled);
  return handled;
}

bool TCustomActionList::UpdateAction(TBasicAction* Action) {
  bool handled = false;
  if (OnUpdate) OnUpdate(Action, handled);
  return handled;
}

void TCustomActionList::UpdateActions() {
  // Works on a copy because an OnUpdate handler may move actions between lists.
  std::vector<TContainedAction*> actions = FActions;
  for (TContainedAction* a : actions) a->Update();
}

// ---- TCustomAction -----------------------------------------------------------------------------

void TCustomAction::SetCaption(const WideString& Value) {
  if (FCaption == Value) return;
  // Must come before the assignment. With the action and one button at "Open" and another button
  // at "Browse", setting "Save" changes the first button and leaves the second; after the
  // assignment neither would match "Open".
  ForLinks([&](TActionLink& L) { L.SetCaption(Value); });
  FCaption = Value;
  Change();
}

void TCustomAction::SetChecked(bool Value) {
  if (FChecked == Value) return;
  ForLinks([&](TActionLink& L) { L.SetChecked(Value); });
  // Stored before the group is cleared. The nested SetChecked(false) calls skip the group loop
  // because their Value is false, so the recursion ends after one level.
  FChecked = Value;
  // One of a group at a time.
  if (Value && FGroupIndex != 0 && ActionList())
    for (int i = 0; i < ActionList()->ActionCount(); ++i)
      if (auto* a = dynamic_cast<TCustomAction*>(ActionList()->Actions(i));
          a && a != this && a->FGroupIndex == FGroupIndex)
        a->SetChecked(false);
  Change();
}

void TCustomAction::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  // Links compare with the old state here too, so a control whose enabled state was set apart from
  // the action keeps it.
  ForLinks([&](TActionLink& L) { L.SetEnabled(Value); });
  FEnabled = Value;
  Change();
}

void TCustomAction::SetHelpContext(int Value) {
  if (FHelpContext == Value) return;
  ForLinks([&](TActionLink& L) { L.SetHelpContext(Value); });
  FHelpContext = Value;
  Change();
}

void TCustomAction::SetHint(const WideString& Value) {
  if (FHint == Value) return;
  ForLinks([&](TActionLink& L) { L.SetHint(Value); });
  FHint = Value;
  Change();
}

void TCustomAction::SetImageIndex(int Value) {
  if (FImageIndex == Value) return;
  ForLinks([&](TActionLink& L) { L.SetImageIndex(Value); });
  FImageIndex = Value;
  Change();
}

void TCustomAction::SetShortCut(TShortCut Value) {
  if (FShortCut == Value) return;
  ForLinks([&](TActionLink& L) { L.SetShortCut(Value); });
  FShortCut = Value;
  Change();
}

void TCustomAction::SetVisible(bool Value) {
  if (FVisible == Value) return;
  ForLinks([&](TActionLink& L) { L.SetVisible(Value); });
  FVisible = Value;
  Change();
}

void TCustomAction::SetAutoCheck(bool Value) {
  if (FAutoCheck == Value) return;
  ForLinks([&](TActionLink& L) { L.SetAutoCheck(Value); });
  FAutoCheck = Value;
  Change();
}

void TCustomAction::SetGroupIndex(int Value) {
  if (FGroupIndex == Value) return;
  ForLinks([&](TActionLink& L) { L.SetGroupIndex(Value); });
  FGroupIndex = Value;
  Change();
}

TCustomImageList* TCustomAction::Images() const { return ActionList() ? ActionList()->Images() : nullptr; }

bool TCustomAction::Execute() {
  // Lets OnUpdate refresh the state first, so the Enabled test below uses current values.
  Update();
  if (!FEnabled) return false;
  // An ungrouped action toggles at each execution. A checked one in group 3 stays checked, as
  // !FChecked and FGroupIndex == 0 are both false; it is unchecked when another of its group is
  // checked.
  if (FAutoCheck && (!FChecked || FGroupIndex == 0)) SetChecked(!FChecked);
  return TContainedAction::Execute();
}

// ---- the control's link -------------------------------------------------------------------------

namespace {
// Gives null both for no action and for an action that is not a TCustomAction, so one test covers
// both.
TCustomAction* AsCustom(TBasicAction* A) { return dynamic_cast<TCustomAction*>(A); }
}  // namespace

bool TControlActionLink::IsCaptionLinked() {
  TCustomAction* a = AsCustom(FAction);
  // Linked means equal at this moment; no flag is kept, so a control that happens to get the same
  // caption again follows the action again.
  return a && FClient && FClient->Caption() == a->Caption();
}

bool TControlActionLink::IsEnabledLinked() {
  TCustomAction* a = AsCustom(FAction);
  return a && FClient && FClient->Enabled() == a->Enabled();
}

bool TControlActionLink::IsHintLinked() {
  TCustomAction* a = AsCustom(FAction);
  return a && FClient && FClient->Hint() == a->Hint();
}

bool TControlActionLink::IsVisibleLinked() {
  TCustomAction* a = AsCustom(FAction);
  return a && FClient && FClient->Visible() == a->Visible();
}

bool TControlActionLink::IsHelpContextLinked() { return AsCustom(FAction) != nullptr; }

void TControlActionLink::SetCaption(const WideString& Value) {
  // The linked test also guarantees that FClient is not null.
  if (IsCaptionLinked()) FClient->SetCaption(Value);
}

void TControlActionLink::SetEnabled(bool Value) {
  if (IsEnabledLinked()) FClient->SetEnabled(Value);
}

void TControlActionLink::SetHint(const WideString& Value) {
  if (IsHintLinked()) FClient->SetHint(Value);
}

void TControlActionLink::SetVisible(bool Value) {
  if (IsVisibleLinked()) FClient->SetVisible(Value);
}

// ---- list actions ------------------------------------------------------------------------------------

template <class F>
void TCustomListAction::ForListLinks(F Fn) {
  // Copied for the same reason as in ForLinks; links that are not list links are skipped.
  std::vector<TBasicActionLink*> clients = FClients;
  for (TBasicActionLink* l : clients)
    if (auto* a = dynamic_cast<TListActionLink*>(l)) Fn(*a);
}

void TCustomListAction::AddItem(const WideString& Caption, int ImageIndex, void* Data) {
  FItems.push_back(TListActionItem{Caption, ImageIndex, Data});
  ForListLinks([&](TListActionLink& L) { L.AddItem(Caption, ImageIndex, Data); });
  Change();
}

void TCustomListAction::ClearItems() {
  FItems.clear();
  // Reset along with the items, as an old index could point past the new ones.
  FItemIndex = -1;
  ForListLinks([&](TListActionLink& L) { L.ClearItems(); });
  Change();
}

void TCustomListAction::SetItemIndex(int Value) {
  // Out of range becomes -1, no choice: with 3 items, 2 is kept and 3 turns into -1.
  if (Value < -1 || Value >= Count()) Value = -1;
  if (FItemIndex == Value) return;
  // Stored before the links are told, unlike the caption and its kind, so a control that reports
  // the index back ends at the equality test above.
  FItemIndex = Value;
  ForListLinks([&](TListActionLink& L) { L.SetItemIndex(Value); });
  Change();
}

void TCustomListAction::SetListImages(TCustomImageList* Value) {
  if (FListImages == Value) return;
  // Has to be stored first, because the links receive ListImages(), which reads this field and
  // falls back to the action list's images when it is null.
  FListImages = Value;
  ForListLinks([&](TListActionLink& L) {
    if (L.IsImagesLinked()) L.SetImages(ListImages());
  });
  Change();
}

void TListActionLink::SetAction(TBasicAction* Value) {
  // The base call sets FAction, which RefreshItems reads through ListAction.
  TControlActionLink::SetAction(Value);
  RefreshItems();
}

void TListActionLink::RefreshItems() {
  TCustomListAction* a = ListAction();
  if (!a) return;
  // Clearing first prevents doubled items, and the index comes last because it refers to items
  // that must already be there.
  ClearItems();
  for (int i = 0; i < a->Count(); ++i) AddItem(a->Items(i).Caption, a->Items(i).ImageIndex, a->Items(i).Data);
  if (IsImagesLinked()) SetImages(a->ListImages());
  SetItemIndex(a->ItemIndex());
}

TListControlActionLink::TListControlActionLink(TCustomListControl* AClient)
    : TListActionLink(AClient), FList(AClient) {}

void TListControlActionLink::AddItem(const WideString& Caption, int, void* Data) {
  // Data has to come from a TObject pointer, as the cast from void* checks nothing. The image
  // index is dropped here.
  FList->AddItem(Caption, static_cast<TObject*>(Data));
}

void TListControlActionLink::ClearItems() { FList->Clear(); }

void TListControlActionLink::SetItemIndex(int Value) {
  // Skips the call when the control already shows this index, as when the choice began in the
  // control.
  if (FList->ItemIndex() != Value) FList->SetItemIndex(Value);
}
