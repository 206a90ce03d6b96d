// Drags: mediums released through their owner or by kind, the modal drag
// between our windows, onto a window that takes files and onto another
// program's window, Escape, and other programs' drags reaching our
// targets.
#include <gtest/gtest.h>

#include "platform/com/ComStream.h"
#include "platform/rtl/StrUtils.h"
#include "tests/platform/com/OleTransfer.h"

using namespace fotwin;

namespace {

// Checks how storage mediums are freed and how drags run from the first press to the drop. For our
// own drags, DoDragDrop loops while a scripted source plays one input step per QueryContinueDrag,
// targets log the calls they get, and the test compares logs, final effect and feedback. The
// button must be down before DoDragDrop starts, because the source reads a released button as a
// drop. Drags from another program are driven through the headless driver, with no source object
// of ours. The class here supplies a countable owner for a medium.
class TCounted : public TInterfacedObject {};

TEST(ReleaseStgMedium, AReleaseObjectDecidesElseTheKindIsFreed) {
  size_t blocks = LiveGlobalBlocks(), objects = fotgdi::LiveObjects();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
  ComPtr<TCounted> keeper(new TCounted);
  STGMEDIUM m;
  m.tymed = TYMED_HGLOBAL;
  m.hGlobal = h;
  m.pUnkForRelease = keeper->Unknown();
  keeper->AddRef();  // the medium's reference
  ReleaseStgMedium(&m);
  EXPECT_EQ(keeper->RefCount(), 1) << "its reference is given back";
  EXPECT_EQ(GlobalSize(h), 8u) << "the owner keeps the block";
  EXPECT_EQ(m.tymed, TYMED_NULL);
  EXPECT_EQ(m.pUnkForRelease, nullptr);

  // The first release cleared pUnkForRelease, so the same block now has no owner and this release
  // must free it. Block and object counts are compared with those taken at the start.
  m.tymed = TYMED_HGLOBAL;
  m.hGlobal = h;
  ReleaseStgMedium(&m);
  EXPECT_EQ(LiveGlobalBlocks(), blocks);
  m.tymed = TYMED_GDI;
  m.hBitmap = CreateBitmap(2, 2, 1, 32, nullptr);
  ReleaseStgMedium(&m);
  EXPECT_EQ(fotgdi::LiveObjects(), objects);
  ComPtr<IStream> s(new TStreamAdapter(new TMemoryStream, soOwned));
  m.tymed = TYMED_ISTREAM;
  m.pstm = s.Get();
  // This reference belongs to the medium. After the release, the smart pointer's own reference is
  // the one left, so the next AddRef returns 2; it would return 3 if the medium had kept its
  // share.
  s->AddRef();
  ReleaseStgMedium(&m);
  EXPECT_EQ(s->AddRef(), 2u);
  s->Release();
  ReleaseStgMedium(nullptr);
}

using DoDragDropTest = OleTransfer;

TEST_F(DoDragDropTest, BetweenOurWindowsTheTargetsSeeEnterOverLeaveAndDrop) {
  HWND a = Window({0, 0, 100, 100});
  HWND b = Window({200, 0, 300, 100});
  HWND c = Window({400, 0, 500, 100});
  ComPtr<TLogTarget> ta(new TLogTarget), tb(new TLogTarget), tc(new TLogTarget);
  tb->Answer = DROPEFFECT_MOVE;
  // A nonzero Want makes this target read the data during Drop; the other two leave it at 0 and
  // read nothing.
  tc->Want = CF_UNICODETEXT;
  ASSERT_EQ(RegisterDragDrop(a, ta.Get()), S_OK);
  ASSERT_EQ(RegisterDragDrop(b, tb.Get()), S_OK);
  ASSERT_EQ(RegisterDragDrop(c, tc.Get()), S_OK);
  // The length is given because the UTF-16 text "hi" has zero bytes inside it, and a plain literal
  // would end after the "h".
  ComPtr<TFixedData> data(new TFixedData({{CF_UNICODETEXT, std::string("h\0i\0\0\0", 6)}}));
  ComPtr<TScriptSource> src(new TScriptSource);
  // Enter at (10, 10) comes from the press, before a step is played. Then 220 falls in b, which
  // spans 200 to 300, and 450 falls in c.
  src->Steps = {MoveTo(20, 20), MoveTo(220, 30), MoveTo(230, 30), MoveTo(450, 50), Release()};
  PressAt(10, 10);
  // 99 is no result the drag can give, so the check below proves that the call wrote the effect.
  DWORD effect = 99;
  EXPECT_EQ(DoDragDrop(data.Get(), src.Get(), DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(ta->Log, (std::vector<std::string>{"enter 10,10", "over 20,20", "leave"}));
  EXPECT_EQ(tb->Log, (std::vector<std::string>{"enter 220,30", "over 230,30", "leave"}));
  // Letting go of the button is a step of its own before the drop.
  EXPECT_EQ(tc->Log, (std::vector<std::string>{"enter 450,50", "over 450,50", "drop 450,50"}));
  EXPECT_EQ(tc->Dropped, std::string("h\0i\0\0\0", 6));
  EXPECT_EQ(ta->Keys.front() & MK_LBUTTON, DWORD(MK_LBUTTON));
  EXPECT_EQ(tc->Keys.back() & MK_LBUTTON, 0u) << "the button is up at the drop";
  // The feedback followed the effects: copy over a, move over b, copy over c.
  EXPECT_EQ(src->Feedback, (std::vector<DWORD>{1, 1, 2, 2, 1, 1}));
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(DoDragDropTest, EscapeCancelsAndReleasingOverNothingDropsNothing) {
  HWND a = Window({0, 0, 100, 100});
  ComPtr<TLogTarget> ta(new TLogTarget);
  ASSERT_EQ(RegisterDragDrop(a, ta.Get()), S_OK);
  ComPtr<TFixedData> data(new TFixedData({{CF_TEXT, "x"}}));
  struct TCase {
    const char* Name;
    std::vector<std::function<void()>> Steps;
    std::vector<std::string> Log;
  };
  const TCase cases[] = {
      {"Escape", {MoveTo(30, 30), Escape()}, {"enter 10,10", "over 30,30", "leave"}},
      {"released outside our windows", {MoveTo(30, 30), MoveTo(700, 500), Release()},
       {"enter 10,10", "over 30,30", "leave"}},
  };
  // The target is shared by the cases, so its log is emptied for each one. The source is made anew
  // because it keeps its place in the steps and would have none left to play.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ta->Log.clear();
    ComPtr<TScriptSource> src(new TScriptSource);
    src->Steps = c.Steps;
    PressAt(10, 10);
    DWORD effect = 99;
    // In the second case the source answers with a drop, but (700, 500) has no window of ours
    // under it, so the result still turns into a cancel.
    EXPECT_EQ(DoDragDrop(data.Get(), src.Get(), DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    EXPECT_EQ(ta->Log, c.Log);
    // After Escape the button is still down. Letting it go and draining the queue makes the next
    // PressAt a fresh press.
    InputMouseButton(0, false);
    PumpAll();
  }
  // A target that takes nothing gets no drop either.
  ta->Log.clear();
  // The target masks the offered effect with its Answer, so 0 leaves nothing to drop with.
  ta->Answer = DROPEFFECT_NONE;
  ComPtr<TScriptSource> src(new TScriptSource);
  src->Steps = {MoveTo(40, 40), Release()};
  PressAt(10, 10);
  DWORD effect = 99;
  EXPECT_EQ(DoDragDrop(data.Get(), src.Get(), DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
  // The second "over 40,40" comes from letting go of the button. After it the target is told to
  // leave instead of to drop.
  EXPECT_EQ(ta->Log, (std::vector<std::string>{"enter 10,10", "over 40,40", "over 40,40", "leave"}));
  EXPECT_EQ(DoDragDrop(nullptr, src.Get(), DROPEFFECT_COPY, &effect), E_INVALIDARG);
}

TEST_F(DoDragDropTest, FilesGoToAWindowThatTakesThemAsDroppedFiles) {
  HWND files = Window({0, 0, 200, 200}, WS_EX_ACCEPTFILES);
  auto block = GlobalBytes(MakeDropFiles({u"/tmp/甲.jpg", u"/tmp/b.png"}));
  ComPtr<TFixedData> data(new TFixedData({{CF_HDROP, std::string(block.begin(), block.end())}}));
  ComPtr<TScriptSource> src(new TScriptSource);
  src->Steps = {MoveTo(50, 60), Release()};
  // The press lies outside the 200 x 200 window, which is why the first feedback is "none".
  PressAt(300, 300);
  DWORD effect = 0;
  EXPECT_EQ(DoDragDrop(data.Get(), src.Get(), DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  // The names are collected by the window procedure on WM_DROPFILES, so the queue has to be pumped
  // before they are compared.
  PumpAll();
  EXPECT_EQ(DroppedFiles()[files], (std::vector<WideString>{u"/tmp/甲.jpg", u"/tmp/b.png"}));
  EXPECT_EQ(src->Feedback.front(), DROPEFFECT_NONE) << "nothing took it at the start";
}

TEST_F(DoDragDropTest, APictureDroppedOnAnotherProgramArrivesAsPng) {
  HWND ours = Window({0, 0, 300, 300});
  ComPtr<TLogTarget> t(new TLogTarget);
  ASSERT_EQ(RegisterDragDrop(ours, t.Get()), S_OK);
  // The other program's window lies over part of ours.
  Headless()->OtherProgramWindow({100, 100, 250, 250}, {"text/uri-list", "image/png"}, DROPEFFECT_COPY);
  BITMAPINFOHEADER h{};
  h.biWidth = 1;
  h.biHeight = 1;
  h.biBitCount = 32;
  std::string dib(reinterpret_cast<const char*>(&h), sizeof h);
  dib += std::string("\x10\x20\x30\xff", 4);
  ComPtr<TFixedData> data(new TFixedData({{CF_DIB, dib}}));
  ComPtr<TScriptSource> src(new TScriptSource);
  // Both points lie inside our window as well as the other one. The window on top takes the drag,
  // so our target gets no "over" for them.
  src->Steps = {MoveTo(150, 150), MoveTo(160, 160), Release()};
  PressAt(20, 20);
  DWORD effect = 0;
  EXPECT_EQ(DoDragDrop(data.Get(), src.Get(), DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(t->Log, (std::vector<std::string>{"enter 20,20", "leave"})) << "ours is left under the other window";
  ASSERT_EQ(Headless()->Dropped.size(), 1u);
  EXPECT_EQ(Headless()->Dropped[0].Type, "image/png");
  EXPECT_EQ(Headless()->Dropped[0].Effect, DROPEFFECT_COPY);
  std::vector<uint8_t> back;
  const std::string& png = Headless()->Dropped[0].Bytes;
  ASSERT_TRUE(DibOfPng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), back));
  // Skips the 40-byte header. What is left is the single 32-bit pixel, whose four bytes, alpha
  // included, must survive the trip through PNG and back.
  EXPECT_EQ(std::string(back.begin() + 40, back.end()), std::string("\x10\x20\x30\xff", 4));
}

using ForeignDrag = OleTransfer;

TEST_F(ForeignDrag, AnotherProgramsFilesReachOurTargetOrTheFilesWindow) {
  HWND target = Window({0, 0, 100, 100});
  HWND files = Window({200, 0, 300, 100}, WS_EX_ACCEPTFILES);
  HWND plain = Window({400, 0, 500, 100});
  ComPtr<TLogTarget> t(new TLogTarget);
  t->Want = CF_HDROP;
  ASSERT_EQ(RegisterDragDrop(target, t.Get()), S_OK);
  // The escapes %E4%B9%99 are the UTF-8 bytes of 乙, so the name has to be decoded from the URI
  // before it reaches a target.
  const THeadlessDriver::TItems uris = {{"text/uri-list", "file:///tmp/%E4%B9%99.jpg\r\n"}};
  auto* h = Headless();

  // The counter belongs to the shared driver, so the check is made against its value before the
  // drag and not against 1.
  int fetches = h->OtherProgramFetches;
  EXPECT_EQ(h->OtherProgramDrags(uris, {{10, 10}, {20, 30}}, DROPEFFECT_COPY | DROPEFFECT_LINK), DROPEFFECT_COPY);
  EXPECT_EQ(t->Log, (std::vector<std::string>{"enter 10,10", "over 20,30", "drop 20,30"}));
  std::vector<WideString> names;
  ASSERT_TRUE(ReadDropFiles(reinterpret_cast<const uint8_t*>(t->Dropped.data()), t->Dropped.size(), names));
  EXPECT_EQ(names, (std::vector<WideString>{u"/tmp/乙.jpg"}));
  EXPECT_EQ(h->OtherProgramFetches, fetches + 1) << "fetched at the drop, once";

  // No drop target is registered on this window. Its WS_EX_ACCEPTFILES style alone gets it the
  // names, again through a message that needs pumping.
  EXPECT_EQ(h->OtherProgramDrags(uris, {{210, 10}}, DROPEFFECT_COPY), DROPEFFECT_COPY);
  PumpAll();
  EXPECT_EQ(DroppedFiles()[files], (std::vector<WideString>{u"/tmp/乙.jpg"}));

  EXPECT_EQ(h->OtherProgramDrags(uris, {{410, 10}}, DROPEFFECT_COPY), DROPEFFECT_NONE) << "nobody takes them there";
  EXPECT_EQ(h->OtherProgramDrags({{"UTF8_STRING", "text"}}, {{210, 10}}, DROPEFFECT_COPY), DROPEFFECT_NONE)
      << "a files window takes only files";

  t->Log.clear();
  // The second point lies over the plain window, so the target sees the drag leave and gets no
  // drop.
  EXPECT_EQ(h->OtherProgramDrags(uris, {{10, 10}, {450, 50}}, DROPEFFECT_COPY, false), DROPEFFECT_NONE);
  EXPECT_EQ(t->Log, (std::vector<std::string>{"enter 10,10", "leave"}));
  (void)plain;
}

}  // namespace
