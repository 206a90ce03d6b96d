// GUIDs, reference counting and the stream adapters.
#include <gtest/gtest.h>

#include "platform/com/ComStream.h"

namespace {

// A GUID text needs both braces, dashes in their places and exactly 32 hex digits. Case is free on
// the way in, while the text going out is upper case.
TEST(Guid, TextRoundTripAndErrors) {
  GUID g = StringToGUID(u"{b96b3cae-0728-11d3-9d7b-0000f81ef32e}");
  EXPECT_EQ(g.Data1, 0xB96B3CAEu);
  EXPECT_EQ(g.Data2, 0x0728);
  EXPECT_EQ(g.Data4[7], 0x2E);
  EXPECT_EQ(GUIDToString(g), u"{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}");
  // Each text breaks one rule: nothing at all, no braces, a last group one digit short, a plus
  // where the last dash belongs, and G as a hex digit.
  for (const char16_t* bad : {u"", u"B96B3CAE-0728-11D3-9D7B-0000F81EF32E", u"{B96B3CAE-0728-11D3-9D7B-0000F81EF32}",
                              u"{B96B3CAE-0728-11D3-9D7B+0000F81EF32E}", u"{G96B3CAE-0728-11D3-9D7B-0000F81EF32E}"}) {
    GUID x;
    EXPECT_FALSE(TryStringToGUID(bad, x)) << WideToUtf8(bad);
  }
  EXPECT_THROW(StringToGUID(u"nope"), EConvertError);
  GUID a, b;
  CreateGUID(a);
  CreateGUID(b);
  EXPECT_NE(a, b);
  // The top four bits of Data3 hold the version, and 4 marks a GUID made from random bits.
  EXPECT_EQ((a.Data3 >> 12), 4);
}

struct IFoo : IUnknown {
  static constexpr GUID Iid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  using Base = IUnknown;
  virtual int Foo() = 0;
};
// The two Iids differ in the last byte alone, 9 here against 8 in IFoo, so a lookup has to compare
// the whole GUID to tell them apart.
struct IBar : IFoo {
  static constexpr GUID Iid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
  using Base = IFoo;
  virtual int Bar() = 0;
};

class TFooBar : public TInterfacedImpl<IBar> {
public:
  explicit TFooBar(bool* AFreed) : Freed(AFreed) {}
  // Writes through the caller's pointer, so the flag must outlive the object.
  ~TFooBar() override { *Freed = true; }
  int Foo() override { return 1; }
  int Bar() override { return 2; }
  bool* Freed;
};

TEST(Unknown, CountingInterfacesAndIdentity) {
  bool freed = false;
  // The raw pointer holds no reference. It serves to read the count and is dead once the block
  // below ends.
  auto* obj = new TFooBar(&freed);
  {
    ComPtr<IBar> bar(obj);
    EXPECT_EQ(obj->RefCount(), 1);
    ComPtr<IFoo> foo;
    ASSERT_EQ(bar.As(foo), S_OK);  // a base interface of IBar
    EXPECT_EQ(foo->Foo(), 1);
    EXPECT_EQ(obj->RefCount(), 2);
    // COM tells objects apart by their IUnknown pointer, so asking through either interface must
    // give the same address.
    ComPtr<IUnknown> u1, u2;
    bar.As(u1);
    foo.As(u2);
    EXPECT_EQ(u1.Get(), u2.Get());  // one identity
    ComPtr<IStream> none;
    EXPECT_EQ(bar.As(none), E_NOINTERFACE);
    EXPECT_FALSE(none);
    EXPECT_FALSE(freed);
  }
  EXPECT_TRUE(freed);
}

TEST(Results, CodesAndOleCheck) {
  // S_FALSE is 1, a success code: only negative values count as failures, which is also why
  // OleCheck lets it pass at the end.
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(STG_E_CANTSAVE));
  // Windows error 5 is access denied; wrapped as a result code it becomes 0x80070005.
  EXPECT_EQ(HResultFromWin32(5), E_ACCESSDENIED);
  try {
    OleCheck(STG_E_INVALIDPOINTER);
    FAIL();
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode, STG_E_INVALIDPOINTER);
    EXPECT_EQ(e.Message(), u"Invalid pointer error.");
  }
  EXPECT_NO_THROW(OleCheck(S_FALSE));
}

// A stream that fails on demand.
class TBrokenStream : public TMemoryStream {
public:
  // Tests set this through the raw pointer they keep beside the adapter, so a stream can work
  // normally first and break later.
  bool Fail = false;
  int32_t Read(void* B, int32_t C) override {
    if (Fail) throw EReadError(u"x");
    return TMemoryStream::Read(B, C);
  }
  int32_t Write(const void* B, int32_t C) override {
    if (Fail) throw EWriteError(u"x");
    return TMemoryStream::Write(B, C);
  }
  int64_t Seek(int64_t O, TSeekOrigin Or) override {
    if (Fail) throw EStreamError(u"x");
    return TMemoryStream::Seek(O, Or);
  }
  void SetSize(int64_t S) override {
    if (Fail) throw EStreamError(u"x");
    TMemoryStream::SetSize(S);
  }
};

TEST(StreamAdapter, ResultCodesOfEveryMethod) {
  auto* mem = new TBrokenStream;
  // With soOwned the adapter deletes the stream, so mem is usable only as long as s holds the
  // adapter.
  ComPtr<IStream> s(new TStreamAdapter(mem, soOwned));
  ULONG n = 0;
  EXPECT_EQ(s->Write("hello", 5, &n), S_OK);
  EXPECT_EQ(n, 5u);
  uint64_t pos = 99;
  EXPECT_EQ(s->Seek(1, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(pos, 1u);
  char buf[8] = {};
  // From position 1 only 4 of the 5 bytes are left. A short read is still S_OK, so the caller has
  // to look at n.
  EXPECT_EQ(s->Read(buf, 8, &n), S_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(s->Read(nullptr, 1, &n), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s->Write(nullptr, 1, &n), STG_E_INVALIDPOINTER);
  // Origins run from 0 to 2, so 3 names none.
  EXPECT_EQ(s->Seek(0, 3, nullptr), STG_E_INVALIDFUNCTION);
  STATSTG st;
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.type, DWORD(STGTY_STREAM));
  EXPECT_EQ(st.cbSize, 5u);
  EXPECT_EQ(st.grfLocksSupported, DWORD(LOCK_WRITE));
  EXPECT_EQ(s->Stat(nullptr, 0), S_OK);
  EXPECT_EQ(s->SetSize(3), S_OK);
  EXPECT_EQ(mem->Size(), 3);
  EXPECT_EQ(s->Commit(0), S_OK);
  EXPECT_EQ(s->Revert(), STG_E_REVERTED);
  EXPECT_EQ(s->LockRegion(0, 1, LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->UnlockRegion(0, 1, LOCK_WRITE), STG_E_INVALIDFUNCTION);
  // Starts out non-null so that the check below proves Clone cleared it. Get adds no reference, so
  // nothing is lost by that.
  IStream* clone = s.Get();
  EXPECT_EQ(s->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
  // From here the stream throws, and no exception may cross the COM interface. Each method has its
  // own code for it, and Read's S_FALSE even counts as success.
  mem->Fail = true;
  EXPECT_EQ(s->Read(buf, 1, &n), S_FALSE);
  EXPECT_EQ(s->Write(buf, 1, &n), STG_E_CANTSAVE);
  EXPECT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s->SetSize(1), E_UNEXPECTED);
}

TEST(StreamAdapter, CopyToAndBackThroughTComStream) {
  TMemoryStream src;
  // The odd 17 bytes past 3 MiB keep the length from being a multiple of any round block size, so
  // the last piece copied is a partial one.
  std::string data(3 * 1024 * 1024 + 17, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  src.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Copying starts at the current position, which writing left at the end; without this nothing
  // would be copied.
  src.SetPosition(0);
  TMemoryStream dst;
  // These adapters borrow their streams, which live on the stack and are declared first so that
  // they are destroyed last.
  ComPtr<IStream> from(new TStreamAdapter(&src));
  ComPtr<IStream> to(new TStreamAdapter(&dst));
  uint64_t r = 0, w = 0;
  EXPECT_EQ(from->CopyTo(to.Get(), UINT64_MAX, &r, &w), S_OK);  // stops at the end of the data
  EXPECT_EQ(r, data.size());
  EXPECT_EQ(w, data.size());
  // Read it back as a TStream over the IStream.
  TComStream back(to.Get());
  // The copy left dst at its end, and back shares that position.
  back.SetPosition(0);
  EXPECT_EQ(back.Size(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(back.ReadAll(), data);
}

TEST(StreamAdapter, TComStreamRaisesOnFailure) {
  auto* mem = new TBrokenStream;
  ComPtr<IStream> s(new TStreamAdapter(mem, soOwned));
  TComStream cs(s.Get());
  // The error makes a round trip: the stream throws, the adapter returns a failure code, and
  // TComStream throws again as EOleSysError.
  mem->Fail = true;
  EXPECT_THROW(cs.Seek(0, soBeginning), EOleSysError);
  char b;
  EXPECT_THROW(cs.Write(&b, 1), EOleSysError);
}

}  // namespace
