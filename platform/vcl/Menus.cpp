/*
 * Keeps a tree of menu items and turns it into system menus on demand. A setter that alters how an
 * item shows climbs to the root item, whose FMenu names the menu, and that menu throws its handle
 * away; the next call of Handle() builds the tree anew. Two registries shared by all menus, live
 * items and command ids, lead from window messages back to items. Chosen commands, matching
 * shortcuts and opened sub-menus all end in TMenuItem::Click. A tree whose root has no FMenu can
 * be changed freely, with no menu to tell.
 */
#include "platform/vcl/Menus.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/vcl/FormsEx.h"
#include "platform/vcl/ImgList.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Filled by the constructor and emptied by the destructor of TMenuItem, so membership proves that
// a pointer still names an item. Being local to a function, the set exists as soon as the first
// item needs it.
std::set<TMenuItem*>& LiveItems() {
  static std::set<TMenuItem*> s;
  return s;
}
std::map<WORD, TMenuItem*>& Commands() {
  static std::map<WORD, TMenuItem*> m;
  return m;
}

// Counts on from the last id given and skips those still in use, so a freed id is not reused until
// the counter comes round again. Zero is never handed out, which lets Popup read 0 as "nothing
// chosen".
WORD NewCommand(TMenuItem* Item) {
  static WORD next = 0;
  // Ids from 1 to 0xEFFF; the system commands live above.
  for (int tries = 0; tries < 0xEFFF; ++tries) {
    // Steps 0 to 1 and 0xEFFE to 0xEFFF, then wraps 0xEFFF back to 1.
    next = static_cast<WORD>(next % 0xEFFF + 1);
    if (!Commands().count(next)) {
      Commands()[next] = Item;
      return next;
    }
  }
  throw EOutOfResources(u"Too many menu items");
}

// The names menus give keys; the rest come from the keyboard layout.
struct TKeyCap {
  WORD Key;
  const char16_t* Name;
};
const TKeyCap kKeyCaps[] = {
    {VK_BACK, u"BkSp"}, {VK_TAB, u"Tab"},     {VK_ESCAPE, u"Esc"},  {VK_RETURN, u"Enter"}, {VK_SPACE, u"Space"},
    {VK_PRIOR, u"PgUp"}, {VK_NEXT, u"PgDn"},  {VK_END, u"End"},     {VK_HOME, u"Home"},    {VK_LEFT, u"Left"},
    {VK_UP, u"Up"},      {VK_RIGHT, u"Right"}, {VK_DOWN, u"Down"},  {VK_INSERT, u"Ins"},   {VK_DELETE, u"Del"},
};
const char16_t* const kShiftCap = u"Shift+";
const char16_t* const kCtrlCap = u"Ctrl+";
const char16_t* const kAltCap = u"Alt+";

// Looks in the fixed table first, then handles digits, letters and function keys by arithmetic,
// and asks the keyboard layout last. TextToShortCut compares against these same names, so a
// changed name changes which texts can be read back.
WideString KeyText(WORD Key) {
  for (const TKeyCap& c : kKeyCaps)
    if (c.Key == Key) return c.Name;
  if ((Key >= '0' && Key <= '9') || (Key >= 'A' && Key <= 'Z')) return WideString(1, static_cast<WideChar>(Key));
  if (Key >= VK_F1 && Key <= VK_F24) return u"F" + IntToStr(Key - VK_F1 + 1);
  WideChar name[64];
  // GetKeyNameTextW expects the scan code in bits 16 to 23, hence the shift. It returns 0 when the
  // key has no name, and the result is then an empty string.
  int n = GetKeyNameTextW(static_cast<LONG>(MapVirtualKeyW(Key, MAPVK_VK_TO_VSC) << 16), name, 64);
  return WideString(name, static_cast<size_t>(std::max(n, 0)));
}

}  // namespace

TShortCut ShortCut(WORD Key, TShiftState Shift) {
  // A key above 0xFF would run into the modifier bits, so it is refused. Within range, 'S' (0x53)
  // with ssCtrl gives 0x4053.
  if (Key & 0xFF00) return scNone;
  TShortCut s = Key;
  if (Shift & ssShift) s |= scShift;
  if (Shift & ssCtrl) s |= scCtrl;
  if (Shift & ssAlt) s |= scAlt;
  return s;
}

void ShortCutToKey(TShortCut ShortCut, WORD& Key, TShiftState& Shift) {
  Key = ShortCut & ~(scShift | scCtrl | scAlt);
  Shift = 0;
  if (ShortCut & scShift) Shift |= ssShift;
  if (ShortCut & scCtrl) Shift |= ssCtrl;
  if (ShortCut & scAlt) Shift |= ssAlt;
}

WideString ShortCutToText(TShortCut ShortCut) {
  WideString name = KeyText(ShortCut & 0xFF);
  // Without a key name the modifiers are dropped too, so a bare "Ctrl+" is never returned.
  if (name.empty()) return WideString();
  WideString s;
  if (ShortCut & scShift) s += kShiftCap;
  if (ShortCut & scCtrl) s += kCtrlCap;
  if (ShortCut & scAlt) s += kAltCap;
  s += name;
  return s;
}

// Strips modifier prefixes pass by pass, then looks for a key whose KeyText equals what is left.
// For "ctrl+alt+z" the first pass takes both prefixes, the second finds none, and "z" matches
// 0x5A, giving 0xC05A. "Alt+Ctrl+Z" needs one pass more, because Ctrl is tried before Alt.
TShortCut TextToShortCut(const WideString& Text) {
  TShortCut mods = 0;
  std::u16string_view rest(Text);
  // Modifier names at the start, in any order.
  for (bool found = true; found && !rest.empty();) {
    found = false;
    for (auto [cap, bit] : {std::pair{kShiftCap, scShift}, std::pair{kCtrlCap, scCtrl}, std::pair{kAltCap, scAlt}}) {
      std::u16string_view c(cap);
      // The strict comparison leaves at least one character for the key, so a text of just "Ctrl+"
      // stays whole and is looked up as a key name.
      if (rest.size() > c.size() && WideSameText(rest.substr(0, c.size()), c)) {
        mods |= bit;
        rest.remove_prefix(c.size());
        found = true;
      }
    }
  }
  if (rest.empty()) return scNone;
  // The lowest key code wins when several keys share a name. The search starts at 8, which is
  // VK_BACK.
  for (WORD key = 8; key <= 255; ++key)
    if (WideSameText(KeyText(key), rest)) return static_cast<TShortCut>(key | mods);
  return scNone;
}

// ---- TMenuItem ----------------------------------------------------------------------
TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {
  FCommand = NewCommand(this);
  LiveItems().insert(this);
}

// An item owns the items below it. Each deleted child takes itself out of FItems through Remove on
// its parent, and this is what ends the loop.
TMenuItem::~TMenuItem() {
  SetSubMenuImages(nullptr);
  while (!FItems.empty()) delete FItems.back();
  if (FParent) FParent->Remove(this);
  Commands().erase(FCommand);
  LiveItems().erase(this);
}

TMenuItem* TMenuItem::FindByCommand(WORD Command) {
  auto it = Commands().find(Command);
  return it == Commands().end() ? nullptr : it->second;
}

TMenuItem* TMenuItem::FindByHandle(HMENU Menu) {
  // Items without a sub-menu hold a null handle, so a null Menu would otherwise match one of them.
  if (!Menu) return nullptr;
  for (TMenuItem* i : LiveItems())
    if (i->FHandle == Menu) return i;
  return nullptr;
}

// The value comes from a window message, so it is only compared with the live items and not
// dereferenced before it is found there.
TMenuItem* TMenuItem::FindByData(ULONG_PTR Data) {
  auto* p = reinterpret_cast<TMenuItem*>(Data);
  return LiveItems().count(p) ? p : nullptr;
}

// Only the root item carries FMenu, so the walk goes to the top first. The result is null for
// items not yet attached to a menu.
TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* i = this;
  while (i->FParent) i = i->FParent;
  return i->FMenu;
}

void TMenuItem::Changed() {
  if (TMenu* m = GetParentMenu()) m->MenuChanged();
}

void TMenuItem::SetCaption(const WideString& Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  Changed();
}

// Siblings are cleared through FChecked directly rather than through SetChecked, so the menu hears
// of one change instead of several. Clearing a radio item leaves the others as they are, so a
// group may have nothing checked.
void TMenuItem::SetChecked(bool Value) {
  if (FChecked == Value) return;
  FChecked = Value;
  // Radio items of one group exclude each other.
  if (Value && FRadioItem && FParent)
    for (TMenuItem* s : FParent->FItems)
      if (s != this && s->FRadioItem && s->FGroupIndex == FGroupIndex) s->FChecked = false;
  Changed();
}

void TMenuItem::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  Changed();
}

void TMenuItem::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  Changed();
}

void TMenuItem::SetDefault(bool Value) {
  if (FDefault == Value) return;
  // Clears the whole level first, which keeps at most one default item among siblings; setting
  // FDefault afterwards restores this one.
  if (Value && FParent)
    for (TMenuItem* s : FParent->FItems) s->FDefault = false;
  FDefault = Value;
  Changed();
}

void TMenuItem::SetRadioItem(bool Value) {
  if (FRadioItem == Value) return;
  FRadioItem = Value;
  Changed();
}

void TMenuItem::SetImageIndex(int Value) {
  if (FImageIndex == Value) return;
  FImageIndex = Value;
  Changed();
}

void TMenuItem::SetShortCut(TShortCut Value) {
  if (FShortCut == Value) return;
  FShortCut = Value;
  Changed();
}

TBitmap* TMenuItem::Bitmap() {
  if (!FBitmap) FBitmap = std::make_unique<TBitmap>();
  return FBitmap.get();
}

void TMenuItem::SetBitmap(TBitmap* Value) {
  if (!Value) FBitmap.reset();
  else Bitmap()->Assign(Value);
  Changed();
}

// The link is created on first use and then kept for later lists. Through it, a change inside the
// list also reaches the menu, not just the swap of one list for another.
void TMenuItem::SetSubMenuImages(TCustomImageList* Value) {
  if (FSubMenuImages == Value) return;
  if (!FImageLink) {
    FImageLink = std::make_unique<TChangeLink>();
    FImageLink->OnChange = [this](TObject*) { Changed(); };
  }
  ChangeImageList(FSubMenuImages, Value, FImageLink.get(), this);
  if (!HasState(csDestroying)) Changed();
}

void TMenuItem::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The list is going away, so the pointer must be dropped before anyone uses it again.
  if (Operation == opRemove && AComponent == FSubMenuImages) {
    FSubMenuImages = nullptr;
    Changed();
  }
}

int TMenuItem::IndexOf(TMenuItem* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// After this the item belongs to the tree and is deleted with its new parent. Index is clamped:
// with 3 items, -5 inserts at 0 and 10 inserts at 3.
void TMenuItem::Insert(int Index, TMenuItem* Item) {
  if (!Item) return;
  if (Item->FParent) throw EInvalidOperation(u"Menu inserted twice");
  // An item placed below itself would make a ring, and the walk to the root in GetParentMenu would
  // never end.
  for (const TMenuItem* p = this; p; p = p->FParent)
    if (p == Item) throw EInvalidOperation(u"Menu inserted into itself");
  Index = std::clamp(Index, 0, Count());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
  Changed();
}

// Only detaches the item; the caller then has to keep or delete it. An item that is not directly
// below this one is ignored.
void TMenuItem::Remove(TMenuItem* Item) {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  Item->FParent = nullptr;
  if (!HasState(csDestroying)) Changed();
}

// A bad Index throws from Items before anything changes. Detaching first means that the item's
// destructor finds no parent to leave.
void TMenuItem::Delete(int Index) {
  TMenuItem* i = Items(Index);
  Remove(i);
  delete i;
}

void TMenuItem::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
}

// Building the menu is what fills in FHandle, so the menu's handle is requested first.
HMENU TMenuItem::Handle() {
  if (TMenu* m = GetParentMenu()) m->Handle();
  return FHandle;
}

// The check mark is toggled before OnClick runs, so the handler sees the new state.
void TMenuItem::Click() {
  if (!FEnabled) return;
  if (FAutoCheck) SetChecked(!FChecked);
  if (OnClick) OnClick(this);
}

// Fills Into with the visible items and calls itself for each sub-menu. A hidden item is left out
// together with everything below it.
void TMenuItem::Build(HMENU Into) {
  TMenu* menu = GetParentMenu();
  int pos = 0;
  for (TMenuItem* i : FItems) {
    // Reset even for items that are then skipped, so that FindByHandle does not match this item by
    // the handle of an earlier build.
    i->FHandle = nullptr;
    if (!i->FVisible) continue;
    MENUITEMINFOW info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_DATA | MIIM_STRING;
    info.wID = i->FCommand;
    // The item's own address travels with the menu entry; FindByData turns it back into an item
    // when the entry is measured or drawn.
    info.dwItemData = reinterpret_cast<ULONG_PTR>(i);
    info.fState = (i->FEnabled ? 0u : MFS_GRAYED) | (i->FChecked ? MFS_CHECKED : 0u) | (i->FDefault ? MFS_DEFAULT : 0u);
    if (i->IsLine()) info.fType |= MFT_SEPARATOR;
    if (i->FRadioItem) info.fType |= MFT_RADIOCHECK;
    if (menu && menu->IsRightToLeft()) info.fType |= MFT_RIGHTORDER;
    if (menu && menu->IsOwnerDrawn(i)) info.fType |= MFT_OWNERDRAW;
    WideString caption = i->FCaption;
    if (i->FShortCut && !i->IsLine()) {
      WideString key = ShortCutToText(i->FShortCut);
      // The system shows the text after a tab in a column of its own, where shortcuts are
      // expected.
      if (!key.empty()) caption += u"\t" + key;
    }
    info.dwTypeData = caption.data();
    info.cch = static_cast<UINT>(caption.size());
    if (!i->FItems.empty()) {
      i->FHandle = CreatePopupMenu();
      i->Build(i->FHandle);
      info.fMask |= MIIM_SUBMENU;
      info.hSubMenu = i->FHandle;
    }
    // pos advances only for visible items, so positions have no gaps. With the second of three
    // items hidden, the others go to 0 and 1.
    InsertMenuItemW(Into, static_cast<UINT>(pos++), TRUE, &info);
  }
}

// Offers a default size that OnMeasureItem may then change. The mnemonic marks are taken out
// before measuring because they are not drawn as characters. A text 60 wide and 13 high gives a
// width of 84 and a height of 19, or the system's menu height if that is greater.
void TMenuItem::MeasureItem(TCanvas* ACanvas, int& Width, int& Height) {
  WideString t = FCaption;
  t.erase(std::remove(t.begin(), t.end(), u'&'), t.end());
  SIZE s = ACanvas->TextExtent(t);
  Width = s.cx + 24;
  Height = IsLine() ? 8 : std::max<int>(s.cy + 6, GetSystemMetrics(SM_CYMENU));
  if (OnMeasureItem) OnMeasureItem(this, ACanvas, Width, Height);
}

// OnDrawItem replaces the default drawing entirely. Otherwise 20 pixels stay free on the leading
// side: in an item from 0 to 120 the text gets 20 to 120, or 0 to 100 when reading right to left.
void TMenuItem::DrawItem(TCanvas* ACanvas, const TRect& ARect, bool Selected) {
  if (OnDrawItem) {
    OnDrawItem(this, ACanvas, ARect, Selected);
    return;
  }
  TMenu* menu = GetParentMenu();
  const bool rtl = menu && menu->IsRightToLeft();
  if (IsLine()) {
    ACanvas->Brush()->SetColor(clMenu);
    ACanvas->FillRect(ARect);
    const int y = (ARect.Top + ARect.Bottom) / 2;
    ACanvas->Pen()->SetColor(clBtnShadow);
    ACanvas->MoveTo(ARect.Left + 2, y);
    ACanvas->LineTo(ARect.Right - 2, y);
    return;
  }
  ACanvas->Brush()->SetColor(Selected ? clHighlight : clMenu);
  ACanvas->FillRect(ARect);
  ACanvas->Brush()->SetStyle(bsClear);
  ACanvas->Font()->SetColor(!FEnabled ? clGrayText : Selected ? clHighlightText : clMenuText);
  TRect r = ARect;
  if (rtl) r.Right -= 20;
  else r.Left += 20;
  ACanvas->DrawText(r, FCaption, DT_SINGLELINE | DT_VCENTER | (rtl ? DT_RIGHT | DT_RTLREADING : 0));
}

namespace {

// A canvas over a menu window's device context in the menu font; the
// context is left as it came.
class TMenuCanvas : public TCanvas {
public:
  explicit TMenuCanvas(HDC DC) : FSaved(SaveDC(DC)), FDC(DC) {
    Font()->SetHandle(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    SetHandle(DC);
  }
  ~TMenuCanvas() override {
    // The canvas lets go of the context before RestoreDC puts the earlier font, pen and brush
    // back, so it cannot touch the context afterwards.
    SetHandle(nullptr);
    RestoreDC(FDC, FSaved);
  }

private:
  int FSaved;
  HDC FDC;
};

}  // namespace

// Returns false for other controls' messages and for item data that names no live item, so that
// the caller can go on with its own handling.
bool TMenuItem::OwnerDrawMessage(TMessage& Message) {
  if (Message.Msg == WM_MEASUREITEM) {
    auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(Message.LParam);
    if (!mi || mi->CtlType != ODT_MENU) return false;
    TMenuItem* item = FindByData(mi->itemData);
    if (!item) return false;
    // WM_MEASUREITEM brings no device context, so the screen's is borrowed. The inner block ends
    // the canvas before that context is released.
    HDC dc = GetDC(nullptr);
    int w = static_cast<int>(mi->itemWidth), h = static_cast<int>(mi->itemHeight);
    {
      TMenuCanvas canvas(dc);
      item->MeasureItem(&canvas, w, h);
    }
    ReleaseDC(nullptr, dc);
    // A handler may have set a negative size; as an unsigned value, -1 would become 4294967295.
    mi->itemWidth = static_cast<UINT>(std::max(0, w));
    mi->itemHeight = static_cast<UINT>(std::max(0, h));
    Message.Result = 1;
    return true;
  }
  if (Message.Msg == WM_DRAWITEM) {
    auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam);
    if (!d || d->CtlType != ODT_MENU) return false;
    TMenuItem* item = FindByData(d->itemData);
    if (!item) return false;
    TMenuCanvas canvas(d->hDC);
    item->DrawItem(&canvas, TRect(d->rcItem), (d->itemState & ODS_SELECTED) != 0);
    Message.Result = 1;
    return true;
  }
  return false;
}

// ---- TMenu --------------------------------------------------------------------------
TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner) {
  FItems = new TMenuItem(this);
  FItems->FMenu = this;
}

// The virtual call inside SetImages reaches TMenu::MenuChanged here, since the derived part is
// already gone, so no new menu is built. Clearing FMenu last keeps the root item from calling a
// menu that no longer exists.
TMenu::~TMenu() {
  SetImages(nullptr);
  DestroyMenuHandle();
  FItems->FMenu = nullptr;
}

void TMenu::DestroyMenuHandle() {
  // DestroyMenu also destroys the sub-menus attached to the menu, so the handles made by Build
  // need no separate release.
  if (FHandle) DestroyMenu(FHandle);
  FHandle = nullptr;
}

HMENU TMenu::Handle() {
  if (!FHandle) {
    FHandle = CreateMenuHandle();
    // The root item takes the handle of the menu itself, so FindByHandle can find it as well;
    // MenuPopupMessage tells it apart by its missing parent.
    FItems->FHandle = FHandle;
    FItems->Build(FHandle);
  }
  return FHandle;
}

// Only drops the handle, so several changes in a row cost a single build at the next Handle().
void TMenu::MenuChanged() {
  if (HasState(csDestroying)) return;
  DestroyMenuHandle();
}

void TMenu::SetOwnerDraw(bool Value) {
  if (FOwnerDraw == Value) return;
  FOwnerDraw = Value;
  MenuChanged();
}

void TMenu::SetBiDiMode(TBiDiMode Value) {
  if (FBiDiMode == Value) return;
  FBiDiMode = Value;
  MenuChanged();
}

void TMenu::SetImages(TCustomImageList* Value) {
  if (FImages == Value) return;
  if (!FImageLink) {
    FImageLink = std::make_unique<TChangeLink>();
    FImageLink->OnChange = [this](TObject*) { MenuChanged(); };
  }
  ChangeImageList(FImages, Value, FImageLink.get(), this);
  MenuChanged();
}

void TMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FImages) {
    FImages = nullptr;
    MenuChanged();
  }
}

bool TMenu::IsShortCut(TShortCut ShortCut) {
  // Items without a shortcut hold 0, so a search for 0 would run the first of them.
  if (!ShortCut) return false;
  // Depth first; an item counts only when it and every item above it can
  // be used.
  std::function<TMenuItem*(TMenuItem*)> find = [&](TMenuItem* Parent) -> TMenuItem* {
    for (int i = 0; i < Parent->Count(); ++i) {
      TMenuItem* item = Parent->Items(i);
      // Skipping here also skips the items below, so a shortcut inside a disabled sub-menu does
      // not run.
      if (!item->Enabled() || !item->Visible()) continue;
      if (item->ShortCut() == ShortCut) return item;
      if (TMenuItem* below = find(item)) return below;
    }
    return nullptr;
  };
  TMenuItem* item = find(FItems);
  if (!item) return false;
  item->Click();
  return true;
}

// Build asks this once per item, so a handler assigned later takes effect only when the menu is
// built again.
bool TMenu::IsOwnerDrawn(TMenuItem* Item) const {
  return FOwnerDraw || Item->OnDrawItem || Item->OnMeasureItem;
}

bool TMenu::DispatchCommand(WORD Command) {
  TMenuItem* i = TMenuItem::FindByCommand(Command);
  // Command ids are shared by all menus, so the item found may belong to another one.
  if (!i || i->GetParentMenu() != this) return false;
  i->Click();
  return true;
}

void TMainMenu::SetWindowHandle(HWND Wnd) {
  FWindow = Wnd;
  if (Wnd) ::SetMenu(Wnd, Handle());
}

// A menu bar is on screen all the time, so it is rebuilt at once rather than at the next request.
// The old menu is destroyed only after the window has been given the new one, so the window never
// holds a destroyed handle.
void TMainMenu::MenuChanged() {
  if (HasState(csDestroying)) return;
  HMENU old = FHandle;
  FHandle = nullptr;
  if (FWindow && IsWindow(FWindow)) {
    ::SetMenu(FWindow, Handle());
    DrawMenuBar(FWindow);
  }
  if (old) DestroyMenu(old);
}

// ---- pop-up menus ------------------------------------------------------------------
namespace {

void PopupListProc(TMessage& Message);
HWND gPopupList = nullptr;

void PopupListProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
      if (TMenuItem::OwnerDrawMessage(Message)) return;
      break;
    case WM_INITMENUPOPUP:
      MenuPopupMessage(Message);
      return;
    case WM_COMMAND:
      // A high word of 0 marks a command that comes from a menu; accelerators and controls can
      // send other values.
      if (HIWORD(Message.WParam) == 0 && DispatchMenuCommand(LOWORD(Message.WParam))) return;
      break;
    default:
      break;
  }
  Message.Result = DefWindowProcW(gPopupList, Message.Msg, Message.WParam, Message.LParam);
}

}  // namespace

HWND PopupListWindow() {
  // Made on first use, and again if the window has been destroyed in the meantime.
  if (!gPopupList || !IsWindow(gPopupList)) gPopupList = AllocateHWnd(&PopupListProc);
  return gPopupList;
}

void TPopupMenu::Popup(int X, int Y) {
  // Runs before the handle is requested, so items the handler adds or changes already show in this
  // pop-up.
  if (OnPopup) OnPopup(this);
  // Right to left, the menu grows from the point toward the left.
  TPopupAlignment align = FAlignment;
  if (IsRightToLeft() && align != paCenter) align = align == paLeft ? paRight : paLeft;
  UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON |
               (align == paRight ? TPM_RIGHTALIGN : align == paCenter ? TPM_CENTERALIGN : TPM_LEFTALIGN);
  HMENU h = Handle();
  // With TPM_RETURNCMD the choice comes back as the result instead of as WM_COMMAND, and 0 means
  // that the menu was closed without one. The item therefore runs after the menu has gone.
  UINT id = static_cast<UINT>(TrackPopupMenu(h, flags, X, Y, 0, PopupListWindow(), nullptr));
  if (id) DispatchCommand(static_cast<WORD>(id));
}

HMENU MenuHandleOf(TMainMenu* Menu) { return Menu ? Menu->Handle() : nullptr; }

// Accepts an item of any menu, unlike TMenu::DispatchCommand, but refuses one whose tree is not
// attached to a menu.
bool DispatchMenuCommand(WORD Command) {
  TMenuItem* i = TMenuItem::FindByCommand(Command);
  if (!i || !i->GetParentMenu()) return false;
  i->Click();
  return true;
}

bool MenuOwnerDrawMessage(TMessage& Message) { return TMenuItem::OwnerDrawMessage(Message); }

void MenuPopupMessage(TMessage& Message) {
  // Opening a sub-menu is the click of the item that holds it.
  if (TMenuItem* i = TMenuItem::FindByHandle(reinterpret_cast<HMENU>(Message.WParam)); i && i->Parent()) i->Click();
}
