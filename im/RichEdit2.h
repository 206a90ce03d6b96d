// The chat text control: a Rich Edit 2.0 window (the 1.0 one when
// RICHED20.so is missing) with UTF-16 text, character and paragraph
// attributes, line views with streams and files, URL types and detection
// with click and hover events, a redraw lock, objects through the rich
// edit's OLE interface with a verb menu, the 8-bit boundary in the
// control's code page, the skin's border and scroll bars, transparency,
// and the OLE callback the control registers with its rich edit.
#pragma once

#include <functional>
#include <vector>

#include "platform/com/RichOle.h"
#include "platform/vcl/Collections.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/RichEdit.h"
#include "platform/rtl/Streams.h"

class TSkinScrollBar;
class TPopupMenu;

// ---- URL types ---------------------------------------------------------------------

class TURLCollection;

// One kind of address: the scheme in lower case ("e-mail" for mail
// addresses), its colour (clWindowText stands for the control's URL
// colour), its cursor and whether it is underlined.
class TURLType : public TCollectionItem {
public:
  explicit TURLType(TCollection* Collection) : TCollectionItem(Collection) {}
  const WideString& Name() const { return FName; }
  void SetName(const WideString& Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value) { FCursor = Value; }
  bool Underline() const { return FUnderline; }
  void SetUnderline(bool Value);
  WideString DisplayName() const override { return FName; }
  void Assign(TPersistent* Source) override;

private:
  WideString FName;
  TColor FColor = clWindowText;
  TCursor FCursor = 0;
  bool FUnderline = true;
};

// The URL types of a rich edit.  Item 0 is the e-mail type; the types are
// looked up by name from item 1 on.
class TURLCollection : public TOwnedCollection {
public:
  // With the default types: "e-mail", "http", "file", "mailto", "ftp",
  // "https", "gopher", "nntp", "prospero", "telnet", "news", "wais".
  explicit TURLCollection(TPersistent* AOwner);
  TURLType* Items(int Index) const { return static_cast<TURLType*>(TCollection::Items(Index)); }
  // Updates the item whose name equals Name exactly, else appends one.
  TURLType* AddURL(const WideString& Name, TColor Color = clWindowText, TCursor Cursor = 0, bool Underline = true);
  // Clears the list, then adds every item of Source by name.
  void Assign(TPersistent* Source) override;
};

// The type of a link's text as the link events report it: with ":" at the
// second character or later, the lower-cased scheme before it names a type
// from item 1 on (none equal: the last type); else with "@" at the second
// character or later the e-mail type (item 0); else none.
TURLType* URLTypeOfLink(const TURLCollection& Types, std::u16string_view Url);

// A word of the text as the control's own URL detection marks it.
struct TURLWord {
  int Start = 0;   // UTF-16 offset in the text
  int Length = 0;
  int Type = -1;   // index of its URL type, -1: no address
};

// The characters addresses are made of: . / 0-9 : @ A-Z a-z and backslash.
bool IsURLChar(char16_t C);
// Widens [Start, End) over URL characters on both sides, within the text.
void WidenURLRange(std::u16string_view Text, int& Start, int& End);
// The words of Text[Start, End) (the whole text when the range is empty)
// with their types: a word is an address of type i (i >= 1) when it begins
// with the type's name and a colon, ignoring case, and is longer than that;
// else an e-mail address (type 0) when it holds "@" after its first
// character but not last, and a "." after the first character of the part
// after the "@".  Offsets stay UTF-16 offsets of Text.
std::vector<TURLWord> ScanURLWords(std::u16string_view Text, int Start, int End, const TURLCollection& Types);

// ---- the 8-bit boundary -------------------------------------------------------------

// The system's default locale (Chinese, PRC).
inline constexpr LCID kSystemDefaultLCID = 0x0804;
// The locale's default ANSI code page; the process's (936) when the
// locale names none.
UINT CodePageOfLCID(LCID Locale);
// 8-bit text of a code page as UTF-16 and back (a character the code page
// cannot hold becomes '?').
WideString AnsiToWideCP(std::string_view S, UINT CodePage);
AnsiString WideToAnsiCP(std::u16string_view S, UINT CodePage);
// Copies Converted with its terminator into Buffer of Capacity bytes,
// never more: a longer text is cut before Capacity - 1 bytes and never in
// the middle of a double-byte character.  Answers the bytes copied (the
// terminator not counted); 0 when Capacity is 0.
size_t CopyAnsiOut(const AnsiString& Converted, char* Buffer, size_t Capacity, UINT CodePage);
// What a caller's buffer holds when a message gives no size: two bytes a
// character of the text and the terminator.
inline size_t AnsiCapacityFor(size_t Characters) { return Characters * 2 + 1; }

// ---- OLE callback -------------------------------------------------------------------

// An in-place frame over a form window, for objects that ask their site
// for one; made once per form.
ComPtr<IOleInPlaceFrame> FormInPlaceFrame(HWND Form);

// The rich edit's IRichEditOleCallback.  The control answers through the
// hooks: the form window for in-place frames, forgetting the selected
// object when one is deleted, and the control's popup menu.
class TRichEditOleCallback : public TInterfacedImpl<IRichEditOleCallback> {
public:
  std::function<HWND()> FormWindow;
  std::function<void(IOleObject* Object)> ObjectDeleted;
  // Pops the control's popup menu up at the mouse position (nothing when
  // it has none).
  std::function<void()> PopupMenu;

  // A compound file on a new self-freeing memory block; E_OUTOFMEMORY
  // when either step fails.
  HRESULT GetNewStorage(IStorage** Storage) override;
  // The form's in-place frame, no document window; not MDI, the frame's
  // window, no accelerators.
  HRESULT GetInPlaceContext(IOleInPlaceFrame** Frame, IOleInPlaceUIWindow** Doc,
                            OLEINPLACEFRAMEINFO* FrameInfo) override;
  HRESULT ShowContainerUI(BOOL) override { return E_NOTIMPL; }
  HRESULT QueryInsertObject(CLSID*, IStorage*, LONG) override { return S_OK; }
  // Forgets the control's selected object and closes this one unsaved.
  HRESULT DeleteObject(IOleObject* Object) override;
  HRESULT QueryAcceptData(IDataObject*, CLIPFORMAT*, DWORD, BOOL, HGLOBAL) override { return S_OK; }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // No data of its own: the rich edit's clipboard handling runs.
  HRESULT GetClipboardData(CHARRANGE*, DWORD, IDataObject** Data) override;
  // For a drop, Ctrl and Shift link, Ctrl copies, else move, each only
  // when allowed (else the allowed effects stay).
  HRESULT GetDragDropEffect(BOOL Drag, DWORD KeyState, DWORD* Effect) override;
  // Shows the popup menu when there is one; E_NOTIMPL always, so the rich
  // edit shows none of its own.
  HRESULT GetContextMenu(WORD, IOleObject*, CHARRANGE*, HMENU* Menu) override;
};

// ---- attributes -----------------------------------------------------------------------

class TCustomRichEdit2;
class TMenuItem;

enum TAttributeKind2 { akSelection, akDefault };

// The character format of the selection or of the default text, item by
// item over the 2.0 record.  Without the 2.0 window every operation goes to
// the platform's attributes of the same edit; items it lacks read as their
// fallback value and ignore writes.
class TTextAttributes2 : public TPersistent {
public:
  TTextAttributes2(TCustomRichEdit2* AOwner, TAttributeKind2 AKind) : FRichEdit(AOwner), FKind(AKind) {}

  // clWindowText is the automatic colour.
  TColor Color();
  void SetColor(TColor Value);
  // At most 31 characters are kept.
  WideString Name();
  void SetName(const WideString& Value);
  TFontPitch Pitch();
  void SetPitch(TFontPitch Value);
  // Points.
  int Size();
  void SetSize(int Value);
  // Pixels at the screen's resolution.
  int Height();
  void SetHeight(int Value);
  int Weight();
  void SetWeight(int Value);
  // clNone for the automatic back colour.
  TColor BackColor();
  void SetBackColor(TColor Value);
  LCID Lcid();
  void SetLcid(LCID Value);
  // 0 none, 1 subscript, 2 superscript.
  int SubSuperscript();
  void SetSubSuperscript(int Value);
  // Points; the record keeps twips.
  double Offset();
  void SetOffset(double Value);
  double Spacing();
  void SetSpacing(double Value);
  double Kerning();
  void SetKerning(double Value);
  // 0 unless the text is underlined.
  BYTE UnderlineType();
  void SetUnderlineType(BYTE Value);
  BYTE Animation();
  void SetAnimation(BYTE Value);
  bool Bold();
  void SetBold(bool Value);
  bool Italic();
  void SetItalic(bool Value);
  bool StrikeOut();
  void SetStrikeOut(bool Value);
  bool SmallCaps();
  void SetSmallCaps(bool Value);
  bool AllCaps();
  void SetAllCaps(bool Value);
  bool Hidden();
  void SetHidden(bool Value);
  bool Outline();
  void SetOutline(bool Value);
  bool Shadow();
  void SetShadow(bool Value);
  bool Emboss();
  void SetEmboss(bool Value);
  bool Imprint();
  void SetImprint(bool Value);
  bool Link();
  void SetLink(bool Value);
  BYTE Charset();
  void SetCharset(BYTE Value);
  TFontStyles Style();
  void SetStyle(TFontStyles Value);

  // From another TTextAttributes2 every item; from the platform's
  // attributes or a font the colour, face, size, character set, pitch and
  // the four styles.
  void Assign(TPersistent* Source) override;
  void Assign(TFont* Font);
  void AssignTo(TPersistent* Dest) override;
  void AssignTo(TFont* Font);

private:
  bool Fallback() const;
  TTextAttributes* Platform() const;
  CHARFORMAT2W Get();
  void Set(CHARFORMAT2W& Format, DWORD Mask);
  bool Effect(DWORD Bit);
  void SetEffect(DWORD Bit, bool Value);

  TCustomRichEdit2* FRichEdit;
  TAttributeKind2 FKind;
};

// The paragraph of the selection; only the first indent is the control's
// own (the 2.0 record, start indent in twips).
class TParaAttributes2 : public TParaAttributes {
public:
  explicit TParaAttributes2(TCustomRichEdit2* AOwner);
  void SetFirstIndent(int Value);
};

// ---- lines ------------------------------------------------------------------------------

// Turns the bytes of a file or stream into what the rich edit reads and
// back; the plain one passes them as they are.  A class is registered per
// file extension.
class TConversion : public TObject {
public:
  virtual int32_t ConvertReadStream(TStream* Stream, void* Buffer, int32_t BufSize);
  virtual int32_t ConvertWriteStream(TStream* Stream, const void* Buffer, int32_t BufSize);
};
using TConversionFactory = std::function<TConversion*()>;
// Extension without its dot, in lower case ("rtf").
void RegisterConversionFormat(const WideString& Extension, TConversionFactory Factory);

// The lines of a rich edit in 8-bit text of the control's code page.
class TRichEditStrings2 : public TObject {
public:
  explicit TRichEditStrings2(TCustomRichEdit2* AOwner) : FRichEdit(AOwner) {}
  int Count();
  // A line of more than 4096 characters reads as its first 4096.
  AnsiString Get(int Index);
  void Put(int Index, const AnsiString& S);
  int Add(const AnsiString& S);
  // Raises EOutOfResources "RichEdit line insertion error" when the caret
  // does not end behind the inserted line.
  void Insert(int Index, const AnsiString& S);
  void Delete(int Index);
  void Clear();
  AnsiString Text();
  void SetText(const AnsiString& Value);
  // With the control's selection-change event detached.
  void AddStrings(const std::vector<AnsiString>& Lines);
  void BeginUpdate();
  void EndUpdate();

  // The control's InputFormat and OutputFormat, SelectedInOut and PlainRTF
  // say what moves.  A load that fails as rich text is tried again as
  // plain text; a second failure raises "Failed to Load Stream", a failed
  // save "Failed to Save Stream" (both EOutOfResources).
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream);
  // The conversion registered for the file's extension (the plain one
  // when none is).
  void LoadFromFile(const WideString& FileName);
  void SaveToFile(const WideString& FileName);

private:
  friend class TWideRichEditStrings2;
  bool StreamIn(TStream* Stream, WPARAM Format);
  TCustomRichEdit2* FRichEdit;
  TConversion* FConverter = nullptr;  // while a file loads or saves
};

// The lines in UTF-16; streams and files go through the 8-bit view.
class TWideRichEditStrings2 : public TCustomStrings {
public:
  explicit TWideRichEditStrings2(TCustomRichEdit2* AOwner) : FRichEdit(AOwner) {}
  int Count() override;
  WideString Get(int Index) override;
  void Put(int Index, const WideString& S) override;
  void Insert(int Index, const WideString& S) override;
  void Delete(int Index) override;
  void Clear() override;
  // With the change notification off for the call.
  void SetText(const WideString& Value) override;
  void AddStrings(const TWideStrings& Lines);
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream);
  void LoadFromFile(const WideString& FileName);
  void SaveToFile(const WideString& FileName);

protected:
  void SetUpdateState(bool Updating) override;

private:
  TCustomRichEdit2* FRichEdit;
};

// ---- the control --------------------------------------------------------------------

enum TAutoURLDetect { adNone, adDefault, adExtended };
enum TLangOption : int { loAutoKeyboard = 1, loAutoFont = 2, loIMECancelComplete = 4, loIMEAlwaysSendNotify = 8 };
using TLangOptions = int;
enum TInputFormat { ifText, ifRTF, ifUnicode };
enum TOutputFormat { ofText, ofRTF, ofRTFNoObjs, ofTextized, ofUnicode };

using TURLClickEvent = std::function<void(TObject* Sender, TURLType* AUrlType, const CHARRANGE& chrg,
                                          const WideString& URL, TMouseButton Button)>;
using TURLMoveEvent =
    std::function<void(TObject* Sender, TURLType* AUrlType, const CHARRANGE& chrg, const WideString& URL)>;
using TRichEditProgressEvent = std::function<void(TObject* Sender, int64_t Pos, int64_t Size)>;

// The library of the 2.0 window classes, loaded once per program.
// Tests name a missing one to see the fallback.
extern WideString RichEdit20LibraryName;

class TCustomRichEdit2 : public TCustomRichEdit {
public:
  explicit TCustomRichEdit2(TComponent* AOwner);
  ~TCustomRichEdit2() override;

  // Set when the 2.0 library could not be loaded: the window is the
  // platform's 1.0 rich edit.
  bool Fallback() const { return FFallback; }

  TTextAttributes2* SelAttributes() { return FSelAttributes2.get(); }
  void SetSelAttributes(TTextAttributes2* Value) { FSelAttributes2->Assign(Value); }
  TTextAttributes2* DefAttributes() { return FDefAttributes2.get(); }
  void SetDefAttributes(TTextAttributes2* Value) { FDefAttributes2->Assign(Value); }
  TParaAttributes2* Paragraph() { return FParagraph2.get(); }
  // The platform's attributes of the same window (the 1.0 record).
  TTextAttributes* PlatformSelAttributes() { return TCustomRichEdit::SelAttributes(); }
  TTextAttributes* PlatformDefAttributes() { return TCustomRichEdit::DefAttributes(); }
  TWideRichEditStrings2* Lines() { return FWideLines; }
  TRichEditStrings2* AnsiLines() { return FAnsiLines.get(); }
  // The text and its objects go; objects are closed first.
  void Clear();

  TAutoURLDetect AutoURLDetect() const { return FAutoURLDetect; }
  void SetAutoURLDetect(TAutoURLDetect Value);
  TURLCollection* CustomURLs() { return FCustomURLs.get(); }
  void SetCustomURLs(TURLCollection* Value) { FCustomURLs->Assign(Value); }
  TColor URLColor() const { return FURLColor; }
  void SetURLColor(TColor Value) { FURLColor = Value; }
  TCursor URLCursor() const { return FURLCursor; }
  void SetURLCursor(TCursor Value) { FURLCursor = Value; }
  TLangOptions LangOptions() const { return FLangOptions; }
  void SetLangOptions(TLangOptions Value);
  LCID Language() const { return FLanguage; }
  void SetLanguage(LCID Value);
  // The code page every 8-bit conversion of this control uses.
  UINT CodePage() const { return FCodePage; }
  int UndoLimit() const { return FUndoLimit; }
  void SetUndoLimit(int Value);
  bool IncludeOLE() const { return FIncludeOLE; }
  void SetIncludeOLE(bool Value);
  bool ShowSelectionBar() const { return FShowSelectionBar; }
  void SetShowSelectionBar(bool Value);
  bool WordFormatting() const { return FWordFormatting; }
  void SetWordFormatting(bool Value) { FWordFormatting = Value; }
  bool AutoVerbMenu() const { return FAutoVerbMenu; }
  void SetAutoVerbMenu(bool Value) { FAutoVerbMenu = Value; }
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool AllowInPlace() const { return FAllowInPlace; }
  void SetAllowInPlace(bool Value) { FAllowInPlace = Value; }
  TInputFormat InputFormat() const { return FInputFormat; }
  void SetInputFormat(TInputFormat Value) { FInputFormat = Value; }
  TOutputFormat OutputFormat() const { return FOutputFormat; }
  void SetOutputFormat(TOutputFormat Value) { FOutputFormat = Value; }
  bool SelectedInOut() const { return FSelectedInOut; }
  void SetSelectedInOut(bool Value) { FSelectedInOut = Value; }
  bool PlainRTF() const { return FPlainRTF; }
  void SetPlainRTF(bool Value) { FPlainRTF = Value; }
  void SetMaxLength(int Value);

  // The whole text replaced (empty text does nothing).
  void SetWideText(const WideString& Text);
  WideString GetWideText();
  // The selection replaced, undoable (empty text does nothing).
  void InsertWideText(const WideString& Text);
  // 8-bit text in the control's code page, as the ANSI callers give it.
  void SetAnsiText(const AnsiString& Text);
  void InsertAnsiText(const AnsiString& Text);
  // Nested: while locked nothing is painted; the last unlock puts back the
  // selection and the first visible line.
  void LockRedraw();
  void UnlockRedraw();
  int RedrawLockCount() const { return FLockCount; }
  // Closes every object of the text without saving.
  void CloseOleObjects();
  IRichEditOle* RichEditOle() const { return FRichEditOle.Get(); }
  // Runs the extended URL detection over the whole text.
  void ScanAllURLs();

  // The text messages in 8-bit text of the control's code page: WM_SETTEXT
  // and EM_REPLACESEL take it, WM_GETTEXT, EM_GETSELTEXT, EM_GETTEXTRANGE
  // (TEXTRANGEA) and EM_GETLINE give it.  A copy never passes the size the
  // message gives (WM_GETTEXT's, EM_GETLINE's first word) or, where it
  // gives none, two bytes a character of the text and the terminator.
  LRESULT AnsiMessage(UINT Msg, WPARAM WParam, LPARAM LParam);

  // The menu the control shows: the verbs of the selected object when
  // AutoVerbMenu is on and an object is selected, else PopupMenu().
  TPopupMenu* GetPopupMenu();
  // Runs verb Index of the verb menu's object (-65536: the first verb);
  // EOleSysError "Invalid Verb" for an index beyond its verbs.
  void DoVerb(int Index);
  // The border colour of skin item "RichEdit" (clNone without one).
  TColor BorderColor() const { return FBorderColor; }
  TSkinScrollBar* SkinScrollBars() const { return FScrollBars; }

  TURLClickEvent OnURLClick;
  TURLMoveEvent OnURLMove;
  TRichEditProgressEvent OnLoadProgress;
  TRichEditProgressEvent OnSaveProgress;

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void WndProc(TMessage& Message) override;
  void Change() override;
  virtual void DoURLClick(TURLType* Type, const CHARRANGE& Range, const WideString& Url, TMouseButton Button);
  virtual void DoURLMove(TURLType* Type, const CHARRANGE& Range, const WideString& Url);

private:
  friend class TRichEditStrings2;
  friend class TWideRichEditStrings2;
  void Link(const ENLINK& L);
  void DropVerbMenu();
  bool PaintMessage(TMessage& Message);
  void ScanURLs(int Start, int End);
  void ApplyLangOptions();
  WideString TextRange(int Start, int End);

  bool FFallback = false;
  TAutoURLDetect FAutoURLDetect = adNone;
  std::unique_ptr<TURLCollection> FCustomURLs;
  TColor FURLColor = clBlue;
  TCursor FURLCursor = crHandPoint;
  TLangOptions FLangOptions = loAutoFont;
  LCID FLanguage = kSystemDefaultLCID;
  UINT FCodePage = 936;
  int FUndoLimit = 100;
  bool FIncludeOLE = false;
  bool FShowSelectionBar = false;
  bool FWordFormatting = true;
  bool FAutoVerbMenu = true;
  bool FTransparent = false;
  bool FAllowInPlace = true;
  TInputFormat FInputFormat = ifRTF;
  TOutputFormat FOutputFormat = ofRTF;
  bool FSelectedInOut = false;
  bool FPlainRTF = false;
  ComPtr<IRichEditOle> FRichEditOle;
  ComPtr<TRichEditOleCallback> FCallback;
  IOleObject* FSelectedObject = nullptr;  // the verb menu's; a reference of its own
  int FLockCount = 0;
  CHARRANGE FLockSel{0, 0};
  int FLockFirstLine = 0;
  CHARRANGE FPressed{-1, -1};
  TMouseButton FPressedButton = mbLeft;
  CHARRANGE FScanned{0, 0};
  bool FScanning = false;
  std::unique_ptr<TTextAttributes2> FSelAttributes2;
  std::unique_ptr<TTextAttributes2> FDefAttributes2;
  std::unique_ptr<TParaAttributes2> FParagraph2;
  TWideRichEditStrings2* FWideLines = nullptr;  // the memo's lines object
  std::unique_ptr<TRichEditStrings2> FAnsiLines;
  bool FLoading = false;  // a stream load runs: no URL scan per change
  TPopupMenu* FVerbMenu = nullptr;  // owned as a component
  struct TVerb {
    LONG Verb;
    WideString Name;
  };
  std::vector<TVerb> FVerbs;
  TSkinScrollBar* FScrollBars = nullptr;  // owned as a component
  TColor FBorderColor = clNone;
};

class TRichEdit2 : public TCustomRichEdit2 {
public:
  explicit TRichEdit2(TComponent* AOwner) : TCustomRichEdit2(AOwner) {}
};

// The rich edit's OLE interface (the window made when needed); nullptr
// without IncludeOLE.
IRichEditOle* GetRichEditOle(TCustomRichEdit2* Edit);
// The object of the selection, with a reference for the caller; nullptr
// when none is selected.
ComPtr<IOleObject> GetSelectedOleObject(TCustomRichEdit2* Edit);
bool RichEditCanUndo(TCustomRichEdit2* Edit);
void RichEditUndo(TCustomRichEdit2* Edit);
bool RichEditCanPaste(TCustomRichEdit2* Edit);
