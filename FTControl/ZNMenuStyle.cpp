/*
 * Measures and paints menu items in a flat style by putting its own handlers on the items of the
 * owner's main and pop-up menus. SetActive starts or stops this through Hook, and the handlers
 * forward to MeasureItem and DrawItem, which both take the glyph from GlyphOf. DrawItem paints in
 * layers: side bar, background, selection, check mark, glyph, then text. It ends by hooking
 * siblings that have no handler of this style yet, so items added later join in. The destructor
 * takes the handlers off again, as they hold a plain pointer to the style.
 */
#include "FTControl/ZNMenuStyle.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/StrUtils.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/ImgList.h"
#include "platform/win/ImageList.h"

namespace {

// Delphi-style rounding: halves go to the even neighbour.
int RoundEven(double V) { return static_cast<int>(std::nearbyint(V)); }

// Clamped because callers pass sums outside a byte: 20 - 70 becomes 0 instead of wrapping around.
TColor Rgb(int R, int G, int B) {
  auto c = [](int V) { return std::clamp(V, 0, 255); };
  return static_cast<TColor>(RGB(c(R), c(G), c(B)));
}

bool HasPicture(const std::unique_ptr<TBitmap>& B) { return B && !B->Empty(); }

// The handlers are tagged functors, so that a handler can be told to be
// this style's (and which style's) when it is found on an item.
struct TStyleDraw {
  // Not owned; Hook(false) removes the functors that carry it.
  TZNMenuStyle* Style;
  void operator()(TObject* Sender, TCanvas* C, const TRect& R, bool Selected) const {
    Style->DrawItem(Sender, C, R, Selected);
  }
};
struct TStyleMeasure {
  TZNMenuStyle* Style;
  void operator()(TObject* Sender, TCanvas* C, int& W, int& H) const { Style->MeasureItem(Sender, C, W, H); }
};

bool IsOurs(const TMenuDrawItemEvent& E, const TZNMenuStyle* Style) {
  // The target is null for an empty event or another kind of handler, so a handler set by someone
  // else does not count as ours.
  auto* t = E.target<TStyleDraw>();
  return t && t->Style == Style;
}
bool IsOurs(const TMenuMeasureItemEvent& E, const TZNMenuStyle* Style) {
  auto* t = E.target<TStyleMeasure>();
  return t && t->Style == Style;
}

// A top item of a main menu stands in the menu bar.
bool IsBarItem(TMenuItem* Item) {
  TMenu* m = Item->GetParentMenu();
  // The cast gives null for a pop-up menu or no menu at all, so both answer false.
  return dynamic_cast<TMainMenu*>(m) && Item->Parent() == m->Items();
}

void Line(TCanvas* C, std::initializer_list<TPoint> Points) {
  C->Polyline(std::vector<TPoint>(Points));
}

void Fill(TCanvas* C, const TRect& R, TColor Color) {
  C->Brush()->SetStyle(bsSolid);
  C->Brush()->SetColor(Color);
  C->FillRect(R);
}

}  // namespace

// A negative N lightens: black with -40 becomes (40, 42, 40), while white with 70 becomes (185,
// 187, 185).
TColor MenuDarken(TColor Color, int N) {
  const COLORREF c = ColorToRGB(Color);
  return Rgb(GetRValue(c) - N, GetGValue(c) - N + 2, GetBValue(c) - N);
}

// For example (100, 150, 200) with N 60 has the mean 150 and becomes 210 in all channels; white is
// held at 240.
TColor MenuGrey(TColor Color, int N) {
  N = std::min(N, 100);
  const COLORREF c = ColorToRGB(Color);
  const int g = std::min((GetRValue(c) + GetGValue(c) + GetBValue(c)) / 3 + N, 240);
  return Rgb(g, g, g);
}

void MenuGreyBitmap(TBitmap* Bitmap, int N, TColor Keep) {
  TCanvas* c = Bitmap->Canvas();
  // CLR_INVALID equals no pixel colour, so with clNone no pixel is skipped.
  const COLORREF keep = Keep == clNone ? CLR_INVALID : ColorToRGB(Keep);
  TColor last = clNone, grey = clNone;
  for (int y = 0; y < Bitmap->Height(); ++y)
    for (int x = 0; x < Bitmap->Width(); ++x) {
      const TColor px = c->Pixels(x, y);
      if (static_cast<COLORREF>(px) == keep) continue;
      // Runs of one colour reuse the last grey instead of working it out for each pixel.
      if (px != last) {
        last = px;
        grey = MenuGrey(px, N);
      }
      c->SetPixels(x, y, grey);
    }
}

// Where an item's glyph comes from: a picture of an image list, or its
// own bitmap.
struct TZNMenuStyle::TGlyphSource {
  TCustomImageList* Images = nullptr;  // the parent item's sub-menu pictures, else the menu's
  TCustomImageList* List = nullptr;    // Images, when the item shows one of them
  TBitmap* Own = nullptr;            // the item's own bitmap
  int Width = 0, Height = 0;
};

// An image list wins over the item's own bitmap even when the item has no image index. Such an
// item then has no glyph, and its width and height stay 0.
TZNMenuStyle::TGlyphSource TZNMenuStyle::GlyphOf(TMenuItem* Item) {
  TGlyphSource g;
  TMenu* menu = Item->GetParentMenu();
  TCustomImageList* sub = Item->Parent() ? Item->Parent()->SubMenuImages() : nullptr;
  TCustomImageList* images = menu ? menu->Images() : nullptr;
  g.Images = sub ? sub : images;
  if (g.Images) {
    if (Item->ImageIndex() != -1) g.List = g.Images;
  } else if (Item->HasBitmap() && Item->Bitmap()->Width() > 0) {
    g.Own = Item->Bitmap();
  }
  if (g.List) {
    g.Width = g.List->Width();
    g.Height = g.List->Height();
  } else if (g.Own) {
    g.Width = g.Own->Width();
    g.Height = g.Own->Height();
  }
  return g;
}

TZNMenuStyle::TZNMenuStyle(TComponent* AOwner) : TComponent(AOwner), FFont(std::make_unique<TFont>()) {
  NONCLIENTMETRICSW m;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) {
    if (HFONT f = CreateFontIndirectW(&m.lfMenuFont)) {
      FFont->SetHandle(f);
      DeleteObject(f);
    }
  }
  if (WideSameText(FFont->Name(), u"MS Sans Serif")) FFont->SetName(u"Tahoma");
  FFont->SetColor(clMenuText);
  // Taken once; a later SetFont changes the normal text colour but not this one.
  FSelectFontColor = FFont->Color();
}

TZNMenuStyle::~TZNMenuStyle() { Hook(false); }

// The wish is recorded even when hooking has to wait, so that Loaded can see it and call again.
void TZNMenuStyle::SetActive(bool Value) {
  FActive = Value;
  if (!Owner() || HasState(csDesigning) || HasState(csLoading)) return;
  // Our handlers come off first, so setting true a second time is a fresh pass that also reaches
  // items added since. Handlers of others are left alone by this step.
  Hook(false);
  if (Value) Hook(true);
  RedrawOwnerMenuBar();
}

void TZNMenuStyle::RedrawOwnerMenuBar() {
  // An owner that is not a form, or has no window yet, has no menu bar to redraw.
  if (auto* form = dynamic_cast<TCustomForm*>(Owner()); form && form->HandleAllocated()) DrawMenuBar(form->Handle());
}

void TZNMenuStyle::SetFont(TFont* Value) {
  FFont->Assign(Value);
  RedrawOwnerMenuBar();
}

TBitmap* TZNMenuStyle::MenuBarGlyph() {
  // Reading the property may leave an empty bitmap behind; HasPicture counts that as no picture.
  if (!FMenuBarGlyph) FMenuBarGlyph = std::make_unique<TBitmap>();
  return FMenuBarGlyph.get();
}

void TZNMenuStyle::SetMenuBarGlyph(TBitmap* Value) {
  if (!Value || Value->Empty()) FMenuBarGlyph.reset();
  else MenuBarGlyph()->Assign(Value);
}

TBitmap* TZNMenuStyle::MenuBarBackGlyph() {
  if (!FMenuBarBackGlyph) FMenuBarBackGlyph = std::make_unique<TBitmap>();
  return FMenuBarBackGlyph.get();
}

void TZNMenuStyle::SetMenuBarBackGlyph(TBitmap* Value) {
  if (!Value || Value->Empty()) FMenuBarBackGlyph.reset();
  else MenuBarBackGlyph()->Assign(Value);
}

void TZNMenuStyle::Loaded() {
  // The base call ends the loading state; before that, SetActive would return without hooking.
  TComponent::Loaded();
  if (FMenuBarGlyph && FMenuBarGlyph->Empty()) FMenuBarGlyph.reset();
  if (FMenuBarBackGlyph && FMenuBarBackGlyph->Empty()) FMenuBarBackGlyph.reset();
  // The owner's menus exist only now.
  if (FActive) SetActive(true);
}

bool TZNMenuStyle::Hooked(TMenuItem* Item) const { return Item && IsOurs(Item->OnDrawItem, this); }

void TZNMenuStyle::Hook(bool Value) {
  TComponent* owner = Owner();
  if (!owner) return;
  // Only direct components of the owner are looked at, not components nested inside them.
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* menu = dynamic_cast<TMenu*>(owner->Components(i));
    if (!dynamic_cast<TMainMenu*>(menu) && !dynamic_cast<TPopupMenu*>(menu)) continue;
    TMenuItem* root = menu->Items();
    for (int k = 0; k < root->Count(); ++k) {
      // Being inside the loop, this leaves the owner-draw flag of a menu without items untouched.
      menu->SetOwnerDraw(Value);
      HookItem(root->Items(k), Value);
    }
  }
}

void TZNMenuStyle::HookOne(TMenuItem* Item) {
  // Drawing and measuring are decided separately, so an item with a foreign draw handler can still
  // get our measuring. A replaced handler is not saved, and unhooking then leaves the item with
  // none.
  if (!Item->OnDrawItem || FOverrideOwnerDraw) Item->OnDrawItem = TStyleDraw{this};
  if (!Item->OnMeasureItem || FOverrideOwnerDraw) Item->OnMeasureItem = TStyleMeasure{this};
}

void TZNMenuStyle::Rehook(TMenuItem* Item) {
  if (!Hooked(Item)) HookOne(Item);
  // Goes down even through items already hooked, since new ones may sit below them.
  for (int i = 0; i < Item->Count(); ++i) Rehook(Item->Items(i));
}

void TZNMenuStyle::HookItem(TMenuItem* Item, bool Value) {
  if (Value) {
    HookOne(Item);
  } else {
    // The check keeps handlers of other code, and of another style, in place.
    if (IsOurs(Item->OnDrawItem, this)) Item->OnDrawItem = nullptr;
    if (IsOurs(Item->OnMeasureItem, this)) Item->OnMeasureItem = nullptr;
  }
  for (int i = 0; i < Item->Count(); ++i) HookItem(Item->Items(i), Value);
}

void TZNMenuStyle::MeasureItem(TObject* Sender, TCanvas* ACanvas, int& Width, int& Height) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (!FActive || !item || !ACanvas) return;
  const bool separator = item->IsLine();
  WideString text = separator ? WideString() : item->Caption();
  const WideString keys = Trim(ShortCutToText(item->ShortCut()));
  // The three letters reserve the gap between caption and shortcut.
  if (!keys.empty()) text += keys + u"WWW";
  ACanvas->Font()->Assign(FFont.get());
  int tw = ACanvas->TextWidth(text);
  // The accelerator sign is measured with the text but not shown, so the width of one is taken
  // off.
  if (text.find(u'&') != WideString::npos) tw -= ACanvas->TextWidth(u"&");

  TGlyphSource glyph = GlyphOf(item);
  int gw = 0, gh = 0;
  bool atLeastIcon = true;
  auto* form = dynamic_cast<TCustomForm*>(Owner());
  // Top items of the owner form's own menu are not widened to the icon column.
  if (form && form->Menu() && item->Parent() == form->Menu()->Items()) {
    atLeastIcon = false;
    if (form->Menu()->Images() && item->ImageIndex() != -1) {
      gw = form->Menu()->Images()->Width();
      gh = form->Menu()->Images()->Height();
    }
  } else {
    gw = glyph.Width;
    gh = glyph.Height;
  }
  if (atLeastIcon) gw = std::max(gw, FIconWidth);

  // With text 60, icon column 24 and a 16-pixel image list this gives 94, and the list's width
  // below makes it 110. Without a list the extra is 20, giving 114.
  Width = std::max(Width, tw + gw + 10);
  if (separator) {
    Height = 4;
  } else {
    const int th = ACanvas->TextHeight(text);
    // The text gets three quarters of its height as padding: 13 gives 13 + 10 = 23, and 14 gives
    // 24, since 10.5 rounds to the even 10. A taller glyph wins with its height plus 4.
    Height = std::max(Height, std::max(th + RoundEven(th * 3 / 4.0), gh + 4));
  }
  if (glyph.Images) {
    Width += glyph.Images->Width();
    Height += 1;
  } else {
    Width += 20;
  }
}

void TZNMenuStyle::DrawSideBar(TMenuItem* Item, TCanvas* C, bool& Drawn) {
  Drawn = false;
  TMenuItem* parent = Item->Parent();
  // Leaves only items directly below a pop-up menu's root; those in sub-menus have a parent that
  // itself has a parent.
  if (IsBarItem(Item) || !parent || parent->Parent()) return;
  if (!HasPicture(FMenuBarGlyph) && !HasPicture(FMenuBarBackGlyph)) return;
  if (!FMenuItemHeight) FMenuItemHeight = GetSystemMetrics(SM_CYMENU);
  // The bar spans the whole menu, so the heights of all visible items are added up, whichever item
  // is being drawn.
  int total = 0;
  for (int i = 0; i < parent->Count(); ++i) {
    TMenuItem* s = parent->Items(i);
    if (!s->Visible()) continue;
    if (s->IsLine()) {
      total += 4;
      continue;
    }
    int w = 0, h = 0;
    // MeasureItem puts the style's font on the canvas, so the caller's font is kept and put back.
    TFont saved;
    saved.Assign(C->Font());
    MeasureItem(s, C, w, h);
    C->Font()->Assign(&saved);
    total += h ? h : FMenuItemHeight;
  }
  const TRect side(0, 0, FIconWidth, total);
  auto place = [&](TBitmap* G, int& X, int& Y) {
    const int fw = side.Width() - G->Width(), fh = side.Height() - G->Height();
    // A glyph 16 wide in a bar of 24 lands at 0, 4 or 8 for left, centre or right. Both callers
    // check first that the glyph fits, so the offsets do not go negative.
    X = FGlyphAlign == taRightJustify ? fw : FGlyphAlign == taCenter ? fw / 2 : 0;
    Y = FGlyphVAlign == taAlignBottom ? fh : FGlyphVAlign == taVerticalCenter ? fh / 2 : 0;
  };
  if (HasPicture(FMenuBarGlyph) && HasPicture(FMenuBarBackGlyph) && side.Width() >= FMenuBarGlyph->Width() &&
      side.Height() >= FMenuBarGlyph->Height()) {
    // Both pictures are put together off screen and copied in one step, so the background is not
    // seen without its glyph.
    TBitmap off(side.Width(), side.Height());
    off.Canvas()->StretchDraw(TRect(0, 0, side.Width(), side.Height()), FMenuBarBackGlyph.get());
    int x, y;
    place(FMenuBarGlyph.get(), x, y);
    off.Canvas()->Draw(x, y, FMenuBarGlyph.get());
    C->Draw(side.Left, side.Top, &off);
    // Tells DrawItem to keep its background fill and selection frame off the icon column.
    Drawn = true;
    return;
  }
  if (HasPicture(FMenuBarBackGlyph)) C->StretchDraw(side, FMenuBarBackGlyph.get());
  if (HasPicture(FMenuBarGlyph) && side.Width() >= FMenuBarGlyph->Width() &&
      side.Height() >= FMenuBarGlyph->Height()) {
    int x, y;
    place(FMenuBarGlyph.get(), x, y);
    C->Draw(x, y, FMenuBarGlyph.get());
  }
}

void TZNMenuStyle::DrawBarHighlight(TCanvas* C, const TRect& R, bool RightToLeft) {
  const int L = R.Left, T = R.Top, Rt = R.Right, B = R.Bottom;
  Fill(C, R, FSelectColor);
  C->Pen()->SetColor(FSelectBorderColor);
  if (RightToLeft) {
    Line(C, {TPoint(L, B - 1), TPoint(L, T), TPoint(Rt - 3, T), TPoint(Rt - 3, B)});
    Fill(C, TRect(Rt - 2, T + 2, Rt, B), MenuDarken(clWhite, 70));
    return;
  }
  // The outline has no bottom edge, and it stops eight pixels short on the right to leave room for
  // the shadow strip.
  Line(C, {TPoint(L, B - 1), TPoint(L, T), TPoint(Rt - 8, T), TPoint(Rt - 8, B)});
  // The fills go from light to dark, each starting lower and ending further left than the one
  // before. What stays uncovered of the earlier ones forms the soft outer edge, so the order
  // matters.
  Fill(C, TRect(Rt - 7, T, Rt, B), MenuDarken(FMenuBarColor, 10));
  Fill(C, TRect(Rt - 7, T + 3, Rt - 2, B), MenuDarken(FMenuBarColor, 30));
  Fill(C, TRect(Rt - 7, T + 5, Rt - 3, B), MenuDarken(FMenuBarColor, 60));
  Fill(C, TRect(Rt - 7, T + 6, Rt - 5, B), MenuDarken(FMenuBarColor, 100));
  // The strip's top is rounded.
  C->Pen()->SetColor(FMenuBarColor);
  Line(C, {TPoint(Rt - 5, T + 1), TPoint(Rt - 1, T + 1), TPoint(Rt - 1, T + 6)});
  Line(C, {TPoint(Rt - 3, T + 2), TPoint(Rt - 2, T + 2), TPoint(Rt - 2, T + 3), TPoint(Rt - 3, T + 3)});
  C->Pen()->SetColor(MenuDarken(FMenuBarColor, 10));
  Line(C, {TPoint(Rt - 6, T + 3), TPoint(Rt - 3, T + 3), TPoint(Rt - 3, T + 6), TPoint(Rt - 4, T + 6),
           TPoint(Rt - 4, T + 3)});
  C->Pen()->SetColor(MenuDarken(FMenuBarColor, 30));
  Line(C, {TPoint(Rt - 5, T + 5), TPoint(Rt - 4, T + 5), TPoint(Rt - 4, T + 9)});
  C->Pen()->SetColor(MenuDarken(FMenuBarColor, 40));
  Line(C, {TPoint(Rt - 6, T + 5), TPoint(Rt - 6, T + 7)});
}

void TZNMenuStyle::DrawItem(TObject* Sender, TCanvas* C, const TRect& ARect, bool Selected) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (!FActive || !item || !C) return;
  TRect R = ARect;
  R.Bottom += 1;
  const int L = R.Left, T = R.Top, Rt = R.Right, B = R.Bottom;
  TMenu* menu = item->GetParentMenu();
  const bool separator = item->IsLine();
  const bool bar = IsBarItem(item);
  const bool rtl = menu && menu->IsRightToLeft();
  const bool enabled = item->Enabled();
  TGlyphSource glyph = GlyphOf(item);
  const bool hasImage = glyph.List != nullptr;

  bool sideDrawn;
  // Runs before the background is painted, because the result decides how much of the row may be
  // filled.
  DrawSideBar(item, C, sideDrawn);

  C->Font()->Assign(FFont.get());
  if (rtl) C->Font()->SetCharset(178);  // Arabic
  const WideString text = u" " + item->Caption();

  const TRect icon = rtl ? TRect(Rt - FIconWidth, T, Rt, B) : TRect(L, T, L + FIconWidth, B);
  TRect mark;
  if (hasImage) {
    mark = TRect(icon.Left + 1, T + 2, icon.Right - 3, B - 2);
  } else {
    // Without a picture the mark is a ten-pixel box in the middle of the icon column: a column 24
    // wide and 22 high puts it 7 in and 6 down.
    const int x = icon.Left + (icon.Width() - 10) / 2, y = icon.Top + (icon.Height() - 10) / 2;
    mark = TRect(x, y, x + 10, y + 10);
  }
  const int gw = glyph.Width;
  // Text starts after the icon column, or four pixels past a glyph wider than it: with a column of
  // 24, a 16-pixel glyph gives 24 and a 32-pixel one 36.
  TRect textRect = rtl ? TRect(L, T, Rt - (gw > FIconWidth ? gw + 4 : FIconWidth), B)
                       : TRect(L + (gw > FIconWidth ? gw + 4 : FIconWidth), T, Rt, B);
  if (bar) {
    // A bar item without a picture has no icon column to clear, so the text gets the whole
    // rectangle; with one, the text moves five pixels closer.
    if (!hasImage) textRect = R;
    else if (rtl) textRect.Right += 5;
    else textRect.Left -= 5;
  }

  C->Pen()->SetStyle(psSolid);
  if (bar) {
    Fill(C, R, FMenuBarColor);
  } else {
    TRect back = R;
    if (sideDrawn) back.Left += FIconWidth;
    Fill(C, back, FColor);
    if (!sideDrawn) Fill(C, icon, FMenuBarColor);
  }
  const TColor fontColor = enabled ? FFont->Color() : FDisabledColor;

  if (Selected && FDrawSelect) {
    if (bar) {
      DrawBarHighlight(C, R, rtl);
    } else if (enabled) {
      TRect s(sideDrawn ? L + FIconWidth : L, T + 1, Rt, B - 1);
      C->Brush()->SetStyle(bsSolid);
      C->Brush()->SetColor(FSelectColor);
      C->Pen()->SetColor(FSelectBorderColor);
      C->Rectangle(s);
    }
  }

  if (item->Checked()) {
    C->Brush()->SetStyle(bsSolid);
    C->Brush()->SetColor(Selected ? FSelectedMarkColor : FMarkColor);
    if (item->RadioItem()) {
      C->Pen()->SetColor(FSelectBorderColor);
      // With a picture the mark serves as a frame behind it, since the glyph is drawn afterwards.
      if (hasImage) C->RoundRect(mark.Left, mark.Top, mark.Right, mark.Bottom, 6, 6);
      else C->Ellipse(mark);
    } else if (hasImage) {
      C->Pen()->SetColor(FSelectBorderColor);
      C->Rectangle(mark);
    } else {
      C->Pen()->SetColor(FCheckedColor);
      C->Rectangle(mark);
      C->Pen()->SetColor(FSelectBorderColor);
      const int l = mark.Left, t = mark.Top, r = mark.Right, b = mark.Bottom;
      // The tick is built from five thin lines to look bold. In a box from 0 to 10 the short
      // stroke runs from (1, 5) to (4, 8), and the long one ends at (12, -1), just outside the
      // box.
      Line(C, {TPoint(l + 1, t + 5), TPoint(l + 4, b - 2)});
      Line(C, {TPoint(l + 2, t + 5), TPoint(l + 4, b - 3)});
      Line(C, {TPoint(l + 2, t + 4), TPoint(l + 5, b - 3)});
      Line(C, {TPoint(l + 4, b - 3), TPoint(r + 2, t - 1)});
      Line(C, {TPoint(l + 4, b - 2), TPoint(r - 2, t + 3)});
    }
  }

  std::unique_ptr<TBitmap> picture;
  if (hasImage) {
    picture = std::make_unique<TBitmap>(glyph.Width, glyph.Height);
    // Where the image is transparent this colour stays. The draw further down leaves out
    // clFuchsia, which is also the default here.
    Fill(picture->Canvas(), TRect(0, 0, glyph.Width, glyph.Height), FTransparentColor);
    ImageList_DrawEx(glyph.List->Handle(), item->ImageIndex(), picture->Canvas()->Handle(), 0, 0, 0, 0, CLR_NONE,
                     CLR_NONE, ILD_TRANSPARENT);
  } else if (glyph.Own) {
    picture = std::make_unique<TBitmap>();
    // A copy, because greying and the transparency settings below must not change the item's own
    // bitmap.
    picture->Assign(glyph.Own);
  }
  if (picture && !picture->Empty() && FIconWidth != 0) {
    const int pw = picture->Width();
    int y = icon.Top + 4;
    // A glyph 16 wide in a column of 24 starts 3 pixels in; one wider than the column starts 2
    // pixels from its outer edge.
    int x = pw <= FIconWidth ? icon.Left + (FIconWidth - pw) / 2 - 1 : rtl ? icon.Right - pw - 2 : icon.Left + 2;
    // A checked item is not lifted, so its glyph stays put inside the mark.
    const bool lifted = Selected && enabled && !item->Checked();
    if (lifted && !bar) {
      --x;
      --y;
    }
    // The key stays, so that the grey glyph keeps its transparent background.
    if (!enabled) MenuGreyBitmap(picture.get(), Selected ? 70 : 60, clFuchsia);
    if (lifted) {
      TCanvas* pc = picture->Canvas();
      // The bottom left pixel is taken as the background colour, and pixels that differ from it
      // cast the shadow. It goes straight onto the menu canvas before the glyph, which then covers
      // most of it.
      const TColor corner = pc->Pixels(0, picture->Height() - 1);
      const TColor shade = MenuDarken(FSelectColor, 50);
      for (int py = 0; py < picture->Height(); ++py)
        for (int px = 0; px < pw; ++px)
          if (pc->Pixels(px, py) != corner) C->SetPixels(x + 2 + px, y + 2 + py, shade);
    }
    picture->SetTransparentColor(clFuchsia);
    picture->SetTransparent(true);
    C->Draw(x, y, picture.get());
  }

  if (separator) {
    C->Pen()->SetColor(FSeparatorColor);
    // The line sits at half height, halves rounded to even: a height of 5 gives 2. It starts seven
    // pixels in from the icon side.
    const int y = textRect.Top + RoundEven(textRect.Height() / 2.0);
    if (rtl) Line(C, {TPoint(textRect.Right - 7, y), TPoint(textRect.Left, y)});
    else Line(C, {TPoint(textRect.Left + 7, y), TPoint(textRect.Right, y)});
  } else {
    TRect tr = textRect;
    UINT flags = DT_SINGLELINE;
    if (rtl) {
      tr.Right -= 5;
      flags = DT_RTLREADING | DT_SINGLELINE | DT_RIGHT;
    } else {
      tr.Left += 5;
    }
    // The later tests win: disabled beats selected, and a selected bar item returns to its
    // unselected colour.
    TColor color = fontColor;
    if (Selected) color = FSelectFontColor;
    if (!enabled) color = FDisabledColor;
    if (Selected && bar) color = fontColor;
    // Centred by hand: a row of 23 with text 13 high moves the top down by 5.
    tr.Top += (tr.Height() - C->TextHeight(u"W")) / 2;
    C->Brush()->SetStyle(bsClear);
    // The default item is set off by four offset shadows, drawn before the real text so that it
    // lies on top.
    if (enabled && item->Default()) {
      struct {
        int Dx, Dy, N;
      } const shadows[] = {{1, 0, 30}, {1, 2, 30}, {0, 1, 40}, {1, 1, 60}};
      for (const auto& s : shadows) {
        TRect o(tr.Left + s.Dx, tr.Top + s.Dy, tr.Right + s.Dx, tr.Bottom + s.Dy);
        // The shadow colour comes from the pixel already on the canvas, so it suits both the plain
        // and the selected background.
        C->Font()->SetColor(MenuDarken(C->Pixels(o.Left, o.Top), s.N));
        C->DrawText(o, text, flags);
      }
    }
    C->Font()->SetColor(color);
    TRect caption = tr;
    C->DrawText(caption, text, flags);
    const WideString keys = ShortCutToText(item->ShortCut());
    if (!keys.empty()) {
      // The negative amount makes the shortcut lighter than the caption: black becomes (40, 42,
      // 40).
      C->Font()->SetColor(MenuDarken(color, -40));
      TRect k = tr;
      if (rtl) {
        k.Left += 10;
        // Right-to-left text puts the shortcut on the left. DT_LEFT is zero, so DT_RIGHT must be
        // masked out for it to take effect.
        C->DrawText(k, keys + u" ", (flags & ~static_cast<UINT>(DT_RIGHT)) | DT_LEFT);
      } else {
        k.Right -= 10;
        C->DrawText(k, keys + u" ", flags | DT_RIGHT);
      }
    }
  }

  // Items added since the last hooking get the look too.
  if (TMenuItem* parent = item->Parent())
    for (int i = 0; i < parent->Count(); ++i) Rehook(parent->Items(i));
}
