/*
 * Implements the values and objects of automation: length-prefixed strings, tagged variants,
 * arrays, error information per thread, type libraries read from data tables, late-bound calls and
 * a table of active objects. A call by name runs from DispCallByName through the object's
 * IDispatch, for TAutoDispatch into TTypeInfo::Invoke, which picks the function, converts the
 * arguments with the variant routines and hands them to CallMember. An exception there becomes the
 * thread's error object and is then moved into the EXCEPINFO. Variants own their strings, arrays
 * and interface references unless VT_BYREF is set, and copying follows that rule.
 */
#include "platform/com/OleAuto.h"

#include "platform/com/ComInternal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/com/ComInternal.h"
#include "platform/rtl/StrUtils.h"

// ---- BSTR ------------------------------------------------------------------

namespace {

// Largest string we hand out: the length prefix is 32 bits of bytes.
constexpr size_t MaxBStrBytes = 0x7FFFFFF0u;

// Builds the block a BSTR points into: a 4-byte length, the text, then three zero bytes. Two
// characters take 4 + 4 + 3 = 11 bytes, with 4 in the prefix and the returned pointer 4 bytes past
// the block's start. With null Data the text is zeroed, so a caller can allocate first and fill in
// later. The length counts bytes without the terminator, so embedded zeros and odd lengths
// survive.
BSTR AllocBytes(const void* Data, size_t Bytes) {
  if (Bytes > MaxBStrBytes) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + Bytes + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  uint32_t len = static_cast<uint32_t>(Bytes);
  std::memcpy(block, &len, sizeof len);
  uint8_t* text = block + sizeof(uint32_t);
  if (Data)
    std::memcpy(text, Data, Bytes);
  else
    std::memset(text, 0, Bytes);
  // Two zero bytes after the text, plus one for an odd byte length.
  std::memset(text + Bytes, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(text);
}

// Steps back from the text to the length word, which is also the address malloc returned. S must
// be non-null and come from AllocBytes.
uint32_t* Prefix(BSTR S) { return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(S) - sizeof(uint32_t)); }

}  // namespace

BSTR SysAllocString(const OLECHAR* Text) {
  if (!Text) return nullptr;
  size_t n = std::char_traits<OLECHAR>::length(Text);
  return AllocBytes(Text, n * sizeof(OLECHAR));
}

BSTR SysAllocString(const WideString& Text) { return AllocBytes(Text.data(), Text.size() * sizeof(OLECHAR)); }

BSTR SysAllocStringLen(const OLECHAR* Text, UINT Length) {
  return AllocBytes(Text, static_cast<size_t>(Length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* Bytes, UINT Length) { return AllocBytes(Bytes, Length); }

BOOL SysReAllocString(BSTR* Target, const OLECHAR* Text) {
  if (!Target) return FALSE;
  size_t n = Text ? std::char_traits<OLECHAR>::length(Text) : 0;
  return SysReAllocStringLen(Target, Text, static_cast<UINT>(n));
}

BOOL SysReAllocStringLen(BSTR* Target, const OLECHAR* Text, UINT Length) {
  if (!Target) return FALSE;
  // Text may point into the old string: copy before freeing.
  BSTR s = SysAllocStringLen(Text, Length);
  if (!s) return FALSE;
  SysFreeString(*Target);
  *Target = s;
  return TRUE;
}

void SysFreeString(BSTR Text) {
  if (Text) std::free(Prefix(Text));
}

UINT SysStringByteLen(BSTR Text) { return Text ? *Prefix(Text) : 0; }
UINT SysStringLen(BSTR Text) { return SysStringByteLen(Text) / sizeof(OLECHAR); }

// ---- VARIANT ---------------------------------------------------------------

void VariantInit(VARIANT* V) {
  if (!V) return;
  std::memset(V, 0, sizeof *V);
}

namespace {

// Lists the base types accepted here, without the VT_ARRAY and VT_BYREF flags. A type added to the
// list also needs its place in Deref, Coerce and ElementSize, and in VariantClear and CopyValue if
// it owns something.
bool KnownBaseType(VARTYPE T) {
  switch (T) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
  }
  return false;
}

}  // namespace

// Frees what the variant owns and leaves it VT_EMPTY. The variant must be initialized beforehand,
// since vt decides which pointer is freed. An unknown type or a stray flag bit is refused and the
// variant left untouched.
HRESULT VariantClear(VARIANT* V) {
  if (!V) return E_INVALIDARG;
  VARTYPE t = V->vt;
  if (!KnownBaseType(t & VT_TYPEMASK) || (t & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF))) return DISP_E_BADVARTYPE;
  if (!(t & VT_BYREF)) {
    if (t & VT_ARRAY) {
      if (V->parray) {
        HRESULT hr = SafeArrayDestroy(V->parray);
        // A locked array refuses to be destroyed; the variant then keeps it, so the caller can
        // unlock it and try again.
        if (FAILED(hr)) return hr;
      }
    } else if (t == VT_BSTR) {
      SysFreeString(V->bstrVal);
    } else if (t == VT_DISPATCH || t == VT_UNKNOWN) {
      if (V->punkVal) V->punkVal->Release();
    }
  }
  VariantInit(V);
  return S_OK;
}

namespace {

// Copies a non-reference value into a cleared Dest.
HRESULT CopyValue(VARIANT* Dest, const VARIANT* Source) {
  // Starts from a bitwise copy and replaces the owned pointer with one of its own. *Dest is
  // written after the last step that can fail, so an error leaves it as it was.
  VARTYPE t = Source->vt;
  VARIANT r = *Source;
  if (t & VT_ARRAY) {
    r.parray = nullptr;
    if (Source->parray) {
      HRESULT hr = SafeArrayCopy(Source->parray, &r.parray);
      if (FAILED(hr)) return hr;
    }
  } else if (t == VT_BSTR) {
    if (Source->bstrVal) {
      r.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(Source->bstrVal),
                                        SysStringByteLen(Source->bstrVal));
      if (!r.bstrVal) return E_OUTOFMEMORY;
    }
  } else if (t == VT_DISPATCH || t == VT_UNKNOWN) {
    if (r.punkVal) r.punkVal->AddRef();
  }
  *Dest = r;
  return S_OK;
}

// The value a by-reference variant points at, as a variant that owns nothing.
HRESULT Deref(const VARIANT* Source, VARIANT& Out) {
  // Out shares strings, arrays and interfaces with the source, so it must not be cleared and must
  // not outlive the source.
  if (!(Source->vt & VT_BYREF)) {
    Out = *Source;
    return S_OK;
  }
  if (!Source->byref) return E_INVALIDARG;
  VARTYPE base = Source->vt & ~VT_BYREF;
  VariantInit(&Out);
  if (base == VT_VARIANT) {
    const VARIANT* inner = Source->pvarVal;
    // A reference may lead to a variant that is itself a reference to a plain value, but not to a
    // second variant reference. This bounds the recursion to one more step, even for a variant
    // that points at itself.
    if (inner->vt == (VT_BYREF | VT_VARIANT)) return DISP_E_BADVARTYPE;
    return Deref(inner, Out);
  }
  Out.vt = base;
  if (base & VT_ARRAY) {
    Out.parray = *Source->pparray;
    return S_OK;
  }
  switch (base) {
    case VT_I1: case VT_UI1: std::memcpy(&Out.bVal, Source->byref, 1); break;
    case VT_I2: case VT_UI2: case VT_BOOL: std::memcpy(&Out.iVal, Source->byref, 2); break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
      std::memcpy(&Out.lVal, Source->byref, 4);
      break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: std::memcpy(&Out.llVal, Source->byref, 8); break;
    case VT_BSTR: Out.bstrVal = *Source->pbstrVal; break;
    case VT_DISPATCH: case VT_UNKNOWN: Out.punkVal = *Source->ppunkVal; break;
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

}  // namespace

HRESULT VariantCopy(VARIANT* Dest, const VARIANT* Source) {
  if (!Dest || !Source) return E_INVALIDARG;
  if (Dest == Source) return S_OK;
  if (!KnownBaseType(Source->vt & VT_TYPEMASK)) return DISP_E_BADVARTYPE;
  VARIANT tmp;
  VariantInit(&tmp);
  HRESULT hr = (Source->vt & VT_BYREF) ? (tmp = *Source, S_OK) : CopyValue(&tmp, Source);
  if (FAILED(hr)) return hr;
  hr = VariantClear(Dest);
  if (FAILED(hr)) {
    VariantClear(&tmp);
    return hr;
  }
  *Dest = tmp;
  return S_OK;
}

// Unlike VariantCopy, this follows a reference, so Dest receives its own copy of the value: a
// VT_BYREF | VT_I4 source pointing at 7 gives a plain VT_I4 of 7.
HRESULT VariantCopyInd(VARIANT* Dest, const VARIANT* Source) {
  if (!Dest || !Source) return E_INVALIDARG;
  VARIANT plain;
  HRESULT hr = Deref(Source, plain);
  if (FAILED(hr)) return hr;
  VARIANT tmp;
  VariantInit(&tmp);
  hr = CopyValue(&tmp, &plain);
  if (FAILED(hr)) return hr;
  if (Dest != Source) {
    hr = VariantClear(Dest);
    if (FAILED(hr)) {
      VariantClear(&tmp);
      return hr;
    }
  }
  *Dest = tmp;
  return S_OK;
}

namespace {

// A scalar on its way between two types.
struct TNumber {
  // Tells which of I, U and D holds the value. Int is the default, and the plain integer cases of
  // ToNumber rely on it, so ToNumber has to be given a fresh TNumber.
  enum { Int, UInt, Real } Kind = Int;
  int64_t I = 0;
  uint64_t U = 0;
  double D = 0;
};

// Accepts decimal text after trimming. Without a point or exponent the value stays an integer, so
// 18446744073709551615 keeps its last digits, which a double would lose; with one, as in "1e3", it
// becomes a Real.
HRESULT ParseNumber(BSTR S, TNumber& N) {
  std::string text = WideToUtf8(Trim(BStrToWide(S)));
  if (text.empty()) return DISP_E_TYPEMISMATCH;
  // strtod would also take hexadecimal, "inf" and "nan"; this filter turns them away first. A
  // misplaced sign passes it and is caught by the end pointer: "5-3" stops at the '-'.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return DISP_E_TYPEMISMATCH;
  // The strto functions set errno on a range error but do not reset it, so an old ERANGE would
  // look like an overflow.
  errno = 0;
  char* end = nullptr;
  if (text.find_first_of(".eE") == std::string::npos) {
    // Negative text goes through the signed parse because strtoull accepts a minus sign and wraps
    // the value around.
    if (text[0] == '-') {
      long long v = std::strtoll(text.c_str(), &end, 10);
      if (*end) return DISP_E_TYPEMISMATCH;
      if (errno == ERANGE) return DISP_E_OVERFLOW;
      N.Kind = TNumber::Int;
      N.I = v;
    } else {
      unsigned long long v = std::strtoull(text.c_str(), &end, 10);
      if (*end) return DISP_E_TYPEMISMATCH;
      if (errno == ERANGE) return DISP_E_OVERFLOW;
      N.Kind = TNumber::UInt;
      N.U = v;
    }
    return S_OK;
  }
  double d = std::strtod(text.c_str(), &end);
  if (*end) return DISP_E_TYPEMISMATCH;
  if (errno == ERANGE && std::isinf(d)) return DISP_E_OVERFLOW;
  N.Kind = TNumber::Real;
  N.D = d;
  return S_OK;
}

// Reads the object's default property by invoking DISPID_VALUE with no arguments. Out is
// initialized first, since Invoke may clear an earlier result there. Whatever code the object
// fails with, the caller sees a type mismatch.
HRESULT ValueProperty(IDispatch* Disp, VARIANT& Out) {
  if (!Disp) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VariantInit(&Out);
  HRESULT hr = Disp->Invoke(DISPID_VALUE, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &Out, nullptr, nullptr);
  return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

HRESULT ToNumber(const VARIANT& V, WORD Flags, TNumber& N);

// Converts an object through its default property, unless the caller forbids that with
// VARIANT_NOVALUEPROP. A default property that is an object again is refused, so a chain of
// objects cannot keep the conversion going.
HRESULT ToNumberViaValue(IDispatch* Disp, WORD Flags, TNumber& N) {
  if (Flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
  TOleVariant value;
  HRESULT hr = ValueProperty(Disp, value.V);
  if (FAILED(hr)) return hr;
  if (value.V.vt == VT_DISPATCH || value.V.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  return ToNumber(value.V, Flags, N);
}

// Widens a value into one of the three kinds: integers as int64_t, VT_UI8 as uint64_t, and
// floating types, dates and currency as double. VT_NULL, VT_UNKNOWN, arrays and references end in
// a type mismatch.
HRESULT ToNumber(const VARIANT& V, WORD Flags, TNumber& N) {
  switch (V.vt) {
    case VT_EMPTY: N.Kind = TNumber::Int; N.I = 0; return S_OK;
    case VT_I1: N.I = V.cVal; return S_OK;
    case VT_UI1: N.I = V.bVal; return S_OK;
    case VT_I2: N.I = V.iVal; return S_OK;
    case VT_UI2: N.I = V.uiVal; return S_OK;
    case VT_BOOL: N.I = V.boolVal ? -1 : 0; return S_OK;
    case VT_I4: case VT_INT: N.I = V.lVal; return S_OK;
    case VT_UI4: case VT_UINT: N.I = V.ulVal; return S_OK;
    case VT_ERROR: N.I = V.scode; return S_OK;
    case VT_I8: N.I = V.llVal; return S_OK;
    case VT_UI8: N.Kind = TNumber::UInt; N.U = V.ullVal; return S_OK;
    case VT_R4: N.Kind = TNumber::Real; N.D = V.fltVal; return S_OK;
    case VT_R8: case VT_DATE: N.Kind = TNumber::Real; N.D = V.dblVal; return S_OK;
    // Currency is an integer count of ten-thousandths: 12345 becomes 1.2345.
    case VT_CY: N.Kind = TNumber::Real; N.D = static_cast<double>(V.cyVal.int64) / 10000.0; return S_OK;
    case VT_BSTR: return ParseNumber(V.bstrVal, N);
    case VT_DISPATCH: return ToNumberViaValue(V.pdispVal, Flags, N);
  }
  return DISP_E_TYPEMISMATCH;
}

// Rounds half to even, as conversions of automation values do.
bool RealToInt(double D, int64_t& Out) {
  if (std::isnan(D)) return false;
  double r = std::nearbyint(D);  // default rounding mode: to nearest, ties to even
  // The upper bound is 2^63 itself and is excluded, because the largest int64_t has no exact
  // double. The test comes after rounding, when 2.5 has become 2 and 3.5 has become 4.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  Out = static_cast<int64_t>(r);
  return true;
}

// Narrows a number to the target type or reports DISP_E_OVERFLOW; it neither wraps nor clamps.
// Reals are rounded first and then checked: 254.5 goes into a uint8_t as 254, while 255.5 rounds
// to 256 and overflows.
template <class T>
HRESULT IntoRange(const TNumber& N, T& Out) {
  using L = std::numeric_limits<T>;
  if (N.Kind == TNumber::Real) {
    // An unsigned 64-bit target cannot go through int64_t, as values from 2^63 up would be
    // refused. The literal becomes 2^64 as a double, so 2^64 is excluded; -0.5 is let in because
    // it rounds to zero.
    if constexpr (std::is_same_v<T, uint64_t>) {
      if (std::isnan(N.D) || N.D < -0.5 || N.D >= 18446744073709551615.0) return DISP_E_OVERFLOW;
      Out = static_cast<uint64_t>(std::nearbyint(N.D));
      return S_OK;
    } else {
      int64_t i;
      if (!RealToInt(N.D, i)) return DISP_E_OVERFLOW;
      TNumber n;
      n.I = i;
      return IntoRange(n, Out);
    }
  }
  if (N.Kind == TNumber::UInt) {
    if (N.U > static_cast<uint64_t>(L::max())) return DISP_E_OVERFLOW;
    Out = static_cast<T>(N.U);
    return S_OK;
  }
  if constexpr (std::is_signed_v<T>) {
    if (N.I < static_cast<int64_t>(L::min()) || N.I > static_cast<int64_t>(L::max())) return DISP_E_OVERFLOW;
  } else {
    if (N.I < 0 || static_cast<uint64_t>(N.I) > static_cast<uint64_t>(L::max())) return DISP_E_OVERFLOW;
  }
  Out = static_cast<T>(N.I);
  return S_OK;
}

double AsReal(const TNumber& N) {
  return N.Kind == TNumber::Real ? N.D : N.Kind == TNumber::UInt ? static_cast<double>(N.U) : static_cast<double>(N.I);
}

// Fifteen significant digits hide the binary tail of a double, so 0.1 prints as 0.1, while 1e20
// prints as 1E+20. The longest result fits well within the 40 bytes.
WideString RealText(double D) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15G", D);
  return Utf8ToWide(buf);
}

HRESULT ToText(const VARIANT& V, WORD Flags, WideString& Out) {
  switch (V.vt) {
    case VT_EMPTY: Out.clear(); return S_OK;
    case VT_BSTR: Out = BStrToWide(V.bstrVal); return S_OK;
    case VT_BOOL:
      if (Flags & VARIANT_ALPHABOOL)
        Out = V.boolVal ? u"True" : u"False";
      else
        Out = V.boolVal ? u"-1" : u"0";
      return S_OK;
    case VT_R4: case VT_R8: case VT_CY: case VT_DATE: {
      TNumber n;
      // The result needs no check: these four types succeed in ToNumber and set the kind to Real,
      // so n.D is valid.
      ToNumber(V, Flags, n);
      Out = RealText(n.D);
      return S_OK;
    }
    case VT_DISPATCH: {
      if (Flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
      TOleVariant value;
      HRESULT hr = ValueProperty(V.pdispVal, value.V);
      if (FAILED(hr)) return hr;
      if (value.V.vt == VT_DISPATCH || value.V.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
      return ToText(value.V, Flags, Out);
    }
  }
  TNumber n;
  HRESULT hr = ToNumber(V, Flags, n);
  if (FAILED(hr)) return hr;
  Out = Utf8ToWide(n.Kind == TNumber::UInt ? std::to_string(n.U) : std::to_string(n.I));
  return S_OK;
}

// Tries the words for true and false first and then the numeric reading, so "2" is true and "0" is
// false. Text that is neither fails in ToNumber.
HRESULT ToBool(const VARIANT& V, WORD Flags, VARIANT_BOOL& Out) {
  if (V.vt == VT_BSTR) {
    WideString s = Trim(BStrToWide(V.bstrVal));
    if (WideSameText(s, u"True") || WideSameText(s, u"#TRUE#")) {
      Out = VARIANT_TRUE;
      return S_OK;
    }
    if (WideSameText(s, u"False") || WideSameText(s, u"#FALSE#")) {
      Out = VARIANT_FALSE;
      return S_OK;
    }
  }
  TNumber n;
  HRESULT hr = ToNumber(V, Flags, n);
  if (FAILED(hr)) return hr;
  bool on = n.Kind == TNumber::Real ? n.D != 0 : n.Kind == TNumber::UInt ? n.U != 0 : n.I != 0;
  Out = on ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Converts S, which must already be dereferenced, into R without changing S. R starts empty and
// gets its vt last, so an early failure leaves a variant that owns nothing.
HRESULT Coerce(const VARIANT& S, WORD Flags, VARTYPE Vt, VARIANT& R) {
  VariantInit(&R);
  if (Vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
  if (Vt & VT_ARRAY) {
    if (S.vt != Vt) return DISP_E_TYPEMISMATCH;
    return CopyValue(&R, &S);
  }
  if (!KnownBaseType(Vt) || Vt == VT_VARIANT) return DISP_E_BADVARTYPE;
  if (S.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  if (S.vt == Vt) return CopyValue(&R, &S);
  if (Vt == VT_EMPTY) return S_OK;
  if (Vt == VT_NULL) {
    if (S.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    R.vt = VT_NULL;
    return S_OK;
  }
  if (S.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  HRESULT hr = S_OK;
  TNumber n;
  auto number = [&]() { return ToNumber(S, Flags, n); };
  switch (Vt) {
    case VT_BSTR: {
      WideString text;
      hr = ToText(S, Flags, text);
      if (FAILED(hr)) return hr;
      R.bstrVal = SysAllocString(text);
      if (!R.bstrVal) return E_OUTOFMEMORY;
      break;
    }
    case VT_BOOL: hr = ToBool(S, Flags, R.boolVal); break;
    // An empty value or a null pointer becomes a null interface. Otherwise QueryInterface supplies
    // the reference that R then owns.
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (S.vt == VT_EMPTY) {
        R.punkVal = nullptr;
      } else if (S.vt == VT_DISPATCH || S.vt == VT_UNKNOWN) {
        if (!S.punkVal) {
          R.punkVal = nullptr;
        } else if (Vt == VT_UNKNOWN) {
          hr = S.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&R.punkVal));
        } else {
          hr = S.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&R.pdispVal));
          if (FAILED(hr)) hr = DISP_E_TYPEMISMATCH;
        }
      } else {
        hr = DISP_E_TYPEMISMATCH;
      }
      break;
    case VT_ERROR:
      if (S.vt != VT_I4 && S.vt != VT_UI4 && S.vt != VT_INT) return DISP_E_TYPEMISMATCH;
      R.scode = S.lVal;
      break;
    case VT_I1: if (SUCCEEDED(hr = number())) hr = IntoRange(n, R.cVal); break;
    case VT_UI1: if (SUCCEEDED(hr = number())) hr = IntoRange(n, R.bVal); break;
    case VT_I2: if (SUCCEEDED(hr = number())) hr = IntoRange(n, R.iVal); break;
    case VT_UI2: if (SUCCEEDED(hr = number())) hr = IntoRange(n, R.uiVal); break;
    case VT_I4: case VT_INT: if (SUCCEEDED(hr = number())) hr = IntoRange(n, R.lVal); break;
    case VT_UI4: case VT_UINT: if (SUCCEEDED(hr = number())) hr = IntoRange(n, R.ulVal); break;
    case VT_I8: if (SUCCEEDED(hr = number())) hr = IntoRange(n, R.llVal); break;
    case VT_UI8: if (SUCCEEDED(hr = number())) hr = IntoRange(n, R.ullVal); break;
    case VT_R4:
      if (SUCCEEDED(hr = number())) {
        double d = AsReal(n);
        // Infinity and NaN pass to float unchanged; a finite value such as 1e39 would turn into
        // infinity and is refused.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        R.fltVal = static_cast<float>(d);
      }
      break;
    case VT_R8: case VT_DATE:
      if (SUCCEEDED(hr = number())) R.dblVal = AsReal(n);
      break;
    case VT_CY:
      if (SUCCEEDED(hr = number())) {
        // Scales to ten-thousandths and rounds: 1.23456 gives 12345.6 and is stored as 12346, that
        // is 1.2346.
        double d = AsReal(n) * 10000.0;
        int64_t i;
        if (!RealToInt(d, i)) return DISP_E_OVERFLOW;
        R.cyVal.int64 = i;
      }
      break;
    default: return DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) {
    VariantInit(&R);
    return hr;
  }
  R.vt = Vt;
  return S_OK;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* Dest, const VARIANT* Source, WORD Flags, VARTYPE Vt) {
  if (!Dest || !Source) return E_INVALIDARG;
  VARIANT plain;
  HRESULT hr = Deref(Source, plain);
  if (FAILED(hr)) return hr;
  // The result is built apart and Dest is cleared afterwards. This lets Dest and Source be the
  // same variant, and a failed conversion leaves Dest as it was.
  VARIANT r;
  hr = Coerce(plain, Flags, Vt, r);
  if (FAILED(hr)) return hr;
  hr = VariantClear(Dest);
  if (FAILED(hr)) {
    VariantClear(&r);
    return hr;
  }
  *Dest = r;
  return S_OK;
}

VARIANT MakeVariantI4(LONG Value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = Value;
  return v;
}

VARIANT MakeVariantBool(bool Value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = Value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// The caller owns the string and frees it with VariantClear. Running out of memory is thrown, as
// there is no HRESULT to return.
VARIANT MakeVariantBStr(const WideString& Value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(Value);
  if (!v.bstrVal) throw std::bad_alloc();
  return v;
}

VARIANT MakeVariantDispatch(IDispatch* Value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = Value;
  if (Value) Value->AddRef();
  return v;
}

// ---- SAFEARRAY -------------------------------------------------------------

namespace {

// The element type is kept just before the descriptor, as FADF_HAVEVARTYPE says.
struct TArrayBlock {
  // Two bytes of type and six of padding put the descriptor 8 bytes into the block. Callers hold
  // the address of Array, and the type is found by stepping back from it.
  VARTYPE Vt;
  uint16_t Pad[3];
  SAFEARRAY Array;
};

// Turns the public pointer back into the allocated block. This holds just for descriptors made by
// SafeArrayCreate; with another one it would read memory in front of the descriptor.
TArrayBlock* BlockOf(SAFEARRAY* A) {
  return reinterpret_cast<TArrayBlock*>(reinterpret_cast<uint8_t*>(A) - offsetof(TArrayBlock, Array));
}

ULONG ElementSize(VARTYPE Vt) {
  switch (Vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
  }
  return 0;
}

// Total element count, or false when it overflows what we allow.
bool CountOf(const SAFEARRAY* A, size_t& Count) {
  // Multiplies the element counts, so bounds of 3 and 4 give 12. The limit of 2^40 is tested by
  // division before multiplying, so the product cannot wrap; a dimension of 0 makes the total 0.
  size_t n = 1;
  for (unsigned d = 0; d < A->cDims; ++d) {
    size_t c = A->rgsabound[d].cElements;
    if (c && n > (size_t(1) << 40) / c) return false;
    n *= c;
  }
  Count = A->cDims ? n : 0;
  return true;
}

// Releases what the elements own, going by the feature flags set at creation. Elements of plain
// types need nothing.
void ClearElements(SAFEARRAY* A, size_t Count) {
  if (!A->pvData) return;
  if (A->fFeatures & FADF_BSTR) {
    auto* p = static_cast<BSTR*>(A->pvData);
    for (size_t i = 0; i < Count; ++i) SysFreeString(p[i]), p[i] = nullptr;
  } else if (A->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* p = static_cast<IUnknown**>(A->pvData);
    for (size_t i = 0; i < Count; ++i)
      if (p[i]) p[i]->Release(), p[i] = nullptr;
  } else if (A->fFeatures & FADF_VARIANT) {
    auto* p = static_cast<VARIANT*>(A->pvData);
    for (size_t i = 0; i < Count; ++i) VariantClear(&p[i]);
  }
}

// The element's offset; indices leftmost first, rgsabound rightmost first.
// The leftmost index varies fastest in memory.
HRESULT ElementOffset(SAFEARRAY* A, const LONG* Indices, size_t& Offset) {
  // Folds the indices into one number, starting with the rightmost. For a 3 x 4 array with lower
  // bounds 0 and 1, indices {2, 3} give 2 for the right dimension and then 2 * 3 + 2 = 8, so a
  // 4-byte element starts at offset 32.
  size_t index = 0;
  for (unsigned k = A->cDims; k-- > 0;) {
    const SAFEARRAYBOUND& b = A->rgsabound[A->cDims - 1 - k];
    int64_t i = static_cast<int64_t>(Indices[k]) - b.lLbound;
    if (i < 0 || i >= static_cast<int64_t>(b.cElements)) return DISP_E_BADINDEX;
    index = index * b.cElements + static_cast<size_t>(i);
  }
  Offset = index * A->cbElements;
  return S_OK;
}

}  // namespace

// Allocates the descriptor with its type prefix and, apart from it, the elements. calloc matters
// for both: cLocks starts at 0, and zeroed elements are null strings, null interfaces or VT_EMPTY
// variants, so an array that is not yet filled can be destroyed. Bad input and lack of memory
// alike give nullptr.
SAFEARRAY* SafeArrayCreate(VARTYPE Vt, UINT Dims, const SAFEARRAYBOUND* Bounds) {
  ULONG size = ElementSize(Vt);
  if (!size || Dims == 0 || Dims > 64 || !Bounds) return nullptr;
  size_t bytes = offsetof(TArrayBlock, Array) + offsetof(SAFEARRAY, rgsabound) + Dims * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<TArrayBlock*>(std::calloc(1, bytes));
  if (!block) return nullptr;
  block->Vt = Vt;
  SAFEARRAY* a = &block->Array;
  a->cDims = static_cast<uint16_t>(Dims);
  a->cbElements = size;
  a->fFeatures = FADF_HAVEVARTYPE;
  if (Vt == VT_BSTR) a->fFeatures |= FADF_BSTR;
  if (Vt == VT_UNKNOWN) a->fFeatures |= FADF_UNKNOWN;
  if (Vt == VT_DISPATCH) a->fFeatures |= FADF_DISPATCH;
  if (Vt == VT_VARIANT) a->fFeatures |= FADF_VARIANT;
  // Bounds come leftmost first; the descriptor keeps them rightmost first.
  for (UINT d = 0; d < Dims; ++d) a->rgsabound[d] = Bounds[Dims - 1 - d];
  size_t count;
  if (!CountOf(a, count)) {
    std::free(block);
    return nullptr;
  }
  // An empty array still gets a block, so pvData is not null and a null result here means out of
  // memory.
  a->pvData = std::calloc(count ? count : 1, size);
  if (!a->pvData) {
    std::free(block);
    return nullptr;
  }
  return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE Vt, LONG LowerBound, ULONG Elements) {
  SAFEARRAYBOUND b{Elements, LowerBound};
  return SafeArrayCreate(Vt, 1, &b);
}

// Frees elements, data and descriptor in that order, since the count and the flags are read from
// the descriptor. A locked array is refused because someone may still hold its data pointer.
HRESULT SafeArrayDestroy(SAFEARRAY* Array) {
  if (!Array) return S_OK;
  if (Array->cLocks) return DISP_E_ARRAYISLOCKED;
  size_t count = 0;
  CountOf(Array, count);
  ClearElements(Array, count);
  std::free(Array->pvData);
  std::free(BlockOf(Array));
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* Array, VARTYPE* Vt) {
  if (!Array || !Vt) return E_INVALIDARG;
  *Vt = BlockOf(Array)->Vt;
  return S_OK;
}

// Makes an independent array of the same type and bounds: strings are duplicated, interfaces get
// another reference, variants go through VariantCopy and plain elements are copied as bytes. Locks
// are not carried over. A null source gives a null copy and S_OK.
HRESULT SafeArrayCopy(SAFEARRAY* Source, SAFEARRAY** Copy) {
  if (!Copy) return E_INVALIDARG;
  *Copy = nullptr;
  if (!Source) return S_OK;
  std::vector<SAFEARRAYBOUND> bounds(Source->cDims);
  // SafeArrayCreate expects the bounds leftmost first and turns them round, so the stored order is
  // undone here.
  for (unsigned d = 0; d < Source->cDims; ++d) bounds[d] = Source->rgsabound[Source->cDims - 1 - d];
  SAFEARRAY* a = SafeArrayCreate(BlockOf(Source)->Vt, Source->cDims, bounds.data());
  if (!a) return E_OUTOFMEMORY;
  size_t count = 0;
  CountOf(Source, count);
  if (Source->fFeatures & FADF_BSTR) {
    auto* s = static_cast<BSTR*>(Source->pvData);
    auto* d = static_cast<BSTR*>(a->pvData);
    for (size_t i = 0; i < count; ++i) {
      if (!s[i]) continue;
      d[i] = SysAllocStringByteLen(reinterpret_cast<const char*>(s[i]), SysStringByteLen(s[i]));
      if (!d[i]) {
        // Slots not reached yet are still null, so destroying the half-filled copy frees just what
        // was copied.
        SafeArrayDestroy(a);
        return E_OUTOFMEMORY;
      }
    }
  } else if (Source->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* s = static_cast<IUnknown**>(Source->pvData);
    auto* d = static_cast<IUnknown**>(a->pvData);
    for (size_t i = 0; i < count; ++i)
      if ((d[i] = s[i])) d[i]->AddRef();
  } else if (Source->fFeatures & FADF_VARIANT) {
    auto* s = static_cast<VARIANT*>(Source->pvData);
    auto* d = static_cast<VARIANT*>(a->pvData);
    for (size_t i = 0; i < count; ++i) {
      HRESULT hr = VariantCopy(&d[i], &s[i]);
      if (FAILED(hr)) {
        SafeArrayDestroy(a);
        return hr;
      }
    }
  } else {
    std::memcpy(a->pvData, Source->pvData, count * Source->cbElements);
  }
  *Copy = a;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* Array) { return Array ? Array->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* Array) { return Array ? Array->cbElements : 0; }

// Dimensions count from 1 at the leftmost, while rgsabound starts with the rightmost: of two
// dimensions, Dim 1 is entry 1 and Dim 2 is entry 0.
HRESULT SafeArrayGetLBound(SAFEARRAY* Array, UINT Dim, LONG* Bound) {
  if (!Array || !Bound) return E_INVALIDARG;
  if (Dim < 1 || Dim > Array->cDims) return DISP_E_BADINDEX;
  *Bound = Array->rgsabound[Array->cDims - Dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* Array, UINT Dim, LONG* Bound) {
  if (!Array || !Bound) return E_INVALIDARG;
  if (Dim < 1 || Dim > Array->cDims) return DISP_E_BADINDEX;
  // The upper bound is inclusive: a lower bound of 1 with 4 elements gives 4. An empty dimension
  // gives one less than its lower bound.
  const SAFEARRAYBOUND& b = Array->rgsabound[Array->cDims - Dim];
  *Bound = static_cast<LONG>(b.lLbound + static_cast<int64_t>(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* Array) {
  if (!Array) return E_INVALIDARG;
  ++Array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* Array) {
  if (!Array) return E_INVALIDARG;
  // An unlock without a lock is an error; decrementing 0 would wrap round and leave the array
  // locked.
  if (!Array->cLocks) return E_UNEXPECTED;
  --Array->cLocks;
  return S_OK;
}

// The lock keeps SafeArrayDestroy from freeing the data while the pointer is in use, so the call
// has to be paired with SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* Array, void** Data) {
  if (!Array || !Data) return E_INVALIDARG;
  SafeArrayLock(Array);
  *Data = Array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* Array) { return SafeArrayUnlock(Array); }

// Value is the BSTR or interface pointer itself for arrays of those, and a pointer to the value
// for other types. The array stores its own copy or reference, and what the slot held before is
// freed.
HRESULT SafeArrayPutElement(SAFEARRAY* Array, const LONG* Indices, const void* Value) {
  if (!Array || !Indices) return E_INVALIDARG;
  size_t off;
  HRESULT hr = ElementOffset(Array, Indices, off);
  if (FAILED(hr)) return hr;
  void* slot = static_cast<uint8_t*>(Array->pvData) + off;
  if (Array->fFeatures & FADF_BSTR) {
    BSTR src = static_cast<BSTR>(const_cast<void*>(Value));
    BSTR copy = src ? SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src)) : nullptr;
    if (src && !copy) return E_OUTOFMEMORY;
    SysFreeString(*static_cast<BSTR*>(slot));
    *static_cast<BSTR*>(slot) = copy;
  } else if (Array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* src = static_cast<IUnknown*>(const_cast<void*>(Value));
    // The new reference is taken before the old one is released; if both are the same object, it
    // could otherwise be destroyed in between.
    if (src) src->AddRef();
    IUnknown*& cell = *static_cast<IUnknown**>(slot);
    if (cell) cell->Release();
    cell = src;
  } else if (Array->fFeatures & FADF_VARIANT) {
    return VariantCopy(static_cast<VARIANT*>(slot), static_cast<const VARIANT*>(Value));
  } else {
    if (!Value) return E_INVALIDARG;
    std::memcpy(slot, Value, Array->cbElements);
  }
  return S_OK;
}

// The caller owns what comes back and has to free the string, release the interface or clear the
// variant. *Value is overwritten without being freed, so it must not hold anything that needs
// freeing.
HRESULT SafeArrayGetElement(SAFEARRAY* Array, const LONG* Indices, void* Value) {
  if (!Array || !Indices || !Value) return E_INVALIDARG;
  size_t off;
  HRESULT hr = ElementOffset(Array, Indices, off);
  if (FAILED(hr)) return hr;
  void* slot = static_cast<uint8_t*>(Array->pvData) + off;
  if (Array->fFeatures & FADF_BSTR) {
    BSTR src = *static_cast<BSTR*>(slot);
    BSTR copy = src ? SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src)) : nullptr;
    if (src && !copy) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(Value) = copy;
  } else if (Array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* src = *static_cast<IUnknown**>(slot);
    if (src) src->AddRef();
    *static_cast<IUnknown**>(Value) = src;
  } else if (Array->fFeatures & FADF_VARIANT) {
    auto* out = static_cast<VARIANT*>(Value);
    VariantInit(out);
    return VariantCopy(out, static_cast<const VARIANT*>(slot));
  } else {
    std::memcpy(Value, slot, Array->cbElements);
  }
  return S_OK;
}

// ---- error information -----------------------------------------------------

namespace {

// Holds one error's details behind two interfaces: ICreateErrorInfo fills it and IErrorInfo reads
// it. A null text is stored as empty, and the getters give the caller a new string to free.
class TErrorInfo : public TInterfacedImpl<IErrorInfo, ICreateErrorInfo> {
public:
  HRESULT GetGUID(GUID* Guid) override { return Guid ? (*Guid = FGuid, S_OK) : E_INVALIDARG; }
  HRESULT GetSource(BSTR* S) override { return Out(FSource, S); }
  HRESULT GetDescription(BSTR* S) override { return Out(FDescription, S); }
  HRESULT GetHelpFile(BSTR* S) override { return Out(FHelpFile, S); }
  HRESULT GetHelpContext(DWORD* C) override { return C ? (*C = FHelpContext, S_OK) : E_INVALIDARG; }
  HRESULT SetGUID(const GUID& Guid) override { return FGuid = Guid, S_OK; }
  HRESULT SetSource(const OLECHAR* S) override { return FSource = S ? S : u"", S_OK; }
  HRESULT SetDescription(const OLECHAR* S) override { return FDescription = S ? S : u"", S_OK; }
  HRESULT SetHelpFile(const OLECHAR* S) override { return FHelpFile = S ? S : u"", S_OK; }
  HRESULT SetHelpContext(DWORD C) override { return FHelpContext = C, S_OK; }

private:
  static HRESULT Out(const WideString& V, BSTR* S) {
    if (!S) return E_INVALIDARG;
    *S = SysAllocString(V);
    return *S ? S_OK : E_OUTOFMEMORY;
  }
  GUID FGuid = GUID_NULL;
  WideString FSource, FDescription, FHelpFile;
  DWORD FHelpContext = 0;
};

thread_local ComPtr<IErrorInfo> ThreadErrorInfo;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** Info) {
  if (!Info) return E_INVALIDARG;
  auto* e = new (std::nothrow) TErrorInfo;
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  *Info = e;
  return S_OK;
}

HRESULT SetErrorInfo(DWORD, IErrorInfo* Info) {
  ThreadErrorInfo = ComPtr<IErrorInfo>(Info);
  return S_OK;
}

// Moves the stored object out, together with its reference, and leaves the slot empty. A second
// call therefore answers S_FALSE, and an error is reported once.
HRESULT GetErrorInfo(DWORD, IErrorInfo** Info) {
  if (!Info) return E_INVALIDARG;
  *Info = ThreadErrorInfo.Detach();
  return *Info ? S_OK : S_FALSE;
}

namespace {

// Fills a new error object and makes it the thread's current one. It reports no failure, since its
// callers are already handling an error; if the object cannot be created, the slot stays as it
// was.
void SetThreadError(const IID& Riid, const WideString& Source, const WideString& Description) {
  ComPtr<ICreateErrorInfo> c;
  if (FAILED(CreateErrorInfo(c.Put()))) return;
  c->SetGUID(Riid);
  c->SetSource(Source.c_str());
  c->SetDescription(Description.c_str());
  ComPtr<IErrorInfo> e;
  if (SUCCEEDED(c.As(e))) SetErrorInfo(0, e.Get());
}

}  // namespace

// Turns the exception being handled into an HRESULT and leaves its text as the thread's error
// information. It must be called from inside a catch block, because the bare throw ends the
// process when no exception is active.
HRESULT HandleSafeCallException(const IID& Riid, const WideString& Source) {
  try {
    throw;
  } catch (const EOleSysError& E) {
    SetThreadError(Riid, Source, E.Message());
    // An exception that carries a success code still has to come out as a failure.
    return FAILED(E.ErrorCode) ? E.ErrorCode : E_UNEXPECTED;
  } catch (const Exception& E) {
    SetThreadError(Riid, Source, E.Message());
    return E_UNEXPECTED;
  } catch (const std::bad_alloc&) {
    // bad_alloc is caught ahead of std::exception, its base, which would otherwise take it and
    // lose the out-of-memory code.
    SetThreadError(Riid, Source, HResultMessage(E_OUTOFMEMORY));
    return E_OUTOFMEMORY;
  } catch (const std::exception& E) {
    SetThreadError(Riid, Source, Utf8ToWide(E.what()));
    return E_UNEXPECTED;
  } catch (...) {
    SetThreadError(Riid, Source, HResultMessage(E_UNEXPECTED));
    return E_UNEXPECTED;
  }
}

void ClearExcepInfo(EXCEPINFO& Info) {
  SysFreeString(Info.bstrSource);
  SysFreeString(Info.bstrDescription);
  SysFreeString(Info.bstrHelpFile);
  std::memset(&Info, 0, sizeof Info);
}

// Turns a failed Invoke into an EOleException. With DISP_E_EXCEPTION the object's own scode, text
// and source are used, and gaps are filled: a zero scode by Hr, an empty text by the message for
// the code. Info is not cleared here; its strings stay the caller's to free.
void DispatchCheck(HRESULT Hr, const EXCEPINFO& Info) {
  if (SUCCEEDED(Hr)) return;
  if (Hr == DISP_E_EXCEPTION) {
    HRESULT code = Info.scode ? Info.scode : Hr;
    WideString text = BStrToWide(Info.bstrDescription);
    if (text.empty()) text = HResultMessage(code);
    throw EOleException(text, code, BStrToWide(Info.bstrSource));
  }
  throw EOleException(HResultMessage(Hr), Hr, u"");
}

// ---- type libraries ----------------------------------------------------------

namespace {

class TTypeLib;

// Describes one type of a library and performs calls on it. It holds a reference to its library
// while the library keeps none to it, so the two form no cycle.
class TTypeInfo : public TInterfacedImpl<ITypeInfo> {
public:
  TTypeInfo(ComPtr<ITypeLib> Lib, const TTypeLibData& LibData, UINT Index);
  HRESULT GetTypeData(const TTypeData** Data) override;
  HRESULT GetContainingTypeLib(ITypeLib** Lib, UINT* Index) override;
  HRESULT GetIDsOfNames(OLECHAR** Names, UINT Count, MEMBERID* Ids) override;
  HRESULT Invoke(IAutoMembers* Instance, MEMBERID Member, WORD Flags, DISPPARAMS* Params, VARIANT* Result,
                 EXCEPINFO* ExcepInfo, UINT* ArgErr) override;
  HRESULT GetDocumentation(MEMBERID Member, BSTR* Name, BSTR* HelpString) override;
  HRESULT GetRefTypeInfo(const GUID& Guid, ITypeInfo** Info) override;

private:
  const TTypeData* FindType(const GUID& G) const;
  VARTYPE ArgType(const TParamData& P) const;
  const TFuncData* Choose(MEMBERID Member, WORD Flags, bool& Known) const;

  ComPtr<ITypeLib> FLib;
  const TTypeLibData& FLibData;
  UINT FIndex;
  const TTypeData& FData;
  std::vector<const TFuncData*> FFuncs;  // with those of the base interfaces, base first
};

// Serves the types of a data table as ITypeLib. Type objects are made afresh on each request, so
// two requests for one index give different pointers.
class TTypeLib : public TInterfacedImpl<ITypeLib> {
public:
  explicit TTypeLib(const TTypeLibData& Data) : FData(Data) {}
  UINT GetTypeInfoCount() override { return static_cast<UINT>(FData.Types.size()); }
  HRESULT GetTypeInfo(UINT Index, ITypeInfo** Info) override {
    if (!Info) return E_INVALIDARG;
    *Info = nullptr;
    if (Index >= FData.Types.size()) return TYPE_E_ELEMENTNOTFOUND;
    auto* t = new TTypeInfo(ComPtr<ITypeLib>(this), FData, Index);
    t->AddRef();
    *Info = t;
    return S_OK;
  }
  HRESULT GetTypeInfoType(UINT Index, TYPEKIND* Kind) override {
    if (!Kind) return E_INVALIDARG;
    if (Index >= FData.Types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *Kind = FData.Types[Index].Kind;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(const GUID& Guid, ITypeInfo** Info) override {
    if (!Info) return E_INVALIDARG;
    *Info = nullptr;
    for (size_t i = 0; i < FData.Types.size(); ++i)
      if (FData.Types[i].Guid == Guid) return GetTypeInfo(static_cast<UINT>(i), Info);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibData(const TTypeLibData** Data) override { return Data ? (*Data = &FData, S_OK) : E_INVALIDARG; }
  HRESULT GetDocumentation(int32_t Index, BSTR* Name, BSTR* HelpString) override {
    const OLECHAR* name;
    const OLECHAR* help;
    if (Index == -1) {
      name = FData.Name;
      help = FData.HelpString;
    } else if (Index >= 0 && static_cast<size_t>(Index) < FData.Types.size()) {
      name = FData.Types[Index].Name;
      help = FData.Types[Index].HelpString;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    if (Name) *Name = SysAllocString(name ? name : u"");
    if (HelpString) *HelpString = help ? SysAllocString(help) : nullptr;
    return S_OK;
  }

private:
  const TTypeLibData& FData;
};

TTypeInfo::TTypeInfo(ComPtr<ITypeLib> Lib, const TTypeLibData& LibData, UINT Index)
    : FLib(std::move(Lib)), FLibData(LibData), FIndex(Index), FData(LibData.Types[Index]) {
  // Members of the base interfaces come first, as in the v-table.
  std::vector<const TTypeData*> chain;
  // Walks from the type up through its bases, placing each in front, so the root ends up first.
  // The walk stops at a base that this library does not hold, and the limit of 16 types keeps a
  // circular base reference from looping forever.
  for (const TTypeData* t = &FData; t && chain.size() < 16; t = t->BaseIid ? FindType(*t->BaseIid) : nullptr)
    chain.insert(chain.begin(), t);
  for (const TTypeData* t : chain)
    for (const TFuncData& f : t->Funcs) FFuncs.push_back(&f);
}

const TTypeData* TTypeInfo::FindType(const GUID& G) const {
  for (const TTypeData& t : FLibData.Types)
    if (t.Guid == G) return &t;
  return nullptr;
}

HRESULT TTypeInfo::GetTypeData(const TTypeData** Data) {
  if (!Data) return E_INVALIDARG;
  *Data = &FData;
  return S_OK;
}

HRESULT TTypeInfo::GetContainingTypeLib(ITypeLib** Lib, UINT* Index) {
  if (!Lib) return E_INVALIDARG;
  *Lib = FLib.Get();
  (*Lib)->AddRef();
  if (Index) *Index = FIndex;
  return S_OK;
}

// Names[0] is the member and the rest are names of its parameters, whose ids are their zero-based
// positions. The ids are preset to DISPID_UNKNOWN, so after DISP_E_UNKNOWNNAME the caller can see
// which names failed.
HRESULT TTypeInfo::GetIDsOfNames(OLECHAR** Names, UINT Count, MEMBERID* Ids) {
  if (!Names || !Ids || Count == 0) return E_INVALIDARG;
  for (UINT i = 0; i < Count; ++i) Ids[i] = DISPID_UNKNOWN;
  WideString member = Names[0] ? WideString(Names[0]) : WideString();
  bool found = false;
  for (const TFuncData* f : FFuncs)
    if (WideSameText(member, f->Name)) {
      Ids[0] = f->MemId;
      found = true;
      break;
    }
  if (!found) return DISP_E_UNKNOWNNAME;
  bool all = true;
  for (UINT i = 1; i < Count; ++i) {
    WideString name = Names[i] ? WideString(Names[i]) : WideString();
    for (const TFuncData* f : FFuncs) {
      // A property's getter and setter share one id, so the parameters of each function with that
      // id are searched. The return value is skipped, because a caller does not pass it.
      if (f->MemId != Ids[0]) continue;
      for (size_t k = 0; k < f->Params.size() && Ids[i] == DISPID_UNKNOWN; ++k)
        if (!(f->Params[k].Flags & PARAMFLAG_FRETVAL) && WideSameText(name, f->Params[k].Name))
          Ids[i] = static_cast<MEMBERID>(k);
    }
    if (Ids[i] == DISPID_UNKNOWN) all = false;
  }
  return all ? S_OK : DISP_E_UNKNOWNNAME;
}

// Maps a declared parameter type to the variant type that Invoke converts the argument to.
// Enumerations travel as VT_I4, and an interface that is neither dual nor dispatchable as
// VT_UNKNOWN.
VARTYPE TTypeInfo::ArgType(const TParamData& P) const {
  if (P.Vt != VT_USERDEFINED) return P.Vt;
  const TTypeData* t = P.RefType ? FindType(*P.RefType) : nullptr;
  if (!t) return VT_DISPATCH;  // interfaces of other libraries travel as IDispatch
  switch (t->Kind) {
    case TKIND_ENUM: return VT_I4;
    case TKIND_INTERFACE: return (t->Flags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)) ? VT_DISPATCH : VT_UNKNOWN;
    default: return VT_DISPATCH;
  }
}

// Picks the function for an id by how it is called. FFuncs has the base members first and later
// matches overwrite earlier ones, so a derived type's function replaces a base function of the
// same id and kind.
const TFuncData* TTypeInfo::Choose(MEMBERID Member, WORD Flags, bool& Known) const {
  const TFuncData* get = nullptr;
  const TFuncData* method = nullptr;
  const TFuncData* put = nullptr;
  const TFuncData* putref = nullptr;
  Known = false;
  for (const TFuncData* f : FFuncs) {
    if (f->MemId != Member) continue;
    Known = true;
    switch (f->InvKind) {
      case INVOKE_FUNC: method = f; break;
      case INVOKE_PROPERTYGET: get = f; break;
      case INVOKE_PROPERTYPUT: put = f; break;
      case INVOKE_PROPERTYPUTREF: putref = f; break;
    }
  }
  if (Flags & DISPATCH_PROPERTYPUTREF) return putref ? putref : nullptr;
  if (Flags & DISPATCH_PROPERTYPUT) return put ? put : putref;
  // A caller that cannot tell a method from a property read passes both flags; a method is
  // preferred, then the getter.
  if ((Flags & DISPATCH_METHOD) && method) return method;
  if (Flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) return get;
  return nullptr;
}

HRESULT TTypeInfo::Invoke(IAutoMembers* Instance, MEMBERID Member, WORD Flags, DISPPARAMS* Params,
                          VARIANT* Result, EXCEPINFO* ExcepInfo, UINT* ArgErr) {
  // Works in stages: choose the function, map the caller's arguments to parameters, convert them,
  // call the member, then deliver the result or the error. The member is not called unless the
  // arguments have been converted.
  if (!Instance || !Params) return E_INVALIDARG;
  if (Params->cArgs && !Params->rgvarg) return E_INVALIDARG;
  if (Params->cNamedArgs > Params->cArgs || (Params->cNamedArgs && !Params->rgdispidNamedArgs))
    return E_INVALIDARG;
  bool known;
  const TFuncData* f = Choose(Member, Flags, known);
  if (!f) return DISP_E_MEMBERNOTFOUND;
  const bool isPut = f->InvKind == INVOKE_PROPERTYPUT || f->InvKind == INVOKE_PROPERTYPUTREF;

  // The return value is no argument, so it is left out of the count. Later steps address
  // parameters 0 to declared - 1, which requires the return value to be last in the table.
  int retval = -1;
  size_t declared = 0;
  for (size_t k = 0; k < f->Params.size(); ++k) {
    if (f->Params[k].Flags & PARAMFLAG_FRETVAL)
      retval = static_cast<int>(k);
    else
      ++declared;
  }
  if (Params->cArgs > declared) return DISP_E_BADPARAMCOUNT;

  // Where each declared parameter comes from: an index into rgvarg, or none.
  constexpr UINT None = ~0u;
  std::vector<UINT> from(declared, None);
  UINT positional = Params->cArgs - Params->cNamedArgs;
  // rgvarg holds the arguments in reverse, with the named ones at the front. With cArgs 3 and one
  // of them named, parameter 0 comes from index 2 and parameter 1 from index 1; index 0 is the
  // named one.
  for (UINT i = 0; i < positional; ++i) from[i] = Params->cArgs - 1 - i;
  for (UINT j = 0; j < Params->cNamedArgs; ++j) {
    DISPID id = Params->rgdispidNamedArgs[j];
    size_t slot;
    // DISPID_PROPERTYPUT names the value being assigned, which is the last declared parameter.
    if (id == DISPID_PROPERTYPUT && isPut && declared > 0)
      slot = declared - 1;
    else if (id >= 0 && static_cast<size_t>(id) < declared)
      slot = static_cast<size_t>(id);
    else {
      if (ArgErr) *ArgErr = j;
      return DISP_E_PARAMNOTFOUND;
    }
    // A parameter may be filled once; a name that repeats a positional argument or another name is
    // refused.
    if (from[slot] != None) {
      if (ArgErr) *ArgErr = j;
      return DISP_E_PARAMNOTFOUND;
    }
    from[slot] = j;
  }
  if (isPut && declared > 0 && from[declared - 1] == None) return DISP_E_PARAMNOTOPTIONAL;

  std::vector<VARIANT> args(declared);
  for (VARIANT& a : args) VariantInit(&a);
  // Also used on the error paths. VariantClear does not free what a by-reference variant points
  // at, so the caller's out storage is left alone.
  auto clearArgs = [&]() {
    for (VARIANT& a : args) VariantClear(&a);
  };
  for (size_t k = 0; k < declared; ++k) {
    const TParamData& p = f->Params[k];
    VARTYPE vt = ArgType(p);
    const VARIANT* src = from[k] == None ? nullptr : &Params->rgvarg[from[k]];
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how automation marks an argument left out. A
    // VT_VARIANT parameter receives the marker itself, so the member can tell.
    if (src && src->vt == VT_ERROR && src->scode == DISP_E_PARAMNOTFOUND && vt != VT_VARIANT) src = nullptr;
    if (!src) {
      if (p.Flags & PARAMFLAG_FHASDEFAULT) {
        // Defaults are kept as integers and converted to the parameter's type: a default of 1
        // becomes VARIANT_TRUE for VT_BOOL and "1" for VT_BSTR.
        VARIANT d = MakeVariantI4(p.Default);
        HRESULT hr = vt == VT_VARIANT ? VariantCopy(&args[k], &d) : VariantChangeType(&args[k], &d, 0, vt);
        if (FAILED(hr)) {
          clearArgs();
          return hr;
        }
      } else if (p.Flags & PARAMFLAG_FOPT) {
        if (vt == VT_VARIANT) {
          args[k].vt = VT_ERROR;
          args[k].scode = DISP_E_PARAMNOTFOUND;
        } else {
          VARIANT e;
          VariantInit(&e);
          VariantChangeType(&args[k], &e, 0, vt);
        }
      } else {
        clearArgs();
        return DISP_E_PARAMNOTOPTIONAL;
      }
      continue;
    }
    HRESULT hr;
    if (p.Flags & PARAMFLAG_FOUT) {
      // The caller's own storage, by reference; it is not ours to free.
      bool ok = (src->vt & VT_BYREF) && src->byref &&
                ((src->vt & ~VT_BYREF) == vt || (src->vt & ~VT_BYREF) == VT_VARIANT);
      hr = ok ? S_OK : DISP_E_TYPEMISMATCH;
      if (ok) args[k] = *src;
    } else if (vt == VT_VARIANT) {
      hr = VariantCopyInd(&args[k], src);
    } else {
      hr = VariantChangeType(&args[k], src, 0, vt);
    }
    if (FAILED(hr)) {
      if (ArgErr) *ArgErr = from[k];
      clearArgs();
      return hr;
    }
  }

  VARIANT ret;
  VariantInit(&ret);
  // Drops an error left by earlier work on this thread, so that it is not reported as this call's.
  SetErrorInfo(0, nullptr);
  HRESULT hr;
  try {
    hr = Instance->CallMember(*f, args, retval >= 0 ? &ret : nullptr);
  } catch (...) {
    hr = HandleSafeCallException(FData.Guid, FData.Name ? FData.Name : u"");
  }
  for (size_t k = 0; k < declared; ++k)
    if (f->Params[k].Flags & PARAMFLAG_FOUT)
      VariantInit(&args[k]);  // by reference: nothing to free
  clearArgs();

  if (SUCCEEDED(hr)) {
    if (Result) {
      // Result must be initialized by the caller, because its old value is freed. The return value
      // is then moved over without a copy, so ret is not cleared.
      VariantClear(Result);
      *Result = ret;
    } else {
      VariantClear(&ret);
    }
    return hr;
  }
  VariantClear(&ret);
  ComPtr<IErrorInfo> e;
  if (GetErrorInfo(0, e.Put()) != S_OK) e = nullptr;
  // Without a record to fill, the member's own code is returned; with one, that code goes into
  // scode and the answer is DISP_E_EXCEPTION.
  if (!ExcepInfo) return hr;
  std::memset(ExcepInfo, 0, sizeof *ExcepInfo);
  ExcepInfo->scode = hr;
  if (e) {
    e->GetSource(&ExcepInfo->bstrSource);
    e->GetDescription(&ExcepInfo->bstrDescription);
  }
  if (!ExcepInfo->bstrDescription || SysStringLen(ExcepInfo->bstrDescription) == 0) {
    SysFreeString(ExcepInfo->bstrDescription);
    ExcepInfo->bstrDescription = SysAllocString(HResultMessage(hr));
  }
  return DISP_E_EXCEPTION;
}

HRESULT TTypeInfo::GetDocumentation(MEMBERID Member, BSTR* Name, BSTR* HelpString) {
  const OLECHAR* name = nullptr;
  const OLECHAR* help = nullptr;
  if (Member == MEMBERID_NIL) {
    name = FData.Name;
    help = FData.HelpString;
  } else {
    for (const TFuncData* f : FFuncs)
      if (f->MemId == Member) {
        name = f->Name;
        help = f->HelpString;
        break;
      }
    if (!name) return TYPE_E_ELEMENTNOTFOUND;
  }
  if (Name) *Name = SysAllocString(name ? name : u"");
  if (HelpString) *HelpString = help ? SysAllocString(help) : nullptr;
  return S_OK;
}

HRESULT TTypeInfo::GetRefTypeInfo(const GUID& Guid, ITypeInfo** Info) { return FLib->GetTypeInfoOfGuid(Guid, Info); }

}  // namespace

// Data is referenced, not copied, so it has to stay unchanged and live as long as the library and
// the type objects made from it. The caller receives one reference.
HRESULT CreateTypeLibFromData(const TTypeLibData& Data, ITypeLib** Lib) {
  if (!Lib) return E_INVALIDARG;
  auto* l = new (std::nothrow) TTypeLib(Data);
  if (!l) return E_OUTOFMEMORY;
  l->AddRef();
  *Lib = l;
  return S_OK;
}

// ---- automation objects ----------------------------------------------------

TAutoDispatch::TAutoDispatch(ComPtr<ITypeInfo> Info) : FTypeInfo(std::move(Info)) {
  const TTypeData* d = nullptr;
  if (FTypeInfo && SUCCEEDED(FTypeInfo->GetTypeData(&d))) FIid = d->Guid;
}

HRESULT TAutoDispatch::QueryInterface(const GUID& Riid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  // The IUnknown request takes one fixed cast path, so the pointer is the same whichever interface
  // is asked; COM clients compare it to tell whether two pointers mean one object.
  if (Riid == IID_IUnknown)
    *Object = static_cast<IUnknown*>(static_cast<TInterfacedObject*>(this));
  else if (Riid == IID_IDispatch || (Riid == FIid && FIid != GUID_NULL))
    *Object = static_cast<IDispatch*>(this);
  else if (Riid == ISupportErrorInfo::Iid)
    *Object = static_cast<ISupportErrorInfo*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

HRESULT TAutoDispatch::GetTypeInfoCount(UINT* Count) {
  if (!Count) return E_INVALIDARG;
  *Count = FTypeInfo ? 1 : 0;
  return S_OK;
}

HRESULT TAutoDispatch::GetTypeInfo(UINT Index, LCID, ITypeInfo** Info) {
  if (!Info) return E_INVALIDARG;
  *Info = nullptr;
  if (Index != 0 || !FTypeInfo) return DISP_E_BADINDEX;
  *Info = FTypeInfo.Get();
  (*Info)->AddRef();
  return S_OK;
}

HRESULT TAutoDispatch::GetIDsOfNames(const IID& Riid, OLECHAR** Names, UINT Count, LCID, DISPID* Ids) {
  if (Riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!FTypeInfo) return E_NOTIMPL;
  return FTypeInfo->GetIDsOfNames(Names, Count, Ids);
}

HRESULT TAutoDispatch::Invoke(DISPID Member, const IID& Riid, LCID, WORD Flags, DISPPARAMS* Params,
                              VARIANT* Result, EXCEPINFO* ExcepInfo, UINT* ArgErr) {
  if (Riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!FTypeInfo) return E_NOTIMPL;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Hold ourselves: a member may drop the caller's last reference.
  ComPtr<IDispatch> self(this);
  return FTypeInfo->Invoke(this, Member, Flags, Params ? Params : &none, Result, ExcepInfo, ArgErr);
}

HRESULT TAutoDispatch::InterfaceSupportsErrorInfo(const IID& Riid) {
  return (Riid == FIid || Riid == IID_IDispatch) ? S_OK : S_FALSE;
}

HRESULT DispCallByName(IDispatch* Disp, const WideString& Name, WORD Flags, std::vector<VARIANT>& Args,
                       VARIANT* Result, EXCEPINFO* ExcepInfo, UINT* ArgErr) {
  // Calls a member by name with Args in natural order. Args stays the owner of its variants; the
  // reversed vector holds bitwise copies that are not cleared.
  if (!Disp) return E_POINTER;
  WideString name = Name;
  OLECHAR* names[1] = {name.data()};
  DISPID id;
  HRESULT hr = Disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed(Args.rbegin(), Args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS p{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // An assignment passes its value as the named argument DISPID_PROPERTYPUT. The value is the last
  // of Args and so the first after reversing, where named arguments belong: {index, value} becomes
  // {value, index} with one name.
  if ((Flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !reversed.empty()) {
    p.rgdispidNamedArgs = &put;
    p.cNamedArgs = 1;
  }
  if (Result) VariantClear(Result);  // the caller's earlier value is freed, not dropped
  UINT argErr = 0;
  hr = Disp->Invoke(id, GUID_NULL, 0, Flags, &p, Result, ExcepInfo, ArgErr ? ArgErr : &argErr);
  if (ArgErr && p.cNamedArgs == 0 && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW))
    *ArgErr = static_cast<UINT>(Args.size()) - 1 - *ArgErr;  // back to natural order
  return hr;
}

// ---- active objects ----------------------------------------------------------

namespace {

// One registration. Strong tells whether the table owns a reference to Object; a weak entry holds
// a bare pointer, so it has to be revoked before the object goes away.
struct TActiveEntry {
  CLSID Clsid;
  IUnknown* Object;
  bool Strong;
};

std::mutex& ActiveLock() {
  static std::mutex m;
  return m;
}

std::map<DWORD, TActiveEntry>& ActiveTable() {
  static auto* t = new std::map<DWORD, TActiveEntry>;  // lives to the end of the process
  return *t;
}

// Guarded by ActiveLock. It counts up, so a higher cookie is a later registration, which the
// lookup by class relies on.
DWORD NextActiveCookie = 1;

}  // namespace

HRESULT RegisterActiveObject(IUnknown* Object, const CLSID& Clsid, DWORD Flags, DWORD* Register) {
  if (!Object || !Register) return E_INVALIDARG;
  // The table stores the object's IUnknown. QueryInterface has already taken a reference: a strong
  // entry keeps it, a weak one gives it back at once.
  IUnknown* identity = nullptr;
  HRESULT hr = Object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  if (FAILED(hr)) return hr;
  bool strong = (Flags & ACTIVEOBJECT_WEAK) == 0;
  if (!strong) identity->Release();
  {
    std::lock_guard lock(ActiveLock());
    DWORD cookie = NextActiveCookie++;
    ActiveTable()[cookie] = {Clsid, identity, strong};
    *Register = cookie;
  }
  // Other processes may ask for it: their calls are served here.
  fotcom::ServeOthersOnThisThread();
  return S_OK;
}

HRESULT RevokeActiveObject(DWORD Register, void*) {
  // The entry is copied out and its reference released after the lock is gone. Release can run the
  // object's destructor, which may call back into these functions, and a thread must not lock a
  // std::mutex it already holds.
  TActiveEntry e;
  {
    std::lock_guard lock(ActiveLock());
    auto it = ActiveTable().find(Register);
    if (it == ActiveTable().end()) return E_INVALIDARG;
    e = it->second;
    ActiveTable().erase(it);
  }
  if (e.Strong) e.Object->Release();
  return S_OK;
}

HRESULT GetActiveObject(const CLSID& Clsid, void*, IUnknown** Object) {
  if (!Object) return E_INVALIDARG;
  *Object = nullptr;
  HRESULT hr = fotcom::LocalActiveObject(Clsid, Object);
  // Not here: an object another process of the user registered.
  if (hr == MK_E_UNAVAILABLE) hr = fotcom::RemoteActiveObject(Clsid, Object);
  return hr;
}

HRESULT fotcom::LocalActiveObject(const CLSID& Clsid, IUnknown** Object) {
  *Object = nullptr;
  // The reference is taken under the lock; otherwise a revoke on another thread could release the
  // object between finding it and AddRef.
  std::lock_guard lock(ActiveLock());
  // The latest registration of the class wins.
  for (auto it = ActiveTable().rbegin(); it != ActiveTable().rend(); ++it)
    if (it->second.Clsid == Clsid) {
      it->second.Object->AddRef();
      *Object = it->second.Object;
      return S_OK;
    }
  return MK_E_UNAVAILABLE;
}
