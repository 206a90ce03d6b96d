// Display controls: a label that can be a hyperlink and carry a separately
// clickable trail text, a control showing one part of the skin, and a
// zoomable picture view panned with the mouse; the fixed zoom steps and the
// opening of a link in the browser.
#pragma once

#include <memory>

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/StdCtrls.h"

// ---- zoom steps ----------------------------------------------------------------------------
inline constexpr int ZoomLevelCount = 18;
// The step in percent for Index 0..17; above 17 Index - 100 percent.
float ZoomLevelPercent(uint8_t Index);
// The index of the step equal to Zoom, else the rounded Zoom plus 100.
int ZoomLevelIndex(float Zoom);
// The next step in the asked direction from Current (the ends stay).
float NextZoomLevel(bool ZoomIn, float Current);

// Opens Link in a new browser window: true when it was opened.  An empty
// link opens nothing.
bool OpenHyperLink(const AnsiString& Link, bool ToolBar);

// ---- TZNLabel ------------------------------------------------------------------------------
enum THyperLinkUnderlineType { hlNever = 0, hlAlways = 1, hlCover = 2 };

class TZNLabel : public TLabel {
public:
  explicit TZNLabel(TComponent* AOwner);

  THyperLinkUnderlineType UnderLineType() const { return FUnderLineType; }
  void SetUnderLineType(THyperLinkUnderlineType Value);
  bool IsHyperLink() const { return FIsHyperLink; }
  void SetIsHyperLink(bool Value);
  const AnsiString& HyperLink() const { return FHyperLink; }
  void SetHyperLink(const AnsiString& Value);
  TColor ActiveFontColor() const { return FActiveFontColor; }
  void SetActiveFontColor(TColor Value);
  TColor InactiveFontColor() const { return FInactiveFontColor; }
  void SetInactiveFontColor(TColor Value);
  const WideString& TrailLabel() const { return FTrailLabel; }
  void SetTrailLabel(const WideString& Value);
  int TrailSpacing() const { return FTrailSpacing; }
  void SetTrailSpacing(int Value);
  bool MouseInside() const { return FMouseInside; }
  bool MouseOverTrail() const { return FMouseOverTrail; }
  // The trail's extent in the label's font, as the last drawing measured it.
  SIZE TrailExtent() const { return FTrailExtent; }
  // Whether (X, Y) lies in the rightmost trail-width pixels.
  bool PtInTrail(int X, int Y);
  // The link colour and underline for the pointer's place.
  void ApplyLinkFont(TFont* Font, bool Hot);
  // The flags the caption was last drawn with (not measured).
  UINT LastDrawFlags() const { return FLastDrawFlags; }

  void Click() override;

  TNotifyEvent OnTrailLabelClick;

protected:
  void DoDrawText(TRect& Rect, UINT Flags) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void WndProc(TMessage& Message) override;

  THyperLinkUnderlineType FUnderLineType = hlCover;
  bool FIsHyperLink = false;
  bool FMouseInside = false;
  AnsiString FHyperLink;
  TColor FActiveFontColor = 204;
  TColor FInactiveFontColor = 10027008;
  WideString FTrailLabel;
  int FTrailSpacing = 10;
  SIZE FTrailExtent{0, 0};
  bool FMouseOverTrail = false;
  UINT FLastDrawFlags = 0;
};

// ---- TZNSkinImage --------------------------------------------------------------------------
class TZNSkinImage : public TGraphicControl {
public:
  explicit TZNSkinImage(TComponent* AOwner);

  void SetSkin(const WideString& ItemName, int PartId);
  void Bind();
  TSkinItemPart* Part() const { return FPart; }
  const WideString& SkinItemName() const { return FSkinItemName; }
  int SkinPartId() const { return FSkinPartId; }
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);
  bool Proportional() const { return FProportional; }
  void SetProportional(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool Tile() const { return FTile; }
  // Where a state of W x H is drawn in the client area.
  TRect GetDrawRect(int W, int H);

protected:
  void Loaded() override;
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  void Paint() override;
  void WndProc(TMessage& Message) override;

  TSkinItemPart* FPart = nullptr;
  WideString FSkinItemName;
  int FSkinPartId = 0;
  bool FCenter = true, FStretch = false, FTile = false, FTransparent = false, FProportional = false;
};

// ---- TZNImage ------------------------------------------------------------------------------
class TZNImage : public TCustomControl {
public:
  explicit TZNImage(TComponent* AOwner);
  ~TZNImage() override;

  TPicture* Picture() { return FPicture.get(); }
  void SetPicture(TPicture* Value) { FPicture->Assign(Value); }
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool Proportional() const { return FProportional; }
  void SetProportional(bool Value);
  bool IncrementalDisplay() const { return FIncrementalDisplay; }
  void SetIncrementalDisplay(bool Value) { FIncrementalDisplay = Value; }

  float Zoom() const { return FZoom; }
  void SetZoom(float Value);
  void ZoomToFit(bool Enlarge);
  bool IsZoomToFit();
  void ScrollBy(int DX, int DY);
  void GetViewCenter(TPoint& Point);
  void RestoreScrollPos(int X, int Y, int ViewHeight, int ViewWidth, int OldHeight, int OldWidth);
  void BeginUpdate() { ++FUpdateLock; }
  void EndUpdate();
  bool CanScrollHorz() const { return FMaxScrollX > 0; }
  bool CanScrollVert() const { return FMaxScrollY > 0; }
  int ScrollX() const { return FScrollX; }
  int ScrollY() const { return FScrollY; }
  int MaxScrollX() const { return FMaxScrollX; }
  int MaxScrollY() const { return FMaxScrollY; }
  int ZoomedWidth() const { return FZoomedWidth; }
  int ZoomedHeight() const { return FZoomedHeight; }
  bool Panning() const { return FPanning; }
  TRect GetDrawRect();
  void UpdateGeometry();

  TNotifyEvent OnScroll;
  TNotifyEvent OnZoomChange;

protected:
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  void Paint() override;
  void Resize() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  virtual void Scrolled();
  virtual void ZoomChanged();
  virtual void PictureChanged(TObject* Sender);
  void RefreshCursor();

  std::unique_ptr<TPicture> FPicture;
  bool FStretch = false, FCenter = false, FIncrementalDisplay = false, FTransparent = false;
  int FUpdateLock = 0;
  bool FDrawing = false;
  bool FProportional = false;
  float FZoom = 0;
  bool FPanning = false;
  int FPanScrollX = 0, FPanScrollY = 0, FPanMouseX = 0, FPanMouseY = 0;
  uint8_t FStretchMode = 3;  // COLORONCOLOR while the picture scrolls
  int FScrollY = 0, FScrollX = 0;
  int FMaxScrollY = 0, FMaxScrollX = 0;
  int FZoomedHeight = 0, FZoomedWidth = 0;
};
