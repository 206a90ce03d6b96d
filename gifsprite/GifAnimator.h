// GifAnimator: an embeddable object that shows a picture file (above all an
// animated GIF) inside rich-edit text and animates it there, and keeps the
// file's name in its persisted form.
#pragma once

#include <memory>

#include "gifsprite/GifSpriteTLB.h"
#include "platform/com/Ole.h"
#include "platform/com/OleEmbedding.h"
#include "platform/com/Storage.h"

class TGifPicture;

// The screen's resolution, read once when the library loads.
int GifScreenDpiX();
int GifScreenDpiY();

// Longest file name the persisted form may carry, in characters.
inline constexpr uint32_t kMaxPersistedName = 1024;
// The stream inside a storage that holds the persisted form.
inline constexpr const WideChar* kControlSaveStream = u"CONTROLSAVESTREAM";

class TOleGifAnimator : public TInterfacedImpl<IGifAnimator, IOleObject, IViewObject2, IPersistStreamInit,
                                               IPersistStorage, IDataObject> {
public:
  TOleGifAnimator();
  ~TOleGifAnimator() override;

  // Objects alive in the process (the library may unload at none).
  static long ObjectCount();

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool HasImage() const { return FPicture != nullptr; }
  bool Shown() const { return FShown; }
  // Called when the picture shows its next frame.
  void FrameChanged();

  // IGifAnimator
  HRESULT LoadFromFile(const WideChar* FileName) override;
  HRESULT GetAnimate(WordBool* Animate) override;
  HRESULT SetAnimate(WordBool Animate) override;
  HRESULT GetFileName(WideChar** FileName) override;
  HRESULT SaveToFile(const WideChar* FileName, WordBool* Saved) override;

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
  HRESULT GetUserClassID(CLSID* ClassId) override;
  HRESULT GetUserType(DWORD FormOfType, WideChar** UserType) override;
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

  // IPersist, IPersistStreamInit, IPersistStorage
  HRESULT GetClassID(CLSID* ClassId) override;
  HRESULT IsDirty() override { return FDirty ? S_OK : S_FALSE; }
  HRESULT Load(IStream* Stream) override;
  HRESULT Save(IStream* Stream, BOOL ClearDirty) override;
  HRESULT GetSizeMax(uint64_t*) override { return E_NOTIMPL; }
  HRESULT InitNew() override;
  HRESULT InitNew(IStorage* Storage) override;
  HRESULT Load(IStorage* Storage) override;
  HRESULT Save(IStorage* Storage, BOOL SameAsLoad) override;
  HRESULT SaveCompleted(IStorage* Storage) override;
  HRESULT HandsOffStorage() override { return S_OK; }

  // IDataObject: nothing.
  HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
  void StopAnimating();

  std::shared_ptr<TGifPicture> FPicture;
  WideString FFileName;
  TOleEmbedding FEmbed;
  bool FDirty = false;
  bool FShown = true;
  bool FAnimate = false;
  bool FRegistered = false;  // with the picture's animator
  int FWidth = 10;
  int FHeight = 10;
};

// Reads the persisted form: u32 length in characters, then the UTF-16 name.
// False when the stream ends early; Name stays empty for a length above
// kMaxPersistedName.
bool ReadPersistedName(IStream* Stream, WideString& Name, HRESULT& Error);
HRESULT WritePersistedName(IStream* Stream, const WideString& Name);

// The library's shared state: shut down when it may unload.
void ShutdownGifPictures();
