// IDispatch, the late-bound automation interface.  The argument records of
// Invoke (DISPPARAMS, VARIANT, EXCEPINFO) and type information are declared
// here by name only; they are passed by pointer.
#pragma once

#include "platform/com/Com.h"

struct ITypeInfo;
struct DISPPARAMS;
struct tagVARIANT;
using VARIANT = tagVARIANT;
struct EXCEPINFO;
struct SAFEARRAY;
using PSafeArray = SAFEARRAY*;

using DISPID = LONG;
using LCID = DWORD;

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000B);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802B);

struct IDispatch : IUnknown {
  static constexpr GUID Iid = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT GetTypeInfoCount(UINT* Count) = 0;
  virtual HRESULT GetTypeInfo(UINT Index, LCID Locale, ITypeInfo** Info) = 0;
  virtual HRESULT GetIDsOfNames(const IID& Riid, WideChar** Names, UINT Count, LCID Locale, DISPID* DispIds) = 0;
  virtual HRESULT Invoke(DISPID DispId, const IID& Riid, LCID Locale, WORD Flags, DISPPARAMS* Params,
                         VARIANT* Result, EXCEPINFO* ExcepInfo, UINT* ArgErr) = 0;
};
inline constexpr GUID IID_IDispatch = IDispatch::Iid;
