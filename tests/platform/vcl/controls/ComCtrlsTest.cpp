// The list-view types against the control's values: the order in which an
// owner-data search's flags decide its kind, the stage of item and
// sub-item records, and directions.
#include <gtest/gtest.h>

#include "platform/vcl/ComCtrls.h"

TEST(ComCtrlsTypes, SearchKindsFollowTheFlagsInOrder) {
  struct TCase {
    UINT Flags;
    TItemFind Kind;
  };
  const TCase cases[] = {
      {LVFI_PARAM | LVFI_PARTIAL | LVFI_STRING, ifData},
      {LVFI_PARTIAL | LVFI_STRING | LVFI_WRAP, ifPartialString},
      {LVFI_STRING | LVFI_NEARESTXY, ifExactString},
      {LVFI_NEARESTXY, ifNearest},
  };
  for (const TCase& c : cases) EXPECT_EQ(ItemFindKind(c.Flags), c.Kind) << c.Flags;
}

TEST(ComCtrlsTypes, StagesDirectionsAndStates) {
  EXPECT_EQ(CustomDrawStage(CDDS_ITEMPOSTPAINT | CDDS_SUBITEM), cdPostPaint);
  EXPECT_EQ(CustomDrawStage(CDDS_ITEMPREERASE), cdPreErase);
  EXPECT_EQ(CustomDrawStage(CDDS_PREPAINT), cdPrePaint);
  for (TSearchDirection d : {sdLeft, sdRight, sdAbove, sdBelow}) EXPECT_EQ(KeyDirection(DirectionKey(d)), d);
  EXPECT_EQ(DirectionKey(sdAll), 0u);
  EXPECT_EQ(KeyDirection(VK_RETURN), sdAll);
  EXPECT_EQ(DirectionNextFlag(sdBelow), LVNI_BELOW);
  EXPECT_EQ(CustomDrawState(CDIS_SELECTED | CDIS_HOT | CDIS_DROPHILITED), cdsSelected | cdsHot | cdsDropHilited);
  for (TViewStyle v : {vsIcon, vsSmallIcon, vsList, vsReport})
    EXPECT_EQ(StyleToViewStyle(ViewStyleToStyle(v) | LVS_SINGLESEL), v);
}
