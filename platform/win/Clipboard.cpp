/*
 * Keeps one clipboard for the process behind a lock and answers the Win32 clipboard calls from it.
 * A format either has its handle or is still open, because its owner promised it or another
 * program holds the content; Read fills the gap by sending WM_RENDERFORMAT, by importing MIME data
 * or by converting another format. Messages and imports run with the lock released, so their
 * results are checked against Generation and a new lookup before they are used. CloseClipboard
 * reports a change to the driver, and the MIME functions at the end give the content out to other
 * programs.
 */
#include "platform/win/Clipboard.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/rtl/StrUtils.h"
#include "platform/win/DataExchange.h"
#include "platform/win/Gdi.h"
#include "platform/win/User.h"
#include "platform/win/drivers/Driver.h"

using namespace fotwin;

namespace {

struct TFormat {
  UINT Format;
  HANDLE Data;  // nullptr: promised by its owner, or another program's not read yet
  // The window that was open when the data was set; null for another program's formats.
  HWND Owner;
  // Made by Read from another format. It never serves as a source itself and is dropped at the
  // next ordinary SetClipboardData.
  bool Synthesized = false;
};

struct TClipboard {
  std::mutex Lock;
  // The opening belongs to a thread, not to the window it named.
  DWORD OpenThread = 0;  // 0: closed
  HWND OpenWindow = nullptr;
  // Collects all changes of one opening, so that the driver hears of them once, at the close.
  bool Changed = false;
  HWND Owner = nullptr;
  std::vector<TFormat> Formats;  // in the order they were set
  // Rises with every change of content; rendering a promise or synthesizing a format leaves it
  // alone.
  DWORD Sequence = 1;
  // Each new content (emptied, or taken by another program) gets a new
  // generation, so that a read that waited outside the lock knows.
  uint64_t Generation = 0;
  std::shared_ptr<TMimeData> Foreign;  // another program's content
  // Threads answering WM_RENDERFORMAT (their format) or WM_RENDERALLFORMATS
  // (0): they set data without opening.
  std::vector<std::pair<DWORD, UINT>> Rendering;
  bool ExitDone = false;
};

TClipboard& C() {
  // Never destroyed, so calls made while the process ends still find it.
  static auto* c = new TClipboard;
  return *c;
}

// These handles are GDI objects, the others global memory. The difference decides how data is
// freed and whether it can be copied as bytes.
bool GdiFormat(UINT F) {
  return F == CF_BITMAP || F == CF_PALETTE || F == CF_ENHMETAFILE || F == CF_DSPBITMAP || F == CF_DSPENHMETAFILE ||
         (F >= CF_GDIOBJFIRST && F <= CF_GDIOBJLAST);
}

bool TextFormat(UINT F) { return F == CF_TEXT || F == CF_OEMTEXT || F == CF_UNICODETEXT; }

// Frees what the clipboard owns of a format's data.  Private formats and
// owner display carry data the program keeps.
void FreeData(UINT F, HANDLE Data) {
  if (!Data || F == CF_OWNERDISPLAY || (F >= CF_PRIVATEFIRST && F <= CF_PRIVATELAST)) return;
  if (GdiFormat(F)) DeleteObject(Data);
  else GlobalFree(Data);
}

void FreeAll(const std::vector<TFormat>& Formats) {
  for (auto& f : Formats) FreeData(f.Format, f.Data);
}

bool OpenHere(TClipboard& c) { return c.OpenThread == GetCurrentThreadId(); }

// The pointer holds only while the lock does, and only until Formats grows or shrinks.
TFormat* Entry(TClipboard& c, UINT F) {
  for (auto& f : c.Formats)
    if (f.Format == F) return &f;
  return nullptr;
}

bool Rendering(TClipboard& c, UINT F) {
  DWORD t = GetCurrentThreadId();
  for (auto& [thread, format] : c.Rendering)
    if (thread == t && (format == 0 || format == F)) return true;
  return false;
}

// The format a missing one is made from (0: none).
UINT SynthesisSource(TClipboard& c, UINT F) {
  for (auto& f : c.Formats) {
    // Only formats that were really set are sources, so conversions never chain. A promised one
    // counts too, and Read has its owner render it first.
    if (f.Synthesized || f.Format == F) continue;
    if (TextFormat(F) && TextFormat(f.Format)) return f.Format;
    if ((F == CF_DIB && f.Format == CF_BITMAP) || (F == CF_BITMAP && f.Format == CF_DIB)) return f.Format;
  }
  return 0;
}

// The formats a program sees: those set, then those that can be made.
std::vector<UINT> Listed(TClipboard& c) {
  // With CF_UNICODETEXT alone set, the list is CF_UNICODETEXT, CF_TEXT, CF_OEMTEXT.
  std::vector<UINT> out;
  for (auto& f : c.Formats) out.push_back(f.Format);
  for (UINT f : {CF_UNICODETEXT, CF_TEXT, CF_OEMTEXT, CF_DIB, CF_BITMAP})
    if (!Entry(c, f) && SynthesisSource(c, f)) out.push_back(f);
  return out;
}

HANDLE Synthesize(UINT F, UINT From, HANDLE Src) {
  if (F == CF_BITMAP) {
    std::vector<uint8_t> dib = GlobalBytes(Src);
    return fotgdi::DecodePackedDIB(dib.data(), dib.size()).Bitmap;
  }
  std::vector<uint8_t> bytes;
  if (F == CF_DIB) {
    bytes = fotgdi::EncodePackedDIB(static_cast<HBITMAP>(Src));
  } else {
    std::vector<uint8_t> src = GlobalBytes(Src);
    // CF_OEMTEXT takes the same ANSI conversion as CF_TEXT, in both directions.
    WideString text = From == CF_UNICODETEXT ? WideOfBlock(src.data(), src.size())
                                             : AnsiToWide(AnsiOfBlock(src.data(), src.size()));
    if (F == CF_UNICODETEXT) {
      // Room for the ending zero: "Hi" takes 6 bytes, the last two of them 0.
      bytes.resize((text.size() + 1) * 2, 0);
      std::memcpy(bytes.data(), text.data(), text.size() * 2);
    } else {
      AnsiString a = WideToAnsi(text);
      bytes.assign(a.begin(), a.end());
      bytes.push_back(0);
    }
  }
  if (bytes.empty()) return nullptr;
  return GlobalOfBytes(bytes.data(), bytes.size());
}

void SendDestroyClipboard(HWND Owner) {
  // Must be called without the lock, since the window may call clipboard functions in its answer.
  if (Owner && IsWindow(Owner)) SendMessageW(Owner, WM_DESTROYCLIPBOARD, 0, 0);
}

// The data of a format: promised data rendered by its owner, another
// program's read, a missing format synthesized.
HANDLE Read(UINT F) {
  auto& c = C();
  // A content that changes while we wait outside the lock is read again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::unique_lock<std::mutex> g(c.Lock);
    TFormat* e = Entry(c, F);
    if (e && e->Data) return e->Data;
    uint64_t gen = c.Generation;
    if (e && c.Foreign) {
      // Our own reference keeps the content alive if the clipboard changes during the import.
      auto data = c.Foreign;
      g.unlock();
      std::vector<uint8_t> b;
      HANDLE h = nullptr;
      if (ImportMime(*data, F, b)) {
        if (F == CF_BITMAP) h = fotgdi::DecodePackedDIB(b.data(), b.size()).Bitmap;
        else h = GlobalOfBytes(b.data(), b.size());
      }
      g.lock();
      e = Entry(c, F);
      // The content changed, or another thread filled the entry first: our copy is freed and the
      // lookup starts again.
      if (c.Generation != gen || !e || e->Data) {
        FreeData(F, h);
        continue;
      }
      e->Data = h;
      return h;
    }
    if (e) {
      HWND owner = e->Owner ? e->Owner : c.Owner;
      g.unlock();
      DWORD thread = owner ? GetWindowThreadProcessId(owner, nullptr) : 0;
      // No owner, or its window is gone: nobody can keep the promise.
      if (!thread) return nullptr;
      g.lock();
      // Entered before the message goes out, so that SetClipboardData accepts the data from the
      // owner's thread, which has not opened the clipboard.
      c.Rendering.emplace_back(thread, F);
      g.unlock();
      SendMessageW(owner, WM_RENDERFORMAT, F, 0);
      g.lock();
      // Searched again, because other threads may have changed the list while the lock was free.
      auto it = std::find(c.Rendering.begin(), c.Rendering.end(), std::make_pair(thread, F));
      if (it != c.Rendering.end()) c.Rendering.erase(it);
      // The old pointer is stale by now. A null here means that the owner did not deliver.
      e = Entry(c, F);
      return e ? e->Data : nullptr;
    }
    UINT src = SynthesisSource(c, F);
    if (!src) return nullptr;
    g.unlock();
    // Read takes the lock itself, so it must be free here. The source is a format that was set, so
    // this goes one level deep.
    HANDLE s = Read(src);
    if (!s) return nullptr;
    g.lock();
    if (c.Generation != gen) continue;
    e = Entry(c, F);
    if (e && e->Data) return e->Data;
    TFormat* from = Entry(c, src);
    // Setting a format over our own content leaves Generation unchanged, so the source's handle is
    // compared too; s may have been freed.
    if (!from || from->Data != s) continue;
    HANDLE h = Synthesize(F, src, s);
    if (!h) return nullptr;
    // Kept, so the next read returns the same handle without converting again.
    c.Formats.push_back({F, h, from->Owner, true});
    return h;
  }
  return nullptr;
}

// Our clipboard as the mapping to other programs reads it.
class TClipboardFormats : public TFormatData {
public:
  std::vector<UINT> Formats() override {
    auto& c = C();
    std::lock_guard<std::mutex> g(c.Lock);
    return Listed(c);
  }
  bool Get(UINT Format, std::vector<uint8_t>& Bytes) override {
    // A bitmap still gets out, as CF_DIB, which Listed offers beside CF_BITMAP.
    if (GdiFormat(Format)) return false;
    HANDLE h = Read(Format);
    if (!h) return false;
    auto& c = C();
    std::lock_guard<std::mutex> g(c.Lock);
    TFormat* e = Entry(c, Format);
    if (!e || e->Data != h) return false;  // gone meanwhile
    // Copied under the lock, so that no other thread can free the handle meanwhile.
    Bytes = GlobalBytes(h);
    return !Bytes.empty();
  }
};

}  // namespace

BOOL OpenClipboard(HWND NewOwner) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  if (c.OpenThread && !OpenHere(c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Opening again on the same thread keeps the flag, or changes made before it would go
  // unreported.
  if (!c.OpenThread) c.Changed = false;
  c.OpenThread = GetCurrentThreadId();
  c.OpenWindow = NewOwner;
  return TRUE;
}

BOOL CloseClipboard() {
  bool changed;
  {
    auto& c = C();
    std::lock_guard<std::mutex> g(c.Lock);
    if (!OpenHere(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    // Opening again on the same thread is not counted: one close ends it.
    c.OpenThread = 0;
    c.OpenWindow = nullptr;
    changed = c.Changed;
    c.Changed = false;
  }
  // Outside the lock, because the driver may ask for the content, and that takes the lock.
  if (changed) Driver()->ClipboardChanged();
  return TRUE;
}

BOOL EmptyClipboard() {
  std::vector<TFormat> old;
  HWND before;
  {
    auto& c = C();
    std::lock_guard<std::mutex> g(c.Lock);
    if (!OpenHere(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    old.swap(c.Formats);
    before = c.Owner;
    c.Foreign = nullptr;
    // The window named at the opening becomes the owner; after OpenClipboard(nullptr) there is
    // none.
    c.Owner = c.OpenWindow;
    c.Changed = true;
    ++c.Sequence;
    ++c.Generation;
  }
  // Freed and reported after the lock is released; the former owner's window may call back into
  // the clipboard.
  FreeAll(old);
  SendDestroyClipboard(before);
  return TRUE;
}

HANDLE SetClipboardData(UINT Format, HANDLE Data) {
  std::vector<TFormat> dropped;
  {
    auto& c = C();
    std::lock_guard<std::mutex> g(c.Lock);
    if (Format == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // True on a thread that is answering a render message for this format, which may set data
    // without opening.
    bool rendering = Rendering(c, Format);
    if (!OpenHere(c) && !rendering) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
    if (rendering) {
      // The owner keeps a promise: the content stays what it was.
      if (TFormat* e = Entry(c, Format)) {
        // The clipboard owns the old handle and frees it, unless the same handle is set again.
        if (e->Data && e->Data != Data) dropped.push_back(*e);
        e->Data = Data;
      } else {
        c.Formats.push_back({Format, Data, c.Owner});
      }
    } else {
      if (c.Foreign) {
        // Setting over another program's content replaces all of it.
        dropped.swap(c.Formats);
        c.Foreign = nullptr;
        c.Owner = c.OpenWindow;
        ++c.Generation;
      }
      // What was made from the old content is made again on demand.
      for (auto it = c.Formats.begin(); it != c.Formats.end();) {
        if (it->Synthesized) {
          dropped.push_back(*it);
          it = c.Formats.erase(it);
        } else {
          ++it;
        }
      }
      if (TFormat* e = Entry(c, Format)) {
        if (e->Data && e->Data != Data) dropped.push_back({Format, e->Data, e->Owner});
        e->Data = Data;
        e->Owner = c.OpenWindow;
      } else {
        c.Formats.push_back({Format, Data, c.OpenWindow});
      }
      // Only this branch counts as a change; a kept promise is not reported to the driver.
      c.Changed = true;
      ++c.Sequence;
    }
  }
  FreeAll(dropped);
  // A null handle is a promise and the call returns null for it, so the last error tells it apart
  // from a failure.
  if (!Data) SetLastError(ERROR_SUCCESS);
  return Data;
}

HANDLE GetClipboardData(UINT Format) {
  {
    auto& c = C();
    std::lock_guard<std::mutex> g(c.Lock);
    if (!OpenHere(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
  }
  SetLastError(ERROR_SUCCESS);
  // Called after the lock is released, since Read takes it. The handle stays the clipboard's, so
  // the caller must not free it.
  return Read(Format);
}

// Registered formats share the atom table, as the system keeps them; each
// registration holds a reference, so the number stays.
UINT RegisterClipboardFormatW(const WideChar* Name) {
  if (!Name || !*Name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return GlobalAddAtomW(Name);
}

int GetClipboardFormatNameW(UINT Format, WideChar* Buffer, int Max) {
  // Only registered formats have names; they lie in the atom range from 0xC000 to 0xFFFF.
  if (Format < 0xC000 || Format > 0xFFFF || !Buffer || Max <= 0) return 0;
  return static_cast<int>(GlobalGetAtomNameW(static_cast<ATOM>(Format), Buffer, Max));
}

BOOL IsClipboardFormatAvailable(UINT Format) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  // Promised and convertible formats count as available, and nothing is rendered to find out.
  auto l = Listed(c);
  return std::find(l.begin(), l.end(), Format) != l.end();
}

int CountClipboardFormats() {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  return static_cast<int>(Listed(c).size());
}

UINT EnumClipboardFormats(UINT Format) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  if (!OpenHere(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  auto l = Listed(c);
  // 0 asks for the first format. After the last one the answer is 0 with ERROR_SUCCESS, which
  // tells the end from an error.
  if (Format == 0) return l.empty() ? 0 : l.front();
  for (size_t i = 0; i + 1 < l.size(); ++i)
    if (l[i] == Format) return l[i + 1];
  return 0;
}

HWND GetClipboardOwner() {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  return c.Owner;
}

HWND GetOpenClipboardWindow() {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  return c.OpenThread ? c.OpenWindow : nullptr;
}

DWORD GetClipboardSequenceNumber() {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  return c.Sequence;
}

namespace fotwin {

HWND ClipboardFormatOwner(UINT Format) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  TFormat* e = Entry(c, Format);
  return e ? e->Owner : nullptr;
}

UINT FindClipboardFormat(const WideString& Name) {
  if (Name.empty()) return 0;
  // Only looks the name up; unlike registering, it adds no atom.
  ATOM a = GlobalFindAtomW(Name.c_str());
  return a >= 0xC000 ? a : 0;
}

void ClipboardOwnedElsewhere(std::shared_ptr<TMimeData> Data) {
  // Asking for the types may take a round trip: outside the lock.
  std::vector<UINT> formats = Data ? FormatsOfMime(Data->Types()) : std::vector<UINT>();
  std::vector<TFormat> old;
  HWND before;
  {
    auto& c = C();
    std::lock_guard<std::mutex> g(c.Lock);
    old.swap(c.Formats);
    before = c.Owner;
    c.Owner = nullptr;
    // Null data leaves an empty clipboard that counts as ours again.
    c.Foreign = Data;
    // Only the formats are noted; Read imports the data when it is first asked for.
    for (UINT f : formats) c.Formats.push_back({f, nullptr, nullptr});
    ++c.Sequence;
    ++c.Generation;
  }
  FreeAll(old);
  SendDestroyClipboard(before);
}

bool ClipboardIsOurs() {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  return !c.Foreign;
}

std::vector<std::string> ClipboardMimeTypes() {
  // Another program's content is not offered back as our own.
  if (!ClipboardIsOurs()) return {};
  TClipboardFormats f;
  return MimeTypesOf(f.Formats());
}

bool ClipboardExportMime(std::string_view Type, std::vector<uint8_t>& Out) {
  if (!ClipboardIsOurs()) return false;
  TClipboardFormats f;
  return ExportMime(f, Type, Out);
}

void ClipboardWindowDestroying(HWND Wnd) {
  auto& c = C();
  DWORD thread = GetWindowThreadProcessId(Wnd, nullptr);
  bool promised = false;
  {
    std::lock_guard<std::mutex> g(c.Lock);
    if (c.Owner != Wnd || c.Foreign || !thread) return;
    // An entry without data is this window's promise if it names the window, or names none, since
    // the window owns the clipboard.
    for (auto& f : c.Formats) promised |= !f.Data && (!f.Owner || f.Owner == Wnd);
    // Format 0 lets the window's thread set any format until the message returns.
    if (promised) c.Rendering.emplace_back(thread, 0);
  }
  if (!promised) return;
  SendMessageW(Wnd, WM_RENDERALLFORMATS, 0, 0);
  std::lock_guard<std::mutex> g(c.Lock);
  auto it = std::find(c.Rendering.begin(), c.Rendering.end(), std::make_pair(thread, UINT(0)));
  if (it != c.Rendering.end()) c.Rendering.erase(it);
}

void ClipboardWindowDestroyed(HWND Wnd) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  if (c.Foreign) return;
  // Promises nobody can keep any more are withdrawn.
  c.Formats.erase(std::remove_if(c.Formats.begin(), c.Formats.end(),
                                 [&](const TFormat& f) { return !f.Data && (f.Owner == Wnd || (!f.Owner && c.Owner == Wnd)); }),
                  c.Formats.end());
  // Data already delivered stays on the clipboard and only loses its owner.
  for (auto& f : c.Formats)
    if (f.Owner == Wnd) f.Owner = nullptr;
  if (c.Owner == Wnd) c.Owner = nullptr;
}

void ClipboardAtExit() {
  HWND owner;
  {
    auto& c = C();
    std::lock_guard<std::mutex> g(c.Lock);
    if (c.ExitDone) return;
    c.ExitDone = true;
    owner = c.Foreign ? nullptr : c.Owner;
  }
  // Promises are rendered before the driver's turn, so that it finds real data.
  if (owner && IsWindow(owner)) ClipboardWindowDestroying(owner);
  Driver()->ClipboardAtExit();
}

}  // namespace fotwin
