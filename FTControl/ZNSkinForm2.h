// A form without a system frame: the whole window is client area, the frame
// and caption are painted there, the empty client area drags the window, and
// the frame and animation switches come from the program settings.
#pragma once

#include "FTControl/ZNSkinForm.h"

class TSkinForm2 : public TBaseForm {
public:
  explicit TSkinForm2(TComponent* AOwner);
  ~TSkinForm2() override;

  void SetSkinName(const WideString& Name);
  void LoadSkin() override;
  bool LoadSkinItem(const WideString& Name);
  void ApplySkin(TSkinItem* Item);
  void ApplySkinToControls(TSkinItem* Item, int32_t FirstPartId);
  HRGN CreateWindowRegion() override;
  void ApplyWindowRegion(bool Redraw) override;
  void AdjustNCCalcSize(TMessage& Message) override;
  // The whole window is client area: switching the frame on or off takes
  // the system frame away or gives it back, so the client keeps its size.
  void KeepSizeOnFrameChange(bool FromSystemChange) override;
  void PaintFrame(HDC DC) override;
  // Keeps the children out of DC: windowed and opaque ones paint themselves.
  void BeforePaintFrame(HDC DC, bool ExcludeClient) override;
  // Paints the shown children over the frame image in DC.
  void AfterPaintFrame(HDC DC, bool ExcludeClient) override;
  void Invalidate() override;
  virtual void PaintBackground(HDC DC);
  RECT CaptionTextRect();

  bool SkinLoaded = false;
  TSkinItem* SkinItem = nullptr;
  WideString SkinName = u"SkinForm";
  TSkinWindowShape WindowShape;
  int PaddingLeft = 0, PaddingTop = 0, PaddingRight = 0, PaddingBottom = 0;

protected:
  void WndProc(TMessage& Message) override;
  void CreateWnd() override;
  void Loaded() override;
  void ReadAnimationSettings();
  void AdjustClientRect(TRect& Rect) override;

private:
  void InvalidateParentBackgroundChildren();
  bool FSizedForFrame = false;  // the size was last kept for the frame on
  bool FHasRegion = false;      // the skin's shape is the window region
};
