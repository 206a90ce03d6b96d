#include "platform/win/Clipboard.h"

#include <mutex>
#include <vector>

#include "platform/win/Gdi.h"
#include "platform/win/User.h"
#include "platform/win/drivers/Driver.h"

namespace {

struct TFormat {
  UINT Format;
  HANDLE Data;
  HWND Owner;
};

struct TClipboard {
  std::mutex Lock;
  DWORD OpenThread = 0;  // 0: closed
  HWND OpenWindow = nullptr;
  bool Changed = false;
  HWND Owner = nullptr;
  std::vector<TFormat> Formats;  // in the order they were set
};

TClipboard& C() {
  static auto* c = new TClipboard;
  return *c;
}

bool GdiFormat(UINT F) {
  return F == CF_BITMAP || F == CF_PALETTE || F == CF_ENHMETAFILE || F == CF_DSPBITMAP || F == CF_DSPENHMETAFILE ||
         (F >= CF_GDIOBJFIRST && F <= CF_GDIOBJLAST);
}

// Frees what the clipboard owns of a format's data.  Private formats and
// owner display carry data the program keeps.
void FreeData(UINT F, HANDLE Data) {
  if (!Data || F == CF_OWNERDISPLAY || (F >= CF_PRIVATEFIRST && F <= CF_PRIVATELAST)) return;
  if (GdiFormat(F)) DeleteObject(Data);
  else GlobalFree(Data);
}

bool OpenHere(TClipboard& c) { return c.OpenThread == GetCurrentThreadId(); }

}  // namespace

BOOL OpenClipboard(HWND NewOwner) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  if (c.OpenThread && !OpenHere(c)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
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
  if (changed) fotwin::Driver()->ClipboardChanged();
  return TRUE;
}

BOOL EmptyClipboard() {
  std::vector<TFormat> old;
  {
    auto& c = C();
    std::lock_guard<std::mutex> g(c.Lock);
    if (!OpenHere(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    old.swap(c.Formats);
    c.Owner = c.OpenWindow;
    c.Changed = true;
  }
  for (auto& f : old) FreeData(f.Format, f.Data);
  return TRUE;
}

HANDLE SetClipboardData(UINT Format, HANDLE Data) {
  HANDLE replaced = nullptr;
  {
    auto& c = C();
    std::lock_guard<std::mutex> g(c.Lock);
    if (!OpenHere(c) || Format == 0) {
      SetLastError(Format == 0 ? DWORD(ERROR_INVALID_PARAMETER) : ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
    bool found = false;
    for (auto& f : c.Formats)
      if (f.Format == Format) {
        if (f.Data != Data) replaced = f.Data;
        f.Data = Data;
        f.Owner = c.OpenWindow;
        found = true;
      }
    if (!found) c.Formats.push_back({Format, Data, c.OpenWindow});
    c.Changed = true;
  }
  FreeData(Format, replaced);
  return Data;
}

HANDLE GetClipboardData(UINT Format) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  if (!OpenHere(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  for (auto& f : c.Formats)
    if (f.Format == Format) return f.Data;
  SetLastError(ERROR_SUCCESS);
  return nullptr;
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
  if (Format < 0xC000 || Format > 0xFFFF || !Buffer || Max <= 0) return 0;
  return static_cast<int>(GlobalGetAtomNameW(static_cast<ATOM>(Format), Buffer, Max));
}

BOOL IsClipboardFormatAvailable(UINT Format) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  for (auto& f : c.Formats)
    if (f.Format == Format) return TRUE;
  return FALSE;
}

int CountClipboardFormats() {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  return static_cast<int>(c.Formats.size());
}

UINT EnumClipboardFormats(UINT Format) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  if (!OpenHere(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  if (Format == 0) return c.Formats.empty() ? 0 : c.Formats.front().Format;
  for (size_t i = 0; i + 1 < c.Formats.size(); ++i)
    if (c.Formats[i].Format == Format) return c.Formats[i + 1].Format;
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

HWND fotwin::ClipboardFormatOwner(UINT Format) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.Lock);
  for (auto& f : c.Formats)
    if (f.Format == Format) return f.Owner;
  return nullptr;
}
