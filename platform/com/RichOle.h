// The rich edit's object container as programs see it: IRichEditOle (the
// objects in the text), IRichEditOleCallback (what the program decides for
// them) and the REOBJECT record that describes one object.
#pragma once

#include <cstddef>

#include "platform/com/Ole.h"

struct CHARRANGE;  // the rich edit's character range (the window class's header)

// One object in the text.  The 32-bit layout is 56 bytes: cbStruct 0, cp 4,
// clsid 8, poleobj 24, pstg 28, polesite 32, sizel 36, dvaspect 44,
// dwFlags 48, dwUser 52.  Here the three pointers are 8 bytes, so the
// record is 72 bytes; cbStruct must say so.
struct REOBJECT {
  DWORD cbStruct = sizeof(REOBJECT);
  LONG cp = 0;
  CLSID clsid = GUID_NULL;
  IOleObject* poleobj = nullptr;
  IStorage* pstg = nullptr;
  IOleClientSite* polesite = nullptr;
  SIZEL sizel = {0, 0};
  DWORD dvaspect = DVASPECT_CONTENT;
  DWORD dwFlags = 0;
  DWORD dwUser = 0;
};
static_assert(sizeof(REOBJECT) == 72);
static_assert(offsetof(REOBJECT, cp) == 4 && offsetof(REOBJECT, clsid) == 8 && offsetof(REOBJECT, poleobj) == 24 &&
              offsetof(REOBJECT, pstg) == 32 && offsetof(REOBJECT, polesite) == 40 &&
              offsetof(REOBJECT, sizel) == 48 && offsetof(REOBJECT, dvaspect) == 56 &&
              offsetof(REOBJECT, dwFlags) == 60 && offsetof(REOBJECT, dwUser) == 64);
// The size the 32-bit record declares.
inline constexpr DWORD REOBJECT_SIZE32 = 56;

// Positions.
inline constexpr LONG REO_CP_SELECTION = -1;
inline constexpr LONG REO_IOB_SELECTION = -1;
inline constexpr LONG REO_IOB_USE_CP = -2;

// What GetObject fills in beside the plain fields (each a reference for
// the caller).
inline constexpr DWORD REO_GETOBJ_NO_INTERFACES = 0x0;
inline constexpr DWORD REO_GETOBJ_POLEOBJ = 0x1;
inline constexpr DWORD REO_GETOBJ_PSTG = 0x2;
inline constexpr DWORD REO_GETOBJ_POLESITE = 0x4;
inline constexpr DWORD REO_GETOBJ_ALL_INTERFACES = 0x7;

// Object flags: the low ones are the container's to keep, the high ones
// report state.
inline constexpr DWORD REO_NULL = 0x00000000;
inline constexpr DWORD REO_RESIZABLE = 0x00000001;
inline constexpr DWORD REO_BELOWBASELINE = 0x00000002;
inline constexpr DWORD REO_INVERTEDSELECT = 0x00000004;
inline constexpr DWORD REO_DYNAMICSIZE = 0x00000008;
inline constexpr DWORD REO_BLANK = 0x00000010;
inline constexpr DWORD REO_DONTNEEDPALETTE = 0x00000020;
inline constexpr DWORD REO_READWRITEMASK = 0x0000003F;
inline constexpr DWORD REO_GETMETAFILE = 0x00400000;
inline constexpr DWORD REO_LINKAVAILABLE = 0x00800000;
inline constexpr DWORD REO_HILITED = 0x01000000;
inline constexpr DWORD REO_INPLACEACTIVE = 0x02000000;
inline constexpr DWORD REO_OPEN = 0x04000000;
inline constexpr DWORD REO_SELECTED = 0x08000000;
inline constexpr DWORD REO_STATIC = 0x40000000;
inline constexpr DWORD REO_LINK = 0x80000000;

// Why the callback is asked about data (QueryAcceptData, GetClipboardData).
inline constexpr DWORD RECO_PASTE = 0;
inline constexpr DWORD RECO_DROP = 1;
inline constexpr DWORD RECO_COPY = 2;
inline constexpr DWORD RECO_CUT = 3;
inline constexpr DWORD RECO_DRAG = 4;

// GetContextMenu's selection type carries this for a right-button drop.
inline constexpr WORD GCM_RIGHTMOUSEDROP = 0x8000;

struct IRichEditOle : IUnknown {
  static constexpr GUID Iid = {0x00020D00, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT GetClientSite(IOleClientSite** Site) = 0;
  virtual LONG GetObjectCount() = 0;
  virtual LONG GetLinkCount() = 0;
  // Index: 0-based, REO_IOB_SELECTION, or REO_IOB_USE_CP with Object->cp.
  virtual HRESULT GetObject(LONG Index, REOBJECT* Object, DWORD Flags) = 0;
  virtual HRESULT InsertObject(REOBJECT* Object) = 0;
  virtual HRESULT ConvertObject(LONG Index, const CLSID& NewClass, const char* UserTypeNew) = 0;
  virtual HRESULT ActivateAs(const CLSID& Old, const CLSID& New) = 0;
  virtual HRESULT SetHostNames(const char* ContainerApp, const char* ContainerObj) = 0;
  virtual HRESULT SetLinkAvailable(LONG Index, BOOL Available) = 0;
  virtual HRESULT SetDvaspect(LONG Index, DWORD Aspect) = 0;
  virtual HRESULT HandsOffStorage(LONG Index) = 0;
  virtual HRESULT SaveCompleted(LONG Index, IStorage* Storage) = 0;
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL EnterMode) = 0;
  virtual HRESULT GetClipboardData(CHARRANGE* Range, DWORD Reco, IDataObject** Data) = 0;
  virtual HRESULT ImportDataObject(IDataObject* Data, CLIPFORMAT Format, HGLOBAL MetaPict) = 0;
};

struct IRichEditOleCallback : IUnknown {
  static constexpr GUID Iid = {0x00020D03, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT GetNewStorage(IStorage** Storage) = 0;
  virtual HRESULT GetInPlaceContext(IOleInPlaceFrame** Frame, IOleInPlaceUIWindow** Doc,
                                    OLEINPLACEFRAMEINFO* FrameInfo) = 0;
  virtual HRESULT ShowContainerUI(BOOL Show) = 0;
  virtual HRESULT QueryInsertObject(CLSID* ClassId, IStorage* Storage, LONG Cp) = 0;
  virtual HRESULT DeleteObject(IOleObject* Object) = 0;
  // Format: in, the format offered (0 for the best); out, the one to take.
  virtual HRESULT QueryAcceptData(IDataObject* Data, CLIPFORMAT* Format, DWORD Reco, BOOL Really,
                                  HGLOBAL MetaPict) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL EnterMode) = 0;
  virtual HRESULT GetClipboardData(CHARRANGE* Range, DWORD Reco, IDataObject** Data) = 0;
  virtual HRESULT GetDragDropEffect(BOOL Drag, DWORD KeyState, DWORD* Effect) = 0;
  virtual HRESULT GetContextMenu(WORD SelType, IOleObject* Object, CHARRANGE* Range, HMENU* Menu) = 0;
};
