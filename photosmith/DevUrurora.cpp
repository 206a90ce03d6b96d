// The editor's elements: adding, updating, placing, stacking, tiling and
// removing them, and composing them into the working picture.
#include "photosmith/DevUrurora.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "photosmith/PixArtText.h"
#include "photosmith/PixFactory.h"
#include "photosmith/PixFile.h"
#include "photosmith/PixFilter.h"
#include "photosmith/PixTemp.h"
#include "photosmith/PixTemplateStore.h"
#include "platform/rtl/StrUtils.h"

namespace {

// A picture scaled to fit Max (kept when it fits), keeping its aspect ratio.
void Fit(int32_t W, int32_t H, double MaxW, double MaxH, int32_t& OutW, int32_t& OutH) {
  // A picture already inside both limits is never enlarged.
  if (W <= MaxW && H <= MaxH) {
    OutW = W;
    OutH = H;
    return;
  }
  // The tighter side sets the scale for both: 1440x540 into 720x540 gives min(0.5, 1) = 0.5, so
  // 720x270.
  double s = std::min(MaxW / W, MaxH / H);
  // A very thin picture would truncate to zero on its short side, so each side is held at 1 or
  // more.
  OutW = std::max(1, static_cast<int32_t>(W * s));
  OutH = std::max(1, static_cast<int32_t>(H * s));
}

// 0x00BBGGRR as the picture's 0x00RRGGBB pixel value.
uint32_t PixelOf(uint32_t Colorref) {
  // Swaps the outer bytes, keeps the middle one and drops the top one: 0x00123456 becomes
  // 0x00563412.
  return (Colorref & 0xFF) << 16 | (Colorref & 0xFF00) | (Colorref >> 16 & 0xFF);
}

// Filters into a separate picture and swaps it in, so the source stays intact while the filter
// reads it. Whatever the filter leaves in the output replaces the picture, even an empty result;
// RebuildFromSource checks for that at its end.
void RunCode(CPixDib& Picture, int32_t Code, int32_t Param1 = 0, int32_t Param2 = 0) {
  TFactoryCommand c{Code, Param1, Param2, 0, 0};
  CPixDib out;
  RunFilter(out, Picture, c);
  Picture.Swap(out);
}

}  // namespace

CDevUrurora::CDevUrurora() {
  // A name of its own, made exclusively, so that two editors never share it.
  int fd = PixCreateTempFile(u"PFPix", u".bmp", WorkingFile);
  // The descriptor only serves to claim the name. The file itself stays on disk until the
  // destructor unlinks it.
  if (fd >= 0) ::close(fd);
}

CDevUrurora::~CDevUrurora() {
  // Drop handling is tied to the window, so it is revoked while the window still exists.
  DropTarget.Revoke();
  if (IsWindow(Window)) {
    // DestroyWindow sends messages of its own. With the previous procedure back and the user data
    // cleared, they no longer lead to an object that is being torn down.
    if (PreviousWindowProc) SetWindowLongPtrW(Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PreviousWindowProc));
    SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
    DestroyWindow(Window);
  }
  Window = nullptr;
  // Selected is a plain pointer into Elements, which owns the objects, so it is cleared before
  // they are destroyed.
  Selected = nullptr;
  Elements.clear();
  if (Cursor) DestroyCursor(Cursor);
  History.ClearSnapshots();
  if (!WorkingFile.empty()) ::unlink(ToSysPath(WorkingFile).c_str());
}

// Batch, locked and template are not stored as modes of their own: each becomes a flag on top of
// single or composition mode. Code that tests Mode therefore sees the underlying mode and has to
// look at Batch, Locked or TemplateMode for the rest.
void CDevUrurora::SetMode(int32_t AMode) {
  switch (AMode) {
    case PixModeBatch:
      Mode = PixModeSingle;
      Batch = true;
      BackColor = 0xFFFFFFFF;
      break;
    case PixModeLocked:
      Mode = PixModeComposition;
      Locked = true;
      break;
    case PixModeTemplate:
      Mode = PixModeComposition;
      TemplateMode = true;
      break;
    default:
      Mode = AMode;
      break;
  }
}

CPixTemplateStore& CDevUrurora::Templates() {
  // Created on first use, with a reference to this editor.
  if (!TemplateStore) TemplateStore = std::make_unique<CPixTemplateStore>(*this);
  return *TemplateStore;
}

// ---- elements -------------------------------------------------------------------------

CPixElement* CDevUrurora::Element(int32_t Id) const {
  auto it = Elements.find(Id);
  return it == Elements.end() ? nullptr : it->second.get();
}

// A linear search by address. It gives -1 for an element that has not been inserted yet, a state
// the add functions pass through while they prepare a new one.
int32_t CDevUrurora::IdOf(const CPixElement* E) const {
  for (auto& [id, e] : Elements)
    if (e.get() == E) return id;
  return -1;
}

CPixPictureElement* CDevUrurora::BaseElement() const {
  for (auto& [id, e] : Elements)
    if (e->Kind == PixKindBase) return static_cast<CPixPictureElement*>(e.get());
  return nullptr;
}

CPixPictureElement* CDevUrurora::FrameElement() const {
  for (auto& [id, e] : Elements)
    if (e->Kind == PixKindFrame) return static_cast<CPixPictureElement*>(e.get());
  return nullptr;
}

// Takes ownership and returns the id, one above the last in the map: after 1, 2 and 5 comes 6. If
// 5 is removed first, the next id is 3, so ids can be given out again; tile copies name their
// source by id and should be gone before it is.
int32_t CDevUrurora::InsertElement(std::unique_ptr<CPixElement> E) {
  int32_t id = Elements.empty() ? 1 : Elements.rbegin()->first + 1;
  E->LearnGeometry(DisplayX, DisplayY, CanvasWidth, CanvasHeight, DisplayWidth, DisplayHeight);
  Elements.emplace(id, std::move(E));
  return id;
}

// Destroys the element, so the caller's pointer is dead afterwards. An element that is not in the
// map is left alone.
void CDevUrurora::RemoveElement(CPixElement* E) {
  int32_t id = IdOf(E);
  if (id < 0) return;
  if (Selected == E) Selected = nullptr;
  Elements.erase(id);
}

// Has to run before RemoveElement(E), because the copies are found through the id that E still
// holds in the map.
void CDevUrurora::RemoveTileCopies(CPixElement* E) {
  int32_t id = IdOf(E);
  if (id < 0) return;
  for (auto it = Elements.begin(); it != Elements.end();) {
    if (it->second->Group == id) {
      if (Selected == it->second.get()) Selected = nullptr;
      it = Elements.erase(it);
    } else {
      ++it;
    }
  }
}

// Repeats the selected element over the tile area, starting at the origin, with the element itself
// as the first cell. A 100x60 element over 250x100 has columns at 0, 100, 200 and rows at 0, 60:
// six cells, five of them copies. Existing copies are not cleared here; SetPlacement does that
// first.
void CDevUrurora::TileElement() {
  CPixElement* e = Selected;
  if (!e || !e->HasSize()) return;
  int32_t areaW = Layout.TileWidth, areaH = Layout.TileHeight;
  // Without a tile area in the layout, the whole canvas is tiled.
  if (areaW == 0 && areaH == 0) {
    areaW = static_cast<int32_t>(CanvasWidth);
    areaH = static_cast<int32_t>(CanvasHeight);
  }
  e->MoveTo(0, 0);
  const int32_t source = IdOf(e);
  // A tile area can come from a template: the cells are bounded.
  int64_t cells = 0;
  // The steps are the element's own height and width, so a zero extent would never advance; hence
  // the size check at the top. The 64-bit counters keep the last step from overflowing near the
  // 32-bit limit.
  for (int64_t y = 0; y < areaH; y += e->Height)
    for (int64_t x = 0; x < areaW; x += e->Width) {
      if (x == 0 && y == 0) continue;
      // Reaching the limit ends the tiling but keeps the copies made so far.
      if (++cells > kMaxTileCells) return;
      auto copy = std::make_unique<CPixPictureElement>(PixKindPicture);
      copy->Placement = e->Placement;
      // Group ties the copy to its source: RemoveTileCopies and UpdateTileCopies find it by this
      // id, and FullResolutionLayers borrows the source's picture through it.
      copy->Group = source;
      // One below the source, so the copies are drawn before it and lie underneath.
      copy->Priority = e->Priority - 1;
      copy->DisplayPicture.Assign(e->DisplayPicture);
      copy->Width = e->Width;
      copy->Height = e->Height;
      copy->MoveTo(static_cast<int32_t>(x), static_cast<int32_t>(y));
      InsertElement(std::move(copy));
    }
}

void CDevUrurora::UpdateTileCopies(CPixElement& E) {
  const int32_t id = IdOf(&E);
  // An element outside the map has id -1, and elements that are not copies have a negative Group,
  // so the id must be checked as well or unrelated elements could match.
  for (auto& [cid, c] : Elements)
    if (c->Group == id && id >= 0) {
      c->DisplayPicture.Assign(E.DisplayPicture);
      c->Width = E.Width;
      c->Height = E.Height;
      // Each copy keeps its position, so a new size does not space the grid anew; only TileElement
      // does that.
      c->MoveTo(c->X, c->Y);
    }
}

POINT CDevUrurora::SpecialPosition(int32_t Code, int32_t CanvasW, int32_t CanvasH, int32_t W, int32_t H) const {
  // Four zeros ask for the selected element on the current canvas. With nothing selected the
  // answer is the origin.
  if (CanvasW == 0 && CanvasH == 0 && W == 0 && H == 0) {
    if (!Selected) return POINT{0, 0};
    return CPixLayout::SpecialPosition(Code, static_cast<int32_t>(CanvasWidth), static_cast<int32_t>(CanvasHeight),
                                       Selected->Width, Selected->Height);
  }
  return CPixLayout::SpecialPosition(Code, CanvasW, CanvasH, W, H);
}

// One above the highest priority, leaving out the base and starting from 0: priorities -2 and 4
// give 5, while only negative ones give 1. The result is never 0, which the add functions read as
// no priority given.
int32_t CDevUrurora::TopValue() const {
  int32_t top = 0;
  for (auto& [id, e] : Elements)
    if (e->Kind != PixKindBase) top = std::max(top, e->Priority);
  return top + 1;
}

// One below the lowest priority, leaving out the base, whose fixed low value would otherwise drag
// the result down.
int32_t CDevUrurora::BottomValue() const {
  if (Elements.size() < 2) return 1;
  bool any = false;
  int32_t low = 0;
  for (auto& [id, e] : Elements)
    if (e->Kind != PixKindBase) {
      // The first element sets the minimum outright; starting from 0 would hide a lowest priority
      // above zero.
      low = any ? std::min(low, e->Priority) : e->Priority;
      any = true;
    }
  if (!any) return 1;
  // Steps over 0, which stands for no priority given: a lowest of 1 yields -1, a lowest of 5
  // yields 4.
  return low == 1 ? -1 : low - 1;
}

// Outside batch mode this is the base element's own display picture, so writing through the
// reference changes the base, and the reference ends with that element.
CPixDib& CDevUrurora::BackupPicture() {
  if (Batch) return OwnBackup;
  if (CPixPictureElement* b = BaseElement()) return b->DisplayPicture;
  return OwnBackup;
}

// Pulls an element that has all but left the canvas back to a tenth of the canvas inside the edge.
// On a canvas 500 wide, a 100 wide element at X 600 goes to 450, and one at -200 goes to -50,
// leaving 50 pixels showing either way.
void CDevUrurora::KeepInReach(int32_t& X, int32_t& Y, int32_t W, int32_t H) const {
  const int32_t cw = static_cast<int32_t>(CanvasWidth), ch = static_cast<int32_t>(CanvasHeight);
  if (X > CanvasWidth - 5) X = cw - static_cast<int32_t>(0.1 * CanvasWidth);
  if (X < 5 - W) X = static_cast<int32_t>(0.1 * CanvasWidth) - W;
  if (Y > CanvasHeight - 5) Y = ch - static_cast<int32_t>(0.1 * CanvasHeight);
  if (Y < 5 - H) Y = static_cast<int32_t>(0.1 * CanvasHeight) - H;
}

void CDevUrurora::ClearEditor() {
  Selected = nullptr;
  Elements.clear();
  WorkingPicture.Free();
  if (Batch) OwnBackup.Free();
  if (Cursor) DestroyCursor(Cursor);
  // Cleared because the destructor would otherwise destroy the same cursor again.
  Cursor = nullptr;
  Modified = false;
}

// Tells the host which element is selected, in template mode only. The notices carry addresses
// inside the element, which are good only as long as it lives.
void CDevUrurora::NotifySelection() {
  if (!TemplateMode) return;
  CPixElement* s = Selected;
  if (!s) {
    PixNotify(3025, 0, 0);
    return;
  }
  auto placement = reinterpret_cast<intptr_t>(&s->Placement);
  switch (s->Kind) {
    case PixKindText: {
      auto* t = static_cast<CPixTextElement*>(s);
      // The stacking value in use is the element's own, so it is copied into the record before the
      // record is shown.
      t->Record.Priority = t->Priority;
      PixNotify(2026, reinterpret_cast<intptr_t>(&t->Record), placement);
      break;
    }
    case PixKindPicture:
    case PixKindBase: {
      auto* p = static_cast<CPixPictureElement*>(s);
      // Record() builds a fresh value; keeping it in the element gives the notice an address that
      // outlasts this call.
      p->NoticeRecord = p->Record();
      PixNotify(2027, reinterpret_cast<intptr_t>(&p->NoticeRecord), placement);
      break;
    }
    case PixKindSeal: PixNotify(2028, 0, placement); break;
    case PixKindStamp: PixNotify(2029, 0, placement); break;
    default: break;
  }
}

// ---- layout ----------------------------------------------------------------------------

void CDevUrurora::LayoutCanvas() {
  // Until both the picture and the view have a size there is nothing to lay out, and the ratios
  // below would divide by zero.
  if (CanvasWidth <= 0 || CanvasHeight <= 0 || ViewWidth <= 0 || ViewHeight <= 0) return;
  if (CanvasWidth <= ViewWidth && CanvasHeight <= ViewHeight) {
    DisplayWidth = CanvasWidth;
    DisplayHeight = CanvasHeight;
    DisplayX = static_cast<int32_t>((ViewWidth - DisplayWidth) / 2);
    DisplayY = static_cast<int32_t>((ViewHeight - DisplayHeight) / 2);
  } else {
    // The side that runs out first fills the view and the other is centred. In an 800x600 view, a
    // 1600x800 canvas (ratio 2) shows as 800x400 at Y 100, and a 600x1200 canvas (ratio 0.5) shows
    // as 300x600 at X 250.
    const float ratio = CanvasWidth / CanvasHeight;
    if (ratio <= ViewWidth / ViewHeight) {
      DisplayHeight = ViewHeight;
      DisplayWidth = ViewHeight * ratio;
      DisplayX = static_cast<int32_t>((ViewWidth - DisplayWidth) / 2);
      DisplayY = 0;
    } else {
      DisplayWidth = ViewWidth;
      DisplayHeight = ViewWidth / ratio;
      DisplayX = 0;
      DisplayY = static_cast<int32_t>((ViewHeight - DisplayHeight) / 2);
    }
  }
  // Elements hold their own copy of the geometry, so a new layout has to be handed to each of
  // them.
  for (auto& [id, e] : Elements)
    e->LearnGeometry(DisplayX, DisplayY, CanvasWidth, CanvasHeight, DisplayWidth, DisplayHeight);
  ScreenPicture.Create(std::max(1, static_cast<int32_t>(DisplayWidth)), std::max(1, static_cast<int32_t>(DisplayHeight)),
                       32);
}

// CanvasWidth and CanvasHeight are copies of the working picture's size, so this has to follow a
// change of that size made elsewhere.
void CDevUrurora::AfterSizeChange() {
  CanvasWidth = static_cast<float>(WorkingPicture.Width());
  CanvasHeight = static_cast<float>(WorkingPicture.Height());
  LayoutCanvas();
}

// ---- the base picture and pictures ------------------------------------------------------

bool CDevUrurora::SetupBasePicture(CPixPictureElement& E, const WideString& Path) {
  // Decoding into a local picture leaves E as it was when the file cannot be read.
  CPixDib loaded;
  if (!loaded.Load32(Path)) return false;
  return SetupBasePicture(E, loaded, Path);
}

// Takes the pixels by swapping, so Loaded comes back holding what E showed before. The working
// picture, and with it the canvas, then gets its size in one of three ways: the photo's own in
// batch mode, the background's in template mode, otherwise the photo's or a fitted one.
bool CDevUrurora::SetupBasePicture(CPixPictureElement& E, CPixDib& Loaded, const WideString& Path) {
  E.DisplayPicture.Swap(Loaded);
  E.DisplayPicture.SetPath(Path);
  const int32_t w = E.DisplayPicture.Width(), h = E.DisplayPicture.Height();
  // The unscaled photo is kept for FullResolutionLayers, which takes the output size from it.
  if (Mode == PixModeComposition) E.BasePicture.Assign(E.DisplayPicture);
  if (Batch) {
    // In batch mode the pixels are kept in OwnBackup, which BackupPicture then returns; the
    // working picture only gets its size here.
    OwnBackup.Assign(E.DisplayPicture);
    WorkingPicture.Free();
    WorkingPicture.Create(w, h, 32);
    E.Width = w;
    E.Height = h;
    E.MoveTo(0, 0);
  } else if (TemplateMode && Background && Background->Width > 0 && Background->Height > 0) {
    CPixDib canvas;
    if (!canvas.Create(Background->Width, Background->Height, 32)) return false;
    CPixDib::Resample(E.DisplayPicture, canvas, 1);
    // A fill replaces the photo just resampled, so only the canvas size and the colour remain. The
    // top byte is set to full alpha because PixelOf leaves it at zero.
    if (Background->IsTrans == 1 || Background->IsFillClr == 1) canvas.Fill(0xFF000000u | PixelOf(Background->FillClr));
    E.DisplayPicture.Swap(canvas);
    E.BasePicture.Assign(E.DisplayPicture);
    WorkingPicture.Assign(E.DisplayPicture);
    E.MoveTo(0, 0);
    E.Width = Background->Width;
    E.Height = Background->Height;
    E.MoveTo(0, 0);
  } else {
    int32_t cw = w, ch = h;
    if (Mode == PixModePreview && ViewWidth > 0 && ViewHeight > 0) Fit(w, h, ViewWidth, ViewHeight, cw, ch);
    // Composition works on a canvas of at most 720x540. A 1440x1080 photo gets a 720x540 canvas,
    // and the base element is then inset by 2 on each side: 716x536 at (2, 2).
    if (Mode == PixModeComposition) Fit(w, h, 720, 540, cw, ch);
    if (!WorkingPicture.Create(cw, ch, 32)) return false;
    if (cw == w && ch == h)
      WorkingPicture.Assign(E.DisplayPicture);
    else
      CPixDib::Resample(E.DisplayPicture, WorkingPicture, 1);
    if (Mode == PixModeComposition) {
      E.MoveTo(2, 2);
      E.SetSize(cw - 4, ch - 4);
    } else {
      E.Width = w;
      E.Height = h;
      E.MoveTo(0, 0);
    }
  }
  CanvasWidth = static_cast<float>(WorkingPicture.Width());
  CanvasHeight = static_cast<float>(WorkingPicture.Height());
  LayoutCanvas();
  return true;
}

// Looks in the frame's own folder for its name with m_ in front. Frame.Path must be set before the
// call.
bool CDevUrurora::LoadFrameMask(CPixPictureElement& Frame) {
  WideString path = RecordText(Frame.Path, 260);
  WideString mask = PixFolderOf(path) + u"m_" + PixNameOf(path);
  // Freed first, so a frame without a mask file does not keep an earlier mask.
  Frame.Mask.Free();
  return PixIsFile(mask) && Frame.Mask.Load32(mask);
}

// Turns the mask into the frame's alpha: the first byte of each mask pixel becomes the alpha of
// the frame pixel, so 128 keeps the colour at about half strength.
void CDevUrurora::ApplyFrameMask(CPixPictureElement& Frame, int32_t W, int32_t H) {
  if (Frame.Mask.Empty() || Frame.DisplayPicture.Empty()) return;
  CPixDib scaled;
  if (!scaled.Create(W, H, 32)) return;
  CPixDib::Resample(Frame.Mask, scaled, 1);
  CPixDib& d = Frame.DisplayPicture;
  // The requested size and the display picture can differ, so the loop stays within the smaller of
  // the two.
  const int32_t rows = std::min(H, d.Height()), cols = std::min(W, d.Width());
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* m = scaled.Row(y);
    uint8_t* p = d.Row(y);
    for (int32_t x = 0; x < cols; ++x, m += 4, p += 4) {
      // Where the mask is zero the colour is cleared too, not just the alpha.
      if (m[0] == 0)
        p[0] = p[1] = p[2] = p[3] = 0;
      else
        p[3] = m[0];
    }
  }
  Modified = true;
}

// Adds a base, frame or picture from a file. It gives 0 when the file is missing, does not decode,
// is of another kind or has no base to lie on, and 1 once the element is in place.
int32_t CDevUrurora::AddPicture(const TPictureRecordEx& Record, int32_t IsNew) {
  const WideString path = RecordText(Record.Path, 260);
  if (!PixIsFile(path)) return 0;
  if (Record.PixType == PixKindBase) {
    // The picture must decode before anything is cleared.
    CPixDib loaded;
    if (!loaded.Load32(path)) return 0;
    if (BaseElement()) ClearEditor();
    auto e = std::make_unique<CPixPictureElement>(PixKindBase);
    // Far below the values BottomValue hands out in ordinary use, so the base is drawn first.
    e->Priority = -99999;
    PixSetRecordText(e->Path, 260, path);
    e->PixValue = Record.PixValue;
    // The plain pointer is taken before the move, which leaves e empty.
    CPixPictureElement* base = e.get();
    InsertElement(std::move(e));
    // Only the first base sets the source path; later ones leave it as it is.
    if (SourcePath.empty()) SourcePath = path.substr(0, 259);
    if (!SetupBasePicture(*base, loaded, path)) {
      // A base whose canvas could not be made is taken out again, so BaseElement does not find a
      // half-prepared one.
      RemoveElement(base);
      return 0;
    }
    if (TemplateMode) Selected = nullptr;
    if (LiveRedraw) Compose();
    return 1;
  }
  if (Record.PixType != PixKindFrame && Record.PixType != PixKindPicture) return 0;
  if (WorkingPicture.Empty() || !BaseElement()) return 0;
  CPixDib loaded;
  if (!loaded.Load32(path)) return 0;

  int32_t priority = Record.Priority;
  // With IsNew 0 the picture replaces the selected element and takes over its priority, so it
  // stays at the same height in the stack. The new file has already been decoded, so a bad one
  // leaves the old element in place.
  if (IsNew == 0 && Record.PixType == PixKindPicture && Selected) {
    CPixElement* old = Selected;
    priority = old->Priority;
    RemoveTileCopies(old);
    RemoveElement(old);
  }
  auto e = std::make_unique<CPixPictureElement>(Record.PixType);
  CPixPictureElement* el = e.get();
  // InsertElement does this as well, but the element is moved and sized before it is inserted.
  el->LearnGeometry(DisplayX, DisplayY, CanvasWidth, CanvasHeight, DisplayWidth, DisplayHeight);
  Modified = true;
  if (Record.PosX > 0 || Record.PosY > 0) el->MoveTo(Record.PosX, Record.PosY);
  PixSetRecordText(el->Path, 260, path);
  el->PixValue = Record.PixValue;
  el->DisplayPicture.Swap(loaded);
  el->Width = el->DisplayPicture.Width();
  el->Height = el->DisplayPicture.Height();
  el->BasePicture.Assign(el->DisplayPicture);
  if (Record.PixType == PixKindFrame) {
    // There is one frame at a time. The new one is not in the map yet, so the search can only find
    // the old one.
    if (CPixPictureElement* old = FrameElement()) RemoveElement(old);
    el->MoveTo(0, 0);
    el->SetSize(WorkingPicture.Width(), WorkingPicture.Height());
    // The mask is scaled to the size just set, so this has to follow SetSize.
    if (LoadFrameMask(*el)) ApplyFrameMask(*el, el->Width, el->Height);
  } else {
    // Template mode keeps the untouched picture from the start; otherwise EnsureSource makes it
    // when a turn or an effect first needs it.
    if (TemplateMode) el->SourcePicture.Assign(el->BasePicture);
    // Without a usable size in the record, the picture is held to a third of the canvas each way.
    // On a 720x540 canvas that is 240x180, so a 960x360 picture is scaled by 0.25 to 240x90.
    if (Record.Width < 1 || Record.Height < 1) {
      const double maxW = 0.33333334f * CanvasWidth, maxH = 0.33333334f * CanvasHeight;
      int32_t w = el->Width, h = el->Height;
      if (w > maxW || h > maxH) {
        double s = std::min(maxW / w, maxH / h);
        w = static_cast<int32_t>(w * s);
        h = static_cast<int32_t>(h * s);
      }
      el->SetSize(w, h);
    } else {
      el->SetSize(Record.Width, Record.Height);
    }
    PixNotify(2025, 0, 0);
  }
  // Worked out before the insertion, so the new element does not count itself.
  el->Priority = priority != 0 ? priority : TopValue();
  InsertElement(std::move(e));
  if (Record.PixType == PixKindPicture) {
    Selected = el;
    SelectedX = el->X;
    SelectedY = el->Y;
    SelectedWidth = el->Width;
    SelectedHeight = el->Height;
  }
  if (!LiveRedraw) return 1;
  if (Record.PixType == PixKindPicture) {
    el->NoticeRecord = el->Record();
    PixNotify(2027, reinterpret_cast<intptr_t>(&el->NoticeRecord), reinterpret_cast<intptr_t>(&el->Placement));
  }
  const int32_t opacity = el->Placement.TRANSVAL;
  // Fades the element in by composing at rising shares of its own opacity: 80 gives 0, 20, 40, 60,
  // 80. The last step is the full value again.
  for (int32_t t : {0, 25, 50, 75, 100}) {
    el->Placement.TRANSVAL = t * opacity / 100;
    Compose();
  }
  el->Placement.TRANSVAL = opacity;
  Paint();
  return 1;
}

// ---- text, seals and stamps ------------------------------------------------------------

void CDevUrurora::FinishRenderedChange(CPixElement& E, bool IsNew) {
  // Locked mode overrides the record's position. Text of 100x40 on a 300x200 display goes to (94,
  // 76), centred and then shifted by 6 and 4.
  if (Locked) {
    switch (E.Kind) {
      case PixKindText:
        E.MoveTo(static_cast<int32_t>((DisplayWidth - E.Width) / 2 - 6), static_cast<int32_t>((DisplayHeight - E.Height) / 2 - 4));
        break;
      case PixKindSeal:
        if (static_cast<CPixSealElement&>(E).IsRound)
          E.MoveTo(2, 2);
        else
          E.MoveTo(static_cast<int32_t>((DisplayWidth - E.Width) / 2 - 6), static_cast<int32_t>((DisplayHeight - E.Height) / 2 - 4));
        break;
      case PixKindStamp: E.MoveTo(10, 2); break;
      default: break;
    }
  }
  // Without live redraw only the placement above takes effect; the caller gets no notices and no
  // new composition.
  if (!LiveRedraw) return;
  if (Selected) {
    SelectedX = Selected->X;
    SelectedY = Selected->Y;
    SelectedWidth = Selected->Width;
    SelectedHeight = Selected->Height;
  }
  Modified = true;
  if (E.Kind == PixKindText) {
    if (IsNew) {
      PixNotify(2025, 0, 0);
      if (TemplateMode) {
        auto& t = static_cast<CPixTextElement&>(E);
        t.Record.Priority = t.Priority;
        PixNotify(2026, reinterpret_cast<intptr_t>(&t.Record), reinterpret_cast<intptr_t>(&t.Placement));
      }
    }
  } else {
    if (IsNew && TemplateMode)
      PixNotify(E.Kind == PixKindSeal ? 2028 : 2029, 0, reinterpret_cast<intptr_t>(&E.Placement));
    PixNotify(2025, 0, 0);
  }
  Compose();
}

// Rendering yields a picture without turns or flips, so it becomes the new source and the
// placement is applied to it again.
void CDevUrurora::ReapplyTransforms(CPixElement& E) {
  E.SourcePicture.Assign(E.DisplayPicture);
  TPixProgressProc progress = PixProgressTarget();
  // The filters run silently here; the progress target is put back once the rebuild is done.
  SetPixProgress(nullptr);
  RebuildFromSource(E);
  SetPixProgress(progress);
  UpdateTileCopies(E);
}

int32_t CDevUrurora::UpdateRendered(CPixElement& E, int32_t PosX, int32_t PosY, bool Seal) {
  E.Render();
  E.RefreshBase();
  // A seal or stamp goes exactly where the record says, even to 0, 0. For text, a position with no
  // positive coordinate means stay where it is.
  if (Seal) {
    E.MoveTo(PosX, PosY);
  } else if (PosX > 0 || PosY > 0) {
    E.MoveTo(PosX, PosY);
  }
  return 1;
}

// IsNew 1 creates a text element; other values change the selected one. The result is 1 even when
// the record is of another kind or the selection is not text.
int32_t CDevUrurora::SetText(const TTextRecord& Record, int32_t IsNew) {
  if (IsNew == 1) {
    if (Record.PixType != PixKindText) return 1;
    auto e = std::make_unique<CPixTextElement>();
    CPixTextElement* t = e.get();
    t->Record = Record;
    t->LearnGeometry(DisplayX, DisplayY, CanvasWidth, CanvasHeight, DisplayWidth, DisplayHeight);
    Selected = t;
    if (Record.PosX > 0 || Record.PosY > 0) t->MoveTo(Record.PosX, Record.PosY);
    t->Render();
    t->RefreshBase();
    t->Priority = Record.Priority != 0 ? Record.Priority : TopValue();
    InsertElement(std::move(e));
    FinishRenderedChange(*t, true);
    return 1;
  }
  // The cast also gives null when nothing is selected.
  auto* t = dynamic_cast<CPixTextElement*>(Selected);
  if (!t) return 1;
  t->Record = Record;
  UpdateRendered(*t, Record.PosX, Record.PosY, false);
  int32_t x = t->X, y = t->Y;
  KeepInReach(x, y, t->Width, t->Height);
  t->MoveTo(x, y);
  if (TemplateMode) ReapplyTransforms(*t);
  FinishRenderedChange(*t, false);
  return 1;
}

// Shared by both seal kinds and the stamp. The element is rendered, placed and sized before it is
// inserted, and is already the selection by then.
int32_t CDevUrurora::AddSealOrStamp(std::unique_ptr<CPixElement> E, int32_t RecordPriority, bool RectSeal, int32_t PosX,
                                    int32_t PosY, int32_t W, int32_t H) {
  CPixElement* el = E.get();
  el->LearnGeometry(DisplayX, DisplayY, CanvasWidth, CanvasHeight, DisplayWidth, DisplayHeight);
  Selected = el;
  el->Render();
  el->RefreshBase();
  // A rectangular seal accepts only priorities from 1 up, the others anything but 0: with -3 a
  // rectangular seal goes on top, while a round seal or a stamp keeps -3.
  el->Priority = (RectSeal ? RecordPriority >= 1 : RecordPriority != 0) ? RecordPriority : TopValue();
  el->MoveTo(PosX, PosY);
  if (W > 0 && H > 0) el->SetSize(W, H);
  InsertElement(std::move(E));
  FinishRenderedChange(*el, true);
  return 1;
}

void CDevUrurora::RemoveSeals() {
  for (auto it = Elements.begin(); it != Elements.end();) {
    if (it->second->Kind == PixKindSeal) {
      if (Selected == it->second.get()) Selected = nullptr;
      it = Elements.erase(it);
    } else {
      ++it;
    }
  }
}

// The size is set before the position is checked, because KeepInReach needs the final width and
// height.
int32_t CDevUrurora::UpdateSelected(CPixElement& E, int32_t PosX, int32_t PosY, int32_t W, int32_t H) {
  UpdateRendered(E, PosX, PosY, true);
  if (W > 0 && H > 0) E.SetSize(W, H);
  int32_t x = E.X, y = E.Y;
  KeepInReach(x, y, E.Width, E.Height);
  E.MoveTo(x, y);
  if (TemplateMode) ReapplyTransforms(E);
  FinishRenderedChange(E, false);
  return 1;
}

int32_t CDevUrurora::SetRectSeal(const TRectSealRecord& Record, int32_t IsNew) {
  if (IsNew == 1) {
    // In locked mode a new seal, of either shape, takes the place of those already there.
    if (Locked) RemoveSeals();
    auto e = std::make_unique<CPixSealElement>(0);
    e->Rect = Record;
    return AddSealOrStamp(std::move(e), Record.Priority, true, Record.PosX, Record.PosY, Record.Width, Record.Height);
  }
  auto* s = dynamic_cast<CPixSealElement*>(Selected);
  // A rectangular record is not applied to a round seal; the call then changes nothing and still
  // gives 1.
  if (!s || s->IsRound) return 1;
  s->Rect = Record;
  return UpdateSelected(*s, Record.PosX, Record.PosY, Record.Width, Record.Height);
}

int32_t CDevUrurora::SetRoundSeal(const TRoundSealRecord& Record, int32_t IsNew) {
  if (IsNew == 1) {
    if (Locked) RemoveSeals();
    auto e = std::make_unique<CPixSealElement>(1);
    e->Round = Record;
    return AddSealOrStamp(std::move(e), Record.Priority, false, Record.PosX, Record.PosY, Record.Width, Record.Height);
  }
  auto* s = dynamic_cast<CPixSealElement*>(Selected);
  if (!s || !s->IsRound) return 1;
  s->Round = Record;
  return UpdateSelected(*s, Record.PosX, Record.PosY, Record.Width, Record.Height);
}

int32_t CDevUrurora::SetEmailStamp(const TEmailStampRecord& Record, int32_t IsNew) {
  if (IsNew == 1) {
    auto e = std::make_unique<CPixStampElement>();
    e->Record = Record;
    return AddSealOrStamp(std::move(e), Record.Priority, false, Record.PosX, Record.PosY, Record.Width, Record.Height);
  }
  auto* s = dynamic_cast<CPixStampElement*>(Selected);
  if (!s) return 1;
  s->Record = Record;
  return UpdateSelected(*s, Record.PosX, Record.PosY, Record.Width, Record.Height);
}

// ---- removal, placement, effects ---------------------------------------------------------

int32_t CDevUrurora::DeleteElement(int32_t Kind) {
  CPixElement* victim = nullptr;
  if (Kind == PixKindFrame) {
    victim = FrameElement();
  } else if (Kind >= PixKindPicture && Kind <= PixKindStamp) {
    if (!Selected || Selected->Kind != Kind) return 0;
    victim = Selected;
  }
  if (!victim) return 1;
  // Noted now, because RemoveElement clears Selected.
  const bool wasSelected = victim == Selected;
  if (TemplateMode) RemoveTileCopies(victim);
  RemoveElement(victim);
  // The selection passes to the first remaining element of the same kind, or else to the last one
  // in the map unless that is the base or the frame.
  if (wasSelected) {
    CPixElement* next = nullptr;
    for (auto& [id, e] : Elements)
      if (e->Kind == Kind) {
        next = e.get();
        break;
      }
    if (!next && !Elements.empty()) {
      CPixElement* last = Elements.rbegin()->second.get();
      if (last->Kind != PixKindBase && last->Kind != PixKindFrame) next = last;
    }
    Selected = next;
  }
  PixNotify(2025, 0, 0);
  NotifySelection();
  Compose();
  Modified = true;
  return 1;
}

// The element's box without its rotation, centred in the rotated one. With a 100x50 source, a
// 50x100 rotated picture and the element 100x200 at the origin, the scale is 2 each way, so the
// plain box is 200x100 from (-50, 50) to (150, 150).
RECT CDevUrurora::PlainBox(const CPixElement& E) const {
  RECT r{E.X, E.Y, E.X + E.Width, E.Y + E.Height};
  if (E.Placement.ANGLE <= 0 || E.SourcePicture.Empty() || E.BasePicture.Empty()) return r;
  const double sx = double(E.Width) / E.BasePicture.Width(), sy = double(E.Height) / E.BasePicture.Height();
  const int32_t w = static_cast<int32_t>(std::lround(E.SourcePicture.Width() * sx));
  const int32_t h = static_cast<int32_t>(std::lround(E.SourcePicture.Height() * sy));
  r.left = E.X + (E.Width - w) / 2;
  r.top = E.Y + (E.Height - h) / 2;
  r.right = r.left + w;
  r.bottom = r.top + h;
  return r;
}

// Starts from the untouched source each time, so repeated turns and effects do not pile up. The
// order is filter, brightness, contrast, rotation, flips; changing it changes the picture.
void CDevUrurora::RebuildFromSource(CPixElement& E) {
  if (E.SourcePicture.Empty()) return;
  CPixDib p;
  p.Assign(E.SourcePicture);
  if (E.Kind == PixKindPicture) {
    auto& pe = static_cast<CPixPictureElement&>(E);
    switch (pe.Filter) {
      case 1: RunCode(p, 19023, 3); break;
      case 2: RunCode(p, 19024, 3); break;
      case 3: RunCode(p, 19010); break;
      case 4: RunCode(p, 19001); break;
      default: break;
    }
    // Both 0 and 100 mean unchanged.
    if (pe.Bright > 0 && pe.Bright != 100) RunCode(p, 19018, pe.Bright, 7);
    if (pe.Contrast > 0 && pe.Contrast != 100) RunCode(p, 19019, pe.Contrast, 7);
  }
  if (E.Placement.ANGLE > 0) CPixDib::RotateAny(p, p, E.Placement.ANGLE);
  if (E.Placement.IsUpDown == 1) RunCode(p, 19008);
  if (E.Placement.IsLeftRight == 1) RunCode(p, 19009);
  // When a step yields nothing, the element keeps the picture it had.
  if (p.Empty()) return;
  // The element keeps its scale; the rotated box stays centred on it.
  double sx = 1, sy = 1;
  // Scale is the present size over the old base picture, so this must come before the swap below.
  // An element 50x50 at (10, 10) with a 100x100 base has scale 0.5; a new 140x140 picture becomes
  // 70x70 at (0, 0), with the centre still at (35, 35).
  if (!E.BasePicture.Empty() && E.HasSize()) {
    sx = double(E.Width) / E.BasePicture.Width();
    sy = double(E.Height) / E.BasePicture.Height();
  }
  const int32_t w = std::max<int32_t>(1, static_cast<int32_t>(std::lround(p.Width() * sx)));
  const int32_t h = std::max<int32_t>(1, static_cast<int32_t>(std::lround(p.Height() * sy)));
  const int32_t cx = E.X + E.Width / 2, cy = E.Y + E.Height / 2;
  E.BasePicture.Swap(p);
  E.MoveTo(cx - w / 2, cy - h / 2);
  E.SetSize(w, h);
}

namespace {

// The element's source: its picture before effects, rotation and flips.
void EnsureSource(CPixElement& E) {
  // An existing source is kept, since the base picture may by then carry turns and effects.
  if (!E.SourcePicture.Empty() || E.BasePicture.Empty()) return;
  E.SourcePicture.Assign(E.BasePicture);
  // The base picture already has the current flips in it; running the same flip again takes them
  // out, and RebuildFromSource puts them back.
  if (E.Placement.IsUpDown == 1) RunCode(E.SourcePicture, 19008);
  if (E.Placement.IsLeftRight == 1) RunCode(E.SourcePicture, 19009);
}

}  // namespace

int32_t CDevUrurora::SetPlacement(const TPlacementRecord& P) {
  CPixElement* e = Selected;
  if (!e) return 0;
  const TPlacementRecord old = e->Placement;
  const bool turned = P.ANGLE != old.ANGLE;
  // Has to happen while the element still holds its old placement, because the flips to undo are
  // the old ones.
  if (turned) EnsureSource(*e);
  e->Placement = P;
  // The rebuild applies the flips from the new placement too, so the flip-only branch must not run
  // as well.
  if (turned && !e->SourcePicture.Empty()) {
    RebuildFromSource(*e);
    UpdateTileCopies(*e);
  } else if (P.IsUpDown != old.IsUpDown || P.IsLeftRight != old.IsLeftRight) {
    // A changed flag in either direction takes one more flip of the picture as it stands.
    if (P.IsUpDown != old.IsUpDown) RunCode(e->BasePicture, 19008);
    if (P.IsLeftRight != old.IsLeftRight) RunCode(e->BasePicture, 19009);
    e->RefreshDisplay();
    UpdateTileCopies(*e);
  }
  // Tiling starts afresh on each call, because size or look may have changed. TileElement works on
  // the selection, which is this element.
  if (P.PosType == 1) {
    RemoveTileCopies(e);
    e->MoveTo(0, 0);
    // For the other two kinds of position the element moves only if the record's position changed,
    // so sending the same record again leaves it where it stands.
    TileElement();
  } else if (P.PosType == 0 && (old.PosType != 0 || P.PosX != old.PosX || P.PosY != old.PosY)) {
    RemoveTileCopies(e);
    e->MoveTo(P.PosX, P.PosY);
  } else if (P.PosType == 2 && (old.PosType != 2 || P.SpecialPos != old.SpecialPos)) {
    RemoveTileCopies(e);
    POINT at = SpecialPosition(P.SpecialPos, static_cast<int32_t>(CanvasWidth), static_cast<int32_t>(CanvasHeight), e->Width,
                               e->Height);
    e->MoveTo(at.x, at.y);
  }
  Modified = true;
  if (LiveRedraw) Compose();
  return 1;
}

int32_t CDevUrurora::SetEffect(const TPictureEffect& Effect) {
  auto* e = dynamic_cast<CPixPictureElement*>(Selected);
  if (!e || e->Kind != PixKindPicture) return 0;
  // The source is secured before the first effect alters the base picture; the new values are then
  // applied to it together.
  EnsureSource(*e);
  e->Bright = Effect.Bright;
  e->Contrast = Effect.Contrast;
  e->Filter = Effect.Filter;
  RebuildFromSource(*e);
  UpdateTileCopies(*e);
  Modified = true;
  if (LiveRedraw) Compose();
  return 1;
}

int32_t CDevUrurora::SetBackground(const TBackgroundInfo& Info) {
  if (!Background) Background = std::make_unique<TBackgroundInfo>();
  *Background = Info;
  // The fill colour counts only with a fill asked for and no transparency; otherwise it is white,
  // which SetupBasePicture and Compose then use.
  if (Background->IsFillClr == 0 || Background->IsTrans != 0) Background->FillClr = 0xFFFFFF;
  return 1;
}

// ---- composing ----------------------------------------------------------------------------

namespace {

using TEntry = TPixLayer;

// An exchange sort: each position in turn takes every later entry of a
// strictly smaller priority.
void SortEntries(std::vector<TEntry>& Entries) {
  // Not a stable sort: priorities A2, B2, C1 end as C1, B2, A2, because C changes places with A. A
  // stable sort would draw A before B and so change how elements of equal priority overlap.
  for (size_t i = 0; i < Entries.size(); ++i)
    for (size_t j = i + 1; j < Entries.size(); ++j)
      if (Entries[j].Priority < Entries[i].Priority) std::swap(Entries[i], Entries[j]);
}

// Draws from the lowest priority up, later layers over earlier ones. Layers without a picture are
// passed over, which FullResolutionLayers relies on.
void ComposeEntries(CPixDib& Target, std::vector<TEntry>& Entries) {
  SortEntries(Entries);
  for (const TEntry& e : Entries)
    if (e.Picture && !e.Picture->Empty())
      CPixDib::Blend(Target, *e.Picture, e.X, e.Y, -1, -1, 0, 0, e.Opacity, e.UseKey, e.Key);
}

}  // namespace

// Builds the working picture anew from the elements each time, so anything drawn straight into it
// is lost in composition mode. The other modes only repaint.
void CDevUrurora::Compose() {
  if (Mode != PixModeComposition) {
    Paint();
    return;
  }
  const int32_t cw = static_cast<int32_t>(CanvasWidth), ch = static_cast<int32_t>(CanvasHeight);
  if (cw <= 0 || ch <= 0 || !WorkingPicture.Create(cw, ch, 32)) return;
  WorkingPicture.Fill(TemplateMode && Background ? PixelOf(Background->FillClr) : 0x00FFFFFF);
  std::vector<TEntry> entries;
  // A base on its own is drawn at full opacity and without a key colour, whatever its placement
  // says.
  if (Elements.size() == 1 && Elements.begin()->second->Kind == PixKindBase) {
    const CPixElement& b = *Elements.begin()->second;
    entries.push_back({&b.DisplayPicture, b.X, b.Y, b.Priority, 100, 0, 0});
  } else {
    for (auto& [id, e] : Elements)
      entries.push_back({&e->DisplayPicture, e->X, e->Y, e->Priority, e->Placement.TRANSVAL, e->Placement.ISTRANSCLR,
                         e->Placement.TRANSClr});
  }
  ComposeEntries(WorkingPicture, entries);
  Paint();
}

bool CDevUrurora::RenderFullResolution(CPixDib& Out) {
  // The layers point into this store, so it has to live until they have been composed.
  std::map<int32_t, CPixDib> store;
  std::vector<TPixLayer> layers;
  int32_t fw = 0, fh = 0;
  if (!FullResolutionLayers(store, layers, fw, fh)) return false;
  if (!Out.Create(fw, fh, 32)) return false;
  Out.Fill(TemplateMode && Background ? PixelOf(Background->FillClr) : 0x00FFFFFF);
  ComposeEntries(Out, layers);
  return true;
}

// Lists the layers at the size of the original photo rather than the canvas. Their pictures point
// into the elements or into scaled, so both must stay unchanged while the list is used.
bool CDevUrurora::FullResolutionLayers(std::map<int32_t, CPixDib>& scaled, std::vector<TPixLayer>& entries, int32_t& fw,
                                       int32_t& fh) {
  CPixPictureElement* base = BaseElement();
  if (Mode != PixModeComposition || !base || base->BasePicture.Empty() || CanvasWidth <= 0 || CanvasHeight <= 0)
    return false;
  fw = base->BasePicture.Width();
  fh = base->BasePicture.Height();
  // With a photo 2160 wide on a canvas of 720 the factor is 3, so an element 50 wide at X 100
  // becomes 150 wide at 300.
  const double fx = fw / double(CanvasWidth), fy = fh / double(CanvasHeight);
  // Each element's picture at its full-resolution size; tile copies show
  // their source's.
  auto pictureOf = [&](int32_t Id, CPixElement& E, int32_t W, int32_t H) -> const CPixDib* {
    // Outside template mode text is drawn again with a larger font instead of being stretched,
    // which keeps its edges sharp. If that yields nothing, the stored picture below is used.
    if (E.Kind == PixKindText && !TemplateMode) {
      auto& t = static_cast<CPixTextElement&>(E);
      TTextRecord r = t.Record;
      ScaleTextFont(r, E.Width, E.Height, W, H);
      CPixDib text;
      RenderText(text, r);
      if (!text.Empty()) {
        CPixDib& out = scaled[Id];
        if (text.Width() == W && text.Height() == H) {
          out.Swap(text);
        } else if (out.Create(W, H, 32)) {
          CPixDib::Resample(text, out, 1);
        }
        return &out;
      }
    }
    const CPixDib& src = E.BasePicture.Empty() ? E.DisplayPicture : E.BasePicture;
    // A picture of the right size is used directly, without a copy. A frame is copied regardless,
    // because the mask is written into the pixels below.
    if (src.Width() == W && src.Height() == H && E.Kind != PixKindFrame) return &src;
    CPixDib& out = scaled[Id];
    if (!out.Create(W, H, 32)) return nullptr;
    CPixDib::Resample(src, out, 1);
    if (E.Kind == PixKindFrame) {
      auto& f = static_cast<CPixPictureElement&>(E);
      // The base picture was stored before ApplyFrameMask ran, so the mask is applied again here
      // at the output size.
      if (!f.Mask.Empty()) {
        CPixDib mask;
        if (mask.Create(W, H, 32)) {
          CPixDib::Resample(f.Mask, mask, 1);
          for (int32_t y = 0; y < H; ++y) {
            const uint8_t* m = mask.Row(y);
            uint8_t* p = out.Row(y);
            for (int32_t x = 0; x < W; ++x, m += 4, p += 4) {
              if (m[0] == 0)
                p[0] = p[1] = p[2] = p[3] = 0;
              else
                p[3] = m[0];
            }
          }
        }
      }
    }
    return &out;
  };
  std::map<int32_t, const CPixDib*> pictures;
  entries.clear();
  for (auto& [id, e] : Elements) {
    // Sources are prepared in a pass of their own, so that a copy finds its picture whatever the
    // order of ids.
    if (e->Group >= 0) continue;
    int32_t w = e->Width, h = e->Height;
    if (e->HasSize()) {
      w = static_cast<int32_t>(e->Width * fx);
      h = static_cast<int32_t>(e->Height * fy);
    }
    if (e->Kind == PixKindFrame) {
      w = fw;
      h = fh;
    }
    pictures[id] = w > 0 && h > 0 ? pictureOf(id, *e, w, h) : nullptr;
  }
  for (auto& [id, e] : Elements) {
    // A copy whose source is gone gets no picture, and ComposeEntries leaves it out.
    const CPixDib* pic = e->Group >= 0 ? (pictures.count(e->Group) ? pictures[e->Group] : nullptr) : pictures[id];
    int32_t x = static_cast<int32_t>(e->X * fx), y = static_cast<int32_t>(e->Y * fy);
    if (e->Kind == PixKindFrame) x = y = 0;
    // A base has been found above, so a single element must be it; it is drawn plainly, as in
    // Compose.
    const bool alone = Elements.size() == 1;
    entries.push_back({pic, x, y, e->Priority, alone ? 100 : e->Placement.TRANSVAL, alone ? 0 : e->Placement.ISTRANSCLR,
                       e->Placement.TRANSClr});
  }
  // Callers get the layers from bottom to top. Sorting them again in ComposeEntries finds nothing
  // to swap, so the order stays the same.
  SortEntries(entries);
  return true;
}
