// Image lists as components over the system's image lists, with change links
// that tell their users (list views, menus, buttons) of every change.
#pragma once

#include <vector>

#include "platform/vcl/Graphics.h"
#include "platform/win/ImageList.h"

class TCustomImageList;

// A user's registration with an image list; unregisters itself when it goes.
class TChangeLink : public TObject {
public:
  ~TChangeLink() override;
  TCustomImageList* Sender() const { return FSender; }
  void SetSender(TCustomImageList* Value) { FSender = Value; }
  TNotifyEvent OnChange;
  virtual void Change();

private:
  TCustomImageList* FSender = nullptr;
};

enum TDrawingStyle { dsFocus, dsSelected, dsNormal, dsTransparent };
enum TImageType { itImage, itMask };

class TCustomImageList : public TComponent {
public:
  explicit TCustomImageList(TComponent* AOwner);
  // A list of AWidth x AHeight pictures.
  TCustomImageList(TComponent* AOwner, int AWidth, int AHeight);
  ~TCustomImageList() override;
  void Assign(TPersistent* Source) override;

  HIMAGELIST Handle();
  bool HandleAllocated() const { return FHandle != nullptr; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // A new size drops every picture.
  void SetWidth(int Value) { SetSize(Value, FHeight); }
  void SetHeight(int Value) { SetSize(FWidth, Value); }
  void SetSize(int AWidth, int AHeight);
  int Count();
  bool Masked() const { return FMasked; }
  void SetMasked(bool Value);
  TColor BkColor() const { return FBkColor; }
  void SetBkColor(TColor Value);
  TDrawingStyle DrawingStyle() const { return FDrawingStyle; }
  void SetDrawingStyle(TDrawingStyle Value) { FDrawingStyle = Value; }
  TImageType ImageType() const { return FImageType; }
  void SetImageType(TImageType Value) { FImageType = Value; }
  int AllocBy() const { return FAllocBy; }
  void SetAllocBy(int Value) { FAllocBy = Value; }

  // The index of the first picture added, -1 on failure.  Image may hold
  // several pictures side by side.
  int Add(TBitmap* Image, TBitmap* Mask);
  int AddMasked(TBitmap* Image, TColor MaskColor);
  int AddIcon(TIcon* Image);
  void Replace(int Index, TBitmap* Image, TBitmap* Mask);
  void ReplaceIcon(int Index, TIcon* Image);
  void Delete(int Index);
  void Clear();
  // Picture Index into Image (sized to the list's pictures), or its icon.
  void GetBitmap(int Index, TBitmap* Image);
  void GetIcon(int Index, TIcon* Image);
  void Draw(TCanvas* Canvas, int X, int Y, int Index, bool Enabled = true);
  void DrawStyled(TCanvas* Canvas, int X, int Y, int Index, TDrawingStyle Style, TImageType Type,
                  bool Enabled = true);

  void RegisterChanges(TChangeLink* Value);
  void UnRegisterChanges(TChangeLink* Value);
  // Changes inside an update bracket notify once at its end.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  TNotifyEvent OnChange;

protected:
  virtual void Change();

private:
  void CreateHandle();
  void FreeHandle();
  HIMAGELIST FHandle = nullptr;
  int FWidth = 16;
  int FHeight = 16;
  bool FMasked = true;
  TColor FBkColor = clNone;
  TDrawingStyle FDrawingStyle = dsNormal;
  TImageType FImageType = itImage;
  int FAllocBy = 4;
  std::vector<TChangeLink*> FClients;
  int FUpdateCount = 0;
  bool FChanged = false;
};

// Points Field at Value for a user of image lists: Link leaves the old list
// for the new one, and Owner hears (Notification) when the new one goes.
void ChangeImageList(TCustomImageList*& Field, TCustomImageList* Value, TChangeLink* Link, TComponent* Owner);

class TImageList : public TCustomImageList {
public:
  using TCustomImageList::TCustomImageList;
};

// The picture shown under the pointer while dragging: picture DragIndex of
// the list as the system's drag image (ImageList_BeginDrag and the rest),
// placed so that the hot spot sits on the pointer.
class TDragImageList : public TCustomImageList {
public:
  using TCustomImageList::TCustomImageList;
  ~TDragImageList() override;
  // Chooses the picture and its hot spot (relative to its top-left corner).
  bool SetDragImage(int Index, int HotSpotX, int HotSpotY);
  int DragIndex() const { return FDragIndex; }
  TPoint DragHotspot() const { return FDragHotspot; }
  void SetDragHotspot(const TPoint& Value);
  // Starts at the screen point (X, Y), hidden until ShowDragImage.
  bool BeginDrag(HWND Window, int X, int Y);
  bool DragMove(int X, int Y);
  void ShowDragImage();
  void HideDragImage();
  bool EndDrag();
  bool Dragging() const { return FDragging; }
  bool DragImageShown() const;
  // The layered window while dragging (nullptr otherwise).
  HWND DragWindow() const;
  // While locked, Show and Hide only record the wish (for painting under the image).
  void DragLock() { ++FLock; }
  void DragUnlock();

private:
  void Restart();
  int FDragIndex = 0;
  TPoint FDragHotspot;
  TPoint FPos;
  bool FDragging = false;
  bool FWantShown = false;
  int FLock = 0;
};
