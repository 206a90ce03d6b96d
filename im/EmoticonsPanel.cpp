/*
 * Shows the shared emoticon list as a pop-up grid with pages, a hover preview and two paging
 * buttons. Layout derives the window size and page count from the cell settings, and Page draws a
 * page once into a bitmap that Paint then reuses. Mouse moves set the hot cell and hot button, and
 * a click acts on that hot state rather than on its own coordinates. While shown, the panel holds
 * the mouse capture to notice presses outside it, so showing, hiding and capture changes must stay
 * in step through FShown.
 */
#include "im/EmoticonsPanel.h"

#include <algorithm>

#include "FTControl/ZNCommon.h"
#include "FTControl/ZNSkinEngine.h"
#include "FTControl/ZNSkinReader.h"
#include "Pub/GPGraphics.h"
#include "Pub/WideFileFunc.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/Forms.h"

namespace {

constexpr UINT kWmDisplayChange = 0x007E;

// Every failure ends as null, including an exception from decoding, so one bad picture leaves a
// blank cell instead of stopping the drawing of a page.
std::unique_ptr<TGPGraphic> LoadPicture(const WideString& File) {
  if (File.empty() || !WideFileExists(File)) return nullptr;
  try {
    auto g = std::make_unique<TGPGraphic>();
    g->LoadFromFile(File);
    if (g->Empty()) return nullptr;
    return g;
  } catch (const Exception&) {
    return nullptr;
  }
}

TColor SkinColour(const WideChar* Path, TColor Default) {
  if (!SkinEngine) return Default;
  TSkinColor c = SkinEngine->GetColor(u"Default", Path, static_cast<TSkinColor>(Default));
  // The two special values are not drawable colours, so both fall back to the caller's default.
  return c == SkinClNone || c == SkinClDefault ? Default : static_cast<TColor>(c);
}

}  // namespace

TEmoticonsPanel::TEmoticonsPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  SetVisible(false);
  SetTabStop(false);
  SetShowHint(true);
  SetDoubleBuffered(true);
  // The panel takes and releases the capture itself in Popup and HidePanel, so the base class must
  // not do it on each press.
  SetControlStyle(ControlStyle() & ~csCaptureMouse);
  FBorderColor = SkinColour(u"BorderColor", clGray);
  FFontColor = SkinColour(u"FontColor", clBlack);
  // Comes after the colours because it draws the first page, which uses FBorderColor and is then
  // cached.
  Layout();
}

TEmoticonsPanel::~TEmoticonsPanel() = default;

void TEmoticonsPanel::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  // Assigned, not added to, so the child style of an ordinary control is dropped and the window
  // can stand on the desktop.
  Params.Style = WS_POPUP;
  Params.ExStyle |= WS_EX_TOOLWINDOW;
  Params.WindowClass.style |= CS_SAVEBITS;
  const fotwin::TSystemVersion v = fotwin::SystemVersion();
  // The shadow class style exists from Windows 5.1 on, hence the version test.
  if (v.Major > 5 || (v.Major == 5 && v.Minor >= 1)) Params.WindowClass.style |= CS_DROPSHADOW;
  Params.WndParent = GetDesktopWindow();
}

void TEmoticonsPanel::SetPath(const WideString& Value) {
  if (Value == FPath) return;
  FPath = Value;
  TEmoticonsList* list = EmoticonsList();
  // The list is shared, so the panel fills and sorts it only if no folder has been set yet;
  // otherwise its present content and order stay.
  if (list->Path().empty()) {
    list->SetPath(FPath);
    list->SortById();
  }
  Layout();
}

// The row and column counts multiply into the divisor in Layout, so neither may reach zero. A
// changed value runs Layout, which also returns the panel to its first page.
#define FOT_PANEL_SETTER(Name, Field)      \
  void TEmoticonsPanel::Set##Name(int V) { \
    V = AtLeastOne(V);                     \
    if (V == Field) return;                \
    Field = V;                             \
    Layout();                              \
  }
FOT_PANEL_SETTER(Space, FSpace)
FOT_PANEL_SETTER(NavigateHeight, FNavigateHeight)
FOT_PANEL_SETTER(CellWidth, FCellWidth)
FOT_PANEL_SETTER(CellHeight, FCellHeight)
FOT_PANEL_SETTER(ColCount, FColCount)
FOT_PANEL_SETTER(RowCount, FRowCount)
#undef FOT_PANEL_SETTER

void TEmoticonsPanel::Layout() {
  // Each cell brings one grid line and one more closes the edge: 10 columns of 24 pixels give 25 *
  // 10 + 1 = 251. The size must be set before Page is called, as the bitmap takes its dimensions
  // from it.
  SetBounds(Left(), Top(), (FCellWidth + 1) * FColCount + 1, (FCellHeight + 1) * FRowCount + FNavigateHeight + 1);
  const int perPage = FRowCount * FColCount;
  // Rounds up: with 50 cells a page, 51 items give (51 + 49) / 50 = 2 pages. An empty list still
  // gets one page, which keeps the clamp in SetCurrentPage valid.
  FPageCount = std::max(1, (EmoticonsList()->Count() + perPage - 1) / perPage);
  FPage = 0;
  FPages.clear();
  FPages.resize(static_cast<size_t>(FPageCount));
  Page(0);
  Invalidate();
}

void TEmoticonsPanel::SetCurrentPage(int Value) {
  Value = std::clamp(Value, 0, FPageCount - 1);
  if (Value == FPage) return;
  FPage = Value;
  Page(FPage);
  Invalidate();
}

TEmotItem* TEmoticonsPanel::ItemAt(int Col, int Row) const {
  if (Col < 0 || Row < 0 || Col >= FColCount || Row >= FRowCount) return nullptr;
  // Items run row by row and page after page: with 5 rows of 10 columns, column 3 of row 2 on the
  // second page is 50 + 20 + 3 = 73. Cells past the last item give null.
  int i = FPage * FRowCount * FColCount + Row * FColCount + Col;
  TEmoticonsList* list = EmoticonsList();
  return i < list->Count() ? list->Get(i) : nullptr;
}

// Returns the cached bitmap or draws it now. The panel keeps ownership, and the pointer dies when
// Layout or a display change empties FPages.
TBitmap* TEmoticonsPanel::Page(int Index) {
  if (Index < 0 || Index >= static_cast<int>(FPages.size())) return nullptr;
  if (FPages[static_cast<size_t>(Index)]) return FPages[static_cast<size_t>(Index)].get();
  const int w = Width(), h = Height();
  auto bmp = std::make_unique<TBitmap>(w, h);
  bmp->SetPixelFormat(pf32bit);
  TCanvas* c = bmp->Canvas();
  c->Brush()->SetColor(clWhite);
  c->FillRect(Rect(0, 0, w, h));
  c->Brush()->SetStyle(bsClear);
  c->Pen()->SetColor(FBorderColor);
  c->Rectangle(0, 0, w, h);
  c->MoveTo(1, h - FNavigateHeight - 1);
  c->LineTo(w - 1, h - FNavigateHeight - 1);
  c->Pen()->SetColor(clSilver);
  // Only the inner lines are drawn, since the outer frame is already there: 10 columns need 9
  // lines, at x = 25, 50 and so on for 24-pixel cells.
  for (int i = 0; i + 1 < FColCount; ++i) {
    int x = (i + 1) * (FCellWidth + 1);
    c->MoveTo(x, 2);
    c->LineTo(x, h - FNavigateHeight - 2);
  }
  for (int j = 0; j + 1 < FRowCount; ++j) {
    int y = (j + 1) * (FCellHeight + 1);
    c->MoveTo(2, y);
    c->LineTo(w - 2, y);
  }
  TEmoticonsList* list = EmoticonsList();
  for (int j = 0; j < FRowCount; ++j)
    for (int k = 0; k < FColCount; ++k) {
      int i = Index * FRowCount * FColCount + j * FColCount + k;
      if (i >= list->Count()) continue;
      WideString file = WideIncludeTrailingBackslash(FPath) + list->Get(i)->FileName;
      std::unique_ptr<TGPGraphic> g = LoadPicture(file);
      if (!g) continue;
      // The extra 1 steps past the grid line, so column 1 of 24-pixel cells covers x = 26 to 49,
      // between the lines at 25 and 50.
      TRect cell = Bounds(k * (FCellWidth + 1) + 1, j * (FCellHeight + 1) + 1, FCellWidth, FCellHeight);
      cell = Rect(cell.Left + FSpace, cell.Top + FSpace, cell.Right - FSpace, cell.Bottom - FSpace);
      c->StretchDraw(CalcImageRect(cell, g->Width(), g->Height(), false, true), g.get());
    }
  FPages[static_cast<size_t>(Index)] = std::move(bmp);
  return FPages[static_cast<size_t>(Index)].get();
}

TRect TEmoticonsPanel::PrevButtonRect() {
  const int h = ClientHeight();
  // Centres the 14-pixel button in the navigation bar: a bar of 24 leaves 5 pixels above it.
  int top = h - FNavigateHeight + (FNavigateHeight - 14) / 2;
  return Bounds(ClientWidth() - 88, top, 30, 14);
}

TRect TEmoticonsPanel::NextButtonRect() {
  TRect r = PrevButtonRect();
  return Bounds(ClientWidth() - 44, r.Top, 30, 14);
}

// The box spans about three cells each way, in the top left or top right corner. SetHot picks the
// side.
TRect TEmoticonsPanel::PreviewRect(bool Left) {
  const int b = 0;  // the panel draws no border of its own
  const int bottom = 3 * (FCellHeight + 1);
  if (Left) return Rect(b + 2, b + 2, 3 * (FCellWidth + 1) + b, bottom);
  return Rect(ClientWidth() - 3 * (FCellWidth + 1) + b, b + 2, ClientWidth() - b - 2, bottom);
}

TGraphic* TEmoticonsPanel::Preview() const { return FPreview.get(); }

// Draws from back to front: cached page, hot cell frame, navigation bar, preview. The preview
// comes last because it lies over the grid.
void TEmoticonsPanel::Paint() {
  TCanvas* c = Canvas();
  TBitmap* page = Page(FPage);
  const TRect client = Rect(0, 0, ClientWidth(), ClientHeight());
  if (page) c->StretchDraw(client, page);
  if (FHotCol >= 0) {
    c->Brush()->SetStyle(bsClear);
    c->Pen()->SetColor(clBlue);
    int x = FHotCol * (FCellWidth + 1), y = FHotRow * (FCellHeight + 1);
    // Rectangle leaves out its right and bottom edge, so the 2 extra pixels put the frame exactly
    // on the grid lines around the cell: x = 25 to 50 for column 1 at width 24.
    c->Rectangle(x, y, x + FCellWidth + 2, y + FCellHeight + 2);
  }
  // The page text and the two buttons in the navigation bar.
  c->Brush()->SetStyle(bsClear);
  c->Font()->SetColor(FFontColor);
  WideString pages = Format(u"%d/%d", {FPage + 1, FPageCount});
  int th = c->TextHeight(pages);
  c->TextOut(client.Right - 120, client.Bottom - FNavigateHeight + (FNavigateHeight - th) / 2, pages);
  struct {
    TRect R;
    const char16_t* Caption;
    bool Enabled;
    int Id;
  } buttons[] = {{PrevButtonRect(), u"<<", FPage > 0, 1}, {NextButtonRect(), u">>", FPage < FPageCount - 1, 2}};
  for (auto& b : buttons) {
    bool hot = FHotButton == b.Id, down = hot && FMouseDown;
    // Without a skin engine or a matching state, the plain button below is drawn instead.
    TSkinItemState* st = SkinEngine ? SkinEngine->SelectState(u"Button", 0, b.Enabled, down, hot) : nullptr;
    RECT r{b.R.Left, b.R.Top, b.R.Right, b.R.Bottom};
    if (st) {
      st->Draw(c, r, 0, nullptr, false, false);
      AssignSkinFont(st->Font, c->Font());
    } else {
      c->Brush()->SetStyle(bsSolid);
      c->Brush()->SetColor(clBtnFace);
      c->Pen()->SetColor(FBorderColor);
      c->Rectangle(b.R.Left, b.R.Top, b.R.Right, b.R.Bottom);
      c->Font()->SetColor(b.Enabled ? FFontColor : clGrayText);
    }
    c->Brush()->SetStyle(bsClear);
    RECT t = r;
    if (b.Enabled && down) OffsetRect(&t, 1, 1);
    DrawTextW(c->Handle(), b.Caption, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  // The preview of the hovered picture.
  if (FHotCol >= 0 && FPreview && !FPreview->Empty()) {
    TRect box = PreviewRect(FPreviewLeft);
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(clWhite);
    c->Pen()->SetColor(clBlue);
    c->Rectangle(box.Left, box.Top, box.Right, box.Bottom);
    TRect in = Rect(box.Left + 1, box.Top + 1, box.Right - 1, box.Bottom - 1);
    c->StretchDraw(CalcImageRect(in, FPreview->Width(), FPreview->Height(), false, true), FPreview.get());
  }
}

void TEmoticonsPanel::SetHot(int Col, int Row) {
  // Mouse moves within one cell stop here, so the picture is not loaded from disk again for each
  // of them.
  if (Col == FHotCol && Row == FHotRow) return;
  FHotCol = Col;
  FHotRow = Row;
  if (Col < 0) {
    FPreview.reset();
  } else if (TEmotItem* item = ItemAt(Col, Row)) {
    if (std::unique_ptr<TGPGraphic> g = LoadPicture(WideIncludeTrailingBackslash(FPath) + item->FileName)) {
      FPreview = std::move(g);
      // A change in the picture, such as the next frame of an animation, repaints the panel.
      FPreview->OnChange = [this](TObject*) { Invalidate(); };
      FPreview->SetAnimate(true);
    }
    SetHint(item->GetHintText());
    if (Application) Application->CancelHint();
  }
  // The preview moves out of the pointer's way.
  if (Col >= 0) FPreviewLeft = Col >= FColCount - 4 || (FPreviewLeft && Col >= 4);
  Invalidate();
}

void TEmoticonsPanel::MouseMove(TShiftState Shift, int X, int Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  const bool inClient = X >= 0 && Y >= 0 && X < ClientWidth() && Y < ClientHeight();
  int col = (X - 1) / (FCellWidth + 1), row = (Y - 1) / (FCellHeight + 1);
  // Under capture the coordinates can be negative, and integer division would turn -3 into cell 0,
  // hence the tests against 1. The row limit keeps the navigation bar from counting as cells.
  if (inClient && X >= 1 && Y >= 1 && col < FColCount && row < FRowCount) SetHot(col, row);
  else SetHot(-1, -1);
  auto in = [X, Y](const TRect& R) { return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom; };
  int button = in(PrevButtonRect()) ? 1 : in(NextButtonRect()) ? 2 : 0;
  if (button != FHotButton) {
    FHotButton = button;
    Invalidate();
  }
}

void TEmoticonsPanel::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  FMouseDown = true;
  if (FHotButton) Invalidate();
  // A press outside arrives here through the capture and closes the panel; HidePanel also clears
  // FMouseDown, so the release that follows is no click.
  if (X < 0 || Y < 0 || X >= ClientWidth() || Y >= ClientHeight()) HidePanel();
}

void TEmoticonsPanel::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
  bool wasDown = FMouseDown;
  FMouseDown = false;
  if (FHotButton) Invalidate();
  // Only a release whose press was also seen by the panel counts, so letting go of the button that
  // opened it chooses nothing.
  if (wasDown && FShown && X >= 0 && Y >= 0 && X < ClientWidth() && Y < ClientHeight()) ClickAt(X, Y);
}

void TEmoticonsPanel::ClickAt(int, int) {
  if (FHotButton == 1) SetCurrentPage(FPage - 1);
  else if (FHotButton == 2) SetCurrentPage(FPage + 1);
  if (HideOnClick && FHotCol >= 0) {
    // Item and picture are fetched first because HidePanel resets the hot cell. The preview object
    // survives hiding and remains the panel's; the handler may get null for either.
    TEmotItem* item = ItemAt(FHotCol, FHotRow);
    TGraphic* shown = FPreview.get();
    HidePanel();
    if (OnSelectImage) OnSelectImage(this, shown, item);
  }
}

void TEmoticonsPanel::Popup(int X, int Y) {
  // The desktop: every monitor together.
  const int dx = GetSystemMetrics(SM_XVIRTUALSCREEN), dy = GetSystemMetrics(SM_YVIRTUALSCREEN);
  RECT desk{dx, dy, dx + GetSystemMetrics(SM_CXVIRTUALSCREEN), dy + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  // Falls back to the primary screen when the virtual desktop metrics come back empty.
  if (desk.right <= desk.left || desk.bottom <= desk.top)
    desk = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  TRect r = Bounds(X, Y, Width(), Height());
  // Left and top are corrected last, so a panel larger than the desktop keeps its top left corner
  // visible. For example, width 251 at X = 1800 on a desktop ending at 1920 moves to 1669.
  if (r.Bottom > desk.bottom) r = Bounds(r.Left, desk.bottom - Height(), Width(), Height());
  if (r.Right > desk.right) r = Bounds(desk.right - Width(), r.Top, Width(), Height());
  if (r.Left < desk.left) r = Bounds(desk.left, r.Top, Width(), Height());
  if (r.Top < desk.top) r = Bounds(r.Left, desk.top, Width(), Height());
  // A pop-up of the desktop: its place is in screen coordinates.
  if (!ParentWindow()) SetParentWindow(GetDesktopWindow());
  HandleNeeded();
  SetBounds(r.Left, r.Top, Width(), Height());
  SetWindowPos(Handle(), HWND_TOPMOST, r.Left, r.Top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  // A second call while shown only moves the panel. It is shown without activation, so the window
  // being typed in keeps the focus.
  if (!FShown) {
    FShown = true;
    ShowWindow(Handle(), SW_SHOWNOACTIVATE);
    TCustomControl::SetVisible(true);
    SetCapture(Handle());
    Invalidate();
  }
}

void TEmoticonsPanel::HidePanel() {
  if (!FShown) return;
  // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED at once
  // and that handler would otherwise call back in here.
  FShown = false;
  FMouseDown = false;
  if (HandleAllocated() && GetCapture() == Handle()) ReleaseCapture();
  TCustomControl::SetVisible(false);
  if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
  FHotCol = FHotRow = -1;
}

void TEmoticonsPanel::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_KEYDOWN:
      if (Message.WParam == VK_ESCAPE) {
        HidePanel();
        return;
      }
      break;
    case WM_CANCELMODE:
      HidePanel();
      break;
    case WM_CAPTURECHANGED:
      // Losing the capture to another window closes the panel, except during a button release,
      // where the loss is expected and made good afterwards.
      if (FShown && !FInButtonUp && reinterpret_cast<HWND>(Message.LParam) != Handle()) HidePanel();
      break;
    case WM_LBUTTONUP: {
      // The control class lets the capture go on a release; the panel keeps
      // it while it shows, so that a click elsewhere still reaches it.
      FInButtonUp = true;
      TCustomControl::WndProc(Message);
      FInButtonUp = false;
      // The click just handled may have hidden the panel, so the capture is taken back only if it
      // still shows.
      if (FShown && HandleAllocated() && GetCapture() != Handle()) SetCapture(Handle());
      return;
    }
    case kWmDisplayChange:
      // Drops all drawn pages but, unlike Layout, keeps the current page number.
      FPages.clear();
      FPages.resize(static_cast<size_t>(FPageCount));
      Page(FPage);
      Invalidate();
      break;
    case WM_ERASEBKGND:
      // Reports the background as erased; Paint covers the whole client area with the page bitmap,
      // so erasing would only add flicker.
      Message.Result = 1;
      return;
    case CM_HINTSHOW:
      if (FHotCol >= 0)
        if (auto* info = reinterpret_cast<THintInfo*>(Message.LParam)) {
          TEmotItem* item = ItemAt(FHotCol, FHotRow);
          if (item) {
            int x = FHotCol * (FCellWidth + 1) + 1, y = FHotRow * (FCellHeight + 1) + 1;
            // Ties the hint to one cell, so moving to a neighbour asks for a new text.
            info->CursorRect = Bounds(x, y, FCellWidth, FCellHeight);
            info->HintStr = item->GetHintText();
          }
        }
      break;
    default: break;
  }
  TCustomControl::WndProc(Message);
}
