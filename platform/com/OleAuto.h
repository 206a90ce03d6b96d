// Automation: counted strings (BSTR), VARIANT and its conversions, safe
// arrays, IDispatch served from a type library compiled into the program,
// error information objects and the table of active objects.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/Dispatch.h"

// ---- BSTR ------------------------------------------------------------------
// UTF-16 text with its byte length stored in the four bytes before the first
// character and a terminating zero after the last.  A null BSTR is the empty
// string everywhere.
using OLECHAR = WideChar;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* Text);
BSTR SysAllocStringLen(const OLECHAR* Text, UINT Length);  // Text may be null: zeroed
BSTR SysAllocStringByteLen(const char* Bytes, UINT Length);
BSTR SysAllocString(const WideString& Text);
// Frees the old string and stores a copy of Text: FALSE when out of memory.
BOOL SysReAllocString(BSTR* Target, const OLECHAR* Text);
BOOL SysReAllocStringLen(BSTR* Target, const OLECHAR* Text, UINT Length);
void SysFreeString(BSTR Text);
UINT SysStringLen(BSTR Text);
UINT SysStringByteLen(BSTR Text);
inline WideString BStrToWide(BSTR Text) { return Text ? WideString(Text, SysStringLen(Text)) : WideString(); }

// ---- VARIANT ---------------------------------------------------------------
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using MEMBERID = DISPID;
using SCODE = LONG;
using DATE = double;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_SAFEARRAY = 27,
  VT_USERDEFINED = 29,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// Currency: a 64-bit integer in units of 1/10000.
struct CY {
  int64_t int64;
};

struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    int64_t llVal;
    uint64_t ullVal;
    LONG lVal;
    ULONG ulVal;
    int16_t iVal;
    uint16_t uiVal;
    int8_t cVal;
    uint8_t bVal;
    int32_t intVal;
    uint32_t uintVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    void* byref;
    LONG* plVal;
    int16_t* piVal;
    uint8_t* pbVal;
    VARIANT_BOOL* pboolVal;
    double* pdblVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } rec;
  };
};
static_assert(sizeof(VARIANT) == 24);
using VARIANTARG = VARIANT;

inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
inline constexpr HRESULT DISP_E_NONAMEDARGS = MakeHResult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000A);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHResult(0x8002000F);
inline constexpr HRESULT DISP_E_BADCALLEE = MakeHResult(0x80020010);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHResult(0x8002801D);
inline constexpr HRESULT MK_E_UNAVAILABLE = MakeHResult(0x800401E3);
inline constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108);
inline constexpr HRESULT RPC_E_SERVERFAULT = MakeHResult(0x80010105);
inline constexpr HRESULT RPC_E_CALL_REJECTED = MakeHResult(0x80010001);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005);

// VariantChangeType flags.
inline constexpr WORD VARIANT_NOVALUEPROP = 0x01;
inline constexpr WORD VARIANT_ALPHABOOL = 0x02;

void VariantInit(VARIANT* V);
// Frees what the variant owns (string, array, interface reference) and
// leaves it VT_EMPTY.  DISP_E_BADVARTYPE for a type it does not know.
HRESULT VariantClear(VARIANT* V);
// Dest is cleared first; strings and arrays are copied, interfaces counted.
HRESULT VariantCopy(VARIANT* Dest, const VARIANT* Source);
// As VariantCopy, with a by-reference source copied as its value.
HRESULT VariantCopyInd(VARIANT* Dest, const VARIANT* Source);
// Converts Source to the type Vt into Dest (the two may be the same variant).
// DISP_E_TYPEMISMATCH when the value has no such form, DISP_E_OVERFLOW when
// it does not fit; Dest is left untouched on failure.
HRESULT VariantChangeType(VARIANT* Dest, const VARIANT* Source, WORD Flags, VARTYPE Vt);

// ---- SAFEARRAY -------------------------------------------------------------
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

inline constexpr WORD FADF_AUTO = 0x0001;
inline constexpr WORD FADF_STATIC = 0x0002;
inline constexpr WORD FADF_EMBEDDED = 0x0004;
inline constexpr WORD FADF_FIXEDSIZE = 0x0010;
inline constexpr WORD FADF_BSTR = 0x0100;
inline constexpr WORD FADF_UNKNOWN = 0x0200;
inline constexpr WORD FADF_DISPATCH = 0x0400;
inline constexpr WORD FADF_VARIANT = 0x0800;
inline constexpr WORD FADF_HAVEVARTYPE = 0x0080;

struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims of them; the first is the rightmost dimension
};

SAFEARRAY* SafeArrayCreate(VARTYPE Vt, UINT Dims, const SAFEARRAYBOUND* Bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE Vt, LONG LowerBound, ULONG Elements);
// Frees the elements too; DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* Array);
HRESULT SafeArrayCopy(SAFEARRAY* Source, SAFEARRAY** Copy);
UINT SafeArrayGetDim(SAFEARRAY* Array);
UINT SafeArrayGetElemsize(SAFEARRAY* Array);
HRESULT SafeArrayGetVartype(SAFEARRAY* Array, VARTYPE* Vt);
// Dim counts from 1 (the leftmost index).
HRESULT SafeArrayGetLBound(SAFEARRAY* Array, UINT Dim, LONG* Bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* Array, UINT Dim, LONG* Bound);
HRESULT SafeArrayLock(SAFEARRAY* Array);
HRESULT SafeArrayUnlock(SAFEARRAY* Array);
HRESULT SafeArrayAccessData(SAFEARRAY* Array, void** Data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* Array);
// Indices leftmost first.  Put copies the value in (string, variant,
// counted interface); Get hands out a copy the caller frees.
HRESULT SafeArrayPutElement(SAFEARRAY* Array, const LONG* Indices, const void* Value);
HRESULT SafeArrayGetElement(SAFEARRAY* Array, const LONG* Indices, void* Value);

// ---- IDispatch (its argument records) ------------------------------------
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order, named ones first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};
// Frees the strings of an exception record and zeroes it.
void ClearExcepInfo(EXCEPINFO& Info);


// ---- type libraries compiled into the program ------------------------------
// A type library is constant data: the program's tables describe each type,
// and ITypeLib and ITypeInfo objects serve them.

enum TYPEKIND : uint32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

enum INVOKEKIND : uint32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

inline constexpr uint16_t PARAMFLAG_NONE = 0;
inline constexpr uint16_t PARAMFLAG_FIN = 0x01;
inline constexpr uint16_t PARAMFLAG_FOUT = 0x02;
inline constexpr uint16_t PARAMFLAG_FRETVAL = 0x08;
inline constexpr uint16_t PARAMFLAG_FOPT = 0x10;
inline constexpr uint16_t PARAMFLAG_FHASDEFAULT = 0x20;

inline constexpr uint16_t TYPEFLAG_FAPPOBJECT = 0x01;
inline constexpr uint16_t TYPEFLAG_FCANCREATE = 0x02;
inline constexpr uint16_t TYPEFLAG_FHIDDEN = 0x10;
inline constexpr uint16_t TYPEFLAG_FDUAL = 0x40;
inline constexpr uint16_t TYPEFLAG_FNONEXTENSIBLE = 0x80;
inline constexpr uint16_t TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr uint16_t TYPEFLAG_FDISPATCHABLE = 0x1000;

inline constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr int IMPLTYPEFLAG_FSOURCE = 0x2;

// One parameter.  Vt is the automation type; VT_USERDEFINED names an enum or
// interface of the library by RefType (enums travel as VT_I4, interfaces as
// VT_DISPATCH).  A parameter with PARAMFLAG_FHASDEFAULT takes Default (an
// integer or Boolean value) when the caller leaves it out.
struct TParamData {
  const OLECHAR* Name;
  VARTYPE Vt;
  uint16_t Flags = PARAMFLAG_FIN;
  const GUID* RefType = nullptr;
  int32_t Default = 0;
};

struct TFuncData {
  MEMBERID MemId;
  const OLECHAR* Name;
  INVOKEKIND InvKind;
  std::vector<TParamData> Params;
  const OLECHAR* HelpString = nullptr;
};

struct TEnumValueData {
  const OLECHAR* Name;
  int32_t Value;
};

struct TImplTypeData {
  GUID Iid;
  int Flags;  // IMPLTYPEFLAG_*
};

struct TTypeData {
  TYPEKIND Kind;
  const OLECHAR* Name;
  GUID Guid;
  uint16_t Flags = 0;  // TYPEFLAG_*
  const OLECHAR* HelpString = nullptr;
  const GUID* BaseIid = nullptr;  // parent interface of the library; IDispatch when null
  std::vector<TFuncData> Funcs;
  std::vector<TEnumValueData> Values;
  std::vector<TImplTypeData> ImplTypes;
};

struct TTypeLibData {
  const OLECHAR* Name;
  const OLECHAR* HelpString;
  GUID LibId;
  WORD MajorVersion;
  WORD MinorVersion;
  LCID Lcid;
  std::vector<TTypeData> Types;
};

struct ITypeLib;

// What an automation object offers to the type information's Invoke: one
// member call with its arguments in declared order (retval excluded),
// already converted to their declared types; [out] arguments are by
// reference.  The member stores its [out, retval] value in Result when it is
// not null.  Exceptions may escape: the dispatcher turns them into results.
class IAutoMembers {
public:
  virtual HRESULT CallMember(const TFuncData& Func, std::vector<VARIANT>& Args, VARIANT* Result) = 0;

protected:
  ~IAutoMembers() = default;
};

struct ITypeInfo : IUnknown {
  static constexpr GUID Iid = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // The type's description, valid while the type information lives.
  virtual HRESULT GetTypeData(const TTypeData** Data) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** Lib, UINT* Index) = 0;
  // Names[0] is a member (property or method), the rest its parameter names;
  // parameter ids are their positions.  DISP_E_UNKNOWNNAME when one is not
  // known (its id is DISPID_UNKNOWN), the others are still filled in.
  virtual HRESULT GetIDsOfNames(OLECHAR** Names, UINT Count, MEMBERID* Ids) = 0;
  // Calls a member through Instance, checking and converting the arguments.
  virtual HRESULT Invoke(IAutoMembers* Instance, MEMBERID Member, WORD Flags, DISPPARAMS* Params,
                         VARIANT* Result, EXCEPINFO* ExcepInfo, UINT* ArgErr) = 0;
  // Name and help string of the type (Member MEMBERID_NIL) or of a member.
  virtual HRESULT GetDocumentation(MEMBERID Member, BSTR* Name, BSTR* HelpString) = 0;
  // The type information of an interface this one names (base, implemented
  // interfaces of a class, parameter types).
  virtual HRESULT GetRefTypeInfo(const GUID& Guid, ITypeInfo** Info) = 0;

protected:
  ~ITypeInfo() = default;
};

inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

struct ITypeLib : IUnknown {
  static constexpr GUID Iid = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT Index, ITypeInfo** Info) = 0;
  virtual HRESULT GetTypeInfoType(UINT Index, TYPEKIND* Kind) = 0;
  // TYPE_E_ELEMENTNOTFOUND when the library has no type of that id.
  virtual HRESULT GetTypeInfoOfGuid(const GUID& Guid, ITypeInfo** Info) = 0;
  virtual HRESULT GetLibData(const TTypeLibData** Data) = 0;
  // Index -1 for the library itself.
  virtual HRESULT GetDocumentation(int32_t Index, BSTR* Name, BSTR* HelpString) = 0;

protected:
  ~ITypeLib() = default;
};

// A type library object over constant data (which must outlive it).
HRESULT CreateTypeLibFromData(const TTypeLibData& Data, ITypeLib** Lib);

// ---- error information -----------------------------------------------------
struct IErrorInfo : IUnknown {
  static constexpr GUID Iid = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
  using Base = IUnknown;
  virtual HRESULT GetGUID(GUID* Guid) = 0;
  virtual HRESULT GetSource(BSTR* Source) = 0;
  virtual HRESULT GetDescription(BSTR* Description) = 0;
  virtual HRESULT GetHelpFile(BSTR* HelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* HelpContext) = 0;

protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  static constexpr GUID Iid = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
  using Base = IUnknown;
  virtual HRESULT SetGUID(const GUID& Guid) = 0;
  virtual HRESULT SetSource(const OLECHAR* Source) = 0;
  virtual HRESULT SetDescription(const OLECHAR* Description) = 0;
  virtual HRESULT SetHelpFile(const OLECHAR* HelpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD HelpContext) = 0;

protected:
  ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
  static constexpr GUID Iid = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
  using Base = IUnknown;
  virtual HRESULT InterfaceSupportsErrorInfo(const IID& Riid) = 0;

protected:
  ~ISupportErrorInfo() = default;
};

HRESULT CreateErrorInfo(ICreateErrorInfo** Info);
// The calling thread's error object: set (Info may be null to clear), and
// taken (the thread's slot is empty afterwards; S_FALSE when there was none).
HRESULT SetErrorInfo(DWORD Reserved, IErrorInfo* Info);
HRESULT GetErrorInfo(DWORD Reserved, IErrorInfo** Info);

// The failure of an automation member: the exception being handled becomes
// the thread's error object (its message as description) and its result:
// an EOleSysError's code, E_OUTOFMEMORY for bad_alloc, else E_UNEXPECTED.
// Call from a catch block.
HRESULT HandleSafeCallException(const IID& Riid, const WideString& Source);

// An automation error with its text, raised by callers of a failed member:
// the error object of the call, or the result's system text.
class EOleException : public EOleSysError {
public:
  EOleException(WideString Msg, HRESULT Code, WideString Source)
      : EOleSysError(std::move(Msg), Code), Source(std::move(Source)) {}
  WideString Source;
};
// Raises EOleException for a failed Invoke, from its exception record when
// the result is DISP_E_EXCEPTION.
void DispatchCheck(HRESULT Hr, const EXCEPINFO& Info);

// ---- automation objects ----------------------------------------------------
// An object whose IDispatch is served by the type information of one
// interface: members are CallMember cases; an exception raised by a member
// becomes the call's result and its error object, with the interface's name
// as source.
class TAutoDispatch : public TInterfacedObject, public IDispatch, public ISupportErrorInfo, public IAutoMembers {
public:
  TAutoDispatch(ComPtr<ITypeInfo> Info);
  HRESULT QueryInterface(const GUID& Riid, void** Object) override;
  ULONG AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG Release() override { return TInterfacedObject::Release(); }

  HRESULT GetTypeInfoCount(UINT* Count) override;
  HRESULT GetTypeInfo(UINT Index, LCID Lcid, ITypeInfo** Info) override;
  HRESULT GetIDsOfNames(const IID& Riid, OLECHAR** Names, UINT Count, LCID Lcid, DISPID* Ids) override;
  HRESULT Invoke(DISPID Member, const IID& Riid, LCID Lcid, WORD Flags, DISPPARAMS* Params, VARIANT* Result,
                 EXCEPINFO* ExcepInfo, UINT* ArgErr) override;
  HRESULT InterfaceSupportsErrorInfo(const IID& Riid) override;

  ITypeInfo* TypeInfo() const { return FTypeInfo.Get(); }
  // The interface the type information describes.
  const GUID& DispIntfId() const { return FIid; }
  IDispatch* Dispatch() { return static_cast<IDispatch*>(this); }

private:
  ComPtr<ITypeInfo> FTypeInfo;
  GUID FIid{};
};

// ---- calling IDispatch -----------------------------------------------------
// A call by name with positional arguments in their natural order (not
// reversed); DISPATCH_PROPERTYPUT passes the last one as the value.
HRESULT DispCallByName(IDispatch* Disp, const WideString& Name, WORD Flags, std::vector<VARIANT>& Args,
                       VARIANT* Result, EXCEPINFO* ExcepInfo = nullptr, UINT* ArgErr = nullptr);

// A VARIANT that clears itself.
class TOleVariant {
public:
  TOleVariant() { VariantInit(&V); }
  TOleVariant(const TOleVariant& O) : TOleVariant() { VariantCopy(&V, &O.V); }
  TOleVariant& operator=(const TOleVariant& O) {
    if (this != &O) VariantCopy(&V, &O.V);
    return *this;
  }
  ~TOleVariant() { VariantClear(&V); }
  VARIANT* operator&() { return &V; }
  VARIANT V;
};

VARIANT MakeVariantI4(LONG Value);
VARIANT MakeVariantBool(bool Value);
VARIANT MakeVariantBStr(const WideString& Value);  // owns a new BSTR
VARIANT MakeVariantDispatch(IDispatch* Value);     // takes a reference

// ---- active objects ----------------------------------------------------------
inline constexpr DWORD ACTIVEOBJECT_STRONG = 0;
inline constexpr DWORD ACTIVEOBJECT_WEAK = 1;

// The object that serves a class now in this process.  A strong registration
// holds a reference; *Register names it for revoking.
HRESULT RegisterActiveObject(IUnknown* Object, const CLSID& Clsid, DWORD Flags, DWORD* Register);
HRESULT RevokeActiveObject(DWORD Register, void* Reserved);
// The object of the class registered here, else one another process of the
// user registered (a remote object, RemoteAuto.h); MK_E_UNAVAILABLE when no
// process has one.
HRESULT GetActiveObject(const CLSID& Clsid, void* Reserved, IUnknown** Object);
