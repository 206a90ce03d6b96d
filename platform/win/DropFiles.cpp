// Dropped files: drop lists in global memory, and the drags of other
// programs over our windows.
#include <algorithm>
#include <mutex>

#include "platform/rtl/StrUtils.h"
#include "platform/win/DragDrop.h"
#include "platform/win/drivers/Driver.h"

using namespace fotwin;

namespace {

// Covers both sides of a file drop: the DragQuery calls, which read a drop list from global
// memory, and drags of other programs, which arrive with a screen point. A foreign drag goes to
// the registered sink first; if the sink declines, files go to an accepting window as
// WM_DROPFILES. Queries parse the list anew and keep nothing, so the handle stays usable until
// DragFinish. The sink pointer is shared under a mutex that is released before the sink is called.
bool NamesOf(HDROP Drop, std::vector<WideString>& Names, POINT* Pt = nullptr, bool* NonClient = nullptr) {
  HGLOBAL h = reinterpret_cast<HGLOBAL>(Drop);
  size_t n = GlobalSize(h);
  auto* p = static_cast<const uint8_t*>(n ? GlobalLock(h) : nullptr);
  if (!p) return false;
  bool ok = ReadDropFiles(p, n, Names, Pt, NonClient);
  GlobalUnlock(h);
  return ok;
}

// A null buffer asks for the length without the terminating zero. Otherwise the name is cut to fit
// and always terminated: "a.txt" with Size 4 copies "a.t" and returns 3.
template <class C>
UINT CopyName(const std::basic_string<C>& Name, C* Buffer, UINT Size) {
  if (!Buffer) return static_cast<UINT>(Name.size());
  if (Size == 0) return 0;
  size_t n = std::min<size_t>(Name.size(), Size - 1);
  std::copy_n(Name.data(), n, Buffer);
  Buffer[n] = 0;
  return static_cast<UINT>(n);
}

}  // namespace

UINT DragQueryFileW(HDROP Drop, UINT Index, WideChar* Buffer, UINT Size) {
  std::vector<WideString> names;
  if (!NamesOf(Drop, names)) return 0;
  if (Index == 0xFFFFFFFFu) return static_cast<UINT>(names.size());
  if (Index >= names.size()) return 0;
  return CopyName(names[Index], Buffer, Size);
}

UINT DragQueryFileA(HDROP Drop, UINT Index, char* Buffer, UINT Size) {
  std::vector<WideString> names;
  if (!NamesOf(Drop, names)) return 0;
  if (Index == 0xFFFFFFFFu) return static_cast<UINT>(names.size());
  if (Index >= names.size()) return 0;
  // Lengths here count bytes after conversion, so they can differ from those of DragQueryFileW.
  return CopyName(WideToAnsi(names[Index]), Buffer, Size);
}

BOOL DragQueryPoint(HDROP Drop, POINT* P) {
  std::vector<WideString> names;
  POINT pt{};
  bool nc = false;
  if (!P || !NamesOf(Drop, names, &pt, &nc)) return FALSE;
  *P = pt;
  // FALSE also means a drop outside the client area; the point is filled in even then.
  return !nc;
}

// The window that receives WM_DROPFILES owns the list and releases it here.
void DragFinish(HDROP Drop) { GlobalFree(reinterpret_cast<HGLOBAL>(Drop)); }

void DragAcceptFiles(HWND Wnd, BOOL Accept) {
  LONG_PTR ex = GetWindowLongPtrW(Wnd, GWL_EXSTYLE);
  SetWindowLongPtrW(Wnd, GWL_EXSTYLE, Accept ? ex | WS_EX_ACCEPTFILES : ex & ~static_cast<LONG_PTR>(WS_EX_ACCEPTFILES));
}

namespace fotwin {

namespace {

struct TForeignDrag {
  std::mutex Lock;
  TDropSink* Sink = nullptr;
};

TForeignDrag& F() {
  static auto* f = new TForeignDrag;
  return *f;
}

// The lock covers just reading the pointer, so a replaced sink must stay alive until calls already
// under way have returned.
TDropSink* Sink() {
  std::lock_guard<std::mutex> g(F().Lock);
  return F().Sink;
}

bool HasFiles(TMimeData& Data) {
  for (auto& t : Data.Types())
    if (t == "text/uri-list" || t == "x-special/gnome-copied-files") return true;
  return false;
}

// Over a window that takes dropped files: a copy, when there are files.
DWORD FilesEffect(POINT Screen, DWORD Allowed, TMimeData& Data) {
  if (!(Allowed & DROPEFFECT_COPY) || !AcceptFilesWindowAt(Screen) || !HasFiles(Data)) return DROPEFFECT_NONE;
  return DROPEFFECT_COPY;
}

}  // namespace

void SetDropSink(TDropSink* Sink) {
  std::lock_guard<std::mutex> g(F().Lock);
  F().Sink = Sink;
}

HWND AcceptFilesWindowAt(POINT Screen) {
  HWND w = WindowFromPoint(Screen);
  // Climbs through child windows only; the owner of a top-level window is not asked.
  while (w && !(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_ACCEPTFILES))
    w = (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) ? GetAncestor(w, GA_PARENT) : nullptr;
  return w;
}

bool PostDropFiles(HWND Wnd, const std::vector<WideString>& Files, POINT Screen) {
  if (!Wnd || Files.empty()) return false;
  POINT client = Screen;
  ScreenToClient(Wnd, &client);
  RECT cr;
  GetClientRect(Wnd, &cr);
  // The point is stored in client coordinates, with a flag for a drop outside the client area that
  // DragQueryPoint later reports.
  HGLOBAL h = MakeDropFiles(Files, client, !PtInRect(&cr, client));
  if (!h) return false;
  // Once posted, the memory belongs to the receiver; if posting fails it is freed here.
  if (!PostMessageW(Wnd, WM_DROPFILES, reinterpret_cast<WPARAM>(h), 0)) {
    GlobalFree(h);
    return false;
  }
  return true;
}

DWORD ForeignDragOver(POINT Screen, DWORD KeyState, DWORD Allowed, const std::shared_ptr<TMimeData>& Data) {
  if (!Data) return DROPEFFECT_NONE;
  DWORD effect = DROPEFFECT_NONE;
  if (TDropSink* s = Sink()) {
    // A sink that answers true ends the search even when its effect is none, and the mask keeps it
    // from taking more than the source allows.
    if (s->Over(Screen, KeyState, Allowed, Data, effect)) return effect & Allowed;
  }
  return FilesEffect(Screen, Allowed, *Data);
}

void ForeignDragLeave() {
  if (TDropSink* s = Sink()) s->Leave();
}

DWORD ForeignDrop(POINT Screen, DWORD KeyState, DWORD Allowed, const std::shared_ptr<TMimeData>& Data) {
  if (!Data) return DROPEFFECT_NONE;
  DWORD effect = DROPEFFECT_NONE;
  if (TDropSink* s = Sink()) {
    if (s->Drop(Screen, KeyState, Allowed, Data, effect)) return effect & Allowed;
  }
  if (!FilesEffect(Screen, Allowed, *Data)) return DROPEFFECT_NONE;
  std::vector<uint8_t> b;
  std::vector<WideString> files;
  // If the import fails, files stays empty and PostDropFiles refuses it, so the source is told
  // that nothing was taken.
  if (ImportMime(*Data, CF_HDROP, b)) ReadDropFiles(b.data(), b.size(), files);
  return PostDropFiles(AcceptFilesWindowAt(Screen), files, Screen) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

namespace {

// Files as another program's drag carries them.
class TDroppedFiles : public TMimeData {
public:
  explicit TDroppedFiles(const std::vector<WideString>& Files) : FList(UriListOf(Files)) {}
  std::vector<std::string> Types() override { return {"text/uri-list"}; }
  bool Fetch(const std::string& Type, std::vector<uint8_t>& Bytes) override {
    if (Type != "text/uri-list") return false;
    Bytes.assign(FList.begin(), FList.end());
    return true;
  }

private:
  std::string FList;
};

}  // namespace

// Takes the same path as a real drag, one step over the point and then the drop. After a refusal
// the leave call lets the sink end the drag.
bool InputDropFiles(POINT At, const std::vector<WideString>& Files) {
  if (Files.empty()) return false;
  auto data = std::make_shared<TDroppedFiles>(Files);
  if (ForeignDragOver(At, MK_LBUTTON, DROPEFFECT_COPY, data) == DROPEFFECT_NONE) {
    ForeignDragLeave();
    return false;
  }
  // Key state 0, since the button held during the drag is up at the drop.
  return ForeignDrop(At, 0, DROPEFFECT_COPY, data) != DROPEFFECT_NONE;
}

}  // namespace fotwin
