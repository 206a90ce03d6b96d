// Actions: commands with a caption, a hint, an image, a shortcut and an
// enabled, checked and visible state, executed from the controls and menu
// items linked to them; links copy every change of the action onto their
// client while the client's value still is the action's.  List actions add
// items that list controls take over through their list links.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/Components.h"
#include "platform/vcl/ImgList.h"

using TShortCut = uint16_t;

class TBasicActionLink;
class TCustomActionList;
class TControl;
class TCustomListControl;

// ---- the base action ---------------------------------------------------------------
class TBasicAction : public TComponent {
public:
  explicit TBasicAction(TComponent* AOwner) : TComponent(AOwner) {}
  ~TBasicAction() override;

  // OnExecute runs; true when something handled it.
  virtual bool Execute();
  // OnUpdate runs (each time the program is idle, in the platform); true
  // when it did.
  virtual bool Update();
  virtual bool HandlesTarget(TObject*) { return false; }
  virtual void ExecuteTarget(TObject*) {}
  virtual void UpdateTarget(TObject*) {}
  // The component that fired the action last (a control or menu item).
  TComponent* ActionComponent() const { return FActionComponent; }
  void SetActionComponent(TComponent* Value) { FActionComponent = Value; }

  const TNotifyEvent& OnExecute() const { return FOnExecute; }
  void SetOnExecute(TNotifyEvent Value);
  TNotifyEvent OnUpdate;
  // Any change of the action (its links get each change on its own).
  TNotifyEvent OnChange;

  // The links to this action (for the action's changes).
  void RegisterChanges(TBasicActionLink* Link);
  void UnRegisterChanges(TBasicActionLink* Link);
  const std::vector<TBasicActionLink*>& Clients() const { return FClients; }

protected:
  virtual void Change();

  TNotifyEvent FOnExecute;
  std::vector<TBasicActionLink*> FClients;

private:
  TComponent* FActionComponent = nullptr;
};

// ---- links ---------------------------------------------------------------------------
class TBasicActionLink : public TObject {
public:
  explicit TBasicActionLink(TObject* AClient) { (void)AClient; }
  ~TBasicActionLink() override;
  TBasicAction* Action() const { return FAction; }
  virtual void SetAction(TBasicAction* Value);
  // Executes the action for AComponent (the firing component).
  virtual bool Execute(TComponent* AComponent = nullptr);
  virtual bool Update();
  virtual bool IsOnExecuteLinked() { return true; }
  virtual void SetOnExecute(const TNotifyEvent&) {}
  // Runs when the action changed (the client copies what it links).
  TNotifyEvent OnChange;
  // The action is going away: the link forgets it.
  void ActionDestroying() { FAction = nullptr; }

protected:
  friend class TBasicAction;
  virtual void Change();
  TBasicAction* FAction = nullptr;
};

// ---- contained actions and lists of them --------------------------------------------------
class TContainedAction : public TBasicAction {
public:
  explicit TContainedAction(TComponent* AOwner) : TBasicAction(AOwner) {}
  ~TContainedAction() override;
  TCustomActionList* ActionList() const { return FActionList; }
  void SetActionList(TCustomActionList* Value);
  const WideString& Category() const { return FCategory; }
  void SetCategory(const WideString& Value) { FCategory = Value; }
  int Index() const;
  // The list runs its OnExecute and OnUpdate before the action's own.
  bool Execute() override;
  bool Update() override;

private:
  friend class TCustomActionList;
  TCustomActionList* FActionList = nullptr;
  WideString FCategory;
};

using TActionEvent = std::function<void(TBasicAction* Action, bool& Handled)>;

class TCustomActionList : public TComponent {
public:
  explicit TCustomActionList(TComponent* AOwner) : TComponent(AOwner) {}
  ~TCustomActionList() override;
  int ActionCount() const { return static_cast<int>(FActions.size()); }
  TContainedAction* Actions(int Index) const { return FActions[static_cast<size_t>(Index)]; }
  TCustomImageList* Images() const { return FImages; }
  void SetImages(TCustomImageList* Value);
  // Every action's Update; false when none ran.
  bool UpdateAction(TBasicAction* Action);
  bool ExecuteAction(TBasicAction* Action);
  void UpdateActions();
  TActionEvent OnExecute, OnUpdate;
  TNotifyEvent OnChange;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TContainedAction;
  void Add(TContainedAction* A);
  void Remove(TContainedAction* A);
  std::vector<TContainedAction*> FActions;
  TCustomImageList* FImages = nullptr;
};

class TActionList : public TCustomActionList {
public:
  explicit TActionList(TComponent* AOwner) : TCustomActionList(AOwner) {}
};

// ---- the action with a look -----------------------------------------------------------------
class TCustomAction : public TContainedAction {
public:
  explicit TCustomAction(TComponent* AOwner) : TContainedAction(AOwner) {}

  const WideString& Caption() const { return FCaption; }
  void SetCaption(const WideString& Value);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int Value);
  const WideString& Hint() const { return FHint; }
  void SetHint(const WideString& Value);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int Value);
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool AutoCheck() const { return FAutoCheck; }
  void SetAutoCheck(bool Value);
  // Actions of one group (not 0) are checked one at a time.
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int Value);
  TCustomImageList* Images() const;

  // Nothing runs while disabled; AutoCheck toggles Checked first.
  bool Execute() override;

protected:
  // Calls F on every client that is an action link.
  template <class F>
  void ForLinks(F Fn);

  WideString FCaption, FHint;
  bool FChecked = false, FEnabled = true, FVisible = true, FAutoCheck = false;
  int FHelpContext = 0, FImageIndex = -1, FGroupIndex = 0;
  TShortCut FShortCut = 0;
};

class TAction : public TCustomAction {
public:
  explicit TAction(TComponent* AOwner) : TCustomAction(AOwner) {}
};

class TActionLink : public TBasicActionLink {
public:
  explicit TActionLink(TObject* AClient) : TBasicActionLink(AClient) {}
  virtual bool IsCaptionLinked() { return dynamic_cast<TCustomAction*>(FAction) != nullptr; }
  virtual bool IsCheckedLinked() { return IsCaptionLinked(); }
  virtual bool IsEnabledLinked() { return IsCaptionLinked(); }
  virtual bool IsHelpContextLinked() { return IsCaptionLinked(); }
  virtual bool IsHintLinked() { return IsCaptionLinked(); }
  virtual bool IsImageIndexLinked() { return IsCaptionLinked(); }
  virtual bool IsShortCutLinked() { return IsCaptionLinked(); }
  virtual bool IsVisibleLinked() { return IsCaptionLinked(); }
  virtual bool IsGroupIndexLinked() { return IsCaptionLinked(); }
  virtual void SetCaption(const WideString&) {}
  virtual void SetChecked(bool) {}
  virtual void SetEnabled(bool) {}
  virtual void SetHelpContext(int) {}
  virtual void SetHint(const WideString&) {}
  virtual void SetImageIndex(int) {}
  virtual void SetShortCut(TShortCut) {}
  virtual void SetVisible(bool) {}
  virtual void SetGroupIndex(int) {}
  virtual void SetAutoCheck(bool) {}
};

template <class F>
void TCustomAction::ForLinks(F Fn) {
  std::vector<TBasicActionLink*> clients = FClients;
  for (TBasicActionLink* l : clients)
    if (auto* a = dynamic_cast<TActionLink*>(l)) Fn(*a);
}

// A control's link: caption, enabled, hint, visible and the click follow the
// action while the control's own value equals the action's.
class TControlActionLink : public TActionLink {
public:
  explicit TControlActionLink(TControl* AClient) : TActionLink(nullptr), FClient(AClient) {}
  TControl* Client() const { return FClient; }
  bool IsCaptionLinked() override;
  bool IsEnabledLinked() override;
  bool IsHintLinked() override;
  bool IsVisibleLinked() override;
  bool IsHelpContextLinked() override;
  bool IsCheckedLinked() override { return false; }
  bool IsImageIndexLinked() override { return false; }
  bool IsShortCutLinked() override { return false; }
  bool IsGroupIndexLinked() override { return false; }
  void SetCaption(const WideString& Value) override;
  void SetEnabled(bool Value) override;
  void SetHint(const WideString& Value) override;
  void SetVisible(bool Value) override;

protected:
  TControl* FClient;
};

// ---- list actions --------------------------------------------------------------------------------
struct TListActionItem {
  WideString Caption;
  int ImageIndex = -1;
  void* Data = nullptr;
};

// An action with items that the linked list controls show; ItemIndex is the
// one chosen (the controls follow it, and choosing in a control sets it).
class TCustomListAction : public TCustomAction {
public:
  explicit TCustomListAction(TComponent* AOwner) : TCustomAction(AOwner) {}
  int Count() const { return static_cast<int>(FItems.size()); }
  const TListActionItem& Items(int Index) const { return FItems[static_cast<size_t>(Index)]; }
  void AddItem(const WideString& Caption, int ImageIndex = -1, void* Data = nullptr);
  void ClearItems();
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int Value);
  TCustomImageList* ListImages() const { return FListImages ? FListImages : Images(); }
  void SetListImages(TCustomImageList* Value);
  // Fired when a linked control chooses an item (after ItemIndex changed).
  std::function<void(TCustomListAction* Sender, TControl* Control)> OnItemSelected;

private:
  template <class F>
  void ForListLinks(F Fn);
  std::vector<TListActionItem> FItems;
  int FItemIndex = -1;
  TCustomImageList* FListImages = nullptr;
};

// The link of a control that shows a list action's items.
class TListActionLink : public TControlActionLink {
public:
  explicit TListActionLink(TControl* AClient) : TControlActionLink(AClient) {}
  void SetAction(TBasicAction* Value) override;
  // One item of the action arrived (and when the link is made, every item).
  virtual void AddItem(const WideString& Caption, int ImageIndex, void* Data) = 0;
  // The action's items were cleared.
  virtual void ClearItems() = 0;
  virtual void SetItemIndex(int Value) = 0;
  virtual void SetImages(TCustomImageList* Value) {}
  virtual bool IsImagesLinked() { return dynamic_cast<TCustomListAction*>(FAction) != nullptr; }
  // The whole list again from the action.
  void RefreshItems();
  TCustomListAction* ListAction() const { return dynamic_cast<TCustomListAction*>(FAction); }
};

// The link of a TCustomListControl: items become the control's items with
// their data, the chosen index its ItemIndex.
class TListControlActionLink : public TListActionLink {
public:
  explicit TListControlActionLink(TCustomListControl* AClient);
  void AddItem(const WideString& Caption, int ImageIndex, void* Data) override;
  void ClearItems() override;
  void SetItemIndex(int Value) override;

protected:
  TCustomListControl* FList;
};
