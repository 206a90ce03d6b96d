// Objects in chat text: static pictures from bitmaps, the progress bar of a
// transfer, animated pictures through gifsprite's GifAnimator, and text
// whose emoticon shortcuts become emoticon pictures.  Every object goes into
// a storage of its own on memory and replaces the rich edit's selection.
#pragma once

#include <vector>

#include "gifsprite/GifSpriteTLB.h"
#include "platform/com/OleEmbedding.h"
#include "platform/com/RichOle.h"
#include "platform/com/Storage.h"
#include "platform/rtl/Classes.h"

class TCustomRichEdit2;

// Pixels and HIMETRIC at the screen's resolution, multiply then divide.
int ScreenPixelsPerInch();

// A one-format data source over a bitmap, for making a static picture.
// The bitmap stays the caller's; what GetData hands out is a copy.
class TBitmapOle : public TInterfacedImpl<IDataObject> {
public:
  TBitmapOle();
  // CF_BITMAP, content aspect, index -1, TYMED_GDI.
  void SetBitmap(HBITMAP Bitmap);
  // A static picture object of the data, with the site and storage given;
  // the platform's OLE error when it cannot be made.
  ComPtr<IOleObject> CreateStaticObject(IOleClientSite* Site, IStorage* Storage);

  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override;
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC* Format, STGMEDIUM* Medium, BOOL Release) override;
  HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) override;
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
  DWORD FMediumKind = TYMED_NULL;
  HANDLE FHandle = nullptr;
  FORMATETC FFormat;
  std::vector<FORMATETC> FFormats;
};

// A windowless object that draws a bar over one line of text: the progress
// of a transfer in chat text.  Each change that alters the picture tells
// the view sink.
class TOleProgressBar : public TInterfacedImpl<IOleObject, IViewObject2, IDataObject> {
public:
  int Width() const { return FWidth; }
  void SetWidth(int Value);
  int Height() const { return FHeight; }
  // Below BarHeight it lowers BarHeight too.
  void SetHeight(int Value);
  bool Active() const { return FActive; }
  // Activates in place (with or without user interface), then repaints.
  void SetActive(bool Value);
  int Max() const { return FMax; }
  // Raised to Min + 1 when not above Min; Position follows it down.
  void SetMax(int Value);
  int Min() const { return FMin; }
  void SetMin(int Value);
  int Position() const { return FPosition; }
  // Clamped into Min..Max.
  void SetPosition(int Value);
  const WideString& Text() const { return FText; }
  void SetText(const WideString& Value);
  int BarHeight() const { return FBarHeight; }
  // 0 draws only the text.
  void SetBarHeight(int Value);
  bool InPlaceActive() const { return FEmbed.InPlaceActive(); }
  bool UIActive() const { return FEmbed.UIActive(); }

  // Draws into DC over Bounds (device pixels).
  void Paint(HDC DC, const RECT& Bounds);

  // IOleObject
  HRESULT SetClientSite(IOleClientSite* Site) override { return FEmbed.SetClientSite(Site); }
  HRESULT GetClientSite(IOleClientSite** Site) override { return FEmbed.GetClientSite(Site); }
  HRESULT SetHostNames(const WideChar*, const WideChar*) override { return S_OK; }
  HRESULT Close(DWORD SaveOption) override;
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** Moniker) override;
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject** Data) override;
  HRESULT DoVerb(LONG Verb, MSG* Msg, IOleClientSite* ActiveSite, LONG Index, HWND Parent,
                 const RECT* PosRect) override;
  HRESULT EnumVerbs(IEnumOLEVERB** Enum) override;
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID*) override { return S_OK; }
  HRESULT GetUserType(DWORD, WideChar** UserType) override;
  HRESULT SetExtent(DWORD Aspect, SIZEL* Size) override;
  HRESULT GetExtent(DWORD Aspect, SIZEL* Size) override;
  HRESULT Advise(IAdviseSink* Sink, DWORD* Connection) override { return FEmbed.Advise(Sink, Connection); }
  HRESULT Unadvise(DWORD Connection) override { return FEmbed.Unadvise(Connection); }
  HRESULT EnumAdvise(IEnumSTATDATA** Enum) override { return FEmbed.EnumAdvise(Enum); }
  HRESULT GetMiscStatus(DWORD Aspect, DWORD* Status) override;
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
  // IViewObject, IViewObject2
  HRESULT Draw(DWORD Aspect, LONG Index, void* AspectInfo, DVTARGETDEVICE* Target, HDC TargetDC, HDC DrawDC,
               const RECTL* Bounds, const RECTL* WBounds, TViewContinue ContinueProc, ULONG_PTR Continue) override;
  HRESULT GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE**) override { return E_NOTIMPL; }
  HRESULT Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT SetAdvise(DWORD Aspects, DWORD Advf, IAdviseSink* Sink) override {
    return FEmbed.SetViewAdvise(Aspects, Advf, Sink);
  }
  HRESULT GetAdvise(DWORD* Aspects, DWORD* Advf, IAdviseSink** Sink) override {
    return FEmbed.GetViewAdvise(Aspects, Advf, Sink);
  }
  HRESULT GetExtent(DWORD Aspect, LONG Index, DVTARGETDEVICE* Target, SIZEL* Size) override;
  // IDataObject: only a metafile picture of the bar.
  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override;
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
  void ViewChanged() { FEmbed.ViewChanged(); }
  HRESULT ActivateInPlace(bool WithUI);

  TOleEmbedding FEmbed;
  int FWidth = 100;
  int FHeight = 30;
  bool FActive = true;
  int FMax = 100;
  int FMin = 0;
  int FPosition = 0;
  WideString FText;
  int FBarHeight = 12;
};

// ---- the animated-picture server -------------------------------------------------------

// The server's library, beside the program (tests name a missing one).
extern WideString GifSpriteLibraryName;
// Registers the GifAnimator class through the server's DllRegisterServer
// when the class does not resolve; S_OK when it resolves (now or before),
// else the failure (the library missing: CO_E_DLLNOTFOUND).  The library
// stays loaded only while objects of it live.
HRESULT RegisterGifAnimator();

// ---- insertion -----------------------------------------------------------------------
// Each checks its arguments first (EAssertionFailed naming this unit) and
// lets OLE failures pass as EOleSysError.

bool InsertBitmapObject(IRichEditOle* RichEditOle, HBITMAP Bitmap);
// A GifAnimator with the file, at its natural size, below the base line.
bool InsertEmoticonObject(IRichEditOle* RichEditOle, const WideString& FileName, DWORD UserTag);
// The same through the window's own OLE interface.
bool InsertEmoticon(HWND Window, const WideString& FileName, DWORD UserTag);
// A GifAnimator with the file, Width x Height pixels at most (0 follows the
// other side's proportion); the object's IGifAnimator goes to the caller.
bool InsertGifObject(IRichEditOle* RichEditOle, const WideString& FileName, DWORD UserTag, int Width, int Height,
                     ComPtr<IGifAnimator>& Animator);
// A new progress bar at its natural size; the caller keeps a reference.
bool InsertProgressBarObject(IRichEditOle* RichEditOle, ComPtr<TOleProgressBar>& ProgressBar);
// Raises EOleError "Unable to set RichEditOleCallback" when the edit is
// missing or refuses it.
void SetRichEditOleCallback(TCustomRichEdit2* RichEdit, IRichEditOleCallback* Callback);

// The size InsertGifObject asks for (HIMETRIC), from the requested pixels
// at Dpi and the object's extent (HIMETRIC): never larger than the extent,
// and a side of 0 follows the other side's proportion.
SIZEL FitGifExtent(int Width, int Height, SIZEL Extent, int Dpi);

// ---- emoticon shortcuts --------------------------------------------------------------

// A piece of a line: plain text, or an emoticon by its list index.
struct TEmoticonPiece {
  WideString Text;
  int Emoticon = -1;  // index into the emoticon list, -1 for text
  bool operator==(const TEmoticonPiece&) const = default;
};

// Text cut into plain text and emoticons: a token starts at "(", "/" or
// ":" (a later start replaces an earlier one) and ends before a blank or
// after the last character; a token that Find knows (its index, else -1)
// becomes that emoticon and takes the blank that ended it with it.  The
// line break is not added.
using TFindShortcut = std::function<int(const AnsiString& Shortcut)>;
std::vector<TEmoticonPiece> SplitEmoticons(const WideString& Text, const TFindShortcut& Find);

// Appends Text at the end of the edit with the shortcuts of the program's
// emoticon list as emoticon pictures, then a line break.  An emoticon that
// cannot be inserted stays as its text; nothing is reported.
void InsertTextWithEmoticons(TCustomRichEdit2* RichEdit, const WideString& Text);
