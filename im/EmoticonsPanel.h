// The emoticon picker: a pop-up grid of the emoticon list's pictures, a page
// at a time, with a preview of the hovered one and page buttons; a click on
// a picture hides it and reports the choice.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "im/Emoticons.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

class TGPGraphic;

// Image: the picture of the preview (nil when none); EmotItem nil for an
// empty cell.
using TSelectImageEvent = std::function<void(TObject* Sender, TGraphic* Image, TEmotItem* EmotItem)>;

class TEmoticonsPanel : public TCustomControl {
public:
  explicit TEmoticonsPanel(TComponent* AOwner);
  ~TEmoticonsPanel() override;

  bool HideOnClick = true;
  const WideString& Path() const { return FPath; }
  void SetPath(const WideString& Value);
  // Every size and count is held at 1 or more: the layout divides by them.
  int Space() const { return FSpace; }
  void SetSpace(int Value);
  int NavigateHeight() const { return FNavigateHeight; }
  void SetNavigateHeight(int Value);
  int CellWidth() const { return FCellWidth; }
  void SetCellWidth(int Value);
  int CellHeight() const { return FCellHeight; }
  void SetCellHeight(int Value);
  int ColCount() const { return FColCount; }
  void SetColCount(int Value);
  int RowCount() const { return FRowCount; }
  void SetRowCount(int Value);
  TSelectImageEvent OnSelectImage;

  // Shows the panel at a screen point, kept on the desktop.
  void Popup(int X, int Y);
  void HidePanel();

  int PageCount() const { return FPageCount; }
  int CurrentPage() const { return FPage; }
  void SetCurrentPage(int Value);
  int HotCol() const { return FHotCol; }
  int HotRow() const { return FHotRow; }
  // 0 none, 1 "<<", 2 ">>".
  int HotButton() const { return FHotButton; }
  bool PreviewOnLeft() const { return FPreviewLeft; }
  TGraphic* Preview() const;
  // The item a cell of the current page shows (nil for none).
  TEmotItem* ItemAt(int Col, int Row) const;
  TRect PrevButtonRect();
  TRect NextButtonRect();
  TRect PreviewRect(bool Left);

protected:
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

private:
  void Layout();
  TBitmap* Page(int Index);
  void ClickAt(int X, int Y);
  void SetHot(int Col, int Row);
  static int AtLeastOne(int V) { return V < 1 ? 1 : V; }

  WideString FPath;
  int FSpace = 3;
  int FNavigateHeight = 24;
  int FCellWidth = 26;
  int FCellHeight = 26;
  int FColCount = 10;
  int FRowCount = 5;
  int FPageCount = 1;
  int FPage = 0;
  std::vector<std::unique_ptr<TBitmap>> FPages;
  int FHotCol = -1, FHotRow = -1;
  int FHotButton = 0;
  bool FMouseDown = false;
  std::unique_ptr<TGPGraphic> FPreview;
  bool FPreviewLeft = false;
  TColor FBorderColor = clGray;
  TColor FFontColor = clBlack;
  bool FShown = false;
  bool FInButtonUp = false;
};
