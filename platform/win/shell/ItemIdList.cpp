// Item identifier lists: our identifiers and the list helpers.
#include <cstring>

#include "platform/rtl/StrUtils.h"
#include "platform/win/shell/ShellInternal.h"

namespace fotshell {

namespace {

// Each identifier of ours: its size, the mark 'F', the kind, the bytes.
constexpr uint8_t kMark = 'F';
// Two bytes of size, low byte first, then the mark and the kind.
constexpr size_t kHead = 4;
// Keeps an identifier's size, at most 4 + 4096 = 4100, well inside its 16-bit field.
constexpr size_t kMaxBytes = 4096;
constexpr size_t kMaxItems = 4096;

// Whether kind and bytes fit together. Folder and file names may hold no slash and not be "." or
// "..", so PathOf can append them without leaving the parent folder. A kind byte that matches no
// case drops out of the switch and is refused.
bool Sound(const TItem& I) {
  if (I.Bytes.size() > kMaxBytes || I.Bytes.find('\0') != std::string::npos) return false;
  switch (I.Kind) {
    case TKind::Home:
    case TKind::Computer: return I.Bytes.empty();
    case TKind::Volume: return !I.Bytes.empty() && I.Bytes[0] == '/';
    case TKind::Folder:
    case TKind::File:
      return !I.Bytes.empty() && I.Bytes != "." && I.Bytes != ".." && I.Bytes.find('/') == std::string::npos;
  }
  return false;
}

}  // namespace

// Home and volumes do not count, although they have paths: this is what keeps rename and delete
// from being offered for them.
bool IsFileSystem(TKind K) { return K == TKind::Folder || K == TKind::File; }
bool IsFolderKind(TKind K) { return K != TKind::File; }

// Sizes the block first, then writes the identifiers and a closing zero size. A home item followed
// by a file "ab" takes 4 + 6 + 2 = 12 bytes; no items give just the two zero bytes, the desktop.
// The caller frees the result with ILFree.
PIDLIST_RELATIVE EncodeItems(const TItems& Items) {
  size_t total = 2;
  for (auto& i : Items) total += kHead + i.Bytes.size();
  auto* p = static_cast<uint8_t*>(CoTaskMemAlloc(total));
  if (!p) return nullptr;
  uint8_t* q = p;
  for (auto& i : Items) {
    size_t cb = kHead + i.Bytes.size();
    q[0] = static_cast<uint8_t>(cb);
    q[1] = static_cast<uint8_t>(cb >> 8);
    q[2] = kMark;
    q[3] = static_cast<uint8_t>(i.Kind);
    std::memcpy(q + kHead, i.Bytes.data(), i.Bytes.size());
    q += cb;
  }
  q[0] = q[1] = 0;
  return reinterpret_cast<PIDLIST_RELATIVE>(p);
}

PITEMID_CHILD EncodeItem(const TItem& Item) { return EncodeItems({Item}); }

// Reads a list back, accepting only identifiers of our own making. Bytes is the room that may be
// read and shrinks with every step. On false, Out can still hold the items read before the bad
// one.
bool DecodeItems(PCUIDLIST_RELATIVE Pidl, TItems& Out, size_t Bytes) {
  Out.clear();
  if (!Pidl || Bytes < 2) return false;
  auto* p = reinterpret_cast<const uint8_t*>(Pidl);
  for (;;) {
    if (Bytes < 2) return false;
    size_t cb = p[0] | (p[1] << 8);
    if (cb == 0) return true;
    // The + 2 demands room for the next size field as well, so a list whose last identifier ends
    // exactly at the limit, with no terminator, is refused.
    if (cb < kHead || cb > kHead + kMaxBytes || cb + 2 > Bytes || p[2] != kMark || Out.size() >= kMaxItems)
      return false;
    Bytes -= cb;
    TItem i{static_cast<TKind>(p[3]), std::string(reinterpret_cast<const char*>(p + kHead), cb - kHead)};
    if (!Sound(i)) return false;
    Out.push_back(std::move(i));
    p += cb;
  }
}

}  // namespace fotshell

using namespace fotshell;

// Counts the terminator: identifiers of 4 and 6 bytes give 12, an empty list 2, null 0. Only a
// zero size ends the walk, so the list must be properly closed.
UINT ILGetSize(PCUIDLIST_RELATIVE Pidl) {
  if (!Pidl) return 0;
  auto* p = reinterpret_cast<const uint8_t*>(Pidl);
  UINT size = 0;
  for (UINT cb; (cb = p[size] | (p[size + 1] << 8)) != 0;) size += cb;
  return size + 2;
}

// Gives null after the last identifier rather than a pointer to the terminator, which lets loops
// such as the one in ILFindLastID end on null.
PIDLIST_RELATIVE ILGetNext(PCUIDLIST_RELATIVE Pidl) {
  if (ILIsEmpty(Pidl)) return nullptr;
  auto* next = reinterpret_cast<const ITEMIDLIST*>(reinterpret_cast<const uint8_t*>(Pidl) + Pidl->mkid.cb);
  return next->mkid.cb ? const_cast<ITEMIDLIST*>(next) : nullptr;
}

// Points into Pidl, not to a copy. For an empty list it is Pidl itself.
PIDLIST_RELATIVE ILFindLastID(PCUIDLIST_RELATIVE Pidl) {
  if (!Pidl) return nullptr;
  const ITEMIDLIST* last = Pidl;
  for (const ITEMIDLIST* p = Pidl; p; p = ILGetNext(p)) last = p;
  return const_cast<ITEMIDLIST*>(last);
}

PIDLIST_RELATIVE ILClone(PCUIDLIST_RELATIVE Pidl) {
  if (!Pidl) return nullptr;
  UINT size = ILGetSize(Pidl);
  void* p = CoTaskMemAlloc(size);
  if (p) std::memcpy(p, Pidl, size);
  return static_cast<PIDLIST_RELATIVE>(p);
}

// Copies one identifier and closes it, so the result is a list of its own. From an empty list cb
// is 0 and only the terminator is written.
PITEMID_CHILD ILCloneFirst(PCUIDLIST_RELATIVE Pidl) {
  if (!Pidl) return nullptr;
  UINT cb = Pidl->mkid.cb;
  auto* p = static_cast<uint8_t*>(CoTaskMemAlloc(cb + 2));
  if (!p) return nullptr;
  std::memcpy(p, Pidl, cb);
  p[cb] = p[cb + 1] = 0;
  return reinterpret_cast<PITEMID_CHILD>(p);
}

PIDLIST_ABSOLUTE ILCombine(PCIDLIST_ABSOLUTE Parent, PCUIDLIST_RELATIVE Child) {
  if (!Parent && !Child) return nullptr;
  if (!Parent) return ILClone(Child);
  if (!Child) return ILClone(Parent);
  // The parent goes in without its terminator, the child with its own. A parent of 12 bytes and a
  // child of 8 give 10 + 8 = 18.
  UINT a = ILGetSize(Parent) - 2, b = ILGetSize(Child);
  auto* p = static_cast<uint8_t*>(CoTaskMemAlloc(a + b));
  if (!p) return nullptr;
  std::memcpy(p, Parent, a);
  std::memcpy(p + a, Child, b);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(p);
}

// Cuts in place by turning the last identifier's size into the terminator; the block keeps its
// length.
BOOL ILRemoveLastID(PIDLIST_RELATIVE Pidl) {
  if (ILIsEmpty(Pidl)) return FALSE;
  ILFindLastID(Pidl)->mkid.cb = 0;
  return TRUE;
}

void ILFree(PIDLIST_RELATIVE Pidl) { CoTaskMemFree(Pidl); }

BOOL ILIsEqual(PCIDLIST_ABSOLUTE A, PCIDLIST_ABSOLUTE B) {
  if (!A || !B) return A == B;
  UINT sa = ILGetSize(A), sb = ILGetSize(B);
  return sa == sb && std::memcmp(A, B, sa) == 0;
}

// Walks both lists while their identifiers match byte for byte. Home is a parent of Home\a\b, but
// not with Immediate, since two identifiers remain. An empty Parent, the desktop, is above every
// list that is not empty.
BOOL ILIsParent(PCIDLIST_ABSOLUTE Parent, PCIDLIST_ABSOLUTE Child, BOOL Immediate) {
  if (!Parent || !Child) return FALSE;
  const ITEMIDLIST *p = Parent, *c = Child;
  while (!ILIsEmpty(p)) {
    // The sizes are compared first, so memcmp never reads past the child's identifier.
    if (ILIsEmpty(c) || p->mkid.cb != c->mkid.cb || std::memcmp(p, c, p->mkid.cb) != 0) return FALSE;
    p = reinterpret_cast<const ITEMIDLIST*>(reinterpret_cast<const uint8_t*>(p) + p->mkid.cb);
    c = reinterpret_cast<const ITEMIDLIST*>(reinterpret_cast<const uint8_t*>(c) + c->mkid.cb);
  }
  if (ILIsEmpty(c)) return FALSE;  // the same list
  return !Immediate || ILGetNext(c) == nullptr;
}

PIDLIST_ABSOLUTE ILCreateFromPathW(const WideChar* Path) {
  if (!Path) return nullptr;
  ComPtr<IShellFolder> desktop;
  if (FAILED(SHGetDesktopFolder(desktop.Put()))) return nullptr;
  PIDLIST_RELATIVE pidl = nullptr;
  if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, Path, nullptr, &pidl, nullptr))) return nullptr;
  return pidl;
}

// Makes an allocated string from any of the three forms; the caller frees it with CoTaskMemFree. A
// wide string changes owner instead of being copied, and the pointer in Name is cleared so that it
// is not freed twice.
HRESULT StrRetToStrW(STRRET* Name, PCUITEMID_CHILD Pidl, WideChar** Out) {
  if (!Name || !Out) return E_INVALIDARG;
  *Out = nullptr;
  WideString s;
  switch (Name->uType) {
    case STRRET_WSTR:
      *Out = Name->pOleStr;  // handed over as it is
      Name->pOleStr = nullptr;
      return *Out ? S_OK : E_FAIL;
    // The length is bounded because the array may be full to its end without a null.
    case STRRET_CSTR: s = AnsiToWide(std::string_view(Name->cStr, strnlen(Name->cStr, sizeof Name->cStr))); break;
    case STRRET_OFFSET: {
      // The offset counts from the start of the identifier, head included, and the text may not
      // run past the identifier's end.
      if (!Pidl || Name->uOffset >= Pidl->mkid.cb) return E_INVALIDARG;
      const char* p = reinterpret_cast<const char*>(Pidl) + Name->uOffset;
      s = AnsiToWide(std::string_view(p, strnlen(p, Pidl->mkid.cb - Name->uOffset)));
      break;
    }
    default: return E_INVALIDARG;
  }
  auto* w = static_cast<WideChar*>(CoTaskMemAlloc((s.size() + 1) * sizeof(WideChar)));
  if (!w) return E_OUTOFMEMORY;
  std::copy(s.begin(), s.end(), w);
  w[s.size()] = 0;
  *Out = w;
  return S_OK;
}

// Cuts the name to fit and still reports S_OK: with a Size of 4, "abcde" becomes "abc". Like
// StrRetToStrW it uses up a wide string held in Name.
HRESULT StrRetToBufW(STRRET* Name, PCUITEMID_CHILD Pidl, WideChar* Buffer, UINT Size) {
  if (!Buffer || Size == 0) return E_INVALIDARG;
  WideChar* s = nullptr;
  HRESULT hr = StrRetToStrW(Name, Pidl, &s);
  if (FAILED(hr)) return hr;
  size_t n = std::char_traits<char16_t>::length(s);
  size_t k = std::min<size_t>(n, Size - 1);
  std::copy(s, s + k, Buffer);
  Buffer[k] = 0;
  CoTaskMemFree(s);
  return S_OK;
}
