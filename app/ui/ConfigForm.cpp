/*
 * Runs the settings dialog: a tree on the left picks a page, and one OK saves them together.
 * Refresh asks for two things, the settings through SysCfg and the user's profile over HTTP; each
 * answer fills its controls and sets a flag, and UpdateOK enables OK when both flags are set. OK
 * sends both parts, and the dialog closes once both are confirmed. On the password page OK only
 * submits the password change. While the dialog lives it stands in for SysCfg's result handlers
 * and passes results on to the ones it found.
 */
#include "app/ui/ConfigForm.h"

#include <algorithm>

#include "FTControl/ZNCommon.h"
#include "FTControl/ZNSkinEngine.h"
#include "JabberCore/JabberPres.h"
#include "JabberCore/JabberRoster.h"
#include "JabberCore/JabberSession.h"
#include "JabberCore/JabberSysCfg.h"
#include "Pub/HttpGet.h"
#include "Pub/IniFunc.h"
#include "Pub/ZNUtils.h"
#include "app/login/SysLogin.h"
#include "app/ui/ConfigUtils.h"
#include "app/ui/DataModule.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"

using namespace configkit;

// The constructor sets it as its last step and the destructor clears it, so ShowConfig can tell an
// open dialog from none.
TfrmConfig* frmConfig = nullptr;

namespace {

// Page indexes count on from the first group: page = group * 4 + child, so child 4 of group 1 is
// page 8. The number must equal the count of texts in the first row of NodeTexts.
constexpr int ChildrenOfFirstGroup = 4;
// The six built-in replies count too, which leaves room for four of the user's own.
constexpr int MaxReplyItems = 10;
const TColor GroupTextColor = RGB(15, 66, 117);
const TColor GroupFillColor = RGB(230, 237, 244);
const TColor SelectedChildColor = RGB(49, 106, 197);

const char16_t* const GroupTexts[] = {u"个人设置", u"系统设置"};
// The position of a text decides its page, so a new order here needs the same one in FPages.
// nullptr ends a short row; the full second row is ended by the limit of 6 in BuildTree.
const char16_t* const NodeTexts[][6] = {
    {u"基本资料", u"联系方式", u"邮件提醒", u"修改密码", nullptr, nullptr},
    {u"基本设置", u"网络设置", u"身份验证", u"阻止名单", u"消息", u"状态转换"},
};

TZNGroupBox* Group(TWinControl* Parent, const char16_t* Name, const char16_t* Caption, int Left, int Top, int Width,
                   int Height) {
  auto* g = Put(Parent, new TZNGroupBox(Parent), Name, Left, Top, Width, Height);
  g->SetCaption(Caption);
  return g;
}
TFrame* PagePanel(TWinControl* Parent, const char16_t* Name) {
  auto* p = new TFrame(Parent);
  p->SetName(Name);
  p->SetParent(Parent);
  p->SetAlign(alClient);
  return p;
}
void SetEditEnabled(TLabel* Label, TZNEdit* Edit, bool On) {
  if (Label) Label->SetEnabled(On);
  Edit->SetEnabled(On);
  Edit->SetColor(On ? clWindow : clBtnFace);
}
// Gives a number that is at least 1: "15" gives 15, while "0", "-3" and text that is no number
// give 1.
int Clamp1(const WideString& Text) {
  int v = StrToIntDef(Trim(Text), 0);
  return v <= 0 ? 1 : v;
}
void LogError(const WideString& Text, TXMLTag* Reply) {
  if (SysLogin) SysLogin->LogXmlError(8, 105, ltError, Text, Reply, nullptr, 0);
}

}  // namespace

// ---- making -----------------------------------------------------------------------------

TfrmConfig::TfrmConfig(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetName(u"frmConfig");
  SetCaption(u"参数设置");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  Font()->SetName(u"宋体");
  Font()->SetHeight(-12);
  SetClientSize(557, 406);
  TabPanel = Put(this, new TZNTreeView(this), u"TabPanel", 8, 8, 106, 352);
  TabPanel->SetShowRoot(false);
  TabPanel->SetShowLines(false);
  TabPanel->SetShowButtons(false);
  TabPanel->SetReadOnly(true);
  TabPanel->SetHideSelection(false);
  tpnlBase = Put(this, new TZNTitlePanel(this), u"tpnlBase", 120, 8, 429, 352);
  tpnlBase->SetColor(clWhite);
  tpnlBase->CaptionFont()->SetStyle(fsBold);
  tpnlBase->CaptionFont()->SetHeight(-14);
  btnRefresh = Put(this, new TZNButton(this), u"btnRefresh", 8, 372, 75, 25);
  btnRefresh->SetCaption(u"刷新");
  btnRefresh->SetVisible(false);
  btnRefresh->OnClick = [this](TObject*) { Refresh(); };
  btnOK = Put(this, new TZNButton(this), u"btnOK", 388, 372, 75, 25);
  btnOK->SetCaption(u"确定");
  btnOK->OnClick = [this](TObject* S) { btnOKClick(S); };
  btnCancel = Put(this, new TZNButton(this), u"btnCancel", 474, 372, 75, 25);
  btnCancel->SetCaption(u"取消");
  btnCancel->SetCancel(true);
  btnCancel->OnClick = [this](TObject* S) { btnCancelClick(S); };
  OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };

  frmBasicUserInfo = new TfrmBasicUserInfo(this, tpnlBase);
  frmContactInfo = new TfrmContactInfo(this, tpnlBase);
  frmEmailSubs = new TfrmEmailSubs(this, tpnlBase);
  frmChangePwd2 = new TfrmChangePwd2(this);
  frmBlockList = new TfrmBlockList(this, tpnlBase);
  for (TFrame* f : std::initializer_list<TFrame*>{frmBasicUserInfo, frmContactInfo, frmEmailSubs, frmChangePwd2,
                                                  frmBlockList}) {
    f->SetParent(tpnlBase);
    f->SetAlign(alClient);
  }
  frmBlockList->ShowUserInfo = [this](const WideString& Account) {
    if (DM) DM->ShowUserInfo(this, Account, WideString(), WideString());
  };
  frmBlockList->AddContact = [this](const WideString& Id) { AddContact(Id); };
  BuildPages();
  BuildTree();
  // The position in this list is the page index used by the tree and SelectPage: pnlMsg is entry
  // 8, child 4 of the second group. pnlTransport, entry 10, has no tree node.
  FPages = {frmBasicUserInfo, frmContactInfo, frmEmailSubs, frmChangePwd2, pnlBase,     pnlProxy,
            pnlSubscriptions, frmBlockList,   pnlMsg,       pnlStatus,     pnlTransport};
  for (TControl* p : FPages) p->SetVisible(false);
  lbTransportHint->Font()->SetColor(clBlue);
  Loaded();
  // The lists live in their windows.
  Handle();
  frmBasicUserInfo->FillItems();
  frmContactInfo->FillItems();
  frmEmailSubs->FillItems();
  frmBasicUserInfo->FillHeadImages(DM ? DM->ilFace48 : nullptr);
  for (const char16_t* t : {u"不使用代理", u"HTTP代理", u"SOCK5代理"}) cbProxyType->Items()->Add(t);
  for (const char16_t* t : {u"头像闪动", u"仅出现消息图标", u"出现消息图标，并显示提示框"}) cbMsgToTrayType->Items()->Add(t);
  FillReplyItems();

  // The server settings' results pass through the dialog while it exists.
  if (SysCfg) {
    // The handlers found here are kept so that SettingsLoaded and SettingsSaved can pass results
    // on and the destructor can put them back.
    FSavedLoaded = SysCfg->OnLoaded;
    FSavedSaved = SysCfg->OnSaved;
    FSavedLoadFailed = SysCfg->OnLoadFailed;
    SysCfg->OnLoaded = [this](uint8_t R, TXMLTag* N) { SettingsLoaded(R, N); };
    SysCfg->OnSaved = [this](uint8_t R, TXMLTag* N) { SettingsSaved(R, N); };
    // A failure goes to the earlier failure handler here, because SettingsLoaded passes on only
    // successful results.
    SysCfg->OnLoadFailed = [this](uint8_t R, TXMLTag* N) {
      if (FSavedLoadFailed) FSavedLoadFailed(R, N);
      SettingsLoaded(R, N);
    };
  }
  cbProxyTypeChange(cbProxyType);
  UpdateTransportButtons();
  SelectPage(cpBasicInfo);
  cbProxyType->SetItemIndex(0);
  // The captions are kept without a mark. ApplySettings adds the mark to these copies, so loading
  // twice does not add it twice.
  FZPSCaption = rbUpZPSWay->Caption();
  FHttpCaption = rbUpHttpWay->Caption();
  frmConfig = this;
}

TfrmConfig::~TfrmConfig() {
  // The handlers set in the constructor capture this. Left in place, they would be called on a
  // destroyed dialog.
  if (SysCfg) {
    SysCfg->OnLoaded = FSavedLoaded;
    SysCfg->OnSaved = FSavedSaved;
    SysCfg->OnLoadFailed = FSavedLoadFailed;
  }
  if (THttpGet* http = SessionHttpGet()) http->CancelOwner(this);
  // A pending request frees itself; it must not call back into us.
  for (TJabberIQ* iq : {FMsnIQ, FYahooIQ})
    if (iq) iq->OnResult = nullptr;
  if (frmConfig == this) frmConfig = nullptr;
}

// The page numbers in the comments are indexes into FPages; 0 to 3 and 7 are missing because those
// pages are frames made in the constructor. Controls that are hidden here are still filled by
// ApplySettings and read by SaveSettings, so they must exist.
void TfrmConfig::BuildPages() {
  // page 4
  pnlBase = PagePanel(tpnlBase, u"pnlBase");
  auto* g1 = Group(pnlBase, u"gbCommon", u"常规", 10, 4, 405, 86);
  chxAutoLogin = Check<TZNCheckBox>(g1, u"chxAutoLogin", u"下次自动登录", 14, 18);
  cbOnlyOneInst = Check<TZNCheckBox>(g1, u"cbOnlyOneInst", u"本机只允许同时运行一个Snapora", 14, 40);
  cbWindowsStart = Check<TZNCheckBox>(g1, u"cbWindowsStart", u"Windows 启动时自动运行", 14, 62);
  auto* g2 = Group(pnlBase, u"gbNotify", u"事件通知", 10, 94, 405, 72);
  chxOnlineNotify = Check<TZNCheckBox>(g2, u"chxOnlineNotify", u"联系人上线通知", 14, 18, 180);
  chxOfflineNotify = Check<TZNCheckBox>(g2, u"chxOfflineNotify", u"联系人下线通知", 200, 18, 180);
  chbPlaySound = Check<TZNCheckBox>(g2, u"chbPlaySound", u"允许播放声音", 14, 44, 180);
  auto* g3 = Group(pnlBase, u"gbInterface", u"界面", 10, 170, 405, 140);
  chxCloseOnTray = Check<TZNCheckBox>(g3, u"chxCloseOnTray", u"关闭主界面时最小化到托盘", 14, 18);
  chbCloseFormHint = Check<TZNCheckBox>(g3, u"chbCloseFormHint", u"关闭主界面出现提示框", 14, 40);
  chbFormAutoHide = Check<TZNCheckBox>(g3, u"chbFormAutoHide", u"主界面自动隐藏", 14, 62);
  chbStayOnTop = Check<TZNCheckBox>(g3, u"chbStayOnTop", u"主界面总在最前", 14, 84);
  chbUploadHint = Check<TZNCheckBox>(g3, u"chbUploadHint", u"显示上传完成提示", 14, 106);
  chbPixBasket = Check<TZNCheckBox>(g3, u"chbPixBasket", u"显示快速发布助手", 200, 106, 180);
  chbPixBasket->SetVisible(false);

  // page 5
  pnlProxy = PagePanel(tpnlBase, u"pnlProxy");
  auto* gp = Group(pnlProxy, u"gbProxy", u"代理服务器", 10, 4, 405, 176);
  Lbl(gp, u"lbProxyType", u"类型：", 14, 24, 60);
  cbProxyType = Put(gp, new TZNComboBox(this), u"cbProxyType", 90, 20, 120, 21);
  cbProxyType->SetStyle(csDropDownList);
  cbProxyType->OnChange = [this](TObject* S) { cbProxyTypeChange(S); };
  cbProxyType->OnSelect = [this](TObject* S) { cbProxyTypeChange(S); };
  chbUseIEProxy = Check<TZNCheckBox>(gp, u"chbUseIEProxy", u"使用IE代理设置", 230, 22, 160);
  chbUseIEProxy->OnClick = [this](TObject* S) { cbProxyTypeChange(S); };
  lbProxyHost = Lbl(gp, u"lbProxyHost", u"地址：", 14, 54, 60);
  edProxyHost = Edit(gp, u"edProxyHost", 64, 90, 50, 180);
  lbProxyPort = Lbl(gp, u"lbProxyPort", u"端口：", 280, 54, 40);
  edProxyPort = Edit(gp, u"edProxyPort", 6, 320, 50, 70);
  edProxyPort->SetText(u"1080");
  lbProxyUser = Lbl(gp, u"lbProxyUser", u"用户：", 14, 84, 60);
  edProxyUser = Edit(gp, u"edProxyUser", 64, 90, 80, 180);
  lbProxyPwd = Lbl(gp, u"lbProxyPwd", u"密码：", 14, 114, 60);
  edProxyPwd = Edit(gp, u"edProxyPwd", 64, 90, 110, 180);
  edProxyPwd->SetPasswordChar(u'*');
  lbProxyDomain = Lbl(gp, u"lbProxyDomain", u"域(可不填)：", 14, 144, 76);
  edProxyDomain = Edit(gp, u"edProxyDomain", 64, 90, 140, 180);
  lbProxyDomain->SetVisible(false);
  edProxyDomain->SetVisible(false);
  auto* gu = Group(pnlProxy, u"gbUploadWay", u"上传方式", 10, 186, 405, 100);
  rbUpAutoWay = Check<TZNRadioButton>(gu, u"rbUpAutoWay", u"自动选择", 14, 20, 380);
  rbUpZPSWay = Check<TZNRadioButton>(gu, u"rbUpZPSWay", u"快速上传（缺省方式，适用于通过ADSL上网的用户）", 14, 44, 380);
  rbUpHttpWay =
      Check<TZNRadioButton>(gu, u"rbUpHttpWay", u"HTTP上传（有最大文件限制，适用于通过代理服务器上网的用户）", 14, 68, 385);
  rbUpAutoWay->SetChecked(true);

  // page 6
  pnlSubscriptions = PagePanel(tpnlBase, u"pnlSubscriptions");
  auto* gs = Group(pnlSubscriptions, u"gbVerify", u"身份验证", 10, 4, 405, 96);
  rbVerifyValidate = Check<TZNRadioButton>(gs, u"rbVerifyValidate", u"需要身份验证才能加我为好友", 14, 20);
  rbAllowAll = Check<TZNRadioButton>(gs, u"rbAllowAll", u"允许任何人加我为好友", 14, 44);
  rbNotAllowAll = Check<TZNRadioButton>(gs, u"rbNotAllowAll", u"不允许所有人加我为好友", 14, 68);
  gbClubVerify = Group(pnlSubscriptions, u"gbClubVerify", u"Snapora吧身份验证", 10, 106, 405, 96);
  rbClubVerify = Check<TZNRadioButton>(gbClubVerify, u"rbClubVerify", u"需要身份验证才能加我为Snapora吧成员", 14, 20);
  rbClubAllowAll = Check<TZNRadioButton>(gbClubVerify, u"rbClubAllowAll", u"允许任何人加我为Snapora吧成员", 14, 44);
  rbClubNotAllowAll =
      Check<TZNRadioButton>(gbClubVerify, u"rbClubNotAllowAll", u"不允许所有人加我为Snapora吧成员", 14, 68);
  gbClubVerify->SetVisible(false);

  // page 8
  pnlMsg = PagePanel(tpnlBase, u"pnlMsg");
  auto* gm = Group(pnlMsg, u"gbMsgHint", u"消息提示方式", 10, 4, 405, 220);
  rbMsgPopupWnd = Check<TZNRadioButton>(gm, u"rbMsgPopupWnd", u"自动弹出会话窗口", 14, 20);
  rbMsgToTray = Check<TZNRadioButton>(gm, u"rbMsgToTray", u"托盘区", 14, 44, 80);
  cbMsgToTrayType = Put(gm, new TZNComboBox(this), u"cbMsgToTrayType", 100, 42, 240, 21);
  cbMsgToTrayType->SetStyle(csDropDownList);
  rbMsgToMainForm = Check<TZNRadioButton>(gm, u"rbMsgToMainForm", u"只在主界面显示来消息条数", 14, 68);
  rbMsgToMainForm->SetVisible(false);
  for (TZNRadioButton* r : {rbMsgPopupWnd, rbMsgToTray, rbMsgToMainForm})
    r->OnClick = [this](TObject* S) { rbMsgClick(S); };
  chbMsgHK = Check<TZNCheckBox>(gm, u"chbMsgHK", u"提取消息热键", 14, 104);
  chbMsgHK->OnClick = [this](TObject* S) { chbMsgHKClick(S); };
  rbDefHK = Check<TZNRadioButton>(gm, u"rbDefHK", u"默认热键", 34, 130, 90);
  // These two radio buttons share a group box with the message choices above. Their own group
  // index keeps a click on a hot key choice from clearing the message choice.
  rbDefHK->SetGroupIndex(1);
  Lbl(gm, u"lbDefHK", u"CTRL + ALT + Z", 130, 132, 120);
  rbCustomHK = Check<TZNRadioButton>(gm, u"rbCustomHK", u"自定义热键", 34, 158, 90);
  rbCustomHK->SetGroupIndex(1);
  hkCustom = Put(gm, new TZNHotKey(this), u"hkCustom", 130, 156, 150, 21);
  for (TZNRadioButton* r : {rbDefHK, rbCustomHK}) r->OnClick = [this](TObject* S) { rbDefHKClick(S); };

  // page 9
  pnlStatus = PagePanel(tpnlBase, u"pnlStatus");
  auto* ga = Group(pnlStatus, u"gbAway", u"状态转换设置", 10, 4, 405, 120);
  chbAutoAway = Check<TZNCheckBox>(ga, u"chbAutoAway", u"自动转换状态", 14, 18);
  chbAutoAway->OnClick = [this](TObject* S) { chbAutoAwayClick(S); };
  edAwayTime = Edit(ga, u"edAwayTime", 4, 34, 42, 44);
  edAwayTime->SetNumberOnly(true);
  edAwayTime->OnExit = [this](TObject* S) { edAwayTimeExit(S); };
  Lbl(ga, u"lbAwayTime", u"分钟鼠标键盘无动作时切换到离开状态", 84, 46, 300);
  edXATime = Edit(ga, u"edXATime", 4, 34, 68, 44);
  edXATime->SetNumberOnly(true);
  edXATime->OnExit = [this](TObject* S) { edXATimeExit(S); };
  Lbl(ga, u"lbXATime", u"分钟鼠标键盘无动作时切换到长时间离开状态", 84, 72, 310);
  chbMKAway = Check<TZNCheckBox>(ga, u"chbMKAway", u"有鼠标键盘动作时取消离开状态", 14, 96);
  auto* gr = Group(pnlStatus, u"gbReply", u"留言设置", 10, 130, 405, 170);
  chbAutoReply = Check<TZNCheckBox>(gr, u"chbAutoReply", u"离开时自动回复(50字以内)", 14, 18);
  chbAutoReply->OnClick = [this](TObject* S) { chbAutoReplyClick(S); };
  cbReplyIdx = Put(gr, new TZNComboBox(this), u"cbReplyIdx", 14, 44, 60, 21);
  cbReplyIdx->SetStyle(csDropDownList);
  cbReplyIdx->OnSelect = [this](TObject* S) { cbReplyIdxSelect(S); };
  edReplyTxt = Put(gr, new TZNMemo(this), u"edReplyTxt", 84, 44, 300, 80);
  edReplyTxt->SetMaxLength(50);
  edReplyTxt->OnExit = [this](TObject* S) { edReplyTxtExit(S); };
  btnAddReply = Put(gr, new TZNButton(this), u"btnAddReply", 84, 132, 70, 25);
  btnAddReply->SetCaption(u"添加");
  btnAddReply->OnClick = [this](TObject* S) { btnAddReplyClick(S); };
  btnDelReply = Put(gr, new TZNButton(this), u"btnDelReply", 164, 132, 70, 25);
  btnDelReply->SetCaption(u"删除");
  btnDelReply->OnClick = [this](TObject* S) { btnDelReplyClick(S); };

  // page 10
  pnlTransport = PagePanel(tpnlBase, u"pnlTransport");
  auto* gn = Group(pnlTransport, u"gbMsn", u"MSN 帐号绑定", 10, 4, 405, 110);
  Lbl(gn, u"lbMsnUser", u"MSN帐号：", 14, 24, 70);
  edMsnUser = Edit(gn, u"edMsnUser", 64, 90, 20, 180);
  Lbl(gn, u"lbMsnPwd", u"密码：", 14, 54, 70);
  edMsnPwd = Edit(gn, u"edMsnPwd", 64, 90, 50, 180);
  edMsnPwd->SetPasswordChar(u'*');
  Lbl(gn, u"lbMsnSample", u"例如：someone@hotmail.com", 90, 78, 200);
  btnMsnBind = Put(gn, new TZNButton(this), u"btnMsnBind", 290, 20, 90, 25);
  btnMsnBind->SetCaption(u"绑定");
  btnMsnUnBind = Put(gn, new TZNButton(this), u"btnMsnUnBind", 290, 50, 90, 25);
  btnMsnUnBind->SetCaption(u"取消绑定");
  auto* gy = Group(pnlTransport, u"gbYahoo", u"Yahoo 帐号绑定", 10, 120, 405, 110);
  Lbl(gy, u"lbYhUser", u"帐号：", 14, 24, 70);
  edYhUser = Edit(gy, u"edYhUser", 64, 90, 20, 180);
  Lbl(gy, u"lbYhPwd", u"密码：", 14, 54, 70);
  edYhPwd = Edit(gy, u"edYhPwd", 64, 90, 50, 180);
  edYhPwd->SetPasswordChar(u'*');
  Lbl(gy, u"lbYhSample", u"例如：yahoo", 90, 78, 200);
  btnYhBind = Put(gy, new TZNButton(this), u"btnYhBind", 290, 20, 90, 25);
  btnYhBind->SetCaption(u"绑定");
  btnYhUnBind = Put(gy, new TZNButton(this), u"btnYhUnBind", 290, 50, 90, 25);
  btnYhUnBind->SetCaption(u"取消绑定");
  btnMsnBind->OnClick = [this](TObject*) { BindMsn(true); };
  btnMsnUnBind->OnClick = [this](TObject*) { BindMsn(false); };
  btnYhBind->OnClick = [this](TObject*) { BindYahoo(true); };
  btnYhUnBind->OnClick = [this](TObject*) { BindYahoo(false); };
  for (TZNEdit* e : {edMsnUser, edMsnPwd, edYhUser, edYhPwd}) e->OnChange = [this](TObject*) { UpdateTransportButtons(); };
  lbTransportHint = Put(pnlTransport, new TLabel(this), u"lbTransportHint", 10, 240, 405, 60);
  lbTransportHint->SetAutoSize(false);
  lbTransportHint->SetWordWrap(true);
  lbTransportHint->SetCaption(
      u"提示：要与MSN或Yahoo的互联互通你需要首先拥有相应的MSN或Yahoo Messenger帐号并在下面分别进行绑定。该功能还在测试阶段，"
      u"可能有些不稳定，请确保用户名和密码正确（否则不会有任何提示）");
}

// Each child node carries its page index as data, by which SelectPage finds it; the group nodes
// carry -1, which is no page. The events are attached after the nodes are in, so building the tree
// does not run the page logic.
void TfrmConfig::BuildTree() {
  TabPanel->Items()->BeginUpdate();
  for (int g = 0; g < 2; ++g) {
    TTreeNode* group = TabPanel->Items()->AddObject(nullptr, GroupTexts[g], reinterpret_cast<void*>(intptr_t(-1)));
    for (int c = 0; c < 6 && NodeTexts[g][c]; ++c)
      TabPanel->Items()->AddChildObject(group, NodeTexts[g][c],
                                        reinterpret_cast<void*>(intptr_t(g * ChildrenOfFirstGroup + c)));
  }
  TabPanel->Items()->EndUpdate();
  TabPanel->Items()->GetFirstNode()->Expand(false);
  TabPanel->OnChanging = [this](TObject* S, TTreeNode* N, bool& A) { TabPanelChanging(S, N, A); };
  TabPanel->OnChange = [this](TObject* S, TTreeNode* N) { TabPanelChange(S, N); };
  TabPanel->OnCustomDrawItem = [this](TCustomTreeView* S, TTreeNode* N, TCustomDrawState St, bool& D) {
    TabPanelCustomDrawItem(S, N, St, D);
  };
}

// Shows the one dialog, made on first use, and reloads it on each call. The session is set before
// Refresh because filling the block list reads its roster, and SelectGroup comes before SelectItem
// because the item is counted within the selected group.
TfrmConfig* TfrmConfig::ShowConfig(TComponent* Owner, TJabberSession* Session, TAlbumMgr* AlbumMgr, int Group,
                                   int Item) {
  if (!frmConfig) new TfrmConfig(Owner);
  frmConfig->FAlbumMgr = AlbumMgr;
  frmConfig->SetSession(Session);
  frmConfig->SelectGroup(Group);
  frmConfig->SelectItem(Item);
  frmConfig->Refresh();
  frmConfig->Show();
  return frmConfig;
}

void TfrmConfig::DoShow() {
  TSkinForm::DoShow();
  // A guest can see the password fields but not type in them, and the color shows it. This is done
  // on each showing, so the fields follow the login in force.
  const bool guest = SysLogin && SysLogin->IsGuest();
  for (TZNEdit* e : {frmChangePwd2->edOldPwd, frmChangePwd2->edNewPwd, frmChangePwd2->edRepeat}) {
    e->SetEnabled(!guest);
    e->SetColor(guest ? clBtnFace : clWindow);
  }
}

// ---- pages ----------------------------------------------------------------------------

void TfrmConfig::SelectGroup(int Group) {
  // Walks from the first group along its siblings. A number past the last group ends at null and
  // leaves the selection as it was.
  TTreeNode* n = TabPanel->Items()->GetFirstNode();
  for (int i = 0; n && i < Group; ++i) n = n->GetNextSibling();
  if (!n) return;
  // Tells TabPanelChanging that the dialog itself moves the selection, so the page being left is
  // not validated.
  FSelecting = true;
  TabPanel->SetSelected(n);
  FSelecting = false;
}

void TfrmConfig::SelectItem(int Item) {
  if (Item < 0) return;
  TTreeNode* group = TabPanel->Selected();
  while (group && group->Parent()) group = group->Parent();
  if (!group) return;
  // Item 3 of the second group is 3 + 1 * 4 = 7, the block list. Item 6 there gives 10, the place
  // of the transport page, which has no node, so the test below leaves the tree alone.
  SelectPage(Item + group->Index() * ChildrenOfFirstGroup);
  if (Item < group->Count()) {
    FSelecting = true;
    TabPanel->SetSelected(group->Item(Item));
    FSelecting = false;
  }
}

void TfrmConfig::SelectPage(int Index) {
  // Also ends the loop between tree and page: selecting the node below raises TabPanelChange,
  // which calls SelectPage with the page that is already current.
  if (Index == FCurrentPage || Index < 0 || Index >= cpPageCount) return;
  TControl* old = FCurrentPage >= 0 ? Page(FCurrentPage) : nullptr;
  // Must be set before the tree is touched, or the nested call from TabPanelChange would not be
  // stopped above.
  FCurrentPage = Index;
  Page(Index)->SetVisible(true);
  Page(Index)->BringToFront();
  if (old) old->SetVisible(false);
  int group = Index < ChildrenOfFirstGroup ? 0 : 1;
  WideString title;
  for (int i = 0; i < TabPanel->Items()->Count(); ++i) {
    TTreeNode* n = TabPanel->Items()->Item(i);
    // The tree is searched by page index, not by text. A page without a node finds nothing and
    // gets an empty title.
    if (n->Parent() && reinterpret_cast<intptr_t>(n->Data()) == Index) {
      title = n->Text();
      n->Parent()->Expand(false);
      if (TabPanel->Selected() != n) {
        FSelecting = true;
        TabPanel->SetSelected(n);
        FSelecting = false;
      }
      break;
    }
  }
  tpnlBase->SetCaption(title);
  // Resource 201 belongs to the first group and 202 to the second. If loading fails, the icon
  // shown before stays.
  if (HICON icon = LoadIconImage(MAKEINTRESOURCEW(201 + group), 24, 24, 0)) {
    auto ic = std::make_unique<TIcon>();
    ic->SetHandle(icon);
    tpnlBase->SetIcon(ic.get());
  }
}

// Validation runs only for a move by the user in a visible dialog. It comes last in the condition
// because it can itself change the page.
void TfrmConfig::TabPanelChanging(TObject*, TTreeNode*, bool& AllowChange) {
  // The dialog's own moves are not the user's: they need no check.
  AllowChange = FSelecting || !Visible() || ValidatePage(FCurrentPage);
}

void TfrmConfig::TabPanelChange(TObject*, TTreeNode* Node) {
  // A click on a group heading selects no page. Child 1 of the second group gives 1 * 4 + 1 = 5.
  if (!Node || !Node->Parent()) return;
  SelectPage(Node->Parent()->Index() * ChildrenOfFirstGroup + Node->Index());
}

// Page is the page being left, or -1 before saving. The basic fields are tested only for their own
// page or for -1, and a failure there brings that page back to the front; the contact fields are
// tested whichever page is given, once the basic ones have passed or been skipped.
bool TfrmConfig::ValidatePage(int Page) {
  if ((Page == cpBasicInfo || Page == -1) && !frmBasicUserInfo->Validate()) {
    SelectPage(cpBasicInfo);
    return false;
  }
  return frmContactInfo->Validate();
}

void TfrmConfig::TabPanelCustomDrawItem(TCustomTreeView* Sender, TTreeNode* Node, TCustomDrawState State,
                                        bool& DefaultDraw) {
  if (Node->Parent()) {
    if (State & cdsSelected) Sender->Canvas()->Brush()->SetColor(SelectedChildColor);
    return;
  }
  // Group nodes are drawn whole by the dialog.
  TRect r = Node->DisplayRect(false);
  r.Right = Sender->ClientWidth();
  if (r.Width() <= 0 || r.Height() <= 0) return;
  TCanvas* c = Sender->Canvas();
  const RECT row = r;
  if (!SkinEngine || !SkinEngine->DrawState(u"TabCategory", 0, 0, c, row, 0, nullptr, false)) {
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(GroupFillColor);
    c->FillRect(r);
  }
  // With a row from 0 to 20, mid is 10: the open triangle has its base at 11 and its tip at 8, the
  // closed one its base at 9 and its tip at 12.
  const int mid = r.Top + r.Height() / 2;
  c->Pen()->SetColor(GroupTextColor);
  c->Brush()->SetColor(GroupTextColor);
  const bool up = Node->Expanded();
  // 6 wide and 3 high, pointing up while the group is open
  c->Polygon(up ? std::vector<TPoint>{TPoint(10, mid + 1), TPoint(16, mid + 1), TPoint(13, mid - 2)}
                : std::vector<TPoint>{TPoint(10, mid - 1), TPoint(16, mid - 1), TPoint(13, mid + 2)});
  c->Brush()->SetStyle(bsClear);
  c->Font()->Assign(Sender->Font());
  c->Font()->SetSize(9);
  c->Font()->SetStyle(fsBold);
  c->Font()->SetColor(GroupTextColor);
  c->TextOut(22, r.Top + (r.Height() - c->TextHeight(Node->Text())) / 2, Node->Text());
  // Without this the tree would paint its own row over the finished one.
  DefaultDraw = false;
}

// ---- loading -----------------------------------------------------------------------------

void TfrmConfig::UpdateOK() { btnOK->SetEnabled(FSettingsLoaded && FUserInfoLoaded); }

void TfrmConfig::Refresh() {
  // OK goes off here. ApplySettings and UserInfoReceived bring it back through UpdateOK, which
  // needs both flags.
  btnOK->SetEnabled(false);
  btnRefresh->SetEnabled(false);
  if (SysCfg) SysCfg->Load();
  LoadUserInfo();
}

void TfrmConfig::LoadUserInfo() {
  if (!SysLogin) return;
  // What the login already knows is shown at once; FillUserInfo overwrites it when the service
  // answers.
  frmBasicUserInfo->edLumId->SetText(AnsiToWide(SysLogin->UserId));
  frmBasicUserInfo->edNickName->SetText(SysLogin->NickName);
  frmBasicUserInfo->edSignature->SetText(SysLogin->Description);
  FLoadedFace = SysLogin->FaceId;
  frmBasicUserInfo->cbHeadImage->SetItemIndex(SysLogin->FaceId);
  frmBasicUserInfo->lbLevelName->SetCaption(SysLogin->LevelName);
  frmBasicUserInfo->cbSex->SetItemIndex(0);
  if (THttpGet* http = SessionHttpGet())
    http->GetXML(TSysLogin::ApiUrl("/my/index.php?module=user&submod=user&method=info&rt=xml&userid=" +
                                   URLEncode(SysLogin->UserId)),
                 MakeMethod<&TfrmConfig::UserInfoReceived>(this));
}

void TfrmConfig::SettingsLoaded(uint8_t Result, TXMLTag* Node) {
  // Only a success is passed on here; the OnLoadFailed lambda in the constructor passes failures
  // on itself.
  if (Result == iqResult && FSavedLoaded) FSavedLoaded(Result, Node);
  FSettingsLoaded = false;
  btnOK->SetEnabled(false);
  btnRefresh->SetEnabled(true);
  btnRefresh->SetVisible(Result != iqResult);
  if (Result == iqResult) {
    ApplySettings();
    return;
  }
  const WideString text = Result == iqTimeout ? u"刷新系统设置超时." : u"刷新系统设置错误.";
  LogError(text, Node);
  ShowDialogError(text);
}

// Fills the pages from two stores: SysCfg, whose results arrive through SettingsLoaded, and
// AppConfig, which is read directly. SaveSettings is its counterpart, so a key or a number changed
// here has to change there too.
void TfrmConfig::ApplySettings() {
  if (!SysCfg) return;
  TFTSysCfg& cfg = *SysCfg;
  // page 4
  chxOnlineNotify->SetChecked(cfg.ReadBool(u"generic\\onlinenotify"));
  chxOfflineNotify->SetChecked(cfg.ReadBool(u"generic\\offlinenotify"));
  chbPlaySound->SetChecked(cfg.ReadBool(u"generic\\playsound"));
  chxCloseOnTray->SetChecked(cfg.ReadBool(u"generic\\closeontray"));
  chbCloseFormHint->SetChecked(cfg.ReadBool(u"generic\\closeformhint"));
  chbFormAutoHide->SetChecked(cfg.ReadBool(u"generic\\formautohide"));
  chbStayOnTop->SetChecked(cfg.ReadBool(u"generic\\formstayontop"));
  {
    // This one is on unless it is plainly off: "false" and "0" switch it off, "true" and "2" leave
    // it on, and so does text that is neither such a word nor a number.
    WideString hint = Trim(cfg.ReadString(u"generic\\uploadfinishhint"));
    int32_t n = 0;
    bool on = true;
    if (WideSameText(hint, u"false")) on = false;
    else if (!WideSameText(hint, u"true") && TryStrToInt(hint, n)) on = n != 0;
    chbUploadHint->SetChecked(on);
  }
  chxAutoLogin->SetChecked(AppConfig.ReadBoolIn(u"Login", u"AutoLogin", false));
  cbWindowsStart->SetChecked(AppConfig.ReadBoolIn(u"Login", u"WithWindowsStart", false));
  cbOnlyOneInst->SetChecked(AppConfig.ReadBoolIn(u"Login", u"OnlyOneInstance", false));
  if (SysLogin) SysLogin->OnlyOneInstance = cbOnlyOneInst->Checked();
  chbPixBasket->SetChecked(AppConfig.ReadBoolIn(u"Settings", u"PixBasket", true));
  // page 5: the upload way, the active automatic way marked
  switch (AppConfig.ReadIntegerIn(u"Server", u"UploadWay", 0)) {
    case 1: rbUpZPSWay->SetChecked(true); break;
    case 2: rbUpHttpWay->SetChecked(true); break;
    default: rbUpAutoWay->SetChecked(true); break;
  }
  // Shows which way the automatic choice currently uses: 1 marks the fast upload, 2 the HTTP
  // upload, and other values mark neither.
  const uint8_t autoWay = SysLogin ? SysLogin->AutoUploadWay : 0;
  rbUpZPSWay->SetCaption(FZPSCaption + (autoWay == 1 ? u"(活动)" : u""));
  rbUpHttpWay->SetCaption(FHttpCaption + (autoWay == 2 ? u"(活动)" : u""));
  // While this is set, cbProxyTypeChange only switches controls on and off and does not put a
  // default port in the port box.
  FLoadingProxy = true;
  chbUseIEProxy->SetChecked(AppConfig.ReadBoolIn(u"Server", u"UseIEProxy", false));
  // Socks5Proxy only supplies the default for ProxyType: with it set and no ProxyType stored the
  // kind is 2, while a stored ProxyType of 1 wins. A kind outside 0 to 2 becomes 0.
  int kind = AppConfig.ReadBoolIn(u"Server", u"Socks5Proxy", false) ? 2 : cbProxyType->ItemIndex();
  kind = AppConfig.ReadIntegerIn(u"Server", u"ProxyType", kind);
  cbProxyType->SetItemIndex(kind >= 0 && kind <= 2 ? kind : 0);
  cbProxyTypeChange(cbProxyType);
  edProxyHost->SetText(AnsiToWide(AppConfig.ReadStringIn("Server", "ProxyHost", "")));
  edProxyPort->SetText(IntToStr(AppConfig.ReadIntegerIn(u"Server", u"ProxyPort", 1080)));
  edProxyUser->SetText(AnsiToWide(AppConfig.ReadStringIn("Server", "ProxyUser", "")));
  // SaveSettings passes the password through ProtectText before storing it, so it is turned back
  // here.
  edProxyPwd->SetText(AnsiToWide(TSysLogin::UnprotectText(AppConfig.ReadStringIn("Server", "ProxyPwd", ""))));
  edProxyDomain->SetText(AnsiToWide(AppConfig.ReadStringIn("Server", "ProxyDomain", "")));
  FLoadingProxy = false;
  // page 6
  auto checkOne = [](std::initializer_list<TZNRadioButton*> Buttons, int Value) {
    // Checks the button whose position equals Value: 1 checks the second. A value past the end
    // checks none, which checkedOf in SaveSettings then reads as 0.
    int i = 0;
    for (TZNRadioButton* b : Buttons) b->SetChecked(i++ == Value);
  };
  checkOne({rbVerifyValidate, rbAllowAll, rbNotAllowAll}, cfg.ReadInteger(u"subscriptions\\validate"));
  checkOne({rbClubVerify, rbClubAllowAll, rbClubNotAllowAll}, cfg.ReadInteger(u"subscriptions\\clubvalidate"));
  // page 7
  frmBlockList->cbBlockGuest->SetChecked(cfg.ReadBool(u"generic\\blockguest"));
  std::vector<WideString> blocked, contacts;
  cfg.ReadStrings(u"blocklist\\item", blocked);
  if (FSession && FSession->Roster()) {
    TWideStringList l;
    FSession->Roster()->ListContacts(&l, 4);
    for (int i = 0; i < l.Count(); ++i) contacts.push_back(l[i]);
  }
  frmBlockList->FillLists(blocked, contacts);
  if (frmBlockList->lbWhiteList->Items()->Count() > 0) frmBlockList->lbWhiteList->SetItemIndex(0);
  // page 8
  checkOne({rbMsgPopupWnd, rbMsgToTray, rbMsgToMainForm}, cfg.ReadInteger(u"message\\hint"));
  cbMsgToTrayType->SetItemIndex(cfg.ReadInteger(u"message\\traytype"));
  // page 9
  chbAutoAway->SetChecked(cfg.ReadBool(u"away\\autoaway"));
  chbMKAway->SetChecked(cfg.ReadBool(u"away\\keymouseactive"));
  edAwayTime->SetText(IntToStr(cfg.ReadInteger(u"away\\awaytime")));
  edXATime->SetText(IntToStr(cfg.ReadInteger(u"away\\xatime")));
  chbAutoReply->SetChecked(cfg.ReadBool(u"reply\\autoreply"));
  FillReplyItems();
  // FillReplyItems has to run first, because the limit comes from its count. A stored 9 with six
  // entries becomes 5. The six built-in entries keep the upper limit from falling below 0, which
  // std::clamp requires.
  cbReplyIdx->SetItemIndex(std::clamp(cfg.ReadInteger(u"reply\\autoreplyidx"), 0, cbReplyIdx->Items()->Count() - 1));
  // hot key: 0 is the default key
  chbMsgHK->SetChecked(cfg.ReadBool(u"hotkey\\enabled"));
  const int32_t hk = cfg.ReadInteger(u"hotkey\\hotkey");
  rbDefHK->SetChecked(hk == 0);
  rbCustomHK->SetChecked(hk != 0);
  if (hk) hkCustom->SetHotKey(static_cast<TShortCut>(hk));
  // The controls that depend on others follow only now, when all values are in place; then the
  // flag lets UpdateOK enable OK.
  ApplyDependentStates();
  FSettingsLoaded = true;
  UpdateOK();
}

// Runs the click handlers by hand, so that enabled states and the reply text match the loaded
// values without a click from the user.
void TfrmConfig::ApplyDependentStates() {
  chbMsgHKClick(chbMsgHK);
  chbAutoReplyClick(chbAutoReply);
  cbReplyIdxSelect(cbReplyIdx);
  rbMsgClick(rbMsgToTray);
  chbAutoAwayClick(chbAutoAway);
}

void TfrmConfig::UserInfoReceived(TObject*, uint8_t Status, TXMLTag* Reply) {
  // Reset first, so that after a failed load a later UpdateOK from ApplySettings does not enable
  // OK because of an earlier success.
  FUserInfoLoaded = false;
  if (Status == hrsSucceeded && Reply) {
    FillUserInfo(Reply);
    FUserInfoLoaded = true;
    UpdateOK();
    return;
  }
  const WideString text = Status == hrsTimedOut ? u"获取用户信息超时" : u"获取用户信息错误";
  LogError(text, Reply);
  ShowDialogWarning(text);
}

void TfrmConfig::FillUserInfo(TXMLTag* Reply) {
  auto text = [&](const char16_t* Name) { return Reply->GetBasicText(Name); };
  TfrmBasicUserInfo* b = frmBasicUserInfo;
  TfrmContactInfo* c = frmContactInfo;
  b->edLumId->SetText(text(u"lumid"));
  b->edNickName->SetText(text(u"nick"));
  b->edSignature->SetText(text(u"description"));
  b->edAge->SetText(IntToStr(StrToIntDef(Trim(text(u"age")), 0)));
  FLoadedFace = StrToIntDef(Trim(text(u"face_id")), 0);
  b->cbHeadImage->SetItemIndex(FLoadedFace);
  b->edOccupation->SetText(text(u"occupation"));
  const WideString gender = text(u"gender");
  // Index 1 stands for male, 2 for female and 0 for anything else; BuildUserInfo turns the index
  // back into the same words.
  b->cbSex->SetItemIndex(WideSameText(gender, u"male") ? 1 : WideSameText(gender, u"female") ? 2 : 0);
  b->edHomePage->SetText(text(u"homepage"));
  TXMLTag* member = Reply->GetFirstTag(u"member");
  b->lbLevelName->SetCaption(member ? member->GetBasicText(u"name") : WideString());
  b->edBulletin->SetText(text(u"bulletin"));
  b->edScore->SetText(text(u"points"));
  const WideString access = text(u"access");
  c->rbPrivate->SetChecked(WideSameText(access, u"private"));
  c->rbPublic->SetChecked(WideSameText(access, u"public"));
  c->rbFriendOnly->SetChecked(WideSameText(access, u"friend"));
  c->cbCountry->SetItemIndex(StrToIntDef(Trim(text(u"country")), 0));
  const WideString state = text(u"state");
  c->cbProvince->SetText(WideSameText(state, u"none") ? WideString() : state);
  c->edTrueName->SetText(text(u"truename"));
  c->edPhone->SetText(text(u"phone"));
  c->edZip->SetText(text(u"zip"));
  c->edCity->SetText(text(u"city"));
  c->edAddress->SetText(text(u"address"));
  const bool guest = SysLogin && SysLogin->IsGuest();
  // For a guest the mail address and mobile number are emptied and locked, and the mail
  // subscription is switched off with them.
  for (TZNEdit* e : {c->edEmail, c->edMobile}) e->SetEnabled(!guest);
  if (guest) {
    c->edEmail->SetText(u"");
    c->edMobile->SetText(u"");
    frmEmailSubs->chbEmailSubs->SetChecked(false);
    frmEmailSubs->chbEmailSubsClick(frmEmailSubs->chbEmailSubs);
    frmEmailSubs->chbEmailSubs->SetEnabled(false);
  } else {
    c->edEmail->SetText(text(u"email"));
    c->edMobile->SetText(text(u"mobile_phone"));
    frmEmailSubs->chbEmailSubs->SetEnabled(true);
    frmEmailSubs->SetOptions(text(u"email_notify_option"), StrToIntDef(Trim(text(u"email_notify_interval")), 1));
  }
  FLoadedEmail = c->edEmail->Text();
  FLoadedMobile = c->edMobile->Text();
  // what the service holds, to send back only what the user changed
  FLoaded = {{u"nick", b->edNickName->Text()},   {u"description", b->edSignature->Text()},
             {u"age", b->edAge->Text()},         {u"occupation", b->edOccupation->Text()},
             {u"homepage", b->edHomePage->Text()}, {u"bulletin", b->edBulletin->Text()},
             {u"truename", c->edTrueName->Text()}, {u"phone", c->edPhone->Text()},
             {u"zip", c->edZip->Text()},         {u"city", c->edCity->Text()},
             {u"email", FLoadedEmail},           {u"mobile_phone", FLoadedMobile},
             {u"address", c->edAddress->Text()}};
}

// ---- saving ------------------------------------------------------------------------------

void TfrmConfig::btnOKClick(TObject*) {
  // On the password page OK sends only the password. The other pages are not saved and the dialog
  // stays open.
  if (FCurrentPage == cpPassword) {
    frmChangePwd2->Submit();
    return;
  }
  // The exit handlers run by hand, in case the focus has not left a field. The away time goes
  // before the long one, because edXATimeExit compares against it.
  edReplyTxtExit(edReplyTxt);
  edAwayTimeExit(edAwayTime);
  edXATimeExit(edXATime);
  if (!ValidatePage(-1)) return;
  btnOK->SetEnabled(false);
  // Both flags are cleared before either request starts, since CheckSaveDone closes the dialog
  // when it finds both set.
  FSettingsSaved = FUserInfoSaved = false;
  PostUserInfo();
  SaveSettings();
}

void TfrmConfig::btnCancelClick(TObject*) { Close(); }

// Builds the profile as XML. Some fields go out on each save, such as the id, face, gender and
// access; those sent through addEdited go only if they differ from what FillUserInfo stored, so an
// untouched field does not overwrite what the service holds.
std::unique_ptr<TXMLTag> TfrmConfig::BuildUserInfo() {
  TfrmBasicUserInfo* b = frmBasicUserInfo;
  TfrmContactInfo* c = frmContactInfo;
  auto root = std::make_unique<TXMLTag>(u"fotarin");
  // Empty values are kept: a cleared field reaches the service as empty.
  auto add = [&](const char16_t* Name, const WideString& Value) { root->AddTag(Name)->AddCData(Value); };
  auto edited = [&](const char16_t* Name, const WideString& Value) {
    auto it = FLoaded.find(Name);
    return it == FLoaded.end() || it->second != Value;
  };
  auto addEdited = [&](const char16_t* Name, const WideString& Value) {
    if (edited(Name, Value)) add(Name, Value);
  };
  add(u"lumid", b->edLumId->Text());
  addEdited(u"nick", b->edNickName->Text());
  addEdited(u"description", b->edSignature->Text());
  addEdited(u"age", b->edAge->Text());
  add(u"face_id", IntToStr(ChosenFace()));
  addEdited(u"occupation", b->edOccupation->Text());
  const int sex = b->cbSex->ItemIndex();
  add(u"gender", sex == 1 ? u"male" : sex == 2 ? u"female" : u"none");
  addEdited(u"homepage", b->edHomePage->Text());
  addEdited(u"bulletin", b->edBulletin->Text());
  // Public is the fallback when none of the three is checked.
  add(u"access", c->rbPrivate->Checked() ? u"private" : c->rbFriendOnly->Checked() ? u"friend" : u"public");
  add(u"country", IntToStr(std::max(0, c->cbCountry->ItemIndex())));
  add(u"state", c->cbProvince->Text());
  addEdited(u"truename", c->edTrueName->Text());
  addEdited(u"phone", c->edPhone->Text());
  addEdited(u"zip", c->edZip->Text());
  addEdited(u"city", c->edCity->Text());
  // Set anew for each save, so a retry after a failure does not carry over an earlier answer.
  FEmailChanged = FMobileChanged = false;
  const WideString email = Trim(c->edEmail->Text()), mobile = Trim(c->edMobile->Text());
  // An emptied mail address is not sent, unlike an emptied mobile number below, which goes out as
  // empty. Where only the letter case changed, the address goes out without old_email and
  // CheckSaveDone announces no confirmation.
  if (edited(u"email", c->edEmail->Text()) && !email.empty()) {
    add(u"email", email);
    if (!WideSameText(email, FLoadedEmail)) {
      add(u"old_email", FLoadedEmail);
      FEmailChanged = true;
    }
  }
  if (edited(u"mobile_phone", c->edMobile->Text())) {
    add(u"mobile_phone", mobile);
    if (!WideSameText(mobile, FLoadedMobile)) {
      add(u"old_mobile_phone", FLoadedMobile);
      FMobileChanged = true;
    }
  }
  addEdited(u"address", c->edAddress->Text());
  add(u"email_notify_option", frmEmailSubs->Option());
  add(u"email_notify_interval", IntToStr(frmEmailSubs->IntervalHours()));
  return root;
}

// Used both for the request and for the login manager after success, so the two agree on the face.
int TfrmConfig::ChosenFace() {
  // Without the face pictures the list is empty: the face stays as it was.
  const int i = frmBasicUserInfo->cbHeadImage->ItemIndex();
  return i >= 0 ? i : FLoadedFace;
}

void TfrmConfig::PostUserInfo() {
  THttpGet* http = SessionHttpGet();
  if (!http) return;
  // The XML travels as the form field xml. A bare ampersand would end that field early, so
  // ampersands are escaped while the text is added to body.
  AnsiString body = "xml=";
  EscapeAmpersands(BuildUserInfo()->GetXML(), true, body);
  http->RequestXML(TSysLogin::ApiUrl("/my/index.php?module=user&submod=user&method=modify&rt=xml"), body,
                   MakeMethod<&TfrmConfig::UserInfoPosted>(this));
}

void TfrmConfig::UserInfoPosted(TObject*, uint8_t Status, TXMLTag* Reply) {
  // The service can refuse a change in a reply that arrived without a transport error. The two
  // known codes get their own message and a usable OK button; other refusals are turned into a
  // failure and handled at the end.
  if (Reply && XMLTextIsFalse(Reply)) {
    const WideString code = Reply->GetBasicText(u"ErrorCode");
    if (WideSameText(code, u"email_repeat")) {
      btnOK->SetEnabled(true);
      ShowDialogWarning(Format(u"您新设定的邮箱%s已经存在，请换一个再试", {Trim(frmContactInfo->edEmail->Text())}));
      return;
    }
    if (WideSameText(code, u"mobile_repeat")) {
      btnOK->SetEnabled(true);
      ShowDialogWarning(Format(u"您新绑定的手机%s已经被使用，请换一个再试", {Trim(frmContactInfo->edMobile->Text())}));
      return;
    }
    Status = hrsFailed;
  }
  if (Status == hrsSucceeded) {
    FUserInfoSaved = true;
    TfrmBasicUserInfo* b = frmBasicUserInfo;
    if (SysLogin) {
      SysLogin->SetFaceId(ChosenFace());
      SysLogin->SetNickName(b->edNickName->Text());
      SysLogin->SetDescription(b->edSignature->Text());
      if (SysLogin->LoginReply) SysLogin->LoginReply->SetBasicText(u"bulletin", b->edBulletin->Text());
    }
    if (FSession) FSession->FireSignal(u"/session/gui/userinfochange", nullptr);
    // Comes last, because it may close the dialog.
    CheckSaveDone();
    return;
  }
  const WideString text = Status == hrsTimedOut ? u"修改个人设置超时." : u"修改个人设置错误.";
  LogError(text, Reply);
  btnOK->SetEnabled(true);
  ShowDialogWarning(text);
}

void TfrmConfig::SaveSettings() {
  btnOK->SetEnabled(false);
  btnRefresh->SetEnabled(false);
  if (!SysCfg) return;
  TFTSysCfg& cfg = *SysCfg;
  cfg.WriteBool(u"generic\\onlinenotify", chxOnlineNotify->Checked());
  cfg.WriteBool(u"generic\\offlinenotify", chxOfflineNotify->Checked());
  cfg.WriteBool(u"generic\\playsound", chbPlaySound->Checked());
  cfg.WriteBool(u"generic\\closeontray", chxCloseOnTray->Checked());
  cfg.WriteBool(u"generic\\closeformhint", chbCloseFormHint->Checked());
  cfg.WriteBool(u"generic\\formautohide", chbFormAutoHide->Checked());
  cfg.WriteBool(u"generic\\formstayontop", chbStayOnTop->Checked());
  cfg.WriteBool(u"generic\\uploadfinishhint", chbUploadHint->Checked());
  AppConfig.WriteBoolIn(u"Settings", u"PixBasket", chbPixBasket->Checked());
  const uint8_t way = rbUpZPSWay->Checked() ? 1 : rbUpHttpWay->Checked() ? 2 : 0;
  AppConfig.WriteIntegerIn(u"Server", u"UploadWay", way);
  AppConfig.WriteBoolIn(u"Login", u"OnlyOneInstance", cbOnlyOneInst->Checked());
  AppConfig.WriteBoolIn(u"Login", u"AutoLogin", chxAutoLogin->Checked());
  AppConfig.WriteBoolIn(u"Login", u"WithWindowsStart", cbWindowsStart->Checked());
  if (SysLogin) {
    SysLogin->SetUploadWay(way);
    SysLogin->AutoLogin = chxAutoLogin->Checked();
    SysLogin->OnlyOneInstance = cbOnlyOneInst->Checked();
    SysLogin->SetWithWindowsStart(cbWindowsStart->Checked());
  }
  TZNProxyInfo proxy;
  // Without a selection the index is -1, which would become 255 in the uint8_t; the limit makes it
  // 0, no proxy.
  proxy.Kind = static_cast<uint8_t>(std::max(0, cbProxyType->ItemIndex()));
  proxy.Host = WideToAnsi(edProxyHost->Text());
  proxy.Port = WideToAnsi(edProxyPort->Text());
  proxy.User = WideToAnsi(edProxyUser->Text());
  proxy.Password = WideToAnsi(edProxyPwd->Text());
  proxy.Domain = WideToAnsi(edProxyDomain->Text());
  AppConfig.WriteBoolIn(u"Server", u"UseIEProxy", chbUseIEProxy->Checked());
  AppConfig.WriteIntegerIn(u"Server", u"ProxyType", proxy.Kind);
  AppConfig.WriteStringIn("Server", "ProxyHost", proxy.Host);
  AppConfig.WriteStringIn("Server", "ProxyPort", proxy.Port);
  AppConfig.WriteStringIn("Server", "ProxyUser", proxy.User);
  AppConfig.WriteStringIn("Server", "ProxyPwd", TSysLogin::ProtectText(proxy.Password));
  AppConfig.WriteStringIn("Server", "ProxyDomain", proxy.Domain);
  // The login manager writes its own copy at its next save: it takes the
  // new values, or that save would put the old ones back.
  if (SysLogin) {
    SysLogin->SetUseIEProxy(chbUseIEProxy->Checked());
    SysLogin->SetProxyInfo(proxy);
  }
  auto checkedOf = [](std::initializer_list<TZNRadioButton*> Buttons) {
    // The counterpart of checkOne in ApplySettings: the second button gives 1, and no checked
    // button gives 0.
    int i = 0;
    for (TZNRadioButton* b : Buttons) {
      if (b->Checked()) return i;
      ++i;
    }
    return 0;
  };
  cfg.WriteInteger(u"subscriptions\\validate", checkedOf({rbVerifyValidate, rbAllowAll, rbNotAllowAll}));
  cfg.WriteInteger(u"subscriptions\\clubvalidate", checkedOf({rbClubVerify, rbClubAllowAll, rbClubNotAllowAll}));
  cfg.WriteBool(u"generic\\blockguest", frmBlockList->cbBlockGuest->Checked());
  std::vector<WideString> blocked = frmBlockList->BlockedEntries();
  StripBracketSuffixes(blocked);
  cfg.WriteStrings(u"blocklist\\item", blocked);
  // The main window choice counts only while its button is visible. BuildPages hides it, so a
  // loaded 2 is written back as 1.
  cfg.WriteInteger(u"message\\hint",
                   rbMsgPopupWnd->Checked() ? 0 : (rbMsgToMainForm->Visible() && rbMsgToMainForm->Checked() ? 2 : 1));
  cfg.WriteInteger(u"message\\traytype", cbMsgToTrayType->ItemIndex());
  cfg.WriteBool(u"away\\autoaway", chbAutoAway->Checked());
  cfg.WriteBool(u"away\\keymouseactive", chbMKAway->Checked());
  cfg.WriteInteger(u"away\\awaytime", StrToIntDef(Trim(edAwayTime->Text()), 1));
  cfg.WriteInteger(u"away\\xatime", StrToIntDef(Trim(edXATime->Text()), 1));
  cfg.WriteBool(u"reply\\autoreply", chbAutoReply->Checked());
  cfg.WriteInteger(u"reply\\autoreplyidx", cbReplyIdx->ItemIndex());
  cfg.WriteBool(u"hotkey\\enabled", chbMsgHK->Checked());
  // The custom key is stored only while the hot key is on and the custom choice is checked. In
  // other cases 0 is written, and the next load shows the default key.
  cfg.WriteInteger(u"hotkey\\hotkey", chbMsgHK->Checked() && rbCustomHK->Checked() ? hkCustom->HotKey() : 0);
  cfg.Save();
}

void TfrmConfig::SettingsSaved(uint8_t Result, TXMLTag* Node) {
  // The earlier load handler is called as well, so whoever acts on loaded settings also learns of
  // saved ones. Both get the result whether the save worked or not.
  if (FSavedSaved) FSavedSaved(Result, Node);
  if (FSavedLoaded) FSavedLoaded(Result, Node);
  btnRefresh->SetEnabled(true);
  if (Result == iqResult) {
    FSettingsSaved = true;
    CheckSaveDone();
    return;
  }
  btnOK->SetEnabled(true);
  const WideString text = Result == iqTimeout ? u"修改系统设置超时." : u"修改系统设置错误.";
  LogError(text, Node);
  ShowDialogError(text);
}

void TfrmConfig::CheckSaveDone() {
  // Both reply handlers call this, in whichever order the answers come; the first success returns
  // here and the second goes on.
  if (!FSettingsSaved || !FUserInfoSaved) return;
  WideString text = u"修改资料成功.";
  if (FEmailChanged)
    text += u"\r\n\r\n" +
            Format(u"您已经修改了绑定邮箱，需要邮件确认，请到[%s]邮箱查收确认信.", {Trim(frmContactInfo->edEmail->Text())});
  if (FMobileChanged) text += u"\r\n\r\n您已经修改了绑定手机，需要短信确认，请查收确认短信.";
  ShowDialogInfo(text);
  SetModalResult(mrOk);
  // Close leads to OnClose, which asks for the dialog to be freed, so nothing is done after it.
  Close();
}

// ---- control states ----------------------------------------------------------------------

void TfrmConfig::cbProxyTypeChange(TObject* Sender) {
  // Runs for the proxy type and the IE check box, and by hand from the constructor and
  // ApplySettings. The fields are open only for a kind above 0 while the IE settings are not used.
  const bool ie = chbUseIEProxy->Checked();
  const int kind = cbProxyType->ItemIndex();
  cbProxyType->SetEnabled(!ie);
  const bool on = kind > 0 && !ie;
  SetEditEnabled(lbProxyHost, edProxyHost, on);
  SetEditEnabled(lbProxyPort, edProxyPort, on);
  SetEditEnabled(lbProxyUser, edProxyUser, on);
  SetEditEnabled(lbProxyPwd, edProxyPwd, on);
  SetEditEnabled(lbProxyDomain, edProxyDomain, on && kind == 1);
  // A new type brings its usual port, 80 for HTTP and 1080 for SOCKS5. Toggling the IE box must
  // not do that, or a port typed by the user would be lost.
  if (Sender == cbProxyType && !FLoadingProxy) {
    if (kind == 1) edProxyPort->SetText(u"80");
    else if (kind == 2) edProxyPort->SetText(u"1080");
  }
}

// Leaving this field does not adjust the long away time; edXATimeExit does that when its own field
// is left or OK is pressed.
void TfrmConfig::edAwayTimeExit(TObject*) { edAwayTime->SetText(IntToStr(Clamp1(edAwayTime->Text()))); }

void TfrmConfig::edXATimeExit(TObject*) {
  int xa = Clamp1(edXATime->Text());
  const int away = StrToIntDef(Trim(edAwayTime->Text()), 0);
  // The long away state must come later than the short one: with an away time of 10, an entry of 5
  // or 10 becomes 11.
  if (away >= xa) xa = away + 1;
  edXATime->SetText(IntToStr(xa));
}

void TfrmConfig::chbAutoAwayClick(TObject*) {
  const bool on = chbAutoAway->Checked();
  for (TControl* c : std::initializer_list<TControl*>{chbMKAway, edAwayTime, edXATime}) c->SetEnabled(on);
}

// The list shows only numbers: 1 to 6 for the built-in replies, then 7 upward, one for each custom
// text in SysCfg. Clearing it loses the selection, so ApplySettings sets the index again
// afterwards.
void TfrmConfig::FillReplyItems() {
  cbReplyIdx->Items()->BeginUpdate();
  cbReplyIdx->Items()->Clear();
  for (int i = 1; i <= 6; ++i) cbReplyIdx->Items()->Add(IntToStr(i));
  if (SysCfg) {
    std::vector<TXMLTag*> custom = SysCfg->ReadTagList(u"reply\\autoreplytext");
    for (size_t i = 0; i < custom.size(); ++i) cbReplyIdx->Items()->Add(IntToStr(static_cast<int>(i) + 7));
  }
  cbReplyIdx->Items()->EndUpdate();
}

// Maps a list index to its tag in the settings: index 6 is the first custom text, 7 the second.
// The result is null for a built-in reply and for an index past the stored texts. The tags are
// read again on each call, so no tag pointer is held across a reload.
TXMLTag* TfrmConfig::CustomReplyTag(int ItemIndex) {
  if (!SysCfg || ItemIndex < 6) return nullptr;
  std::vector<TXMLTag*> custom = SysCfg->ReadTagList(u"reply\\autoreplytext");
  size_t i = static_cast<size_t>(ItemIndex - 6);
  return i < custom.size() ? custom[i] : nullptr;
}

void TfrmConfig::UpdateReplyButtons() {
  // The first six replies are built in and cannot be deleted.
  btnDelReply->SetEnabled(chbAutoReply->Checked() && cbReplyIdx->ItemIndex() >= 6);
}

void TfrmConfig::chbAutoReplyClick(TObject*) {
  const bool on = chbAutoReply->Checked();
  for (TControl* c : std::initializer_list<TControl*>{cbReplyIdx, edReplyTxt, btnAddReply}) c->SetEnabled(on);
  UpdateReplyButtons();
}

void TfrmConfig::cbReplyIdxSelect(TObject*) {
  const int i = cbReplyIdx->ItemIndex();
  // Built-in texts are read-only; custom ones can be edited, and an entry without a tag shows
  // empty. With no selection, -1, the text stays as it is.
  if (i >= 0 && i < 6) {
    edReplyTxt->SetText(BuiltinAutoReply(i));
    edReplyTxt->SetReadOnly(true);
  } else if (i >= 6) {
    TXMLTag* t = CustomReplyTag(i);
    edReplyTxt->SetText(t ? t->GetData() : WideString());
    edReplyTxt->SetReadOnly(false);
  }
  UpdateReplyButtons();
}

void TfrmConfig::btnAddReplyClick(TObject*) {
  if (cbReplyIdx->Items()->Count() >= MaxReplyItems) {
    ShowDialogWarning(Format(u"对不起,最多只能保存%d条信息", {MaxReplyItems}));
    return;
  }
  // Only the list grows here. The settings get a tag when the text field is left with something in
  // it, in edReplyTxtExit.
  cbReplyIdx->Items()->Add(IntToStr(cbReplyIdx->Items()->Count() + 1));
  cbReplyIdx->SetItemIndex(cbReplyIdx->Items()->Count() - 1);
  edReplyTxt->SetText(u"");
  edReplyTxt->SetEnabled(true);
  edReplyTxt->SetReadOnly(false);
  if (edReplyTxt->CanFocus()) edReplyTxt->SetFocus();
  btnDelReply->SetEnabled(true);
}

void TfrmConfig::edReplyTxtExit(TObject*) {
  const int i = cbReplyIdx->ItemIndex();
  if (i < 6 || !SysCfg) return;
  const WideString text = edReplyTxt->Text();
  // An emptied text is not stored: an existing reply keeps its old text, and a new one gets no
  // tag.
  if (text.empty()) return;
  if (TXMLTag* t = CustomReplyTag(i)) {
    t->ClearTags();
    t->SetData(text);
    return;
  }
  WideString last;
  if (TXMLTag* holder = SysCfg->FindNode(u"reply\\autoreplytext", true, last)) holder->AddBasicTag(last, text);
}

void TfrmConfig::btnDelReplyClick(TObject*) {
  const int i = cbReplyIdx->ItemIndex();
  if (i < 6) return;
  // An entry that was added but not stored has no tag; then only the list changes.
  if (TXMLTag* t = CustomReplyTag(i))
    if (TXMLTag* parent = t->Parent()) parent->RemoveNode(t);
  cbReplyIdx->Items()->Delete(i);
  // The entries after the gap move up and get new numbers. Deleting index 6 of 9 entries leaves
  // indexes 6 and 7, which read 8 and 9 and now become 7 and 8, so number and position agree
  // again.
  for (int k = i; k < cbReplyIdx->Items()->Count(); ++k) cbReplyIdx->Items()->Put(k, IntToStr(k + 1));
  cbReplyIdx->SetItemIndex(std::min(i, cbReplyIdx->Items()->Count() - 1));
  // Setting the index in code does not raise OnSelect in VCL, so the text is loaded by hand.
  cbReplyIdxSelect(cbReplyIdx);
}

void TfrmConfig::chbMsgHKClick(TObject*) {
  const bool on = chbMsgHK->Checked();
  rbDefHK->SetEnabled(on);
  rbCustomHK->SetEnabled(on);
  hkCustom->SetEnabled(on);
  // Runs after the radio buttons are set, because it reads whether rbCustomHK is enabled; its
  // result is the final state of hkCustom.
  rbDefHKClick(rbDefHK);
}

void TfrmConfig::rbDefHKClick(TObject*) { hkCustom->SetEnabled(rbCustomHK->Enabled() && rbCustomHK->Checked()); }

void TfrmConfig::rbMsgClick(TObject*) { cbMsgToTrayType->SetEnabled(rbMsgToTray->Checked()); }

// ---- transports ---------------------------------------------------------------------------

void TfrmConfig::UpdateTransportButtons() {
  // Unbound, an account can be bound once both fields have text. Bound, the fields are locked and
  // only the unbind button works.
  btnMsnBind->SetEnabled(!FMsnBound && !edMsnUser->Text().empty() && !edMsnPwd->Text().empty());
  btnMsnUnBind->SetEnabled(FMsnBound);
  edMsnUser->SetEnabled(!FMsnBound);
  edMsnPwd->SetEnabled(!FMsnBound);
  btnYhBind->SetEnabled(!FYahooBound && !edYhUser->Text().empty() && !edYhPwd->Text().empty());
  btnYhUnBind->SetEnabled(FYahooBound);
  edYhUser->SetEnabled(!FYahooBound);
  edYhPwd->SetEnabled(!FYahooBound);
}

void TfrmConfig::BindMsn(bool DoBind) { Bind(true, DoBind); }
void TfrmConfig::BindYahoo(bool DoBind) { Bind(false, DoBind); }

// One path for both services and for binding and unbinding. It sends a registration request to the
// service's gateway, with a filled form to bind or with a remove element to unbind.
void TfrmConfig::Bind(bool Msn, bool DoBind) {
  if (!FSession) return;
  TJabberIQ*& pending = Msn ? FMsnIQ : FYahooIQ;
  if (pending) {
    // The older request is let go without being deleted, since a pending request frees itself;
    // without its handler a late answer no longer reaches the dialog.
    pending->OnResult = nullptr;
    pending = nullptr;
  }
  const WideString gateway = Msn ? FSession->GetMSNGateway() : FSession->GetYahooGateway();
  auto* iq = new TJabberIQ(FSession, FSession->NewPacketID());
  iq->To = TJabberID::FromString(gateway);
  iq->TypeCode = iqSet;
  iq->Namespace = u"jabber:iq:register";
  // The handler clears the pointer first because the request frees itself; a later Bind or the
  // destructor would otherwise write to a freed object.
  iq->OnResult = [this, Msn](TJabberIQ*, uint8_t Result, TXMLTag* Reply) {
    (Msn ? FMsnIQ : FYahooIQ) = nullptr;
    TransportReply(Msn, Result, Reply);
  };
  if (DoBind) {
    TXMLTag* x = iq->GetQuery()->AddTagNS(u"x", u"jabber:x:data");
    x->SetAttribute(u"type", u"submit");
    auto field = [&](const char16_t* Var, const WideString& Value) {
      TXMLTag* f = x->AddTag(u"field");
      f->SetAttribute(u"var", Var);
      f->AddTag(u"value")->AddCData(Value);
    };
    field(u"username", (Msn ? edMsnUser : edYhUser)->Text());
    field(u"password", (Msn ? edMsnPwd : edYhPwd)->Text());
  } else {
    // The gateway is told that the user is offline before its registration is removed. The unbound
    // state is shown at once, without waiting for the answer.
    if (Msn) FSession->SendMSNPresence(false);
    else FSession->SendYahooPresence(false);
    (Msn ? FMsnBound : FYahooBound) = false;
    iq->GetQuery()->AddTag(u"remove");
    if (FSession->Roster()) FSession->Roster()->RemoveContact(gateway);
    UpdateTransportButtons();
  }
  // Set before Send, so that an answer arriving during the call is not followed by a stale pointer
  // here.
  pending = iq;
  iq->Send();
}

void TfrmConfig::TransportReply(bool Msn, uint8_t Result, TXMLTag* Reply) {
  const WideString name = Msn ? u"MSN" : u"Yahoo";
  if (Result == iqTimeout) {
    ShowDialogWarning(name + u"帐号绑定超时");
    return;
  }
  if (Result != iqResult) {
    ShowDialogWarning(name + u"帐号绑定错误");
    return;
  }
  // An answer without a query element is passed over in silence and changes no state.
  if (!Reply || !Reply->GetFirstTag(u"query")) return;
  if (Msn) FSession->SendMSNPresence(true);
  else FSession->SendYahooPresence(true);
  // The flag is written and saved once; later bindings find it set and skip the save.
  if (SysCfg && !SysCfg->ReadBool(u"transport\\nobindhint")) {
    SysCfg->WriteBool(u"transport\\nobindhint", true);
    SysCfg->Save();
  }
  (Msn ? FMsnBound : FYahooBound) = true;
  UpdateTransportButtons();
  ShowDialogInfo(name + u"帐号绑定成功，如果您输入的信息正确，" + name + u"好友稍后会自动出现，否则请重新绑定");
}

void TfrmConfig::AddContact(const WideString& Id) {
  // A contact is asked for by a subscription; the other side's policy
  // answers it as for any other request.
  if (!FSession || !FSession->IsConnected() || !IsNumericAccount(Id)) return;
  // The target is the numeric id at the domain of the session's own account, so only contacts of
  // that domain can be asked for this way.
  TXMLTag p(u"presence");
  p.SetAttribute(u"to", Id + u"@" + FSession->OwnJID().Domain);
  p.SetAttribute(u"type", u"subscribe");
  FSession->SendTag(&p, false);
}
