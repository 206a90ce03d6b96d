// The reader and writer of automation frame bodies: what a session sends
// reads back as sent, the layout on the wire stays put, and every body that
// breaks it is refused with its reason before anything is taken for it.
#include <gtest/gtest.h>

#include "platform/com/AutoWire.h"
#include "tests/platform/com/AutoWireSamples.h"

using namespace fotcom::autowire;

namespace {

// Little-endian bytes, built up field by field.
struct TWire {
  std::vector<uint8_t> B;
  // Lowest byte first: N(0x0804, 2) appends 04 08. Returning the object itself lets a body be
  // written as one chain in wire order.
  TWire& N(uint64_t V, int Count) {
    for (int i = 0; i < Count; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
    return *this;
  }
  TWire& U8(uint64_t V) { return N(V, 1); }
  TWire& U16(uint64_t V) { return N(V, 2); }
  TWire& U32(uint64_t V) { return N(V, 4); }
  TWire& U64(uint64_t V) { return N(V, 8); }
  // The length counts UTF-16 units, not bytes: "ab" becomes 02 00 00 00 61 00 62 00. A null string
  // cannot be made here; the cases write its length, 0xFFFFFFFF, by hand.
  TWire& Text(const std::u16string& S) {
    U32(S.size());
    for (char16_t c : S) U16(c);
    return *this;
  }
};

// An invoke of member 0xDA on object 1 with Count arguments to follow.
TWire Invoke(uint32_t Count) { return TWire().U8(opInvoke).U64(1).U32(0xDA).U32(0).U16(2).U32(Count); }
// The start of an answer to an invoke that succeeded.
TWire InvokeAnswer() { return TWire().U8(opAnswer).U32(0); }

}  // namespace

// The cuts advance by 1 + size / 64, so a body under 64 bytes is cut at every length while the 4
// KB one gets some 64 cuts instead of thousands.
TEST(AutoWireTest, EverySampleReadsBackAsWritten) {
  for (auto& s : autowiresamples::Samples()) {
    SCOPED_TRACE(s.Name);
    std::vector<uint8_t> bytes = Encode(s.Body);
    TBody back;
    std::string why;
    // The op being answered is passed in because the bytes do not name it; for calls the field
    // just keeps its default.
    ASSERT_TRUE(Decode(bytes, s.Body.AnswerTo, back, why)) << why;
    EXPECT_EQ(back, s.Body);
    // Every byte is needed: a body cut anywhere is refused.
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 64) {
      // Five bytes are the op and the 32-bit result. With a failure code that is a complete
      // answer, so this one cut is valid.
      if (s.Body.Op == opAnswer && cut == 5 && s.Body.Result < 0) continue;  // a failure alone reads
      std::vector<uint8_t> shorter(bytes.begin(), bytes.begin() + static_cast<long>(cut));
      TBody part;
      EXPECT_FALSE(Decode(shorter, s.Body.AnswerTo, part, why)) << "cut at " << cut;
    }
  }
}

// The layout other processes of ours read: fixed, byte for byte.
TEST(AutoWireTest, LayoutOnTheWire) {
  struct TCase {
    const char* Name;
    TBody Body;
    std::vector<uint8_t> Bytes;
  };
  TBody release;
  release.Op = opRelease;
  // Eight different bytes, so any mistake in the byte order shows up.
  release.Object = 0x0102030405060708ull;
  release.Count = 2;
  TBody invoke;
  invoke.Op = opInvoke;
  invoke.Object = 3;
  invoke.Member = 0xC9;
  invoke.Locale = 0x0804;
  invoke.Flags = 4;
  TValue byref;
  // On the wire the outer type 0x400C comes first, then the held type 8, then the string itself.
  byref.Vt = VT_BYREF | VT_VARIANT;
  byref.Held = VT_BSTR;
  byref.Text = {false, u"ab"};
  TValue none;
  none.Vt = VT_BSTR;
  // Written as a length of 0xFFFFFFFF with no units after it, which keeps it apart from an empty
  // string of length 0.
  none.Text.Null = true;
  invoke.Args = {byref, none, autowiresamples::Object(77, 5)};
  invoke.Named = {0xFFFFFFFDu};
  TBody failed;
  failed.Op = opAnswer;
  failed.AnswerTo = opInvoke;
  failed.Result = static_cast<HRESULT>(0x80020009u);
  failed.HasException = true;
  failed.Code = 1;
  failed.Scode = 2;
  // The first member is the null flag, so the source is a null string while the description below
  // is a real one.
  failed.Source = {true, {}};
  failed.Description = {false, u"x"};
  failed.ArgErr = 3;
  // Travels as a count of 1, the index 0, the type 11 and a 16-bit value. The value takes the
  // width of its type, not the 64 bits that Simple holds.
  failed.Outs = {{0, autowiresamples::Simple(VT_BOOL, 0xFFFF)}};
  const TCase cases[] = {
      {"release", release, TWire().U8(7).U64(0x0102030405060708ull).U32(2).B},
      {"invoke", invoke,
       TWire()
           .U8(6).U64(3).U32(0xC9).U32(0x0804).U16(4).U32(3)
           .U16(0x400C).U16(8).Text(u"ab")
           .U16(8).U32(0xFFFFFFFF)
           .U16(9).U8(1).U32(77).U64(5)
           .U32(1).U32(0xFFFFFFFD).B},
      {"exception", failed,
       TWire()
           .U8(1).U32(0x80020009u)
           .U16(0)
           .U8(1).U16(1).U32(2).U32(0xFFFFFFFF).Text(u"x")
           .U32(3).U32(1).U32(0).U16(11).U16(0xFFFF).B},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Compared with fixed bytes in both directions: a round trip alone would still pass if the
    // writer and the reader changed the layout together.
    EXPECT_EQ(Encode(c.Body), c.Bytes);
    TBody back;
    std::string why;
    ASSERT_TRUE(Decode(c.Bytes, c.Body.AnswerTo, back, why)) << why;
    EXPECT_EQ(back, c.Body);
  }
}

// Each body is well formed up to one fault, so the reason given shows which check stopped it.
// Counts are judged before their items: 0xFFFFFFFF names with none following is reported as beyond
// the bound, not as cut short.
TEST(AutoWireTest, BodiesBreakingTheLayoutAreRefusedWithTheirReason) {
  struct TCase {
    const char* Name;
    // The op an answer belongs to; 0 for calls. An answer decoded with 0, or with an op such as
    // opRelease that gets no answer, is refused as well.
    uint8_t AnswerTo;
    std::vector<uint8_t> Bytes;
    // Only a part of the expected reason, so the rest of the message may change without breaking
    // the case.
    const char* Why;
  };
  // Lengths are checked against what is left: the name said to have 2 units needs 4 bytes but only
  // 2 follow. Named arguments are checked against the arguments, so 3 named with none given fails
  // before any id is read.
  const TCase cases[] = {
      {"no op", 0, {}, "empty body"},
      {"unknown op", 0, {0x7F}, "unknown op"},
      {"op zero", 0, {0}, "unknown op"},
      {"class id cut short", 0, {3, 1, 2}, "class id cut short"},
      {"find with bytes after the class", 0, TWire().U8(2).U64(1).U64(2).U8(0).B, "after the end"},
      {"names: nothing after the op", 0, {5}, "names: object cut short"},
      {"names: none", 0, TWire().U8(5).U64(1).U32(0).U32(0).B, "names: a count of none"},
      {"names: a count beyond every bound", 0, TWire().U8(5).U64(1).U32(0).U32(0xFFFFFFFF).B, "beyond the bound"},
      {"names: a name longer than the frame", 0, TWire().U8(5).U64(1).U32(0).U32(1).U32(0x7FFFFFFF).B,
       "string longer than the body"},
      {"names: a length just past the bytes there", 0, TWire().U8(5).U64(1).U32(0).U32(1).U32(2).U16('a').B,
       "string longer than the body"},
      {"names: a null name", 0, TWire().U8(5).U64(1).U32(0).U32(1).U32(0xFFFFFFFF).B, "null name"},
      {"invoke: too many arguments", 0, Invoke(1000).B, "more arguments than the bound"},
      {"invoke: an array argument", 0, Invoke(1).U16(0x2003).B, "array"},
      {"invoke: an array by reference", 0, Invoke(1).U16(0x6003).U32(1).B, "array"},
      {"invoke: a cut string", 0, Invoke(1).U16(8).U32(50).B, "string longer than the body"},
      {"invoke: a record", 0, Invoke(1).U16(36).B, "does not travel"},
      {"invoke: a plain VARIANT", 0, Invoke(1).U16(VT_VARIANT).U16(VT_I4).U32(1).B, "does not travel"},
      {"invoke: a VARIANT by reference holding one by reference", 0,
       Invoke(1).U16(0x400C).U16(0x4003).U32(1).B, "holding a type that does not travel"},
      {"invoke: a VARIANT by reference holding a VARIANT", 0, Invoke(1).U16(0x400C).U16(VT_VARIANT).B,
       "holding a type that does not travel"},
      {"invoke: a by-reference type of no kind", 0, Invoke(1).U16(0x4000 | 36).B, "does not travel"},
      {"invoke: an integer cut short", 0, Invoke(1).U16(VT_I4).U16(1).B, "value cut short"},
      {"invoke: an object marker of 2", 0, Invoke(1).U16(VT_DISPATCH).U8(2).U32(1).U64(1).B, "neither 0 nor 1"},
      {"invoke: an object cut short", 0, Invoke(1).U16(VT_UNKNOWN).U8(1).U32(1).B, "object cut short"},
      {"invoke: more named than arguments", 0, Invoke(0).U32(3).B, "more named arguments than arguments"},
      {"invoke: a named id cut short", 0, Invoke(1).U16(VT_EMPTY).U32(1).U16(0).B, "named argument cut short"},
      {"invoke: bytes after the end", 0, Invoke(0).U32(0).U8(0).B, "after the end"},
      {"release: no count", 0, TWire().U8(7).U64(99999).B, "release: count cut short"},
      {"addref: bytes after the end", 0, TWire().U8(8).U64(1).U32(1).B, "after the end"},
      {"answer: no result", opInvoke, {1, 0, 0}, "result cut short"},
      {"answer: to a call that has none", opRelease, TWire().U8(1).U32(0).B, "has none"},
      {"answer: to no call", 0, TWire().U8(1).U32(0).B, "has none"},
      {"answer: a success with nothing after it", opCreate, TWire().U8(1).U32(0).B, "object cut short"},
      {"answer: find with bytes after the result", opFind, TWire().U8(1).U32(0).U8(0).B, "after the end"},
      {"answer: more ids than names travel", opNames, TWire().U8(1).U32(0).U32(65).B, "more ids"},
      {"answer: ids cut short", opNames, TWire().U8(1).U32(0).U32(2).U32(5).B, "id cut short"},
      {"answer: a result by reference", opInvoke, InvokeAnswer().U16(0x4003).U32(1).B, "only plain ones"},
      {"answer: an exception marker of 2", opInvoke, InvokeAnswer().U16(0).U8(2).B, "neither 0 nor 1"},
      {"answer: an exception without its texts", opInvoke, InvokeAnswer().U16(0).U8(1).U16(0).U32(0).B,
       "exception source cut short"},
      {"answer: more arguments back than the bound", opInvoke, InvokeAnswer().U16(0).U8(0).U32(0).U32(65).B,
       "more arguments back"},
      {"answer: an argument back by reference", opInvoke,
       InvokeAnswer().U16(0).U8(0).U32(0).U32(1).U32(0).U16(0x4008).U32(0).B, "only plain ones"},
      {"answer: bytes after the end", opInvoke, InvokeAnswer().U16(0).U8(0).U32(0).U32(0).U8(9).B,
       "after the end"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBody b;
    b.Op = 0x55;  // what a refused body leaves must not look like a call
    std::string why;
    EXPECT_FALSE(Decode(c.Bytes, c.AnswerTo, b, why));
    EXPECT_NE(why.find(c.Why), std::string::npos) << why;
    // A refused body is reset to its defaults, neither left as it was nor partly filled. The 0x55
    // set before the call would reveal a reader that returns without clearing it.
    EXPECT_EQ(b, TBody{});
  }
}

// A call that was not served at all is answered by its result alone, which
// reads as that failure (not as a broken answer).
TEST(AutoWireTest, AFailureAloneAnswersEveryCall) {
  // opFind is not in the list: even its successful answer is just a result, so there is nothing
  // missing for Bare to mark.
  for (uint8_t op : {opCreate, opActive, opNames, opInvoke}) {
    SCOPED_TRACE(int(op));
    TBody b;
    std::string why;
    ASSERT_TRUE(Decode(TWire().U8(1).U32(0x80010001u).B, op, b, why)) << why;
    // Bare tells a call that was never served from one that was served and failed with its
    // details. It goes with failure codes only: a success to opCreate with nothing after it is
    // refused as cut short.
    EXPECT_TRUE(b.Bare);
    EXPECT_EQ(b.Result, static_cast<HRESULT>(0x80010001u));
    // Filled from the argument to Decode, as the five bytes hold only the op and the result.
    EXPECT_EQ(b.AnswerTo, op);
  }
}
