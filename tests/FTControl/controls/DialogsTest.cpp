// The input box, the category dialog and the pager: what OK and Cancel give
// back, when OK is enabled, Enter in the combo box, and the pager's pages
// and notices.
#include <gtest/gtest.h>

#include "FTControl/CategoryEdit.h"
#include "FTControl/InputQuery.h"
#include "FTControl/Pager.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

// Runs Act on the modal form once its loop serves messages.
std::function<void(TCustomForm*)> gAct;
TCustomForm* gShown = nullptr;
// Call it right before the call that opens the dialog. That call does not return until the form
// closes, so Act has to be queued first, and a timer without a window fires only when messages are
// dispatched. Act also has to end the form, by a click or a key, or the modal loop keeps running.
void WhenShown(std::function<void(TCustomForm*)> Act) {
  gAct = std::move(Act);
  SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR Id, DWORD) {
    // The timer would repeat, and Act itself serves messages, so it is stopped before Act runs;
    // otherwise the callback could enter Act a second time.
    KillTimer(nullptr, Id);
    // The whole list is walked without stopping, so with several modal forms the last one in
    // Screen's order is taken.
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (Screen->Forms(i)->FormState() & fsModal) gShown = Screen->Forms(i);
    if (gShown && gAct) gAct(gShown);
  });
}

class Dialogs : public ::testing::Test {
protected:
  void SetUp() override {
    F = new TTestForm(Bounds(100, 100, 500, 400));
    F->Done();
    // The pointer is not cleared when a dialog closes, so a test must not start with the one an
    // earlier test left.
    gShown = nullptr;
  }
  void TearDown() override {
    // The stored action may hold references to locals of the test body, which are gone by now; it
    // is dropped before Pump can serve a late timer.
    gAct = nullptr;
    // TearDown runs before the fixture's members are destroyed, so the form goes while its skin
    // folder is still set.
    delete F;
    Pump();
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
};

TEST_F(Dialogs, InputBoxOkAndCancel) {
  struct Row {
    const char16_t* Start;
    bool AllowEmpty;
    bool OkEnabledAtStart;
    const char16_t* Typed;  // replaces the text; nullptr: left as it is
    bool Cancel;
    bool Answer;
    const char16_t* After;
  } rows[] = {
      {u"   ", false, false, nullptr, true, false, u"   "},   // spaces only: OK off
      {u"", true, true, nullptr, false, false, u""},        // empty allowed from the start
      {u"name", false, true, nullptr, false, false, u"name"},  // OK unchanged: false, text back
      {u"name", false, true, u"Name", false, true, u"Name"},   // exact comparison
      {u"name", false, true, u"other", true, false, u"name"},  // Cancel keeps Value
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(WideToUtf8(r.Start) + " " + (r.Typed ? WideToUtf8(r.Typed) : "-"));
    WideString value = r.Start;
    bool enabledAtStart = false;
    WideString caption, prompt;
    TPoint place;
    // The lambda writes to this iteration's locals by reference. They are still alive when it
    // runs, because InputQueryDialog returns only after the dialog has ended.
    WhenShown([&](TCustomForm* Form) {
      auto* f = dynamic_cast<TfrmInputQuery*>(Form);
      ASSERT_NE(f, nullptr);
      enabledAtStart = f->btnOk->Enabled();
      caption = f->Caption();
      prompt = f->lbPrompt->Caption();
      place = TPoint(f->Left() + f->Width() / 2, f->Top() + f->Height() / 2);
      // Two rows come here, the ones that press OK on untouched text. Both save under the same
      // picture name.
      if (!r.Typed && !r.Cancel) {
        EXPECT_EQ(f->ClientWidth(), 343);
        EXPECT_EQ(f->edInput->BoundsRect(), Bounds(15, 66, 314, 20));
        RECT w;
        GetWindowRect(f->Handle(), &w);
        fotwin::Headless()->SaveScreenshot(OutPath("input-box.png"), &w);
      }
      if (r.Typed) f->edInput->SetText(r.Typed);
      if (r.Cancel) ClickAt(f->btnCancel, 10, 10);
      else ClickAt(f->btnOk, 10, 10);
    });
    // True means that OK was pressed on a changed text: "name" to "Name" counts as a change, while
    // OK on the same "name" answers false just as Cancel does.
    EXPECT_EQ(InputQueryDialog(F, u"标题", u"请输入：", value, false, r.AllowEmpty, 0), r.Answer);
    EXPECT_EQ(enabledAtStart, r.OkEnabledAtStart);
    EXPECT_EQ(value, WideString(r.After));
    EXPECT_EQ(caption, u"标题");
    EXPECT_EQ(prompt, u"请输入：");
    // Halving an odd size drops half a pixel on either side, hence the tolerance of one.
    EXPECT_LE(std::abs(place.X - (F->Left() + F->Width() / 2)), 1) << "centred on its owner";
    EXPECT_LE(std::abs(place.Y - (F->Top() + F->Height() / 2)), 1);
  }
}

TEST_F(Dialogs, InputBoxValidatesTypingPasswordAndLimit) {
  WideString value = u"";
  std::vector<bool> states;
  WideChar password = 0;
  WhenShown([&](TCustomForm* Form) {
    auto* f = static_cast<TfrmInputQuery*>(Form);
    password = f->edInput->PasswordChar();
    f->edInput->SetFocus();
    states.push_back(f->btnOk->Enabled());
    // Three readings of OK: off for the empty text, still off for a lone space, and on once
    // letters follow.
    fotwin::InputText(u" ");
    Pump();
    states.push_back(f->btnOk->Enabled());
    fotwin::InputText(u"secret");
    Pump();
    states.push_back(f->btnOk->Enabled());
    Key(VK_RETURN);  // the default button
  });
  // The last three arguments ask for a password field, forbid an empty text and limit the length
  // to 4.
  EXPECT_TRUE(InputQuery(u"密码", u"密码：", value, true, false, 4));
  EXPECT_EQ(states, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(password, u'*');
  // The leading space counts towards the limit and is not trimmed: one space and three letters of
  // "secret" make four.
  EXPECT_EQ(value, u" sec") << "at most MaxLength characters";
  // Escape cancels.
  value = u"kept";
  WhenShown([&](TCustomForm*) { Key(VK_ESCAPE); });
  EXPECT_FALSE(InputQuery(u"x", u"y", value, false, false, 0));
  EXPECT_EQ(value, u"kept");
  // A control as owner gives its form.
  auto* edit = new TZNEdit(F);
  edit->SetParent(F);
  TComponent* owner = nullptr;
  WhenShown([&](TCustomForm* Form) {
    owner = Form->Owner();
    Key(VK_ESCAPE);
  });
  // The owner is noted while the dialog is up; the edit was passed, yet the form F is found.
  InputQueryDialog(edit, u"x", u"y", value, false, false, 0);
  EXPECT_EQ(owner, F);
}

TEST_F(Dialogs, CategoryRenameAndAdd) {
  auto* d = new TfrmCategoryEdit(F);
  // The shared pointer is set by hand here, so that the check after the delete can see it fall
  // back to null.
  frmCategoryEdit = d;
  EXPECT_EQ(d->Caption(), u"添加分类");
  EXPECT_EQ(d->cbCategory->Items()->Count(), 10);
  EXPECT_EQ(d->cbCategory->Items()->Get(0), u"风景");
  EXPECT_EQ(d->cbCategory->MaxLength(), 50);
  EXPECT_FALSE(d->cbCategory->AutoComplete());
  EXPECT_FALSE(d->btnOk->TabStop());
  // Mode 1 renames and mode 0 adds; the mode decides the caption and whether OK looks at the text.
  d->SetEditMode(1);
  EXPECT_EQ(d->Caption(), u"重命名相册类别");
  EXPECT_EQ(d->lblNote->Caption(), u"请输入相册类别名或从下拉列表中选择：");
  d->SetCategory(u"旅游");
  EXPECT_EQ(d->cbCategory->Text(), u"旅游");
  EXPECT_FALSE(d->btnOk->Enabled()) << "the current name is no new name";
  std::vector<bool> states;
  WhenShown([&](TCustomForm*) {
    d->cbCategory->SetFocus();
    Pump();
    // Selecting everything first makes the typed text replace the old one. The current name is 旅游,
    // so 家 turns OK on, typing 旅游 again turns it off, and 家庭 turns it on once more.
    d->cbCategory->SelectAll();
    fotwin::InputText(u"家");
    Pump();
    states.push_back(d->btnOk->Enabled());
    d->cbCategory->SelectAll();
    fotwin::InputText(u"旅游");
    Pump();
    states.push_back(d->btnOk->Enabled());
    d->cbCategory->SelectAll();
    fotwin::InputText(u"家庭");
    Pump();
    states.push_back(d->btnOk->Enabled());
    // Enter in the combo box presses OK.
    KeyEvent(VK_RETURN, true);
    KeyEvent(VK_RETURN, false);
  });
  EXPECT_EQ(d->ShowModal(), mrOk);
  EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(d->Category(), u"家庭");
  // Add mode: OK stays enabled whatever the text.
  d->SetEditMode(0);
  EXPECT_EQ(d->Caption(), u"添加相册类别");
  d->SetCategory(u"");
  d->cbCategory->SetText(u"");
  EXPECT_TRUE(d->btnOk->Enabled());
  d->cbCategory->SetText(u"x");
  EXPECT_TRUE(d->btnOk->Enabled());
  SIZE client{};
  WhenShown([&](TCustomForm* Form) {
    client = SIZE{Form->ClientWidth(), Form->ClientHeight()};
    RECT r;
    GetWindowRect(Form->Handle(), &r);
    fotwin::Headless()->SaveScreenshot(OutPath("category-dialog.png"), &r);
    Key(VK_ESCAPE);
  });
  EXPECT_EQ(d->ShowModal(), mrCancel);
  EXPECT_EQ(client.cx, 329);
  EXPECT_EQ(client.cy, 143);
  EXPECT_EQ(d->cbCategory->Width(), 303);
  // Deleting an owned component takes it off its owner's list, so the later delete of F does not
  // reach it again.
  delete d;
  EXPECT_EQ(frmCategoryEdit, nullptr) << "the shared reference is cleared";
}

TEST(Pager, PagesAndNotices) {
  TPager p;
  std::vector<std::string> log;
  // 25 items at 10 a page round up to 3 pages. Init selects no page, which is index -1.
  TPager::Init(p, 25, 10);
  EXPECT_EQ(p.PageCount, 3);
  EXPECT_EQ(p.PageIndex, -1);
  EXPECT_EQ(p.ItemCount, 25);
  // The notices are expected with a null sender; any other would log the name with a question mark
  // and fail the comparison.
  p.OnChange = [&](TObject* S) { log.push_back(S ? "change?" : "change"); };
  p.OnPageChange = [&](TObject* S) { log.push_back(S ? "page?" : "page"); };
  bool allow = true;
  p.OnPageChanging = [&](TObject*, int N, bool& A) {
    log.push_back("asking " + std::to_string(N));
    // The answer goes back through the reference A, so changing allow later switches the refusal
    // on and off without a new handler.
    A = allow;
  };
  // With 3 pages the valid indexes are 0 to 2. Both calls are turned down before OnPageChanging is
  // asked, so the log stays empty.
  p.SetPageIndex(3);
  p.SetPageIndex(-1);
  EXPECT_EQ(p.PageIndex, -1);
  EXPECT_TRUE(log.empty());
  p.SetPageIndex(2);
  EXPECT_EQ(p.PageIndex, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"asking 2", "page", "change"}));
  log.clear();
  p.SetPageIndex(2);
  EXPECT_TRUE(log.empty()) << "the current page";
  allow = false;
  // A refusal leaves the index at 2, and the question is the only entry logged.
  p.SetPageIndex(1);
  EXPECT_EQ(p.PageIndex, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"asking 1"}));
  allow = true;
  log.clear();
  // Five items leave one page: page 0, both notices.
  p.SetItemCount(5);
  // Index 2 no longer exists with one page, so the pager moves to 0 by the asking path; allow was
  // set back to true for this.
  EXPECT_EQ(p.PageCount, 1);
  EXPECT_EQ(p.PageIndex, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"asking 0", "page", "change"}));
  log.clear();
  // More pages without moving: only OnChange.
  p.SetItemCount(35);
  // 35 items at 10 a page give 4 pages, and page 0 is still valid, so nothing is asked.
  EXPECT_EQ(p.PageCount, 4);
  EXPECT_EQ(log, (std::vector<std::string>{"change"}));
  log.clear();
  // Forcing skips every check.
  p.ForcePageIndex(9);
  // Index 9 lies beyond the 4 pages and is still taken, without a question but with both notices.
  EXPECT_EQ(p.PageIndex, 9);
  EXPECT_EQ(log, (std::vector<std::string>{"page", "change"}));
  // No pages: the index stays where it was.
  p.SetPageCount(0);
  EXPECT_EQ(p.PageIndex, 9);
  // Page size 0: one page whatever the count.
  TPager q;
  TPager::Init(q, 1000, 0);
  // A page size of 0 cannot divide the count, so it stands for a single page that holds
  // everything, even when there are no items.
  EXPECT_EQ(q.PageCount, 1);
  q.SetItemCount(0);
  EXPECT_EQ(q.PageCount, 1);
  q.Done();
}

}  // namespace
