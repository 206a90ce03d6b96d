// Menus: handles and items, the menu bar, the system menu, pop-up menu
// windows (class "#32768") with owner-drawn items, and the menu loop.
#include <algorithm>

#include "platform/rtl/StrUtils.h"
#include "platform/win/WmInternal.h"

namespace fotwin {

namespace {

// One menu entry. Type holds the MFT_ bits and State the MF_ bits. Sub is the handle of a
// sub-menu, kept as a handle and looked up again at each use, so a destroyed sub-menu is simply
// not found. Data is the application's value, passed back in the measure and draw messages.
struct TItem {
  UINT Id = 0;
  UINT Type = MFT_STRING;
  UINT State = 0;
  HMENU Sub = nullptr;
  WideString Text;
  ULONG_PTR Data = 0;
  // Written by Measure for pop-ups and by PaintMenuBar for the bar, so it is empty until the menu
  // was laid out once.
  RECT Rect{};  // in the pop-up window's client area, or the menu bar (window coordinates)
};

struct TMenu {
  bool Popup = false;
  std::vector<TItem> Items;
};

// The state shared by all menus. All owns the menus, SysMenus maps a window to the system menu
// built for it, and EndRequested is how EndMenu stops a running loop.
struct TMenus {
  std::map<HMENU, std::unique_ptr<TMenu>> All;
  uintptr_t Next = 0x30010;
  std::map<HWND, HMENU> SysMenus;
  bool EndRequested = false;
};

TMenus& Ms() {
  static TMenus* m = new TMenus;
  return *m;
}

// The pointer is good only while the caller holds WmLock, since another thread could destroy the
// menu afterwards.
TMenu* Menu(HMENU H) {
  auto it = Ms().All.find(H);
  return it == Ms().All.end() ? nullptr : it->second.get();
}

HMENU NewMenu(bool Popup) {
  TWmGuard g(WmLock());
  HMENU h = reinterpret_cast<HMENU>(Ms().Next);
  // Handles count up (0x30010, 0x30014, ...) and are not given out again, so an old handle does
  // not come to mean a newer menu.
  Ms().Next += 4;
  auto m = std::make_unique<TMenu>();
  m->Popup = Popup;
  Ms().All[h] = std::move(m);
  return h;
}

// The item by command (searching sub-menus) or by position.
TItem* Find(HMENU H, UINT Item, bool ByPos, HMENU* Holder = nullptr) {
  // The result points into the menu's item vector, so it must be used under WmLock and before an
  // insert or erase.
  TMenu* m = Menu(H);
  if (!m) return nullptr;
  if (ByPos) {
    if (Item >= m->Items.size()) return nullptr;
    if (Holder) *Holder = H;
    return &m->Items[Item];
  }
  // Plain items come first, depth first through the sub-menus. Items that open a sub-menu are
  // compared only in the second loop, because their id is a truncated handle and must not hide a
  // command with the same number.
  for (auto& it : m->Items) {
    if (!it.Sub && it.Id == Item) {
      if (Holder) *Holder = H;
      return &it;
    }
    if (it.Sub)
      if (TItem* sub = Find(it.Sub, Item, false, Holder)) return sub;
  }
  for (auto& it : m->Items)
    if (it.Sub && it.Id == Item) {
      if (Holder) *Holder = H;
      return &it;
    }
  return nullptr;
}

TItem MakeItem(UINT Flags, UINT_PTR Item, const WideChar* Text) {
  TItem it;
  // Only these type bits are taken from the flags. Right-to-left order and the radio mark reach an
  // item through SetMenuItemInfoW.
  it.Type = Flags & (MFT_OWNERDRAW | MFT_SEPARATOR | MFT_MENUBREAK | MFT_MENUBARBREAK | MFT_RIGHTJUSTIFY | MFT_BITMAP);
  it.State = Flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
  if (Flags & MF_POPUP) {
    it.Sub = reinterpret_cast<HMENU>(Item);
    it.Id = static_cast<UINT>(Item);
  } else {
    it.Id = static_cast<UINT>(Item);
  }
  if (Flags & MF_OWNERDRAW) {
    // For an owner-drawn item the text argument is an opaque application value and must not be
    // read as a string.
    it.Data = reinterpret_cast<ULONG_PTR>(Text);
  } else if (!(Flags & (MF_SEPARATOR | MF_BITMAP)) && Text) {
    it.Text = Text;
  }
  return it;
}

HFONT MenuFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// Text before the tab, and the shortcut after it.
std::pair<WideString, WideString> Split(const WideString& S) {
  auto t = S.find(u'\t');
  if (t == WideString::npos) return {S, WideString()};
  return {S.substr(0, t), S.substr(t + 1)};
}

// The upper-case letter after the first single "&", or 0 when there is none. "Save && E&xit" gives
// X, because a doubled "&" is skipped as a pair. Only a to z are folded, as the callers do with
// the typed key, so both sides compare equal. A lone "&" at the end is ignored.
WideChar Mnemonic(const WideString& S) {
  for (size_t i = 0; i + 1 < S.size(); ++i)
    if (S[i] == u'&') {
      if (S[i + 1] == u'&') {
        ++i;
        continue;
      }
      WideChar c = S[i + 1];
      return c >= u'a' && c <= u'z' ? static_cast<WideChar>(c - 32) : c;
    }
  return 0;
}

SIZE TextSize(HDC DC, const WideString& S) {
  RECT r{0, 0, 0, 0};
  // DT_CALCRECT only computes the rectangle and draws nothing.
  DrawTextW(DC, S.c_str(), static_cast<int>(S.size()), &r, DT_SINGLELINE | DT_CALCRECT);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// ---- pop-up windows ------------------------------------------------------------------

struct TPopup {
  HMENU Menu = nullptr;
  HWND Wnd = nullptr;
  HWND Owner = nullptr;
  int Sel = -1;
};

// The stack of the innermost RunMenu on this thread. PopupProc has only a window handle and finds
// its menu through it.
thread_local std::vector<TPopup>* tStack = nullptr;

TPopup* PopupOf(HWND Wnd) {
  if (!tStack) return nullptr;
  for (auto& p : *tStack)
    if (p.Wnd == Wnd) return &p;
  return nullptr;
}

void DrawItem(HDC DC, HWND Owner, HMENU H, const TItem& It, bool Selected) {
  RECT r = It.Rect;
  // The owner paints the whole row. hwndItem carries the menu handle, not a window, which is the
  // Win32 convention for ODT_MENU.
  if (It.Type & MFT_OWNERDRAW) {
    DRAWITEMSTRUCT d;
    d.CtlType = ODT_MENU;
    d.itemID = It.Id;
    d.itemAction = ODA_DRAWENTIRE;
    d.itemState = (Selected ? ODS_SELECTED : 0) | ((It.State & MF_GRAYED) ? ODS_GRAYED : 0) |
                  ((It.State & MF_DISABLED) ? ODS_DISABLED : 0) | ((It.State & MF_CHECKED) ? ODS_CHECKED : 0) |
                  ((It.State & MF_DEFAULT) ? ODS_DEFAULT : 0);
    d.hwndItem = reinterpret_cast<HWND>(H);
    d.hDC = DC;
    d.rcItem = r;
    d.itemData = It.Data;
    SendMessageW(Owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&d));
    return;
  }
  if (It.Type & MFT_SEPARATOR) {
    // A system colour index plus one stands for a brush of that colour; the plus one keeps index 0
    // apart from a null brush.
    FillRect(DC, &r, reinterpret_cast<HBRUSH>(COLOR_MENU + 1));
    RECT line{r.left + 2, (r.top + r.bottom) / 2 - 1, r.right - 2, (r.top + r.bottom) / 2 + 1};
    DrawEdge(DC, &line, EDGE_ETCHED, BF_TOP);
    return;
  }
  bool grey = (It.State & (MF_GRAYED | MF_DISABLED)) != 0;
  FillRect(DC, &r, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>((Selected ? COLOR_HIGHLIGHT : COLOR_MENU) + 1)));
  SetBkMode(DC, TRANSPARENT);
  SetTextColor(DC, GetSysColor(grey ? COLOR_GRAYTEXT : Selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
  auto [text, keys] = Split(It.Text);
  // Right to left the row is mirrored: mark and text at the right, the
  // shortcut and the sub-menu arrow at the left.
  const bool rtl = (It.Type & MFT_RIGHTORDER) != 0;
  // Leaves 20 pixels on the mark side and 16 on the arrow side. A row from 0 to 200 has its text
  // in 20 to 184, or in 16 to 180 when mirrored. The shortcut is drawn in the same rectangle,
  // aligned to the other edge.
  RECT tr = rtl ? RECT{r.left + 16, r.top, r.right - 20, r.bottom} : RECT{r.left + 20, r.top, r.right - 16, r.bottom};
  DrawTextW(DC, text.c_str(), static_cast<int>(text.size()), &tr,
            DT_SINGLELINE | DT_VCENTER | (rtl ? DT_RIGHT | DT_RTLREADING : DT_LEFT));
  if (!keys.empty())
    DrawTextW(DC, keys.c_str(), static_cast<int>(keys.size()), &tr, DT_SINGLELINE | DT_VCENTER | (rtl ? DT_LEFT : DT_RIGHT));
  // Centres the 14 pixel mark: a row 22 high puts it 4 pixels below the row's top.
  const int cy = r.top + (r.bottom - r.top - 14) / 2;
  if (It.State & MF_CHECKED) {
    RECT c = rtl ? RECT{r.right - 16, cy, r.right - 2, cy + 14} : RECT{r.left + 2, cy, r.left + 16, cy + 14};
    DrawFrameControl(DC, &c, DFC_MENU, (It.Type & MFT_RADIOCHECK) ? DFCS_MENUBULLET : DFCS_MENUCHECK);
  }
  if (It.Sub) {
    const int ay = r.top + (r.bottom - r.top - 10) / 2;
    RECT a = rtl ? RECT{r.left + 4, ay, r.left + 14, ay + 10} : RECT{r.right - 14, ay, r.right - 4, ay + 10};
    // DFCS_MENUARROWRIGHT is the arrow for right-to-left menus and points left.
    DrawFrameControl(DC, &a, DFC_MENU, rtl ? DFCS_MENUARROWRIGHT : DFCS_MENUARROW);
  }
}

LRESULT PopupProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Wnd, &ps);
    TPopup* p = PopupOf(Wnd);
    if (p) {
      RECT all;
      GetClientRect(Wnd, &all);
      FillRect(dc, &all, reinterpret_cast<HBRUSH>(COLOR_MENU + 1));
      HGDIOBJ of = SelectObject(dc, MenuFont());
      // The items are copied under the lock and drawn without it, because an owner-drawn item
      // sends a message to the owner, whose handler may change menus.
      std::vector<TItem> items;
      {
        TWmGuard g(WmLock());
        if (TMenu* m = Menu(p->Menu)) items = m->Items;
      }
      for (size_t i = 0; i < items.size(); ++i)
        DrawItem(dc, p->Owner, p->Menu, items[i], static_cast<int>(i) == p->Sel);
      SelectObject(dc, of);
    }
    EndPaint(Wnd, &ps);
    return 0;
  }
  // A click must not activate the pop-up, so the owner stays the active window while the menu is
  // open.
  if (Msg == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

void EnsurePopupClass() {
  // The initialiser of a local static runs once, also with several threads, so the class is
  // registered a single time.
  static bool done = [] {
    WNDCLASSW c;
    c.style = CS_SAVEBITS | CS_DBLCLKS;
    c.lpfnWndProc = &PopupProc;
    c.lpszClassName = u"#32768";
    RegisterClassW(&c);
    return true;
  }();
  (void)done;
}

// Measures the items of H for a pop-up window; answers its size.
SIZE Measure(HMENU H, HWND Owner) {
  // Works on a copy, as the owner is asked for sizes in between, and writes the rectangles back at
  // the end.
  std::vector<TItem> items;
  {
    TWmGuard g(WmLock());
    if (TMenu* m = Menu(H)) items = m->Items;
  }
  HDC dc = GetDC(nullptr);
  HGDIOBJ of = SelectObject(dc, MenuFont());
  int width = 0, y = 2;
  // "Wg" has a tall capital and a descender, so its height stands for a line of text; 6 pixels of
  // space are added, with SM_CYMENU as the minimum.
  int itemH = std::max<int>(GetSystemMetrics(SM_CYMENU), TextSize(dc, u"Wg").cy + 6);
  for (auto& it : items) {
    int w = 0, h = itemH;
    if (it.Type & MFT_OWNERDRAW) {
      MEASUREITEMSTRUCT mi;
      mi.CtlType = ODT_MENU;
      mi.itemID = it.Id;
      mi.itemData = it.Data;
      SendMessageW(Owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mi));
      w = static_cast<int>(mi.itemWidth);
      h = static_cast<int>(mi.itemHeight);
    } else if (it.Type & MFT_SEPARATOR) {
      h = 8;
    } else {
      auto [text, keys] = Split(it.Text);
      // 20 for the mark, 16 for the arrow and 16 more between text and shortcut. Text of 50 and a
      // shortcut of 40 give 20 + 50 + 16 + 40 + 16 = 142.
      w = 20 + TextSize(dc, text).cx + 16 + (keys.empty() ? 0 : TextSize(dc, keys).cx + 16);
    }
    // The right edge is set below, once the widest item is known. Two items 20 high with a
    // separator between them lie at 2 to 22, 22 to 30 and 30 to 50, and the window's height
    // becomes 52.
    it.Rect = RECT{2, y, 0, y + h};
    y += h;
    width = std::max(width, w);
  }
  SelectObject(dc, of);
  ReleaseDC(nullptr, dc);
  {
    TWmGuard g(WmLock());
    if (TMenu* m = Menu(H)) {
      // Bounded by both sizes, since a measure handler may have added or removed items.
      for (size_t i = 0; i < m->Items.size() && i < items.size(); ++i) {
        m->Items[i].Rect = items[i].Rect;
        m->Items[i].Rect.right = 2 + width;
      }
    }
  }
  return SIZE{width + 4, y + 2};
}

void Redraw(TPopup& P) {
  InvalidateRect(P.Wnd, nullptr, FALSE);
  UpdateWindow(P.Wnd);
}

// Greyed and disabled items can still be highlighted; RunMenu and BarLoop refuse them when they
// are chosen.
bool Selectable(const TItem& It) { return !(It.Type & MFT_SEPARATOR); }

std::vector<TItem> ItemsOf(HMENU H) {
  TWmGuard g(WmLock());
  TMenu* m = Menu(H);
  return m ? m->Items : std::vector<TItem>();
}

void Select(TPopup& P, int Index) {
  // Mouse moves within one item end here, so the owner gets WM_MENUSELECT only when the selection
  // changes.
  if (P.Sel == Index) return;
  P.Sel = Index;
  auto items = ItemsOf(P.Menu);
  if (Index >= 0 && Index < static_cast<int>(items.size())) {
    const TItem& it = items[Index];
    UINT flags = it.State | (it.Sub ? MF_POPUP : 0) | (it.Type & MFT_OWNERDRAW);
    // The low word is the position for an item with a sub-menu and the command id for others,
    // because a sub-menu's id is no command.
    SendMessageW(P.Owner, WM_MENUSELECT, MAKELONG(it.Sub ? Index : static_cast<int>(it.Id), flags),
                 reinterpret_cast<LPARAM>(P.Menu));
  }
  Redraw(P);
}

// Tells whether H is the system menu stored for Owner. The answer decides how the pop-up messages
// are marked and whether a choice is a system command.
bool SystemMenuOf(HWND Owner, HMENU H) {
  TWmGuard g(WmLock());
  auto it = Ms().SysMenus.find(Owner);
  return it != Ms().SysMenus.end() && it->second == H;
}

void OpenPopup(std::vector<TPopup>& Stack, HMENU H, HWND Owner, int X, int Y, int Pos, UINT Flags) {
  // Sent before measuring, so that items the owner adds, removes or changes in its handler are
  // counted in the window's size.
  if (!(Flags & TPM_NONOTIFY))
    SendMessageW(Owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(H), MAKELONG(Pos, SystemMenuOf(Owner, H) ? 1 : 0));
  EnsurePopupClass();
  SIZE s = Measure(H, Owner);
  // X and Y name the left, centre or right and the top, middle or bottom of the pop-up; here they
  // are turned into its top left corner.
  if (Flags & TPM_RIGHTALIGN) X -= s.cx;
  else if (Flags & TPM_CENTERALIGN) X -= s.cx / 2;
  if (Flags & TPM_BOTTOMALIGN) Y -= s.cy;
  else if (Flags & TPM_VCENTERALIGN) Y -= s.cy / 2;
  TScreenProfile p = GetScreenProfile();
  // Moves the pop-up back onto the screen: at a width of 1024, a menu 146 wide asked for at 1000
  // opens at 878. The inner max keeps the upper bound at 0 or more for a menu larger than the
  // screen, as std::clamp requires ordered bounds.
  X = std::clamp<int>(X, 0, std::max(0, p.Width - s.cx));
  Y = std::clamp<int>(Y, 0, std::max(0, p.Height - s.cy));
  // The extra 2 pixels are the one-pixel border on each side, so the client area has the measured
  // size.
  HWND w = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, u"#32768", u"",
                           WS_POPUP | WS_BORDER, X, Y, s.cx + 2, s.cy + 2, Owner, nullptr, nullptr, nullptr);
  // Must come before the window is shown, because PopupProc paints items only for windows it finds
  // on the stack. Growing the vector also invalidates references to its elements that callers
  // hold.
  Stack.push_back(TPopup{H, w, Owner, -1});
  ShowWindow(w, SW_SHOWNA);
  UpdateWindow(w);
}

void ClosePopup(std::vector<TPopup>& Stack, UINT Flags) {
  // Needs a non-empty stack. The entry is copied and taken off first, so messages sent while the
  // window is destroyed no longer find it; the owner is told once the window is gone.
  TPopup p = Stack.back();
  Stack.pop_back();
  DestroyWindow(p.Wnd);
  if (!(Flags & TPM_NONOTIFY))
    SendMessageW(p.Owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(p.Menu), SystemMenuOf(p.Owner, p.Menu) ? MF_SYSMENU << 16 : 0);
}

// A menu whose items read right to left opens its sub-menus to the left.
bool RightToLeft(HMENU H) {
  auto items = ItemsOf(H);
  return !items.empty() && (items.front().Type & MFT_RIGHTORDER);
}

// Opens the sub-menu of the top level's selected item. Does nothing without a selection, without a
// sub-menu or when the item is greyed or disabled.
void OpenSub(std::vector<TPopup>& Stack, UINT Flags) {
  TPopup& top = Stack.back();
  auto items = ItemsOf(top.Menu);
  if (top.Sel < 0 || top.Sel >= static_cast<int>(items.size())) return;
  const TItem& it = items[top.Sel];
  if (!it.Sub || (it.State & (MF_GRAYED | MF_DISABLED))) return;
  RECT wr;
  GetWindowRect(top.Wnd, &wr);
  // The sub-menu overlaps its parent by 2 pixels. Opening to the left, X is its right edge: with
  // the parent at 300 and a sub-menu 150 wide, it starts at 302 - 150 = 152.
  if (RightToLeft(it.Sub))
    OpenPopup(Stack, it.Sub, top.Owner, wr.left + 2, wr.top + it.Rect.top, top.Sel,
              (Flags & ~(TPM_CENTERALIGN | TPM_RIGHTALIGN)) | TPM_RIGHTALIGN);
  else
    OpenPopup(Stack, it.Sub, top.Owner, wr.right - 2, wr.top + it.Rect.top, top.Sel, Flags);
}

// The item under a screen position, or -1 on the padding around the items.
int ItemAt(TPopup& P, POINT Screen) {
  POINT c = Screen;
  ScreenToClient(P.Wnd, &c);
  auto items = ItemsOf(P.Menu);
  for (size_t i = 0; i < items.size(); ++i)
    if (PtInRect(&items[i].Rect, c)) return static_cast<int>(i);
  return -1;
}

// How a pop-up of the menu bar ended: the bar loop moves on by it.
enum class TBarEnd { Closed, Chosen, Left, Right, Back };

// The same conditions as in OpenSub, asked beforehand: under the menu bar, Right moves to the next
// bar item when there is nothing to open.
bool CanOpen(const TPopup& P) {
  auto items = ItemsOf(P.Menu);
  if (P.Sel < 0 || P.Sel >= static_cast<int>(items.size())) return false;
  return items[P.Sel].Sub && !(items[P.Sel].State & (MF_GRAYED | MF_DISABLED));
}

// The loop of one tracking; answers the chosen id (0: none). Under the menu
// bar (Bar set) the bar loop sends the loop messages and Left, Right and
// Escape at the first level hand control back to it.
UINT RunMenu(HMENU Menu, UINT Flags, int X, int Y, HWND Owner, TBarEnd* Bar = nullptr, int BarPos = 0) {
  std::vector<TPopup> stack;
  // A message handler may start another tracking inside this one. The outer stack is put back at
  // the end, so its pop-ups can be found and painted again.
  std::vector<TPopup>* outer = tStack;
  tStack = &stack;
  // Drops a request left from an earlier EndMenu, which would end this loop before its first
  // message.
  Ms().EndRequested = false;
  if (Bar) *Bar = TBarEnd::Closed;
  if (!Bar) SendMessageW(Owner, WM_ENTERMENULOOP, TRUE, 0);
  if (!Bar && !(Flags & TPM_NONOTIFY)) SendMessageW(Owner, WM_INITMENU, reinterpret_cast<WPARAM>(Menu), 0);
  OpenPopup(stack, Menu, Owner, X, Y, BarPos, Flags);
  HWND prevCapture = GetCapture();
  // With the capture set, mouse messages from outside the pop-ups arrive here too, which is how a
  // press elsewhere closes the menu.
  SetCapture(stack.front().Wnd);
  UINT chosen = 0;
  bool done = false;
  MSG m;
  // Acts on an item picked by key or mouse. A disabled item or a separator changes nothing, a
  // sub-menu is opened and the loop goes on, and a plain item ends the loop with its id.
  auto choose = [&](const TItem& It) {
    if (It.State & (MF_GRAYED | MF_DISABLED)) return false;
    if (It.Sub) {
      OpenSub(stack, Flags);
      return false;
    }
    if (It.Type & MFT_SEPARATOR) return false;
    chosen = It.Id;
    done = true;
    return true;
  };
  while (!done && !Ms().EndRequested && !stack.empty()) {
    if (!GetMessageW(&m, nullptr, 0, 0)) {
      // The quit message was taken from the queue here, so it is posted again for the loop outside
      // to end as well.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    // This reference holds only until a pop-up is opened or closed, so no branch may use it after
    // that.
    TPopup& top = stack.back();
    auto items = ItemsOf(top.Menu);
    int n = static_cast<int>(items.size());
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
      WPARAM key = m.wParam;
      // Right to left, Left opens a sub-menu and Right closes it.
      if ((key == VK_LEFT || key == VK_RIGHT) && RightToLeft(top.Menu)) key = key == VK_LEFT ? VK_RIGHT : VK_LEFT;
      switch (key) {
        case VK_DOWN:
        case VK_UP: {
          if (n == 0) break;
          int step = m.wParam == VK_DOWN ? 1 : -1;
          // With nothing selected, Down starts at the first item and Up at
          // the last.
          int i = top.Sel < 0 && step < 0 ? n : top.Sel;
          // At most one round, so a menu of separators alone cannot hang the loop. With 4 items,
          // Down from 3 gives (3 + 1 + 4) % 4 = 0, and Up with no selection starts from 4 and
          // gives (4 - 1 + 4) % 4 = 3.
          for (int k = 0; k < n; ++k) {
            i = (i + step + n) % n;
            if (Selectable(items[i])) break;
          }
          Select(top, i);
          break;
        }
        case VK_RIGHT:
          if (Bar && !CanOpen(top)) {
            *Bar = TBarEnd::Right;
            done = true;
          } else {
            OpenSub(stack, Flags);
          }
          break;
        case VK_LEFT:
          // At the first level, Left goes to the bar when there is one and otherwise does nothing.
          if (stack.size() > 1) ClosePopup(stack, Flags);
          else if (Bar) {
            *Bar = TBarEnd::Left;
            done = true;
          }
          break;
        case VK_ESCAPE:
          // Without a bar, Escape at the first level empties the stack, and that ends the loop
          // with nothing chosen.
          if (Bar && stack.size() == 1) {
            *Bar = TBarEnd::Back;
            done = true;
          } else {
            ClosePopup(stack, Flags);
          }
          break;
        case VK_RETURN:
          if (top.Sel >= 0 && top.Sel < n) choose(items[top.Sel]);
          break;
        case VK_MENU:
        case VK_F10:
          while (!stack.empty()) ClosePopup(stack, Flags);
          break;
        default: TranslateMessage(&m); break;  // mnemonics come as characters
      }
      // Keys belong to the menu while it is open and are not dispatched to the focused window.
      continue;
    }
    if (m.message == WM_CHAR || m.message == WM_SYSCHAR) {
      WideChar c = static_cast<WideChar>(m.wParam);
      if (c >= u'a' && c <= u'z') c = static_cast<WideChar>(c - 32);
      // The first item with the typed letter is taken, even when several share it.
      for (int i = 0; i < n; ++i)
        if (Mnemonic(items[i].Text) == c) {
          Select(top, i);
          choose(items[i]);
          break;
        }
      continue;
    }
    if (m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONUP ||
        m.message == WM_RBUTTONDOWN || m.message == WM_RBUTTONUP || m.message == WM_NCMOUSEMOVE ||
        m.message == WM_NCLBUTTONDOWN || m.message == WM_NCLBUTTONUP) {
      POINT s;
      // The position is read from the cursor because client messages and WM_NC messages carry it
      // in different coordinates.
      GetCursorPos(&s);
      int level = -1, at = -1;
      // From the deepest level up, since a sub-menu lies over the edge of its parent.
      for (int l = static_cast<int>(stack.size()) - 1; l >= 0; --l) {
        RECT r;
        GetWindowRect(stack[l].Wnd, &r);
        if (PtInRect(&r, s)) {
          level = l;
          at = ItemAt(stack[l], s);
          break;
        }
      }
      bool down = m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN || m.message == WM_NCLBUTTONDOWN;
      // The right button chooses only when the caller asked for it with TPM_RIGHTBUTTON.
      bool up = m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP ||
                (m.message == WM_RBUTTONUP && (Flags & TPM_RIGHTBUTTON));
      // Outside the pop-ups only a press matters: it closes the whole menu. Moves and releases are
      // ignored, so the release of the click that opened the menu leaves it open.
      if (level < 0) {
        if (down) {
          while (!stack.empty()) ClosePopup(stack, Flags);
        }
        continue;
      }
      while (static_cast<int>(stack.size()) - 1 > level && at >= 0) ClosePopup(stack, Flags);
      // Deeper levels were closed only if the mouse is over an item, so crossing the padding of a
      // parent keeps its sub-menu open.
      TPopup& p = stack[level];
      if (at >= 0) Select(p, at);
      // A press opens a sub-menu at once, while a plain item waits for the release, so the user
      // can still drag to another item.
      if (at >= 0 && (up || (down && ItemsOf(p.Menu)[at].Sub))) {
        auto its = ItemsOf(p.Menu);
        choose(its[at]);
      }
      continue;
    }
    // Everything else, such as paint and timer messages, is passed on, so windows stay alive while
    // the menu is open.
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  while (!stack.empty()) ClosePopup(stack, Flags);
  ReleaseCapture();
  // The window that had the capture may have been destroyed by a handler in the meantime.
  if (prevCapture && IsWindow(prevCapture)) SetCapture(prevCapture);
  // An id of 0 cannot be told from no choice and leaves the result at Closed.
  if (Bar && chosen) *Bar = TBarEnd::Chosen;
  if (!Bar) SendMessageW(Owner, WM_EXITMENULOOP, TRUE, 0);
  tStack = outer;
  return chosen;
}

// The bar is part of the window's frame, so RDW_FRAME is needed to repaint it.
void RedrawBar(HWND Wnd) { RedrawWindow(Wnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW); }

// Marks bar item Index selected (-1: none) and tells the owner.
void HiliteBar(HWND Wnd, HMENU Bar, int Index) {
  // A copy, so that the message below goes out without the lock.
  TItem it;
  {
    TWmGuard g(WmLock());
    TMenu* m = Menu(Bar);
    if (!m) return;
    for (auto& x : m->Items) x.State &= ~MF_HILITE;
    if (Index >= 0 && Index < static_cast<int>(m->Items.size())) {
      m->Items[Index].State |= MF_HILITE;
      it = m->Items[Index];
    }
  }
  if (Index >= 0) {
    UINT flags = it.State | (it.Sub ? MF_POPUP : 0) | (it.Type & MFT_OWNERDRAW);
    SendMessageW(Wnd, WM_MENUSELECT, MAKELONG(it.Sub ? Index : static_cast<int>(it.Id), flags),
                 reinterpret_cast<LPARAM>(Bar));
  }
  RedrawBar(Wnd);
}

bool IsButtonDown(UINT M) {
  return M == WM_LBUTTONDOWN || M == WM_RBUTTONDOWN || M == WM_MBUTTONDOWN || M == WM_LBUTTONDBLCLK ||
         M == WM_NCLBUTTONDOWN || M == WM_NCRBUTTONDOWN || M == WM_NCMBUTTONDOWN || M == WM_NCLBUTTONDBLCLK;
}

// The menu-bar loop: item Sel selected, its pop-up open when Open is set.
// Left and Right move along the bar (wrapping, keeping a pop-up open when
// one was), Down or Enter open, Escape steps back, Enter on a plain item or
// a chosen pop-up item posts WM_COMMAND.
void BarLoop(HWND Wnd, int Sel, bool Open) {
  HMENU bar = GetMenu(Wnd);
  // An empty bar is left before the owner hears of a menu loop.
  if (ItemsOf(bar).empty()) return;
  SendMessageW(Wnd, WM_ENTERMENULOOP, FALSE, 0);
  SendMessageW(Wnd, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
  // Read again because the owner may rebuild the bar while handling WM_INITMENU.
  auto items = ItemsOf(bar);
  int n = static_cast<int>(items.size());
  if (n == 0) {
    // The enter message was already sent and needs its counterpart even when the bar is now empty.
    SendMessageW(Wnd, WM_EXITMENULOOP, FALSE, 0);
    return;
  }
  int sel = std::clamp(Sel, 0, n - 1);
  UINT chosen = 0;
  bool end = false;
  bool reopen = false;  // a pop-up was open when Left or Right reached a plain item
  HiliteBar(Wnd, bar, sel);
  // Moves to the next item that is no separator. The second "+ n" is for negative remainders: from
  // 0 to the left with 5 items, (-1 % 5 + 5) % 5 = 4.
  auto step = [&](int D) {
    items = ItemsOf(bar);
    n = static_cast<int>(items.size());
    if (n == 0) return;
    for (int k = 0; k < n; ++k) {
      sel = ((sel + D) % n + n) % n;
      if (Selectable(items[sel])) break;
    }
    HiliteBar(Wnd, bar, sel);
  };
  auto enabled = [&](int I) { return I >= 0 && I < n && !(items[I].State & (MF_GRAYED | MF_DISABLED)); };
  // Opens the selected pop-up and follows Left and Right from it; answers
  // whether the whole loop ends.
  auto open = [&]() {
    // Each round runs one pop-up. Left and Right step along the bar and go round again, so the
    // neighbour's pop-up opens at once; the other results leave the loop.
    for (;;) {
      items = ItemsOf(bar);
      n = static_cast<int>(items.size());
      // The step reached an item with no pop-up to open. The bar loop goes on, and reopen makes
      // the next Left or Right open a pop-up again.
      if (!enabled(sel) || !items[sel].Sub || !IsWindow(Wnd)) {
        reopen = true;
        return !IsWindow(Wnd);
      }
      reopen = false;
      RECT wr;
      GetWindowRect(Wnd, &wr);
      TBarEnd e;
      // Bar rectangles are relative to the window, so its origin is added to place the pop-up
      // right below the item.
      UINT id = RunMenu(items[sel].Sub, TPM_LEFTALIGN, wr.left + items[sel].Rect.left, wr.top + items[sel].Rect.bottom,
                        Wnd, &e, sel);
      switch (e) {
        case TBarEnd::Chosen: chosen = id; return true;
        case TBarEnd::Closed: return true;
        // Escape closed only the pop-up. The bar item stays selected, and moving on does not open
        // others.
        case TBarEnd::Back: reopen = false; return false;
        case TBarEnd::Left: step(-1); break;
        case TBarEnd::Right: step(1); break;
      }
    }
  };
  // A plain item is chosen, a pop-up item opened.
  auto pick = [&]() {
    if (!enabled(sel)) return;
    if (items[sel].Sub) {
      end = open();
    } else {
      chosen = items[sel].Id;
      end = true;
    }
  };
  if (Open) pick();
  MSG m;
  bool replay = false;
  // Checked at each round, as a dispatched message may destroy the window or call EndMenu.
  while (!end && IsWindow(Wnd) && !Ms().EndRequested) {
    if (!GetMessageW(&m, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    items = ItemsOf(bar);
    n = static_cast<int>(items.size());
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
      switch (m.wParam) {
        case VK_LEFT:
        case VK_RIGHT:
          step(m.wParam == VK_LEFT ? -1 : 1);
          if (reopen && enabled(sel) && items[sel].Sub) end = open();
          break;
        case VK_DOWN:
        case VK_UP:
          if (enabled(sel) && items[sel].Sub) end = open();
          break;
        case VK_RETURN: pick(); break;
        case VK_ESCAPE:
        case VK_MENU:
        case VK_LMENU:
        case VK_RMENU:
        case VK_F10: end = true; break;
        default: TranslateMessage(&m); break;  // mnemonics come as characters
      }
      continue;
    }
    // Key releases are swallowed, so the release of the key that started the loop does not reach
    // the window.
    if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) continue;
    if (m.message == WM_CHAR || m.message == WM_SYSCHAR) {
      WideChar c = static_cast<WideChar>(m.wParam);
      if (c >= u'a' && c <= u'z') c = static_cast<WideChar>(c - 32);
      for (int i = 0; i < n; ++i)
        if (Mnemonic(items[i].Text) == c) {
          sel = i;
          HiliteBar(Wnd, bar, sel);
          pick();
          break;
        }
      continue;
    }
    if (IsButtonDown(m.message)) {
      // A press elsewhere ends the loop and then goes where it was meant.
      replay = true;
      break;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // The highlight goes first, then a select message with flags 0xFFFF and no menu, which means the
  // menu was closed. WM_COMMAND is posted rather than sent, so its handler runs after this loop
  // has returned.
  if (IsWindow(Wnd)) {
    HiliteBar(Wnd, bar, -1);
    SendMessageW(Wnd, WM_MENUSELECT, MAKELONG(0, 0xFFFF), 0);
    SendMessageW(Wnd, WM_EXITMENULOOP, FALSE, 0);
    if (chosen) PostMessageW(Wnd, WM_COMMAND, chosen, 0);
  }
  if (replay) {
    // m still holds the press that ended the loop; it is passed on only now, when the menu state
    // is cleaned up.
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Menu-bar layout (window coordinates); owner-drawn items are measured by
// the window.
void LayoutBar(HWND Wnd, std::vector<TItem>& Items, const RECT& Bar, HDC DC) {
  int x = Bar.left;
  for (auto& it : Items) {
    int w;
    if (it.Type & MFT_OWNERDRAW) {
      MEASUREITEMSTRUCT mi;
      mi.CtlType = ODT_MENU;
      mi.itemID = it.Id;
      mi.itemData = it.Data;
      // The bar's height is preset for the owner; only the width it answers is used, as every bar
      // item is as high as the bar.
      mi.itemHeight = static_cast<UINT>(Bar.bottom - Bar.top);
      SendMessageW(Wnd, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mi));
      w = static_cast<int>(mi.itemWidth);
    } else {
      // 8 pixels on each side of the text, which is drawn centred. From a left edge of 4, texts of
      // 30 and 40 give items at 4 to 50 and 50 to 106.
      w = TextSize(DC, Split(it.Text).first).cx + 16;
    }
    it.Rect = RECT{x, Bar.top, x + w, Bar.bottom};
    x = it.Rect.right;
  }
}

}  // namespace

// Takes the entry out under the lock and destroys the menu afterwards. GetSystemMenu also uses it
// to discard a changed system menu.
void MenuWindowDestroyed(HWND Wnd) {
  HMENU sys = nullptr;
  {
    TWmGuard g(WmLock());
    auto it = Ms().SysMenus.find(Wnd);
    if (it != Ms().SysMenus.end()) {
      sys = it->second;
      Ms().SysMenus.erase(it);
    }
  }
  if (sys) DestroyMenu(sys);
}

// A single row, or 0 when the window has no menu or its handle is no longer valid.
int MenuBarHeight(HWND Wnd, int) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w || !w->Menu) return 0;
  TMenu* m = Menu(w->Menu);
  return m ? GetSystemMetrics(SM_CYMENU) : 0;
}

void PaintMenuBar(HWND Wnd, HDC DC, const RECT& R) {
  HMENU h = GetMenu(Wnd);
  FillRect(DC, &R, reinterpret_cast<HBRUSH>(COLOR_MENUBAR + 1));
  HGDIOBJ of = SelectObject(DC, MenuFont());
  std::vector<TItem> items;
  {
    TWmGuard g(WmLock());
    TMenu* m = Menu(h);
    if (!m) {
      SelectObject(DC, of);
      return;
    }
    items = m->Items;
  }
  // Laid out on a copy, because measuring sends messages; the rectangles are then stored for
  // MenuBarClick and BarLoop, which depend on a painted bar.
  LayoutBar(Wnd, items, R, DC);
  {
    TWmGuard g(WmLock());
    if (TMenu* m = Menu(h))
      for (size_t i = 0; i < m->Items.size() && i < items.size(); ++i) m->Items[i].Rect = items[i].Rect;
  }
  SetBkMode(DC, TRANSPARENT);
  for (auto& it : items) {
    if (it.Type & MFT_OWNERDRAW) {
      DrawItem(DC, Wnd, h, it, (it.State & MF_HILITE) != 0);
      // The owner drew into the same device context and may have changed the background mode.
      SetBkMode(DC, TRANSPARENT);
      continue;
    }
    bool grey = (it.State & (MF_GRAYED | MF_DISABLED)) != 0;
    bool hot = (it.State & MF_HILITE) != 0;
    RECT r = it.Rect;
    if (hot) FillRect(DC, &r, reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1));
    SetTextColor(DC, GetSysColor(grey ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    WideString t = Split(it.Text).first;
    DrawTextW(DC, t.c_str(), static_cast<int>(t.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  }
  SelectObject(DC, of);
}

// A plain item posts its command right away, a disabled one swallows the click, and an item with a
// sub-menu starts the bar loop.
void MenuBarClick(HWND Wnd, POINT Screen) {
  HMENU h = GetMenu(Wnd);
  RECT wr;
  GetWindowRect(Wnd, &wr);
  // Item rectangles count from the window's corner, not from the screen's or the client area's.
  POINT p{Screen.x - wr.left, Screen.y - wr.top};
  int at = -1;
  {
    TWmGuard g(WmLock());
    TMenu* m = Menu(h);
    if (!m) return;
    for (size_t i = 0; i < m->Items.size(); ++i) {
      auto& it = m->Items[i];
      if (PtInRect(&it.Rect, p)) {
        if (it.State & (MF_GRAYED | MF_DISABLED)) return;
        if (!it.Sub) {
          UINT id = it.Id;
          PostMessageW(Wnd, WM_COMMAND, id, 0);
          return;
        }
        at = static_cast<int>(i);
      }
    }
  }
  // Started after the lock is released, since the loop waits for messages and calls handlers.
  if (at >= 0) BarLoop(Wnd, at, true);
}

// Answers whether the bar took the key. Key 0 selects the first item that is no separator without
// opening it; a letter goes to the item with that mnemonic and opens or chooses it.
bool MenuBarKey(HWND Wnd, WideChar Key) {
  HMENU h = GetMenu(Wnd);
  if (!h || (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD)) return false;
  auto items = ItemsOf(h);
  if (items.empty()) return false;
  // Handled apart from the letters, as Mnemonic also answers 0 for items without one and would
  // match it.
  if (Key == 0) {
    int first = 0;
    while (first < static_cast<int>(items.size()) && !Selectable(items[first])) ++first;
    BarLoop(Wnd, first, false);
    return true;
  }
  if (Key >= u'a' && Key <= u'z') Key = static_cast<WideChar>(Key - 32);
  for (size_t i = 0; i < items.size(); ++i)
    if (Mnemonic(items[i].Text) == Key) {
      BarLoop(Wnd, static_cast<int>(i), true);
      return true;
    }
  return false;
}

LRESULT ShowSystemMenu(HWND Wnd, int X, int Y) {
  HMENU m = GetSystemMenu(Wnd, FALSE);
  UINT id = RunMenu(m, TPM_LEFTALIGN | TPM_RIGHTBUTTON, X, Y, Wnd);
  // Entries of the system menu are system commands, so they go out as WM_SYSCOMMAND with the
  // position.
  if (id) SendMessageW(Wnd, WM_SYSCOMMAND, id, MAKELONG(X, Y));
  return id;
}

}  // namespace fotwin

using namespace fotwin;

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU H) {
  std::vector<HMENU> subs;
  {
    TWmGuard g(WmLock());
    TMenu* m = Menu(H);
    if (!m) return FALSE;
    for (auto& it : m->Items)
      if (it.Sub) subs.push_back(it.Sub);
    // Removed before its sub-menus are destroyed, so a sub-menu that refers back to it finds
    // nothing and the recursion ends.
    Ms().All.erase(H);
  }
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

BOOL IsMenu(HMENU H) {
  TWmGuard g(WmLock());
  return Menu(H) != nullptr;
}

BOOL InsertMenuW(HMENU H, UINT Position, UINT Flags, UINT_PTR Item, const WideChar* Text) {
  TWmGuard g(WmLock());
  TMenu* m = Menu(H);
  if (!m) return FALSE;
  size_t at = m->Items.size();
  if (Position != 0xFFFFFFFFu) {
    // A position past the end appends. By command, the new item goes before the item with that id,
    // or to the end when there is none.
    if (Flags & MF_BYPOSITION) {
      at = std::min<size_t>(Position, m->Items.size());
    } else {
      for (size_t i = 0; i < m->Items.size(); ++i)
        if (m->Items[i].Id == Position) at = i;
    }
  }
  m->Items.insert(m->Items.begin() + static_cast<ptrdiff_t>(at), MakeItem(Flags, Item, Text));
  return TRUE;
}

BOOL AppendMenuW(HMENU H, UINT Flags, UINT_PTR Item, const WideChar* Text) {
  // All ones means the end. MF_BYPOSITION is removed so the flags do not suggest a position.
  return InsertMenuW(H, 0xFFFFFFFFu, Flags & ~MF_BYPOSITION, Item, Text);
}

BOOL ModifyMenuW(HMENU H, UINT Position, UINT Flags, UINT_PTR Item, const WideChar* Text) {
  TWmGuard g(WmLock());
  TItem* it = Find(H, Position, (Flags & MF_BYPOSITION) != 0);
  if (!it) return FALSE;
  *it = MakeItem(Flags, Item, Text);
  return TRUE;
}

BOOL InsertMenuItemW(HMENU H, UINT Item, BOOL ByPosition, const MENUITEMINFOW* Info) {
  if (!Info) return FALSE;
  {
    TWmGuard g(WmLock());
    TMenu* m = Menu(H);
    if (!m) return FALSE;
    size_t at = m->Items.size();
    if (ByPosition) {
      at = std::min<size_t>(Item, m->Items.size());
    } else {
      for (size_t i = 0; i < m->Items.size(); ++i)
        if (m->Items[i].Id == Item) at = i;
    }
    // The item goes in blank and is filled through SetMenuItemInfoW; fields not named in fMask
    // keep TItem's defaults.
    m->Items.insert(m->Items.begin() + static_cast<ptrdiff_t>(at), TItem());
  }
  UINT pos = Item;
  if (!ByPosition) {
    TWmGuard g(WmLock());
    TMenu* m = Menu(H);
    pos = static_cast<UINT>(m->Items.size() - 1);
    for (size_t i = 0; i < m->Items.size(); ++i)
      if (m->Items[i].Id == 0 && m->Items[i].Text.empty() && !m->Items[i].Sub) pos = static_cast<UINT>(i);
  }
  return SetMenuItemInfoW(H, pos, TRUE, Info);
}

BOOL GetMenuItemInfoW(HMENU H, UINT Item, BOOL ByPosition, MENUITEMINFOW* Info) {
  if (!Info) return FALSE;
  TWmGuard g(WmLock());
  TItem* it = Find(H, Item, ByPosition);
  if (!it) return FALSE;
  if (Info->fMask & (MIIM_FTYPE | MIIM_TYPE)) Info->fType = it->Type;
  if (Info->fMask & MIIM_STATE) Info->fState = it->State;
  if (Info->fMask & MIIM_ID) Info->wID = it->Id;
  if (Info->fMask & MIIM_SUBMENU) Info->hSubMenu = it->Sub;
  if (Info->fMask & MIIM_DATA) Info->dwItemData = it->Data;
  if (Info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    if (Info->dwTypeData && Info->cch > 0) {
      // One place is kept for the terminating zero. With cch 5, "Restore" is copied as "Rest" and
      // cch comes back as 7, so a caller can ask with a null buffer first and then allocate the
      // length plus one.
      size_t n = std::min<size_t>(it->Text.size(), Info->cch - 1);
      std::copy_n(it->Text.data(), n, Info->dwTypeData);
      Info->dwTypeData[n] = 0;
    }
    Info->cch = static_cast<UINT>(it->Text.size());
  }
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU H, UINT Item, BOOL ByPosition, const MENUITEMINFOW* Info) {
  if (!Info) return FALSE;
  TWmGuard g(WmLock());
  TItem* it = Find(H, Item, ByPosition);
  if (!it) return FALSE;
  // Set before the text, whose test below looks at the new type: separators and owner-drawn items
  // take no text here.
  if (Info->fMask & (MIIM_FTYPE | MIIM_TYPE)) it->Type = Info->fType;
  if (Info->fMask & MIIM_STATE) it->State = Info->fState;
  if (Info->fMask & MIIM_ID) it->Id = Info->wID;
  if (Info->fMask & MIIM_SUBMENU) it->Sub = Info->hSubMenu;
  if (Info->fMask & MIIM_DATA) it->Data = Info->dwItemData;
  if ((Info->fMask & (MIIM_STRING | MIIM_TYPE)) && !(it->Type & (MFT_SEPARATOR | MFT_OWNERDRAW)))
    it->Text = Info->dwTypeData ? Info->dwTypeData : u"";
  return TRUE;
}

// Takes the item out but leaves its sub-menu alive, so the handle can be used elsewhere;
// DeleteMenu destroys it too.
BOOL RemoveMenu(HMENU H, UINT Position, UINT Flags) {
  TWmGuard g(WmLock());
  HMENU holder = nullptr;
  TItem* it = Find(H, Position, (Flags & MF_BYPOSITION) != 0, &holder);
  if (!it) return FALSE;
  // By command, the item may sit in a sub-menu, so it is erased from the menu that holds it, which
  // need not be H.
  TMenu* m = Menu(holder);
  m->Items.erase(m->Items.begin() + (it - m->Items.data()));
  return TRUE;
}

BOOL DeleteMenu(HMENU H, UINT Position, UINT Flags) {
  HMENU sub = nullptr;
  {
    TWmGuard g(WmLock());
    TItem* it = Find(H, Position, (Flags & MF_BYPOSITION) != 0);
    if (!it) return FALSE;
    // Read before the removal, which drops the only mention of the handle in the item.
    sub = it->Sub;
  }
  RemoveMenu(H, Position, Flags);
  if (sub) DestroyMenu(sub);
  return TRUE;
}

int GetMenuItemCount(HMENU H) {
  TWmGuard g(WmLock());
  TMenu* m = Menu(H);
  return m ? static_cast<int>(m->Items.size()) : -1;
}

UINT GetMenuItemID(HMENU H, int Pos) {
  TWmGuard g(WmLock());
  // A negative position turns into a huge unsigned one and is rejected as out of range.
  TItem* it = Find(H, static_cast<UINT>(Pos), true);
  if (!it) return 0xFFFFFFFFu;
  return it->Sub ? 0xFFFFFFFFu : it->Id;
}

HMENU GetSubMenu(HMENU H, int Pos) {
  TWmGuard g(WmLock());
  TItem* it = Find(H, static_cast<UINT>(Pos), true);
  return it ? it->Sub : nullptr;
}

int GetMenuStringW(HMENU H, UINT Item, WideChar* Buffer, int Max, UINT Flags) {
  TWmGuard g(WmLock());
  TItem* it = Find(H, Item, (Flags & MF_BYPOSITION) != 0);
  if (!it) return 0;
  // Without a buffer the full length is answered; otherwise the number of characters copied, so
  // Max 4 with "Close" gives "Clo" and 3.
  if (!Buffer || Max <= 0) return static_cast<int>(it->Text.size());
  size_t n = std::min<size_t>(it->Text.size(), static_cast<size_t>(Max - 1));
  std::copy_n(it->Text.data(), n, Buffer);
  Buffer[n] = 0;
  return static_cast<int>(n);
}

int EnableMenuItem(HMENU H, UINT Item, UINT Enable) {
  TWmGuard g(WmLock());
  TItem* it = Find(H, Item, (Enable & MF_BYPOSITION) != 0);
  if (!it) return -1;
  int old = static_cast<int>(it->State & (MF_GRAYED | MF_DISABLED));
  // Both bits are replaced together, so passing neither enables the item. The old bits are
  // returned, or -1 for an unknown item.
  it->State = (it->State & ~(MF_GRAYED | MF_DISABLED)) | (Enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

DWORD CheckMenuItem(HMENU H, UINT Item, UINT Check) {
  TWmGuard g(WmLock());
  TItem* it = Find(H, Item, (Check & MF_BYPOSITION) != 0);
  if (!it) return 0xFFFFFFFFu;
  DWORD old = it->State & MF_CHECKED;
  it->State = (it->State & ~MF_CHECKED) | (Check & MF_CHECKED);
  return old;
}

UINT GetMenuState(HMENU H, UINT Item, UINT Flags) {
  TWmGuard g(WmLock());
  TItem* it = Find(H, Item, (Flags & MF_BYPOSITION) != 0);
  if (!it) return 0xFFFFFFFFu;
  UINT s = it->State | it->Type;
  if (it->Sub) {
    TMenu* sub = Menu(it->Sub);
    // For a sub-menu the item count sits above the low byte: 3 items and no state bits give 0x300
    // | 0x10 = 0x310.
    s = (static_cast<UINT>(sub ? sub->Items.size() : 0) << 8) | (s & 0xFF) | MF_POPUP;
  }
  return s;
}

BOOL SetMenuDefaultItem(HMENU H, UINT Item, UINT ByPos) {
  TWmGuard g(WmLock());
  TMenu* m = Menu(H);
  if (!m) return FALSE;
  // Cleared first, so a menu has at most one default item after this call; an item of all ones
  // only clears.
  for (auto& it : m->Items) it.State &= ~MF_DEFAULT;
  if (Item == 0xFFFFFFFFu) return TRUE;
  for (size_t i = 0; i < m->Items.size(); ++i)
    if (ByPos ? i == Item : m->Items[i].Id == Item) {
      m->Items[i].State |= MF_DEFAULT;
      return TRUE;
    }
  return FALSE;
}

UINT GetMenuDefaultItem(HMENU H, UINT ByPos, UINT) {
  TWmGuard g(WmLock());
  TMenu* m = Menu(H);
  if (!m) return 0xFFFFFFFFu;
  for (size_t i = 0; i < m->Items.size(); ++i)
    if (m->Items[i].State & MF_DEFAULT) return ByPos ? static_cast<UINT>(i) : m->Items[i].Id;
  return 0xFFFFFFFFu;
}

BOOL DrawMenuBar(HWND Wnd) {
  if (!IsWindow(Wnd)) return FALSE;
  // Moves and sizes nothing; SWP_FRAMECHANGED makes the window work out its frame again, of which
  // the bar is a part.
  SetWindowPos(Wnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return TRUE;
}

HMENU GetSystemMenu(HWND Wnd, BOOL Revert) {
  if (!IsWindow(Wnd)) return nullptr;
  // Discards the window's own copy and answers null; the next call without Revert builds a fresh
  // menu.
  if (Revert) {
    MenuWindowDestroyed(Wnd);
    return nullptr;
  }
  {
    TWmGuard g(WmLock());
    auto it = Ms().SysMenus.find(Wnd);
    if (it != Ms().SysMenus.end()) return it->second;
  }
  HMENU m = CreatePopupMenu();
  // Size, Minimize and Maximize are greyed by the style at this first call. Later calls return the
  // stored menu and do not look at the style again.
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE));
  AppendMenuW(m, MF_STRING, SC_RESTORE, u"&Restore");
  AppendMenuW(m, MF_STRING, SC_MOVE, u"&Move");
  AppendMenuW(m, MF_STRING | ((style & WS_THICKFRAME) ? 0 : MF_GRAYED), SC_SIZE, u"&Size");
  AppendMenuW(m, MF_STRING | ((style & WS_MINIMIZEBOX) ? 0 : MF_GRAYED), SC_MINIMIZE, u"Mi&nimize");
  AppendMenuW(m, MF_STRING | ((style & WS_MAXIMIZEBOX) ? 0 : MF_GRAYED), SC_MAXIMIZE, u"Ma&ximize");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING | MF_DEFAULT, SC_CLOSE, u"&Close\tAlt+F4");
  TWmGuard g(WmLock());
  Ms().SysMenus[Wnd] = m;
  return m;
}

BOOL TrackPopupMenu(HMENU H, UINT Flags, int X, int Y, int, HWND Owner, const RECT*) {
  if (!IsMenu(H) || !IsWindow(Owner)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  UINT id = RunMenu(H, Flags, X, Y, Owner);
  // The caller gets the id itself, 0 when nothing was chosen, and no command is posted.
  if (Flags & TPM_RETURNCMD) return static_cast<BOOL>(id);
  if (id) PostMessageW(Owner, SystemMenuOf(Owner, H) ? WM_SYSCOMMAND : WM_COMMAND, id, 0);
  return TRUE;
}

BOOL TrackPopupMenuEx(HMENU H, UINT Flags, int X, int Y, HWND Owner, const void*) {
  return TrackPopupMenu(H, Flags, X, Y, 0, Owner, nullptr);
}

BOOL EndMenu() {
  Ms().EndRequested = true;
  // The flag is tested only between messages, so an empty message wakes a loop that waits in
  // GetMessageW.
  PostMessageW(nullptr, WM_NULL, 0, 0);
  return TRUE;
}

HMENU GetMenu(HWND Wnd) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  return w ? w->Menu : nullptr;
}

BOOL SetMenu(HWND Wnd, HMENU M) {
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    // A child window has no menu bar; in Win32 that field holds its id instead.
    if (!w || (w->Style & WS_CHILD)) return FALSE;
    w->Menu = M;
  }
  // Done outside the lock, since the frame change sends messages to the window.
  SetWindowPos(Wnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return TRUE;
}
