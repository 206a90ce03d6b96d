// The "COMBOBOX" window class.
#include "platform/win/controls/ComboBox.h"

#include <algorithm>

#include "platform/rtl/StrUtils.h"
#include "platform/win/controls/ControlsInternal.h"
#include "platform/win/controls/Edit.h"
#include "platform/win/controls/ListBox.h"
#include "platform/win/controls/UxTheme.h"

namespace fotctl {

namespace {

// Implements the combo box as a window that owns a selection field, a list and, except in the
// drop-down list style, an edit child. Messages enter through Proc, or through EditProc for the
// subclassed edit. Item messages are relayed to the list, which stores the items, while FCur
// mirrors the selection. Most selection changes pass through Commit, which brings list, FCur, edit
// text and screen into step before the parent is told. ShowDropDown and CloseUp bracket the time
// the pop-up list is open and holds the mouse; FDropped marks that time and guards against
// re-entry.
const WideChar kEditProp[] = u"FotComboEdit";

// State and behaviour of one combo window. The TDropOwner overrides are the way back from the
// pop-up list, which gets this object as its creation parameter; a simple combo's list is a plain
// child and reports through WM_COMMAND instead.
class TComboBox : public TDropOwner {
public:
  explicit TComboBox(HWND Wnd) : FWnd(Wnd) { FNotifier.Bind(Wnd, GetParent(Wnd)); }
  ~TComboBox() override = default;
  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);
  LRESULT EditProc(HWND Edit, UINT Msg, WPARAM WParam, LPARAM LParam);

  void DropRelease(int Index) override;
  void DropPressOutside(POINT Screen) override;
  void DropLostCapture() override;

private:
  HWND FWnd;
  TNotifier FNotifier;
  // FEdit stays null for a drop-down list, and many branches use that as their test. FList is a
  // child window in the simple style and an owned pop-up in the others.
  HWND FEdit = nullptr, FList = nullptr;
  // The edit's own procedure, saved before subclassing; EditProc hands on to it whatever it does
  // not consume.
  WNDPROC FEditProc = nullptr;
  HFONT FFont = nullptr;
  int FCur = -1;  // the selection as the combo holds it while closed
  bool FDropped = false;
  // Includes the list's frame, which ShowDropDown subtracts before it counts the rows that fit.
  int FDroppedHeight = 100;  // the list's part of the height the combo was given
  // A minimum: the list is at least as wide as the combo, so 0 means the combo's own width.
  int FDroppedWidth = 0;
  int FFieldHeight = 16;  // of the selection field's item
  bool FFocused = false;
  bool FHot = false;
  bool FExtendedUI = false;
  // Set while SyncEdit writes the edit's text, so that WM_COMMAND does not relay the resulting
  // EN_CHANGE and EN_UPDATE.
  bool FSyncing = false;
  TTypeAhead FTypeAhead;

  DWORD Style() const { return StyleOf(FWnd); }
  // The low two bits are a number, not flags: simple is 1, drop-down 2, drop-down list 3. Compare
  // for equality, since testing the bit of 1 would also match 3.
  DWORD Kind() const { return Style() & 3; }
  bool Simple() const { return Kind() == CBS_SIMPLE; }
  bool DropList() const { return Kind() == CBS_DROPDOWNLIST; }
  bool OwnerDraw() const { return (Style() & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0; }
  // A combo without owner drawing has strings even if the window lacks CBS_HASSTRINGS; Create
  // gives its list the matching style.
  bool HasStrings() const { return !OwnerDraw() || (Style() & CBS_HASSTRINGS); }
  int Count() const { return static_cast<int>(SendMessageW(FList, LB_GETCOUNT, 0, 0)); }
  // Three pixels above and below the item: with a 2-pixel edge, one more is the inset that Layout
  // and PaintField apply. An item height of 16 gives a window of 22.
  int WindowHeight() const { return FFieldHeight + 6; }
  RECT Client() const {
    RECT c;
    GetClientRect(FWnd, &c);
    return c;
  }
  RECT ButtonRect() const;
  RECT FieldRect() const;
  WideString ItemText(int I) const;
  WideString Convert(WideString S) const;

  bool Create(const CREATESTRUCTW* Cs);
  void Destroy();
  void MeasureField();
  void Layout();
  void SetFont(HFONT Font, bool Redraw);
  void ShowDropDown();
  void CloseUp(bool Ok);
  void Commit(int Index, bool Notify);
  void SyncEdit();
  bool NavigationKey(WPARAM Key);
  void TypeAhead(WideChar C);
  void Paint(HDC DC);
  void PaintField(HDC DC);
  void SetHot(bool Hot);
  LRESULT ForwardOwnerDraw(UINT Msg, WPARAM WParam, LPARAM LParam);
  bool DropKey(WPARAM Key);
  bool DropSysKey(WPARAM Key);
};

// ---- geometry ------------------------------------------------------------------------------------

RECT TComboBox::ButtonRect() const {
  RECT c = Client();
  int e = GetSystemMetrics(SM_CXEDGE), w = GetSystemMetrics(SM_CXVSCROLL);
  // The empty rectangle contains no point, so hit tests on a simple combo's button fail without a
  // special case.
  if (Simple()) return RECT{};
  // With a client of 100 by 22, an edge of 2 and a scroll bar 17 wide this is (81, 2, 98, 20).
  // FieldRect ends at the same 81, so field and button meet without overlapping.
  return RECT{c.right - e - w, e, c.right - e, std::min<LONG>(c.bottom, WindowHeight()) - e};
}

RECT TComboBox::FieldRect() const {
  RECT c = Client();
  int e = GetSystemMetrics(SM_CXEDGE);
  RECT r{e, e, c.right - e, WindowHeight() - e};
  if (!Simple()) r.right -= GetSystemMetrics(SM_CXVSCROLL);
  return r;
}

WideString TComboBox::ItemText(int I) const {
  // The length leaves out the terminator, hence the buffer of one more and the later resize. An
  // error such as a bad index is negative and yields an empty string, as does a list that holds
  // data instead of text.
  LRESULT n = SendMessageW(FList, LB_GETTEXTLEN, static_cast<WPARAM>(I), 0);
  if (n <= 0 || !HasStrings()) return WideString();
  WideString s(static_cast<size_t>(n) + 1, u'\0');
  SendMessageW(FList, LB_GETTEXT, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(n));
  return s;
}

WideString TComboBox::Convert(WideString S) const {
  // Upper case wins if both styles are set.
  if (Style() & CBS_UPPERCASE) return WideUpperCase(S);
  if (Style() & CBS_LOWERCASE) return WideLowerCase(S);
  return S;
}

// ---- creation ----------------------------------------------------------------------------------------

bool TComboBox::Create(const CREATESTRUCTW* Cs) {
  DWORD st = Style();
  // Stored in the window as well as in st, because Kind reads the style afresh each time and would
  // otherwise match none of the three styles.
  if (Kind() == 0) SetWindowLongPtrW(FWnd, GWL_STYLE, static_cast<LONG>(st |= CBS_DROPDOWN));
  // The scroll-bar styles are the list's: the combo itself shows none.
  if (st & (WS_VSCROLL | WS_HSCROLL)) {
    SetWindowLongPtrW(FWnd, GWL_STYLE, static_cast<LONG>(st & ~(WS_VSCROLL | WS_HSCROLL)));
    // A changed frame style takes effect once SWP_FRAMECHANGED has the frame recalculated; the
    // other flags keep position, size and order.
    SetWindowPos(FWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  // Without strings owner drawing is the only way to show the items.
  if (!(st & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && (st & CBS_HASSTRINGS) == 0) st |= CBS_HASSTRINGS;
  DWORD ls = WS_VSCROLL | LBS_NOTIFY | LBS_COMBOBOX;
  if (st & CBS_SORT) ls |= LBS_SORT;
  if (st & CBS_HASSTRINGS) ls |= LBS_HASSTRINGS;
  if (st & CBS_OWNERDRAWFIXED) ls |= LBS_OWNERDRAWFIXED;
  if (st & CBS_OWNERDRAWVARIABLE) ls |= LBS_OWNERDRAWVARIABLE;
  if (st & CBS_DISABLENOSCROLL) ls |= LBS_DISABLENOSCROLL;
  // The list keeps exactly the size it is given; rounding to whole items is done in ShowDropDown,
  // which knows the combo's own styles.
  ls |= LBS_NOINTEGRALHEIGHT;
  FFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // Must come before the list is created, since WindowHeight, and with it the split between field
  // and list, depends on the result.
  MeasureField();
  int width = Cs->cx, height = Cs->cy;
  if (Simple()) {
    FList = CreateWindowExW(WS_EX_CLIENTEDGE, u"ComboLBox", nullptr, WS_CHILD | WS_VISIBLE | ls, 0, WindowHeight(),
                            width, std::max(height - WindowHeight(), 0), FWnd,
                            reinterpret_cast<HANDLE>(static_cast<intptr_t>(COMBO_LIST_ID)), nullptr, nullptr);
  } else {
    // The list is a pop-up over everything, owned by the combo's form; it
    // is announced to the combo as its child would be.
    FDroppedHeight = std::max(height - WindowHeight(), 0);
    // The object is passed as a TDropOwner pointer because it travels as void* and has to be read
    // back as the very type it was given as.
    FList = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"ComboLBox", nullptr,
                            WS_POPUP | WS_BORDER | ls, 0, 0, width, std::max(FDroppedHeight, 1), FWnd,
                            reinterpret_cast<HANDLE>(static_cast<intptr_t>(COMBO_LIST_ID)), nullptr,
                            static_cast<TDropOwner*>(this));
    if (FList)
      SendMessageW(FWnd, WM_PARENTNOTIFY, MAKELONG(WM_CREATE, COMBO_LIST_ID), reinterpret_cast<LPARAM>(FList));
  }
  // Proc turns a false result into -1 for WM_CREATE, which makes the creation of the window fail.
  if (!FList) return false;
  if (!DropList()) {
    DWORD es = WS_CHILD | WS_VISIBLE | ES_LEFT | ES_NOHIDESEL;
    if (st & CBS_AUTOHSCROLL) es |= ES_AUTOHSCROLL;
    if (st & CBS_UPPERCASE) es |= ES_UPPERCASE;
    if (st & CBS_LOWERCASE) es |= ES_LOWERCASE;
    if (st & CBS_OEMCONVERT) es |= ES_OEMCONVERT;
    if (st & WS_DISABLED) es |= WS_DISABLED;
    // The 10 by 10 size is provisional; Layout, at the end of Create, sets the real one.
    FEdit = CreateWindowExW(0, WC_EDIT, Cs->lpszName, es, 0, 0, 10, 10, FWnd,
                            reinterpret_cast<HANDLE>(static_cast<intptr_t>(COMBO_EDIT_ID)), nullptr, nullptr);
    if (!FEdit) return false;
    // The property leads the replacement procedure back to this object, so it is set before that
    // procedure is installed.
    SetPropW(FEdit, kEditProp, this);
    FEditProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(FEdit, GWLP_WNDPROC));
    // The unary plus turns the captureless lambda into a plain function pointer, which can then be
    // cast to LONG_PTR.
    SetWindowLongPtrW(FEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND E, UINT M, WPARAM W, LPARAM L) {
                        auto* self = static_cast<TComboBox*>(GetPropW(E, kEditProp));
                        return self ? self->EditProc(E, M, W, L) : DefWindowProcW(E, M, W, L);
                      }));
  }
  SendMessageW(FList, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
  if (FEdit) SendMessageW(FEdit, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
  // The window takes the field's height; the rest was the list's.
  if (!Simple())
    SetWindowPos(FWnd, nullptr, 0, 0, width, WindowHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  return true;
}

void TComboBox::Destroy() {
  if (FDropped) {
    // Cleared before the capture goes, so that a DropLostCapture arriving from the release finds
    // the list closed and CloseUp returns at once, without notifying a parent during destruction.
    FDropped = false;
    if (GetCapture() == FList) ReleaseCapture();
  }
  // The pop-up is not a child, so it is destroyed here by hand, with the notice a child would have
  // caused. A simple combo's list goes with its parent.
  if (FList && !Simple()) {
    SendMessageW(FWnd, WM_PARENTNOTIFY, MAKELONG(WM_DESTROY, COMBO_LIST_ID), reinterpret_cast<LPARAM>(FList));
    DestroyWindow(FList);
  }
  FList = nullptr;
  // The edit child goes after this; the combo's state stays until then.
}

// The selection field's height: the font's, or the owner's answer.
void TComboBox::MeasureField() {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, ControlFont(FFont));
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  DeleteDC(dc);
  // A font 14 pixels high gives a field of 16 and so a window of 22.
  FFieldHeight = tm.tmHeight + 2;
  if (OwnerDraw()) {
    MEASUREITEMSTRUCT m;
    m.CtlType = ODT_COMBOBOX;
    m.CtlID = static_cast<UINT>(FNotifier.Id());
    // An item number of -1 asks about the selection field and not about a row of the list.
    m.itemID = static_cast<UINT>(-1);
    // Filled in beforehand, so a parent that does not answer leaves the font's height in force.
    m.itemHeight = static_cast<UINT>(FFieldHeight);
    SendMessageW(GetParent(FWnd), WM_MEASUREITEM, m.CtlID, reinterpret_cast<LPARAM>(&m));
    // The same range of 1 to 255 that CB_SETITEMHEIGHT accepts.
    FFieldHeight = std::clamp<int>(static_cast<int>(m.itemHeight), 1, 255);
  }
}

void TComboBox::Layout() {
  RECT c = Client();
  if (FEdit) {
    RECT f = FieldRect();
    // The edit sits one pixel inside the field: (3, 3) from the corner.
    SetWindowPos(FEdit, nullptr, f.left + 1, f.top + 1, std::max<LONG>(f.right - f.left - 2, 0),
                 std::max<LONG>(f.bottom - f.top - 2, 0), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (Simple() && FList)
    SetWindowPos(FList, nullptr, 0, WindowHeight(), c.right, std::max<LONG>(c.bottom - WindowHeight(), 0),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TComboBox::SetFont(HFONT Font, bool Redraw) {
  FFont = Font;
  if (FEdit) SendMessageW(FEdit, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
  SendMessageW(FList, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
  // With owner drawing the height belongs to the owner, who answered at creation or set it since,
  // so a new font does not change it.
  if (!OwnerDraw()) MeasureField();
  if (!Simple()) {
    RECT w;
    GetWindowRect(FWnd, &w);
    // The height passed is field plus list, which WM_WINDOWPOSCHANGING splits again: 22 + 100 goes
    // in, the window becomes 22 high and FDroppedHeight stays 100.
    SetWindowPos(FWnd, nullptr, 0, 0, w.right - w.left, WindowHeight() + FDroppedHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Needed even after the resize above, since WM_SIZE does not come when the size stays the same,
  // and a simple combo is not resized here at all.
  Layout();
  if (Redraw) InvalidateRect(FWnd, nullptr, TRUE);
}

// ---- selection and the list ------------------------------------------------------------------------

void TComboBox::SyncEdit() {
  // A drop-down list has no edit; it paints the item's text itself in PaintField.
  if (!FEdit) return;
  WideString t = FCur >= 0 ? ItemText(FCur) : WideString();
  // A text the selection puts there is no edit change of the user's.
  FSyncing = true;
  SetWindowTextW(FEdit, t.c_str());
  FSyncing = false;
  // The new text is selected whole only with the focus, as the edit keeps its selection visible
  // without it.
  if (FFocused) SendMessageW(FEdit, EM_SETSEL, 0, -1);
}

// Index becomes the selection; with Notify the parent hears CBN_SELCHANGE.
void TComboBox::Commit(int Index, bool Notify) {
  // An index past the end clears the selection, and -1 does the same through LB_SETCURSEL.
  if (Index >= Count()) Index = -1;
  SendMessageW(FList, LB_SETCURSEL, static_cast<WPARAM>(Index), 0);
  FCur = Index;
  SyncEdit();
  InvalidateRect(FWnd, nullptr, TRUE);
  // Comes last, so that a handler asking for the selection or the text already gets the new one.
  if (Notify) FNotifier.Command(CBN_SELCHANGE);
}

// Opens the pop-up: tells the parent, matches the selection to the edit's text, works out size and
// place, then shows the list and gives it the mouse. A simple or disabled combo, or one already
// open, is left as it is.
void TComboBox::ShowDropDown() {
  if (FDropped || Simple() || !IsWindowEnabled(FWnd)) return;
  FNotifier.Command(CBN_DROPDOWN);
  // Tested again because the parent's CBN_DROPDOWN handler may have destroyed the combo or opened
  // the list itself.
  if (!IsWindow(FWnd) || FDropped) return;
  // A drop-down combo's list shows the item its text names.
  if (FEdit) {
    WideString t = GetWindowText(FEdit);
    LRESULT at = SendMessageW(FList, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(t.c_str()));
    if (at < 0 && !t.empty())
      at = SendMessageW(FList, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(t.c_str()));
    // Set directly and not through Commit: what the user typed must stay as it is, and finding its
    // item is not a change to report. Text that matches nothing leaves the list without a
    // selection.
    FCur = static_cast<int>(at >= 0 ? at : -1);
  }
  SendMessageW(FList, LB_SETCURSEL, static_cast<WPARAM>(FCur), 0);
  // Height: the items, at most the dropped height, whole items unless the
  // style says otherwise; at least one item's room.
  int n = Count(), items = 0;
  // Added up item by item, because rows may differ in height with CBS_OWNERDRAWVARIABLE.
  for (int i = 0; i < n; ++i) items += static_cast<int>(SendMessageW(FList, LB_GETITEMHEIGHT, static_cast<WPARAM>(i), 0));
  int one = static_cast<int>(SendMessageW(FList, LB_GETITEMHEIGHT, 0, 0));
  RECT m = NonClientMargins(FList);
  int frame = m.top + m.bottom;
  // Thirty items of 16 with a dropped height of 100 and a frame of 2: the items need 480, the room
  // is 98, so h is 98. The next step cuts that to six whole items, 96, and with the frame the list
  // is 98 high.
  int h = std::min(items, std::max(FDroppedHeight - frame, one));
  if (!(Style() & CBS_NOINTEGRALHEIGHT) && !(Style() & CBS_OWNERDRAWVARIABLE) && one > 0) h = std::max(one, h / one * one);
  // An empty list still opens with the room of one item.
  if (n == 0) h = one;
  h += frame;
  RECT w;
  GetWindowRect(FWnd, &w);
  int width = std::max<int>(FDroppedWidth, w.right - w.left);
  MONITORINFO mi;
  GetMonitorInfoW(MonitorFromWindow(FWnd, MONITOR_DEFAULTTONEAREST), &mi);
  int y = w.bottom;
  // Goes above the combo only if it overruns the work area below and fits above. With the combo
  // from 700 to 722, a list of 98 and a work area ending at 800, 820 is too far, so y becomes 602.
  if (y + h > mi.rcWork.bottom && w.top - h >= mi.rcWork.top) y = w.top - h;
  // Set before the list is shown and takes the mouse, so messages handled on the way already see
  // it as open.
  FDropped = true;
  // SWP_NOACTIVATE leaves the focus with the combo or its edit, whose key handling drives the open
  // list.
  SetWindowPos(FList, HWND_TOPMOST, w.left, y, width, h, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  if (FCur >= 0) SendMessageW(FList, LB_SETTOPINDEX, static_cast<WPARAM>(FCur), 0);
  UpdateWindow(FList);
  // With the capture the list also gets presses outside itself, which is how DropPressOutside can
  // close it.
  SetCapture(FList);
  InvalidateRect(FWnd, nullptr, TRUE);
}

// Closes the list, taking its selection if Ok and otherwise going back to FCur. The parent hears
// CBN_SELCHANGE if something was committed, then CBN_SELENDOK or CBN_SELENDCANCEL, and CBN_CLOSEUP
// last.
void TComboBox::CloseUp(bool Ok) {
  if (!FDropped) return;
  // Cleared first, because releasing the capture can lead back here through DropLostCapture; that
  // inner call must not cancel a choice being accepted.
  FDropped = false;
  int picked = static_cast<int>(SendMessageW(FList, LB_GETCURSEL, 0, 0));
  if (GetCapture() == FList) ReleaseCapture();
  if (Ok) {
    // An unchanged index is not reported again. The next branch covers a combo whose typed text
    // only begins the item: "Ap" has already set FCur to "Apple", so the index is equal, yet the
    // edit still needs the full text.
    if (picked >= 0 && picked != FCur) Commit(picked, true);
    else if (picked >= 0 && FEdit && GetWindowText(FEdit) != ItemText(picked)) Commit(picked, true);
    FNotifier.Command(CBN_SELENDOK);
  } else {
    // The list's selection may have moved while it was open, so it is put back to the one the
    // combo holds.
    SendMessageW(FList, LB_SETCURSEL, static_cast<WPARAM>(FCur), 0);
    FNotifier.Command(CBN_SELENDCANCEL);
  }
  if (!IsWindow(FWnd)) return;
  SetWindowPos(FList, nullptr, 0, 0, 0, 0,
               SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(FWnd, nullptr, TRUE);
  FNotifier.Command(CBN_CLOSEUP);
}

void TComboBox::DropRelease(int Index) {
  // A release that hits no item leaves the list open.
  if (Index < 0) return;
  // CloseUp reads its choice from the list's selection, so the item is selected there first.
  SendMessageW(FList, LB_SETCURSEL, static_cast<WPARAM>(Index), 0);
  CloseUp(true);
}

void TComboBox::DropPressOutside(POINT Screen) {
  // Both the rectangle and the point are in screen coordinates. A press anywhere off the combo
  // cancels.
  RECT w;
  GetWindowRect(FWnd, &w);
  // A press on the combo itself closes the list as its button would.
  CloseUp(PtInRect(&w, Screen) != 0);
}

void TComboBox::DropLostCapture() { CloseUp(false); }

// Up, Down, Home, End and the pages step through the items, the list's
// selection with it; true when the key was one of them.
bool TComboBox::NavigationKey(WPARAM Key) {
  int n = Count();
  // With no items the navigation keys are still consumed, though nothing moves.
  if (n == 0) return Key == VK_UP || Key == VK_DOWN || Key == VK_HOME || Key == VK_END || Key == VK_PRIOR || Key == VK_NEXT;
  int page = FDropped ? std::max(1, static_cast<int>(SendMessageW(FList, LB_GETLISTBOXINFO, 0, 0))) : 1;
  if (FDropped) {
    RECT c;
    GetClientRect(FList, &c);
    int one = std::max<int>(1, static_cast<int>(SendMessageW(FList, LB_GETITEMHEIGHT, 0, 0)));
    // One row less than fits, so a row of the old page stays in view: 96 pixels with rows of 16
    // give steps of 5. While closed, a page is one item.
    page = std::max<int>(1, c.bottom / one - 1);
  }
  int cur = FDropped ? static_cast<int>(SendMessageW(FList, LB_GETCURSEL, 0, 0)) : FCur;
  int to;
  switch (Key) {
    // Without a selection Up goes to the first item, as Down does through -1 + 1.
    case VK_UP: to = cur < 0 ? 0 : cur - 1; break;
    case VK_DOWN: to = cur + 1; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    case VK_PRIOR: to = cur - page; break;
    case VK_NEXT: to = cur + page; break;
    default: return false;
  }
  // Steps past either end stop at the first or last item.
  to = std::clamp(to, 0, n - 1);
  // Pressing Down on the last item of a closed combo sends no new CBN_SELCHANGE. While open, the
  // list's own selection counts too, as it can differ from FCur.
  if (to != FCur || (FDropped && to != cur)) Commit(to, true);
  return true;
}

// First letters find the next item that starts with them.
void TComboBox::TypeAhead(WideChar C) {
  // Control characters such as Backspace arrive as WM_CHAR too and are dropped here.
  if (C < 32 || !HasStrings()) return;
  const WideString& text = FTypeAhead.Add(C);
  int cur = FDropped ? static_cast<int>(SendMessageW(FList, LB_GETCURSEL, 0, 0)) : FCur;
  bool repeat = FTypeAhead.Repeating();
  // LB_FINDSTRING begins after the index it is given. From item 3, a first letter searches from 4
  // and so moves on, while a second, different letter searches from 3, so the current item can
  // keep matching the longer text.
  int start = (text.size() == 1 || repeat) ? cur : cur - 1;
  // The same letter typed repeatedly steps through the items beginning with it, instead of looking
  // for a doubled letter.
  WideString look = repeat ? text.substr(0, 1) : text;
  LRESULT at = SendMessageW(FList, LB_FINDSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(look.c_str()));
  if (at >= 0 && at != FCur) Commit(static_cast<int>(at), true);
}

// ---- painting -------------------------------------------------------------------------------------------

void TComboBox::PaintField(HDC DC) {
  RECT f = FieldRect();
  bool enabled = IsWindowEnabled(FWnd) != FALSE;
  // A disabled field asks for its colours as a static control, an enabled one as an edit.
  HBRUSH back = ParentColorBrush(FWnd, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, DC);
  if (back) FillRect(DC, &f, back);
  RECT item = f;
  InflateRect(&item, -1, -1);
  // While the list is open the highlight is shown there and not in the field.
  bool focus = FFocused && !FDropped;
  if (OwnerDraw()) {
    DRAWITEMSTRUCT d;
    d.CtlType = ODT_COMBOBOX;
    d.CtlID = static_cast<UINT>(FNotifier.Id());
    // Becomes -1 when nothing is selected, so the owner has to expect a field without an item;
    // itemData is 0 then.
    d.itemID = static_cast<UINT>(FCur);
    d.itemAction = ODA_DRAWENTIRE;
    // ODS_COMBOBOXEDIT lets the owner tell the field from a row of the list.
    d.itemState = ODS_COMBOBOXEDIT | (focus ? ODS_SELECTED | ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
    d.hwndItem = FWnd;
    d.hDC = DC;
    d.rcItem = item;
    d.itemData = FCur >= 0 ? static_cast<ULONG_PTR>(SendMessageW(FList, LB_GETITEMDATA, static_cast<WPARAM>(FCur), 0)) : 0;
    // Clips the owner to the item and undoes whatever it changes in the DC before painting goes
    // on.
    int saved = SaveDC(DC);
    IntersectClipRect(DC, item.left, item.top, item.right, item.bottom);
    SendMessageW(GetParent(FWnd), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
    RestoreDC(DC, saved);
    return;
  }
  WideString t = FCur >= 0 ? ItemText(FCur) : WideString();
  int saved = SaveDC(DC);
  SelectObject(DC, ControlFont(FFont));
  if (focus) {
    SetTextColor(DC, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetBkColor(DC, GetSysColor(COLOR_HIGHLIGHT));
    SetBkMode(DC, OPAQUE);
    // Draws no characters: ETO_OPAQUE fills the rectangle with the background colour just set.
    ExtTextOutW(DC, 0, 0, ETO_OPAQUE, &item, nullptr, 0, nullptr);
  }
  if (!enabled) SetTextColor(DC, GetSysColor(COLOR_GRAYTEXT));
  RECT tr = item;
  tr.left += 1;
  DrawTextW(DC, t.c_str(), static_cast<int>(t.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  RestoreDC(DC, saved);
  if (focus) DrawFocusRect(DC, &item);
}

void TComboBox::Paint(HDC DC) {
  RECT c = Client();
  // Below the field of a simple combo lies its list child, so the frame stops at the field's
  // height.
  RECT field{0, 0, c.right, Simple() ? WindowHeight() : c.bottom};
  bool enabled = IsWindowEnabled(FWnd) != FALSE;
  HTHEME theme = OpenThemeData(FWnd, u"ComboBox");
  if (theme) {
    int state = !enabled ? CBB_DISABLED : FFocused ? CBB_FOCUSED : FHot ? CBB_HOT : CBB_NORMAL;
    DrawThemeBackground(theme, DC, CP_BORDER, state, &field, nullptr);
  } else {
    RECT e = field;
    FillRect(DC, &e, GetSysColorBrush(COLOR_WINDOW));
    DrawEdge(DC, &e, EDGE_SUNKEN, BF_RECT);
  }
  // In the other styles the edit child covers the field and paints the text.
  if (DropList()) PaintField(DC);
  if (!Simple()) {
    RECT b = ButtonRect();
    if (theme) {
      int state = !enabled ? CBXS_DISABLED : FDropped ? CBXS_PRESSED : FHot ? CBXS_HOT : CBXS_NORMAL;
      DrawThemeBackground(theme, DC, CP_DROPDOWNBUTTON, state, &b, nullptr);
    } else {
      DrawFrameControl(DC, &b, DFC_SCROLL,
                       DFCS_SCROLLCOMBOBOX | (FDropped ? DFCS_PUSHED | DFCS_FLAT : 0u) |
                           (enabled ? 0u : static_cast<UINT>(DFCS_INACTIVE)));
    }
  }
  if (theme) CloseThemeData(theme);
}

void TComboBox::SetHot(bool Hot) {
  // WM_MOUSEMOVE calls this for every move; acting on changes alone avoids needless repainting and
  // tracking requests.
  if (FHot == Hot) return;
  FHot = Hot;
  RECT b = ButtonRect();
  InvalidateRect(FWnd, &b, TRUE);
  // Leave tracking ends once WM_MOUSELEAVE has been sent, so it is asked for at each entry.
  // Without it the button would stay hot when the pointer leaves the window straight from it.
  if (Hot) {
    TRACKMOUSEEVENT t;
    t.dwFlags = TME_LEAVE;
    t.hwndTrack = FWnd;
    TrackMouseEvent(&t);
  }
}

// Owner-draw messages of the list reach the combo's parent as the combo's.
LRESULT TComboBox::ForwardOwnerDraw(UINT Msg, WPARAM, LPARAM LParam) {
  HWND parent = GetParent(FWnd);
  UINT id = static_cast<UINT>(FNotifier.Id());
  const auto AsCombo = [&](auto* S) {
    if (S->CtlType != ODT_LISTBOX) return;
    S->CtlType = ODT_COMBOBOX;
    S->CtlID = id;
    // Not all four structures have hwndItem; MEASUREITEMSTRUCT lacks it, and the requires test
    // drops the assignment for such types at compile time.
    if constexpr (requires { S->hwndItem; }) S->hwndItem = FWnd;
  };
  switch (Msg) {
    case WM_DRAWITEM: AsCombo(reinterpret_cast<DRAWITEMSTRUCT*>(LParam)); break;
    case WM_MEASUREITEM: AsCombo(reinterpret_cast<MEASUREITEMSTRUCT*>(LParam)); break;
    case WM_DELETEITEM: AsCombo(reinterpret_cast<DELETEITEMSTRUCT*>(LParam)); break;
    case WM_COMPAREITEM: AsCombo(reinterpret_cast<COMPAREITEMSTRUCT*>(LParam)); break;
    default: break;
  }
  // The parent's result goes back to the list, which needs it for WM_COMPAREITEM to order sorted
  // items.
  return parent ? SendMessageW(parent, Msg, id, LParam) : 0;
}

// F4 opens and closes the list; Enter and Tab close it with the item shown,
// Escape without; with the extended interface Down opens it.  True when
// the key did one of these.
bool TComboBox::DropKey(WPARAM Key) {
  if (Key == VK_F4) {
    if (FDropped) CloseUp(true);
    else ShowDropDown();
    return true;
  }
  // Tab is used up by closing the list, so the focus does not move on with that press.
  if (FDropped && (Key == VK_RETURN || Key == VK_ESCAPE || Key == VK_TAB)) {
    CloseUp(Key != VK_ESCAPE);
    return true;
  }
  if (Key == VK_DOWN && FExtendedUI && !FDropped && !Simple()) {
    ShowDropDown();
    return true;
  }
  return false;
}

// Alt+Down and Alt+Up open and close the list.
bool TComboBox::DropSysKey(WPARAM Key) {
  if ((Key != VK_DOWN && Key != VK_UP) || Simple()) return false;
  // Either key toggles: Alt+Up opens a closed list just as Alt+Down closes an open one.
  if (FDropped) CloseUp(true);
  else ShowDropDown();
  return true;
}

// ---- the edit child's procedure -------------------------------------------------------------------------

LRESULT TComboBox::EditProc(HWND Edit, UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_GETDLGCODE: {
      LRESULT r = CallWindowProcW(FEditProc, Edit, Msg, WParam, LParam);
      // While the list is open, Enter, Escape and Tab must come here and not be taken by the
      // dialog for its buttons and tab order.
      return FDropped ? r | DLGC_WANTALLKEYS : r;
    }
    case WM_KEYDOWN:
      if (DropKey(WParam)) return 0;
      // Home and End move in the edit; the other arrows step the items.
      if ((WParam == VK_UP || WParam == VK_DOWN || WParam == VK_PRIOR || WParam == VK_NEXT) && NavigationKey(WParam))
        return 0;
      break;
    case WM_CHAR:
      // Enter and Escape that closed the list stop here.
      if (WParam == u'\r' || WParam == 27) return 0;
      break;
    case WM_SYSKEYDOWN:
      if (DropSysKey(WParam)) return 0;
      break;
    case WM_SETFOCUS:
      // The flag keeps CBN_SETFOCUS to one per stay, even when the focus only moves between the
      // combo's own windows.
      if (!FFocused) {
        FFocused = true;
        InvalidateRect(FWnd, nullptr, TRUE);
        FNotifier.Command(CBN_SETFOCUS);
      }
      break;
    case WM_KILLFOCUS: {
      HWND to = reinterpret_cast<HWND>(WParam);
      // Focus passing to the combo or its list stays within the control, so it neither closes the
      // list nor counts as leaving.
      if (to != FWnd && to != FList) {
        CloseUp(false);
        FFocused = false;
        InvalidateRect(FWnd, nullptr, TRUE);
        // The edit finishes its own handling before the parent hears CBN_KILLFOCUS.
        LRESULT r = CallWindowProcW(FEditProc, Edit, Msg, WParam, LParam);
        FNotifier.Command(CBN_KILLFOCUS);
        return r;
      }
      break;
    }
    default:
      break;
  }
  return CallWindowProcW(FEditProc, Edit, Msg, WParam, LParam);
}

// ---- the combo's procedure -----------------------------------------------------------------------------

LRESULT TComboBox::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_CREATE:
      return Create(reinterpret_cast<const CREATESTRUCTW*>(LParam)) ? 0 : -1;
    case WM_DESTROY:
      Destroy();
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    case WM_WINDOWPOSCHANGING: {
      // A drop-down combo's height is its field's; more given is the list's.
      auto* p = reinterpret_cast<WINDOWPOS*>(LParam);
      if (p && !Simple() && !(p->flags & SWP_NOSIZE) && FList) {
        // Asked for 122 with a window height of 22, the list gets 100 and the window stays 22
        // high. A request for exactly 22 keeps the earlier list height instead of setting it to 0.
        if (p->cy != WindowHeight()) FDroppedHeight = std::max(p->cy - WindowHeight(), 0);
        p->cy = WindowHeight();
      }
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    }
    case WM_SIZE:
      Layout();
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      SetFont(reinterpret_cast<HFONT>(WParam), LOWORD(LParam) != 0);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(FFont);
    case WM_ERASEBKGND:
      // Claims the background as erased; Paint fills the field itself, which avoids flicker.
      return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      TPaintScope p(FWnd, WParam);
      if (p.DC()) Paint(p.DC());
      return 0;
    }
    case WM_ENABLE:
      if (FEdit) EnableWindow(FEdit, WParam != 0);
      EnableWindow(FList, WParam != 0);
      if (!WParam) CloseUp(false);
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case WM_SETTEXT:
      if (FEdit) return SendMessageW(FEdit, WM_SETTEXT, WParam, LParam);
      {
        // A drop-down list has no free text, so setting its text selects the item of exactly that
        // name, without notifying, and fails if there is none.
        LRESULT at = SendMessageW(FList, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), LParam);
        if (at < 0) return CB_ERR;
        Commit(static_cast<int>(at), false);
        return TRUE;
      }
    case WM_GETTEXT:
      if (FEdit) return SendMessageW(FEdit, WM_GETTEXT, WParam, LParam);
      return GiveWindowText(FCur >= 0 ? ItemText(FCur) : WideString(), WParam, LParam);
    case WM_GETTEXTLENGTH:
      if (FEdit) return SendMessageW(FEdit, WM_GETTEXTLENGTH, 0, 0);
      return FCur >= 0 ? static_cast<LRESULT>(ItemText(FCur).size()) : 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS | (FDropped ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
      if (FEdit) {
        // The edit takes the focus over, and EditProc then sends CBN_SETFOCUS.
        SetFocus(FEdit);
        SendMessageW(FEdit, EM_SETSEL, 0, -1);
        return 0;
      }
      if (!FFocused) {
        FFocused = true;
        InvalidateRect(FWnd, nullptr, TRUE);
        FNotifier.Command(CBN_SETFOCUS);
      }
      return 0;
    case WM_KILLFOCUS: {
      HWND to = reinterpret_cast<HWND>(WParam);
      if (FEdit && (to == FEdit || to == FList)) return 0;
      if (to == FList) return 0;
      CloseUp(false);
      if (FFocused) {
        FFocused = false;
        InvalidateRect(FWnd, nullptr, TRUE);
        FNotifier.Command(CBN_KILLFOCUS);
      }
      return 0;
    }
    case WM_CANCELMODE:
      CloseUp(false);
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    case WM_KEYDOWN:
      if (!DropKey(WParam)) NavigationKey(WParam);
      return 0;
    case WM_SYSKEYDOWN:
      if (DropSysKey(WParam)) return 0;
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    case WM_CHAR:
      if (DropList()) TypeAhead(static_cast<WideChar>(WParam));
      else if (FEdit) SendMessageW(FEdit, Msg, WParam, LParam);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      RECT b = ButtonRect();
      if (GetFocus() != FWnd && GetFocus() != FEdit) SetFocus(FWnd);
      // A drop-down list opens from a press anywhere on it, the other styles from the button
      // alone.
      if (DropList() || PtInRect(&b, p)) {
        // The list opens and holds the mouse: dragging into it and letting
        // go picks an item.
        if (FDropped) CloseUp(true);
        else ShowDropDown();
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      RECT b = ButtonRect();
      SetHot(PtInRect(&b, p) != 0);
      return 0;
    }
    case WM_MOUSELEAVE:
      SetHot(false);
      return 0;
    case WM_MOUSEWHEEL: {
      // The cast keeps the sign, negative when the wheel turns towards the user. A delta of 240
      // gives 2, but one message still moves one item.
      int notches = static_cast<SHORT>(HIWORD(WParam)) / 120;
      if (FDropped) return SendMessageW(FList, Msg, WParam, LParam);
      if (notches > 0) NavigationKey(VK_UP);
      if (notches < 0) NavigationKey(VK_DOWN);
      return 0;
    }
    case WM_COMMAND: {
      HWND from = reinterpret_cast<HWND>(LParam);
      WORD code = HIWORD(WParam);
      // The null test matters: commands from menus come with an LParam of 0, which would equal the
      // missing edit of a drop-down list.
      if (from == FEdit && FEdit) {
        if (code == EN_CHANGE && !FSyncing) FNotifier.Command(CBN_EDITCHANGE);
        if (code == EN_UPDATE && !FSyncing) FNotifier.Command(CBN_EDITUPDATE);
        if (code == EN_MAXTEXT) FNotifier.Command(CBN_ERRSPACE);
      } else if (from == FList && Simple()) {
        if (code == LBN_SELCHANGE) {
          FCur = static_cast<int>(SendMessageW(FList, LB_GETCURSEL, 0, 0));
          SyncEdit();
          FNotifier.Command(CBN_SELCHANGE);
        }
        if (code == LBN_DBLCLK) FNotifier.Command(CBN_DBLCLK);
        if (code == LBN_ERRSPACE) FNotifier.Command(CBN_ERRSPACE);
      } else if (from == FList && code == LBN_ERRSPACE) {
        FNotifier.Command(CBN_ERRSPACE);
      }
      return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX: {
      // The children ask the combo's parent.
      HWND parent = GetParent(FWnd);
      LRESULT r = parent ? SendMessageW(parent, Msg, WParam, LParam) : 0;
      // A zero answer means the parent chose no brush, so the system's default colours apply.
      return r ? r : DefWindowProcW(FWnd, Msg, WParam, LParam);
    }
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
      return ForwardOwnerDraw(Msg, WParam, LParam);
    // ---- items ----
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      WideString s;
      LPARAM arg = LParam;
      // The string lives outside this block because arg points into it until the message has been
      // sent.
      if (HasStrings() && LParam) {
        s = Convert(reinterpret_cast<const WideChar*>(LParam));
        arg = reinterpret_cast<LPARAM>(s.c_str());
      }
      LRESULT r = SendMessageW(FList, Msg == CB_ADDSTRING ? LB_ADDSTRING : LB_INSERTSTRING, WParam, arg);
      if (r == LB_ERRSPACE) FNotifier.Command(CBN_ERRSPACE);
      // An item inserted at or before the selection pushes it down: with FCur 2, inserting at 1
      // makes it 3. Errors are negative and change nothing, and an FCur of -1 is below any valid
      // r.
      if (r >= 0 && FCur >= r) ++FCur;
      return r;
    }
    case CB_DELETESTRING: {
      LRESULT r = SendMessageW(FList, LB_DELETESTRING, WParam, 0);
      if (r >= 0) {
        int i = static_cast<int>(WParam);
        // Deleting the selected item leaves no selection, but an edit keeps its text; deleting one
        // before it moves the index down.
        if (FCur == i) FCur = -1;
        else if (FCur > i) --FCur;
        InvalidateRect(FWnd, nullptr, TRUE);
      }
      return r;
    }
    case CB_RESETCONTENT:
      SendMessageW(FList, LB_RESETCONTENT, 0, 0);
      FCur = -1;
      if (FEdit) SetWindowTextW(FEdit, u"");
      InvalidateRect(FWnd, nullptr, TRUE);
      return CB_OKAY;
    case CB_GETCOUNT:
      return Count();
    case CB_GETLBTEXT:
      return SendMessageW(FList, LB_GETTEXT, WParam, LParam);
    case CB_GETLBTEXTLEN:
      return SendMessageW(FList, LB_GETTEXTLEN, WParam, 0);
    case CB_GETITEMDATA:
      return SendMessageW(FList, LB_GETITEMDATA, WParam, 0);
    case CB_SETITEMDATA:
      return SendMessageW(FList, LB_SETITEMDATA, WParam, LParam);
    case CB_FINDSTRING:
      return SendMessageW(FList, LB_FINDSTRING, WParam, LParam);
    case CB_FINDSTRINGEXACT:
      return SendMessageW(FList, LB_FINDSTRINGEXACT, WParam, LParam);
    case CB_SELECTSTRING: {
      LRESULT at = SendMessageW(FList, LB_FINDSTRING, WParam, LParam);
      if (at < 0) return CB_ERR;
      // Selection by the program is not reported, so no CBN_SELCHANGE follows; CB_SETCURSEL does
      // the same.
      Commit(static_cast<int>(at), false);
      return at;
    }
    case CB_INITSTORAGE:
      return SendMessageW(FList, LB_INITSTORAGE, WParam, LParam);
    case CB_DIR:
      return CB_ERR;
    // ---- selection ----
    case CB_SETCURSEL: {
      // The cast through LONG makes -1 of a 32-bit 0xFFFFFFFF as well as of a full-width -1.
      int i = static_cast<int>(static_cast<LONG>(WParam));
      if (i < -1 || i >= Count()) i = -1;
      Commit(i, false);
      if (i >= 0) SendMessageW(FList, LB_SETTOPINDEX, static_cast<WPARAM>(i), 0);
      // Clearing the selection also returns CB_ERR, so that result does not by itself mean a
      // failure.
      return i < 0 ? CB_ERR : i;
    }
    case CB_GETCURSEL:
      // While open this is the list's momentary selection, which can still be cancelled.
      if (FDropped) return SendMessageW(FList, LB_GETCURSEL, 0, 0);
      return FCur >= 0 ? FCur : CB_ERR;
    case CB_SHOWDROPDOWN:
      if (WParam) ShowDropDown();
      else CloseUp(false);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return FDropped;
    case CB_GETDROPPEDCONTROLRECT: {
      if (!LParam) return CB_ERR;
      RECT w;
      GetWindowRect(FWnd, &w);
      // Uses the list height the combo was given, not the one ShowDropDown fits to the items.
      w.bottom = w.top + WindowHeight() + (Simple() ? 0 : FDroppedHeight);
      if (Simple()) GetWindowRect(FWnd, &w);
      *reinterpret_cast<RECT*>(LParam) = w;
      return CB_OKAY;
    }
    case CB_SETITEMHEIGHT: {
      int h = static_cast<int>(LParam);
      if (h <= 0 || h > 255) return CB_ERR;
      // An index of -1 means the selection field, whose height changes the window; other indexes
      // go to the list's rows.
      if (static_cast<int>(static_cast<LONG>(WParam)) == -1) {
        FFieldHeight = h;
        if (!Simple()) {
          RECT w;
          GetWindowRect(FWnd, &w);
          SetWindowPos(FWnd, nullptr, 0, 0, w.right - w.left, WindowHeight() + FDroppedHeight,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        Layout();
        InvalidateRect(FWnd, nullptr, TRUE);
        return CB_OKAY;
      }
      return SendMessageW(FList, LB_SETITEMHEIGHT, WParam, MAKELONG(h, 0));
    }
    case CB_GETITEMHEIGHT:
      if (static_cast<int>(static_cast<LONG>(WParam)) == -1) return FFieldHeight;
      return SendMessageW(FList, LB_GETITEMHEIGHT, WParam, 0);
    case CB_SETEXTENDEDUI:
      FExtendedUI = WParam != 0;
      return CB_OKAY;
    case CB_GETEXTENDEDUI:
      return FExtendedUI;
    case CB_LIMITTEXT:
      if (!FEdit) return CB_ERR;
      SendMessageW(FEdit, EM_LIMITTEXT, WParam, 0);
      return TRUE;
    case CB_GETEDITSEL:
      if (!FEdit) return CB_ERR;
      return SendMessageW(FEdit, EM_GETSEL, WParam, LParam);
    case CB_SETEDITSEL:
      if (!FEdit) return CB_ERR;
      // The casts through SHORT keep the sign, so an end of 0xFFFF arrives as -1, which with a
      // start of 0 selects the whole text.
      SendMessageW(FEdit, EM_SETSEL, static_cast<WPARAM>(static_cast<SHORT>(LOWORD(LParam))),
                   static_cast<SHORT>(HIWORD(LParam)));
      return TRUE;
    case CB_GETTOPINDEX:
      return SendMessageW(FList, LB_GETTOPINDEX, 0, 0);
    case CB_SETTOPINDEX:
      return SendMessageW(FList, LB_SETTOPINDEX, WParam, 0) == LB_ERR ? CB_ERR : CB_OKAY;
    case CB_GETHORIZONTALEXTENT:
      return SendMessageW(FList, LB_GETHORIZONTALEXTENT, 0, 0);
    case CB_SETHORIZONTALEXTENT:
      SendMessageW(FList, LB_SETHORIZONTALEXTENT, WParam, 0);
      return 0;
    case CB_GETDROPPEDWIDTH: {
      RECT w;
      GetWindowRect(FWnd, &w);
      return std::max<LONG>(FDroppedWidth, w.right - w.left);
    }
    case CB_SETDROPPEDWIDTH: {
      FDroppedWidth = static_cast<int>(WParam);
      RECT w;
      GetWindowRect(FWnd, &w);
      return std::max<LONG>(FDroppedWidth, w.right - w.left);
    }
    case CB_SETLOCALE:
    case CB_GETLOCALE:
      return SendMessageW(FList, Msg == CB_SETLOCALE ? LB_SETLOCALE : LB_GETLOCALE, WParam, 0);
    case CB_GETCOMBOBOXINFO: {
      auto* info = reinterpret_cast<COMBOBOXINFO*>(LParam);
      // The caller must fill in cbSize beforehand; any other size is refused and nothing is
      // written.
      if (!info || info->cbSize != sizeof(COMBOBOXINFO)) return FALSE;
      info->rcItem = FieldRect();
      info->rcButton = ButtonRect();
      info->stateButton = Simple() ? STATE_SYSTEM_INVISIBLE : FDropped ? STATE_SYSTEM_PRESSED : 0;
      info->hwndCombo = FWnd;
      info->hwndItem = FEdit ? FEdit : FWnd;
      info->hwndList = FList;
      return TRUE;
    }
    default:
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
  }
}

const TControlClass kCombo = [] {
  // CS_HREDRAW and CS_VREDRAW repaint the whole window on a resize, needed because the button
  // hangs on the right edge. CS_DBLCLKS brings WM_LBUTTONDBLCLK, which Proc treats like a first
  // press.
  WNDCLASSW c = ObjectWindowClass<TComboBox>(WC_COMBOBOX, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
  return TControlClass(c, 0);
}();

}  // namespace

}  // namespace fotctl

BOOL GetComboBoxInfo(HWND Combo, COMBOBOXINFO* Info) {
  // Goes through the window's own message, so Info needs its cbSize set, and a window that does
  // not answer yields FALSE.
  return SendMessageW(Combo, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(Info)) ? TRUE : FALSE;
}
