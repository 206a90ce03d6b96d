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
#include "platform/win/User.h"
#include "platform/rtl/Kernel.h"

// Declared only, as pointers to them are all that is needed here.
struct IStorage;
struct IMoniker;

using CLIPFORMAT = WORD;

// The head of a block of varying length. tdSize counts the whole block and the offsets are bytes
// from its start, so copying sizeof(DVTARGETDEVICE) would lose the names.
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
  // Null asks for data that depends on no device. In a record from an enumerator, the receiver
  // frees this block with CoTaskMemFree.
  DVTARGETDEVICE* ptd = nullptr;
  // The default 0 is none of the DVASPECT values, so a request has to set it; TForeignDataObject
  // refuses anything but DVASPECT_CONTENT.
  DWORD dwAspect = 0;
  // -1 means the whole of the data, not one piece of it.
  LONG lindex = -1;
  // In a request this may join several TYMED bits; the medium that comes back names one.
  DWORD tymed = 0;
};
// The members end at 24 + 4 = 28; the pointer's alignment of 8 rounds that up to 32.
static_assert(sizeof(FORMATETC) == 32);
static_assert(offsetof(FORMATETC, ptd) == 8 && offsetof(FORMATETC, dwAspect) == 16 &&
              offsetof(FORMATETC, lindex) == 20 && offsetof(FORMATETC, tymed) == 24);

// 24 bytes here (12 in the 32-bit layout).
struct STGMEDIUM {
  // Tells which union member is valid; reading another one takes a handle of one kind for another.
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
  // Null means the receiver frees the data by its kind. Otherwise the receiver releases this
  // object and leaves the data to it.
  IUnknown* pUnkForRelease = nullptr;
  // The members are pointers of one size, so a null hGlobal makes the whole union null.
  STGMEDIUM() : hGlobal(nullptr) {}
};
// 4 for tymed, 4 of padding, 8 for the union and 8 for the owner make 24.
static_assert(sizeof(STGMEDIUM) == 24);
static_assert(offsetof(STGMEDIUM, hGlobal) == 8 && offsetof(STGMEDIUM, pUnkForRelease) == 16);

// Zero has no bit, so it must be compared with ==; a test with & would never find it. The values
// after it are single bits and can be joined in a request.
inline constexpr DWORD TYMED_NULL = 0;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr DWORD TYMED_FILE = 2;
inline constexpr DWORD TYMED_ISTREAM = 4;
inline constexpr DWORD TYMED_ISTORAGE = 8;
inline constexpr DWORD TYMED_GDI = 16;
inline constexpr DWORD TYMED_MFPICT = 32;
inline constexpr DWORD TYMED_ENHMF = 64;

// Single bits as well: a view's advise call takes a mask of them, while a FORMATETC names one.
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD DVASPECT_THUMBNAIL = 2;
inline constexpr DWORD DVASPECT_ICON = 4;
inline constexpr DWORD DVASPECT_DOCPRINT = 8;

inline constexpr DWORD DATADIR_GET = 1;
inline constexpr DWORD DATADIR_SET = 2;

// Bits that work together: with PRIMEFIRST and ONLYONCE, 2 + 4 = 6, TOleEmbedding tells the sink
// at once and drops it in the same call, so later changes are not reported.
inline constexpr DWORD ADVF_NODATA = 1;
inline constexpr DWORD ADVF_PRIMEFIRST = 2;
inline constexpr DWORD ADVF_ONLYONCE = 4;
inline constexpr DWORD ADVF_DATAONSTOP = 64;

// DROPEFFECT_* come with the window system's drag and drop.

// Drop targets get the mouse messages' key state (MK_ of the window
// system) and MK_ALT.
inline constexpr DWORD MK_ALT = 0x20;

// In codes of the form 0x8004xxxx the top bit marks a failure, so FAILED catches them.
inline constexpr HRESULT DV_E_FORMATETC = MakeHResult(0x80040064);
inline constexpr HRESULT DV_E_DVTARGETDEVICE = MakeHResult(0x80040065);
inline constexpr HRESULT DV_E_STGMEDIUM = MakeHResult(0x80040066);
inline constexpr HRESULT DV_E_LINDEX = MakeHResult(0x80040068);
inline constexpr HRESULT DV_E_TYMED = MakeHResult(0x80040069);
inline constexpr HRESULT DV_E_CLIPFORMAT = MakeHResult(0x8004006A);
inline constexpr HRESULT DV_E_DVASPECT = MakeHResult(0x8004006B);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = MakeHResult(0x80040003);
// Here the top bit is clear, so this and the three drag results below pass SUCCEEDED and have to
// be compared by value.
inline constexpr HRESULT DATA_S_SAMEFORMATETC = MakeHResult(0x00040130);
inline constexpr HRESULT DRAGDROP_S_DROP = MakeHResult(0x00040100);
// A cancelled drag is a success too: a caller of DoDragDrop that tests only FAILED would take it
// for a drop.
inline constexpr HRESULT DRAGDROP_S_CANCEL = MakeHResult(0x00040101);
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = MakeHResult(0x00040102);
inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = MakeHResult(0x80040100);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = MakeHResult(0x80040101);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND = MakeHResult(0x80040102);

// Passed by value to drop targets, in screen coordinates.
struct POINTL {
  LONG x;
  LONG y;
};

// The order of the methods fixes their places in the virtual table, here and in the interfaces
// below. Moving one, or adding one in between, breaks callers built against the old order.
struct IEnumFORMATETC : IUnknown {
  static constexpr GUID Iid = {0x00000103, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // S_OK means all Count items were filled; a shorter run answers S_FALSE and Fetched tells how
  // many are valid.
  virtual HRESULT Next(ULONG Count, FORMATETC* Items, ULONG* Fetched) = 0;
  virtual HRESULT Skip(ULONG Count) = 0;
  virtual HRESULT Reset() = 0;
  // The copy starts at the same position and then moves on its own.
  virtual HRESULT Clone(IEnumFORMATETC** Copy) = 0;
};

// The methods return nothing, so a sink cannot refuse a notice or report a failure to the sender.
struct IAdviseSink : IUnknown {
  static constexpr GUID Iid = {0x0000010F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual void OnDataChange(FORMATETC* Format, STGMEDIUM* Medium) = 0;
  // Index -1 stands for the whole view; TOleEmbedding sends no other.
  virtual void OnViewChange(DWORD Aspect, LONG Index) = 0;
  virtual void OnRename(IMoniker* Moniker) = 0;
  virtual void OnSave() = 0;
  virtual void OnClose() = 0;
};

// 56 bytes here (32 in the 32-bit layout).
struct STATDATA {
  FORMATETC formatetc;
  DWORD advf = 0;
  // A record from an enumerator carries a reference to the sink, which the receiver releases.
  IAdviseSink* pAdvSink = nullptr;
  DWORD dwConnection = 0;
};
// 32 for the format, 4 for advf and 4 of padding put the sink at 40; 8 for it, 4 for the
// connection and 4 of padding end at 56.
static_assert(sizeof(STATDATA) == 56 && offsetof(STATDATA, pAdvSink) == 40);

struct IEnumSTATDATA : IUnknown {
  static constexpr GUID Iid = {0x00000105, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT Next(ULONG Count, STATDATA* Items, ULONG* Fetched) = 0;
  virtual HRESULT Skip(ULONG Count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSTATDATA** Copy) = 0;
};

// The reader of data is the caller: it asks, gets a medium, and must release it with
// ReleaseStgMedium.
struct IDataObject : IUnknown {
  static constexpr GUID Iid = {0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // The object makes the medium here; in GetDataHere the caller brings one to be filled.
  virtual HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* Format, STGMEDIUM* Medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* Format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* In, FORMATETC* Out) = 0;
  // With Release true, a successful call hands the medium to the object, and the caller must not
  // free it afterwards.
  virtual HRESULT SetData(FORMATETC* Format, STGMEDIUM* Medium, BOOL Release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) = 0;
  // The number given back in Connection is what DUnadvise takes to end the notices.
  virtual HRESULT DAdvise(FORMATETC* Format, DWORD Advf, IAdviseSink* Sink, DWORD* Connection) = 0;
  virtual HRESULT DUnadvise(DWORD Connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** Enum) = 0;
};

// A target sees DragEnter, then any number of DragOver calls, then either DragLeave or Drop.
// Effect goes in as what the source allows and comes out as what the target chooses.
struct IDropTarget : IUnknown {
  static constexpr GUID Iid = {0x00000122, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT DragEnter(IDataObject* Data, DWORD KeyState, POINTL Pt, DWORD* Effect) = 0;
  // No data object is passed here, so a target that needs it must keep what it learned in
  // DragEnter.
  virtual HRESULT DragOver(DWORD KeyState, POINTL Pt, DWORD* Effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* Data, DWORD KeyState, POINTL Pt, DWORD* Effect) = 0;
};

struct IDropSource : IUnknown {
  static constexpr GUID Iid = {0x00000121, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // S_OK goes on with the drag, DRAGDROP_S_DROP drops, and any other answer ends it. DoDragDrop
  // asks once a round, including rounds without input.
  virtual HRESULT QueryContinueDrag(BOOL EscapePressed, DWORD KeyState) = 0;
  // DRAGDROP_S_USEDEFAULTCURSORS leaves the cursor to the drag loop.
  virtual HRESULT GiveFeedback(DWORD Effect) = 0;
};

// ---- embedded objects -------------------------------------------------------------
// The interfaces between a container and the objects it embeds: the object
// itself, its views, its persistence, the container's site for it and the
// in-place ones.  Sizes of objects are HIMETRIC (0.01 mm).

struct IBindCtx;
struct IDispatch;
struct IOleContainer;
// Needed ahead of its definition because IOleInPlaceActiveObject, which comes earlier, takes a
// pointer to it.
struct IOleInPlaceUIWindow;
struct IOleInPlaceFrame;
struct IOleInPlaceActiveObject;

using OLECHAR = WideChar;
// Left without a definition: its pointer serves as a handle type that the compiler keeps apart
// from others.
struct HACCEL__;
using HACCEL = HACCEL__*;
using HOLEMENU = HGLOBAL;

// Extents of objects use this in HIMETRIC; convert before mixing them with pixel sizes.
struct SIZEL {
  LONG cx;
  LONG cy;
};
struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
// Container coordinates are fractional, unlike the whole HIMETRIC numbers in POINTL.
struct POINTF {
  float x;
  float y;
};
// Each member is a width taken from one edge, not a coordinate, although the names match those of
// RECTL.
struct BORDERWIDTHS {
  LONG left, top, right, bottom;
};

// HIMETRIC and pixels at a resolution, multiply then divide.
inline LONG PixelsToHiMetric(LONG Pixels, int Dpi) { return MulDiv(Pixels, 2540, Dpi); }
// An inch is 2540 HIMETRIC. MulDiv rounds to the nearest: at 96 dpi one pixel becomes 26, and 26 *
// 96 / 2540 = 0.98 comes back as 1. A resolution of 0 would make PixelsToHiMetric answer -1,
// MulDiv's sign of failure.
inline LONG HiMetricToPixels(LONG HiMetric, int Dpi) { return MulDiv(HiMetric, Dpi, 2540); }

// The negative numbers are verbs with a fixed meaning; an object numbers its own from 0 up.
inline constexpr LONG OLEIVERB_PRIMARY = 0;
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_OPEN = -2;
inline constexpr LONG OLEIVERB_HIDE = -3;
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr LONG OLEIVERB_DISCARDUNDOSTATE = -6;
inline constexpr LONG OLEIVERB_PROPERTIES = -7;

inline constexpr DWORD OLEVERBATTRIB_NEVERDIRTIES = 1;
inline constexpr DWORD OLEVERBATTRIB_ONCONTAINERMENU = 2;

// A choice, not a bit mask: since this is 0, an option left zeroed means save if changed.
inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;
inline constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

inline constexpr DWORD OLERENDER_NONE = 0;
inline constexpr DWORD OLERENDER_DRAW = 1;
inline constexpr DWORD OLERENDER_FORMAT = 2;
inline constexpr DWORD OLERENDER_ASIS = 3;

// The three groups up to USERCLASSTYPE are plain numbers, so 3 is a value of its own and not 1 and
// 2 together.
inline constexpr DWORD OLEGETMONIKER_ONLYIFTHERE = 1;
inline constexpr DWORD OLEGETMONIKER_FORCEASSIGN = 2;
inline constexpr DWORD OLEWHICHMK_CONTAINER = 1;
inline constexpr DWORD OLEWHICHMK_OBJREL = 2;
inline constexpr DWORD OLEWHICHMK_OBJFULL = 3;

inline constexpr DWORD USERCLASSTYPE_FULL = 1;
inline constexpr DWORD USERCLASSTYPE_SHORT = 2;
inline constexpr DWORD USERCLASSTYPE_APPNAME = 3;

// Bits joined in one status: an object that is inside-out and active when visible reports 0x80 +
// 0x100 = 0x180.
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
inline constexpr DWORD OLEMISC_ONLYICONIC = 0x2;
inline constexpr DWORD OLEMISC_INSERTNOTREPLACE = 0x4;
inline constexpr DWORD OLEMISC_STATIC = 0x8;
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr DWORD OLEMISC_CANLINKBYOLE1 = 0x20;
inline constexpr DWORD OLEMISC_ISLINKOBJECT = 0x40;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
inline constexpr DWORD OLEMISC_RENDERINGISDEVICEINDEPENDENT = 0x200;

inline constexpr HRESULT OLE_E_OLEVERB = MakeHResult(0x80040000);
inline constexpr HRESULT OLE_E_NOCONNECTION = MakeHResult(0x80040004);
inline constexpr HRESULT OLE_E_NOTRUNNING = MakeHResult(0x80040005);
inline constexpr HRESULT OLE_E_BLANK = MakeHResult(0x80040007);
inline constexpr HRESULT OLE_E_STATIC = MakeHResult(0x8004000B);
inline constexpr HRESULT OLE_E_CANT_BINDTOSOURCE = MakeHResult(0x8004000A);
inline constexpr HRESULT OLE_S_USEREG = MakeHResult(0x00040000);
inline constexpr HRESULT OLEOBJ_E_NOVERBS = MakeHResult(0x80040180);
inline constexpr HRESULT OLEOBJ_E_INVALIDVERB = MakeHResult(0x80040181);
// Differs from OLEOBJ_E_NOVERBS only in the top bit, so compare the full value; the low word 0x180
// alone does not tell them apart.
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = MakeHResult(0x00040180);
inline constexpr HRESULT OLEOBJ_S_CANNOT_DOVERB_NOW = MakeHResult(0x00040181);
inline constexpr HRESULT VIEW_E_DRAW = MakeHResult(0x80040140);
// Likewise shares its low word 0x140 with VIEW_E_DRAW, but is a success.
inline constexpr HRESULT VIEW_S_ALREADY_FROZEN = MakeHResult(0x00040140);
inline constexpr HRESULT CACHE_E_NOCACHE_UPDATED = MakeHResult(0x80040170);
inline constexpr HRESULT INPLACE_E_NOTOOLSPACE = MakeHResult(0x800401A1);

// The static picture objects' classes.
inline constexpr GUID CLSID_StaticMetafile = {0x00000315, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Only the first field tells the two classes apart, 0x316 here against 0x315.
inline constexpr GUID CLSID_StaticDib = {0x00000316, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// 24 bytes here (16 in the 32-bit layout).
struct OLEVERB {
  LONG lVerb = 0;
  // In an enumerated record the string belongs to the receiver, who frees it with CoTaskMemFree.
  WideChar* lpszVerbName = nullptr;
  // Menu flags for the verb's item; the OLEVERBATTRIB bits go in the next member.
  DWORD fuFlags = 0;
  DWORD grfAttribs = 0;
};
// 4 and 4 of padding put the name at 8; the pointer and the two DWORDs then end at 24 with no
// tail.
static_assert(sizeof(OLEVERB) == 24 && offsetof(OLEVERB, lpszVerbName) == 8 && offsetof(OLEVERB, fuFlags) == 16);

// 32 bytes here (20 in the 32-bit layout).
struct OLEINPLACEFRAMEINFO {
  // Preset to the size of the record, which tells the other side which layout it is given; a
  // caller that clears the memory must set it again.
  UINT cb = sizeof(OLEINPLACEFRAMEINFO);
  BOOL fMDIApp = FALSE;
  HWND hwndFrame = nullptr;
  HACCEL haccel = nullptr;
  // The number of entries in haccel, which the handle itself does not show.
  UINT cAccelEntries = 0;
};
// 4 + 4 + 8 + 8 + 4 = 28, rounded up to 32 by the alignment of the handles.
static_assert(sizeof(OLEINPLACEFRAMEINFO) == 32 && offsetof(OLEINPLACEFRAMEINFO, hwndFrame) == 8 &&
              offsetof(OLEINPLACEFRAMEINFO, cAccelEntries) == 24);

struct OLEMENUGROUPWIDTHS {
  // Counts of menus in six groups taken in turn: the container fills 0, 2 and 4, the object 1, 3
  // and 5.
  LONG width[6];
};

struct IEnumUnknown : IUnknown {
  static constexpr GUID Iid = {0x00000100, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // Each item handed out carries a reference that the receiver must release.
  virtual HRESULT Next(ULONG Count, IUnknown** Items, ULONG* Fetched) = 0;
  virtual HRESULT Skip(ULONG Count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumUnknown** Copy) = 0;
};

struct IEnumOLEVERB : IUnknown {
  static constexpr GUID Iid = {0x00000104, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT Next(ULONG Count, OLEVERB* Items, ULONG* Fetched) = 0;
  virtual HRESULT Skip(ULONG Count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumOLEVERB** Copy) = 0;
};

struct IPersist : IUnknown {
  static constexpr GUID Iid = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // The class saved with an object's data is what lets a container create the right object before
  // loading it.
  virtual HRESULT GetClassID(CLSID* ClassId) = 0;
};

struct IPersistStream : IPersist {
  static constexpr GUID Iid = {0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IPersist;
  // Answers S_OK for changed and S_FALSE for unchanged. Both are successes, so SUCCEEDED says
  // nothing here.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* Stream) = 0;
  // ClearDirty false suits saving a copy: the object goes on counting itself as changed.
  virtual HRESULT Save(IStream* Stream, BOOL ClearDirty) = 0;
  virtual HRESULT GetSizeMax(uint64_t* Size) = 0;
};

// Repeats the stream methods and adds InitNew, but derives from IPersist, not from IPersistStream.
// A pointer to one is no pointer to the other; ask for each by its own Iid.
struct IPersistStreamInit : IPersist {
  static constexpr GUID Iid = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
  using Base = IPersist;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* Stream) = 0;
  virtual HRESULT Save(IStream* Stream, BOOL ClearDirty) = 0;
  virtual HRESULT GetSizeMax(uint64_t* Size) = 0;
  virtual HRESULT InitNew() = 0;
};

// InitNew or Load comes first, and once. After Save the object must not write to its storage until
// SaveCompleted, which may hand it another one.
struct IPersistStorage : IPersist {
  static constexpr GUID Iid = {0x0000010A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IPersist;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* Storage) = 0;
  virtual HRESULT Load(IStorage* Storage) = 0;
  virtual HRESULT Save(IStorage* Storage, BOOL SameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* Storage) = 0;
  // The object lets go of its storage here and gets one back through SaveCompleted.
  virtual HRESULT HandsOffStorage() = 0;
};

// Keeps the list of sinks for an object. TOleEmbedding passes the first three methods on to it;
// the Send methods tell every sink in the list.
struct IOleAdviseHolder : IUnknown {
  static constexpr GUID Iid = {0x00000111, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT Advise(IAdviseSink* Sink, DWORD* Connection) = 0;
  virtual HRESULT Unadvise(DWORD Connection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** Enum) = 0;
  virtual HRESULT SendOnRename(IMoniker* Moniker) = 0;
  virtual HRESULT SendOnSave() = 0;
  virtual HRESULT SendOnClose() = 0;
};

struct IParseDisplayName : IUnknown {
  static constexpr GUID Iid = {0x0000011A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // Eaten receives how many characters of the name were used, so the caller can go on from there.
  virtual HRESULT ParseDisplayName(IBindCtx* Context, WideChar* DisplayName, ULONG* Eaten, IMoniker** Out) = 0;
};

struct IOleContainer : IParseDisplayName {
  static constexpr GUID Iid = {0x0000011B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IParseDisplayName;
  virtual HRESULT EnumObjects(DWORD Flags, IEnumUnknown** Enum) = 0;
  // Locks and unlocks have to balance, or the container stays held.
  virtual HRESULT LockContainer(BOOL Lock) = 0;
};

struct IOleClientSite : IUnknown {
  static constexpr GUID Iid = {0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD Assign, DWORD WhichMoniker, IMoniker** Moniker) = 0;
  // A container that does not give access to itself may answer with a failure, so test before
  // using the pointer.
  virtual HRESULT GetContainer(IOleContainer** Container) = 0;
  // TOleEmbedding calls this during activation, once the in-place site has given its window; a
  // failure undoes the activation.
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL Show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;
};

struct IOleObject : IUnknown {
  static constexpr GUID Iid = {0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // Null lets the site go. An object built on TOleEmbedding refuses a second site with E_FAIL
  // until then.
  virtual HRESULT SetClientSite(IOleClientSite* Site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** Site) = 0;
  virtual HRESULT SetHostNames(const WideChar* ContainerApp, const WideChar* ContainerObj) = 0;
  virtual HRESULT Close(DWORD SaveOption) = 0;
  virtual HRESULT SetMoniker(DWORD WhichMoniker, IMoniker* Moniker) = 0;
  virtual HRESULT GetMoniker(DWORD Assign, DWORD WhichMoniker, IMoniker** Moniker) = 0;
  virtual HRESULT InitFromData(IDataObject* Data, BOOL Creation, DWORD Reserved) = 0;
  virtual HRESULT GetClipboardData(DWORD Reserved, IDataObject** Data) = 0;
  // Verb is an OLEIVERB number or one of the object's own; PosRect is in pixels, relative to
  // Parent, unlike the HIMETRIC extents.
  virtual HRESULT DoVerb(LONG Verb, MSG* Msg, IOleClientSite* ActiveSite, LONG Index, HWND Parent,
                         const RECT* PosRect) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** Enum) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* ClassId) = 0;
  // The string is allocated for the caller, who frees it with CoTaskMemFree.
  virtual HRESULT GetUserType(DWORD FormOfType, WideChar** UserType) = 0;
  virtual HRESULT SetExtent(DWORD Aspect, SIZEL* Size) = 0;
  virtual HRESULT GetExtent(DWORD Aspect, SIZEL* Size) = 0;
  virtual HRESULT Advise(IAdviseSink* Sink, DWORD* Connection) = 0;
  virtual HRESULT Unadvise(DWORD Connection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** Enum) = 0;
  virtual HRESULT GetMiscStatus(DWORD Aspect, DWORD* Status) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* Palette) = 0;
};

// Asked while a view draws; false stops the drawing.
using TViewContinue = BOOL (*)(ULONG_PTR Continue);

struct IViewObject : IUnknown {
  static constexpr GUID Iid = {0x0000010D, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // Bounds are in the logical units of DrawDC.
  virtual HRESULT Draw(DWORD Aspect, LONG Index, void* AspectInfo, DVTARGETDEVICE* Target, HDC TargetDC,
                       HDC DrawDC, const RECTL* Bounds, const RECTL* WBounds, TViewContinue ContinueProc,
                       ULONG_PTR Continue) = 0;
  virtual HRESULT GetColorSet(DWORD Aspect, LONG Index, void* AspectInfo, DVTARGETDEVICE* Target, HDC TargetDC,
                              LOGPALETTE** ColorSet) = 0;
  // Freeze gives back a key, and Unfreeze needs that key to undo it.
  virtual HRESULT Freeze(DWORD Aspect, LONG Index, void* AspectInfo, DWORD* Freeze) = 0;
  virtual HRESULT Unfreeze(DWORD Freeze) = 0;
  // A view has room for one sink: a new one replaces the old and null ends the notices, whereas
  // IOleObject::Advise adds to a list.
  virtual HRESULT SetAdvise(DWORD Aspects, DWORD Advf, IAdviseSink* Sink) = 0;
  virtual HRESULT GetAdvise(DWORD* Aspects, DWORD* Advf, IAdviseSink** Sink) = 0;
};

// Adds the size to the methods of IViewObject, so its pointer serves wherever the older interface
// is wanted.
struct IViewObject2 : IViewObject {
  static constexpr GUID Iid = {0x00000127, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IViewObject;
  virtual HRESULT GetExtent(DWORD Aspect, LONG Index, DVTARGETDEVICE* Target, SIZEL* Size) = 0;
};

struct IRunnableObject : IUnknown {
  static constexpr GUID Iid = {0x00000126, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT GetRunningClass(CLSID* ClassId) = 0;
  virtual HRESULT Run(IBindCtx* Context) = 0;
  // Returns a BOOL and not an HRESULT: true is nonzero, so a comparison with S_OK, which is 0,
  // would turn the answer round.
  virtual BOOL IsRunning() = 0;
  // Locks are counted; LastUnlockCloses matters when the last one goes.
  virtual HRESULT LockRunning(BOOL Lock, BOOL LastUnlockCloses) = 0;
  virtual HRESULT SetContainedObject(BOOL Contained) = 0;
};

// The common base of the in-place interfaces, which is why GetWindow can be called on an
// IOleInPlaceSite directly.
struct IOleWindow : IUnknown {
  static constexpr GUID Iid = {0x00000114, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT GetWindow(HWND* Wnd) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL EnterMode) = 0;
};

struct IOleInPlaceObject : IOleWindow {
  static constexpr GUID Iid = {0x00000113, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IOleWindow;
  // Ends UI activation as well, if it is still on; UIDeactivate leaves the object active in place.
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  // PosRect is where the object lies and ClipRect the part that may show; the object must draw
  // within both.
  virtual HRESULT SetObjectRects(const RECT* PosRect, const RECT* ClipRect) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;
};

struct IOleInPlaceActiveObject : IOleWindow {
  static constexpr GUID Iid = {0x00000117, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IOleWindow;
  // S_OK means the key was used and S_FALSE that it was not. Both are successes, so compare by
  // value.
  virtual HRESULT TranslateAccelerator(MSG* Msg) = 0;
  virtual HRESULT OnFrameWindowActivate(BOOL Activate) = 0;
  virtual HRESULT OnDocWindowActivate(BOOL Activate) = 0;
  virtual HRESULT ResizeBorder(const RECT* Border, IOleInPlaceUIWindow* UIWindow, BOOL FrameWindow) = 0;
  virtual HRESULT EnableModeless(BOOL Enable) = 0;
};

struct IOleInPlaceUIWindow : IOleWindow {
  static constexpr GUID Iid = {0x00000115, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IOleWindow;
  virtual HRESULT GetBorder(RECT* Border) = 0;
  // Only asks whether the space could be had; SetBorderSpace takes it.
  virtual HRESULT RequestBorderSpace(const BORDERWIDTHS* Widths) = 0;
  virtual HRESULT SetBorderSpace(const BORDERWIDTHS* Widths) = 0;
  virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* Object, const WideChar* ObjName) = 0;
};

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
  static constexpr GUID Iid = {0x00000116, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IOleInPlaceUIWindow;
  // The frame first adds its menus to the shared one, SetMenu then shows it, and RemoveMenus takes
  // them out again before the menu is destroyed.
  virtual HRESULT InsertMenus(HMENU Shared, OLEMENUGROUPWIDTHS* Widths) = 0;
  virtual HRESULT SetMenu(HMENU Shared, HOLEMENU Descriptor, HWND ActiveObject) = 0;
  virtual HRESULT RemoveMenus(HMENU Shared) = 0;
  virtual HRESULT SetStatusText(const WideChar* Text) = 0;
  virtual HRESULT EnableModeless(BOOL Enable) = 0;
  virtual HRESULT TranslateAccelerator(MSG* Msg, WORD Id) = 0;
};

// The calls keep an order: CanInPlaceActivate, OnInPlaceActivate, OnUIActivate, and back through
// OnUIDeactivate and OnInPlaceDeactivate. TOleEmbedding follows it.
struct IOleInPlaceSite : IOleWindow {
  static constexpr GUID Iid = {0x00000119, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IOleWindow;
  // S_FALSE is a polite no, so a caller has to test for S_OK.
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  virtual HRESULT GetWindowContext(IOleInPlaceFrame** Frame, IOleInPlaceUIWindow** Doc, RECT* PosRect,
                                   RECT* ClipRect, OLEINPLACEFRAMEINFO* FrameInfo) = 0;
  virtual HRESULT Scroll(SIZE Extent) = 0;
  // Undoable true says the object kept what it needs to undo; TOleEmbedding passes FALSE.
  virtual HRESULT OnUIDeactivate(BOOL Undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  virtual HRESULT OnPosRectChange(const RECT* PosRect) = 0;
};

struct IOleControlSite : IUnknown {
  static constexpr GUID Iid = {0xB196B289, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  using Base = IUnknown;
  virtual HRESULT OnControlInfoChanged() = 0;
  // Calls with true and false must pair up, as a lock left over keeps the control active.
  virtual HRESULT LockInPlaceActive(BOOL Lock) = 0;
  virtual HRESULT GetExtendedControl(IDispatch** Control) = 0;
  // Flags choose the direction, so either point may be the input and the other the result.
  virtual HRESULT TransformCoords(POINTL* Himetric, POINTF* Container, DWORD Flags) = 0;
  virtual HRESULT TranslateAccelerator(MSG* Msg, DWORD Modifiers) = 0;
  virtual HRESULT OnFocus(BOOL GotFocus) = 0;
  virtual HRESULT ShowPropertyFrame() = 0;
};

// A picture as a metafile: the mapping mode, the extent (HIMETRIC for
// MM_ANISOTROPIC and MM_ISOTROPIC) and the metafile.  24 bytes here (16 in
// the 32-bit layout).
struct HMETAFILE__;
using HMETAFILE = HMETAFILE__*;
struct METAFILEPICT {
  LONG mm = 0;
  LONG xExt = 0;
  LONG yExt = 0;
  // A handle of its own: freeing the block that holds this record leaves the metafile alive, so
  // ReleaseStgMedium deletes it first.
  HMETAFILE hMF = nullptr;
};
// Three LONGs end at 12, and 4 of padding put the handle at 16, which makes 24.
static_assert(sizeof(METAFILEPICT) == 24 && offsetof(METAFILEPICT, hMF) == 16);
