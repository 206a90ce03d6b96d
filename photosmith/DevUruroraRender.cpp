// Saving and committing the composition, restoring the original, the
// picture commands, moving the window and the canvas size.
#include <algorithm>
#include <cstring>

#include "photosmith/DevUrurora.h"
#include "photosmith/PixArtText.h"
#include "photosmith/PixFile.h"
#include "photosmith/PixFilter.h"
#include "photosmith/PixGdip.h"
#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Writes pictures to disk and turns commands into new pictures. WritePicture is the way out to a
// file: it wraps the picture in a job and lets PixReplaceFile call one of the two writers here.
// Commands compute from BackupPicture into WorkingPicture, so the backup has to be brought up to
// date whenever a result is to be kept; the commit, rotation and undo paths each do this
// themselves. In composition mode the elements are the source instead, and saving renders them at
// full resolution first. Steps that may change the canvas size save Selected and put it back
// afterwards.
struct TWriteJob {
  const CPixDib* Picture;
  const WideString* MimeType;
  CLSID Encoder;
};

bool WriteBmp(const WideString& Path, void* Context) {
  return static_cast<TWriteJob*>(Context)->Picture->SaveBmp(Path) == 1;
}

// Encodes from memory: the picture's alpha is not part of the composition
// (it stays as the canvas fill left it), so the pixels are taken as opaque.
bool WriteEncoded(const WideString& Path, void* Context) {
  auto* job = static_cast<TWriteJob*>(Context);
  CPixDib& pic = const_cast<CPixDib&>(*job->Picture);
  if (pic.Empty() || pic.BitCount() != 32 || !PixEnsureGdiplus()) return false;
  GpBitmap* b = nullptr;
  // The negative stride goes with rows stored bottom-up: Row(0) is the first row of the image and
  // each following row lies RowBytes lower in memory. GDI+ uses these pixels in place, so the
  // picture must stay alive until the bitmap is disposed.
  if (GdipCreateBitmapFromScan0(pic.Width(), pic.Height(), -pic.RowBytes(), PixelFormat32bppRGB, pic.Row(0), &b) != Ok)
    return false;
  EncoderParameters params{};
  uint32_t quality = 100;
  params.Count = 1;
  params.Parameter[0].Guid = EncoderQuality;
  params.Parameter[0].NumberOfValues = 1;
  params.Parameter[0].Type = EncoderParameterValueTypeLong;
  params.Parameter[0].Value = &quality;
  // Only JPEG gets the quality of 100; other encoders run without parameters. Value points at a
  // local variable, so quality has to live until the save returns.
  const bool jpeg = *job->MimeType == u"image/jpeg";
  GpStatus st = GdipSaveImageToFile(b, Path.c_str(), &job->Encoder, jpeg ? &params : nullptr);
  GdipDisposeImage(b);
  return st == Ok;
}

}  // namespace

int32_t CDevUrurora::WritePicture(const CPixDib& Picture, const WideString& FileName, const WideString& MimeType) {
  if (Picture.Empty() || FileName.empty()) return 0;
  // The job only points at the arguments, so it is valid for the PixReplaceFile call and no
  // longer.
  TWriteJob job{&Picture, &MimeType, CLSID{}};
  // BMP is written by the picture itself and needs neither an encoder nor GDI+.
  if (MimeType == u"image/bmp") return PixReplaceFile(FileName, &WriteBmp, &job) ? 1 : 0;
  if (!PixFindEncoder(MimeType, job.Encoder)) return 0;
  return PixReplaceFile(FileName, &WriteEncoded, &job) ? 1 : 0;
}

int32_t CDevUrurora::CommitPicture(const WideString& FileName) {
  CPixDib full;
  const CPixDib* pic = &WorkingPicture;
  if (Mode == PixModeComposition) {
    if (!RenderFullResolution(full)) return 0;
    pic = &full;
  }
  if (!WritePicture(*pic, FileName, u"image/bmp")) return 0;
  // Outside composition and batch mode the written picture becomes the new backup, so the next
  // command builds on it.
  if (Mode == PixModeComposition || Batch)
    Modified = false;
  else
    BackupPicture().Assign(WorkingPicture);
  return 1;
}

int32_t CDevUrurora::SaveComposed(const WideString& FileName, int32_t Width, int32_t Height, const WideString& MimeType) {
  // With both sizes at least 1 the composition is not saved: 800 and 600 give a blank white 800 x
  // 600 BMP, whatever MimeType says. Pass 0 for either to save the composition.
  if (Width >= 1 && Height >= 1) {
    CPixDib white;
    if (!white.Create(Width, Height, 32)) return 0;
    white.Fill(0x00FFFFFF);
    return WritePicture(white, FileName, u"image/bmp");
  }
  CPixDib full;
  const CPixDib* pic = &WorkingPicture;
  if (Mode == PixModeComposition) {
    if (!RenderFullResolution(full)) return 0;
    pic = &full;
  }
  if (!WritePicture(*pic, FileName, MimeType)) return 0;
  if (Mode == PixModeComposition || Batch)
    Modified = false;
  else
    BackupPicture().Assign(WorkingPicture);
  return 1;
}

int32_t CDevUrurora::Commit(TCommitResult& Result) {
  Result.Width = WorkingPicture.Width();
  Result.Height = WorkingPicture.Height();
  CommitPicture(WorkingFile);
  PixSetRecordText(Result.Path, 260, WorkingFile);
  return 1;
}

// The file takes the same route as a base picture added as new through AddPicture, with the other
// record fields zero.
int32_t CDevUrurora::ReloadBase(const WideString& Path) {
  TPictureRecordEx r{};
  PixSetRecordText(r.Path, 260, Path);
  r.PixType = PixKindBase;
  return AddPicture(r, 1);
}

int32_t CDevUrurora::RestoreOriginal() {
  if (CPixPictureElement* base = BaseElement()) {
    CPixElement* keep = Selected;
    SetupBasePicture(*base, SourcePath);
    Selected = keep;
  }
  Compose();
  CommitPicture(WorkingFile);
  Modified = false;
  // Undo starts over with the restored picture as its first snapshot. The push has to follow
  // Compose, which rebuilds WorkingPicture.
  History.ClearSnapshots();
  History.PushSnapshot(WorkingPicture);
  return 1;
}

int32_t CDevUrurora::ExecuteCommand(const TFactoryCommand& C) {
  if (C.Code < 19000 || C.Code > 19999) return 0;
  // The two crop switches return before Modified is set, since entering or leaving crop mode
  // changes no pixels.
  if (C.Code == 19064) {
    CropMode = true;
    return 1;
  }
  if (C.Code == 19065) {
    CropMode = false;
    CropRect = RECT{0, 0, 0, 0};
    Compose();
    return 1;
  }
  Modified = true;
  const bool composition = Mode == PixModeComposition;
  if (C.Code == 19044) {
    CPixDib resized, full;
    const CPixDib* from = &BackupPicture();
    if (composition) {
      if (!RenderFullResolution(full)) return 0;
      from = &full;
    }
    if (from->Empty() || !resized.Create(PixClampSize(C.Param1), PixClampSize(C.Param2), 32)) return 0;
    CPixDib::Resample(*from, resized, 1);
    WorkingPicture.Swap(resized);
    if (!WritePicture(WorkingPicture, WorkingFile, u"image/bmp")) return 0;
    int32_t r = ReloadBase(WorkingFile);
    // Set again after the reload, so the resize counts as an edit whatever the loading did to the
    // flag.
    Modified = true;
    return r;
  }
  // These two build on what is shown now. Outside composition and batch mode the commit copies
  // WorkingPicture into the backup, so it must come before the filter reads the backup.
  if (C.Code == 19052 || C.Code == 19054) CommitPicture(WorkingFile);
  CPixDib& backup = BackupPicture();
  switch (C.Code) {
    case 19042: CPixDib::RotateQuarter(WorkingPicture, backup, 90); break;
    case 19043: CPixDib::RotateQuarter(WorkingPicture, backup, 270); break;
    case 19045: CPixDib::RotateAny(WorkingPicture, backup, C.Param1); break;
    // Filters read the backup and not the last result, so trying one command with several
    // strengths does not pile up.
    default: RunFilter(WorkingPicture, backup, C); break;
  }
  switch (C.Code) {
    case 19008:
    case 19009:
    case 19042:
    case 19043:
    case 19045:
      if (Batch) return 1;
      // A rotation is kept at once: two quarter turns by 90 give 180, while without this copy the
      // second would start from the unturned picture and give 90 again.
      BackupPicture().Assign(WorkingPicture);
      if (C.Code != 19008 && C.Code != 19009) {
        // The canvas takes the turned picture's size; the selection keeps its place.
        CPixElement* keep = Selected;
        AfterSizeChange();
        Selected = keep;
        Paint();
        return 1;
      }
      break;
    case 19001:
    case 19010:
    case 19037: CommitPicture(WorkingFile); break;
    default: break;
  }
  Compose();
  return 1;
}

int32_t CDevUrurora::SetBounds(int32_t X, int32_t Y, int32_t Right, int32_t Bottom) {
  if (IsWindow(Window)) {
    // Right and Bottom are edges, not sizes: X 10 and Right 410 make the window 400 wide.
    SetWindowPos(Window, nullptr, X, Y, Right - X, Bottom - Y, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    RECT c{};
    GetClientRect(Window, &c);
    ViewWidth = static_cast<float>(c.right - c.left);
    ViewHeight = static_cast<float>(c.bottom - c.top);
  }
  LayoutCanvas();
  if (CanvasWidth <= 0 || CanvasHeight <= 0 || SourcePath.empty()) return 0;
  // Canvas positions stay as they are, but trackers are hit and drawn in display coordinates, so
  // each element is moved to its own place to follow the new layout.
  for (auto& [id, e] : Elements) e->MoveTo(e->X, e->Y);
  // The crop rectangle is in client coordinates and would no longer lie over the same part of the
  // picture.
  if (CropRect.left || CropRect.top || CropRect.right || CropRect.bottom) {
    CropRect = RECT{0, 0, 0, 0};
    Modified = true;
  }
  Compose();
  Paint();
  return 1;
}

int32_t CDevUrurora::SetCanvasSize(const TCanvasSizeRecord& R) {
  Locked = true;
  if (CanvasWidth <= 0 || CanvasHeight <= 0) return 0;
  const int32_t cw = PixClampSize(R.Width), ch = PixClampSize(R.Height);
  if (CanvasWidth != cw || CanvasHeight != ch) {
    CanvasWidth = static_cast<float>(cw);
    CanvasHeight = static_cast<float>(ch);
    LayoutCanvas();
    WorkingPicture.Create(cw, ch, 32);
  }
  CPixElement* sel = Selected;
  // The whole canvas is the default target; FitMode 2 keeps it and so stretches the selected
  // element over it.
  int32_t fx = 0, fy = 0, fwid = cw, fhei = ch;
  if (sel && R.FitMode != 2) {
    // The picture's own size decides, not the size it was first given.
    const CPixDib& pic = sel->BasePicture.Empty() ? sel->DisplayPicture : sel->BasePicture;
    int32_t w = pic.Empty() ? sel->Width : pic.Width(), h = pic.Empty() ? sel->Height : pic.Height();
    // A picture that fits is only centred, never enlarged. A larger one keeps its proportions:
    // 2000 x 1000 on an 800 x 600 canvas becomes 800 x 400 at (0, 100), and 1000 x 2000 becomes
    // 300 x 600 at (250, 0).
    if (w <= cw && h <= ch) {
      fwid = w;
      fhei = h;
    } else if (double(w) / h > double(cw) / ch) {
      fwid = cw;
      fhei = std::max(1, static_cast<int32_t>(double(cw) * h / w));
    } else {
      fhei = ch;
      fwid = std::max(1, static_cast<int32_t>(double(ch) * w / h));
    }
    fx = (cw - fwid) / 2;
    fy = (ch - fhei) / 2;
  }
  if (R.FitMode == 0) {
    if (sel) RemoveTileCopies(sel);
    if (CPixPictureElement* base = BaseElement()) {
      const WideString back = RecordText(R.BackPicture, 260);
      CPixDib loaded;
      base->BasePicture.Create(cw, ch, 32);
      base->DisplayPicture.Create(cw, ch, 32);
      if (!back.empty() && PixIsFile(back) && loaded.Load32(back)) {
        CPixDib::Resample(loaded, base->BasePicture, 1);
        base->DisplayPicture.Assign(base->BasePicture);
      } else {
        const uint32_t c = R.BackColor;
        // BackColor has red in its low byte and the picture wants it in the third, so the two are
        // exchanged and alpha is set: 0x00102030 becomes 0xFF302010.
        const uint32_t px = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
        base->BasePicture.Fill(px);
        base->DisplayPicture.Fill(px);
        if (Background) Background->FillClr = R.BackColor;
      }
      base->Width = cw;
      base->Height = ch;
      base->MoveTo(0, 0);
    }
  } else if (R.FitMode == 2 && sel) {
    RemoveTileCopies(sel);
  }
  if (sel) {
    sel->MoveTo(fx, fy);
    sel->SetSize(fwid, fhei);
    if (R.FitMode == 1) {
      // The old copies go before the new tile size is set, or they would remain among the new
      // ones.
      RemoveTileCopies(sel);
      Layout.TileWidth = cw;
      Layout.TileHeight = ch;
      TileElement();
    }
  }
  Compose();
  Paint();
  return 1;
}

void CDevUrurora::AfterHistoryStep(int32_t OldWidth, int32_t OldHeight) {
  // The backup follows the restored picture; otherwise the next command would start from the state
  // just undone.
  if (!Batch && Mode != PixModeComposition) BackupPicture().Assign(WorkingPicture);
  if (WorkingPicture.Width() != OldWidth || WorkingPicture.Height() != OldHeight) {
    CPixElement* keep = Selected;
    AfterSizeChange();
    Selected = keep;
    Paint();
  } else {
    Compose();
  }
}

int32_t CDevUrurora::UndoEdit() {
  // The size is read before the history overwrites WorkingPicture, as AfterHistoryStep compares
  // the two to notice an undone rotation.
  const int32_t w = WorkingPicture.Width(), h = WorkingPicture.Height();
  if (History.Undo(WorkingPicture)) AfterHistoryStep(w, h);
  return 1;
}

int32_t CDevUrurora::RedoEdit() {
  const int32_t w = WorkingPicture.Width(), h = WorkingPicture.Height();
  if (History.Redo(WorkingPicture)) AfterHistoryStep(w, h);
  return 1;
}

int32_t CDevUrurora::PushUndoSnapshot() {
  History.PushSnapshot(WorkingPicture);
  return 1;
}
