// The photo view, its items and list, and the thumbnail worker.
#include "FTControl/ZNPhotoView.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "FTControl/ZNComCtrlsInternal.h"
#include "FTControl/ZNCommon.h"
#include "Pub/GPGraphics.h"
#include "Pub/WideFileUtils.h"
#include "platform/com/Ole.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Gdi.h"
#include "platform/win/Library.h"
#include "platform/win/Resources.h"
#include "platform/win/shell/ShlObj.h"

using namespace zncomctrls;

namespace {

// One sort direction for every photo list (the comparison reads it).
bool gSortAscending = true;

int Sign(double D) { return D > 0 ? 1 : D < 0 ? -1 : 0; }

// Sort callback: A and B are item pointers and a negative result puts A first. Descending order
// negates the result, so equal items stay equal in both directions.
int ComparePhotos(LPARAM A, LPARAM B, LPARAM Key) {
  auto* a = reinterpret_cast<TZNPhotoItem*>(A);
  auto* b = reinterpret_cast<TZNPhotoItem*>(B);
  int r = 0;
  // A photo without a date taken is ordered by its file date, so key 6 can mix both kinds.
  auto dateOf = [](TZNPhotoItem* I) { return I->DateTaken != 0 ? I->DateTaken : I->FileDate; };
  auto dates = [](double X, double Y) { return std::fabs(X - Y) < 1e-12 ? 0 : Sign(X - Y); };
  switch (Key) {
    case 0: r = a->LoadOrder - b->LoadOrder; break;
    case 1: r = static_cast<int32_t>(static_cast<uint32_t>(a->PixID) - static_cast<uint32_t>(b->PixID)); break;
    // Yields just the sign, because the difference of two sizes may not fit an int: 3,000,000,000
    // against 1 gives 1 - 0 = 1, where a narrowed difference would turn negative.
    case 3: r = static_cast<int>(static_cast<int64_t>(a->FileSize) - static_cast<int64_t>(b->FileSize) > 0) -
                static_cast<int>(static_cast<int64_t>(a->FileSize) - static_cast<int64_t>(b->FileSize) < 0);
      break;
    case 4: r = dates(a->FileDate, b->FileDate); break;
    case 5: r = CompareText(a->FileExt, b->FileExt); break;
    case 6: r = dates(dateOf(a), dateOf(b)); break;
    case 7: r = a->Visits - b->Visits; break;
    default: r = Sign(WideCompareStr(a->Caption(), b->Caption())); break;
  }
  return gSortAscending ? r : -r;
}

// Carries the view and the key through the one LPARAM a sort callback receives. Sort keeps it on
// its stack, so it is valid only while CustomSort runs.
struct TEventSort {
  TZNCustomListView* View;
  int Key;
};

// Leaves the order to the view's OnCompare; Sort picks this function only when that handler is
// set. r starts at 0, so a handler that does not touch it declares the items equal. gSortAscending
// is not applied to the answer.
int CompareByEvent(LPARAM A, LPARAM B, LPARAM Ctx) {
  auto* c = reinterpret_cast<TEventSort*>(Ctx);
  int r = 0;
  c->View->OnCompare(c->View, reinterpret_cast<TZNListItem*>(A), reinterpret_cast<TZNListItem*>(B), c->Key, r);
  return r;
}

std::unique_ptr<TBitmap> MakeCellBitmap(int W, int H) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf32bit);
  b->SetSize(W, H);
  return b;
}

// GDI and GDI+ both draw into a cell; GDI leaves alpha 0 where it drew, and
// an image list would take those pixels for transparent.  A cell is opaque.
void MakeOpaque(TBitmap* B) {
  TPixelRows rows = PixelRowsOf(B);
  // Only four-byte pixels have an alpha byte at offset 3; in other formats the loop would
  // overwrite colour data.
  if (rows.BytesPerPixel != 4) return;
  for (int y = 0; y < rows.Height; ++y) {
    uint8_t* p = rows.Row(y);
    for (int x = 0; x < rows.Width; ++x) p[x * 4 + 3] = 255;
  }
}

// Returns the extension without its dot: "C:\Pic\A.JPG" gives "jpg". A dot before the last
// separator belongs to a folder, so "C:\a.b\photo" gives an empty string, as does a name without a
// dot.
AnsiString LowerExtension(const WideString& Name) {
  size_t slash = Name.find_last_of(u"\\/:");
  size_t dot = Name.find_last_of(u'.');
  if (dot == WideString::npos || (slash != WideString::npos && dot < slash)) return AnsiString();
  return LowerCase(WideToAnsi(std::u16string_view(Name).substr(dot + 1)));
}

}  // namespace

// ---- margins --------------------------------------------------------------------------------
void TIconMargins::Set(int& Field, int Value) {
  // The photo view answers OnChange by rebuilding thumbnails, so setting the same value again must
  // not raise it.
  if (Field == Value) return;
  Field = Value;
  if (OnChange) OnChange(this);
}

// Writes the four fields directly and not through Set, so that OnChange comes once, after all
// margins are in place, and not after each one.
void TIconMargins::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TIconMargins*>(Source);
  if (!s) {
    TPersistent::Assign(Source);
    return;
  }
  FLeft = s->FLeft;
  FTop = s->FTop;
  FRight = s->FRight;
  FBottom = s->FBottom;
  if (OnChange) OnChange(this);
}

// ---- items -----------------------------------------------------------------------------------
TZNPhotoItem::TZNPhotoItem(TZNListItems* AOwner) : TZNListItem(AOwner) {
  // Registers the item at construction, before it has a place in the list. The worker and the
  // queued stores look an item up among the live ones before they follow its pointer.
  if (TZNPhotoList* l = PhotoList()) l->ItemAdded(this);
}

TZNPhotoItem::~TZNPhotoItem() {
  // Out of the worker's reach first: it builds only live items, under the lock.
  if (TZNPhotoList* l = PhotoList()) l->ItemGone(this);
}

TZNPhotoList* TZNPhotoItem::PhotoList() const { return dynamic_cast<TZNPhotoList*>(FOwner); }

// Null for an item without a photo list and for one whose list has no view; the drawing and redraw
// methods test for this and do nothing.
TZNCustomPhotoView* TZNPhotoItem::PhotoView() const {
  TZNPhotoList* l = PhotoList();
  return l ? l->FView : nullptr;
}

// Keeps FileExt in step with the name. Size, attributes and date stay as they were until
// ReadFileInfo runs.
void TZNPhotoItem::SetFileName(const WideString& Value) {
  if (Value == FFileName) return;
  FFileName = Value;
  FileExt = LowerExtension(Value);
}

// Makes a copy of the same graphic class, so the caller keeps its own object. A null or empty
// source just drops the present graphic.
void TZNPhotoItem::SetGraphic(TGraphic* Source) {
  FGraphic.reset();
  if (Source && !Source->Empty()) {
    FGraphic.reset(Source->ClassType()->Create());
    FGraphic->Assign(Source);
  }
}

// On false, for an empty name or a file that is not found, the fields keep their former values.
bool TZNPhotoItem::ReadFileInfo() {
  if (FFileName.empty()) return false;
  TSearchRecW rec;
  if (FindFirstWide(FFileName, faAnyFile, rec) != 0) return false;
  FileSize = static_cast<uint32_t>(rec.Size);
  FileAttr = static_cast<uint16_t>(rec.Attr);
  FileDate = FileTimeToLocalDateTime(rec.FindData.ftLastWriteTime);
  FindCloseWide(rec);
  return true;
}

void TZNPhotoItem::Assign(TPersistent* Source) {
  TZNListItem::Assign(Source);
  auto* s = dynamic_cast<TZNPhotoItem*>(Source);
  if (!s) return;
  PixID = s->PixID;
  LoadOrder = s->LoadOrder;
  SetFileName(s->FFileName);
  SetGraphic(s->FGraphic.get());
  FileSize = s->FileSize;
  FileAttr = s->FileAttr;
  FileDate = s->FileDate;
  DateTaken = s->DateTaken;
  Visits = s->Visits;
  FileExt = s->FileExt;
  // The flags are atomics, which cannot be assigned from one another, hence the explicit load.
  NeedThumb = s->NeedThumb.load();
  HasThumb = s->HasThumb.load();
}

// While the flag is set, BuildThumb returns -1 without drawing. Clearing it requests a new
// thumbnail, since requests made meanwhile led to nothing.
void TZNPhotoItem::SetThumbPending(bool Value) {
  if (FThumbPending == Value) return;
  FThumbPending = Value;
  if (!Value) InvalidateThumbnail();
}

// Decides whether the item belongs in the worker's queue. A standing request counts unless a
// finished cell still waits to be stored, as queueing then would build it twice. Without a
// request, the icon styles ask just for a missing shell icon index, and the thumbnail style looks
// at the image index and the picture's source.
bool TZNPhotoItem::NeedsThumb() {
  if (NeedThumb) return !FStorePending;
  TZNCustomPhotoView* v = PhotoView();
  if (!v || FStorePending) return false;
  if (v->FPhotoViewStyle != zvsThumbnail) {
    if (v->UseSystemImages()) return FSystemIconIndex == -1 && !FFileName.empty();
    return false;
  }
  // LoadFailed keeps an unreadable picture from being queued again whenever its image is asked
  // for; InvalidateThumbnail clears it for another try.
  if (!LoadFailed && FImageIndex != -1 && !HasThumb && (FileExistsWide(FFileName) || FGraphic)) return true;
  if (FImageIndex == -1 && (v->OnBeforeBuildThumb || !FFileName.empty() || FGraphic)) return true;
  return false;
}

// Marks the thumbnail as stale and makes the control ask for the image anew: I_IMAGECALLBACK tells
// a list view to request the index by notification, and GetImageIndex of the view can then queue
// the item. A request that already stands is not repeated.
void TZNPhotoItem::InvalidateThumbnail() {
  if (NeedThumb) return;
  LoadFailed = false;
  NeedThumb = true;
  TZNCustomPhotoView* v = PhotoView();
  if (v && !v->OwnerData() && v->HandleAllocated()) {
    int i = GetIndex();
    if (i >= 0) {
      LVITEMW it;
      it.mask = LVIF_IMAGE;
      it.iItem = i;
      it.iImage = I_IMAGECALLBACK;
      Send(v->Handle(), LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it));
    }
  }
  if (NeedThumb) Redraw();
}

void TZNPhotoItem::Redraw() {
  TZNCustomPhotoView* v = PhotoView();
  if (!v || !v->HandleAllocated()) return;
  int i = GetIndex();
  if (i >= 0) v->UpdateItems(i, i);
}

// Called from the worker, this blocks until the main thread has run the method. The worker holds
// the list lock during that time, which is why Lock has to serve synchronised calls while the main
// thread waits.
void TZNPhotoItem::OnMainThread(const std::function<void()>& Method) {
  if (IsMainThread()) Method();
  else TThread::Synchronize(nullptr, Method);
}

// Called by the worker with the list lock held. The result is the image index known on entry, not
// that of the new cell, because the cell is stored later on the main thread; -1 means there is
// nothing to show yet. Outside the thumbnail style only the shell icon index is looked up.
int TZNPhotoItem::BuildThumb(TBitmap* Bitmap, TCanvas* Canvas) {
  TZNCustomPhotoView* v = PhotoView();
  if (FThumbPending || !v || !Canvas) return -1;
  if (v->FPhotoViewStyle != zvsThumbnail) {
    if (!v->UseSystemImages()) return -1;
    if (NeedsThumb()) {
      try {
        FSystemIconIndex = GetShellIconIndex(FFileName);
        // The request stays standing when the shell gave no index, so a later call tries again.
        NeedThumb = FSystemIconIndex == -1;
      } catch (...) {
      }
    }
    return FSystemIconIndex;
  }
  // A store in flight writes the index on the main thread; without one the
  // main thread leaves it alone until the cell built here is stored.
  if (FStorePending) return -1;
  int index = FImageIndex;
  if (!NeedsThumb() || !v->FThumbImages) return index;
  Canvas->Lock();
  try {
    // Selects the shared cell bitmap into the canvas's device context. The former bitmap goes back
    // on both ways out, since GDI lets a bitmap be selected into just one context at a time.
    HGDIOBJ old = SelectObject(Canvas->Handle(), Bitmap->Handle());
    int drawn = 0;
    std::shared_ptr<TBitmap> cell;
    try {
      drawn = DrawThumbnail(Canvas);
      // drawn is 1 with a picture, 0 without one and -1 for a locked file. With 0 and no load
      // failure the cell still holds the frame or what an event drew, so it is stored too. After a
      // load failure cell stays null, and OnStore shows the error cell instead.
      if (drawn >= 0 && !LoadFailed) {
        // The cell bitmap is reused for the next build: the main thread gets a copy.
        cell = MakeCellBitmap(Bitmap->Width(), Bitmap->Height());
        BitBlt(cell->Canvas()->Handle(), 0, 0, Bitmap->Width(), Bitmap->Height(), Canvas->Handle(), 0, 0, SRCCOPY);
        // GDI may still hold drawing calls in its batch; they must reach the bitmap before
        // MakeOpaque writes to its memory directly.
        GdiFlush();
        MakeOpaque(cell.get());
      }
    } catch (...) {
      SelectObject(Canvas->Handle(), old);
      throw;
    }
    SelectObject(Canvas->Handle(), old);
    HasThumb = drawn > 0;
    if (drawn >= 0) {
      // Held by another writer (drawn < 0) stores nothing: the item asks again.
      NeedThumb = false;
      // Must be set before OnStore: on the main thread the store runs inside that call and clears
      // the flag itself, so setting it afterwards would leave the item pending.
      FStorePending = true;
      OnStore(cell);
    }
  } catch (...) {
    // An exception ends the request with the error cell. If the request stayed standing, the same
    // picture would fail again each time it is asked for.
    NeedThumb = false;
    HasThumb = false;
    FStorePending = true;
    OnStore(nullptr);
  }
  Canvas->Unlock();
  return index;
}

// Hands a finished cell, or null for a failure, to the main thread, which owns the work on the
// image list. The closure shares ownership of the bitmap and reaches the list through a weak
// token, so it does nothing when the list is gone before it runs. From the worker it is queued
// without waiting; on the main thread it runs at once.
void TZNPhotoItem::OnStore(std::shared_ptr<TBitmap> Cell) {
  TZNPhotoList* list = PhotoList();
  if (!list) return;
  std::shared_ptr<TBitmap> copy = std::move(Cell);
  std::weak_ptr<TZNPhotoList*> token = list->FToken;
  uint32_t generation = list->FGeneration.load();
  TZNPhotoItem* self = this;
  auto store = [token, generation, self, copy]() {
    auto t = token.lock();
    if (!t) return;
    TZNPhotoList* l = *t;
    // No list lock here: the worker may hold it while it waits for the main
    // thread.  The worker reads the image index only once StorePending is
    // clear, so the index is written first.
    try {
      // Dropped for an item freed meanwhile, or a cell of a former geometry.
      if (l->IsLive(self)) {
        // The generation rises whenever the image list is emptied or its cells are to be rebuilt.
        // A cell handed over under generation 4 that arrives under 5 is dropped, and the item asks
        // for a new one.
        if (generation != l->FGeneration.load()) {
          self->NeedThumb = true;
        } else if (copy) {
          self->AddToImageList(copy.get());
        } else {
          // Index 0 is the error cell, the first that InitImageList adds.
          self->FImageIndex = 0;
          self->Redraw();
        }
        self->FStorePending = false;
      }
    } catch (...) {
      self->FStorePending = false;
    }
  };
  if (IsMainThread()) store();
  else TThread::Queue(nullptr, store);
}

// A graphic held by the item wins over its file. With neither, DrawThumb gets null and still draws
// the cell, so the view's events can fill it.
int TZNPhotoItem::DrawThumbnail(TCanvas* Canvas) {
  if (FGraphic || FFileName.empty()) return DrawThumb(FGraphic.get(), Canvas);
  return LoadAndDraw(FFileName, Canvas);
}

// Returns -1 while the file is locked by another user of it, so that BuildThumb stores nothing. A
// missing or unreadable file returns 0 with LoadFailed set, which leads to the error cell.
int TZNPhotoItem::LoadAndDraw(const WideString& FileName, TCanvas* Canvas) {
  if (!PhotoView()) return 0;
  if (!FileExistsWide(FileName)) {
    LoadFailed = true;
    return 0;
  }
  if (IsFileLockedWide(FileName)) return -1;
  TPicture pic;
  try {
    pic.LoadFromFile(FileName);
    LoadFailed = false;
  } catch (...) {
    LoadFailed = true;
    return 0;
  }
  return DrawThumb(pic.Graphic(), Canvas);
}

// Draws one cell in three steps: the before event or the default frame, the picture fitted inside
// the margins, then the after event. Returns 1 when a picture was drawn, else 0. The canvas must
// already have the target bitmap selected. Both events are passed to the main thread, even when
// the worker draws.
int TZNPhotoItem::DrawThumb(TGraphic* AGraphic, TCanvas* Canvas) {
  TZNCustomPhotoView* v = PhotoView();
  if (!v) return 0;
  SIZE cell = v->GetThumbSize();
  TRect r(0, 0, cell.cx, cell.cy);
  Canvas->Brush()->SetColor(clWhite);
  Canvas->Brush()->SetStyle(bsSolid);
  bool defaultDraw = true;
  TRect p = r;
  if (v->OnBeforeBuildThumb) {
    Canvas->Brush()->SetColor(v->Color());
    Canvas->FrameRect(r);
    // The handler gets the area inside the one-pixel frame: a cell 122 wide offers 1 to 121. The
    // rectangle it hands back counts only if it also turns default drawing off, because the
    // default branch below sets p anew.
    r = TRect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
    FEventCanvas = Canvas;
    FEventRect = r;
    FEventDefaultDraw = true;
    OnMainThread([this, v]() {
      try {
        // Tested again on the main thread, as the handler may have been taken away while the call
        // waited.
        if (v->OnBeforeBuildThumb) v->OnBeforeBuildThumb(this, FEventCanvas, FEventRect, FEventDefaultDraw);
      } catch (...) {
      }
    });
    p = FEventRect;
    defaultDraw = FEventDefaultDraw;
  }
  if (defaultDraw) {
    // Default drawing starts from the whole cell again and covers the frame drawn for the event.
    r = TRect(0, 0, cell.cx, cell.cy);
    if (v->FThumbBorder) {
      Canvas->Pen()->SetColor(v->FThumbBorderColor);
      Canvas->Pen()->SetStyle(psSolid);
      Canvas->Rectangle(r);
      r = TRect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
    } else {
      Canvas->FillRect(r);
    }
    p = r;
  }
  TIconMargins* m = v->FIconMargins.get();
  // The margins shrink the picture's area, not the cell. With a border, a cell 122 wide leaves 120
  // inside, and margins of 4 on both sides leave 112. Large margins can make the area empty or
  // negative, hence the size tests below.
  p = TRect(p.Left + m->Left(), p.Top + m->Top(), p.Right - m->Right(), p.Bottom - m->Bottom());
  int result = 0;
  std::unique_ptr<TBMPImage> thumb;
  try {
    TGraphic* draw = AGraphic;
    if (auto* gp = dynamic_cast<TGPGraphic*>(AGraphic)) {
      gp->SetInterpolationMode(v->FThumbQuality);
      // Small cells are drawn from a thumbnail of the margin-free area. If no reduced image comes
      // back, draw still points to the full picture and that is stretched instead.
      if (v->FThumbnailSize <= ts160x120) {
        thumb.reset(CreateGPThumbnail(gp, p.Width(), p.Height()));
      } else if (p.Width() > 0 && p.Height() > 0) {
        // Larger cells are stretched from the picture itself; a camera JPEG
        // need not be decoded whole for that.
        TRect fit = CalcImageRect(p, gp->Width(), gp->Height(), true, true);
        thumb.reset(CreateGPCoveringImage(gp, fit.Width(), fit.Height()));
      }
      if (thumb) {
        thumb->SetInterpolationMode(v->FThumbQuality);
        draw = thumb.get();
      }
    }
    if (draw && !draw->Empty() && p.Width() > 0 && p.Height() > 0) {
      // Fitted anew to the image really drawn, since a reduced one may differ in size from the
      // picture.
      TRect dest = CalcImageRect(p, draw->Width(), draw->Height(), true, true);
      Canvas->StretchDraw(dest, draw);
      result = 1;
    }
    if (v->OnAfterBuildThumb) {
      FEventCanvas = Canvas;
      FEventRect = r;
      OnMainThread([this, v]() {
        try {
          if (v->OnAfterBuildThumb) v->OnAfterBuildThumb(this, FEventCanvas, FEventRect);
        } catch (...) {
        }
      });
    }
  } catch (...) {
  }
  return result;
}

// Runs on the main thread as part of a store. Indexes 0 and 1 are the stock cells that many items
// may show, so an item replaces a cell in place only when its index is above 1; otherwise the
// bitmap is appended and the item takes the new index. The first real thumbnail gets 2.
void TZNPhotoItem::AddToImageList(TBitmap* Bitmap) {
  TZNCustomPhotoView* v = PhotoView();
  TZNPhotoList* l = PhotoList();
  if (!v || !l || !v->HandleAllocated() || !v->FThumbImages) return;
  try {
    // The stock cells must be there before a thumbnail is appended, or it would take index 0 or 1.
    if (v->FThumbImages->Count() == 0) l->InitImageList(nullptr);
    l->EnsureBitmaps();
    if (FImageIndex > 1 && FImageIndex < v->FThumbImages->Count()) {
      v->FThumbImages->Replace(FImageIndex, Bitmap, l->FMaskBitmap.get());
      Redraw();
    } else {
      int i = v->FThumbImages->Add(Bitmap, l->FMaskBitmap.get());
      if (i >= 0) {
        FImageIndex = i;
        Redraw();
      }
    }
  } catch (...) {
    FImageIndex = 0;
  }
}

// ---- enumerator ----------------------------------------------------------------------------------
bool TZNPhotoListEnumerator::MoveNext() {
  // With three items the last step goes from index 1 to 2; at 2 the call returns false and the
  // index stays on the last item. An empty list fails at the first call.
  if (FIndex >= FList->Count() - 1) return false;
  ++FIndex;
  return true;
}

TZNPhotoItem* TZNPhotoListEnumerator::Current() { return FList->GetItem(FIndex); }

// ---- the list --------------------------------------------------------------------------------------
TZNPhotoList::TZNPhotoList(TZNCustomPhotoView* AOwner, bool AOwnsItems)
    : TZNListItems(AOwner, AOwnsItems), FView(AOwner), FToken(std::make_shared<TZNPhotoList*>(this)) {
  // Without a view the list is plain storage: Lock and Unlock do nothing, there is no canvas, and
  // QueueThumb starts no worker.
  if (FView) {
    FLockReady = true;
    FCanvas = std::make_unique<TCanvas>();
  }
}

TZNPhotoList::~TZNPhotoList() {
  // The worker goes first, as it uses the items, bitmaps and canvas freed below. Dropping the
  // token then turns stores that are still queued into no-ops.
  StopThumbThread();
  FreeRetired();
  FToken.reset();
  // The items are deleted here and not left to the base class: in the base destructor the list is
  // no longer a TZNPhotoList, so the items' dynamic_cast would give null and ItemGone would be
  // skipped. The loop relies on an item removing itself from FOwnList when it is destroyed.
  if (FOwnList && FOwnsItems)
    while (FOwnList->Count() > 0) delete static_cast<TZNListItem*>(FOwnList->Last());
  FreeBitmaps();
  // Detached before the device context is deleted, so that the canvas does not keep a dead handle.
  if (FCanvas) FCanvas->SetHandle(nullptr);
  if (FMemDC) DeleteDC(FMemDC);
}

// Guards the items and the drawing objects against the worker. Some methods nest it, as AddItems
// does by calling AddItem, so FLock has to be re-entrant. On the main thread a plain Enter could
// wait forever for a worker that itself waits for this thread.
void TZNPhotoList::Lock() {
  if (!FLockReady) return;
  if (!IsMainThread()) {
    FLock.Enter();
    return;
  }
  // The worker may wait in a synchronised call while it holds the lock.
  for (int spins = 0; !FLock.TryEnter(); ++spins) {
    // This can run event handlers on the main thread, so a caller must expect them to run before
    // Lock returns. After 64 yields the loop sleeps between tries to spare the processor.
    CheckSynchronize(0);
    if (spins < 64) sched_yield();
    else std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void TZNPhotoList::Unlock() {
  if (FLockReady) FLock.Leave();
}

namespace {

// The list lock held for a scope.
class TListLockHold {
public:
  explicit TListLockHold(TZNPhotoList* L) : FList(L) { FList->Lock(); }
  ~TListLockHold() { FList->Unlock(); }
  TListLockHold(const TListLockHold&) = delete;
  TListLockHold& operator=(const TListLockHold&) = delete;

private:
  TZNPhotoList* FList;
};

// An update bracket held for a scope.
class TUpdateHold {
public:
  explicit TUpdateHold(TZNListItems* L) : FList(L) { FList->BeginUpdate(); }
  ~TUpdateHold() { FList->EndUpdate(); }
  TUpdateHold(const TUpdateHold&) = delete;
  TUpdateHold& operator=(const TUpdateHold&) = delete;

private:
  TZNListItems* FList;
};

}  // namespace

void TZNPhotoList::ItemAdded(TZNPhotoItem* Item) {
  if (!FView) return;
  Lock();
  FLive.insert(Item);
  Unlock();
}

// Takes the item from the queue and the live set under the lock the worker holds while it builds.
// The call may therefore wait for a running build, and once it returns the worker no longer uses
// the item.
void TZNPhotoList::ItemGone(TZNPhotoItem* Item) {
  if (!FView) return;
  Lock();
  if (FThread) FThread->Remove(Item);
  FLive.erase(Item);
  Unlock();
}

TZNListItem* TZNPhotoList::CreateItem() {
  if (FView) return TZNListItems::CreateItem();
  return new TZNPhotoItem(this);
}

TZNPhotoItem* TZNPhotoList::Add() {
  auto* it = static_cast<TZNPhotoItem*>(CreateItem());
  AddItem(it);
  return it;
}

// The caption is the part after the last separator: "C:\Pics\a.jpg" is shown as "a.jpg".
TZNPhotoItem* TZNPhotoList::AddFile(const WideString& FileName) {
  size_t p = FileName.find_last_of(u"\\:/");
  return AddFileWithCaption(p == WideString::npos ? FileName : FileName.substr(p + 1), FileName);
}

// The item is filled before AddItem, so that a control asking for it at once finds caption and
// file data. A file whose data cannot be read is added all the same.
TZNPhotoItem* TZNPhotoList::AddFileWithCaption(const WideString& Caption, const WideString& FileName) {
  auto* it = static_cast<TZNPhotoItem*>(CreateItem());
  it->SetCaption(Caption);
  it->SetFileName(FileName);
  it->ReadFileInfo();
  AddItem(it);
  return it;
}

int TZNPhotoList::AddItem(TZNPhotoItem* Item) {
  TListLockHold hold(this);
  // A placeholder refers to index 1, so an empty image list gets its stock cells before the first
  // item goes in.
  if (GetCount() == 0 && FView && FView->FThumbImages && FView->FThumbImages->Count() == 0) InitImageList(nullptr);
  if (PlaceholderOnAdd) {
    // Shows the blank stock cell until the standing request has brought the real thumbnail.
    Item->FImageIndex = 1;
    Item->NeedThumb = true;
  }
  TZNListItems::AddItem(Item, -1);
  return Item->GetIndex();
}

// Copy makes new items and leaves those of Source alone; without it the very same item objects are
// put into this list. A null Source does nothing.
void TZNPhotoList::AddItems(TZNPhotoList* Source, bool Copy) {
  if (!Source) return;
  TListLockHold hold(this);
  for (int i = 0; i < Source->Count(); ++i) {
    TZNPhotoItem* s = Source->GetItem(i);
    if (Copy) {
      auto* n = static_cast<TZNPhotoItem*>(CreateItem());
      n->Assign(s);
      AddItem(n);
    } else {
      AddItem(s);
    }
  }
}

// Takes the files of one folder without going into subfolders. LoadOrder numbers the accepted
// files from 0 in the order the search finds them, which is what sort key 0 restores later. The
// search handle, update bracket and animation flag are also put back when an exception passes
// through.
void TZNPhotoList::AddFolder(const WideString& Folder, bool ProcessMessages) {
  if (!DirectoryExistsWide(Folder)) return;
  WideString dir = Folder;
  if (dir.empty() || (dir.back() != u'\\' && dir.back() != u'/')) dir += u'\\';
  TSearchRecW rec;
  if (FindFirstWide(dir + u"*.*", faReadOnly | faHidden | faArchive, rec) != 0) return;
  if (FView) FView->SetShowAnimate(true);
  BeginUpdate();
  try {
    int counter = 0;
    do {
      if (rec.Attr & (faDirectory | faSysFile | faVolumeID)) continue;
      WideString path = dir + rec.Name;
      if (!FView || FView->CheckAddFile(path)) {
        TZNPhotoItem* it = AddFile(path);
        it->LoadOrder = counter++;
        // The search record has the final word over what AddFile read, so these fields are filled
        // even if that reading failed.
        it->FileAttr = static_cast<uint16_t>(rec.Attr);
        it->FileSize = static_cast<uint32_t>(rec.Size);
        it->FileDate = FileTimeToLocalDateTime(rec.FindData.ftLastWriteTime);
      }
      // Keeps the window responsive during a long load, at the price that other code may run
      // between two files.
      if (ProcessMessages && IsMainThread() && Application) Application->ProcessMessages();
    } while (FindNextWide(rec) == 0);
  } catch (...) {
    FindCloseWide(rec);
    EndUpdate();
    if (FView) FView->SetShowAnimate(false);
    throw;
  }
  FindCloseWide(rec);
  EndUpdate();
  if (FView) FView->SetShowAnimate(false);
}

void TZNPhotoList::Delete(int Index) {
  TListLockHold hold(this);
  TZNListItems::Delete(Index);
}

void TZNPhotoList::Move(int CurIndex, int NewIndex) {
  TListLockHold hold(this);
  TZNListItems::Move(CurIndex, NewIndex);
}

void TZNPhotoList::MoveSelected(int Index) {
  TListLockHold hold(this);
  TZNListItems::MoveSelected(Index);
}

void TZNPhotoList::DeleteSelected() {
  if (!FView) return;
  TListLockHold hold(this);
  // Runs backwards because deleting shifts the items behind the gap: going forwards, the item that
  // moves into the freed place would be skipped.
  for (int i = GetCount() - 1; i >= 0; --i) {
    TZNPhotoItem* it = GetItem(i);
    if (it && it->Selected()) TZNListItems::Delete(i);
  }
  FView->ClearSelection();
}

int TZNPhotoList::IndexOfFile(const WideString& FileName) {
  for (int i = 0; i < GetCount(); ++i)
    if (WideSameText(GetItem(i)->FFileName, FileName)) return i;
  return -1;
}

// Compares the two halves of the 64-bit id: 0x0000000200000001 is found with IDLow 1 and IDHigh 2.
// The first match wins.
int TZNPhotoList::IndexOfData(int32_t IDLow, int32_t IDHigh) {
  for (int i = 0; i < GetCount(); ++i) {
    int64_t id = GetItem(i)->PixID;
    if (static_cast<int32_t>(id & 0xFFFFFFFF) == IDLow && static_cast<int32_t>(id >> 32) == IDHigh) return i;
  }
  return -1;
}

TZNPhotoItem* TZNPhotoList::FindByData(int32_t IDLow, int32_t IDHigh) {
  int i = IndexOfData(IDLow, IDHigh);
  return i >= 0 ? GetItem(i) : nullptr;
}

void TZNPhotoList::Clear() {
  // Must come before the lock is taken: the worker may need the lock to reach its end, and waiting
  // for it while holding the lock would block both.
  StopThumbThread();
  TUpdateHold update(this);
  TListLockHold hold(this);
  // Makes stores still on their way drop their cells, as the image list they were meant for is
  // emptied here.
  ++FGeneration;
  if (FView && FView->FThumbImages) FView->FThumbImages->Clear();
  TZNListItems::Clear();
}

void TZNPhotoList::Reverse() {
  {
    TUpdateHold update(this);
    TListLockHold hold(this);
    // Drops the waiting builds; items that still need a thumbnail are queued again when the
    // control asks for their images.
    if (FThread) FThread->ClearQueue();
    TZNListItems::Reverse();
  }
  // Raised after the inner block has released the lock and ended the update, so the handler meets
  // a list in its final state.
  if (FView && FView->OnOrderChange) FView->OnOrderChange(FView);
}

// Orders the items by OnCompare if it is set, else by the built-in key. The direction is shared by
// all photo lists and is therefore set at the start of each sort. An exception is held back until
// the lock and the update bracket are released and OnSortFinished has run, then thrown on.
void TZNPhotoList::Sort(uint8_t Key, bool Ascending) {
  gSortAscending = Ascending;
  std::exception_ptr failed;
  {
    TUpdateHold update(this);
    TListLockHold hold(this);
    try {
      if (FThread) FThread->ClearQueue();
      if (FView && FView->OnCompare) {
        TEventSort ctx{FView, Key};
        CustomSort(&CompareByEvent, reinterpret_cast<LPARAM>(&ctx));
      } else {
        CustomSort(&ComparePhotos, Key);
      }
    } catch (...) {
      failed = std::current_exception();
    }
  }
  // Told also when the sort failed.
  if (FView && FView->OnSortFinished) FView->OnSortFinished(FView);
  if (failed) std::rethrow_exception(failed);
}

// ---- the builder's side of the list ---------------------------------------------------------
void TZNPhotoList::QueueThumb(TZNPhotoItem* Item) {
  if (!FView || !Item->NeedsThumb()) return;
  EnsureThread();
  if (!FThread->Add(Item)) {
    // The worker is ending: a new one takes the item.
    FRetired.push_back(FThread);
    FThread = nullptr;
    EnsureThread();
    FThread->Add(Item);
  }
}

void TZNPhotoList::FreeRetired() {
  std::vector<TThumbThread*> old;
  // Swapped out first: waiting can run a termination handler, which may add to FRetired while the
  // loop is going through its threads.
  old.swap(FRetired);
  for (TThumbThread* t : old) {
    try {
      // Its end may still wait for the main thread (the termination handler).
      t->WaitFor();
      delete t;
    } catch (...) {
    }
  }
}

void TZNPhotoList::EnsureThread() {
  FreeRetired();
  if (FThread) return;
  // The worker passes the cell bitmap and the canvas to BuildThumb, so both must exist before it
  // starts.
  EnsureBitmaps();
  FThread = new TThumbThread(this);
  TThumbThread* t = FThread;
  std::weak_ptr<TZNPhotoList*> token = FToken;
  // Holds the weak token and not the list itself, so a handler that runs late can tell that the
  // list has gone.
  t->OnTerminate = [token, t](TObject*) {
    auto l = token.lock();
    if (!l) return;
    TZNPhotoList* list = *l;
    // A worker that ended by itself is freed at the next need; one being
    // stopped or replaced already has its owner.
    if (list->FThread == t) {
      list->FThread = nullptr;
      list->FRetired.push_back(t);
    }
  };
  // Started last, so that even a very short run finds its termination handler in place.
  t->Start();
}

// Ends the current worker and waits for it. FThread is cleared first so that the termination
// handler does not take this thread for one that ended by itself and retire it, which would have
// it deleted twice. Do not call this with the list lock held.
void TZNPhotoList::StopThumbThread() {
  TThumbThread* t = FThread;
  FThread = nullptr;
  if (t) {
    try {
      t->Terminate();
      // A thread that was never started has to run once to notice the termination, or the wait
      // would not end.
      t->Start();
      t->WaitFor();
      delete t;
    } catch (...) {
    }
  }
  FreeRetired();
}

// The device context is made once, while the bitmaps are made again whenever FreeBitmaps has
// dropped them, as after a change of cell size. A side of 0 is raised to 1, so that a bitmap can
// be created.
void TZNPhotoList::EnsureBitmaps() {
  if (!FView) return;
  if (FCellBitmap && FMaskBitmap) return;
  if (!FMemDC) {
    HDC screen = GetDC(nullptr);
    FMemDC = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    // HALFTONE averages the source pixels when a picture is shrunk, where the default mode drops
    // lines.
    SetStretchBltMode(FMemDC, HALFTONE);
    FCanvas->SetHandle(FMemDC);
  }
  SIZE s = FView->GetThumbSize();
  int w = std::max<int>(1, s.cx), h = std::max<int>(1, s.cy);
  FCellBitmap = MakeCellBitmap(w, h);
  FMaskBitmap = MakeCellBitmap(w, h);
  // In an image list mask black means opaque, so the entire cell is shown.
  FMaskBitmap->Canvas()->Brush()->SetColor(clBlack);
  FMaskBitmap->Canvas()->FillRect(TRect(0, 0, w, h));
}

void TZNPhotoList::FreeBitmaps() {
  FCellBitmap.reset();
  FMaskBitmap.reset();
}

// Adds the two stock cells: first the error picture, then a cell without a picture. On an empty
// image list they become indexes 0 and 1, numbers that AddItem, OnStore and AddToImageList rely
// on, so the order must not change. A resource that cannot be loaded still yields a cell, which
// keeps the numbering.
void TZNPhotoList::InitImageList(TCustomImageList* Images) {
  if (!FView) return;
  if (!Images) Images = FView->FThumbImages;
  if (!Images) return;
  EnsureBitmaps();
  SIZE s = FView->GetThumbSize();
  std::unique_ptr<TBitmap> tempCell = MakeCellBitmap(std::max<int>(1, s.cx), std::max<int>(1, s.cy));
  TBitmap& temp = *tempCell;
  // A canvas of its own: the worker may hold the list's canvas while it
  // waits for this (main) thread.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  SetStretchBltMode(dc, HALFTONE);
  TCanvas canvas;
  canvas.SetHandle(dc);
  // A stand-in item of this list that the list does not hold.
  TZNPhotoItem stock(nullptr);
  // Gives the item a view to draw with, without entering it among the live items. The owner is
  // taken away again before the item is destroyed, so that its destructor does not call ItemGone.
  stock.FOwner = this;
  try {
    std::unique_ptr<TPNGImage> error;
    try {
      error = std::make_unique<TPNGImage>();
      error->LoadFromResourceName(GetModuleHandleW(nullptr), u"PhotoError", RT_RCDATA);
    } catch (...) {
      error.reset();
    }
    for (TGraphic* g : {static_cast<TGraphic*>(error.get()), static_cast<TGraphic*>(nullptr)}) {
      HGDIOBJ old = SelectObject(dc, temp.Handle());
      stock.DrawThumb(g, &canvas);
      // The bitmap must be out of the device context before the image list can copy it.
      SelectObject(dc, old);
      GdiFlush();
      MakeOpaque(&temp);
      Images->Add(&temp, FMaskBitmap.get());
    }
  } catch (...) {
    stock.FOwner = nullptr;
    canvas.SetHandle(nullptr);
    DeleteDC(dc);
    throw;
  }
  stock.FOwner = nullptr;
  canvas.SetHandle(nullptr);
  DeleteDC(dc);
}

// Requests all thumbnails again. With ClearImages the indexes lose their meaning and return to -1;
// without it the old cells stay visible until new ones replace them. Resetting FStorePending lets
// an item be queued at once, as the new generation discards the store it was waiting for.
void TZNPhotoList::RebuildThumbnails(bool ClearImages) {
  if (!FView || !FView->FThumbImages) return;
  BeginUpdate();
  try {
    ++FGeneration;
    if (ClearImages) {
      FView->FThumbImages->Clear();
      for (int i = 0; i < GetCount(); ++i)
        if (TZNPhotoItem* it = GetItem(i)) {
          it->FImageIndex = -1;
          it->HasThumb = false;
          it->FStorePending = false;
        }
    } else {
      for (int i = 0; i < GetCount(); ++i)
        if (TZNPhotoItem* it = GetItem(i)) {
          it->FStorePending = false;
          it->InvalidateThumbnail();
        }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- the worker ------------------------------------------------------------------------------------
TThumbThread::TThumbThread(TZNPhotoList* AOwner)
    : FOwner(AOwner), FQueue(std::make_unique<TThreadedQueue>()), FEvent(std::make_unique<TEvent>(true, false)) {
  // Lower priority keeps long builds from slowing the user interface.
  SetPriority(tpLower);
  PumpMessages = false;
}

TThumbThread::~TThumbThread() {
  // The base stops and waits for the thread before this body runs (its
  // BeforeDestruction); the queue and the event go after it.
}

// Items enter at the front and Execute takes them from the back, so they are built in the order of
// their requests; one already waiting is not added twice. FEnding is read under the queue lock
// that also covers its setting, so no item can enter a queue that will not be read again. On false
// the caller must find another worker.
bool TThumbThread::Add(TZNPhotoItem* Item) {
  TList* l = FQueue->LockList();
  bool ok = !FEnding;
  if (ok && l->IndexOf(Item) < 0) {
    l->Insert(0, Item);
  }
  FQueue->UnlockList();
  if (!ok) return false;
  if (Suspended()) Start();
  FEvent->SetEvent();
  return true;
}

void TThumbThread::ClearQueue() { FQueue->Clear(); }
void TThumbThread::Remove(TZNPhotoItem* Item) { FQueue->Remove(Item); }
bool TThumbThread::Queued(TZNPhotoItem* Item) { return FQueue->Contains(Item); }

// Empties the queue, then sleeps until an item arrives, the thread is terminated or the idle time
// runs out. The list lock is taken anew for each item, which lets the main thread in between two
// builds. The order is list lock first, queue lock second, as in ItemGone; reversing it in one
// place could block both threads.
void TThumbThread::Execute() {
  while (!Terminated()) {
    while (!Terminated()) {
      FOwner->Lock();
      TZNPhotoItem* item = nullptr;
      TList* l = FQueue->LockList();
      if (l->Count() > 0) {
        item = static_cast<TZNPhotoItem*>(l->Last());
        l->Delete(l->Count() - 1);
      }
      FQueue->UnlockList();
      if (!item) {
        FOwner->Unlock();
        break;
      }
      try {
        // Taking the item and building it happen under one hold of the list lock, so the item
        // cannot be destroyed in between.
        if (FOwner->IsLive(item)) item->BuildThumb(FOwner->FCellBitmap.get(), FOwner->FCanvas.get());
      } catch (...) {
      }
      FOwner->Unlock();
    }
    if (Terminated()) break;
    FWaiting = true;
    TWaitResult r = FEvent->WaitFor(IdleTimeout);
    FWaiting = false;
    TList* l = FQueue->LockList();
    // Only a quiet spell ends the worker: a wake-up that found the queue
    // already drained waits again.
    if (r != wrSignaled && l->Count() == 0) FEnding = true;
    // The event is reset under the queue lock and set again if items are waiting, so an item added
    // since the wake-up does not sit there until the next one.
    FEvent->ResetEvent();
    if (l->Count() > 0) FEvent->SetEvent();
    FQueue->UnlockList();
    if (FEnding) break;
  }
}

// Runs as part of Terminate and wakes a sleeping worker, which would otherwise notice its end only
// after the idle time.
void TThumbThread::TerminatedSet() {
  FQueue->Clear();
  FEvent->SetEvent();
}

// ---- shell icons -------------------------------------------------------------------------------------
int GetShellIconIndex(const WideString& Path) {
  // The desktop folder parses the path into an identifier list, from which the index in the system
  // image list is taken. -1 tells BuildThumb that the shell could not parse the path.
  IShellFolder* desktop = nullptr;
  if (SHGetDesktopFolder(&desktop) != S_OK || !desktop) return -1;
  PIDLIST_RELATIVE pidl = nullptr;
  ULONG eaten = 0;
  HRESULT hr = desktop->ParseDisplayName(nullptr, nullptr, Path.c_str(), &eaten, &pidl, nullptr);
  desktop->Release();
  if (hr != S_OK || !pidl) return -1;
  SHFILEINFOW info;
  // With SHGFI_PIDL the path argument carries the identifier list.
  const void* list = pidl;
  SHGetFileInfoW(static_cast<const WideChar*>(list), 0, &info, sizeof(info),
                 SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  // The shell allocated the identifier list for its caller, who has to free it.
  ILFree(pidl);
  return info.iIcon;
}

// ---- the view --------------------------------------------------------------------------------------
TZNCustomPhotoView::TZNCustomPhotoView(TComponent* AOwner)
    : TZNCustomListView(AOwner), FIconMargins(std::make_unique<TIconMargins>()) {
  // The item list and the lent item are the photo view's own kinds.
  FTempItem.reset();
  FListItems.reset(CreateListItems());
  FTempItem.reset(CreateListItem());
  FIconMargins->OnChange = [this](TObject* S) { MarginsChanged(S); };
  FBorderSelect = true;
  FHideSelection = false;
  FIconOptions->SetAutoArrange(true);
  SetUseSystemImages(true);
  SetupImageList();
  SetAcceptDropFiles(false);
  SetDoubleBuffered(true);
  SetImageLists();
}

TZNCustomPhotoView::~TZNCustomPhotoView() {
  // The worker stops first, because it reads the view's settings and raises its events. The window
  // goes while the items still exist, and the image list is deleted after them.
  if (Items()) Items()->StopThumbThread();
  FIconMargins.reset();
  if (FHandle) DestroyWindowHandle();
  FTempItem.reset();
  FListItems.reset();
  delete FThumbImages;
  FThumbImages = nullptr;
  FSelection.reset();
}

// OnCreateItemClass may supply a factory; without one a plain photo item is made. List code casts
// items to TZNPhotoItem without a check, so a supplied class has to descend from it.
TZNListItem* TZNCustomPhotoView::CreateListItem() {
  TZNListItemClass cls;
  if (OnCreateItemClass) OnCreateItemClass(this, cls);
  TZNListItems* owner = FListItems.get();
  return cls ? cls(owner) : new TZNPhotoItem(owner);
}

TZNListItems* TZNCustomPhotoView::CreateListItems() { return new TZNPhotoList(this, true); }

void TZNCustomPhotoView::MarginsChanged(TObject*) {
  if (FThumbImages && FThumbImages->Count() > 0) Items()->RebuildThumbnails(false);
}

// The border lies outside the nominal size: index 2 gives 120 by 120, and 122 by 122 with a
// border. A custom size may be 0, so callers that create bitmaps raise it to 1.
SIZE TZNCustomPhotoView::GetThumbSize() const {
  static const int sides[5] = {40, 80, 120, 160, 320};
  SIZE s{0, 0};
  if (FThumbnailSize < tsCustom) s = SIZE{sides[FThumbnailSize], sides[FThumbnailSize]};
  else if (FThumbnailSize == tsCustom) s = SIZE{FCustomThumbWidth, FCustomThumbHeight};
  if (FThumbBorder) {
    s.cx += 2;
    s.cy += 2;
  }
  return s;
}

// Returns a list that the view owns and reuses: the next call refills it and a changed item state
// empties it, so callers should not keep it. It does not own the items, and adding them to
// FOwnList directly leaves their real owner unchanged.
TZNPhotoList* TZNCustomPhotoView::GetSelectedItems() {
  if (!FSelection) FSelection = std::make_unique<TZNPhotoList>(nullptr, false);
  FSelection->TZNListItems::Clear();
  if (SelCount() > 0)
    for (int i = 0; i < Items()->Count(); ++i) {
      TZNPhotoItem* it = Items()->GetItem(i);
      if (it && it->Selected()) FSelection->FOwnList->Add(it);
    }
  return FSelection.get();
}

bool TZNCustomPhotoView::CheckAddFile(const WideString& FileName) {
  return !OnCheckAddFile || OnCheckAddFile(this, FileName);
}

// Thumbnails are built on demand from here: an item is queued when its image is asked for, so a
// long list costs nothing for items not yet requested.
void TZNCustomPhotoView::GetImageIndex(TZNListItem* Item) {
  if (auto* p = dynamic_cast<TZNPhotoItem*>(Item); p && p->NeedsThumb()) Items()->QueueThumb(p);
  TZNCustomListView::GetImageIndex(Item);
  // Outside the thumbnail style, an item without an image of its own takes the shell icon index
  // once the worker has found it.
  if (auto* p = dynamic_cast<TZNPhotoItem*>(Item); p && FPhotoViewStyle != zvsThumbnail && UseSystemImages() &&
                                                   p->FSystemIconIndex >= 0 && p->ImageIndex() < 0)
    p->FImageIndex = p->FSystemIconIndex;
}

void TZNCustomPhotoView::SetupImageList() {
  // The cells are about to go, so stores under way must not land in the new list.
  if (Items()) ++Items()->FGeneration;
  if (!FThumbImages) FThumbImages = new TImageList(nullptr);
  FThumbImages->Clear();
  SIZE s = GetThumbSize();
  FThumbImages->SetSize(std::max<int>(1, s.cx), std::max<int>(1, s.cy));
  FThumbImages->SetMasked(true);
  if (Items()) Items()->EnsureBitmaps();
}

// Adapts the images to a new style or cell format. The worker stops first, since the bitmaps it
// draws into may be freed here. ResetImages is for changes of cell size or border and discards all
// cells; without it, existing cells stay until they are rebuilt.
void TZNCustomPhotoView::RecreateThumbnails(bool ResetImages) {
  DestroyCaretMark();
  Items()->StopThumbThread();
  bool showing = HandleAllocated() && Showing();
  if (showing) Items()->BeginUpdate();
  try {
    if (FPhotoViewStyle == zvsThumbnail) {
      if (ResetImages) {
        Items()->FreeBitmaps();
        SetupImageList();
      } else {
        // The other styles show the shell's icon indexes: they mean nothing
        // in the cell list.
        for (int i = 0; i < Items()->Count(); ++i)
          if (TZNPhotoItem* it = Items()->GetItem(i); it && !it->HasThumb) it->FImageIndex = -1;
      }
      Items()->RebuildThumbnails(ResetImages);
      if (HandleAllocated())
        Send(FHandle, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(FThumbImages->Handle()));
    } else {
      Items()->RebuildThumbnails(ResetImages);
      if (HandleAllocated()) {
        // Takes the cell list off the control before the ordinary and the shell's image lists are
        // applied.
        Send(FHandle, LVM_SETIMAGELIST, LVSIL_NORMAL, 0);
        SetImageLists();
        ApplySystemImages();
      }
    }
  } catch (...) {
    if (showing) Items()->EndUpdate();
    throw;
  }
  if (showing) Items()->EndUpdate();
  if (HandleAllocated()) UpdateItems(0, std::max(0, Items()->Count() - 1));
}

void TZNCustomPhotoView::SetViewStyle(TZNViewStyle Value) {
  if (FPhotoViewStyle == Value) return;
  TZNViewStyle old = FPhotoViewStyle;
  FPhotoViewStyle = Value;
  // For the control, thumbnails are large icons with another image list. The other values are
  // cast, so TZNViewStyle must number them as TViewStyle does.
  TZNCustomListView::SetViewStyle(Value == zvsThumbnail ? vsIcon : static_cast<TViewStyle>(Value));
  RecreateThumbnails(false);
  UpdateThumbStyles();
  // Both styles are vsIcon to the base class, which would see no change; going by way of small
  // icons forces one.
  if (Value == zvsIcon && old == zvsThumbnail) {
    TZNCustomListView::SetViewStyle(vsSmallIcon);
    TZNCustomListView::SetViewStyle(vsIcon);
  }
}

void TZNCustomPhotoView::SetThumbnailSize(int Value) {
  // Values out of range go to the nearest end: -1 becomes 0 and 9 becomes 5.
  auto v = static_cast<TThumbnailSize>(std::clamp(Value, 0, 5));
  if (v == FThumbnailSize) return;
  FThumbnailSize = v;
  if (OnThumbSizeChange) OnThumbSizeChange(this);
  UpdateThumbStyles();
  RecreateThumbnails(true);
}

void TZNCustomPhotoView::SetThumbQuality(int Value) {
  auto v = static_cast<TThumbQuality>(std::clamp(Value, 0, 7));
  if (v == FThumbQuality) return;
  // Waits for a running build, because DrawThumb reads the quality more than once and should see
  // one value throughout.
  Items()->Lock();
  FThumbQuality = v;
  Items()->Unlock();
  if (FThumbImages && FThumbImages->Count() > 1) Items()->RebuildThumbnails(false);
}

void TZNCustomPhotoView::SetThumbBorder(bool Value) {
  if (FThumbBorder == Value) return;
  FThumbBorder = Value;
  RecreateThumbnails(true);
}

void TZNCustomPhotoView::SetThumbBorderColor(TColor Value) {
  if (FThumbBorderColor == Value) return;
  FThumbBorderColor = Value;
  if (HandleAllocated()) Invalidate();
}

void TZNCustomPhotoView::SetHideLabels(bool Value) {
  if (FHideLabels == Value) return;
  FHideLabels = Value;
  UpdateThumbStyles();
}

void TZNCustomPhotoView::SetThumbSpacingX(int Value) {
  if (FThumbSpacingX == Value) return;
  FThumbSpacingX = Value;
  UpdateThumbStyles();
}

void TZNCustomPhotoView::SetThumbSpacingY(int Value) {
  if (FThumbSpacingY == Value) return;
  FThumbSpacingY = Value;
  UpdateThumbStyles();
}

void TZNCustomPhotoView::SetCustomThumbWidth(int Value) {
  if (FCustomThumbWidth == Value) return;
  FCustomThumbWidth = Value;
  UpdateThumbStyles();
  // A custom side affects the cells only while the custom size is in use; otherwise it is just
  // remembered.
  if (FThumbnailSize == tsCustom) RecreateThumbnails(true);
}

void TZNCustomPhotoView::SetCustomThumbHeight(int Value) {
  if (FCustomThumbHeight == Value) return;
  FCustomThumbHeight = Value;
  UpdateThumbStyles();
  if (FThumbnailSize == tsCustom) RecreateThumbnails(true);
}

void TZNCustomPhotoView::SetAcceptDropFiles(bool Value) {
  if (FAcceptDropFiles == Value) return;
  FAcceptDropFiles = Value;
  if (HandleAllocated()) DragAcceptFiles(FHandle, Value);
}

void TZNCustomPhotoView::UpdateThumbStyles() {
  if (!HandleAllocated()) return;
  DWORD ex = static_cast<DWORD>(Send(FHandle, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0)) & ~0x3C000u;
  DLLVERSIONINFO ver;
  fotctl::GetComCtlVersion(&ver);
  // Means version 5.80 or later: 5.81 and 6.0 pass, 5.70 does not.
  if (ver.dwMajorVersion > 5 || (ver.dwMajorVersion == 5 && ver.dwMinorVersion >= 80)) {
    if (FPhotoViewStyle == zvsReport) ex |= LVS_EX_LABELTIP;
    if (FPhotoViewStyle == zvsThumbnail && FBorderSelect) ex |= LVS_EX_BORDERSELECT;
    if (FBorderSelect && IsWinXP() && OnBeforeBuildThumb)
      Send(FHandle, LVM_SETOUTLINECOLOR, 0, static_cast<LPARAM>(ColorToRGB(FColor)));
  }
  if (IsWinXP()) {
    ex |= LVS_EX_DOUBLEBUFFER;
    if (FHideLabels) ex |= LVS_EX_HIDELABELS;
  }
  Send(FHandle, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(ex));
  int sx = -1, sy = -1;
  if (FPhotoViewStyle == zvsThumbnail) {
    SIZE s = GetThumbSize();
    // Icon spacing counts from one cell's edge to the same edge of the next, so the cell size is
    // added: 122 plus a gap of 10 gives 132. -1 asks the control for its default spacing.
    sx = FThumbSpacingX == -1 ? -1 : s.cx + FThumbSpacingX;
    sy = FThumbSpacingY == -1 ? -1 : s.cy + FThumbSpacingY;
  }
  if (sx != 0 && sy != 0) {
    Send(FHandle, LVM_SETICONSPACING, 0, MAKELONG(sx, sy));
    UpdateIconSpacing();
  }
}

// These settings live in the window and are lost with it, so they are sent again whenever a handle
// is created.
void TZNCustomPhotoView::CreateWnd() {
  TZNCustomListView::CreateWnd();
  UpdateThumbStyles();
  Send(FHandle, LVM_SETINSERTMARKCOLOR, 0, 255);
  if (FPhotoViewStyle == zvsThumbnail && FThumbImages)
    Send(FHandle, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(FThumbImages->Handle()));
  if (FAcceptDropFiles) DragAcceptFiles(FHandle, TRUE);
  if (OnGetDropTarget) {
    IDropTarget* target = nullptr;
    if (OnGetDropTarget(nullptr, target) == S_OK && target) {
      // Kept only after a successful registration, so WM_DESTROY revokes nothing that was not
      // registered.
      if (RegisterDragDrop(FHandle, target) == S_OK) FDropTarget = target;
    }
  }
}

void TZNCustomPhotoView::DropFiles(HDROP Drop) {
  try {
    // With index 0xFFFFFFFF the function returns the number of files and not a name.
    UINT n = DragQueryFileW(Drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
      // Every name whole, however long.
      UINT len = DragQueryFileW(Drop, i, nullptr, 0);
      // The length leaves out the closing null: a name of 20 characters needs a buffer of 21 and
      // is cut back to 20 afterwards.
      WideString name(len + 1, u'\0');
      UINT got = DragQueryFileW(Drop, i, name.data(), len + 1);
      name.resize(got);
      if (CheckAddFile(name)) Items()->AddFile(name);
    }
  } catch (...) {
    DragFinish(Drop);
    throw;
  }
  DragFinish(Drop);
}

void TZNCustomPhotoView::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CN_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
      // A changed item state may alter the selection, so the list handed out by GetSelectedItems
      // is emptied.
      if (hdr->code == LVN_ITEMCHANGED && (reinterpret_cast<NMLISTVIEW*>(hdr)->uChanged & LVIF_STATE) && FSelection)
        FSelection->TZNListItems::Clear();
      break;
    }
    case CM_COLORCHANGED:
      TZNCustomListView::WndProc(Message);
      if (FBorderSelect && IsWinXP() && FPhotoViewStyle == zvsThumbnail && OnBeforeBuildThumb && HandleAllocated())
        Send(FHandle, LVM_SETOUTLINECOLOR, 0, static_cast<LPARAM>(ColorToRGB(FColor)));
      return;
    case CM_VISIBLECHANGED:
      TZNCustomListView::WndProc(Message);
      if (OnShowHide) OnShowHide(this);
      return;
    case WM_DROPFILES:
      TZNCustomListView::WndProc(Message);
      DropFiles(reinterpret_cast<HDROP>(Message.WParam));
      return;
    case WM_DESTROY:
      // Revoking the drop target and stopping the worker come before the base class sees the
      // message, while the handle and the items are still usable.
      if (FDropTarget) {
        RevokeDragDrop(FHandle);
        FDropTarget = nullptr;
      }
      Items()->StopThumbThread();
      break;
    case CM_DRAG: {
      auto* rec = reinterpret_cast<TDragRec*>(Message.LParam);
      if (static_cast<TDragMessage>(Message.WParam) == dmDragDrop) {
        TZNCustomListView::WndProc(Message);
        // The drag record holds screen coordinates, while DragDrop expects those of the client
        // area.
        TPoint p = ScreenToClient(rec->Pos);
        DragDrop(rec->Source, p.X, p.Y);
        return;
      }
      break;
    }
    default:
      break;
  }
  TZNCustomListView::WndProc(Message);
}

void TZNCustomPhotoView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  FPressed = true;
  FPressX = X;
  FPressY = Y;
  TZNCustomListView::MouseDown(Button, Shift, X, Y);
}

void TZNCustomPhotoView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  FPressed = false;
  TZNCustomListView::MouseUp(Button, Shift, X, Y);
}

void TZNCustomPhotoView::MouseMove(TShiftState Shift, int X, int Y) {
  TZNCustomListView::MouseMove(Shift, X, Y);
  // Starts a drag once the pointer has moved past the threshold in either direction: with a
  // threshold of 5, a move of 5 does nothing and 6 starts it. Clearing FPressed makes this happen
  // once per press.
  if (FPressed && !Dragging() && (Shift & ssLeft) && !(Shift & ssDouble) && (CanChangeOrder || CanDragPhoto) &&
      FDragMode == dmManual) {
    int t = Mouse->DragThreshold();
    if (std::abs(X - FPressX) > t || std::abs(Y - FPressY) > t) {
      FPressed = false;
      BeginDrag(false, t);
    }
  }
}

void TZNCustomPhotoView::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  // The base call comes first without a handler, so that Accept set below stands, and last with
  // one, so that the handler has the final word.
  if (!OnDragOver) TZNCustomListView::DragOver(Source, X, Y, State, Accept);
  TRect cr = ClientRect();
  if (cr.Contains(TPoint(X, Y)) && Dragging() && CanChangeOrder && Source == this) {
    bool after = false;
    int index = InsertMarkHitTest(X, Y, after);
    // Over empty space, the gap before item 3 is shown as the one after item 2, which places the
    // mark beside the nearer neighbour in reading order.
    if (!after && index > 0 && !GetItemAt(X, Y)) {
      --index;
      after = true;
    }
    // Index -1 hides the mark while the list is scrolling.
    if (AutoScrolling()) index = -1;
    auto* src = dynamic_cast<TControl*>(Source);
    SetInsertMark(index, after, src ? src->GetDragImages() : nullptr);
    Accept = true;
  }
  if (OnDragOver) TZNCustomListView::DragOver(Source, X, Y, State, Accept);
}

void TZNCustomPhotoView::DoEndDrag(TObject* Target, int X, int Y) {
  SetInsertMark(-1, false, nullptr);
  TZNCustomListView::DoEndDrag(Target, X, Y);
}

// Reorders the items when the view is dropped on itself, then raises OnDragDrop. Drops from
// elsewhere, and drops of the whole selection when it covers all items, leave the order alone and
// just raise the event.
void TZNCustomPhotoView::DragDrop(TObject* Source, int X, int Y) {
  if (Source != this) {
    if (OnDragDrop) OnDragDrop(this, Source, X, Y);
    return;
  }
  SetInsertMark(-1, false, nullptr);
  int n = SelCount();
  int count = Items()->Count();
  if (n > 0 && n >= count) {
    if (OnDragDrop) OnDragDrop(this, Source, X, Y);
    return;
  }
  bool after = false;
  int target = InsertMarkHitTest(X, Y, after);
  // From here on target is the place to insert before: a mark after item 4 becomes 5.
  if (after) ++target;
  if (CanChangeOrder) {
    if (n == 1) {
      int c = ItemIndex();
      if (target < 0) target = count;
      // The item leaves its place first: a target behind it moves up by one
      // (a drop just before itself keeps it where it is).
      if (c < target) --target;
      ClearSelection();
      Items()->Move(c, target);
      if (target < 0 || target > count - 1) target = count - 1;
      if (TZNPhotoItem* it = Items()->GetItem(target)) {
        it->MakeVisible(false);
        it->SetSelected(true);
        it->SetFocused(true);
      }
      if (OnOrderChange) OnOrderChange(this);
      Invalidate();
    } else if (n > 1) {
      Items()->BeginUpdate();
      try {
        Items()->MoveSelected(target);
      } catch (...) {
        Items()->EndUpdate();
        throw;
      }
      Items()->EndUpdate();
      // target can be -1 without a hit or equal to count after the last item, so it is clamped
      // before it is used as an index.
      if (TZNPhotoItem* it = Items()->GetItem(std::clamp(target, 0, count - 1))) it->MakeVisible(false);
      if (OnOrderChange) OnOrderChange(this);
    }
  }
  if (OnDragDrop) OnDragDrop(this, Source, X, Y);
}

void TZNCustomPhotoView::Resize() {
  TZNCustomListView::Resize();
  // With automatic arrangement a new width can move items, so the whole window is repainted.
  if (FIconOptions->AutoArrange() && IsWinXP() && HandleAllocated()) Invalidate();
}
