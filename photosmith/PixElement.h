// The elements of a composition: the base picture, the photo frame, picture
// ornaments, art text, seals and e-mail stamps.  Each keeps its picture at
// full resolution (BasePicture, after effects, flips and rotation) and
// scaled to its size on the canvas (DisplayPicture).
#pragma once

#include <cstdint>

#include "photosmith/FactoryRecords.h"
#include "photosmith/PixDib.h"
#include "photosmith/PixTracker.h"

enum : int32_t {
  PixKindBase = 0,
  PixKindFrame = 1,
  PixKindPicture = 2,
  PixKindText = 3,
  PixKindSeal = 4,
  PixKindStamp = 5,
};

// Sizes outside 10..99999 become 10.
int32_t PixClampSize(int32_t V);
// The placement an element starts with: opacity 100, no special position.
TPlacementRecord PixDefaultPlacement();
// Copies Text into a fixed array of Capacity units, cut and zero-terminated.
void PixSetRecordText(WideChar* Field, size_t Capacity, const WideString& Text);

class CPixElement {
public:
  explicit CPixElement(int32_t AKind);
  CPixElement(const CPixElement&) = delete;
  CPixElement& operator=(const CPixElement&) = delete;
  // Rebuilds DisplayPicture from the element's data at its natural size and
  // answers it; none when nothing could be drawn (the element keeps its
  // picture and size then).  Picture elements have nothing to draw.
  virtual CPixDib* Render() { return nullptr; }
  virtual ~CPixElement() = default;

  void LearnGeometry(int32_t DisplayX, int32_t DisplayY, float CanvasWidth, float CanvasHeight, float DisplayWidth,
                     float DisplayHeight);
  void MoveTo(int32_t AX, int32_t AY);
  // Clamps the size and scales BasePicture into DisplayPicture at that size.
  void SetSize(int32_t W, int32_t H);
  // DisplayPicture at the current size from BasePicture (bilinear).
  void RefreshDisplay();
  // BasePicture becomes a copy of DisplayPicture.
  void RefreshBase() { BasePicture.Assign(DisplayPicture); }
  bool HasSize() const { return Width > 0 && Height > 0; }

  int32_t Priority = 0;
  const int32_t Kind;
  CPixTracker Tracker;
  TPlacementRecord Placement;
  CPixDib SourcePicture;
  int32_t Group = -1;
  int32_t Width = 0, Height = 0;
  int32_t X = 10, Y = 10;
  CPixDib BasePicture;
  CPixDib DisplayPicture;

protected:
  // Takes a freshly rendered picture: it becomes DisplayPicture and gives the
  // element its size; an empty one changes nothing.
  CPixDib* Took(CPixDib& Rendered);
};

class CPixPictureElement : public CPixElement {
public:
  explicit CPixPictureElement(int32_t AKind) : CPixElement(AKind) {}
  // The record of notices and templates.
  TPictureRecordEx Record() const;

  WideChar Path[260] = {};
  int32_t PixValue = 0;
  int32_t Bright = 100, Contrast = 100, Filter = 0;
  // A photo frame's mask ("m_" beside the frame file), 32 bits, as loaded.
  CPixDib Mask;
  // The record sent with notices, brought up to date before each.
  TPictureRecordEx NoticeRecord{};
};

class CPixTextElement : public CPixElement {
public:
  CPixTextElement() : CPixElement(PixKindText) { Tracker.Handles = false; }
  CPixDib* Render() override;
  TTextRecord Record{};
};

class CPixSealElement : public CPixElement {
public:
  explicit CPixSealElement(int32_t AIsRound) : CPixElement(PixKindSeal), IsRound(AIsRound) {}
  CPixDib* Render() override;
  TRectSealRecord Rect{};
  TRoundSealRecord Round{};
  const int32_t IsRound;
};

class CPixStampElement : public CPixElement {
public:
  CPixStampElement() : CPixElement(PixKindStamp) {}
  CPixDib* Render() override;
  TEmailStampRecord Record{};
};
