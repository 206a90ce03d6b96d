// The standard controls of the component classes over the system's window
// classes: edit and memo as forms use them, the subclassed window, the
// custom-paint path, the control canvas and the drag threshold.
#include <gtest/gtest.h>

#include "platform/rtl/Clock.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/controls/Edit.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

using namespace fotwin;
using vcltest::Pump;

namespace {

using vcltest::Key;
void Type(const WideString& T) {
  InputText(T);
  Pump();
}

COLORREF PixelOf(TControl* C, int X, int Y) {
  TPoint p = C->ClientToScreen(TPoint(X, Y));
  return Headless()->ScreenPixel(p.X, p.Y);
}

std::vector<COLORREF> PixelsOf(TControl* C, RECT R) {
  TPoint p = C->ClientToScreen(TPoint(0, 0));
  OffsetRect(&R, p.X, p.Y);
  return Headless()->ScreenPixels(R);
}

class StdCtrls : public vcltest::TFormTest {};

TEST_F(StdCtrls, EditIsASubclassOfTheSystemEdit) {
  auto* e = new TEdit(F);
  e->SetParent(F);
  e->SetBounds(10, 10, 150, 24);
  F->DoneShown();
  WNDCLASSW mine, sys;
  ASSERT_TRUE(GetClassInfoW(nullptr, GetClassName(e->Handle()).c_str(), &mine));
  ASSERT_TRUE(GetClassInfoW(nullptr, u"EDIT", &sys));
  EXPECT_EQ(GetClassName(e->Handle()), u"TEdit");
  EXPECT_EQ(mine.cbWndExtra, sys.cbWndExtra);
  EXPECT_EQ(mine.hCursor, sys.hCursor);
  EXPECT_NE(GetWindowLongPtrW(e->Handle(), GWL_STYLE) & ES_AUTOHSCROLL, 0);
  EXPECT_NE(GetWindowLongPtrW(e->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  // The system edit does the work: what is typed arrives as the text, each
  // change once through OnChange.
  int changes = 0;
  e->OnChange = [&](TObject*) { ++changes; };
  e->SetFocus();
  Type(u"abc");
  EXPECT_EQ(e->Text(), u"abc");
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(e->Modified());
  e->SetText(u"xyz");
  EXPECT_EQ(changes, 4);
  e->SetSelStart(1);
  e->SetSelLength(2);
  EXPECT_EQ(e->SelText(), u"yz");
  e->SetSelText(u"Q");
  EXPECT_EQ(e->Text(), u"xQ");
  // A program's WindowProc sees the edit's messages first.
  TWndMethod old = e->WindowProc;
  int chars = 0;
  e->WindowProc = [&](TMessage& M) {
    if (M.Msg == WM_CHAR) ++chars;
    old(M);
  };
  Type(u"z");
  EXPECT_EQ(chars, 1);
  EXPECT_EQ(e->Text(), u"xQz");
  e->WindowProc = old;
}

TEST_F(StdCtrls, EditPropertiesReachTheWindow) {
  auto* e = new TEdit(F);
  e->SetParent(F);
  e->SetBounds(10, 10, 150, 24);
  e->SetMaxLength(4);
  e->SetCharCase(ecUpperCase);
  F->DoneShown();
  e->SetFocus();
  Type(u"abcdef");
  EXPECT_EQ(e->Text(), u"ABCD");
  e->SetReadOnly(true);
  Type(u"x");
  EXPECT_EQ(e->Text(), u"ABCD");
  EXPECT_NE(GetWindowLongPtrW(e->Handle(), GWL_STYLE) & ES_READONLY, 0);
  e->SetReadOnly(false);
  e->SetPasswordChar(u'#');
  EXPECT_EQ(SendMessageW(e->Handle(), EM_GETPASSWORDCHAR, 0, 0), u'#');
  // Recreating the window keeps text, limit, password and modified flag.
  e->SetModified(true);
  e->SetHideSelection(false);
  EXPECT_NE(GetWindowLongPtrW(e->Handle(), GWL_STYLE) & ES_NOHIDESEL, 0);
  EXPECT_EQ(e->Text(), u"ABCD");
  EXPECT_EQ(SendMessageW(e->Handle(), EM_GETLIMITTEXT, 0, 0), 4);
  EXPECT_EQ(SendMessageW(e->Handle(), EM_GETPASSWORDCHAR, 0, 0), u'#');
  EXPECT_TRUE(e->Modified());
  // Undo goes through the window.
  e->SetPasswordChar(0);
  e->SetFocus();
  Key(VK_END);
  Key(VK_BACK);
  EXPECT_EQ(e->Text(), u"ABC");
  EXPECT_TRUE(e->CanUndo());
  e->Undo();
  EXPECT_EQ(e->Text(), u"ABCD");
}

TEST_F(StdCtrls, TabbingInSelectsAllAndAutoSizeFollowsTheFont) {
  auto* a = new TEdit(F);
  a->SetParent(F);
  a->SetBounds(10, 10, 150, 24);
  auto* b = new TEdit(F);
  b->SetParent(F);
  b->SetBounds(10, 50, 150, 24);
  b->SetText(u"select me");
  F->DoneShown();
  a->SetFocus();
  Pump();
  Key(VK_TAB);
  ASSERT_TRUE(b->Focused());
  EXPECT_EQ(b->SelStart(), 0);
  EXPECT_EQ(b->SelLength(), 9);
  // Without AutoSelect the caret stays where it was.
  a->SetAutoSelect(false);
  b->SetSelStart(3);
  Key(VK_TAB, true);
  ASSERT_TRUE(a->Focused());
  EXPECT_EQ(a->SelLength(), 0);
  // The height follows the font: its text height and the frame.
  int before = b->Height();
  b->Font()->SetSize(20);
  HDC dc = GetDC(nullptr);
  SelectObject(dc, b->Font()->Handle());
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(b->Height(), tm.tmHeight + 8);
  EXPECT_GT(b->Height(), before);
  b->SetAutoSize(false);
  b->Font()->SetSize(8);
  EXPECT_EQ(b->Height(), tm.tmHeight + 8);
}

TEST_F(StdCtrls, EditColoursAreTheControlsOwn) {
  auto* e = new TEdit(F);
  e->SetParent(F);
  e->SetBounds(10, 10, 150, 24);
  e->SetColor(clYellow);
  e->Font()->SetColor(clBlue);
  e->SetText(u"WWWW");
  F->DoneShown();
  F->SetFocus();
  Pump();
  EXPECT_EQ(PixelOf(e, 140, 10), RGB(255, 255, 0));
  // A read-only edit is asked for the static colours: still its own.
  e->SetReadOnly(true);
  e->Repaint();
  EXPECT_EQ(PixelOf(e, 140, 10), RGB(255, 255, 0));
  int blue = 0;
  for (COLORREF c : PixelsOf(e, RECT{1, 1, 40, 18})) blue += GetBValue(c) > 150 && GetRValue(c) < 100;
  EXPECT_GT(blue, 5);
}

// The skinned controls' way: the control paints its window itself, then
// lets the system control paint its client with the same DC.
class TFramedEdit : public TEdit {
public:
  using TEdit::TEdit;
  bool Custom = false;
  int Painted = 0;

protected:
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_PAINT && Custom) {
      FControlState |= csCustomPaint;
      TEdit::WndProc(M);
      FControlState &= ~csCustomPaint;
      return;
    }
    TEdit::WndProc(M);
  }
  void PaintWindow(HDC DC) override {
    ++Painted;
    TEdit::PaintWindow(DC);
    RECT r{0, 0, 6, 6};
    HBRUSH b = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(DC, &r, b);
    DeleteObject(b);
  }
};

TEST_F(StdCtrls, CustomPaintPathRunsPaintWindow) {
  auto* e = new TFramedEdit(F);
  e->SetParent(F);
  e->SetBounds(10, 10, 150, 24);
  e->SetText(u"text");
  F->DoneShown();
  e->Repaint();
  EXPECT_EQ(e->Painted, 0);  // the system edit paints by itself
  EXPECT_NE(PixelOf(e, 2, 2), RGB(255, 0, 255));
  e->Custom = true;
  e->Repaint();
  EXPECT_EQ(e->Painted, 1);
  EXPECT_EQ(PixelOf(e, 2, 2), RGB(255, 0, 255));
  // The edit painted its text into the same DC.
  int dark = 0;
  for (COLORREF c : PixelsOf(e, RECT{8, 2, 40, 18})) dark += GetRValue(c) < 100;
  EXPECT_GT(dark, 5);
}

TEST_F(StdCtrls, MemoLinesLiveInTheWindow) {
  auto* m = new TMemo(F);
  m->SetParent(F);
  m->SetBounds(10, 10, 300, 150);
  F->DoneShown();
  TCustomStrings* l = m->Lines();
  EXPECT_EQ(l->Count(), 0);
  l->Add(u"one");
  l->Add(u"two");
  EXPECT_EQ(m->Text(), u"one\r\ntwo\r\n");
  EXPECT_EQ(l->Count(), 2);
  l->Insert(1, u"中文");
  l->Insert(3, u"last");
  EXPECT_EQ(l->Count(), 4);
  EXPECT_EQ(l->Strings(1), u"中文");
  l->Put(0, u"first");
  l->Delete(2);
  EXPECT_EQ(m->Text(), u"first\r\n中文\r\nlast\r\n");
  EXPECT_EQ(l->IndexOf(u"LAST"), 2);
  l->SetText(u"a\nb\r\nc");
  EXPECT_EQ(l->Count(), 3);
  EXPECT_EQ(l->Strings(2), u"c");
  TWideStringList copy;
  l->GetLines(copy);
  EXPECT_EQ(copy.Count(), 3);
  // Without a line end after the last line, Add starts a new one.
  m->SetText(u"x");
  l->Add(u"y");
  EXPECT_EQ(m->Text(), u"x\r\ny");
  m->SetCaretPos(TPoint(1, 1));
  EXPECT_EQ(m->CaretPos(), TPoint(1, 1));
}

TEST_F(StdCtrls, MemoKeysFollowWantReturnsAndWantTabs) {
  auto* m = new TMemo(F);
  m->SetParent(F);
  m->SetBounds(10, 10, 300, 150);
  auto* after = new TEdit(F);
  after->SetParent(F);
  after->SetBounds(10, 200, 100, 24);
  F->DoneShown();
  m->SetFocus();
  Type(u"a");
  Key(VK_RETURN);
  Type(u"b");
  EXPECT_EQ(m->Text(), u"a\r\nb");
  // Tab leaves the memo unless it wants tabs.
  Key(VK_TAB);
  EXPECT_TRUE(after->Focused());
  m->SetFocus();
  m->SetWantTabs(true);
  Key(VK_END);
  Key(VK_TAB);
  EXPECT_TRUE(m->Focused());
  EXPECT_EQ(m->Text(), u"a\r\nb\t");
  m->SetWantReturns(false);
  Key(VK_RETURN);
  EXPECT_EQ(m->Text(), u"a\r\nb\t");
  // Word wrap and scroll bars are window styles.
  EXPECT_EQ(GetWindowLongPtrW(m->Handle(), GWL_STYLE) & ES_AUTOHSCROLL, 0);
  m->SetScrollBars(ssBoth);
  EXPECT_NE(GetWindowLongPtrW(m->Handle(), GWL_STYLE) & WS_HSCROLL, 0);
  EXPECT_NE(GetWindowLongPtrW(m->Handle(), GWL_STYLE) & WS_VSCROLL, 0);
  EXPECT_EQ(m->Text(), u"a\r\nb\t");
}

TEST_F(StdCtrls, ControlCanvasDrawsOnItsControl) {
  auto* e = new TEdit(F);
  e->SetParent(F);
  e->SetBounds(10, 10, 150, 24);
  F->DoneShown();
  TControlCanvas c;
  c.SetControl(e);
  c.Brush()->SetColor(clRed);
  c.FillRect(Rect(0, 0, 5, 5));
  c.FreeHandle();
  EXPECT_EQ(PixelOf(e, 2, 2), RGB(255, 0, 0));
  EXPECT_FALSE(c.HandleAllocated());
  // A graphic control's canvas is its part of the parent.
  auto* g = new TGraphicControl(F);
  g->SetParent(F);
  g->SetBounds(200, 100, 30, 30);
  c.SetControl(g);
  c.Brush()->SetColor(clLime);
  c.FillRect(Rect(0, 0, 100, 100));  // clipped to the control
  c.FreeHandle();
  EXPECT_EQ(PixelOf(g, 29, 29), RGB(0, 255, 0));
  EXPECT_NE(PixelOf(F, 231, 131), RGB(0, 255, 0));
}

TEST_F(StdCtrls, DragStartsAfterTheMousesThreshold) {
  auto* e = new TEdit(F);
  e->SetParent(F);
  e->SetBounds(10, 10, 150, 24);
  F->DoneShown();
  EXPECT_EQ(Mouse->DragThreshold(), 5);
  Mouse->SetDragThreshold(12);
  TPoint p = e->ClientToScreen(TPoint(20, 10));
  InputMouseMove(p.X, p.Y);
  Pump();
  e->BeginDrag(false);
  InputMouseMove(p.X + 10, p.Y);
  Pump();
  EXPECT_EQ(DragControl(), nullptr);
  InputMouseMove(p.X + 12, p.Y);
  Pump();
  EXPECT_EQ(DragControl(), e);
  CancelDrag();
  Mouse->SetDragThreshold(5);
  EXPECT_EQ(Mouse->CursorPos(), TPoint(p.X + 12, p.Y));
}

}  // namespace
