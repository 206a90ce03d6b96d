#include "FTControl/ZNMemo.h"

#include "FTControl/ZNCommon.h"

TZNCustomMemo::TZNCustomMemo(TComponent* AOwner) : TCustomMemo(AOwner) {
  FScrollBars = new TSkinScrollBar(this, SkinEngine);
  // Read once: a skin change keeps the colour the memo was made with.
  FBorderColor = SkinEngine ? static_cast<TColor>(SkinEngine->GetColor(u"Memo", u"BorderColor", SkinClNone)) : clNone;
}

TZNCustomMemo::~TZNCustomMemo() = default;

void TZNCustomMemo::Clear() {
  if (HandleAllocated()) TCustomMemo::Clear();
}

void TZNCustomMemo::CreateParams(TCreateParams& Params) {
  TCustomMemo::CreateParams(Params);
  if (FBorderStyle == bsSingle) {
    Params.Style &= ~WS_BORDER;
    Params.ExStyle |= WS_EX_CLIENTEDGE;
  }
}

void TZNCustomMemo::CreateWnd() {
  TCustomMemo::CreateWnd();
  FScrollBars->AttachControl(this, true);
}

void TZNCustomMemo::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_NCPAINT:
      TCustomMemo::WndProc(Message);
      if (FBorderStyle == bsSingle)
        DrawWindowBorder(FHandle, reinterpret_cast<HRGN>(Message.WParam), clNone, FBorderColor, false);
      return;
    case WM_PRINT: {
      const bool buffered = FDoubleBuffered;
      FDoubleBuffered = false;
      try {
        TCustomMemo::WndProc(Message);
      } catch (...) {
        FDoubleBuffered = buffered;
        throw;
      }
      FDoubleBuffered = buffered;
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      const LPARAM f = Message.LParam;
      if (dc && (FVisible || !(f & PRF_CHECKVISIBLE)) && FBorderStyle == bsSingle && (f & PRF_NONCLIENT))
        DrawBorder(dc, RECT{0, 0, Width(), Height()}, FColor, FBorderColor, false);
      return;
    }
    case CM_SYSCOLORCHANGE:
    case CM_PARENTCOLORCHANGED:
      TCustomMemo::WndProc(Message);
      Invalidate();
      return;
    default:
      TCustomMemo::WndProc(Message);
      return;
  }
}
