// The editor's window: the window class and procedure, the mouse (select,
// move, resize, crop, edit requests), the pop-up menu, painting through a
// memory bitmap and the progress strip.
#include <algorithm>

#include "photosmith/DevUrurora.h"
#include "photosmith/PixFactory.h"
#include "photosmith/PixGdip.h"
#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/gdiplus/GpHdc.h"

// Connects a window to its editor and turns mouse input into changes of elements or of the crop
// rectangle. The window procedure finds the editor through the window's user data and passes
// messages to HandleWindowMessage, which calls the mouse handlers with display coordinates. A
// press records what was hit, moves apply it step by step, and the release settles the final
// position and clears the drag state. Element positions are in canvas units, trackers and mouse
// points in display units, and CropRect in client units, so most handlers convert between them.
// Paint shows WorkingPicture with the selection, the surrounding bands and the crop outline.
const WideChar* const kDevUruroraClass = u"CDevUrurora";


namespace {

// WM_COMMAND accepts the range from kEdit to kToBack, so the ids must stay consecutive with these
// two at the ends.
constexpr UINT kEdit = 40003, kRemove = 40004, kToFront = 40005, kToBack = 40006;

// The editor arrives as the creation parameter and is kept in the user data from WM_CREATE on.
// Messages sent before that, such as WM_NCCREATE, find no editor and get the default handling.
// Window is set here already because messages arrive while CreateWindowExW is still running.
LRESULT EditorWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(LParam);
    auto* ed = cs ? static_cast<CDevUrurora*>(cs->lpCreateParams) : nullptr;
    SetWindowLongPtrW(Wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ed));
    if (ed) ed->Window = Wnd;
  }
  auto* ed = reinterpret_cast<CDevUrurora*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
  if (!ed) return DefWindowProcW(Wnd, Msg, WParam, LParam);
  if (Msg == WM_NCDESTROY) {
    // The window can go before its editor (with its parent): the editor
    // forgets it.
    SetWindowLongPtrW(Wnd, GWLP_USERDATA, 0);
    ed->DropTarget.Revoke();
    ed->Window = nullptr;
    return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
  if (ed->AcceptMessage(Wnd, Msg, WParam, LParam)) {
    bool handled = false;
    LRESULT r = ed->HandleWindowMessage(Wnd, Msg, WParam, LParam, handled);
    if (handled) return r;
  }
  // The comparison with this procedure prevents endless recursion should it be stored as its own
  // predecessor.
  if (ed->PreviousWindowProc && ed->PreviousWindowProc != &EditorWindowProc)
    return CallWindowProcW(ed->PreviousWindowProc, Wnd, Msg, WParam, LParam);
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

// Alpha is dropped and red moves to the low byte: 0xFF302010 becomes 0x00102030.
COLORREF GdiColorOf(uint32_t Argb) { return RGB(Argb >> 16 & 255, Argb >> 8 & 255, Argb & 255); }

}  // namespace

bool PixRegisterEditorClass() {
  WNDCLASSW c{};
  if (GetClassInfoW(nullptr, kDevUruroraClass, &c)) return true;
  // Without CS_DBLCLKS Windows sends no WM_LBUTTONDBLCLK, and cropping and editing by double click
  // would stop working. The class has no background brush; WM_ERASEBKGND fills the window instead.
  c.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  c.lpfnWndProc = &EditorWindowProc;
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
  c.lpszClassName = kDevUruroraClass;
  return RegisterClassW(&c) != 0;
}

HWND CDevUrurora::CreateEditorWindow(HWND Parent, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  ParentWindow = Parent;
  const DWORD style = Parent ? WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
                             : WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW;
  // The last argument hands the editor to WM_CREATE.
  HWND w = CreateWindowExW(0, kDevUruroraClass, u"CDevUrurora", style, Left, Top, Right - Left, Bottom - Top, Parent,
                           nullptr, GetModuleHandleW(nullptr), this);
  if (!w) return nullptr;
  Window = w;
  RECT c{};
  // The view is the client area, which in a pop-up is smaller than the requested size because of
  // the frame.
  GetClientRect(w, &c);
  ViewWidth = static_cast<float>(c.right - c.left);
  ViewHeight = static_cast<float>(c.bottom - c.top);
  DropTarget.Register(w);
  return w;
}

LRESULT CDevUrurora::HandleWindowMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, bool& Handled) {
  // Assumed handled; a case that breaks out of the switch reaches the end, where this is taken
  // back.
  Handled = true;
  switch (Msg) {
    case WM_CREATE: return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint mark the area as painted, without which Windows would keep sending
      // WM_PAINT. The drawing itself goes through a device context that Paint gets on its own.
      BeginPaint(Wnd, &ps);
      Paint();
      EndPaint(Wnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT r{};
      GetClientRect(Wnd, &r);
      HBRUSH b = CreateSolidBrush(GdiColorOf(BackColor));
      FillRect(reinterpret_cast<HDC>(WParam), &r, b);
      DeleteObject(b);
      return 0;
    }
    case WM_KEYUP:
      if (WParam == VK_DELETE && Selected) DeleteElement(Selected->Kind);
      return 0;
    // Size changes are swallowed here; the layout follows SetBounds, which reads the new client
    // area itself.
    case WM_SIZE:
    case WM_WINDOWPOSCHANGED:
    case WM_KEYDOWN: return 0;
    case WM_COMMAND: {
      const UINT id = LOWORD(WParam);
      if (id < kEdit || id > kToBack) break;
      OnCommand(static_cast<int32_t>(id));
      return 0;
    }
    case WM_MOUSEMOVE: OnMouseMove(MousePoint(), (WParam & MK_LBUTTON) != 0); return 0;
    case WM_LBUTTONDOWN: OnMouseDown(MousePoint()); return 0;
    case WM_LBUTTONUP: OnMouseUp(MousePoint()); return 0;
    case WM_LBUTTONDBLCLK: OnDoubleClick(MousePoint()); return 0;
    case WM_RBUTTONDOWN: OnRightDown(MousePoint()); return 0;
    default: break;
  }
  Handled = false;
  return 0;
}

POINT CDevUrurora::MousePoint() const {
  POINT p{};
  GetCursorPos(&p);
  // From the client area: a pop-up editor has a frame around it.
  POINT origin{0, 0};
  ClientToScreen(Window, &origin);
  // With the cursor at (500, 400), the client origin at (100, 100) and the canvas shown at (50,
  // 30), the result is (350, 270). Left of or above the canvas the values are negative.
  return POINT{p.x - origin.x - DisplayX, p.y - origin.y - DisplayY};
}

// Size decides and not Priority, so a small element can be reached on top of or below a large one.
// Width counts first and height breaks a tie: 100 x 500 wins over 120 x 50. With equal sizes the
// lower id stays. The frame is never hit, nor is the base picture in template mode.
CPixElement* CDevUrurora::HitTest(POINT P, int32_t& Handle) const {
  Handle = 0;
  CPixElement* best = nullptr;
  for (auto& [id, e] : Elements) {
    if (e->Kind == PixKindFrame || (e->Kind == PixKindBase && TemplateMode)) continue;
    if (!e->Tracker.Contains(P)) continue;
    if (!best || e->Width < best->Width || (e->Width == best->Width && e->Height < best->Height)) best = e.get();
  }
  if (best) Handle = best->Tracker.HitHandle(P);
  return best;
}

void CDevUrurora::ShowCursorId(int32_t Id) {
  // An id of 0 or less, or a cursor that cannot be loaded, leaves the present cursor in place.
  if (Id <= 0) return;
  HCURSOR c = LoadCursorW(PixResourceModule(), MAKEINTRESOURCEW(static_cast<uintptr_t>(Id)));
  if (!c) return;
  if (Cursor && Cursor != c) DestroyCursor(Cursor);
  Cursor = c;
  SetCursor(c);
}

void CDevUrurora::OnMouseDown(POINT P) {
  // With the mouse captured, moves and the release arrive even when the pointer leaves the window.
  // OnMouseMove also takes the capture as the sign that a drag is under way.
  SetCapture(Window);
  SetFocus(Window);
  if (Mode == PixModeComposition && !Locked) {
    int32_t handle = 0;
    CPixElement* hit = HitTest(P, handle);
    if (hit) {
      if (hit != Selected) {
        Selected = hit;
        SelectedX = hit->X;
        SelectedY = hit->Y;
        SelectedWidth = hit->Width;
        SelectedHeight = hit->Height;
        PixNotify(2025, 0, 0);
      }
      // The start position and the press point stay fixed for the whole drag, while DragX and
      // DragY advance with each move.
      SelectedStartX = hit->X;
      SelectedStartY = hit->Y;
      SelectedX = hit->X;
      SelectedY = hit->Y;
      SelectedWidth = hit->Width;
      SelectedHeight = hit->Height;
      DragX = PressX = P.x;
      DragY = PressY = P.y;
      Dragging = true;
      // A press on a handle resizes and any other press on the element moves it; only one of
      // Dragging and HandleHit is active.
      if (handle) {
        Dragging = false;
        HandleHit = handle;
        if (hit->Kind != PixKindText) ShowCursorId(CPixLayout::HandleCursor(handle));
      }
    } else {
      Selected = nullptr;
    }
  } else if (CropMode) {
    const bool positive = CropRect.right > CropRect.left && CropRect.bottom > CropRect.top;
    // The crop rectangle is kept in client coordinates, since Paint draws it straight onto the
    // window.
    const POINT w{P.x + DisplayX, P.y + DisplayY};
    const bool inside = positive && w.x >= CropRect.left && w.x <= CropRect.right && w.y >= CropRect.top &&
                        w.y <= CropRect.bottom;
    if (!inside) {
      // A right and bottom of -1 mark a rectangle whose second corner is not set yet; Paint does
      // not draw it in that state.
      CropRect = RECT{w.x, w.y, -1, -1};
      CropDefining = true;
    } else {
      // Moving needs both flags, because OnMouseMove follows the mouse only while CropDefining is
      // set.
      CropMoving = CropDefining = true;
      CropStartX = P.x;
      CropStartY = P.y;
      ShowCursorId(PixCursorMove);
    }
  }
  Paint();
}

void CDevUrurora::OnMouseMove(POINT P, bool ButtonDown) {
  // Scales a distance on screen to canvas units: with a canvas 1600 wide shown at 400, 10 pixels
  // become 40. The product is formed in 64 bits, and an empty display gives 0 instead of a
  // division by zero.
  auto toCanvasX = [&](int32_t D) {
    return DisplayWidth > 0 ? static_cast<int32_t>(int64_t(D) * int64_t(CanvasWidth) / int64_t(DisplayWidth)) : 0;
  };
  auto toCanvasY = [&](int32_t D) {
    return DisplayHeight > 0 ? static_cast<int32_t>(int64_t(D) * int64_t(CanvasHeight) / int64_t(DisplayHeight)) : 0;
  };
  if (Mode == PixModeComposition && !Locked) {
    const bool held = GetCapture() == Window && Selected;
    if (held && Dragging) {
      Selected->MoveTo(Selected->X + toCanvasX(P.x - DragX), Selected->Y + toCanvasY(P.y - DragY));
      DragX = P.x;
      DragY = P.y;
      Compose();
      Modified = true;
      return;
    }
    if (held && HandleHit && Selected->Kind != PixKindText) {
      // The Selected fields carry the box from one move to the next; ResizeByHandle changes them
      // in place by the distance since the last move, and the element then takes them over.
      CPixLayout::ResizeByHandle(HandleHit, toCanvasX(P.x - DragX), toCanvasY(P.y - DragY), SelectedX, SelectedY,
                                 SelectedWidth, SelectedHeight);
      Selected->MoveTo(SelectedX, SelectedY);
      Selected->SetSize(SelectedWidth, SelectedHeight);
      UpdateTileCopies(*Selected);
      ShowCursorId(CPixLayout::HandleCursor(HandleHit));
      DragX = P.x;
      DragY = P.y;
      Compose();
      Modified = true;
      return;
    }
    if (!ButtonDown && GetCapture() != Window) {
      int32_t handle = 0;
      CPixElement* hit = HitTest(P, handle);
      if (hit) {
        // Repainting first wipes the box drawn around the element hovered before.
        Paint();
        if (hit != Selected && IsWindow(Window)) {
          HDC dc = GetDC(Window);
          POINT old{};
          // Trackers count from the corner of the canvas, so the origin is shifted there for
          // drawing and restored afterwards.
          SetViewportOrgEx(dc, DisplayX, DisplayY, &old);
          hit->Tracker.Draw(dc, true);
          SetViewportOrgEx(dc, old.x, old.y, nullptr);
          ReleaseDC(Window, dc);
        }
        if (handle && hit->Kind != PixKindText) ShowCursorId(CPixLayout::HandleCursor(handle));
        if (IsWindow(Window)) {
          HDC dc = GetDC(Window);
          // Covers the parts of the hover box that stick out beyond the canvas.
          PaintBands(dc);
          ReleaseDC(Window, dc);
        }
      }
    }
    return;
  }
  if (CropMode) {
    const POINT w{P.x + DisplayX, P.y + DisplayY};
    // False while the second corner is still at -1.
    const bool complete = CropRect.right >= 0 && CropRect.bottom >= 0;
    if (!CropDefining && complete && w.x >= std::min(CropRect.left, CropRect.right) &&
        w.x <= std::max(CropRect.left, CropRect.right) && w.y >= std::min(CropRect.top, CropRect.bottom) &&
        w.y <= std::max(CropRect.top, CropRect.bottom))
      ShowCursorId(PixCursorMove);
    if (CropDefining && GetCapture() == Window) {
      if (CropMoving) {
        const int32_t dx = P.x - CropStartX, dy = P.y - CropStartY;
        // Only the distance since the last move is added, so the start point has to advance with
        // it.
        OffsetRect(&CropRect, dx, dy);
        CropStartX = P.x;
        CropStartY = P.y;
      } else {
        // The free corner may end up left of or above the first one, which is why readers of the
        // rectangle sort its edges.
        CropRect.right = w.x;
        CropRect.bottom = w.y;
      }
      Paint();
    }
  }
}

void CDevUrurora::OnMouseUp(POINT P) {
  ReleaseCapture();
  if (CropMode) {
    CropDefining = CropMoving = false;
    const POINT w{P.x + DisplayX, P.y + DisplayY};
    if (w.x >= std::min(CropRect.left, CropRect.right) && w.x <= std::max(CropRect.left, CropRect.right) &&
        w.y >= std::min(CropRect.top, CropRect.bottom) && w.y <= std::max(CropRect.top, CropRect.bottom))
      ShowCursorId(PixCursorMove);
    return;
  }
  auto toCanvasX = [&](int32_t D) {
    return DisplayWidth > 0 ? static_cast<int32_t>(int64_t(D) * int64_t(CanvasWidth) / int64_t(DisplayWidth)) : 0;
  };
  auto toCanvasY = [&](int32_t D) {
    return DisplayHeight > 0 ? static_cast<int32_t>(int64_t(D) * int64_t(CanvasHeight) / int64_t(DisplayHeight)) : 0;
  };
  bool changed = false;
  if (Dragging && Selected) {
    // The final position is worked out from the press point, because the steps of OnMouseMove lose
    // fractions. With a canvas 100 wide shown at 400, four moves of 1 pixel each add 0, but the
    // whole distance of 4 gives 1.
    int32_t x = SelectedStartX + toCanvasX(P.x - PressX), y = SelectedStartY + toCanvasY(P.y - PressY);
    // During the drag an element may go anywhere; it is brought back within reach only on release.
    KeepInReach(x, y, Selected->Width, Selected->Height);
    if (TemplateMode && Selected->Placement.PosType == 2) Selected->Placement.PosType = 0;
    Selected->MoveTo(x, y);
    SelectedX = x;
    SelectedY = y;
    changed = true;
  }
  if (HandleHit && Selected && Selected->Kind != PixKindText) {
    // Adds the distance between the last move and the release.
    CPixLayout::ResizeByHandle(HandleHit, toCanvasX(P.x - DragX), toCanvasY(P.y - DragY), SelectedX, SelectedY,
                               SelectedWidth, SelectedHeight);
    Selected->MoveTo(SelectedX, SelectedY);
    Selected->SetSize(SelectedWidth, SelectedHeight);
    UpdateTileCopies(*Selected);
    changed = true;
  }
  Dragging = false;
  HandleHit = 0;
  if (changed) Compose();
  if (TemplateMode) {
    PixNotify(2025, 0, 0);
    NotifySelection();
  }
}

void CDevUrurora::ApplyCrop() {
  CPixDib& b = BackupPicture();
  if (b.Empty() || DisplayWidth <= 0 || DisplayHeight <= 0) return;
  const int64_t wb = b.Width(), hb = b.Height(), dw = int64_t(DisplayWidth), dh = int64_t(DisplayHeight);
  // The crop is measured on the displayed canvas and scaled to the backup picture: with 4000
  // pixels shown at 800, CropX 100 becomes 500 and a CropWidth of 200 becomes 1000. Width and
  // height stay at least 1 after rounding down.
  const int32_t x = static_cast<int32_t>(wb * CropX / dw), y = static_cast<int32_t>(hb * CropY / dh);
  const int32_t w = std::max<int32_t>(1, static_cast<int32_t>(wb * CropWidth / dw));
  const int32_t h = std::max<int32_t>(1, static_cast<int32_t>(hb * CropHeight / dh));
  CPixDib cut;
  if (!cut.Create(w, h, b.BitCount())) return;
  CPixDib::Copy(cut, b, 0, 0, w, h, x, y);
  // The cut goes through the working file and comes back as a new base picture. If writing fails,
  // the present base stays in use.
  if (!WritePicture(cut, WorkingFile, u"image/bmp")) return;
  ReloadBase(WorkingFile);
  Modified = true;
  PixNotify(2076, 0, 0);
}

void CDevUrurora::OnDoubleClick(POINT P) {
  if (Mode == PixModeSingle && CropMode) {
    // Brings CropX to CropHeight up to date; like P they are in display coordinates, so the two
    // can be compared directly.
    UpdateCropGeometry();
    const int32_t x = CropX, y = CropY, w = CropWidth, h = CropHeight;
    const bool sized = w >= 1 && h >= 1;
    // The rectangle is dropped before cropping, so a double click outside it cancels the
    // selection. ApplyCrop does not need it, as it reads the geometry fields computed above.
    CropRect = RECT{0, 0, 0, 0};
    Modified = true;
    if (sized && P.x >= x && P.x <= x + w && P.y >= y && P.y <= y + h) ApplyCrop();
  }
  EditRequest();
}

// The notice carries a pointer to the element's own record, not a copy, so it is good only as long
// as the element exists. Dragging changes the element and not its record, so for seals and stamps
// priority, position and size are copied into the record first.
void CDevUrurora::EditRequest() {
  if (!Selected || Locked) return;
  switch (Selected->Kind) {
    case PixKindText:
      if (!TemplateMode)
        PixNotify(2026, reinterpret_cast<intptr_t>(&static_cast<CPixTextElement*>(Selected)->Record), 0);
      break;
    case PixKindSeal: {
      auto* s = static_cast<CPixSealElement*>(Selected);
      const int32_t pri = s->Priority, x = s->X, y = s->Y, w = s->Width, h = s->Height;
      if (s->IsRound) {
        s->Round.Priority = pri, s->Round.PosX = x, s->Round.PosY = y, s->Round.Width = w, s->Round.Height = h;
        // The last argument points to IsRound, which tells the receiver which of the two seal
        // records it was given.
        PixNotify(2074, reinterpret_cast<intptr_t>(&s->Round), reinterpret_cast<intptr_t>(&s->IsRound));
      } else {
        s->Rect.Priority = pri, s->Rect.PosX = x, s->Rect.PosY = y, s->Rect.Width = w, s->Rect.Height = h;
        PixNotify(2074, reinterpret_cast<intptr_t>(&s->Rect), reinterpret_cast<intptr_t>(&s->IsRound));
      }
      break;
    }
    case PixKindStamp: {
      auto* s = static_cast<CPixStampElement*>(Selected);
      s->Record.Priority = s->Priority, s->Record.PosX = s->X, s->Record.PosY = s->Y;
      s->Record.Width = s->Width, s->Record.Height = s->Height;
      PixNotify(2075, reinterpret_cast<intptr_t>(&s->Record), 0);
      break;
    }
    default: break;
  }
}

void CDevUrurora::OnRightDown(POINT P) {
  // A right press does not select: the menu opens only over the element already selected, and not
  // for the base picture or the frame.
  if (!Selected || Selected->Kind == PixKindBase || Selected->Kind == PixKindFrame) return;
  if (!Selected->Tracker.Contains(P)) return;
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kEdit, u"编辑(&E)");
  AppendMenuW(menu, MF_STRING, kRemove, u"删除(&D)");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kToFront, u"置入前端");
  AppendMenuW(menu, MF_STRING, kToBack, u"置入后端");
  POINT at{};
  // TrackPopupMenu wants screen coordinates, so the cursor is read again instead of using P.
  GetCursorPos(&at);
  // The choice comes back to this window as WM_COMMAND and from there to OnCommand.
  TrackPopupMenu(menu, TPM_LEFTBUTTON, at.x, at.y, 0, Window, nullptr);
  DestroyMenu(menu);
}

void CDevUrurora::OnCommand(int32_t Id) {
  // Editing only sends a notice, so it returns before the Compose that the other commands need.
  if (Id == static_cast<int32_t>(kEdit)) {
    EditRequest();
    return;
  }
  if (!Selected) return;
  switch (Id) {
    case kRemove:
      // A removal is an edit like any other: the composition is modified.
      RemoveTileCopies(Selected);
      // The tile copies went first, while the element they are found by still existed.
      RemoveElement(Selected);
      Modified = true;
      break;
    case kToFront:
      // One above the highest priority: with other elements at 3 and 7 the selected one gets 8.
      Selected->Priority = TopValue();
      Modified = true;
      break;
    case kToBack:
      Selected->Priority = BottomValue();
      Modified = true;
      break;
    default: return;
  }
  Compose();
}

// ---- painting ------------------------------------------------------------------------------

void CDevUrurora::UpdateCropGeometry() {
  // The rectangle can have been drawn in any direction, so its edges are sorted first.
  const LONG x0 = std::min(CropRect.left, CropRect.right), x1 = std::max(CropRect.left, CropRect.right);
  const LONG y0 = std::min(CropRect.top, CropRect.bottom), y1 = std::max(CropRect.top, CropRect.bottom);
  const int32_t dw = static_cast<int32_t>(DisplayWidth), dh = static_cast<int32_t>(DisplayHeight);
  auto clamp = [](int32_t V, int32_t Hi) { return std::clamp(V, 0, std::max(0, Hi)); };
  // Edges are clamped one by one, so only the part over the canvas counts. With DisplayX 50 and a
  // display width of 400, edges at 30 and 250 become 0 and 200, a width of 200.
  const int32_t left = clamp(x0 - DisplayX, dw), right = clamp(x1 - DisplayX, dw);
  const int32_t top = clamp(y0 - DisplayY, dh), bottom = clamp(y1 - DisplayY, dh);
  CropX = left;
  CropY = top;
  CropWidth = right - left;
  CropHeight = bottom - top;
}

void CDevUrurora::PaintBands(HDC DC) {
  if (!DC || !PixEnsureGdiplus()) return;
  GpGraphics* g = nullptr;
  if (GdipCreateFromHDC(DC, &g) != Ok) return;
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(BackColor, &brush);
  // Four bands fill the view around the canvas. In a view of 500 x 400 with a canvas of 400 x 300
  // at (50, 50), the right band starts at 450 and is 50 wide, and the bottom band starts at 350
  // and is 50 high.
  const int32_t vw = static_cast<int32_t>(ViewWidth), vh = static_cast<int32_t>(ViewHeight);
  const int32_t dw = static_cast<int32_t>(DisplayWidth), dh = static_cast<int32_t>(DisplayHeight);
  GpBrush* b = reinterpret_cast<GpBrush*>(brush);
  GdipFillRectangleI(g, b, 0, 0, vw, DisplayY);
  GdipFillRectangleI(g, b, 0, DisplayY, DisplayX, dh);
  GdipFillRectangleI(g, b, DisplayX + dw, DisplayY, vw - DisplayX - dw, dh);
  GdipFillRectangleI(g, b, 0, DisplayY + dh, vw, vh - DisplayY - dh);
  GdipDeleteBrush(b);
  GdipDeleteGraphics(g);
}

void CDevUrurora::Paint() {
  if (Batch || WorkingPicture.Empty() || !IsWindow(Window)) return;
  // ScreenPicture keeps the size it has, and WorkingPicture is scaled to it. Only an empty one
  // takes the size of WorkingPicture, and equal sizes need just a copy of the bits.
  if (ScreenPicture.Empty()) {
    ScreenPicture.Assign(WorkingPicture);
  } else if (ScreenPicture.Width() == WorkingPicture.Width() && ScreenPicture.Height() == WorkingPicture.Height()) {
    std::copy_n(WorkingPicture.Bits(), WorkingPicture.ImageSize(), ScreenPicture.Bits());
  } else {
    CPixDib::Resample(WorkingPicture, ScreenPicture, 1);
  }
  HDC dc = GetDC(Window);
  if (!dc) return;
  const int32_t sw = ScreenPicture.Width(), sh = ScreenPicture.Height();
  // Picture and selection box are put together in memory and reach the window in one BitBlt, which
  // avoids flicker.
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, sw, sh);
  HGDIOBJ old = SelectObject(mem, bmp);
  ScreenPicture.DrawToDevice(mem, 0, 0, -1, -1, 0, 0);
  // The memory bitmap begins at the corner of the canvas, so the tracker needs no shifted origin
  // here.
  if (!Locked && Selected && Selected->Kind != PixKindFrame) Selected->Tracker.Draw(mem, false);
  BitBlt(dc, DisplayX, DisplayY, sw, sh, mem, 0, 0, SRCCOPY);
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  PaintBands(dc);
  // Leaves out a rectangle without its second corner and the all-zero one that means no crop.
  if (CropMode && CropRect.right >= 0 && CropRect.bottom >= 0 &&
      (CropRect.left || CropRect.top || CropRect.right || CropRect.bottom)) {
    HPEN pen = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
    HGDIOBJ op = SelectObject(dc, pen);
    // The gaps between the dashes stay transparent, so the picture shows through.
    int mode = SetBkMode(dc, TRANSPARENT);
    POINT pts[5] = {{CropRect.left, CropRect.top},
                    {CropRect.right, CropRect.top},
                    {CropRect.right, CropRect.bottom},
                    {CropRect.left, CropRect.bottom},
                    {CropRect.left, CropRect.top}};
    Polyline(dc, pts, 5);
    SetBkMode(dc, mode);
    SelectObject(dc, op);
    DeleteObject(pen);
    UpdateCropGeometry();
  }
  ReleaseDC(Window, dc);
}

// ---- progress --------------------------------------------------------------------------------

void CDevUrurora::DrawProgress(int32_t Percent) {
  if (Mode == PixModePreview || !IsWindow(Window)) return;
  // In batch mode no picture is shown, so the strip runs across the top of the window. Otherwise
  // it takes the middle half of the canvas's lower edge: DisplayX 50 and a width of 400 give a
  // left edge of 150 and a width of 200, and 50 percent then reaches to 250.
  if (Batch) {
    ProgressLeft = 0;
    ProgressWidth = static_cast<int32_t>(ViewWidth);
    ProgressTop = 0;
    ProgressBottom = 5;
  } else {
    ProgressLeft = DisplayX + static_cast<int32_t>(DisplayWidth / 4);
    ProgressWidth = static_cast<int32_t>(DisplayWidth / 2);
    ProgressBottom = static_cast<int32_t>(DisplayY + DisplayHeight);
    ProgressTop = ProgressBottom - 5;
  }
  HDC dc = GetDC(Window);
  if (!dc) return;
  HPEN pen = CreatePen(PS_DASH, 1, RGB(255, 255, 255));
  HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
  HGDIOBJ op = SelectObject(dc, pen), ob = SelectObject(dc, brush);
  RoundRect(dc, ProgressLeft + 1, ProgressTop + 1, ProgressLeft + Percent * ProgressWidth / 100, ProgressBottom, 5, 5);
  // The old pen and brush are put back before the new ones are deleted.
  SelectObject(dc, op);
  SelectObject(dc, ob);
  DeleteObject(pen);
  DeleteObject(brush);
  ReleaseDC(Window, dc);
}

void ShowProgress(int32_t Code, int32_t Percent, int32_t Total) {
  if (Code == 2025) return;
  // Without an open editor the progress is dropped. Total is not used; Percent alone sets the
  // length.
  if (CDevUrurora* top = PixTopEditor()) top->DrawProgress(Percent);
}
