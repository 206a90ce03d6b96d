// The settings dialog of a signed-in user: the profile on the service, the
// settings kept on the chat server and the machine's settings in the ini
// file, edited on eleven pages and saved together; the MSN and Yahoo
// transports bound from it.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "FTControl/ZNButton.h"
#include "FTControl/ZNCheckBox.h"
#include "FTControl/ZNComCtrls.h"
#include "FTControl/ZNComboBox.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNGroupBox.h"
#include "FTControl/ZNMemo.h"
#include "FTControl/ZNRadioButton.h"
#include "FTControl/ZNSkinForm.h"
#include "FTControl/ZNTitlePanel.h"
#include "Pub/XMLTag.h"
#include "app/ui/ChangePwd.h"
#include "app/ui/ConfigFrames.h"

class TJabberSession;
class TJabberIQ;
class TAlbumMgr;

enum : int { cpBasicInfo, cpContact, cpEmail, cpPassword, cpBase, cpProxy, cpSubscriptions, cpBlockList, cpMsg,
             cpStatus, cpTransport, cpPageCount };

class TfrmConfig : public TSkinForm {
public:
  explicit TfrmConfig(TComponent* AOwner);
  ~TfrmConfig() override;

  // Makes the one dialog when there is none, selects the page of Group and
  // Item, reloads both kinds of settings and shows it.
  static TfrmConfig* ShowConfig(TComponent* Owner, TJabberSession* Session, TAlbumMgr* AlbumMgr, int Group, int Item);
  void SetSession(TJabberSession* Session) { FSession = Session; }
  void SelectGroup(int Group);
  void SelectItem(int Item);
  void SelectPage(int Index);
  int CurrentPage() const { return FCurrentPage; }
  TControl* Page(int Index) const { return FPages.at(static_cast<size_t>(Index)); }
  bool ValidatePage(int Page);
  void Refresh();
  void LoadUserInfo();
  void ApplySettings();
  void SaveSettings();
  void PostUserInfo();
  // The user-information document as it would be posted now.
  std::unique_ptr<TXMLTag> BuildUserInfo();
  void BindMsn(bool Bind);
  void BindYahoo(bool Bind);

  TZNTreeView* TabPanel;
  TZNTitlePanel* tpnlBase;
  TZNButton* btnOK;
  TZNButton* btnCancel;
  TZNButton* btnRefresh;
  TfrmBasicUserInfo* frmBasicUserInfo;
  TfrmContactInfo* frmContactInfo;
  TfrmEmailSubs* frmEmailSubs;
  TfrmChangePwd2* frmChangePwd2;
  TfrmBlockList* frmBlockList;
  TFrame *pnlBase, *pnlProxy, *pnlSubscriptions, *pnlMsg, *pnlStatus, *pnlTransport;
  // page 4
  TZNCheckBox *chxAutoLogin, *cbOnlyOneInst, *cbWindowsStart, *chxOnlineNotify, *chxOfflineNotify, *chbPlaySound,
      *chxCloseOnTray, *chbCloseFormHint, *chbFormAutoHide, *chbStayOnTop, *chbUploadHint, *chbPixBasket;
  // page 5
  TZNComboBox* cbProxyType;
  TZNCheckBox* chbUseIEProxy;
  TLabel *lbProxyHost, *lbProxyPort, *lbProxyUser, *lbProxyPwd, *lbProxyDomain;
  TZNEdit *edProxyHost, *edProxyPort, *edProxyUser, *edProxyPwd, *edProxyDomain;
  TZNRadioButton *rbUpAutoWay, *rbUpZPSWay, *rbUpHttpWay;
  // page 6
  TZNRadioButton *rbVerifyValidate, *rbAllowAll, *rbNotAllowAll;
  TZNGroupBox* gbClubVerify;
  TZNRadioButton *rbClubVerify, *rbClubAllowAll, *rbClubNotAllowAll;
  // page 8
  TZNRadioButton *rbMsgPopupWnd, *rbMsgToTray, *rbMsgToMainForm;
  TZNComboBox* cbMsgToTrayType;
  TZNCheckBox* chbMsgHK;
  TZNRadioButton *rbDefHK, *rbCustomHK;
  TZNHotKey* hkCustom;
  // page 9
  TZNCheckBox *chbAutoAway, *chbMKAway, *chbAutoReply;
  TZNEdit *edAwayTime, *edXATime;
  TZNComboBox* cbReplyIdx;
  TZNMemo* edReplyTxt;
  TZNButton *btnAddReply, *btnDelReply;
  // page 10
  TZNEdit *edMsnUser, *edMsnPwd, *edYhUser, *edYhPwd;
  TZNButton *btnMsnBind, *btnMsnUnBind, *btnYhBind, *btnYhUnBind;
  TLabel* lbTransportHint;

  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void cbProxyTypeChange(TObject* Sender);
  void edAwayTimeExit(TObject* Sender);
  void edXATimeExit(TObject* Sender);
  void chbAutoAwayClick(TObject* Sender);
  void chbAutoReplyClick(TObject* Sender);
  void cbReplyIdxSelect(TObject* Sender);
  void btnAddReplyClick(TObject* Sender);
  void edReplyTxtExit(TObject* Sender);
  void btnDelReplyClick(TObject* Sender);
  void chbMsgHKClick(TObject* Sender);
  void rbDefHKClick(TObject* Sender);
  void rbMsgClick(TObject* Sender);
  void UpdateTransportButtons();

  bool SettingsLoadedFlag() const { return FSettingsLoaded; }
  bool UserInfoLoadedFlag() const { return FUserInfoLoaded; }

protected:
  void DoShow() override;

private:
  void BuildTree();
  void BuildPages();
  void TabPanelChanging(TObject* Sender, TTreeNode* Node, bool& AllowChange);
  void TabPanelChange(TObject* Sender, TTreeNode* Node);
  void TabPanelCustomDrawItem(TCustomTreeView* Sender, TTreeNode* Node, TCustomDrawState State, bool& DefaultDraw);
  void SettingsLoaded(uint8_t Result, TXMLTag* Node);
  void SettingsSaved(uint8_t Result, TXMLTag* Node);
  void UserInfoReceived(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void UserInfoPosted(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void FillUserInfo(TXMLTag* Reply);
  void CheckSaveDone();
  void UpdateOK();
  void ApplyDependentStates();
  void UpdateReplyButtons();
  void FillReplyItems();
  TXMLTag* CustomReplyTag(int ItemIndex);
  void TransportReply(bool Msn, uint8_t Result, TXMLTag* Reply);
  void Bind(bool Msn, bool Bind);
  void AddContact(const WideString& Id);
  int ChosenFace();

  std::vector<TControl*> FPages;
  int FCurrentPage = -1;
  TJabberSession* FSession = nullptr;
  TAlbumMgr* FAlbumMgr = nullptr;
  std::function<void(uint8_t, TXMLTag*)> FSavedLoaded, FSavedSaved, FSavedLoadFailed;
  TJabberIQ* FMsnIQ = nullptr;
  TJabberIQ* FYahooIQ = nullptr;
  bool FMsnBound = false, FYahooBound = false;
  bool FSettingsLoaded = false, FUserInfoLoaded = false, FSettingsSaved = false, FUserInfoSaved = false;
  WideString FLoadedEmail, FLoadedMobile;
  bool FEmailChanged = false, FMobileChanged = false;
  WideString FZPSCaption, FHttpCaption;
  // The texts of the profile fields as the service gave them: a field goes
  // back only when the user changed it.
  std::map<WideString, WideString> FLoaded;
  bool FLoadingProxy = false;
  int FLoadedFace = 0;
  bool FSelecting = false;
};

// The one settings dialog, null while none is open.
extern TfrmConfig* frmConfig;
