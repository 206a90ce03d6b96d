// Automation frame bodies of every op as a session sends them, for the
// reader's tests and the fuzzer's seeds.
#pragma once

#include <string>
#include <vector>

#include "platform/com/AutoWire.h"

namespace autowiresamples {

using namespace fotcom::autowire;

// Builds one list of named frame bodies, calls first and then answers, that tests can encode and
// decode. Small helpers fill a value of one kind each, and Samples combines them into bodies that
// cover plain values, strings, objects, by-reference arguments, exceptions and bare failures. Each
// body sets only the fields its op needs and leaves the others at their defaults.
struct TSample {
  std::string Name;
  TBody Body;
};

// Bits holds the raw pattern, not a converted number: VT_I1 with 0x80 is -128, and VT_R4 with
// 0x3F800000 is 1.0.
inline TValue Simple(VARTYPE Vt, uint64_t Bits) {
  TValue v;
  v.Vt = Vt;
  v.Bits = Bits;
  return v;
}
// Null and empty are different strings and must stay so after a round trip.
inline TValue Text(const WideString& Units, bool Null = false, VARTYPE Vt = VT_BSTR) {
  TValue v;
  v.Vt = Vt;
  v.Text = {Null, Units};
  return v;
}
inline TValue Object(uint32_t Owner, uint64_t Id, VARTYPE Vt = VT_DISPATCH) {
  TValue v;
  v.Vt = Vt;
  v.Object = {true, Owner, Id};
  return v;
}

inline std::vector<TSample> Samples() {
  const GUID cls = {0x3F1B2C4D, 0x5E6F, 0x4A7B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};
  std::vector<TSample> out;
  auto add = [&](std::string Name, TBody B) { out.push_back({std::move(Name), std::move(B)}); };
  for (uint8_t op : {opFind, opCreate, opActive}) {
    TBody b;
    b.Op = op;
    b.Class = cls;
    add(op == opFind ? "find" : op == opCreate ? "create" : "active", b);
  }
  {
    TBody b;
    b.Op = opNames;
    b.Object = 7;
    b.Locale = 0x0804;
    b.Names = {u"Caption", u"Value", u""};
    add("names", b);
  }
  {
    // Caption put with a 4 KB text, as a benchmark client sends it.
    TBody b;
    b.Op = opInvoke;
    b.Object = 7;
    b.Member = 0xC9;
    b.Flags = 4;  // DISPATCH_PROPERTYPUT
    // 2048 UTF-16 units of 2 bytes each make the 4096 bytes.
    b.Args = {Text(WideString(2048, u'\u6587'))};
    b.Named = {0xFFFFFFFDu};  // DISPID_PROPERTYPUT
    add("invoke-put", b);
  }
  {
    // One argument of each kind, reversed as DISPPARAMS holds them.
    TBody b;
    b.Op = opInvoke;
    b.Object = 1;
    b.Member = 0x60020000;
    b.Flags = 1;
    TValue byrefVariant = Text(u"in-out");
    // The value stays a text; only its outer type changes, and Held then tells what the VARIANT
    // contains.
    byrefVariant.Vt = VT_BYREF | VT_VARIANT;
    byrefVariant.Held = VT_BSTR;
    TValue byrefLong = Simple(VT_BYREF | VT_I4, 0xFFFFFFFEu);
    b.Args = {Simple(VT_I1, 0x80),  Simple(VT_UI1, 0xFF), Simple(VT_I2, 0x8000),  Simple(VT_BOOL, 0xFFFF),
              Simple(VT_I4, 42),    Simple(VT_R4, 0x3F800000), Simple(VT_R8, 0x400921FB54442D18ull),
              Simple(VT_CY, 123456), Simple(VT_DATE, 0x40E5F5C000000000ull), Simple(VT_ERROR, 0x80020004u),
              Simple(VT_I8, 0x8000000000000000ull), Simple(VT_UINT, 9), Text(u""), Text(u"", true),
              Object(4321, 5), Object(4321, 6, VT_UNKNOWN), byrefVariant, byrefLong, TValue{}, Simple(VT_NULL, 0)};
    add("invoke-args", b);
  }
  {
    TBody b;
    b.Op = opRelease;
    b.Object = 9;
    b.Count = 3;
    add("release", b);
  }
  {
    TBody b;
    b.Op = opAddRef;
    b.Object = 9;
    add("addref", b);
  }
  // AnswerTo is not part of the encoded bytes, so whoever decodes an answer has to supply the op
  // it belongs to.
  auto answer = [](uint8_t To, HRESULT Hr) {
    TBody b;
    b.Op = opAnswer;
    b.AnswerTo = To;
    b.Result = Hr;
    return b;
  };
  add("answer-find", answer(opFind, 0));
  {
    TBody b = answer(opCreate, 0);
    b.Found = {true, 4321, 1};
    add("answer-create", b);
  }
  add("answer-active-none", answer(opActive, static_cast<HRESULT>(0x800401E3u)));  // MK_E_UNAVAILABLE
  {
    TBody b = answer(opNames, static_cast<HRESULT>(0x80020006u));  // DISP_E_UNKNOWNNAME
    // The ids travel although the result is a failure: the first name was found, the second has
    // -1, DISPID_UNKNOWN.
    b.Ids = {0xC9, 0xFFFFFFFFu};
    add("answer-names", b);
  }
  {
    TBody b = answer(opInvoke, 0);
    b.Value = Text(u"09010801");
    // Each entry pairs an argument's index with its new value. 16 and 17 are where invoke-args
    // holds its two by-reference arguments; the values come back as plain types.
    b.Outs = {{16, Text(u"out")}, {17, Simple(VT_I4, 5)}};
    add("answer-invoke", b);
  }
  {
    TBody b = answer(opInvoke, static_cast<HRESULT>(0x80020009u));  // DISP_E_EXCEPTION
    b.HasException = true;
    b.Code = 0;
    b.Scode = 0x80004005u;
    b.Source = {false, u"Fotarin.Application"};
    b.Description = {false, u"\u4e3b\u7a97\u4f53\u65e0\u6548"};
    b.Value = Object(4321, 2);
    add("answer-exception", b);
  }
  {
    TBody b = answer(opInvoke, static_cast<HRESULT>(0x80010001u));  // RPC_E_CALL_REJECTED
    // Only the result is sent, with no value, exception marker or arguments after it.
    b.Bare = true;
    add("answer-rejected", b);
  }
  return out;
}

}  // namespace autowiresamples
