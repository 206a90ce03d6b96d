/*
 * Shows small notice windows at a corner of the work area and closes them by click, timeout or
 * request. TMSNPopUp holds the settings, copies them into a new TfrmMSNPopUp, and keeps the
 * stacking offset and open count that decide whether another fits. ShowNotice then places the
 * window, fills in the text and slides it in without activation. User handlers run through
 * RunHandler, whose CloseFrees flag tells DoClose whether a close frees the notice or only hides
 * it. A destroyed notice reports back through NoticeFreed.
 */
#include "FTControl/MSNPopUp.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "UI/OleDragdrop/RichEditUtils.h"
#include "im/RichEdit2.h"
#include "platform/vcl/Forms.h"
#include "platform/win/shell/ShellApi.h"

namespace {

// CreateParams registers the windows under this name and ClosePopUps searches by it, so both must
// use the same one.
constexpr const WideChar* kNoticeClass = u"TfrmMSNPopUp";

// Halves to even, as the platform's Round.
int RoundEven(double V) { return static_cast<int>(std::nearbyint(V)); }

RECT WorkArea() {
  RECT r{0, 0, 0, 0};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

}  // namespace

// Works out the edge from the taskbar's rectangle: 0 left, 1 top, 2 right, 3 bottom, -1 when the
// query fails. On a 1920 x 1080 screen a bottom bar starting at (0, 1040) gives 3 and a right one
// at (1860, 0) gives 2. Left and top bars both start at (0, 0), so the longer side tells them
// apart.
int GetTaskbarEdge() {
  APPBARDATA d;
  if (!SHAppBarMessage(ABM_GETTASKBARPOS, &d)) return -1;
  const RECT& r = d.rc;
  if (r.left == r.top) return (r.bottom - r.top) > (r.right - r.left) ? 0 : 1;
  return r.left < r.top ? 3 : 2;
}

// ---- TMSNPopUp ----------------------------------------------------------------------

TMSNPopUp::TMSNPopUp(TComponent* AOwner)
    : TComponent(AOwner), FIconBitmap(std::make_unique<TPicture>()), FFont(std::make_unique<TFont>()),
      FHoverFont(std::make_unique<TFont>()), FTitleFont(std::make_unique<TFont>()) {
  FHoverFont->SetStyle(fsUnderline);
  // TColor keeps blue in the high byte, so this is blue, not red.
  FHoverFont->SetColor(static_cast<TColor>(0xFF0000));
  FTitleFont->SetStyle(fsBold);
}

// A notice belongs to Owner(), not to this component; with Popup cleared its destructor skips
// NoticeFreed.
TMSNPopUp::~TMSNPopUp() {
  // The notices outlive the component only as windows of their own.
  for (TfrmMSNPopUp* n : FNotices) n->Popup = nullptr;
}

void TMSNPopUp::SetScrollSpeed(TScrollSpeed Value) { FScrollSpeed = std::clamp(Value, 1, 50); }

void TMSNPopUp::SetDesignPreview(bool Value) {
  if (Value && (ComponentState() & csDesigning)) ShowPopUp();
}

TfrmMSNPopUp* TMSNPopUp::ShowPopUp() {
  int edge = GetTaskbarEdge();
  // A moved taskbar starts a new stack, since the offset was measured for the old edge.
  if (edge != FLastEdge) {
    FLastEdge = edge;
    FOpenCount = 0;
  }
  RECT wa = WorkArea();
  // With none counted open the stack starts afresh; NoticeFreed lowers only the count, so closing
  // one of several leaves the offset as it was.
  if (FOpenCount == 0) {
    FOffset = 0;
  } else {
    bool full = false;
    switch (edge) {
      case 0: full = wa.right < FOffset + Width + PopupStartX; break;
      case 1: full = wa.bottom < FOffset + Height + PopupStartY; break;
      case 2: full = wa.right - FOffset - Height - PopupStartY < 0; break;
      // With a work area bottom of 1040, an offset of 940, Height 100 and PopupStartY 5 the result
      // is -5: the notice would pass the top of the screen and is refused.
      case 3: full = wa.bottom - FOffset - Height - PopupStartY < 0; break;
      default: break;
    }
    if (full) return nullptr;
  }
  ++FOpenCount;
  auto* f = new TfrmMSNPopUp(Owner());
  f->Popup = this;
  FNotices.push_back(f);
  f->PopupWidth = Width;
  f->PopupHeight = Height;
  f->Text = Text;
  f->URL = URL;
  f->Title = Title;
  f->TimeOut = TimeOut;
  f->IconPicture->Assign(FIconBitmap.get());
  f->AllowScroll = (Options & msnAllowScroll) != 0;
  f->AllowHyperlink = (Options & msnAllowHyperlink) != 0;
  f->CloseOnClick = (Options & msnCloseOnClick) != 0;
  f->AutoOpenURL = (Options & msnAutoOpenURL) != 0;
  f->Cascade = (Options & msnCascadePopups) != 0;
  f->ScrollSpeed = FScrollSpeed;
  f->TextFont->Assign(FFont.get());
  f->HoverFont->Assign(FHoverFont.get());
  f->TitleFont->Assign(FTitleFont.get());
  f->TextCursor = TextCursor;
  f->IconLeft = IconLeft;
  f->IconTop = IconTop;
  f->PopupStartX = PopupStartX;
  f->PopupStartY = PopupStartY;
  f->PopupMarge = PopupMarge;
  f->OnClick = OnClick;
  f->OnURLClick = OnURLClick;
  f->OnCloseClick = OnCloseClick;
  f->TaskbarEdge = edge;
  f->TextAlignment = TextAlignment;
  f->SettingsLabel->OnClick = OnSettingsClick;
  f->ShowNotice();
  return f;
}

void TMSNPopUp::NoticeFreed(TfrmMSNPopUp* Notice) {
  FNotices.erase(std::remove(FNotices.begin(), FNotices.end(), Notice), FNotices.end());
  // The count can already be zero here, because a change of taskbar edge resets it while notices
  // are open.
  if (FOpenCount > 0) --FOpenCount;
}

void TMSNPopUp::ClosePopUps() {
  // Every notice window there is, at most one more than are counted open;
  // a notice that only hides (its click handler runs) stays in the list
  // and must not hide the others from the search.
  std::vector<HWND> found;
  HWND w = nullptr;
  while (static_cast<int>(found.size()) < FOpenCount + 1 &&
         (w = FindWindowExW(nullptr, w, kNoticeClass, nullptr)) != nullptr)
    found.push_back(w);
  // All handles are gathered first, because the search continues from the last window found and
  // would lose its place if that one were destroyed. ProcessMessages may destroy later ones, hence
  // IsWindow.
  for (HWND h : found) {
    if (!IsWindow(h)) continue;
    SendMessageW(h, WM_CLOSE, 0, 0);
    if (Application) Application->ProcessMessages();
  }
}

// ---- TfrmMSNPopUp -------------------------------------------------------------------

TfrmMSNPopUp::TfrmMSNPopUp(TComponent* AOwner)
    : TSkinForm2(AOwner), IconPicture(std::make_unique<TPicture>()), TextFont(std::make_unique<TFont>()),
      HoverFont(std::make_unique<TFont>()), TitleFont(std::make_unique<TFont>()) {
  BeginLoading();
  SetBorderStyle(bsNone);
  SetShowHint(true);
  SetCtl3D(false);
  SetSkinName(u"MsnPopup");
  SetCustomFrame(true);
  SetVisible(false);
  SetBounds(0, 0, PopupWidth, PopupHeight);

  Icon = new TImage(this);
  Icon->SetParent(this);
  Icon->SetBounds(3, 8, 32, 32);
  Icon->OnMouseUp = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) { OtherMouseUp(S, B, Sh, X, Y); };

  TextBox = new TRichEdit2(this);
  TextBox->SetParent(this);
  TextBox->SetReadOnly(true);
  TextBox->SetBorderStyle(bsNone);
  TextBox->SetWordWrap(true);
  TextBox->SetTabStop(false);
  TextBox->SetTransparent(true);
  TextBox->SetIncludeOLE(true);
  TextBox->Font()->SetColor(clBlack);
  TextBox->SetInputFormat(ifRTF);
  TextBox->SetOutputFormat(ofRTF);
  TSizeConstraints c = TextBox->Constraints();
  c.MaxHeight = 76;
  TextBox->SetConstraints(c);
  TextBox->OnClick = [this](TObject* S) { TextClick(S); };
  TextBox->OnMouseUp = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    TextMouseUp(S, B, Sh, X, Y);
  };
  TextBox->OnMouseEnter = [this](TObject* S) { TextMouseEnter(S); };
  TextBox->OnMouseLeave = [this](TObject* S) { TextMouseLeave(S); };

  TitleLabel = new TMouseLabel(this);
  TitleLabel->SetParent(this);
  TitleLabel->SetAutoSize(false);
  TitleLabel->SetBounds(48, 8, 90, 16);
  TitleLabel->SetShowAccelChar(false);
  TitleLabel->SetEllipsisPosition(epEndEllipsis);
  TitleLabel->SetTransparent(true);
  TitleLabel->OnMouseUp = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    OtherMouseUp(S, B, Sh, X, Y);
  };

  SettingsLabel = new TZNLabel(this);
  SettingsLabel->SetParent(this);
  SettingsLabel->SetCaption(u"设置");
  SettingsLabel->SetIsHyperLink(true);
  SettingsLabel->SetUnderLineType(hlAlways);
  SettingsLabel->SetVisible(false);

  ExitTimer = new TWndLessTimer(this);
  ExitTimer->SetEnabled(false);
  ExitTimer->SetOnTimer([this](TObject* S) { ExitTimerTimer(S); });

  OnMouseUp = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) { OtherMouseUp(S, B, Sh, X, Y); };
  CloseButton.OnClick = [this](TObject*) {
    Close();
    if (OnCloseClick) OnCloseClick(this);
  };
  Loaded();
}

TfrmMSNPopUp::~TfrmMSNPopUp() {
  if (Popup) Popup->NoticeFreed(this);
}

void TfrmMSNPopUp::CreateParams(TCreateParams& Params) {
  TSkinForm2::CreateParams(Params);
  // Replaces the base's style entirely, so it has to follow the inherited call.
  Params.Style = WS_POPUP;
  Params.ExStyle |= WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  const fotwin::TSystemVersion v = fotwin::SystemVersion();
  // Windows NT 3.51 and 4.0 do not know the no-activate style.
  if (!(v.Major == 3 || v.Major == 4)) Params.ExStyle |= WS_EX_NOACTIVATE;
  if (v.Major > 5 || (v.Major == 5 && v.Minor >= 1)) Params.WindowClass.style |= CS_DROPSHADOW | CS_SAVEBITS;
  Params.WndParent = GetDesktopWindow();
  Params.WinClassName = kNoticeClass;
}

void TfrmMSNPopUp::ShowNotice() {
  SetBounds(Left(), Top(), PopupWidth, PopupHeight);
  TextBox->SetCursor(TextCursor);

  int left = Left(), top = Top();
  RECT wa = WorkArea();
  // With Cascade, PopupHeight 100 and PopupMarge 10, successive notices get offsets 0, 110 and
  // 220; without it each starts at 0 and covers the last.
  int offset = Popup ? Popup->FOffset : 0;
  bool placed = true;
  switch (TaskbarEdge) {
    case 0:
      left = wa.left + PopupStartX;
      top = wa.bottom - PopupStartY - PopupHeight - offset;
      break;
    case 1:
      left = wa.right - PopupWidth - PopupStartX;
      top = wa.top + PopupStartY + offset;
      break;
    case 2:
    case 3:
      left = wa.right - PopupWidth - PopupStartX;
      top = wa.bottom - PopupStartY - PopupHeight - offset;
      break;
    default: placed = false; break;
  }
  Offset = offset;
  if (Popup) {
    if (Cascade && placed) Popup->FOffset += PopupHeight + PopupMarge;
    else if (!Cascade) Popup->FOffset = 0;
  }

  TitleLabel->Font()->Assign(TitleFont.get());
  TitleLabel->SetCaption(Title);
  // The window is made beyond the top-left of the primary screen and then moved into place. The
  // handle has to exist by now, because ApplyTextFont and LayoutText do only part of their work
  // without one.
  SetBounds(-PopupWidth - 10, -PopupHeight - 10, PopupWidth, PopupHeight);
  HandleNeeded();
  SetBounds(left, top, PopupWidth, PopupHeight);

  if (IconPicture->Graphic() && !IconPicture->Graphic()->Empty()) {
    Icon->Picture()->Assign(IconPicture.get());
    Icon->SetBounds(IconLeft, IconTop, std::max(IconPicture->Width(), 1), std::max(IconPicture->Height(), 1));
    Icon->SetVisible(true);
  } else {
    Icon->SetVisible(false);
    TitleLabel->SetLeft(8);
  }

  SettingsLabel->SetAutoSize(true);
  SettingsLabel->SetBounds(6, ClientHeight() - 6 - SettingsLabel->Height(), SettingsLabel->Width(),
                           SettingsLabel->Height());

  ExitTimer->SetInterval(TimeOut * 1000);

  // Font and alignment come before the text so that the inserted text takes them, and LayoutText
  // after it because it counts the lines.
  ApplyTextFont(TextFont.get());
  TextBox->Paragraph()->SetAlignment(TextAlignment);
  InsertTextWithEmoticons(TextBox, Text);
  TextBox->SetSelStart(0);
  TextBox->SetSelLength(0);
  LayoutText();

  if (!AllowScroll) ExitTimer->SetEnabled(true);

  SetFormStyle(fsStayOnTop);
  // Slides up for 250 ms without activation. The window can be gone when this returns, so the
  // following steps test the handle again.
  AnimateShow(0, 250, 1, 4);
  if (TimeOut != 0 && !HasState(csDestroying) && HandleAllocated()) ExitTimer->SetEnabled(true);

  if (!HandleAllocated()) return;
  ShowWindow(Handle(), SW_SHOWNOACTIVATE);
  TForm::SetVisible(true);
  // Double buffering is on just for this repaint; RDW_UPDATENOW paints before RedrawWindow
  // returns, so the old setting can be put back at once.
  const bool buffered = DoubleBuffered();
  TForm::SetDoubleBuffered(true);
  LayoutText();
  RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_ERASE);
  TForm::SetDoubleBuffered(buffered);
}

void TfrmMSNPopUp::PaintBackground(HDC DC) {
  TSkinItemPart* p = SkinItem ? SkinItem->FindPart(0) : nullptr;
  if (p && p->StateCount() > 0) {
    TSkinForm2::PaintBackground(DC);
    return;
  }
  // A skin without a notice picture: the default item's colours.
  auto colour = [](const WideChar* Path, COLORREF Default) {
    TSkinColor c = SkinEngine ? SkinEngine->GetColor(u"Default", Path, static_cast<TSkinColor>(Default))
                              : static_cast<TSkinColor>(Default);
    return c == SkinClNone || c == SkinClDefault ? Default : static_cast<COLORREF>(c);
  };
  RECT r{0, 0, Width(), Height()};
  HBRUSH back = CreateSolidBrush(colour(u"Color", RGB(246, 248, 251)));
  FillRect(DC, &r, back);
  DeleteObject(back);
  HBRUSH edge = CreateSolidBrush(colour(u"BorderColor", RGB(173, 180, 191)));
  FrameRect(DC, &r, edge);
  DeleteObject(edge);
}

void TfrmMSNPopUp::LayoutText() {
  // The constructor's SetBounds can come here through Resize before the text box is made.
  if (!TextBox) return;
  const int w = PopupWidth - 15;
  const int left = RoundEven((PopupWidth - w) / 2.0);
  int lines = TextBox->HandleAllocated() ? static_cast<int>(SendMessageW(TextBox->Handle(), EM_GETLINECOUNT, 0, 0)) : 1;
  lines = std::max(lines, 1);
  int size = TextBox->HandleAllocated() ? TextBox->DefAttributes()->Size() : 0;
  if (size <= 0) size = TextFont->Size();
  if (size <= 0) size = 11;
  int top, height;
  if (lines > 4) {
    top = 35;
    height = 76;
  } else {
    height = lines * (size + 9);
    top = std::max(RoundEven((PopupHeight - height - 30) / 2.0 + 30), 35);
  }
  TextBox->SetBounds(left, top, w, height);
  TextBox->Invalidate();
}

void TfrmMSNPopUp::Resize() {
  TSkinForm2::Resize();
  LayoutText();
}

void TfrmMSNPopUp::ApplyTextFont(TFont* Font) {
  TextBox->Font()->Assign(Font);
  if (!TextBox->HandleAllocated()) return;
  TextBox->SelAttributes()->SetColor(Font->Color());
  TextBox->SelAttributes()->SetName(Font->Name());
  TextBox->SelAttributes()->SetSize(Font->Size());
}

// A handler may close the notice itself. CloseFrees is false meanwhile, so DoClose hides the form
// instead of freeing it under the running handler; the flag is set again on an exception too, or
// later closes would never free.
void TfrmMSNPopUp::RunHandler(const std::function<void()>& Handler) {
  CloseFrees = false;
  try {
    Handler();
  } catch (...) {
    CloseFrees = true;
    throw;
  }
  CloseFrees = true;
}

// A click on the text ends in Close whatever CloseOnClick says, and after RunHandler so that it
// frees the form. With AllowHyperlink, OnURLClick takes the place of OnClick.
void TfrmMSNPopUp::TextClick(TObject*) {
  RunHandler([this] {
    if (AllowHyperlink) {
      if (OnURLClick) OnURLClick(this, URL);
      // Only web addresses reach the browser; an empty link opens nothing.
      if (AutoOpenURL && fotshell::IsWebAddress(URL))
        ShellExecuteW(Handle(), nullptr, URL.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    } else if (OnClick) {
      OnClick(this, URL);
    }
  });
  Close();
}

void TfrmMSNPopUp::TextMouseUp(TObject*, TMouseButton Button, TShiftState, int, int) {
  // Left clicks reach TextClick; passing them here as well would run two handlers for one click.
  if (Button != mbRight) return;
  RunHandler([this] {
    if (OnClick) OnClick(this, URL);
  });
  if (CloseOnClick) Close();
}

void TfrmMSNPopUp::OtherMouseUp(TObject*, TMouseButton, TShiftState, int, int) {
  RunHandler([this] {
    if (OnClick) OnClick(this, URL);
  });
  if (CloseOnClick) Close();
}

void TfrmMSNPopUp::TextMouseEnter(TObject*) {
  if (!AllowHyperlink) return;
  ApplyTextFont(HoverFont.get());
  TextBox->Invalidate();
}

void TfrmMSNPopUp::TextMouseLeave(TObject*) {
  if (!AllowHyperlink) return;
  ApplyTextFont(TextFont.get());
  TextBox->Invalidate();
}

void TfrmMSNPopUp::ExitTimerTimer(TObject*) {
  // Stopped first so that it cannot fire again during the closing animation.
  ExitTimer->SetEnabled(false);
  AnimateShow(1, 250, 1, 3);
  Close();
}

void TfrmMSNPopUp::DoClose(TCloseAction& Action) {
  TSkinForm2::DoClose(Action);
  // Set after the inherited call, so its choice of action is overridden. Only the freeing branch
  // stops the timer; a hidden notice keeps its own running.
  if (CloseFrees) {
    Action = caFree;
    ExitTimer->SetEnabled(false);
  } else {
    Action = caHide;
  }
}

void TfrmMSNPopUp::WndProc(TMessage& Message) {
  // A close for a window that is already gone is dropped.
  if (Message.Msg == WM_CLOSE && !HandleAllocated()) return;
  TSkinForm2::WndProc(Message);
}
