// The personal pages of the settings dialog and its block-list page.  The
// dialog fills and reads most of their controls; these frames hold the
// controls and what the pages do by themselves.
#pragma once

#include <functional>
#include <vector>

#include "FTControl/ZNButton.h"
#include "FTControl/ZNCheckBox.h"
#include "FTControl/ZNComboBox.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNExtCtrls.h"
#include "FTControl/ZNListBox.h"
#include "FTControl/ZNMemo.h"
#include "FTControl/ZNRadioButton.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

class TfrmBasicUserInfo : public TFrame {
public:
  // Parent first: the lists fill their windows as they are made.
  TfrmBasicUserInfo(TComponent* AOwner, TWinControl* AParent);

  TZNEdit* edLumId;
  TZNEdit* edNickName;
  TZNMemo* edSignature;
  TZNComboBox* cbSex;
  TZNEdit* edOccupation;
  TZNEdit* edAge;
  TZNEdit* edHomePage;
  TLabel* lbLevelName;
  TZNMemo* edBulletin;
  TZNEdit* edScore;
  TZNComboBox* cbHeadImage;

  // The lists' items, once the frame's windows exist.
  void FillItems();
  // One item per face of Faces (the data module's 48-pixel list); none
  // without it.
  void FillHeadImages(TCustomImageList* Faces);
  // The nick name must not be blank.
  bool Validate();
  void cbHeadImageDrawItem(TWinControl* Control, int Index, const TRect& Rect, TOwnerDrawState State);
  void edAgeKeyPress(TObject* Sender, WideChar& Key);

private:
  TCustomImageList* FFaces = nullptr;
};

class TfrmContactInfo : public TFrame {
public:
  // Parent first: the lists fill their windows as they are made.
  TfrmContactInfo(TComponent* AOwner, TWinControl* AParent);

  TZNComboBox* cbCountry;
  TZNComboBox* cbProvince;
  TZNEdit* edCity;
  TZNEdit* edZip;
  TZNRadioButton* rbPublic;
  TZNRadioButton* rbFriendOnly;
  TZNRadioButton* rbPrivate;
  TZNEdit* edTrueName;
  TZNEdit* edEmail;
  TZNEdit* edPhone;
  TZNEdit* edAddress;
  TZNEdit* edMobile;

  void FillItems();
  bool Validate() { return true; }
};

class TfrmEmailSubs : public TFrame {
public:
  // Parent first: the lists fill their windows as they are made.
  TfrmEmailSubs(TComponent* AOwner, TWinControl* AParent);

  TZNCheckBox* chbEmailSubs;
  TZNCheckBox* chbCheckMyAccount;
  TZNCheckBox* chbCheckMyFriend;
  TZNCheckBox* chbCheckMyClubs;
  TLabel* Label1;
  TZNComboBox* cbInterval;
  TLabel* lbTips;

  void FillItems();
  // The reminders as the service gives them: three letters Y or N ("NNN"
  // or nothing is off) and the interval in hours.
  void SetOptions(const WideString& Option, int Hours);
  // The three letters, "NNN" while reminders are off.
  WideString Option();
  // 1, 3, 24, 72 or 168.
  int IntervalHours();
  void chbEmailSubsClick(TObject* Sender);
};

// The list entries of contacts read "id(nick)"; an id added by hand stands
// alone.
WideString BlockEntryId(const WideString& Entry);

class TfrmBlockList : public TFrame {
public:
  // Parent first: the lists fill their windows as they are made.
  TfrmBlockList(TComponent* AOwner, TWinControl* AParent);

  TLabel* Label5;
  TLabel* Label8;
  TZNListBox* lbWhiteList;
  TZNListBox* lbBlockList;
  TZNButton* btnBlock;
  TZNButton* btnUnBlock;
  TZNLabel* lbAddBlock;
  TZNCheckBox* cbBlockGuest;
  TPopupMenu* pmBlockList;
  TMenuItem* miAddContact;
  TMenuItem* miMoveToBlockList;
  TMenuItem* miMoveToWhiteList;
  TMenuItem* miDeleteList;
  TMenuItem* miProperties;

  // Blocked ids as stored, then the roster's contacts ("id(nick)" each).
  void FillLists(const std::vector<WideString>& Blocked, const std::vector<WideString>& Contacts);
  std::vector<WideString> BlockedEntries();

  void btnBlockClick(TObject* Sender);
  void btnUnBlockClick(TObject* Sender);
  void lbAddBlockClick(TObject* Sender);
  void lbWhiteListClick(TObject* Sender);
  void lbBlockListClick(TObject* Sender);
  void lbWhiteListMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void pmBlockListPopup(TObject* Sender);
  void miAddContactClick(TObject* Sender);
  void miDeleteListClick(TObject* Sender);
  void miPropertiesClick(TObject* Sender);

  // Asks for an account to block (the input box); false on Cancel.
  std::function<bool(WideString& Account)> AskAccount;
  // Opens the details of an account (the data module's).
  std::function<void(const WideString& Account)> ShowUserInfo;
  // Adds an account as a contact (the contact list's request).
  std::function<void(const WideString& Account)> AddContact;
  // The list box the menu was opened on.
  TZNListBox* MenuList() const { return FMenuList; }

private:
  WideString SelectedOf(TZNListBox* List);
  TZNListBox* FMenuList = nullptr;
};
