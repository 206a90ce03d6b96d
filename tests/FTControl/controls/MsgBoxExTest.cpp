// The program's own message box: caption, icon, buttons and results of each
// style, the link button's width and place, one- and two-line messages and
// the box's size, the buttons kept at the bottom right, the check box's
// state written back, link clicks, and screenshots with the default skin.
#include <gtest/gtest.h>

#include <functional>

#include "FTControl/MsgBoxEx.h"
#include "Pub/ZNUtils.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

// The colours an icon leaves on a 32 x 32 grey square.
std::vector<COLORREF> IconPixels(HICON Icon) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(32, 32, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT r{0, 0, 32, 32};
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  DrawIconEx(dc, 0, 0, Icon, 32, 32, 0, nullptr, DI_NORMAL);
  std::vector<COLORREF> px;
  for (int y = 0; y < 32; y += 3)
    for (int x = 0; x < 32; x += 3) px.push_back(GetPixel(dc, x, y));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return px;
}

std::vector<COLORREF> StockPixels(uintptr_t Id) { return IconPixels(LoadIconW(nullptr, MAKEINTRESOURCEW(Id))); }

// Runs Body inside the next modal loop.
struct TInModal {
  TInModal() {
    Helper = AllocateHWnd([this](TMessage& M) {
      if (M.Msg == WM_APP && Body) Body();
    });
  }
  ~TInModal() { DeallocateHWnd(Helper); }
  // A box the body did not end ends here, so that a failing test does not
  // hang in the modal loop.
  void Arm(std::function<void()> Fn) {
    Body = [Fn = std::move(Fn)] {
      Fn();
      Pump();
      if (auto* f = dynamic_cast<TfrmMsgBoxEx*>(Screen->ActiveForm()); f && (f->FormState() & fsModal) &&
                                                                    f->ModalResult() == mrNone) {
        ADD_FAILURE() << "the box is still open";
        f->SetModalResult(mrAbort);
      }
    };
    PostMessageW(Helper, WM_APP, 0, 0);
  }
  HWND Helper;
  std::function<void()> Body;
};

class MsgBoxEx : public ::testing::Test {
protected:
  void SetUp() override {
    SkinEngine->SetSkinPath(Utf8ToWide((std::filesystem::path(FOT_BIN_DIR) / "Skin").string()));
    SkinEngine->Clear();
    ASSERT_TRUE(SkinEngine->LoadSkinFile(u"ControlSkin"));
  }
  void TearDown() override {
    SkinEngine->SetSkinPath(u"");
    SkinEngine->Clear();
    Pump();
  }
  // The client distance of C's right and bottom edges from the form's.
  static std::pair<int, int> FromBottomRight(TfrmMsgBoxEx* F, TControl* C) {
    return {F->ClientWidth() - C->Left() - C->Width(), F->ClientHeight() - C->Top() - C->Height()};
  }
  void Shot(TfrmMsgBoxEx* F, const std::string& Name) {
    RECT r;
    GetWindowRect(F->Handle(), &r);
    fotwin::Headless()->SaveScreenshot(OutPath(Name), &r);
  }
};

}  // namespace

TEST_F(MsgBoxEx, StylesGiveCaptionIconButtonsAndResults) {
  struct Case {
    UINT Flags;
    const char16_t* Caption;
    uintptr_t Icon;
    // btn1, btn2, btn3: caption (nullptr hidden) and modal result
    const char16_t* Captions[3];
    int Results[3];
  } cases[] = {
      {MB_OK, u"提示", IDI_ASTERISK, {nullptr, nullptr, u"确定"}, {0, 0, mrOk}},
      {MB_OKCANCEL | MB_ICONHAND, u"错误", IDI_HAND, {nullptr, u"确定", u"取消"}, {0, mrOk, mrCancel}},
      {MB_ABORTRETRYIGNORE | MB_ICONQUESTION, u"确认", IDI_QUESTION, {u"中止", u"重试", u"忽略"},
       {mrAbort, mrRetry, mrIgnore}},
      {MB_YESNOCANCEL | MB_ICONEXCLAMATION, u"警告", IDI_EXCLAMATION, {u"是", u"否", u"取消"}, {mrYes, mrNo, mrCancel}},
      {MB_YESNO | MB_ICONASTERISK, u"提示", IDI_ASTERISK, {nullptr, u"是", u"否"}, {0, mrYes, mrNo}},
      {MB_RETRYCANCEL | MB_ICONINFORMATION, u"提示", IDI_ASTERISK, {nullptr, u"重试", u"取消"}, {0, mrRetry, mrCancel}},
      {6 | MB_ICONQUESTION, u"确认", IDI_QUESTION, {nullptr, u"", u"确定"}, {0, mrCancel, mrOk}},
  };
  for (const auto& c : cases) {
    TfrmMsgBoxEx f(nullptr);
    EXPECT_EQ(IconPixels(f.imgFlag->Picture()->Icon()->Handle()), StockPixels(IDI_ASTERISK)) << "made with the "
                                                                                                 "information icon";
    f.SetStyle(c.Flags);
    EXPECT_EQ(f.Caption(), c.Caption) << c.Flags;
    EXPECT_EQ(IconPixels(f.imgFlag->Picture()->Icon()->Handle()), StockPixels(c.Icon)) << c.Flags;
    TZNButton* b[3] = {f.btn1, f.btn2, f.btn3};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(b[i]->Visible(), c.Captions[i] != nullptr) << c.Flags << " btn" << i + 1;
      if (!c.Captions[i]) continue;
      EXPECT_EQ(b[i]->Caption(), c.Captions[i]) << c.Flags << " btn" << i + 1;
      EXPECT_EQ(b[i]->ModalResult(), c.Results[i]) << c.Flags << " btn" << i + 1;
    }
    EXPECT_EQ(f.lblHyperLink->Visible(), (c.Flags & 0x0F) != 6) << "the link style hides the link label";
  }
}

TEST_F(MsgBoxEx, LinkButtonWidthAndPlace) {
  struct Case {
    AnsiString Link;
    int Width;
  } cases[] = {
      {"\xb4\xf2\xbf\xaa\xcf\xe0\xb2\xe1", 7 * 8 + 25},  // "打开相册": 8 bytes
      {"Open", 7 * 4 + 25},
      {"", 25},
  };
  for (const auto& c : cases) {
    TfrmMsgBoxEx f(nullptr);
    f.SetStyle(6);
    f.SetMessage("x");
    f.SetLink(c.Link);
    EXPECT_EQ(f.btn2->Caption(), AnsiToWide(c.Link));
    EXPECT_EQ(f.GetLink(), c.Link);
    EXPECT_EQ(f.btn2->Width(), c.Width) << c.Link;
    EXPECT_EQ(f.btn2->Left(), f.btn3->Left() - 7 - c.Width) << c.Link;
    EXPECT_EQ(f.btn2->Top(), f.btn3->Top());
  }
}

TEST_F(MsgBoxEx, MessageOfOneOrTwoLinesSizesTheBox) {
  // One line: the whole text in the message label; the box its right edge
  // plus 30 wide and its bottom plus 80 high.
  {
    TfrmMsgBoxEx f(nullptr);
    f.SetStyle(MB_OKCANCEL);
    f.SetLink("\xb0\xef\xd6\xfa");  // "帮助"
    f.SetMessage("\xcf\xe0\xb2\xe1\xd2\xd1\xbe\xad\xc9\xbe\xb3\xfd\xa3\xac\xd5\xfd\xd4\xda\xd5\xfb\xc0\xed\xce\xc4"
                 "\xbc\xfe\xa1\xa3");
    EXPECT_EQ(f.lblMessage->Caption(), u"相册已经删除，正在整理文件。");
    EXPECT_EQ(f.lblTitle, nullptr);
    EXPECT_EQ(f.ClientWidth(), std::max(f.lblMessage->Left() + f.lblMessage->Width() + 30, 459 - 293 + 11));
    EXPECT_EQ(f.ClientHeight(), f.lblMessage->Top() + f.lblMessage->Height() + 80);
    // The buttons keep their distances from the bottom right, the link and
    // the check box from the bottom left.
    EXPECT_EQ(FromBottomRight(&f, f.btn3), (std::pair<int, int>{459 - 374 - 75, 160 - 126 - 25}));
    EXPECT_EQ(FromBottomRight(&f, f.btn2), (std::pair<int, int>{459 - 293 - 75, 160 - 126 - 25}));
    EXPECT_EQ(f.lblHyperLink->Left(), 64);
    EXPECT_EQ(f.ClientHeight() - f.lblHyperLink->Top(), 160 - 105);
    EXPECT_EQ(f.ClientHeight() - f.chbNeverHint->Top(), 160 - 136);
    f.Show();
    Pump();
    Shot(&f, "msgboxex-one-line.png");
  }
  // Two lines in the link style: the first in bold above, the rest 20
  // pixels lower; bottom plus 60.
  {
    TfrmMsgBoxEx f(nullptr);
    f.SetStyle(6 | MB_ICONQUESTION);
    f.SetMessage("\xc9\xcf\xb4\xab\xcd\xea\xb3\xc9\r\n\xca\xc7\xb7\xf1\xb4\xf2\xbf\xaa\xcf\xe0\xb2\xe1\xa3\xbf");
    f.SetLink("\xb4\xf2\xbf\xaa\xcf\xe0\xb2\xe1");
    ASSERT_NE(f.lblTitle, nullptr);
    EXPECT_EQ(f.lblTitle->Caption(), u"上传完成");
    EXPECT_TRUE(f.lblTitle->Font()->Style() & fsBold);
    EXPECT_EQ(f.lblTitle->Left(), 64);
    EXPECT_EQ(f.lblTitle->Top(), 16);
    EXPECT_EQ(f.lblMessage->Caption(), u"是否打开相册？");
    EXPECT_EQ(f.lblMessage->Top(), 36);
    EXPECT_EQ(f.ClientHeight(), f.lblMessage->Top() + f.lblMessage->Height() + 60);
    f.Show();
    Pump();
    Shot(&f, "msgboxex-two-lines.png");
  }
  // Two lines in another style stay together in the message label.
  {
    TfrmMsgBoxEx f(nullptr);
    f.SetStyle(MB_OK);
    f.SetMessage("a\r\nb");
    EXPECT_EQ(f.lblTitle, nullptr);
    EXPECT_EQ(f.lblMessage->Caption(), u"a\r\nb");
    EXPECT_EQ(f.lblMessage->Top(), 16);
  }
}

TEST_F(MsgBoxEx, ButtonsStayInsideANarrowBox) {
  // A short message would make the box narrower than its three buttons
  // (and the check box beside them) need.
  struct Case {
    UINT Flags;
    bool Check;
    AnsiString Link;
  } cases[] = {{MB_OK, false, ""},
               {MB_YESNO, false, ""},
               {MB_YESNOCANCEL, false, ""},
               {MB_YESNOCANCEL, true, ""},
               {6, false, "\xb2\xe9\xbf\xb4\xc9\xcf\xb4\xab\xb5\xc4\xcf\xe0\xb2\xe1"},  // a long link button
               {6, true, "\xb4\xf2\xbf\xaa"}};
  for (const auto& c : cases) {
    TfrmMsgBoxEx f(nullptr);
    f.SetNeverShowVisible(c.Check);
    f.SetStyle(c.Flags);
    f.SetMessage("ok");
    f.SetLink(c.Link);
    int leftmost = f.ClientWidth();
    for (TZNButton* b : {f.btn1, f.btn2, f.btn3})
      if (b->Visible()) leftmost = std::min(leftmost, b->Left());
    int limit = c.Check ? f.chbNeverHint->Left() + f.chbNeverHint->Width() : 0;
    EXPECT_GT(leftmost, limit) << c.Flags << (c.Check ? " with the check box" : "");
    EXPECT_EQ(FromBottomRight(&f, f.btn3).first, 10);
  }
}

TEST_F(MsgBoxEx, ShowMsgBoxExWritesNeverShowBack) {
  TInModal in;
  struct Case {
    bool Before, ShowBox, Click;
    bool After;
  } cases[] = {
      {false, true, true, true},    // checked by the user
      {true, true, true, false},    // unchecked by the user
      {true, true, false, true},    // left as it was
      {true, false, false, true},   // hidden but checked
  };
  int shot = 0;
  for (const auto& c : cases) {
    bool visible = false;
    in.Arm([&] {
      auto* f = dynamic_cast<TfrmMsgBoxEx*>(Screen->ActiveForm());
      ASSERT_NE(f, nullptr);
      visible = f->chbNeverHint->Visible();
      if (shot++ == 0) {
        Pump();
        Shot(f, "msgboxex-never-show.png");
      }
      if (c.Click) ClickAt(f->chbNeverHint, 5, 7);
      ClickAt(f->btn3, 30, 12);
    });
    bool never = c.Before;
    EXPECT_EQ(ShowMsgBoxEx(nullptr, "\xb1\xa3\xb4\xe6\xa3\xbf", "", MB_YESNO, never, c.ShowBox, nullptr), mrNo);
    EXPECT_EQ(visible, c.ShowBox);
    EXPECT_EQ(never, c.After) << c.Before << c.ShowBox << c.Click;
  }
}

TEST_F(MsgBoxEx, LinkClicksRunTheEventAndClose) {
  TInModal in;
  // The link label of an ordinary style.
  int clicks = 0;
  TObject* sender = nullptr;
  in.Arm([&] {
    auto* f = dynamic_cast<TfrmMsgBoxEx*>(Screen->ActiveForm());
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->lblHyperLink->Visible());
    ClickAt(f->lblHyperLink, 3, 3);
  });
  bool never = false;
  EXPECT_EQ(ShowMsgBoxEx(nullptr, "x", "\xb0\xef\xd6\xfa", MB_OKCANCEL, never, false,
                         [&](TObject* S) { ++clicks, sender = S; }),
            mrCancel);
  EXPECT_EQ(clicks, 1);
  EXPECT_NE(sender, nullptr);
  // The link button of the link style, also without an event.
  for (bool withEvent : {true, false}) {
    clicks = 0;
    in.Arm([&] {
      auto* f = dynamic_cast<TfrmMsgBoxEx*>(Screen->ActiveForm());
      ASSERT_NE(f, nullptr);
      ClickAt(f->btn2, 10, 12);
    });
    TNotifyEvent ev = nullptr;
    if (withEvent) ev = [&](TObject*) { ++clicks; };
    EXPECT_EQ(ShowMsgBoxEx(nullptr, "x\r\ny", "\xb4\xf2\xbf\xaa", 6, never, false, ev), mrCancel);
    EXPECT_EQ(clicks, withEvent ? 1 : 0);
  }
  // btn2 in another style is an ordinary button: no link event.
  clicks = 0;
  in.Arm([&] {
    auto* f = dynamic_cast<TfrmMsgBoxEx*>(Screen->ActiveForm());
    ASSERT_NE(f, nullptr);
    ClickAt(f->btn2, 10, 12);
  });
  EXPECT_EQ(ShowMsgBoxEx(nullptr, "x", "link", MB_YESNO, never, false, [&](TObject*) { ++clicks; }), mrYes);
  EXPECT_EQ(clicks, 0);
}
