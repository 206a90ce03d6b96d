// The program's one data module: the tray icon with its two menus, the
// rich-edit menu of the chat windows, the face and status pictures, the
// pop-up notes, the automatic away presence and a row of page openers.  It
// makes the login manager and the idle controller, and it is the shell the
// login manager and the application object talk to.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "FTControl/ZNMenuStyle.h"
#include "FTControl/ZNTrayIcon.h"
#include "app/automation/FotarinApp.h"
#include "app/login/ShellHost.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"

class TJabberItem;
class TRichEdit2;
class TMSNPopUp;

// The windows other units build, as the module reaches them.  Each window's
// unit fills its entries when the program starts; an empty entry means the
// window is not in this build, and where a user asked for it the module
// says so (ShowNotBuiltMessage).
struct TDMWindows {
  // The open login dialog (the global LoginForm), nil when none.
  std::function<TCustomForm*()> LoginForm;
  // One of the three login dialogs (Style 0-2) shown modally; true on OK.
  std::function<bool(int Style, bool Stickwise)> ExecuteLogin;
  // The main window (the global MainForm), nil when none.
  std::function<TCustomForm*()> MainForm;
  // Makes the main window as the application's main form.
  std::function<void()> CreateMainForm;
  // The main window's status display, layout and edge hiding.
  std::function<void()> UpdateMainStatus;
  std::function<void()> UpdateMainLayout;
  std::function<void(bool On)> SetMainEdgeAutoHide;
  // The debug console and the About box, made owned by Owner.
  std::function<TCustomForm*(TComponent* Owner)> CreateDebugOut;
  std::function<TCustomForm*(TComponent* Owner)> CreateAbout;
  // The settings dialog on a page (Group, Item), owned by Owner.
  std::function<void(TComponent* Owner, int Group, int Item)> ShowConfig;
  // The password change of Account, owned by Owner.
  std::function<void(TComponent* Owner, const WideString& Account)> ShowChangePassword;
  // The plug-in manager's collection for the automation clients.
  std::function<IDispatch*()> PlugIns;
};
TDMWindows& DMWindows();

// The one message for a command whose window is not built yet (the text of
// Unbuilt.h); Feature names what the user asked for in the debugger output.
void ShowNotBuiltMessage(const WideString& Feature);

// Status index of a show code: 0 online (show 0 and 1), 2 invisible (show
// 4, only for the own account), 1 away for every other code.
int StatusIndexOf(uint8_t Show, bool Own);

class TDM : public TDataModule, public IShellHost, public IAutomationHost {
public:
  explicit TDM(TComponent* AOwner);
  ~TDM() override;

  // ---- components -----------------------------------------------------------
  TZNTrayIcon* TrayIcon = nullptr;
  TPopupMenu* pmSysTray = nullptr;
  TPopupMenu* pmTrayMenu = nullptr;
  TPopupMenu* pmRTF = nullptr;
  TZNMenuStyle* msMenuStyle = nullptr;
  TImageList *ilMsgHint = nullptr, *ilMsgHint2 = nullptr, *ilStatus16 = nullptr, *ilStatus32 = nullptr,
             *ilStatus48 = nullptr, *ilStatus100 = nullptr;
  TImageList *ilFace16 = nullptr, *ilFace16D = nullptr, *ilFace32 = nullptr, *ilFace32D = nullptr,
             *ilFace48 = nullptr, *ilFace48D = nullptr, *ilFace100 = nullptr, *ilFace100D = nullptr;

  // pmSysTray
  TMenuItem *miShowMainForm = nullptr, *N4 = nullptr, *miPixPasteFree = nullptr, *N1 = nullptr,
            *miPicMove = nullptr, *miNetEaseMove = nullptr, *miFlickrMove = nullptr, *miYupooMove = nullptr,
            *N9 = nullptr, *miAddRoster = nullptr, *miNewAlbum = nullptr, *miSep0 = nullptr, *miConfig = nullptr,
            *miMsgManager = nullptr, *miSep2 = nullptr, *miDebugOut = nullptr, *miSep3 = nullptr,
            *miHelp = nullptr, *miHomePage = nullptr, *miCheckUpdate = nullptr, *miFeedBack = nullptr,
            *miHelpPage = nullptr, *N3 = nullptr, *miAbout = nullptr, *miLogout = nullptr, *miExit = nullptr;
  // pmTrayMenu
  TMenuItem *miStatusOnline = nullptr, *miStatusLeave = nullptr, *miStatusHide = nullptr,
            *miStatusOffline = nullptr, *miTraySep1 = nullptr, *miUserInfo2 = nullptr;
  // pmRTF
  TMenuItem *miUndo = nullptr, *miCut = nullptr, *miCopy = nullptr, *miPaste = nullptr, *miSelectAll = nullptr;

  // ---- windows ----------------------------------------------------------------
  void ShowMainWindow() override;
  void ShowPasteMainForm();
  // Hides Form towards the tray; without a tray host it is minimized so
  // that the taskbar still finds it.
  void HideFormToTray(TCustomForm* Form);
  // Whether the desktop shows our tray icon.
  bool TrayAvailable() const;
  void ShowChangePassword(const WideString& Account);
  void ShowUserInfo(TComponent* AOwner, const WideString& Account, const WideString& Signature,
                    const WideString& NickName);
  void ShowMsgManager(const WideString& ContactId);
  void RunNetEaseMove();
  void RunFlickrMove();
  void RunYupooMove();

  // The program-wide dialogs of saving an album's picture and of choosing
  // pictures to upload: made on first use, owned by the application, freed
  // with the module.  Callers set the filters and the start folder.
  TSaveDialog* SavePictureDialog();
  TOpenDialog* OpenPictureDialog();

  // ---- unread messages and the tray -----------------------------------------
  void OpenNextMessage(bool Activate);
  void OpenNextMessage() override { OpenNextMessage(true); }
  void UpdateTrayAnimation();
  void ShowSenderFaceInTray(int32_t FaceIndex, bool Online, uint8_t Show);
  void ShowMessageIconInTray();
  void ShowTrayBalloon(const WideString& Title, const WideString& Text, TNotifyEvent OnClick, uint32_t TimeoutMs,
                       uint8_t IconKind);
  void ShowTrayBalloon(const WideString& Title, const WideString& Text, uint32_t TimeoutMs, uint8_t Kind) override {
    ShowTrayBalloon(Title, Text, nullptr, TimeoutMs, Kind);
  }
  void StartConnectingAnimation() override;
  void UpdateTrayIcon() override;
  void RefreshTrayIcon() override;
  void UpdateTrayHint();

  // ---- pop-up notes ---------------------------------------------------------
  // The open note, nil when the screen had no room.
  TCustomForm* ShowPopup(const WideString& Title, const WideString& Text, std::function<void()> OnClose,
                         std::function<void()> OnClick, uint32_t TimeoutMs, TIcon* Icon);
  TCustomForm* ShowPopupForContact(const WideString& Title, const WideString& Text, std::function<void()> OnClose,
                                   std::function<void()> OnClick, uint32_t TimeoutMs, TJabberItem* Contact);
  TCustomForm* ShowPopupForJid(const WideString& Title, const WideString& Text, std::function<void()> OnClose,
                               std::function<void()> OnClick, uint32_t TimeoutMs, const WideString& Jid);
  void ClosePopUps();
  TMSNPopUp* PopupNotifier() const { return FPopup; }

  // ---- faces and status pictures --------------------------------------------
  bool GetFaceIcon(TIcon* Icon, int Index, int Size);
  bool GetContactFace(TIcon* Icon, int Size, bool WithStatus, TJabberItem* Contact);
  bool GetFaceByJid(TIcon* Icon, int Size, bool WithStatus, const WideString& Jid);
  void LoadFaceImages();
  bool FacesLoaded() const { return FFacesLoaded; }
  // Puts the status picture of Show over Icon at S x S pixels.
  void DrawStatusOverlay(uint8_t Show, TIcon* Icon, bool Resize, bool Own, int S);
  // The status list of a size: 16, 32, 48 or 100 (48 above 100).
  TImageList* StatusListFor(int S) const;
  // The tray's status for the login and chat state, on Icon at S pixels.
  void DrawTrayStatus(TIcon* Icon, int S);
  TIcon* AppIcon() { return FAppIcon.get(); }
  TImageList* ConnectingImages() const { return FConnecting; }

  // ---- session and presence -------------------------------------------------
  void BindSession();
  void SysLoginStateChange(TObject* Sender);
  void SessionPresenceChanged();
  void SetPresence(uint8_t Type, uint8_t Show, int32_t Priority, const WideString& Text);
  void BuildAwayMenu() override;
  void CheckAutoAway() override;
  void SetAutoAway() override;
  void SetAutoXA();
  void AutoWake() override;
  bool IsAutoAway() const { return FAutoAway; }
  bool IsAutoXA() const { return FAutoXA; }

  // ---- menus ----------------------------------------------------------------
  void pmSysTrayPopup(TObject* Sender);
  void pmTrayMenuPopup(TObject* Sender);
  void pmRTFPopup(TObject* Sender);
  TRichEdit2* FindRichEdit(TObject* Sender);
  // The status items; Item is the away text item for an away click.
  void StatusOnlineClick(TObject* Sender);
  void miStateCusttom6Click(TObject* Sender);
  void StatusHideClick(TObject* Sender);
  void StatusOfflineClick(TObject* Sender);
  void UserInfoClick(TObject* Sender);
  void Exit();

  // ---- tray events ----------------------------------------------------------
  void TrayIconDblClick(TObject* Sender);
  void TrayIconMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void TrayIconBalloonHide(TObject* Sender);

  // ---- page openers ---------------------------------------------------------
  void OpenHomeSite();
  void OpenRegisterPage();
  void OpenRegisterPageWithId();
  void OpenMemberGuide();
  void OpenUpgradePage();
  void OpenMemberIntro();
  void OpenMemberHelp();
  void OpenStickwiseIntro();
  void OpenFeedback();
  void OpenFlashPlusEdit();
  void OpenBigFaceEdit();
  // The page addresses the openers use ("" when there is none to open).
  static AnsiString WebPage(const AnsiString& Path);
  AnsiString LoginReplyText(const char16_t* Name) const;

  // The away items of the submenu (its text items, in order).
  std::vector<TMenuItem*> AwayItems() const;
  // Debug console and About box while open.
  TCustomForm* DebugConsole() override { return FDebugOut; }
  TCustomForm* AboutBox() const { return FAbout; }
  // True while the module goes.
  bool Destroying() const { return FDestroying; }

  // ---- IShellHost -----------------------------------------------------------
  bool LoginFormVisible() override;
  void BringLoginFormToFront() override;
  void ShowMessageBox(const WideString& Text, uint8_t Kind) override;
  bool Confirm(const WideString& Text) override;
  bool ShowUpdateNotice(const WideString& Version, uint8_t Mode, const WideString& WhatsNew) override;
  void Login(bool ShowUI, bool ByAuto) override;
  void UpdateMainLayout() override;
  void SetMainEdgeAutoHide(bool On) override;

  // ---- IAutomationHost --------------------------------------------------------
  TCustomForm* MainWindow() override;
  bool IsSessionReady() override;
  bool IsLoggedIn() override;
  bool HasCredentials() override;
  bool AutoLoginSetting() override;
  int LoginStyleSetting() override;
  void SetReLogin(bool Value) override;
  void StartLogin() override;
  int WaitLogin() override;
  int LoginState() override;
  int WorkMode() override;
  void SetWorkMode(int Mode) override;
  void AfterLogin() override;
  void Logout(bool Fatal) override;
  void EndSession(bool ReLogin) override;
  bool StickwiseRequested() override;
  bool BringLoginFormForward() override;
  bool ShowLoginForm(int Style, bool Stickwise) override;
  void FreeLoginForm() override;
  // The end of the application object: the login form, the main window
  // (closed first while it shows) and the module itself, which frees the
  // login manager and so logs out.
  void FreeWindowsAndDataModule() override;
  void EnterStickwise() override;
  void EnterMainMode() override;
  bool HasTransferController() override;
  bool IsPictureFile(const WideString& Path) override;
  void UploadFiles(int Kind, const std::vector<WideString>& Files) override;
  int PictureAlbumCount() override;
  void OpenNewAlbumDialog() override;
  bool SelectTargetAlbum(int Kind, WideString& AlbumId, WideString& AlbumName, int& Branch) override;
  void UploadFromUrlCache(const WideString& AlbumId, const WideString& AlbumName, int Branch,
                          const WideString& Url) override;
  IDispatch* PlugIns() override;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  void DataModuleCreate();
  void DataModuleDestroy();
  void CreateMenus();
  void FillStatusLists();
  TMenuItem* AddItem(TMenuItem* Parent, const WideString& Caption, TNotifyEvent OnClick = nullptr);
  void ClearAwayChecks();
  void OpenPage(const AnsiString& Url, bool Centred = false);
  TIcon* LoadIconRes(int Id, int Size);

  std::unique_ptr<TIcon> FAppIcon;
  TMSNPopUp* FPopup = nullptr;
  TImageList* FConnecting = nullptr;
  TCustomForm* FDebugOut = nullptr;
  TCustomForm* FAbout = nullptr;
  TSaveDialog* FSavePictureDialog = nullptr;
  TOpenDialog* FOpenPictureDialog = nullptr;
  bool FFacesLoaded = false;
  bool FAutoAway = false;
  bool FAutoXA = false;
  bool FDestroying = false;
  DWORD FLastIdleTick = 0;
};

// The one data module; nil before it is made and after it went.
extern TDM* DM;
