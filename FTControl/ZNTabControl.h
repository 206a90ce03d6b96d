// A skinned strip of text tabs above a client area for child controls: tab
// widths follow their captions, two small scroll buttons appear when the
// tabs do not fit, a cut caption shows whole as tooltip, and a double click
// may close a tab.  It holds no pages: the owner shows the content of the
// active tab in OnPageChange.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "FTControl/ZNSkinEngine.h"
#include "platform/rtl/Classes.h"
#include "platform/vcl/Controls.h"

class TZNSkinButton;

enum TZNTabPosition { tpTop };
using TTabCloseEvent = std::function<void(TObject* Sender, int Index, bool& CanClose)>;

class TZNTabControl : public TCustomControl {
public:
  explicit TZNTabControl(TComponent* AOwner);
  ~TZNTabControl() override;

  // Tab captions; any change repaints the strip.
  TWideStringList* Tabs() { return FTabs.get(); }
  void SetTabs(TWideStringList* Value);
  int ActiveTab() const { return FActiveTab; }
  void SetActiveTab(int Index);
  int TabHeight() const { return FTabHeight; }
  void SetTabHeight(int Value);
  int TopPadding() const { return FTopPadding; }
  void SetTopPadding(int Value);
  int LeftPadding() const { return FLeftPadding; }
  void SetLeftPadding(int Value);
  int RightPadding() const { return FRightPadding; }
  void SetRightPadding(int Value);
  int Distance() const { return FDistance; }
  void SetDistance(int Value);
  int TabTextSpace() const { return FTabTextSpace; }
  void SetTabTextSpace(int Value);
  int MaxTabWidth() const { return FMaxTabWidth; }
  void SetMaxTabWidth(int Value);
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int Value);
  TZNTabPosition TabPosition() const { return FTabPosition; }
  void SetTabPosition(TZNTabPosition Value) { FTabPosition = Value; }
  // Shows or hides the two scroll buttons.
  bool ControlBar() const { return FControlBar; }
  void SetControlBar(bool Value);
  bool FullTab() const { return FFullTab; }
  void SetFullTab(bool Value) {
    if (Value) FFullTab = true;
  }
  bool DblClickCloseTab() const { return FDblClickCloseTab; }
  void SetDblClickCloseTab(bool Value) { FDblClickCloseTab = Value; }
  // The parent's background shows through.
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);

  const WideString& SkinName() const { return FSkinName; }
  void SetSkinName(const WideString& Name);
  void LoadSkin();
  TSkinItem* SkinItem() const { return FSkinItem; }
  TSkinItemPart* TabPart() const { return FTabPart; }
  TSkinItemPart* FramePart() const { return FFramePart; }

  void AddTab(const WideString& Caption) { FTabs->Add(Caption); }
  void DeleteTab(int Index);
  // OnClosePageClick, then the active tab goes.
  void ClosePage();

  // What the last drawing of the strip found.
  int FirstVisibleTab() const { return FFirstVisible; }
  int LastVisibleTab() const { return FLastVisible; }
  int HotTab() const { return FHotTab; }
  const std::vector<TRect>& TabRects() const { return FTabRects; }
  TZNSkinButton* LeftButton() const { return FLeftButton; }
  TZNSkinButton* RightButton() const { return FRightButton; }
  // Caption width in the tab font plus TabTextSpace, at most MaxTabWidth.
  int TabWidth(int Index);
  // The caption's text width in its tab font.
  int CaptionWidth(int Index);
  // Works out the visible tabs and the scroll buttons' states.
  void CalcVisibleTabs();

  TNotifyEvent OnPageChange;
  TTabCloseEvent OnTabDelete;
  TNotifyEvent OnClosePageClick;

protected:
  void Loaded() override;
  void Paint() override;
  void Resize() override;
  void WndProc(TMessage& Message) override;
  void AdjustClientRect(TRect& Rect) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void DrawTabs(TCanvas* ACanvas);
  void DrawTab(TCanvas* ACanvas, int Index, const TRect& R);
  // The tab under a client point, -1 for none.
  int TabAt(int X, int Y) const;
  void SetHotTab(int Index);
  void InvalidateStrip();
  void PlaceButtons();
  void TabsChanged(TObject* Sender);
  // The tab font: Font with the frame state's font for that tab.
  void SetTabFont(TCanvas* ACanvas, int Index);

private:
  std::unique_ptr<TWideStringList> FTabs;
  int FActiveTab = 0;
  int FTabHeight = 22;
  int FTopPadding = 3;
  int FLeftPadding = 0;
  int FRightPadding = 26;
  int FDistance = 0;
  int FTabTextSpace = 20;
  int FMaxTabWidth = 120;
  int FBorderWidth = 5;
  TZNTabPosition FTabPosition = tpTop;
  bool FControlBar = false;
  bool FFullTab = false;
  bool FDblClickCloseTab = false;
  bool FTransparent = false;
  WideString FSkinName = u"TabControl";
  TSkinItem* FSkinItem = nullptr;
  TSkinItemPart* FTabPart = nullptr;
  TSkinItemPart* FFramePart = nullptr;
  int FFirstVisible = 0;
  int FLastVisible = -1;
  int FHotTab = -1;
  std::vector<TRect> FTabRects;
  TZNSkinButton* FLeftButton = nullptr;
  TZNSkinButton* FRightButton = nullptr;
};
