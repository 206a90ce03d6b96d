// CPixDropTarget: the OLE drop target of an editor window.  It accepts file
// lists (CF_HDROP); a data object that also offers "FmtPhotoFrame" carries
// photo frames, any other (with "FmtOrantePix" or neither) ornament pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/OleIdl.h"
#include "platform/win/User.h"

// The two formats a drag source adds to say what its files are.
inline constexpr const WideChar* kFmtPhotoFrame = u"FmtPhotoFrame";
inline constexpr const WideChar* kFmtOrantePix = u"FmtOrantePix";

class CPixDropTarget : public IDropTarget {
public:
  // Registers the two formats with the platform.
  CPixDropTarget();
  CPixDropTarget(const CPixDropTarget&) = delete;
  CPixDropTarget& operator=(const CPixDropTarget&) = delete;
  ~CPixDropTarget() { Revoke(); }

  HRESULT QueryInterface(const GUID& Riid, void** Object) override;
  // The editor owns the object: the count never frees it.
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT DragEnter(IDataObject* Data, DWORD KeyState, POINTL Pt, DWORD* Effect) override;
  HRESULT DragOver(DWORD KeyState, POINTL Pt, DWORD* Effect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(IDataObject* Data, DWORD KeyState, POINTL Pt, DWORD* Effect) override;

  // 1 when registered for Window with OLE, 0 when Window is not a window or
  // registration fails.
  int32_t Register(HWND AWindow);
  // Removes the registration, when there is one.
  void Revoke();

  HWND Window = nullptr;
  bool Accepted = false;
  UINT FmtPhotoFrame = 0, FmtOrantePix = 0;

private:
  ULONG FRefs = 0;
  bool FRegistered = false;
};

// The kind a drop's files become: 1 (photo frames) when the data object also
// offers "FmtPhotoFrame", else 2 (picture elements).
int32_t PixDropKind(IDataObject* Data, UINT FmtPhotoFrame);
// The files of a drop in list order, each added to the top editor at the
// drop point (display pixels of the window) when it is an accepted picture
// file; others are skipped.  Answers how many were added.
int32_t PixDropFiles(const std::vector<WideString>& Files, int32_t PixType, POINT At);
