/*
 * Keeps a tree of named storages and streams inside one file or memory block and serves it through
 * IStorage, IStream and ILockBytes. TDocFile owns the tree of TNode elements and the tables of the
 * last commit; the stream and storage objects take its lock, check the mode and the node's Dead
 * flag, and pass the work on. Edits stay in memory as changed blocks until a commit puts them into
 * free sectors, flushes, writes the header that points at them and flushes again, so the previous
 * commit stays readable until then. Load or CreateNew must succeed before anything else has a tree
 * to work on. Releasing the root commits in direct mode and drops uncommitted edits in transacted
 * mode.
 */
#include "platform/com/Storage.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/Handles.h"

namespace {

// FAT entries share one number space with sector numbers: values above MAXREGSECT are marks, so a
// chain walk must test for them before it uses a value as an index.
constexpr uint32_t FREESECT = 0xFFFFFFFFu;
constexpr uint32_t ENDOFCHAIN = 0xFFFFFFFEu;
constexpr uint32_t FATSECT = 0xFFFFFFFDu;
constexpr uint32_t DIFSECT = 0xFFFFFFFCu;
constexpr uint32_t MAXREGSECT = 0xFFFFFFFAu;
constexpr uint32_t NOSTREAM = 0xFFFFFFFFu;
// A 512-byte sector holds 8 mini sectors, a 4096-byte one 64; ReadBaseBlock relies on the sector
// size being a multiple of this.
constexpr uint32_t kMiniSize = 64;
// The size alone decides where a stream lives after a commit: 4095 bytes go to the mini stream,
// 4096 to sectors of their own. Load refuses a header that names another limit.
constexpr uint32_t kCutoff = 4096;
// Directory entries fill sectors evenly, 4 to a 512-byte sector and 32 to a 4096-byte one, so an
// entry does not straddle two sectors.
constexpr uint32_t kEntrySize = 128;
// FAT locations held in the header itself: they start at byte 76, and 76 + 4 * 109 = 512 ends them
// exactly at the header's end.
constexpr uint32_t kHeaderDifat = 109;
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
enum : uint8_t { otUnknown = 0, otStorage = 1, otStream = 2, otRoot = 5 };
// Source of zero sectors for FWrites. WriteAll copies a whole sector from it, so it must stay at
// least as long as the largest sector size, 4096.
const uint8_t kZeros[4096] = {};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before the shift, since 0x80 << 24 does not fit a signed
// int.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t Get64(const uint8_t* p) { return Get32(p) | (uint64_t(Get32(p + 4)) << 32); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Writes the low byte first on either kind of machine; the memcpy also allows an address that is
// not aligned to 4.
void Put32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
// A table of 32-bit entries as the file holds it.
void PutTable(uint8_t* p, const uint32_t* v, size_t n) {
  if (n == 0) return;  // an empty table may come as a null pointer
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, v, 4 * n);
  } else {
    for (size_t i = 0; i < n; ++i) Put32(p + 4 * i, v[i]);
  }
}
// The low half goes first, matching Get64.
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Element names compare as the format orders them: shorter first, then by
// upper-case code unit.
char16_t UpperChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  // These Latin-1, Greek and Cyrillic small letters lie 32 above their capitals. U+00F7 is the
  // division sign and U+03C2, the final sigma, has no capital 32 below it, so both are left out.
  // Letters outside the ranges, such as U+0451, compare as they are.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
    return static_cast<char16_t>(c - 32);
  return c;
}
// A result of 0 means the same element: lookup, renaming and the loader's duplicate test all use
// it, so "Data" and "DATA" cannot both be in one storage. Length decides before letters do, which
// puts "Z" ahead of "AA".
int CompareNames(const WideString& A, const WideString& B) {
  if (A.size() != B.size()) return A.size() < B.size() ? -1 : 1;
  for (size_t i = 0; i < A.size(); ++i) {
    char16_t a = UpperChar(A[i]), b = UpperChar(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// A name has 1 to 31 units, because with its terminator it must fit the 64 bytes of a directory
// entry's name field. Out is filled even when the name is then refused.
HRESULT CheckName(const WideChar* Name, WideString& Out) {
  if (!Name) return STG_E_INVALIDPOINTER;
  Out = Name;
  if (Out.empty() || Out.size() > 31) return STG_E_INVALIDNAME;
  for (char16_t c : Out)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return STG_E_INVALIDNAME;
  return S_OK;
}

// The two low bits of a mode hold the access. The value 3 counts as no write here; CheckOpenMode
// and CheckMode refuse it.
bool WantsWrite(DWORD Mode) { return (Mode & 3) == STGM_WRITE || (Mode & 3) == STGM_READWRITE; }

FILETIME NowFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixTimeToFileTime(ts.tv_sec, ts.tv_nsec);
}

// The copy comes from CoTaskMemAlloc because whoever receives a STATSTG frees its name with
// CoTaskMemFree. Null means that memory ran out.
WideChar* CopyName(const WideString& S) {
  auto* p = static_cast<WideChar*>(CoTaskMemAlloc((S.size() + 1) * sizeof(WideChar)));
  if (!p) return nullptr;
  std::memcpy(p, S.data(), S.size() * sizeof(WideChar));
  p[S.size()] = 0;
  return p;
}

// ---- the in-memory image ------------------------------------------------------------

// A stream's bytes: what the last commit placed (a chain of sectors or of
// mini sectors) and, over it, the blocks of one sector changed since.
struct TStreamData {
  // The size as the user sees it, uncommitted writes included.
  uint64_t Size = 0;
  // Tells what the numbers in Chain count: mini sectors when true, file sectors when false. It
  // describes the last commit, so a small stream that has just grown past kCutoff keeps true until
  // DoCommit moves it.
  bool Mini = false;
  // The committed sectors in stream order. Edits leave it alone; a commit replaces it once the
  // header write has been tried.
  std::vector<uint32_t> Chain;
  // Shrinking lowers this and growing does not raise it. After 5000 -> 100 -> 5000 bytes it stays
  // at 100, so the bytes from 100 on read as zeros, not as the old content.
  uint64_t BaseSize = 0;  // bytes of the committed content still in force
  // Keyed by block index in units of the sector size, for small streams too; each vector is one
  // full sector long.
  std::map<uint32_t, std::vector<uint8_t>> Dirty;
  // A few committed blocks kept from the last commit that changed them: an
  // append reads the same ones again.
  std::map<uint32_t, std::vector<uint8_t>> Clean;
  // Set by Write and SetSize, cleared when a commit's tables come into force.
  bool Modified = false;
};

// A commit that changed more blocks than this in a stream keeps none of them, which bounds the
// memory held per stream.
constexpr size_t kCleanBlocks = 4;

// One element of the tree. The parent owns its children through shared_ptr, and open objects hold
// their own reference, so a node that was removed stays valid memory with Dead set until the last
// object lets go.
struct TNode {
  WideString Name;
  uint8_t Type = otStream;
  CLSID Clsid = GUID_NULL;
  uint32_t StateBits = 0;
  FILETIME CTime{}, MTime{};
  TNode* Parent = nullptr;
  std::vector<std::shared_ptr<TNode>> Children;
  TStreamData Data;
  // The slot in the directory, NOSTREAM until a commit assigns one. It is kept from commit to
  // commit so that unchanged entries stay where they are.
  uint32_t Sid = NOSTREAM;
  bool Listed = false;  // among the file's modified streams
  // Set by Kill when the element is destroyed, replaced or reverted, or when the root is released;
  // objects over it then answer STG_E_REVERTED.
  bool Dead = false;
  // The objects now open over the node. While it is above zero the element cannot be opened again,
  // renamed or replaced through STGM_CREATE.
  int OpenCount = 0;

  bool IsStorage() const { return Type == otStorage || Type == otRoot; }
  std::shared_ptr<TNode> Find(const WideString& N) const {
    for (auto& c : Children)
      if (CompareNames(c->Name, N) == 0) return c;
    return nullptr;
  }
  // Marks the whole subtree, since objects may be open on elements at any depth below.
  void Kill() {
    Dead = true;
    for (auto& c : Children) c->Kill();
  }
};

class TDocFile;

// What a commit changes before its header is written, kept to undo it.
struct TSavedState {
  // A full copy, because a commit writes the small streams into the root's data before it knows
  // whether it will succeed.
  TStreamData MiniStream;
  uint32_t FileSectors = 0;
  uint32_t MiniCount = 0;
  uint32_t Home = 0;
  // The length of the FAT before the commit. The entries themselves are not copied: FFatUndo holds
  // the old values of those that changed.
  size_t FatSize = 0;
};

// The file behind all the objects opened from one root, which share it by shared_ptr. Its methods
// take no lock of their own: the caller holds Lock.
class TDocFile {
public:
  std::recursive_mutex Lock;
  // Null after the root was released or a revert failed. The tree is killed in both cases, so the
  // objects' Dead test stops a call before it gets here.
  ComPtr<ILockBytes> Bytes;
  bool Writable = false;
  bool Transacted = false;
  bool DeleteOnRelease = false;
  WideString FileName;  // for Stat and delete-on-release
  std::shared_ptr<TNode> Root;

  HRESULT CreateNew(uint16_t Major);
  HRESULT Load();
  HRESULT Commit();
  HRESULT Revert();
  void RootReleased();

  HRESULT Read(TStreamData& D, uint64_t Offset, uint8_t* Buffer, size_t Count, size_t& Done);
  HRESULT Write(TStreamData& D, uint64_t Offset, const uint8_t* Buffer, size_t Count);
  HRESULT SetSize(TStreamData& D, uint64_t NewSize);
  // Version 3 sizes are read from 32 bits alone. For the larger sectors 2^44 / 4096 = 2^32 blocks,
  // so the last block index still fits a uint32_t.
  uint64_t MaxStreamSize() const { return FMajor == 3 ? 0xFFFFFFFFull : (1ull << 44); }
  bool Changed() const { return FChanged; }
  // An element came, went or was renamed: the sibling trees are built anew.
  void Reshaped() { FChanged = FReshaped = true; }
  // A stream's bytes or size changed.
  void Written(const std::shared_ptr<TNode>& N) {
    if (N->Listed) return;
    N->Listed = true;
    FModified.push_back(N);
  }
  // An element's class, state bits or times changed.
  void EntryChanged(std::shared_ptr<TNode> N) {
    // A node may be listed twice; the commit then writes the same entry over itself.
    FEntryChanged.push_back(std::move(N));
    FChanged = true;
  }
  // An element leaves the tree: its committed sectors are freed by the next commit.
  void Drop(TNode* N);

private:
  HRESULT ReadSectors(uint32_t First, uint32_t Count, uint8_t* Out);
  HRESULT ReadBaseBlock(TStreamData& D, uint32_t Block, uint8_t* Out);
  std::vector<uint8_t>* Block(TStreamData& D, uint32_t Index, HRESULT& Hr);
  HRESULT PullBase(TStreamData& D);
  uint32_t Alloc();
  bool FindRun(uint32_t Region, uint32_t Want, uint32_t Pages);
  bool FindSpan(uint32_t Region, uint32_t Want);
  void NextRun();
  void Grow();
  void MarkFree(uint32_t S);
  void Recount();
  // Only notes the sector. It must not be taken again within this commit, because the header still
  // on disk reaches it until the new one is out.
  void Forget(uint32_t Sector) { FPendingFree.push_back(Sector); }
  // Changes the FAT in place and logs the old value for Restore. An unchanged value returns early
  // without marking its FAT sector, and DoCommit's table loop needs that to settle. FFat and
  // FFatDirty must already cover S.
  void SetFat(uint32_t S, uint32_t V) {
    if (FFat[S] == V) return;
    FFatUndo.emplace_back(S, FFat[S]);
    FFat[S] = V;
    if (!FFatDirty[S / FEps]) {
      FFatDirty[S / FEps] = 1;
      FDirtyFat.push_back(S / FEps);
    }
  }
  void Place(const TStreamData& D, std::vector<uint32_t>& Chain, uint32_t BaseBlocks, std::vector<uint32_t>& Placed);
  HRESULT DoCommit(const std::vector<TNode*>& Streams);
  HRESULT WriteAll();
  void Save(TSavedState& S);
  // What the writer knows of the file beyond its tables, as after opening it.
  void Fresh() {
    FHome = 0;
    FReshaped = true;
    FMarked = false;
    FMiniDropped = false;
    FEntryChanged.clear();
    FModified.clear();
    FDropped.clear();
  }
  void Restore(TSavedState& S);
  void CollectStreams(TNode* N, std::vector<TNode*>& Out);

  uint16_t FMajor = 3;
  // FShift, FSS, FEps and FPage go together: 9, 512, 128, 8 or 12, 4096, 1024, 1. CreateNew and
  // Load set all four.
  uint32_t FShift = 9;
  uint32_t FSS = 512;  // sector size
  uint32_t FEps = 128;  // 32-bit entries per sector
  // Sectors per file page (4 KiB, the unit the file system writes back and
  // flushes), and the page a sector lies in: sector 0 follows the header.
  uint32_t FPage = 8;
  // With 512-byte sectors the header and sectors 0 to 6 make page 0, and sector 7 starts page 1:
  // (7 + 1) / 8 = 1.
  uint32_t PageOf(uint32_t S) const { return (S + 1) / FPage; }
  uint32_t FTransaction = 0;
  // Sectors after the header, the free ones and the zeroed reserve from Grow included.
  uint32_t FFileSectors = 0;
  uint32_t FMiniCount = 0;  // mini sectors in the mini stream
  bool FChanged = false;

  // The last commit's tables and images.
  std::vector<uint32_t> FFat;
  // Where each FAT sector lies: element i describes sectors i * FEps up to (i + 1) * FEps - 1.
  std::vector<uint32_t> FFatLoc;
  std::vector<uint32_t> FDifatLoc;
  std::vector<uint32_t> FDifatImage;
  std::vector<uint32_t> FDirChain;
  // The directory as last committed. The next commit compares against it sector by sector and
  // moves just those that differ.
  std::vector<uint8_t> FDirImage;
  std::vector<uint32_t> FMiniFatChain;
  std::vector<uint32_t> FMiniFatImage;
  std::vector<uint32_t> FMiniFat;  // the mini FAT in force
  std::vector<uint8_t> FFree;      // per sector: free in the last commit
  std::vector<uint32_t> FFreeIn;   // free sectors per region (the sectors one FAT sector describes)
  std::vector<uint32_t> FLongest;  // per region: no file page there has more free sectors
  std::vector<uint8_t> FPageFree;  // free sectors per file page
  std::vector<uint32_t> FDropped;  // sectors of elements destroyed since the last commit
  // Sectors freed by commits whose header write or last flush failed: the
  // file may still hold an older header that reaches them, so they are taken
  // by nothing until a commit goes through whole.
  std::vector<uint32_t> FHeld;
  bool FHeaderTried = false;  // the running commit wrote its header, or tried to
  uint32_t FGrowFrom = NOSTREAM;   // first sector the running commit added to the file
  // The region commits take their sectors from while it has room: what a
  // commit frees there it takes again, so the FAT entries a commit changes
  // tend to lie in one FAT sector.
  uint32_t FHome = 0;
  // The sibling trees of the last commit, kept while no element comes or goes.
  bool FReshaped = true;
  bool FMarked = false;  // the FAT marks every table sector as such
  bool FMiniDropped = false;  // a small stream went since the last commit
  std::vector<uint32_t> FLeft, FRight, FChild;
  std::vector<uint8_t> FColor;
  std::vector<std::shared_ptr<TNode>> FEntryChanged;
  std::vector<std::shared_ptr<TNode>> FModified;  // streams written since the last commit

  // While committing.
  std::vector<uint32_t> FPendingFree;
  // Restore gives these back when a commit fails, and NextRun reads its length to see how much of
  // the estimate is used up.
  std::vector<uint32_t> FTaken;  // sectors this commit took, in order
  uint32_t FNeed = 0;            // sectors this commit is expected to take
  uint32_t FRunAt = 0, FRunEnd = 0;  // the pages it takes them from
  uint32_t FWindow = 0;              // where the pages it took begin
  std::vector<std::pair<uint32_t, uint32_t>> FFatUndo;  // FAT entries changed: sector, old value
  std::vector<uint8_t> FFatDirty;                       // per FAT sector: changed by this commit
  std::vector<uint32_t> FDirtyFat;                      // the FAT sectors changed, in order
  // Sector number and its bytes. The pointers lead into FKeep, into the streams' Dirty blocks or
  // to kZeros, and those must stay unchanged until WriteAll has run.
  std::vector<std::pair<uint32_t, const uint8_t*>> FWrites;
  // Held through unique_ptr so that references to the buffers stay good while this vector grows.
  std::vector<std::unique_ptr<std::vector<uint8_t>>> FKeep;
};

HRESULT TDocFile::ReadSectors(uint32_t First, uint32_t Count, uint8_t* Out) {
  // Sector numbers start after the header, which takes up one whole sector: sector 0 lies at byte
  // 512 or 4096.
  uint64_t off = (uint64_t(First) + 1) * FSS;
  uint64_t want = uint64_t(Count) * FSS;
  while (want > 0) {
    // ReadAt counts in a ULONG, so a long run is split into pieces of at most 1 GiB.
    ULONG chunk = static_cast<ULONG>(std::min<uint64_t>(want, 1u << 30));
    ULONG got = 0;
    HRESULT hr = Bytes->ReadAt(off, Out, chunk, &got);
    if (FAILED(hr)) return hr;
    if (got < chunk) std::memset(Out + got, 0, chunk - got);  // a short last sector reads as zeros
    Out += chunk;
    off += chunk;
    want -= chunk;
    // A short count means the end of the file. Out has already moved past this piece, so what is
    // cleared here is the part not asked for yet.
    if (got < chunk) {
      std::memset(Out, 0, want);
      break;
    }
  }
  return S_OK;
}

// Fetches a block as the last commit left it, ignoring Dirty. A small stream is put together from
// its mini sectors through Read on the root's data; that goes one level deep, because the root's
// own data is not Mini. A large one comes from Clean or from its sector. Beyond BaseSize the block
// is zeros.
HRESULT TDocFile::ReadBaseBlock(TStreamData& D, uint32_t Index, uint8_t* Out) {
  uint64_t start = uint64_t(Index) * FSS;
  std::memset(Out, 0, FSS);
  if (start >= D.BaseSize) return S_OK;
  if (D.Mini) {
    uint32_t per = FSS / kMiniSize;
    for (uint32_t k = 0; k < per; ++k) {
      // With 512-byte sectors there are 8 mini sectors to a block, so block 1 is built from
      // entries 8 to 15 of the chain.
      uint64_t m = uint64_t(Index) * per + k;
      if (m * kMiniSize >= D.BaseSize || m >= D.Chain.size()) break;
      size_t done = 0;
      HRESULT hr = Read(Root->Data, uint64_t(D.Chain[m]) * kMiniSize, Out + k * kMiniSize, kMiniSize, done);
      if (FAILED(hr)) return hr;
    }
  } else if (auto c = D.Clean.find(Index); c != D.Clean.end()) {
    std::memcpy(Out, c->second.data(), FSS);
  } else if (Index < D.Chain.size()) {
    HRESULT hr = ReadSectors(D.Chain[Index], 1, Out);
    if (FAILED(hr)) return hr;
  }
  // The rest of the last sector is cleared, since it may hold bytes from before a cut. With
  // BaseSize 700 and 512-byte sectors, block 1 has 188 valid bytes and 324 are zeroed.
  uint64_t valid = D.BaseSize - start;
  if (valid < FSS) std::memset(Out + valid, 0, FSS - valid);
  return S_OK;
}

// Puts the current content together block by block: Dirty first, then the committed block. Done
// tells how many bytes were delivered, on failure too, and the stream object moves its position by
// it.
HRESULT TDocFile::Read(TStreamData& D, uint64_t Offset, uint8_t* Buffer, size_t Count, size_t& Done) {
  Done = 0;
  // Reading at or past the end succeeds with no bytes.
  if (Offset >= D.Size) return S_OK;
  Count = static_cast<size_t>(std::min<uint64_t>(Count, D.Size - Offset));
  std::vector<uint8_t> tmp;
  while (Done < Count) {
    uint64_t pos = Offset + Done;
    uint32_t b = static_cast<uint32_t>(pos / FSS);
    uint32_t in = static_cast<uint32_t>(pos % FSS);
    auto it = D.Dirty.find(b);
    if (it != D.Dirty.end()) {
      size_t n = std::min<size_t>(FSS - in, Count - Done);
      std::memcpy(Buffer + Done, it->second.data() + in, n);
      Done += n;
      continue;
    }
    // Whole committed sectors that follow each other in the file are read at once.
    if (!D.Mini && in == 0 && b < D.Chain.size() && (uint64_t(b) + 1) * FSS <= D.BaseSize && Count - Done >= FSS) {
      // The run ends at a changed block, at a gap in the sector numbers, at a block not wholly
      // inside BaseSize, or at 2048 sectors, which is 1 MiB for 512-byte sectors.
      uint32_t run = 1;
      while (Count - Done >= uint64_t(run + 1) * FSS && b + run < D.Chain.size() &&
             (uint64_t(b) + run + 1) * FSS <= D.BaseSize && D.Chain[b + run] == D.Chain[b] + run &&
             !D.Dirty.count(b + run) && run < 2048)
        ++run;
      HRESULT hr = ReadSectors(D.Chain[b], run, Buffer + Done);
      if (FAILED(hr)) return hr;
      Done += size_t(run) * FSS;
      continue;
    }
    // Partial blocks, small streams and the tail of the committed content go through a full block,
    // because ReadBaseBlock fills whole sectors.
    tmp.resize(FSS);
    HRESULT hr = ReadBaseBlock(D, b, tmp.data());
    if (FAILED(hr)) return hr;
    size_t n = std::min<size_t>(FSS - in, Count - Done);
    std::memcpy(Buffer + Done, tmp.data() + in, n);
    Done += n;
  }
  return S_OK;
}

// Returns the block to be changed, copying it into Dirty on first use. The pointer stays good
// while other blocks are added, as map entries do not move. Null means the committed bytes could
// not be read, with the reason in Hr.
std::vector<uint8_t>* TDocFile::Block(TStreamData& D, uint32_t Index, HRESULT& Hr) {
  Hr = S_OK;
  auto it = D.Dirty.find(Index);
  if (it != D.Dirty.end()) return &it->second;
  std::vector<uint8_t> b(FSS);
  // Past the committed content there is nothing to read, and the new block starts as zeros.
  if (uint64_t(Index) * FSS < D.BaseSize) {
    Hr = ReadBaseBlock(D, Index, b.data());
    if (FAILED(Hr)) return nullptr;
  }
  return &D.Dirty.emplace(Index, std::move(b)).first->second;
}

HRESULT TDocFile::Write(TStreamData& D, uint64_t Offset, const uint8_t* Buffer, size_t Count) {
  // A write of no bytes leaves the size alone, even when Offset lies past the end.
  if (Count == 0) return S_OK;
  // The second test catches a sum that wrapped around 2^64.
  if (Offset + Count > MaxStreamSize() || Offset + Count < Offset) return STG_E_MEDIUMFULL;
  size_t done = 0;
  while (done < Count) {
    uint64_t pos = Offset + done;
    uint32_t b = static_cast<uint32_t>(pos / FSS);
    uint32_t in = static_cast<uint32_t>(pos % FSS);
    HRESULT hr;
    std::vector<uint8_t>* blk = Block(D, b, hr);
    if (!blk) return hr;
    size_t n = std::min<size_t>(FSS - in, Count - done);
    std::memcpy(blk->data() + in, Buffer + done, n);
    done += n;
  }
  // Writing past the end leaves a gap without blocks: Read finds it beyond BaseSize and gives
  // zeros, and Place later writes zero sectors for it.
  D.Size = std::max<uint64_t>(D.Size, Offset + Count);
  D.Modified = true;
  FChanged = true;
  return S_OK;
}

// Growing changes the size alone; the new bytes read as zeros because shrinking clears whatever it
// cuts off.
HRESULT TDocFile::SetSize(TStreamData& D, uint64_t NewSize) {
  if (NewSize > MaxStreamSize()) return STG_E_MEDIUMFULL;
  if (NewSize == D.Size) return S_OK;
  if (NewSize < D.Size) {
    // Blocks still needed, rounded up: 700 bytes of 512-byte sectors keep 2, so changed blocks
    // from index 2 on are dropped.
    uint32_t keep = static_cast<uint32_t>((NewSize + FSS - 1) / FSS);
    D.Dirty.erase(D.Dirty.lower_bound(keep), D.Dirty.end());
    // The new last block is cleared past the end. Without it, growing the stream again would bring
    // the cut bytes back: for 700 bytes that is block 1 from byte 188.
    if (NewSize % FSS) {
      HRESULT hr;
      std::vector<uint8_t>* blk = Block(D, static_cast<uint32_t>(NewSize / FSS), hr);
      if (!blk) return hr;
      std::memset(blk->data() + NewSize % FSS, 0, FSS - NewSize % FSS);
    }
    D.BaseSize = std::min(D.BaseSize, NewSize);
  }
  D.Size = NewSize;
  D.Modified = true;
  FChanged = true;
  return S_OK;
}

// Brings every committed block of the stream into memory, so that what it
// reads no longer depends on sectors that the commit may move.
HRESULT TDocFile::PullBase(TStreamData& D) {
  // Blocks beyond BaseSize need no fetching, since they are zeros with or without the file.
  uint32_t n = static_cast<uint32_t>((std::min(D.BaseSize, D.Size) + FSS - 1) / FSS);
  for (uint32_t i = 0; i < n; ++i) {
    HRESULT hr;
    if (!Block(D, i, hr)) return hr;
  }
  return S_OK;
}

// A commit takes its sectors from one free run or from as few adjacent file
// pages as hold them: then they go out in one request, and their FAT entries
// share one or two FAT sectors.  They are sought in the home region first,
// then in the lowest region that has them; when no two pages anywhere hold
// them the file grows, unless an eighth of it is free.
uint32_t TDocFile::Alloc() {
  // NextRun leaves a range with at least one free sector, growing the file when nothing else fits,
  // so this ends.
  for (;;) {
    while (FRunAt < FRunEnd && !FFree[FRunAt]) ++FRunAt;
    if (FRunAt < FRunEnd) break;
    NextRun();
  }
  uint32_t s = FRunAt++;
  // The free map and both counts must change together. FLongest may stay as it is: it is an upper
  // bound, and taking a sector can only lower the true value.
  FFree[s] = 0;
  --FFreeIn[s / FEps];
  --FPageFree[PageOf(s)];
  FTaken.push_back(s);
  return s;
}

// The first Pages adjacent file pages starting in the region that hold Want
// free sectors.
bool TDocFile::FindRun(uint32_t Region, uint32_t Want, uint32_t Pages) {
  // A page limit known from an earlier fruitless search spares the walk. It speaks of single
  // pages, so wider windows are searched regardless.
  if (Pages == 1 && FLongest[Region] < Want) return false;
  uint32_t lo = Region * FEps, hi = std::min<uint32_t>(lo + FEps, FFileSectors);
  uint32_t most = 0;
  for (uint32_t p = PageOf(lo); p <= PageOf(hi - 1); ++p) {
    // A page starts one sector early because the header takes the first place: with 8 sectors to a
    // page, page 2 is sectors 15 to 22. Page 0 has just 7, from sector 0.
    uint32_t a = p == 0 ? 0 : p * FPage - 1;
    uint32_t b = std::min<uint32_t>((p + Pages) * FPage - 1, FFileSectors);
    uint32_t n = 0;
    for (uint32_t q = p; q < p + Pages && q < FPageFree.size(); ++q) n += FPageFree[q];
    if (n >= Want) {
      FRunAt = FWindow = a;
      FRunEnd = b;
      FHome = Region;
      return true;
    }
    most = std::max(most, n);
  }
  // The search went through the whole region, so the best page found is now the exact limit.
  // MarkFree and Grow set it back to ~0, meaning not known.
  if (Pages == 1) FLongest[Region] = most;
  return false;
}

// The first run of Want free sectors that starts in the region (it may go on
// past the region's end): it goes out in one write.
bool TDocFile::FindSpan(uint32_t Region, uint32_t Want) {
  uint32_t lo = Region * FEps, hi = std::min<uint32_t>(lo + FEps, FFileSectors);
  for (uint32_t s = lo; s < hi; ++s) {
    if (!FFree[s]) continue;
    uint32_t e = s + 1;
    while (e < FFileSectors && e - s < Want && FFree[e]) ++e;
    if (e - s >= Want) {
      FRunAt = FWindow = s;
      FRunEnd = e;
      FHome = Region;
      return true;
    }
    // The run ended at a sector in use or at the end of the file, so the loop's own step may skip
    // that one as well.
    s = e;
  }
  return false;
}

// Chooses the next range for Alloc, from the cheapest place to the dearest. The first call of a
// commit looks for room for the whole estimate FNeed; later calls, when the estimate was short,
// stay near the sectors already taken.
void TDocFile::NextRun() {
  auto regions = static_cast<uint32_t>(FFreeIn.size());
  // One page more than the region's size suggests, because regions do not start on a page
  // boundary: 128 / 8 + 1 = 17 pages for 512-byte sectors.
  uint32_t regionPages = FEps / FPage + 1;
  if (!FTaken.empty()) {
    // More than expected: the pages next to the ones taken, so that the
    // writes stay one, else anywhere in the same region, so that the FAT
    // sectors to change stay few.
    uint32_t after = std::min(FRunEnd + FPage, FFileSectors);
    for (uint32_t s = FRunEnd; s < after; ++s)
      if (FFree[s]) {
        FRunAt = s;
        FRunEnd = after;
        return;
      }
    // The pages just before the window are tried next, and the window then widens to include them,
    // so a further call looks lower still.
    uint32_t before = FWindow > FPage ? FWindow - FPage : 0;
    for (uint32_t s = before; s < FWindow; ++s)
      if (FFree[s]) {
        FRunAt = s;
        FRunEnd = FWindow;
        FWindow = before;
        return;
      }
    if (FHome < regions && FFreeIn[FHome] > 0 && FindRun(FHome, 1, regionPages)) return;
  }
  uint32_t want = FNeed > FTaken.size() ? static_cast<uint32_t>(FNeed - FTaken.size()) : 1;
  // Rounded up: 10 sectors at 8 to a page ask for 2 pages.
  uint32_t pages = (want + FPage - 1) / FPage;
  // In the home region first: a free run that holds them, else as few pages
  // as hold them, or one more; then the same elsewhere.
  if (FHome < regions && FFreeIn[FHome] >= want &&
      (FindSpan(FHome, want) || FindRun(FHome, want, pages) || FindRun(FHome, want, pages + 1)))
    return;
  for (uint32_t n : {pages, pages + 1})
    for (uint32_t r = 0; r < regions; ++r)
      if (r != FHome && FFreeIn[r] >= want && FindRun(r, want, n)) return;
  // No pages hold them.  While an eighth of the file is free the commit
  // spreads over the region with the most free sectors, so that the file
  // does not grow past its holes; else it grows.
  uint64_t free = 0;
  uint32_t most = 0;
  for (uint32_t r = 0; r < regions; ++r) {
    free += FFreeIn[r];
    if (FFreeIn[r] > FFreeIn[most]) most = r;
  }
  // Both tests matter: a file of 4096 sectors needs 512 free ones before holes are preferred, and
  // the best region must hold the wanted number or half a region, so the commit is not scattered
  // over single sectors.
  if (regions && free >= FFileSectors / 8 && FFreeIn[most] >= std::min(want, FEps / 2) &&
      FindRun(most, 1, regionPages))
    return;
  Grow();
}

// The file grows by a run of sectors at once, written as zeros with this
// commit: later commits then write over blocks the file system already
// holds, which keeps their flushes to the data.
void TDocFile::Grow() {
  // A sixteenth of the file, at least 128 and at most 1024 sectors: 8192 sectors grow by 512.
  uint32_t grow = std::clamp<uint32_t>(FFileSectors / 16, 128, 1024);
  // Close to the highest sector number the file grows by one, so that the count does not run into
  // the special values.
  if (FFileSectors > MAXREGSECT - grow) grow = 1;
  // Kept from the first growth of this commit, because WriteAll has to write the added sectors
  // from there on.
  if (FGrowFrom == NOSTREAM) FGrowFrom = FFileSectors;
  uint32_t from = FFileSectors;
  FFileSectors += grow;
  FFree.resize(FFileSectors, 1);
  FFreeIn.resize((FFileSectors + FEps - 1) / FEps, 0);
  FLongest.resize(FFreeIn.size(), ~0u);
  FPageFree.resize(PageOf(FFileSectors - 1) + 1, 0);
  for (uint32_t s = from; s < FFileSectors; ++s) {
    ++FFreeIn[s / FEps];
    ++FPageFree[PageOf(s)];
  }
  // The old last region may have been partly filled and now has more free sectors; resize gave ~0
  // to new regions alone.
  FLongest[from / FEps] = ~0u;
  FRunAt = FWindow = from;
  FRunEnd = FFileSectors;
  FHome = from / FEps;
}

// The free counts of regions and pages, from the free map.
void TDocFile::Recount() {
  FFreeIn.assign((FFileSectors + FEps - 1) / FEps, 0);
  FLongest.assign(FFreeIn.size(), ~0u);
  FPageFree.assign(FFileSectors ? PageOf(FFileSectors - 1) + 1 : 0, 0);
  for (uint32_t s = 0; s < FFileSectors; ++s)
    if (FFree[s]) {
      ++FFreeIn[s / FEps];
      ++FPageFree[PageOf(s)];
    }
}

void TDocFile::MarkFree(uint32_t S) {
  // Freeing twice or out of range does nothing, so a sector listed more than once cannot spoil the
  // counts.
  if (S >= FFileSectors || FFree[S]) return;
  FFree[S] = 1;
  ++FPageFree[PageOf(S)];
  uint32_t r = S / FEps;
  ++FFreeIn[r];
  FLongest[r] = ~0u;
  if (r > 0) FLongest[r - 1] = ~0u;  // its last page may reach into this region
}

// Gives a stream's changed blocks new sectors.  Chain holds the committed
// chain on entry (empty for a stream leaving the mini stream) and the new
// one on return; blocks below BaseBlocks that did not change keep theirs.
void TDocFile::Place(const TStreamData& D, std::vector<uint32_t>& Chain, uint32_t BaseBlocks,
                     std::vector<uint32_t>& Placed) {
  // The blocks of the new size. Committed sectors past them are released and cut from the chain
  // first.
  uint32_t n = static_cast<uint32_t>((D.Size + FSS - 1) / FSS);
  for (size_t i = n; i < Chain.size(); ++i) Forget(Chain[i]);
  if (Chain.size() > n) Chain.resize(n);
  // A replaced block keeps its place in the chain and releases its old sector; a new one is
  // appended. Appending works because blocks past the chain are placed in rising order.
  auto place = [&](uint32_t I, const uint8_t* Data) {
    Placed.push_back(I);
    uint32_t s = Alloc();
    if (I < Chain.size()) {
      Forget(Chain[I]);
      Chain[I] = s;
    } else {
      Chain.push_back(s);
    }
    FWrites.emplace_back(s, Data);
  };
  // Blocks that still have their committed sector move only when changed;
  // the ones past them are all written.
  uint32_t kept = std::min<uint32_t>({BaseBlocks, static_cast<uint32_t>(Chain.size()), n});
  auto it = D.Dirty.begin();
  for (; it != D.Dirty.end() && it->first < kept; ++it) place(it->first, it->second.data());
  for (uint32_t i = kept; i < n; ++i) {
    while (it != D.Dirty.end() && it->first < i) ++it;
    // A block that is not in Dirty here lies past the committed content, so zeros are right. Small
    // streams that grew lose nothing, because Commit pulled their old bytes into Dirty first.
    place(i, it != D.Dirty.end() && it->first == i ? it->second.data() : kZeros);
  }
}

void TDocFile::CollectStreams(TNode* N, std::vector<TNode*>& Out) {
  for (auto& c : N->Children) {
    if (c->Type == otStream) Out.push_back(c.get());
    else CollectStreams(c.get(), Out);
  }
}

// Must run before DoCommit touches the mini stream, the FAT or the file size; Restore puts back
// these same values.
void TDocFile::Save(TSavedState& S) {
  S.MiniStream = Root->Data;
  S.FileSectors = FFileSectors;
  S.MiniCount = FMiniCount;
  S.Home = FHome;
  S.FatSize = FFat.size();
}

// Undoes what a failed commit changed: the sectors it took are free again,
// the FAT and the file's size are the last commit's.
void TDocFile::Restore(TSavedState& S) {
  Root->Data = std::move(S.MiniStream);
  // Undone backwards, so an entry changed twice ends with its oldest value, and before the resize,
  // because the log may name entries the commit appended.
  for (size_t i = FFatUndo.size(); i-- > 0;) FFat[FFatUndo[i].first] = FFatUndo[i].second;
  FFat.resize(S.FatSize);
  for (uint32_t s : FTaken)
    if (s < S.FileSectors) MarkFree(s);
  // Sectors added by the failed commit are cut off altogether, so the counts are made anew, not
  // adjusted one by one.
  if (FFileSectors != S.FileSectors) {
    FFileSectors = S.FileSectors;
    FFree.resize(FFileSectors);
    Recount();
  }
  FMiniCount = S.MiniCount;
  FHome = S.Home;
}

// Writes everything changed since the last commit, for the whole file whichever object asked. It
// gathers the modified streams, lets DoCommit do the work, rolls back if the header was not
// reached, and clears the working lists either way.
HRESULT TDocFile::Commit() {
  if (!Writable) return STG_E_ACCESSDENIED;
  if (!Bytes) return STG_E_REVERTED;
  if (!FChanged) return S_OK;
  std::vector<TNode*> streams;  // the modified ones
  // Elements destroyed after they were written are passed over; FModified holds references, so
  // their nodes can still be looked at.
  for (auto& n : FModified)
    if (!n->Dead && n->Data.Modified) streams.push_back(n.get());
  // Small streams must be in memory before the first one is written: the mini sectors of modified
  // streams count as free, so one stream may be written over the place another would still be read
  // from.
  for (TNode* n : streams)
    if (n->Data.Mini || n->Data.Size < kCutoff) {
      HRESULT hr = PullBase(n->Data);
      if (FAILED(hr)) return hr;
    }
  TSavedState saved;
  Save(saved);
  FGrowFrom = NOSTREAM;
  FRunAt = FRunEnd = 0;
  FHeaderTried = false;
  HRESULT hr = DoCommit(streams);
  // Once the header went out the file may hold either commit: the new one
  // stays in force in memory (see DoCommit), nothing is undone.
  if (FAILED(hr) && !FHeaderTried) Restore(saved);
  // Clears just the flags that were set, which keeps a small commit from walking the whole FAT.
  for (uint32_t i : FDirtyFat) FFatDirty[i] = 0;
  FDirtyFat.clear();
  FGrowFrom = NOSTREAM;
  // FWrites goes together with FKeep, whose buffers it points into.
  FWrites.clear();
  FKeep.clear();
  FPendingFree.clear();
  FTaken.clear();
  FFatUndo.clear();
  return hr;
}

// The sibling tree of one storage: balanced, black but for the nodes of an
// incomplete last level, which keeps every path's black count equal.
void BuildTree(const std::vector<TNode*>& Sorted, size_t Lo, size_t Hi, int Depth, int RedDepth,
               std::vector<uint32_t>& Left, std::vector<uint32_t>& Right, std::vector<uint8_t>& Color,
               uint32_t& Top) {
  if (Lo >= Hi) {
    Top = NOSTREAM;
    return;
  }
  // The middle element becomes the top and the halves its subtrees. The recursive calls store
  // their tops straight into Left and Right of this slot, so the vectors must already have their
  // final size.
  size_t mid = (Lo + Hi) / 2;
  uint32_t sid = Sorted[mid]->Sid;
  BuildTree(Sorted, Lo, mid, Depth + 1, RedDepth, Left, Right, Color, Left[sid]);
  BuildTree(Sorted, mid + 1, Hi, Depth + 1, RedDepth, Left, Right, Color, Right[sid]);
  // 0 is red, 1 black. RedDepth is -1 for a complete tree, which leaves all nodes black.
  Color[sid] = Depth == RedDepth ? 0 : 1;
  Top = sid;
}

// Builds the next state beside the current one: small streams into the mini stream, large streams
// and the mini stream into new sectors, then directory, mini FAT, FAT and DIFAT. The new chains
// and locations live in local variables until the header write was tried; what changes in place
// before that is covered by Save and FFatUndo.
HRESULT TDocFile::DoCommit(const std::vector<TNode*>& streams) {
  std::map<TNode*, std::vector<uint32_t>> newChain;  // modified streams
  std::map<TNode*, bool> newMini;
  std::map<TNode*, std::vector<uint32_t>> placed;  // the blocks of a stream given new sectors
  // Filled with unmodified streams too, because their mini sectors must stay reserved and their
  // links go into the new mini FAT.
  std::vector<TNode*> everyStream;  // when small streams changed

  // Small streams are written into the mini stream, each into free mini
  // sectors (those of unchanged streams stay taken).  The mini stream itself
  // moves sector by sector below, so this touches nothing the last commit
  // reaches.
  bool miniChanged = FMiniDropped;
  for (TNode* n : streams)
    if (n->Data.Mini || n->Data.Size < kCutoff) miniChanged = true;
  if (miniChanged) CollectStreams(Root.get(), everyStream);
  // Modified streams are not marked, so their old mini sectors can be used again at once.
  std::vector<uint8_t> miniUsed(miniChanged ? FMiniCount : 0, 0);
  for (TNode* n : everyStream)
    if (n->Data.Mini && !n->Data.Modified)
      for (uint32_t m : n->Data.Chain) miniUsed[m] = 1;
  // Moves forward only, so finding places for all small streams costs one pass over the map.
  uint32_t nextMini = 0;
  auto takeMini = [&]() -> uint32_t {
    while (nextMini < FMiniCount && miniUsed[nextMini]) ++nextMini;
    // No free mini sector is left: the mini stream gets longer by one.
    if (nextMini == FMiniCount) {
      miniUsed.push_back(0);
      ++FMiniCount;
    }
    miniUsed[nextMini] = 1;
    return nextMini;
  };
  for (TNode* n : streams) {
    TStreamData& d = n->Data;
    // Streams at or above the limit are placed further down.
    if (!d.Modified || d.Size >= kCutoff) continue;
    if (!d.Mini)
      for (uint32_t s : d.Chain) Forget(s);
    // An empty stream gets an entry with an empty chain, which gives its directory entry
    // ENDOFCHAIN as start.
    auto& ch = newChain[n];
    newMini[n] = true;
    // Rounded up: 100 bytes take 2 mini sectors, the second padded with zeros.
    uint32_t need = static_cast<uint32_t>((d.Size + kMiniSize - 1) / kMiniSize);
    for (uint32_t k = 0; k < need; ++k) {
      ch.push_back(takeMini());
      uint8_t buf[kMiniSize] = {};
      size_t got = 0;
      HRESULT hr = Read(d, uint64_t(k) * kMiniSize, buf, kMiniSize, got);
      if (FAILED(hr)) return hr;
      // Writing to the root's data makes changed blocks like those of a large stream, so the mini
      // stream is placed below by the same code.
      hr = Write(Root->Data, uint64_t(ch[k]) * kMiniSize, buf, kMiniSize);
      if (FAILED(hr)) return hr;
    }
  }
  if (Root->Data.Size < uint64_t(FMiniCount) * kMiniSize) {
    HRESULT hr = SetSize(Root->Data, uint64_t(FMiniCount) * kMiniSize);
    if (FAILED(hr)) return hr;
  }
  // What the commit will take: the changed and new blocks, a directory
  // sector, a FAT sector, and a mini FAT sector when small streams changed.
  uint64_t need = 2;
  bool small = false;
  auto blocksToPlace = [&](const TStreamData& D) {
    uint64_t blocks = (D.Size + FSS - 1) / FSS;
    // Blocks that have a committed sector of their own; a small stream has none, so it counts in
    // full.
    uint64_t kept = std::min<uint64_t>({D.Mini ? 0 : (D.BaseSize + FSS - 1) / FSS, D.Chain.size(), blocks});
    uint64_t changed = 0;
    // Counting stops at a region's worth, since FNeed is capped there anyway.
    for (auto it = D.Dirty.begin(); it != D.Dirty.end() && it->first < kept && changed < FEps; ++it) ++changed;
    return changed + (blocks - kept);
  };
  for (TNode* n : streams) {
    if (!n->Data.Modified) continue;
    if (n->Data.Size < kCutoff) small = true;
    else need += blocksToPlace(n->Data);
  }
  if (Root->Data.Modified) need += blocksToPlace(Root->Data);
  // The home region's FAT sector listed past the header: the DIFAT sectors up to its own move too.
  if (FHome >= kHeaderDifat) need += 1 + (FHome - kHeaderDifat) / (FEps - 1);
  // A large commit is placed a region's worth at a time.
  FNeed = static_cast<uint32_t>(std::min<uint64_t>(need + small, FEps));
  // Large streams: changed blocks to new sectors.
  for (TNode* n : streams) {
    TStreamData& d = n->Data;
    if (!d.Modified || d.Size < kCutoff) continue;
    auto& ch = newChain[n];
    newMini[n] = false;
    // A copy is changed, so the committed chain survives if the commit fails. A small stream
    // starts empty, because its chain numbers mini sectors.
    if (!d.Mini) ch = d.Chain;
    Place(d, ch, d.Mini ? 0 : static_cast<uint32_t>((d.BaseSize + FSS - 1) / FSS), placed[n]);
  }
  // The sectors of destroyed elements. FDropped itself is emptied only when the new tables come
  // into force, so a failed commit leaves them for the next one.
  for (uint32_t s : FDropped) Forget(s);
  // The mini stream comes after the small streams were written into it, when its changed blocks
  // are known.
  std::vector<uint32_t> rootChain = Root->Data.Chain;
  if (Root->Data.Modified)
    Place(Root->Data, rootChain, static_cast<uint32_t>((Root->Data.BaseSize + FSS - 1) / FSS), placed[Root.get()]);
  // The chain or kind a stream will have after this commit: the new one if it was modified, else
  // the committed one. The directory and the mini FAT must use these and not the node's own
  // fields, which still show the old state.
  auto chainOf = [&](TNode* n) -> const std::vector<uint32_t>& {
    if (n == Root.get()) return rootChain;
    auto it = newChain.find(n);
    return it != newChain.end() ? it->second : n->Data.Chain;
  };
  auto isMini = [&](TNode* n) {
    auto it = newMini.find(n);
    return it != newMini.end() ? it->second : n->Data.Mini;
  };

  // The directory: every element keeps its slot; new ones take free slots.
  // Unless elements came or went, only the entries of changed ones are
  // written anew over the last commit's image.
  std::vector<TNode*> all;
  bool full = FReshaped;
  if (full) {
    std::vector<TNode*> stack{Root.get()};
    while (!stack.empty()) {
      TNode* n = stack.back();
      stack.pop_back();
      all.push_back(n);
      for (auto& c : n->Children) stack.push_back(c.get());
    }
  }
  uint32_t perSector = FSS / kEntrySize;
  if (FReshaped) {
    // Slot 0 is the root's, so it is taken from the start.
    std::vector<uint8_t> taken(1, 1);
    Root->Sid = 0;
    // Elements that have a slot claim it first and new ones fill the gaps after; doing both in one
    // pass could give a new element a slot that a later one already owns. An element that finds
    // its slot taken counts as new.
    for (TNode* n : all) {
      if (n == Root.get() || n->Sid == NOSTREAM) continue;
      if (n->Sid >= taken.size()) taken.resize(n->Sid + 1, 0);
      if (taken[n->Sid]) n->Sid = NOSTREAM;
      else taken[n->Sid] = 1;
    }
    uint32_t free = 0;
    for (TNode* n : all)
      if (n->Sid == NOSTREAM) {
        while (free < taken.size() && taken[free]) ++free;
        if (free == taken.size()) taken.push_back(0);
        taken[free] = 1;
        n->Sid = free;
      }
    // Rounded up to whole sectors: 5 elements at 4 to a sector make 8 slots.
    size_t slots = (taken.size() + perSector - 1) / perSector * perSector;
    FLeft.assign(slots, NOSTREAM);
    FRight.assign(slots, NOSTREAM);
    FChild.assign(slots, NOSTREAM);
    FColor.assign(slots, 1);
    for (TNode* n : all) {
      if (!n->IsStorage()) continue;
      std::vector<TNode*> sorted;
      for (auto& c : n->Children) sorted.push_back(c.get());
      std::sort(sorted.begin(), sorted.end(), [](TNode* a, TNode* b) { return CompareNames(a->Name, b->Name) < 0; });
      // The depth of the last level: 4 children give 2, and that level is not full, so its one
      // node is red. 3 children give depth 1 and fill it (3 + 1 = 2^2), so all are black.
      int depth = -1;
      for (size_t k = sorted.size(); k > 0; k /= 2) ++depth;
      bool complete = sorted.size() + 1 == (size_t(1) << (depth + 1));
      BuildTree(sorted, 0, sorted.size(), 0, complete ? -1 : depth, FLeft, FRight, FColor, FChild[n->Sid]);
    }
  }
  const auto &left = FLeft, &right = FRight, &child = FChild;
  const auto& color = FColor;
  size_t slots = FLeft.size();
  auto dirSectors = static_cast<uint32_t>(slots / perSector);
  // A full rebuild starts from zeros. Otherwise it is a copy of the last image, so untouched
  // sectors compare equal below and stay where they are.
  FKeep.push_back(full ? std::make_unique<std::vector<uint8_t>>(slots * kEntrySize, 0)
                       : std::make_unique<std::vector<uint8_t>>(FDirImage));
  std::vector<uint8_t>& dir = *FKeep.back();
  if (full) {
    // Slots that no element uses keep type 0 and must still have NOSTREAM in their three links, as
    // 0 would name the root.
    for (size_t s = 0; s < slots; ++s) {
      uint8_t* e = dir.data() + s * kEntrySize;
      Put32(e + 68, NOSTREAM);
      Put32(e + 72, NOSTREAM);
      Put32(e + 76, NOSTREAM);
    }
  } else {
    // The root is written anew each time, since the mini stream's start and size are in its entry.
    // Streams in newChain follow because their start or size may have changed.
    all.push_back(Root.get());
    for (auto& [n, ch] : newChain) all.push_back(n);
    for (auto& n : FEntryChanged)
      if (!n->Dead && !newChain.count(n.get()) && n != Root) all.push_back(n.get());
  }
  for (TNode* n : all) {
    uint8_t* e = dir.data() + size_t(n->Sid) * kEntrySize;
    if (!full) {
      // Cleared first, so that fields the code below does not set for this type read as 0.
      std::memset(e, 0, kEntrySize);
      Put32(e + 68, NOSTREAM);
      Put32(e + 72, NOSTREAM);
      Put32(e + 76, NOSTREAM);
    }
    bool root = n == Root.get();
    // The root's node has no name of its own; the entry gets this fixed one, and Load does not
    // read it back.
    WideString name = root ? WideString(u"Root Entry") : n->Name;
    for (size_t i = 0; i < name.size(); ++i) Put16(e + 2 * i, name[i]);
    // In bytes and with the terminator: the root's 10 letters give 22.
    Put16(e + 64, static_cast<uint16_t>((name.size() + 1) * 2));
    e[66] = n->Type;
    e[67] = root ? 1 : color[n->Sid];
    // The root has no siblings, so its two links stay NOSTREAM.
    if (!root) {
      Put32(e + 68, left[n->Sid]);
      Put32(e + 72, right[n->Sid]);
    }
    if (n->IsStorage()) {
      Put32(e + 76, child[n->Sid]);
      std::memcpy(e + 80, &n->Clsid, 16);
      Put32(e + 100, n->CTime.dwLowDateTime);
      Put32(e + 104, n->CTime.dwHighDateTime);
      Put32(e + 108, n->MTime.dwLowDateTime);
      Put32(e + 112, n->MTime.dwHighDateTime);
    }
    Put32(e + 96, n->StateBits);
    if (root || n->Type == otStream) {
      const auto& ch = chainOf(n);
      uint64_t size = n->Data.Size;
      // An empty stream has no first sector; ENDOFCHAIN lets the loader's chain walk end at once.
      Put32(e + 116, size > 0 && !ch.empty() ? ch[0] : ENDOFCHAIN);
      Put64(e + 120, size);
    }
  }
  std::vector<uint32_t> dirChain = FDirChain;
  for (size_t i = dirSectors; i < dirChain.size(); ++i) Forget(dirChain[i]);
  if (dirChain.size() > dirSectors) dirChain.resize(dirSectors);
  for (uint32_t i = 0; i < dirSectors; ++i) {
    const uint8_t* img = dir.data() + size_t(i) * FSS;
    // A sector is written only if its bytes changed or it is new. A changed one moves to a new
    // sector and leaves the old one as the last header knows it.
    if (i < dirChain.size() && size_t(i + 1) * FSS <= FDirImage.size() &&
        std::memcmp(img, FDirImage.data() + size_t(i) * FSS, FSS) == 0)
      continue;
    uint32_t s = Alloc();
    if (i < dirChain.size()) {
      Forget(dirChain[i]);
      dirChain[i] = s;
    } else {
      dirChain.push_back(s);
    }
    FWrites.emplace_back(s, img);
  }

  // The mini FAT, made anew when small streams changed.
  std::vector<uint32_t> miniFat, miniFatChain = FMiniFatChain;
  if (miniChanged) {
    // Rounded up to whole sectors; entries beyond the mini stream stay FREESECT.
    miniFat.assign(size_t((FMiniCount + FEps - 1) / FEps) * FEps, FREESECT);
    for (TNode* n : everyStream) {
      // Small streams only, by their state after this commit: one that just became large has left
      // the mini stream.
      if (!isMini(n) || n->Data.Size == 0) continue;
      const auto& ch = chainOf(n);
      for (size_t k = 0; k < ch.size(); ++k) miniFat[ch[k]] = k + 1 < ch.size() ? ch[k + 1] : ENDOFCHAIN;
    }
  }
  // 0 stands for no change here, so the lines below test miniChanged as well, or an unchanged mini
  // FAT would be released.
  uint32_t miniFatSectors = miniChanged ? static_cast<uint32_t>(miniFat.size() / FEps) : 0;
  for (size_t i = miniFatSectors; miniChanged && i < miniFatChain.size(); ++i) Forget(miniFatChain[i]);
  if (miniChanged && miniFatChain.size() > miniFatSectors) miniFatChain.resize(miniFatSectors);
  FKeep.push_back(std::make_unique<std::vector<uint8_t>>(miniFat.size() * 4));
  std::vector<uint8_t>& miniFatBytes = *FKeep.back();
  PutTable(miniFatBytes.data(), miniFat.data(), miniFat.size());
  for (uint32_t i = 0; i < miniFatSectors; ++i) {
    // As with the directory, equal sectors stay in place.
    if (i < miniFatChain.size() && size_t(i + 1) * FEps <= FMiniFatImage.size() &&
        std::equal(miniFat.begin() + size_t(i) * FEps, miniFat.begin() + size_t(i + 1) * FEps,
                   FMiniFatImage.begin() + size_t(i) * FEps))
      continue;
    uint32_t s = Alloc();
    if (i < miniFatChain.size()) {
      Forget(miniFatChain[i]);
      miniFatChain[i] = s;
    } else {
      miniFatChain.push_back(s);
    }
    FWrites.emplace_back(s, miniFatBytes.data() + size_t(i) * FSS);
  }

  // The FAT and the DIFAT, changed from the last commit's entry by entry (in
  // place, undone if the commit fails): a changed table sector moves, which
  // changes the table again; this ends because each sector moves at most once.
  // Each chain with the one it replaces and the places that got new sectors,
  // where known: only links that differ are set.
  struct TRelink {
    const std::vector<uint32_t>* New;
    const std::vector<uint32_t>* Old;
    const std::vector<uint32_t>* Placed;
  };
  static const std::vector<uint32_t> kNone;
  // The directory and mini FAT chains come without a list of moved places, so their links are
  // compared one by one.
  std::vector<TRelink> chains{{&dirChain, &FDirChain, nullptr}, {&miniFatChain, &FMiniFatChain, nullptr}};
  if (Root->Data.Modified) chains.push_back({&rootChain, &Root->Data.Chain, &placed[Root.get()]});
  // Chains of small streams were linked in the mini FAT above. A stream that was small before has
  // no old chain in this FAT, so it is compared with an empty one.
  for (auto& [n, ch] : newChain)
    if (!newMini[n] && n->Data.Size > 0) chains.push_back({&ch, n->Data.Mini ? &kNone : &n->Data.Chain, &placed[n]});
  std::vector<uint32_t> fatLoc = FFatLoc, difatLoc = FDifatLoc;
  std::vector<uint8_t> fatMoved(fatLoc.size(), 0), difatMoved(difatLoc.size(), 0), swept;
  std::vector<uint32_t> difat = FDifatImage, movedFat;
  bool difatStale = false;  // a FAT sector it lists or one of its own sectors moved
  // Table sectors to mark as such once the FAT covers them.
  std::vector<std::pair<uint32_t, uint32_t>> marks;
  if (!FMarked) {
    // A loaded file's marks are checked once.
    for (uint32_t l : fatLoc) marks.emplace_back(l, FATSECT);
    for (uint32_t l : difatLoc) marks.emplace_back(l, DIFSECT);
  }
  FFatDirty.resize(fatLoc.size(), 0);  // all clear since the last commit
  size_t freed = 0, sweptTo = 0, movedTo = 0;
  bool linked = false;
  // Each round can cause work for the next: a new place for a table sector needs a mark in the
  // FAT, that mark may dirty another FAT sector, which must move too, and taking a sector may make
  // the file and with it the FAT longer.
  for (;;) {
    uint32_t before = FFileSectors;
    // Table sizes are worked out again after each addition, because the sectors just taken may
    // have grown the file.
    for (;;) {
      size_t nFat = std::max<size_t>((size_t(FFileSectors) + FEps - 1) / FEps, fatLoc.size());
      // Rounded up over the FAT sectors that do not fit the header: with 512-byte sectors, 14000
      // sectors need 110 FAT sectors, one more than 109, and so 1 DIFAT sector.
      size_t nDifat = nFat > kHeaderDifat ? (nFat - kHeaderDifat + FEps - 2) / (FEps - 1) : 0;
      if (fatLoc.size() >= nFat && difatLoc.size() >= nDifat) break;
      while (fatLoc.size() < nFat) {
        difatStale |= fatLoc.size() >= kHeaderDifat;
        movedFat.push_back(static_cast<uint32_t>(fatLoc.size()));
        fatLoc.push_back(Alloc());
        fatMoved.push_back(1);
        marks.emplace_back(fatLoc.back(), FATSECT);
      }
      while (difatLoc.size() < nDifat) {
        difatStale = true;
        difatLoc.push_back(Alloc());
        difatMoved.push_back(1);
        marks.emplace_back(difatLoc.back(), DIFSECT);
      }
    }
    // SetFat indexes these by sector, so they have to cover newly added sectors before the links
    // are set.
    FFat.resize(fatLoc.size() * FEps, FREESECT);
    FFatDirty.resize(fatLoc.size(), 0);
    swept.resize(fatLoc.size(), 0);
    // Done once: the data chains are final by now, while the table loop goes on around them.
    if (!linked) {
      for (const TRelink& r : chains) {
        const auto &c = *r.New, &o = *r.Old;
        auto link = [&](size_t K) { SetFat(c[K], K + 1 < c.size() ? c[K + 1] : ENDOFCHAIN); };
        if (r.Placed) {
          // A block that moved, the one before it, and a new end.
          for (uint32_t k : *r.Placed) {
            link(k);
            if (k > 0) link(k - 1);
          }
          // A chain that only got shorter has no moved block, yet its last sector still points at
          // a released one.
          if (!c.empty() && c.size() < o.size()) link(c.size() - 1);
          continue;
        }
        for (size_t k = 0; k < c.size(); ++k) {
          bool last = k + 1 == c.size();
          // Skips an entry when its sector and its follower are both unchanged, an end in the same
          // place included.
          if (k < o.size() && o[k] == c[k] && (last ? k + 1 == o.size() : k + 1 < o.size() && o[k + 1] == c[k + 1]))
            continue;
          link(k);
        }
      }
      linked = true;
    }
    bool changed = !marks.empty();
    for (auto [sector, mark] : marks) SetFat(sector, mark);
    marks.clear();
    // A free sector's entry is marked free where its FAT sector is written
    // anyway; elsewhere it keeps its old value until then.  Nothing reaches
    // such a sector (the loader takes whatever no chain holds as free), and
    // so a commit does not rewrite a FAT sector for each place it frees.
    for (; sweptTo < FDirtyFat.size(); ++sweptTo) {
      uint32_t i = FDirtyFat[sweptTo];
      swept[i] = 1;
      uint32_t lo = i * FEps, hi = std::min<uint32_t>(lo + FEps, FFileSectors);
      for (uint32_t s = lo; s < hi; ++s)
        if (FFree[s]) SetFat(s, FREESECT);
      // Sectors released in earlier rounds were passed over while this FAT sector was not yet due
      // to be written.
      for (size_t k = 0; k < freed; ++k)
        if (FPendingFree[k] / FEps == i) SetFat(FPendingFree[k], FREESECT);
    }
    for (; freed < FPendingFree.size(); ++freed)
      if (swept[FPendingFree[freed] / FEps]) SetFat(FPendingFree[freed], FREESECT);
    // Each FAT sector changed so far gets a new place, once. The committed copy stays untouched
    // for as long as the old header may be the one read.
    for (; movedTo < FDirtyFat.size(); ++movedTo) {
      uint32_t i = FDirtyFat[movedTo];
      if (fatMoved[i]) continue;
      Forget(fatLoc[i]);
      fatLoc[i] = Alloc();
      fatMoved[i] = 1;
      // Locations below 109 are in the header, which is written anew in any case; from 109 on a
      // DIFAT sector lists them.
      difatStale |= i >= kHeaderDifat;
      movedFat.push_back(i);
      marks.emplace_back(fatLoc[i], FATSECT);
    }
    if (difatStale) {
      difat.assign(difatLoc.size() * FEps, FREESECT);
      // Each DIFAT sector holds FEps - 1 locations and, in its last entry, the sector of the next
      // one or ENDOFCHAIN.
      for (size_t j = 0; j < difatLoc.size(); ++j) {
        for (size_t k = 0; k + 1 < FEps; ++k) {
          size_t f = kHeaderDifat + j * (FEps - 1) + k;
          difat[j * FEps + k] = f < fatLoc.size() ? fatLoc[f] : FREESECT;
        }
        difat[j * FEps + FEps - 1] = j + 1 < difatLoc.size() ? difatLoc[j + 1] : ENDOFCHAIN;
      }
      difatStale = false;
    }
    // New sectors have difatMoved set, so the comparison is not reached for them and stays inside
    // the old image.
    for (size_t j = 0; j < difatLoc.size(); ++j) {
      if (difatMoved[j] ||
          std::equal(difat.begin() + j * FEps, difat.begin() + (j + 1) * FEps, FDifatImage.begin() + j * FEps))
        continue;
      Forget(difatLoc[j]);
      difatLoc[j] = Alloc();
      difatMoved[j] = 1;
      // The sector before it links to the old place, so the table has to be rebuilt in the next
      // round.
      difatStale = true;
      marks.emplace_back(difatLoc[j], DIFSECT);
    }
    // Finished only after a round that had no marks to set, left none, did not grow the file and
    // has gone through all released sectors and dirty FAT sectors.
    if (!changed && marks.empty() && FFileSectors == before && freed == FPendingFree.size() &&
        sweptTo == FDirtyFat.size())
      break;
  }
  // The bytes are made only now, because entries could still change up to the last round. movedFat
  // names each FAT sector once.
  FKeep.push_back(std::make_unique<std::vector<uint8_t>>(movedFat.size() * FSS));
  std::vector<uint8_t>& fatBytes = *FKeep.back();
  for (size_t at = 0; at < movedFat.size(); ++at) {
    uint32_t i = movedFat[at];
    uint8_t* p = fatBytes.data() + at * FSS;
    PutTable(p, FFat.data() + size_t(i) * FEps, FEps);
    FWrites.emplace_back(fatLoc[i], p);
  }
  FKeep.push_back(std::make_unique<std::vector<uint8_t>>(difat.size() * 4));
  std::vector<uint8_t>& difatBytes = *FKeep.back();
  PutTable(difatBytes.data(), difat.data(), difat.size());
  for (size_t j = 0; j < difatLoc.size(); ++j)
    if (difatMoved[j]) FWrites.emplace_back(difatLoc[j], difatBytes.data() + j * FSS);

  // New sectors, flush, the header in one write, flush.
  HRESULT hr = WriteAll();
  // The flush has to come before the header write: a header that reached the disk ahead of its
  // sectors would point at old content.
  if (SUCCEEDED(hr)) hr = Bytes->Flush();
  if (FAILED(hr)) return hr;
  uint8_t h[512] = {};
  std::memcpy(h, kSignature, 8);
  Put16(h + 24, 0x003E);
  Put16(h + 26, FMajor);
  Put16(h + 28, 0xFFFE);
  Put16(h + 30, static_cast<uint16_t>(FShift));
  Put16(h + 32, 6);
  // Version 3 files hold 0 here; version 4 files hold the number of directory sectors.
  Put32(h + 40, FMajor == 4 ? static_cast<uint32_t>(dirChain.size()) : 0);
  Put32(h + 44, static_cast<uint32_t>(fatLoc.size()));
  Put32(h + 48, dirChain[0]);
  Put32(h + 52, FTransaction + 1);
  Put32(h + 56, kCutoff);
  Put32(h + 60, miniFatChain.empty() ? ENDOFCHAIN : miniFatChain[0]);
  Put32(h + 64, static_cast<uint32_t>(miniFatChain.size()));
  Put32(h + 68, difatLoc.empty() ? ENDOFCHAIN : difatLoc[0]);
  Put32(h + 72, static_cast<uint32_t>(difatLoc.size()));
  // The first 109 FAT sectors, unused places marked free; later ones are found through the DIFAT.
  for (uint32_t i = 0; i < kHeaderDifat; ++i) Put32(h + 76 + 4 * i, i < fatLoc.size() ? fatLoc[i] : FREESECT);
  ULONG w = 0;
  // Set before the call, as a write that reports failure may still have reached the file. From
  // here on Commit must not roll back.
  FHeaderTried = true;
  hr = Bytes->WriteAt(0, h, 512, &w);
  if (SUCCEEDED(hr) && w != 512) hr = STG_E_WRITEFAULT;
  if (SUCCEEDED(hr)) hr = Bytes->Flush();

  // The new tables are in force.  Should the header write or its flush have
  // failed, the file holds the old header or the new one: later commits write
  // past what either reaches, and the next one writes a header again.
  ++FTransaction;
  FFatLoc = std::move(fatLoc);
  FDifatLoc = std::move(difatLoc);
  FDifatImage = std::move(difat);
  FDirChain = std::move(dirChain);
  // The old image goes into the FKeep buffer, which Commit clears. The swap has to come after
  // WriteAll, since FWrites points into this buffer.
  FDirImage.swap(dir);
  FMiniFatChain = std::move(miniFatChain);
  if (miniChanged) FMiniFatImage = std::move(miniFat);
  for (auto& [n, ch] : newChain) {
    n->Data.Chain = std::move(ch);
    n->Data.Mini = newMini[n];
  }
  Root->Data.Chain = std::move(rootChain);
  for (TNode* n : streams) {
    TStreamData& d = n->Data;
    if (!d.Modified) continue;
    // d.Mini already has its new value here. Large streams with few changed blocks keep them, so
    // that the next append need not read its last block back.
    if (d.Dirty.size() <= kCleanBlocks && !d.Mini) d.Clean = std::move(d.Dirty);
    else d.Clean.clear();
    d.Dirty.clear();
    // Size, BaseSize and Chain agree again, so the whole content counts as committed.
    d.BaseSize = d.Size;
    d.Modified = false;
  }
  FEntryChanged.clear();
  for (auto& n : FModified) n->Listed = false;
  FModified.clear();
  FMarked = true;
  FReshaped = false;
  FMiniDropped = false;
  Root->Data.Dirty.clear();
  Root->Data.BaseSize = Root->Data.Size;
  Root->Data.Modified = false;
  FDropped.clear();
  // FChanged stays set on this path, so the next Commit runs and writes another header even if
  // nothing was edited since.
  if (FAILED(hr)) {
    FHeld.insert(FHeld.end(), FPendingFree.begin(), FPendingFree.end());
    return hr;
  }
  // What the old commit held is free now.
  for (uint32_t s : FPendingFree) MarkFree(s);
  // This commit is on the disk whole, so sectors held back for the sake of older headers can be
  // used again.
  for (uint32_t s : FHeld) MarkFree(s);
  FHeld.clear();
  FChanged = false;
  return S_OK;
}

// Sends the collected sectors out in rising order, neighbours joined into one request. The header
// is not among them: DoCommit writes it after the flush.
HRESULT TDocFile::WriteAll() {
  if (FGrowFrom != NOSTREAM) {
    // The grown run goes to the file whole: zeros where nothing else is written.
    std::vector<uint8_t> taken(FFileSectors - FGrowFrom, 0);
    for (auto& w : FWrites)
      if (w.first >= FGrowFrom) taken[w.first - FGrowFrom] = 1;
    for (uint32_t s = FGrowFrom; s < FFileSectors; ++s)
      if (!taken[s - FGrowFrom]) FWrites.emplace_back(s, kZeros);
  }
  std::sort(FWrites.begin(), FWrites.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Short gaps of free sectors between two writes are written as zeros: the
  // file system writes the whole page anyway, and one write is cheaper than two.
  for (size_t i = 1, n = FWrites.size(); i < n; ++i) {
    uint32_t a = FWrites[i - 1].first + 1, b = FWrites[i].first;
    if (a == b || b - a >= FPage) continue;
    bool free = true;
    for (uint32_t s = a; s < b && free; ++s) free = FFree[s] != 0;
    if (free)
      for (uint32_t s = a; s < b; ++s) FWrites.emplace_back(s, kZeros);
  }
  // Sorted again, because the zero sectors were appended at the end and the joining below looks at
  // neighbours.
  std::sort(FWrites.begin(), FWrites.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint8_t> run;
  size_t i = 0;
  while (i < FWrites.size()) {
    size_t j = i + 1;
    while (j < FWrites.size() && FWrites[j].first == FWrites[j - 1].first + 1 && j - i < 2048) ++j;
    run.resize((j - i) * FSS);
    for (size_t k = i; k < j; ++k) std::memcpy(run.data() + (k - i) * FSS, FWrites[k].second, FSS);
    ULONG w = 0;
    HRESULT hr =
        Bytes->WriteAt((uint64_t(FWrites[i].first) + 1) * FSS, run.data(), static_cast<ULONG>(run.size()), &w);
    if (FAILED(hr)) return hr;
    // A short count without an error is a failure too; the header must not follow sectors that are
    // not there.
    if (w != run.size()) return STG_E_WRITEFAULT;
    i = j;
  }
  return S_OK;
}

// Gathers the committed sectors of the element and everything below it, then marks the nodes dead.
// Mini sectors are not listed: the next commit rebuilds their map from the streams still in the
// tree, and FMiniDropped makes it do so. The caller still has to take the node out of its parent's
// Children.
void TDocFile::Drop(TNode* N) {
  if (N->Type == otStream && !N->Data.Mini) FDropped.insert(FDropped.end(), N->Data.Chain.begin(), N->Data.Chain.end());
  if (N->Type == otStream && N->Data.Mini) FMiniDropped = true;
  for (auto& c : N->Children) Drop(c.get());
  N->Kill();
  Reshaped();
}

// An empty file: header, one directory sector, one FAT sector.
HRESULT TDocFile::CreateNew(uint16_t Major) {
  FMajor = Major;
  FShift = Major == 4 ? 12 : 9;
  FSS = 1u << FShift;
  FEps = FSS / 4;
  FPage = std::max<uint32_t>(4096 / FSS, 1);
  Root = std::make_shared<TNode>();
  Root->Type = otRoot;
  Root->Sid = 0;
  FFat.clear();
  FFatLoc.clear();
  FDifatLoc.clear();
  FDifatImage.clear();
  FDirChain.clear();
  FDirImage.clear();
  FMiniFatChain.clear();
  FMiniFatImage.clear();
  FFree.clear();
  FFreeIn.clear();
  FLongest.clear();
  FPageFree.clear();
  Fresh();
  FFileSectors = 0;
  FMiniCount = 0;
  FTransaction = 0;
  // Leaves room for the header alone; the first commit adds the sectors.
  HRESULT hr = Bytes->SetSize(FSS);
  if (FAILED(hr)) return hr;
  // The header fills 512 bytes, so the rest of a 4096-byte first sector has to be zeroed here.
  if (FSS > 512) {
    ULONG w = 0;
    hr = Bytes->WriteAt(0, kZeros, FSS, &w);
    if (FAILED(hr)) return hr;
  }
  // Without it Commit would return at once. For 512-byte sectors the first commit grows the file
  // by 128, puts the directory into sector 0 and the FAT into sector 1, and leaves 129 * 512 =
  // 66048 bytes.
  FChanged = true;
  return Commit();
}

// Reads the header, the tables and the directory, and follows every chain
// once: nothing that a later read or commit relies on is left unchecked.
HRESULT TDocFile::Load() {
  STATSTG st;
  HRESULT hr = Bytes->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  uint64_t fileSize = st.cbSize;
  uint8_t h[512];
  ULONG got = 0;
  // Too short or without the signature means another kind of file and gives
  // STG_E_FILEALREADYEXISTS; STG_E_DOCFILECORRUPT is for files that have the signature but do not
  // hold together.
  if (fileSize < 512) return STG_E_FILEALREADYEXISTS;
  hr = Bytes->ReadAt(0, h, 512, &got);
  if (FAILED(hr)) return hr;
  if (got != 512 || std::memcmp(h, kSignature, 8) != 0) return STG_E_FILEALREADYEXISTS;
  uint16_t major = Get16(h + 26), shift = Get16(h + 30);
  if (Get16(h + 28) != 0xFFFE || Get16(h + 32) != 6 || Get32(h + 56) != kCutoff) return STG_E_DOCFILECORRUPT;
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return STG_E_DOCFILECORRUPT;
  FMajor = major;
  FShift = shift;
  FSS = 1u << shift;
  FEps = FSS / 4;
  FPage = std::max<uint32_t>(4096 / FSS, 1);
  if (fileSize < FSS) return STG_E_DOCFILECORRUPT;
  // Rounded up, so a partial last sector counts: 1100 bytes of 512-byte sectors give 2, the second
  // with 76 bytes in the file, and ReadSectors supplies the rest as zeros.
  uint64_t sectors = (fileSize - FSS + FSS - 1) / FSS;
  if (sectors > MAXREGSECT) return STG_E_DOCFILETOOLARGE;
  FFileSectors = static_cast<uint32_t>(sectors);
  FTransaction = Get32(h + 52);
  std::vector<uint8_t> used(FFileSectors, 0);
  // Gives a sector to one owner. A second claim fails, so chains cannot cross or run in circles,
  // and the walks below end after at most FFileSectors steps.
  auto claim = [&](uint32_t s) {
    if (s >= FFileSectors || used[s]) return false;
    used[s] = 1;
    return true;
  };

  // The DIFAT and the FAT.
  uint32_t nFat = Get32(h + 44), nDifat = Get32(h + 72);
  // Checked before the tables are sized by these counts, so a damaged header cannot ask for more
  // memory than the file could justify.
  if (nFat > FFileSectors || nDifat > FFileSectors) return STG_E_DOCFILECORRUPT;
  FFatLoc.clear();
  FDifatLoc.clear();
  for (uint32_t i = 0; i < kHeaderDifat && FFatLoc.size() < nFat; ++i) FFatLoc.push_back(Get32(h + 76 + 4 * i));
  std::vector<uint8_t> buf(FSS);
  uint32_t next = Get32(h + 68);
  // Files with more than 109 FAT sectors go on here: each DIFAT sector lists FEps - 1 locations,
  // and its last entry names the next.
  while (FFatLoc.size() < nFat) {
    if (FDifatLoc.size() >= nDifat || !claim(next)) return STG_E_DOCFILECORRUPT;
    FDifatLoc.push_back(next);
    hr = ReadSectors(next, 1, buf.data());
    if (FAILED(hr)) return hr;
    for (uint32_t k = 0; k + 1 < FEps && FFatLoc.size() < nFat; ++k) FFatLoc.push_back(Get32(buf.data() + 4 * k));
    next = Get32(buf.data() + 4 * (FEps - 1));
  }
  // Kept as the file has it, because the next commit compares against it to leave unchanged DIFAT
  // sectors in place.
  FDifatImage.assign(FDifatLoc.size() * FEps, FREESECT);
  for (size_t j = 0; j < FDifatLoc.size(); ++j) {
    hr = ReadSectors(FDifatLoc[j], 1, buf.data());
    if (FAILED(hr)) return hr;
    for (uint32_t k = 0; k < FEps; ++k) FDifatImage[j * FEps + k] = Get32(buf.data() + 4 * k);
  }
  FFat.assign(size_t(nFat) * FEps, FREESECT);
  std::vector<uint8_t> fatBytes(size_t(nFat) * FSS);
  for (uint32_t i = 0; i < nFat; ++i) {
    if (!claim(FFatLoc[i])) return STG_E_DOCFILECORRUPT;
    hr = ReadSectors(FFatLoc[i], 1, fatBytes.data() + size_t(i) * FSS);
    if (FAILED(hr)) return hr;
  }
  for (size_t i = 0; i < FFat.size(); ++i) FFat[i] = Get32(fatBytes.data() + 4 * i);
  // A chain: every sector inside the file, in no other chain, ending in ENDOFCHAIN.
  auto follow = [&](uint32_t Start, uint64_t MinSectors, std::vector<uint32_t>& Out) {
    Out.clear();
    uint32_t s = Start;
    while (s != ENDOFCHAIN) {
      // The FAT may cover fewer sectors than the file has, hence the test against its size besides
      // the one in claim.
      if (s > MAXREGSECT || s >= FFat.size() || !claim(s)) return false;
      Out.push_back(s);
      s = FFat[s];
    }
    // A chain longer than needed is accepted; Place releases the surplus when the stream is next
    // rewritten.
    return Out.size() >= MinSectors;
  };

  // The directory.
  if (!follow(Get32(h + 48), 1, FDirChain)) return STG_E_DOCFILECORRUPT;
  FDirImage.assign(FDirChain.size() * size_t(FSS), 0);
  for (size_t i = 0; i < FDirChain.size(); ++i) {
    hr = ReadSectors(FDirChain[i], 1, FDirImage.data() + i * FSS);
    if (FAILED(hr)) return hr;
  }
  uint32_t entries = static_cast<uint32_t>(FDirImage.size() / kEntrySize);
  auto entry = [&](uint32_t Sid) { return FDirImage.data() + size_t(Sid) * kEntrySize; };
  // In version 3 the upper half of the size field is ignored.
  auto sizeOf = [&](const uint8_t* e) { return FMajor == 3 ? uint64_t(Get32(e + 120)) : Get64(e + 120); };
  const uint8_t* re = entry(0);
  if (re[66] != otRoot) return STG_E_DOCFILECORRUPT;

  // The mini stream and the mini FAT.
  Root = std::make_shared<TNode>();
  Root->Type = otRoot;
  Root->Sid = 0;
  Root->Clsid = *reinterpret_cast<const GUID*>(re + 80);
  Root->StateBits = Get32(re + 96);
  Root->MTime = {Get32(re + 108), Get32(re + 112)};
  uint64_t miniBytes = sizeOf(re);
  // A size within the file also keeps the rounding up below from overflowing.
  if (miniBytes > uint64_t(FFileSectors) * FSS) return STG_E_DOCFILECORRUPT;
  if (miniBytes > 0) {
    if (!follow(Get32(re + 116), (miniBytes + FSS - 1) / FSS, Root->Data.Chain)) return STG_E_DOCFILECORRUPT;
  }
  Root->Data.Size = Root->Data.BaseSize = miniBytes;
  // A partial mini sector at the end is not counted, so no chain may use it.
  FMiniCount = static_cast<uint32_t>(miniBytes / kMiniSize);
  uint32_t firstMiniFat = Get32(h + 60), nMiniFat = Get32(h + 64);
  if (nMiniFat > FFileSectors) return STG_E_DOCFILECORRUPT;
  // A count of 0 together with a regular start sector is read as no mini FAT, not refused.
  if (nMiniFat == 0 && firstMiniFat != ENDOFCHAIN && firstMiniFat <= MAXREGSECT) firstMiniFat = ENDOFCHAIN;
  if (!follow(firstMiniFat, nMiniFat, FMiniFatChain)) return STG_E_DOCFILECORRUPT;
  FMiniFatImage.assign(FMiniFatChain.size() * size_t(FEps), FREESECT);
  for (size_t i = 0; i < FMiniFatChain.size(); ++i) {
    hr = ReadSectors(FMiniFatChain[i], 1, buf.data());
    if (FAILED(hr)) return hr;
    for (uint32_t k = 0; k < FEps; ++k) FMiniFatImage[i * FEps + k] = Get32(buf.data() + 4 * k);
  }
  std::vector<uint8_t> miniUsed(FMiniCount, 0);
  // The same walk over mini sectors: inside the mini stream, covered by the mini FAT, and in one
  // stream only.
  auto followMini = [&](uint32_t Start, uint64_t MinSectors, std::vector<uint32_t>& Out) {
    Out.clear();
    uint32_t s = Start;
    while (s != ENDOFCHAIN) {
      if (s >= FMiniCount || s >= FMiniFatImage.size() || miniUsed[s]) return false;
      miniUsed[s] = 1;
      Out.push_back(s);
      s = FMiniFatImage[s];
    }
    return Out.size() >= MinSectors;
  };

  // The tree: each slot reached once, from its storage's sibling tree only.
  std::vector<uint8_t> seen(entries, 0);
  seen[0] = 1;
  // Storages wait on a list instead of being read by recursion, so deep nesting does not use up
  // the call stack.
  std::vector<std::pair<TNode*, uint32_t>> storages{{Root.get(), Get32(re + 76)}};
  while (!storages.empty()) {
    auto [parent, top] = storages.back();
    storages.pop_back();
    std::vector<uint32_t> todo;
    if (top != NOSTREAM) todo.push_back(top);
    while (!todo.empty()) {
      uint32_t sid = todo.back();
      todo.pop_back();
      // A slot met twice would mean a loop or an element in two places.
      if (sid >= entries || seen[sid]) return STG_E_DOCFILECORRUPT;
      seen[sid] = 1;
      const uint8_t* e = entry(sid);
      if (e[66] != otStorage && e[66] != otStream) return STG_E_DOCFILECORRUPT;
      uint16_t nameLen = Get16(e + 64);
      // The length is in bytes with the terminator: even, from 2 to 64. A value of 10 gives 4
      // letters.
      if (nameLen > 64 || nameLen < 2 || nameLen % 2) return STG_E_DOCFILECORRUPT;
      auto n = std::make_shared<TNode>();
      for (uint32_t k = 0; k + 1 < nameLen / 2u; ++k) {
        char16_t c = Get16(e + 2 * k);
        if (!c) break;
        n->Name.push_back(c);
      }
      // Elements are found by name, so the second of two equal names could not be reached.
      if (parent->Find(n->Name)) return STG_E_DOCFILECORRUPT;
      n->Type = e[66];
      n->Sid = sid;
      n->Parent = parent;
      n->Clsid = *reinterpret_cast<const GUID*>(e + 80);
      n->StateBits = Get32(e + 96);
      n->CTime = {Get32(e + 100), Get32(e + 104)};
      n->MTime = {Get32(e + 108), Get32(e + 112)};
      if (n->Type == otStream) {
        uint64_t size = sizeOf(e);
        if (size > uint64_t(FFileSectors) * FSS) return STG_E_DOCFILECORRUPT;
        n->Data.Size = n->Data.BaseSize = size;
        // The size decides which table the start sector refers to: the FAT from kCutoff on, the
        // mini FAT below it.
        if (size >= kCutoff) {
          if (!follow(Get32(e + 116), (size + FSS - 1) / FSS, n->Data.Chain)) return STG_E_DOCFILECORRUPT;
        } else if (size > 0) {
          n->Data.Mini = true;
          if (!followMini(Get32(e + 116), (size + kMiniSize - 1) / kMiniSize, n->Data.Chain))
            return STG_E_DOCFILECORRUPT;
        } else {
          // No chain to follow; the stream starts out just as MakeElement creates one.
          n->Data.Mini = true;
        }
      } else {
        storages.emplace_back(n.get(), Get32(e + 76));
      }
      parent->Children.push_back(n);
      // The siblings are gathered whatever their order or colour in the file. Lookup goes through
      // Children, and the first commit builds the trees anew because Fresh sets FReshaped.
      for (uint32_t link : {Get32(e + 68), Get32(e + 72)})
        if (link != NOSTREAM) todo.push_back(link);
    }
  }

  // Free: whatever no chain or table holds, and nothing an older header may reach.
  FFree.assign(FFileSectors, 0);
  for (uint32_t s = 0; s < FFileSectors; ++s) FFree[s] = !used[s];
  // What the loaded header reaches is its own again, freed when a commit
  // lets go of it.
  std::erase_if(FHeld, [&](uint32_t s) { return s >= FFileSectors || used[s]; });
  // Sectors an older header may still reach stay taken even though no chain in the loaded file
  // holds them.
  for (uint32_t s : FHeld) FFree[s] = 0;
  Recount();
  Fresh();
  FChanged = false;
  return S_OK;
}

// Reads the last commit back from the file. In direct mode there is nothing to go back to, and it
// succeeds without doing anything. Objects open on the old tree die with it; the root object lives
// on, as it looks up the current Root at each call.
HRESULT TDocFile::Revert() {
  if (!Bytes) return STG_E_REVERTED;
  if (!Transacted) return S_OK;
  std::shared_ptr<TNode> old = Root;
  HRESULT hr = Load();
  // Load may fail before it has made a new tree. Root is then still the old one and is killed
  // below instead.
  if (old && old != Root) old->Kill();
  if (FAILED(hr)) {
    // The file changed under us: nothing of it can be trusted any more.
    if (Root) Root->Kill();
    Bytes = nullptr;
  }
  return hr;
}

// Ends the file when the root object goes: commit in direct mode, kill the tree so that stream and
// storage objects still open report STG_E_REVERTED, give up the bytes, then delete the file if
// asked. The bytes go before the deletion so that this reference no longer keeps the file open.
void TDocFile::RootReleased() {
  if (!Bytes) return;
  if (Writable && !Transacted) Commit();
  if (Root) Root->Kill();
  Bytes = nullptr;
  if (DeleteOnRelease && !FileName.empty()) DeleteFileW(FileName.c_str());
}

// ---- the interfaces ------------------------------------------------------------------

using TLock = std::lock_guard<std::recursive_mutex>;

// RootName stands in for the root's name, as its node has none. The receiver owns pwcsName. A
// storage reports size 0.
void FillStat(STATSTG* St, const TNode* N, DWORD Mode, DWORD Flags, const WideString& RootName) {
  *St = STATSTG{};
  if (!(Flags & STATFLAG_NONAME)) St->pwcsName = CopyName(N->Type == otRoot ? RootName : N->Name);
  St->type = N->Type == otStream ? STGTY_STREAM : STGTY_STORAGE;
  St->cbSize = N->Type == otStream ? N->Data.Size : 0;
  St->mtime = N->MTime;
  St->ctime = N->CTime;
  St->grfMode = Mode;
  St->clsid = N->Clsid;
  St->grfStateBits = N->StateBits;
}

// Walks a list taken when the enumeration was made, so elements added or removed later do not
// show. It owns the names in its list and hands out copies.
class TEnumStat : public TInterfacedImpl<IEnumSTATSTG> {
public:
  explicit TEnumStat(std::vector<STATSTG> Items) : FItems(std::move(Items)) {}
  ~TEnumStat() override {
    for (auto& s : FItems) CoTaskMemFree(s.pwcsName);
  }
  HRESULT Next(ULONG Count, STATSTG* Items, ULONG* Fetched) override {
    if (!Items) return STG_E_INVALIDPOINTER;
    ULONG n = 0;
    while (n < Count && FPos < FItems.size()) {
      Items[n] = FItems[FPos];
      // A fresh copy for each item, because both the caller and the destructor free theirs.
      Items[n].pwcsName = CopyName(FItems[FPos].pwcsName ? FItems[FPos].pwcsName : u"");
      ++n;
      ++FPos;
    }
    if (Fetched) *Fetched = n;
    // S_FALSE tells the caller that the list ended before Count items.
    return n == Count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG Count) override {
    size_t left = FItems.size() - FPos;
    // The step is cut to what is left, so FPos does not pass the end.
    FPos += std::min<size_t>(Count, left);
    return Count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FPos = 0;
    return S_OK;
  }
  // The copy has its own names and goes on from the same position.
  HRESULT Clone(IEnumSTATSTG** Copy) override {
    if (!Copy) return STG_E_INVALIDPOINTER;
    std::vector<STATSTG> items = FItems;
    for (auto& s : items) s.pwcsName = CopyName(s.pwcsName ? s.pwcsName : u"");
    auto* e = new TEnumStat(std::move(items));
    e->FPos = FPos;
    e->AddRef();
    *Copy = e;
    return S_OK;
  }

private:
  std::vector<STATSTG> FItems;
  size_t FPos = 0;
};

// An open stream: a position and a mode over a shared node. The bytes belong to the node, so a
// clone sees the writes at once while its position moves on its own.
class TStreamObj : public TInterfacedImpl<IStream> {
public:
  TStreamObj(std::shared_ptr<TDocFile> F, std::shared_ptr<TNode> N, DWORD Mode)
      : FFile(std::move(F)), FNode(std::move(N)), FMode(Mode) {
    ++FNode->OpenCount;
  }
  ~TStreamObj() override {
    TLock l(FFile->Lock);
    --FNode->OpenCount;
  }
  HRESULT Read(void* Buffer, ULONG Count, ULONG* Read) override {
    TLock l(FFile->Lock);
    if (Read) *Read = 0;
    if (!Buffer) return STG_E_INVALIDPOINTER;
    if (FNode->Dead) return STG_E_REVERTED;
    size_t done = 0;
    HRESULT hr = FFile->Read(FNode->Data, FPos, static_cast<uint8_t*>(Buffer), Count, done);
    // Moves by what was delivered, even when a later part of the read failed.
    FPos += done;
    if (Read) *Read = static_cast<ULONG>(done);
    return FAILED(hr) ? hr : S_OK;
  }
  HRESULT Write(const void* Buffer, ULONG Count, ULONG* Written) override {
    TLock l(FFile->Lock);
    if (Written) *Written = 0;
    if (!Buffer) return STG_E_INVALIDPOINTER;
    if (FNode->Dead) return STG_E_REVERTED;
    if (!WantsWrite(FMode)) return STG_E_ACCESSDENIED;
    HRESULT hr = FFile->Write(FNode->Data, FPos, static_cast<const uint8_t*>(Buffer), Count);
    if (FAILED(hr)) return hr;
    // Lists the node for the next commit. A write of no bytes changed nothing and must not do so.
    if (Count) FFile->Written(FNode);
    FPos += Count;
    if (Written) *Written = Count;
    return S_OK;
  }
  HRESULT Seek(int64_t Move, DWORD Origin, uint64_t* NewPosition) override {
    TLock l(FFile->Lock);
    if (FNode->Dead) return STG_E_REVERTED;
    // An unknown origin gives -1 and is refused with the same code as a negative result.
    int64_t base = Origin == STREAM_SEEK_SET   ? 0
                   : Origin == STREAM_SEEK_CUR ? static_cast<int64_t>(FPos)
                   : Origin == STREAM_SEEK_END ? static_cast<int64_t>(FNode->Data.Size)
                                               : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    int64_t p = base + Move;
    if (p < 0) return STG_E_INVALIDFUNCTION;
    // A position past the end is allowed: reading there gives nothing, and writing fills the gap
    // with zeros.
    FPos = static_cast<uint64_t>(p);
    if (NewPosition) *NewPosition = FPos;
    return S_OK;
  }
  HRESULT SetSize(uint64_t NewSize) override {
    TLock l(FFile->Lock);
    if (FNode->Dead) return STG_E_REVERTED;
    if (!WantsWrite(FMode)) return STG_E_ACCESSDENIED;
    HRESULT hr = FFile->SetSize(FNode->Data, NewSize);
    // The position stays where it is, even if it now lies past the end.
    if (SUCCEEDED(hr)) FFile->Written(FNode);
    return hr;
  }
  // Copies from the current position in pieces of 64 KiB. The lock is taken by each Read and not
  // held during the target's Write, so the target may belong to another file or to this one.
  HRESULT CopyTo(IStream* Target, uint64_t Count, uint64_t* Read, uint64_t* Written) override {
    if (!Target) return STG_E_INVALIDPOINTER;
    uint64_t r = 0, w = 0;
    std::vector<uint8_t> buf(65536);
    HRESULT hr = S_OK;
    while (r < Count) {
      ULONG got = 0;
      // The parameter hides the method's name, hence this->.
      hr = this->Read(buf.data(), static_cast<ULONG>(std::min<uint64_t>(buf.size(), Count - r)), &got);
      // No bytes means the end of the stream; ending before Count is not an error.
      if (FAILED(hr) || got == 0) break;
      r += got;
      ULONG put = 0;
      hr = Target->Write(buf.data(), got, &put);
      w += put;
      if (FAILED(hr)) break;
    }
    if (Read) *Read = r;
    if (Written) *Written = w;
    return FAILED(hr) ? hr : S_OK;
  }
  // In direct mode this commits the whole file and not just this stream. In transacted mode it
  // does nothing, as only the root's Commit writes.
  HRESULT Commit(DWORD) override {
    TLock l(FFile->Lock);
    if (FNode->Dead) return STG_E_REVERTED;
    return FFile->Transacted || !WantsWrite(FMode) ? S_OK : FFile->Commit();
  }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* St, DWORD Flags) override {
    TLock l(FFile->Lock);
    if (!St) return STG_E_INVALIDPOINTER;
    if (FNode->Dead) return STG_E_REVERTED;
    FillStat(St, FNode.get(), FMode, Flags, WideString());
    return S_OK;
  }
  HRESULT Clone(IStream** Copy) override {
    TLock l(FFile->Lock);
    if (!Copy) return STG_E_INVALIDPOINTER;
    if (FNode->Dead) return STG_E_REVERTED;
    auto* s = new TStreamObj(FFile, FNode, FMode);
    s->FPos = FPos;
    s->AddRef();
    *Copy = s;
    return S_OK;
  }

private:
  std::shared_ptr<TDocFile> FFile;
  std::shared_ptr<TNode> FNode;
  DWORD FMode;
  uint64_t FPos = 0;
};

// An open storage over a node of the shared tree. Edits through it change that tree at once, and
// nested storages have no transaction of their own: what they change is kept or dropped with the
// root.
class TStorageObj : public TInterfacedImpl<IStorage> {
public:
  // Node null: the root, which follows the file's current tree (a revert makes a new one).
  TStorageObj(std::shared_ptr<TDocFile> F, std::shared_ptr<TNode> N, DWORD Mode)
      : FFile(std::move(F)), FNode(std::move(N)), FMode(Mode) {
    if (FNode) ++FNode->OpenCount;
  }
  // The root object is the one without a node, and its end closes the file. The lock is let go
  // when the body ends, before the member FFile, whose release may destroy the mutex.
  ~TStorageObj() override {
    TLock l(FFile->Lock);
    if (FNode) --FNode->OpenCount;
    else FFile->RootReleased();
  }

  HRESULT CreateStream(const WideChar* Name, DWORD Mode, DWORD, DWORD, IStream** Stream) override {
    return Hand<TStreamObj>(Name, Mode, otStream, true, Stream);
  }
  HRESULT OpenStream(const WideChar* Name, void*, DWORD Mode, DWORD, IStream** Stream) override {
    return Hand<TStreamObj>(Name, Mode, otStream, false, Stream);
  }
  HRESULT CreateStorage(const WideChar* Name, DWORD Mode, DWORD, DWORD, IStorage** Storage) override {
    return Hand<TStorageObj>(Name, Mode, otStorage, true, Storage);
  }
  HRESULT OpenStorage(const WideChar* Name, IStorage*, DWORD Mode, SNB, DWORD, IStorage** Storage) override {
    return Hand<TStorageObj>(Name, Mode, otStorage, false, Storage);
  }
  // Copies the children into the target. The exclusions hold for this level; CopyElement copies
  // nested storages whole. The first failure ends the call, and what was copied before it stays in
  // the target.
  HRESULT CopyTo(DWORD ExcludeCount, const IID* Excluded, SNB ExcludeNames, IStorage* Target) override {
    if (!Target) return STG_E_INVALIDPOINTER;
    bool noStreams = false, noStorages = false;
    for (DWORD i = 0; Excluded && i < ExcludeCount; ++i) {
      if (Excluded[i] == IStream::Iid) noStreams = true;
      if (Excluded[i] == IStorage::Iid) noStorages = true;
    }
    // The names are gathered under the lock and copied after it is released, so the list stays
    // steady even if the target is in the same file. An element destroyed meanwhile ends the copy
    // with STG_E_FILENOTFOUND.
    std::vector<WideString> names;
    {
      TLock l(FFile->Lock);
      TNode* n = Node();
      if (n->Dead) return STG_E_REVERTED;
      for (auto& c : n->Children) {
        bool skip = (c->Type == otStream && noStreams) || (c->Type == otStorage && noStorages);
        // ExcludeNames is an array of names that ends with a null pointer.
        for (WideChar** p = ExcludeNames; p && *p && !skip; ++p)
          if (CompareNames(c->Name, *p) == 0) skip = true;
        if (!skip) names.push_back(c->Name);
      }
    }
    for (auto& nm : names) {
      HRESULT hr = CopyElement(nm, Target, nm);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT MoveElementTo(const WideChar* Name, IStorage* Target, const WideChar* NewName, DWORD Flags) override {
    if (!Name || !NewName || !Target) return STG_E_INVALIDPOINTER;
    HRESULT hr = CopyElement(Name, Target, NewName);
    if (FAILED(hr)) return hr;
    // A move is a copy followed by destroying the source, so the source remains if the copy fails.
    return Flags == STGMOVE_MOVE ? DestroyElement(Name) : S_OK;
  }
  HRESULT Commit(DWORD) override {
    TLock l(FFile->Lock);
    if (Node()->Dead) return STG_E_REVERTED;
    if (!WantsWrite(FMode)) return S_OK;
    // A nested storage in a transacted file reports success without writing; its changes wait for
    // the root's Commit.
    if (FNode && FFile->Transacted) return S_OK;
    return FFile->Commit();
  }
  HRESULT Revert() override {
    TLock l(FFile->Lock);
    // A nested storage has nothing of its own to take back; the root reloads the file.
    if (FNode) return FNode->Dead ? STG_E_REVERTED : S_OK;
    return FFile->Revert();
  }
  HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** Enum) override {
    TLock l(FFile->Lock);
    if (!Enum) return STG_E_INVALIDPOINTER;
    *Enum = nullptr;
    TNode* n = Node();
    if (n->Dead) return STG_E_REVERTED;
    std::vector<TNode*> sorted;
    for (auto& c : n->Children) sorted.push_back(c.get());
    // Sorted by CompareNames, the order the directory's sibling trees use, and not by the order of
    // creation.
    std::sort(sorted.begin(), sorted.end(), [](TNode* a, TNode* b) { return CompareNames(a->Name, b->Name) < 0; });
    std::vector<STATSTG> items;
    for (TNode* c : sorted) {
      STATSTG st;
      FillStat(&st, c, 0, STATFLAG_DEFAULT, WideString());
      items.push_back(st);
    }
    auto* e = new TEnumStat(std::move(items));
    e->AddRef();
    *Enum = e;
    return S_OK;
  }
  // Removes the element even when objects are open on it; they keep the node alive and then report
  // STG_E_REVERTED.
  HRESULT DestroyElement(const WideChar* Name) override {
    TLock l(FFile->Lock);
    WideString nm;
    HRESULT hr = CheckName(Name, nm);
    // A name that breaks the rules cannot belong to an element, so it counts as not found.
    if (FAILED(hr)) return hr == STG_E_INVALIDNAME ? STG_E_FILENOTFOUND : hr;
    TNode* n = Node();
    if (n->Dead) return STG_E_REVERTED;
    if (!WantsWrite(FMode) || !FFile->Writable) return STG_E_ACCESSDENIED;
    for (size_t i = 0; i < n->Children.size(); ++i)
      if (CompareNames(n->Children[i]->Name, nm) == 0) {
        // Drop has to come first: it reads the chains of the node, and erasing may release the
        // last reference to it.
        FFile->Drop(n->Children[i].get());
        n->Children.erase(n->Children.begin() + static_cast<ptrdiff_t>(i));
        return S_OK;
      }
    return STG_E_FILENOTFOUND;
  }
  HRESULT RenameElement(const WideChar* OldName, const WideChar* NewName) override {
    TLock l(FFile->Lock);
    WideString from, to;
    HRESULT hr = CheckName(OldName, from);
    if (FAILED(hr)) return hr == STG_E_INVALIDNAME ? STG_E_FILENOTFOUND : hr;
    hr = CheckName(NewName, to);
    if (FAILED(hr)) return hr;
    TNode* n = Node();
    if (n->Dead) return STG_E_REVERTED;
    if (!WantsWrite(FMode) || !FFile->Writable) return STG_E_ACCESSDENIED;
    auto e = n->Find(from);
    if (!e) return STG_E_FILENOTFOUND;
    auto other = n->Find(to);
    // Finding the element itself under the new name is fine: that is a change of case, such as
    // "data" to "Data".
    if (other && other != e) return STG_E_ACCESSDENIED;
    if (e->OpenCount > 0) return STG_E_ACCESSDENIED;
    e->Name = to;
    // The new name may sort elsewhere, so the sibling trees have to be rebuilt.
    FFile->Reshaped();
    return S_OK;
  }
  HRESULT SetElementTimes(const WideChar* Name, const FILETIME* Created, const FILETIME* Accessed,
                          const FILETIME* Modified) override {
    TLock l(FFile->Lock);
    TNode* n = Node();
    if (n->Dead) return STG_E_REVERTED;
    if (!WantsWrite(FMode) || !FFile->Writable) return STG_E_ACCESSDENIED;
    // A null Name means this storage itself.
    std::shared_ptr<TNode> target = NodePtr();
    if (Name) {
      WideString nm;
      HRESULT hr = CheckName(Name, nm);
      if (FAILED(hr)) return hr;
      target = n->Find(nm);
      if (!target) return STG_E_FILENOTFOUND;
    }
    // Only storages keep times. For a stream the call succeeds and changes nothing, and Accessed
    // is not stored for either.
    if (target->IsStorage()) {
      if (Created) target->CTime = *Created;
      if (Modified) target->MTime = *Modified;
      FFile->EntryChanged(target);
    }
    return S_OK;
  }
  HRESULT SetClass(const CLSID& Clsid) override {
    TLock l(FFile->Lock);
    TNode* n = Node();
    if (n->Dead) return STG_E_REVERTED;
    if (!WantsWrite(FMode) || !FFile->Writable) return STG_E_ACCESSDENIED;
    n->Clsid = Clsid;
    FFile->EntryChanged(NodePtr());
    return S_OK;
  }
  HRESULT SetStateBits(DWORD StateBits, DWORD Mask) override {
    TLock l(FFile->Lock);
    TNode* n = Node();
    if (n->Dead) return STG_E_REVERTED;
    if (!WantsWrite(FMode) || !FFile->Writable) return STG_E_ACCESSDENIED;
    // Bits outside Mask keep their value: 0x0F with mask 0x05 and new bits 0x04 gives 0x0A | 0x04
    // = 0x0E.
    n->StateBits = (n->StateBits & ~Mask) | (StateBits & Mask);
    FFile->EntryChanged(NodePtr());
    return S_OK;
  }
  HRESULT Stat(STATSTG* St, DWORD Flags) override {
    TLock l(FFile->Lock);
    if (!St) return STG_E_INVALIDPOINTER;
    TNode* n = Node();
    if (n->Dead) return STG_E_REVERTED;
    FillStat(St, n, FMode, Flags, FFile->FileName);
    return S_OK;
  }

private:
  // Looked up at each call, because a revert replaces Root and a stored pointer would stay with
  // the dead tree.
  TNode* Node() const { return FNode ? FNode.get() : FFile->Root.get(); }
  std::shared_ptr<TNode> NodePtr() const { return FNode ? FNode : FFile->Root; }

  // Makes or finds the element and hands out a new object over it.
  template <class Obj, class I>
  HRESULT Hand(const WideChar* Name, DWORD Mode, uint8_t Type, bool Make, I** Out) {
    TLock l(FFile->Lock);
    if (!Out) return STG_E_INVALIDPOINTER;
    *Out = nullptr;
    std::shared_ptr<TNode> n;
    HRESULT hr = Make ? MakeElement(Name, Mode, Type, n) : FindElement(Name, Mode, Type, n);
    if (FAILED(hr)) return hr;
    // The constructor raises the node's OpenCount, which makes the next attempt to open the same
    // element fail.
    auto* o = new Obj(FFile, n, Mode);
    o->AddRef();
    *Out = o;
    return S_OK;
  }

  // An element must be opened for exclusive use, and for writing only if both this storage and the
  // file allow writing.
  HRESULT CheckMode(DWORD Mode) const {
    if (!(Mode & STGM_SHARE_EXCLUSIVE) || (Mode & 0x70) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
    if ((Mode & 3) == 3) return STG_E_INVALIDFLAG;
    if (WantsWrite(Mode) && (!WantsWrite(FMode) || !FFile->Writable)) return STG_E_ACCESSDENIED;
    return S_OK;
  }
  // Adds an empty element. An existing one of the same name, whatever its type, is replaced if
  // STGM_CREATE is given and nothing has it open. The checks come first, so a refused call leaves
  // the tree as it was.
  HRESULT MakeElement(const WideChar* Name, DWORD Mode, uint8_t Type, std::shared_ptr<TNode>& Out) {
    WideString nm;
    HRESULT hr = CheckName(Name, nm);
    if (FAILED(hr)) return hr;
    TNode* n = Node();
    if (n->Dead) return STG_E_REVERTED;
    if (!WantsWrite(Mode)) return STG_E_INVALIDFLAG;
    hr = CheckMode(Mode);
    if (FAILED(hr)) return hr;
    auto old = n->Find(nm);
    if (old) {
      if (!(Mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      if (old->OpenCount > 0) return STG_E_ACCESSDENIED;
      FFile->Drop(old.get());
      n->Children.erase(std::find(n->Children.begin(), n->Children.end(), old));
    }
    Out = std::make_shared<TNode>();
    Out->Name = nm;
    Out->Type = Type;
    Out->Parent = n;
    // A new stream is empty and has no sectors, so it counts as small until it grows to kCutoff.
    Out->Data.Mini = true;
    if (Type == otStorage) Out->CTime = Out->MTime = NowFileTime();
    n->Children.push_back(Out);
    FFile->Reshaped();
    return S_OK;
  }
  HRESULT FindElement(const WideChar* Name, DWORD Mode, uint8_t Type, std::shared_ptr<TNode>& Out) {
    WideString nm;
    HRESULT hr = CheckName(Name, nm);
    if (FAILED(hr)) return hr == STG_E_INVALIDNAME ? STG_E_FILENOTFOUND : hr;
    TNode* n = Node();
    if (n->Dead) return STG_E_REVERTED;
    if (Mode & STGM_CREATE) return STG_E_INVALIDFLAG;
    hr = CheckMode(Mode);
    if (FAILED(hr)) return hr;
    Out = n->Find(nm);
    // An element of the other type counts as not found.
    if (!Out || Out->Type != Type) return STG_E_FILENOTFOUND;
    if (Out->OpenCount > 0) return STG_E_ACCESSDENIED;
    return S_OK;
  }
  // Copies one element, a storage with everything below it by way of CopyTo. The lock covers just
  // the lookup, and the reference in e keeps the node alive afterwards.
  HRESULT CopyElement(const WideString& Name, IStorage* Target, const WideString& NewName) {
    std::shared_ptr<TNode> e;
    {
      TLock l(FFile->Lock);
      TNode* n = Node();
      if (n->Dead) return STG_E_REVERTED;
      e = n->Find(Name);
      if (!e) return STG_E_FILENOTFOUND;
    }
    if (e->Type == otStream) {
      // Built directly and not through OpenStream, so an element that is already open can still be
      // copied.
      ComPtr<IStream> src(new TStreamObj(FFile, e, STGM_READ | STGM_SHARE_EXCLUSIVE));
      ComPtr<IStream> dst;
      HRESULT hr = Target->CreateStream(NewName.c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                        dst.Put());
      if (FAILED(hr)) return hr;
      // The largest count stands for the whole stream, as CopyTo stops at the end.
      return src->CopyTo(dst.Get(), ~0ull, nullptr, nullptr);
    }
    ComPtr<IStorage> src(new TStorageObj(FFile, e, STGM_READ | STGM_SHARE_EXCLUSIVE));
    ComPtr<IStorage> dst;
    HRESULT hr = Target->CreateStorage(NewName.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                       dst.Put());
    if (FAILED(hr)) return hr;
    dst->SetClass(e->Clsid);
    return src->CopyTo(0, nullptr, nullptr, dst.Get());
  }

  std::shared_ptr<TDocFile> FFile;
  std::shared_ptr<TNode> FNode;
  DWORD FMode;
};

// ---- byte arrays ---------------------------------------------------------------------

HRESULT ErrnoResult(int E, HRESULT Default) {
  switch (E) {
    case ENOSPC:
    case EDQUOT: return STG_E_MEDIUMFULL;
    case EACCES:
    case EPERM: return STG_E_ACCESSDENIED;
    case EROFS: return STG_E_DISKISWRITEPROTECTED;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    default: return Default;
  }
}

// Byte access to an open file. The object owns the handle and closes it at the end; the descriptor
// belongs to that handle and is not closed on its own.
class TFileLockBytes : public TInterfacedImpl<ILockBytes> {
public:
  TFileLockBytes(HANDLE H, WideString Name) : FHandle(H), FFd(HandleToFd(H)), FName(std::move(Name)) {}
  ~TFileLockBytes() override { CloseHandle(FHandle); }
  HRESULT ReadAt(uint64_t Offset, void* Buffer, ULONG Count, ULONG* Read) override {
    if (Read) *Read = 0;
    if (!Buffer) return STG_E_INVALIDPOINTER;
    size_t done = 0;
    // pread may deliver less than asked or be interrupted, so it is repeated until the count is
    // reached or the file ends. At the end the call succeeds with a short count, which ReadSectors
    // relies on.
    while (done < Count) {
      ssize_t n = ::pread(FFd, static_cast<uint8_t*>(Buffer) + done, Count - done, static_cast<off_t>(Offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoResult(errno, STG_E_READFAULT);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    if (Read) *Read = static_cast<ULONG>(done);
    return S_OK;
  }
  HRESULT WriteAt(uint64_t Offset, const void* Buffer, ULONG Count, ULONG* Written) override {
    if (Written) *Written = 0;
    if (!Buffer) return STG_E_INVALIDPOINTER;
    size_t done = 0;
    while (done < Count) {
      ssize_t n =
          ::pwrite(FFd, static_cast<const uint8_t*>(Buffer) + done, Count - done, static_cast<off_t>(Offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return ErrnoResult(errno, STG_E_WRITEFAULT);
      done += static_cast<size_t>(n);
    }
    if (Written) *Written = static_cast<ULONG>(done);
    return S_OK;
  }
  // Waits until the data is on the device. The order of a commit, sectors before header, holds
  // only because of this.
  HRESULT Flush() override { return ::fdatasync(FFd) == 0 ? S_OK : ErrnoResult(errno, STG_E_WRITEFAULT); }
  HRESULT SetSize(uint64_t NewSize) override {
    return ::ftruncate(FFd, static_cast<off_t>(NewSize)) == 0 ? S_OK : ErrnoResult(errno, STG_E_WRITEFAULT);
  }
  HRESULT LockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* St, DWORD Flags) override {
    if (!St) return STG_E_INVALIDPOINTER;
    struct stat s {};
    if (::fstat(FFd, &s) != 0) return STG_E_ACCESSDENIED;
    *St = STATSTG{};
    St->type = STGTY_LOCKBYTES;
    St->cbSize = static_cast<uint64_t>(s.st_size);
    St->mtime = UnixTimeToFileTime(s.st_mtim.tv_sec, s.st_mtim.tv_nsec);
    St->atime = UnixTimeToFileTime(s.st_atim.tv_sec, s.st_atim.tv_nsec);
    // POSIX st_ctim is the time of the last status change and not of creation, so the time of the
    // last write is given instead.
    St->ctime = St->mtime;
    if (!(Flags & STATFLAG_NONAME)) St->pwcsName = CopyName(FName);
    return S_OK;
  }

private:
  HANDLE FHandle;
  int FFd;
  WideString FName;
};

// Over a global memory block: the block grows as bytes are written past
// its end (by doubling, so appends stay cheap); the array's size is kept
// apart from the block's.
class TMemoryLockBytes : public TInterfacedImpl<ILockBytes> {
public:
  // A block that is passed in counts as filled to its full size, so an existing image can be
  // opened from it.
  TMemoryLockBytes(HGLOBAL AMem, bool ADeleteOnRelease)
      : Mem(AMem), Size(GlobalSize(AMem)), DeleteOnRelease(ADeleteOnRelease) {}
  ~TMemoryLockBytes() override {
    if (DeleteOnRelease) GlobalFree(Mem);
  }
  HGLOBAL Mem;
  uint64_t Size;
  bool DeleteOnRelease;
  // Guards Mem as well as Size, since growing may replace the handle.
  std::mutex Lock;

  // Makes the block at least Need bytes long; the caller holds Lock. A block of 1000 bytes asked
  // for 1001 tries 2000 first and then 1001. The block may move, so pointers from an earlier
  // GlobalLock are no longer good.
  HRESULT Grow(uint64_t Need) {
    if (Need > (1ull << 40)) return STG_E_MEDIUMFULL;
    if (Need <= GlobalSize(Mem)) return S_OK;
    uint64_t want = std::max<uint64_t>(Need, GlobalSize(Mem) * 2);
    HGLOBAL h = GlobalReAlloc(Mem, want, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!h) h = GlobalReAlloc(Mem, Need, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!h) return STG_E_INSUFFICIENTMEMORY;
    Mem = h;
    return S_OK;
  }
  HRESULT ReadAt(uint64_t Offset, void* Buffer, ULONG Count, ULONG* Read) override {
    std::lock_guard<std::mutex> l(Lock);
    if (Read) *Read = 0;
    if (!Buffer) return STG_E_INVALIDPOINTER;
    if (Offset >= Size) return S_OK;
    size_t n = std::min<uint64_t>(Count, Size - Offset);
    auto* p = static_cast<uint8_t*>(GlobalLock(Mem));
    if (!p) return STG_E_READFAULT;
    std::memcpy(Buffer, p + Offset, n);
    GlobalUnlock(Mem);
    if (Read) *Read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT WriteAt(uint64_t Offset, const void* Buffer, ULONG Count, ULONG* Written) override {
    std::lock_guard<std::mutex> l(Lock);
    if (Written) *Written = 0;
    if (!Buffer) return STG_E_INVALIDPOINTER;
    if (Count == 0) return S_OK;
    HRESULT hr = Grow(Offset + Count);
    if (FAILED(hr)) return hr;
    auto* p = static_cast<uint8_t*>(GlobalLock(Mem));
    if (!p) return STG_E_WRITEFAULT;
    std::memcpy(p + Offset, Buffer, Count);
    GlobalUnlock(Mem);
    Size = std::max<uint64_t>(Size, Offset + Count);
    if (Written) *Written = Count;
    return S_OK;
  }
  HRESULT Flush() override { return S_OK; }
  HRESULT SetSize(uint64_t NewSize) override {
    std::lock_guard<std::mutex> l(Lock);
    if (NewSize > Size) {
      HRESULT hr = Grow(NewSize);
      if (FAILED(hr)) return hr;
      if (auto* p = static_cast<uint8_t*>(GlobalLock(Mem))) {
        // Cleared by hand, because after an earlier cut the block still holds old bytes past Size.
        // Shrinking itself leaves the block as large as it was.
        std::memset(p + Size, 0, NewSize - Size);
        GlobalUnlock(Mem);
      }
    }
    Size = NewSize;
    return S_OK;
  }
  HRESULT LockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* St, DWORD) override {
    if (!St) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> l(Lock);
    *St = STATSTG{};
    St->type = STGTY_LOCKBYTES;
    St->cbSize = Size;
    return S_OK;
  }
};

// The root may be opened with any of the sharing modes, unlike the elements inside, which
// CheckMode wants exclusive.
HRESULT CheckOpenMode(DWORD Mode) {
  if ((Mode & 3) == 3 || (Mode & 0x70) > STGM_SHARE_DENY_NONE) return STG_E_INVALIDFLAG;
  if (Mode & STGM_CONVERT) return STG_E_INVALIDFLAG;
  return S_OK;
}

// The last step of the create and open functions: makes the file object, loads or creates its
// content and returns the root. If that fails no root object exists, so RootReleased does not run
// and DeleteOnRelease has no effect.
HRESULT MakeRoot(ILockBytes* Bytes, DWORD Mode, bool Create, const WideString& Name, bool DeleteOnRelease,
                 IStorage** Storage) {
  auto f = std::make_shared<TDocFile>();
  f->Bytes = Bytes;
  f->Writable = WantsWrite(Mode);
  f->Transacted = (Mode & STGM_TRANSACTED) != 0;
  f->FileName = Name;
  f->DeleteOnRelease = DeleteOnRelease;
  HRESULT hr;
  {
    TLock l(f->Lock);
    // New files are version 3, with 512-byte sectors.
    hr = Create ? f->CreateNew(3) : f->Load();
  }
  if (FAILED(hr)) {
    f->Bytes = nullptr;
    return hr;
  }
  // The null node is what makes this object the root.
  auto* s = new TStorageObj(f, nullptr, Mode);
  s->AddRef();
  *Storage = s;
  return S_OK;
}

// Opens the file with the sharing the mode asks for. STGM_CREATE goes before MustBeNew and empties
// an existing file.
HRESULT OpenFileBytes(const WideChar* Name, DWORD Mode, bool MustBeNew, ILockBytes** Bytes) {
  if (!Name || !Bytes) return STG_E_INVALIDPOINTER;
  *Bytes = nullptr;
  bool write = WantsWrite(Mode);
  DWORD access = GENERIC_READ | (write ? DWORD(GENERIC_WRITE) : 0u);
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // The storage modes say what others are denied and the file modes what they are allowed, so
  // denying write leaves read.
  switch (Mode & 0x70) {
    case STGM_SHARE_EXCLUSIVE: share = 0; break;
    case STGM_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
    case STGM_SHARE_DENY_READ: share = FILE_SHARE_WRITE; break;
    default: break;
  }
  DWORD disposition = (Mode & STGM_CREATE) ? DWORD(CREATE_ALWAYS) : MustBeNew ? DWORD(CREATE_NEW) : DWORD(OPEN_EXISTING);
  // A second writer must not touch what the first has not committed: take
  // the writer lock before the file is emptied.
  HANDLE h = CreateFileW(Name, access, share, nullptr, disposition == CREATE_ALWAYS ? OPEN_ALWAYS : disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND: return STG_E_FILENOTFOUND;
      case ERROR_PATH_NOT_FOUND: return STG_E_PATHNOTFOUND;
      case ERROR_ACCESS_DENIED: return STG_E_ACCESSDENIED;
      case ERROR_SHARING_VIOLATION: return STG_E_SHAREVIOLATION;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS: return STG_E_FILEALREADYEXISTS;
      case ERROR_TOO_MANY_OPEN_FILES: return STG_E_TOOMANYOPENFILES;
      default: return STG_E_ACCESSDENIED;
    }
  }
  int fd = HandleToFd(h);
  // The lock is not waited for: a second writer gets STG_E_LOCKVIOLATION at once. Readers do not
  // take it.
  if (write && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    CloseHandle(h);
    return STG_E_LOCKVIOLATION;
  }
  if (disposition == CREATE_ALWAYS && ::ftruncate(fd, 0) != 0) {
    CloseHandle(h);
    return ErrnoResult(errno, STG_E_WRITEFAULT);
  }
  auto* b = new TFileLockBytes(h, Name);
  b->AddRef();
  *Bytes = b;
  return S_OK;
}

}  // namespace

HRESULT CreateILockBytesOnFile(const WideChar* Name, DWORD Mode, ILockBytes** Bytes) {
  return OpenFileBytes(Name, Mode, false, Bytes);
}

// With a null Mem a fresh empty block is allocated. Whether the block is freed together with the
// array depends on DeleteOnRelease in both cases.
HRESULT CreateILockBytesOnHGlobal(HGLOBAL Mem, BOOL DeleteOnRelease, ILockBytes** Bytes) {
  if (!Bytes) return STG_E_INVALIDPOINTER;
  *Bytes = nullptr;
  bool own = DeleteOnRelease != 0;
  if (!Mem) {
    Mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
    if (!Mem) return E_OUTOFMEMORY;
  } else if (GlobalFlags(Mem) == GMEM_INVALID_HANDLE) {
    return E_INVALIDARG;
  }
  auto* b = new TMemoryLockBytes(Mem, own);
  b->AddRef();
  *Bytes = b;
  return S_OK;
}

// Works for arrays made over memory here, and others give E_INVALIDARG. The handle still belongs
// to the array, and a later write may replace it, so it should be fetched again after writing.
HRESULT GetHGlobalFromILockBytes(ILockBytes* Bytes, HGLOBAL* Mem) {
  if (!Mem) return E_INVALIDARG;
  *Mem = nullptr;
  auto* m = dynamic_cast<TMemoryLockBytes*>(Bytes);
  if (!m) return E_INVALIDARG;
  std::lock_guard<std::mutex> l(m->Lock);
  *Mem = m->Mem;
  return S_OK;
}

HRESULT CreateILockBytesOnMemory(ILockBytes** Bytes) { return CreateILockBytesOnHGlobal(nullptr, TRUE, Bytes); }

// Copies the array's own size, not the block's, which may be larger after doubling. False means
// that the array is of another kind or its block could not be locked.
bool GetMemoryLockBytesData(ILockBytes* Bytes, std::vector<uint8_t>& Data) {
  auto* m = dynamic_cast<TMemoryLockBytes*>(Bytes);
  if (!m) return false;
  std::lock_guard<std::mutex> l(m->Lock);
  Data.assign(m->Size, 0);
  if (m->Size > 0) {
    auto* p = static_cast<uint8_t*>(GlobalLock(m->Mem));
    if (!p) return false;
    std::memcpy(Data.data(), p, m->Size);
    GlobalUnlock(m->Mem);
  }
  return true;
}

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* Bytes, DWORD Mode, DWORD, IStorage** Storage) {
  if (!Bytes || !Storage) return STG_E_INVALIDPOINTER;
  *Storage = nullptr;
  HRESULT hr = CheckOpenMode(Mode);
  if (FAILED(hr)) return hr;
  if (!WantsWrite(Mode)) return STG_E_INVALIDFLAG;
  // Without STGM_CREATE an array that already has content is refused.
  if (!(Mode & STGM_CREATE)) {
    STATSTG st;
    hr = Bytes->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    if (st.cbSize > 0) return STG_E_FILEALREADYEXISTS;
  }
  return MakeRoot(Bytes, Mode, true, WideString(), false, Storage);
}

HRESULT StgOpenStorageOnILockBytes(ILockBytes* Bytes, IStorage*, DWORD Mode, SNB, DWORD, IStorage** Storage) {
  if (!Bytes || !Storage) return STG_E_INVALIDPOINTER;
  *Storage = nullptr;
  HRESULT hr = CheckOpenMode(Mode);
  if (FAILED(hr)) return hr;
  if (Mode & STGM_CREATE) return STG_E_INVALIDFLAG;
  return MakeRoot(Bytes, Mode, false, WideString(), false, Storage);
}

HRESULT StgCreateDocfile(const WideChar* Name, DWORD Mode, DWORD, IStorage** Storage) {
  if (!Storage) return STG_E_INVALIDPOINTER;
  *Storage = nullptr;
  HRESULT hr = CheckOpenMode(Mode);
  if (FAILED(hr)) return hr;
  if (!WantsWrite(Mode)) return STG_E_INVALIDFLAG;
  WideString name;
  bool temp = !Name;
  // A null name asks for a temporary file. GetTempFileNameW creates it already, so STGM_CREATE is
  // needed to open it again, and it is deleted when the root is released.
  if (temp) {
    WideChar dir[MAX_PATH], file[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, u"STG", 0, file)) return STG_E_ACCESSDENIED;
    name = file;
    Mode |= STGM_CREATE;
  } else {
    name = Name;
  }
  ComPtr<ILockBytes> bytes;
  // Without STGM_CREATE an existing file is refused.
  hr = OpenFileBytes(name.c_str(), Mode, !(Mode & STGM_CREATE), bytes.Put());
  if (FAILED(hr)) return hr;
  hr = MakeRoot(bytes.Get(), Mode, true, name, temp || (Mode & STGM_DELETEONRELEASE), Storage);
  if (FAILED(hr) && !temp) {
    // The handle is closed before the half-made file is deleted.
    bytes = nullptr;
    DeleteFileW(name.c_str());
  }
  return hr;
}

// Priority, Exclude and Reserved are accepted and not used.
HRESULT StgOpenStorage(const WideChar* Name, IStorage* Priority, DWORD Mode, SNB Exclude, DWORD Reserved,
                       IStorage** Storage) {
  if (!Name || !Storage) return STG_E_INVALIDPOINTER;
  *Storage = nullptr;
  HRESULT hr = CheckOpenMode(Mode);
  if (FAILED(hr)) return hr;
  if (Mode & STGM_CREATE) return STG_E_INVALIDFLAG;
  ComPtr<ILockBytes> bytes;
  hr = CreateILockBytesOnFile(Name, Mode, bytes.Put());
  if (FAILED(hr)) return hr;
  return MakeRoot(bytes.Get(), Mode, false, Name, (Mode & STGM_DELETEONRELEASE) != 0, Storage);
}

// Compares the first 8 bytes and nothing more, so S_OK does not promise that Load will accept the
// content. An array shorter than that gives S_FALSE.
HRESULT StgIsStorageILockBytes(ILockBytes* Bytes) {
  if (!Bytes) return STG_E_INVALIDPOINTER;
  uint8_t sig[8] = {};
  ULONG got = 0;
  HRESULT hr = Bytes->ReadAt(0, sig, 8, &got);
  if (FAILED(hr)) return hr;
  return got == 8 && std::memcmp(sig, kSignature, 8) == 0 ? S_OK : S_FALSE;
}

HRESULT StgIsStorageFile(const WideChar* Name) {
  ComPtr<ILockBytes> bytes;
  HRESULT hr = CreateILockBytesOnFile(Name, STGM_READ | STGM_SHARE_DENY_NONE, bytes.Put());
  if (FAILED(hr)) return hr;
  return StgIsStorageILockBytes(bytes.Get());
}
