// Name seals (rectangular and round) and e-mail stamps, drawn into
// transparent 32-bit pictures.
#pragma once

#include <cstdint>

#include "photosmith/FactoryRecords.h"
#include "photosmith/PixDib.h"

// The face every seal is set in.
extern const WideChar* const kSealFace;

int32_t RenderRectSeal(CPixDib& Picture, const TRectSealRecord& Record);
int32_t RenderRoundSeal(CPixDib& Picture, const TRoundSealRecord& Record);
int32_t RenderStamp(CPixDib& Picture, const TEmailStampRecord& Record);

// The turn between two rim characters of a round seal, in whole degrees.
int32_t RoundSealStep(int32_t CharCount);
