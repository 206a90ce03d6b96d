/*
 * Turns files dragged onto a window into picture records for the editor. Register ties the object
 * to one window, and DragEnter then decides whether the data holds a file list. That answer stays
 * in Accepted, which DragOver repeats as the drop effect and Drop requires before it reads
 * anything. Drop works out the kind of the files and the point in the window, gathers the names,
 * and passes them all to PixDropFiles.
 */
#include "photosmith/PixDropTarget.h"

#include "photosmith/FactoryRecords.h"
#include "photosmith/PixArtText.h"
#include "photosmith/PixElement.h"
#include "photosmith/PixFactory.h"
#include "platform/com/Ole.h"

// Registering a name that another process has registered yields the same number, which is how
// these match the formats of a drag source.
CPixDropTarget::CPixDropTarget()
    : FmtPhotoFrame(RegisterClipboardFormatW(kFmtPhotoFrame)), FmtOrantePix(RegisterClipboardFormatW(kFmtOrantePix)) {}

HRESULT CPixDropTarget::QueryInterface(const GUID& Riid, void** Object) {
  if (!Object) return E_POINTER;
  if (Riid == IUnknown::Iid || Riid == IDropTarget::Iid) {
    *Object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *Object = nullptr;
  return E_NOINTERFACE;
}

ULONG CPixDropTarget::AddRef() { return ++FRefs; }
// Stops at 0, so a surplus call cannot wrap the unsigned count.
ULONG CPixDropTarget::Release() { return FRefs > 0 ? --FRefs : 0; }

namespace {

FORMATETC FileListFormat() {
  FORMATETC f;
  f.cfFormat = static_cast<CLIPFORMAT>(CF_HDROP);
  f.ptd = nullptr;
  f.dwAspect = DVASPECT_CONTENT;
  f.lindex = -1;
  f.tymed = TYMED_HGLOBAL;
  return f;
}

}  // namespace

HRESULT CPixDropTarget::DragEnter(IDataObject* Data, DWORD, POINTL, DWORD* Effect) {
  FORMATETC f = FileListFormat();
  // QueryGetData only asks whether the format is on offer; no data is transferred until Drop.
  Accepted = Data && Data->QueryGetData(&f) == S_OK;
  if (Effect) *Effect = Accepted ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT CPixDropTarget::DragOver(DWORD, POINTL, DWORD* Effect) {
  if (Effect) *Effect = Accepted ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return S_OK;
}

// Accepted may stay set here, since the next DragEnter assigns it anew.
HRESULT CPixDropTarget::DragLeave() { return S_OK; }

// Only the format number differs from the file list request, so the marker must be offered as
// global memory too. A format number of 0 gives PixKindPicture.
int32_t PixDropKind(IDataObject* Data, UINT FmtPhotoFrame) {
  FORMATETC f = FileListFormat();
  f.cfFormat = static_cast<CLIPFORMAT>(FmtPhotoFrame);
  return Data && FmtPhotoFrame && Data->QueryGetData(&f) == S_OK ? PixKindFrame : PixKindPicture;
}

int32_t PixDropFiles(const std::vector<WideString>& Files, int32_t PixType, POINT At) {
  int32_t added = 0;
  for (const WideString& file : Files) {
    if (!IsAcceptedPictureFile(file)) continue;
    TPictureRecord r{};
    // The field holds 259 characters and the terminator; a longer path is cut.
    PixSetRecordText(r.Path, 260, file);
    r.PixType = PixType;
    r.PosX = At.x;
    r.PosY = At.y;
    added += PixAddPictureFile(&r, 1) == 1;
  }
  return added;
}

HRESULT CPixDropTarget::Drop(IDataObject* Data, DWORD, POINTL, DWORD* Effect) {
  if (!Accepted || !Data) {
    if (Effect) *Effect = DROPEFFECT_NONE;
    return S_OK;
  }
  FORMATETC f = FileListFormat();
  STGMEDIUM m;
  if (Data->GetData(&f, &m) != S_OK || m.tymed != TYMED_HGLOBAL || !m.hGlobal) return E_INVALIDARG;
  HDROP drop = static_cast<HDROP>(m.hGlobal);
  const int32_t kind = PixDropKind(Data, FmtPhotoFrame);
  HRESULT result = S_OK;
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  if (count == 0) {
    result = E_INVALIDARG;
  } else {
    POINT at{};
    // The point comes from the cursor, not from the unnamed POINTL argument, and is converted from
    // screen to client coordinates.
    GetCursorPos(&at);
    ScreenToClient(Window, &at);
    std::vector<WideString> files;
    for (UINT i = 0; i < count; ++i) {
      WideChar name[261];
      UINT n = DragQueryFileW(drop, i, name, 261);
      // A name that cannot be read ends the list and makes the result E_INVALIDARG, yet the names
      // gathered before it are still added.
      if (n == 0) {
        result = E_INVALIDARG;
        break;
      }
      files.emplace_back(name, n);
    }
    PixDropFiles(files, kind, at);
  }
  // By the OLE rules the receiver releases the medium: through its owner's interface when one is
  // given, else by freeing the memory.
  if (m.pUnkForRelease)
    m.pUnkForRelease->Release();
  else
    GlobalFree(m.hGlobal);
  if (Effect) *Effect = result == S_OK ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return result;
}

int32_t CPixDropTarget::Register(HWND AWindow) {
  if (!IsWindow(AWindow)) return 0;
  // Must precede the assignment below, because Revoke works on the old Window.
  Revoke();
  Window = AWindow;
  FRegistered = RegisterDragDrop(AWindow, this) == S_OK;
  return FRegistered ? 1 : 0;
}

void CPixDropTarget::Revoke() {
  if (FRegistered && IsWindow(Window)) RevokeDragDrop(Window);
  FRegistered = false;
}
