// The list-view types of the component classes, and how they map to the
// values of the list-view control ("SysListView32").
#pragma once

#include "platform/win/controls/ListView.h"

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
enum TSortType { stNone, stData, stText, stBoth };
enum TIconArrangement { iaTop, iaLeft };
enum TListHotTrackStyle : unsigned { htHandPoint = 1, htUnderlineCold = 2, htUnderlineHot = 4 };
using TListHotTrackStyles = unsigned;
enum TItemChange { ctText, ctImage, ctState };
enum TCustomDrawStage { cdPrePaint, cdPostPaint, cdPreErase, cdPostErase };
// The same bits as the control's CDIS_ item states.
enum TCustomDrawStateFlag : unsigned {
  cdsSelected = 0x1, cdsGrayed = 0x2, cdsDisabled = 0x4, cdsChecked = 0x8, cdsFocused = 0x10, cdsDefault = 0x20,
  cdsHot = 0x40, cdsMarked = 0x80, cdsIndeterminate = 0x100, cdsShowKeyboardCues = 0x200, cdsNearHot = 0x400,
  cdsOtherSideHot = 0x800, cdsDropHilited = 0x1000,
};
using TCustomDrawState = unsigned;
enum TCustomDrawTarget { dtControl, dtItem, dtSubItem };
enum TItemFind { ifData, ifPartialString, ifExactString, ifNearest };
enum TSearchDirection { sdLeft, sdRight, sdAbove, sdBelow, sdAll };
enum TListArrangement { arAlignBottom, arAlignLeft, arAlignRight, arAlignTop, arDefault, arSnapToGrid };
enum TDisplayCode { drBounds, drIcon, drLabel, drSelectBounds };

// The set of a custom-draw record's uItemState.
inline TCustomDrawState CustomDrawState(UINT ItemState) { return ItemState & 0x1FFF; }
// The stage of a custom-draw record (control, item or sub-item alike).
TCustomDrawStage CustomDrawStage(DWORD DrawStage);
DWORD ViewStyleToStyle(TViewStyle Style);
TViewStyle StyleToViewStyle(DWORD Style);
WPARAM ArrangementCode(TListArrangement Code);
int DisplayCodeToRect(TDisplayCode Code);
// The arrow key of a direction (0 for sdAll) and back (sdAll for others).
UINT DirectionKey(TSearchDirection Direction);
TSearchDirection KeyDirection(UINT Key);
// LVM_GETNEXTITEM's direction flag (0 for sdAll).
UINT DirectionNextFlag(TSearchDirection Direction);
// The kind of an owner-data search: LVFI_PARAM first, then LVFI_PARTIAL,
// LVFI_STRING and LVFI_NEARESTXY.
TItemFind ItemFindKind(UINT Flags);
