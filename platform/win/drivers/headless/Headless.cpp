/*
 * Holds the process's current display driver and implements the headless one, which records what
 * the window system tells it and plays the part of other programs. Screen reads compose the
 * windows afresh into a memory buffer, so they show the state at the moment of the call. A drag to
 * another program's window depends on order: DragBegin stores the data, DragOverOther picks the
 * window and type, DragDropOther uses both, and DragEnd lets go of them. The lock protects only
 * the driver pointer, not the driver's recorded lists.
 */
#include "platform/win/drivers/headless/Headless.h"

#include <cairo.h>

#include <algorithm>
#include <mutex>

#include "platform/win/DragDrop.h"

namespace fotwin {

namespace {

// The mutex and the driver pointer are allocated and never freed, so they remain usable while
// other statics are destroyed at exit.
std::mutex& DriverLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::unique_ptr<TDisplayDriver>& Current() {
  static auto* d = new std::unique_ptr<TDisplayDriver>;
  return *d;
}

// Sizes below 1 are raised to 1, so the buffer always has at least one pixel. W and H return the
// size used, which callers need for indexing.
std::vector<uint32_t> Compose(int& W, int& H) {
  TScreenProfile p = GetScreenProfile();
  W = std::max(p.Width, 1);
  H = std::max(p.Height, 1);
  std::vector<uint32_t> px(static_cast<size_t>(W) * H);
  ComposeScreen(px.data(), W, H);
  return px;
}

}  // namespace

// The first call without a driver creates the headless one. The returned pointer is not owned by
// the caller.
TDisplayDriver* Driver() {
  std::lock_guard<std::mutex> g(DriverLock());
  auto& d = Current();
  if (!d) d = std::make_unique<THeadlessDriver>();
  return d.get();
}

// The previous driver is destroyed here, so pointers obtained from Driver() before this call must
// not be kept.
void SetDriver(std::unique_ptr<TDisplayDriver> D) {
  std::lock_guard<std::mutex> g(DriverLock());
  Current() = std::move(D);
}

// Any driver of another kind is replaced. DriverLock is not recursive, so it can't be held here
// around Driver and SetDriver, which both take it.
THeadlessDriver* Headless() {
  if (auto h = dynamic_cast<THeadlessDriver*>(Driver())) return h;
  SetDriver(std::make_unique<THeadlessDriver>());
  return static_cast<THeadlessDriver*>(Driver());
}

// Each window is listed at most once; repeating a show or a hide changes nothing.
void THeadlessDriver::TaskbarButton(HWND Wnd, bool Shown) {
  auto it = std::find(TaskbarButtons.begin(), TaskbarButtons.end(), Wnd);
  if (Shown && it == TaskbarButtons.end()) TaskbarButtons.push_back(Wnd);
  if (!Shown && it != TaskbarButtons.end()) TaskbarButtons.erase(it);
}

void THeadlessDriver::TrayIconChanged(HWND Owner, UINT Id, bool Removed) {
  // Counts every notification, including removals and icons that can't be found.
  ++TrayUpdates;
  auto it = std::find_if(Tray.begin(), Tray.end(), [&](const TTrayShown& T) { return T.Owner == Owner && T.Id == Id; });
  if (Removed) {
    if (it != Tray.end()) Tray.erase(it);
    return;
  }
  TTrayIcon icon;
  if (!FindTrayIcon(Owner, Id, icon)) return;
  // A new entry is inserted at the end and the iterator taken from insert, since the old one is
  // not valid after the vector grows. A known icon is updated in place and keeps its position.
  if (it == Tray.end()) it = Tray.insert(Tray.end(), TTrayShown{Owner, Id, {}, {}});
  it->Pixels = IconArgb(icon.Icon, 22);
  it->Tip = icon.Tip;
}

void THeadlessDriver::TrayBalloon(HWND Owner, UINT Id, const TTrayBalloon& Balloon) {
  // Take-downs are recorded as well, as entries with empty title and text.
  Balloons.push_back(TBalloonShown{Owner, Id, Balloon});
  const bool empty = Balloon.Title.empty() && Balloon.Text.empty();
  // A balloon that takes the shown one's place, or a take-down, ends it as
  // the owner's doing.
  if (BalloonOpen) TrayBalloonEnded(Owner, Id, beHidden);
  BalloonOpen = !empty;
}

bool THeadlessDriver::TrayIconRect(HWND, UINT, RECT& R) {
  // An empty TrayRect stands for a host that doesn't tell where its icons are.
  if (TrayRect.right <= TrayRect.left) return false;
  R = TrayRect;
  return true;
}

void THeadlessDriver::SetTrayHost(bool Present) {
  TrayHost = Present;
  // The shown icons are dropped before the change is announced, so that any icon added in response
  // is not wiped again.
  Tray.clear();
  BalloonOpen = false;
  TrayHostChanged(Present);
}

// Composes the whole screen for a single pixel; for an area, ScreenPixels does that once.
COLORREF THeadlessDriver::ScreenPixel(int X, int Y) {
  int w, h;
  auto px = Compose(w, h);
  if (X < 0 || Y < 0 || X >= w || Y >= h) return CLR_INVALID;
  uint32_t v = px[static_cast<size_t>(Y) * w + X];
  // Composed pixels hold red in bits 16 to 23, while a COLORREF holds it lowest: 0x336699 becomes
  // RGB(0x33, 0x66, 0x99).
  return RGB((v >> 16) & 255, (v >> 8) & 255, v & 255);
}

std::vector<COLORREF> THeadlessDriver::ScreenPixels(const RECT& R) {
  int w, h;
  auto px = Compose(w, h);
  std::vector<COLORREF> out;
  for (int y = R.top; y < R.bottom; ++y)
    for (int x = R.left; x < R.right; ++x) {
      // Points off the screen still get an entry, so the result always has the full width times
      // height of R and can be indexed row by row.
      if (x < 0 || y < 0 || x >= w || y >= h) {
        out.push_back(CLR_INVALID);
        continue;
      }
      uint32_t v = px[static_cast<size_t>(y) * w + x];
      out.push_back(RGB((v >> 16) & 255, (v >> 8) & 255, v & 255));
    }
  return out;
}

bool THeadlessDriver::SaveScreenshot(const std::string& Path, const RECT* Part) {
  int w, h;
  auto px = Compose(w, h);
  RECT r{0, 0, w, h};
  // Only the part on the screen is saved: on 800 x 600, a Part from (700, 500) to (900, 700) gives
  // a 100 x 100 image. No overlap gives an empty rectangle and false.
  if (Part) IntersectRect(&r, &r, Part);
  int cw = r.right - r.left, ch = r.bottom - r.top;
  if (cw <= 0 || ch <= 0) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cw, ch);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  // Cairo chooses the row length in bytes and may pad it, so rows are addressed by stride and not
  // by cw * 4.
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < ch; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < cw; ++x)
      row[x] = px[static_cast<size_t>(y + r.top) * w + (x + r.left)] | 0xFF000000u;
  }
  // Cairo has to be told that the pixels were written directly, before it reads them for the PNG.
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, Path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// ---- another program ----------------------------------------------------------------------

namespace {

// The other program's data: its items, each fetch counted.
class TOtherData : public TMimeData {
public:
  // The items are copied, but the counter is only pointed to, so it must outlive this object.
  TOtherData(THeadlessDriver::TItems Items, int* Fetches) : FItems(std::move(Items)), FFetches(Fetches) {}
  std::vector<std::string> Types() override {
    std::vector<std::string> t;
    for (auto& [type, bytes] : FItems) t.push_back(type);
    return t;
  }
  // Only a successful fetch is counted; asking for the list of types or for an unknown type is
  // not.
  bool Fetch(const std::string& Type, std::vector<uint8_t>& Bytes) override {
    for (auto& [type, bytes] : FItems)
      if (type == Type) {
        ++*FFetches;
        Bytes.assign(bytes.begin(), bytes.end());
        return true;
      }
    return false;
  }

private:
  THeadlessDriver::TItems FItems;
  int* FFetches;
};

std::string StringOf(const std::vector<uint8_t>& B) { return std::string(B.begin(), B.end()); }

}  // namespace

void THeadlessDriver::OtherProgramCopies(const TItems& Items) {
  ClipboardOwnedElsewhere(std::make_shared<TOtherData>(Items, &OtherProgramFetches));
}

bool THeadlessDriver::OtherProgramPastes(const std::string& Type, std::string& Bytes) {
  auto types = ClipboardMimeTypes();
  // A type that is not offered fails before any export is tried. Bytes is left untouched on both
  // failures.
  if (std::find(types.begin(), types.end(), Type) == types.end()) return false;
  std::vector<uint8_t> b;
  if (!ClipboardExportMime(Type, b)) return false;
  Bytes = StringOf(b);
  return true;
}

void THeadlessDriver::ClipboardAtExit() {
  KeptAtExit.clear();
  for (auto& t : ClipboardMimeTypes()) {
    std::vector<uint8_t> b;
    // A format that can't be exported is left out of the snapshot.
    if (ClipboardExportMime(t, b)) KeptAtExit[t] = StringOf(b);
  }
}

void THeadlessDriver::OtherProgramWindow(const RECT& Rect, std::vector<std::string> Accepts, DWORD Effect) {
  FOtherWindows.push_back({Rect, std::move(Accepts), Effect});
}

DWORD THeadlessDriver::OtherProgramDrags(const TItems& Items, const std::vector<POINT>& Path, DWORD Allowed,
                                         bool Drop) {
  auto data = std::make_shared<TOtherData>(Items, &OtherProgramFetches);
  DWORD effect = DROPEFFECT_NONE;
  // Only the effect at the last point counts: a target that accepted earlier but refuses at the
  // end gets a leave and no drop. An empty Path ends the same way.
  for (const POINT& p : Path) effect = ForeignDragOver(p, MK_LBUTTON, Allowed, data);
  if (!Drop || effect == DROPEFFECT_NONE || Path.empty()) {
    ForeignDragLeave();
    return DROPEFFECT_NONE;
  }
  return ForeignDrop(Path.back(), 0, Allowed, data);
}

void THeadlessDriver::DragBegin(const std::shared_ptr<TMimeData>& Data, DWORD Allowed) {
  FDragData = Data;
  FDragAllowed = Allowed;
  FDragOver = nullptr;
}

bool THeadlessDriver::DragOverOther(POINT Screen, DWORD, DWORD Allowed, DWORD& Effect) {
  FDragOver = nullptr;
  Effect = DROPEFFECT_NONE;
  // Searched from the back, so a window added later lies on top of earlier ones.
  for (auto it = FOtherWindows.rbegin(); it != FOtherWindows.rend(); ++it)
    if (PtInRect(&it->Rect, Screen)) {
      FDragOver = &*it;
      break;
    }
  if (!FDragOver || !FDragData) return false;
  FDragType.clear();
  auto types = FDragData->Types();
  // The window's own order of preference decides: the first type it accepts that the drag also
  // offers is taken.
  for (auto& a : FDragOver->Accepts)
    if (std::find(types.begin(), types.end(), a) != types.end()) {
      FDragType = a;
      break;
    }
  // With no common type the effect stays DROPEFFECT_NONE, but the result is still true because a
  // window is there. The effect is limited to what the source allows: copy and move (3) with only
  // copy (1) allowed gives 1.
  if (!FDragType.empty()) Effect = FDragOver->Effect & Allowed;
  OtherWindowEffects.push_back(Effect);
  return true;
}

DWORD THeadlessDriver::DragDropOther(POINT) {
  if (!FDragOver || !FDragData || FDragType.empty()) return DROPEFFECT_NONE;
  // The effect is worked out again from the allowance given to DragBegin. The drop is recorded
  // only once the data has really been fetched.
  DWORD effect = FDragOver->Effect & FDragAllowed;
  std::vector<uint8_t> b;
  if (!effect || !FDragData->Fetch(FDragType, b)) return DROPEFFECT_NONE;
  Dropped.push_back({FDragType, StringOf(b), effect});
  return effect;
}

// Lets go of the shared data. FDragType may stay behind, as a drop also needs a window and
// DragOverOther clears the type before choosing anew.
void THeadlessDriver::DragEnd() {
  FDragData = nullptr;
  FDragOver = nullptr;
}

bool THeadlessDriver::GrabHotKey(UINT Modifiers, UINT VirtualKey, DWORD& Error) {
  auto key = std::make_pair(Modifiers, VirtualKey);
  // HotKeysOfOthers plays the combinations held by other clients. Our own grabs are not checked
  // for duplicates, so a repeated grab is listed twice.
  if (std::find(HotKeysOfOthers.begin(), HotKeysOfOthers.end(), key) != HotKeysOfOthers.end()) {
    Error = ERROR_HOTKEY_ALREADY_REGISTERED;
    return false;
  }
  GrabbedHotKeys.push_back(key);
  return true;
}

void THeadlessDriver::UngrabHotKey(UINT Modifiers, UINT VirtualKey) {
  // Removes one entry per call, matching one grab; a combination that was never grabbed is
  // ignored.
  auto it = std::find(GrabbedHotKeys.begin(), GrabbedHotKeys.end(), std::make_pair(Modifiers, VirtualKey));
  if (it != GrabbedHotKeys.end()) GrabbedHotKeys.erase(it);
}

}  // namespace fotwin
