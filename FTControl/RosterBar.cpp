// The contact list's data: groups, contacts, texts, counters and flashing,
// and the bar's set-up.
#include "FTControl/RosterBar.h"

#include <algorithm>

#include "FTControl/ZNCommon.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/GraphUtil.h"
#include "platform/win/Resources.h"

namespace {

// Every bar of the process takes its group colours from one palette, in
// turn.
const TColor kGroupPalette[10] = {0xFFEAFF, 0xF4F4F4, 0xEAEBFF, 0xFFEAFF, 0xFFEAEA,
                                  0xEAFFFF, 0xFFFFEA, 0xEAEBFF, 0xEBFFEA, 0xFFEAEA};
// Shared by the whole process without a lock, so groups are to be created on one thread.
int gNextGroupColor = 0;

// Without C the whole string comes back, so an address lacking a resource or a domain passes
// through unchanged.
WideString UpToFirst(const WideString& S, char16_t C) {
  const size_t p = S.find(C);
  return p == WideString::npos ? S : S.substr(0, p);
}

}  // namespace

TColor RosterShade(TColor Color, int N) {
  // ColorToRGB comes first because system colours such as clBtnFace are indexes, not RGB values. N
  // is added to the luminance alone, and a negative N darkens.
  WORD h, l, s;
  ColorRGBToHLS(static_cast<TColor>(ColorToRGB(Color)), h, l, s);
  const int v = std::clamp(static_cast<int>(l) + N, 0, static_cast<int>(HLSMAX));
  return ColorHLSToRGB(h, static_cast<WORD>(v), s);
}

TColor RosterLighten(TColor Color, int N) {
  WORD h, l, s;
  ColorRGBToHLS(static_cast<TColor>(ColorToRGB(Color)), h, l, s);
  // A colour that is already very light goes darker instead, so the result still stands out from
  // it. With N = 15 a luminance of 200 becomes 215, and 230 also becomes 215.
  const int v = std::clamp(l >= 221 ? l - N : l + N, 0, static_cast<int>(HLSMAX));
  return ColorHLSToRGB(h, static_cast<WORD>(v), s);
}

// ---- action link --------------------------------------------------------------------------
bool TRosterItemActionLink::IsCaptionLinked() {
  // Being linked is not stored but found by comparing: a contact whose caption was changed by hand
  // no longer equals its action and stops following it. Without an action the cast gives null and
  // the answer is false.
  auto* a = dynamic_cast<TCustomAction*>(FAction);
  return a && FClient->FCaption == a->Caption();
}
bool TRosterItemActionLink::IsHintLinked() {
  auto* a = dynamic_cast<TCustomAction*>(FAction);
  return a && FClient->FHint == a->Hint();
}
bool TRosterItemActionLink::IsImageIndexLinked() {
  auto* a = dynamic_cast<TCustomAction*>(FAction);
  return a && FClient->FImageIndex == a->ImageIndex();
}
bool TRosterItemActionLink::IsOnExecuteLinked() { return FAction != nullptr; }
// The action tells its links before it takes the new value: a contact that
// still shows the old one follows.
void TRosterItemActionLink::SetCaption(const WideString& Value) {
  if (IsCaptionLinked()) FClient->SetCaption(Value);
}
void TRosterItemActionLink::SetHint(const WideString& Value) {
  if (IsHintLinked()) FClient->FHint = Value;
}
void TRosterItemActionLink::SetImageIndex(int Value) {
  if (IsImageIndexLinked()) FClient->SetImageIndex(Value);
}
// Unlike the caption, hint and image, the handler is taken without comparing, so it replaces an
// OnClick set on the contact itself.
void TRosterItemActionLink::SetOnExecute(const TNotifyEvent& Value) { FClient->OnClick = Value; }

// ---- contacts collection --------------------------------------------------------------------
TRosterCollection::TRosterCollection(TRosterGroup* AGroup)
    : TCollection([AGroup](TCollection*) -> TCollectionItem* {
        // Made whole first; the collection's add then takes it in, so its
        // bookkeeping never sees a half-built contact.
        TRosterBar* bar = AGroup->GetRosterBar();
        // A group outside a bar has no CreateItem to ask and makes plain TRosterItem contacts.
        return bar ? bar->CreateItem(nullptr) : new TRosterItem(nullptr);
      }),
      FGroup(AGroup) {}

// The cast relies on the factory above making nothing but contacts.
TBaseRosterItem* TRosterCollection::GetItem(int Index) const { return static_cast<TBaseRosterItem*>(Items(Index)); }

TPersistent* TRosterCollection::GetOwner() { return FGroup; }

void TRosterCollection::Update(TCollectionItem* Item) {
  TRosterBar* bar = FGroup->GetRosterBar();
  // Stays quiet during a batch on these contacts or on the groups around them, so that a bulk load
  // does not lay the bar out once per contact.
  if (!bar || UpdateCount() > 0 || (FGroup->Collection() && FGroup->Collection()->UpdateCount() > 0)) return;
  // A given item changed only itself and needs its row redrawn; null means the number or order of
  // contacts changed, which needs a new layout.
  if (Item) bar->ItemChanged(static_cast<TBaseRosterItem*>(Item));
  else bar->ModelChanged();
}

void TRosterCollection::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  auto* item = static_cast<TBaseRosterItem*>(Item);
  // The collection sends "deleting" and then "extracting" for one delete:
  // count and forget on the extracting alone.
  if (Action == cnAdded) {
    // Online is read as it stands on joining. A later change of that field is not seen here, so it
    // has to be reported through ChangeOnlineCount.
    if (item->Online) ++FGroup->FOnlineCount;
  } else if (Action == cnExtracting) {
    if (item->Online && FGroup->FOnlineCount > 0) --FGroup->FOnlineCount;
    // The bar drops its pointers to the contact while the contact still exists.
    if (TRosterBar* bar = FGroup->GetRosterBar()) bar->ItemRemoving(item);
  }
}

// ---- contacts -------------------------------------------------------------------------------
TBaseRosterItem::TBaseRosterItem(TCollection* Collection) : TCollectionItem(nullptr) { SetCollection(Collection); }

TBaseRosterItem::~TBaseRosterItem() {
  // Leave the collection while every field still stands: its bookkeeping
  // reads them.
  SetCollection(nullptr);
}

TRosterGroup* TBaseRosterItem::GetCategory() const {
  // Null for a contact in no collection or in one of another kind. The methods that reach for the
  // group or the bar test for this.
  auto* c = dynamic_cast<TRosterCollection*>(Collection());
  return c ? c->Group() : nullptr;
}

TRosterBar* TBaseRosterItem::GetRosterBar() const {
  TRosterGroup* g = GetCategory();
  return g ? g->GetRosterBar() : nullptr;
}

bool TBaseRosterItem::MatchesJid(const WideString& AJid) const {
  // The part after the slash counts only when both sides have one. "ann@host/home" matches
  // "ann@host" but not "ann@host/work". Case is ignored.
  const bool a = AJid.find(u'/') != WideString::npos, b = Jid.find(u'/') != WideString::npos;
  if (a && b) return WideSameText(AJid, Jid);
  return WideSameText(UpToFirst(AJid, u'/'), UpToFirst(Jid, u'/'));
}

WideString TBaseRosterItem::GetAccount() const { return UpToFirst(Jid, u'@'); }

bool TBaseRosterItem::IsSubscribed() const {
  return WideSameText(Subscription, u"to") || WideSameText(Subscription, u"both");
}

WideString TBaseRosterItem::BaseName() const {
  if (!RosterName.empty()) return RosterName;
  if (!Nick.empty()) return Nick;
  return GetAccount();
}

WideString TBaseRosterItem::StatusSuffix() const {
  // An offline contact shows no status, even when a text is left over from its last session.
  if (!Online) return WideString();
  // The contact's own text wins over the fixed words for Show.
  if (!StatusText.empty()) return Format(u"(%s)", {StatusText});
  switch (Show) {
    case 2: return u"(离开)";
    case 3: return u"(离开很久了)";
    case 4: return u"(拒绝打扰)";
    default: return WideString();
  }
}

WideString TBaseRosterItem::NickPart() const {
  TRosterBar* bar = GetRosterBar();
  if (!bar || !bar->HasOption(boShowRealName)) return WideString();
  // With an empty RosterName, BaseName already shows the nick, and adding it would print it twice.
  // The same goes for a nick equal to the roster name.
  if (Trim(Nick).empty() || Trim(RosterName).empty() || Nick == RosterName) return WideString();
  return Format(u"(%s)", {Nick});
}

WideString TBaseRosterItem::GetCaption(int& SplitPos) const {
  WideString s = BaseName();
  // The 1-based position just after the base name: "Ann" gives 4, also when nothing follows.
  SplitPos = static_cast<int>(s.size()) + 1;
  s += NickPart();
  if (!Signature.empty()) s += Format(u":%s", {Signature});
  return s + StatusSuffix();
}

WideString TBaseRosterItem::GetLine(int Index, int& SplitPos, int LineCount) const {
  SplitPos = 0;
  switch (Index) {
    case 0: {
      WideString s = BaseName();
      SplitPos = static_cast<int>(s.size()) + 1;
      s += NickPart();
      // With three lines the status has a line of its own, index 2. With fewer it would be lost,
      // so it joins the name.
      if (LineCount < 3) s += StatusSuffix();
      return s;
    }
    case 1: return Signature;
    case 2: return StatusSuffix();
    default: return WideString();
  }
}

WideString TBaseRosterItem::GetHint() const {
  // While the contact follows its action's hint, that text is shown as it is. Otherwise the hint
  // is put together from the fields at each call, so it cannot go stale.
  if (FActionLink && FActionLink->IsHintLinked()) return FHint;
  std::vector<WideString> lines;
  lines.push_back(u"帐号  : " + GetAccount());
  if (!RosterName.empty()) lines.push_back(u"名称  : " + RosterName);
  if (!Trim(Nick).empty() && Nick != RosterName) lines.push_back(u"昵称  : " + Nick);
  if (!Signature.empty()) lines.push_back(u"签名  : " + Signature);
  if (!FLevelName.empty()) lines.push_back(u"级别  : " + FLevelName);
  if (Online && Show > 1) lines.push_back(u"状态  : " + (StatusText.empty() ? WideString(u"离开") : StatusText));
  if (Newer) {
    lines.push_back(WideString());
    lines.push_back(u"他(她)的相册最新有更新,双击查看");
  }
  WideString r;
  // The break goes before each line but the first, which leaves none at the end.
  for (size_t i = 0; i < lines.size(); ++i) r += (i ? u"\r\n" : u"") + lines[i];
  return r;
}

WideString TBaseRosterItem::DisplayName() const {
  int split = 0;
  WideString c = GetCaption(split);
  return c.empty() ? TCollectionItem::DisplayName() : c;
}

void TBaseRosterItem::SetCaption(const WideString& Value) {
  // An equal value ends here and costs no repaint. Otherwise Changed(false) passes this contact to
  // the collection's Update, which redraws its row only. The setters below work the same way.
  if (FCaption == Value) return;
  FCaption = Value;
  Changed(false);
}
void TBaseRosterItem::SetImageIndex(int Value) {
  if (FImageIndex == Value) return;
  FImageIndex = Value;
  Changed(false);
}
void TBaseRosterItem::SetStateIndex(int Value) {
  if (FStateIndex == Value) return;
  FStateIndex = Value;
  Changed(false);
}
void TBaseRosterItem::SetLevel(int Value) {
  if (FLevel == Value) return;
  FLevel = Value;
  Changed(false);
}
void TBaseRosterItem::SetLevelName(const WideString& Value) {
  if (FLevelName == Value) return;
  FLevelName = Value;
  Changed(false);
}

void TBaseRosterItem::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TBaseRosterItem*>(Source);
  if (!s) {
    TCollectionItem::Assign(Source);
    return;
  }
  FImageIndex = s->FImageIndex;
  FStateIndex = s->FStateIndex;
  int split = 0;
  // The composed caption and hint are taken, not the source's own fields, so the copy holds the
  // texts as the source showed them.
  FCaption = s->GetCaption(split);
  FHint = s->GetHint();
  Jid = s->Jid;
  StatusText = s->StatusText;
  RosterName = s->RosterName;
  Nick = s->Nick;
  Signature = s->Signature;
  OnClick = s->OnClick;
  OnDblClick = s->OnDblClick;
  Show = s->Show;
  Online = s->Online;
  Blocked = s->Blocked;
  Subscription = s->Subscription;
  Newer = s->Newer;
  FLevel = s->FLevel;
  FLevelName = s->FLevelName;
  Available = s->Available;
  OwnService = s->OwnService;
  // One notice after the last field, so the row is not redrawn from a half-copied contact.
  Changed(false);
}

TBasicAction* TBaseRosterItem::Action() const { return FActionLink ? FActionLink->Action() : nullptr; }

void TBaseRosterItem::SetAction(TBasicAction* Value) {
  if (!Value) {
    // Dropping the link leaves the caption, hint, image and handler as the action last set them.
    FActionLink.reset();
    return;
  }
  if (!FActionLink) FActionLink = std::make_unique<TRosterItemActionLink>(this);
  FActionLink->SetAction(Value);
  if (auto* a = dynamic_cast<TCustomAction*>(Value)) {
    // While the action is still being built, only what the contact lacks.
    const bool loading = a->HasState(csLoading);
    // For example, a contact already named "Ann" keeps that name while its action is loading, but
    // an empty one takes the action's caption.
    if (!loading || FCaption.empty()) SetCaption(a->Caption());
    if (!loading || FHint.empty()) FHint = a->Hint();
    if (!loading || FImageIndex == -1) SetImageIndex(a->ImageIndex());
    if (!loading || !OnClick) OnClick = a->OnExecute();
  }
  // Lets the bar hear when the action is freed; its Notification then calls SetAction(nullptr), so
  // the link does not outlive the action.
  if (TRosterBar* bar = GetRosterBar()) Value->FreeNotification(bar);
}

void TBaseRosterItem::MoveToTop() {
  TCollectionItem::SetIndex(0);
  if (TRosterBar* bar = GetRosterBar()) bar->ModelChanged();
}

void TBaseRosterItem::MoveToBottom() {
  if (Collection()) TCollectionItem::SetIndex(Collection()->Count() - 1);
  if (TRosterBar* bar = GetRosterBar()) bar->ModelChanged();
}

void TBaseRosterItem::Repaint() {
  if (TRosterBar* bar = GetRosterBar()) bar->InvalidateItem(this);
}

// ---- TRosterItem ----------------------------------------------------------------------------
TRosterItem::~TRosterItem() {
  // The timer goes first, so no tick can reach a contact that is being taken apart. The contact
  // then leaves its collection while it is still a whole TRosterItem.
  FFlashTimer.reset();
  SetCollection(nullptr);
}

void TRosterItem::Assign(TPersistent* Source) {
  TBaseRosterItem::Assign(Source);
  if (auto* s = dynamic_cast<TRosterItem*>(Source)) {
    Data = s->Data;
    // Goes through the setter so that this contact starts or stops a timer of its own.
    SetFlashing(s->FFlashing);
  }
}

void TRosterItem::SetFlashing(bool Value) {
  if (Value == FFlashing) return;
  FFlashing = Value;
  if (Value) {
    FFlashStep = 0;
    if (!FFlashTimer) {
      // The timer has no owner component; the unique_ptr alone frees it. It exists only while the
      // contact flashes.
      FFlashTimer = std::make_unique<TWndLessTimer>(nullptr);
      FFlashTimer->SetInterval(50);
      FFlashTimer->SetOnTimer([this](TObject*) { FlashTick(); });
    }
    FFlashTimer->SetEnabled(true);
    Repaint();
  } else if (FFlashTimer) {
    FFlashStep = 0;
    FFlashTimer.reset();
    // Draws the contact once more at rest, as no further tick will do it.
    Repaint();
  }
}

void TRosterItem::FlashTick() {
  // The step runs 0 up to 6 and back, turning at both ends. FFlashDown needs no reset on a new
  // start, because step 0 sets the direction again.
  if (FFlashStep >= 6) FFlashDown = true;
  else if (FFlashStep <= 0) FFlashDown = false;
  FFlashStep += FFlashDown ? -1 : 1;
  // Redraws at every second tick, about each 100 ms. A full swing of 12 ticks takes some 600 ms
  // and shows 2, 4, 6, 4, 2, 0.
  if (FFlashStep % 2 == 0) Repaint();
}

void TRosterItem::MakeVisible() {
  if (TRosterBar* bar = GetRosterBar()) bar->MakeContactVisible(this);
}

// ---- groups ----------------------------------------------------------------------------------
TRosterGroup::TRosterGroup(TCollection* Collection)
    : TCollectionItem(nullptr), FColor(kGroupPalette[gNextGroupColor]), FItems(std::make_unique<TRosterCollection>(this)) {
  // Wraps after the tenth colour, so the eleventh group of the process starts the palette again.
  gNextGroupColor = (gNextGroupColor + 1) % 10;
  // Joined last: the groups' bookkeeping may look at the contacts.
  SetCollection(Collection);
}

TRosterGroup::~TRosterGroup() {
  TRosterBar* bar = GetRosterBar();
  if (bar && !bar->Destroying()) {
    // Done before the group leaves the bar, while the selected contact still exists and
    // GetCategory still leads here. A bar that is itself being destroyed has no more use for a
    // selection.
    if (bar->SelectedContact() && bar->SelectedContact()->GetCategory() == this) bar->SelectContact(nullptr);
  }
  SetCollection(nullptr);
  FItems.reset();
}

TRosterBar* TRosterGroup::GetRosterBar() const {
  // Null until the group has joined a bar's groups, and again once it has left them.
  auto* g = dynamic_cast<TRosterGroups*>(Collection());
  return g ? g->Bar() : nullptr;
}

void TRosterGroup::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TRosterGroup*>(Source);
  if (!s) {
    TCollectionItem::Assign(Source);
    return;
  }
  FCaption = s->FCaption;
  FColor = s->FColor;
  FTextColor = s->FTextColor;
  FCollapsed = s->FCollapsed;
  FOnlineCount = s->FOnlineCount;
  FAlertCount = s->FAlertCount;
  Data = s->Data;
  Changed(true);
}

void TRosterGroup::SetCaption(const WideString& Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  Changed(false);
}

void TRosterGroup::SetCollapsed(bool Value) {
  if (FCollapsed == Value) return;
  FCollapsed = Value;
  // Collapsing changes the height of the list, so the layout is renewed before the bar raises its
  // event; a handler then meets the new positions, unless a batch is open.
  Changed(true);
  if (TRosterBar* bar = GetRosterBar()) bar->GroupCollapsedChanged(this);
}

void TRosterGroup::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Changed(false);
}

void TRosterGroup::SetTextColor(TColor Value) {
  if (FTextColor == Value) return;
  FTextColor = Value;
  Changed(false);
}

int TRosterGroup::ChangeCount(int& Count, int Delta) {
  if (Delta == 0) return Count;
  // Summed in 64 bits so that a large Delta cannot overflow. A result out of range is dropped, not
  // clipped: with 3 contacts and a count of 2, adding 2 leaves 2. So a new contact has to be in
  // the group before it is counted.
  const long long v = static_cast<long long>(Count) + Delta;
  // Held within 0 .. the number of contacts.
  if (v < 0 || v > FItems->Count()) return Count;
  Count = static_cast<int>(v);
  Changed(false);
  return Count;
}

int TRosterGroup::ChangeOnlineCount(int Delta) { return ChangeCount(FOnlineCount, Delta); }
int TRosterGroup::ChangeAlertCount(int Delta) { return ChangeCount(FAlertCount, Delta); }

TBaseRosterItem* TRosterGroup::AddItem(const WideString& Jid, const WideString& RosterName) {
  auto* item = static_cast<TBaseRosterItem*>(FItems->Add());
  // The contact has already joined the group at this point, so whatever ran on the add did not yet
  // see its address and name.
  item->Jid = Jid;
  item->RosterName = RosterName;
  return item;
}

int TRosterGroup::IndexOfJid(const WideString& Jid) const {
  // The first match wins, by the rule of MatchesJid: an address without a resource finds a contact
  // with any.
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->GetItem(i)->MatchesJid(Jid)) return i;
  return -1;
}

int TRosterGroup::IndexOfAccount(const WideString& Account) const {
  for (int i = 0; i < FItems->Count(); ++i)
    if (WideSameText(FItems->GetItem(i)->GetAccount(), Account)) return i;
  return -1;
}

void TRosterGroup::MoveToFirst() { SetIndex(0); }

void TRosterGroup::MoveToLast() {
  if (Collection()) SetIndex(Collection()->Count() - 1);
}

void TRosterGroup::SetIndex(int Value) {
  TCollection* c = Collection();
  if (!c || Value == Index() || Value < 0 || Value >= c->Count()) return;
  // Fetched before the move, because afterwards this group itself stands at Value. Moving C to 0
  // in A, B, C gives C, A, B with A as the target.
  auto* target = static_cast<TRosterGroup*>(c->Items(Value));
  TCollectionItem::SetIndex(Value);
  if (TRosterBar* bar = GetRosterBar()) bar->GroupMoved(this, target);
}

WideString TRosterGroup::HeaderText() const {
  // Online contacts before all contacts, such as "Work(2/5)". The first number is the kept count,
  // not a fresh one, so it is as good as the reports to ChangeOnlineCount.
  return Format(u"%s(%d/%d)", {FCaption, FOnlineCount, FItems->Count()});
}

// ---- groups collection ------------------------------------------------------------------------
TRosterGroups::TRosterGroups(TRosterBar* ABar)
    : TCollection([ABar](TCollection*) -> TCollectionItem* { return ABar->CreateGroup(nullptr); }), FBar(ABar) {}

TRosterGroup* TRosterGroups::GetItem(int Index) const { return static_cast<TRosterGroup*>(Items(Index)); }

TPersistent* TRosterGroups::GetOwner() { return FBar; }

int TRosterGroups::IndexOf(const WideString& Caption) const {
  for (int i = 0; i < Count(); ++i)
    if (WideSameText(GetItem(i)->Caption(), Caption)) return i;
  return -1;
}

TBaseRosterItem* TRosterGroups::FindItem(const WideString& Jid) const {
  // Groups are searched in their display order, so a contact listed in two groups is found in the
  // upper one.
  for (int g = 0; g < Count(); ++g) {
    TRosterGroup* group = GetItem(g);
    const int i = group->IndexOfJid(Jid);
    if (i >= 0) return group->Items()->GetItem(i);
  }
  return nullptr;
}

TBaseRosterItem* TRosterGroups::FindItemByAccount(const WideString& Account) const {
  for (int g = 0; g < Count(); ++g) {
    TRosterGroup* group = GetItem(g);
    const int i = group->IndexOfAccount(Account);
    if (i >= 0) return group->Items()->GetItem(i);
  }
  return nullptr;
}

void TRosterGroups::ResetPresence() {
  for (int g = 0; g < Count(); ++g) {
    TRosterGroup* group = GetItem(g);
    for (int i = 0; i < group->Items()->Count(); ++i) {
      TBaseRosterItem* item = group->Items()->GetItem(i);
      // The fields are written without a notice per contact; the bar's ResetPresence repaints once
      // after the loop.
      item->Online = false;
      item->Available = false;
    }
    // Set directly, since ChangeOnlineCount would send a notice for each group.
    group->FOnlineCount = 0;
  }
}

void TRosterGroups::Update(TCollectionItem*) {
  // The item is ignored: any change to a group leads to a full layout, even a new caption or
  // colour.
  if (UpdateCount() == 0) FBar->ModelChanged();
}

void TRosterGroups::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  // As with contacts, a delete also sends "deleting", so acting on the extracting alone does this
  // once.
  if (Action == cnExtracting) FBar->GroupRemoving(static_cast<TRosterGroup*>(Item));
}

// ---- the bar: model operations and set-up ----------------------------------------------------
TRosterBar::TRosterBar(TComponent* AOwner)
    : TCustomControl(AOwner),
      FSelectedButtonColor(RosterShade(clBtnFace, -10)),
      FRegularButtonColor(RosterLighten(clBtnFace, 15)) {
  // csOpaque promises that painting covers the whole client area. The background is not drawn
  // beforehand, so a gap left by the paint code would show old pixels.
  FControlStyle = (FControlStyle & ~csAcceptsControls) | csCaptureMouse | csDoubleClicks | csDisplayDragImage |
                  csOpaque;
  SetDoubleBuffered(true);
  SetTabStop(true);
  SetBounds(FLeft, FTop, 100, 100);
  FScrollBar = new TSkinScrollBar(this, SkinEngine);
  // During construction C++ runs TRosterBar's own CreateGroups, as a derived class is not built
  // yet.
  FGroups.reset(CreateGroups());
  FImageChangeLink = std::make_unique<TChangeLink>();
  // One link serves all three image lists, so a change in any of them repaints the bar.
  FImageChangeLink->OnChange = [this](TObject*) { Invalidate(); };
  FDragImages = std::make_unique<TDragImageList>(nullptr);
  LoadSkin();
}

TRosterBar::~TRosterBar() {
  FDragImages.reset();
  // The groups go while the bar's other members still stand, because departing groups and contacts
  // call back into it. Those calls return early once Destroying is set.
  FGroups.reset();
  // Image lists can outlive the bar, so they must forget the link before it is freed, or their
  // next change would call into freed memory.
  for (TCustomImageList* l : {FImages, FStateImages, FStatusImages})
    if (l) l->UnRegisterChanges(FImageChangeLink.get());
  FImageChangeLink.reset();
}

TRosterGroups* TRosterBar::CreateGroups() { return new TRosterGroups(this); }
TRosterGroup* TRosterBar::CreateGroup(TCollection* Collection) { return new TRosterGroup(Collection); }
TBaseRosterItem* TRosterBar::CreateItem(TCollection* Collection) { return new TRosterItem(Collection); }

void TRosterBar::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TRosterBar*>(Source)) {
    FGroups->Assign(s->FGroups.get());
    FButtonHeight = s->FButtonHeight;
    FButtonWidth = s->FButtonWidth;
    SetButtonOptions(s->FButtonOptions);
    return;
  }
  TCustomControl::Assign(Source);
}

TRosterGroup* TRosterBar::FindCategory(const WideString& Caption) const {
  const int i = FGroups->IndexOf(Caption);
  return i >= 0 ? FGroups->GetItem(i) : nullptr;
}

TRosterGroup* TRosterBar::AddCategory(const WideString& Caption) {
  // IndexOf ignores case, so asking for "work" returns an existing "Work" with its caption
  // unchanged.
  if (TRosterGroup* g = FindCategory(Caption)) return g;
  TRosterGroup* g = FGroups->Add();
  g->SetCaption(Caption);
  return g;
}

void TRosterBar::MoveItem(TBaseRosterItem* Item, TRosterGroup* Group) {
  // The earlier state is kept because the caller may hold the lock already; it must still be held
  // on return.
  const bool was = FRepaintLock;
  // ItemChanged and ModelChanged do nothing while this is set, so the single steps of a move cause
  // no drawing.
  FRepaintLock = true;
  try {
    if (Item && Group) {
      if (Item->GetCategory() == Group) {
        // Within its own group the contact goes to the end.
        Item->TCollectionItem::SetIndex(Group->Items()->Count() - 1);
      } else {
        // Leaving and joining run the collections' Notify, which moves the contact's share of the
        // online count along. Leaving also clears the bar's pointers to it, so a selected contact
        // loses its selection.
        Item->SetCollection(Group->Items());
        FRepaintLock = was;
        // The notices of the move were held back, so the new layout is asked for here, under the
        // caller's own lock state.
        Relayout();
        FRepaintLock = true;
      }
    }
  } catch (...) {
    // Without this a failed move would leave the bar locked, and model changes would no longer
    // redraw it.
    FRepaintLock = was;
    throw;
  }
  FRepaintLock = was;
  Invalidate();
}

void TRosterBar::MoveItemToCategoryName(TBaseRosterItem* Item, const WideString& Caption) {
  // An unknown caption leaves the contact where it is; no group is made for it.
  if (TRosterGroup* g = FindCategory(Caption)) MoveItem(Item, g);
}

void TRosterBar::ResetPresence() {
  FGroups->ResetPresence();
  Invalidate();
}

void TRosterBar::ItemChanged(TBaseRosterItem* Item) {
  if (!FRepaintLock) InvalidateItem(Item);
}

void TRosterBar::ModelChanged() {
  // During destruction the contacts and groups are going away, and a layout must not walk them.
  if (FRepaintLock || Destroying()) return;
  Relayout();
  Invalidate();
}

void TRosterBar::ItemRemoving(TBaseRosterItem* Item) {
  if (Destroying()) return;
  // Each pointer the bar keeps to a contact has to be cleared in this method. A new member of that
  // kind needs a line here, or it would point to a freed contact.
  if (FDownItem == Item) FDownItem = nullptr;
  if (FDragContact == Item) FDragContact = nullptr;
  if (FHotContact == Item) FHotContact = nullptr;
  if (FMenuContact == Item) FMenuContact = nullptr;
  for (TBaseRosterItem** m : {&FInsertLeft, &FInsertTop, &FInsertRight, &FInsertBottom, &FMarkRow})
    if (*m == Item) *m = nullptr;
  // Goes through SelectContact instead of clearing the field, so that losing the selection takes
  // the same path as any other change of it.
  if (FSelectedContact == Item) SelectContact(nullptr);
  if (FFocusContact == Item) FFocusContact = nullptr;
}

void TRosterBar::GroupRemoving(TRosterGroup* Group) {
  if (Destroying()) return;
  // The same rule as for contacts: every group pointer the bar keeps is dropped before the group
  // goes.
  if (FSelectedGroup == Group) SelectGroup(nullptr);
  if (FDragGroup == Group) FDragGroup = nullptr;
  if (FDownHeader == Group) FDownHeader = nullptr;
  if (FMarkGroup == Group) FMarkGroup = nullptr;
}

void TRosterBar::GroupMoved(TRosterGroup* Group, TRosterGroup* Target) {
  ModelChanged();
  MakeGroupVisible(Group);
  // Raised last, when the new order is laid out and the moved group has been brought into view.
  // Target is the group that stood at the new place before.
  if (OnReorderCategory) OnReorderCategory(this, Group, Target);
}

void TRosterBar::GroupCollapsedChanged(TRosterGroup* Group) {
  if (OnCategoryCollapase) OnCategoryCollapase(this, Group);
}

void TRosterBar::InvalidateItem(TBaseRosterItem* Item) {
  // Before the window exists there is nothing to redraw, and its first paint shows the current
  // state anyway.
  if (!HandleAllocated() || !Item) return;
  InvalidateRect(GetItemRect(Item), false);
}

void TRosterBar::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FImages) FImages = nullptr;
  if (AComponent == FStateImages) FStateImages = nullptr;
  if (AComponent == FStatusImages) FStatusImages = nullptr;
  if (AComponent == FCategoryPopupMenu) FCategoryPopupMenu = nullptr;
  if (AComponent == FItemPopupMenu) FItemPopupMenu = nullptr;
  // FGroups is still null while the bar is being built. Past this point only actions matter, as
  // contacts hold links to them.
  if (!FGroups || !dynamic_cast<TBasicAction*>(AComponent)) return;
  // The search does not stop at the first hit, because several contacts may share one action.
  for (int g = 0; g < FGroups->Count(); ++g) {
    TRosterCollection* items = FGroups->GetItem(g)->Items();
    for (int i = 0; i < items->Count(); ++i)
      if (items->GetItem(i)->Action() == AComponent) items->GetItem(i)->SetAction(nullptr);
  }
}

void TRosterBar::SetImageList(TCustomImageList*& Field, TCustomImageList* Value) {
  if (Field == Value) return;
  // The old list is released before the field changes; otherwise it would go on repainting a bar
  // that no longer uses it.
  if (Field) Field->UnRegisterChanges(FImageChangeLink.get());
  Field = Value;
  if (Value) {
    Value->RegisterChanges(FImageChangeLink.get());
    // Brings the list's removal to Notification, which clears the field.
    Value->FreeNotification(this);
  }
  Invalidate();
}

void TRosterBar::SetColorValue(TColor& Field, TColor Value) {
  if (Field == Value) return;
  Field = Value;
  Invalidate();
}

void TRosterBar::SetCategoryPopupMenu(TPopupMenu* Value) {
  FCategoryPopupMenu = Value;
  // Notification sets the field to null when the menu is freed before the bar.
  if (Value) Value->FreeNotification(this);
}

void TRosterBar::SetItemPopupMenu(TPopupMenu* Value) {
  FItemPopupMenu = Value;
  if (Value) Value->FreeNotification(this);
}

void TRosterBar::LoadSkin() {
  // The found item is kept in a field, so a change of skin needs another LoadSkin. Without a skin
  // engine the item is null and the border colour clNone.
  FSkinItem = SkinEngine ? SkinEngine->FindItem(u"ROSTERBAR") : nullptr;
  FSkinBorderColor =
      SkinEngine ? static_cast<TColor>(SkinEngine->GetColor(u"RosterBar", u"BorderColor", SkinClNone)) : clNone;
  Invalidate();
}

// ---- the copy cursor ---------------------------------------------------------------------------
namespace {
struct TCopyCursor {
  TCursor Index = crDefault;
  HCURSOR Handle = nullptr;
  TCopyCursor() {
    Handle = LoadCursorW(GetModuleHandleW(nullptr), u"ROSTER_DRAG_COPY");
    Index = RegisterCursor(Handle);
  }
  ~TCopyCursor() {
    // This runs at the end of the process, when Screen may already be gone, hence the test.
    if (Screen) Screen->SetCursors(Index, nullptr);
    if (Handle) DestroyCursor(Handle);
  }
};
}  // namespace

TCursor RosterDragCopyCursor() {
  // Loaded and registered at the first call only; later calls return the same index.
  static TCopyCursor cursor;
  return cursor.Index;
}
