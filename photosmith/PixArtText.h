// Art text: a text record drawn into a transparent 32-bit picture, filled
// with a colour and shadow, a texture or a gradient, with an optional halo.
#pragma once

#include <cstdint>

#include "photosmith/FactoryRecords.h"
#include "photosmith/PixDib.h"

// Re-creates Picture at the text's size and draws the record into it.  An
// unknown font leaves Picture empty.  Result 1.
int32_t RenderText(CPixDib& Picture, const TTextRecord& Record);

// Alpha-weighted box filter of size N (at least 2) with running sums; the
// picture keeps its size.
void PixBoxBlurAlpha(CPixDib& Picture, int32_t N);

// The font scale of a resized text element: FontSize and (when above 0)
// HalValue follow the height.
void ScaleTextFont(TTextRecord& Record, int32_t OldWidth, int32_t OldHeight, int32_t NewWidth, int32_t NewHeight);

// Whether Path is an existing file (not a folder) with an accepted picture
// extension.
bool IsAcceptedPictureFile(const WideString& Path);

// Fixed-array text of a record as a string (up to the first zero).
WideString RecordText(const WideChar* Text, size_t Capacity);
