/*
 * Checks the automation layer from the bottom up: counted strings, variants, safe arrays, then
 * calls by name or id, error objects, type libraries and the table of active objects. The dispatch
 * tests share one static description, TestLib; TestInfo picks an interface out of it, and
 * TTestObject runs calls against that interface, with arguments matched and converted before
 * CallMember sees them. Strings, arrays and object references inside a VARIANT are owned, so the
 * tests release them by hand or leave that to TOleVariant. An error object stays behind after a
 * failed call until GetErrorInfo takes it.
 */
#include "platform/com/OleAuto.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(BStr, LengthPrefixZeroesAndNullIsEmpty) {
  BSTR s = SysAllocString(u"照片ab");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 4u);
  // The length is stored in bytes and leaves out the terminator: 4 characters of 2 bytes make 8,
  // and the zero at s[4] is not counted.
  EXPECT_EQ(SysStringByteLen(s), 8u);
  EXPECT_EQ(s[4], 0);
  EXPECT_EQ(BStrToWide(s), u"照片ab");
  // Reallocating from a part of itself must copy before freeing.
  ASSERT_TRUE(SysReAllocStringLen(&s, s + 2, 2));
  EXPECT_EQ(BStrToWide(s), u"ab");
  SysFreeString(s);

  // A null source only reserves room: the length is the 3 asked for, though there was no text to
  // copy.
  BSTR z = SysAllocStringLen(nullptr, 3);
  EXPECT_EQ(SysStringLen(z), 3u);
  EXPECT_EQ(z[0], 0);
  SysFreeString(z);
  // A byte string may have an odd length. Its 3 bytes hold one whole 2-byte character, so the
  // character count rounds down to 1.
  BSTR odd = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  SysFreeString(odd);

  // A null BSTR stands for the empty string by convention, so measuring, converting and freeing it
  // must all work.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(BStrToWide(nullptr), u"");
  SysFreeString(nullptr);
}

// A dispatch object whose default property is a number, to see conversions
// read the value property.
class TValueObject : public TInterfacedImpl<IDispatch> {
public:
  // The comma stores the zero first and then returns S_OK; zero says the object offers no type
  // information.
  HRESULT GetTypeInfoCount(UINT* C) override { return *C = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, OLECHAR**, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID Id, const IID&, LCID, WORD Flags, DISPPARAMS*, VARIANT* R, EXCEPINFO*, UINT*) override {
    // The flag is tested as a bit because a caller may ask for a property get and a method call at
    // once.
    if (Id != DISPID_VALUE || !(Flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    *R = MakeVariantI4(42);
    return S_OK;
  }
};

// The variant owns a fresh BSTR, so whoever receives it has to clear it.
VARIANT Str(const char16_t* S) { return MakeVariantBStr(S); }
VARIANT I4(LONG V) { return MakeVariantI4(V); }
// The type tag and the union member must agree, since the tag alone tells readers which member is
// valid.
VARIANT R8(double D) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = D;
  return v;
}
// Needed for values past the range of LONG, such as the 4000000000 in the table below.
VARIANT UI4(ULONG V) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = V;
  return v;
}
// An empty variant is a value not yet set and converts to 0 or to empty text, unlike the null one
// below.
VARIANT Empty() {
  VARIANT v;
  VariantInit(&v);
  return v;
}
// Null means no valid value, so converting it to a number or to text is a type mismatch and not a
// zero.
VARIANT Null() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return v;
}

// What a converted value reads as, for comparing.
std::u16string Show(const VARIANT& V) {
  // Owns the converted text and frees it on return, after the result has been copied out.
  TOleVariant t;
  // The prefix marks a value that was text already, so the number 123 shows as 123 and the text as
  // s:123.
  if (V.vt == VT_BSTR) return u"s:" + BStrToWide(V.bstrVal);
  // With the alpha flag a boolean reads True or False here, while the table converts without it
  // and gets -1 from true.
  if (FAILED(VariantChangeType(&t.V, &V, VARIANT_ALPHABOOL, VT_BSTR))) return u"?";
  return BStrToWide(t.V.bstrVal);
}

TEST(Variant, ChangeTypeTable) {
  struct Case {
    const char* What;
    VARIANT Source;
    VARTYPE To;
    HRESULT Hr;
    std::u16string Expect;  // Show() of the result
  };
  // Rounding goes to the even neighbour: 2.5 gives 2, where rounding up would give 3, and 3.5
  // gives 4, where cutting off would give 3. The text 2147483648 is one past the largest LONG and
  // overflows, yet 4294967295 just fits an unsigned one. Booleans become -1 because VARIANT_TRUE
  // has all its bits set, and any nonzero number, such as 7, becomes true.
  Case cases[] = {
      {"int to text", I4(-17), VT_BSTR, S_OK, u"s:-17"},
      {"unsigned to text", UI4(4000000000u), VT_BSTR, S_OK, u"s:4000000000"},
      {"real to text", R8(1.5), VT_BSTR, S_OK, u"s:1.5"},
      {"true to text", MakeVariantBool(true), VT_BSTR, S_OK, u"s:-1"},
      {"empty to text", Empty(), VT_BSTR, S_OK, u"s:"},
      {"text to int", Str(u" 123 "), VT_I4, S_OK, u"123"},
      {"text real to int rounds to even", Str(u"2.5"), VT_I4, S_OK, u"2"},
      {"real to int rounds to even", R8(3.5), VT_I4, S_OK, u"4"},
      {"text not a number", Str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"empty text to int", Str(u""), VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"too large for long", Str(u"2147483648"), VT_I4, DISP_E_OVERFLOW, u""},
      {"real too large for long", R8(3e9), VT_I4, DISP_E_OVERFLOW, u""},
      {"negative to unsigned", I4(-1), VT_UI4, DISP_E_OVERFLOW, u""},
      {"large unsigned from text", Str(u"4294967295"), VT_UI4, S_OK, u"4294967295"},
      {"int to byte overflow", I4(256), VT_UI1, DISP_E_OVERFLOW, u""},
      {"int to short", I4(-32768), VT_I2, S_OK, u"-32768"},
      {"text True to bool", Str(u"true"), VT_BOOL, S_OK, u"True"},
      {"text False to bool", Str(u"False"), VT_BOOL, S_OK, u"False"},
      {"text number to bool", Str(u"0"), VT_BOOL, S_OK, u"False"},
      {"int to bool", I4(7), VT_BOOL, S_OK, u"True"},
      {"text word to bool", Str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, u""},
      {"bool to int", MakeVariantBool(true), VT_I4, S_OK, u"-1"},
      {"empty to int", Empty(), VT_I4, S_OK, u"0"},
      {"null to int", Null(), VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"null to text", Null(), VT_BSTR, DISP_E_TYPEMISMATCH, u""},
      {"int to real", I4(3), VT_R8, S_OK, u"3"},
      {"text to currency", Str(u"1.25"), VT_CY, S_OK, u"1.25"},
      {"int to dispatch", I4(3), VT_DISPATCH, DISP_E_TYPEMISMATCH, u""},
      {"dispatch value to int", MakeVariantDispatch(new TValueObject), VT_I4, S_OK, u"42"},
      {"dispatch value to text", MakeVariantDispatch(new TValueObject), VT_BSTR, S_OK, u"s:42"},
      {"int to array", I4(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, u""},
      {"to an unknown type", I4(1), 99, DISP_E_BADVARTYPE, u""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.What);
    VARIANT out = I4(555);  // left alone on failure
    HRESULT hr = VariantChangeType(&out, &c.Source, 0, c.To);
    EXPECT_EQ(hr, c.Hr);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(out.vt, c.To);
      EXPECT_EQ(Show(out), c.Expect);
    } else {
      EXPECT_EQ(out.vt, VT_I4);
      EXPECT_EQ(out.lVal, 555);
    }
    // Either branch may leave something to release: out can hold a new string, and the source its
    // own string or the last reference to its object.
    VariantClear(&out);
    VariantClear(&c.Source);
  }
}

TEST(Variant, ChangeTypeInPlaceByReferenceAndAlphaBool) {
  VARIANT v = Str(u"88");
  // Source and target are the same variant, so the text has to be read before the result
  // overwrites it, and its string freed.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 88);

  LONG target = 9;
  VARIANT ref;
  VariantInit(&ref);
  // The variant holds only the address of target. Conversion must follow plVal to find the 9, and
  // there is nothing to clear afterwards.
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  TOleVariant text;
  ASSERT_EQ(VariantChangeType(&text.V, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BStrToWide(text.V.bstrVal), u"9");

  VARIANT b = MakeVariantBool(false);
  TOleVariant alpha;
  ASSERT_EQ(VariantChangeType(&alpha.V, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(BStrToWide(alpha.V.bstrVal), u"False");

  // The value property is not asked for under VARIANT_NOVALUEPROP.
  TOleVariant d;
  d.V = MakeVariantDispatch(new TValueObject);
  TOleVariant n;
  // The same object converts to 42 in the table above; with the flag its value property stays
  // unread and an object alone is no number.
  EXPECT_EQ(VariantChangeType(&n.V, &d.V, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(Variant, CopyOwnsItsValueAndClearReleases) {
  auto* obj = new TValueObject;
  ComPtr<IDispatch> keep(obj);
  {
    TOleVariant a;
    // The variant takes a reference of its own beside the one in keep, making 2. The copy below
    // adds a third, and the end of the block gives both back.
    a.V = MakeVariantDispatch(obj);
    EXPECT_EQ(obj->RefCount(), 2);
    TOleVariant b(a);
    EXPECT_EQ(obj->RefCount(), 3);
  }
  EXPECT_EQ(obj->RefCount(), 1);

  TOleVariant s;
  s.V = Str(u"text");
  TOleVariant c;
  ASSERT_EQ(VariantCopy(&c.V, &s.V), S_OK);
  // Strings are duplicated where objects are shared by count. With one pointer in both variants,
  // the string would be freed twice.
  EXPECT_NE(c.V.bstrVal, s.V.bstrVal);
  EXPECT_EQ(BStrToWide(c.V.bstrVal), u"text");

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

TEST(SafeArray, ElementsBoundsCopyAndLocks) {
  // A bound is a count followed by a lower index, so the upper index is lower + count - 1: 1 + 2 -
  // 1 = 2 for the first dimension and 0 + 3 - 1 = 2 for the second.
  SAFEARRAYBOUND b[2] = {{2, 1}, {3, 0}};  // [1..2][0..2]
  SAFEARRAY* a = SafeArrayCreate(VT_BSTR, 2, b);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 2u);
  LONG lo, hi;
  // Dimensions are numbered from 1, which makes 3 the first invalid one for this array.
  ASSERT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 2);
  ASSERT_EQ(SafeArrayGetUBound(a, 2, &hi), S_OK);
  EXPECT_EQ(hi, 2);
  EXPECT_EQ(SafeArrayGetLBound(a, 3, &lo), DISP_E_BADINDEX);

  BSTR v = SysAllocString(u"cell");
  LONG at[2] = {2, 1};
  ASSERT_EQ(SafeArrayPutElement(a, at, v), S_OK);
  SysFreeString(v);  // the array keeps its own copy
  // The first index may be 1 or 2, so 3 is out of bounds.
  LONG out[2] = {3, 0};
  EXPECT_EQ(SafeArrayPutElement(a, out, nullptr), DISP_E_BADINDEX);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
  BSTR got = nullptr;
  // Reading an element yields a new string that belongs to the caller, hence the free after the
  // comparison.
  ASSERT_EQ(SafeArrayGetElement(copy, at, &got), S_OK);
  EXPECT_EQ(BStrToWide(got), u"cell");
  SysFreeString(got);
  VARTYPE vt;
  ASSERT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);

  void* data;
  // Access locks the array so that the data pointer stays valid. Destroying it is refused until
  // the matching unaccess call.
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  // The leftmost index varies fastest: [2][1] is element 1 + 1 * 2.
  EXPECT_EQ(BStrToWide(static_cast<BSTR*>(data)[3]), u"cell");
  SafeArrayUnaccessData(a);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);

  // A variant holding an array copies it with VariantCopy.
  TOleVariant va, vb;
  va.V.vt = VT_ARRAY | VT_BSTR;
  // From here va owns copy and destroys it at the end of the test, so it must not be destroyed by
  // hand as well.
  va.V.parray = copy;
  ASSERT_EQ(VariantCopy(&vb.V, &va.V), S_OK);
  EXPECT_NE(vb.V.parray, copy);
  ASSERT_EQ(SafeArrayGetElement(vb.V.parray, at, &got), S_OK);
  EXPECT_EQ(BStrToWide(got), u"cell");
  SysFreeString(got);

  SAFEARRAYBOUND none{0, 0};
  // No dimensions, or an element type that has no size, gives no array at all.
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &none), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_VOID, 1, &none), nullptr);
}

// ---- IDispatch over a small library ------------------------------------------

constexpr GUID IID_ITest = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// These ids differ in their last byte only: 8, 9 and 10.
constexpr GUID IID_IBase = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr GUID GUID_Mode = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 10}};

// Built on the first call and kept until the program ends, so type information made from it cannot
// outlive it. Caption stands twice under 0xC9, told apart by its invoke kind. ITest names IBase as
// its parent, which is how Count is reached, and AMode refers to its enum by GUID.
const TTypeLibData& TestLib() {
  static const TTypeLibData lib{
      u"TestLib", u"Test Library", {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 1}}, 1, 0, 1033,
      {
          {TKIND_ENUM, u"Mode", GUID_Mode, 0, nullptr, nullptr, {}, {{u"mOne", 1}, {u"mTwo", 2}}, {}},
          {TKIND_INTERFACE, u"IBase", IID_IBase, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION, nullptr, nullptr,
           {{0xB, u"Count", INVOKE_PROPERTYGET, {{u"Value", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}}},
           {},
           {}},
          {TKIND_INTERFACE,
           u"ITest",
           IID_ITest,
           TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION,
           nullptr,
           &IID_IBase,
           {
               {0xC9, u"Caption", INVOKE_PROPERTYGET, {{u"Value", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
               {0xC9, u"Caption", INVOKE_PROPERTYPUT, {{u"Value", VT_BSTR}}},
               {0xCA,
                u"Login",
                INVOKE_FUNC,
                {{u"ShowUI", VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT},
                 {u"bByAuto", VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT},
                 {u"Ret", VT_BOOL, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
               {0xCB,
                u"Upload",
                INVOKE_FUNC,
                {{u"AFiles", VT_BSTR}, {u"ACount", VT_I4}, {u"AMode", VT_USERDEFINED, PARAMFLAG_FIN, &GUID_Mode}}},
               {0xCC, u"Fail", INVOKE_FUNC, {}},
               {0xCD, u"Split", INVOKE_FUNC, {{u"Text", VT_BSTR}, {u"Count", VT_I4, PARAMFLAG_FOUT}}},
           },
           {},
           {}},
      }};
  return lib;
}

// Uses EXPECT because ASSERT returns without a value, which a function with a result cannot do.
// The library pointer is released on return, so the type information has to work without it.
ComPtr<ITypeInfo> TestInfo(const GUID& Iid) {
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(CreateTypeLibFromData(TestLib(), lib.Put()), S_OK);
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(Iid, info.Put()), S_OK);
  return info;
}

class TTestObject : public TAutoDispatch {
public:
  TTestObject() : TAutoDispatch(TestInfo(IID_ITest)) {}
  WideString Caption = u"start";
  // A log of the calls that got as far as the member, with the arguments as they arrived.
  std::vector<std::u16string> Calls;

  // A holds the arguments in declared order, whatever order the caller sent them in, already
  // converted and with defaults filled in. That is why the cases below read boolVal, bstrVal or
  // lVal without looking at the type.
  HRESULT CallMember(const TFuncData& F, std::vector<VARIANT>& A, VARIANT* R) override {
    switch (F.MemId) {
      case 0xB: *R = MakeVariantI4(3); return S_OK;
      case 0xC9:
        // Get and put share one id, so only the invoke kind tells whether to fill R or to read A.
        if (F.InvKind == INVOKE_PROPERTYGET)
          *R = MakeVariantBStr(Caption);
        else
          Caption = BStrToWide(A[0].bstrVal);
        return S_OK;
      case 0xCA:
        Calls.push_back(u"Login " + std::u16string(A[0].boolVal ? u"T" : u"F") + (A[1].boolVal ? u"T" : u"F"));
        *R = MakeVariantBool(A[0].boolVal != 0);
        return S_OK;
      case 0xCB:
        Calls.push_back(u"Upload " + BStrToWide(A[0].bstrVal) + u" " + Utf8ToWide(std::to_string(A[1].lVal)) + u" " +
                        Utf8ToWide(std::to_string(A[2].lVal)));
        return S_OK;
      // Thrown on purpose: the invoking code has to turn it into a result code and an error
      // record.
      case 0xCC: throw Exception(u"主窗体无效");
      // The out parameter arrives as a reference, so this writes straight into the caller's
      // variable. Invoke turns away anything that is not a reference before it gets here.
      case 0xCD: *A[1].plVal = static_cast<LONG>(SysStringLen(A[0].bstrVal)); return S_OK;
    }
    return E_NOTIMPL;
  }
};

DISPID IdOf(IDispatch* D, const char16_t* Name) {
  // The interface wants writable characters, so the name is copied into a buffer that lives
  // through the call.
  std::u16string n = Name;
  OLECHAR* names[] = {n.data()};
  // A value no member has, so an id left unwritten cannot pass for an answer.
  DISPID id = 12345;
  EXPECT_EQ(D->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
  return id;
}

TEST(Dispatch, NamesAndParameterIds) {
  ComPtr<TTestObject> obj(new TTestObject);
  // Names match without regard to case: the library spells it Caption.
  EXPECT_EQ(IdOf(obj.Get(), u"caption"), 0xC9);
  EXPECT_EQ(IdOf(obj.Get(), u"Count"), 0xB);  // from the base interface
  // The first name is the member and the others are its parameters, answered by their position
  // from zero: AMode is the third, so 2. An unknown name fails the call as a whole but still
  // leaves the ids that were found.
  std::u16string m = u"Upload", p1 = u"AMode", p2 = u"nope";
  OLECHAR* names[] = {m.data(), p1.data(), p2.data()};
  DISPID ids[3];
  EXPECT_EQ(obj->GetIDsOfNames(GUID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 0xCB);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
  std::u16string missing = u"Missing";
  OLECHAR* one[] = {missing.data()};
  EXPECT_EQ(obj->GetIDsOfNames(GUID_NULL, one, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST(Dispatch, PropertiesDefaultsNamedArgumentsAndOutParameters) {
  ComPtr<TTestObject> obj(new TTestObject);
  TOleVariant r;
  std::vector<VARIANT> none;
  ASSERT_EQ(DispCallByName(obj.Get(), u"Caption", DISPATCH_PROPERTYGET, none, &r.V), S_OK);
  EXPECT_EQ(BStrToWide(r.V.bstrVal), u"start");
  std::vector<VARIANT> put{I4(77)};  // converted to the declared text
  ASSERT_EQ(DispCallByName(obj.Get(), u"Caption", DISPATCH_PROPERTYPUT, put, nullptr), S_OK);
  EXPECT_EQ(obj->Caption, u"77");

  // Both defaults, then a named second argument only.
  ASSERT_EQ(DispCallByName(obj.Get(), u"Login", DISPATCH_METHOD, none, &r.V), S_OK);
  EXPECT_EQ(r.V.vt, VT_BOOL);
  VARIANT named = MakeVariantBool(true);
  // A named argument carries its parameter's index, and 1 is bByAuto. ShowUI is left to its
  // default of false, so the log reads FT.
  DISPID which = 1;
  DISPPARAMS p{&named, &which, 1, 1};
  ASSERT_EQ(obj->Invoke(0xCA, GUID_NULL, 0, DISPATCH_METHOD, &p, &r.V, nullptr, nullptr), S_OK);
  // A missing positional argument passed as VT_ERROR takes its default too.
  VARIANT args[2];
  // Positional arguments are stored last to first, so args[1] is ShowUI and args[0] is bByAuto.
  // The result is TF.
  args[1] = MakeVariantBool(true);
  VariantInit(&args[0]);
  args[0].vt = VT_ERROR;
  args[0].scode = DISP_E_PARAMNOTFOUND;
  DISPPARAMS q{args, nullptr, 2, 0};
  // Callers that cannot tell a function from a property pass both flags, and the function must
  // still be found.
  ASSERT_EQ(obj->Invoke(0xCA, GUID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &q, &r.V, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(r.V.boolVal, VARIANT_TRUE);
  VariantClear(&args[1]);
  EXPECT_EQ(obj->Calls, (std::vector<std::u16string>{u"Login FF", u"Login FT", u"Login TF"}));

  // An [out] parameter writes through the caller's reference.
  LONG count = 0;
  // Reversed again: split[1] is the text and split[0] the count. Only the text is owned and needs
  // clearing.
  VARIANT split[2];
  VariantInit(&split[0]);
  split[0].vt = VT_BYREF | VT_I4;
  split[0].plVal = &count;
  split[1] = Str(u"abcd");
  DISPPARAMS s{split, nullptr, 2, 0};
  ASSERT_EQ(obj->Invoke(0xCD, GUID_NULL, 0, DISPATCH_METHOD, &s, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(count, 4);
  VariantClear(&split[1]);
}

TEST(Dispatch, InvokeErrorTable) {
  ComPtr<TTestObject> obj(new TTestObject);
  struct Case {
    const char* What;
    DISPID Member;
    WORD Flags;
    std::vector<VARIANT> Args;  // natural order
    std::vector<DISPID> Named;  // for the first Args, in order
    HRESULT Hr;
    // Counted in the order of Args, while Invoke reports an index into the reversed array; the
    // checks below translate between them.
    UINT ArgErr;  // natural index, when the result names one
  };
  Case cases[] = {
      {"unknown member", 0x999, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 0},
      {"put of a read-only property", 0xB, DISPATCH_PROPERTYPUT, {I4(1)}, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND, 0},
      {"too many arguments", 0xCC, DISPATCH_METHOD, {I4(1)}, {}, DISP_E_BADPARAMCOUNT, 0},
      {"missing required argument", 0xCB, DISPATCH_METHOD, {Str(u"a")}, {}, DISP_E_PARAMNOTOPTIONAL, 0},
      {"text where a number goes", 0xCB, DISPATCH_METHOD, {Str(u"a"), Str(u"x"), I4(1)}, {}, DISP_E_TYPEMISMATCH, 1},
      {"enum overflow", 0xCB, DISPATCH_METHOD, {Str(u"a"), I4(1), R8(1e12)}, {}, DISP_E_OVERFLOW, 2},
      {"named id out of range", 0xCA, DISPATCH_METHOD, {MakeVariantBool(true)}, {7}, DISP_E_PARAMNOTFOUND, 0},
      {"named twice", 0xCA, DISPATCH_METHOD, {MakeVariantBool(true), MakeVariantBool(true)}, {0, 0},
       DISP_E_PARAMNOTFOUND, 1},
      {"out parameter not by reference", 0xCD, DISPATCH_METHOD, {Str(u"a"), I4(1)}, {}, DISP_E_TYPEMISMATCH, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<VARIANT> rg;
    // Named arguments first, then the positional ones reversed.
    size_t n = c.Named.size();
    for (size_t i = 0; i < n; ++i) rg.push_back(c.Args[i]);
    // For Upload with a, x and 1 and nothing named, rg becomes 1, x, a.
    for (size_t i = c.Args.size(); i > n; --i) rg.push_back(c.Args[i - 1]);
    DISPPARAMS p{rg.data(), c.Named.empty() ? nullptr : c.Named.data(), static_cast<UINT>(rg.size()),
                 static_cast<UINT>(n)};
    UINT argErr = 999;
    TOleVariant r;
    EXPECT_EQ(obj->Invoke(c.Member, GUID_NULL, 0, c.Flags, &p, &r.V, nullptr, &argErr), c.Hr);
    if (c.Hr == DISP_E_TYPEMISMATCH || c.Hr == DISP_E_OVERFLOW) {
      // Positional arguments are reversed, so the index is mirrored: with three arguments, natural
      // index 2 is reported as 3 - 1 - 2 = 0.
      EXPECT_EQ(argErr, rg.size() - 1 - c.ArgErr);
    }
    // These cases use named arguments only, which sit at the front unreversed, so the index needs
    // no mirroring. For the name given twice it points at the second one.
    if (c.Hr == DISP_E_PARAMNOTFOUND) {
      EXPECT_EQ(argErr, c.ArgErr);
    }
    // The entries in rg are plain copies that share the same strings, so only the originals are
    // cleared, once.
    for (VARIANT& v : c.Args) VariantClear(&v);
  }
  // Login and Upload log when they run, so an empty list proves that bad arguments were stopped
  // before the member.
  EXPECT_TRUE(obj->Calls.empty());
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const GUID other = IID_ITest;
  // The interface id is a reserved parameter that must be null, so even the object's own id is
  // refused.
  EXPECT_EQ(obj->Invoke(0xCC, other, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);
}

TEST(Dispatch, ExceptionBecomesResultAndText) {
  ComPtr<TTestObject> obj(new TTestObject);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO info{};
  // The result only says that there was an exception. Its code, its text and the interface name as
  // source travel in the record.
  HRESULT hr = obj->Invoke(0xCC, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &info, nullptr);
  ASSERT_EQ(hr, DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_UNEXPECTED);
  EXPECT_EQ(BStrToWide(info.bstrDescription), u"主窗体无效");
  EXPECT_EQ(BStrToWide(info.bstrSource), u"ITest");
  try {
    DispatchCheck(hr, info);
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), u"主窗体无效");
    EXPECT_EQ(e.ErrorCode, E_UNEXPECTED);
  }
  // Frees the strings in the record, so it has to come after DispatchCheck, which builds its
  // exception from them.
  ClearExcepInfo(info);
  // The error object was handed over, not left for the next call to find.
  ComPtr<IErrorInfo> left;
  EXPECT_EQ(GetErrorInfo(0, left.Put()), S_FALSE);
  // Without a record the member's own result comes back.
  EXPECT_EQ(obj->Invoke(0xCC, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_UNEXPECTED);
  ComPtr<ISupportErrorInfo> s;
  ASSERT_EQ(ComPtr<IDispatch>(obj.Get()).As(s), S_OK);
  EXPECT_EQ(s->InterfaceSupportsErrorInfo(IID_ITest), S_OK);
}

TEST(Dispatch, OleSysErrorKeepsItsCode) {
  try {
    throw EOleSysError(u"gone", RPC_E_DISCONNECTED);
  } catch (...) {
    // The handler takes no exception argument and looks at the one in flight, so it must be called
    // inside the catch block. An EOleSysError keeps its own code, where a plain Exception gives
    // E_UNEXPECTED.
    EXPECT_EQ(HandleSafeCallException(IID_ITest, u"src"), RPC_E_DISCONNECTED);
  }
  ComPtr<IErrorInfo> e;
  // Takes the error object the handler left behind, with the text and the interface id given to
  // it.
  ASSERT_EQ(GetErrorInfo(0, e.Put()), S_OK);
  BSTR d = nullptr;
  e->GetDescription(&d);
  EXPECT_EQ(BStrToWide(d), u"gone");
  SysFreeString(d);
  GUID g;
  e->GetGUID(&g);
  EXPECT_EQ(g, IID_ITest);
}

TEST(TypeLib, LibraryAndTypeDocumentation) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(CreateTypeLibFromData(TestLib(), lib.Put()), S_OK);
  // The enum counts as a type beside the two interfaces.
  EXPECT_EQ(lib->GetTypeInfoCount(), 3u);
  BSTR name = nullptr, help = nullptr;
  // Index -1 asks about the library itself and not one of its types.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &help), S_OK);
  EXPECT_EQ(BStrToWide(name), u"TestLib");
  EXPECT_EQ(BStrToWide(help), u"Test Library");
  SysFreeString(name);
  SysFreeString(help);
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(GUID_NULL, info.Put()), TYPE_E_ELEMENTNOTFOUND);
  info = TestInfo(IID_ITest);
  ComPtr<ITypeInfo> base;
  ASSERT_EQ(info->GetRefTypeInfo(IID_IBase, base.Put()), S_OK);
  const TTypeData* d;
  ASSERT_EQ(base->GetTypeData(&d), S_OK);
  EXPECT_EQ(std::u16string(d->Name), u"IBase");
  ASSERT_EQ(info->GetDocumentation(0xCA, &name, nullptr), S_OK);
  EXPECT_EQ(BStrToWide(name), u"Login");
  SysFreeString(name);
}

// A strong registration holds a reference, taking the count from 1 to 2. A weak one holds none, so
// it has to be revoked while the object is still alive.
TEST(ActiveObject, RegisterGetRevoke) {
  const CLSID cls = {0xABCDEF01, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  ComPtr<IUnknown> got;
  EXPECT_EQ(GetActiveObject(cls, nullptr, got.Put()), MK_E_UNAVAILABLE);
  auto* obj = new TTestObject;
  ComPtr<IDispatch> keep(obj);
  DWORD strong = 0, weak = 0;
  ASSERT_EQ(RegisterActiveObject(obj->Dispatch(), cls, ACTIVEOBJECT_STRONG, &strong), S_OK);
  EXPECT_EQ(obj->RefCount(), 2);
  ASSERT_EQ(GetActiveObject(cls, nullptr, got.Put()), S_OK);
  EXPECT_EQ(got.Get(), obj->Unknown());
  // Drops the reference the lookup gave out, which would otherwise keep the count at 2 after the
  // revoke.
  got = nullptr;
  ASSERT_EQ(RevokeActiveObject(strong, nullptr), S_OK);
  EXPECT_EQ(obj->RefCount(), 1);
  // A registration number is spent after one revoke.
  EXPECT_EQ(RevokeActiveObject(strong, nullptr), E_INVALIDARG);
  ASSERT_EQ(RegisterActiveObject(obj->Dispatch(), cls, ACTIVEOBJECT_WEAK, &weak), S_OK);
  EXPECT_EQ(obj->RefCount(), 1);
  ASSERT_EQ(RevokeActiveObject(weak, nullptr), S_OK);
  EXPECT_EQ(GetActiveObject(cls, nullptr, got.Put()), MK_E_UNAVAILABLE);
}

}  // namespace
