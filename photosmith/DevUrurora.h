// CDevUrurora: one editor instance.  It holds a base picture, an optional
// photo frame and any number of elements stacked by priority, lays the
// canvas out in its window, composes the elements into the working picture,
// renders and saves the composition at full resolution and runs the picture
// commands.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "photosmith/FactoryRecords.h"
#include "photosmith/PixDib.h"
#include "photosmith/PixDropTarget.h"
#include "photosmith/PixElement.h"
#include "photosmith/PixHistory.h"
#include "photosmith/PixLayout.h"
#include "platform/win/User.h"

class CPixTemplateStore;

// Editor modes as CreateEditorInstance gives them.
enum : int32_t {
  PixModeComposition = 0,
  PixModeSingle = 1,
  PixModePreview = 2,
  PixModeBatch = 3,
  PixModeLocked = 4,
  PixModeTemplate = 5,
};

// The most tile copies one element gets.
inline constexpr int64_t kMaxTileCells = 20000;

// The window class of editor windows.
extern const WideChar* const kDevUruroraClass;
bool PixRegisterEditorClass();
// The library's progress routine: draws the progress strip of the top
// editor (code 2025 is ignored).
void ShowProgress(int32_t Code, int32_t Percent, int32_t Total);

// One picture of a composition as it is drawn: in drawing order.
struct TPixLayer {
  const CPixDib* Picture;
  int32_t X, Y, Priority, Opacity, UseKey;
  uint32_t Key;
};

class CDevUrurora {
public:
  CDevUrurora();
  CDevUrurora(const CDevUrurora&) = delete;
  CDevUrurora& operator=(const CDevUrurora&) = delete;
  // The window's message handler; Handled tells whether it took the message.
  virtual LRESULT HandleWindowMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, bool& Handled);
  // A pre-filter of the window's messages: every message is accepted.
  virtual bool AcceptMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) { return true; }
  virtual ~CDevUrurora();

  // ---- set-up ----
  void SetMode(int32_t AMode);
  // The editor's window as a child of Parent (a visible pop-up without one);
  // its drop target is registered.  nullptr when it cannot be made.
  HWND CreateEditorWindow(HWND Parent, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);

  // ---- the entry table's side ----
  int32_t AddPicture(const TPictureRecordEx& Record, int32_t IsNew);
  int32_t SetText(const TTextRecord& Record, int32_t IsNew);
  int32_t SetRectSeal(const TRectSealRecord& Record, int32_t IsNew);
  int32_t SetRoundSeal(const TRoundSealRecord& Record, int32_t IsNew);
  int32_t SetEmailStamp(const TEmailStampRecord& Record, int32_t IsNew);
  int32_t DeleteElement(int32_t Kind);
  int32_t SetPlacement(const TPlacementRecord& Placement);
  int32_t SetEffect(const TPictureEffect& Effect);
  int32_t SetBackground(const TBackgroundInfo& Info);
  int32_t SaveComposed(const WideString& FileName, int32_t Width, int32_t Height, const WideString& MimeType);
  int32_t Commit(TCommitResult& Result);
  int32_t RestoreOriginal();
  int32_t ExecuteCommand(const TFactoryCommand& Command);
  int32_t SetBounds(int32_t X, int32_t Y, int32_t Right, int32_t Bottom);
  int32_t SetCanvasSize(const TCanvasSizeRecord& Record);
  int32_t IsUndoEmpty() const { return History.IsUndoEmpty(); }
  int32_t IsRedoEmpty() const { return History.IsRedoEmpty(); }
  int32_t UndoEdit();
  int32_t RedoEdit();
  int32_t PushUndoSnapshot();
  CPixTemplateStore& Templates();

  // ---- composition ----
  // Rebuilds WorkingPicture from the elements (composition modes) and paints.
  void Compose();
  // The composition at the base picture's own resolution, into Out.
  bool RenderFullResolution(CPixDib& Out);
  // The layers that make it, in drawing order, with its size; pictures made
  // for the occasion are kept in Store.
  bool FullResolutionLayers(std::map<int32_t, CPixDib>& Store, std::vector<TPixLayer>& Layers, int32_t& W, int32_t& H);
  // Paints the window now (nothing in batch mode or without a picture).
  void Paint();
  void LayoutCanvas();

  // ---- elements ----
  CPixElement* Element(int32_t Id) const;
  int32_t IdOf(const CPixElement* E) const;
  CPixPictureElement* BaseElement() const;
  CPixPictureElement* FrameElement() const;
  int32_t InsertElement(std::unique_ptr<CPixElement> E);
  void RemoveElement(CPixElement* E);
  void RemoveTileCopies(CPixElement* E);
  void TileElement();
  POINT SpecialPosition(int32_t Code, int32_t CanvasW, int32_t CanvasH, int32_t W, int32_t H) const;
  // The highest Priority among the elements other than the base picture
  // (at least 0) plus 1; and the bottom value of send to back.
  int32_t TopValue() const;
  int32_t BottomValue() const;
  // The picture commands start from: in batch mode a picture of its own,
  // otherwise the base picture element's display picture.
  CPixDib& BackupPicture();
  // In template mode, the selection notice (3025 for none, 2026, 2027, 2028
  // or 2029) after a 2025.
  void NotifySelection();
  // The element's picture rebuilt from its source: effects (picture
  // elements), rotation by ANGLE, flip and mirror.  The rotated box stays
  // centred on the element's centre at the element's scale.
  void RebuildFromSource(CPixElement& E);
  // The box an element has without its rotation (templates store it).
  RECT PlainBox(const CPixElement& E) const;
  // Keeps a position within reach of the canvas (the rule of a button release).
  void KeepInReach(int32_t& X, int32_t& Y, int32_t W, int32_t H) const;
  void ClearEditor();
  int32_t StoredMode() const { return Mode; }

  // ---- fields ----
  HWND Window = nullptr;
  HWND ParentWindow = nullptr;
  WNDPROC PreviousWindowProc = nullptr;
  TFactoryNotifyProc NotifyTarget = nullptr;
  CPixDib WorkingPicture;
  CPixDib OwnBackup;  // batch mode's BackupPicture
  CPixDib ScreenPicture;
  CPixElement* Selected = nullptr;
  float DisplayWidth = 0, DisplayHeight = 0;
  int32_t DisplayX = 0, DisplayY = 0;
  float ViewWidth = 0, ViewHeight = 0;
  float CanvasWidth = 0, CanvasHeight = 0;
  uint32_t BackColor = 0xFF808080;
  std::map<int32_t, std::unique_ptr<CPixElement>> Elements;
  int32_t SelectedX = 0, SelectedY = 0, SelectedWidth = 0, SelectedHeight = 0;

  // Drag state of the window.
  int32_t DragX = 0, DragY = 0;
  int32_t PressX = 0, PressY = 0;
  int32_t SelectedStartX = 0, SelectedStartY = 0;
  bool Dragging = false;
  int32_t HandleHit = 0;
  HCURSOR Cursor = nullptr;
  bool CropMode = false, CropDefining = false, CropMoving = false;
  RECT CropRect{0, 0, 0, 0};
  int32_t CropStartX = 0, CropStartY = 0;
  int32_t CropX = 0, CropY = 0, CropWidth = 0, CropHeight = 0;
  int32_t ProgressLeft = 0, ProgressTop = 0, ProgressBottom = 0, ProgressWidth = 0;

  CPixLayout Layout;
  int32_t Mode = 99;
  WideString WorkingFile;
  WideString SourcePath;
  bool Batch = false, Modified = false, Locked = false, TemplateMode = false, LiveRedraw = true;
  CPixDropTarget DropTarget;
  std::unique_ptr<TBackgroundInfo> Background;
  std::unique_ptr<CPixTemplateStore> TemplateStore;
  CPixHistory History;

private:
  friend class CPixEditorWindow;
  bool SetupBasePicture(CPixPictureElement& E, const WideString& Path);
  // The same with the file's picture already loaded (it is taken over).
  bool SetupBasePicture(CPixPictureElement& E, CPixDib& Loaded, const WideString& Path);
  void ApplyFrameMask(CPixPictureElement& Frame, int32_t W, int32_t H);
  bool LoadFrameMask(CPixPictureElement& Frame);
  int32_t AddSealOrStamp(std::unique_ptr<CPixElement> E, int32_t RecordPriority, bool RectSeal, int32_t PosX,
                         int32_t PosY, int32_t W, int32_t H);
  int32_t UpdateRendered(CPixElement& E, int32_t PosX, int32_t PosY, bool MoveAlways);
  void FinishRenderedChange(CPixElement& E, bool IsNew);
  // The selected seal or stamp after its record changed: rendered, placed
  // and kept within reach again.
  int32_t UpdateSelected(CPixElement& E, int32_t PosX, int32_t PosY, int32_t W, int32_t H);
  void RemoveSeals();
  void ReapplyTransforms(CPixElement& E);
  void UpdateTileCopies(CPixElement& E);
  // Writes WorkingPicture (after a full-resolution render in composition
  // modes) to FileName as BMP and takes the picture over as committed.
  int32_t CommitPicture(const WideString& FileName);
  // The committed picture written with the encoder of MimeType; the file
  // appears whole or not at all.
  int32_t WritePicture(const CPixDib& Picture, const WideString& FileName, const WideString& MimeType);
  int32_t ReloadBase(const WideString& Path);
  // After a step through the history: the committed picture and the canvas
  // follow the restored one.
  void AfterHistoryStep(int32_t OldWidth, int32_t OldHeight);
  void AfterSizeChange();

public:
  // Window side (DevUruroraWindow.cpp).
  void OnMouseDown(POINT P);
  void OnMouseMove(POINT P, bool ButtonDown);
  void OnMouseUp(POINT P);
  void OnDoubleClick(POINT P);
  void OnRightDown(POINT P);
  void OnCommand(int32_t Id);
  void EditRequest();
  void ShowCursorId(int32_t Id);
  void DrawProgress(int32_t Percent);
  // The mouse in display coordinates: the cursor less the window's screen
  // origin and the display offset.
  POINT MousePoint() const;
  // The hit element (smallest first) and its handle.
  CPixElement* HitTest(POINT P, int32_t& Handle) const;
  void PaintBands(HDC DC);
  // CropX, CropY, CropWidth, CropHeight from the crop rectangle, clamped to
  // the displayed canvas.
  void UpdateCropGeometry();
  void ApplyCrop();
};
