// A form bound to a skin item: frame widths, shape, caption and caption
// buttons from the item's parts, its scroll bars through the painter.
#pragma once

#include "FTControl/FormBase.h"
#include "FTControl/ZNWinSubClass.h"

// What both skinned form classes do with an item: the window part applied to
// the form (shape, padding, colour, frame widths, the part itself, minimum
// size) and the caption buttons bound to parts 2 to 6.
void ApplyFormSkin(TBaseForm* Form, TSkinItem* Item, TSkinWindowShape& Shape, int Padding[4]);
// The window region of a shape (nil for a plain rectangle).
HRGN CreateShapeRegion(const TSkinWindowShape& Shape, TSkinItem* Item, bool Active, int Width, int Height);
// The caption text in Rect from the caption state's font and alignment.
void DrawFormCaption(TBaseForm* Form, HDC DC, TSkinItemState* State, RECT Rect);
// The client area in window coordinates.
RECT ClientRectInWindow(TBaseForm* Form);

// Both skinned form classes bind an item the same way: by name, with its
// inheritance resolved; the window region is rebuilt when a skin comes or goes.
template <class TFormClass>
bool LoadFormSkinItem(TFormClass* Form, const WideString& Name) {
  TSkinItem* previous = Form->SkinItem;
  // The old item may be gone already (the engine cleared): nothing painted
  // while the new one binds may reach its parts.
  for (TCaptionButton* b : Form->CaptionButtons) b->Part = nullptr;
  Form->SkinItem = SkinEngine && !Name.empty() ? SkinEngine->GetItem(Name) : nullptr;
  if (Form->SkinItem) {
    if (!Form->SkinItem->InheritFrom.empty())
      Form->SkinItem->Inherit(SkinEngine->GetItem(Form->SkinItem->InheritFrom));
    Form->ApplySkin(Form->SkinItem);
    Form->SkinName = Name;
  }
  Form->SetHasSkin(Form->SkinItem != nullptr);
  if ((previous == nullptr) != (Form->SkinItem == nullptr)) Form->UpdateRegion(true);
  return Form->SkinItem != nullptr;
}

// Both apply a bound item the same way: the window part and the paddings,
// the named parts on the form's controls, the caption buttons.
template <class TFormClass>
void ApplyFormSkinItem(TFormClass* Form, TSkinItem* Item) {
  int padding[4] = {Form->PaddingLeft, Form->PaddingTop, Form->PaddingRight, Form->PaddingBottom};
  ApplyFormSkin(Form, Item, Form->WindowShape, padding);
  Form->PaddingLeft = padding[0], Form->PaddingTop = padding[1];
  Form->PaddingRight = padding[2], Form->PaddingBottom = padding[3];
  Form->ApplySkinToControls(Item, 7);
  Form->UpdateCaptionButtons();
  if (Form->HandleAllocated()) Form->LayoutCaptionButtons();
}

class TSkinForm : public TBaseForm {
public:
  explicit TSkinForm(TComponent* AOwner);
  ~TSkinForm() override;

  void SetSkinName(const WideString& Name);
  void SetSkinClientArea(bool Value);
  void LoadSkin() override;
  bool LoadSkinItem(const WideString& Name);
  void ApplySkin(TSkinItem* Item);
  // Parts from FirstPartId on that name a control of the form and have no
  // states of their own are applied to that control.
  void ApplySkinToControls(TSkinItem* Item, int32_t FirstPartId);
  HRGN CreateWindowRegion() override;
  void ApplyWindowRegion(bool Redraw) override;
  // Keeps the client area out of DC when ExcludeClient.
  void BeforePaintFrame(HDC DC, bool ExcludeClient) override;
  void PaintFrame(HDC DC) override;
  virtual void PaintBackground(HDC DC);
  // The caption text rectangle (window coordinates) as the frame paints it.
  RECT CaptionTextRect();
  // The window image shows in the client area too.
  bool HasClientSkin();
  // ... in all of it, with no padded rectangle left to the background.
  bool SkinsWholeClient();
  // The client area less the paddings (window coordinates when InWindow);
  // empty when the skin covers the whole client area or nothing is left.
  void GetPaddedRect(bool InWindow, RECT& Rect);

  TSkinItem* SkinItem = nullptr;
  WideString SkinName = u"SkinForm";
  TSkinWindowShape WindowShape;
  bool SkinLoaded = false, SkinClientArea = false;
  TSkinScrollBar* ScrollBarPainter;  // owned by the form
  bool HasRegion = false;
  int PaddingLeft = 0, PaddingTop = 0, PaddingRight = 0, PaddingBottom = 0;

protected:
  void CreateWnd() override;
  void Loaded() override;
  void WndProc(TMessage& Message) override;

private:
  void WMEraseBkgnd(TMessage& Message);
  void WMNCActivate(TMessage& Message);
};
