// TScrollBox: ranges from the children, scrolling by bar messages, the
// window's own bar, the wheel and ScrollInView moving the children, the
// positions held in range, and a new window for a new border.
#include "platform/vcl/ScrollBox.h"

#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

using namespace comctltest;

namespace {

class TCountingBox : public TScrollBox {
public:
  using TScrollBox::TScrollBox;
  int Scrolls = 0;

protected:
  void Scrolled(TScrollBarKind) override { ++Scrolls; }
};

TCustomControl* Panel(TWinControl* Parent, int L, int T, int W, int H) {
  auto* p = new TCustomControl(Parent);
  p->SetParent(Parent);
  p->SetBounds(L, T, W, H);
  return p;
}

}  // namespace

TEST(VclScrollBox, RangesFollowTheChildrenAndScrollingMovesThem) {
  auto* f = new TTestForm();
  auto* box = new TCountingBox(f);
  box->SetParent(f);
  box->SetBounds(10, 10, 200, 100);
  box->SetBorderStyle(bsNone);
  auto* low = Panel(box, 10, 150, 50, 30);
  auto* near = Panel(box, 10, 10, 50, 30);
  f->Done();
  TControlScrollBar* v = box->VertScrollBar();
  EXPECT_EQ(v->Range(), 180);
  EXPECT_TRUE(GetWindowLongPtrW(box->Handle(), GWL_STYLE) & WS_VSCROLL);
  EXPECT_FALSE(GetWindowLongPtrW(box->Handle(), GWL_STYLE) & WS_HSCROLL);
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  GetScrollInfo(box->Handle(), SB_VERT, &si);
  EXPECT_EQ(si.nMax, 179);
  EXPECT_EQ(si.nPage, 100u);

  struct TStep {
    WORD Code;
    int Pos;
    int Position;
  };
  const TStep steps[] = {
      {SB_LINEDOWN, 0, 8},     {SB_LINEDOWN, 0, 16},   {SB_LINEUP, 0, 8},  {SB_PAGEDOWN, 0, 80},
      {SB_THUMBTRACK, 20, 80},  // not tracking: the thumb moves alone
      {SB_THUMBPOSITION, 20, 20}, {SB_BOTTOM, 0, 80},  {SB_PAGEDOWN, 0, 80}, {SB_TOP, 0, 0},
  };
  for (const TStep& s : steps) {
    SendMessageW(box->Handle(), WM_VSCROLL, MAKELONG(s.Code, s.Pos), 0);
    EXPECT_EQ(v->Position(), s.Position) << s.Code;
    EXPECT_EQ(low->Top(), 150 - s.Position) << s.Code;
    EXPECT_EQ(near->Top(), 10 - s.Position) << s.Code;
  }
  EXPECT_EQ(box->Scrolls, 9);
  EXPECT_EQ(v->Range(), 180) << "scrolling leaves the range";

  // The wheel scrolls three lines a notch.
  SendMessageW(box->Handle(), WM_MOUSEWHEEL, MAKELONG(0, static_cast<WORD>(-120)), 0);
  EXPECT_EQ(v->Position(), 24);
  // The down arrow of the window's own bar.
  RECT wr;
  GetWindowRect(box->Handle(), &wr);
  fotwin::InputMouseMove(wr.right - 3, wr.bottom - 3);
  fotwin::InputMouseButton(0, true);
  fotwin::InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(v->Position(), 32);
  // A child out of view comes into it.
  v->SetPosition(0);
  box->ScrollInView(low);
  EXPECT_EQ(v->Position(), 80);
  EXPECT_EQ(low->Top() + low->Height(), 100);
  // A new border makes a new window; what is scrolled stays.
  HWND before = box->Handle();
  box->SetBorderStyle(bsSingle);
  EXPECT_NE(box->Handle(), before);
  EXPECT_TRUE(GetWindowLongPtrW(box->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  EXPECT_EQ(low->Top(), 70);
  // A shorter range pulls the position back.
  low->SetTop(low->Top() - 60);
  EXPECT_EQ(v->Range(), 120);
  EXPECT_LE(v->Position(), v->Range() - v->ControlSize());
  box->SetAutoScroll(false);
  EXPECT_FALSE(GetWindowLongPtrW(box->Handle(), GWL_STYLE) & WS_VSCROLL);
  delete f;
}
