// Writing and bounded reading of automation frame bodies.
#include "platform/com/AutoWire.h"

#include <cstring>

#include "platform/win/Bus.h"
#include "platform/win/BusCodec.h"

namespace fotcom::autowire {

namespace {

using fotwin::bus::TReader;
using fotwin::bus::TWriter;

// ---- writing ---------------------------------------------------------------

void PutText(TWriter& W, const TText& T) {
  // The count alone tells the two apart: an empty string goes out as count 0, a null one as
  // NullString, and no units follow either.
  if (T.Null) {
    W.U32(NullString);
    return;
  }
  W.U32(static_cast<uint32_t>(T.Units.size()));
  for (WideChar c : T.Units) W.U16(c);
}

void PutObject(TWriter& W, const TObjectRef& O) {
  W.U8(O.Present ? 1 : 0);
  if (!O.Present) return;
  W.U32(O.Owner);
  W.U64(O.Id);
}

void PutValue(TWriter& W, const TValue& V) {
  W.U16(V.Vt);
  // A VARIANT by reference needs this second type, since its own type says nothing of what it
  // holds.
  if (V.Vt == (VT_BYREF | VT_VARIANT)) W.U16(V.Held);
  VARTYPE t = V.ValueType();
  // Bytes go out lowest first, whatever the host's order: a VT_I2 with Bits 0x1234 becomes 34 12.
  // VT_EMPTY and VT_NULL match none of these branches and travel as the type alone.
  if (size_t n = SimpleSize(t)) {
    for (size_t i = 0; i < n; ++i) W.U8(static_cast<uint8_t>(V.Bits >> (8 * i)));
  } else if (t == VT_BSTR) {
    PutText(W, V.Text);
  } else if (t == VT_DISPATCH || t == VT_UNKNOWN) {
    PutObject(W, V.Object);
  }
}

void PutAnswer(TWriter& W, const TBody& B) {
  W.U32(static_cast<uint32_t>(B.Result));
  // A bare answer stops after the result, the form Answer recognises by a failing result at the
  // very end of the body.
  if (B.Bare) return;
  switch (B.AnswerTo) {
    case opCreate: case opActive: PutObject(W, B.Found); return;
    case opNames:
      W.U32(static_cast<uint32_t>(B.Ids.size()));
      for (uint32_t id : B.Ids) W.U32(id);
      return;
    case opInvoke:
      PutValue(W, B.Value);
      W.U8(B.HasException ? 1 : 0);
      if (B.HasException) {
        W.U16(B.Code);
        W.U32(B.Scode);
        PutText(W, B.Source);
        PutText(W, B.Description);
      }
      W.U32(B.ArgErr);
      W.U32(static_cast<uint32_t>(B.Outs.size()));
      for (auto& [index, value] : B.Outs) {
        W.U32(index);
        PutValue(W, value);
      }
      return;
    default: return;
  }
}

// ---- reading ---------------------------------------------------------------

// Each step fails with the reason the body is refused.
class TParse {
public:
  TParse(const uint8_t* Data, size_t Size) : R(Data, Size) {}

  // Returns false so that a step can end in "|| Fail(...)". The first reason stays, so an outer
  // step that fails as a consequence cannot replace the more exact inner one.
  bool Fail(const char* What) {
    if (Why.empty()) Why = What;
    return false;
  }
  bool U8(uint8_t& V, const char* What) { return R.U8(V) || Fail(What); }
  bool U16(uint16_t& V, const char* What) { return R.U16(V) || Fail(What); }
  bool U32(uint32_t& V, const char* What) { return R.U32(V) || Fail(What); }
  bool U64(uint64_t& V, const char* What) { return R.U64(V) || Fail(What); }
  bool End() { return R.End() || Fail("bytes after the end of the body"); }
  bool AtEnd() const { return R.End(); }

  bool Class(GUID& Out) {
    const uint8_t* p = nullptr;
    if (!R.Bytes(sizeof Out, p)) return Fail("class id cut short");
    // Copied as bytes because p need not be aligned for a GUID.
    std::memcpy(&Out, p, sizeof Out);
    return true;
  }

  bool Text(TText& Out, const char* What) {
    uint32_t n = 0;
    if (!R.U32(n)) return Fail(What);
    Out.Null = n == NullString;
    Out.Units.clear();
    if (Out.Null) return true;
    // The length is checked against what is there before anything is taken
    // for it.
    const uint8_t* p = nullptr;
    // The bound on n is tested before n is doubled, so the byte count asked of the reader never
    // exceeds MaxFrameBody.
    if (n > fotwin::bus::MaxFrameBody / 2 || !R.Bytes(static_cast<size_t>(n) * 2, p))
      return Fail("a string longer than the body");
    Out.Units.resize(n);
    for (uint32_t i = 0; i < n; ++i) Out.Units[i] = static_cast<WideChar>(p[2 * i] | (p[2 * i + 1] << 8));
    return true;
  }

  bool Object(TObjectRef& Out) {
    uint8_t present = 0;
    if (!R.U8(present)) return Fail("object cut short");
    if (present > 1) return Fail("object marker neither 0 nor 1");
    Out = TObjectRef{};
    Out.Present = present == 1;
    if (!Out.Present) return true;
    return (R.U32(Out.Owner) && R.U64(Out.Id)) || Fail("object cut short");
  }

  // The bytes of a value of type Vt (without VT_BYREF).
  bool ValueOf(VARTYPE Vt, TValue& V) {
    if (Vt == VT_EMPTY || Vt == VT_NULL) return true;
    if (size_t n = SimpleSize(Vt)) {
      V.Bits = 0;
      for (size_t i = 0; i < n; ++i) {
        uint8_t b = 0;
        if (!R.U8(b)) return Fail("value cut short");
        // The cast comes before the shift because a byte promoted to int cannot be shifted by as
        // much as 56 bits. Nothing is sign-extended: a VT_I2 of -1 arrives as FF FF and leaves
        // Bits at 0xFFFF.
        V.Bits |= static_cast<uint64_t>(b) << (8 * i);
      }
      return true;
    }
    if (Vt == VT_BSTR) return Text(V.Text, "string cut short");
    if (Vt == VT_DISPATCH || Vt == VT_UNKNOWN) return Object(V.Object);
    return Fail("a value of a type that does not travel");
  }

  // A value; by reference only where ByRef allows it.
  bool Value(TValue& V, bool ByRef) {
    V = TValue{};
    if (!R.U16(V.Vt)) return Fail("value type cut short");
    // Tested ahead of VT_BYREF, so an array by reference is refused here too.
    if (V.Vt & VT_ARRAY) return Fail("an array value (arrays do not travel)");
    if (!(V.Vt & VT_BYREF)) {
      if (!PlainType(V.Vt)) return Fail("a value of a type that does not travel");
      return ValueOf(V.Vt, V);
    }
    if (!ByRef) return Fail("a value by reference where only plain ones travel");
    VARTYPE base = static_cast<VARTYPE>(V.Vt & ~VT_BYREF);
    if (base == VT_VARIANT) {
      if (!R.U16(V.Held)) return Fail("value type cut short");
      // PlainType refuses VT_VARIANT and types with VT_BYREF, so a VARIANT cannot hold another one
      // and the reading never nests.
      if (!PlainType(V.Held)) return Fail("a VARIANT by reference holding a type that does not travel");
      return ValueOf(V.Held, V);
    }
    if (!PlainType(base)) return Fail("a value of a type that does not travel");
    return ValueOf(base, V);
  }

  // Reads the fields of a call in the order Encode writes them for the same op. Every known op
  // finishes with End(), so left-over bytes refuse the body.
  bool Call(TBody& B) {
    switch (B.Op) {
      case opFind: case opCreate: case opActive: return Class(B.Class) && End();
      case opNames: {
        uint32_t count = 0;
        if (!U64(B.Object, "names: object cut short") || !U32(B.Locale, "names: locale cut short") ||
            !U32(count, "names: count cut short"))
          return false;
        // Tested before the resize, so a count from the wire cannot ask for more than MaxNames
        // strings.
        if (count == 0 || count > MaxNames) return Fail("names: a count of none or beyond the bound");
        B.Names.resize(count);
        for (auto& n : B.Names) {
          TText t;
          if (!Text(t, "names: name cut short")) return false;
          if (t.Null) return Fail("names: a null name");
          n = std::move(t.Units);
        }
        return End();
      }
      case opInvoke: {
        uint32_t count = 0;
        if (!U64(B.Object, "invoke: object cut short") || !U32(B.Member, "invoke: member cut short") ||
            !U32(B.Locale, "invoke: locale cut short") || !U16(B.Flags, "invoke: flags cut short") ||
            !U32(count, "invoke: count cut short"))
          return false;
        // A count of 0 passes here, unlike in names, because a member may be invoked without
        // arguments.
        if (count > MaxArgs) return Fail("invoke: more arguments than the bound");
        B.Args.resize(count);
        for (auto& a : B.Args)
          if (!Value(a, true)) return false;
        uint32_t named = 0;
        if (!U32(named, "invoke: count of named arguments cut short")) return false;
        // As in DISPPARAMS, the ids belong to the first arguments of the reversed list, so 2
        // arguments can have at most 2 ids.
        if (named > count) return Fail("invoke: more named arguments than arguments");
        B.Named.resize(named);
        for (auto& id : B.Named)
          if (!U32(id, "invoke: named argument cut short")) return false;
        return End();
      }
      case opRelease:
        return U64(B.Object, "release: object cut short") && U32(B.Count, "release: count cut short") && End();
      case opAddRef: return U64(B.Object, "addref: object cut short") && End();
      default: return Fail("unknown op");
    }
  }

  bool Answer(TBody& B) {
    uint32_t hr = 0;
    if (!U32(hr, "answer: result cut short")) return false;
    B.Result = static_cast<HRESULT>(hr);
    // AnswerTo comes from the caller, not from the body, and must name an op with an answer before
    // it may choose the layout below.
    if (B.AnswerTo < opFind || B.AnswerTo > opLast || B.AnswerTo == opRelease || B.AnswerTo == opAddRef)
      return Fail("answer to a call that has none");
    // Find returns nothing but its result, so it ends before the test for a bare answer, and a
    // failed find leaves Bare false.
    if (B.AnswerTo == opFind) return End();
    // A success that stops here is not bare and fails below as cut short. A failure with more
    // bytes is read in full, which is how a failed invoke brings its exception along.
    if (AtEnd() && B.Result < 0) {
      B.Bare = true;
      return true;
    }
    switch (B.AnswerTo) {
      case opCreate: case opActive: return Object(B.Found) && End();
      case opNames: {
        uint32_t count = 0;
        if (!U32(count, "answer: count cut short")) return false;
        if (count > MaxNames) return Fail("answer: more ids than names travel");
        B.Ids.resize(count);
        for (auto& id : B.Ids)
          if (!U32(id, "answer: id cut short")) return false;
        return End();
      }
      default: break;  // invoke
    }
    uint8_t exception = 0;
    // Answers hold plain values only, here and in Outs: what a by-reference argument points to
    // comes back without VT_BYREF, beside the argument's index.
    if (!Value(B.Value, false) || !U8(exception, "answer: exception cut short")) return false;
    if (exception > 1) return Fail("answer: exception marker neither 0 nor 1");
    B.HasException = exception == 1;
    if (B.HasException &&
        !(U16(B.Code, "answer: exception cut short") && U32(B.Scode, "answer: exception cut short") &&
          Text(B.Source, "answer: exception source cut short") &&
          Text(B.Description, "answer: exception description cut short")))
      return false;
    uint32_t outs = 0;
    if (!U32(B.ArgErr, "answer: argument error cut short") || !U32(outs, "answer: count cut short")) return false;
    if (outs > MaxArgs) return Fail("answer: more arguments back than the bound");
    B.Outs.resize(outs);
    for (auto& [index, value] : B.Outs)
      if (!U32(index, "answer: argument index cut short") || !Value(value, false)) return false;
    return End();
  }

  std::string Why;

private:
  TReader R;
};

}  // namespace

// VT_BYREF changes the type on the wire but not the bytes that follow: VT_BYREF | VT_I4 gives
// VT_I4, so four bytes.
VARTYPE TValue::ValueType() const {
  if (Vt == (VT_BYREF | VT_VARIANT)) return Held;
  return static_cast<VARTYPE>(Vt & ~VT_BYREF);
}

// PutValue, ValueOf and PlainType take 0 to mean "not simple". A type added here therefore starts
// to travel in both directions, and its size must fit the 8 bytes of Bits.
size_t SimpleSize(VARTYPE Vt) {
  switch (Vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
  }
}

// Compares the whole type, flags included, so VT_VARIANT and any type with VT_ARRAY or VT_BYREF
// set give false. Value strips VT_BYREF before it asks.
bool PlainType(VARTYPE Vt) {
  return Vt == VT_EMPTY || Vt == VT_NULL || Vt == VT_BSTR || Vt == VT_DISPATCH || Vt == VT_UNKNOWN ||
         SimpleSize(Vt) != 0;
}

// Writes the op and then just the fields that op uses. The order must match Call and Answer, so a
// change on one side needs the same change on the other. Bounds are tested on reading only: 65
// arguments are encoded, but Decode refuses them.
std::vector<uint8_t> Encode(const TBody& B) {
  TWriter w;
  w.U8(B.Op);
  switch (B.Op) {
    case opAnswer: PutAnswer(w, B); break;
    case opFind: case opCreate: case opActive: w.Bytes(&B.Class, sizeof B.Class); break;
    case opNames:
      w.U64(B.Object);
      w.U32(B.Locale);
      w.U32(static_cast<uint32_t>(B.Names.size()));
      // Names are marked as not null, since Call refuses a null name; an empty one goes out with
      // count 0.
      for (auto& n : B.Names) PutText(w, TText{false, n});
      break;
    case opInvoke:
      w.U64(B.Object);
      w.U32(B.Member);
      w.U32(B.Locale);
      w.U16(B.Flags);
      w.U32(static_cast<uint32_t>(B.Args.size()));
      for (auto& a : B.Args) PutValue(w, a);
      w.U32(static_cast<uint32_t>(B.Named.size()));
      for (uint32_t id : B.Named) w.U32(id);
      break;
    case opRelease:
      w.U64(B.Object);
      w.U32(B.Count);
      break;
    case opAddRef: w.U64(B.Object); break;
    default: break;
  }
  // B is a member of w, so without std::move the bytes would be copied on return.
  return std::move(w.B);
}

// The first byte picks the path: opAnswer goes to Answer with the caller's AnswerTo, any other op
// to Call, where AnswerTo plays no part. Why is written on failure only, so its old text survives
// a success.
bool Decode(const uint8_t* Data, size_t Size, uint8_t AnswerTo, TBody& Out, std::string& Why) {
  Out = TBody{};
  TParse p(Data, Size);
  bool ok = p.U8(Out.Op, "empty body");
  if (ok) {
    if (Out.Op == opAnswer) {
      Out.AnswerTo = AnswerTo;
      ok = p.Answer(Out);
    } else {
      ok = p.Call(Out);
    }
  }
  if (!ok) {
    Why = p.Why;
    // Fields read before the failure are dropped, so the caller never sees a half-filled body.
    Out = TBody{};
  }
  return ok;
}

}  // namespace fotcom::autowire
