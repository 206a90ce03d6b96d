/*
 * Drives a system COMBOBOX window and draws it with skin parts. The item lists hold no strings of
 * their own: they turn each call into a CB_ message to the combo. The base control subclasses the
 * edit and list children, so their keys and mouse messages pass through ComboWndProc to the
 * combo's own handlers before the original window procedure sees them. The derived control adds
 * styles, skin painting, owner drawing and type-ahead selection, which enters through DoKeyPress
 * and KeyPressed. Child handles, saved procedures and FListHandle are valid only between CreateWnd
 * and DestroyWnd, and items are carried over when the window is recreated.
 */
#include "FTControl/ZNComboBox.h"

#include <algorithm>

#include "FTControl/ZNCommon.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Clock.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Themes.h"
#include "platform/win/controls/ComboBox.h"
#include "platform/win/controls/CommCtrl.h"
#include "platform/win/controls/Edit.h"
#include "platform/win/controls/ListBox.h"

namespace {

// Reads one item in two steps: length first, then text. The length leaves out the terminator, so
// "abc" gives n = 3, a buffer of 4 units and a final resize back to 3. A bad index and an empty
// item both come back as an empty string.
WideString ComboItemText(HWND Wnd, int Index) {
  const LRESULT n = SendMessageW(Wnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(Index), 0);
  if (n == CB_ERR || n <= 0) return WideString();
  WideString s(static_cast<size_t>(n) + 1, u'\0');
  SendMessageW(Wnd, CB_GETLBTEXT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(n));
  return s;
}

TPoint PointOf(LPARAM L) { return TPoint(GET_X_LPARAM(L), GET_Y_LPARAM(L)); }

bool IsHighSurrogate(WideChar C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(WideChar C) { return C >= 0xDC00 && C <= 0xDFFF; }

// How many code units the character ending at Pos (exclusive) takes: a
// surrogate pair goes whole.
size_t CharBefore(const WideString& S, size_t Pos) {
  // With Pos = 3 in a string of one letter followed by a surrogate pair the answer is 2. A lone
  // half, or a low half without its high half before it, counts as 1, so a deletion can still move
  // past it.
  if (Pos == 0) return 0;
  if (Pos >= 2 && IsLowSurrogate(S[Pos - 1]) && IsHighSurrogate(S[Pos - 2])) return 2;
  return 1;
}

}  // namespace

// ---- items -------------------------------------------------------------------------------------
int TZNCustomComboBoxStrings::Count() {
  return ComboBox->HandleAllocated() ? static_cast<int>(SendMessageW(ComboBox->Handle(), CB_GETCOUNT, 0, 0)) : 0;
}

WideString TZNCustomComboBoxStrings::Get(int Index) { return ComboItemText(ComboBox->Handle(), Index); }

TObject* TZNCustomComboBoxStrings::GetObject(int Index) {
  const LRESULT d = SendMessageW(ComboBox->Handle(), CB_GETITEMDATA, static_cast<WPARAM>(Index), 0);
  // -1 is a stored value as well as the error: only an index outside the
  // list is an error.
  if (d == CB_ERR && (Index < 0 || Index >= Count())) TList::Error(Index);
  return reinterpret_cast<TObject*>(d);
}

void TZNCustomComboBoxStrings::PutObject(int Index, TObject* Object) {
  SendMessageW(ComboBox->Handle(), CB_SETITEMDATA, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(Object));
}

// Resetting the list also empties the edit field, so the text is read first and put back
// afterwards. Without a window there is nothing to reset.
void TZNCustomComboBoxStrings::Clear() {
  if (!ComboBox->HandleAllocated()) return;
  const WideString text = ComboBox->Text();
  SendMessageW(ComboBox->Handle(), CB_RESETCONTENT, 0, 0);
  ComboBox->SetText(text);
  ComboBox->Update();
}

void TZNCustomComboBoxStrings::Delete(int Index) {
  SendMessageW(ComboBox->Handle(), CB_DELETESTRING, static_cast<WPARAM>(Index), 0);
}

// Starting at -1 searches the whole list from the top. The system's comparison ignores case, so
// "abc" finds "ABC"; every negative answer becomes -1.
int TZNCustomComboBoxStrings::IndexOf(const WideString& S) {
  const LRESULT r = SendMessageW(ComboBox->Handle(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(S.c_str()));
  return r < 0 ? -1 : static_cast<int>(r);
}

// Switches painting off for the length of a batch of changes. The refresh at the end is needed
// because nothing drawn in between reached the screen.
void TZNCustomComboBoxStrings::SetUpdateState(bool Updating) {
  if (!ComboBox->HandleAllocated()) return;
  SendMessageW(ComboBox->Handle(), WM_SETREDRAW, !Updating, 0);
  if (!Updating) ComboBox->Refresh();
}

// Returns the place the item really got, which in a sorted combo need not be the end. Both system
// failures, error and out of space, are negative and raise the same exception.
int TZNComboBoxStrings::Add(const WideString& S) {
  const LRESULT r = SendMessageW(ComboBox->Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(S.c_str()));
  if (r < 0) throw EOutOfResources(u"Unable to insert a line");
  return static_cast<int>(r);
}

// Unlike Add, the system's insert message puts the string exactly at Index, even in a combo with
// the sort style.
void TZNComboBoxStrings::Insert(int Index, const WideString& S) {
  if (SendMessageW(ComboBox->Handle(), CB_INSERTSTRING, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(S.c_str())) < 0)
    throw EOutOfResources(u"Unable to insert a line");
}

// ---- TZNCustomCombo ----------------------------------------------------------------------------
TZNCustomCombo::TZNCustomCombo(TComponent* AOwner) : TCustomListControl(AOwner) {
  FControlStyle = csCaptureMouse | csSetCaption | csDoubleClicks | csReplicatable;
  FWidth = 145;
  FHeight = 25;
  FTabStop = true;
  FParentColor = false;
  FColor = clWindow;
}

// Runs in two phases: first the original procedures go back into children that still exist, then
// the thunks are freed. In the other order a living child could call into freed memory. After a
// normal DestroyWnd the handles are null and only the thunks remain to be freed.
TZNCustomCombo::~TZNCustomCombo() {
  // The children must not reach this object once it is gone.
  if (FEditHandle && FDefEditProc && IsWindow(FEditHandle))
    SetWindowLongPtrW(FEditHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FDefEditProc));
  if (FListHandle && FDefListProc && IsWindow(FListHandle))
    SetWindowLongPtrW(FListHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FDefListProc));
  if (FEditInstance) fotwin::FreeObjectInstance(FEditInstance);
  if (FListInstance) fotwin::FreeObjectInstance(FListInstance);
}

// A negative length is taken as 0, which sets no limit of its own and leaves the system's maximum.
// The value is kept in FMaxLength because CreateWnd has to send it again to each new window.
void TZNCustomCombo::SetMaxLength(int Value) {
  if (Value < 0) Value = 0;
  FMaxLength = Value;
  if (HandleAllocated()) SendMessageW(FHandle, CB_LIMITTEXT, static_cast<WPARAM>(Value), 0);
}

// Heights of zero or less are ignored. The new height takes effect through a new window, as the
// item height is sent while the window is being set up.
void TZNCustomCombo::SetItemHeight(int Value) {
  if (Value <= 0) return;
  FItemHeight = Value;
  RecreateWnd();
}

bool TZNCustomCombo::DroppedDown() {
  return HandleAllocated() && SendMessageW(FHandle, CB_GETDROPPEDSTATE, 0, 0) != 0;
}

void TZNCustomCombo::SetDroppedDown(bool Value) {
  SendMessageW(Handle(), CB_SHOWDROPDOWN, Value ? TRUE : FALSE, 0);
  ::InvalidateRect(FHandle, nullptr, TRUE);
}

int TZNCustomCombo::SelStart() {
  DWORD start = 0;
  SendMessageW(Handle(), CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), 0);
  return static_cast<int>(start);
}

// Start and end are the same position, so this moves the caret and drops any selection.
void TZNCustomCombo::SetSelStart(int Value) {
  SendMessageW(Handle(), CB_SETEDITSEL, 0, MAKELONG(Value, Value));
}

int TZNCustomCombo::SelLength() {
  DWORD start = 0, end = 0;
  SendMessageW(Handle(), CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return static_cast<int>(end) - static_cast<int>(start);
}

// Keeps the start and moves the end: start 3 with Value 4 selects positions 3 to 7. Both ends
// travel as 16-bit halves of one LPARAM, so positions must fit in a word.
void TZNCustomCombo::SetSelLength(int Value) {
  DWORD start = 0;
  SendMessageW(Handle(), CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), 0);
  SendMessageW(FHandle, CB_SETEDITSEL, 0, MAKELONG(start, start + Value));
}

// The focus may sit in the edit or list child instead of the combo window; all three count as this
// control having it.
bool TZNCustomCombo::Focused() {
  const HWND f = GetFocus();
  return f && (f == FHandle || f == FEditHandle || f == FListHandle);
}

// While the form is being read the answer is the remembered index, since the items may not be in
// the list yet. Without a window it is -1, the same as no selection.
int TZNCustomCombo::ItemIndex() {
  if (HasState(csLoading)) return FItemIndexLoading;
  return HandleAllocated() ? static_cast<int>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0)) : -1;
}

// During loading the index is only remembered, and Loaded applies it later. Afterwards a message
// goes out only when the selection really changes. CB_SETCURSEL sends no CBN_SELCHANGE, so
// OnSelect does not fire from here.
void TZNCustomCombo::SetItemIndex(int Value) {
  if (HasState(csLoading)) {
    FItemIndexLoading = Value;
    return;
  }
  if (ItemIndex() != Value) SendMessageW(Handle(), CB_SETCURSEL, static_cast<WPARAM>(Value), 0);
}

void TZNCustomCombo::AddItem(const WideString& Item, TObject* AObject) { FItems->AddObject(Item, AObject); }

// The text must be emptied first: clearing the items saves and restores the current text and would
// otherwise bring the old one back. Dropping FSaveIndex keeps a selection of the removed items
// from being restored.
void TZNCustomCombo::Clear() {
  SetText(u"");
  FItems->Clear();
  FSaveIndex = -1;
}

void TZNCustomCombo::ClearSelection() { SetItemIndex(-1); }

void TZNCustomCombo::CopySelection(TCustomListControl* Destination) {
  const int i = ItemIndex();
  if (i >= 0 && Destination) Destination->AddItem(FItems->Get(i), FItems->GetObject(i));
}

void TZNCustomCombo::DeleteSelected() {
  const int i = ItemIndex();
  if (i >= 0) FItems->Delete(i);
}

// An end of 0xFFFF is -1 as a signed word, which the system takes as the end of the text.
void TZNCustomCombo::SelectAll() { SendMessageW(Handle(), CB_SETEDITSEL, 0, MAKELONG(0, 0xFFFF)); }

// Builds on the system class, so the window keeps the native combo behaviour. CBS_HASSTRINGS makes
// the system store the strings in the owner-drawn styles too; without it the item texts could not
// be read back.
void TZNCustomCombo::CreateParams(TCreateParams& Params) {
  TCustomListControl::CreateParams(Params);
  CreateSubClass(Params, u"COMBOBOX");
  Params.Style |= WS_VSCROLL | CBS_HASSTRINGS | CBS_AUTOHSCROLL | WS_CLIPCHILDREN;
}

// Finds and subclasses the children of the new window. FEditHandle stays null for styles without
// an edit child, and other methods test for that. The thunk is made once and reused by later
// windows, while the original procedure is read anew for each edit.
void TZNCustomCombo::CreateWnd() {
  TCustomListControl::CreateWnd();
  SendMessageW(FHandle, CB_LIMITTEXT, static_cast<WPARAM>(FMaxLength), 0);
  FDropHandle = FHandle;
  FEditHandle = GetDlgItem(FHandle, COMBO_EDIT_ID);
  if (FEditHandle) {
    if (!FEditInstance) FEditInstance = fotwin::MakeObjectInstance([this](TMessage& M) { EditWndProc(M); });
    // The old procedure must be saved before the next line replaces it, since EditWndProc ends in
    // a call to it.
    FDefEditProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(FEditHandle, GWLP_WNDPROC));
    SetWindowLongPtrW(FEditHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FEditInstance));
    SendMessageW(FEditHandle, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
  }
  // The simple style's list is a child that the creation announced already.
  if (HWND list = GetDlgItem(FHandle, COMBO_LIST_ID)) SubclassList(list);
}

// Undoes the subclassing while the children still exist, then clears handles and procedures. The
// cleared FDefListProc is what lets SubclassList accept the next window's list.
void TZNCustomCombo::DestroyWnd() {
  if (FEditHandle && FDefEditProc && IsWindow(FEditHandle))
    SetWindowLongPtrW(FEditHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FDefEditProc));
  if (FListHandle && FDefListProc && IsWindow(FListHandle))
    SetWindowLongPtrW(FListHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FDefListProc));
  FEditHandle = FListHandle = FDropHandle = nullptr;
  FDefEditProc = FDefListProc = nullptr;
  TCustomListControl::DestroyWnd();
}

void TZNCustomCombo::SubclassList(HWND List) {
  // Subclassing twice would save our own thunk as the original procedure, and ListWndProc would
  // then call itself without end. The handle alone does not prove the work is done:
  // WM_PARENTNOTIFY sets FListHandle before ListCreated comes here, so the saved procedure is
  // tested as well.
  if (FListHandle == List && FDefListProc) return;  // one subclassing per list
  FListHandle = List;
  if (!FListInstance) FListInstance = fotwin::MakeObjectInstance([this](TMessage& M) { ListWndProc(M); });
  FDefListProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(List, GWLP_WNDPROC));
  SetWindowLongPtrW(List, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FListInstance));
}

void TZNCustomCombo::ListCreated() { SubclassList(FListHandle); }

// Applies the index held back by SetItemIndex; -1 means there is nothing to apply. The inherited
// call comes first, because SetItemIndex would only store the value again while csLoading is set.
void TZNCustomCombo::Loaded() {
  TCustomListControl::Loaded();
  if (FItemIndexLoading != -1) {
    const int i = FItemIndexLoading;
    FItemIndexLoading = -1;
    SetItemIndex(i);
  }
}

// Sizes the list for at most FDropDownCount rows and at least one. With 20 items, a limit of 8,
// rows of 16 and a control height of 25 the height is 16 * 8 + 25 + 2 = 155; an empty list gets 16
// + 27 = 43. While FDroppingDown is set, WndProc hands WM_SIZE straight to the default handler, so
// this height is not handled as a resize of the control.
void TZNCustomCombo::AdjustDropDown() {
  int count = std::min(GetItemCount(), FDropDownCount);
  if (count < 1) count = 1;
  FDroppingDown = true;
  try {
    // The system takes the list's room from the height it is given; the
    // window keeps its own.  No hide and show around it: hiding the combo
    // would take the focus from it.
    SetWindowPos(FDropHandle, nullptr, 0, 0, FWidth, GetItemHt() * count + FHeight + 2,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  } catch (...) {
    FDroppingDown = false;
    throw;
  }
  FDroppingDown = false;
}

void TZNCustomCombo::Change() {
  if (OnChange) OnChange(this);
}

// OnChange is the fallback: a pick from the list raises OnSelect when it is assigned and OnChange
// otherwise, not both.
void TZNCustomCombo::Select() {
  if (OnSelect) OnSelect(this);
  else Change();
}

void TZNCustomCombo::DropDown() {
  if (OnDropDown) OnDropDown(this);
}

void TZNCustomCombo::CloseUp() {
  if (OnCloseUp) OnCloseUp(this);
}

// Returns true when the key is used up and must not reach the window. The inherited handling has
// first say, then KeyPressed, which may set Key to 0 after completing the text. Enter and Esc
// close an open list and are swallowed; with the list closed they pass on.
bool TZNCustomCombo::DoKeyPress(WideChar& Key) {
  if (TCustomListControl::DoKeyPress(Key)) return true;
  KeyPressed(Key);
  if (Key == 0) return true;
  if ((Key == u'\r' || Key == 27) && DroppedDown()) {
    SetDroppedDown(false);
    Key = 0;
    return true;
  }
  return false;
}

void TZNCustomCombo::EditWndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_SETFONT:
      // The default handler runs first because the edit may choose new margins to fit the font;
      // the zero margins have to be set after that.
      Message.Result = CallWindowProcW(FDefEditProc, FEditHandle, Message.Msg, Message.WParam, Message.LParam);
      SendMessageW(FEditHandle, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
      return;
    case WM_MOUSEMOVE: {
      // Hot tracking follows the pointer over the edit too.
      POINT p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
      // The position is relative to the edit and must be moved into the combo's coordinates, or
      // the button hit test would compare different origins. The edit still gets its own message
      // afterwards.
      MapWindowPoints(FEditHandle, FHandle, &p, 1);
      Perform(WM_MOUSEMOVE, Message.WParam, MAKELONG(p.x, p.y));
      break;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // With automatic dragging the press starts a drag and never reaches the edit, so it neither
      // places the caret nor selects text.
      if (FDragMode == dmAutomatic && !HasState(csDesigning)) {
        BeginDrag(false);
        return;
      }
      break;
    default:
      break;
  }
  ComboWndProc(Message, FEditHandle, FDefEditProc);
}

void TZNCustomCombo::ListWndProc(TMessage& Message) { ComboWndProc(Message, FListHandle, FDefListProc); }

// Shared by both children. A return means the message is finished and the child's original
// procedure does not see it; a break lets it run on to CallWindowProcW at the end, with any change
// made to WParam.
void TZNCustomCombo::ComboWndProc(TMessage& Message, HWND ComboWnd, WNDPROC ComboProc) {
  TCustomForm* form = ParentForm();
  switch (Message.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (form && form->Perform(CM_CHILDKEY, Message.WParam, reinterpret_cast<LPARAM>(this))) return;
      // The edit's keys go through the combo's key handling (Tab, Enter and
      // Esc to the form, OnKeyDown).
      if (ComboWnd == FEditHandle && Perform(Message.Msg == WM_KEYDOWN ? CN_KEYDOWN : CN_SYSKEYDOWN, Message.WParam,
                                             Message.LParam))
        return;
      break;
    case WM_KEYUP: {
      WORD key = static_cast<WORD>(Message.WParam);
      if (OnKeyUp) OnKeyUp(this, key, KeyboardStateToShiftState());
      if (key == 0) return;
      break;
    }
    case WM_CHAR: {
      WideChar ch = static_cast<WideChar>(Message.WParam);
      if (DoKeyPress(ch)) return;
      // A key handler may have replaced the character, so the child has to receive the changed
      // one.
      Message.WParam = ch;
      break;
    }
    case WM_SYSCOMMAND:
      Message.Result = Perform(Message.Msg, Message.WParam, Message.LParam);
      return;
    case WM_SETFOCUS:
      if (form && form != static_cast<TControl*>(this)) form->SetFocusedControl(this);
      break;
    case WM_NCHITTEST:
      // In the designer the child lets hits fall through, so a click selects the combo as a whole.
      if (HasState(csDesigning)) {
        Message.Result = HTTRANSPARENT;
        return;
      }
      break;
    case WM_GETDLGCODE:
      // With the list open, Tab, Enter and Esc must come here as keys; otherwise dialog navigation
      // would take them before DoKeyPress could close the list.
      if (DroppedDown()) {
        Message.Result = DLGC_WANTALLKEYS;
        return;
      }
      break;
    case WM_MOUSEMOVE:
      if (Application) Application->HintMouseMessage(this, Message);
      break;
    case WM_RBUTTONUP: {
      // A pop-up menu up the parent chain hears the release in the combo's
      // coordinates.
      bool menu = false;
      for (TControl* c = this; c; c = c->Parent())
        if (c->PopupMenu()) menu = true;
      if (menu) {
        POINT p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
        MapWindowPoints(ComboWnd, FHandle, &p, 1);
        Message.Result = Perform(WM_RBUTTONUP, Message.WParam, MAKELONG(p.x, p.y));
        return;
      }
      break;
    }
    default:
      // Keyboard notifications sent back to a child belong to the combo, which holds the key
      // handling, so they are passed on and their result returned.
      if (Message.Msg >= CN_KEYDOWN && Message.Msg <= CN_BASE + WM_SYSCHAR) {
        Message.Result = Perform(Message.Msg, Message.WParam, Message.LParam);
        return;
      }
      break;
  }
  Message.Result = CallWindowProcW(ComboProc, ComboWnd, Message.Msg, Message.WParam, Message.LParam);
  // Raised only after the child has handled the double click, so its own selection is already in
  // place.
  if (Message.Msg == WM_LBUTTONDBLCLK && (FControlStyle & csDoubleClicks)) DblClick();
}

// Handles what the combo window itself receives, both messages from its children and notifications
// reflected by the parent. Cases that return early keep the message from the inherited handling.
void TZNCustomCombo::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
      // The system combo hands them to the parent, which reflects them back.
      DefaultHandler(Message);
      return;
    case WM_GETDLGCODE:
      TCustomListControl::WndProc(Message);
      if (DroppedDown()) Message.Result |= DLGC_WANTALLKEYS;
      return;
    case WM_PARENTNOTIFY:
      // The list is announced while the combo is still being created. Storing the handle first
      // matters, because ListCreated and its overrides take no argument and read FListHandle.
      if (LOWORD(Message.WParam) == WM_CREATE && HIWORD(Message.WParam) == COMBO_LIST_ID) {
        FListHandle = reinterpret_cast<HWND>(Message.LParam);
        ListCreated();
      }
      DefaultHandler(Message);
      return;
    // The list paints its background with the returned brush. The brush stays the control's own,
    // and the text colours are set on the DC to match it.
    case WM_CTLCOLORLISTBOX: {
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      SetTextColor(dc, ColorToRGB(FFont->Color()));
      SetBkColor(dc, ColorToRGB(Brush()->Color()));
      Message.Result = reinterpret_cast<LRESULT>(Brush()->Handle());
      return;
    }
    case WM_SIZE:
      if (FDroppingDown) {
        DefaultHandler(Message);
        return;
      }
      break;
    case WM_CHAR: {
      WideChar ch = static_cast<WideChar>(Message.WParam);
      if (DoKeyPress(ch)) return;
      Message.WParam = ch;
      DefaultHandler(Message);
      return;
    }
    case CM_CANCELMODE:
      // The cancel carries the control that caused it. The list closes for any other control but
      // stays open when the combo itself is the cause.
      if (reinterpret_cast<TControl*>(Message.LParam) != this) Perform(CB_SHOWDROPDOWN, FALSE, 0);
      return;
    case CM_CTL3DCHANGED:
      RecreateWnd();
      return;
    case CN_COMMAND:
      switch (HIWORD(Message.WParam)) {
        case CBN_SELCHANGE: {
          const int i = ItemIndex();
          // The text is set before the events, so handlers already see the chosen item. Click
          // comes before Select.
          if (i >= 0) SetText(FItems->Get(i));
          ChoseItem();
          Click();
          Select();
          return;
        }
        case CBN_DBLCLK:
          DblClick();
          return;
        case CBN_EDITCHANGE:
          Change();
          return;
        case CBN_DROPDOWN: {
          // The OnDropDown handler may move the focus, for instance by showing a dialog. The flag
          // is cleared before the call and set by the two focus notifications below, so afterwards
          // it tells whether that happened.
          FFocusChanged = false;
          DropDown();
          AdjustDropDown();
          if (FFocusChanged) {
            // Posted, not sent, so that the system finishes opening the list before it is
            // cancelled. The list is closed as well only if the focus did not come back.
            PostMessageW(FHandle, WM_CANCELMODE, 0, 0);
            if (!FIsFocused) PostMessageW(FHandle, CB_SHOWDROPDOWN, FALSE, 0);
          }
          return;
        }
        case CBN_CLOSEUP:
          CloseUp();
          return;
        case CBN_SETFOCUS:
          FIsFocused = true;
          FFocusChanged = true;
          return;
        case CBN_KILLFOCUS:
          FIsFocused = false;
          FFocusChanged = true;
          return;
        default:
          return;
      }
    default:
      break;
  }
  TCustomListControl::WndProc(Message);
}

// ---- TZNCustomComboBox -------------------------------------------------------------------------
TZNCustomComboBox::TZNCustomComboBox(TComponent* AOwner) : TZNCustomCombo(AOwner) {
  FItems = std::make_unique<TZNComboBoxStrings>(this);
  FScrollBars = new TSkinScrollBar(this, SkinEngine);
  FScrollBars->SetTimerRegion(false);
  FCanvas.SetControl(this);
  SetCtl3D(false);
  SetParentCtl3D(false);
  LoadSkin();
}

TZNCustomComboBox::~TZNCustomComboBox() = default;

// Looks the skin item up again and takes over its settings; it runs at construction, on a new name
// and on WM_SKINCHANGED. With no engine or no matching item FSkinItem is null, and WM_PAINT then
// goes the ordinary way.
void TZNCustomComboBox::LoadSkin() {
  FSkinItem = SkinEngine ? SkinEngine->GetItem(FSkinName) : nullptr;
  FButtonPartFirst = false;
  TSkinItemPart* p = FSkinItem ? FSkinItem->EditFramePart(FButtonPartFirst) : nullptr;
  if (p) {
    SetTransparent(p->TransparentMode != 0);
    p->ApplyToControl(this);
  }
  FBorderColor = FSkinItem ? static_cast<TColor>(FSkinItem->GetColor(u"BorderColor", 0, SkinClNone)) : clNone;
  if (FSkinItem) SetDoubleBuffered(true);
  Invalidate();
}

void TZNCustomComboBox::SetSkinName(const WideString& Value) {
  FSkinName = Value;
  LoadSkin();
}

void TZNCustomComboBox::SetCharCase(TEditCharCase Value) {
  if (FCharCase == Value) return;
  FCharCase = Value;
  RecreateWnd();
}

void TZNCustomComboBox::SetSorted(bool Value) {
  if (FSorted == Value) return;
  FSorted = Value;
  RecreateWnd();
}

// Every style but the simple one has a fixed height, since the simple style shows its list inside
// the control. Styles are given at window creation, so this setter, like the ones around it, needs
// a new window.
void TZNCustomComboBox::SetStyle(TComboBoxStyle Value) {
  FStyle = Value;
  if (Value == csSimple) FControlStyle &= ~csFixedHeight;
  else FControlStyle |= csFixedHeight;
  RecreateWnd();
}

void TZNCustomComboBox::SetBorderStyle(TBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  RecreateWnd();
}

void TZNCustomComboBox::SetNoIntegralHeight(bool Value) {
  if (FNoIntegralHeight == Value) return;
  FNoIntegralHeight = Value;
  RecreateWnd();
}

void TZNCustomComboBox::SetEnableResizing(bool Value) {
  if (FEnableResizing == Value) return;
  FEnableResizing = Value;
  FScrollBars->SizeGrip = Value;
  RecreateWnd();
}

// The control style flag has to follow the property. With a skin the control is also double
// buffered, so the parent's background and the skin drawn over it do not flicker.
void TZNCustomComboBox::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  FControlStyle = TransparentStyle(FControlStyle, Value);
  if (Value && FSkinItem) SetDoubleBuffered(true);
  Invalidate();
}

int TZNCustomComboBox::GetItemCount() { return FItems->Count(); }

// Owner-drawn styles use the height set by the program, as does a control without a window; the
// other styles ask the system, whose row height follows the font.
int TZNCustomComboBox::GetItemHt() {
  if (FStyle == csOwnerDrawFixed || FStyle == csOwnerDrawVariable || !HandleAllocated()) return FItemHeight;
  return static_cast<int>(SendMessageW(FHandle, CB_GETITEMHEIGHT, 0, 0));
}

void TZNCustomComboBox::CreateParams(TCreateParams& Params) {
  TZNCustomCombo::CreateParams(Params);
  // Indexed directly by FStyle, so the rows must stay in the order of the TComboBoxStyle values,
  // and a new style needs a row here.
  static const DWORD Styles[] = {CBS_DROPDOWN, CBS_SIMPLE, CBS_DROPDOWNLIST, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED,
                                 CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE};
  Params.Style |= Styles[FStyle];
  if (FSorted) Params.Style |= CBS_SORT;
  if (FCharCase == ecUpperCase) Params.Style |= CBS_UPPERCASE;
  if (FCharCase == ecLowerCase) Params.Style |= CBS_LOWERCASE;
  if (FNoIntegralHeight) Params.Style |= CBS_NOINTEGRALHEIGHT;
  // A list the user can resize must accept heights that cut a row, hence no integral height.
  if (FEnableResizing) Params.Style |= CBS_NOINTEGRALHEIGHT | CBS_DISABLENOSCROLL;
}

void TZNCustomComboBox::CreateWnd() {
  TZNCustomCombo::CreateWnd();
  if (FStyle == csOwnerDrawFixed || FStyle == csOwnerDrawVariable) {
    SendMessageW(FHandle, CB_SETITEMHEIGHT, 0, FItemHeight);
    // The selection field is measured while the window is made, before the
    // measure can reach this control: it takes the item height here.
    if (FStyle == csOwnerDrawFixed) SendMessageW(FHandle, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), FItemHeight);
  }
  if (FSavedItems) {
    // Moved into a local first, so the member is empty again even if assigning the items throws.
    std::unique_ptr<TWideStringList> saved = std::move(FSavedItems);
    FItems->Assign(*saved);
    // The index is held inside the list: a saved 5 with only 3 items becomes 2, and with no items
    // it becomes -1. It must follow the assignment, as an index means nothing in an empty list.
    if (FSaveIndex != -1) SetItemIndex(std::min(FSaveIndex, FItems->Count() - 1));
    FSaveIndex = -1;
  }
}

void TZNCustomComboBox::DestroyWnd() {
  // Items and the selection survive a new window.
  if (FHandle && (FControlState & csRecreating)) {
    FSavedItems = std::make_unique<TWideStringList>();
    FItems->GetLines(*FSavedItems);
    FSaveIndex = ItemIndex();
  }
  TZNCustomCombo::DestroyWnd();
}

// The scroll bars are attached before the inherited subclassing, so whatever procedure the list
// has after that becomes FDefListProc. SizeGrip is set again for every new list.
void TZNCustomComboBox::ListCreated() {
  FScrollBars->AttachWindow(FListHandle, true);
  FScrollBars->SizeGrip = FEnableResizing;
  TZNCustomCombo::ListCreated();
}

// Gives the button in client coordinates, or in screen coordinates for non-client mouse messages.
// With a client width of 145, an edge of 2 and a bar of 17 the button runs from 145 - 17 - 2 = 126
// to 143, which is 17 wide.
TRect TZNCustomComboBox::ButtonRect(bool NonClient) {
  TRect r = ClientRect();
  if (NonClient && HandleAllocated()) {
    RECT w;
    GetWindowRect(FHandle, &w);
    r = TRect(w);
  }
  const int edge = GetSystemMetrics(SM_CXEDGE), bar = GetSystemMetrics(SM_CXHSCROLL);
  const int width = ClientWidth();
  r.Left = r.Left + width - bar;
  r.Top += edge;
  r.Bottom -= edge;
  r.Left -= edge;
  r.Right -= edge;
  return r;
}

// Leaves out the edges and the button. With the same metrics and width 145 the right side is 145 -
// 2 - 17 = 126, exactly where ButtonRect begins.
TRect TZNCustomComboBox::TextRect() {
  TRect r = ClientRect();
  r.Left += GetSystemMetrics(SM_CXEDGE);
  r.Right -= GetSystemMetrics(SM_CXEDGE);
  r.Top += GetSystemMetrics(SM_CYEDGE);
  r.Bottom -= GetSystemMetrics(SM_CYEDGE);
  r.Right -= GetSystemMetrics(SM_CXHSCROLL);
  return r;
}

// Without a skin state a plain rectangle is drawn. When there is no single border the pen takes
// the fill colour, so the outline disappears into the background.
void TZNCustomComboBox::DrawFrame(TCanvas* Canvas, const TRect& R) {
  TSkinItemState* frame = FSkinItem ? FSkinItem->SelectPartState(FramePartId(), FEnabled, DroppedDown(), FHot) : nullptr;
  if (frame) {
    frame->Draw(Canvas, R, 0, nullptr, false, false);
    return;
  }
  Canvas->Pen()->SetColor(FBorderStyle == bsSingle ? FBorderColor : FColor);
  Canvas->Brush()->SetStyle(bsSolid);
  Canvas->Brush()->SetColor(FColor);
  Canvas->Rectangle(R);
}

// The DC belongs to the caller and is lent to FCanvas only for this call; it is detached on the
// error path too, so the canvas never keeps a stale handle.
void TZNCustomComboBox::PaintWindow(HDC DC) {
  FCanvas.SetHandle(DC);
  FCanvas.Font()->Assign(Font());
  try {
    PaintSkin(&FCanvas);
  } catch (...) {
    FCanvas.SetHandle(nullptr);
    throw;
  }
  FCanvas.SetHandle(nullptr);
}

// Paints from back to front: frame, button, arrow, then the selection field. How the field is
// filled depends on the style, because the edit child, this method or the item drawing code may
// own the text.
void TZNCustomComboBox::PaintSkin(TCanvas* C) {
  const TRect client = ClientRect();
  const bool dropped = DroppedDown();
  DrawFrame(C, client);
  if (FStyle != csSimple) {
    const TRect b = ButtonRect();
    if (RectVisible(C->Handle(), &static_cast<const RECT&>(RECT(b)))) {
      if (TSkinItemState* back = FSkinItem->SelectPartState(ButtonPartId(), FEnabled, dropped, FHot))
        back->Draw(C, b, 0, nullptr, false, false);
      if (TSkinItemState* arrow = FSkinItem->SelectPartState(ArrowPartId(), FEnabled, dropped, FHot)) {
        const int w = arrow->GetWidth(), h = arrow->GetHeight();
        // Centres the arrow in the button: a 7 pixel arrow in a 17 pixel button starts (17 - 7) /
        // 2 = 5 pixels from its left side.
        const int l = b.Left + (b.Width() - w) / 2, t = b.Top + (b.Height() - h) / 2;
        arrow->Draw(C, Bounds(l, t, w, h), 0, nullptr, false, false);
      }
    }
  }
  TRect r = TextRect();
  switch (FStyle) {
    case csDropDown:
      break;  // the edit child paints the text
    case csDropDownList: {
      C->Font()->Assign(Font());
      C->Brush()->SetStyle(bsClear);
      const WideString text = Text();
      TRect t(r.Left + 1, r.Top, r.Right, r.Bottom);
      C->DrawText(t, text, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
      if (Focused() && !text.empty()) {
        C->Brush()->SetStyle(bsSolid);
        C->Brush()->SetColor(clBtnFace);
        C->DrawFocusRect(r);
      }
      break;
    }
    default: {
      r.Left += 1;
      r.Top += 1;
      if (FSkinItem) C->Brush()->SetStyle(bsClear);
      // The field is drawn by the same code as the list rows: a draw request is made up here and
      // sent to the parent, which reflects it back as CN_DRAWITEM. With nothing selected itemID is
      // -1 cast to UINT, and the handler casts it back to a negative index.
      DRAWITEMSTRUCT d{};
      d.CtlType = ODT_COMBOBOX;
      d.CtlID = static_cast<UINT>(GetDlgCtrlID(FHandle));
      d.itemID = static_cast<UINT>(ItemIndex());
      d.itemAction = ODA_DRAWENTIRE;
      d.itemState = FEnabled ? 0 : ODS_DISABLED;
      // The field is highlighted only while the list is closed; with the list open the highlight
      // belongs to the row in the list.
      if (Focused() && !dropped) d.itemState |= ODS_SELECTED | ODS_FOCUS;
      d.hwndItem = FHandle;
      d.hDC = C->Handle();
      d.rcItem = r;
      if (FListHandle && ItemIndex() >= 0)
        d.itemData = static_cast<ULONG_PTR>(SendMessageW(FListHandle, LB_GETITEMDATA, d.itemID, 0));
      const int saved = SaveDC(d.hDC);
      IntersectClipRect(d.hDC, r.Left, r.Top, r.Right, r.Bottom);
      // The CN_DRAWITEM handler borrows FCanvas and leaves it without a handle. After this call
      // the DC has to be reached through d.hDC, as the next step does, and not through the canvas.
      if (FParent) SendMessageW(FParent->Handle(), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
      RestoreDC(d.hDC, saved);
      break;
    }
  }
}

// FCanvas already holds the DC, font and colours set by CN_DRAWITEM. A handler replaces the
// default drawing completely. A negative Index stands for an empty selection field, which is
// filled but gets no text.
void TZNCustomComboBox::DrawItem(int Index, const TRect& Rect, TOwnerDrawState State) {
  TCanvas* c = &FCanvas;
  if (OnDrawItem) {
    OnDrawItem(this, Index, Rect, State);
    return;
  }
  c->FillRect(Rect);
  if (Index >= 0) c->TextOut(Rect.Left + 2, Rect.Top, FItems->Get(Index));
}

void TZNCustomComboBox::MeasureItem(int Index, int& Height) {
  if (OnMeasureItem) OnMeasureItem(this, Index, Height);
}

// Paints the combo's frame behind the edit's text, so the skin seems to run through the child. It
// applies only with a skin and the colour clNone; false tells the caller to use plain colours.
bool TZNCustomComboBox::EditOverSkin(TMessage& Message) {
  if (FColor != clNone || !FSkinItem) return false;
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  // The DC is the edit's, so the objects selected in it are remembered here and put back after the
  // canvas has drawn.
  HGDIOBJ font = GetCurrentObject(dc, OBJ_FONT), brush = GetCurrentObject(dc, OBJ_BRUSH),
          pen = GetCurrentObject(dc, OBJ_PEN);
  TCanvas c;
  c.SetHandle(dc);
  // The edit sits 3 pixels inside the combo: the frame is drawn from there.
  POINT old;
  // With this origin the combo's point (10, 8) lands on the edit's (7, 5), so the frame can be
  // drawn in the combo's own coordinates. The old origin is restored below.
  SetWindowOrgEx(dc, 3, 3, &old);
  const int saved = SaveDC(dc);
  const TRect t = TextRect();
  IntersectClipRect(dc, t.Left, t.Top, t.Right, t.Bottom);
  DrawFrame(&c, ClientRect());
  RestoreDC(dc, saved);
  SetWindowOrgEx(dc, old.x, old.y, nullptr);
  c.SetHandle(nullptr);
  SelectObject(dc, font);
  SelectObject(dc, brush);
  SelectObject(dc, pen);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ColorToRGB(FFont->Color()));
  // An empty brush and transparent text keep the edit from painting over the frame just drawn.
  Message.Result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
  return true;
}

// Repaints the button area only, and only on a change, because this runs on every mouse move.
void TZNCustomComboBox::SetHot(bool Value) {
  if (FHot == Value) return;
  FHot = Value;
  if (!HandleAllocated()) return;
  const RECT b = ButtonRect();
  ::InvalidateRect(FHandle, &b, TRUE);
}

void TZNCustomComboBox::KeyPressed(WideChar& Key) {
  if (FAutoComplete) KeyAutoComplete(Key);
}

// Completes the text from the items as the user types. Setting Key to 0 tells DoKeyPress that the
// key is used up; a key left alone goes on to the window. Styles with an edit start from its
// current text, the others collect keys in FFilter.
void TZNCustomComboBox::KeyAutoComplete(WideChar& Key) {
  const bool editStyle = FStyle == csDropDown || FStyle == csSimple;
  if (editStyle) {
    FFilter = Text();
  } else {
    const uint64_t now = GetTickCount64();
    // A pause of at least FAutoCompleteDelay milliseconds starts a new search word; quicker keys
    // extend the old one.
    if (now - FLastKeyTime >= FAutoCompleteDelay) FFilter.clear();
    FLastKeyTime = now;
  }
  if (Key == 27) return;
  if (Key == u'\t') {
    if (FAutoDropDown && DroppedDown()) SetDroppedDown(false);
    return;
  }
  if (Key == u'\b') {
    // Backspace is carried out here in full, so the window must not delete a second time. A
    // waiting high surrogate is dropped with it.
    Key = 0;
    FPendingHigh = 0;
    // Deletes the selected part only: "Berlin" with "rlin" selected becomes "Be" with the caret at
    // 2.
    if (editStyle && SelLength() > 0) {
      const int start = SelStart(), len = SelLength();
      WideString t = Text();
      t.erase(static_cast<size_t>(start), static_cast<size_t>(len));
      SetText(t);
      SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
      // Removing the list selection empties the edit, so the text has to be set again before the
      // caret is placed.
      SetText(t);
      SetSelStart(start);
    } else if (editStyle && !FFilter.empty()) {
      WideString t = Text();
      const size_t caret = static_cast<size_t>(std::min<int>(SelStart(), static_cast<int>(t.size())));
      // With no selection the character before the caret goes: "Berlin" with the caret at 3
      // becomes "Belin" with the caret at 2. At position 0 the length is 0 and nothing is removed.
      const size_t n = CharBefore(t, caret);
      t.erase(caret - n, n);
      SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
      SetText(t);
      SetSelStart(static_cast<int>(caret - n));
      FFilter = t;
    } else if (!FFilter.empty()) {
      // Without an edit only the collected search word gets shorter; the selected item stays.
      FFilter.erase(FFilter.size() - CharBefore(FFilter, FFilter.size()));
    }
    Change();
    return;
  }
  if (FAutoDropDown && !DroppedDown()) SetDroppedDown(true);
  // A selected tail is usually the completion offered last time and is about to be typed over.
  // With "Berlin" shown and "rlin" selected the base is "Be", so typing "r" searches for "Ber".
  const WideString base =
      editStyle && SelLength() > 0 ? FFilter.substr(0, static_cast<size_t>(SelStart())) : FFilter;
  if (IsHighSurrogate(Key)) {
    // The character is whole only with its low half: taken together when it
    // is queued already, else the high half waits for it.
    const HWND target = FEditHandle && GetFocus() == FEditHandle ? FEditHandle : FHandle;
    MSG next;
    if (PeekMessageW(&next, target, WM_CHAR, WM_CHAR, PM_NOREMOVE) && IsLowSurrogate(static_cast<WideChar>(next.wParam))) {
      // The low half is taken from the queue only after a match. Otherwise both halves stay where
      // they are and reach the window as ordinary input.
      if (AutoCompleteSelect(base + Key + static_cast<WideChar>(next.wParam))) {
        PeekMessageW(&next, target, WM_CHAR, WM_CHAR, PM_REMOVE);
        Key = 0;
      }
      return;
    }
    FPendingHigh = Key;
    if (!editStyle) Key = 0;  // the list's own search never sees half a character
    return;
  }
  WideString typed(1, Key);
  // In the list styles the high half was swallowed earlier, so it is put back in front here and
  // the search sees the whole character.
  if (IsLowSurrogate(Key) && FPendingHigh && !editStyle) typed.insert(typed.begin(), FPendingHigh);
  FPendingHigh = 0;
  // A match has already put the typed character into the text or the filter, so the key is
  // consumed. Without a match it goes on to the window.
  if (AutoCompleteSelect(base + typed)) Key = 0;
}

// Selects the first item that starts with Prefix and returns whether there was one. An empty
// prefix clears the selection, reports a change and returns false; a failed search leaves text and
// selection alone.
bool TZNCustomComboBox::AutoCompleteSelect(const WideString& Prefix) {
  if (Prefix.empty()) {
    SetItemIndex(-1);
    Change();
    return false;
  }
  const LRESULT found = SendMessageW(Handle(), CB_FINDSTRING, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(Prefix.c_str()));
  if (found < 0) return false;
  const int index = static_cast<int>(found);
  const WideString item = FItems->Get(index);
  // The search ignores case but this comparison does not: the list closes by itself only when the
  // typed text equals the item exactly.
  if (FAutoCloseUp && item == Prefix) SetDroppedDown(false);
  const int old = ItemIndex();
  // Must come before the text is set, because selecting an item writes that item's own text into
  // the edit.
  SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  if (FStyle == csDropDown || FStyle == csSimple) {
    // Keeps the user's spelling and adds the rest of the item: "be" with the item "Berlin" gives
    // "berlin", with the caret at 2 and the 4 added characters selected, so the next key replaces
    // them.
    const WideString text = Prefix + (item.size() > Prefix.size() ? item.substr(Prefix.size()) : WideString());
    SetText(text);
    SetSelStart(static_cast<int>(Prefix.size()));
    SetSelLength(static_cast<int>(text.size() - Prefix.size()));
  } else {
    FFilter = Prefix;
  }
  // Another letter that still leads to the same item raises no events.
  if (index != old) {
    Click();
    Select();
  }
  return true;
}

// Adds skin and mouse behaviour in front of the inherited handling. Where the order matters, the
// inherited WndProc is called inside the case and the extra work follows it.
void TZNCustomComboBox::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_PAINT:
      if (FSkinItem) {
        // The flag marks the control as painting itself and must last only for this message, so it
        // is cleared on the error path as well.
        FControlState |= csCustomPaint;
        try {
          TZNCustomCombo::WndProc(Message);
        } catch (...) {
          FControlState &= ~csCustomPaint;
          throw;
        }
        FControlState &= ~csCustomPaint;
        return;
      }
      break;
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      // Equal parameters mark an erase into the memory bitmap of double buffering. A
      // double-buffered control draws the parent's background only there, as drawing it on the
      // screen too would be wasted and could flicker.
      const bool forBuffer = Message.WParam == static_cast<WPARAM>(Message.LParam);
      if (FTransparent && (!FDoubleBuffered || forBuffer)) DrawParentBackground(this, dc);
      if (FSkinItem && FSkinItem->SelectPartState(2, FEnabled, false, false)) {
        Message.Result = 1;
        return;
      }
      if (FStyle == csSimple) {
        if (FParent) {
          RECT r = ClientRect();
          FillRect(dc, &r, FParent->Brush()->Handle());
        }
        Message.Result = 1;
        return;
      }
      if (FTransparent) {
        Message.Result = 1;
        return;
      }
      break;
    }
    case WM_CTLCOLOREDIT:
    // A disabled or read-only edit asks with the static message, so both are answered alike.
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(Message.LParam) == FEditHandle && EditOverSkin(Message)) return;
      {
        HDC dc = reinterpret_cast<HDC>(Message.WParam);
        SetTextColor(dc, ColorToRGB(FFont->Color()));
        SetBkColor(dc, ColorToRGB(Brush()->Color()));
        Message.Result = reinterpret_cast<LRESULT>(Brush()->Handle());
      }
      return;
    case CN_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam);
      TOwnerDrawState state = OwnerDrawState(d->itemState);
      FCanvas.SetHandle(d->hDC);
      FCanvas.Font()->Assign(Font());
      FCanvas.Brush()->Assign(Brush());
      const int index = static_cast<int>(d->itemID);
      // The index test keeps an empty selection field from being shown highlighted.
      if (index >= 0 && (state & odSelected)) {
        FCanvas.Brush()->SetColor(clHighlight);
        FCanvas.Font()->SetColor(clHighlightText);
      }
      try {
        DrawItem(index, TRect(d->rcItem), state);
        if (index >= 0 && (state & odFocused)) FCanvas.DrawFocusRect(TRect(d->rcItem));
      } catch (...) {
        FCanvas.SetHandle(nullptr);
        throw;
      }
      FCanvas.SetHandle(nullptr);
      Message.Result = 1;
      return;
    }
    case CN_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(Message.LParam);
      m->itemHeight = static_cast<UINT>(FItemHeight);
      // Only the variable style asks for each item's height; FItemHeight is the starting value, so
      // it stands if no handler changes it.
      if (FStyle == csOwnerDrawVariable) {
        int h = FItemHeight;
        MeasureItem(static_cast<int>(m->itemID), h);
        m->itemHeight = static_cast<UINT>(h);
      }
      Message.Result = 1;
      return;
    }
    case WM_MOUSEMOVE:
      SetHot(ButtonRect().Contains(PointOf(Message.LParam)));
      break;
    case WM_NCMOUSEMOVE: {
      // Non-client mouse messages carry screen coordinates, so the button is taken in screen
      // coordinates too.
      const bool hot = ButtonRect(true).Contains(TPoint(GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)));
      SetHot(hot);
      if (hot) {
        // Leaving the non-client area is reported only on request, and each request is good for
        // one report. Without it the button would stay hot after the pointer has gone.
        TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_NONCLIENT, FHandle, HOVER_DEFAULT};
        TrackMouseEvent(&t);
      }
      break;
    }
    case WM_NCMOUSELEAVE:
    case CM_MOUSELEAVE:
      SetHot(false);
      break;
    case WM_SETFOCUS:
      TZNCustomCombo::WndProc(Message);
      // Focused() is asked after the inherited handling, and the repaint brings the focus mark
      // into the selection field.
      if (Focused()) Invalidate();
      return;
    case WM_KILLFOCUS:
      TZNCustomCombo::WndProc(Message);
      if (!ThemeServices().ThemesEnabled()) Invalidate();
      return;
    case WM_LBUTTONDOWN:
      // In the drop-down list style a drag may start only left of the button, so a press on the
      // button still opens the list. Focus is set by hand because the press is not passed on.
      if (FDragMode == dmAutomatic && FStyle == csDropDownList && !HasState(csDesigning) &&
          PointOf(Message.LParam).X < ButtonRect().Left) {
        SetFocus();
        BeginDrag(false);
        return;
      }
      TZNCustomCombo::WndProc(Message);
      // If the press left the capture here although another control is the active one, it is
      // released; otherwise this window would go on taking that control's mouse input.
      if (GetCapture() == FHandle) {
        TCustomForm* form = ParentForm();
        if (!form || form->ActiveControl() != this) ReleaseCapture();
      }
      return;
    case CB_SETCURSEL:
      TZNCustomCombo::WndProc(Message);
      // The new selection is followed by a full repaint, frame included, so the skin and the text
      // shown agree with it.
      if (FSkinItem) RedrawWindow(FHandle, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
      return;
    case CN_COMMAND:
      if (HIWORD(Message.WParam) == CBN_CLOSEUP) {
        TZNCustomCombo::WndProc(Message);
        // Frame, button and arrow are chosen by DroppedDown(), so they are repainted once the list
        // has closed and the OnCloseUp handler has run.
        Invalidate();
        return;
      }
      break;
    case WM_SKINCHANGED:
      LoadSkin();
      Message.Result = 1;
      return;
    default:
      break;
  }
  TZNCustomCombo::WndProc(Message);
}
