/*
 * Moves data between the program and OLE: it builds global memory blocks, pulls files, pictures
 * and contents out of data objects, and turns result codes into readable errors. The readers share
 * one path: a standard request is made, only S_OK counts as success, the bytes are copied out and
 * the medium is released before they are parsed. Where several formats could serve, they are tried
 * in a fixed order of preference. Ownership follows the handle: a block built here belongs to the
 * caller until something else accepts it.
 */
#include "UI/OleDragdrop/ZNOleUtils.h"

#include <cstring>

#include "Pub/WideFileUtils.h"
#include "UI/OleDragdrop/ZNOleConsts.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/DataExchange.h"
#include "platform/win/shell/ShlObj.h"

FORMATETC StandardFormatEtc(UINT Format) {
  return FORMATETC{static_cast<CLIPFORMAT>(Format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// ---- global memory -----------------------------------------------------------------

namespace {

// Room is extra space after the data that GMEM_ZEROINIT leaves zero, which makes the terminator.
// The text "abc" takes 3 + 1 = 4 bytes as ANSI and 6 + 2 = 8 as UTF-16. Without data the copy is
// skipped and only the zeros remain.
HGLOBAL Block(UINT Flags, const void* Data, size_t Size, size_t Room) {
  HGLOBAL h = GlobalAlloc(Flags | GMEM_ZEROINIT, Size + Room);
  if (!h) throw EOutOfMemory(u"Out of memory");
  if (Size) {
    std::memcpy(GlobalLock(h), Data, Size);
    GlobalUnlock(h);
  }
  return h;
}

}  // namespace

HGLOBAL IntToHGlobal(int32_t Value) { return Block(GMEM_MOVEABLE, &Value, sizeof Value, 0); }

HGLOBAL StrToHGlobal(const AnsiString& Text) {
  return Block(GMEM_SHARE | GMEM_MOVEABLE, Text.data(), Text.size(), 1);
}

HGLOBAL WideStrToHGlobal(const WideString& Text) {
  return Block(GMEM_MOVEABLE, Text.data(), Text.size() * sizeof(WideChar), sizeof(WideChar));
}

// ---- clipboard ------------------------------------------------------------------------

bool SetClipboardText(HWND Window, const AnsiString& Text) {
  if (!OpenClipboard(Window)) return false;
  EmptyClipboard();
  HGLOBAL h = StrToHGlobal(Text);
  bool ok = SetClipboardData(CF_TEXT, h) != nullptr;
  // An accepted block belongs to the system and must not be freed here; a refused one is still
  // ours.
  if (!ok) GlobalFree(h);
  CloseClipboard();
  return ok;
}

// ---- data objects -----------------------------------------------------------------------

bool DataObjectHasFormat(IDataObject* Object, UINT Format) {
  FORMATETC fe = StandardFormatEtc(Format);
  // Compared with S_OK rather than tested for success, because S_FALSE is a success code too but
  // here means no.
  return Object && Object->QueryGetData(&fe) == S_OK;
}

// After true the caller owns the medium and must release it, as MediumBytes and ReleaseGdiMedium
// do. The medium is cleared first, so it holds no stale handle when the object is null.
bool DataObjectGetData(IDataObject* Object, UINT Format, STGMEDIUM& Medium) {
  FORMATETC fe = StandardFormatEtc(Format);
  Medium = STGMEDIUM();
  return Object && Object->GetData(&fe, &Medium) == S_OK;
}

// HighIndex is the last valid index, not a count: three formats are passed with 2.
bool DataObjectHasAnyFormat(IDataObject* Object, const UINT* Formats, int HighIndex) {
  if (!Object || !Formats || HighIndex < 0) return false;
  auto listed = [&](UINT F) {
    for (int i = 0; i <= HighIndex; ++i)
      if (Formats[i] == F) return true;
    return false;
  };
  ComPtr<IEnumFORMATETC> e;
  if (SUCCEEDED(Object->EnumFormatEtc(DATADIR_GET, e.Put())) && e) {
    FORMATETC fe;
    ULONG got = 0;
    while (e->Next(1, &fe, &got) == S_OK && got == 1) {
      // The enumerator hands over any target device it allocated, so it is freed on each round,
      // before a hit can leave the loop.
      if (fe.ptd) CoTaskMemFree(fe.ptd);
      if (listed(fe.cfFormat)) return true;
    }
    // An enumerator's answer is final; asking format by format is only for objects that give none.
    return false;
  }
  for (int i = 0; i <= HighIndex; ++i)
    if (DataObjectHasFormat(Object, Formats[i])) return true;
  return false;
}

namespace {

// A descriptor's name names a real file only as the absolute path of one.
bool AcceptDescribedName(const WideString& Name) {
  if (Name.empty() || (Name[0] != u'/' && Name[0] != u'\\')) return false;
  return FileExistsWide(Name);
}

// The names of a file-group descriptor block of Size bytes: a count, then
// records of RecordSize bytes whose names start at 72.
template <class Descriptor, class NameOf>
int DescribedFiles(const std::vector<uint8_t>& B, NameOf Name, TWideStringList* List) {
  if (B.size() < 4) return 0;
  UINT count;
  std::memcpy(&count, B.data(), 4);
  // The count is believed only as far as the block holds records.
  size_t fits = (B.size() - 4) / sizeof(Descriptor);
  // A block of 1188 bytes holds (1188 - 4) / 592 = 2 wide records, so a count of 5 is cut to 2 and
  // no record is read past the end.
  if (count > fits) count = static_cast<UINT>(fits);
  int added = 0;
  for (UINT i = 0; i < count; ++i) {
    Descriptor d;
    // Copied out, since a record inside the byte block need not be aligned for its type.
    std::memcpy(&d, B.data() + 4 + i * sizeof(Descriptor), sizeof d);
    WideString n = Name(d);
    if (AcceptDescribedName(n)) {
      List->Add(n);
      ++added;
    }
  }
  return added;
}

// A bitmap or palette handed over in a medium that says global memory is
// still a GDI object: it is freed as one.
void ReleaseGdiMedium(STGMEDIUM& M) {
  // GlobalSize is 0 for a handle that is not a global block, which gives the GDI object away. With
  // pUnkForRelease set, the provider frees the handle and the medium's type is left as it is.
  if (!M.pUnkForRelease && M.hGlobal && GlobalSize(M.hGlobal) == 0) M.tymed = TYMED_GDI;
  ReleaseStgMedium(&M);
}

// Copies first, then releases, so the medium must not be used after this call. A medium of another
// kind is released as well and yields no bytes.
std::vector<uint8_t> MediumBytes(STGMEDIUM& M) {
  std::vector<uint8_t> b = M.tymed == TYMED_HGLOBAL && M.hGlobal ? fotwin::GlobalBytes(M.hGlobal) : std::vector<uint8_t>();
  ReleaseStgMedium(&M);
  return b;
}

}  // namespace

bool DataObjectGetFiles(IDataObject* Object, TWideStringList* List) {
  if (!Object || !List) return false;
  STGMEDIUM m;
  if (DataObjectGetData(Object, CF_HDROP, m)) {
    std::vector<WideString> names;
    std::vector<uint8_t> b = MediumBytes(m);
    fotwin::ReadDropFiles(b.data(), b.size(), names);
    for (auto& n : names) List->Add(n);
    // A drop list that was delivered settles the matter even when it holds no names; the
    // descriptors are not tried after it.
    return !names.empty();
  }
  if (DataObjectGetData(Object, CF_FILEGROUPDESCRIPTORW, m)) {
    auto name = [](const FILEDESCRIPTORW& D) {
      // The search is bounded by MAX_PATH because a name that fills the whole field has no
      // terminator.
      return WideString(D.cFileName, std::find(D.cFileName, D.cFileName + MAX_PATH, u'\0'));
    };
    return DescribedFiles<FILEDESCRIPTORW>(MediumBytes(m), name, List) > 0;
  }
  if (DataObjectGetData(Object, CF_FILEGROUPDESCRIPTOR, m)) {
    auto name = [](const FILEDESCRIPTORA& D) {
      return AnsiToWide(std::string_view(D.cFileName, std::find(D.cFileName, D.cFileName + MAX_PATH, '\0') - D.cFileName));
    };
    return DescribedFiles<FILEDESCRIPTORA>(MediumBytes(m), name, List) > 0;
  }
  return false;
}

std::unique_ptr<TBitmap> DataObjectGetBitmap(IDataObject* Object) {
  STGMEDIUM m;
  auto bmp = std::make_unique<TBitmap>();
  if (DataObjectGetData(Object, CF_BITMAP, m)) {
    HANDLE palette = nullptr;
    STGMEDIUM pm;
    // The palette medium is filled only when this is true, and only then may it be read or
    // released below.
    bool withPalette = DataObjectHasFormat(Object, CF_PALETTE) && DataObjectGetData(Object, CF_PALETTE, pm);
    if (withPalette) palette = pm.hGlobal;
    bool ok = true;
    try {
      bmp->LoadFromClipboardFormat(CF_BITMAP, m.hBitmap, palette);
    } catch (const Exception&) {
      // The exception is held back so that both mediums are released in either case, and CF_DIB
      // then gets its chance.
      ok = false;
    }
    if (withPalette) ReleaseGdiMedium(pm);
    ReleaseGdiMedium(m);
    if (ok) return bmp;
  }
  if (!DataObjectGetData(Object, CF_DIB, m)) return nullptr;
  std::vector<uint8_t> dib = MediumBytes(m);
  // A file header whose only field is its signature; the reader finds the
  // pixels after the colour table.
  TMemoryStream s;
  uint8_t header[14] = {'B', 'M'};
  s.WriteBuffer(header, sizeof header);
  s.WriteBuffer(dib.data(), static_cast<int64_t>(dib.size()));
  // Writing left the position at the end, and loading starts from the current position.
  s.SetPosition(0);
  try {
    bmp->LoadFromStream(&s);
  } catch (const Exception&) {
    return nullptr;
  }
  return bmp;
}

std::unique_ptr<TMemoryStream> DataObjectGetBitmapStream(IDataObject* Object) {
  auto bmp = DataObjectGetBitmap(Object);
  if (!bmp) return nullptr;
  auto s = std::make_unique<TMemoryStream>();
  // Saving through the bitmap gives the same BMP form whether the picture came as CF_BITMAP or as
  // CF_DIB.
  bmp->SaveToStream(s.get());
  s->SetPosition(0);
  return s;
}

std::unique_ptr<TMemoryStream> DataObjectGetFileContents(IDataObject* Object) {
  if (!Object) return nullptr;
  FORMATETC fe = StandardFormatEtc(CF_FILECONTENTS);
  // The index picks the file among those the object describes, so the standard -1 is replaced by
  // the first one.
  fe.lindex = 0;
  STGMEDIUM m;
  if (Object->GetData(&fe, &m) != S_OK) return nullptr;
  if (m.tymed != TYMED_HGLOBAL || !m.hGlobal) {
    ReleaseStgMedium(&m);
    return nullptr;
  }
  std::vector<uint8_t> b = MediumBytes(m);
  auto s = std::make_unique<TMemoryStream>();
  if (!b.empty()) s->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  s->SetPosition(0);
  return s;
}

// ---- drop lists -----------------------------------------------------------------------------

HGLOBAL FileListToHDrop(const TWideStringList* List) {
  std::vector<WideString> names;
  // A null list is taken as an empty one.
  for (int i = 0; List && i < List->Count(); ++i) names.push_back(List->Strings(i));
  HGLOBAL h = fotwin::MakeDropFiles(names, POINT{0, 0}, false, GMEM_FIXED);
  if (!h) throw EOutOfMemory(u"Out of memory");
  return h;
}

namespace {

template <class C, class L, class Query>
int DropNames(HDROP Drop, L* List, Query Q) {
  // The index 0xFFFFFFFF asks DragQueryFile for the number of files instead of a name.
  UINT n = Q(Drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < n; ++i) {
    // Each name is as long as it is: the length is asked first.
    std::basic_string<C> name(Q(Drop, i, nullptr, 0), C(0));
    // The length leaves out the terminator but the buffer size includes it: for "a.txt" the first
    // call gives 5 and the second is told 6. The string's own terminator slot takes the extra
    // character.
    name.resize(Q(Drop, i, name.data(), static_cast<UINT>(name.size() + 1)));
    if (List) List->Add(name);
  }
  // Frees the handle, so the caller must not use it again. This happens with a null List too,
  // where the names are only counted.
  DragFinish(Drop);
  return static_cast<int>(n);
}

}  // namespace

int HDropToWideList(HDROP Drop, TWideStringList* List) { return DropNames<WideChar>(Drop, List, &DragQueryFileW); }

int HDropToStrList(HDROP Drop, TStringList* List) { return DropNames<char>(Drop, List, &DragQueryFileA); }

// ---- OLE results ------------------------------------------------------------------------------

namespace {

struct TAppError {
  uint32_t Code;
  const WideChar* Message;
};

// The messages are format strings, with %s standing for the file name. Each code has the
// 0x40000000 bit that OleErrorText tests before it searches here.
const TAppError kAppErrors[] = {
    {0xC0008001, u"Storage cannot be nil"},
    {0xC0008002, u"Not when storage is open"},
    {0xC0008003, u"Cannot initialize \"%s\" twice"},
    {0xC0008004, u"Cannot delete root storage"},
    {0xC0008005, u"%s is not a storage file"},
    {0xC0008006, u"Cannot obtain IRootStorage interface"},
};

WideString Undefined(uint32_t Code, const WideString& FileName) {
  return Format(u"Undefined OLE error ($%8x): File: \"%s\"", {Code, FileName});
}

}  // namespace

WideString OleErrorText(HRESULT Code, const WideString& FileName) {
  uint32_t code = static_cast<uint32_t>(Code);
  // 0xC0008005 has this bit and is looked up in the table, so for "a.doc" the text ends in "a.doc
  // is not a storage file"; 0x80030002 lacks it and goes to the system's messages.
  if (code & 0x40000000u) {
    for (auto& e : kAppErrors)
      if (e.Code == code)
        return Format(WideString(u"Application OLE error ($%8x): ") + e.Message, {code, FileName});
    return Undefined(code, FileName);
  }
  WideString text = HResultMessage(Code);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  if (text.empty() || text.rfind(u"Unknown error", 0) == 0) return Undefined(code, FileName);
  // The system's text is not a format: it is appended as it stands, with the
  // file name where it marks an insert (%1 to %9).
  WideString out = Format(u"System OLE error ($%8x): ", {code});
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
      out += FileName;
      // Steps over the digit as well: "%1 not found" with "a.doc" becomes "a.doc not found".
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void RaiseOleError(HRESULT Code, const WideString& FileName) { throw Exception(OleErrorText(Code, FileName)); }

HRESULT CheckOleResult(HRESULT Code, const WideString& FileName) {
  // Failure codes have the top bit set and are negative as HRESULT. Success codes such as S_FALSE
  // pass through for the caller to tell apart.
  if (Code < 0) RaiseOleError(Code, FileName);
  return Code;
}
