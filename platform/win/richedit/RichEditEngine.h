// The engine behind every rich-edit window: one per window, made at
// WM_NCCREATE.  The OLE side (objects, their sites and the callback) talks
// to it through the few calls below.
#pragma once

#include <climits>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "platform/win/controls/ControlKit.h"
#include "platform/win/richedit/RichEditDoc.h"

typedef struct _PangoFontDescription PangoFontDescription;

namespace fotre {

// The registered clipboard formats of rich text.
UINT FormatRtf();
UINT FormatRtfNoObjs();
UINT FormatTextAndObjects();

// Address ranges in Text (UTF-16 offsets, end exclusive): the schemes
// http, https, ftp, file, mailto, news, nntp, telnet, gopher, prospero,
// wais and "www.".
std::vector<std::pair<int, int>> FindUrls(const WideString& Text);

class TRichEditEngine;

// What a window's OLE side does for the engine.
class TOleSide {
public:
  virtual ~TOleSide() = default;
  // The window goes: every object is closed.
  virtual void Closing() = 0;
  // IRichEditOle, with a reference for the caller; nullptr for none.
  virtual void* Interface() = 0;
  // EM_SETOLECALLBACK's IRichEditOleCallback (nullptr drops it).
  virtual bool SetCallback(void* Callback) = 0;
  // An object copied for a paste (nullptr: it cannot be).
  virtual PEmbedded CopyObject(const PEmbedded& Object) = 0;
  // A bitmap on the clipboard as a static picture object.
  virtual PEmbedded PictureFromClipboard() = 0;
  // The callback's QueryAcceptData (Paste: true, a drop: false).
  virtual bool AcceptData(bool Paste) = 0;
  // Objects of F went into the text.
  virtual void Inserted(const TFragment& F) = 0;
  virtual WideString Textized(const PEmbedded& Object) = 0;
  // Object left the text (its undo step may bring it back).
  virtual void Removed(const PEmbedded& Object) = 0;
  // The callback's context menu; true when the callback had the say.
  virtual bool ContextMenu(int X, int Y) = 0;
  // The callback's drag effect for Effect (Drag: we are the source).
  virtual DWORD DragEffect(bool Drag, DWORD KeyState, DWORD Effect) = 0;
  // The window takes drops while it exists.
  virtual void RegisterDrop() = 0;
  virtual void RevokeDrop() = 0;
  // A press at Client inside the selection: true when it became a drag.
  virtual bool DragSelection(POINT Client) = 0;
};

// The object container every rich-edit window has.
std::unique_ptr<TOleSide> MakeOleSide(TRichEditEngine& Engine);

struct TUndoStep {
  int Cp = 0;
  int InsLen = 0;
  TFragment Removed;
};
struct TUndoGroup {
  std::vector<TUndoStep> Steps;
  int SelAnchor = 0, SelCaret = 0;
};

class TRichEditEngine {
public:
  TRichEditEngine(HWND Wnd, bool Unicode);
  ~TRichEditEngine();
  TRichEditEngine(const TRichEditEngine&) = delete;
  TRichEditEngine& operator=(const TRichEditEngine&) = delete;

  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);
  // What follows a message (the window may be gone by then: the caller
  // makes sure it is not).
  void AfterMessage(UINT Msg);
  // Sets the scroll bar and the caret after edits that left them.
  void SettleView();

  // ---- for the OLE side ----
  HWND Handle() const { return FWnd; }
  int Dpi() const { return FDpi; }
  TDocument& Doc() { return FDoc; }
  void AttachOle(std::unique_ptr<TOleSide> Ole) { FOle = std::move(Ole); }
  TOleSide* Ole() const { return FOle.get(); }
  CHARRANGE Selection() const { return CHARRANGE{std::min(FAnchor, FCaret), std::max(FAnchor, FCaret)}; }
  void Select(int From, int To) { SetSel(From, To); }
  // Inserts Object at Cp (-1: in place of the selection), undoable.
  void InsertObject(int Cp, const PEmbedded& Object);
  // Repaints the object's place when it is in view.
  void ObjectChanged(const TEmbedded* Object);
  // Whether the object's place is in view, and where (client pixels).
  bool ObjectRect(const TEmbedded* Object, RECT& R);
  int InsertFormat() { return InsertCf(); }
  // For drag and drop: the character at a client point, text in and out.
  int HitCp(POINT Client) { return CpAtPoint(Client); }
  bool IsReadOnly() const { return ReadOnly(); }
  WideString TextOf(int From, int To) { return FDoc.Text(From, To); }
  // Inserts T at Cp in the format there, undoable; the new text is selected.
  void InsertTextAt(int Cp, const WideString& T);
  void DeleteRange(int From, int To) { Edit(From, To, TFragment(), true, false); }
  // Glyphs the fonts lack in the laid-out text (missing fonts show here).
  int UnknownGlyphs();

private:
  friend struct TEngineAccess;
  DWORD Style() const;
  bool ReadOnly() const;
  bool Multi() const;
  bool Transparent() const;
  DWORD Options() const;

  void SetDefaultFont(HFONT Font);
  void ChangeDefault(const CHARFORMAT2W& Cf);
  void UpdateView();
  UTF8String FamilyOf(const CHARFORMAT2W& Cf);
  COLORREF TextColor(const CHARFORMAT2W& Cf) const;
  PangoFontDescription* FontOf(const CHARFORMAT2W& Cf, int Dpi);
  void MakeLayout(const TPara& P, int Width, int Dpi, TParaLayout& L);
  void EnsureLayout();
  int64_t ParaTop(int P);
  int64_t TotalHeight();
  int LineCount();
  int FirstLineOf(int P);
  int ParaAtY(int64_t Y);
  int ParaOfLine(int Line);
  int LineOfCp(int Cp);
  int LineStartCp(int Line);
  int LineLength(int Line);
  int64_t LineTopY(int Line);
  POINT PosOfCp(int Cp, int* Height = nullptr);
  int CpAtPoint(POINT Pt, bool* Inside = nullptr);

  int ViewHeight() const;
  void UpdateScrollBar();
  void DrawScrollBar();  // draws a bar set since the last paint
  bool ScrollTo(int64_t Top);
  int FirstVisibleLine();
  void ScrollLines(int Lines);
  void ScrollToCaret();
  // Brings Cp into view (ScrollToCaret for a caret at Cp).
  void ScrollToCp(int Cp);
  // A scroll to the caret asked for by a message that leaves the view to
  // settle: done when the view settles, against the layout it settles with.
  void ScrollToCaretLater();

  LRESULT HandleMessage(UINT Msg, WPARAM WParam, LPARAM LParam);
  void Invalidate();
  void Refresh();
  COLORREF Background() const;
  // Direct: DC is a paint DC of the window's own, which may be drawn on straight.
  void PaintInto(HDC DC, const RECT& Area, bool Erase, bool Direct = false);
  // Where the objects of a paragraph sit in its layout, found once per layout.
  void PlaceObjects(TPara& P);
  void OnPaint(HDC Given);
  void UpdateCaret();

  bool Protected(int From, int To, UINT Msg, WPARAM WParam, LPARAM LParam);
  int InsertCf();
  int ParaPfAt(int Cp);
  void Edit(int From, int To, TFragment F, bool Undoable, bool Typing);
  void Changed();
  void RequestResize();
  WORD SelectionType();
  void SelectionMaybeChanged();
  void SetSel(int Anchor, int Caret);
  void ReplaceSel(const TFragment& F, bool Undoable);
  bool Undo();
  bool Redo();
  void EmptyUndo();

  bool CfFromCaller(LPARAM LParam, CHARFORMAT2W& Out);
  bool CfToCaller(const CHARFORMAT2W& Cf, DWORD Mask, LPARAM LParam);
  DWORD GetCharFormat(WPARAM Flags, LPARAM LParam);
  bool SetCharFormat(WPARAM Flags, LPARAM LParam);
  void ApplyCf(int From, int To, const CHARFORMAT2W& Cf, DWORD Mask);
  std::pair<int, int> WordAt(int Cp);
  // Where What is in the range (From > To searches backward): the
  // position, -1 when it is not there.
  int Find(WPARAM Flags, CHARRANGE Range, const WideString& What);
  // The strip left of the text that selects whole lines.
  bool SelectionBar() const { return (Options() & ECO_SELECTIONBAR) != 0; }
  bool InSelectionBar(POINT Pt) const { return SelectionBar() && Pt.x < FView.left; }
  void SelectLines(int FromLine, int ToLine);
  DWORD GetParaFormat(LPARAM LParam);
  bool SetParaFormat(LPARAM LParam);

  void DetectUrls(int FirstPara, int LastPara);
  std::pair<int, int> LinkRangeAt(int Cp);
  bool LinkNotify(UINT Msg, WPARAM WParam, LPARAM LParam, POINT Pt);

  WideString TextIn(LPARAM LParam) const;
  static LRESULT GiveText(const WideString& Text, LPARAM Buffer, int64_t Room, bool Unicode);
  int64_t ImpliedRoom(size_t Chars) const;
  WideString PlainOf(int From, int To, bool CrLf);
  void SetAllText(const WideString& Text, bool KeepUndo);

  void Copy();
  bool CanPaste(UINT Format);
  bool ClipboardFragment(UINT Only, TFragment& Out);
  bool Paste(UINT Only);
  void Cut();

  LRESULT StreamIn(WPARAM Flags, EDITSTREAM* Es);
  LRESULT StreamOut(WPARAM Flags, EDITSTREAM* Es);
  LRESULT FormatRange(bool Render, FORMATRANGE* Fr);

  void MoveCaret(int To, bool Extend);
  int NextCp(int Cp, int Dir);
  int WordMove(int Cp, int Dir);
  void VerticalMove(int Lines, bool Extend);
  bool KeyDown(WPARAM Key);
  void DeleteChars(int Dir, bool Word);
  void Char(WideChar C);

  HWND FWnd;
  bool FUnicode;
  fotctl::TNotifier FNotify;
  TDocument FDoc;
  std::unique_ptr<TOleSide> FOle;
  int FDpi = 96;
  HFONT FFont = nullptr;
  int FDefaultCf = 0;
  int FInsertCf = -1;

  int FAnchor = 0, FCaret = 0;
  int FSentAnchor = 0, FSentCaret = 0;
  int64_t FTop = 0;
  int FLeft = 0;
  RECT FView{0, 0, 0, 0};
  bool FRectSet = false;
  bool FWrap = true;
  int FLayoutWidth = -2;
  int FSumsFor = -1;
  int64_t FLastHeight = -1;

  DWORD FEventMask = 0;
  DWORD FOptions = 0;
  DWORD FLangOptions = 0;
  LONG FLimit = RICHEDIT_DEFAULT_LIMIT;
  bool FModified = false;
  bool FAutoUrl = false;
  bool FSysBack = true;
  COLORREF FBack = 0xFFFFFF;
  bool FRedraw = true;
  SCROLLINFO FBarInfo{};   // what the scroll bar was last set to
  bool FBarStale = false;  // set but not drawn yet
  bool FHideSel = true;
  bool FHideSelForced = false;

  std::deque<TUndoGroup> FUndo;
  std::vector<TUndoGroup> FRedo;
  int FUndoLimit = RICHEDIT_DEFAULT_UNDO;
  bool FTypingOpen = false;
  int FTypingEnd = -1;

  bool FFocused = false;
  bool FTracking = false;
  int FBarLine = -1;  // the line a press in the selection bar took
  int FDesiredX = -1;
  int FCaretHeight = 0;
  bool FCaretShown = false;
  POINT FCaretAt{INT_MIN, INT_MIN};  // where SetCaretPos last put it
  bool FViewStale = false;            // edits left the scroll bar and caret to set
  std::vector<int> FCaretScrolls;     // caret positions to bring into view when the view settles
  bool FWholeInvalid = false;         // while settling: the whole window is invalid already
  int FWheel = 0;

  struct TBuffer {
    HBITMAP Bitmap = nullptr;
    void* Bits = nullptr;
    int W = 0, H = 0;
    void Free() {
      if (Bitmap) DeleteObject(Bitmap);
      Bitmap = nullptr;
      Bits = nullptr;
      W = H = 0;
    }
  } FBuffer;
};

// The engine of a rich-edit window of this library; nullptr for any other.
TRichEditEngine* EngineOf(HWND Wnd);

}  // namespace fotre
