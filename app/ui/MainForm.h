// The main window of the standard and guest modes: the user's header (face,
// name and status, system messages, personal-space link), the shortcut bar,
// a splitter and the page area with the transfer pane at its bottom.  It
// switches between a full and a compact layout, hides to the tray instead of
// closing when the user wants it, polls the service for system messages and
// keeps its place in [MainForm].
#pragma once

#include <memory>

#include "FTControl/ZNExtCtrls.h"
#include "FTControl/ZNSkinButton.h"
#include "FTControl/ZNSkinForm2.h"
#include "FTControl/ZNSplitter.h"
#include "Pub/XMLTag.h"
#include "app/ui/HomePage.h"
#include "app/ui/ShortCutPages.h"
#include "app/ui/WebFrame.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

// Layout modes.
enum : int { lmFull = 0, lmCompact = 1 };

// The timer of the system-message poll and its intervals.
inline constexpr UINT_PTR SysMsgTimerId = 1001;
inline constexpr UINT SysMsgFirstInterval = 3000, SysMsgInterval = 600000;

class TMainForm : public TSkinForm2 {
public:
  explicit TMainForm(TComponent* AOwner);
  ~TMainForm() override;

  // ---- components -----------------------------------------------------------
  TZNSkinImage* imgHeadFrame = nullptr;
  TImage* imgHead = nullptr;
  TPaintBox* lbUserName = nullptr;
  TZNSkinButton* btnMsgHint = nullptr;
  TZNSkinButton* lblMyHome = nullptr;
  TZNSkinButton* imgHintFrame = nullptr;
  TZNSkinButton* btnTransform = nullptr;
  TShape* UserInforShape = nullptr;
  TLabel* lbPage = nullptr;
  TLabel* lbList = nullptr;
  // Made by FormCreate.
  TfrmShortCutPages* ShortCutPages = nullptr;
  TZNSkinSplitter* Splitter = nullptr;
  TfrmWebFrame* WebFrame = nullptr;
  TfrmHomePage* HomePage = nullptr;
  TZNSkinSplitter* TransSplitter = nullptr;
  // The transfer pane's place (its frame comes with the transfer panes).
  TFrame* TransformPane = nullptr;

  // ---- operations -----------------------------------------------------------
  bool IsPageAreaHidden() { return GetLayoutMode() == lmCompact; }
  // Compact when there is no bar or the bar reaches the right border.
  int GetLayoutMode();
  void ShowHomePage();
  // The header from the chat session (nothing while there is none).
  void UpdateStatus();
  void UpdateLayout() { ApplyLayoutMode(GetLayoutMode()); }
  void HideToTray();
  void ApplyLayoutMode(int Mode);
  // Switches the layout and moves the window.
  void SetLayout(int Mode);
  // Measures the name box's parts and fits them into the room it has.
  void LayoutHeader();
  void LoadSettings();
  void SaveSettings();
  void RequestSysMsgs(bool UserAsked);
  void ShowSysMsgs();
  // Edge auto-hide as the user wants it; held off in the full layout.
  void SetEdgeAutoHideWanted(bool On);
  // Ctrl+V pastes into the current album.
  bool IsShortCut(WORD Key, TShiftState Shift) override;
  // The frame's right border.
  // The frame's right border: the skinned frame lies inside the client area.
  int RightBorder() const { return PaddingRight; }

  // ---- state ------------------------------------------------------------------
  int LayoutMode = lmFull;
  // Saved bounds of each layout; empty until saved.
  TRect FullBounds, CompactBounds;
  std::unique_ptr<TXMLTag> SysMsgReply;
  int SysMsgCount = 0;
  bool SysMsgUserAsked = false;
  UINT SysMsgTimerInterval = SysMsgFirstInterval;
  bool SysMsgTimerEnabled = false;
  // The name box's texts and measured widths.
  WideString HeaderNick, HeaderDesc, HeaderStatus;
  int NickWidth = 0, DescWidth = 0, StatusWidth = 0;
  static constexpr int ArrowWidth = 11;
  bool HintShown = false;
  bool NamePressed = false;
  bool FirstActivation = true;
  bool EdgeAutoHideWanted = false;
  WideString MsgHintTemplate, MyHomeTemplate;

protected:
  void LoadSkin() override;
  void WndProc(TMessage& Message) override;
  void CreateWnd() override;
  void DestroyWindowHandle() override;
  void AlignControls(TControl* AControl, TRect& Rect) override;
  void AdjustClientRect(TRect& Rect) override;
  void DoShow() override;
  void Activate() override;
  void Resize() override;
  bool CloseQuery() override;
  void DoClose(TCloseAction& Action) override;

private:
  void FormCreate();
  void FormDestroy();
  void FormResize();
  void SplitterMoved(TObject* Sender);
  void BarResized(TObject* Sender);
  void btnCloseClick(TObject* Sender);
  void btnMinClick(TObject* Sender);
  void btnMsgHintClick(TObject* Sender);
  void btnTransformClick(TObject* Sender);
  void LayoutButtonClick(TObject* Sender);
  void imgHeadClick(TObject* Sender);
  void imgHintFrameClick(TObject* Sender);
  void lblMyHomeClick(TObject* Sender);
  void PaintUserName(TObject* Sender);
  void UserNameMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void UserNameMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void SysMsgsDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void StartSysMsgTimer();
  void SysMsgTick();
  void DropFiles(HDROP Drop);
  void CaptionMenu();
  void RegisterWebCommands();
  void SetTransferPaneVisible(bool Visible);
  bool FCreated = false;
};

// The main window, nullptr while there is none.
extern TMainForm* MainForm;
// The label album pages put their list name into (the main window's).
extern TLabel* ListLabel;

// Fills the data module's entries for the windows of this unit: the main
// window, its status and layout, the debug console and the About box.
void RegisterMainWindows();
