// The open, save, picture and font dialogs driven as a person would: by
// keys and clicks while they are up, over a home of the test's own with the
// XDG folders set by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/rtl/StrUtils.h"
#include "platform/vcl/CommDlg.h"
#include "platform/vcl/Dialogs.h"
#include "tests/platform/vcl/comctl/ComCtlTestKit.h"
#include "tests/platform/win/TestHome.h"

using namespace comctltest;
namespace fs = std::filesystem;

namespace {

// Steps run one by one while a modal dialog is idle: each sees the dialog
// form and acts on it; input a step injects is served before the next
// step runs (a message box it opens takes the input queued after it).
class TScript {
public:
  using TStep = std::function<void(TCustomForm*)>;
  // Installs the steps as the application's idle handler. The handler captures this, so a script
  // must stay alive and in place while a dialog is up. A later script in the same test simply
  // takes the handler over.
  explicit TScript(std::vector<TStep> Steps) : FSteps(std::move(Steps)) {
    Application->OnIdle = [this](TObject*, bool& Done) {
      // Asks for idle to be called again at once instead of waiting for a message, so the next
      // step comes without outside input.
      Done = false;
      TCustomForm* f = Screen->ActiveCustomForm();
      // With no active form, or once the steps are used up, the idle call does nothing.
      if (!f || FNext >= FSteps.size()) return;
      // The index moves on before the step is called, so an idle call from inside a step would get
      // the next step and not repeat this one.
      FSteps[FNext++](f);
    };
  }
  // Clears the handler whichever script set it, so a new script must not be started before an
  // older one is destroyed if its steps are still wanted.
  ~TScript() { Application->OnIdle = nullptr; }
  // Counts the steps started. Tests compare it with the script's length to prove that a dialog
  // stayed open for the later steps.
  size_t Ran() const { return FNext; }

private:
  std::vector<TStep> FSteps;
  size_t FNext = 0;
};

// Answers the message boxes a dialog opens, one key list each, and keeps
// their captions.  The keys are given once the box is up.
class TBoxAnswers {
public:
  explicit TBoxAnswers(std::vector<std::vector<int>> Answers) : FAnswers(std::move(Answers)) {
    // The timer callback gets no pointer of its own, so the current instance is reached through
    // this static. One instance at a time receives the ticks.
    gSelf = this;
    // A timer without a window gets its id from the system, so the id is kept for KillTimer. Ticks
    // arrive through the message loop, also while a box is up.
    FTimer = SetTimer(nullptr, 0, 5, &Tick);
  }
  ~TBoxAnswers() {
    KillTimer(nullptr, FTimer);
    // When a unique_ptr is given a new instance, that one is built before the old one is
    // destroyed. The test keeps the old destructor from clearing the pointer the new one has just
    // set.
    if (gSelf == this) gSelf = nullptr;
  }
  std::vector<WideString> Captions;

private:
  static void Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (!gSelf) return;
    HWND box = GetActiveWindow();
    WideChar cls[32] = {};
    GetClassNameW(box, cls, 32);
    // #32770 is the window class of system dialogs, so the VCL form itself is passed over. A box
    // already answered is skipped through FLast, because it may still be up at the next tick, and
    // further boxes stay unanswered when the key lists run out.
    if (WideString(cls) != u"#32770" || box == gSelf->FLast || gSelf->FNext >= gSelf->FAnswers.size()) return;
    gSelf->FLast = box;
    WideChar caption[128] = {};
    GetWindowTextW(box, caption, 128);
    gSelf->Captions.push_back(caption);
    // Posted to the box's focused button, as its keyboard would.
    for (int k : gSelf->FAnswers[gSelf->FNext]) PostMessageW(GetFocus(), WM_KEYDOWN, static_cast<WPARAM>(k), 0);
    ++gSelf->FNext;
  }
  static inline TBoxAnswers* gSelf = nullptr;
  std::vector<std::vector<int>> FAnswers;
  size_t FNext = 0;
  HWND FLast = nullptr;
  UINT_PTR FTimer = 0;
};

// The controls of a kind on a dialog form, in the order they were made.
template <class T>
std::vector<T*> Find(TWinControl* F) {
  // Looks at direct children only, and dynamic_cast also accepts classes derived from T. The tests
  // address controls by their index in this result, so adding a control of the same kind earlier
  // on a form shifts those indexes.
  std::vector<T*> out;
  for (int i = 0; i < F->ControlCount(); ++i)
    if (auto* c = dynamic_cast<T*>(F->Controls(i))) out.push_back(c);
  return out;
}
// This and the next three rely on creation order: places before files, folder before name. at()
// throws if the form has fewer such controls.
TListBox* Places(TCustomForm* F) { return Find<TListBox>(F).at(0); }
TListBox* FileList(TCustomForm* F) { return Find<TListBox>(F).at(1); }
TEdit* FolderEdit(TCustomForm* F) { return Find<TEdit>(F).at(0); }
TEdit* NameEdit(TCustomForm* F) { return Find<TEdit>(F).at(1); }
std::vector<WideString> Lines(TListBox* L) {
  std::vector<WideString> out;
  for (int i = 0; i < L->Count(); ++i) out.push_back(L->Items()->Strings(i));
  return out;
}
void Press(int Vk) {
  fotwin::InputKey(Vk, true);
  fotwin::InputKey(Vk, false);
}
// Types into the edit (its old text selected first, as a person would).
void TypeInto(TEdit* E, const WideString& Text) {
  E->SetFocus();
  // The selection makes the typed text replace what is there instead of being added to it.
  E->SelectAll();
  fotwin::InputText(Text);
}
void ClickLine(TListBox* L, int Index, bool Ctrl = false, bool Double = false) {
  // Catches the -1 that LineOf gives for a missing line. The assertion leaves only this function;
  // the calling step goes on.
  ASSERT_GE(Index, 0);
  // Scrolled into view first, as a person would.
  if (L->ItemRect(Index).Bottom > L->ClientHeight() || L->ItemRect(Index).Top < 0) L->SetTopIndex(Index);
  // Read again here because scrolling has moved the line.
  const TRect r = L->ItemRect(Index);
  // Aims 30 pixels in from the left edge, at half the line's height; a line from 20 to 40 is hit
  // at 30.
  const TPoint p = L->ClientToScreen(TPoint(r.Left + 30, (r.Top + r.Bottom) / 2));
  // Ctrl is held around the whole click, so the line is added to the selection instead of
  // replacing it.
  if (Ctrl) fotwin::InputKey(VK_CONTROL, true);
  fotwin::InputMouseMove(p.X, p.Y);
  // A double click is two press and release pairs at the same point.
  for (int i = 0; i < (Double ? 2 : 1); ++i) {
    fotwin::InputMouseButton(0, true);
    fotwin::InputMouseButton(0, false);
  }
  if (Ctrl) fotwin::InputKey(VK_CONTROL, false);
}
int LineOf(TListBox* L, const WideString& S) { return L->Items()->IndexOf(S); }
void Shot(TCustomForm* F, const std::string& Name) {
  RECT r;
  // The window rectangle is in screen coordinates and includes the frame, so the picture is cut to
  // the whole dialog.
  GetWindowRect(F->Handle(), &r);
  fotwin::Headless()->SaveScreenshot(OutPath(Name), &r);
}

class Dialogs : public ::testing::Test {
protected:
  void SetUp() override {
    // Taken before the files are made, as the paths below are built from it.
    H = Home.Home();
    Pics = H + "/照片";
    for (const char* f : {"a.jpg", "b.png", "notes.txt", "照片一.jpg", "子文件夹/c.jpg"})
      TTestHome::Write(Pics + "/" + f, "x");
    // A hidden folder that the expected listings leave out, so listing it would fail the open
    // test.
    fs::create_directories(Pics + "/.hidden");
    // Names the pictures folder as the XDG user-dirs file does; the open test then expects 图片
    // among the places.
    TTestHome::Write(H + "/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/照片\"\n");
  }
  void TearDown() override { Pump(); }
  WideString W(const std::string& S) { return Utf8ToWide(S); }
  TTestHome Home;
  std::string H, Pics;
};

// Beyond case and wildcards, the table pins that a blank after the semicolon is ignored, ? stands
// for exactly one character, *.* takes a name without a dot, an empty pattern matches nothing, and
// the whole name must match: a.gz.tar fails *.gz.
TEST(DialogPatterns, MatchWithoutCaseAndByWildcards) {
  struct {
    const char16_t* Name;
    const char16_t* Patterns;
    bool Match;
  } const cases[] = {
      {u"A.JPG", u"*.jpg;*.png", true},  {u"b.png", u"*.jpg; *.PNG", true}, {u"c.jpeg", u"*.jpg;*.png", false},
      {u"abc.txt", u"a?c.txt", true},    {u"ac.txt", u"a?c.txt", false},    {u"照片.JPG", u"*.jpg", true},
      {u"noext", u"*.*", true},          {u"anything", u"*", true},         {u"x.txt", u"", false},
      {u"a.tar.gz", u"*.gz", true},      {u"a.gz.tar", u"*.gz", false},
  };
  for (auto& c : cases)
    EXPECT_EQ(fotdlg::MatchesPatterns(c.Name, c.Patterns), c.Match)
        << WideToUtf8(c.Name) << " / " << WideToUtf8(c.Patterns);
}

TEST_F(Dialogs, OpenListsFoldersThenFilteredFilesAndTakesAChineseName) {
  TOpenDialog d(nullptr);
  d.SetFilter(u"图片文件|*.jpg;*.png|文本文件|*.txt");
  d.SetInitialDir(W(Pics));
  d.SetOptions(ofFileMustExist | ofNoChangeDir);
  // Filled in by the steps and checked after Execute, since the form can be looked at only while
  // it is up.
  std::vector<WideString> shown, asText, places, inside;
  WideString caption, folder;
  TScript s({[&](TCustomForm* F) {
               caption = F->Caption();
               shown = Lines(FileList(F));
               places = Lines(Places(F));
               folder = FolderEdit(F)->Text();
               Shot(F, "dialog-open.png");
               // The type list follows the name field; Down picks the next.
               NameEdit(F)->SetFocus();
               // The Tab is served after this step returns, so Down waits for the next step, when
               // the type list has the focus.
               Press(VK_TAB);
             },
             [&](TCustomForm*) { Press(VK_DOWN); },
             [&](TCustomForm* F) {
               asText = Lines(FileList(F));
               // Into the sub-folder by a double click, and back.
               ClickLine(FileList(F), LineOf(FileList(F), u"子文件夹"), false, true);
             },
             [&](TCustomForm* F) {
               inside = Lines(FileList(F));
               FileList(F)->SetFocus();
               // Backspace in the file list goes up to the parent folder. The name typed next is
               // therefore resolved in 照片, as the expected FileName shows.
               Press(VK_BACK);
             },
             [&](TCustomForm* F) {
               // The text filter is still chosen here; a typed name is accepted although the
               // filter would not list it.
               TypeInto(NameEdit(F), u"照片一.jpg");
               Press(VK_RETURN);
             }});
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(s.Ran(), 5u);
  EXPECT_EQ(caption, u"打开");
  EXPECT_EQ(folder, W(Pics));
  // Folders come first and are not filtered; notes.txt is left out by the picture patterns.
  EXPECT_EQ(shown, (std::vector<WideString>{u"子文件夹", u"a.jpg", u"b.png", u"照片一.jpg"}));
  EXPECT_EQ(asText, (std::vector<WideString>{u"子文件夹", u"notes.txt"}));
  EXPECT_EQ(inside, (std::vector<WideString>{})) << "c.jpg is no text file";
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.front(), u"主文件夹");
  EXPECT_NE(std::find(places.begin(), places.end(), u"图片"), places.end()) << "the XDG pictures folder";
  EXPECT_EQ(places.back(), u"文件系统");
  EXPECT_EQ(d.FileName(), W(Pics + "/照片一.jpg"));
  // The filter index counts from 1, so one Down from the first entry gives 2.
  EXPECT_EQ(d.FilterIndex(), 2);
  EXPECT_EQ(d.Files()->Count(), 1);
}

TEST_F(Dialogs, MultipleSelectionGivesEveryFileAndMissingFilesAreRefused) {
  TOpenDialog d(nullptr);
  d.SetFilter(u"图片文件|*.jpg;*.png");
  d.SetInitialDir(W(Pics));
  d.SetOptions(ofAllowMultiSelect | ofFileMustExist | ofNoChangeDir);
  WideString typed;
  // One answer for one box: Enter dismisses the message about the missing file.
  TBoxAnswers boxes(std::vector<std::vector<int>>{{VK_RETURN}});
  TScript s({[&](TCustomForm* F) {
               // A name that is not there: refused with a message, the
               // dialog stays.
               TypeInto(NameEdit(F), u"missing.jpg");
               Press(VK_RETURN);
             },
             [&](TCustomForm* F) {
               ClickLine(FileList(F), LineOf(FileList(F), u"a.jpg"));
               ClickLine(FileList(F), LineOf(FileList(F), u"照片一.jpg"), true);
             },
             [&](TCustomForm* F) {
               // Read one step after the clicks, because the injected clicks are served only when
               // the step that made them has returned.
               typed = NameEdit(F)->Text();
               Shot(F, "dialog-open-multi.png");
               NameEdit(F)->SetFocus();
               Press(VK_RETURN);
             }});
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(s.Ran(), 3u) << "the missing name kept the dialog open";
  EXPECT_EQ(boxes.Captions, (std::vector<WideString>{u"打开"}));
  // Several names are shown each in quotes with a blank between, which is how the field can hold
  // more than one.
  EXPECT_EQ(typed, u"\"a.jpg\" \"照片一.jpg\"");
  ASSERT_EQ(d.Files()->Count(), 2);
  EXPECT_EQ(d.Files()->Strings(0), W(Pics + "/a.jpg"));
  EXPECT_EQ(d.Files()->Strings(1), W(Pics + "/照片一.jpg"));
  // With several files chosen, FileName is the first entry of Files.
  EXPECT_EQ(d.FileName(), W(Pics + "/a.jpg"));

  // The same through the call itself, with a buffer too small for both.
  WideChar small[8] = {};
  OPENFILENAMEW ofn;
  // Description and pattern are separated by a zero. The written zero at the end and the literal's
  // own one form the double zero that closes the list.
  ofn.lpstrFilter = u"图片\0*.jpg\0";
  ofn.lpstrFile = small;
  // Counted in characters, not bytes; eight cannot hold even the folder and both names.
  ofn.nMaxFile = 8;
  ofn.lpstrInitialDir = d.InitialDir().c_str();
  ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_NOCHANGEDIR;
  TScript again({[&](TCustomForm* F) {
    ClickLine(FileList(F), LineOf(FileList(F), u"a.jpg"));
    ClickLine(FileList(F), LineOf(FileList(F), u"照片一.jpg"), true);
  },
                 [&](TCustomForm* F) {
                   NameEdit(F)->SetFocus();
                   Press(VK_RETURN);
                 }});
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // A rough figure: Pics.size() counts UTF-8 bytes, so 照片 adds 6, while the buffer counts UTF-16
  // units, where it takes 2. The check below allows 8 less for that reason.
  const size_t need = (Pics.size() + 1) + 1 + 6 + 6 + 1;  // folder, names, the closing zero
  EXPECT_GE(static_cast<size_t>(small[0]), need - 8) << "the size needed is told";
}

TEST_F(Dialogs, SaveAsksBeforeOverwritingAndAddsTheDefaultExtension) {
  TSaveDialog d(nullptr);
  d.SetFilter(u"文本文件|*.txt");
  d.SetDefaultExt(u"txt");
  d.SetInitialDir(W(Pics));
  // The overwrite question and the refusal of a missing folder both depend on these flags.
  d.SetOptions(ofOverwritePrompt | ofNoChangeDir | ofPathMustExist);
  WideString caption;
  // "notes" is notes.txt, which exists: the question comes, and "No" (Tab,
  // then Enter) keeps the dialog.
  auto boxes = std::make_unique<TBoxAnswers>(std::vector<std::vector<int>>{{VK_TAB, VK_RETURN}});
  TScript s({[&](TCustomForm* F) {
               caption = F->Caption();
               TypeInto(NameEdit(F), u"notes");
               Press(VK_RETURN);
             },
             [&](TCustomForm* F) {
               // Runs only because "No" left the dialog up. The name has no extension, so the
               // default one makes it 新笔记.txt, which is new and raises no question.
               TypeInto(NameEdit(F), u"新笔记");
               Press(VK_RETURN);
             }});
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(s.Ran(), 2u);
  EXPECT_EQ(caption, u"另存为");
  EXPECT_EQ(d.FileName(), W(Pics + "/新笔记.txt"));
  EXPECT_EQ(boxes->Captions, (std::vector<WideString>{u"确认另存为"}));

  // "Yes" replaces.
  boxes = std::make_unique<TBoxAnswers>(std::vector<std::vector<int>>{{VK_RETURN}});
  // Replaces the idle handler of the first script, whose steps are used up; the same dialog object
  // is shown again.
  TScript yes({[&](TCustomForm* F) {
    TypeInto(NameEdit(F), u"notes");
    Press(VK_RETURN);
  }});
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.FileName(), W(Pics + "/notes.txt"));

  // A folder that is not there is refused; Escape cancels.
  boxes = std::make_unique<TBoxAnswers>(std::vector<std::vector<int>>{{VK_RETURN}});
  TScript bad({[&](TCustomForm* F) {
                 TypeInto(NameEdit(F), u"没有/x.txt");
                 Press(VK_RETURN);
               },
               [&](TCustomForm* F) {
                 NameEdit(F)->SetFocus();
                 Press(VK_ESCAPE);
               }});
  // Execute gives false on a cancel, and the error code of 0 checked below tells a cancel from a
  // failure.
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(bad.Ran(), 2u);
  // The refusal carries the dialog's own caption, unlike the overwrite question with 确认另存为.
  EXPECT_EQ(boxes->Captions, (std::vector<WideString>{u"另存为"}));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(Dialogs, PicturePreviewShowsTheSelectedPicture) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(40, 30);
  bmp.Canvas()->Brush()->SetColor(static_cast<TColor>(RGB(255, 0, 0)));
  bmp.Canvas()->FillRect(TRect(0, 0, 40, 30));
  // Written before the dialog is shown, so that it is in the listing.
  bmp.SaveToFile(W(Pics + "/红.bmp"));
  TOpenPictureDialog d(nullptr);
  EXPECT_NE(d.Filter().find(u"*.bmp"), WideString::npos) << "the registered formats";
  d.SetInitialDir(W(Pics));
  d.SetOptions(ofFileMustExist | ofNoChangeDir);
  WideString info;
  COLORREF middle = 0;
  TScript s({[&](TCustomForm* F) {
               TypeInto(NameEdit(F), u"");
               ClickLine(FileList(F), LineOf(FileList(F), u"红.bmp"));
             },
             [&](TCustomForm* F) {
               // The size label is recognised by its × sign, as labels have no fixed index here.
               for (auto* l : Find<TLabel>(F))
                 if (l->Caption().find(u'×') != WideString::npos) info = l->Caption();
               auto boxes = Find<TCustomControl>(F);
               TCustomControl* preview = nullptr;
               // The preview is taken to be the square control wider than 100 pixels; if several
               // fit, the last one wins.
               for (auto* b : boxes)
                 if (b->Width() > 100 && b->Width() == b->Height()) preview = b;
               ASSERT_NE(preview, nullptr);
               // Draws at once, so that the pixel read below comes from the finished picture.
               preview->Repaint();
               // The centre is inside the picture whether it is scaled or only centred, so red
               // there proves it was drawn.
               const TPoint c = preview->ClientToScreen(TPoint(preview->Width() / 2, preview->Height() / 2));
               middle = fotwin::Headless()->ScreenPixel(c.X, c.Y);
               Shot(F, "dialog-picture.png");
               NameEdit(F)->SetFocus();
               Press(VK_RETURN);
             }});
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(info, u"40 × 30");
  EXPECT_EQ(middle, RGB(255, 0, 0));
  EXPECT_EQ(d.FileName(), W(Pics + "/红.bmp"));
}

TEST_F(Dialogs, FontIsPickedFromTheInstalledFamilies) {
  const std::vector<WideString> families = fotdlg::FontFamilies();
  ASSERT_FALSE(families.empty());
  // Falls back to the first installed family, so the test does not depend on one font being
  // present.
  const WideString wanted = std::find(families.begin(), families.end(), u"WenQuanYi Micro Hei") != families.end()
                                ? WideString(u"WenQuanYi Micro Hei")
                                : families.front();
  TFontDialog d(nullptr);
  d.Font()->SetName(u"DejaVu Sans");
  d.Font()->SetSize(9);
  WideString startFace, startSize;
  TBoxAnswers boxes(std::vector<std::vector<int>>{{VK_RETURN}});
  TScript s({[&](TCustomForm* F) {
               auto edits = Find<TEdit>(F);
               // On this form edit 0 is the family and edit 2 the size, while list 0 holds the
               // families and list 1 the styles.
               startFace = edits[0]->Text();
               startSize = edits[2]->Text();
               // A family that is not installed is refused.
               TypeInto(edits[0], u"没有这种字体");
               Press(VK_RETURN);
             },
             [&](TCustomForm* F) {
               auto edits = Find<TEdit>(F);
               auto lists = Find<TListBox>(F);
               ClickLine(lists[0], LineOf(lists[0], wanted));
               ClickLine(lists[1], LineOf(lists[1], u"粗体"));
               TypeInto(edits[2], u"14");
               for (auto* c : Find<TCustomControl>(F))
                 if (c->Caption() == u"删除线(&K)") {
                   // Clicks 5 pixels in from the left edge at half height, after finding the
                   // control by its caption.
                   const TPoint p = c->ClientToScreen(TPoint(5, c->Height() / 2));
                   fotwin::InputMouseMove(p.X, p.Y);
                   fotwin::InputMouseButton(0, true);
                   fotwin::InputMouseButton(0, false);
                 }
             },
             [&](TCustomForm* F) {
               Shot(F, "dialog-font.png");
               Find<TEdit>(F)[2]->SetFocus();
               Press(VK_RETURN);
             }});
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(s.Ran(), 3u);
  EXPECT_EQ(boxes.Captions, (std::vector<WideString>{u"字体"}));
  EXPECT_EQ(startFace, u"DejaVu Sans");
  EXPECT_EQ(startSize, u"9");
  EXPECT_EQ(d.Font()->Name(), wanted);
  EXPECT_EQ(d.Font()->Size(), 14);
  // Bold comes from the style list and strike-out from the click on its control; both must arrive
  // in one set.
  EXPECT_EQ(d.Font()->Style(), static_cast<TFontStyles>(fsBold | fsStrikeOut));

  // Shown again with the font already picked, so Escape must leave the earlier choice and not the
  // starting font.
  TScript cancel({[&](TCustomForm* F) {
    Find<TEdit>(F)[0]->SetFocus();
    Press(VK_ESCAPE);
  }});
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.Font()->Name(), wanted) << "cancelling keeps the font";
}

}  // namespace
