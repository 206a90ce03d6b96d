/*
 * Builds the home page frame in code and fills it with the user's name, level, bulletin and album
 * counts. The constructor lays out the controls and keeps the label captions as format templates.
 * ShowWelcome then applies the skin on its first call and refreshes the texts on each call. Clicks
 * go to the data module, to a web page or to the not-built message. The texts come from the
 * globals SysLogin and AlbumMgr, which may be nil and are tested before use.
 */
#include "app/ui/HomePage.h"

#include "Pub/ZNUtils.h"
#include "albums/model/AlbumMgr.h"
#include "app/login/SysLogin.h"
#include "app/ui/DataModule.h"
#include "app/ui/IconPicture.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

// The page made last, nil once that page is destroyed.
TfrmHomePage* frmHomePage = nullptr;

namespace {
// Reads a number from the login reply. Without a login manager or a reply, or when the trimmed
// text is not a number, the count is 0, so the labels can be filled at any time.
int32_t ReplyCount(const char16_t* Name) {
  if (!SysLogin || !SysLogin->LoginReply) return 0;
  return StrToIntDef(Trim(SysLogin->LoginReply->GetBasicText(Name)), 0);
}
WideString ReplyText(const char16_t* Name) {
  return SysLogin && SysLogin->LoginReply ? SysLogin->LoginReply->GetBasicText(Name) : WideString();
}
}  // namespace

TfrmHomePage::TfrmHomePage(TComponent* AOwner) : TFrame(AOwner) {
  BeginLoading();
  SetName(u"frmHomePage");
  SetBounds(0, 0, 560, 420);
  SetColor(clWhite);
  imgTabBkgnd = new TZNSkinImage(this);
  imgTabBkgnd->SetName(u"imgTabBkgnd");
  imgTabBkgnd->SetParent(this);
  imgTabBkgnd->SetAlign(alTop);
  imgTabBkgnd->SetHeight(28);
  imgTabBkgnd->SetStretch(true);
  btnHomePage = new TZNSkinButton(this);
  btnHomePage->SetName(u"btnHomePage");
  btnHomePage->SetParent(this);
  btnHomePage->SetCaption(u"首页");
  btnHomePage->SetBounds(4, 2, 72, 26);
  btnHomePage->SetGroupIndex(1);
  btnHomePage->SetDown(true);
  WelcomePanel = new TZNScrollBox(this);
  WelcomePanel->SetName(u"WelcomePanel");
  WelcomePanel->SetParent(this);
  WelcomePanel->SetAlign(alClient);
  WelcomePanel->SetBorderStyle(bsNone);
  WelcomePanel->SetColor(clWhite);
  // The three helpers below make controls owned by the frame, which frees them, but parented to
  // WelcomePanel, so their coordinates are relative to the scroll box and not to the frame.
  auto image = [this](const WideString& Name, int L, int T, int W, int H) {
    auto* i = new TZNSkinImage(this);
    i->SetName(Name);
    i->SetParent(WelcomePanel);
    i->SetBounds(L, T, W, H);
    return i;
  };
  // Click is a pointer to a member of this class; the lambda binds it to this page, so each button
  // needs just its method's name.
  auto button = [this](const WideString& Name, const WideString& Caption, int L, int T, int W, int H,
                       void (TfrmHomePage::*Click)(TObject*)) {
    auto* b = new TZNSkinButton(this);
    b->SetName(Name);
    b->SetParent(WelcomePanel);
    b->SetCaption(Caption);
    b->SetBounds(L, T, W, H);
    b->SetCursor(crHandPoint);
    b->OnClick = [this, Click](TObject* s) { (this->*Click)(s); };
    return b;
  };
  // With a null Click the label stays plain text: no hand cursor and no handler.
  auto label = [this](const WideString& Name, const WideString& Caption, int L, int T,
                      void (TfrmHomePage::*Click)(TObject*)) {
    auto* l = new TZNLabel(this);
    l->SetName(Name);
    l->SetParent(WelcomePanel);
    l->SetCaption(Caption);
    l->SetTransparent(true);
    l->SetLeft(L);
    l->SetTop(T);
    if (Click) {
      l->SetCursor(crHandPoint);
      l->OnClick = [this, Click](TObject* s) { (this->*Click)(s); };
    }
    return l;
  };
  imgWelcomeBk = image(u"imgWelcomeBk", 0, 0, 520, 96);
  btnUpload = button(u"btnUpload", u"上传照片", 24, 104, 110, 40, &TfrmHomePage::btnUploadClick);
  btnFlashAlbum = button(u"btnFlashAlbum", u"制作Flash相册", 150, 104, 110, 40, &TfrmHomePage::btnFlashAlbumClick);
  btnPastePix = button(u"btnPastePix", u"贴图助手", 276, 104, 110, 40, &TfrmHomePage::btnPastePixClick);
  imgArrow = image(u"imgArrow", 396, 112, 24, 24);
  imgInfoPanel = image(u"imgInfoPanel", 16, 156, 500, 172);
  imgInfoPanel->SetStretch(true);
  lblMyNick = label(u"lblMyNick", u"欢迎您，%s", 32, 168, &TfrmHomePage::lblMyNickClick);
  lblMyNick->Font()->SetStyle(fsBold);
  lblAlbumNum = label(u"lblAlbumNum", u"您有%d个相册，%d张照片，%d个视频", 32, 194, &TfrmHomePage::lblAlbumNumClick);
  // The trailing text has a handler of its own: it opens the album web page, while a click on the
  // label itself runs lblAlbumNumClick.
  lblAlbumNum->SetTrailLabel(u"管理我的网络相册");
  lblAlbumNum->OnTrailLabelClick = [this](TObject* s) { lblAlbumNumTrailLabelClick(s); };
  lblRosterNum = label(u"lblRosterNum", u"您有 %d 位好友", 32, 218, nullptr);
  // The fixed word before the level. It spans x 32 to 72, and lblLevel starts at 72, so the two
  // read as one line; move them together.
  Label7 = new TLabel(this);
  Label7->SetName(u"Label7");
  Label7->SetParent(WelcomePanel);
  Label7->SetCaption(u"级别：");
  Label7->SetTransparent(true);
  Label7->SetBounds(32, 242, 40, 14);
  lblLevel = label(u"lblLevel", u"%s", 72, 242, nullptr);
  lblUpgrade = label(u"lblUpgrade", u"升级", 180, 242, &TfrmHomePage::lblUpgradeClick);
  lblUpgrade->SetIsHyperLink(true);
  lblBulletin = label(u"lblBulletin", u"个人公告：%s", 32, 266, nullptr);
  imgFlashAlbum = new TImage(this);
  imgFlashAlbum->SetName(u"imgFlashAlbum");
  imgFlashAlbum->SetParent(WelcomePanel);
  imgFlashAlbum->SetBounds(32, 290, 16, 16);
  imgFlashAlbum->SetTransparent(true);
  lblFlashAlbumNum = label(u"lblFlashAlbumNum", u"您已经制作了%d个SnapshowFlash相册", 52, 291,
                           &TfrmHomePage::lblFlashAlbumNumClick);
  btnSearchRoster = button(u"btnSearchRoster", u"查找好友", 400, 168, 96, 24, &TfrmHomePage::btnSearchRosterClick);
  btnNewAlbum = button(u"btnNewAlbum", u"创建相册", 400, 198, 96, 24, &TfrmHomePage::btnNewAlbumClick);
  btnBigFace = button(u"btnBigFace", u"大头贴", 400, 228, 96, 24, &TfrmHomePage::btnBigFaceClick);
  Loaded();
  // The captions still hold their %s and %d here. They must be saved before the first
  // UpdateUserInfo, which overwrites them with finished text; formatting from the caption itself
  // would find no placeholder the second time and keep the old value.
  FMyNickTemplate = lblMyNick->Caption();
  FAlbumNumTemplate = lblAlbumNum->Caption();
  FRosterNumTemplate = lblRosterNum->Caption();
  FLevelTemplate = lblLevel->Caption();
  FBulletinTemplate = lblBulletin->Caption();
  FFlashAlbumNumTemplate = lblFlashAlbumNum->Caption();
  SetHomeTitleShown(true);
  frmHomePage = this;
}

TfrmHomePage::~TfrmHomePage() {
  // Cleared just when it still points to this page, so that destroying an older page leaves a
  // newer one registered.
  if (frmHomePage == this) frmHomePage = nullptr;
}

// Records whether the home title is shown. The title is announced on each call with true, even
// when the flag was already set; false changes the flag alone.
void TfrmHomePage::SetHomeTitleShown(bool Value) {
  FHomeTitleShown = Value;
  if (Value && OnPageTitle) OnPageTitle(u"首页");
}

// The skin is put on at the first showing, not in the constructor; later calls refresh the texts
// alone.
void TfrmHomePage::ShowWelcome() {
  if (!Skinned) ApplySkin();
  UpdateUserInfo();
  Shown = true;
}

// Skinned is set first, so ShowWelcome runs this once per page. The two skin files are loaded
// before the controls are given their pictures.
void TfrmHomePage::ApplySkin() {
  Skinned = true;
  if (SkinEngine) {
    SkinEngine->LoadSkinFile(u"HomePage");
    SkinEngine->LoadSkinFile(u"Welcome");
  }
  btnHomePage->SetSkin(u"MainForm", 18);
  imgTabBkgnd->SetSkin(u"MainForm", 19);
  imgWelcomeBk->SetSkin(u"Welcome", 0);
  imgInfoPanel->SetSkin(u"Welcome", 1);
  btnUpload->SetSkin(u"WelcomeBtns", 0);
  btnFlashAlbum->SetSkin(u"WelcomeBtns", 1);
  btnPastePix->SetSkin(u"WelcomeBtns", 2);
  imgArrow->SetSkin(u"WelcomeBtns", 3);
  LoadIconPicture(imgFlashAlbum->Picture(), 181, 16);
  Invalidate();
}

// Rebuilds each text from its saved template, so it can be called again whenever the data changes.
// With 5 friends in the reply, "您有 %d 位好友" becomes "您有 5 位好友".
void TfrmHomePage::UpdateUserInfo() {
  lblMyNick->SetCaption(Format(FMyNickTemplate, {SysLogin ? SysLogin->NickName : WideString()}));
  // The arguments must stay in the order of the placeholders: albums, photos, videos. Counts of 3,
  // 120 and 0 give "您有3个相册，120张照片，0个视频".
  lblAlbumNum->SetCaption(
      Format(FAlbumNumTemplate, {ReplyCount(u"total_album"), ReplyCount(u"total_pix"), ReplyCount(u"total_video")}));
  lblRosterNum->SetCaption(Format(FRosterNumTemplate, {ReplyCount(u"total_roster")}));
  lblLevel->SetCaption(Format(FLevelTemplate, {SysLogin ? SysLogin->LevelName : WideString()}));
  lblBulletin->SetCaption(Format(FBulletinTemplate, {ReplyText(u"bulletin")}));
  // This count comes from the local album controller and not from the login reply; it is 0 while
  // there is no controller.
  const int flash = AlbumMgr && AlbumMgr->AlbumController ? AlbumMgr->AlbumController->GetFlashAlbumCount() : 0;
  lblFlashAlbumNum->SetCaption(Format(FFlashAlbumNumTemplate, {flash}));
  // With no Flash album the whole row goes, both the text and its small picture.
  lblFlashAlbumNum->SetVisible(flash > 0);
  imgFlashAlbum->SetVisible(flash > 0);
}

void TfrmHomePage::WndProc(TMessage& Message) {
  TFrame::WndProc(Message);
  if (Message.Msg == WM_ACTIVATE) SetHomeTitleShown(Message.WParam == WA_ACTIVE);
}

// The upload wizard, the user search, the new-album dialog, the album pages
// and the Stickwise window are not there yet: their buttons say so.
void TfrmHomePage::btnUploadClick(TObject*) { ShowNotBuiltMessage(u"上传照片"); }
void TfrmHomePage::btnSearchRosterClick(TObject*) { ShowNotBuiltMessage(u"查找好友"); }
void TfrmHomePage::btnNewAlbumClick(TObject*) { ShowNotBuiltMessage(u"创建相册"); }
void TfrmHomePage::lblAlbumNumClick(TObject*) { ShowNotBuiltMessage(u"我的相册"); }
void TfrmHomePage::lblFlashAlbumNumClick(TObject*) { ShowNotBuiltMessage(u"我的Flash相册"); }

// DM is nil before the data module is made and after it went, so this and the handlers below do
// nothing then.
void TfrmHomePage::btnPastePixClick(TObject*) {
  if (DM) DM->ShowPasteMainForm();
}
void TfrmHomePage::btnFlashAlbumClick(TObject*) {
  if (DM) DM->OpenFlashPlusEdit();
}
void TfrmHomePage::btnBigFaceClick(TObject*) {
  if (DM) DM->OpenBigFaceEdit();
}
void TfrmHomePage::lblMyNickClick(TObject*) {
  // Opens the user's own record, so it needs the login manager for the id as well as the data
  // module. Signature and nickname are passed empty.
  if (DM && SysLogin) DM->ShowUserInfo(nullptr, AnsiToWide(SysLogin->UserId), u"", u"");
}
void TfrmHomePage::lblUpgradeClick(TObject*) {
  if (DM) DM->OpenUpgradePage();
}

void TfrmHomePage::lblAlbumNumTrailLabelClick(TObject*) {
  // WebPage is static, so this link needs the login manager but no data module.
  if (SysLogin) SysLogin->OpenAuthUrl(TDM::WebPage("/my/index.php"));
}
