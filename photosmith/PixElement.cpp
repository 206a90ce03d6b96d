/*
 * Keeps the position, size, tracker rectangle and display picture of an element in step. Moving or
 * resizing passes the new rectangle to Tracker, and resizing also rebuilds DisplayPicture from
 * BasePicture. Text, seal and stamp elements go the other way: they render a new picture, and Took
 * makes its size the element's size.
 */
#include "photosmith/PixElement.h"

#include <algorithm>

#include "photosmith/PixArtText.h"
#include "photosmith/PixSeal.h"

// Values outside the range on either side become 10, not the nearest bound: 100000 gives 10, as 5
// does.
int32_t PixClampSize(int32_t V) { return V < 10 || V > 99999 ? 10 : V; }

TPlacementRecord PixDefaultPlacement() {
  TPlacementRecord p{};
  p.TRANSVAL = 100;
  p.SpecialPos = 99;
  return p;
}

// Capacity must be at least 1, or the subtraction wraps. Zeroing the whole rest ends the text and
// removes what an earlier, longer one left.
void PixSetRecordText(WideChar* Field, size_t Capacity, const WideString& Text) {
  size_t n = std::min(Text.size(), Capacity - 1);
  std::copy_n(Text.data(), n, Field);
  std::fill(Field + n, Field + Capacity, WideChar(0));
}

CPixElement::CPixElement(int32_t AKind) : Kind(AKind), Placement(PixDefaultPlacement()) {
  Tracker.SetRect(X, Y, Width, Height);
}

void CPixElement::LearnGeometry(int32_t DX, int32_t DY, float CW, float CH, float DW, float DH) {
  Tracker.SetGeometry(DX, DY, CW, CH, DW, DH);
}

void CPixElement::MoveTo(int32_t AX, int32_t AY) {
  X = AX;
  Y = AY;
  Tracker.SetRect(X, Y, Width, Height);
}

void CPixElement::SetSize(int32_t W, int32_t H) {
  Width = PixClampSize(W);
  Height = PixClampSize(H);
  Tracker.SetRect(X, Y, Width, Height);
  RefreshDisplay();
}

void CPixElement::RefreshDisplay() {
  if (BasePicture.Empty() || !HasSize()) return;
  // An equal size is copied as it is, which spares the pixels a bilinear pass.
  if (BasePicture.Width() == Width && BasePicture.Height() == Height) {
    DisplayPicture.Assign(BasePicture);
    return;
  }
  CPixDib scaled;
  // On failure the previous display picture stays in place.
  if (!scaled.Create(Width, Height, 32)) return;
  CPixDib::Resample(BasePicture, scaled, 1);
  DisplayPicture.Swap(scaled);
}

// An empty picture changes nothing and gives null. Otherwise the size is taken over without
// PixClampSize, and the returned pointer still belongs to the element.
CPixDib* CPixElement::Took(CPixDib& Rendered) {
  if (Rendered.Empty()) return nullptr;
  DisplayPicture.Swap(Rendered);
  Width = DisplayPicture.Width();
  Height = DisplayPicture.Height();
  Tracker.SetRect(X, Y, Width, Height);
  return &DisplayPicture;
}

TPictureRecordEx CPixPictureElement::Record() const {
  TPictureRecordEx r{};
  std::copy_n(Path, 260, r.Path);
  r.PixType = Kind;
  r.PixValue = PixValue;
  r.Priority = Priority;
  r.PosX = X;
  r.PosY = Y;
  r.Width = Width;
  r.Height = Height;
  r.Bright = Bright;
  r.Contrast = Contrast;
  r.Filter = Filter;
  return r;
}

CPixDib* CPixTextElement::Render() {
  CPixDib p;
  RenderText(p, Record);
  return Took(p);
}

// IsRound selects which of the two records is drawn; the other is ignored.
CPixDib* CPixSealElement::Render() {
  CPixDib p;
  if (IsRound)
    RenderRoundSeal(p, Round);
  else
    RenderRectSeal(p, Rect);
  return Took(p);
}

CPixDib* CPixStampElement::Render() {
  CPixDib p;
  RenderStamp(p, Record);
  return Took(p);
}
