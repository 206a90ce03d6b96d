/*
 * Builds and runs the main window: a header with face and name, a bar on the left and a page area
 * beside it. The window is either compact, with the bar alone, or full, and the mode is worked out
 * from the actual widths, so FormResize settles it again after each change of size. UpdateStatus
 * copies session data into header fields, LayoutHeader measures them and PaintUserName draws with
 * those widths. A timer fetches system messages through an asynchronous request that ends in
 * SysMsgsDone. Position and bar settings are read at the end of construction and written on
 * closing.
 */
#include "app/ui/MainForm.h"

#include <algorithm>

#include "JabberCore/JabberSession.h"
#include "JabberCore/JabberSysCfg.h"
#include "Pub/IniFunc.h"
#include "Pub/ZNUtils.h"
#include "app/WebCommands.h"
#include "app/automation/FotarinApp.h"
#include "app/login/SysLogin.h"
#include "app/ui/About.h"
#include "app/ui/CloseFormHint.h"
#include "app/ui/DataModule.h"
#include "app/ui/DebugOut.h"
#include "app/ui/SysMsg.h"
#include "app/ui/IconPicture.h"
#include "im/ChatController.h"
#include "platform/com/Ole.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Gdi.h"
#include "platform/win/MMSystem.h"

TMainForm* MainForm = nullptr;
// An alias of the form's lbList, set in FormCreate and cleared in FormDestroy before the label
// goes.
TLabel* ListLabel = nullptr;

namespace {
constexpr const char16_t* kSkinItem = u"MainForm";
constexpr const char16_t* kCaption = u"Snapora2009";
constexpr const char16_t* kSection = u"MainForm";
// The item whose picture is the transfer button's glyph.
constexpr const char16_t* kTransIconItem = u"TransIcon";
constexpr int kDesignClientWidth = 869, kDesignClientHeight = 613;
// The header above the alignment area: face, name box, messages.
constexpr int kHeaderHeight = 76;
// The strip of page titles above the page area, and the hint strip in it.
constexpr int kTitleStrip = 28, kHintStrip = 25;
constexpr const char16_t* kGuestHint =
    u"您好，您目前还是游客状态，可以上传照片、管理相册，但只能在本台电脑上使用，请点击这里升级为正式用户！";

// A setting reads as false while there is no configuration object.
bool UserSetting(const char16_t* Key) { return SysCfg && SysCfg->ReadBool(Key); }

// Gives an empty text before a login reply exists, so callers test for empty instead of checking
// the login objects themselves.
WideString ReplyText(const char16_t* Name) {
  return SysLogin && SysLogin->LoginReply ? SysLogin->LoginReply->GetBasicText(Name) : WideString();
}

TRect WindowBounds(TControl* C) { return Bounds(C->Left(), C->Top(), C->Width(), C->Height()); }
}  // namespace

TMainForm::TMainForm(TComponent* AOwner) : TSkinForm2(AOwner) {
  BeginLoading();
  SetName(u"MainForm");
  SetShowInTaskBar(true);
  ExtraButton.Hint = u"收缩";
  SetSkinName(kSkinItem);
  SetColor(clWhite);
  Font()->SetName(u"宋体");
  Font()->SetSize(9);
  SetClientSize(kDesignClientWidth, kDesignClientHeight);
  Constraints().MinWidth = 253;
  Constraints().MinHeight = 231;
  SetKeyPreview(true);
  SetShowHint(true);
  SetPosition(poDesigned);
  FormCreate();
  Loaded();
  // Resize does no layout of its own until this is set, because the size changes above arrive
  // while the children are still being made.
  FCreated = true;
  SetDoubleBuffered(true);
  CloseButton.OnClick = [this](TObject* s) { btnCloseClick(s); };
  MinimizeButton.OnClick = [this](TObject* s) { btnMinClick(s); };
  SysMsgTimerInterval = SysMsgFirstInterval;
  SysMsgTimerEnabled = true;
  // Does nothing if the window handle does not exist yet; CreateWnd then starts the timer with the
  // interval set here.
  StartSysMsgTimer();
  UpdateStatus();
  if (SysCfg) SetEdgeAutoHideWanted(SysCfg->ReadBool(u"generic\\formautohide"));
  // Needs the finished children, since it sets the bar's width and page, and setting the window's
  // bounds or state runs the layout code.
  LoadSettings();
  // Set last: until now the session callback and the data module's entries find null and leave the
  // half-built window alone.
  MainForm = this;
}

TMainForm::~TMainForm() {
  // The global goes first: whoever reaches the window from now on finds it
  // gone and does not free it again.
  if (MainForm == this) MainForm = nullptr;
  if (JabberSession) JabberSession->OnInfoChanged = nullptr;
  // The message request carries a callback bound to this object, so it is cancelled before the
  // members it writes to are destroyed.
  if (THttpGet* h = SessionHttpGet()) h->CancelOwner(this);
  SysMsgReply.reset();
  FormDestroy();
}

// ---- creation -----------------------------------------------------------------------

void TMainForm::FormCreate() {
  // The application's title is used if there is one; ApplyLayoutMode further down replaces it with
  // kCaption.
  SetCaption(Application && !Application->Title().empty() ? Application->Title() : WideString(kCaption));
  // Alignment is held off until EnableAlign, so the children are arranged once, when all of them
  // exist, and not after each SetParent.
  DisableAlign();
  imgHeadFrame = new TZNSkinImage(this);
  imgHeadFrame->SetName(u"imgHeadFrame");
  imgHeadFrame->SetParent(this);
  imgHeadFrame->SetBounds(10, 28, 43, 43);
  imgHead = new TImage(this);
  imgHead->SetName(u"imgHead");
  imgHead->SetParent(this);
  imgHead->SetBounds(14, 32, 34, 34);
  imgHead->SetCenter(true);
  imgHead->SetCursor(crHandPoint);
  imgHead->OnClick = [this](TObject* s) { imgHeadClick(s); };
  UserInforShape = new TShape(this);
  UserInforShape->SetName(u"UserInforShape");
  UserInforShape->SetParent(this);
  UserInforShape->SetBounds(60, 30, 260, 20);
  UserInforShape->SetVisible(false);
  lbUserName = new TPaintBox(this);
  lbUserName->SetName(u"lbUserName");
  lbUserName->SetParent(this);
  lbUserName->SetBounds(60, 30, 120, 20);
  lbUserName->Font()->SetColor(clWhite);
  lbUserName->SetCursor(crHandPoint);
  lbUserName->OnPaint = [this](TObject* s) { PaintUserName(s); };
  lbUserName->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    UserNameMouseDown(s, b, sh, x, y);
  };
  lbUserName->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    UserNameMouseUp(s, b, sh, x, y);
  };
  lbUserName->OnMouseEnter = [this](TObject*) { lbUserName->Invalidate(); };
  lbUserName->OnMouseLeave = [this](TObject*) { lbUserName->Invalidate(); };
  btnMsgHint = new TZNSkinButton(this);
  btnMsgHint->SetName(u"btnMsgHint");
  btnMsgHint->SetParent(this);
  btnMsgHint->SetCaption(u"系统消息");
  btnMsgHint->SetHint(u"系统消息");
  btnMsgHint->Font()->SetColor(clWhite);
  btnMsgHint->SetBounds(60, 52, 100, 20);
  btnMsgHint->OnClick = [this](TObject* s) { btnMsgHintClick(s); };
  lblMyHome = new TZNSkinButton(this);
  lblMyHome->SetName(u"lblMyHome");
  lblMyHome->SetParent(this);
  lblMyHome->SetCaption(u"您的个人空间地址：%s");
  lblMyHome->SetBounds(kDesignClientWidth - 320, 52, 300, 20);
  lblMyHome->SetAnchors(akTop | akRight);
  lblMyHome->Constraints().MaxWidth = 300;
  lblMyHome->SetCursor(crHandPoint);
  lblMyHome->OnClick = [this](TObject* s) { lblMyHomeClick(s); };
  imgHintFrame = new TZNSkinButton(this);
  imgHintFrame->SetName(u"imgHintFrame");
  imgHintFrame->SetParent(this);
  imgHintFrame->Font()->SetColor(clRed);
  imgHintFrame->SetCursor(crHandPoint);
  imgHintFrame->SetVisible(false);
  imgHintFrame->OnClick = [this](TObject* s) { imgHintFrameClick(s); };
  lbPage = new TLabel(this);
  lbPage->SetName(u"lbPage");
  lbPage->SetParent(this);
  lbPage->SetCaption(u"相册");
  lbPage->SetTransparent(true);
  lbPage->SetVisible(false);
  lbList = new TLabel(this);
  lbList->SetName(u"lbList");
  lbList->SetParent(this);
  lbList->SetCaption(u"列表");
  lbList->SetTransparent(true);
  lbList->SetVisible(false);
  // The captions as first set are kept as templates, because the shown captions are overwritten:
  // one gets a count appended, the other has its %s replaced. Without the copies a second update
  // would build on the first one's result.
  MsgHintTemplate = btnMsgHint->Caption();
  MyHomeTemplate = lblMyHome->Caption();

  ShortCutPages = new TfrmShortCutPages(this);
  ShortCutPages->SetParent(this);
  ShortCutPages->SetAlign(alLeft);
  Splitter = new TZNSkinSplitter(this);
  Splitter->SetName(u"Splitter");
  Splitter->SetParent(this);
  Splitter->SetAlign(alLeft);
  Splitter->SetWidth(5);
  // Controls aligned left are ordered by their Left, so this puts the splitter to the right of the
  // bar.
  Splitter->SetLeft(ShortCutPages->Width());
  Splitter->SetMinSize(137);
  Splitter->SetGripSkin(u"ShortCutBtns", 0);
  Splitter->SetCenter(true);
  Splitter->SetTransparent(true);
  Splitter->SetResizeStyle(rsPattern);
  WebFrame = new TfrmWebFrame(this);
  WebFrame->SetParent(this);
  // Custom alignment leaves the frame out of the standard arrangement; AlignControls places it by
  // hand in what remains.
  WebFrame->SetAlign(alCustom);
  frmWebFrame = WebFrame;
  HomePage = new TfrmHomePage(this);
  HomePage->OnPageTitle = [this](const WideString& Title) { lbPage->SetCaption(Title); };
  HomePage->SetAlign(alClient);
  HomePage->SetParent(WebFrame);
  TransformPane = new TFrame(this);
  TransformPane->SetName(u"frmTransform");
  TransformPane->SetAlign(alBottom);
  TransformPane->SetHeight(160);
  TransformPane->SetVisible(false);
  TransformPane->SetParent(WebFrame);
  TransSplitter = new TZNSkinSplitter(this);
  TransSplitter->SetName(u"TransSplitter");
  TransSplitter->SetAlign(alBottom);
  TransSplitter->SetHeight(3);
  TransSplitter->SetMinSize(30);
  TransSplitter->SetVisible(false);
  TransSplitter->SetParent(WebFrame);
  btnTransform = new TZNSkinButton(this);
  btnTransform->SetName(u"btnTransform");
  btnTransform->SetParent(this);
  btnTransform->SetHint(u"传输状态");
  btnTransform->SetBounds(kDesignClientWidth - 30, kDesignClientHeight - 26, 24, 22);
  btnTransform->SetAnchors(akRight | akBottom);
  // A group of its own with all-up allowed makes this a button that can stay down or up;
  // SetTransferPaneVisible sets which.
  btnTransform->SetGroupIndex(2);
  btnTransform->SetAllowAllUp(true);
  btnTransform->OnClick = [this](TObject* s) { btnTransformClick(s); };
  btnTransform->BringToFront();
  ListLabel = lbList;

  ShortCutPages->OnBarResize = [this](TObject* s) { BarResized(s); };
  ShortCutPages->OnPageChange = [this](TObject*) { lbPage->SetCaption(ShortCutPages->GetPageName()); };
  ShortCutPages->OnTransferClick = [this](TObject* s) { btnTransformClick(s); };
  Splitter->OnMoved = [this](TObject* s) { SplitterMoved(s); };
  EnableAlign();
  ApplyLayoutMode(GetLayoutMode());
  RegisterWebCommands();
  // The callback captures nothing and looks up the global at each call, so a change announced
  // while MainForm is null has no effect.
  if (JabberSession) JabberSession->OnInfoChanged = [](TJabberSession*) {
      if (MainForm) MainForm->UpdateStatus();
    };
}

// Takes the window apart in a fixed order: the web commands first, then the children of the page
// area before the area itself. Each pointer is cleared right after its delete, because FormResize
// and AlignControls test these pointers and can run while the remaining children are going.
void TMainForm::FormDestroy() {
  TWebPages::ClearCommands();
  if (ListLabel == lbList) ListLabel = nullptr;
  // Pages first: the page area's children tell it on their way out.
  delete TransSplitter;
  TransSplitter = nullptr;
  delete TransformPane;
  TransformPane = nullptr;
  delete HomePage;
  HomePage = nullptr;
  delete WebFrame;
  WebFrame = nullptr;
  delete Splitter;
  Splitter = nullptr;
  delete ShortCutPages;
  ShortCutPages = nullptr;
}

// Registers the commands that web pages can call. Each handler sets Handled even when the object
// it needs is absent, so the command counts as dealt with and returns 1.
void TMainForm::RegisterWebCommands() {
  TWebPages::RegisterCommand(u"pastepix", [](IWebCmdCaller*, bool& Handled) -> int32_t {
    if (DM) DM->ShowPasteMainForm();
    Handled = true;
    return 1;
  });
  TWebPages::RegisterCommand(u"relogin", [](IWebCmdCaller* Caller, bool& Handled) -> int32_t {
    if (SysLogin) {
      // The user id is stored before the session is ended; without a caller it becomes empty.
      SysLogin->SetUserId(WideToAnsi(Caller ? Caller->GetValue(0, u"lumid") : WideString()));
      SysLogin->Logout(false);
      SysLogin->EndSession(true);
    }
    Handled = true;
    return 1;
  });
  if (ChatController) ChatController->RegisterWebCommands();
}

// ---- skin ---------------------------------------------------------------------------

void TMainForm::LoadSkin() {
  if (SkinEngine) SkinEngine->LoadSkinFile(kSkinItem);
  TSkinForm2::LoadSkin();
  if (SkinEngine) SkinEngine->LoadSkinFile(u"Transform");
  // The same pair of graphics as in ApplyLayoutMode: 8 while compact, 7 while full. Both places
  // must agree, or a change of skin would leave the wrong picture on the button.
  ExtraButton.SetSkin(kSkinItem, LayoutMode == lmCompact ? 8 : 7);
  ExtraButton.SetVisible(true);
  ExtraButton.OnClick = [this](TObject* s) { LayoutButtonClick(s); };
  // The caption button belongs to the form and is skinned in any case; the rest needs the controls
  // made by FormCreate.
  if (!imgHeadFrame) return;
  imgHeadFrame->SetSkin(kSkinItem, 9);
  lblMyHome->SetSkin(kSkinItem, 10);
  lblMyHome->SetGlyphSkin(kSkinItem, 18);
  imgHintFrame->SetSkin(kSkinItem, 23);
  btnMsgHint->SetSkin(u"TransparentButton", 0);
  LoadIconPicture(btnMsgHint->Glyph(), 122, 16);
  if (TSkinItem* item = SkinEngine ? SkinEngine->FindItem(kTransIconItem) : nullptr)
    if (TSkinGraphic* g = item->GetGraphic()) {
      TBitmap bmp;
      bmp.SetSize(g->Width(), g->Height());
      // The glyph takes a bitmap, so the skin's graphic is copied pixel by pixel into one of the
      // same size. If the item or its graphic is missing, the button keeps the glyph it has.
      BitBlt(bmp.Canvas()->Handle(), 0, 0, g->Width(), g->Height(), g->DC(), 0, 0, SRCCOPY);
      btnTransform->Glyph()->Assign(&bmp);
    }
  const TSkinColor c = SkinEngine ? SkinEngine->GetColor(kSkinItem, u"FontColor", SkinClNone) : SkinClNone;
  // A skin that names no font colour gets the system's window text colour.
  const TColor font = c == SkinClNone ? clWindowText : static_cast<TColor>(c);
  lbPage->Font()->SetColor(font);
  lbList->Font()->SetColor(font);
  ShortCutPages->LoadSkin();
  Invalidate();
}

// ---- layout -------------------------------------------------------------------------

int TMainForm::GetLayoutMode() {
  if (!ShortCutPages) return lmCompact;
  return ShortCutPages->Left() + ShortCutPages->Width() + 10 >= ClientWidth() - RightBorder() ? lmCompact : lmFull;
}

void TMainForm::SetEdgeAutoHideWanted(bool On) {
  // The wish is remembered apart from its effect, since hiding at the screen edge applies to the
  // compact window only. ApplyLayoutMode puts the wish into force again when the window becomes
  // compact.
  EdgeAutoHideWanted = On;
  SetEdgeAutoHide(On && LayoutMode == lmCompact);
}

// Sets what depends on the mode, such as form style, caption button and edge hiding, but leaves
// the window's size alone. FormResize calls it at each change of size, so it has to bear being
// repeated with the same mode.
void TMainForm::ApplyLayoutMode(int Mode) {
  LayoutMode = Mode;
  if (Mode == lmFull) {
    SetFormStyle(fsNormal);
    ExtraButton.SetSkin(kSkinItem, 7);
    ExtraButton.Hint = u"收缩";
    SetCaption(kCaption);
    SetEdgeAutoHide(false);
    if (Splitter && ShortCutPages) Splitter->SetLeft(ShortCutPages->Left() + ShortCutPages->Width());
    // Welcome content is filled in once, and not before the window is visible; DoShow takes care
    // of the first showing.
    if (Visible() && HomePage && !HomePage->Shown) HomePage->ShowWelcome();
  } else {
    SetFormStyle(UserSetting(u"generic\\formstayontop") ? fsStayOnTop : fsNormal);
    ExtraButton.SetSkin(kSkinItem, 8);
    ExtraButton.Hint = u"展开";
    SetCaption(kCaption);
    SetEdgeAutoHide(EdgeAutoHideWanted);
  }
  ExtraButton.Invalidate();
}

// Switches the mode and resizes the window to match. Each direction remembers the bounds being
// left, so that switching back restores them; where none are remembered, the width is computed
// from the bar.
void TMainForm::SetLayout(int Mode) {
  if (!ShortCutPages) return;
  if (WindowState() == wsMinimized) SetWindowState(wsNormal);
  // LayoutMode changes before any resizing. Resize calls SetLayout for a maximized compact window,
  // and the new mode keeps that from starting over inside this call.
  ApplyLayoutMode(Mode);
  int target;
  if (Mode == lmCompact) {
    FullBounds = TRect();
    // A maximized window has no bounds worth returning to, so FullBounds stays empty and the next
    // expansion computes its width.
    if (WindowState() == wsMaximized) SetWindowState(wsNormal);
    else FullBounds = WindowBounds(this);
    Splitter->SetVisible(false);
    // Hidden before the bounds change, because FormResize takes a visible page area with room
    // beside the bar as full mode.
    WebFrame->SetVisible(false);
    if (ShortCutPages->GetBarState() != bsShown) ShortCutPages->SetBarState(bsShown);
    ShortCutPages->AnnouncePage();
    target = ShortCutPages->Left() + ShortCutPages->Width() + RightBorder();
  } else {
    CompactBounds = TRect();
    // Shown before the bounds change: with the page area hidden, FormResize would stretch the bar
    // over the wider window instead.
    WebFrame->SetVisible(true);
    Splitter->SetVisible(true);
    if (ShortCutPages->GetBarState() == bsShown) ShortCutPages->AnnouncePage();
    // A maximized window keeps its size. CompactBounds is left empty, so a later collapse works
    // out the width from the bar.
    if (WindowState() == wsMaximized) return;
    CompactBounds = WindowBounds(this);
    // At least 400 pixels beside the bar, and at least as wide as high. A bar ending at 200 with a
    // border of 4 gives 604, so a client height of 613 wins.
    target = std::max(ShortCutPages->Left() + ShortCutPages->Width() + RightBorder() + 400, ClientHeight());
  }
  if (WindowState() != wsNormal) return;
  const TRect& other = Mode == lmCompact ? CompactBounds : FullBounds;
  // The bounds remembered when this mode was last left win over the computed target.
  if (!other.IsEmpty()) {
    SetBounds(other.Left, other.Top, other.Width(), other.Height());
  } else {
    // The minimum width holds too; the right edge stays where it was.
    const int width = std::max(Width() + (target - ClientWidth()), Constraints().MinWidth);
    // The target is a client width, so the frame's share is added. For example, a window at 100
    // that is 877 wide with a client width of 869 and a target of 204 comes to 212, raised to the
    // minimum of 253; the new left is 100 + 877 - 253 = 724.
    SetBoundsInWorkArea(Left() + Width() - width, Top(), true, nullptr, Height(), width);

  }
  FormResize();
}

void TMainForm::LayoutButtonClick(TObject*) { SetLayout(GetLayoutMode() == lmFull ? lmCompact : lmFull); }

// A width change that comes from the bar itself takes the same path as a dragged splitter. Showing
// the splitter here is provisional, as FormResize hides it again if the window is compact or the
// bar collapsed.
void TMainForm::BarResized(TObject*) {
  if (!Splitter) return;
  Splitter->SetOldSize(Width());
  Splitter->SetVisible(true);
  SplitterMoved(Splitter);
}

void TMainForm::SplitterMoved(TObject*) {
  if (!Splitter || !ShortCutPages) return;
  if (ShortCutPages->GetBarState() != bsCollapsed) Splitter->SetVisible(true);
  // The list label starts at the splitter's right edge.
  lbList->SetLeft(Splitter->Left() + Splitter->Width());
  FormResize();
}

void TMainForm::Resize() {
  TSkinForm2::Resize();
  if (!FCreated) return;
  // Maximizing a compact window turns it into a full one, as the bar alone is not meant to fill
  // the screen.
  if (WindowState() == wsMaximized && LayoutMode == lmCompact) SetLayout(lmFull);
  // Comes before FormResize, which compares the home link's position with the width of the name
  // box set here.
  LayoutHeader();
  FormResize();
}

// Decides from the present sizes which parts show, then brings the mode in line. Once the page
// area is hidden, making the window wider does not bring it back by itself: that takes SetLayout
// or maximizing. Returns early while any of the three main parts is missing, as during creation
// and teardown.
void TMainForm::FormResize() {
  if (!ShortCutPages || !Splitter || !WebFrame) return;
  bool full = WindowState() == wsMaximized ||
              (WebFrame->Visible() && ClientWidth() - RightBorder() >= Splitter->Left() + Splitter->Width() + 10);
  if (!full) {
    // The bar takes the whole form.
    TRect r = ClientRect();
    AdjustClientRect(r);
    const int w = r.Right - ShortCutPages->Left();
    // Setting the width only when it differs ends the loop that arises if the bar reports the
    // change and SplitterMoved calls back here. A bar that is not fully shown keeps its width.
    if (w > 0 && ShortCutPages->Width() != w && ShortCutPages->GetBarState() == bsShown) ShortCutPages->SetWidth(w);
  }
  imgHintFrame->SetVisible(full && HintShown);
  WebFrame->SetVisible(full);
  Splitter->SetVisible(full && ShortCutPages->GetBarState() != bsCollapsed);
  // Keeps a margin of 20 on the right and hides the link when it would come within 10 pixels of
  // the name box. With a client width of 869 and a link 300 wide it starts at 549, so the name box
  // may end at 539 at most.
  lblMyHome->SetLeft(ClientWidth() - 20 - lblMyHome->Width());
  lblMyHome->SetVisible(lblMyHome->Left() >= lbUserName->Left() + lbUserName->Width() + 10);
  // Comes after the bar's width is settled, because GetLayoutMode measures the bar.
  ApplyLayoutMode(GetLayoutMode());
  Realign();
}

// The header controls lie between 28 and 72 and are not aligned; the limit of 76 keeps aligned
// children from covering them.
void TMainForm::AdjustClientRect(TRect& Rect) {
  TSkinForm2::AdjustClientRect(Rect);
  // The header keeps its room whatever the skin pads.
  Rect.Top = std::max(Rect.Top, kHeaderHeight);
}

// The base class runs first, as it takes the bar and the splitter off Rect. A remaining area from
// 205, 76 to 865, 609 puts the page area at 205, 104 with a size of 660 x 505. The limits at 0
// keep a very narrow window from producing negative sizes.
void TMainForm::AlignControls(TControl* AControl, TRect& Rect) {
  TSkinForm2::AlignControls(AControl, Rect);
  // What is left after the bar and the splitter: the title strip on top,
  // the page area below it; the hint strip over the title strip.
  if (WebFrame && WebFrame->Visible())
    WebFrame->SetBounds(Rect.Left, Rect.Top + kTitleStrip, std::max(0, Rect.Width()),
                        std::max(0, Rect.Height() - kTitleStrip));
  if (imgHintFrame) imgHintFrame->SetBounds(Rect.Left, Rect.Top, std::max(0, Rect.Width()), kHintStrip);
  if (lbPage) lbPage->SetBounds(Rect.Left + 8, Rect.Top + 7, 120, 14);
}

void TMainForm::ShowHomePage() {
  if (!HomePage) return;
  if (!HomePage->Shown) HomePage->ShowWelcome();
  HomePage->SetVisible(true);
  HomePage->BringToFront();
  // Windows sends WM_ACTIVATE to top-level windows only, so the embedded page is handed one
  // directly.
  HomePage->Perform(WM_ACTIVATE, WA_ACTIVE, 0);
}

// ---- header -------------------------------------------------------------------------

void TMainForm::UpdateStatus() {
  if (!JabberSession) return;
  if (!JabberSession->IsConnected()) HeaderStatus = u"离线";
  else if (JabberSession->OwnShow() == 4) HeaderStatus = u"隐身";
  else if (JabberSession->OwnShow() == 2 || JabberSession->OwnShow() == 3) HeaderStatus = u"离开";
  else HeaderStatus = u"在线";
  HeaderNick = JabberSession->NickName();
  HeaderDesc = JabberSession->Description();
  // The painting uses the stored widths, so they are measured again before the repaint is asked
  // for.
  LayoutHeader();
  lbUserName->Invalidate();
  lbUserName->SetHint(Format(u"%s(%s)(%s)", {HeaderNick, HeaderDesc, HeaderStatus}));
  // Cleared first, so that a failed lookup leaves no face rather than the previous one.
  imgHead->Picture()->SetGraphic(nullptr);
  if (DM) {
    TIcon face;
    if (DM->GetFaceByJid(&face, 32, true, u"")) imgHead->Picture()->SetGraphic(&face);
  }
  if (HomePage) HomePage->UpdateUserInfo();
  lblMyHome->SetCaption(Format(MyHomeTemplate, {ReplyText(u"mylink")}));
  // The hint is set up once. If DoShow has already turned the strip on for a popup from the login
  // reply, its text is not overwritten here.
  if (SysLogin && SysLogin->IsGuest() && !HintShown) {
    imgHintFrame->SetCaption(kGuestHint);
    HintShown = true;
    FormResize();
  }
}

// Measures nick, description and status and fits them into the room there is. It works on the
// screen's device context, so it can run outside painting and before the window has a handle.
void TMainForm::LayoutHeader() {
  HDC dc = GetDC(nullptr);
  TCanvas c;
  c.SetHandle(dc);
  c.Font()->Assign(lbUserName->Font());
  auto measure = [&](const WideString& Text, bool Bold) {
    c.Font()->SetStyle(Bold ? TFontStyles(fsBold) : TFontStyles());
    RECT r{0, 0, 0, 0};
    DrawTextW(c.Handle(), Text.c_str(), static_cast<int>(Text.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    return static_cast<int>(r.right - r.left);
  };
  NickWidth = measure(HeaderNick, true);
  DescWidth = measure(u"(" + HeaderDesc + u")", true);
  StatusWidth = measure(u"(" + HeaderStatus + u")", false);
  // Taken off the canvas before the release, so the canvas does not touch a device context that is
  // gone when it is destroyed.
  c.SetHandle(nullptr);
  ReleaseDC(nullptr, dc);
  // In full mode the hidden shape marks the limit: 60 + 260 = 320, which leaves 260 pixels. In
  // compact mode the limit follows the window's width.
  const int right = LayoutMode == lmFull ? UserInforShape->Left() + UserInforShape->Width()
                                         : ClientWidth() - RightBorder() - 3;
  const int room = right - lbUserName->Left();
  // The description gives way first, then the nick; status and arrow keep their widths. With 260
  // pixels of room, a nick of 230, description of 30, status of 50 and arrow of 10 are 60 too
  // many: the description drops to 0 and the nick to 200.
  int over = NickWidth + DescWidth + StatusWidth + ArrowWidth - room;
  if (over > 0) {
    const int d = std::min(over, DescWidth);
    DescWidth -= d;
    over -= d;
  }
  if (over > 0) NickWidth = std::max(0, NickWidth - over);
  lbUserName->SetWidth(NickWidth + DescWidth + StatusWidth + ArrowWidth);
}

// Draws the pieces side by side with the widths from LayoutHeader, so each piece must use the same
// weight here as it was measured with. Text that was cut short ends in an ellipsis.
void TMainForm::PaintUserName(TObject*) {
  if (HeaderNick.empty() && HeaderDesc.empty()) return;
  TCanvas* c = lbUserName->Canvas();
  c->Brush()->SetStyle(bsClear);
  // While pressed, everything moves one pixel right and down, like a pushed button.
  const int shift = NamePressed ? 1 : 0;
  const int h = lbUserName->Height();
  auto draw = [&](const WideString& Text, int X, int W, bool Bold) {
    c->Font()->SetStyle(Bold ? TFontStyles(fsBold) : TFontStyles());
    RECT r{X + shift, shift, X + W + shift, h + shift};
    DrawTextW(c->Handle(), Text.c_str(), static_cast<int>(Text.size()), &r,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  };
  int x = 0;
  draw(HeaderNick, x, NickWidth, true);
  x += NickWidth;
  c->Font()->SetStyle(TFontStyles(fsBold));
  // A description left with little more than its brackets is not drawn. Its width is still added
  // to x, so the status and the arrow stay where LayoutHeader counted on them.
  if (DescWidth > c->TextWidth(u"()") + 4) draw(u"(" + HeaderDesc + u")", x, DescWidth, true);
  x += DescWidth;
  draw(u"(" + HeaderStatus + u")", x, StatusWidth, false);
  x += StatusWidth;
  // The drop-down arrow: a filled triangle 3 pixels high.
  const int ax = x + 2 + shift, ay = (h - 3) / 2 + shift;
  c->Pen()->SetColor(lbUserName->Font()->Color());
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(lbUserName->Font()->Color());
  // With a height of 20 the top edge is at (20 - 3) / 2 = 8, so the points are 2, 8 and 8, 8 and
  // 5, 11, counted from the end of the status.
  c->Polygon({TPoint(ax, ay), TPoint(ax + 6, ay), TPoint(ax + 3, ay + 3)});
}

void TMainForm::UserNameMouseDown(TObject*, TMouseButton Button, TShiftState, int, int) {
  if (Button != mbLeft) return;
  NamePressed = true;
  lbUserName->Invalidate();
}

void TMainForm::UserNameMouseUp(TObject*, TMouseButton Button, TShiftState, int, int) {
  // A release counts only if the press began on the name box too.
  if (Button != mbLeft || !NamePressed) return;
  // Reset before the menu opens, because Popup does not return until the menu is closed and the
  // name would look pressed all that time.
  NamePressed = false;
  lbUserName->Invalidate();
  if (!DM || !DM->pmTrayMenu) return;
  const TPoint p = lbUserName->ClientToScreen(TPoint(0, lbUserName->Height()));
  DM->pmTrayMenu->SetPopupComponent(lbUserName);
  DM->pmTrayMenu->Popup(p.X, p.Y);
}

void TMainForm::imgHeadClick(TObject*) {
  if (DM && SysLogin && SysLogin->IsLoggedIn()) DM->ShowUserInfo(nullptr, AnsiToWide(SysLogin->UserId), u"", u"");
}

// One strip serves two purposes: a guest is taken to registration, anyone else to the address in
// the login reply, if it has one.
void TMainForm::imgHintFrameClick(TObject*) {
  if (SysLogin && SysLogin->IsGuest()) {
    if (DM) DM->OpenRegisterPageWithId();
    return;
  }
  const WideString url = ReplyText(u"popup_url");
  if (SysLogin && !url.empty()) SysLogin->OpenAuthUrl(WideToAnsi(url));
}

void TMainForm::lblMyHomeClick(TObject*) {
  const WideString url = ReplyText(u"mylink");
  if (SysLogin && !url.empty()) SysLogin->OpenAuthUrl(WideToAnsi(url));
}

void TMainForm::DoShow() {
  const WideString reason = ReplyText(u"popup_reason");
  if (!reason.empty()) imgHintFrame->SetCaption(reason);
  // The address decides whether the strip appears. A reason without an address changes the caption
  // but does not turn the strip on.
  if (!ReplyText(u"popup_url").empty()) HintShown = true;
  TSkinForm2::DoShow();
  // ApplyLayoutMode skips the welcome content while the window is invisible, so it is filled in
  // here at the first showing.
  if (LayoutMode == lmFull && HomePage && !HomePage->Shown) HomePage->ShowWelcome();
  // Turns HintShown into a visible strip, provided the page area shows.
  FormResize();
}

void TMainForm::Activate() {
  TSkinForm2::Activate();
  // The steps below run at the first activation only; later ones go no further than the base
  // class.
  if (!FirstActivation) return;
  FirstActivation = false;
  if (WindowState() == wsMaximized) SetLayout(lmFull);
  UpdateStatus();
  ForceForegroundWindow(Handle());
  SetWorkingSetMB(1);
}

// ---- system messages ----------------------------------------------------------------

void TMainForm::CreateWnd() {
  TSkinForm2::CreateWnd();
  DragAcceptFiles(Handle(), TRUE);
  StartSysMsgTimer();
}

void TMainForm::DestroyWindowHandle() {
  // The timer is removed while the handle is still valid.
  if (HandleAllocated()) KillTimer(Handle(), SysMsgTimerId);
  TSkinForm2::DestroyWindowHandle();
}

// May be called repeatedly: SetTimer with the same window and id replaces the running timer.
// Without a callback the ticks arrive in WndProc as WM_TIMER.
void TMainForm::StartSysMsgTimer() {
  if (SysMsgTimerEnabled && HandleAllocated()) SetTimer(Handle(), SysMsgTimerId, SysMsgTimerInterval, nullptr);
}

void TMainForm::SysMsgTick() {
  // An interval below 20 seconds counts as the start-up one. It gives way to SysMsgInterval at the
  // first tick, and the timer is restarted to take it up.
  if (SysMsgTimerInterval < 20000) {
    SysMsgTimerInterval = SysMsgInterval;
    StartSysMsgTimer();
  }
  RequestSysMsgs(false);
}

void TMainForm::RequestSysMsgs(bool UserAsked) {
  THttpGet* h = SysLogin ? SysLogin->GetHttpGet() : nullptr;
  if (!h) return;
  // The answer comes later in SysMsgsDone, which reads this flag to tell a user's request from a
  // timer's. A newer request overwrites it for one still under way.
  SysMsgUserAsked = UserAsked;
  h->GetXML(TSysLogin::ApiUrl("/my/index.php?module=sys&submod=sys&method=broadcast_list&rt=xml"),
            MakeMethod<&TMainForm::SysMsgsDone>(this));
}

void TMainForm::SysMsgsDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  // A failed request is silent and keeps the previous list and count.
  if (Status != hrsSucceeded || !Reply) return;
  // A copy of its own, since the list is needed after this callback has returned.
  SysMsgReply = TXMLTag::CreateCopy(Reply);
  const int previous = SysMsgCount;
  // Spaces around the number are dropped, and text that is no number or is negative counts as 0: "
  // 3 " gives 3, "-1" gives 0.
  SysMsgCount = std::max(0, StrToIntDef(Trim(Reply->GetBasicText(u"msg_nums")), 0));
  btnMsgHint->SetCaption(MsgHintTemplate + Format(u"(%d)", {SysMsgCount}));
  // Only a rising count opens the list unasked: 2 to 3 does, 3 to 3 and 3 to 2 do not. The user's
  // own request always gets an answer, even if it is that there are no messages.
  if (SysMsgCount > 0 && SysMsgCount > previous) {
    if (UserSetting(u"generic\\playsound"))
      PlaySoundW(u"Sounds\\SysMsg.wav", nullptr, SND_ASYNC | SND_FILENAME | SND_NODEFAULT);
    ShowSysMsgs();
  } else if (SysMsgUserAsked) {
    ShowSysMsgs();
  }
}

void TMainForm::ShowSysMsgs() {
  if (SysMsgReply && SysMsgCount > 0) {
    auto* viewer = new TfrmSysMsg(this, SysMsgReply.get());
    viewer->Show();
  } else {
    // Owned by the active window, the main window when the user asked.
    ShowMsgBox(nullptr, WideToAnsi(u"没有最新的系统消息"), MB_ICONINFORMATION);
  }
}

void TMainForm::btnMsgHintClick(TObject*) {
  // Does nothing until a first reply has arrived.
  if (!SysMsgReply) return;
  RequestSysMsgs(true);
  // Known messages are shown at once without waiting for the new reply. With a count of 0, the
  // answer is left to SysMsgsDone.
  if (SysMsgCount > 0) ShowSysMsgs();
}

// ---- closing and the tray -----------------------------------------------------------

void TMainForm::HideToTray() {
  if (!Visible()) return;
  if (DM) DM->HideFormToTray(this);
  else Hide();
  CoFreeUnusedLibraries();
  SetWorkingSetMB(2);
}

void TMainForm::btnMinClick(TObject*) { HideToTray(); }

// Closing means either leaving for the tray or ending, as the stored setting says. If asking is
// switched on, the dialog starts with the present choice; cancelling it changes nothing and keeps
// the window open.
void TMainForm::btnCloseClick(TObject*) {
  if (SysCfg && SysCfg->ReadBool(u"generic\\closeformhint")) {
    TdlgCloseFormHint dlg(this);
    const bool tray = SysCfg->ReadBool(u"generic\\closeontray");
    dlg.rbCloseOnTray->SetChecked(tray);
    dlg.rbExitSys->SetChecked(!tray);
    if (dlg.ShowModal() != mrOk) return;
    SysCfg->WriteBool(u"generic\\closeontray", dlg.rbCloseOnTray->Checked());
    if (dlg.chbNeverHint->Checked()) SysCfg->WriteBool(u"generic\\closeformhint", false);
    SysCfg->Save();
  }
  // Read again after the dialog, so a choice just made and one made earlier take the same path.
  if (UserSetting(u"generic\\closeontray")) HideToTray();
  else Close();
}

void TMainForm::DoClose(TCloseAction& Action) {
  // A failure to save is reported but does not stop the window from closing.
  try {
    SaveSettings();
  } catch (...) {
    if (Application) Application->HandleException(this, std::current_exception());
  }
  TSkinForm2::DoClose(Action);
}

// ---- [MainForm] ---------------------------------------------------------------------

void TMainForm::LoadSettings() {
  // The present width is the default, so a first start keeps the width the bar was made with.
  ShortCutPages->SetWidth(AppConfig.ReadIntegerIn(kSection, u"ShortCutWidth", ShortCutPages->Width()));
  ShortCutPages->SelectPage(AppConfig.ReadIntegerIn(kSection, u"ShortCutPage", ShortCutPages->GetPage()));
  ShortCutPages->Locked = AppConfig.ReadBoolIn(kSection, u"ShortCutLocked", false);
  ShortCutPages->SetBarState(bsShown);
  // The stored states are 0 for normal, 1 for minimized and 2 for maximized; -1 means nothing was
  // saved, and the window then starts maximized.
  int state = AppConfig.ReadIntegerIn(kSection, u"WindowState", -1);
  // Minimized is not a state to start in.
  if (state == 1) state = 0;
  if (state != 2 && state != -1) {
    const int w = AppConfig.ReadIntegerIn(kSection, u"Width", 0);
    const int h = AppConfig.ReadIntegerIn(kSection, u"Height", 0);
    // Without a stored size the window is centred in the work area. A window of 880 x 640 in 1024
    // x 768 goes to 72, 64.
    if (w != 0 && h != 0) {
      SetBoundsInWorkArea(AppConfig.ReadIntegerIn(kSection, u"Left", Left()),
                          AppConfig.ReadIntegerIn(kSection, u"Top", Top()), true, nullptr, h, w);
    } else {
      const TRect work = Screen ? Screen->WorkAreaRect() : TRect(0, 0, 1024, 768);
      SetBounds(work.Left + (work.Width() - Width()) / 2, work.Top + (work.Height() - Height()) / 2, Width(),
                Height());
    }
    SetWindowState(wsNormal);
  } else {
    // The window exists first, so that making it does not report it
    // restored after the state was set; it shows maximized.
    HandleNeeded();
    SetWindowState(wsMaximized);
  }
}

void TMainForm::SaveSettings() {
  const TWindowState s = WindowState();
  AppConfig.WriteIntegerIn(kSection, u"WindowState", s == wsMaximized ? 2 : s == wsMinimized ? 1 : 0);
  // Only a normal window has bounds to save. Those of a maximized or minimized one would replace
  // the position to return to.
  if (s == wsNormal) {
    AppConfig.WriteIntegerIn(kSection, u"Left", Left());
    AppConfig.WriteIntegerIn(kSection, u"Top", Top());
    AppConfig.WriteIntegerIn(kSection, u"Width", Width());
    AppConfig.WriteIntegerIn(kSection, u"Height", Height());
  }
  // A collapsed bar keeps the width it comes back at, so that the next start
  // does not open it at nothing.
  const uint8_t bar = ShortCutPages->GetBarState();
  const int width = bar == bsCollapsed && ShortCutPages->SavedWidth > 0 ? ShortCutPages->SavedWidth
                                                                        : ShortCutPages->Width();
  AppConfig.WriteIntegerIn(kSection, u"ShortCutWidth", width);
  AppConfig.WriteIntegerIn(kSection, u"ShortCutPage", ShortCutPages->GetPage());
  AppConfig.WriteBoolIn(kSection, u"ShortCutLocked", ShortCutPages->Locked);
  AppConfig.WriteIntegerIn(kSection, u"ShortCutState", bar);
  AppConfig.WriteIntegerIn(kSection, u"MainState", LayoutMode);
}

// ---- input --------------------------------------------------------------------------

bool TMainForm::IsShortCut(WORD Key, TShiftState Shift) {
  // Matches Ctrl+V alone. AltGr reports itself as Ctrl with Alt, so testing for Alt leaves
  // characters typed that way untouched.
  if (Key == 'V' && (Shift & ssCtrl) && !(Shift & (ssAlt | ssShift))) {
    // Pasting pictures into an album needs the upload windows.
    ShowNotBuiltMessage(u"粘贴上传");
    return true;
  }
  return TSkinForm2::IsShortCut(Key, Shift);
}

void TMainForm::DropFiles(HDROP Drop) {
  std::vector<WideString> files;
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT n = DragQueryFileW(Drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < n; ++i) {
    // The length comes without the terminator, which the second call writes as well. A path of 12
    // characters gets a buffer of 13 and is then cut back to 12.
    const UINT len = DragQueryFileW(Drop, i, nullptr, 0);
    WideString name(len + 1, u'\0');
    DragQueryFileW(Drop, i, name.data(), len + 1);
    name.resize(len);
    files.push_back(name);
  }
  // Frees the memory behind the drop handle, so it has to follow the copying of the names, and it
  // is done even if there were none.
  DragFinish(Drop);
  if (files.empty()) return;
  if (FotarinApp) FotarinApp->UploadFiles(files);
  else ShowNotBuiltMessage(u"上传");
}

void TMainForm::CaptionMenu() {
  if (!DM || !DM->pmSysTray) return;
  POINT p{};
  GetCursorPos(&p);
  // The menu belongs to the data module, so its alignment is changed for this one popup and then
  // put back.
  const TPopupAlignment saved = DM->pmSysTray->Alignment();
  DM->pmSysTray->SetAlignment(paLeft);
  DM->pmSysTray->Popup(p.x, p.y);
  DM->pmSysTray->SetAlignment(saved);
}

void TMainForm::SetTransferPaneVisible(bool Visible) {
  TransformPane->SetVisible(Visible);
  TransSplitter->SetVisible(Visible);
  // Pane and splitter are both aligned to the bottom and ordered by position, so the splitter is
  // put just above the pane: a pane top of 400 and a height of 3 give 397.
  if (Visible) TransSplitter->SetTop(TransformPane->Top() - TransSplitter->Height());
  // Keeps the button in step when the change came from the bar's transfer click and not from the
  // button itself.
  btnTransform->SetDown(Visible);
}

void TMainForm::btnTransformClick(TObject*) {
  // A compact window has no page area to hold the pane, so it is expanded first.
  if (GetLayoutMode() == lmCompact) SetLayout(lmFull);
  SetTransferPaneVisible(!TransformPane->Visible());
}

void TMainForm::WndProc(TMessage& Message) {
  // Registered once, at the first message handled, and kept for the rest of the program.
  static const UINT instanceMessage = RegisterInstanceMessage();
  switch (Message.Msg) {
    case WM_TIMER:
      if (Message.WParam == SysMsgTimerId) {
        SysMsgTick();
        return;
      }
      break;
    case WM_DROPFILES:
      DropFiles(reinterpret_cast<HDROP>(Message.WParam));
      Message.Result = 0;
      return;
    case WM_NCRBUTTONUP:
      // The menu replaces the system's only where the skin draws the frame; with a standard frame
      // the message goes to the base class.
      if ((Message.WParam == HTCAPTION || Message.WParam == HTSYSMENU) && IsCustomFrameActive()) {
        CaptionMenu();
        Message.Result = 0;
        return;
      }
      break;
    default:
      // Zero is WM_NULL, so a message number of 0 must not match. The message is posted on to the
      // application's window with its parameters unchanged.
      if (Message.Msg == instanceMessage && instanceMessage != 0 && Application) {
        PostMessageW(Application->Handle(), Message.Msg, Message.WParam, Message.LParam);
        return;
      }
      break;
  }
  TSkinForm2::WndProc(Message);
}

// ---- the data module's entries ------------------------------------------------------

void RegisterMainWindows() {
  TDMWindows& w = DMWindows();
  w.MainForm = []() -> TCustomForm* { return MainForm; };
  w.CreateMainForm = [] {
    // At most one main window exists at a time; a second call leaves the present one in place.
    if (MainForm || !Application) return;
    auto* f = new TMainForm(Application);
    Application->SetMainForm(f);
  };
  w.UpdateMainStatus = [] {
    if (MainForm) MainForm->UpdateStatus();
  };
  w.UpdateMainLayout = [] {
    if (MainForm) MainForm->UpdateLayout();
  };
  w.SetMainEdgeAutoHide = [](bool On) {
    if (MainForm) MainForm->SetEdgeAutoHideWanted(On);
  };
  w.CreateDebugOut = [](TComponent* Owner) -> TCustomForm* { return new TfrmDebugOut(Owner); };
  w.CreateAbout = [](TComponent* Owner) -> TCustomForm* { return new TfrmAbout(Owner); };
}
