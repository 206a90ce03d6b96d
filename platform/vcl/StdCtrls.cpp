/*
 * Wraps the Windows edit and list box windows and paints labels and group boxes, which draw
 * themselves. Lists of strings share one base, TCustomStrings, that builds its operations from a
 * few virtual ones; the memo and list box versions store nothing and turn each call into window
 * messages. Control properties live in fields that CreateParams and CreateWnd apply to a new
 * window, so a setter either sends a message or calls RecreateWnd. State the window owns must be
 * read back in DestroyWnd before the window goes. Labels measure and paint through the same
 * drawing routine, so their size matches their text.
 */
#include "platform/vcl/StdCtrls.h"

#include <algorithm>

#include "platform/rtl/StrUtils.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/win/controls/Edit.h"
#include "platform/win/controls/ListBox.h"

// ---- TCustomStrings -----------------------------------------------------------------------

TObject* TCustomStrings::GetObject(int) { return nullptr; }

// Replaces a string by deleting and inserting at the same index, so other indexes stay put. The
// object is read first because Delete drops it with the old string.
void TCustomStrings::Put(int Index, const WideString& S) {
  TObject* o = GetObject(Index);
  Delete(Index);
  Insert(Index, S);
  PutObject(Index, o);
}

// The base keeps no objects: this drops the one given, and GetObject answers null. A list that can
// hold them overrides both.
void TCustomStrings::PutObject(int, TObject*) {}

// The count before the insertion is the new string's index. A list that chooses the place itself
// must override this and return the real one.
int TCustomStrings::Add(const WideString& S) {
  int i = Count();
  Insert(i, S);
  return i;
}

// The object goes to the index Add returned, not to the end, because a sorted list box may put the
// string elsewhere.
int TCustomStrings::AddObject(const WideString& S, TObject* Object) {
  int i = Add(S);
  PutObject(i, Object);
  return i;
}

// A linear search through Get; the first match wins, and -1 means none.
int TCustomStrings::IndexOf(const WideString& S) {
  int n = Count();
  for (int i = 0; i < n; ++i)
    if (WideCompareText(Get(i), S) == 0) return i;
  return -1;
}

int TCustomStrings::IndexOfObject(TObject* Object) {
  int n = Count();
  for (int i = 0; i < n; ++i)
    if (GetObject(i) == Object) return i;
  return -1;
}

// Each line gets a line end, the last one too: "a" and "b" give "a\r\nb\r\n". SetText reads that
// back as the same two lines.
WideString TCustomStrings::Text() {
  WideString r;
  int n = Count();
  for (int i = 0; i < n; ++i) {
    r += Get(i);
    r += u"\r\n";
  }
  return r;
}

// Splits at \r\n, a lone \r or a lone \n. "a\r\n\r\nb" gives "a", "" and "b"; a line end at the
// very end of the text adds no empty line, and an empty text leaves the list empty.
void TCustomStrings::SetText(const WideString& Value) {
  BeginUpdate();
  try {
    Clear();
    size_t i = 0, n = Value.size();
    while (i < n) {
      size_t b = i;
      while (i < n && Value[i] != u'\r' && Value[i] != u'\n') ++i;
      Add(Value.substr(b, i - b));
      // The two tests in this order take \r\n as one line end; a \n followed by \r counts as two.
      if (i < n && Value[i] == u'\r') ++i;
      if (i < n && Value[i] == u'\n') ++i;
    }
  } catch (...) {
    // The update count must come down on failure as well, or the list would stay in its updating
    // state with redrawing off.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Both strings and both objects are copied before the first Put, since each Put overwrites what
// the other side still needs. The objects are then set separately, because Put keeps the one
// already at the index.
void TCustomStrings::Exchange(int A, int B) {
  if (A == B) return;
  WideString sa = Get(A), sb = Get(B);
  TObject *oa = GetObject(A), *ob = GetObject(B);
  Put(A, sb);
  PutObject(A, ob);
  Put(B, sa);
  PutObject(B, oa);
}

// NewIndex counts after the removal: moving 0 to 2 in a, b, c first leaves b, c and then gives b,
// c, a.
void TCustomStrings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  WideString s = Get(CurIndex);
  TObject* o = GetObject(CurIndex);
  Delete(CurIndex);
  Insert(NewIndex, s);
  PutObject(NewIndex, o);
}

void TCustomStrings::AddStrings(const TWideStrings& Lines) {
  BeginUpdate();
  try {
    for (int i = 0; i < Lines.Count(); ++i) AddObject(Lines[i], Lines.Objects(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// AddStrings opens an update of its own inside this one; the count makes them a single update, so
// a window redraws once at the end.
void TCustomStrings::Assign(const TWideStrings& Lines) {
  BeginUpdate();
  try {
    Clear();
    AddStrings(Lines);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Goes through a plain copy, so clearing this list can't disturb the source while it is read. A
// null Lines leaves the copy empty and so clears the list; assigning a list to itself does
// nothing.
void TCustomStrings::Assign(TCustomStrings* Lines) {
  if (Lines == this) return;
  TWideStringList copy;
  if (Lines) Lines->GetLines(copy);
  Assign(copy);
}

// Out is emptied first and then gets strings and objects in order. The object pointers are shared
// with this list, not duplicated.
void TCustomStrings::GetLines(TWideStrings& Out) {
  Out.Clear();
  int n = Count();
  for (int i = 0; i < n; ++i) Out.AddObject(Get(i), GetObject(i));
}

// Calls nest: the first one alone calls SetUpdateState(true), and the EndUpdate that brings the
// count back to zero calls it with false.
void TCustomStrings::BeginUpdate() {
  if (FUpdateCount++ == 0) SetUpdateState(true);
}

// An EndUpdate without a BeginUpdate is ignored, so the count never goes below zero.
void TCustomStrings::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

// ---- TCustomEdit -------------------------------------------------------------------------

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
  FControlStyle = csClickEvents | csSetCaption | csDoubleClicks | csFixedHeight;
  FWidth = 121;
  FHeight = 21;
  FTabStop = true;
  FParentColor = false;
  FColor = clWindow;
  FAutoSize = true;
}

TCustomEdit::~TCustomEdit() = default;

// Turns the fields into edit styles. The setters of border, case, hidden selection and OEM
// conversion make the window anew to get here again; read-only has a message of its own.
void TCustomEdit::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, u"EDIT");
  Params.Style |= ES_AUTOHSCROLL | ES_AUTOVSCROLL;
  if (FCharCase == ecUpperCase) Params.Style |= ES_UPPERCASE;
  if (FCharCase == ecLowerCase) Params.Style |= ES_LOWERCASE;
  if (!FHideSelection) Params.Style |= ES_NOHIDESEL;
  if (FOEMConvert) Params.Style |= ES_OEMCONVERT;
  if (FReadOnly) Params.Style |= ES_READONLY;
  if (FBorderStyle == bsSingle) Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TCustomEdit::CreateWnd() {
  // While this is set, WndProc keeps EN_CHANGE from reaching Change, so filling the new window
  // doesn't fire OnChange. It must be reset on failure too, or later edits would stay silent.
  FCreating = true;
  try {
    TWinControl::CreateWnd();
  } catch (...) {
    FCreating = false;
    throw;
  }
  // A new window starts with its own defaults, so limit, password character and modified flag are
  // sent again. A limit of 0 means the edit control's own maximum.
  SendMessageW(FHandle, EM_LIMITTEXT, static_cast<WPARAM>(FMaxLength), 0);
  if (FPasswordChar) SendMessageW(FHandle, EM_SETPASSWORDCHAR, FPasswordChar, 0);
  // The flag saved by DestroyWnd goes in last, after the window has its text.
  SendMessageW(FHandle, EM_SETMODIFY, FModified, 0);
  FCreating = false;
}

// The window holds the modified flag while it exists, so it is read into the field before the
// handle is gone; CreateWnd restores it.
void TCustomEdit::DestroyWnd() {
  FModified = Modified();
  TWinControl::DestroyWnd();
}

void TCustomEdit::Loaded() {
  TWinControl::Loaded();
  if (FAutoSize) AdjustHeight();
}

// Text height plus room for the border: a font 13 pixels high gives 21 with the border, the
// constructor's default, and 15 without it.
void TCustomEdit::AdjustHeight() {
  SetHeight(ScreenTextMetrics(FFont.get()).tmHeight + (FBorderStyle == bsSingle ? 8 : 2));
}

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

void TCustomEdit::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CN_COMMAND:
      // The notification code is in the high word of WParam. The message ends here whatever the
      // code is and isn't passed to the inherited handler.
      if (HIWORD(Message.WParam) == EN_CHANGE && !FCreating) Change();
      return;
    // Multi-line edits are left out by their window style, so entering a memo keeps its caret and
    // selection.
    case CM_ENTER:
      // Tabbing in selects the text; a click places the caret instead.
      if (FAutoSelect && !(GetKeyState(VK_LBUTTON) & 0x8000) && FHandle &&
          !(GetWindowLongPtrW(FHandle, GWL_STYLE) & ES_MULTILINE))
        SelectAll();
      TWinControl::WndProc(Message);
      return;
    case CM_FONTCHANGED:
      TWinControl::WndProc(Message);
      // Font changes while loading are skipped because Loaded adjusts the height once at the end.
      if (FAutoSize && !(ComponentState() & csLoading)) AdjustHeight();
      return;
    default:
      TWinControl::WndProc(Message);
      return;
  }
}

void TCustomEdit::SetBorderStyle(TBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  RecreateWnd();
  // The height includes room for the border, so it is worked out again after the style changed.
  if (FAutoSize) AdjustHeight();
}

void TCustomEdit::SetCharCase(TEditCharCase Value) {
  if (FCharCase == Value) return;
  FCharCase = Value;
  RecreateWnd();
}

void TCustomEdit::SetHideSelection(bool Value) {
  if (FHideSelection == Value) return;
  FHideSelection = Value;
  RecreateWnd();
}

// Negative values become 0. The value is kept in the field even with a window, because CreateWnd
// needs it for the next one.
void TCustomEdit::SetMaxLength(int Value) {
  FMaxLength = std::max(Value, 0);
  if (FHandle) SendMessageW(FHandle, EM_LIMITTEXT, static_cast<WPARAM>(FMaxLength), 0);
}

void TCustomEdit::SetOEMConvert(bool Value) {
  if (FOEMConvert == Value) return;
  FOEMConvert = Value;
  RecreateWnd();
}

void TCustomEdit::SetPasswordChar(WideChar Value) {
  if (FPasswordChar == Value) return;
  FPasswordChar = Value;
  if (FHandle) {
    // 0 turns masking off. The repaint that follows draws the text already shown in its new form.
    SendMessageW(FHandle, EM_SETPASSWORDCHAR, Value, 0);
    ::InvalidateRect(FHandle, nullptr, TRUE);
  }
}

void TCustomEdit::SetReadOnly(bool Value) {
  if (FReadOnly == Value) return;
  FReadOnly = Value;
  if (FHandle) SendMessageW(FHandle, EM_SETREADONLY, Value, 0);
}

// The window's flag counts while there is a window, the field otherwise; SetModified therefore
// writes both.
bool TCustomEdit::Modified() { return FHandle ? SendMessageW(FHandle, EM_GETMODIFY, 0, 0) != 0 : FModified; }

void TCustomEdit::SetModified(bool Value) {
  FModified = Value;
  if (FHandle) SendMessageW(FHandle, EM_SETMODIFY, Value, 0);
}

// Positions come through the two pointers, as the message's return value has just 16 bits for
// each.
int TCustomEdit::SelStart() {
  DWORD s = 0, e = 0;
  SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  return static_cast<int>(s);
}

// Collapses the selection to a caret at Value, so set the start before the length.
void TCustomEdit::SetSelStart(int Value) { SendMessageW(Handle(), EM_SETSEL, Value, Value); }

int TCustomEdit::SelLength() {
  DWORD s = 0, e = 0;
  SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  return static_cast<int>(e - s);
}

// Keeps the start and moves the end: start 3 and Value 4 select 3 to 7. Then the caret is scrolled
// into view.
void TCustomEdit::SetSelLength(int Value) {
  int s = SelStart();
  SendMessageW(Handle(), EM_SETSEL, s, s + Value);
  SendMessageW(Handle(), EM_SCROLLCARET, 0, 0);
}

WideString TCustomEdit::SelText() {
  int s = SelStart(), n = SelLength();
  WideString t = Text();
  // substr throws when the start lies past the end, so that case returns an empty string; a length
  // running over the end is cut by substr.
  if (s < 0 || s > static_cast<int>(t.size())) return WideString();
  return t.substr(static_cast<size_t>(s), static_cast<size_t>(n));
}

// With nothing selected the text is inserted at the caret. The 0 in WPARAM means the change can't
// be undone.
void TCustomEdit::SetSelText(const WideString& Value) {
  SendMessageW(Handle(), EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(Value.c_str()));
}

// The undo buffer belongs to the window, so without one there is nothing to undo or empty.
bool TCustomEdit::CanUndo() { return FHandle && SendMessageW(FHandle, EM_CANUNDO, 0, 0) != 0; }
void TCustomEdit::Undo() {
  if (FHandle) SendMessageW(FHandle, WM_UNDO, 0, 0);
}
void TCustomEdit::ClearUndo() {
  if (FHandle) SendMessageW(FHandle, EM_EMPTYUNDOBUFFER, 0, 0);
}
void TCustomEdit::Clear() { SetText(WideString()); }
void TCustomEdit::ClearSelection() { SendMessageW(Handle(), WM_CLEAR, 0, 0); }
void TCustomEdit::CopyToClipboard() { SendMessageW(Handle(), WM_COPY, 0, 0); }
void TCustomEdit::CutToClipboard() { SendMessageW(Handle(), WM_CUT, 0, 0); }
void TCustomEdit::PasteFromClipboard() { SendMessageW(Handle(), WM_PASTE, 0, 0); }
// 0 and -1 are the edit control's way to select the whole text.
void TCustomEdit::SelectAll() {
  if (FHandle) SendMessageW(FHandle, EM_SETSEL, 0, -1);
}

// ---- TCustomMemo ---------------------------------------------------------------------------

namespace {

// The memo's lines are the edit window's.
class TMemoStrings : public TCustomStrings {
public:
  explicit TMemoStrings(TCustomMemo* Memo) : FMemo(Memo) {}

  // An empty memo reports one edit line of length 0 and so counts 0; "a\r\nb\r\n" reports three
  // and counts 2. EM_LINELENGTH takes a character position, not a line number, hence the inner
  // EM_LINEINDEX. With word wrap these are the lines as displayed.
  int Count() override {
    HWND h = FMemo->Handle();
    int n = static_cast<int>(SendMessageW(h, EM_GETLINECOUNT, 0, 0));
    // The empty line after a last line end is no line of its own.
    if (n > 0 && SendMessageW(h, EM_LINELENGTH, SendMessageW(h, EM_LINEINDEX, n - 1, 0), 0) == 0) --n;
    return n;
  }
  WideString Get(int Index) override {
    HWND h = FMemo->Handle();
    LRESULT start = SendMessageW(h, EM_LINEINDEX, Index, 0);
    if (start < 0) return WideString();
    int len = static_cast<int>(SendMessageW(h, EM_LINELENGTH, start, 0));
    // EM_GETLINE reads the buffer's size from its first character, so the buffer has at least one
    // even for an empty line. That size is 16 bits wide, hence the cap at 0xFFFF, and no
    // terminator is written, so the returned count sets the length.
    WideString s(static_cast<size_t>(std::max(len, 1)), u'\0');
    s[0] = static_cast<WideChar>(std::min(len, 0xFFFF));
    int got = static_cast<int>(SendMessageW(h, EM_GETLINE, Index, reinterpret_cast<LPARAM>(s.data())));
    s.resize(static_cast<size_t>(std::clamp(got, 0, len)));
    return s;
  }
  // Overrides the delete and insert of the base: just the line's characters are selected and
  // replaced, and its line end stays.
  void Put(int Index, const WideString& S) override {
    HWND h = FMemo->Handle();
    LRESULT start = SendMessageW(h, EM_LINEINDEX, Index, 0);
    if (start < 0) return;
    LRESULT len = SendMessageW(h, EM_LINELENGTH, start, 0);
    SendMessageW(h, EM_SETSEL, start, start + len);
    SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(S.c_str()));
  }
  void Insert(int Index, const WideString& S) override {
    // EM_LINEINDEX takes -1 as the line with the caret, so a negative index must not get that far.
    if (Index < 0) return;
    HWND h = FMemo->Handle();
    LRESULT start = SendMessageW(h, EM_LINEINDEX, Index, 0);
    WideString line;
    if (start >= 0) {
      // The line exists, perhaps as the empty one after a last line end, so the new text goes
      // before it: in an empty memo Insert(0, "a") gives "a\r\n", and Insert(1, "b") then gives
      // "a\r\nb\r\n".
      line = S + u"\r\n";
    } else {
      // After the last line, which has no line end yet.
      start = SendMessageW(h, EM_LINEINDEX, Index - 1, 0);
      if (start < 0) return;
      LRESULT len = SendMessageW(h, EM_LINELENGTH, start, 0);
      start += len;
      // The line end goes in front here: with the text "a", Insert(1, "b") adds at position 1 and
      // gives "a\r\nb". An index further past the end was dropped above.
      line = u"\r\n" + S;
    }
    SendMessageW(h, EM_SETSEL, start, start);
    SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
  void Delete(int Index) override {
    HWND h = FMemo->Handle();
    LRESULT start = SendMessageW(h, EM_LINEINDEX, Index, 0);
    if (start < 0) return;
    LRESULT end = SendMessageW(h, EM_LINEINDEX, Index + 1, 0);
    if (end < 0) end = start + SendMessageW(h, EM_LINELENGTH, start, 0);
    SendMessageW(h, EM_SETSEL, start, end);
    SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u""));
  }
  void Clear() override { FMemo->Clear(); }
  // Returns the window's text as it is. The base would join the lines and add a line end after the
  // last one and at each wrap.
  WideString Text() override { return FMemo->Text(); }
  void SetText(const WideString& Value) override { FMemo->SetText(Value); }

protected:
  // WM_SETREDRAW holds back painting during a group of changes; turning it on again doesn't show
  // what changed meanwhile, so the control is refreshed.
  void SetUpdateState(bool Updating) override {
    if (!FMemo->HandleAllocated()) return;
    SendMessageW(FMemo->Handle(), WM_SETREDRAW, !Updating, 0);
    if (!Updating) FMemo->Refresh();
  }

private:
  TCustomMemo* FMemo;
};

}  // namespace

// The line store just keeps the pointer here, so it can be made before the memo is complete. The
// single-line edit's automatic and fixed height are switched off, as a memo's height is free.
TCustomMemo::TCustomMemo(TComponent* AOwner) : TCustomEdit(AOwner), FLines(std::make_unique<TMemoStrings>(this)) {
  FWidth = 185;
  FHeight = 89;
  FAutoSize = false;
  FControlStyle &= ~csFixedHeight;
}

TCustomMemo::~TCustomMemo() = default;

void TCustomMemo::CreateParams(TCreateParams& Params) {
  TCustomEdit::CreateParams(Params);
  Params.Style |= ES_MULTILINE;
  // A multi-line edit wraps when it lacks ES_AUTOHSCROLL. The inherited call sets that style, so
  // it has to be taken out afterwards.
  if (FWordWrap) Params.Style &= ~ES_AUTOHSCROLL;
  if (FScrollBars == ssVertical || FScrollBars == ssBoth) Params.Style |= WS_VSCROLL;
  if (FScrollBars == ssHorizontal || FScrollBars == ssBoth) Params.Style |= WS_HSCROLL;
  if (FAlignment == taRightJustify) Params.Style |= ES_RIGHT;
  if (FAlignment == taCenter) Params.Style |= ES_CENTER;
}

void TCustomMemo::WndProc(TMessage& Message) {
  // The inherited answer comes first and is then corrected. Without DLGC_WANTTAB the Tab key moves
  // the focus, and without DLGC_WANTALLKEYS Enter can reach the form's default button.
  if (Message.Msg == WM_GETDLGCODE) {
    TCustomEdit::WndProc(Message);
    if (FWantTabs) Message.Result |= DLGC_WANTTAB;
    else Message.Result &= ~DLGC_WANTTAB;
    if (!FWantReturns) Message.Result &= ~DLGC_WANTALLKEYS;
    return;
  }
  TCustomEdit::WndProc(Message);
}

// Swallows Enter and Tab when the memo doesn't want them, matching the answer to WM_GETDLGCODE.
// The inherited handler goes first and may already have used the key; a Key of 0 means handled.
bool TCustomMemo::DoKeyPress(WideChar& Key) {
  if (TCustomEdit::DoKeyPress(Key)) return true;
  if ((Key == u'\r' && !FWantReturns) || (Key == u'\t' && !FWantTabs)) Key = 0;
  return Key == 0;
}

void TCustomMemo::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  RecreateWnd();
}

void TCustomMemo::SetScrollBars(TScrollStyle Value) {
  if (FScrollBars == Value) return;
  FScrollBars = Value;
  RecreateWnd();
}

void TCustomMemo::SetWordWrap(bool Value) {
  if (FWordWrap == Value) return;
  FWordWrap = Value;
  RecreateWnd();
}

TPoint TCustomMemo::CaretPos() {
  DWORD s = 0, e = 0;
  SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  int line = static_cast<int>(SendMessageW(Handle(), EM_LINEFROMCHAR, e, 0));
  int col = static_cast<int>(e) - static_cast<int>(SendMessageW(Handle(), EM_LINEINDEX, line, 0));
  return TPoint(col, line);
}

void TCustomMemo::SetCaretPos(const TPoint& Value) {
  LRESULT at = SendMessageW(Handle(), EM_LINEINDEX, Value.Y, 0);
  // A line that doesn't exist leaves the caret where it is.
  if (at < 0) return;
  SendMessageW(Handle(), EM_SETSEL, at + Value.X, at + Value.X);
}

// ---- TCustomListControl -----------------------------------------------------------------------

void TCustomListControl::MoveSelection(TCustomListControl* Destination) {
  CopySelection(Destination);
  DeleteSelected();
}

std::unique_ptr<TControlActionLink> TCustomListControl::CreateActionLink() {
  return std::make_unique<TListControlActionLink>(this);
}

// Brings the action's index into the control. An equal index is left alone, and one at or past the
// end is ignored; -1 passes and stands for no item.
void TCustomListControl::ActionChange(TObject* Sender, bool CheckDefaults) {
  TWinControl::ActionChange(Sender, CheckDefaults);
  if (auto* a = dynamic_cast<TCustomListAction*>(Sender); a && ItemIndex() != a->ItemIndex() && a->ItemIndex() < Count())
    SetItemIndex(a->ItemIndex());
}

// The way back: the user's choice goes from the control to the action. The index is set before
// OnItemSelected runs, so a handler reads the new one. Without a list action nothing happens.
void TCustomListControl::ChoseItem() {
  auto* link = dynamic_cast<TListActionLink*>(ActionLink());
  TCustomListAction* a = link ? link->ListAction() : nullptr;
  if (!a) return;
  a->SetItemIndex(ItemIndex());
  if (a->OnItemSelected) a->OnItemSelected(a, this);
}

// ---- TCustomListBox -------------------------------------------------------------------------------

namespace {

// The list box's items are the window's.
class TListBoxStrings : public TCustomStrings {
public:
  explicit TListBoxStrings(TCustomListBox* List) : FList(List) {}

  int Count() override { return static_cast<int>(SendMessageW(FList->Handle(), LB_GETCOUNT, 0, 0)); }
  // Asks for the length first; it excludes the terminator that LB_GETTEXT writes, hence one extra
  // character that is cut off again. A bad index raises the list error instead of returning an
  // empty string.
  WideString Get(int Index) override {
    HWND h = FList->Handle();
    LRESULT n = SendMessageW(h, LB_GETTEXTLEN, static_cast<WPARAM>(Index), 0);
    if (n == LB_ERR) TList::Error(Index);
    WideString s(static_cast<size_t>(n) + 1, u'\0');
    SendMessageW(h, LB_GETTEXT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<size_t>(n));
    return s;
  }
  TObject* GetObject(int Index) override {
    LRESULT d = SendMessageW(FList->Handle(), LB_GETITEMDATA, static_cast<WPARAM>(Index), 0);
    // LB_ERR is -1, which an item's own data may also be, so it counts as an error just when the
    // index is out of range.
    if (d == LB_ERR && (Index < 0 || Index >= Count())) TList::Error(Index);
    return reinterpret_cast<TObject*>(d);
  }
  void PutObject(int Index, TObject* Object) override {
    SendMessageW(FList->Handle(), LB_SETITEMDATA, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(Object));
  }
  // With LBS_SORT the window picks the place, so the index comes from its answer. Both LB_ERR and
  // LB_ERRSPACE are negative and raise the exception.
  int Add(const WideString& S) override {
    LRESULT r = SendMessageW(FList->Handle(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(S.c_str()));
    if (r < 0) throw EOutOfResources(u"Unable to insert a line");
    return static_cast<int>(r);
  }
  // LB_INSERTSTRING puts the string at Index even in a sorted list, unlike Add.
  void Insert(int Index, const WideString& S) override {
    if (SendMessageW(FList->Handle(), LB_INSERTSTRING, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(S.c_str())) < 0)
      throw EOutOfResources(u"Unable to insert a line");
  }
  void Delete(int Index) override { SendMessageW(FList->Handle(), LB_DELETESTRING, static_cast<WPARAM>(Index), 0); }
  void Clear() override { SendMessageW(FList->Handle(), LB_RESETCONTENT, 0, 0); }
  // The search starts from -1, before the first item, so the whole list is covered. The window
  // compares without regard to case.
  int IndexOf(const WideString& S) override {
    LRESULT r = SendMessageW(FList->Handle(), LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                             reinterpret_cast<LPARAM>(S.c_str()));
    return r < 0 ? -1 : static_cast<int>(r);
  }

protected:
  void SetUpdateState(bool Updating) override {
    if (!FList->HandleAllocated()) return;
    SendMessageW(FList->Handle(), WM_SETREDRAW, !Updating, 0);
    if (!Updating) FList->Refresh();
  }

private:
  TCustomListBox* FList;
};

}  // namespace

TCustomListBox::TCustomListBox(TComponent* AOwner)
    : TCustomMultiSelectListControl(AOwner), FItems(std::make_unique<TListBoxStrings>(this)) {
  // Clicks and double clicks come as the list's notifications.
  FControlStyle = csSetCaption | csOpaque;
  FWidth = 121;
  FHeight = 97;
  FTabStop = true;
  FParentColor = false;
  FColor = clWindow;
  FCanvas.SetControl(this);
}

TCustomListBox::~TCustomListBox() = default;

void TCustomListBox::CreateParams(TCreateParams& Params) {
  TCustomMultiSelectListControl::CreateParams(Params);
  CreateSubClass(Params, u"LISTBOX");
  // LBS_HASSTRINGS makes owner-drawn lists keep their text too, which Get depends on. Without
  // LBS_NOTIFY there would be no LBN_SELCHANGE or LBN_DBLCLK for WndProc.
  Params.Style |= WS_HSCROLL | WS_VSCROLL | LBS_HASSTRINGS | LBS_NOTIFY;
  if (FSorted) Params.Style |= LBS_SORT;
  // FExtendedSelect chooses between the two kinds of multiple selection and has no effect without
  // FMultiSelect.
  if (FMultiSelect) Params.Style |= FExtendedSelect ? LBS_EXTENDEDSEL : LBS_MULTIPLESEL;
  if (FStyle == lbOwnerDrawFixed) Params.Style |= LBS_OWNERDRAWFIXED;
  if (FStyle == lbOwnerDrawVariable) Params.Style |= LBS_OWNERDRAWVARIABLE;
  if (FColumns > 0) Params.Style |= LBS_MULTICOLUMN;
  if (!FIntegralHeight) Params.Style |= LBS_NOINTEGRALHEIGHT;
  if (FTabWidth) Params.Style |= LBS_USETABSTOPS;
  if (FBorderStyle == bsSingle) Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TCustomListBox::CreateWnd() {
  TCustomMultiSelectListControl::CreateWnd();
  // The columns share the width: 121 pixels and 3 columns give 40 each, and never less than 1. 0
  // stands for no columns.
  int w = FColumns > 0 ? std::max(1, FWidth / FColumns) : 0;
  if (w) SendMessageW(FHandle, LB_SETCOLUMNWIDTH, static_cast<WPARAM>(w), 0);
  // With a single tab stop given, the list box repeats it at equal distances.
  if (FTabWidth) SendMessageW(FHandle, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&FTabWidth));
  // A standard list takes its item height from the window, while a fixed owner-drawn one gives its
  // height to the window.
  if (FStyle == lbStandard) FItemHeight = static_cast<int>(SendMessageW(FHandle, LB_GETITEMHEIGHT, 0, 0));
  else if (FStyle == lbOwnerDrawFixed) SendMessageW(FHandle, LB_SETITEMHEIGHT, 0, MAKELONG(FItemHeight, 0));
  if (FScrollWidth) SendMessageW(FHandle, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(FScrollWidth), 0);
  if (FSaveItems) {
    // The saved list is moved out first, so the member is empty again even if filling fails. Items
    // go in before the top and current index, which refer to them.
    std::unique_ptr<TWideStringList> saved = std::move(FSaveItems);
    FItems->Assign(*saved);
    SetTopIndex(FSaveTop);
    SetItemIndex(FSaveIndex);
  }
}

// The copy is made just when the window is being replaced, and must precede the inherited call,
// which destroys the window that holds the items. CreateWnd takes a non-null FSaveItems as the
// sign to restore.
void TCustomListBox::DestroyWnd() {
  // Items and their place survive a new window.
  if (FHandle && (FControlState & csRecreating)) {
    FSaveItems = std::make_unique<TWideStringList>();
    FItems->GetLines(*FSaveItems);
    FSaveTop = TopIndex();
    FSaveIndex = ItemIndex();
  }
  TCustomMultiSelectListControl::DestroyWnd();
}

void TCustomListBox::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CN_COMMAND:
      if (HIWORD(Message.WParam) == LBN_SELCHANGE) {
        // The action gets the new index before Click runs, so click handlers see both in step.
        ChoseItem();
        Click();
      } else if (HIWORD(Message.WParam) == LBN_DBLCLK) {
        DblClick();
      }
      return;
    case CN_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam);
      TOwnerDrawState state = OwnerDrawState(d->itemState);
      // The canvas borrows the message's DC for one item. It has to let go on each way out, the
      // exception included, because the DC is not valid after the message.
      FCanvas.SetHandle(d->hDC);
      // Font and brush are set again for each item, or the highlight colours of a selected one
      // would carry over to the next.
      FCanvas.Font()->Assign(FFont.get());
      FCanvas.Brush()->Assign(Brush());
      if (static_cast<int>(d->itemID) >= 0 && (state & odSelected)) {
        FCanvas.Brush()->SetColor(clHighlight);
        FCanvas.Font()->SetColor(clHighlightText);
      }
      try {
        // An item number of -1 comes for an empty list that shows the focus; there is no item to
        // draw, so just the background is filled.
        if (static_cast<int>(d->itemID) >= 0) DrawItem(static_cast<int>(d->itemID), d->rcItem, state);
        else FCanvas.FillRect(d->rcItem);
      } catch (...) {
        FCanvas.SetHandle(nullptr);
        throw;
      }
      // Drawn after the item, which would otherwise paint over the focus frame.
      if (state & odFocused) DrawFocusRect(d->hDC, &d->rcItem);
      FCanvas.SetHandle(nullptr);
      Message.Result = TRUE;
      return;
    }
    case CN_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(Message.LParam);
      // FItemHeight is the starting value; for lists with variable heights MeasureItem may change
      // it per item. The result is at least 1.
      int h = FItemHeight;
      if (FStyle == lbOwnerDrawVariable) MeasureItem(static_cast<int>(m->itemID), h);
      m->itemHeight = static_cast<UINT>(std::max(h, 1));
      Message.Result = TRUE;
      return;
    }
    default:
      TCustomMultiSelectListControl::WndProc(Message);
      return;
  }
}

// A handler takes over the whole drawing, background included. Otherwise the text is drawn on the
// canvas colours that WndProc has set, after a check of the index that keeps Get from raising an
// error.
void TCustomListBox::DrawItem(int Index, const TRect& Rect, TOwnerDrawState State) {
  if (OnDrawItem) {
    OnDrawItem(this, Index, Rect, State);
    return;
  }
  FCanvas.FillRect(Rect);
  if (Index < Count()) FCanvas.TextOut(Rect.Left + 2, Rect.Top, FItems->Get(Index));
}

void TCustomListBox::MeasureItem(int Index, int& Height) {
  if (OnMeasureItem) OnMeasureItem(this, Index, Height);
}

// Style is fixed when the window is made, so this and the similar setters recreate it; DestroyWnd
// and CreateWnd carry the items across.
void TCustomListBox::SetStyle(TListBoxStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  RecreateWnd();
}

// Turning this on sorts the present items, because CreateWnd adds them again through Add, where
// the window picks the place. Turning it off leaves them in the order they have by then.
void TCustomListBox::SetSorted(bool Value) {
  if (FSorted == Value) return;
  FSorted = Value;
  RecreateWnd();
}

void TCustomListBox::SetExtendedSelect(bool Value) {
  if (FExtendedSelect == Value) return;
  FExtendedSelect = Value;
  RecreateWnd();
}

void TCustomListBox::SetMultiSelect(bool Value) {
  if (FMultiSelect == Value) return;
  FMultiSelect = Value;
  RecreateWnd();
}

// A standard list's height belongs to the window, so it is asked there; owner-drawn lists use the
// field.
int TCustomListBox::ItemHeight() {
  if (FHandle && FStyle == lbStandard) return static_cast<int>(SendMessageW(FHandle, LB_GETITEMHEIGHT, 0, 0));
  return FItemHeight;
}

void TCustomListBox::SetItemHeight(int Value) {
  if (Value <= 0 || FItemHeight == Value) return;
  FItemHeight = Value;
  RecreateWnd();
}

void TCustomListBox::SetIntegralHeight(bool Value) {
  if (FIntegralHeight == Value) return;
  FIntegralHeight = Value;
  RecreateWnd();
}

void TCustomListBox::SetColumns(int Value) {
  if (FColumns == Value) return;
  // LBS_MULTICOLUMN needs a new window, so one is made when the count changes to or from 0.
  // Between other counts a new width is enough: 121 pixels going from 2 to 4 columns makes them 30
  // wide.
  if ((FColumns == 0) != (Value == 0)) {
    FColumns = Value;
    RecreateWnd();
    return;
  }
  FColumns = Value;
  if (FHandle && Value > 0) SendMessageW(FHandle, LB_SETCOLUMNWIDTH, static_cast<WPARAM>(std::max(1, FWidth / Value)), 0);
}

void TCustomListBox::SetTabWidth(int Value) {
  if (FTabWidth == Value) return;
  FTabWidth = std::max(Value, 0);
  RecreateWnd();
}

int TCustomListBox::ScrollWidth() {
  return FHandle ? static_cast<int>(SendMessageW(FHandle, LB_GETHORIZONTALEXTENT, 0, 0)) : FScrollWidth;
}

// The extent is the width that can be scrolled; the horizontal bar is of use when it is wider than
// the list. Negative values become 0.
void TCustomListBox::SetScrollWidth(int Value) {
  FScrollWidth = std::max(Value, 0);
  if (FHandle) SendMessageW(FHandle, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(FScrollWidth), 0);
}

void TCustomListBox::SetBorderStyle(TBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  RecreateWnd();
}

int TCustomListBox::TopIndex() { return static_cast<int>(SendMessageW(Handle(), LB_GETTOPINDEX, 0, 0)); }
void TCustomListBox::SetTopIndex(int Value) {
  if (TopIndex() != Value) SendMessageW(Handle(), LB_SETTOPINDEX, static_cast<WPARAM>(Value), 0);
}

bool TCustomListBox::Selected(int Index) {
  LRESULT r = SendMessageW(Handle(), LB_GETSEL, static_cast<WPARAM>(Index), 0);
  if (r == LB_ERR) TList::Error(Index);
  return r > 0;
}

void TCustomListBox::SetSelected(int Index, bool Value) {
  if (FMultiSelect) {
    // LB_SETSEL takes the flag in WPARAM and the index in LPARAM, the other way round from most
    // list messages.
    if (SendMessageW(Handle(), LB_SETSEL, Value, Index) == LB_ERR) TList::Error(Index);
  } else if (Value) {
    if (SendMessageW(Handle(), LB_SETCURSEL, static_cast<WPARAM>(Index), 0) == LB_ERR) TList::Error(Index);
  } else {
    // LB_SETCURSEL answers LB_ERR when given -1 even though it worked, so the result isn't checked
    // here.
    SendMessageW(Handle(), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  }
}

// The window names the nearest item in the low word and tells in the high word whether the point
// is outside. With Existing false the result can be a place to insert: past item 2, the last of
// three, it is 3, and in an empty list 0. With Existing true both give -1.
int TCustomListBox::ItemAtPos(const TPoint& Pos, bool Existing) {
  LRESULT r = SendMessageW(Handle(), LB_ITEMFROMPOINT, 0, MAKELONG(Pos.X, Pos.Y));
  int at = LOWORD(r);
  bool outside = HIWORD(r) != 0;
  if (Count() == 0) return Existing ? -1 : 0;
  if (outside) {
    TRect last = ItemRect(at);
    if (Pos.Y >= last.Bottom || Pos.X >= last.Right) return Existing ? -1 : at + 1;
    if (Existing && !last.Contains(Pos)) return -1;
  }
  return at;
}

TRect TCustomListBox::ItemRect(int Index) {
  RECT r{};
  int n = Count();
  if (Index >= 0 && Index < n) SendMessageW(Handle(), LB_GETITEMRECT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&r));
  else if (Index == n) {
    // Where an item after the last would go.
    if (n > 0) {
      SendMessageW(Handle(), LB_GETITEMRECT, static_cast<WPARAM>(n - 1), reinterpret_cast<LPARAM>(&r));
      // The last item's rectangle moved down by its own height: one from 26 to 39 gives 39 to 52.
      // An index outside 0 to n leaves the rectangle all zero.
      int h = r.bottom - r.top;
      OffsetRect(&r, 0, h);
    } else {
      SendMessageW(Handle(), LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    }
  }
  return r;
}

int TCustomListBox::Count() { return FItems->Count(); }

// With multiple selection this is the item with the caret, which need not be selected; use
// Selected or SelCount to learn about the selection.
int TCustomListBox::ItemIndex() {
  if (FMultiSelect) return static_cast<int>(SendMessageW(Handle(), LB_GETCARETINDEX, 0, 0));
  return static_cast<int>(SendMessageW(Handle(), LB_GETCURSEL, 0, 0));
}

// Setting the index by message sends no LBN_SELCHANGE, so neither ChoseItem nor Click runs.
void TCustomListBox::SetItemIndex(int Value) {
  if (ItemIndex() == Value) return;
  if (FMultiSelect) SendMessageW(Handle(), LB_SETCARETINDEX, static_cast<WPARAM>(Value), 0);
  else SendMessageW(Handle(), LB_SETCURSEL, static_cast<WPARAM>(Value), 0);
}

void TCustomListBox::AddItem(const WideString& Item, TObject* AObject) { FItems->AddObject(Item, AObject); }

void TCustomListBox::Clear() { FItems->Clear(); }

void TCustomListBox::ClearSelection() {
  // An index of -1 makes LB_SETSEL act on the whole list.
  if (FMultiSelect) SendMessageW(Handle(), LB_SETSEL, FALSE, -1);
  else SetItemIndex(-1);
}

void TCustomListBox::CopySelection(TCustomListControl* Destination) {
  if (!Destination) return;
  int n = Count();
  if (FMultiSelect) {
    for (int i = 0; i < n; ++i)
      if (Selected(i)) Destination->AddItem(FItems->Get(i), FItems->GetObject(i));
  } else if (int i = ItemIndex(); i >= 0) {
    Destination->AddItem(FItems->Get(i), FItems->GetObject(i));
  }
}

// Goes from the end to the start, because deleting an item moves the later ones down and a forward
// loop would skip some.
void TCustomListBox::DeleteSelected() {
  if (FMultiSelect) {
    for (int i = Count() - 1; i >= 0; --i)
      if (Selected(i)) FItems->Delete(i);
  } else if (int i = ItemIndex(); i >= 0) {
    FItems->Delete(i);
  }
}

void TCustomListBox::SelectAll() {
  if (FMultiSelect) SendMessageW(Handle(), LB_SETSEL, TRUE, -1);
}

// LB_GETSELCOUNT is an error for single selection, so there the count follows from ItemIndex.
int TCustomListBox::SelCount() {
  return FMultiSelect ? static_cast<int>(SendMessageW(Handle(), LB_GETSELCOUNT, 0, 0)) : (ItemIndex() >= 0 ? 1 : 0);
}

// ---- TCustomLabel -------------------------------------------------------------------------------------

TCustomLabel::TCustomLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  FControlStyle |= csOpaque | csReplicatable;
  FWidth = 65;
  FHeight = 17;
  FAutoSize = true;
}

WideString TCustomLabel::GetLabelText() { return Caption(); }

// Adds the ellipsis flag for DrawText and returns the text to draw. An autosizing label grows to
// fit its text and is left alone. Flags changes for the caller, who must draw with the same ones.
WideString TCustomLabel::ApplyEllipsis(const TRect& Rect, UINT& Flags, WideString Text) {
  // Indexed by FEllipsisPosition, so the order has to follow that enumeration.
  static const UINT Ellipses[] = {0, DT_PATH_ELLIPSIS, DT_END_ELLIPSIS, DT_WORD_ELLIPSIS};
  const WideString kEllipsis = u"...";
  if (FEllipsisPosition == epNone || FAutoSize) return Text;
  TCanvas* c = Canvas();
  WideString shown = Text;
  // DrawText doesn't allow tab expansion together with the ellipsis flags.
  Flags &= ~DT_EXPANDTABS;
  Flags |= Ellipses[FEllipsisPosition];
  if (FWordWrap && (FEllipsisPosition == epEndEllipsis || FEllipsisPosition == epWordEllipsis)) {
    // Cut word by word until the text with "..." fits the label's height.
    for (;;) {
      TRect r = Rect;
      // Room for the dots is kept free at the right while measuring.
      r.Right -= c->TextWidth(kEllipsis);
      RECT rr = r;
      DrawTextW(c->Handle(), shown.c_str(), static_cast<int>(shown.size()), &rr, Flags | DT_CALCRECT);
      int h = rr.bottom - rr.top;
      // A single line can't get any lower, so the loop also ends there when the label is smaller
      // than one line.
      if (h <= ClientHeight() || h <= std::abs(c->Font()->Height())) break;
      size_t delim = Text.find_last_of(u" \t");
      size_t keep = delim == WideString::npos ? Text.size() : delim;
      if (keep == 0) {
        Text.clear();
        break;
      }
      // Cuts at the last space or tab, or by one character when there is none: "one two three"
      // shrinks to "one two", "one" and then "on", each shown with the dots.
      Text = Text.substr(0, keep - (delim == WideString::npos ? 1 : 0));
      shown = Text + kEllipsis;
      if (Text.empty()) break;
    }
  }
  return Text.empty() ? Text : shown;
}

void TCustomLabel::DrawLabelText(TRect& Rect, const WideString& Text, UINT Flags) {
  TCanvas* c = Canvas();
  RECT r = Rect;
  const TColor color = c->Font()->Color();
  // Disabled text looks engraved: a light copy one pixel down and right, then the shadow colour at
  // the real place. The font's colour is put back at the end.
  if (!FEnabled) {
    OffsetRect(&r, 1, 1);
    c->Font()->SetColor(clBtnHighlight);
    DrawTextW(c->Handle(), Text.c_str(), static_cast<int>(Text.size()), &r, Flags);
    OffsetRect(&r, -1, -1);
    c->Font()->SetColor(clBtnShadow);
  }
  // The canvas selects the font and its colour before the call.
  c->Brush()->SetStyle(bsClear);
  HDC dc = c->Handle();
  SetTextColor(dc, ColorToRGB(c->Font()->Color()));
  SelectObject(dc, c->Font()->Handle());
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, Text.c_str(), static_cast<int>(Text.size()), &r, Flags);
  if (!FEnabled) c->Font()->SetColor(color);
  // With DT_CALCRECT the call has drawn nothing and has put the text's size in r; this is how
  // Paint and AdjustBounds get it.
  Rect = r;
}

// Used for both measuring and drawing, told apart by DT_CALCRECT.
void TCustomLabel::DoDrawText(TRect& Rect, UINT Flags) {
  WideString text = GetLabelText();
  // An empty text, or a lone "&" that would just mark an accelerator, is measured with a space
  // added, so the label keeps the height of a line.
  if ((Flags & DT_CALCRECT) && (text.empty() || (FShowAccelChar && text == u"&"))) text += u" ";
  if (text.empty()) return;
  if (!FShowAccelChar) Flags |= DT_NOPREFIX;
  Canvas()->Font()->Assign(FFont.get());
  text = ApplyEllipsis(Rect, Flags, text);
  DrawLabelText(Rect, text, Flags);
}

void TCustomLabel::Paint() {
  // Indexed by FAlignment, so left, right and centre must stay in this order.
  static const UINT Alignments[] = {DT_LEFT, DT_RIGHT, DT_CENTER};
  TCanvas* c = Canvas();
  if (!Transparent()) {
    c->Brush()->SetColor(FColor);
    c->Brush()->SetStyle(bsSolid);
    c->FillRect(ClientRect());
  }
  c->Brush()->SetStyle(bsClear);
  TRect r = ClientRect();
  UINT style = DT_EXPANDTABS | (FWordWrap ? static_cast<UINT>(DT_WORDBREAK) : 0u) | Alignments[FAlignment];
  // Measures first and then moves the rectangle down: in a label 50 high, text 20 high moves by 30
  // for the bottom and by 15 for the centre.
  if (FLayout != tlTop) {
    TRect calc = r;
    DoDrawText(calc, style | DT_CALCRECT);
    int dy = FLayout == tlBottom ? FHeight - calc.Bottom : (FHeight - calc.Bottom) / 2;
    r.Top += dy;
    r.Bottom += dy;
  }
  DoDrawText(r, style);
}

void TCustomLabel::AdjustBounds() {
  if (HasState(csLoading) || !FAutoSize) return;
  TRect r = ClientRect();
  // A label has no window of its own, so the screen's DC serves for measuring. The canvas must
  // give it up before it is released.
  HDC dc = GetDC(nullptr);
  Canvas()->SetHandle(dc);
  DoDrawText(r, DT_EXPANDTABS | DT_CALCRECT | (FWordWrap ? static_cast<UINT>(DT_WORDBREAK) : 0u));
  Canvas()->SetHandle(nullptr);
  ReleaseDC(nullptr, dc);
  int x = FLeft;
  // Keeps the right edge in place: at left 10, shrinking from 65 to 50 moves the label to 25, and
  // the edge stays at 75.
  if (FAlignment == taRightJustify) x += FWidth - r.Right;
  SetBounds(x, FTop, r.Right, r.Bottom);
}

void TCustomLabel::Loaded() {
  TGraphicControl::Loaded();
  AdjustBounds();
}

void TCustomLabel::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_TEXTCHANGED:
    case CM_FONTCHANGED:
      Invalidate();
      AdjustBounds();
      TGraphicControl::WndProc(Message);
      return;
    case CM_DIALOGCHAR:
      // The label's accelerator focuses its control.
      if (FFocusControl && FEnabled && FShowAccelChar && FFocusControl->CanFocus()) {
        WideString t = GetLabelText();
        // Looks for the first single "&"; "&&" is a literal ampersand and is skipped. In "A&&B
        // &Name" the key is N, in either case. A "&" at the very end marks nothing, and when the
        // first mark doesn't match the search stops.
        for (size_t i = 0; i + 1 < t.size(); ++i)
          if (t[i] == u'&') {
            if (t[i + 1] == u'&') {
              ++i;
              continue;
            }
            if (WideUpperCase(WideString(1, t[i + 1])) == WideUpperCase(WideString(1, static_cast<WideChar>(Message.WParam)))) {
              FFocusControl->SetFocus();
              Message.Result = 1;
              return;
            }
            break;
          }
      }
      TGraphicControl::WndProc(Message);
      return;
    default:
      TGraphicControl::WndProc(Message);
      return;
  }
}

void TCustomLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  // Without this the pointer would outlive the control it names. SetFocusControl asks for the
  // notice.
  if (Operation == opRemove && AComponent == FFocusControl) FFocusControl = nullptr;
}

// The text's size doesn't depend on alignment, so a repaint is enough; word wrap and the
// accelerator setting change the size and call AdjustBounds as well.
void TCustomLabel::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  Invalidate();
}

void TCustomLabel::SetLayout(TTextLayout Value) {
  if (FLayout == Value) return;
  FLayout = Value;
  Invalidate();
}

void TCustomLabel::SetWordWrap(bool Value) {
  if (FWordWrap == Value) return;
  FWordWrap = Value;
  AdjustBounds();
  Invalidate();
}

void TCustomLabel::SetShowAccelChar(bool Value) {
  if (FShowAccelChar == Value) return;
  FShowAccelChar = Value;
  AdjustBounds();
  Invalidate();
}

// There is no field for this: the csOpaque flag itself is the state.
void TCustomLabel::SetTransparent(bool Value) {
  if (Transparent() == Value) return;
  if (Value) FControlStyle &= ~csOpaque;
  else FControlStyle |= csOpaque;
  Invalidate();
}

void TCustomLabel::SetEllipsisPosition(TEllipsisPosition Value) {
  if (FEllipsisPosition == Value) return;
  FEllipsisPosition = Value;
  // ApplyEllipsis does nothing for an autosizing label, so automatic size is switched off, and it
  // stays off when the position goes back to epNone.
  FAutoSize = false;
  Invalidate();
}

void TCustomLabel::SetFocusControl(TWinControl* Value) {
  // The old control's notice is withdrawn before the new one is asked for, so just the current
  // control reports its removal.
  if (FFocusControl) FFocusControl->RemoveFreeNotification(this);
  FFocusControl = Value;
  if (Value) Value->FreeNotification(this);
}

// ---- TCustomGroupBox --------------------------------------------------------------------------

TCustomGroupBox::TCustomGroupBox(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle |= csAcceptsControls | csSetCaption | csDoubleClicks | csReplicatable;
  FWidth = 185;
  FHeight = 105;
}

// Measures a digit on the screen's DC with a temporary canvas, so no paint has to be under way.
// The canvas drops the DC before it is released.
int TCustomGroupBox::CaptionHeight() {
  HDC dc = GetDC(nullptr);
  TCanvas c;
  c.SetHandle(dc);
  c.Font()->Assign(Font());
  int h = c.TextHeight(u"0");
  c.SetHandle(nullptr);
  ReleaseDC(nullptr, dc);
  return h;
}

// Keeps aligned children clear of the caption's line and the two-pixel frame: 185 by 105 with a
// caption 13 high leaves 2, 13 to 183, 103 when the inherited call takes nothing off.
void TCustomGroupBox::AdjustClientRect(TRect& Rect) {
  TCustomControl::AdjustClientRect(Rect);
  Rect.Top += CaptionHeight();
  Rect.Left += 2, Rect.Right -= 2, Rect.Bottom -= 2;
}

void TCustomGroupBox::WndProc(TMessage& Message) {
  // The inherited handling goes first, so the realignment and repaint below work with the changed
  // state. Enabling changes just the caption's colour and needs no realignment.
  TCustomControl::WndProc(Message);
  if (Message.Msg == CM_TEXTCHANGED || Message.Msg == CM_FONTCHANGED) {
    Realign();
    Invalidate();
  }
  if (Message.Msg == CM_ENABLEDCHANGED) Invalidate();
}

void TCustomGroupBox::Paint() {
  TCanvas* c = Canvas();
  c->Font()->Assign(Font());
  const int h = c->TextHeight(u"0");
  TRect client = ClientRect();
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(Color());
  c->FillRect(client);
  // An etched frame through the middle of the caption's line.
  TRect outer = Rect(0, h / 2, client.Right - 1, client.Bottom - 1);
  TRect inner = Rect(1, h / 2 + 1, client.Right, client.Bottom);
  // The light frame lies one pixel right and down of the dark one and is drawn first, so the dark
  // one wins where they cross.
  Frame3D(c, inner, clBtnHighlight, clBtnHighlight, 1);
  Frame3D(c, outer, clBtnShadow, clBtnShadow, 1);
  WideString text = Caption();
  if (text.empty()) return;
  // Starts with no width and lets DT_CALCRECT widen it: a caption 40 wide gives 8 to 48, then 7 to
  // 50 with the margins. Filling that breaks the frame behind the text. The right side stops 4
  // pixels before the edge, and a longer caption ends in an ellipsis.
  TRect tr = Rect(8, 0, 8, h);
  c->DrawText(tr, text, DT_SINGLELINE | DT_CALCRECT);
  tr.Right += 2;
  tr.Left -= 1;
  tr.Right = std::min<int>(tr.Right, client.Right - 4);
  c->Brush()->SetColor(Color());
  c->FillRect(tr);
  c->Brush()->SetStyle(bsClear);
  if (!Enabled()) c->Font()->SetColor(clGrayText);
  TRect text_r = Rect(tr.Left + 1, 0, tr.Right, h);
  c->DrawText(text_r, text, DT_SINGLELINE | DT_LEFT | DT_END_ELLIPSIS);
}
