#include "FTControl/ZNCommon.h"

#include "platform/vcl/ExtCtrls.h"

#include <algorithm>
#include <cmath>

#include "FTControl/XGraphic.h"
#include "FTControl/ZNSkinEngine.h"
#include "FTControl/XGraphicCommon.h"
#include "Pub/GPGraphics.h"
#include "platform/vcl/FormsEx.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/Themes.h"

// ---- layout ------------------------------------------------------------------------------
TRect CalcImageRect(const TRect& Bounds, int ImageWidth, int ImageHeight, bool Stretch, bool Proportional) {
  int BW = Bounds.Width(), BH = Bounds.Height();
  SIZE Fit = FitPictureSize(ImageWidth, ImageHeight, BW, BH, Stretch, Proportional);
  int W = Fit.cx, H = Fit.cy;
  int L = Bounds.Left + (BW - W) / 2, T = Bounds.Top + (BH - H) / 2;
  return Rect(L, T, L + W, T + H);
}

TGlyphTextPlaces CalcGlyphTextLayout(TZNButtonLayout Layout, TAlignment Alignment, TVerticalAlignment VAlignment,
                                     int W, int H, int GW, int GH, int TW, int TH, int O, int M, int S) {
  TGlyphTextPlaces P;
  const auto Cross = [&](int Extent, int Size, bool Vertical) {
    if (Vertical) {
      if (VAlignment == taAlignTop) return M + O;
      if (VAlignment == taAlignBottom) return Extent - Size - M + O;
      return (Extent - Size) / 2 + O;
    }
    if (Alignment == taLeftJustify) return M + O;
    if (Alignment == taRightJustify) return Extent - Size - M + O;
    return (Extent - Size) / 2 + O;
  };
  // Glyph and caption one after the other along the main axis (-1 start,
  // 1 end, 0 centre), the glyph first when GlyphFirst.
  const auto Along = [&](int Extent, int GlyphLen, int TextLen, bool GlyphFirst, int Align, int& GlyphPos,
                         int& TextPos) {
    int& First = GlyphFirst ? GlyphPos : TextPos;
    int& Second = GlyphFirst ? TextPos : GlyphPos;
    const int FirstLen = GlyphFirst ? GlyphLen : TextLen, SecondLen = GlyphFirst ? TextLen : GlyphLen;
    if (Align < 0) {
      First = M + O;
      Second = M + O + FirstLen + S;
    } else if (Align > 0) {
      Second = Extent - SecondLen - M + O;
      First = Second - S - FirstLen;
    } else {
      const int F = (Extent - TextLen - GlyphLen - S) / 2;
      First = O + F;
      Second = O + F + FirstLen + S;
    }
  };
  if (Layout == blGlyphLeft || Layout == blGlyphRight) {
    P.GlyphTop = Cross(H, GH, true);
    P.TextTop = Cross(H, TH, true);
    const int align = Alignment == taLeftJustify ? -1 : Alignment == taRightJustify ? 1 : 0;
    Along(W, GW, TW, Layout == blGlyphLeft, align, P.GlyphLeft, P.TextLeft);
  } else {
    P.GlyphLeft = Cross(W, GW, false);
    P.TextLeft = Cross(W, TW, false);
    const int align = VAlignment == taAlignTop ? -1 : VAlignment == taAlignBottom ? 1 : 0;
    Along(H, GH, TH, Layout == blGlyphTop, align, P.GlyphTop, P.TextTop);
  }
  return P;
}

void CalcSpeedButtonLayout(TCanvas* Canvas, const TRect& Client, const TPoint& Offset, TZNButtonLayout Layout,
                           int Spacing, int Margin, TBitmap* Glyph, int NumGlyphs, const WideString& Caption,
                           TRect& TextBounds, TPoint& GlyphPos) {
  int GW = 0, GH = 0;
  if (Glyph && !Glyph->Empty() && NumGlyphs > 0) {
    GW = Glyph->Width() / NumGlyphs;
    GH = Glyph->Height();
  }
  int TW = 0, TH = 0;
  if (!Caption.empty()) {
    RECT R{0, 0, Client.Width(), 0};
    DrawTextW(Canvas->Handle(), Caption.c_str(), -1, &R, DT_CALCRECT | DT_SINGLELINE);
    TW = R.right - R.left;
    TH = R.bottom - R.top;
  }
  TPoint GP, TP;
  bool Horizontal = Layout == blGlyphLeft || Layout == blGlyphRight;
  if (Horizontal) {
    GP.Y = (Client.Height() - GH + 1) / 2;
    TP.Y = (Client.Height() - TH + 1) / 2;
  } else {
    GP.X = (Client.Width() - GW + 1) / 2;
    TP.X = (Client.Width() - TW + 1) / 2;
  }
  if (TW == 0 || GW == 0) Spacing = 0;
  int E = Horizontal ? Client.Width() : Client.Height();
  int G = Horizontal ? GW : GH, T = Horizontal ? TW : TH;
  if (Margin == -1 && Spacing == -1) {
    Margin = Spacing = (E - G - T) / 3;
  } else if (Margin == -1) {
    Margin = (E - G - Spacing - T + 1) / 2;
  } else if (Spacing == -1) {
    Spacing = (E - Margin - G - T) / 2;
  }
  switch (Layout) {
    case blGlyphLeft:
      GP.X = Margin;
      TP.X = GP.X + GW + Spacing;
      break;
    case blGlyphRight:
      GP.X = E - Margin - GW;
      TP.X = GP.X - Spacing - TW;
      break;
    case blGlyphTop:
      GP.Y = Margin;
      TP.Y = GP.Y + GH + Spacing;
      break;
    case blGlyphBottom:
      GP.Y = E - Margin - GH;
      TP.Y = GP.Y - Spacing - TH;
      break;
  }
  GlyphPos = Point(GP.X + Client.Left + Offset.X, GP.Y + Client.Top + Offset.Y);
  int L = TP.X + Client.Left + Offset.X, Tp = TP.Y + Client.Top + Offset.Y;
  TextBounds = Rect(L, Tp, L + TW, Tp + TH);
}

// ---- screen and windows --------------------------------------------------------------------
int ScaleByDPI(int Value) {
  int Dpi = GetScreenProfile().Dpi;
  return static_cast<int>(std::lround(static_cast<double>(Value) * Dpi / 96.0));
}
void ScaleValueByDPI(int& Value) { Value = ScaleByDPI(Value); }

bool ClientRectToWindow(HWND Wnd, RECT& R) {
  RECT W;
  if (!GetWindowRect(Wnd, &W)) return false;
  POINT P[2] = {{R.left, R.top}, {R.right, R.bottom}};
  MapWindowPoints(Wnd, nullptr, P, 2);
  R = RECT{P[0].x - W.left, P[0].y - W.top, P[1].x - W.left, P[1].y - W.top};
  return true;
}

void ScreenToWindowPoint(HWND Wnd, POINT& P) {
  RECT W;
  if (!GetWindowRect(Wnd, &W)) return;
  P.x -= W.left;
  P.y -= W.top;
}

void GetIconSize(HICON Icon, int& Width, int& Height) {
  Width = Height = 0;
  ICONINFO I;
  if (!Icon || !GetIconInfo(Icon, &I)) return;
  BITMAP B{};
  if (I.hbmColor && GetObjectW(I.hbmColor, sizeof(B), &B) > 0) {
    Width = B.bmWidth;
    Height = B.bmHeight;
  }
  if (I.hbmColor) DeleteObject(I.hbmColor);
  if (I.hbmMask) DeleteObject(I.hbmMask);
}

void ShowWindowNoAnimate(HWND Wnd, int Cmd) {
  ANIMATIONINFO A;
  A.cbSize = sizeof(A);
  bool Was = SystemParametersInfoW(SPI_GETANIMATION, sizeof(A), &A, 0) && A.iMinAnimate != 0;
  if (Was) {
    A.iMinAnimate = 0;
    SystemParametersInfoW(SPI_SETANIMATION, sizeof(A), &A, 0);
  }
  ShowWindow(Wnd, Cmd);
  if (Was) {
    A.iMinAnimate = 1;
    SystemParametersInfoW(SPI_SETANIMATION, sizeof(A), &A, 0);
  }
}

bool RedrawRectDifference(HWND Wnd, const RECT& Outer, const RECT& Inner, UINT Flags) {
  HRGN A = CreateRectRgnIndirect(&Outer);
  HRGN B = CreateRectRgnIndirect(&Inner);
  CombineRgn(A, A, B, RGN_DIFF);
  bool R = RedrawWindow(Wnd, nullptr, A, Flags);
  DeleteObject(A);
  DeleteObject(B);
  return R;
}

HDC GetNonClientDC(HWND Wnd, HRGN UpdateRgn) {
  if (reinterpret_cast<uintptr_t>(UpdateRgn) > 1) return GetDCEx(Wnd, UpdateRgn, 0x50083);
  return GetWindowDC(Wnd);
}

void DrawParentBackground(HWND Wnd, HDC DC) { ThemeServices().DrawParentBackground(Wnd, DC, nullptr); }

bool CopyScreenRect(HDC DC, const RECT& R) {
  HDC Screen = GetDC(nullptr);
  if (!Screen) return false;
  bool Ok = BitBlt(DC, 0, 0, R.right - R.left, R.bottom - R.top, Screen, R.left, R.top, SRCCOPY);
  ReleaseDC(nullptr, Screen);
  return Ok;
}

namespace {
HHOOK TaskKeysHook = nullptr;

LRESULT TaskKeysProc(int Code, WPARAM WParam, LPARAM LParam) {
  if (Code == HC_ACTION) {
    const auto* K = reinterpret_cast<const KBDLLHOOKSTRUCT*>(LParam);
    bool Ctrl = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
    bool Alt = (K->flags & LLKHF_ALTDOWN) != 0;
    const DWORD Vk = K->vkCode;
    if (Vk == VK_LWIN || Vk == VK_RWIN || (Vk == VK_ESCAPE && Ctrl) || (Vk == VK_TAB && Alt) ||
        (Vk == VK_ESCAPE && Alt))
      return 1;
  }
  return CallNextHookEx(TaskKeysHook, Code, WParam, LParam);
}
}  // namespace

bool DisableTaskKeys(bool Disable) {
  OSVERSIONINFOW V;
  GetVersionExW(&V);
  if (V.dwPlatformId != VER_PLATFORM_WIN32_NT) {
    BOOL Old = FALSE;
    return SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, Disable ? 1 : 0, &Old, 0);
  }
  if (Disable) {
    if (!TaskKeysHook) TaskKeysHook = SetWindowsHookExW(WH_KEYBOARD_LL, TaskKeysProc, nullptr, 0);
    return TaskKeysHook != nullptr;
  }
  if (TaskKeysHook) {
    UnhookWindowsHookEx(TaskKeysHook);
    TaskKeysHook = nullptr;
  }
  return false;
}

// ---- bitmaps and faces ------------------------------------------------------------------------
TPixelRows PixelRowsOf(TBitmap* Bitmap) {
  TPixelRows r;
  if (!Bitmap || Bitmap->Empty() || (Bitmap->PixelFormat() != pf24bit && Bitmap->PixelFormat() != pf32bit)) return r;
  r.Width = Bitmap->Width();
  r.Height = Bitmap->Height();
  r.BytesPerPixel = Bitmap->PixelFormat() == pf32bit ? 4 : 3;
  r.First = static_cast<uint8_t*>(Bitmap->ScanLine(0));
  r.Stride = r.Height > 1 ? static_cast<uint8_t*>(Bitmap->ScanLine(1)) - r.First : 0;
  return r;
}

TPixelRows PixelRowsOf(TSkinGraphic& Bitmap) {
  TPixelRows r;
  if (Bitmap.Empty() || (Bitmap.BitsPerPixel() != 24 && Bitmap.BitsPerPixel() != 32)) return r;
  r.Width = Bitmap.Width();
  r.Height = Bitmap.Height();
  r.BytesPerPixel = Bitmap.BitsPerPixel() / 8;
  r.First = Bitmap.ScanLine(0);
  r.Stride = Bitmap.Stride();
  return r;
}

void GrayscalePixels(const TPixelRows& Pixels, bool Keep, COLORREF KeepColor) {
  const int Step = Pixels.BytesPerPixel;
  if (Step != 3 && Step != 4) return;
  for (int Y = 0; Y < Pixels.Height; ++Y) {
    uint8_t* P = Pixels.Row(Y);
    for (int X = 0; X < Pixels.Width; ++X, P += Step) {
      if (Keep && RGB(P[2], P[1], P[0]) == KeepColor) continue;
      auto G = static_cast<uint8_t>((77 * P[2] + 150 * P[1] + 29 * P[0] + 128) >> 8);
      P[0] = P[1] = P[2] = G;
    }
  }
}

void GrayscaleBitmap(TBitmap* Bitmap, TColor KeepColor) {
  if (!Bitmap || Bitmap->Empty()) return;
  if (Bitmap->PixelFormat() != pf24bit && Bitmap->PixelFormat() != pf32bit) Bitmap->SetPixelFormat(pf24bit);
  GrayscalePixels(PixelRowsOf(Bitmap), KeepColor != clNone, ColorToRGB(KeepColor));
  Bitmap->SetModified(true);
}

TBitmap* CreateDisabledGlyph(TBitmap* Glyph, TColor MaskBrush, TColor Face, TColor Highlight, TColor Shadow,
                             bool WithHighlight) {
  auto Result = std::make_unique<TBitmap>(Glyph->Width(), Glyph->Height());
  // The mask: 1 where the glyph has the mask brush's colour, 0 elsewhere.
  TBitmap Mask;
  Mask.SetPixelFormat(pf1bit);
  Mask.SetSize(Glyph->Width(), Glyph->Height());
  {
    HDC S = Glyph->Canvas()->Handle();
    COLORREF Old = SetBkColor(S, ColorToRGB(MaskBrush));
    BitBlt(Mask.Canvas()->Handle(), 0, 0, Glyph->Width(), Glyph->Height(), S, 0, 0, SRCCOPY);
    SetBkColor(S, Old);
  }
  TCanvas* C = Result->Canvas();
  C->Brush()->SetColor(Face);
  C->FillRect(Rect(0, 0, Result->Width(), Result->Height()));
  const auto Emboss = [&](TColor Color, int At) {
    C->Brush()->SetColor(Color);
    HDC D = C->Handle();
    // RequiredState of FillRect selected the brush; make sure it is there.
    SelectObject(D, C->Brush()->Handle());
    SetTextColor(D, RGB(0, 0, 0));
    SetBkColor(D, RGB(255, 255, 255));
    BitBlt(D, At, At, Result->Width(), Result->Height(), Mask.Canvas()->Handle(), 0, 0, 0x00E20746);
  };
  if (WithHighlight) Emboss(Highlight, 1);
  Emboss(Shadow, 0);
  return Result.release();
}

void DrawFrameBorder(TCanvas* Canvas, const TRect& R, TColor TopLeftColor, TColor BottomRightColor, int Width) {
  TRect B = R;
  Frame3D(Canvas, B, TopLeftColor, BottomRightColor, Width);
}

namespace {
void FrameColor(HDC DC, const RECT& R, TColor Color) {
  HBRUSH B = CreateSolidBrush(ColorToRGB(Color));
  FrameRect(DC, &R, B);
  DeleteObject(B);
}
}  // namespace

void DrawBorder(HDC DC, const RECT& R, TColor InnerColor, TColor OuterColor, bool Sunken) {
  if (OuterColor != clNone) FrameColor(DC, R, OuterColor);
  if (InnerColor == clNone) return;
  RECT I = R;
  InflateRect(&I, -1, -1);
  FrameColor(DC, I, InnerColor);
  if (Sunken) {
    HPEN P = CreatePen(PS_SOLID, 1, ColorToRGB(InnerColor));
    HGDIOBJ Old = SelectObject(DC, P);
    MoveToEx(DC, I.left + 1, I.bottom - 2, nullptr);
    LineTo(DC, I.left + 1, I.top + 1);
    LineTo(DC, I.right - 1, I.top + 1);
    SelectObject(DC, Old);
    DeleteObject(P);
  }
}

void DrawWindowBorder(HWND Wnd, HRGN UpdateRgn, TColor InnerColor, TColor OuterColor, bool Sunken) {
  if (InnerColor == clNone && OuterColor == clNone) return;
  RECT W;
  if (!GetWindowRect(Wnd, &W)) return;
  OffsetRect(&W, -W.left, -W.top);
  HDC DC = GetNonClientDC(Wnd, UpdateRgn);
  if (!DC) return;
  DrawBorder(DC, W, InnerColor, OuterColor, Sunken);
  ReleaseDC(Wnd, DC);
}

void DrawCheckBoxFace(HWND Wnd, HDC DC, const RECT& R, bool Enabled, bool Hot, bool Pressed, bool Checked,
                      bool Transparent) {
  TThemeServices& T = ThemeServices();
  if (T.ThemesEnabled()) {
    int State = !Enabled ? 3 : Pressed ? 2 : Hot ? 1 : 0;
    auto Detail = static_cast<TThemedButton>((Checked ? tbCheckBoxCheckedNormal : tbCheckBoxUncheckedNormal) + State);
    if (Transparent && Wnd) T.DrawParentBackground(Wnd, DC, &R);
    T.DrawElement(DC, T.GetElementDetails(Detail), R);
    return;
  }
  UINT State = DFCS_BUTTONCHECK;
  if (Transparent) State |= DFCS_TRANSPARENT;
  if (!Enabled)
    State |= DFCS_INACTIVE;
  else if (Checked)
    State |= DFCS_CHECKED;
  RECT W = R;
  DrawFrameControl(DC, &W, DFC_BUTTON, State);
}

void DrawPushButtonFace(HWND Wnd, HDC DC, const RECT& R, bool Enabled, bool Hot, bool Pressed, bool Default,
                        bool ParentBackground) {
  TThemeServices& T = ThemeServices();
  if (!T.ThemesEnabled()) {
    RECT W = R;
    DrawFrameControl(DC, &W, DFC_BUTTON, Pressed ? DFCS_BUTTONPUSH | DFCS_PUSHED : DFCS_BUTTONPUSH);
    return;
  }
  TThemedButton Detail = !Enabled ? tbPushButtonDisabled
                         : Pressed ? tbPushButtonPressed
                         : Hot     ? tbPushButtonHot
                         : Default ? tbPushButtonDefaulted
                                   : tbPushButtonNormal;
  if (ParentBackground && Wnd) T.DrawParentBackground(Wnd, DC, &R);
  T.DrawElement(DC, T.GetElementDetails(Detail), R);
}

void DrawParentBackground(TControl* Control, HDC DC) {
  TWinControl* Parent = Control ? Control->Parent() : nullptr;
  if (!Parent || !DC) return;
  // The parent's paint draws its controls without windows too, Control among
  // them; when that paint brings us here again, the outer call does the work.
  static thread_local std::vector<TControl*> Busy;
  if (std::find(Busy.begin(), Busy.end(), Control) != Busy.end()) return;
  Busy.push_back(Control);
  struct TPop {
    ~TPop() { Busy.pop_back(); }
  } Pop;
  POINT Org;
  GetWindowOrgEx(DC, &Org);
  SetWindowOrgEx(DC, Org.x + Control->Left(), Org.y + Control->Top(), nullptr);
  TRect B = Control->BoundsRect();
  IntersectClipRect(DC, B.Left, B.Top, B.Right, B.Bottom);
  Parent->Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(DC), reinterpret_cast<LPARAM>(DC));
  Parent->Perform(WM_PAINT, reinterpret_cast<WPARAM>(DC), 0);
  SetWindowOrgEx(DC, Org.x, Org.y, nullptr);
}

namespace {

// Under a transparent face: the parent's own erase for a control without a
// window or on a double-buffered parent, else the theme's drawing.
void FaceBackground(TControl* Control, HDC DC, const RECT& R, bool RequireWindowed) {
  auto* W = dynamic_cast<TWinControl*>(Control);
  if (RequireWindowed && !W) return;
  TWinControl* Parent = Control->Parent();
  if (!W || (Parent && Parent->DoubleBuffered())) {
    if (!Parent) return;
    int Saved = SaveDC(DC);
    DrawParentBackground(Control, DC);
    RestoreDC(DC, Saved);
  } else if (W->HandleAllocated()) {
    ThemeServices().DrawParentBackground(W->Handle(), DC, &R);
  }
}

}  // namespace

void DrawCheckBoxFace(TControl* Control, HDC DC, const RECT& R, bool Enabled, bool Hot, bool Pressed, bool Checked,
                      bool Transparent) {
  if (Control && Transparent && ThemeServices().ThemesEnabled()) {
    FaceBackground(Control, DC, R, false);
    Transparent = false;  // done
  }
  DrawCheckBoxFace(static_cast<HWND>(nullptr), DC, R, Enabled, Hot, Pressed, Checked, Transparent);
}

void DrawPushButtonFace(TControl* Control, HDC DC, const RECT& R, bool Enabled, bool Hot, bool Pressed, bool Default,
                        bool ParentBackground) {
  if (Control && ParentBackground && ThemeServices().ThemesEnabled()) FaceBackground(Control, DC, R, true);
  DrawPushButtonFace(static_cast<HWND>(nullptr), DC, R, Enabled, Hot, Pressed, Default, false);
}

bool HandleSkinnedBorder(TWinControl* Control, TMessage& Message, bool SingleBorder, TColor BorderColor,
                         const std::function<void(TMessage&)>& Inherited) {
  switch (Message.Msg) {
    case WM_NCPAINT:
      Inherited(Message);
      if (SingleBorder && !Control->HasState(csDesigning))
        DrawWindowBorder(Control->Handle(), reinterpret_cast<HRGN>(Message.WParam), clNone, BorderColor, false);
      return true;
    case WM_PRINT: {
      const bool buffered = Control->DoubleBuffered();
      Control->SetDoubleBuffered(false);
      try {
        Inherited(Message);
      } catch (...) {
        Control->SetDoubleBuffered(buffered);
        throw;
      }
      Control->SetDoubleBuffered(buffered);
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      const LPARAM f = Message.LParam;
      if (dc && (Control->Visible() || !(f & PRF_CHECKVISIBLE)) && SingleBorder && (f & PRF_NONCLIENT))
        DrawBorder(dc, RECT{0, 0, Control->Width(), Control->Height()}, Control->Color(), BorderColor, false);
      return true;
    }
    default:
      return false;
  }
}

void PrintChildControls(TWinControl* Container, const TMessage& Msg) {
  if (!Container) return;
  HDC DC = reinterpret_cast<HDC>(Msg.WParam);
  LPARAM Flags = Msg.LParam;
  for (int I = 0; I < Container->ControlCount(); ++I) {
    auto* C = dynamic_cast<TWinControl*>(Container->Controls(I));
    if (!C) continue;  // painted by the container itself
    if ((Flags & PRF_CHECKVISIBLE) && !C->Visible()) continue;
    int Saved = SaveDC(DC);
    bool Buffered = C->DoubleBuffered();
    C->SetDoubleBuffered(false);
    try {
      OffsetWindowOrgEx(DC, -C->Left(), -C->Top(), nullptr);
      IntersectClipRect(DC, 0, 0, C->Width(), C->Height());
      C->Perform(WM_PRINT, reinterpret_cast<WPARAM>(DC), Flags | PRF_NONCLIENT | PRF_ERASEBKGND);
    } catch (...) {
      C->SetDoubleBuffered(Buffered);
      RestoreDC(DC, Saved);
      throw;
    }
    C->SetDoubleBuffered(Buffered);
    RestoreDC(DC, Saved);
  }
}

void EnableChildControls(TWinControl* Parent, bool Enabled, const std::vector<TControl*>& Except) {
  if (!Parent) return;
  for (int I = 0; I < Parent->ControlCount(); ++I) {
    TControl* C = Parent->Controls(I);
    if (std::find(Except.begin(), Except.end(), C) != Except.end()) continue;
    C->SetEnabled(Enabled);
    if (auto* W = dynamic_cast<TWinControl*>(C)) EnableChildControls(W, Enabled, Except);
  }
}

TCursor FindFreeCursorIndex() {
  if (!Screen) return 1;
  HCURSOR Default = Screen->Cursors(crDefault);
  // The platform's own cursors (crDrag, crMultiDrag and the others down to
  // crSizeAll) are never free, even where they look like the arrow.
  for (int I = crSizeAll - 1; I >= -32768; --I)
    if (Screen->Cursors(static_cast<TCursor>(I)) == Default) return static_cast<TCursor>(I);
  for (int I = 1; I <= 32767; ++I)
    if (Screen->Cursors(static_cast<TCursor>(I)) == Default) return static_cast<TCursor>(I);
  return 1;
}

TCursor RegisterCursor(HCURSOR Cursor) {
  TCursor Index = FindFreeCursorIndex();
  if (Screen) Screen->SetCursors(Index, Cursor);
  return Index;
}

void DrawDesignFrame(TControl* Control, TCanvas* Canvas) {
  if (!Control || !Canvas || !Control->HasState(csDesigning)) return;
  Canvas->Pen()->SetStyle(psDash);
  Canvas->Brush()->SetStyle(bsClear);
  Canvas->Rectangle(0, 0, Control->Width(), Control->Height());
}

void DrawVerticalGradient(TCanvas* Canvas, TColor FromColor, TColor ToColor, int Left, int Top, int Right,
                          int Bottom) {
  TPenStyle OldStyle = Canvas->Pen()->Style();
  Canvas->Pen()->SetStyle(psClear);
  COLORREF F = ColorToRGB(FromColor), T = ColorToRGB(ToColor);
  long double R = GetRValue(F), G = GetGValue(F), B = GetBValue(F);
  long double DR = (static_cast<long double>(GetRValue(T)) - R) / 31, DG = (static_cast<long double>(GetGValue(T)) - G) / 31,
              DB = (static_cast<long double>(GetBValue(T)) - B) / 31;
  int H = Bottom - Top;
  for (int I = 0; I < 32; ++I) {
    Canvas->Brush()->SetColor(static_cast<TColor>(RGB(static_cast<BYTE>(R), static_cast<BYTE>(G), static_cast<BYTE>(B))));
    int BandTop = Top + I * H / 31;
    int BandBottom = std::min(Bottom, BandTop + (H / 31 + 1));
    Canvas->FillRect(Rect(Left, BandTop, Right, BandBottom));
    R += DR;
    G += DG;
    B += DB;
  }
  Canvas->Pen()->SetStyle(OldStyle);
}

void ClearRectAlpha(TBitmap* Bitmap, const TRect& R) { SetRectAlpha(Bitmap, R, 0); }

// ---- progress bars -------------------------------------------------------------------------
namespace {

// The clip region of a DC as it was, put back when the object goes (also
// when a skin state's drawing raises).
class TClipKeeper {
public:
  explicit TClipKeeper(HDC ADC) : DC(ADC), Saved(CreateRectRgn(0, 0, 0, 0)) {
    Had = GetClipRgn(DC, Saved) == 1;
  }
  ~TClipKeeper() {
    SelectClipRgn(DC, Had ? Saved : nullptr);
    DeleteObject(Saved);
  }
  void Restore() { SelectClipRgn(DC, Had ? Saved : nullptr); }
  TClipKeeper(const TClipKeeper&) = delete;
  TClipKeeper& operator=(const TClipKeeper&) = delete;

private:
  HDC DC;
  HRGN Saved;
  bool Had = false;
};

// Text centred over Whole, drawn only inside Part.
void ProgressText(TCanvas* Canvas, const TRect& Whole, const TRect& Part, const WideString& Text) {
  if (Text.empty() || Part.IsEmpty()) return;
  Canvas->Brush()->SetStyle(bsClear);
  const SIZE s = Canvas->TextExtent(Text);
  Canvas->TextRect(Part, Whole.Left + (Whole.Width() - s.cx) / 2, Whole.Top + (Whole.Height() - s.cy) / 2, Text);
}

// A * B / C rounded to the nearest, halves away from zero (C > 0).
int64_t MulDivNearest(int64_t A, int64_t B, int64_t C) {
  const int64_t p = A * B;
  return p >= 0 ? (p + C / 2) / C : -((-p + C / 2) / C);
}

}  // namespace

WideString ProgressPercentText(int Position, int Min, int Max) {
  const int64_t range = static_cast<int64_t>(Max) - Min;
  return Format(u"%d%%", {range > 0 ? MulDivNearest(static_cast<int64_t>(Position) - Min, 100, range) : int64_t{0}});
}

void DrawProgressBar(TCanvas* Canvas, const TRect& R, TSkinItemState* Background, TSkinItemState* Fill,
                     int Position, int Min, int Max, bool ShowPercent) {
  // In 64 bits: a range from a large negative Min to a large Max does not
  // fit 32.
  const int64_t range = static_cast<int64_t>(Max) - Min;
  const int64_t offset = static_cast<int64_t>(Position) - Min;
  const WideString text = ShowPercent ? ProgressPercentText(Position, Min, Max) : WideString();
  // The drawn share stays inside the bar whatever the position says.
  const int64_t share = range > 0 ? std::clamp<int64_t>(offset, 0, range) : 0;
  const int64_t span = range > 0 ? range : 1;
  const int W = R.Width();
  if (!Background || !Fill) {
    const int f = static_cast<int>(MulDivNearest(W - 2, share, span));
    HBRUSH frame = CreateSolidBrush(ColorToRGB(clWindowFrame));
    RECT whole = R;
    FrameRect(Canvas->Handle(), &whole, frame);
    DeleteObject(frame);
    const TRect filled(R.Left + 1, R.Top + 1, R.Left + f + 1, R.Bottom - 1);
    const TRect rest(R.Left + f + 1, R.Top + 1, R.Right - 1, R.Bottom - 1);
    if (!filled.IsEmpty()) {
      Canvas->Brush()->SetStyle(bsSolid);
      Canvas->Brush()->SetColor(clBlue);
      Canvas->FillRect(filled);
      Canvas->Font()->SetColor(clWhite);
      ProgressText(Canvas, R, filled, text);
    }
    if (!rest.IsEmpty()) {
      Canvas->Brush()->SetStyle(bsSolid);
      Canvas->Brush()->SetColor(clWhite);
      Canvas->FillRect(rest);
      Canvas->Font()->SetColor(clBlack);
      ProgressText(Canvas, R, rest, text);
    }
    return;
  }
  if (W < Background->GetWidth() || W < Fill->GetWidth()) return;
  const int inner = W - Background->Spaces.Left - Fill->Spaces.Right;
  const int f = static_cast<int>(std::nearbyint(static_cast<double>(share) * inner / static_cast<double>(span))) +
                Background->Spaces.Left;
  HDC dc = Canvas->Handle();
  TClipKeeper clip(dc);
  const TRect filled(R.Left, R.Top, R.Left + f, R.Bottom);
  const TRect rest(R.Left + f, R.Top, R.Right, R.Bottom);
  IntersectClipRect(dc, filled.Left, filled.Top, filled.Right, filled.Bottom);
  Fill->Draw(Canvas, R, 0, nullptr, false, false);
  clip.Restore();
  if (ShowPercent) {
    AssignSkinFont(Fill->Font, Canvas->Font());
    ProgressText(Canvas, R, filled, text);
  }
  IntersectClipRect(dc, rest.Left, rest.Top, rest.Right, rest.Bottom);
  Background->Draw(Canvas, R, 0, nullptr, false, false);
  clip.Restore();
  if (ShowPercent) {
    AssignSkinFont(Background->Font, Canvas->Font());
    ProgressText(Canvas, R, rest, text);
  }
}

void DrawSkinProgress(TCanvas* Canvas, const TRect& R, TSkinItemPart* Part, int Position, int Min, int Max,
                      bool ShowPercent) {
  DrawProgressBar(Canvas, R, TSkinItemPart::GetStateSafe(Part, 0), TSkinItemPart::GetStateSafe(Part, 1), Position,
                  Min, Max, ShowPercent);
}

// ---- nine-grid blit ----------------------------------------------------------------------------
namespace {

int RoundEven(double V) { return static_cast<int>(std::nearbyint(V)); }

// A bitmap for SrcDC's kind of pixels: a 32-bit DIB section when the source
// holds one.
HBITMAP BufferFor(HDC SrcDC, int W, int H) {
  if (DIBSectionBits(SrcDC).Bits) {
    BITMAPINFO I{};
    I.bmiHeader.biWidth = W;
    I.bmiHeader.biHeight = -H;
    I.bmiHeader.biBitCount = 32;
    void* Bits = nullptr;
    return CreateDIBSection(nullptr, &I, DIB_RGB_COLORS, &Bits, nullptr, 0);
  }
  return CreateCompatibleBitmap(SrcDC, W, H);
}

struct TBuffer {
  HDC DC = nullptr;
  HBITMAP Bmp = nullptr;
  HGDIOBJ Old = nullptr;
  TBuffer(HDC SrcDC, int W, int H) {
    Bmp = BufferFor(SrcDC, W, H);
    DC = CreateCompatibleDC(SrcDC);
    if (DC && Bmp) Old = SelectObject(DC, Bmp);
  }
  ~TBuffer() {
    if (DC) {
      if (Old) SelectObject(DC, Old);
      DeleteDC(DC);
    }
    if (Bmp) DeleteObject(Bmp);
  }
  bool Ok() const { return DC && Bmp && Old; }
};

BLENDFUNCTION SourceOver() {
  BLENDFUNCTION B;  // 0x01FF0000: source over, constant 255, per-pixel alpha
  B.SourceConstantAlpha = 255;
  B.AlphaFormat = AC_SRC_ALPHA;
  return B;
}

}  // namespace

namespace {

// One stretched piece: destination relative to the destination rectangle's
// corner, source relative to the source rectangle's.
struct TBlitPiece {
  int X, Y, W, H, SX, SY, SW, SH;
};

// At most nine, kept in place (a draw of a cached size makes no allocation).
struct TBlitPieces {
  TBlitPiece Items[9];
  int Count = 0;
  void Add(const TBlitPiece& P) { Items[Count++] = P; }
  const TBlitPiece* begin() const { return Items; }
  const TBlitPiece* end() const { return Items + Count; }
};

bool DrawPiece(HDC Target, int OX, int OY, HDC SrcDC, const RECT& S, const TBlitPiece& P, uint8_t Mode,
               COLORREF TransparentColor) {
  const int X = P.X + OX, Y = P.Y + OY, SX = P.SX + S.left, SY = P.SY + S.top;
  if (Mode == 0) return StretchBlt(Target, X, Y, P.W, P.H, SrcDC, SX, SY, P.SW, P.SH, SRCCOPY);
  if (Mode == 1) return MaskedStretchBlt(Target, X, Y, P.W, P.H, SrcDC, SX, SY, P.SW, P.SH, TransparentColor);
  return SoftAlphaBlend(Target, X, Y, P.W, P.H, SrcDC, SX, SY, P.SW, P.SH, SourceOver());
}

// The last piece's answer, as drawing them one by one gives.
bool DrawPieces(HDC Target, int OX, int OY, HDC SrcDC, const RECT& S, const TBlitPieces& Pieces,
                uint8_t Mode, COLORREF TransparentColor) {
  bool Result = false;
  for (const TBlitPiece& P : Pieces) Result = DrawPiece(Target, OX, OY, SrcDC, S, P, Mode, TransparentColor);
  return Result;
}

// A memory DC holding a top-down 32-bit DIB section.
struct TDibBuffer {
  HDC DC = nullptr;
  HBITMAP Bmp = nullptr;
  HGDIOBJ Old = nullptr;
  uint32_t* Bits = nullptr;
  TDibBuffer(int W, int H) {
    BITMAPINFO I{};
    I.bmiHeader.biWidth = W;
    I.bmiHeader.biHeight = -H;
    I.bmiHeader.biBitCount = 32;
    void* B = nullptr;
    Bmp = CreateDIBSection(nullptr, &I, DIB_RGB_COLORS, &B, nullptr, 0);
    Bits = static_cast<uint32_t*>(B);
    DC = Bmp ? CreateCompatibleDC(nullptr) : nullptr;
    if (DC) Old = SelectObject(DC, Bmp);
  }
  ~TDibBuffer() {
    if (DC) {
      if (Old) SelectObject(DC, Old);
      DeleteDC(DC);
    }
    if (Bmp) DeleteObject(Bmp);
  }
  TDibBuffer(const TDibBuffer&) = delete;
  TDibBuffer& operator=(const TDibBuffer&) = delete;
  bool Ok() const { return DC && Bmp && Old && Bits; }
};

bool SameMargins(const TSkinMargins& A, const TSkinMargins& B) {
  return A.Left == B.Left && A.Right == B.Right && A.Top == B.Top && A.Bottom == B.Bottom;
}

constexpr size_t kCacheEntries = 4;
constexpr int64_t kCachePixels = 1 << 18;

}  // namespace

struct TSkinBlitCache::TEntry {
  int W = 0, H = 0;
  HGDIOBJ Source = nullptr;
  RECT S{};
  TSkinMargins SM, DM;
  uint8_t Mode = 0, Piece = 0;
  COLORREF Key = 0;
  uint64_t Used = 0;
  bool Cacheable = false, Keyed = false, Result = false;
  std::unique_ptr<TDibBuffer> Picture;

  bool Matches(int AW, int AH, HGDIOBJ ASource, const RECT& AS, const TSkinMargins& ASM, const TSkinMargins& ADM,
               uint8_t AMode, uint8_t APiece, COLORREF AKey) const {
    return W == AW && H == AH && Source == ASource && EqualRect(&S, &AS) && SameMargins(SM, ASM) &&
           SameMargins(DM, ADM) && Mode == AMode && Piece == APiece && Key == AKey;
  }
};

TSkinBlitCache::TSkinBlitCache() = default;
TSkinBlitCache::~TSkinBlitCache() = default;

void TSkinBlitCache::Clear() {
  std::lock_guard<std::mutex> g(Lock);
  Entries.clear();
}

namespace {

// The pieces drawn over two pictures of different pixels tell apart the
// pixels they set (the same in both) from those they leave (each picture's
// own); anything else (a blend, a cleared alpha) makes the entry not
// cacheable.
void MakeEntry(TSkinBlitCache::TEntry& E, HDC SrcDC, const TBlitPieces& Pieces) {
  E.Cacheable = false;
  E.Result = false;
  const uint32_t first = 0x01234567u, second = ~first;
  auto a = std::make_unique<TDibBuffer>(E.W, E.H);
  TDibBuffer b(E.W, E.H);
  if (!a->Ok() || !b.Ok()) return;
  const size_t n = static_cast<size_t>(E.W) * static_cast<size_t>(E.H);
  std::fill_n(a->Bits, n, first);
  std::fill_n(b.Bits, n, second);
  SetStretchBltMode(a->DC, COLORONCOLOR);
  SetStretchBltMode(b.DC, COLORONCOLOR);
  E.Result = DrawPieces(a->DC, 0, 0, SrcDC, E.S, Pieces, E.Mode, E.Key);
  DrawPieces(b.DC, 0, 0, SrcDC, E.S, Pieces, E.Mode, E.Key);
  const uint32_t key = static_cast<uint32_t>(GetRValue(E.Key)) << 16 | GetGValue(E.Key) << 8 | GetBValue(E.Key);
  bool kept = false, keyColoured = false;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = a->Bits[i], q = b.Bits[i];
    if (p == first && q == second) {
      a->Bits[i] = key;
      kept = true;
    } else if (p == q) {
      keyColoured = keyColoured || (p & 0xFFFFFF) == key;
    } else {
      return;
    }
  }
  // A set pixel of the key's colour would read as one left.
  if (kept && keyColoured) return;
  E.Keyed = kept;
  E.Picture = std::move(a);
  E.Cacheable = true;
}

// Whether the finished pieces may stand for drawing them: every piece inside
// the rectangle, a picture of colour pixels.
bool CanKeep(HGDIOBJ Source, int W, int H, const TBlitPieces& Pieces) {
  for (const TBlitPiece& P : Pieces)
    if (P.W > 0 && P.H > 0 && (P.X < 0 || P.Y < 0 || P.X + P.W > W || P.Y + P.H > H)) return false;
  BITMAP bm{};
  return GetObject(Source, sizeof bm, &bm) && (bm.bmBitsPixel == 24 || bm.bmBitsPixel == 32);
}

// The entry for this blit, made when missing; nil when it cannot be cached.
TSkinBlitCache::TEntry* FindEntry(TSkinBlitCache& C, int W, int H, HDC SrcDC, HGDIOBJ Source, const RECT& S,
                                  const TSkinMargins& SM, const TSkinMargins& DM, uint8_t Mode, uint8_t Piece,
                                  COLORREF Key, const TBlitPieces& Pieces) {
  for (auto& e : C.Entries)
    if (e->Matches(W, H, Source, S, SM, DM, Mode, Piece, Key)) {
      e->Used = ++C.Clock;
      return e->Cacheable ? e.get() : nullptr;
    }
  std::unique_ptr<TSkinBlitCache::TEntry>* slot = nullptr;
  if (C.Entries.size() < kCacheEntries) {
    slot = &C.Entries.emplace_back();
  } else {
    slot = &*std::min_element(C.Entries.begin(), C.Entries.end(),
                              [](const auto& A, const auto& B) { return A->Used < B->Used; });
  }
  auto e = std::make_unique<TSkinBlitCache::TEntry>();
  e->W = W;
  e->H = H;
  e->Source = Source;
  e->S = S;
  e->SM = SM;
  e->DM = DM;
  e->Mode = Mode;
  e->Piece = Piece;
  e->Key = Key;
  e->Used = ++C.Clock;
  if (CanKeep(Source, W, H, Pieces)) MakeEntry(*e, SrcDC, Pieces);
  *slot = std::move(e);
  return (*slot)->Cacheable ? slot->get() : nullptr;
}

}  // namespace

bool SkinStretchBlt(HDC DestDC, const RECT& D, HDC SrcDC, const RECT& S, const TSkinMargins& SM,
                    const TSkinMargins& DM, uint8_t Mode, COLORREF TransparentColor, uint8_t Piece, const RECT* Clip,
                    TSkinBlitCache* Cache) {
  SetStretchBltMode(DestDC, COLORONCOLOR);
  const int DestMode = COLORONCOLOR;
  int W = D.right - D.left, H = D.bottom - D.top;
  if (W <= 0 || H <= 0) return false;
  int SW = S.right - S.left, SH = S.bottom - S.top;
  if (Clip) IntersectClipRect(DestDC, Clip->left, Clip->top, Clip->right, Clip->bottom);
  int sL = SM.Left, sR = SM.Right, sT = SM.Top, sB = SM.Bottom;
  int dL = DM.Left, dR = DM.Right, dT = DM.Top, dB = DM.Bottom;

  TBlitPieces pieces;
  if (Piece == 0 && sL == 0 && sR == 0 && sT == 0 && sB == 0) {
    if (Mode == 2) {
      if (SW < 0 || SH < 0) return false;
      TBuffer Buf(SrcDC, std::max(SW, 1), std::max(SH, 1));
      if (!Buf.Ok()) return false;
      SetStretchBltMode(Buf.DC, DestMode);
      StretchBlt(Buf.DC, 0, 0, SW, SH, DestDC, D.left, D.top, W, H, SRCCOPY);
      SoftAlphaBlend(Buf.DC, 0, 0, SW, SH, SrcDC, S.left, S.top, SW, SH, SourceOver());
      return StretchBlt(DestDC, D.left, D.top, W, H, Buf.DC, 0, 0, SW, SH, SRCCOPY);
    }
    if (Mode != 0 && Mode != 1) return false;
    pieces.Add(TBlitPiece{0, 0, W, H, 0, 0, SW, SH});
  } else {
    if (Mode > 2) return false;
    int sMW = std::max(0, SW - sL - sR), sMH = std::max(0, SH - sT - sB);
    int dMW = W - dL - dR, dMH = H - dT - dB;
    const auto InSet = [&](std::initializer_list<int> Codes) {
      for (int C : Codes)
        if (C == Piece) return true;
      return false;
    };
    // Margins wider than the destination shrink by the same share, along
    // one axis: s1, s2 and d1, d2 its margins, sM the source's middle.
    const auto Shrink = [](int Short, int Size, int& s1, int& s2, int& d1, int& d2, int& sM) {
      double K = static_cast<double>(Short) / (d1 + d2);
      s1 -= RoundEven(s1 * K);
      s2 -= RoundEven(s2 * K);
      d1 -= RoundEven(d1 * K);
      d2 -= RoundEven(d2 * K);
      sM += Short;
      if (Size - s1 - s2 > 0) {
        ++s1;
        ++d1;
      }
    };
    if (dMW < 0 && InSet({0, 1, 6, 7, 8}) && dL + dR > 0) Shrink(-dMW, W, sL, sR, dL, dR, sMW);
    if (dMH < 0 && InSet({0, 1, 3, 4, 5}) && dT + dB > 0) Shrink(-dMH, H, sT, sB, dT, dB, sMH);
    const auto Add = [&](int X, int Y, int PW, int PH, int SX, int SY, int SPW, int SPH) {
      pieces.Add(TBlitPiece{X, Y, PW, PH, SX, SY, SPW, SPH});
    };
    RECT Q{0, 0, W, H};
    if (Piece == 3) Q = RECT{0, 0, dL, H};
    if (Piece == 5) Q = RECT{W - dR, 0, W, H};
    if (Piece == 6) Q = RECT{0, 0, W, dT};
    if (Piece == 8) Q = RECT{0, H - dB, W, H};
    int gL = InSet({0, 1, 3, 6, 7, 8}) ? dL : 0;
    int gR = InSet({0, 1, 5, 6, 7, 8}) ? dR : 0;
    int gT = InSet({0, 1, 3, 4, 5, 6}) ? dT : 0;
    int gB = InSet({0, 1, 3, 4, 5, 8}) ? dB : 0;
    int mw = std::max(0, W - gL - gR), mh = std::max(0, H - gT - gB);
    if (InSet({0, 1, 3, 6})) Add(Q.left, Q.top, dL, dT, 0, 0, sL, sT);
    if (InSet({0, 1, 5, 6})) Add(Q.right - dR, Q.top, dR, dT, sL + sMW, 0, sR, sT);
    if (InSet({0, 1, 3, 8})) Add(Q.left, Q.bottom - dB, dL, dB, 0, sT + sMH, sL, sB);
    if (InSet({0, 1, 5, 8})) Add(Q.right - dR, Q.bottom - dB, dR, dB, sL + sMW, sT + sMH, sR, sB);
    if (InSet({0, 1, 4, 6})) Add(Q.left + gL, Q.top, mw, dT, sL, 0, sMW, sT);
    if (InSet({0, 1, 3, 7})) Add(Q.left, Q.top + gT, dL, mh, 0, sT, sL, sMH);
    if (InSet({0, 1, 5, 7})) Add(Q.right - dR, Q.top + gT, dR, mh, sL + sMW, sT, sR, sMH);
    if (InSet({0, 1, 4, 8})) Add(Q.left + gL, Q.bottom - dB, mw, dB, sL, sT + sMH, sMW, sB);
    if (InSet({0, 2, 4, 7})) Add(Q.left + gL, Q.top + gT, mw, mh, sL, sT, sMW, sMH);
  }

  if (Mode == 2) {
    // Pieces blend over what is there: drawn into a copy of the destination
    // and put back whole.
    TBuffer Buf(SrcDC, W, H);
    if (!Buf.Ok()) return false;
    SetStretchBltMode(Buf.DC, DestMode);
    BitBlt(Buf.DC, 0, 0, W, H, DestDC, D.left, D.top, SRCCOPY);
    bool Result = DrawPieces(Buf.DC, 0, 0, SrcDC, S, pieces, Mode, TransparentColor);
    BitBlt(DestDC, D.left, D.top, W, H, Buf.DC, 0, 0, SRCCOPY);
    return Result;
  }
  HGDIOBJ source = Cache && static_cast<int64_t>(W) * H <= kCachePixels && GetDeviceCaps(DestDC, BITSPIXEL) != 1
                       ? GetCurrentObject(SrcDC, OBJ_BITMAP)
                       : nullptr;
  if (source) {
    std::lock_guard<std::mutex> g(Cache->Lock);
    if (TSkinBlitCache::TEntry* e =
            FindEntry(*Cache, W, H, SrcDC, source, S, SM, DM, Mode, Piece, TransparentColor, pieces)) {
      if (e->Keyed)
        TransparentBlt(DestDC, D.left, D.top, W, H, e->Picture->DC, 0, 0, W, H, TransparentColor);
      else
        BitBlt(DestDC, D.left, D.top, W, H, e->Picture->DC, 0, 0, SRCCOPY);
      return e->Result;
    }
  }
  return DrawPieces(DestDC, D.left, D.top, SrcDC, S, pieces, Mode, TransparentColor);
}

// ---- outlines --------------------------------------------------------------------------------------
std::vector<POINT> TraceOutline(TBitmap* Bitmap, const RECT& S, TColor TransparentColor) {
  TPixelRows Rows = PixelRowsOf(Bitmap);
  if (!Rows.First) return {};
  return TraceOutline(Rows, S, Rows.BytesPerPixel == 4 && TransparentColor == clNone, ColorToRGB(TransparentColor));
}

std::vector<POINT> TraceOutline(const TPixelRows& Pixels, const RECT& S, bool ByAlpha, COLORREF Key) {
  std::vector<POINT> Out;
  const int Step = Pixels.BytesPerPixel;
  if (!Pixels.First || (Step != 3 && Step != 4)) return Out;
  bool Alpha = ByAlpha && Step == 4;
  int H = S.bottom - S.top, W = S.right - S.left;
  if (H <= 0 || W <= 0) return Out;
  const auto Inside = [&](const uint8_t* Row, int X) {
    int BX = S.left + X;
    if (!Row || BX < 0 || BX >= Pixels.Width) return false;
    const uint8_t* P = Row + BX * Step;
    if (Alpha) return P[3] != 0;
    return RGB(P[2], P[1], P[0]) != Key;
  };
  std::vector<POINT> Pts(static_cast<size_t>(2 * H + 2), POINT{0, 0});
  for (int Y = 0; Y < H; ++Y) {
    int BY = S.top + Y;
    const uint8_t* Row = BY >= 0 && BY < Pixels.Height ? Pixels.Row(BY) : nullptr;
    int First = -1, Last = -1;
    for (int X = 0; X < W; ++X)
      if (Inside(Row, X)) {
        if (First < 0) First = X;
        Last = X;
      }
    size_t LeftAt = static_cast<size_t>(Y), RightAt = static_cast<size_t>(2 * H + 1 - Y);
    if (First >= 0) {
      Pts[LeftAt] = POINT{First, Y};
      Pts[RightAt] = POINT{Last + 1, Y};
    } else if (Y > 0) {
      Pts[LeftAt] = Pts[LeftAt - 1];
      Pts[RightAt] = Pts[RightAt + 1];
    }
  }
  Pts[H] = POINT{Pts[H - 1].x + 1, Pts[H - 1].y + 1};
  Pts[H + 1] = POINT{Pts[H + 2].x - 1, Pts[H + 2].y + 1};
  for (size_t I = 0; I < Pts.size(); ++I) {
    if (Out.size() >= 1 && I + 1 < Pts.size()) {
      const POINT& A = Out.back();
      const POINT& B = Pts[I];
      const POINT& C = Pts[I + 1];
      if ((A.x == B.x && B.x == C.x) || (A.y == B.y && B.y == C.y)) continue;
    }
    Out.push_back(Pts[I]);
  }
  return Out;
}

namespace {
struct TAxisMap {
  int L, R, M, T;
  TAxisMap(int L0, int R0, int SourceExtent, int TargetExtent) : L(L0), R(R0) {
    M = std::max(0, SourceExtent - L - R);
    T = TargetExtent - L - R;
    if (T < 0 && L + R > 0) {
      double K = static_cast<double>(-T) / (L + R);
      L -= RoundEven(L * K);
      R -= RoundEven(R * K);
      M += -T;
      T = 0;
      if (TargetExtent - L - R > 0) ++L;
    }
  }
  int Map(int C) const {
    if (C < L) return C;
    if (C < L + M) return L + (M ? RoundEven(static_cast<double>(C - L) * T / M) : C - L);
    return L + T + R - (L + M + R - C);
  }
};
}  // namespace

bool ScaleOutline(std::vector<POINT>& Points, const RECT& S, const TSkinMargins& Mg, int Width, int Height) {
  TAxisMap X(Mg.Left, Mg.Right, S.right - S.left, Width);
  TAxisMap Y(Mg.Top, Mg.Bottom, S.bottom - S.top, Height);
  for (POINT& P : Points) {
    P.x = X.Map(P.x);
    P.y = Y.Map(P.y);
  }
  return true;
}

// ---- skin pictures -----------------------------------------------------------------------------------
TGraphic* LoadSkinPicture(const WideString& FileName) {
  auto P = std::make_unique<TPNGImage>();
  try {
    P->LoadFromFile(FileName);
  } catch (...) {
    return nullptr;
  }
  uint32_t Dims = 0;
  GdipImageGetFrameDimensionsCount(P->GetGPImage()->NativeImage, &Dims);
  if (Dims > 1) return P.release();
  auto B = std::make_unique<TBitmap>();
  try {
    B->Assign(P.get());
    B->SetPixelFormat((P->GetGPImage()->GetFlags() & ImageFlagsHasAlpha) ? pf32bit : pf24bit);
  } catch (...) {
  }
  return B.release();
}

TBitmap* LoadSkinBitmap(const WideString& FileName) {
  TFileStream S(FileName, fmOpenRead | fmShareDenyWrite);
  auto B = std::make_unique<TBitmap>();
  B->LoadFromStream(&S);
  B->SetPixelFormat(pf24bit);
  return B.release();
}

// ---- text -------------------------------------------------------------------------------------------------
void ParseNameAndId(const WideString& Text, WideString& Name, int& Id) {
  Id = 0;
  size_t Open = Text.find(u'(');
  if (Open == WideString::npos) {
    Name = Text;
    return;
  }
  Name = Text.substr(0, Open);
  size_t I = Open + 1;
  while (I < Text.size() && !(Text[I] >= u'0' && Text[I] <= u'9')) ++I;
  size_t Start = I;
  while (I < Text.size() && Text[I] >= u'0' && Text[I] <= u'9') ++I;
  // A run that ends the text is not a closed number.
  if (I == Start || I >= Text.size() || I - Start > 9) return;
  Id = std::stoi(WideToUtf8(Text.substr(Start, I - Start)));
}

WideString FormatNameAndId(const WideString& Name, int Id) {
  if (Name.empty()) return WideString();
  return Format(u"%s(%d)", {Name, Id});
}

WideString TrimTrailingZeros(const WideString& Text) {
  if (Text.find(u'.') == WideString::npos) return Text;
  WideString R = Text;
  while (!R.empty() && (R.back() == u'0' || R.back() == u' ')) R.pop_back();
  if (!R.empty() && R.back() == u'.') R.pop_back();
  return R;
}

WideString FileAttrLetters(uint8_t Attr) {
  WideString R;
  if (Attr & 0x01) R += u'R';
  if (Attr & 0x02) R += u'H';
  if (Attr & 0x04) R += u'S';
  if (Attr & 0x20) R += u'A';
  return R;
}

void AnnounceButtonDown(TControl* Button, int GroupIndex) {
  TWinControl* parent = Button->Parent();
  if (GroupIndex == 0 || !parent) return;
  for (int i = 0; i < parent->ControlCount(); ++i)
    parent->Controls(i)->Perform(CM_BUTTONPRESSED, static_cast<WPARAM>(GroupIndex), reinterpret_cast<LPARAM>(Button));
}
