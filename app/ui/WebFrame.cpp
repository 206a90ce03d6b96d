#include "app/ui/WebFrame.h"

#include "FTControl/ZNCommon.h"
#include "FTControl/ZNSkinEngine.h"

TfrmWebFrame* frmWebFrame = nullptr;

namespace {
// The skin part whose margins pad the pages and whose first state is the
// background.
constexpr const char16_t* kSkinItem = u"MainForm";
constexpr int32_t kFramePart = 12;
}  // namespace

TfrmWebFrame::TfrmWebFrame(TComponent* AOwner) : TFrame(AOwner) {
  BeginLoading();
  SetName(u"frmWebFrame");
  SetControlStyle(ControlStyle() | csOpaque);
  SetBounds(0, 0, 451, 304);
  Loaded();
}

TfrmWebFrame::~TfrmWebFrame() {
  if (frmWebFrame == this) frmWebFrame = nullptr;
}

TControl* TfrmWebFrame::FindOtherPage(TControl* Control) {
  for (int i = ControlCount() - 1; i >= 0; --i) {
    TControl* c = Controls(i);
    if (c != Control && c->Align() == alClient) return c;
  }
  return nullptr;
}

void TfrmWebFrame::AdjustClientRect(TRect& Rect) {
  TFrame::AdjustClientRect(Rect);
  if (TSkinItemPart* part = SkinEngine ? SkinEngine->FindPart(kSkinItem, kFramePart) : nullptr) {
    Rect.Left += part->Margins.Left;
    Rect.Top += part->Margins.Top;
    Rect.Right -= part->Margins.Right;
    Rect.Bottom -= part->Margins.Bottom;
  }
}

void TfrmWebFrame::CreateParams(TCreateParams& Params) {
  TFrame::CreateParams(Params);
  // The background stretches with the frame: every size change repaints it.
  Params.WindowClass.style |= CS_HREDRAW | CS_VREDRAW;
}

void TfrmWebFrame::Paint() {
  const TRect r = ClientRect();
  const RECT rect{r.Left, r.Top, r.Right, r.Bottom};
  if (!SkinEngine || !SkinEngine->DrawState(kSkinItem, kFramePart, 0, Canvas(), rect, 0, nullptr, false)) {
    Canvas()->Brush()->SetColor(Color());
    Canvas()->FillRect(r);
  }
}

void TfrmWebFrame::ControlListChanged(TControl* Control, bool Inserting) {
  if (ControlCount() == 0 || HasState(csDestroying)) return;
  // Inserting: the new child is in the list already; removing: it still is.
  TControl* top = Inserting ? ActivePage() : FindOtherPage(Control);
  if (!top) return;
  // Only a new top page changes the active one: an inserted page that is
  // not on top, or a removed page that was under the top, change nothing.
  if (Inserting ? top != Control : ActivePage() == top) return;
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (c != top && c != Control && c->Align() == alClient) c->Perform(WM_ACTIVATE, WA_INACTIVE, 0);
  }
  top->Perform(WM_ACTIVATE, WA_ACTIVE, 0);
}

// Window animations capture the frame through WM_PRINT: it prints itself
// and its pages even while hidden or double-buffered.  The context's origin
// is the frame's own top-left, as WM_PRINT hands it over.
void TfrmWebFrame::Print(TMessage& Message) {
  const LPARAM flags = Message.LParam;
  const bool buffered = DoubleBuffered();
  SetDoubleBuffered(false);
  HWND wnd = Handle();
  const LONG style = static_cast<LONG>(GetWindowLongPtrW(wnd, GWL_STYLE));
  const bool hidden = !(style & WS_VISIBLE);
  if (hidden) SetWindowLongPtrW(wnd, GWL_STYLE, style | WS_VISIBLE);
  if (flags & PRF_ERASEBKGND) Perform(WM_ERASEBKGND, Message.WParam, 0);
  if (flags & PRF_CLIENT) Perform(WM_PRINTCLIENT, Message.WParam, flags);
  PrintChildControls(this, Message);
  if (hidden) SetWindowLongPtrW(wnd, GWL_STYLE, style);
  SetDoubleBuffered(buffered);
  Message.Result = 0;
}

void TfrmWebFrame::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_CONTROLLISTCHANGE:
      TFrame::WndProc(Message);
      ControlListChanged(reinterpret_cast<TControl*>(Message.WParam), Message.LParam != 0);
      return;
    case WM_PRINT:
      if (HandleAllocated()) {
        Print(Message);
        return;
      }
      break;
    default:
      break;
  }
  TFrame::WndProc(Message);
}
