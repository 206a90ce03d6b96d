// Compound files: round trips around sector and mini-stream edges read back
// by us and by olefile, element operations, revert, commits cut short at
// every write, a writer killed while committing, and damaged files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include "platform/com/Storage.h"
#include "platform/rtl/Md5.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/Peers.h"

namespace {

// Fills N bytes from a linear congruential generator, so the same N and Seed give the same bytes
// in any process, and a test can rebuild its expected data instead of keeping it. Bits 16 to 23
// are taken because the low bits of such a generator repeat after a few steps. For seed 0, x
// starts at 1, becomes 1103527590, and the first byte is 198. With one seed, a shorter pattern is
// a prefix of a longer one, so streams that must be told apart need different seeds.
std::vector<uint8_t> Pattern(size_t N, uint32_t Seed) {
  std::vector<uint8_t> v(N);
  uint32_t x = Seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

WideString WName(const std::string& S) { return Utf8ToWide(S); }

// STGM_CREATE makes this replace a stream that already has the name. The stream is released on
// return, which ends its exclusive hold, so the caller can open the name again at once. An ASSERT
// in here leaves only this helper; the calling test runs on, marked as failed.
void WriteStream(IStorage* Stg, const WideString& Name, const std::vector<uint8_t>& Data, size_t Chunk = 0) {
  ComPtr<IStream> s;
  ASSERT_EQ(Stg->CreateStream(Name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put()), S_OK);
  // Without Chunk the data goes out in one write. With Chunk 1000, a 4097-byte stream takes four
  // writes of 1000 and one of 97. Empty data skips the loop and leaves a stream of size 0.
  size_t step = Chunk ? Chunk : std::max<size_t>(Data.size(), 1);
  for (size_t off = 0; off < Data.size(); off += step) {
    ULONG w = 0;
    ULONG n = static_cast<ULONG>(std::min(step, Data.size() - off));
    ASSERT_EQ(s->Write(Data.data() + off, n, &w), S_OK);
    ASSERT_EQ(w, n);
  }
}

// Sizes the buffer from Stat, reads it in one call, then checks that nothing follows. An empty
// result can mean an empty stream or a failed open, and a failed open is not reported as a test
// failure; pass Hr where the two must be told apart.
std::vector<uint8_t> ReadStream(IStorage* Stg, const WideString& Name, HRESULT* Hr = nullptr) {
  ComPtr<IStream> s;
  HRESULT hr = Stg->OpenStream(Name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Put());
  if (Hr) *Hr = hr;
  std::vector<uint8_t> out;
  if (FAILED(hr)) return out;
  STATSTG st;
  s->Stat(&st, STATFLAG_NONAME);
  out.resize(st.cbSize);
  ULONG got = 0;
  if (!out.empty()) s->Read(out.data(), static_cast<ULONG>(out.size()), &got);
  EXPECT_EQ(got, out.size());
  uint8_t extra;
  // Starts at 1 so that a Read past the end which leaves the count untouched fails the check too.
  ULONG more = 1;
  s->Read(&extra, 1, &more);
  EXPECT_EQ(more, 0u);
  return out;
}

// Lists the direct children in the storage's own order, which differs from the order of a
// std::map; callers that compare with a model sort first. Substorages are listed beside streams.
std::vector<WideString> Names(IStorage* Stg) {
  ComPtr<IEnumSTATSTG> e;
  EXPECT_EQ(Stg->EnumElements(0, nullptr, 0, e.Put()), S_OK);
  std::vector<WideString> out;
  STATSTG st;
  ULONG got;
  while (e && e->Next(1, &st, &got) == S_OK) {
    out.push_back(st.pwcsName);
    // Next hands over the name in memory that the caller must free; push_back has already copied
    // the text.
    CoTaskMemFree(st.pwcsName);
  }
  return out;
}

// Creates or replaces the file for one writer and lets others open it. By default changes reach
// the file at Commit. STGM_DIRECT is zero, so passing it as Extra simply leaves the transacted
// flag out.
ComPtr<IStorage> Create(const std::string& Path, DWORD Extra = STGM_TRANSACTED) {
  ComPtr<IStorage> s;
  EXPECT_EQ(StgCreateDocfile(WName(Path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_NONE | Extra, 0,
                             s.Put()),
            S_OK);
  return s;
}

// A caller that passes Hr judges the result itself, so expected failures go that way. Without Hr
// anything but S_OK fails the test, and the returned pointer may then be null.
ComPtr<IStorage> Open(const std::string& Path, DWORD Mode, HRESULT* Hr = nullptr) {
  ComPtr<IStorage> s;
  HRESULT hr = StgOpenStorage(WName(Path).c_str(), nullptr, Mode, nullptr, 0, s.Put());
  if (Hr) *Hr = hr;
  else EXPECT_EQ(hr, S_OK);
  return s;
}

// What olefile (an independent reader) sees: "path size md5" per stream.
std::string OleDump(const std::string& Path) {
  fotpeers::TempDir d;
  std::string script = d.File("dump.py");
  // olefile by default raises only on fatal defects. The lower threshold makes it raise on
  // incorrect structures as well, so Python exits with a nonzero code and the check on rc fails.
  // The script sorts by path parts, which fixes the order of the lines.
  fotpeers::WriteFile(script,
                      "import sys, hashlib, olefile\n"
                      "ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
                      "for e in sorted(ole.listdir(streams=True, storages=False)):\n"
                      "    data = ole.openstream(e).read()\n"
                      "    print('/'.join(e), len(data), hashlib.md5(data).hexdigest())\n");
  int rc = fotpeers::Run({"/usr/bin/python3", script, Path}, d.File("out.txt"));
  std::string out = fotpeers::ReadFile(d.File("out.txt"));
  EXPECT_EQ(rc, 0) << out;
  return out;
}

std::string Md5Hex(const std::vector<uint8_t>& V) {
  TMd5State st;
  Md5Init(st);
  Md5Update(st, V.data(), V.size());
  uint8_t d[16];
  Md5Final(st, d);
  char buf[33];
  // Two lower-case digits for a byte, as Python's hexdigest prints them. The size 3 leaves room
  // for the terminator, which the next round overwrites; the last round writes buf[30] to buf[32],
  // the end of the 33 bytes.
  for (int i = 0; i < 16; ++i) snprintf(buf + 2 * i, 3, "%02x", d[i]);
  return buf;
}

// Stream sizes around the mini-stream cut-off and the sector ends.
const size_t kSizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 8193, 70000};

// Writes streams at three depths through one root, commits, and reads them back through a fresh
// root, so that the data must come from the file and not from the writer's memory. The sizes sit
// one below, at and one above 64 (a mini sector), 512 (a sector) and 4096 (where a stream leaves
// the mini stream).
TEST(Storage, StreamsAroundSectorEndsRoundTripAndOlefileReadsThem) {
  fotpeers::TempDir dir;
  std::string path = dir.File("round.db");
  std::map<std::string, std::vector<uint8_t>> expect;
  {
    ComPtr<IStorage> root = Create(path);
    ComPtr<IStorage> sub, deeper;
    ASSERT_EQ(root->CreateStorage(u"子存储", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, sub.Put()), S_OK);
    ASSERT_EQ(sub->CreateStorage(u"deeper", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, deeper.Put()),
              S_OK);
    for (size_t i = 0; i < std::size(kSizes); ++i) {
      std::string name = "s" + std::to_string(kSizes[i]);
      auto data = Pattern(kSizes[i], static_cast<uint32_t>(i));
      // Chunks of 1000 match no sector size, so writes start and end inside sectors. The 8193-byte
      // stream is at 4000 after four writes and passes the 4096 cut-off in the middle of the
      // fifth.
      WriteStream(root.Get(), WName(name), data, 1000);
      expect[name] = data;
    }
    auto inner = Pattern(5000, 99);
    WriteStream(sub.Get(), u"inner", inner);
    expect["子存储/inner"] = inner;
    auto deep = Pattern(100, 98);
    WriteStream(deeper.Get(), u"leaf", deep);
    expect["子存储/deeper/leaf"] = deep;
    // The substorages were created without STGM_TRANSACTED, so their changes belong to the root's
    // transaction and this one commit covers them.
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }
  {
    ComPtr<IStorage> root = Open(path, STGM_READ | STGM_SHARE_DENY_NONE | STGM_TRANSACTED);
    for (size_t i = 0; i < std::size(kSizes); ++i) {
      std::string name = "s" + std::to_string(kSizes[i]);
      EXPECT_EQ(ReadStream(root.Get(), WName(name)), expect[name]) << name;
    }
    ComPtr<IStorage> sub;
    ASSERT_EQ(root->OpenStorage(u"子存储", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.Put()), S_OK);
    EXPECT_EQ(ReadStream(sub.Get(), u"inner"), expect["子存储/inner"]);
    EXPECT_EQ(Names(sub.Get()), (std::vector<WideString>{u"inner", u"deeper"}));  // shorter names first
  }
  std::string want;
  // The text is compared without sorting, so the map's order must be the script's order. It is,
  // because UTF-8 strings compare by bytes in the same order as Python compares code points.
  for (auto& [name, data] : expect) want += name + " " + std::to_string(data.size()) + " " + Md5Hex(data) + "\n";
  EXPECT_EQ(OleDump(path), want);
}

TEST(Storage, ResizeAcrossTheCutOffDestroyRenameAndManyElements) {
  fotpeers::TempDir dir;
  std::string path = dir.File("ops.db");
  std::map<WideString, std::vector<uint8_t>> expect;
  {
    ComPtr<IStorage> root = Create(path);
    for (int i = 0; i < 60; ++i) {
      WideString n = WName("e" + std::to_string(i));
      // Sizes step by 97 to cover both sides of the cut-off: e0 is empty, e42 has 4074 bytes and
      // lies in the mini stream, e43 has 4171 and has sectors of its own.
      expect[n] = Pattern(static_cast<size_t>(i * 97), static_cast<uint32_t>(i));
      WriteStream(root.Get(), n, expect[n]);
    }
    ASSERT_EQ(root->Commit(0), S_OK);
    // A small stream grows past the cut-off, a large one shrinks below it,
    // one is cut to nothing, one goes and one is renamed.
    {
      ComPtr<IStream> s;
      ASSERT_EQ(root->OpenStream(u"e3", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.Put()), S_OK);
      auto more = Pattern(9000, 7);
      // Writing has to start at the end, because a newly opened stream stands at position 0. e3
      // goes from 291 bytes to 9291, so its old bytes must move out of the mini stream and stay in
      // front.
      s->Seek(0, STREAM_SEEK_END, nullptr);
      s->Write(more.data(), static_cast<ULONG>(more.size()), nullptr);
      expect[u"e3"].insert(expect[u"e3"].end(), more.begin(), more.end());
    }
    {
      ComPtr<IStream> s;
      ASSERT_EQ(root->OpenStream(u"e59", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.Put()), S_OK);
      // e59 has 5723 bytes in ordinary sectors; at 100 it belongs in the mini stream. The model is
      // cut to 100 before it grows to 300, so it holds zeros from byte 100 on just as the stream
      // must.
      ASSERT_EQ(s->SetSize(100), S_OK);
      expect[u"e59"].resize(100);
      ASSERT_EQ(s->SetSize(300), S_OK);  // grows back with zeros, not the old bytes
      expect[u"e59"].resize(300, 0);
    }
    {
      ComPtr<IStream> s;
      ASSERT_EQ(root->OpenStream(u"e50", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.Put()), S_OK);
      ASSERT_EQ(s->SetSize(0), S_OK);
      expect[u"e50"].clear();
    }
    ASSERT_EQ(root->DestroyElement(u"e10"), S_OK);
    expect.erase(u"e10");
    EXPECT_EQ(root->DestroyElement(u"e10"), STG_E_FILENOTFOUND);
    ASSERT_EQ(root->RenameElement(u"E11", u"renamed"), S_OK);  // names ignore case
    // The model is keyed by the name as it was created, so the entry is moved from "e11" although
    // the rename asked for "E11".
    expect[u"renamed"] = expect[u"e11"];
    expect.erase(u"e11");
    EXPECT_EQ(root->RenameElement(u"e12", u"renamed"), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->RenameElement(u"e12", u"bad/name"), STG_E_INVALIDNAME);
    ComPtr<IStream> s;
    // Without STGM_CREATE an existing name is an error and not a replacement, which is why e12
    // still has its old data when it is read below.
    EXPECT_EQ(root->CreateStream(u"e12", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put()),
              STG_E_FILEALREADYEXISTS);
    // Streams have to be opened with STGM_SHARE_EXCLUSIVE; any wider sharing is refused as a bad
    // flag before the name matters.
    EXPECT_EQ(root->CreateStream(u"x", STGM_READWRITE | STGM_SHARE_DENY_NONE, 0, 0, s.Put()), STG_E_INVALIDFLAG);
    // This name has 34 characters. A directory entry has room for 31 and a terminator.
    EXPECT_EQ(root->CreateStream(u"0123456789012345678901234567890123", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                 0, s.Put()),
              STG_E_INVALIDNAME);
    ASSERT_EQ(root->OpenStream(u"e12", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Put()), S_OK);
    ComPtr<IStream> twice;
    // The first stream on e12 is still held, so a second exclusive open is refused even though
    // both only read.
    EXPECT_EQ(root->OpenStream(u"e12", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, twice.Put()),
              STG_E_ACCESSDENIED);
    s = nullptr;
    ASSERT_EQ(root->Commit(0), S_OK);
  }
  ComPtr<IStorage> root = Open(path, STGM_READ | STGM_SHARE_DENY_NONE | STGM_TRANSACTED);
  std::vector<WideString> names = Names(root.Get());
  EXPECT_EQ(names.size(), expect.size());
  for (auto& [n, data] : expect) EXPECT_EQ(ReadStream(root.Get(), n), data) << WideToUtf8(n);
  root = nullptr;
  std::string want;
  for (auto& [n, data] : expect)
    want += WideToUtf8(n) + " " + std::to_string(data.size()) + " " + Md5Hex(data) + "\n";
  std::string got = OleDump(path);
  // olefile lists in its own order: compare as sets of lines.
  auto lines = [](const std::string& s) {
    std::vector<std::string> v;
    size_t a = 0, b;
    while ((b = s.find('\n', a)) != std::string::npos) {
      v.push_back(s.substr(a, b - a));
      a = b + 1;
    }
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(lines(got), lines(want));
}

TEST(Storage, RevertDropsChangesAndReleasingWithoutCommitKeepsTheFile) {
  fotpeers::TempDir dir;
  std::string path = dir.File("revert.db");
  auto v1 = Pattern(700, 1), v2 = Pattern(7000, 2);
  {
    ComPtr<IStorage> root = Create(path);
    WriteStream(root.Get(), u"a", v1);
    ASSERT_EQ(root->Commit(0), S_OK);
    ComPtr<IStream> open;
    // This stream is opened before the revert and stays open across it, to see what becomes of a
    // handle whose changes are thrown away. Its 7000 bytes go over the 700 committed ones.
    ASSERT_EQ(root->OpenStream(u"a", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, open.Put()), S_OK);
    open->Write(v2.data(), static_cast<ULONG>(v2.size()), nullptr);
    WriteStream(root.Get(), u"b", v2);
    ASSERT_EQ(root->Revert(), S_OK);
    uint8_t x;
    EXPECT_EQ(open->Read(&x, 1, nullptr), STG_E_REVERTED);
    // The reverted stream is still referenced by "open" here, yet ReadStream opens "a"
    // exclusively. That works only if a reverted stream no longer holds its name.
    EXPECT_EQ(ReadStream(root.Get(), u"a"), v1);
    HRESULT hr;
    ReadStream(root.Get(), u"b", &hr);
    EXPECT_EQ(hr, STG_E_FILENOTFOUND);
    // This is written after the revert and the root is released without a commit, so the reopened
    // file must list "a" alone.
    WriteStream(root.Get(), u"c", v2);  // released without commit
  }
  ComPtr<IStorage> root = Open(path, STGM_READ | STGM_SHARE_DENY_NONE | STGM_TRANSACTED);
  EXPECT_EQ(Names(root.Get()), (std::vector<WideString>{u"a"}));
  EXPECT_EQ(ReadStream(root.Get(), u"a"), v1);
}

TEST(Storage, OneWriterManyReadersAndDirectModeWritesOnRelease) {
  fotpeers::TempDir dir;
  std::string path = dir.File("share.db");
  ComPtr<IStorage> w = Create(path);
  WriteStream(w.Get(), u"a", Pattern(10, 1));
  ASSERT_EQ(w->Commit(0), S_OK);
  HRESULT hr;
  // A second writer is refused although both sides asked for STGM_SHARE_DENY_NONE: the sharing
  // flag admits readers, not another writer. The reader opened next succeeds while the writer is
  // still there.
  Open(path, STGM_READWRITE | STGM_SHARE_DENY_NONE | STGM_TRANSACTED, &hr);
  EXPECT_EQ(hr, STG_E_LOCKVIOLATION);
  ComPtr<IStorage> r = Open(path, STGM_READ | STGM_SHARE_DENY_NONE | STGM_TRANSACTED);
  EXPECT_EQ(ReadStream(r.Get(), u"a"), Pattern(10, 1));
  ComPtr<IStream> s;
  EXPECT_EQ(r->CreateStream(u"b", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put()), STG_E_ACCESSDENIED);
  // Both holders go first, so that the create below, which asks for exclusive access, fails
  // because the file exists and not because it is in use.
  w = nullptr;
  r = nullptr;
  Open(dir.File("missing.db"), STGM_READ | STGM_SHARE_DENY_NONE, &hr);
  EXPECT_EQ(hr, STG_E_FILENOTFOUND);
  ComPtr<IStorage> again;
  EXPECT_EQ(StgCreateDocfile(WName(path).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, again.Put()),
            STG_E_FILEALREADYEXISTS);

  std::string direct = dir.File("direct.db");
  {
    // Direct mode has no commit in this block; releasing the storage at the closing brace is what
    // has to bring the 5000 bytes to the file.
    ComPtr<IStorage> d = Create(direct, STGM_DIRECT);
    WriteStream(d.Get(), u"kept", Pattern(5000, 3));
  }
  ComPtr<IStorage> d = Open(direct, STGM_READ | STGM_SHARE_DENY_NONE);
  EXPECT_EQ(ReadStream(d.Get(), u"kept"), Pattern(5000, 3));
  EXPECT_EQ(StgIsStorageFile(WName(direct).c_str()), S_OK);
}

// An ILockBytes over memory that fails every write after the first Allowed.
class TFailingBytes : public TInterfacedImpl<ILockBytes> {
public:
  ComPtr<ILockBytes> Inner;
  // With Allowed at 2, writes one and two go through and the third fails. The default is far above
  // what a test writes, so it means no limit, and a test sets it back to this value to let writing
  // work again.
  int Allowed = 1 << 30;
  // Refused writes are counted too, so once the limit is passed Writes stays above Allowed, until
  // a test changes one of the two.
  int Writes = 0;
  HRESULT ReadAt(uint64_t O, void* B, ULONG C, ULONG* R) override { return Inner->ReadAt(O, B, C, R); }
  HRESULT WriteAt(uint64_t O, const void* B, ULONG C, ULONG* W) override {
    if (++Writes > Allowed) return STG_E_WRITEFAULT;
    return Inner->WriteAt(O, B, C, W);
  }
  // Fails only after a write has been refused, so a commit can't end well on a flush that follows
  // a lost write. SetSize below is neither counted nor refused: the memory may grow while writes
  // fail.
  HRESULT Flush() override { return Writes > Allowed ? STG_E_WRITEFAULT : S_OK; }
  HRESULT SetSize(uint64_t N) override { return Inner->SetSize(N); }
  // Region locks are answered as unsupported, so a storage on these bytes has to work without
  // them.
  HRESULT LockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* S, DWORD F) override { return Inner->Stat(S, F); }
};

// Puts the image in a memory block of its own, so that reading it neither touches the writer's
// bytes nor adds to the counts of a failing object. Returns null if the open fails, which callers
// check. The local reference to the bytes ends here, so the storage keeps them alive.
ComPtr<IStorage> OpenCopy(const std::vector<uint8_t>& Data) {
  ComPtr<ILockBytes> b;
  CreateILockBytesOnMemory(b.Put());
  b->WriteAt(0, Data.data(), static_cast<ULONG>(Data.size()), nullptr);
  ComPtr<IStorage> s;
  EXPECT_EQ(StgOpenStorageOnILockBytes(b.Get(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE | STGM_TRANSACTED,
                                       nullptr, 0, s.Put()),
            S_OK);
  return s;
}

// A new transacted file over Bytes.
ComPtr<IStorage> CreateOn(ILockBytes* Bytes) {
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfileOnILockBytes(Bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                                         0, root.Put()),
            S_OK);
  return root;
}

// A new transacted file in memory, written by the test alone.
ComPtr<IStorage> CreateOnMemory(ComPtr<ILockBytes>& Bytes) {
  CreateILockBytesOnMemory(Bytes.Put());
  return CreateOn(Bytes.Get());
}

// Repeats the same second commit with 0, 1, 2 and more writes allowed until it succeeds. After
// each try the raw bytes are opened as a new process would find them, and must show one whole
// state.
TEST(Storage, ACommitStoppedAtAnyWriteLeavesTheOldOrTheNewCommit) {
  // The old commit: many small and large streams; the new one changes some,
  // adds some and drops one, so every table moves.
  auto build = [](IStorage* Root) {
    // Stream i has i * 300 bytes, so old13 with 3900 lies in the mini stream and old14 with 4200
    // has its own sectors. The first commit therefore fills the FAT, the mini FAT and the
    // directory.
    for (int i = 0; i < 40; ++i) WriteStream(Root, WName("old" + std::to_string(i)), Pattern(i * 300, i));
  };
  auto change = [](IStorage* Root) {
    for (int i = 0; i < 40; i += 3) WriteStream(Root, WName("old" + std::to_string(i)), Pattern(i * 311 + 5, i + 100));
    for (int i = 0; i < 20; ++i) WriteStream(Root, WName("new" + std::to_string(i)), Pattern(6000 + i, i + 200));
    Root->DestroyElement(u"old1");
  };
  auto isOld = [](IStorage* Root) {
    for (int i = 0; i < 40; ++i)
      if (ReadStream(Root, WName("old" + std::to_string(i))) != Pattern(i * 300, i)) return false;
    // The count catches leftovers of the new state. It also shows a lost old0, which is empty and
    // would otherwise read the same as a stream that isn't there.
    return Names(Root).size() == 40;
  };
  auto isNew = [](IStorage* Root) {
    for (int i = 0; i < 40; ++i) {
      if (i == 1) continue;
      auto want = i % 3 == 0 ? Pattern(i * 311 + 5, i + 100) : Pattern(i * 300, i);
      if (ReadStream(Root, WName("old" + std::to_string(i))) != want) return false;
    }
    for (int i = 0; i < 20; ++i)
      if (ReadStream(Root, WName("new" + std::to_string(i))) != Pattern(6000 + i, i + 200)) return false;
    // 40 old streams, less old1, plus 20 new ones make 59.
    return Names(Root).size() == 59;
  };
  int total = -1;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("writes allowed: " + std::to_string(k));
    // The plain pointer is kept to reach the counters and Inner, and is used only while "bytes"
    // holds the object.
    auto* fb = new TFailingBytes;
    ComPtr<ILockBytes> bytes(fb);
    CreateILockBytesOnMemory(fb->Inner.Put());
    ComPtr<IStorage> root = CreateOn(bytes.Get());
    ASSERT_TRUE(root);
    build(root.Get());
    ASSERT_EQ(root->Commit(0), S_OK);
    change(root.Get());
    // Counting starts after the first commit, so k means writes of the second commit alone.
    fb->Writes = 0;
    fb->Allowed = k;
    HRESULT hr = root->Commit(0);
    std::vector<uint8_t> image;
    // Read from Inner and not through the storage, so this is exactly what had landed when the
    // commit stopped.
    GetMemoryLockBytesData(fb->Inner.Get(), image);
    ComPtr<IStorage> copy = OpenCopy(image);
    ASSERT_TRUE(copy);
    if (FAILED(hr)) {
      // A refused write has no effect here, so a commit that reports failure must leave the old
      // state whole. Writes that fail but land are the matter of TStepBytes below.
      EXPECT_TRUE(isOld(copy.Get()));
      // The failed commit can be made again once writing works.
      fb->Allowed = 1 << 30;
      ASSERT_EQ(root->Commit(0), S_OK);
      GetMemoryLockBytesData(fb->Inner.Get(), image);
      EXPECT_TRUE(isNew(OpenCopy(image).Get()));
    } else {
      EXPECT_TRUE(isNew(copy.Get()));
      // The first k that succeeds is the number of writes the commit needs, so every smaller
      // number has been tried.
      total = k;
      break;
    }
  }
  EXPECT_GT(total, 2);  // data, tables and the header are separate writes
}

// Counts writes and flushes alike; the FailAt-th of them fails, its bytes
// reaching the memory when Lands is set (a write that is reported failed
// but hit the disk, or a flush that failed after its pages went out), and
// every one after it fails without effect.
class TStepBytes : public TFailingBytes {
public:
  // Counted from 0: with FailAt 2, steps 0 and 1 work and step 2 is the failing one. The overrides
  // below look at these fields alone, so the inherited Allowed and Writes have no effect on this
  // class.
  int FailAt = 1 << 30;
  bool Lands = false;
  int Steps = 0;
  // Restarts the count, so At is relative to the next write or flush. Call it right before the
  // commit under test; steps of earlier commits would shift the failing point.
  void Reset(int At, bool Land) {
    FailAt = At;
    Lands = Land;
    Steps = 0;
  }
  HRESULT WriteAt(uint64_t O, const void* B, ULONG C, ULONG* W) override {
    int step = Steps++;
    if (step < FailAt || (step == FailAt && Lands)) {
      // The failing step still passes its bytes on when Lands is set, but then falls through to
      // the error, so the writer can't know that they arrived.
      HRESULT hr = Inner->WriteAt(O, B, C, W);
      if (step < FailAt) return hr;
    }
    return STG_E_WRITEFAULT;
  }
  // Nothing is passed on, because memory has no pages to bring out. For a flush, landing or not
  // makes no difference: the writes before it are already in Inner.
  HRESULT Flush() override { return Steps++ < FailAt ? S_OK : STG_E_WRITEFAULT; }
};

// A new transacted file on stepped bytes over memory (Bytes holds them).
ComPtr<IStorage> CreateOnSteps(TStepBytes*& Steps, ComPtr<ILockBytes>& Bytes) {
  Steps = new TStepBytes;
  Bytes = ComPtr<ILockBytes>(Steps);
  CreateILockBytesOnMemory(Steps->Inner.Put());
  return CreateOn(Bytes.Get());
}

using TModel = std::map<WideString, std::vector<uint8_t>>;

// Which of the models the memory file holds whole, or -1.
int WhichState(ILockBytes* Bytes, const std::vector<const TModel*>& States) {
  std::vector<uint8_t> image;
  GetMemoryLockBytesData(Bytes, image);
  ComPtr<ILockBytes> b;
  CreateILockBytesOnMemory(b.Put());
  b->WriteAt(0, image.data(), static_cast<ULONG>(image.size()), nullptr);
  ComPtr<IStorage> copy;
  if (FAILED(StgOpenStorageOnILockBytes(b.Get(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE | STGM_TRANSACTED,
                                        nullptr, 0, copy.Put())))
    return -1;
  std::vector<WideString> names = Names(copy.Get());
  // The storage lists shorter names first, s2 before s10, while the model's map has s10 before s2.
  // Sorting brings both to the map's order.
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i < States.size(); ++i) {
    std::vector<WideString> want;
    for (auto& [n, d] : *States[i]) want.push_back(n);
    if (names != want) continue;
    bool same = true;
    for (auto& [n, d] : *States[i]) {
      HRESULT hr;
      // Checking hr keeps a stream that can't be opened from passing as an empty one, as s0 is in
      // the first round. After a mismatch the remaining streams are not read.
      same = same && ReadStream(copy.Get(), n, &hr) == d && SUCCEEDED(hr);
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// A commit that fails at any write or flush, the header's and the last
// flush's among them, landing or not, leaves the old or the new state; and
// a second commit that fails in turn may not write over what the first
// one's header reaches.  Once writing works, a last commit brings all.
TEST(Storage, CommitsFailingAtEachStepKeepEveryStateTheFileMayHold) {
  // Makes the same changes in the storage and in the model M, so M is what the next successful
  // commit must leave in the file.
  auto apply = [](IStorage* Root, TModel& M, int Round) {
    for (int i = 0; i < 30; ++i) {
      // Round 0 writes all 30 streams, round 1 those with an even number, round 2 those divisible
      // by three. Streams that are left alone share the file with rewritten ones, and their
      // sectors must not be taken.
      if (Round > 0 && i % (Round + 1)) continue;
      WideString name = WName("s" + std::to_string(i));
      auto data = Pattern(size_t(i) * 400 + size_t(Round) * 37, i + 100 * Round);
      WriteStream(Root, name, data);
      M[name] = data;
    }
    if (Round > 0) {
      // Round 1 drops s3 and round 2 drops s5. Both exist at that point: s5 is odd and not
      // divisible by three, so it still has its round 0 data. Round 2 writes s3 anew.
      WideString gone = WName("s" + std::to_string(Round * 2 + 1));
      ASSERT_EQ(Root->DestroyElement(gone.c_str()), S_OK);
      M.erase(gone);
    }
  };
  // Which commit went through first, the first, the second or neither (the last).
  auto run = [&](bool Lands, int First, int Second, int& Through) {
    Through = 0;
    TStepBytes* fb = nullptr;
    ComPtr<ILockBytes> bytes;
    ComPtr<IStorage> root = CreateOnSteps(fb, bytes);
    ASSERT_TRUE(root);
    TModel s0, s1, s2;
    apply(root.Get(), s0, 0);
    ASSERT_EQ(root->Commit(0), S_OK);
    s1 = s0;
    apply(root.Get(), s1, 1);
    fb->Reset(First, Lands);
    HRESULT hr = root->Commit(0);
    int state = WhichState(fb->Inner.Get(), {&s0, &s1});
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(state, 1);
      Through = 1;
      return;
    }
    ASSERT_NE(state, -1);
    // The second round builds on s1 even if the file still holds s0: a failed commit leaves the
    // changes pending in the open storage, and the next one has to bring them as well.
    s2 = s1;
    apply(root.Get(), s2, 2);
    fb->Reset(Second, Lands);
    hr = root->Commit(0);
    // After two failures the file may hold any of the three: s0 if no header landed, s1 if the
    // first one's did, s2 if the second one's did. The writer was told of failure each time, so it
    // has to keep what each of these needs.
    state = WhichState(fb->Inner.Get(), {&s0, &s1, &s2});
    ASSERT_NE(state, -1);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(state, 2);
      Through = 2;
      return;
    }
    fb->Reset(1 << 30, false);
    ASSERT_EQ(root->Commit(0), S_OK);
    // With the faults gone one state is left to accept, so the index must be 0.
    EXPECT_EQ(WhichState(fb->Inner.Get(), {&s2}), 0);
  };
  for (bool lands : {false, true}) {
    int first = 0;
    for (;; ++first) {
      int through = 0;
      // Second grows until the second commit goes through. If the first one already did, Second
      // was never used and one pass is enough; the outer loop then ends, as First has passed the
      // last step of a commit.
      for (int second = 0; through == 0; ++second) {
        SCOPED_TRACE("lands " + std::to_string(lands) + ", first commit fails at step " + std::to_string(first) +
                     ", the second at step " + std::to_string(second));
        run(lands, first, second, through);
        // An ASSERT inside run leaves through at 0, so without this return the loop would go on
        // trying steps after a failure.
        if (HasFatalFailure()) return;
      }
      if (through == 1) break;
    }
    EXPECT_GE(first, 4);  // data, flush, header, flush at least
  }
}

// A revert after a commit that failed once its header went out loads the
// header the file holds; what an older header reached but the loaded one
// still uses is the loaded file's own, and no later commit may take it.
TEST(Storage, ARevertAfterAFailedCommitKeepsWhatTheLoadedFileUses) {
  // Writes to the storage and the model together, so the two can't drift apart.
  auto write = [](IStorage* Root, TModel& M, const std::string& Name, size_t Size, uint32_t Seed) {
    WideString name = WName(Name);
    auto data = Pattern(Size, Seed);
    WriteStream(Root, name, data);
    M[name] = data;
  };
  for (bool lands : {false, true}) {
    for (int step = 0;; ++step) {
      SCOPED_TRACE("lands " + std::to_string(lands) + ", the commit fails at step " + std::to_string(step));
      TStepBytes* fb = nullptr;
      ComPtr<ILockBytes> bytes;
      ComPtr<IStorage> root = CreateOnSteps(fb, bytes);
      ASSERT_TRUE(root);
      TModel before, after;
      for (int i = 0; i < 30; ++i) write(root.Get(), before, "s" + std::to_string(i), size_t(i) * 400, i);
      ASSERT_EQ(root->Commit(0), S_OK);
      after = before;
      // The even streams are rewritten 37 bytes longer, while the odd ones, s3 among them, stay as
      // the first commit left them.
      for (int i = 0; i < 30; i += 2) write(root.Get(), after, "s" + std::to_string(i), size_t(i) * 400 + 37, i + 100);
      fb->Reset(step, lands);
      HRESULT hr = root->Commit(0);
      // The fault is lifted before the revert, so that the revert and the commits after it meet
      // working bytes.
      fb->Reset(1 << 30, false);
      // A commit that succeeds has outrun the failing step, so all its steps have been tried for
      // this value of lands.
      if (SUCCEEDED(hr)) break;
      int held = WhichState(fb->Inner.Get(), {&before, &after});
      ASSERT_NE(held, -1);
      ASSERT_EQ(root->Revert(), S_OK);
      // Revert goes back to what the file holds now, which is the new state if the header landed
      // although the commit reported failure. The model has to follow the file and not the result
      // code.
      TModel m = held == 0 ? before : after;
      // Streams the failed commit did not touch change, and commit; then new
      // ones take whatever sectors are free.
      write(root.Get(), m, "s3", 5000, 300);
      ASSERT_EQ(root->Commit(0), S_OK);
      // Twelve streams of 6000 bytes take 12 sectors each, 144 in all. If the writer wrongly
      // counts a sector of the loaded file as free, these are likely to land on it, and the
      // comparison below shows the loss.
      for (int i = 0; i < 12; ++i) write(root.Get(), m, "n" + std::to_string(i), 6000, 400 + i);
      ASSERT_EQ(root->Commit(0), S_OK);
      ASSERT_EQ(WhichState(fb->Inner.Get(), {&m}), 0) << "the file read back as it was committed";
    }
  }
}

// A child process commits without end and reports each finished commit through a pipe; the parent
// kills it at an arbitrary moment and opens the file. Because the report follows the commit, a
// number read from the pipe names a commit that must be in the file.
TEST(Storage, EveryReportedCommitSurvivesAKilledWriter) {
  fotpeers::TempDir dir;
  std::string path = dir.File("killed.db");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child leaves this block only by _exit or by being killed, so it never runs the parent's
    // remaining test code or its exit handlers.
    close(fds[0]);
    ComPtr<IStorage> root;
    if (FAILED(StgCreateDocfile(WName(path).c_str(),
                                STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_NONE | STGM_TRANSACTED, 0, root.Put())))
      _exit(2);
    ComPtr<IStream> s;
    root->CreateStream(u"log", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put());
    for (uint32_t i = 1;; ++i) {
      // Grows past the mini stream and keeps a count in front.
      auto rec = Pattern(37, i);
      s->Seek(0, STREAM_SEEK_END, nullptr);
      s->Write(rec.data(), static_cast<ULONG>(rec.size()), nullptr);
      s->Seek(0, STREAM_SEEK_SET, nullptr);
      // The count overwrites the first four bytes of the first record and doesn't lengthen the
      // stream, so after commit i the size is exactly 37 * i.
      s->Write(&i, 4, nullptr);
      if (FAILED(root->Commit(0))) _exit(3);
      if (write(fds[1], &i, 4) != 4) _exit(4);
    }
  }
  // The parent must drop its own writing end, or the last read loop would never see the end of the
  // pipe after the child is gone and would block.
  close(fds[1]);
  uint32_t last = 0, v;
  while (last < 150 && read(fds[0], &v, 4) == 4) last = v;
  // By 150 commits the stream has 5550 bytes; it passed the 4096 cut-off at record 111 with 4107.
  // Reports already in the pipe outlive the child, so they are read out after the kill to find the
  // last one.
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  while (read(fds[0], &v, 4) == 4) last = v;
  close(fds[0]);
  ASSERT_GE(last, 150u);
  ComPtr<IStorage> root = Open(path, STGM_READ | STGM_SHARE_DENY_NONE | STGM_TRANSACTED);
  auto data = ReadStream(root.Get(), u"log");
  ASSERT_GE(data.size(), 4u);
  uint32_t count;
  std::memcpy(&count, data.data(), 4);
  // The count may be higher than the last report, because the kill can fall between a commit and
  // its write to the pipe. It may not be lower.
  EXPECT_GE(count, last);
  EXPECT_EQ(data.size(), 37u * count);
  // The last record is the one to check: it came with the final commit, and unlike the first it
  // has no count written over it.
  auto rec = Pattern(37, count);
  EXPECT_TRUE(std::equal(rec.begin(), rec.end(), data.end() - 37));
}

// Many small commits of appends, rewrites, cuts, new, dropped and renamed
// streams, with the writer reopened now and then: after every commit the
// image opens as that commit left it, olefile reads the last one, and freed
// sectors are taken again (a file that is rewritten in place keeps its size).
TEST(Storage, ManySmallCommitsEachOpenAsCommittedAndFreedSectorsAreReused) {
  ComPtr<ILockBytes> bytes;
  ComPtr<IStorage> root = CreateOnMemory(bytes);
  ASSERT_TRUE(root);
  std::map<WideString, std::vector<uint8_t>> model;
  uint32_t x = 12345;
  // Gives a number from 0 to N - 1, so N must not be 0; callers add 1 to a size or check for
  // emptiness first. The fixed start value makes each run do the same operations, so a failing
  // commit number can be met again.
  auto rnd = [&](uint32_t N) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % N;
  };
  auto open = [&](const WideString& Name) {
    ComPtr<IStream> s;
    EXPECT_EQ(root->OpenStream(Name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.Put()), S_OK);
    return s;
  };
  // Writes at At and does the same in the model, lengthening it where the data runs past the end.
  // The stream is released on return, so a later operation in the same commit can open the name
  // again.
  auto writeAt = [&](const WideString& Name, size_t At, const std::vector<uint8_t>& Data) {
    ComPtr<IStream> s = open(Name);
    ASSERT_TRUE(s);
    s->Seek(static_cast<int64_t>(At), STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(s->Write(Data.data(), static_cast<ULONG>(Data.size()), nullptr), S_OK);
    auto& m = model[Name];
    if (m.size() < At + Data.size()) m.resize(At + Data.size());
    std::copy(Data.begin(), Data.end(), m.begin() + static_cast<ptrdiff_t>(At));
  };
  // Compares an image of the file with the model while the writer stays open. Its ASSERTs leave
  // only the lambda, so a caller that should stop tests HasFatalFailure itself.
  auto check = [&](int Commit) {
    SCOPED_TRACE("commit " + std::to_string(Commit));
    std::vector<uint8_t> image;
    ASSERT_TRUE(GetMemoryLockBytesData(bytes.Get(), image));
    ComPtr<IStorage> copy = OpenCopy(image);
    ASSERT_TRUE(copy);
    std::vector<WideString> names = Names(copy.Get()), want;
    for (auto& [n, d] : model) want.push_back(n);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, want);
    for (auto& [n, d] : model) ASSERT_EQ(ReadStream(copy.Get(), n), d) << WideToUtf8(n);
  };
  int renamed = 0;
  for (int c = 1; c <= 400; ++c) {
    for (uint32_t ops = 1 + rnd(3); ops > 0; --ops) {
      WideString name = WName("s" + std::to_string(rnd(30)));
      // Of the twelve values six append, two rewrite, two cut, one drops and one renames. A name
      // that isn't in the model is created whatever op says, so dropped and renamed names come
      // back.
      uint32_t op = rnd(12);
      if (!model.count(name)) {
        auto data = Pattern(rnd(9000), c);
        WriteStream(root.Get(), name, data);
        model[name] = data;
      } else if (op < 6) {
        writeAt(name, model[name].size(), Pattern(1 + rnd(700), c));  // append
      } else if (op < 8) {
        size_t at = rnd(static_cast<uint32_t>(model[name].size() + 1));
        writeAt(name, at, Pattern(1 + rnd(3000), c + 1000));  // rewrite, maybe past the end
      } else if (op < 10) {
        size_t to = rnd(static_cast<uint32_t>(model[name].size() + 1));
        // For example 1300 becomes 1024, as 1300 % 512 is 276. A cut exactly at a sector's end
        // must free the next sector without touching the last one that is kept.
        if (op == 9) to -= to % 512;  // at a sector's end
        ComPtr<IStream> s = open(name);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->SetSize(to), S_OK);
        model[name].resize(to);
      } else if (op < 11) {
        ASSERT_EQ(root->DestroyElement(name.c_str()), S_OK);
        model.erase(name);
      } else {
        // Names starting with r are never drawn above, so a renamed stream isn't written again in
        // this loop. It must keep its contents through the remaining commits while sectors around
        // it are freed and taken.
        WideString to = WName("r" + std::to_string(renamed++));
        ASSERT_EQ(root->RenameElement(name.c_str(), to.c_str()), S_OK);
        model[to] = model[name];
        model.erase(name);
      }
    }
    ASSERT_EQ(root->Commit(0), S_OK);
    check(c);
    if (HasFatalFailure()) return;
    if (c % 50 == 0) {
      // A new writer takes up the file: what it frees and takes it finds from the file alone.
      root = nullptr;
      ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.Get(), nullptr,
                                           STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, nullptr, 0,
                                           root.Put()),
                S_OK);
    }
  }
  std::vector<uint8_t> image;
  GetMemoryLockBytesData(bytes.Get(), image);
  fotpeers::TempDir dir;
  std::string path = dir.File("churn.db");
  fotpeers::WriteFile(path, std::string(image.begin(), image.end()));
  std::string want;
  std::vector<std::string> lines;
  for (auto& [n, d] : model) lines.push_back(WideToUtf8(n) + " " + std::to_string(d.size()) + " " + Md5Hex(d));
  // Sorting whole lines gives the script's order of names: the space after a name is below the
  // digits, so "s1 900" stays before "s10 5".
  std::sort(lines.begin(), lines.end());
  for (auto& l : lines) want += l + "\n";
  EXPECT_EQ(OleDump(path), want);

  // Rewriting the same bytes again and again keeps the file's size.
  for (int c = 0; c < 300; ++c) {
    auto& [name, data] = *std::next(model.begin(), static_cast<ptrdiff_t>(rnd(static_cast<uint32_t>(model.size()))));
    if (data.empty()) continue;
    size_t at = rnd(static_cast<uint32_t>(data.size()));
    // A copy of up to 600 bytes of what the stream already holds, so the model and the file's
    // contents stay the same and only the use of sectors can change.
    std::vector<uint8_t> same(data.begin() + static_cast<ptrdiff_t>(at),
                              data.begin() + static_cast<ptrdiff_t>(std::min(data.size(), at + 600)));
    writeAt(name, at, same);
    ASSERT_EQ(root->Commit(0), S_OK);
  }
  std::vector<uint8_t> after;
  GetMemoryLockBytesData(bytes.Get(), after);
  // The margin is 128 sectors. A writer that lost one 512-byte sector in each of 300 commits would
  // add 153600 bytes and go well past these 65536.
  EXPECT_LE(after.size(), image.size() + 64 * 1024);
  check(-1);
}

// memcpy allows offsets that aren't aligned. The bytes are taken in the machine's order, which
// matches the file's on a little-endian machine. Off + 4 must lie within F.
uint32_t Get32At(const std::vector<uint8_t>& F, size_t Off) {
  uint32_t v;
  std::memcpy(&v, F.data() + Off, 4);
  return v;
}
void Put32At(std::vector<uint8_t>& F, size_t Off, uint32_t V) { std::memcpy(F.data() + Off, &V, 4); }

// A file past 109 FAT sectors lists the rest in DIFAT sectors: small commits
// there move FAT sectors the DIFAT lists, and every commit reopens.
TEST(Storage, SmallCommitsInAFileWhoseFatNeedsTheDifat) {
  ComPtr<ILockBytes> bytes;
  ComPtr<IStorage> root = CreateOnMemory(bytes);
  ASSERT_TRUE(root);
  std::map<WideString, std::vector<uint8_t>> model;
  // 8 MiB are 16384 sectors of 512 bytes. One FAT sector maps 128 of them, so this stream alone
  // needs 128 FAT sectors, more than the 109 the header can list.
  model[u"big"] = Pattern(8 << 20, 1);
  for (int i = 0; i < 12; ++i) model[WName("t" + std::to_string(i))] = Pattern(5000, 10 + i);
  for (auto& [n, d] : model) WriteStream(root.Get(), n, d);
  ASSERT_EQ(root->Commit(0), S_OK);
  std::vector<uint8_t> image;
  GetMemoryLockBytesData(bytes.Get(), image);
  ASSERT_GT(Get32At(image, 44), 109u);  // FAT sectors
  ASSERT_GE(Get32At(image, 72), 1u);    // DIFAT sectors
  // The header's pointer to the first DIFAT sector. If it differs after a commit, the list was
  // written to a new place and the old one was left for the old header.
  uint32_t firstDifat = Get32At(image, 68);
  bool difatMoved = false;
  for (int c = 0; c < 40; ++c) {
    // The twelve small streams take turns, so each is appended to three or four times. At 5000
    // bytes and up they lie outside the mini stream, and an append changes FAT entries directly.
    WideString name = WName("t" + std::to_string(c % 12));
    auto more = Pattern(300, 100 + c);
    {
      ComPtr<IStream> s;
      ASSERT_EQ(root->OpenStream(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.Put()), S_OK);
      s->Seek(0, STREAM_SEEK_END, nullptr);
      ASSERT_EQ(s->Write(more.data(), static_cast<ULONG>(more.size()), nullptr), S_OK);
    }
    model[name].insert(model[name].end(), more.begin(), more.end());
    ASSERT_EQ(root->Commit(0), S_OK);
    GetMemoryLockBytesData(bytes.Get(), image);
    difatMoved |= Get32At(image, 68) != firstDifat;
    ComPtr<IStorage> copy = OpenCopy(image);
    ASSERT_TRUE(copy);
    // Reading 8 MiB after each commit would be slow, so only the stream just changed is compared
    // here. The full comparison follows once after the loop.
    ASSERT_EQ(ReadStream(copy.Get(), name), model[name]) << c;
  }
  EXPECT_TRUE(difatMoved);  // the commits reached FAT sectors past the header's list
  ComPtr<IStorage> copy = OpenCopy(image);
  ASSERT_TRUE(copy);
  for (auto& [n, d] : model) EXPECT_EQ(ReadStream(copy.Get(), n), d) << WideToUtf8(n);
  fotpeers::TempDir dir;
  std::string path = dir.File("difat.db");
  fotpeers::WriteFile(path, std::string(image.begin(), image.end()));
  std::string want;
  for (auto& [n, d] : model) want += WideToUtf8(n) + " " + std::to_string(d.size()) + " " + Md5Hex(d) + "\n";
  EXPECT_EQ(OleDump(path), want);
}

// ---- damaged files ----------------------------------------------------------------


TEST(Storage, DamagedFilesAreReportedQuicklyAndLeftAlone) {
  // A small clean file: one FAT sector, a directory, a mini stream, one large stream.
  std::vector<uint8_t> clean;
  {
    ComPtr<ILockBytes> b;
    CreateILockBytesOnMemory(b.Put());
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(b.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           root.Put()),
              S_OK);
    WriteStream(root.Get(), u"small", Pattern(300, 1));
    WriteStream(root.Get(), u"large", Pattern(9000, 2));
    ComPtr<IStorage> sub;
    root->CreateStorage(u"sub", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, sub.Put());
    WriteStream(sub.Get(), u"x", Pattern(10, 3));
    sub = nullptr;
    ASSERT_EQ(root->Commit(0), S_OK);
    root = nullptr;
    GetMemoryLockBytesData(b.Get(), clean);
  }
  ASSERT_NE(OpenCopy(clean), nullptr);
  // Where things are, read from the clean file's own tables (the FAT here
  // fits the header's list of FAT sectors).
  uint32_t fatSectors = Get32At(clean, 44);
  ASSERT_LE(fatSectors, 109u);
  // Gives the file offset of the FAT entry for sector S. A FAT sector has 128 entries, the header
  // lists the FAT sectors from offset 76, and sector n starts at (n + 1) * 512 because the header
  // comes first. For S = 130 the FAT sector is the one named at offset 80, and the entry is 8
  // bytes into it.
  auto fatEntry = [&](uint32_t S) -> size_t {
    EXPECT_LT(S / 128, fatSectors);
    return (size_t(Get32At(clean, 76 + 4 * (S / 128))) + 1) * 512 + 4 * (S % 128);
  };
  auto chainOf = [&](uint32_t Start) {
    std::vector<uint32_t> c;
    // Values from 0xFFFFFFFA up are marks such as end of chain and not sector numbers. The cap on
    // the length keeps the test from hanging if the file has a loop.
    for (uint32_t s = Start; s < 0xFFFFFFFA && c.size() < 10000; s = Get32At(clean, fatEntry(s))) c.push_back(s);
    return c;
  };
  // Offset 48 of the header holds the first directory sector, offset 60 the first mini FAT sector.
  std::vector<uint32_t> dirChain = chainOf(Get32At(clean, 48)), miniFatChain = chainOf(Get32At(clean, 60));
  size_t dir = (size_t(dirChain[0]) + 1) * 512;
  // Finds a directory entry by its name, at the start of each 128-byte entry. Just the given
  // characters are compared, so a longer name with the same beginning would match too; the names
  // in this file don't clash that way.
  auto entryOf = [&](const char16_t* Name) -> size_t {
    for (uint32_t s : dirChain)
      for (size_t e = (size_t(s) + 1) * 512; e < (size_t(s) + 2) * 512; e += 128)
        if (std::memcmp(clean.data() + e, Name, std::char_traits<char16_t>::length(Name) * 2) == 0) return e;
    ADD_FAILURE() << "no entry";
    return dir;
  };
  size_t large = entryOf(u"large"), small = entryOf(u"small"), sub = entryOf(u"sub");
  // Offset 116 of an entry is its first sector. For the root entry, the first in the directory,
  // that is where the mini stream begins. 9000 bytes need 18 sectors, which is what makes L[17]
  // the last one in the cases below.
  std::vector<uint32_t> L = chainOf(Get32At(clean, large + 116)), mini = chainOf(Get32At(clean, dir + 116));
  ASSERT_EQ(L.size(), 18u);
  ASSERT_FALSE(mini.empty());
  // The mini FAT entry of a mini sector, and the mini chain of "small".
  auto miniFatEntry = [&](uint32_t M) { return (size_t(miniFatChain.at(M / 128)) + 1) * 512 + 4 * (M % 128); };
  std::vector<uint32_t> M;
  for (uint32_t m = Get32At(clean, small + 116); m < 0xFFFFFFFA && M.size() < 100; m = Get32At(clean, miniFatEntry(m)))
    M.push_back(m);
  // 300 bytes fill four mini sectors of 64 and part of a fifth.
  ASSERT_EQ(M.size(), 5u);
  // The header's 512 bytes are not a sector, so valid numbers run from 0 to fileSectors - 1.
  uint32_t fileSectors = static_cast<uint32_t>(clean.size() / 512 - 1);
  // Damage changes a copy of the clean file, with offsets computed from the clean one. In a
  // directory entry 64 is the name's length, 66 the type, 68 and 76 the left sibling and the
  // child, 120 the size. A file that isn't recognised as a compound file gives
  // STG_E_FILEALREADYEXISTS, as StgOpenStorage does for foreign files; one with a good signature
  // and broken contents gives STG_E_DOCFILECORRUPT.
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    HRESULT Want;
  } cases[] = {
      {"signature", [](auto& f) { f[0] = 0; }, STG_E_FILEALREADYEXISTS},
      {"too short", [](auto& f) { f.resize(300); }, STG_E_FILEALREADYEXISTS},
      {"byte order", [](auto& f) { f[28] = 0xFF; }, STG_E_DOCFILECORRUPT},
      {"sector shift", [](auto& f) { f[30] = 7; }, STG_E_DOCFILECORRUPT},
      {"FAT count past the file", [](auto& f) { Put32At(f, 44, 100000); }, STG_E_DOCFILECORRUPT},
      {"FAT sector past the file", [](auto& f) { Put32At(f, 76, 5000); }, STG_E_DOCFILECORRUPT},
      {"directory past the file", [](auto& f) { Put32At(f, 48, 5000); }, STG_E_DOCFILECORRUPT},
      {"loop in a chain", [&](auto& f) { Put32At(f, fatEntry(L[3]), L[1]); }, STG_E_DOCFILECORRUPT},
      {"chain ends early", [&](auto& f) { Put32At(f, fatEntry(L[3]), 0xFFFFFFFE); }, STG_E_DOCFILECORRUPT},
      {"free sector in a chain", [&](auto& f) { Put32At(f, fatEntry(L[3]), 0xFFFFFFFF); }, STG_E_DOCFILECORRUPT},
      {"chain past the file", [&](auto& f) { Put32At(f, fatEntry(L[9]), fileSectors + 3); }, STG_E_DOCFILECORRUPT},
      {"size past the chain", [&](auto& f) { Put32At(f, large + 120, 90000); }, STG_E_DOCFILECORRUPT},
      {"cross-linked streams", [&](auto& f) { Put32At(f, fatEntry(L[17]), mini[0]); }, STG_E_DOCFILECORRUPT},
      {"mini chain loop", [&](auto& f) { Put32At(f, miniFatEntry(M[2]), M[0]); }, STG_E_DOCFILECORRUPT},
      {"directory cycle", [&](auto& f) { Put32At(f, sub + 76, 0); }, STG_E_DOCFILECORRUPT},
      {"sibling outside the directory", [&](auto& f) { Put32At(f, small + 68, 900); }, STG_E_DOCFILECORRUPT},
      {"root of wrong type", [&](auto& f) { f[dir + 66] = 1; }, STG_E_DOCFILECORRUPT},
      {"name length", [&](auto& f) { f[small + 64] = 99; }, STG_E_DOCFILECORRUPT},
      {"truncated inside a stream", [&](auto& f) { f.resize((size_t(*std::max_element(L.begin(), L.end())) + 1) * 512); },
       STG_E_DOCFILECORRUPT},
  };
  fotpeers::TempDir dirs;
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> f = clean;
    c.Damage(f);
    std::string path = dirs.File("bad.db");
    fotpeers::WriteFile(path, std::string(f.begin(), f.end()));
    auto t0 = std::chrono::steady_clock::now();
    ComPtr<IStorage> s;
    // Opened for writing on purpose: a reader couldn't change the file anyway, so only this mode
    // shows that a refused open leaves it as it was.
    HRESULT hr = StgOpenStorage(WName(path).c_str(), nullptr,
                                STGM_READWRITE | STGM_SHARE_DENY_NONE | STGM_TRANSACTED, nullptr, 0, s.Put());
    EXPECT_EQ(hr, c.Want);
    EXPECT_FALSE(s);
    // A loop followed without a check would run on, so the time limit is part of what the loop and
    // cycle cases test.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    std::string after = fotpeers::ReadFile(path);
    EXPECT_EQ(after, std::string(f.begin(), f.end()));
  }
}

// A version 4 file (4096-byte sectors) made by hand: FAT, directory, mini
// FAT, mini stream, and one large stream.
TEST(Storage, ReadsVersionFourFiles) {
  const size_t S = 4096;
  std::vector<uint8_t> f(S * 8, 0);
  // In version 4 the header takes up a whole 4096-byte sector, so sector 0 starts at 4096 and
  // sector 1 at 8192.
  auto sec = [&](uint32_t n) { return (n + 1) * S; };
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(f.data(), sig, 8);
  auto put16 = [&](size_t o, uint16_t v) { std::memcpy(f.data() + o, &v, 2); };
  put16(24, 0x3E);
  put16(26, 4);
  put16(28, 0xFFFE);
  // Sector sizes are stored as powers of two: 12 gives 4096 here, and 6 in the next field gives
  // mini sectors of 64.
  put16(30, 12);
  put16(32, 6);
  Put32At(f, 40, 1);   // directory sectors
  Put32At(f, 44, 1);   // FAT sectors
  Put32At(f, 48, 1);   // directory at sector 1
  Put32At(f, 56, 4096);
  Put32At(f, 60, 2);   // mini FAT at sector 2
  Put32At(f, 64, 1);
  Put32At(f, 68, 0xFFFFFFFE);
  // The header's list has 109 places for FAT sectors. The first names sector 0, the rest are
  // marked free.
  for (int i = 0; i < 109; ++i) Put32At(f, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
  for (uint32_t i = 0; i < 1024; ++i) Put32At(f, sec(0) + 4 * i, 0xFFFFFFFF);
  // The FAT's own sector carries the mark for FAT sectors. The directory and the mini FAT at
  // sectors 1 and 2 are chains of one sector, so their entries are the end mark.
  Put32At(f, sec(0) + 0, 0xFFFFFFFD);
  Put32At(f, sec(0) + 4, 0xFFFFFFFE);
  Put32At(f, sec(0) + 8, 0xFFFFFFFE);
  Put32At(f, sec(0) + 12, 0xFFFFFFFE);  // mini stream: sector 3
  Put32At(f, sec(0) + 16, 5);           // large stream: 4, 5
  Put32At(f, sec(0) + 20, 0xFFFFFFFE);
  for (uint32_t i = 0; i < 1024; ++i) Put32At(f, sec(2) + 4 * i, 0xFFFFFFFF);
  // "tiny" has 100 bytes, so it uses mini sectors 0 and 1: 64 bytes and then 36.
  Put32At(f, sec(2) + 0, 1);
  Put32At(f, sec(2) + 4, 0xFFFFFFFE);
  auto entry = [&](uint32_t Sid, const char16_t* Name, uint8_t Type, uint32_t L, uint32_t R, uint32_t C,
                   uint32_t Start, uint64_t Size) {
    size_t e = sec(1) + Sid * 128;
    size_t n = std::char_traits<char16_t>::length(Name);
    std::memcpy(f.data() + e, Name, n * 2);
    // The stored length is in bytes and includes the terminator: 10 for "tiny". The terminator
    // itself is already there, as the buffer starts out zeroed.
    put16(e + 64, static_cast<uint16_t>((n + 1) * 2));
    f[e + 66] = Type;
    f[e + 67] = 1;
    Put32At(f, e + 68, L);
    Put32At(f, e + 72, R);
    Put32At(f, e + 76, C);
    Put32At(f, e + 116, Start);
    std::memcpy(f.data() + e + 120, &Size, 8);
  };
  // One 4096-byte sector has 32 entries, and 0xFFFFFFFF means no neighbour or child. This has to
  // come before the calls below, which set the links of the three entries in use.
  for (uint32_t s = 0; s < 32; ++s) {
    Put32At(f, sec(1) + s * 128 + 68, 0xFFFFFFFF);
    Put32At(f, sec(1) + s * 128 + 72, 0xFFFFFFFF);
    Put32At(f, sec(1) + s * 128 + 76, 0xFFFFFFFF);
  }
  // The root's start and size describe the mini stream: sector 3 and 128 bytes, the two mini
  // sectors of "tiny". Its child is entry 1, whose right sibling is entry 2, since "large" is
  // longer and so sorts after "tiny".
  entry(0, u"Root Entry", 5, 0xFFFFFFFF, 0xFFFFFFFF, 1, 3, 128);
  entry(1, u"tiny", 2, 0xFFFFFFFF, 2, 0xFFFFFFFF, 0, 100);
  entry(2, u"large", 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4, 6000);
  auto tiny = Pattern(100, 5), big = Pattern(6000, 6);
  std::memcpy(f.data() + sec(3), tiny.data(), 100);
  std::memcpy(f.data() + sec(4), big.data(), 6000);
  // Cuts the buffer after sector 5, the last one used, so the file ends where its FAT says: 7 *
  // 4096 bytes with the header.
  f.resize(sec(5) + S);
  ComPtr<IStorage> root = OpenCopy(f);
  ASSERT_TRUE(root);
  EXPECT_EQ(ReadStream(root.Get(), u"tiny"), tiny);
  EXPECT_EQ(ReadStream(root.Get(), u"LARGE"), big);
}

}  // namespace

namespace {

// Builds a storage in a global block that belongs to the caller, lets go of the storage and the
// byte array, and opens the block again. The count of live blocks shows who frees it.
TEST(Storage, AStorageOnACallersGlobalBlockOutlivesItsArray) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_TRUE(mem);
  size_t live = fotwin::LiveGlobalBlocks();
  {
    ComPtr<ILockBytes> b;
    // FALSE leaves the block to the caller, so releasing the byte array must not free it. The
    // block starts with size 0 and grows as the storage writes.
    ASSERT_EQ(CreateILockBytesOnHGlobal(mem, FALSE, b.Put()), S_OK);
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(b.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           root.Put()),
              S_OK);
    WriteStream(root.Get(), u"在内存里", Pattern(9000, 4));
    ASSERT_EQ(root->Commit(0), S_OK);
    HGLOBAL under = nullptr;
    ASSERT_EQ(GetHGlobalFromILockBytes(b.Get(), &under), S_OK);
    mem = under;  // growing may have moved the block
  }
  // Still one block, whether or not growing moved it: a leaked old block or a freed current one
  // would change the count.
  EXPECT_EQ(fotwin::LiveGlobalBlocks(), live);
  ComPtr<ILockBytes> again;
  // TRUE hands the block to this byte array, which is why the test has no GlobalFree and the last
  // check expects one block fewer.
  ASSERT_EQ(CreateILockBytesOnHGlobal(mem, TRUE, again.Put()), S_OK);
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorageOnILockBytes(again.Get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                       root.Put()),
            S_OK);
  EXPECT_EQ(ReadStream(root.Get(), u"在内存里"), Pattern(9000, 4));
  // Both references have to go before the count is taken, since the open storage uses the byte
  // array that owns the block.
  root = nullptr;
  again = nullptr;
  EXPECT_EQ(fotwin::LiveGlobalBlocks(), live - 1);
}

}  // namespace
