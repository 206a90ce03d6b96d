/*
 * Translates between the enumerations of the component classes and the list-view control's
 * numbers, by plain switches that hold no state. A value without a case of its own falls to the
 * default branch, so each function answers something for any input.
 */
#include "platform/vcl/ComCtrls.h"

TCustomDrawStage CustomDrawStage(DWORD DrawStage) {
  // Item and sub-item bits are dropped first, so CDDS_ITEMPOSTPAINT, which is CDDS_ITEM with
  // CDDS_POSTPAINT, gives cdPostPaint just as the control's own stage does.
  switch (DrawStage & ~(CDDS_ITEM | CDDS_SUBITEM)) {
    case CDDS_POSTPAINT: return cdPostPaint;
    case CDDS_PREERASE: return cdPreErase;
    case CDDS_POSTERASE: return cdPostErase;
    default: return cdPrePaint;
  }
}

DWORD ViewStyleToStyle(TViewStyle Style) {
  switch (Style) {
    case vsSmallIcon: return LVS_SMALLICON;
    case vsList: return LVS_LIST;
    case vsReport: return LVS_REPORT;
    default: return LVS_ICON;
  }
}

TViewStyle StyleToViewStyle(DWORD Style) {
  // The other style bits are masked off, so a window's whole style can be passed in.
  switch (Style & LVS_TYPEMASK) {
    case LVS_SMALLICON: return vsSmallIcon;
    case LVS_LIST: return vsList;
    case LVS_REPORT: return vsReport;
    default: return vsIcon;
  }
}

WPARAM ArrangementCode(TListArrangement Code) {
  switch (Code) {
    case arAlignBottom: return LVA_ALIGNBOTTOM;
    case arAlignLeft: return LVA_ALIGNLEFT;
    case arAlignRight: return LVA_ALIGNRIGHT;
    case arAlignTop: return LVA_ALIGNTOP;
    case arSnapToGrid: return LVA_SNAPTOGRID;
    default: return LVA_DEFAULT;
  }
}

int DisplayCodeToRect(TDisplayCode Code) {
  switch (Code) {
    case drIcon: return LVIR_ICON;
    case drLabel: return LVIR_LABEL;
    case drSelectBounds: return LVIR_SELECTBOUNDS;
    default: return LVIR_BOUNDS;
  }
}

UINT DirectionKey(TSearchDirection Direction) {
  switch (Direction) {
    case sdLeft: return VK_LEFT;
    case sdRight: return VK_RIGHT;
    case sdAbove: return VK_UP;
    case sdBelow: return VK_DOWN;
    // No key stands for sdAll; KeyDirection turns this 0 back into sdAll.
    default: return 0;
  }
}

TSearchDirection KeyDirection(UINT Key) {
  switch (Key) {
    case VK_LEFT: return sdLeft;
    case VK_RIGHT: return sdRight;
    case VK_UP: return sdAbove;
    case VK_DOWN: return sdBelow;
    default: return sdAll;
  }
}

UINT DirectionNextFlag(TSearchDirection Direction) {
  switch (Direction) {
    case sdLeft: return LVNI_TOLEFT;
    case sdRight: return LVNI_TORIGHT;
    case sdAbove: return LVNI_ABOVE;
    case sdBelow: return LVNI_BELOW;
    default: return 0;
  }
}

TItemFind ItemFindKind(UINT Flags) {
  if (Flags & LVFI_PARAM) return ifData;
  // Tested before LVFI_STRING, so a search with both flags counts as a partial one.
  if (Flags & LVFI_PARTIAL) return ifPartialString;
  if (Flags & LVFI_STRING) return ifExactString;
  if (Flags & LVFI_NEARESTXY) return ifNearest;
  return ifData;
}
