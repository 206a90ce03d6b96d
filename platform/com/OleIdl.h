// The data-transfer interfaces of OLE: data objects, their format
// enumerators, advise sinks and drop targets, with the records they pass.
// Records keep the 64-bit layout of the system (pointers of 8 bytes); the
// 32-bit sizes are given beside them.
#pragma once

#include <cstddef>

#include "platform/com/ComStream.h"
#include "platform/win/DragDrop.h"
#include "platform/win/Gdi.h"
#include "platform/win/GlobalMemory.h"

struct IStorage;
struct IMoniker;

using CLIPFORMAT = WORD;

struct DVTARGETDEVICE {
  DWORD tdSize;
  WORD tdDriverNameOffset;
  WORD tdDeviceNameOffset;
  WORD tdPortNameOffset;
  WORD tdExtDevmodeOffset;
  BYTE tdData[1];
};

// 32 bytes here (20 in the 32-bit layout).
struct FORMATETC {
  CLIPFORMAT cfFormat = 0;
  DVTARGETDEVICE* ptd = nullptr;
  DWORD dwAspect = 0;
  LONG lindex = -1;
  DWORD tymed = 0;
};
static_assert(sizeof(FORMATETC) == 32);
static_assert(offsetof(FORMATETC, ptd) == 8 && offsetof(FORMATETC, dwAspect) == 16 &&
              offsetof(FORMATETC, lindex) == 20 && offsetof(FORMATETC, tymed) == 24);

// 24 bytes here (12 in the 32-bit layout).
struct STGMEDIUM {
  DWORD tymed = 0;
  union {
    HBITMAP hBitmap;
    HANDLE hMetaFilePict;
    HANDLE hEnhMetaFile;
    HGLOBAL hGlobal;
    WideChar* lpszFileName;
    IStream* pstm;
    IStorage* pstg;
  };
  IUnknown* pUnkForRelease = nullptr;
  STGMEDIUM() : hGlobal(nullptr) {}
};
static_assert(sizeof(STGMEDIUM) == 24);
static_assert(offsetof(STGMEDIUM, hGlobal) == 8 && offsetof(STGMEDIUM, pUnkForRelease) == 16);

inline constexpr DWORD TYMED_NULL = 0;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr DWORD TYMED_FILE = 2;
inline constexpr DWORD TYMED_ISTREAM = 4;
inline constexpr DWORD TYMED_ISTORAGE = 8;
inline constexpr DWORD TYMED_GDI = 16;
inline constexpr DWORD TYMED_MFPICT = 32;
inline constexpr DWORD TYMED_ENHMF = 64;

inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD DVASPECT_THUMBNAIL = 2;
inline constexpr DWORD DVASPECT_ICON = 4;
inline constexpr DWORD DVASPECT_DOCPRINT = 8;

inline constexpr DWORD DATADIR_GET = 1;
inline constexpr DWORD DATADIR_SET = 2;

inline constexpr DWORD ADVF_NODATA = 1;
inline constexpr DWORD ADVF_PRIMEFIRST = 2;
inline constexpr DWORD ADVF_ONLYONCE = 4;
inline constexpr DWORD ADVF_DATAONSTOP = 64;

// DROPEFFECT_* come with the window system's drag and drop.

// Drop targets get the mouse messages' key state (MK_ of the window
// system) and MK_ALT.
inline constexpr DWORD MK_ALT = 0x20;

inline constexpr HRESULT DV_E_FORMATETC = MakeHResult(0x80040064);
inline constexpr HRESULT DV_E_DVTARGETDEVICE = MakeHResult(0x80040065);
inline constexpr HRESULT DV_E_STGMEDIUM = MakeHResult(0x80040066);
inline constexpr HRESULT DV_E_LINDEX = MakeHResult(0x80040068);
inline constexpr HRESULT DV_E_TYMED = MakeHResult(0x80040069);
inline constexpr HRESULT DV_E_CLIPFORMAT = MakeHResult(0x8004006A);
inline constexpr HRESULT DV_E_DVASPECT = MakeHResult(0x8004006B);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = MakeHResult(0x80040003);
inline constexpr HRESULT DATA_S_SAMEFORMATETC = MakeHResult(0x00040130);
inline constexpr HRESULT DRAGDROP_S_DROP = MakeHResult(0x00040100);
inline constexpr HRESULT DRAGDROP_S_CANCEL = MakeHResult(0x00040101);
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = MakeHResult(0x00040102);
inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = MakeHResult(0x80040100);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = MakeHResult(0x80040101);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND = MakeHResult(0x80040102);

struct POINTL {
  LONG x;
  LONG y;
};

struct IEnumFORMATETC : IUnknown {
  static constexpr GUID Iid = {0x00000103, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT Next(ULONG Count, FORMATETC* Items, ULONG* Fetched) = 0;
  virtual HRESULT Skip(ULONG Count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** Copy) = 0;
};

struct IAdviseSink : IUnknown {
  static constexpr GUID Iid = {0x0000010F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual void OnDataChange(FORMATETC* Format, STGMEDIUM* Medium) = 0;
  virtual void OnViewChange(DWORD Aspect, LONG Index) = 0;
  virtual void OnRename(IMoniker* Moniker) = 0;
  virtual void OnSave() = 0;
  virtual void OnClose() = 0;
};

// 56 bytes here (32 in the 32-bit layout).
struct STATDATA {
  FORMATETC formatetc;
  DWORD advf = 0;
  IAdviseSink* pAdvSink = nullptr;
  DWORD dwConnection = 0;
};
static_assert(sizeof(STATDATA) == 56 && offsetof(STATDATA, pAdvSink) == 40);

struct IEnumSTATDATA : IUnknown {
  static constexpr GUID Iid = {0x00000105, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT Next(ULONG Count, STATDATA* Items, ULONG* Fetched) = 0;
  virtual HRESULT Skip(ULONG Count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSTATDATA** Copy) = 0;
};

struct IDataObject : IUnknown {
  static constexpr GUID Iid = {0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* Format, STGMEDIUM* Medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* Format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* In, FORMATETC* Out) = 0;
  virtual HRESULT SetData(FORMATETC* Format, STGMEDIUM* Medium, BOOL Release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) = 0;
  virtual HRESULT DAdvise(FORMATETC* Format, DWORD Advf, IAdviseSink* Sink, DWORD* Connection) = 0;
  virtual HRESULT DUnadvise(DWORD Connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** Enum) = 0;
};

struct IDropTarget : IUnknown {
  static constexpr GUID Iid = {0x00000122, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT DragEnter(IDataObject* Data, DWORD KeyState, POINTL Pt, DWORD* Effect) = 0;
  virtual HRESULT DragOver(DWORD KeyState, POINTL Pt, DWORD* Effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* Data, DWORD KeyState, POINTL Pt, DWORD* Effect) = 0;
};

struct IDropSource : IUnknown {
  static constexpr GUID Iid = {0x00000121, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT QueryContinueDrag(BOOL EscapePressed, DWORD KeyState) = 0;
  virtual HRESULT GiveFeedback(DWORD Effect) = 0;
};
