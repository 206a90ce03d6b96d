// TMenuItem, TMainMenu and TPopupMenu over the window system's menus.
//
// A menu builds its menu handle from its items when asked for it and again
// after any change.  Commands come back as WM_COMMAND to the form (main
// menu) or to the popup list window (pop-up menus); owner-drawn items ask
// their OnMeasureItem and OnDrawItem through WM_MEASUREITEM and WM_DRAWITEM,
// with a canvas over the menu window's device context.
#pragma once

#include <functional>
#include <vector>

#include "platform/vcl/Controls.h"

class TMenu;
class TCustomImageList;
class TChangeLink;

// A key with its modifiers: the virtual key in the low byte, scShift,
// scCtrl and scAlt above it.
using TShortCut = uint16_t;
inline constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000, scNone = 0;
TShortCut ShortCut(WORD Key, TShiftState Shift);
void ShortCutToKey(TShortCut ShortCut, WORD& Key, TShiftState& Shift);
// "Ctrl+Alt+Z", "Shift+F5", "Del"; empty for none.
WideString ShortCutToText(TShortCut ShortCut);
// The reverse of ShortCutToText (modifier names without regard to case);
// scNone for a text it does not know.
TShortCut TextToShortCut(const WideString& Text);

using TMenuMeasureItemEvent = std::function<void(TObject* Sender, TCanvas* ACanvas, int& Width, int& Height)>;
using TMenuDrawItemEvent = std::function<void(TObject* Sender, TCanvas* ACanvas, const TRect& ARect, bool Selected)>;

// Reading order of a menu: anything but bdLeftToRight puts the items right
// to left (text at the right, marks on the right, sub-menus to the left).
enum TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };

class TMenuItem : public TComponent {
public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;

  const WideString& Caption() const { return FCaption; }
  void SetCaption(const WideString& Value);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Default() const { return FDefault; }
  void SetDefault(bool Value);
  bool RadioItem() const { return FRadioItem; }
  void SetRadioItem(bool Value);
  bool AutoCheck() const { return FAutoCheck; }
  void SetAutoCheck(bool Value) { FAutoCheck = Value; }
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int Value) { FGroupIndex = Value; }
  const WideString& Hint() const { return FHint; }
  void SetHint(const WideString& Value) { FHint = Value; }
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int Value);
  bool IsLine() const { return FCaption == u"-"; }
  // The key that runs the item from its form; shown after the caption.
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut Value);
  // The item's own glyph: made empty on first use; setting one copies it.
  TBitmap* Bitmap();
  void SetBitmap(TBitmap* Value);
  bool HasBitmap() { return FBitmap && !FBitmap->Empty(); }
  // The pictures of the items below this one (instead of the menu's Images).
  TCustomImageList* SubMenuImages() const { return FSubMenuImages; }
  void SetSubMenuImages(TCustomImageList* Value);

  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  TMenuItem* Parent() const { return FParent; }
  int IndexOf(TMenuItem* Item) const;
  void Add(TMenuItem* Item) { Insert(Count(), Item); }
  void Insert(int Index, TMenuItem* Item);
  void Remove(TMenuItem* Item);
  void Delete(int Index);
  void Clear();
  // The command id that WM_COMMAND carries for this item.
  WORD Command() const { return FCommand; }
  // The sub-menu handle of an item with items (nullptr otherwise).
  HMENU Handle();
  TMenu* GetParentMenu() const;

  virtual void Click();
  TNotifyEvent OnClick;
  TMenuMeasureItemEvent OnMeasureItem;
  TMenuDrawItemEvent OnDrawItem;

  // The item behind a command id, a sub-menu handle or owner-draw item data
  // (nullptr when it is none of ours).
  static TMenuItem* FindByCommand(WORD Command);
  static TMenuItem* FindByHandle(HMENU Menu);
  static TMenuItem* FindByData(ULONG_PTR Data);

protected:
  friend class TMenu;
  void Changed();
  void Notification(TComponent* AComponent, TOperation Operation) override;
  virtual void MeasureItem(TCanvas* ACanvas, int& Width, int& Height);
  virtual void DrawItem(TCanvas* ACanvas, const TRect& ARect, bool Selected);

public:
  // For the owners of menu windows: WM_MEASUREITEM and WM_DRAWITEM of menus.
  static bool OwnerDrawMessage(TMessage& Message);

private:
  void Build(HMENU Into);
  WideString FCaption;
  bool FChecked = false, FEnabled = true, FVisible = true, FDefault = false, FRadioItem = false, FAutoCheck = false;
  int FGroupIndex = 0;
  int FImageIndex = -1;
  TShortCut FShortCut = 0;
  std::unique_ptr<TBitmap> FBitmap;
  TCustomImageList* FSubMenuImages = nullptr;
  std::unique_ptr<TChangeLink> FImageLink;
  WideString FHint;
  std::vector<TMenuItem*> FItems;
  TMenuItem* FParent = nullptr;
  TMenu* FMenu = nullptr;  // set on the root item
  WORD FCommand = 0;
  HMENU FHandle = nullptr;
};

class TMenu : public TComponent {
public:
  explicit TMenu(TComponent* AOwner);
  ~TMenu() override;
  TMenuItem* Items() const { return FItems; }
  // Builds the menu handle on first use and after changes.
  HMENU Handle();
  bool OwnerDraw() const { return FOwnerDraw; }
  void SetOwnerDraw(bool Value);
  // Runs the item of Command; false when it is not one of this menu's.
  bool DispatchCommand(WORD Command);
  bool IsOwnerDrawn(TMenuItem* Item) const;
  // Runs the enabled item (under enabled, visible parents) whose ShortCut
  // this is; false when there is none.
  bool IsShortCut(TShortCut ShortCut);
  TCustomImageList* Images() const { return FImages; }
  void SetImages(TCustomImageList* Value);
  TBiDiMode BiDiMode() const { return FBiDiMode; }
  void SetBiDiMode(TBiDiMode Value);
  bool IsRightToLeft() const { return FBiDiMode != bdLeftToRight; }

protected:
  friend class TMenuItem;
  virtual void MenuChanged();
  virtual HMENU CreateMenuHandle() = 0;
  void DestroyMenuHandle();
  void Notification(TComponent* AComponent, TOperation Operation) override;
  TMenuItem* FItems;
  TCustomImageList* FImages = nullptr;
  std::unique_ptr<TChangeLink> FImageLink;
  HMENU FHandle = nullptr;
  bool FOwnerDraw = false;
  TBiDiMode FBiDiMode = bdLeftToRight;
};

class TMainMenu : public TMenu {
public:
  explicit TMainMenu(TComponent* AOwner) : TMenu(AOwner) {}
  // The window whose menu bar this is (set by the form).
  void SetWindowHandle(HWND Wnd);

protected:
  void MenuChanged() override;
  HMENU CreateMenuHandle() override { return CreateMenu(); }
  HWND FWindow = nullptr;
};

enum TPopupAlignment { paLeft, paRight, paCenter };

class TPopupMenu : public TMenu {
public:
  explicit TPopupMenu(TComponent* AOwner) : TMenu(AOwner) {}
  // Shows the menu at (X, Y) on the screen and runs the chosen item before
  // it returns.
  virtual void Popup(int X, int Y);
  TPopupAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TPopupAlignment Value) { FAlignment = Value; }
  bool AutoPopup() const { return FAutoPopup; }
  void SetAutoPopup(bool Value) { FAutoPopup = Value; }
  TComponent* PopupComponent() const { return FPopupComponent; }
  void SetPopupComponent(TComponent* Value) { FPopupComponent = Value; }
  TNotifyEvent OnPopup;

protected:
  HMENU CreateMenuHandle() override { return CreatePopupMenu(); }
  TPopupAlignment FAlignment = paLeft;
  bool FAutoPopup = true;
  TComponent* FPopupComponent = nullptr;
};

// The hidden window that owns pop-up menus while they show.
HWND PopupListWindow();

// For the form: its menu bar, menu commands and owner-drawn menu items.
HMENU MenuHandleOf(TMainMenu* Menu);
bool DispatchMenuCommand(WORD Command);
bool MenuOwnerDrawMessage(TMessage& Message);
void MenuPopupMessage(TMessage& Message);
