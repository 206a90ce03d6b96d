// The chat text control's pieces that need no window: URL types and their
// collection, the link classification of the control's link events and of
// its own URL detection, the 8-bit boundary in the control's code page,
// and the OLE callback the control registers with its rich edit.
#pragma once

#include <functional>
#include <vector>

#include "platform/com/RichOle.h"
#include "platform/vcl/Collections.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

using LCID = DWORD;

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
