#include "platform/vcl/Menus.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/vcl/FormsEx.h"

namespace {

std::set<TMenuItem*>& LiveItems() {
  static std::set<TMenuItem*> s;
  return s;
}
std::map<WORD, TMenuItem*>& Commands() {
  static std::map<WORD, TMenuItem*> m;
  return m;
}

WORD NewCommand(TMenuItem* Item) {
  static WORD next = 0;
  // Ids from 1 to 0xEFFF; the system commands live above.
  for (int tries = 0; tries < 0xEFFF; ++tries) {
    next = static_cast<WORD>(next % 0xEFFF + 1);
    if (!Commands().count(next)) {
      Commands()[next] = Item;
      return next;
    }
  }
  throw EOutOfResources(u"Too many menu items");
}

}  // namespace

// ---- TMenuItem ----------------------------------------------------------------------
TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {
  FCommand = NewCommand(this);
  LiveItems().insert(this);
}

TMenuItem::~TMenuItem() {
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
  if (!Menu) return nullptr;
  for (TMenuItem* i : LiveItems())
    if (i->FHandle == Menu) return i;
  return nullptr;
}

TMenuItem* TMenuItem::FindByData(ULONG_PTR Data) {
  auto* p = reinterpret_cast<TMenuItem*>(Data);
  return LiveItems().count(p) ? p : nullptr;
}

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

int TMenuItem::IndexOf(TMenuItem* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TMenuItem::Insert(int Index, TMenuItem* Item) {
  if (!Item) return;
  if (Item->FParent) throw EInvalidOperation(u"Menu inserted twice");
  for (const TMenuItem* p = this; p; p = p->FParent)
    if (p == Item) throw EInvalidOperation(u"Menu inserted into itself");
  Index = std::clamp(Index, 0, Count());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
  Changed();
}

void TMenuItem::Remove(TMenuItem* Item) {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  Item->FParent = nullptr;
  if (!HasState(csDestroying)) Changed();
}

void TMenuItem::Delete(int Index) {
  TMenuItem* i = Items(Index);
  Remove(i);
  delete i;
}

void TMenuItem::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
}

HMENU TMenuItem::Handle() {
  if (TMenu* m = GetParentMenu()) m->Handle();
  return FHandle;
}

void TMenuItem::Click() {
  if (!FEnabled) return;
  if (FAutoCheck) SetChecked(!FChecked);
  if (OnClick) OnClick(this);
}

void TMenuItem::Build(HMENU Into) {
  TMenu* menu = GetParentMenu();
  int pos = 0;
  for (TMenuItem* i : FItems) {
    i->FHandle = nullptr;
    if (!i->FVisible) continue;
    MENUITEMINFOW info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_DATA | MIIM_STRING;
    info.wID = i->FCommand;
    info.dwItemData = reinterpret_cast<ULONG_PTR>(i);
    info.fState = (i->FEnabled ? 0u : MFS_GRAYED) | (i->FChecked ? MFS_CHECKED : 0u) | (i->FDefault ? MFS_DEFAULT : 0u);
    if (i->IsLine()) info.fType |= MFT_SEPARATOR;
    if (i->FRadioItem) info.fType |= MFT_RADIOCHECK;
    if (menu && menu->IsOwnerDrawn(i) && !i->IsLine()) info.fType |= MFT_OWNERDRAW;
    WideString caption = i->FCaption;
    info.dwTypeData = caption.data();
    info.cch = static_cast<UINT>(caption.size());
    if (!i->FItems.empty()) {
      i->FHandle = CreatePopupMenu();
      i->Build(i->FHandle);
      info.fMask |= MIIM_SUBMENU;
      info.hSubMenu = i->FHandle;
    }
    InsertMenuItemW(Into, static_cast<UINT>(pos++), TRUE, &info);
  }
}

void TMenuItem::MeasureItem(HDC DC, int& Width, int& Height) {
  SIZE s{0, 0};
  WideString t = FCaption;
  t.erase(std::remove(t.begin(), t.end(), u'&'), t.end());
  GetTextExtentPoint32W(DC, t.c_str(), static_cast<int>(t.size()), &s);
  Width = s.cx + 24;
  Height = std::max<int>(s.cy + 6, GetSystemMetrics(SM_CYMENU));
  if (OnMeasureItem) OnMeasureItem(this, DC, Width, Height);
}

void TMenuItem::DrawItem(HDC DC, const TRect& ARect, bool Selected) {
  if (OnDrawItem) {
    OnDrawItem(this, DC, ARect, Selected);
    return;
  }
  RECT r = ARect;
  FillRect(DC, &r, GetSysColorBrush(Selected ? COLOR_HIGHLIGHT : COLOR_MENU));
  SetBkMode(DC, TRANSPARENT);
  SetTextColor(DC, GetSysColor(!FEnabled ? COLOR_GRAYTEXT : Selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
  r.left += 20;
  DrawTextW(DC, FCaption.c_str(), static_cast<int>(FCaption.size()), &r, DT_SINGLELINE | DT_VCENTER);
}

bool TMenuItem::OwnerDrawMessage(TMessage& Message) {
  if (Message.Msg == WM_MEASUREITEM) {
    auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(Message.LParam);
    if (!mi || mi->CtlType != ODT_MENU) return false;
    TMenuItem* item = FindByData(mi->itemData);
    if (!item) return false;
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    int w = static_cast<int>(mi->itemWidth), h = static_cast<int>(mi->itemHeight);
    item->MeasureItem(dc, w, h);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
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
    int saved = SaveDC(d->hDC);
    HGDIOBJ old = SelectObject(d->hDC, GetStockObject(DEFAULT_GUI_FONT));
    item->DrawItem(d->hDC, TRect(d->rcItem), (d->itemState & ODS_SELECTED) != 0);
    SelectObject(d->hDC, old);
    RestoreDC(d->hDC, saved);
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

TMenu::~TMenu() {
  DestroyMenuHandle();
  FItems->FMenu = nullptr;
}

void TMenu::DestroyMenuHandle() {
  if (FHandle) DestroyMenu(FHandle);
  FHandle = nullptr;
}

HMENU TMenu::Handle() {
  if (!FHandle) {
    FHandle = CreateMenuHandle();
    FItems->FHandle = FHandle;
    FItems->Build(FHandle);
  }
  return FHandle;
}

void TMenu::MenuChanged() {
  if (HasState(csDestroying)) return;
  DestroyMenuHandle();
}

void TMenu::SetOwnerDraw(bool Value) {
  if (FOwnerDraw == Value) return;
  FOwnerDraw = Value;
  MenuChanged();
}

bool TMenu::IsOwnerDrawn(TMenuItem* Item) const {
  return FOwnerDraw || Item->OnDrawItem || Item->OnMeasureItem;
}

bool TMenu::DispatchCommand(WORD Command) {
  TMenuItem* i = TMenuItem::FindByCommand(Command);
  if (!i || i->GetParentMenu() != this) return false;
  i->Click();
  return true;
}

void TMainMenu::SetWindowHandle(HWND Wnd) {
  FWindow = Wnd;
  if (Wnd) ::SetMenu(Wnd, Handle());
}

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
      if (HIWORD(Message.WParam) == 0 && DispatchMenuCommand(LOWORD(Message.WParam))) return;
      break;
    default:
      break;
  }
  Message.Result = DefWindowProcW(gPopupList, Message.Msg, Message.WParam, Message.LParam);
}

}  // namespace

HWND PopupListWindow() {
  if (!gPopupList || !IsWindow(gPopupList)) gPopupList = AllocateHWnd(&PopupListProc);
  return gPopupList;
}

void TPopupMenu::Popup(int X, int Y) {
  if (OnPopup) OnPopup(this);
  UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON |
               (FAlignment == paRight ? TPM_RIGHTALIGN : FAlignment == paCenter ? TPM_CENTERALIGN : TPM_LEFTALIGN);
  HMENU h = Handle();
  UINT id = static_cast<UINT>(TrackPopupMenu(h, flags, X, Y, 0, PopupListWindow(), nullptr));
  if (id) DispatchCommand(static_cast<WORD>(id));
}

HMENU MenuHandleOf(TMainMenu* Menu) { return Menu ? Menu->Handle() : nullptr; }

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
