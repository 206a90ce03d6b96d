/*
 * Builds the main window's side bar and runs its pages and its shown, collapsed and hidden states.
 * A tab click opens the bar if need be and selects the page whose index the button carries in its
 * Tag; SelectPage swaps the frames and then announces the change. Changes of size or state go out
 * through OnBarResize and the transfer shortcut through OnTransferClick, so the owner of the bar
 * reacts without the bar knowing it. The bar's state is not stored but read from visibility and
 * width.
 */
#include "app/ui/ShortCutPages.h"

#include "FTControl/ZNCommon.h"
#include "albums/model/AlbumController.h"
#include "app/ui/DataModule.h"
#include "app/ui/IconPicture.h"

namespace {
constexpr const char16_t* kMainItem = u"MainForm";
constexpr const char16_t* kShortCutFace = u"GrahpicButton";
// Children are placed for this size; their anchors then carry them along when the bar is resized.
constexpr int kDesignWidth = 192, kDesignHeight = 422;
constexpr int kShortCutHeight = 138;
constexpr int kFrameTop = 28;
// The width the bar gets when it is shown and was never collapsed.
constexpr int kDefaultWidth = 170;
}  // namespace

TfrmShortCutPages::TfrmShortCutPages(TComponent* AOwner) : TFrame(AOwner) {
  BeginLoading();
  SetName(u"frmShortCutPages");
  SetBounds(0, 0, kDesignWidth, kDesignHeight);
  SetColor(clWhite);
  SetDoubleBuffered(true);
  auto tab = [this](const WideString& Name, const WideString& Caption, int Left, int Tag, int Glyph) {
    auto* b = new TZNSkinButton(this);
    b->SetName(Name);
    b->SetParent(this);
    b->SetCaption(Caption);
    b->SetBounds(Left, 0, 65, 29);
    // The tag is the page index TabClick passes to SelectPage, so it must match the order of the
    // AddPage calls below.
    b->SetTag(Tag);
    b->SetGroupIndex(1);
    b->SetAllowAllUp(true);
    b->SetSkin(kMainItem, 11);
    b->SetGlyphSkin(kMainItem, Glyph);
    b->OnClick = [this](TObject* s) { TabClick(s); };
    return b;
  };
  btnAlbums = tab(u"btnAlbums", u"相册", 2, 0, 15);
  btnRoster = tab(u"btnRoster", u"好友", 68, 1, 14);
  auto image = [this](const WideString& Name, int Part, int Left, int Top, int W, int H, TAnchors Anchors) {
    auto* i = new TZNSkinImage(this);
    i->SetName(Name);
    i->SetParent(this);
    i->SetBounds(Left, Top, W, H);
    i->SetAnchors(Anchors);
    i->SetSkin(kMainItem, Part);
    i->SetStretch(true);
    return i;
  };
  imgFrame = image(u"imgFrame", 12, 0, kFrameTop, kDesignWidth, kDesignHeight - kFrameTop,
                   akLeft | akTop | akRight | akBottom);
  // The shortcut block starts at 422 - 138 = 284, so the four buttons stand at 294, 320, 356 and
  // 392, the last ending at 414, inside the bar.
  const int sc = kDesignHeight - kShortCutHeight;
  imgShortCut = image(u"imgShortCut", 13, 0, sc, kDesignWidth, kShortCutHeight, akLeft | akRight | akBottom);
  ShortCutBtn1 = NewShortCut(u"ShortCutBtn1", u"添加相册", sc + 10, 151);
  ShortCutBtn2 = NewShortCut(u"ShortCutBtn2", u"添加好友", sc + 36, 150);
  imgShortSep = image(u"imgShortSep", 27, 8, sc + 64, kDesignWidth - 16, 2, akLeft | akRight | akBottom);
  ShortCutBtn3 = NewShortCut(u"ShortCutBtn3", u"贴图助手", sc + 72, 156);
  imgShortSep2 = image(u"imgShortSep2", 27, 8, sc + 100, kDesignWidth - 16, 2, akLeft | akRight | akBottom);
  ShortCutBtn4 = NewShortCut(u"ShortCutBtn4", u"传输状态 ->>>", sc + 108, 178);
  Loaded();
  // Runs after all buttons and images are made, because LoadSkin goes through every one of them.
  LoadSkin();
  // Pages 0 and 1 hold the album tree and the friend list; both are empty
  // places until those frames exist.
  auto* albums = new TFrame(this);
  albums->SetName(u"pgAlbums");
  AddPage(u"我的相册", albums);
  auto* roster = new TFrame(this);
  roster->SetName(u"pgRoster");
  AddPage(u"我的好友", roster);
  // No owner can have set OnPageChange yet, so this first choice passes unheard; AnnouncePage can
  // repeat it later.
  SelectPage(0);
}

TfrmShortCutPages::~TfrmShortCutPages() = default;

TZNSkinButton* TfrmShortCutPages::NewShortCut(const WideString& Name, const WideString& Caption, int Top, int Icon) {
  auto* b = new TZNSkinButton(this);
  b->SetName(Name);
  b->SetParent(this);
  b->SetCaption(Caption);
  b->SetBounds(16, Top, 159, 22);
  b->SetAnchors(akLeft | akBottom);
  b->SetAlignment(taLeftJustify);
  b->SetMargin(8);
  b->SetSpacing(8);
  b->SetSkin(kShortCutFace, 0);
  LoadIconPicture(b->Glyph(), Icon, 16);
  b->OnClick = [this](TObject* s) { ShortCutClick(s); };
  return b;
}

void TfrmShortCutPages::LoadSkin() {
  if (SkinEngine) SkinEngine->LoadSkinFile(u"SHORTCUT");
  for (TZNSkinButton* b : {btnAlbums, btnRoster, ShortCutBtn1, ShortCutBtn2, ShortCutBtn3, ShortCutBtn4}) {
    b->LoadSkin();
    b->LoadGlyphSkin();
  }
  for (TZNSkinImage* i : {imgFrame, imgShortCut, imgShortSep, imgShortSep2}) i->Bind();
  Invalidate();
}

// Relies on imgFrame and imgShortCut being in place, as the page fills the room between them. At
// design size the top is 28 + 6 = 34, the width 192 - 2 = 190 and the height 284 - 34 = 250.
int TfrmShortCutPages::AddPage(const WideString& Name, TControl* Frame) {
  Frame->SetVisible(false);
  Frame->SetParent(this);
  const int top = imgFrame->Top() + 6;
  Frame->SetBounds(1, top, imgFrame->Left() + imgFrame->Width() - 2, imgShortCut->Top() - top);
  Frame->SetAnchors(akLeft | akTop | akRight | akBottom);
  FPages.push_back({Name, Frame});
  return static_cast<int>(FPages.size()) - 1;
}

TControl* TfrmShortCutPages::PageFrame(int Index) const {
  return Index >= 0 && Index < PageCount() ? FPages[Index].Frame : nullptr;
}

WideString TfrmShortCutPages::GetPageName() const {
  return FPage >= 0 && FPage < PageCount() ? FPages[FPage].Name : WideString();
}

// Choosing the current page again does nothing, so it does not reload the albums either. FPage
// changes before the announcement so that handlers already see the new page, and the new frame is
// shown before the old one is hidden so that the area is not left empty between them.
void TfrmShortCutPages::SelectPage(int Index) {
  if (Index == FPage || Index < 0 || Index >= PageCount()) return;
  TControl* old = PageFrame(FPage);
  TControl* now = FPages[Index].Frame;
  FPage = Index;
  now->SetVisible(true);
  now->BringToFront();
  if (old) old->SetVisible(false);
  AnnouncePage();
  // The album page shows the own albums as they are now.
  if (Index == 0 && AlbumController) AlbumController->LoadAlbumList();
}

// Only the first two pages have a tab button; a page added later is announced without pressing
// one.
void TfrmShortCutPages::AnnouncePage() {
  if (OnPageChange) OnPageChange(this);
  if (FPage == 0) btnAlbums->SetDown(true);
  else if (FPage == 1) btnRoster->SetDown(true);
}

// Hidden takes precedence over width. A visible bar 4 pixels wide counts as collapsed, one 5 wide
// as shown.
uint8_t TfrmShortCutPages::GetBarState() {
  if (!Visible()) return bsHidden;
  return Width() < 5 ? bsCollapsed : bsShown;
}

// Collapsing from 192 saves 192, and showing the bar then restores 192; with nothing saved it gets
// 170.
void TfrmShortCutPages::SetBarState(uint8_t State) {
  if (State == GetBarState()) return;
  switch (State) {
    case bsShown:
      SetVisible(true);
      SetWidth(SavedWidth > 0 ? SavedWidth : kDefaultWidth);
      break;
    case bsCollapsed:
      SavedWidth = Width();
      SetWidth(0);
      break;
    case bsHidden:
      SetVisible(false);
      break;
    default:
      return;
  }
  // Hiding leaves the size alone, so Resize cannot be relied on to report it. A width change can
  // come through Resize as well, so handlers must bear repeated calls for one change.
  if (OnBarResize) OnBarResize(this);
}

void TfrmShortCutPages::Resize() {
  TFrame::Resize();
  if (OnBarResize) OnBarResize(this);
}

void TfrmShortCutPages::Paint() {
  // The bar lies over its parent's background.
  DrawParentBackground(this, Canvas()->Handle());
}

void TfrmShortCutPages::TabClick(TObject* Sender) {
  // A collapsed or hidden bar is opened first, so that the chosen page can be seen.
  SetBarState(bsShown);
  SelectPage(static_cast<int>(static_cast<TControl*>(Sender)->Tag()));
}

void TfrmShortCutPages::ShortCutClick(TObject* Sender) {
  // The new-album dialog, the user search and the Stickwise window come
  // with their own windows; the transfer pane is the main window's.
  if (Sender == ShortCutBtn4) {
    if (OnTransferClick) OnTransferClick(this);
  } else if (Sender == ShortCutBtn3) {
    if (DM) DM->ShowPasteMainForm();
    else ShowNotBuiltMessage(ShortCutBtn3->Caption());
  } else {
    ShowNotBuiltMessage(static_cast<TControl*>(Sender)->Caption());
  }
}
