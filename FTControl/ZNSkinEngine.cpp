/*
 * Turns skin XML into a tree of items, parts and states and draws the states with GDI, as pieces
 * of shared pictures or as simple shapes. A request by name goes from the engine to an item,
 * through its map list to a part, and on to the state for the normal, hot, down or disabled look.
 * Pictures are fetched on first use, the part's own before the item's, and the engine owns them by
 * name. Callers keep plain pointers into this tree, which hold until Clear; it tells the windows
 * to look their parts up again before the old items are freed.
 */
#include "FTControl/ZNSkinEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FTControl/XGraphic.h"
#include "FTControl/ZNCommon.h"
#include "Pub/StrCommon.h"
#include "platform/rtl/Kernel.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

// Null until GEngineInit below has run and again after it is destroyed, so code that may run at
// start or exit has to test it.
TZNSkinEngine* SkinEngine = nullptr;
void (*TZNSkinEngine::PerformOnWindowlessForms)(UINT, WPARAM, LPARAM) = nullptr;

namespace {

int32_t RectW(const RECT& R) { return R.right - R.left; }
int32_t RectH(const RECT& R) { return R.bottom - R.top; }

// Round half to even, as the platform's Round does.
int32_t RoundEven(double V) { return static_cast<int32_t>(std::nearbyint(V)); }

// Keeps an engine that exists already, and at exit deletes whichever one SkinEngine then points
// to.
struct TEngineInit {
  TEngineInit() {
    if (!SkinEngine) SkinEngine = new TZNSkinEngine;
  }
  ~TEngineInit() {
    delete SkinEngine;
    SkinEngine = nullptr;
  }
} GEngineInit;

}  // namespace

// Names that differ only in case compare as equal, so "Button" and "BUTTON" are the same key.
bool TSkinNameLess::operator()(const WideString& A, const WideString& B) const {
  return WideLowerCase(A) < WideLowerCase(B);
}


// ---- TSkinItemList / TSkinMapList ------------------------------------------------

TSkinItem* TSkinItemList::Find(const WideString& Name) const {
  auto it = FItems.find(Name);
  return it == FItems.end() ? nullptr : it->second.get();
}

TSkinItem* TSkinItemList::Add(std::unique_ptr<TSkinItem> Item) {
  TSkinItem* p = Item.get();
  FItems.emplace(p->Name, std::move(Item));
  return p;
}

void TSkinItemList::Clear() { FItems.clear(); }

// Empties the list but hands the items over alive, which lets the engine's Clear free them later
// than it forgets them.
std::vector<std::unique_ptr<TSkinItem>> TSkinItemList::TakeAll() {
  std::vector<std::unique_ptr<TSkinItem>> all;
  all.reserve(FItems.size());
  for (auto& i : FItems) all.push_back(std::move(i.second));
  FItems.clear();
  return all;
}

void TSkinMapList::ReadList(const TXMLTag* Element) {
  Items.clear();
  if (!Element) return;
  for (const TXMLNode* n : *Element->GetNodes())
    if (const TXMLTag* t = n->AsTag())
      Items.push_back({SkinReadInt(t, u"Id", 0), SkinReadInt(t, u"Mapto", 0), SkinReadInt(t, u"LangId", 0)});
}

// The entry for the exact language wins, then the one for language 0, else the id stands for
// itself. With 5 to 8 for language 0 and 5 to 9 for language 7, Map(5, 7) gives 9, Map(5, 3) gives
// 8 and Map(6, 7) gives 6.
int32_t TSkinMapList::Map(int32_t Id, int32_t Lang) const {
  for (const TSkinMapItem& m : Items)
    if (m.Id == Id && m.LangId == Lang) return m.Mapto;
  if (Lang == 0) return Id;
  for (const TSkinMapItem& m : Items)
    if (m.Id == Id && m.LangId == 0) return m.Mapto;
  return Id;
}

// ---- TSkinItemState ------------------------------------------------------------------

TSkinItemState::TSkinItemState(TSkinItem* AItem, TSkinItemPart* APart) : Item(AItem), Part(APart) {}
TSkinItemState::~TSkinItemState() = default;

// Starts from the source rectangle, margins and font of the state before, then reads what the
// element itself gives. The other fields are not taken over.
void TSkinItemState::ReadState(const TXMLTag* E, const TSkinItemState* Previous) {
  if (Previous) {
    SourceRect = Previous->SourceRect;
    SourceMargins = Previous->SourceMargins;
    Font = Previous->Font;
  }
  // Transparency belongs to the part, so attributes on one state change it for all states of the
  // part.
  if (Part) Part->ReadTransparency(E);
  StateType = StrToStateType(E->GetAttribute(u"type"));
  const bool hasPrev = Previous != nullptr;
  RECT r = SourceRect;
  // Left and Top default to the right and bottom edge of the state before, and a Right or Bottom
  // of 0 counts as not given. After 0, 0, 16, 16 an element with Top 0, Width 16 and Height 16
  // gets 16, 0, 32, 16.
  r.left = SkinReadCoord(E, u"Left", hasPrev ? SourceRect.right : 0);
  r.top = SkinReadCoord(E, u"Top", hasPrev ? SourceRect.bottom : 0);
  int32_t right = SkinReadCoord(E, u"Right", 0), bottom = SkinReadCoord(E, u"Bottom", 0);
  r.right = right ? right : r.left + SkinReadCoord(E, u"Width", 0);
  r.bottom = bottom ? bottom : r.top + SkinReadCoord(E, u"Height", 0);
  SourceRect = r;
  NumGlyphs = SkinReadInt(E, u"NumGlyphs", 0);
  int margins = 0;
  DestMargins = TSkinMargins{};
  for (const TXMLNode* n : *E->GetNodes()) {
    const TXMLTag* c = n->AsTag();
    if (!c) continue;
    const WideString& nm = c->Name();
    if (WideSameText(nm, u"Color")) {
      WideString t = Trim(c->GetData());
      Color = t.empty() ? SkinClNone : SkinStringToColor(t);
    } else if (WideSameText(nm, u"Margins")) {
      // The first Margins element cuts the source picture, the second the drawn rectangle. With
      // just one, both get the same margins after the loop.
      ++margins;
      if (margins == 1) ReadSkinMargins(SourceMargins, c, false);
      else if (margins == 2) ReadSkinMargins(DestMargins, c, true);
    } else if (WideSameText(nm, u"Spaces")) {
      ReadSkinMargins(Spaces, c, true);
    } else if (WideSameText(nm, u"Alignment")) {
      Alignment = static_cast<uint8_t>(StrToIntDef(Trim(c->GetData()), 0));
    } else if (WideSameText(nm, u"Font")) {
      ReadSkinFont(Font, c);
    } else if (WideSameText(nm, u"Pen")) {
      ReadSkinPen(Pen, c);
    } else if (WideSameText(nm, u"Brush")) {
      ReadSkinBrush(Brush, c);
    } else if (WideSameText(nm, u"Shadow")) {
      ReadSkinShadow(Shadow, c);
    } else if (WideSameText(nm, u"Frame")) {
      ReadSkinFrame(Frame, c);
    }
  }
  if (margins == 1) DestMargins = SourceMargins;
  // Falls back to the part's font, which ReadPart has therefore read before it adds the states.
  if (!Font.Defined && Part) CopySkinFont(Font, Part->Font);
}

// Besides fetching the picture, the first successful call prepares the mask and checks the
// rectangle, so SourceRect is final only after it.
TSkinGraphic* TSkinItemState::GetBitmap() {
  TSkinGraphic* bmp = Part ? Part->GetBitmap() : (Item ? Item->GetBitmap() : nullptr);
  if (!bmp) return nullptr;
  if (Part && Part->TransparentMode == 1 && !MaskPrepared) {
    if (bmp->BitsPerPixel() == 32) {
      RECT whole{0, 0, bmp->Width(), bmp->Height()}, r;
      // The rectangle is not checked yet at this point and may reach outside the picture; the
      // intersection keeps the writes within its rows.
      if (IntersectRect(&r, &SourceRect, &whole))
        for (int y = r.top; y < r.bottom; ++y) {
          uint8_t* p = bmp->ScanLine(y);
          // In mask mode the key colour decides what shows, so the alpha bytes are cleared. This
          // writes to the shared picture, but only within this state's rectangle.
          for (int x = r.left; x < r.right; ++x) p[x * 4 + 3] = 0;
        }
    }
    MaskPrepared = true;
  }
  if (!RectChecked) CheckRect(bmp);
  return bmp;
}

// An empty rectangle comes to mean the whole picture only if the part has a graphic of its own.
// One that reaches outside is zeroed and then draws nothing: a right edge of 40 in a picture 32
// wide gives 0, 0, 0, 0.
void TSkinItemState::CheckRect(TSkinGraphic* Bitmap) {
  if (IsRectEmpty(&SourceRect) && Part && Part->GetGraphic() == Bitmap && Part->GraphicElement)
    SourceRect = {0, 0, Bitmap->Width(), Bitmap->Height()};
  else if (SourceRect.right > Bitmap->Width() || SourceRect.bottom > Bitmap->Height() || SourceRect.left < 0 ||
           SourceRect.top < 0)
    SourceRect = {0, 0, 0, 0};
  RectChecked = true;
}

RECT TSkinItemState::GetSourceRect() {
  // Loads the picture only if the size may depend on it; a rectangle with a right edge is returned
  // as read, perhaps still unchecked.
  if (!RectChecked && SourceRect.right == 0) GetBitmap();
  return SourceRect;
}
int32_t TSkinItemState::GetWidth() { return RectW(GetSourceRect()); }
int32_t TSkinItemState::GetHeight() { return RectH(GetSourceRect()); }

// Draws the state as a shape; a shadow pass uses ShadowColor for both pen and brush. GDI leaves
// out the right and bottom edge of a rectangle, and the Extend flags add that pixel back.
bool TSkinItemState::ShapePass(HDC DC, const RECT& Rect, bool InShadow, TSkinColor ShadowColor, bool ExtendRight,
                               bool ExtendBottom) {
  const TSkinColor penColor = InShadow ? ShadowColor : Pen.Color;
  const TSkinColor brushColor = InShadow ? ShadowColor : Brush.Color;
  HPEN pen = penColor == SkinClNone ? static_cast<HPEN>(GetStockObject(NULL_PEN))
                                    : CreatePen(Pen.Style, Pen.Width, SkinColorToRGB(penColor));
  const bool ownPen = penColor != SkinClNone;
  HBRUSH brush = nullptr;
  bool ownBrush = false;
  if (Brush.Style == 1 || brushColor == SkinClNone) {
    brush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  } else if (Brush.Style >= 2 && Brush.Style <= 7) {
    // Styles 2 to 7 become the GDI hatch styles 0 to 5.
    brush = CreateHatchBrush(Brush.Style - 2, SkinColorToRGB(brushColor));
    ownBrush = true;
  } else {
    brush = CreateSolidBrush(SkinColorToRGB(brushColor));
    ownBrush = true;
  }
  HGDIOBJ oldPen = SelectObject(DC, pen);
  HGDIOBJ oldBrush = SelectObject(DC, brush);
  const bool hollow = brush == GetStockObject(NULL_BRUSH);
  bool ok = true;
  const LONG L = Rect.left, T = Rect.top, R = Rect.right, B = Rect.bottom;
  switch (StateType) {
    case 0:
    case 1:
      if (Frame.Left && Frame.Top && Frame.Right && Frame.Bottom) {
        ok = Rectangle(DC, L, T, R + (ExtendRight ? 1 : 0), B + (ExtendBottom ? 1 : 0)) != 0;
      } else {
        if (!hollow) FillRect(DC, &Rect, brush);
        // LineTo leaves out its end point, so each line aims one pixel past its last: going up
        // from B - 1 to T - 1 still colours row T.
        if (Frame.Left) MoveToEx(DC, L, B - 1, nullptr), LineTo(DC, L, T - 1);
        if (Frame.Top) MoveToEx(DC, L, T, nullptr), LineTo(DC, R, T);
        if (Frame.Right) MoveToEx(DC, R - 1, T, nullptr), LineTo(DC, R - 1, B);
        if (Frame.Bottom) MoveToEx(DC, R - 1, B - 1, nullptr), LineTo(DC, L - 1, B - 1);
      }
      break;
    case 2:
      // No picture is cut here: the size of the source rectangle serves as the size of the corner
      // ellipse.
      ok = RoundRect(DC, L, T, R + (ExtendRight ? 1 : 0), B + (ExtendBottom ? 1 : 0), RectW(SourceRect),
                     RectH(SourceRect)) != 0;
      break;
    case 3: MoveToEx(DC, L, T, nullptr), LineTo(DC, R, T); break;
    case 4: MoveToEx(DC, L, T, nullptr), LineTo(DC, L, B); break;
    default: break;
  }
  // The old objects go back first, since GDI objects must not be deleted while selected. Stock
  // objects are left alone, which is what the own flags are for.
  SelectObject(DC, oldPen);
  SelectObject(DC, oldBrush);
  if (ownPen) DeleteObject(pen);
  if (ownBrush) DeleteObject(brush);
  return ok;
}

bool TSkinItemState::ImagePass(HDC DC, const RECT& Rect, uint8_t Mode, const RECT* Clip, bool Center,
                               bool NoShrink) {
  RECT src = GetSourceRect();
  const int32_t sw = RectW(src), sh = RectH(src);
  if (sw <= 0 && sh <= 0) return false;
  std::unique_ptr<TSkinGraphic> gray;
  TSkinGraphic* bmp;
  if (Gray) {
    gray = MakeGrayBitmap();
    bmp = gray.get();
    // The grey copy holds this state's pixels alone, so its source starts at 0, 0.
    src = {0, 0, sw, sh};
  } else {
    bmp = GetBitmap();
    // Read again, because GetBitmap may just have corrected the rectangle.
    src = SourceRect;
  }
  if (!bmp) return false;
  const uint8_t fill = Part ? Part->FillMode : 0;
  const uint8_t tmode = Part ? Part->TransparentMode : 0;
  const COLORREF key = SkinColorToRGB(Part ? Part->TransparentColor : SkinClFuchsia);
  HDC sdc = bmp->DC();
  // A grey picture is made anew for each draw: nothing to keep of it.
  TSkinBlitCache* cache = nullptr;
  if (!Gray) {
    if (!FBlitCache) FBlitCache = std::make_unique<TSkinBlitCache>();
    cache = FBlitCache.get();
  }
  auto blit = [&](const RECT& d) {
    return SkinStretchBlt(DC, d, sdc, src, SourceMargins, DestMargins, tmode, key, Mode, Clip, getenv("NOCACHE") ? nullptr : cache);
  };
  // Centres the picture at its own size if it fits. Otherwise NoShrink draws nothing, and without
  // it the picture is squeezed into the rectangle less one pixel on each side. A 16 x 16 picture
  // in a 21 x 20 rectangle at 0, 0 lands at 2, 2, as 2.5 rounds to the even 2.
  if (Center || fill == 3) {
    RECT d;
    if (RectW(Rect) >= sw && RectH(Rect) >= sh) {
      d.left = Rect.left + RoundEven((RectW(Rect) - sw) / 2.0);
      d.top = Rect.top + RoundEven((RectH(Rect) - sh) / 2.0);
      d.right = d.left + sw;
      d.bottom = d.top + sh;
    } else if (NoShrink) {
      return false;
    } else {
      d = Rect;
      InflateRect(&d, -1, -1);
    }
    return blit(d);
  }
  if (fill == 4) {
    // The test further up stops only when both sides are 0; a single 0 would divide by zero in the
    // next line.
    if (sw <= 0 || sh <= 0) return false;
    const int cols = RectW(Rect) / sw + 2, rows = RectH(Rect) / sh + 2;
    bool ok = true;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        RECT d{x * sw, y * sh, x * sw + sw, y * sh + sh};
        if (!blit(d)) ok = false;
      }
    return ok;
  }
  return blit(Rect);
}

// Shadows are drawn first so that the state covers them, the second shadow below the first. An
// image state (StateType 0) also gets a shape as its shadow, as ShapePass treats 0 like 1.
bool TSkinItemState::DrawToDC(HDC DC, const RECT& Rect, uint8_t Mode, const RECT* Clip, bool Center,
                              bool NoShrink) {
  if (!DC) return false;
  if (Shadow.Defined && (Shadow.X != 0 || Shadow.Y != 0)) {
    auto pass = [&](int32_t X, int32_t Y, TSkinColor C) {
      // The clip region moves along with the shadow, so that it cuts the shadow as it would cut
      // the state, and moves back afterwards.
      OffsetClipRgn(DC, X, Y);
      RECT r = Rect;
      OffsetRect(&r, X, Y);
      // The extra edge pixel is added only on a side the shadow does not move towards: X = 2 goes
      // without it on the right, X = -2 has it.
      ShapePass(DC, r, true, C, X <= 0, Y <= 0);
      OffsetClipRgn(DC, -X, -Y);
    };
    if (Shadow.Double && (Shadow.X2 != 0 || Shadow.Y2 != 0)) pass(Shadow.X2, Shadow.Y2, Shadow.Color2);
    pass(Shadow.X, Shadow.Y, Shadow.Color);
  }
  if (StateType != 0) return ShapePass(DC, Rect, false, SkinClNone, true, true);
  return ImagePass(DC, Rect, Mode, Clip, Center, NoShrink);
}

bool TSkinItemState::Draw(TCanvas* Canvas, const RECT& Rect, uint8_t Mode, const RECT* Clip, bool Center,
                          bool NoShrink) {
  return Canvas && DrawToDC(Canvas->Handle(), Rect, Mode, Clip, Center, NoShrink);
}

bool TSkinItemState::RenderToBitmap(TBitmap* Bitmap, int32_t Width, int32_t Height) {
  if (!Bitmap) return false;
  TSkinGraphic g;
  if (!RenderToBitmap(g, Width, Height) || g.Empty()) return false;
  // GDI may still hold batched drawing; it must reach the pixels before they are read through
  // ScanLine.
  GdiFlush();
  // Rows are copied byte for byte below, so both bitmaps need the same number of bytes per pixel.
  Bitmap->SetPixelFormat(g.BitsPerPixel() == 32 ? pf32bit : pf24bit);
  Bitmap->SetSize(g.Width(), g.Height());
  const size_t row = static_cast<size_t>(g.Width()) * static_cast<size_t>(g.BitsPerPixel() / 8);
  for (int y = 0; y < g.Height(); ++y) std::memcpy(Bitmap->ScanLine(y), g.ScanLine(y), row);
  if (g.Transparent) {
    Bitmap->SetTransparentColor(g.TransparentColor);
    Bitmap->SetTransparent(true);
  }
  return true;
}

bool TSkinItemState::DrawAt(HDC DC, int32_t X, int32_t Y, uint8_t Mode, const RECT* Clip) {
  RECT r{X, Y, X + GetWidth(), Y + GetHeight()};
  return DrawToDC(DC, r, Mode, Clip, false, false);
}

bool TSkinItemState::DrawPositioned(HDC DC, const RECT& Bounds, uint8_t Mode, const RECT* Clip, bool Center) {
  // The part's position decides where within Bounds the state goes; without a part it fills
  // Bounds.
  RECT r = Part ? CalcPositionRect(Part->Position, Bounds) : Bounds;
  if (IsRectEmpty(&r)) return false;
  return DrawToDC(DC, r, Mode, Clip, Center, false);
}

// Returns a grey copy of this state's rectangle that the caller owns, or null without a picture or
// an area.
std::unique_ptr<TSkinGraphic> TSkinItemState::MakeGrayBitmap() {
  TSkinGraphic* bmp = GetBitmap();
  const RECT src = SourceRect;
  const int32_t w = RectW(src), h = RectH(src);
  if (!bmp || w <= 0 || h <= 0) return nullptr;
  const bool alpha = Part && Part->UsesAlpha() && bmp->BitsPerPixel() == 32;
  auto g = std::make_unique<TSkinGraphic>();
  if (!g->SetSize(w, h, alpha ? 32 : 24)) return nullptr;
  // Without alpha the copy has three bytes a pixel; from a 32-bit source each memcpy then takes
  // the colour bytes and drops the fourth.
  const int sb = bmp->BitsPerPixel() / 8, db = alpha ? 4 : 3;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = bmp->ScanLine(src.top + y) + src.left * sb;
    uint8_t* d = g->ScanLine(y);
    for (int x = 0; x < w; ++x) std::memcpy(d + x * db, s + x * sb, static_cast<size_t>(db));
  }
  // The key colour is handed over to be kept as it is, because ImagePass still compares with it
  // when it draws the copy.
  const TSkinColor keep = alpha ? SkinClNone : (Part ? Part->TransparentColor : SkinClFuchsia);
  GrayscalePixels(PixelRowsOf(*g), keep != SkinClNone, SkinColorToRGB(keep));
  return g;
}

// A width or height of 0 means the state's own. At its own size the pixels are copied unchanged
// and a mask colour is only noted in Bitmap; any other size goes through DrawToDC, where margins
// and fill mode apply.
bool TSkinItemState::RenderToBitmap(TSkinGraphic& Bitmap, int32_t Width, int32_t Height) {
  const int32_t nw = GetWidth(), nh = GetHeight();
  if (Width == 0) Width = nw;
  if (Height == 0) Height = nh;
  if (nw <= 0 && nh <= 0) return false;
  TSkinGraphic* bmp = GetBitmap();
  const bool alpha = Part && Part->UsesAlpha();
  if (Width == nw && Height == nh) {
    const bool with32 = alpha && bmp && bmp->BitsPerPixel() == 32;
    if (!Bitmap.SetSize(Width, Height, with32 ? 32 : 24)) return false;
    if (!bmp) return true;
    const int sb = bmp->BitsPerPixel() / 8, db = with32 ? 4 : 3;
    for (int y = 0; y < Height; ++y) {
      const uint8_t* s = bmp->ScanLine(SourceRect.top + y) + SourceRect.left * sb;
      uint8_t* d = Bitmap.ScanLine(y);
      for (int x = 0; x < Width; ++x) std::memcpy(d + x * db, s + x * sb, static_cast<size_t>(db));
    }
    if (Part && Part->TransparentMode == 1) {
      Bitmap.Transparent = true;
      Bitmap.TransparentColor = Part->TransparentColor;
    }
    return true;
  }
  if (!Bitmap.SetSize(Width, Height, alpha ? 32 : 24)) return false;
  if (!bmp) return true;
  RECT r{0, 0, Width, Height};
  return DrawToDC(Bitmap.DC(), r, 0, nullptr, false, false);
}

// Traces the outline once and keeps it in picture coordinates. The caller gets a new region each
// time and owns it, or null when there is no outline.
HRGN TSkinItemState::CreateRegion(int32_t Width, int32_t Height) {
  if (!OutlineTraced) {
    TSkinGraphic* bmp = GetBitmap();
    const TSkinColor key = Part ? Part->TransparentColor : SkinClFuchsia;
    TPixelRows rows = bmp ? PixelRowsOf(*bmp) : TPixelRows{};
    Outline = TraceOutline(rows, SourceRect, rows.BytesPerPixel == 4 && key == SkinClNone, SkinColorToRGB(key));
    OutlineTraced = true;
  }
  if (Outline.empty()) return nullptr;
  // Scaling works in place, so it gets a copy; the kept outline must serve the next size too.
  std::vector<POINT> pts = Outline;
  ScaleOutline(pts, SourceRect, SourceMargins, Width, Height);
  return CreatePolygonRgn(pts.data(), static_cast<int>(pts.size()), ALTERNATE);
}

void TSkinItemState::Assign(const TSkinItemState* S) {
  if (!S) return;
  if (StateElement && S->StateElement) StateElement->AssignTag(S->StateElement);
  // Takes the resolved rectangle, which may load the source's picture; hence the cast from const.
  SourceRect = const_cast<TSkinItemState*>(S)->GetSourceRect();
  SourceMargins = S->SourceMargins;
  DestMargins = S->DestMargins;
  Spaces = S->Spaces;
  StateType = S->StateType;
  Font = S->Font;
  Pen = S->Pen;
  Brush = S->Brush;
  Shadow = S->Shadow;
  Color = S->Color;
  Gray = S->Gray;
  Alignment = S->Alignment;
  Frame = S->Frame;
  NumGlyphs = S->NumGlyphs;
  // The checks run again for the new rectangle, and pictures cached for the old one are dropped.
  MaskPrepared = false;
  RectChecked = false;
  if (FBlitCache) FBlitCache->Clear();
}

// ---- TSkinItemPart -------------------------------------------------------------------

TSkinItemPart::TSkinItemPart(TSkinItem* AItem, int32_t AId) : Item(AItem), Id(AId) {}

// A TransparentColor alone switches to mask mode. TransparentMode is read after it and wins; a
// text that is none of the three leaves the mode as it is.
void TSkinItemPart::ReadTransparency(const TXMLTag* E) {
  if (!E) return;
  if (SkinHasAttribute(E, u"TransparentColor")) {
    TransparentColor = SkinReadColor(E, u"TransparentColor", SkinClFuchsia);
    TransparentMode = 1;
  }
  WideString m = Trim(E->GetAttribute(u"TransparentMode"));
  if (WideSameText(m, u"alpha")) TransparentMode = 2;
  else if (WideSameText(m, u"mask")) TransparentMode = 1;
  else if (WideSameText(m, u"none")) TransparentMode = 0;
}

void TSkinItemPart::ReadPart(TXMLTag* E) {
  // Inherit fills only parts marked like this, so a single child node is enough to keep a part
  // from being replaced.
  Empty = E->NodeCount() == 0;
  // Points into the XML that the item owns, as GraphicElement does; the part must not outlive it.
  PartElement = E;
  Id = SkinReadInt(E, u"id", Id);
  Name = E->GetAttribute(u"Name");
  Visible = SkinReadBool(E, u"Visible", true);
  Enabled = SkinReadBool(E, u"Enabled", true);
  LangId = SkinReadInt(E, u"LangID", 0);
  FillMode = StrToFillMode(SkinHasAttribute(E, u"FillMode") ? E->GetAttribute(u"FillMode") : E->GetAttribute(u"Stretch"));
  ReadSkinPosition(Position, E);
  // Read ahead of the loop, wherever it stands in the element, because states without a font copy
  // it as they are added.
  if (const TXMLTag* f = E->GetFirstTag(u"Font")) ReadSkinFont(Font, f);
  for (TXMLNode* n : *E->GetNodes()) {
    TXMLTag* c = n->AsTag();
    if (!c) continue;
    const WideString& nm = c->Name();
    if (WideSameText(nm, u"State")) AddState(c);
    else if (WideSameText(nm, u"Position")) ReadSkinPosition(Position, c);
    else if (WideSameText(nm, u"Margins")) ReadSkinMargins(Margins, c, true);
    else if (WideSameText(nm, u"Graphic")) GraphicElement = c;
  }
  // Comes last so that the part's own attributes win over those its states have written.
  ReadTransparency(E);
}

TSkinItemState* TSkinItemPart::AddState(const TXMLTag* Element) {
  auto s = std::make_unique<TSkinItemState>(Item, this);
  // Each state builds on the one before, so the order of the State elements matters.
  s->ReadState(Element, States.empty() ? nullptr : States.back().get());
  States.push_back(std::move(s));
  return States.back().get();
}

TSkinItemState* TSkinItemPart::GetState(int Index) const {
  return Index >= 0 && Index < StateCount() ? States[static_cast<size_t>(Index)].get() : nullptr;
}

TSkinItemState* TSkinItemPart::GetStateSafe(const TSkinItemPart* Part, int Index) {
  return Part ? Part->GetState(Index) : nullptr;
}

// Disabled (3) beats down (2), which beats hot (1). A missing state gives null when Strict;
// otherwise disabled tries a grey copy and the rest fall back to state 0. A part with two states
// thus shows state 0 when pressed, not the hot one.
TSkinItemState* TSkinItemPart::SelectState(bool AEnabled, bool Hot, bool Down, bool Strict) {
  const int index = !AEnabled ? 3 : Down ? 2 : Hot ? 1 : 0;
  if (index < StateCount() || Strict) return GetState(index);
  if (!AEnabled)
    if (TSkinItemState* d = MakeDisabledState()) return d;
  return GetState(0);
}

TSkinItemState* TSkinItemPart::MakeDisabledState() {
  // Made once, for parts with one to three states; from four on the part has a disabled state of
  // its own.
  if (!DisabledState && StateCount() >= 1 && StateCount() <= 3) {
    DisabledState = std::make_unique<TSkinItemState>(Item, this);
    DisabledState->Assign(States[0].get());
    // Makes ImagePass draw a grey copy of the pixels taken over from state 0.
    DisabledState->Gray = true;
  }
  return DisabledState.get();
}

SIZE TSkinItemPart::GetSize() const {
  if (States.empty()) return {0, 0};
  RECT r = States[0]->GetSourceRect();
  return {RectW(r), RectH(r)};
}

TSkinColor TSkinItemPart::GetColor() const { return States.empty() ? SkinClNone : States[0]->Color; }

void ApplySkinPosition(const TSkinPosition& Position, TControl* Control) {
  if (!Control) return;
  TWinControl* parent = Control->Parent();
  TSkinControlBounds c;
  c.Left = Control->Left(), c.Top = Control->Top(), c.Width = Control->Width(), c.Height = Control->Height();
  // Anchor sets are cast between the skin's type and the control's, so the bits must have the same
  // values in both.
  static_assert(unsigned{sakLeft} == akLeft && unsigned{sakTop} == akTop && unsigned{sakRight} == akRight &&
                unsigned{sakBottom} == akBottom);
  c.Anchors = static_cast<uint8_t>(Control->Anchors() & (akLeft | akTop | akRight | akBottom));
  // The anchors are touched only if there is a parent and the skin gives a relative position.
  const bool anchored = parent && Position.HasRelPos;
  const TRect client = parent ? parent->ClientRect() : TRect();
  TSkinControlBounds r = CalcSkinControlBounds(Position, c, parent != nullptr, client.Width(), client.Height());
  if (anchored) Control->SetAnchors(r.Anchors);
  if (r.SetBounds) Control->SetBounds(r.Left, r.Top, r.Width, r.Height);
}

void TSkinItemPart::ApplyToControl(TControl* Control) const {
  if (!Control) return;
  ApplySkinPosition(Position, Control);
  const TSkinColor color = GetColor();
  if (color != SkinClNone) Control->SetColor(static_cast<TColor>(color));
  // The skin can only switch these off. True leaves the control alone, so a new skin does not show
  // what the program has hidden.
  if (!Enabled) Control->SetEnabled(false);
  if (!Visible) Control->SetVisible(false);
  AssignSkinFont(Font, Control->Font());
}

void TSkinItemPart::ApplyToControl(const TSkinItemPart* Part, TControl* Control) {
  if (Part) Part->ApplyToControl(Control);
}

TSkinGraphic* TSkinItemPart::GetGraphic() {
  if (!GraphicLoaded) {
    // Set before the attempt, so that a picture that fails to load is not tried again at each
    // paint.
    GraphicLoaded = true;
    if (GraphicElement && Item && Item->Engine) Graphic = Item->Engine->GetGraphic(GraphicElement);
  }
  return Graphic;
}

TSkinGraphic* TSkinItemPart::GetBitmap() {
  if (TSkinGraphic* g = GetGraphic()) return g;
  return Item ? Item->GetBitmap() : nullptr;
}

void TSkinItemPart::Assign(const TSkinItemPart* S) {
  if (!S) return;
  Id = S->Id;
  Name = S->Name;
  Position = S->Position;
  Enabled = S->Enabled;
  Visible = S->Visible;
  FillMode = S->FillMode;
  Margins = S->Margins;
  GraphicElement = nullptr;
  if (S->PartElement && Item && Item->ItemElement) {
    // The XML is copied into this item's own element; the pointers would otherwise lead into the
    // other item and dangle once it is freed.
    PartElement = Item->ItemElement->AddTagObject(TXMLTag::CreateCopy(S->PartElement));
    if (S->GraphicElement) GraphicElement = PartElement->GetFirstTag(u"Graphic");
  }
  TransparentMode = S->TransparentMode;
  TransparentColor = S->TransparentColor;
  Font = S->Font;
  // The engine owns the picture, so sharing the pointer is enough.
  Graphic = S->Graphic;
  GraphicLoaded = S->GraphicLoaded;
  LangId = S->LangId;
  Empty = S->Empty;
  States.clear();
  // The grey state was made from the old state 0.
  DisabledState.reset();
  for (const auto& st : S->States) {
    // New states are made rather than shared, so that their Item and Part lead back to this part.
    auto s = std::make_unique<TSkinItemState>(Item, this);
    s->Assign(st.get());
    States.push_back(std::move(s));
  }
}

// ---- TSkinItem -----------------------------------------------------------------------

TSkinItem::TSkinItem(TZNSkinEngine* AEngine, const TXMLTag* AGraphicElement, const TXMLTag* AItemElement,
                     WideString AName)
    : Name(std::move(AName)), Engine(AEngine) {
  // The item works on copies of the elements, so it does not depend on the document they came
  // from.
  ItemElement = AItemElement ? TXMLTag::CreateCopy(AItemElement) : std::make_unique<TXMLTag>(u"Item");
  if (AGraphicElement) GraphicElement = TXMLTag::CreateCopy(AGraphicElement);
  ReadItem();
}

void TSkinItem::ReadItem() {
  TXMLTag* E = ItemElement.get();
  InheritFrom = E->GetAttribute(u"InheritFrom");
  PartIdStart = SkinReadInt(E, u"PartIdStart", 0);
  int32_t running = PartIdStart;
  for (TXMLNode* n : *E->GetNodes()) {
    TXMLTag* c = n->AsTag();
    if (!c) continue;
    const WideString& nm = c->Name();
    if (WideSameText(nm, u"Part")) {
      auto p = std::make_unique<TSkinItemPart>(this, running);
      p->ReadPart(c);
      // Parts without an id count on from the one before: with PartIdStart 1, a part without an
      // id, one with 5 and another without get 1, 5 and 6.
      running = p->Id + 1;
      Parts.push_back(std::move(p));
    } else if (WideSameText(nm, u"Margins")) {
      ReadSkinMargins(Margins, c, true);
    } else if (WideSameText(nm, u"Font")) {
      ReadSkinFont(Font, c);
    } else if (WideSameText(nm, u"MapList")) {
      MapList = std::make_unique<TSkinMapList>();
      MapList->ReadList(c);
    }
  }
}

TSkinItemPart* TSkinItem::GetPartByIndex(int Index) const {
  return Index >= 0 && Index < PartCount() ? Parts[static_cast<size_t>(Index)].get() : nullptr;
}

// Looks past a leading button for the frame, by index and not by id. The parts Button (four
// states), any second part and Frame give the third part and ButtonFirst true; a single part gives
// that part and false.
TSkinItemPart* TSkinItem::EditFramePart(bool& ButtonFirst) const {
  ButtonFirst = false;
  TSkinItemPart* p = GetPartByIndex(0);
  if (PartCount() > 2 && p && p->StateCount() > 2 && WideSameText(p->Name, u"Button")) {
    p = GetPartByIndex(2);
    ButtonFirst = p && (p->StateCount() < 3 || WideSameText(p->Name, u"Frame"));
  }
  return p;
}

int TSkinItem::IndexOfPart(int32_t Id) const {
  for (int i = 0; i < PartCount(); ++i)
    if (Parts[static_cast<size_t>(i)]->Id == Id) return i;
  return -1;
}

TSkinItemPart* TSkinItem::AddPart(std::unique_ptr<TSkinItemPart> Part) {
  Parts.push_back(std::move(Part));
  return Parts.back().get();
}

// The id 0 holds until Assign copies that of another part.
TSkinItemPart* TSkinItem::NewPart() { return AddPart(std::make_unique<TSkinItemPart>(this, 0)); }

// Maps the id for the engine's language first. If no part has the mapped id, the id as given is
// tried, and null comes back when that fails too.
TSkinItemPart* TSkinItem::FindPart(int32_t PartId) const {
  const int32_t mapped = MapList ? MapList->Map(PartId, Engine ? Engine->LangId() : 0) : PartId;
  int i = IndexOfPart(mapped);
  if (i >= 0) return Parts[static_cast<size_t>(i)].get();
  if (mapped == PartId) return nullptr;
  return GetPartByIndex(IndexOfPart(PartId));
}

// Stricter than FindPart: with three parts numbered 1, 2 and 3, the id 3 gives null here.
TSkinItemState* TSkinItem::GetState(int32_t PartId, int StateIndex) const {
  // The id is compared with the number of parts, as stored skins expect.
  if (PartId >= PartCount()) return nullptr;
  TSkinItemPart* p = FindPart(PartId);
  return p ? p->GetState(StateIndex) : nullptr;
}

TSkinItemState* TSkinItem::SelectPartState(int32_t PartId, bool Enabled, bool Down, bool Hot) const {
  TSkinItemPart* p = FindPart(PartId);
  // The part takes Hot before Down, the reverse of this signature; both are bool, so the compiler
  // would not notice a mix-up.
  return p ? p->SelectState(Enabled, Hot, Down, false) : nullptr;
}

bool TSkinItem::DrawState(int32_t PartId, int StateIndex, HDC DC, const RECT& Rect, uint8_t Mode, const RECT* Clip,
                          bool Center) {
  TSkinItemState* s = GetState(PartId, StateIndex);
  return s && s->DrawToDC(DC, Rect, Mode, Clip, Center, false);
}

bool TSkinItem::DrawPartState(int32_t PartId, bool Enabled, bool Down, bool Hot, HDC DC, const RECT& Rect,
                              uint8_t Mode, const RECT* Clip, bool Center, bool NoShrink) {
  TSkinItemState* s = SelectPartState(PartId, Enabled, Down, Hot);
  return s && s->DrawToDC(DC, Rect, Mode, Clip, Center, NoShrink);
}

TSkinGraphic* TSkinItem::GetGraphic() {
  if (!GraphicLoaded) {
    GraphicLoaded = true;
    if (GraphicElement && Engine) Graphic = Engine->GetGraphic(GraphicElement.get());
  }
  return Graphic;
}

namespace {
// Splits at backslashes and blanks outside quotes and drops empty pieces and the quotes
// themselves: Colors\"Hot Text"\Value gives Colors, Hot Text and Value.
std::vector<WideString> SplitValuePath(const WideString& Path) {
  std::vector<WideString> out;
  WideString cur;
  bool quoted = false;
  auto flush = [&] {
    WideString t = Trim(cur);
    if (!t.empty()) out.push_back(t);
    cur.clear();
  };
  for (char16_t c : Path) {
    if (c == u'"') quoted = !quoted;
    else if (!quoted && (c == u'\\' || c == u' ')) flush();
    else cur += c;
  }
  flush();
  return out;
}
}  // namespace

WideString TSkinItem::GetValue(const WideString& Path, int Index) const {
  const TXMLTag* e = ItemElement.get();
  if (!e) return WideString();
  // A path without a backslash is taken whole as an attribute of the item, blanks and quotes
  // included.
  if (Path.find(u'\\') == WideString::npos) return e->GetAttribute(Path);
  std::vector<WideString> pieces = SplitValuePath(Path);
  if (pieces.empty()) return WideString();
  // Each piece but the last steps down to the first child tag of that name; the last one names the
  // attribute.
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    e = e->GetFirstTag(pieces[i]);
    if (!e) return WideString();
  }
  // Index chooses among tags of the same name at the last level only. Part\State\Left with index 2
  // stays in the first Part and asks it for the State of index 2.
  if (Index != 0 && e->Parent()) {
    e = e->Parent()->GetTagIndexed(e->Name(), Index);
    if (!e) return WideString();
  }
  return e->GetAttribute(pieces.back());
}

TSkinColor TSkinItem::GetColor(const WideString& Path, int Index, TSkinColor Default) const {
  WideString v = Trim(GetValue(Path, Index));
  return v.empty() ? Default : SkinStringToColor(v);
}

// Fills the empty parts from Base and leaves those with content alone. The graphic is replaced in
// any case, even by none.
void TSkinItem::Inherit(const TSkinItem* Base) {
  if (!Base) return;
  GraphicElement.reset();
  if (Base->GraphicElement) GraphicElement = TXMLTag::CreateCopy(Base->GraphicElement.get());
  // Without this reset GetGraphic would go on returning the picture of the element just dropped.
  GraphicLoaded = false;
  Graphic = nullptr;
  for (const auto& bp : Base->Parts) {
    TSkinItemPart* p = FindPart(bp->Id);
    if (!p) p = NewPart();
    if (p->Empty) p->Assign(bp.get());
  }
}

// ---- TZNSkinEngine ---------------------------------------------------------------------

TZNSkinEngine::TZNSkinEngine() = default;

TZNSkinEngine::~TZNSkinEngine() {
  // Items hold pointers to the pictures, so they go first.
  FItems.Clear();
  FGraphics.clear();
}

void TZNSkinEngine::SetSkinPath(const WideString& Path) {
  // Setting the same path again keeps the loaded items; a new path drops them, and GetItem loads
  // from there on demand.
  if (Path == FSkinPath) return;
  FSkinPath = Path;
  Clear();
}

bool TZNSkinEngine::Clear() {
  // The remembered item has to go before the windows are told, or a window asking for that name
  // would get the old item back.
  FLastName.clear();
  FLastItem = nullptr;
  // Windows hold parts of the old skin until each has bound its new item,
  // and one may paint while another rebinds: the old items and pictures
  // live until every window has been told.
  auto oldItems = FItems.TakeAll();
  auto oldGraphics = std::move(FGraphics);
  // A moved-from container is not promised to be empty, and windows that look up their parts
  // during the notices already fill it anew.
  FGraphics.clear();
  NotifyThreadWindows();
  NotifySkinChanged();
  return true;
}

bool TZNSkinEngine::LoadSkinFile(const WideString& Name) {
  WideString path;
  // With Skins as the path and Button as the name this gives Skins\Button; a separator at the end
  // of the path is not doubled.
  if (FSkinPath.empty()) path = Name;
  else if (FSkinPath.back() == u'\\' || FSkinPath.back() == u'/') path = FSkinPath + Name;
  else path = FSkinPath + u"\\" + Name;
  TZNFileSkinReader reader(this);
  return reader.LoadFromFile(path);
}

TSkinItem* TZNSkinEngine::FindItem(const WideString& Name) {
  // This short cut compares exactly, so another spelling of the case merely takes the lookup
  // below. Misses are not remembered, and an item added later is found.
  if (FLastItem && Name == FLastName) return FLastItem;
  TSkinItem* item = FItems.Find(Name.empty() ? WideString(u"Default") : Name);
  if (item) {
    FLastName = Name;
    FLastItem = item;
  }
  return item;
}

// Unlike FindItem it refuses an empty name and takes an unknown one as a skin file to load. The
// second lookup is needed because the file may not hold an item of that name.
TSkinItem* TZNSkinEngine::GetItem(const WideString& Name) {
  if (Name.empty()) return nullptr;
  TSkinItem* item = FindItem(Name);
  if (!item && LoadSkinFile(Name)) item = FindItem(Name);
  return item;
}

TSkinItemPart* TZNSkinEngine::FindPart(const WideString& ItemName, int32_t PartId) {
  TSkinItem* i = FindItem(ItemName);
  return i ? i->FindPart(PartId) : nullptr;
}

TSkinItemPart* TZNSkinEngine::GetPart(const WideString& ItemName, int32_t PartId) {
  TSkinItem* i = GetItem(ItemName);
  return i ? i->FindPart(PartId) : nullptr;
}

// This and the drawing, rendering and value calls below go through FindItem: an item not loaded
// yet is treated as missing, and no skin file is read for it.
TSkinItemState* TZNSkinEngine::FindState(const WideString& ItemName, int32_t PartId, int StateIndex) {
  TSkinItem* i = FindItem(ItemName);
  return i ? i->GetState(PartId, StateIndex) : nullptr;
}

TSkinItemState* TZNSkinEngine::SelectState(const WideString& ItemName, int32_t PartId, bool Enabled, bool Down,
                                           bool Hot) {
  TSkinItem* i = FindItem(ItemName);
  return i ? i->SelectPartState(PartId, Enabled, Down, Hot) : nullptr;
}

bool TZNSkinEngine::DrawState(const WideString& ItemName, int32_t PartId, int StateIndex, HDC DC,
                              const RECT& Bounds, uint8_t Mode, const RECT* Clip, bool Center) {
  TSkinItemState* s = FindState(ItemName, PartId, StateIndex);
  // Bounds is the area in which the part's position is worked out, not always the rectangle drawn.
  return s && s->DrawPositioned(DC, Bounds, Mode, Clip, Center);
}

bool TZNSkinEngine::DrawState(const WideString& ItemName, int32_t PartId, int StateIndex, TCanvas* Canvas,
                              const RECT& Bounds, uint8_t Mode, const RECT* Clip, bool Center) {
  return Canvas && DrawState(ItemName, PartId, StateIndex, Canvas->Handle(), Bounds, Mode, Clip, Center);
}

bool TZNSkinEngine::RenderStateBitmap(const WideString& ItemName, int32_t PartId, int StateIndex, TBitmap* Bitmap,
                                      int32_t Width, int32_t Height) {
  TSkinItem* i = FindItem(ItemName);
  TSkinItemState* s = i ? i->GetState(PartId, StateIndex) : nullptr;
  return s && s->RenderToBitmap(Bitmap, Width, Height);
}

bool TZNSkinEngine::GetStateBitmap(const WideString& ItemName, int32_t PartId, int StateIndex,
                                   TSkinGraphic& Bitmap) {
  // 0 x 0 asks for the state's own size.
  return RenderStateBitmap(ItemName, PartId, StateIndex, Bitmap, 0, 0);
}

bool TZNSkinEngine::RenderStateBitmap(const WideString& ItemName, int32_t PartId, int StateIndex,
                                      TSkinGraphic& Bitmap, int32_t Width, int32_t Height) {
  TSkinItem* i = FindItem(ItemName);
  TSkinItemState* s = i ? i->GetState(PartId, StateIndex) : nullptr;
  if (!s) return false;
  s->RenderToBitmap(Bitmap, Width, Height);
  return true;
}

WideString TZNSkinEngine::GetValue(const WideString& ItemName, const WideString& Path, int Index) {
  TSkinItem* i = FindItem(ItemName);
  return i ? i->GetValue(Path, Index) : WideString();
}

TSkinColor TZNSkinEngine::GetIndexedColor(const WideString& ItemName, const WideString& Path, TSkinColor Default,
                                          int Index) {
  WideString v = Trim(GetValue(ItemName, Path, Index));
  if (!v.empty()) return SkinStringToColor(v);
  // Tries the item Default before giving up. The test of the name ends the recursion after one
  // step.
  if (ItemName != u"Default") return GetIndexedColor(u"Default", Path, Default, Index);
  return Default;
}

TSkinGraphic* TZNSkinEngine::FindGraphic(const WideString& FileName) const {
  auto it = FGraphics.find(FileName);
  return it == FGraphics.end() ? nullptr : it->second.get();
}

// If the name is taken, the picture passed in is freed on return, so callers must go on with the
// pointer they get back.
TSkinGraphic* TZNSkinEngine::AddGraphic(const WideString& FileName, std::unique_ptr<TSkinGraphic> Graphic) {
  if (TSkinGraphic* g = FindGraphic(FileName)) return g;  // duplicates ignored
  TSkinGraphic* p = Graphic.get();
  FGraphics.emplace(FileName, std::move(Graphic));
  return p;
}

TSkinGraphic* TZNSkinEngine::GetGraphic(const TXMLTag* GraphicElement) {
  if (!GraphicElement) return nullptr;
  // Parts whose elements give the same name share one picture; the reader is used only for the
  // first of them.
  if (TSkinGraphic* g = FindGraphic(GraphicElement->GetAttribute(u"name"))) return g;
  TZNFileSkinReader reader(this);
  return reader.LoadGraphic(GraphicElement);
}

namespace {
// The window, then the controls without a window that it paints: they hold
// parts of the skin too.
void NotifyWindow(HWND Wnd, LPARAM Param) {
  // SendMessageW returns only when the window has handled the message. A posted one would arrive
  // after Clear has freed the old items.
  SendMessageW(Wnd, WM_SKINCHANGED, 0, Param);
  TWinControl* c = TWinControl::FindControl(Wnd);
  if (!c) return;
  std::vector<TControl*> graphic;
  // The controls are collected before any is told, so that one added by a handler does not disturb
  // the loop.
  for (int i = 0; i < c->ControlCount(); ++i)
    if (!dynamic_cast<TWinControl*>(c->Controls(i))) graphic.push_back(c->Controls(i));
  for (TControl* g : graphic) g->Perform(WM_SKINCHANGED, 0, Param);
}
BOOL NotifyChild(HWND Wnd, LPARAM Param) {
  NotifyWindow(Wnd, Param);
  // TRUE keeps the enumeration going; FALSE would leave the remaining windows untold.
  return TRUE;
}
BOOL NotifyTop(HWND Wnd, LPARAM Param) {
  reinterpret_cast<TZNSkinEngine*>(Param)->NotifyWindowTree(Wnd);
  return TRUE;
}
}  // namespace

void TZNSkinEngine::NotifyWindowTree(HWND Wnd) {
  NotifyWindow(Wnd, reinterpret_cast<LPARAM>(this));
  // EnumChildWindows reaches nested children as well, so NotifyChild need not go deeper itself.
  EnumChildWindows(Wnd, NotifyChild, reinterpret_cast<LPARAM>(this));
}

void TZNSkinEngine::NotifyThreadWindows() {
  // Covers the calling thread's windows only, so the skin has to be changed on the thread that
  // owns the windows using it.
  EnumThreadWindows(GetCurrentThreadId(), NotifyTop, reinterpret_cast<LPARAM>(this));
}

void TZNSkinEngine::NotifySkinChanged() {
  // Enumerating windows cannot find forms that have none; they hear of the change only if this
  // hook is set.
  if (PerformOnWindowlessForms) PerformOnWindowlessForms(WM_SKINCHANGED, 0, 0);
}
