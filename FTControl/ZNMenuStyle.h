// The flat owner-drawn look of every main and pop-up menu of a form or data
// module: an icon column, a framed selection, flat check and radio marks,
// dimmed or shadowed glyphs, thin separators, lighter shortcut texts and a
// soft-shadowed highlight on the top items of a main menu.  It draws with
// its own colours, not from the skin files.
#pragma once

#include <memory>

#include "platform/vcl/Menus.h"

class TZNMenuStyle : public TComponent {
public:
  explicit TZNMenuStyle(TComponent* AOwner);
  ~TZNMenuStyle() override;

  // Hooks (true) or unhooks every menu of the owner; while loading the
  // hooking waits for Loaded.
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  TFont* Font() { return FFont.get(); }
  void SetFont(TFont* Value);
  bool DrawSelect() const { return FDrawSelect; }
  void SetDrawSelect(bool Value) { FDrawSelect = Value; }
  TColor Color() const { return FColor; }
  void SetColor(TColor Value) { FColor = Value; }
  TColor MenuBarColor() const { return FMenuBarColor; }
  void SetMenuBarColor(TColor Value) { FMenuBarColor = Value; }
  TColor DisabledColor() const { return FDisabledColor; }
  void SetDisabledColor(TColor Value) { FDisabledColor = Value; }
  TColor SeparatorColor() const { return FSeparatorColor; }
  void SetSeparatorColor(TColor Value) { FSeparatorColor = Value; }
  TColor SelectFontColor() const { return FSelectFontColor; }
  void SetSelectFontColor(TColor Value) { FSelectFontColor = Value; }
  // Replace handlers the items already have.
  bool OverrideOwnerDraw() const { return FOverrideOwnerDraw; }
  void SetOverrideOwnerDraw(bool Value) { FOverrideOwnerDraw = Value; }
  // Kept for forms that set it: a menu inserted later has no items yet, so
  // such owners switch Active again once the menu is filled.
  bool AutoDetect() const { return FAutoDetect; }
  void SetAutoDetect(bool Value) { FAutoDetect = Value; }
  TColor SelectColor() const { return FSelectColor; }
  void SetSelectColor(TColor Value) { FSelectColor = Value; }
  TColor IconBackColor() const { return FIconBackColor; }
  void SetIconBackColor(TColor Value) { FIconBackColor = Value; }
  TColor SelectBorderColor() const { return FSelectBorderColor; }
  void SetSelectBorderColor(TColor Value) { FSelectBorderColor = Value; }
  TColor CheckedColor() const { return FCheckedColor; }
  void SetCheckedColor(TColor Value) { FCheckedColor = Value; }
  // The background of image-list glyphs.
  TColor TransparentColor() const { return FTransparentColor; }
  void SetTransparentColor(TColor Value) { FTransparentColor = Value; }
  // The side bar of pop-up menus: made on first read; nil or an empty
  // bitmap drops it, anything else is copied.
  TBitmap* MenuBarGlyph();
  void SetMenuBarGlyph(TBitmap* Value);
  TBitmap* MenuBarBackGlyph();
  void SetMenuBarBackGlyph(TBitmap* Value);
  int IconWidth() const { return FIconWidth; }
  void SetIconWidth(int Value) { FIconWidth = Value; }
  TVerticalAlignment GlyphVAlign() const { return FGlyphVAlign; }
  void SetGlyphVAlign(TVerticalAlignment Value) { FGlyphVAlign = Value; }
  TAlignment GlyphAlign() const { return FGlyphAlign; }
  void SetGlyphAlign(TAlignment Value) { FGlyphAlign = Value; }

  // The handlers it gives the items; both do nothing while not Active.
  void DrawItem(TObject* Sender, TCanvas* ACanvas, const TRect& ARect, bool Selected);
  void MeasureItem(TObject* Sender, TCanvas* ACanvas, int& Width, int& Height);
  // Whether Item carries this style's draw handler.
  bool Hooked(TMenuItem* Item) const;

protected:
  void Loaded() override;
  void Hook(bool Value);
  // Item and everything below it.
  void HookItem(TMenuItem* Item, bool Value);
  void HookOne(TMenuItem* Item);
  // Item and everything below it that does not carry this style's handler.
  void Rehook(TMenuItem* Item);

private:
  struct TGlyphSource;
  TGlyphSource GlyphOf(TMenuItem* Item);
  void DrawSideBar(TMenuItem* Item, TCanvas* ACanvas, bool& Drawn);
  void DrawBarHighlight(TCanvas* ACanvas, const TRect& R, bool RightToLeft);
  void RedrawOwnerMenuBar();

  bool FActive = false;
  std::unique_ptr<TFont> FFont;
  bool FDrawSelect = true;
  TColor FColor = static_cast<TColor>(0xFFFFFF);
  TColor FMenuBarColor = clBtnFace;
  TColor FDisabledColor = clBtnShadow;
  TColor FSeparatorColor = clBtnFace;
  TColor FSelectFontColor;
  bool FOverrideOwnerDraw = false;
  bool FAutoDetect = false;
  TColor FSelectColor = static_cast<TColor>(15591912);
  TColor FIconBackColor = clBtnFace;
  TColor FSelectBorderColor = clHighlight;
  TColor FCheckedColor = clHighlight;
  TColor FTransparentColor = static_cast<TColor>(0xFF00FF);
  std::unique_ptr<TBitmap> FMenuBarGlyph;
  std::unique_ptr<TBitmap> FMenuBarBackGlyph;
  int FIconWidth = 24;
  TVerticalAlignment FGlyphVAlign = taAlignTop;
  TAlignment FGlyphAlign = taLeftJustify;
  // The fill of check and radio marks, unselected and selected.
  TColor FMarkColor = static_cast<TColor>(15591912);
  TColor FSelectedMarkColor = static_cast<TColor>(15591912);
  // Height of an item that measured nothing, for the side bar.
  int FMenuItemHeight = 0;
};

// The colour helpers of the menu look: Darken takes N from red and blue and
// N - 2 from green, kept in 0..255; MenuGrey is the mean of the three plus N
// (N at most 100, the result at most 240) in all three.
TColor MenuDarken(TColor Color, int N);
TColor MenuGrey(TColor Color, int N);
// Turns every pixel of Bitmap grey by MenuGrey, leaving pixels of Keep
// (clNone: none) as they are.
void MenuGreyBitmap(TBitmap* Bitmap, int N, TColor Keep);
