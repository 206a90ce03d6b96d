// The welcome page shown first in the main window's page area: the own
// nick name, album, picture, video and friend counts, level, bulletin and
// Flash album count, with buttons to the program's main tasks.
#pragma once

#include <functional>

#include "FTControl/ZNComCtrls.h"
#include "FTControl/ZNExtCtrls.h"
#include "FTControl/ZNSkinButton.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/FormsEx.h"

class TfrmHomePage : public TFrame {
public:
  explicit TfrmHomePage(TComponent* AOwner);
  ~TfrmHomePage() override;

  TZNSkinImage* imgTabBkgnd;
  TZNSkinButton* btnHomePage;
  TZNScrollBox* WelcomePanel;
  TZNSkinImage* imgInfoPanel;
  TZNSkinImage* imgWelcomeBk;
  TZNSkinButton* btnUpload;
  TZNSkinButton* btnFlashAlbum;
  TZNSkinButton* btnPastePix;
  TZNSkinImage* imgArrow;
  TZNLabel* lblMyNick;
  TZNLabel* lblAlbumNum;
  TZNLabel* lblRosterNum;
  TLabel* Label7;
  TZNLabel* lblLevel;
  TZNLabel* lblBulletin;
  TZNLabel* lblFlashAlbumNum;
  TImage* imgFlashAlbum;
  TZNLabel* lblUpgrade;
  TZNSkinButton* btnSearchRoster;
  TZNSkinButton* btnNewAlbum;
  TZNSkinButton* btnBigFace;

  // Skins the page on the first call, then fills in the user's values.
  void ShowWelcome();
  void ApplySkin();
  // The values of the login manager and its login reply; a count that is
  // missing or not a number is 0.
  void UpdateUserInfo();

  bool Skinned = false;
  bool Shown = false;
  bool HomeTitleShown() const { return FHomeTitleShown; }
  void SetHomeTitleShown(bool Value);
  // Puts a text into the main window's page title.
  std::function<void(const WideString& Title)> OnPageTitle;

protected:
  void WndProc(TMessage& Message) override;

private:
  void btnUploadClick(TObject* Sender);
  void btnSearchRosterClick(TObject* Sender);
  void btnNewAlbumClick(TObject* Sender);
  void btnPastePixClick(TObject* Sender);
  void btnFlashAlbumClick(TObject* Sender);
  void btnBigFaceClick(TObject* Sender);
  void lblMyNickClick(TObject* Sender);
  void lblAlbumNumClick(TObject* Sender);
  void lblFlashAlbumNumClick(TObject* Sender);
  void lblAlbumNumTrailLabelClick(TObject* Sender);
  void lblUpgradeClick(TObject* Sender);
  WideString FMyNickTemplate, FAlbumNumTemplate, FRosterNumTemplate, FLevelTemplate, FBulletinTemplate,
      FFlashAlbumNumTemplate;
  bool FHomeTitleShown = false;
};

// The main window's home page, nullptr while there is none.
extern TfrmHomePage* frmHomePage;
