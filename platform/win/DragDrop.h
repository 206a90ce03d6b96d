// Drags of other programs over our windows.  The display driver reports
// them here; the drop target a window registered (the COM layer serves
// those through the sink below) takes them first, else a window that takes
// dropped files (WS_EX_ACCEPTFILES, or its nearest such ancestor) gets
// WM_DROPFILES when the data carries files.
#pragma once

#include <memory>
#include <vector>

#include "platform/win/DataExchange.h"
#include "platform/win/User.h"

inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD DROPEFFECT_MOVE = 2;
inline constexpr DWORD DROPEFFECT_LINK = 4;
inline constexpr DWORD DROPEFFECT_SCROLL = 0x80000000u;

namespace fotwin {

// The drop targets registered for our windows.  Over and Drop answer false
// when no registered target is under the point (the drop then goes on as
// dropped files); Effect is what the target takes of Allowed.
class TDropSink {
public:
  virtual ~TDropSink() = default;
  virtual bool Over(POINT Screen, DWORD KeyState, DWORD Allowed, const std::shared_ptr<TMimeData>& Data,
                    DWORD& Effect) = 0;
  virtual void Leave() = 0;
  virtual bool Drop(POINT Screen, DWORD KeyState, DWORD Allowed, const std::shared_ptr<TMimeData>& Data,
                    DWORD& Effect) = 0;
};
// One sink for the process (nullptr: none).
void SetDropSink(TDropSink* Sink);

// Another program's drag is over Screen, has left our windows, or drops
// there: the effect taken (DROPEFFECT_NONE: refused).
DWORD ForeignDragOver(POINT Screen, DWORD KeyState, DWORD Allowed, const std::shared_ptr<TMimeData>& Data);
void ForeignDragLeave();
DWORD ForeignDrop(POINT Screen, DWORD KeyState, DWORD Allowed, const std::shared_ptr<TMimeData>& Data);

// The window at Screen (or its nearest ancestor) that takes dropped files.
HWND AcceptFilesWindowAt(POINT Screen);
// Posts WM_DROPFILES with a drop list of Files dropped at Screen.
bool PostDropFiles(HWND Wnd, const std::vector<WideString>& Files, POINT Screen);

}  // namespace fotwin
