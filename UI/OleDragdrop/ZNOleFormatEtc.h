// The program's own OLE objects for dragging and for reading the clipboard:
// lists of offered formats, their enumerators, the data object list views
// offer when items are dragged out, the clipboard as a data object, and the
// drop source that runs the drag.
#pragma once

#include <functional>

#include "platform/com/Ole.h"
#include "platform/vcl/Collections.h"

enum TClipAspect { caNull, caContent, caThumbnail, caIcon, caDocPrint };
enum TClipMedium { cmNull, cmGlobal, cmFile, cmStream, cmStorage, cmGDI, cmMFPict, cmEnhMF };
// A set of TClipMedium: bit N for member N.
using TClipMediums = uint32_t;
constexpr TClipMediums MediumBit(TClipMedium M) { return TClipMediums(1) << M; }

DWORD AspectValue(TClipAspect Aspect);
// The TYMED bits of a set (cmNull adds none).
DWORD MediumsValue(TClipMediums Mediums);

// How an asked FORMATETC meets an offered one: not at all when the formats,
// indexes or target devices differ, or the offered aspect or mediums have
// bits the asked ones lack; exactly when aspect and mediums are equal.
enum TFormatEtcMatch { fmNone, fmMatch, fmExact };
TFormatEtcMatch MatchFormatEtc(const FORMATETC& Asked, const FORMATETC& Offered);

class TFormatEtcItem : public TCollectionItem {
public:
  explicit TFormatEtcItem(TCollection* Collection) : TCollectionItem(Collection) {}
  void Assign(TPersistent* Source) override;
  WideString DisplayName() const override;

  const WideString& Name() const { return FName; }
  // The standard number of the name, else the number the name registers.
  void SetName(const WideString& Value);
  UINT Format() const { return FFormat; }
  // The name follows the number.
  void SetFormat(UINT Value);
  TClipAspect Aspect() const { return FAspect; }
  void SetAspect(TClipAspect Value) { FAspect = Value; }
  TClipMediums Mediums() const { return FMediums; }
  void SetMediums(TClipMediums Value) { FMediums = Value; }
  int32_t PageIndex() const { return FPageIndex; }
  void SetPageIndex(int32_t Value) { FPageIndex = Value; }
  // Format, no target device, the aspect, the index, the mediums.
  FORMATETC FormatEtc() const;

private:
  WideString FName = u"Text";
  UINT FFormat = 1;
  TClipAspect FAspect = caContent;
  TClipMediums FMediums = MediumBit(cmGlobal);
  int32_t FPageIndex = -1;
};

class TFormatEtcList : public TOwnedCollection {
public:
  explicit TFormatEtcList(TPersistent* Owner);
  TFormatEtcItem* Add() { return static_cast<TFormatEtcItem*>(TCollection::Add()); }
  TFormatEtcItem* Items(int Index) const { return static_cast<TFormatEtcItem*>(TCollection::Items(Index)); }
  TPersistent* Owner() { return GetOwner(); }
};

// The entries of a list from an index on.  Keeper (when given) stays alive
// as long as the enumerator, for the list it owns.
class TStdEnumFormatEtc : public TInterfacedImpl<IEnumFORMATETC> {
public:
  TStdEnumFormatEtc(TFormatEtcList* List, int StartIndex, IUnknown* Keeper = nullptr);
  HRESULT Next(ULONG Count, FORMATETC* Items, ULONG* Fetched) override;
  HRESULT Skip(ULONG Count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumFORMATETC** Copy) override;

private:
  TFormatEtcList* FList;
  int FIndex;
  ComPtr<IUnknown> FKeeper;
};

// The clipboard's formats, opened for Window at each step.
class TClipboardEnumFormatEtc : public TInterfacedImpl<IEnumFORMATETC> {
public:
  explicit TClipboardEnumFormatEtc(HWND Window, UINT StartFormat = 0);
  HRESULT Next(ULONG Count, FORMATETC* Items, ULONG* Fetched) override;
  HRESULT Skip(ULONG Count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumFORMATETC** Copy) override;

private:
  HWND FWindow;
  UINT FStart;
  UINT FCurrent;
};

// The data object a list view offers: its formats, filled in order by the
// owner; the data comes from OnGetData.
class TFTDataObject : public TInterfacedImpl<IDataObject> {
public:
  using TGetDataEvent =
      std::function<HRESULT(TObject* Sender, const FORMATETC& FormatEtc, STGMEDIUM& Medium, TFormatEtcItem* Item)>;

  explicit TFTDataObject(TObject* ListView);
  ~TFTDataObject() override;
  TFormatEtcList* Formats() const { return FFormats; }
  TObject* Source() const { return FSource; }
  bool DragStarted() const { return FDragStarted; }
  void SetDragStarted(bool Value) { FDragStarted = Value; }
  TGetDataEvent OnGetData;

  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override;
  HRESULT GetDataHere(FORMATETC* Format, STGMEDIUM* Medium) override;
  HRESULT QueryGetData(FORMATETC* Format) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC* In, FORMATETC* Out) override;
  HRESULT SetData(FORMATETC* Format, STGMEDIUM* Medium, BOOL Release) override;
  HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) override;
  HRESULT DAdvise(FORMATETC* Format, DWORD Advf, IAdviseSink* Sink, DWORD* Connection) override;
  HRESULT DUnadvise(DWORD Connection) override;
  HRESULT EnumDAdvise(IEnumSTATDATA** Enum) override;

private:
  TFormatEtcItem* ItemFor(const FORMATETC& Asked);
  TFormatEtcList* FFormats;
  TObject* FSource;
  bool FDragStarted = false;
};

// The clipboard as a data object.  A medium it hands out holds a copy of
// the clipboard's data, freed when the medium is released: the clipboard's
// own data stays as it is, and the medium stays good when the clipboard
// changes meanwhile.
class TClipBoardDataObject : public TInterfacedImpl<IDataObject> {
public:
  TClipBoardDataObject(TObject* Data, HWND Window);
  TObject* Data() const { return FData; }

  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override;
  HRESULT GetDataHere(FORMATETC* Format, STGMEDIUM* Medium) override;
  HRESULT QueryGetData(FORMATETC* Format) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC* In, FORMATETC* Out) override;
  HRESULT SetData(FORMATETC* Format, STGMEDIUM* Medium, BOOL Release) override;
  HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) override;
  HRESULT DAdvise(FORMATETC* Format, DWORD Advf, IAdviseSink* Sink, DWORD* Connection) override;
  HRESULT DUnadvise(DWORD Connection) override;
  HRESULT EnumDAdvise(IEnumSTATDATA** Enum) override;

private:
  // The first clipboard format that the asked one matches (0: none, or the
  // clipboard could not be opened); the clipboard stays open when found.
  UINT OpenAndFind(const FORMATETC& Asked);
  TObject* FData;
  HWND FWindow;
  ComPtr<TClipboardEnumFormatEtc> FEnum;
};

class TFTDropSource : public TInterfacedImpl<IDropSource> {
public:
  explicit TFTDropSource(TFTDataObject* DataObject);
  TFTDataObject* DataObject() const { return FDataObject.Get(); }
  DWORD Effect() const { return FEffect; }
  bool AllowMove = false;
  bool AllowCopy = true;
  bool AllowLink = false;
  bool InDrag() const { return FInDrag; }

  std::function<void(TObject* Sender, IDataObject* DataObject, bool& Cancel, DWORD Effects)> OnBeforeDrag;
  std::function<void(TObject* Sender, DWORD Effect, bool Dropped)> OnAfterDrag;
  std::function<void(TObject* Sender, bool EscapePressed, HRESULT& Result, DWORD KeyState)> OnQueryContinueDrag;
  std::function<void(TObject* Sender)> OnCancelDrag;

  HRESULT QueryContinueDrag(BOOL EscapePressed, DWORD KeyState) override;
  HRESULT GiveFeedback(DWORD Effect) override;
  // Runs the drag; true when it was dropped.
  bool Execute();

private:
  ComPtr<TFTDataObject> FDataObject;
  DWORD FEffect = DROPEFFECT_NONE;
  bool FInDrag = false;
};
