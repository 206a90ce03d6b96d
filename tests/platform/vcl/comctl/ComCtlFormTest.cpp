// One form of these component classes side by side, as a person sees it
// (test-output/comctl-form.png), each window answering its system class's
// messages.
#include "platform/vcl/Animate.h"
#include "platform/vcl/HotKey.h"
#include "platform/vcl/ScrollBox.h"
#include "platform/vcl/TrackBar.h"
#include "platform/vcl/TreeView.h"
#include "platform/win/controls/HotKey.h"
#include "platform/win/controls/TrackBar.h"
#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

using namespace comctltest;

TEST(VclComCtlForm, EveryClassShowsAndAnswersAsItsSystemClass) {
  auto* f = new TTestForm(Bounds(50, 50, 520, 300));
  auto* tree = new TTreeView(f);
  tree->SetParent(f);
  tree->SetBounds(10, 10, 160, 240);
  TTreeNode* pics = tree->Items()->Add(nullptr, u"图片");
  tree->Items()->AddChild(pics, u"二〇〇八年");
  tree->Items()->AddChild(pics, u"家人");
  // Add puts the new node beside pics, not under it, so the tree has two roots and two children,
  // the four that TVM_GETCOUNT reports.
  tree->Items()->Add(pics, u"音乐");
  pics->SetExpanded(true);
  auto* hk = new THotKey(f);
  hk->SetParent(f);
  hk->SetBounds(190, 10, 150, 24);
  hk->SetHotKey(scCtrl | scAlt | 'Z');
  auto* tb = new TTrackBar(f);
  tb->SetParent(f);
  tb->SetBounds(190, 50, 200, 40);
  // Position first, then the minimum and the maximum: the thumb stands at 100 in a range of 0 to
  // 200.
  tb->SetParams(100, 0, 200);
  tb->SetFrequency(20);
  auto* anim = new TAnimate(f);
  anim->SetParent(f);
  anim->SetBounds(190, 110, 80, 50);
  anim->SetCommonAVI(aviFindFolder);
  auto* box = new TScrollBox(f);
  box->SetParent(f);
  box->SetBounds(360, 110, 140, 100);
  auto* inner = new TCustomControl(box);
  inner->SetParent(box);
  // The panel ends at 10 + 300 = 310 in a box 100 high, which forces the vertical bar checked
  // below. Across, it ends at 110 of 140 and fits.
  inner->SetBounds(10, 10, 100, 300);
  f->Done();
  anim->SetOpen(true);
  // The clip is never set active, so it stands on this frame in the picture.
  anim->Seek(4);
  tree->SetSelected(pics->GetFirstChild());
  Pump();
  // Each window answers its system class's own messages.
  EXPECT_EQ(SendMessageW(tree->Handle(), TVM_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(SendMessageW(tb->Handle(), TBM_GETPOS, 0, 0), 100);
  // The control packs the key into the low byte and its own HOTKEYF flags into the high byte, so
  // the sc flags of the shortcut cannot be compared directly.
  EXPECT_EQ(SendMessageW(hk->Handle(), HKM_GETHOTKEY, 0, 0), ((HOTKEYF_CONTROL | HOTKEYF_ALT) << 8) | 'Z');
  EXPECT_TRUE(GetWindowLongPtrW(box->Handle(), GWL_STYLE) & WS_VSCROLL);
  RECT r;
  GetWindowRect(f->Handle(), &r);
  EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(OutPath("comctl-form.png"), &r));
  delete f;
}
