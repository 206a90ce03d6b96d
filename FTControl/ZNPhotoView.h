// The photo view: a skinned list view whose items are pictures, shown as
// thumbnail cells of a chosen size (or in the plain list-view styles with
// the shell's icons), sorted by eight keys, reordered by dragging inside the
// view, and filled from folders and shell drops.  Thumbnails are made on a
// worker thread per list; the main thread only queues, stores the finished
// cells in the image list and redraws.
#pragma once

#include <atomic>
#include <memory>
#include <unordered_set>

#include "FTControl/ZNComCtrls.h"
#include "Pub/ZNClasses.h"
#include "platform/com/OleIdl.h"
#include "platform/rtl/DateUtils.h"

class TZNPhotoList;
class TZNCustomPhotoView;
class TThumbThread;

enum TZNViewStyle { zvsIcon, zvsSmallIcon, zvsList, zvsReport, zvsThumbnail };
enum TThumbnailSize { ts40x30, ts80x60, ts120x90, ts160x120, ts320x240, tsCustom };
// A GDI+ interpolation mode, 0 to 7.
using TThumbQuality = uint8_t;

using TCheckAddFileEvent = std::function<bool(TObject* Sender, const WideString& FileName)>;
class TZNPhotoItem;
using TBeforeBuildThumbEvent =
    std::function<void(TZNPhotoItem* Item, TCanvas* Canvas, TRect& ARect, bool& DefaultDraw)>;
using TAfterBuildThumbEvent = std::function<void(TZNPhotoItem* Item, TCanvas* Canvas, const TRect& ARect)>;
using TGetDropTargetEvent = std::function<HRESULT(IDropTarget* pDropTarget, IDropTarget*& ppDropTarget)>;

// The margins a cell's picture keeps from the cell's inner edge.
class TIconMargins : public TPersistent {
public:
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Right() const { return FRight; }
  int Bottom() const { return FBottom; }
  void SetLeft(int V) { Set(FLeft, V); }
  void SetTop(int V) { Set(FTop, V); }
  void SetRight(int V) { Set(FRight, V); }
  void SetBottom(int V) { Set(FBottom, V); }
  void Assign(TPersistent* Source) override;
  TNotifyEvent OnChange;

private:
  void Set(int& Field, int Value);
  int FLeft = 0, FTop = 0, FRight = 0, FBottom = 0;
};

class TZNPhotoItem : public TZNListItem {
public:
  explicit TZNPhotoItem(TZNListItems* AOwner);
  ~TZNPhotoItem() override;
  void Assign(TPersistent* Source) override;

  TZNPhotoList* PhotoList() const;
  TZNCustomPhotoView* PhotoView() const;

  int64_t PixID = 0;
  int32_t LoadOrder = 0;
  uint32_t FileSize = 0;
  AnsiString FileExt;
  TDateTime FileDate = 0;
  TDateTime DateTaken = 0;
  uint16_t FileAttr = 0;
  int32_t Visits = 0;
  // Set by the worker and read by the painting main thread.
  std::atomic<bool> NeedThumb{false};
  std::atomic<bool> HasThumb{false};
  std::atomic<bool> LoadFailed{false};

  const WideString& FileName() const { return FFileName; }
  // Stores any change (letter case too); FileExt follows.
  void SetFileName(const WideString& Value);
  TGraphic* Graphic() const { return FGraphic.get(); }
  // A copy of Source (nothing for nil or empty).
  void SetGraphic(TGraphic* Source);
  bool ReadFileInfo();
  bool ThumbPending() const { return FThumbPending; }
  void SetThumbPending(bool Value);
  // The item's system icon index (the non-thumbnail styles), -1 when none.
  int SystemIconIndex() const { return FSystemIconIndex; }
  // A built cell waits for the main thread to store it.
  bool StorePending() const { return FStorePending; }

  bool NeedsThumb();
  void InvalidateThumbnail();
  void Redraw();

  // Draws the item's cell into Bitmap through Canvas and hands it to the main
  // thread; the image index the item had before (the shell's icon index in
  // the other styles), -1 while a cell of it waits to be stored.  Runs on the
  // worker (and for the stock pictures on the main thread) under the canvas
  // lock.
  int BuildThumb(TBitmap* Bitmap, TCanvas* Canvas);
  int DrawThumbnail(TCanvas* Canvas);
  int LoadAndDraw(const WideString& FileName, TCanvas* Canvas);
  int DrawThumb(TGraphic* AGraphic, TCanvas* Canvas);
  // Main thread: the finished cell into the view's image list.
  void AddToImageList(TBitmap* Bitmap);

protected:
  friend class TZNPhotoList;
  friend class TThumbThread;
  friend class TZNCustomPhotoView;
  // Runs Method on the main thread (at once when already there).
  void OnMainThread(const std::function<void()>& Method);
  // Hands the finished cell to the main thread: Cell nil shows the error
  // picture (entry 0).
  void OnStore(std::shared_ptr<TBitmap> Cell);

  WideString FFileName;
  std::unique_ptr<TGraphic> FGraphic;
  std::atomic<bool> FThumbPending{false};
  std::atomic<int> FSystemIconIndex{-1};
  // A built cell waits for the main thread to store it.
  std::atomic<bool> FStorePending{false};
  // The build events' arguments while they travel to the main thread.
  TCanvas* FEventCanvas = nullptr;
  TRect FEventRect;
  bool FEventDefaultDraw = true;
};

class TZNPhotoListEnumerator : public TObject {
public:
  explicit TZNPhotoListEnumerator(TZNPhotoList* AList) : FList(AList) {}
  bool MoveNext();
  TZNPhotoItem* Current();

private:
  int FIndex = -1;
  TZNPhotoList* FList;
};

class TZNPhotoList : public TZNListItems {
public:
  // AOwner null: a plain container over an object list (no lock, no images).
  TZNPhotoList(TZNCustomPhotoView* AOwner, bool AOwnsItems = true);
  ~TZNPhotoList() override;

  TZNPhotoItem* Add();
  TZNPhotoItem* AddFile(const WideString& FileName);
  TZNPhotoItem* AddFileWithCaption(const WideString& Caption, const WideString& FileName);
  int AddItem(TZNPhotoItem* Item);
  void AddItems(TZNPhotoList* Source, bool Copy);
  void AddFolder(const WideString& Folder, bool ProcessMessages);
  TZNPhotoItem* GetItem(int Index) { return static_cast<TZNPhotoItem*>(TZNListItems::GetItem(Index)); }
  TZNPhotoItem* operator[](int Index) { return GetItem(Index); }
  void Delete(int Index);
  void Move(int CurIndex, int NewIndex);
  void MoveSelected(int Index);
  void DeleteSelected();
  int IndexOfFile(const WideString& FileName);
  int IndexOfData(int32_t IDLow, int32_t IDHigh);
  TZNPhotoItem* FindByData(int32_t IDLow, int32_t IDHigh);
  void Clear();
  void Reverse();
  void Sort(uint8_t Key, bool Ascending);
  // The list lock; on the main thread the wait serves the worker's
  // synchronised calls.  Nothing on a list without a view.
  void Lock();
  void Unlock();
  std::unique_ptr<TZNPhotoListEnumerator> GetEnumerator() { return std::make_unique<TZNPhotoListEnumerator>(this); }

  // Items added while set start on the empty cell and need a thumbnail.
  bool PlaceholderOnAdd = false;

  // The thumbnail builder.
  void QueueThumb(TZNPhotoItem* Item);
  void EnsureThread();
  void StopThumbThread();
  void EnsureBitmaps();
  void FreeBitmaps();
  void InitImageList(TCustomImageList* Images);
  void RebuildThumbnails(bool ClearImages);
  TThumbThread* ThumbThread() const { return FThread; }
  TZNCustomPhotoView* View() const { return FView; }
  TBitmap* CellBitmap() const { return FCellBitmap.get(); }
  TBitmap* MaskBitmap() const { return FMaskBitmap.get(); }
  TCanvas* MemCanvas() const { return FCanvas.get(); }
  // Whether Item is one of this list's items now (main thread, or under the lock).
  bool IsLive(TZNPhotoItem* Item) const { return FLive.count(Item) != 0; }

protected:
  friend class TZNPhotoItem;
  friend class TThumbThread;
  friend class TZNCustomPhotoView;
  TZNListItem* CreateItem() override;
  void ItemAdded(TZNPhotoItem* Item);
  void ItemGone(TZNPhotoItem* Item);
  void FreeRetired();

  TZNCustomPhotoView* FView;
  bool FLockReady = false;
  TCriticalSection FLock;
  TThumbThread* FThread = nullptr;
  std::vector<TThumbThread*> FRetired;
  std::unique_ptr<TBitmap> FCellBitmap, FMaskBitmap;
  std::unique_ptr<TCanvas> FCanvas;
  HDC FMemDC = nullptr;
  std::unordered_set<TZNPhotoItem*> FLive;
  // Bumped whenever the image list is cleared or remade: cells built before
  // are not stored.
  std::atomic<uint32_t> FGeneration{0};
  // Lets queued main-thread calls find out that the list went.
  std::shared_ptr<TZNPhotoList*> FToken;
};

// The worker of a list.  It ends by itself after 20 s without work.
class TThumbThread : public TZNThread {
public:
  explicit TThumbThread(TZNPhotoList* AOwner);
  ~TThumbThread() override;
  // False when the worker is ending and takes nothing more.
  bool Add(TZNPhotoItem* Item);
  void ClearQueue();
  // Takes Item out of the queue wherever it stands.
  void Remove(TZNPhotoItem* Item);
  bool Queued(TZNPhotoItem* Item);
  int QueueCount() { return FQueue->Count(); }
  bool Waiting() const { return FWaiting; }
  bool Ending() const { return FEnding; }
  static constexpr DWORD IdleTimeout = 20000;

protected:
  void Execute() override;
  // Termination empties the queue and wakes a waiting worker.
  void TerminatedSet() override;

private:
  TZNPhotoList* FOwner;
  std::unique_ptr<TThreadedQueue> FQueue;
  std::unique_ptr<TEvent> FEvent;
  std::atomic<bool> FWaiting{false};
  std::atomic<bool> FEnding{false};
};

int GetShellIconIndex(const WideString& Path);

class TZNCustomPhotoView : public TZNCustomListView {
public:
  explicit TZNCustomPhotoView(TComponent* AOwner);
  ~TZNCustomPhotoView() override;

  TZNPhotoList* Items() const { return static_cast<TZNPhotoList*>(FListItems.get()); }
  TZNPhotoList* GetItems() const { return Items(); }
  TZNPhotoList* GetSelectedItems();
  SIZE GetThumbSize() const;
  TCustomImageList* ThumbImages() const { return FThumbImages; }

  TZNViewStyle ViewStyle() const { return FPhotoViewStyle; }
  void SetViewStyle(TZNViewStyle Value);
  TThumbnailSize ThumbnailSize() const { return FThumbnailSize; }
  void SetThumbnailSize(int Value);
  TThumbQuality ThumbQuality() const { return FThumbQuality; }
  void SetThumbQuality(int Value);
  bool ThumbBorder() const { return FThumbBorder; }
  void SetThumbBorder(bool Value);
  TColor ThumbBorderColor() const { return FThumbBorderColor; }
  void SetThumbBorderColor(TColor Value);
  bool HideLabels() const { return FHideLabels; }
  void SetHideLabels(bool Value);
  TIconMargins* IconMargins() { return FIconMargins.get(); }
  void SetIconMargins(TIconMargins* Value) { FIconMargins->Assign(Value); }
  int ThumbSpacingX() const { return FThumbSpacingX; }
  void SetThumbSpacingX(int Value);
  int ThumbSpacingY() const { return FThumbSpacingY; }
  void SetThumbSpacingY(int Value);
  int CustomThumbWidth() const { return FCustomThumbWidth; }
  void SetCustomThumbWidth(int Value);
  int CustomThumbHeight() const { return FCustomThumbHeight; }
  void SetCustomThumbHeight(int Value);
  bool AcceptDropFiles() const { return FAcceptDropFiles; }
  void SetAcceptDropFiles(bool Value);
  bool CanDragPhoto = false;
  bool CanChangeOrder = false;

  void UpdateThumbStyles();
  void RecreateThumbnails(bool ResetImages);
  void SetupImageList();
  bool CheckAddFile(const WideString& FileName);

  TNotifyEvent OnOrderChange, OnSortFinished, OnThumbSizeChange, OnShowHide;
  TCheckAddFileEvent OnCheckAddFile;
  TBeforeBuildThumbEvent OnBeforeBuildThumb;
  TAfterBuildThumbEvent OnAfterBuildThumb;
  TGetDropTargetEvent OnGetDropTarget;

protected:
  friend class TZNPhotoList;
  friend class TZNPhotoItem;
  void GetImageIndex(TZNListItem* Item) override;
  TZNListItem* CreateListItem() override;
  TZNListItems* CreateListItems() override;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) override;
  void DoEndDrag(TObject* Target, int X, int Y) override;
  void Resize() override;
  virtual void DragDrop(TObject* Source, int X, int Y);
  void DropFiles(HDROP Drop);
  void MarginsChanged(TObject* Sender);

  std::unique_ptr<TZNPhotoList> FSelection;
  TCustomImageList* FThumbImages = nullptr;
  TThumbnailSize FThumbnailSize = ts40x30;
  TZNViewStyle FPhotoViewStyle = zvsThumbnail;
  TThumbQuality FThumbQuality = 0;
  bool FHideLabels = false, FThumbBorder = true;
  TColor FThumbBorderColor = 15652042;
  bool FPressed = false;
  int FPressX = 0, FPressY = 0;
  int FThumbSpacingX = 17, FThumbSpacingY = 34;
  bool FAcceptDropFiles = false;
  int FCustomThumbHeight = 0, FCustomThumbWidth = 0;
  std::unique_ptr<TIconMargins> FIconMargins;
  IDropTarget* FDropTarget = nullptr;
};

class TZNPhotoView : public TZNCustomPhotoView {
public:
  using TZNCustomPhotoView::TZNCustomPhotoView;
};
