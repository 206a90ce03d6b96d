// Notices near the taskbar: a title, an optional icon and a text with
// emoticons, stacked while several are open, sliding in and out, closing by
// themselves after a time-out and reporting clicks with the notice's link.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "FTControl/ZNExtCtrls.h"
#include "FTControl/ZNSkinForm2.h"
#include "Pub/ZNClasses.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/StdCtrls.h"

class TRichEdit2;
class TfrmMSNPopUp;

enum TMSNPopupOption : int {
  msnAutoOpenURL = 1,
  msnSystemFont = 2,
  msnCascadePopups = 4,
  msnAllowScroll = 8,
  msnAllowHyperlink = 16,
  msnCloseOnClick = 32,
};
using TMSNPopupOptions = int;
using TScrollSpeed = int;  // 1..50
enum TDefaultMonitor { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

// Sender is the notice window.
using TURLEvent = std::function<void(TObject* Sender, const WideString& URL)>;

// The edge the shell's taskbar stands at: 0 left, 1 top, 2 right, 3 bottom;
// -1 when the shell does not tell.
int GetTaskbarEdge();

// A label whose mouse enter and leave events the notice uses.
class TMouseLabel : public TLabel {
public:
  explicit TMouseLabel(TComponent* AOwner) : TLabel(AOwner) {}
};

class TMSNPopUp : public TComponent {
public:
  explicit TMSNPopUp(TComponent* AOwner);
  ~TMSNPopUp() override;

  // The new notice, or nil when the work area has no room for another.
  TfrmMSNPopUp* ShowPopUp();
  // Closes every open notice.
  void ClosePopUps();

  WideString Text = u"text";
  // Opened on a link click with msnAutoOpenURL; empty opens nothing.
  WideString URL;
  WideString Title = u"title";
  TPicture* IconBitmap() { return FIconBitmap.get(); }
  void SetIconBitmap(TPicture* Value) { FIconBitmap->Assign(Value); }
  int IconLeft = 8, IconTop = 8;
  int TimeOut = 10;  // seconds; 0 never
  int Width = 168;
  int Height = 121;
  TScrollSpeed ScrollSpeed() const { return FScrollSpeed; }
  void SetScrollSpeed(TScrollSpeed Value);
  TFont* Font() { return FFont.get(); }
  TFont* HoverFont() { return FHoverFont.get(); }
  TFont* TitleFont() { return FTitleFont.get(); }
  TMSNPopupOptions Options = msnAutoOpenURL | msnCascadePopups | msnAllowScroll | msnAllowHyperlink | msnCloseOnClick;
  TAlignment TextAlignment = taLeftJustify;
  TCursor TextCursor = crDefault;
  int PopupMarge = 2;
  int PopupStartX = 16, PopupStartY = 2;
  TDefaultMonitor DefaultMonitor = dmDesktop;
  bool DesignPreview() const { return false; }
  // At design time shows a sample notice; it never stays set.
  void SetDesignPreview(bool Value);

  TURLEvent OnClick, OnURLClick;
  TNotifyEvent OnCloseClick, OnSettingsClick;

  int OpenCount() const { return FOpenCount; }
  int StackOffset() const { return FOffset; }

private:
  friend class TfrmMSNPopUp;
  void NoticeFreed(TfrmMSNPopUp* Notice);

  std::unique_ptr<TPicture> FIconBitmap;
  std::unique_ptr<TFont> FFont, FHoverFont, FTitleFont;
  TScrollSpeed FScrollSpeed = 9;
  int FOpenCount = 0;
  int FOffset = 0;
  int FLastEdge = -2;  // none seen yet
  std::vector<TfrmMSNPopUp*> FNotices;
};

class TfrmMSNPopUp : public TSkinForm2 {
public:
  explicit TfrmMSNPopUp(TComponent* AOwner);
  ~TfrmMSNPopUp() override;

  void ShowNotice();
  void LayoutText();

  // The settings copied at show time.
  int PopupWidth = 168, PopupHeight = 121;
  WideString Text, URL, Title;
  int TimeOut = 10;
  std::unique_ptr<TPicture> IconPicture;
  bool AllowScroll = true, AllowHyperlink = true, CloseOnClick = true, AutoOpenURL = true, Cascade = true;
  TScrollSpeed ScrollSpeed = 9;
  std::unique_ptr<TFont> TextFont, HoverFont, TitleFont;
  TCursor TextCursor = crDefault;
  TAlignment TextAlignment = taLeftJustify;
  int IconLeft = 8, IconTop = 8;
  int PopupStartX = 16, PopupStartY = 2, PopupMarge = 2;
  TURLEvent OnClick, OnURLClick;
  TNotifyEvent OnCloseClick;
  // Where this notice was placed in the stack, and the taskbar edge then.
  int Offset = 0;
  int TaskbarEdge = -1;
  // Off while a click handler runs: a close then only hides the notice.
  bool CloseFrees = true;

  TImage* Icon = nullptr;
  TRichEdit2* TextBox = nullptr;
  TMouseLabel* TitleLabel = nullptr;
  TZNLabel* SettingsLabel = nullptr;
  TWndLessTimer* ExitTimer = nullptr;
  TMSNPopUp* Popup = nullptr;  // the component, until it goes

  // The skin's window picture, else a plain light notice with a border.
  void PaintBackground(HDC DC) override;

protected:
  void CreateParams(TCreateParams& Params) override;
  void DoClose(TCloseAction& Action) override;
  void WndProc(TMessage& Message) override;
  void Resize() override;

private:
  // Runs a click handler with closing held to hiding.
  void RunHandler(const std::function<void()>& Handler);
  void TextClick(TObject* Sender);
  void TextMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void OtherMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void TextMouseEnter(TObject* Sender);
  void TextMouseLeave(TObject* Sender);
  void ExitTimerTimer(TObject* Sender);
  void ApplyTextFont(TFont* Font);
};
