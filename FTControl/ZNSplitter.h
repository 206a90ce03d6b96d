// Splitter bars: a bar aligned to a side of its parent that resizes the
// neighbouring control when dragged (live or with an inverted tracking
// line) and collapses or restores it when clicked; one with a picture
// glyph, and one drawn from skin parts with a grip.
#pragma once

#include <memory>

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/Controls.h"

enum TResizeStyle { rsNone, rsLine, rsUpdate, rsPattern };
using TCanResizeSplitEvent = std::function<void(TObject* Sender, int& NewSize, bool& Accept)>;

// The rectangle a picture of W x H takes in a client of ClientW x ClientH:
// its own size, or stretched, or fitted keeping its aspect; a width of 1
// becomes SplitterWidth; moved to the middle with Center.
TRect SplitterPictureRect(int W, int H, int ClientW, int ClientH, int SplitterWidth, bool Stretch, bool Proportional,
                          bool Center);

class TCustomSplitter : public TGraphicControl {
public:
  explicit TCustomSplitter(TComponent* AOwner);
  ~TCustomSplitter() override;

  // The cursor follows the side: crHSplit for left and right, crVSplit for
  // top and bottom.
  void SetAlign(TAlign Value);
  bool AutoSnap() const { return FAutoSnap; }
  void SetAutoSnap(bool Value) { FAutoSnap = Value; }
  bool Beveled() const { return FBeveled; }
  void SetBeveled(bool Value);
  int MinSize() const { return FMinSize; }
  void SetMinSize(int Value) { FMinSize = Value < 1 ? 1 : Value; }
  TResizeStyle ResizeStyle() const { return FResizeStyle; }
  void SetResizeStyle(TResizeStyle Value) { FResizeStyle = Value; }
  bool Transparent() const { return FTransparent; }
  virtual void SetTransparent(bool Value);
  // The last applied size (-1 until one was).
  void SetOldSize(int Size) { FOldSize = Size; }
  int OldSize() const { return FOldSize; }
  int RestoreSize() const { return FRestoreSize; }
  // The control the splitter resizes now (nullptr when not sizing).
  TControl* ResizedControl() const { return FControl; }
  bool LineVisible() const { return FLineVisible; }
  // The neighbour on the splitter's side (nullptr when none).
  TControl* FindResizedControl();

  TCanResizeSplitEvent OnCanResize;
  TNotifyEvent OnMoved;

protected:
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  virtual void ReloadSkin() {}
  virtual bool AskCanResize(int& NewSize);
  virtual bool CheckNewSize(int& NewSize);
  // The size and line offset for the pointer at (X, Y); sets the moved mark.
  void ComputeNewSize(int X, int Y, int& NewSize, int& Split);
  void ToggleTrackLine();
  void ApplyNewSize();
  void EndSizing();
  void SizingKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);

  bool FAutoSnap = true, FBeveled = false, FTransparent = false;
  int FMinSize = 30;
  TResizeStyle FResizeStyle = rsPattern;
  TControl* FControl = nullptr;
  TPoint FDownPos;
  int FMaxSize = 0, FNewSize = 0, FSplit = 0;
  bool FMoved = false;
  int FRestoreSize = 0;
  int FOldSize = -1;
  HWND FLineWnd = nullptr;  // the window the tracking line is drawn on
  HBRUSH FBrush = nullptr;
  HBITMAP FPattern = nullptr;
  bool FLineVisible = false;
  TWinControl* FActiveControl = nullptr;
  TKeyEvent FOldKeyDown;
};

class TZNSplitter : public TCustomSplitter {
public:
  explicit TZNSplitter(TComponent* AOwner);
  ~TZNSplitter() override;

  TPicture* Glyph() { return FGlyph.get(); }
  TPicture* GlyphHot() { return FGlyphHot.get(); }
  TPicture* GlyphDown() { return FGlyphDown.get(); }
  void SetGlyph(TPicture* Value) { FGlyph->Assign(Value); }
  void SetGlyphHot(TPicture* Value) { FGlyphHot->Assign(Value); }
  void SetGlyphDown(TPicture* Value) { FGlyphDown->Assign(Value); }
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);
  bool Proportional() const { return FProportional; }
  void SetProportional(bool Value);
  bool Hot() const { return FHot; }
  bool Pressed() const { return FPressed; }
  TRect GetGlyphRect();

protected:
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

  std::unique_ptr<TPicture> FGlyph, FGlyphHot, FGlyphDown;
  bool FCenter = false, FStretch = false, FProportional = false;
  bool FHot = false, FPressed = false;
};

class TZNSkinSplitter : public TCustomSplitter {
public:
  explicit TZNSkinSplitter(TComponent* AOwner);

  void SetGripSkin(const WideString& ItemName, int PartId);
  void SetBackgroundSkin(const WideString& ItemName, int PartId);
  void SetCenter(bool Value);
  void SetStretch(bool Value);
  void SetProportional(bool Value);
  bool Center() const { return FCenter; }
  bool Stretch() const { return FStretch; }
  bool Proportional() const { return FProportional; }
  TSkinItemPart* GripPart() const { return FGripPart; }
  TSkinItemPart* BackgroundPart() const { return FBackgroundPart; }
  bool Hot() const { return FHot; }
  bool Pressed() const { return FPressed; }
  // The grip's rectangle for its natural size of the last paint.
  TRect GetGripRect();

protected:
  void Loaded() override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void ReloadSkin() override;
  void LoadGripSkin();

  bool FCenter = false, FStretch = false, FProportional = false;
  WideString FBackgroundName;
  int FBackgroundId = 0;
  TSkinItemPart* FBackgroundPart = nullptr;
  WideString FGripName;
  int FGripId = 0;
  TSkinItemPart* FGripPart = nullptr;
  SIZE FGripSize{0, 0};
  bool FHot = false, FPressed = false;
};
