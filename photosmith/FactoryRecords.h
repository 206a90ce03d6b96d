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

// A picture file added to an editor.  548 bytes; the library produces the
// extended form of 560 bytes (TPictureRecordEx) for notices and reads it from
// templates.  PixType 0 base picture, 1 photo frame, 2 picture element.
struct TPictureRecord {
  WideChar Path[260];
  int32_t PixType;
  int32_t PixValue;
  int32_t Priority;
  int32_t PosX;
  int32_t PosY;
  int32_t Width;
  int32_t Height;
};
static_assert(sizeof(TPictureRecord) == 548, "picture record");
static_assert(offsetof(TPictureRecord, PixType) == 520 && offsetof(TPictureRecord, Height) == 544,
              "picture record: fields");

struct TPictureRecordEx {
  WideChar Path[260];
  int32_t PixType;
  int32_t PixValue;
  int32_t Priority;
  int32_t PosX;
  int32_t PosY;
  int32_t Width;
  int32_t Height;
  int32_t Bright;    // per cent, 100 = unchanged
  int32_t Contrast;  // per cent
  int32_t Filter;    // 0 none, 1 oil paint, 2 emboss, 3 gray, 4 negative
};
static_assert(sizeof(TPictureRecordEx) == 560, "extended picture record");
static_assert(offsetof(TPictureRecordEx, Height) == offsetof(TPictureRecord, Height) &&
                  offsetof(TPictureRecordEx, Bright) == 548 && offsetof(TPictureRecordEx, Filter) == 556,
              "extended picture record: fields");

struct TPictureEffect {
  int32_t Bright;
  int32_t Contrast;
  int32_t Filter;
};
static_assert(sizeof(TPictureEffect) == 12, "picture effect");

// The placement of one element.
struct TPlacementRecord {
  int32_t TRANSVAL;     // opacity in per cent
  int32_t ISTRANSCLR;   // 1: TRANSClr is transparent
  uint32_t TRANSClr;
  int32_t ANGLE;        // degrees, clockwise
  int32_t IsUpDown;
  int32_t IsLeftRight;
  int32_t PosType;      // 0 free, 1 tiled, 2 special position
  int32_t SpecialPos;   // 0..8, 99 none
  int32_t PosX;
  int32_t PosY;
};
static_assert(sizeof(TPlacementRecord) == 40, "placement record");
static_assert(offsetof(TPlacementRecord, PosType) == 24 && offsetof(TPlacementRecord, PosY) == 36,
              "placement record: fields");

// The canvas background of a watermark template.
struct TBackgroundInfo {
  WideChar BgdPix[260];
  int32_t Width;
  int32_t Height;
  int32_t IsTrans;    // 1: the template has no background of its own
  int32_t IsFillClr;  // 1: fill the canvas with FillClr
  uint32_t FillClr;
};
static_assert(sizeof(TBackgroundInfo) == 540, "background record");
static_assert(offsetof(TBackgroundInfo, Width) == 520 && offsetof(TBackgroundInfo, FillClr) == 536,
              "background record: fields");

struct TCanvasSizeRecord {
  int32_t Width;
  int32_t Height;
  int32_t FitMode;  // 0 fit over a background, 1 tile, 2 stretch
  uint32_t BackColor;
  WideChar BackPicture[260];  // empty: BackColor
};
static_assert(sizeof(TCanvasSizeRecord) == 536, "canvas size record");
static_assert(offsetof(TCanvasSizeRecord, BackPicture) == 16, "canvas size record: picture");

struct TTemplateLayout {
  int32_t PosType;  // 2 special position, 3 per cent of the canvas, else the top-left corner
  int32_t SpecialPos;
  int32_t XPercent;
  int32_t YPercent;
  int32_t WidthPercent;
  int32_t HeightPercent;
  int32_t TransVal;
};
static_assert(sizeof(TTemplateLayout) == 28, "template layout");

struct TCommitResult {
  int32_t Width;
  int32_t Height;
  uint8_t Reserved[520];  // left as the caller gave it
  WideChar Path[260];
};
static_assert(sizeof(TCommitResult) == 1048, "commit result");
static_assert(offsetof(TCommitResult, Path) == 528, "commit result: path");

// ---- the entry table ------------------------------------------------------------------
// Notices of the editors: (Code, WParam, LParam); the result is ignored.
using TFactoryNotifyProc = void (*)(int32_t Code, intptr_t WParam, intptr_t LParam);

struct HWND__;

// The 30 entry points, in slot order.  Every entry is a plain C function of
// the platform's one calling convention.  Pointers and handles are 8 bytes,
// integers int32, so the table is 30 pointer-sized slots: 240 bytes, slot N
// at byte 8 N (on a 32-bit system: 120 bytes, slot N at byte 4 N).
//
//   slot  byte  entry                   arguments                                      result
//    0      0   CreateEditorInstance    int32 Reserved, HWND Parent, int32 Left, Top,   HWND
//                                       Right, Bottom, TFactoryNotifyProc, int32 Mode
//    1      8   DestroyTopEditor        -                                              int32
//    2     16   AddPictureFile          TPictureRecord*, int32 IsNew                   int32
//    3     24   SetTextElement          TTextRecord*, int32 IsNew                      int32
//    4     32   GetFontCount            -                                              int32
//    5     40   GetFontName             int32 Index                                    WideChar*
//    6     48   SaveComposedImage       WideChar* FileName, WideChar* MimeType         int32
//    7     56   DeleteElement           int32 Kind                                     int32
//    8     64   ExecuteFactoryCommand   TFactoryCommand*                               int32
//    9     72   CommitComposition       TCommitResult*                                 int32
//   10     80   SetCanvasBounds         int32 X, Y, Right, Bottom                      int32
//   11     88   RestoreOriginal         -                                              int32
//   12     96   IsEditorModified        -                                              int32
//   13    104   SetElementPlacement     TPlacementRecord*                              int32
//   14    112   SetPictureEffect        TPictureEffect*                                int32
//   15    120   GetImageFileSize        WideChar* FileName, int32* Size                int32
//   16    128   SetCanvasBackground     TBackgroundInfo*                               int32
//   17    136   SetRectSeal             TRectSealRecord*, int32 IsNew                  int32
//   18    144   SetRoundSeal            TRoundSealRecord*, int32 IsNew                 int32
//   19    152   SetEmailStamp           TEmailStampRecord*, int32 IsNew                int32
//   20    160   ApplyTemplateLayout     TTemplateLayout*                               int32
//   21    168   ReadTemplateInfo        WideChar* PreviewFile                          TBackgroundInfo*
//   22    176   OpenTemplate            WideChar* PreviewFile, int32 ApplyMode         int32
//   23    184   StoreTemplate           int32 IsNew                                    int32
//   24    192   SetCanvasSize           TCanvasSizeRecord*                             int32
//   25    200   IsUndoEmpty             -                                              int32
//   26    208   IsRedoEmpty             -                                              int32
//   27    216   RedoEdit                -                                              int32
//   28    224   UndoEdit                -                                              int32
//   29    232   PushUndoSnapshot        -                                              int32
struct TFactoryTable {
  HWND__* (*CreateEditorInstance)(int32_t Reserved, HWND__* ParentWindow, int32_t Left, int32_t Top,
                                  int32_t Right, int32_t Bottom, TFactoryNotifyProc NotifyProc, int32_t Mode);
  int32_t (*DestroyTopEditor)();
  int32_t (*AddPictureFile)(TPictureRecord* Record, int32_t IsNew);
  int32_t (*SetTextElement)(TTextRecord* Record, int32_t IsNew);
  int32_t (*GetFontCount)();
  const WideChar* (*GetFontName)(int32_t Index);
  int32_t (*SaveComposedImage)(const WideChar* FileName, const WideChar* MimeType);
  int32_t (*DeleteElement)(int32_t Kind);
  int32_t (*ExecuteFactoryCommand)(TFactoryCommand* Command);
  int32_t (*CommitComposition)(TCommitResult* Result);
  int32_t (*SetCanvasBounds)(int32_t X, int32_t Y, int32_t Right, int32_t Bottom);
  int32_t (*RestoreOriginal)();
  int32_t (*IsEditorModified)();
  int32_t (*SetElementPlacement)(TPlacementRecord* Placement);
  int32_t (*SetPictureEffect)(TPictureEffect* Effect);
  int32_t (*GetImageFileSize)(const WideChar* FileName, int32_t* Size);
  int32_t (*SetCanvasBackground)(TBackgroundInfo* Info);
  int32_t (*SetRectSeal)(TRectSealRecord* Record, int32_t IsNew);
  int32_t (*SetRoundSeal)(TRoundSealRecord* Record, int32_t IsNew);
  int32_t (*SetEmailStamp)(TEmailStampRecord* Record, int32_t IsNew);
  int32_t (*ApplyTemplateLayout)(TTemplateLayout* Layout);
  TBackgroundInfo* (*ReadTemplateInfo)(const WideChar* PreviewFile);
  int32_t (*OpenTemplate)(const WideChar* PreviewFile, int32_t ApplyMode);
  int32_t (*StoreTemplate)(int32_t IsNew);
  int32_t (*SetCanvasSize)(TCanvasSizeRecord* Record);
  int32_t (*IsUndoEmpty)();
  int32_t (*IsRedoEmpty)();
  int32_t (*RedoEdit)();
  int32_t (*UndoEdit)();
  int32_t (*PushUndoSnapshot)();
};
static_assert(sizeof(TFactoryTable) == 240, "entry table: 30 pointer-sized slots");
static_assert(offsetof(TFactoryTable, DestroyTopEditor) == 8 && offsetof(TFactoryTable, AddPictureFile) == 16 &&
                  offsetof(TFactoryTable, GetImageFileSize) == 120 &&
                  offsetof(TFactoryTable, PushUndoSnapshot) == 232,
              "entry table: slot N at byte 8 N");

// The library's only export: fills Table with the 30 entry points, answers 0.
using TFTFactoryManage = int32_t (*)(TFactoryTable* Table);
