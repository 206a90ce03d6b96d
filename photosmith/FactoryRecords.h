// Records that cross the library's boundary.  Fixed layouts: little-endian
// int32 fields, UTF-16 text zero-terminated in fixed arrays, colours as
// 0x00BBGGRR.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/rtl/RtlTypes.h"

struct TFactoryCommand {
  int32_t Code;
  int32_t Param1;
  int32_t Param2;
  int32_t Param3;
  int32_t Param4;
};
static_assert(sizeof(TFactoryCommand) == 20, "factory command");

struct TTextRecord {
  int32_t PixType;
  int32_t PixValue;
  int32_t Priority;
  int32_t PosX;
  int32_t PosY;
  int32_t Width;
  int32_t Height;
  WideChar TEXT[512];
  WideChar FontName[64];
  uint32_t FontClr;
  int32_t FontSize;
  int32_t FontStyle;
  int32_t HalValue;
  uint32_t HalClr;
  int32_t BrushType;
  int32_t SdwOffsetX;
  int32_t SdwOffsetY;
  uint32_t SdwClr;
  WideChar TexturePix[260];
  int32_t LinAngle;
  int32_t LinClrNum;
  uint32_t LinBeginClr;
  uint32_t LinMidClr;
  uint32_t LinEndClr;
};
static_assert(sizeof(TTextRecord) == 1756, "text record");
static_assert(offsetof(TTextRecord, TEXT) == 28, "text record: text");
static_assert(offsetof(TTextRecord, FontClr) == 1180, "text record: font colour");
static_assert(offsetof(TTextRecord, TexturePix) == 1216, "text record: texture");

struct TRectSealRecord {
  int32_t PixType;
  int32_t PixValue;
  int32_t Priority;
  int32_t PosX;
  int32_t PosY;
  int32_t Width;
  int32_t Height;
  WideChar Text[30];
  uint32_t TextClr;
  uint32_t FrameClr;
  int32_t IsRound;
};
static_assert(sizeof(TRectSealRecord) == 100, "rectangular seal record");

struct TRoundSealRecord {
  int32_t PixType;
  int32_t PixValue;
  int32_t Priority;
  int32_t PosX;
  int32_t PosY;
  int32_t Width;
  int32_t Height;
  WideChar Text[30];
  uint32_t TextClr;
  WideChar SubText[10];
  uint32_t SubTextClr;
  uint32_t StarClr;
  uint32_t FrameClr;
};
static_assert(sizeof(TRoundSealRecord) == 124, "round seal record");

struct TEmailStampRecord {
  int32_t PixType;
  int32_t PixValue;
  int32_t Priority;
  int32_t PosX;
  int32_t PosY;
  int32_t Width;
  int32_t Height;
  WideChar Pix[260];
  WideChar Name[20];
  uint32_t NameClr;
  WideChar FontName[64];
  uint32_t FrameClr;
  int32_t IsAddFrame;
};
static_assert(sizeof(TEmailStampRecord) == 728, "e-mail stamp record");
