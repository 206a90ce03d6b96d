// The shortcut bar on the left of the main window: the album tree and the
// friend list as pages with a tab button each, shortcut buttons below them;
// it can be collapsed to nothing and shown again at its earlier width.
#pragma once

#include <vector>

#include "FTControl/ZNExtCtrls.h"
#include "FTControl/ZNSkinButton.h"
#include "platform/vcl/FormsEx.h"

// Bar states.
enum : uint8_t { bsShown = 0, bsCollapsed = 1, bsHidden = 2 };

class TfrmShortCutPages : public TFrame {
public:
  explicit TfrmShortCutPages(TComponent* AOwner);
  ~TfrmShortCutPages() override;

  TZNSkinButton* btnAlbums;
  TZNSkinButton* btnRoster;
  TZNSkinImage* imgFrame;
  TZNSkinImage* imgShortCut;
  TZNSkinImage* imgShortSep;
  TZNSkinImage* imgShortSep2;
  TZNSkinButton* ShortCutBtn1;
  TZNSkinButton* ShortCutBtn2;
  TZNSkinButton* ShortCutBtn3;
  TZNSkinButton* ShortCutBtn4;

  // The page's index; the frame is placed in the page area of the bar,
  // hidden until chosen.
  int AddPage(const WideString& Name, TControl* Frame);
  void SelectPage(int Index);
  int GetPage() const { return FPage; }
  int PageCount() const { return static_cast<int>(FPages.size()); }
  TControl* PageFrame(int Index) const;
  // Empty when no page is chosen.
  WideString GetPageName() const;
  void SetBarState(uint8_t State);
  uint8_t GetBarState();
  // Fires OnPageChange and presses the current page's tab button.
  void AnnouncePage();
  void LoadSkin();

  bool Locked = false;
  // The bar's width before it was collapsed (0 when it never was).
  int SavedWidth = 0;
  // After every change of size or state.
  TNotifyEvent OnBarResize;
  TNotifyEvent OnPageChange;
  // "传输状态 ->>>": the main window's transfer button.
  TNotifyEvent OnTransferClick;

protected:
  void Resize() override;
  void Paint() override;

private:
  void TabClick(TObject* Sender);
  void ShortCutClick(TObject* Sender);
  TZNSkinButton* NewShortCut(const WideString& Name, const WideString& Caption, int Top, int Icon);
  struct TPage {
    WideString Name;
    TControl* Frame;
  };
  std::vector<TPage> FPages;
  int FPage = -1;
};
