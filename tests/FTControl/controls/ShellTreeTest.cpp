// The shell folder tree on a home of the test's own: which nodes get expand
// buttons, folders refused by OnAddFolder, roots, selecting paths, refreshing
// a subtree, renaming, deleting into the test's trash through the context
// menu, refreshing by itself when the watched folder changes, and the folder
// chooser built on the tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "FTControl/BrowseForDir.h"
#include "FTControl/ZNShellCtrls.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/platform/win/TestHome.h"

using namespace fttest;
namespace fs = std::filesystem;

namespace {

// Builds a small folder tree on disk and an empty form with the shell tree on it. Tests set the
// object types, handlers and root first and call Done afterwards, mostly through RootAtHome. Home
// is a member, so it outlives the form that TearDown deletes.
class ShellTree : public ::testing::Test {
protected:
  void SetUp() override {
    H = Home.Home();
    // Parents are created along with the leaves, so Pictures/2019 also makes Pictures. The mix
    // covers nested, hidden, empty and hidden-only folders. The child lists and node counts in the
    // tests depend on it, so a new folder here changes them.
    for (const char* d : {"Pictures/2019", "Pictures/2020", "Pictures/.thumbs/small", "Documents", "相册/旅行/海边",
                          "相册/.cache", "onlyhidden/.git", "empty", ".config/app"})
      fs::create_directories(H + "/" + d);
    TTestHome::Write(H + "/Documents/a.txt", "a");
    TTestHome::Write(H + "/photo.jpg", "jpg");
    F = new TTestForm(Bounds(40, 40, 360, 420));
    F->SetBorderStyle(bsNone);
    T = new TZNShellTreeView(F);
    T->SetParent(F);
    T->SetBounds(0, 0, 360, 420);
    T->SetHideSelection(false);
  }
  void TearDown() override {
    // The rename test installs a handler that refers to its local error list. That list is gone by
    // now, so the handler is removed before the form is destroyed.
    if (Application) Application->OnException = nullptr;
    delete F;
    Pump();
  }
  WideString W(const std::string& Utf8) { return Utf8ToWide(Utf8); }
  // The node whose path is P (nullptr when the tree has none).
  TTreeNode* NodeOf(const std::string& P) {
    // Walks the nodes the tree holds at this moment, collapsed ones included. A folder on disk may
    // have no node until its parent has been read, so a null result does not mean that the folder
    // is missing on disk.
    for (TTreeNode* n = T->Items()->GetFirstNode(); n; n = n->GetNext())
      if (TZNCustomShellTreeView::Folder(n) && TZNCustomShellTreeView::Folder(n)->PathName() == W(P)) return n;
    return nullptr;
  }
  static std::vector<WideString> Children(TTreeNode* N) {
    std::vector<WideString> out;
    // A null node gives an empty list, so a failed lookup shows up as a mismatch in the caller and
    // not as a crash.
    for (TTreeNode* c = N ? N->GetFirstChild() : nullptr; c; c = c->GetNextSibling()) out.push_back(c->Text());
    return out;
  }
  // A handler that should filter the first read, such as OnAddFolder, must be set before this
  // call.
  void RootAtHome(TShellObjectTypes Types = otFolders) {
    T->SetObjectTypes(Types);
    T->SetRoot(W(H));
    F->Done();
  }
  TTestHome Home;
  std::string H;
  TTestForm* F = nullptr;
  TZNShellTreeView* T = nullptr;
};

TEST_F(ShellTree, FoldersOnlyGetExpandButtonsAndNothingIsRunOnExpand) {
  RootAtHome();
  TTreeNode* root = T->Items()->GetFirstNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Text(), u"主文件夹");
  // Setting the root also opens and selects it, which is why GetPath already answers with the home
  // folder.
  EXPECT_TRUE(root->Expanded());
  EXPECT_TRUE(root->Selected());
  EXPECT_EQ(T->GetPath(), W(H));
  // Sorted by the shell, no files, no hidden folders.
  EXPECT_EQ(Children(root), (std::vector<WideString>{u"Documents", u"empty", u"onlyhidden", u"Pictures", u"相册"}));
  EXPECT_FALSE(NodeOf(H + "/Documents")->HasChildren()) << "only files inside";
  EXPECT_FALSE(NodeOf(H + "/empty")->HasChildren());
  EXPECT_TRUE(NodeOf(H + "/Pictures")->HasChildren());
  // A folder that holds only a hidden folder offers a button until it is
  // opened once and shows nothing.
  TTreeNode* onlyHidden = NodeOf(H + "/onlyhidden");
  EXPECT_TRUE(onlyHidden->HasChildren());
  // The false opens just this level. Reading the folder finds nothing to show, and the button is
  // then withdrawn.
  onlyHidden->Expand(false);
  EXPECT_EQ(onlyHidden->Count(), 0);
  EXPECT_FALSE(onlyHidden->HasChildren());
  RECT r;
  GetWindowRect(T->Handle(), &r);
  fotwin::Headless()->SaveScreenshot(OutPath("zn-shelltree.png"), &r);
  // Asks the native control itself: the root and its five children make six items.
  EXPECT_GT(SendMessageW(T->Handle(), TVM_GETCOUNT, 0, 0), 5);

  // With files shown, a file's node never runs the file when expanded.
  T->SetObjectTypes(otFolders | otNonFolders);
  const std::string marker = H + "/ran";
  // The script leaves a marker file if it is ever run, so the marker's absence after the expand is
  // the proof.
  TTestHome::Write(H + "/run.sh", "#!/bin/sh\ntouch '" + marker + "'\n");
  // Without the execute permission the script could not run at all and the check would prove
  // nothing.
  fs::permissions(H + "/run.sh", fs::perms::owner_all);
  T->Refresh(T->Items()->GetFirstNode());
  // Nodes are looked up anew after Refresh, since pointers from before it may belong to nodes it
  // replaced.
  TTreeNode* docs = NodeOf(H + "/Documents");
  ASSERT_NE(docs, nullptr);
  EXPECT_TRUE(docs->HasChildren()) << "files count as children now";
  TTreeNode* script = NodeOf(H + "/run.sh");
  ASSERT_NE(script, nullptr);
  EXPECT_FALSE(script->HasChildren());
  // The tree gives a file no button; forcing one on makes sure that Expand really reaches the
  // tree's own handling, which must take the button away again.
  script->SetHasChildren(true);
  script->Expand(false);
  Pump();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(script->HasChildren());
}

TEST_F(ShellTree, OnAddFolderRefusingDotFoldersHidesThemAtEveryLevel) {
  T->OnAddFolder = [](TObject*, TShellFolder* Folder, bool& CanAdd) {
    // The test for an empty name comes first because the next one reads the first character.
    CanAdd = !Folder->DisplayName().empty() && Folder->DisplayName()[0] != u'.';
  };
  // Hidden folders are asked for on purpose, so that the handler alone keeps the dot folders out.
  RootAtHome(otFolders | otHidden);
  T->FullExpand();
  int shown = 0;
  for (TTreeNode* n = T->Items()->GetFirstNode(); n; n = n->GetNext()) {
    ++shown;
    EXPECT_NE(n->Text()[0], u'.') << WideToUtf8(n->Text());
  }
  EXPECT_NE(NodeOf(H + "/相册/旅行/海边"), nullptr) << "three levels down";
  // Guards against passing on a nearly empty tree. The root, its five plain folders, 2019, 2020,
  // 旅行 and 海边 make ten.
  EXPECT_GE(shown, 10);

  // Without the handler the same tree shows them.
  T->OnAddFolder = nullptr;
  // Clearing the handler does not bring back refused folders by itself; the subtree has to be read
  // again.
  T->Refresh(T->Items()->GetFirstNode());
  T->FullExpand();
  EXPECT_NE(NodeOf(H + "/.config"), nullptr);
  EXPECT_NE(NodeOf(H + "/Pictures/.thumbs/small"), nullptr);
}

TEST_F(ShellTree, RootsSpecialFoldersPathsAndTheirErrors) {
  // No root is set here, so this shows the default one, the desktop with its two entries.
  F->Done();
  TTreeNode* desktop = T->Items()->GetFirstNode();
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->Text(), u"桌面");
  EXPECT_EQ(Children(desktop), (std::vector<WideString>{u"主文件夹", u"计算机"}));

  T->SetRoot(u"RFMYCOMPUTER");  // names without regard to case
  TTreeNode* computer = T->Items()->GetFirstNode();
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(computer->Text(), u"计算机");
  ASSERT_GE(computer->Count(), 1);
  EXPECT_EQ(computer->Item(0)->Text(), u"文件系统");
  EXPECT_EQ(TZNCustomShellTreeView::Folder(computer->Item(0))->PathName(), u"/");

  try {
    T->SetRoot(W(H + "/no/such/folder"));
    // Reached only if SetRoot returns normally; the expected exception skips it.
    ADD_FAILURE() << "a root that does not exist raises";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), W("Error setting path: \"" + H + "/no/such/folder\""));
  }
  // Compared without case, as the root was given in capitals and either spelling may be kept.
  EXPECT_TRUE(WideSameText(T->Root(), u"rfMyComputer")) << "the previous root is kept";
  EXPECT_EQ(T->Items()->GetFirstNode()->Text(), u"计算机") << "and the old content";
}

TEST_F(ShellTree, SetPathSelectsThroughItsAncestorsAndIgnoresMissingPaths) {
  F->Done();
  // The target lies three levels below the home folder, so each folder on the way has to be opened
  // before its node can be selected.
  T->SetPath(W(H + "/相册/旅行/海边"));
  EXPECT_EQ(T->GetPath(), W(H + "/相册/旅行/海边"));
  EXPECT_TRUE(NodeOf(H + "/相册/旅行")->Expanded());
  EXPECT_TRUE(T->Selected()->IsVisible());
  for (const std::string& bad : {H + "/相册/不存在", std::string("relative/path"), std::string("")}) {
    // Unlike SetRoot, SetPath must not raise for a path it cannot find; an exception here would
    // fail the test.
    T->SetPath(W(bad));
    EXPECT_EQ(T->GetPath(), W(H + "/相册/旅行/海边")) << bad;
  }
}

TEST_F(ShellTree, RefreshKeepsGrandchildrenExpandedAndTheSelection) {
  RootAtHome();
  T->SetPath(W(H + "/相册/旅行/海边"));
  // Opened without being selected, so the refresh has to remember it apart from the path to the
  // selection.
  NodeOf(H + "/Pictures")->Expand(false);
  TTreeNode* root = T->Items()->GetFirstNode();
  // The disk changes behind the tree's back: one folder is added and one removed before the
  // refresh.
  fs::create_directories(H + "/新文件夹");
  fs::remove_all(H + "/empty");
  T->Refresh(root);
  root = T->Items()->GetFirstNode();
  EXPECT_EQ(Children(root), (std::vector<WideString>{u"Documents", u"onlyhidden", u"Pictures", u"新文件夹", u"相册"}));
  EXPECT_TRUE(root->Expanded());
  EXPECT_TRUE(NodeOf(H + "/Pictures")->Expanded());
  EXPECT_TRUE(NodeOf(H + "/相册")->Expanded());
  EXPECT_TRUE(NodeOf(H + "/相册/旅行")->Expanded()) << "a grandchild";
  EXPECT_EQ(T->GetPath(), W(H + "/相册/旅行/海边"));
  // The root, five children, 2019, 2020, 旅行 and 海边. A higher number would mean that the refresh
  // left old nodes beside the new ones.
  EXPECT_EQ(T->Items()->Count(), 10);
}

TEST_F(ShellTree, RenamingRefusesSeparatorsAndRenamesOnDisk) {
  // Labels can be edited only while the tree is not read-only.
  T->SetReadOnly(false);
  RootAtHome();
  std::vector<WideString> errors;
  // A failed rename reaches the application's handler instead of the test body, so the messages
  // are collected here.
  Application->OnException = [&](TObject*, const Exception& E) { errors.push_back(E.Message()); };
  TTreeNode* pics = NodeOf(H + "/Pictures");
  // Renames as a user would: open the label's edit box, replace its text, and end the edit with
  // false, meaning not cancelled. A failed ASSERT in here leaves the lambda only, not the test.
  auto rename = [&](const WideString& To) {
    ASSERT_TRUE(pics->EditText());
    HWND edit = reinterpret_cast<HWND>(SendMessageW(T->Handle(), TVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr);
    SetWindowTextW(edit, To.c_str());
    pics->EndEdit(false);
    Pump();
  };
  rename(u"a/b");
  ASSERT_EQ(errors.size(), 1u);
  // A search from position 0 that returns 0 means the message starts with this text; what follows
  // is left open.
  EXPECT_EQ(errors[0].rfind(u"Rename to a/b failed", 0), 0u) << WideToUtf8(errors[0]);
  EXPECT_EQ(pics->Text(), u"Pictures");
  EXPECT_TRUE(fs::is_directory(H + "/Pictures"));
  // The slash must not be taken as a path, which could have created or used a folder named a.
  EXPECT_FALSE(fs::exists(H + "/a"));

  rename(u"照片");
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(pics->Text(), u"照片");
  EXPECT_TRUE(fs::is_directory(H + "/照片/2019"));
  EXPECT_FALSE(fs::exists(H + "/Pictures"));
  // Selecting the node shows that its stored path was renamed too, not just its label.
  pics->SetSelected(true);
  EXPECT_EQ(T->GetPath(), W(H + "/照片"));
  pics->Expand(false);
  EXPECT_EQ(Children(pics), (std::vector<WideString>{u"2019", u"2020"})) << "the renamed folder is read anew";
}

// Keys typed into the shell's context menu once it is open.
class TMenuKeys {
public:
  // Replaces the control's window procedure for the lifetime of this object. When the menu is
  // about to open, a private message is posted; it is handled inside the menu's own loop, where
  // the keys are then sent. The test itself cannot type them, since it is waiting in the call that
  // shows the menu.
  TMenuKeys(TWinControl* C, std::vector<int> Keys) : FControl(C), FKeys(std::move(Keys)) {
    FSaved = C->WindowProc;
    C->WindowProc = [this](TMessage& M) {
      // Posted, not sent, so that the keys follow once the menu is up. The opening message still
      // goes on to the saved procedure.
      if (M.Msg == WM_INITMENUPOPUP) PostMessageW(FControl->Handle(), WM_APP + 7, 0, 0);
      if (M.Msg == WM_APP + 7) {
        for (int k : FKeys) {
          fotwin::InputKey(k, true);
          fotwin::InputKey(k, false);
        }
        return;
      }
      FSaved(M);
    };
  }
  // The wrapper refers to this object, so the old procedure must be back before the object dies,
  // and the control must still exist then.
  ~TMenuKeys() { FControl->WindowProc = FSaved; }

private:
  TWinControl* FControl;
  std::vector<int> FKeys;
  TWndMethod FSaved;
};

TEST_F(ShellTree, DeleteFromTheContextMenuMovesIntoTheTrash) {
  RootAtHome();
  TTreeNode* empty = NodeOf(H + "/empty");
  empty->SetSelected(true);
  {
    // The inner block ends this object, and with it the replaced procedure, before another one is
    // installed below.
    TMenuKeys keys(T, {'D'});
    const TRect r = empty->DisplayRect(true);
    // The result tells whether a command was carried out: true here, false after Escape.
    EXPECT_TRUE(ShowShellContextMenu(T, T->SelectedFolder(), r.Left + 2, r.Top + 2));
  }
  EXPECT_FALSE(fs::exists(H + "/empty"));
  // The trash lies under the test's own home, so nothing outside it is touched.
  EXPECT_TRUE(fs::is_directory(H + "/.local/share/Trash/files/empty"));
  EXPECT_EQ(NodeOf(H + "/empty"), nullptr) << "its node went with it";

  // Escape chooses nothing and leaves the folder.
  TTreeNode* docs = NodeOf(H + "/Documents");
  docs->SetSelected(true);
  // Lives until the end of the test body, which is still before TearDown deletes the tree.
  TMenuKeys keys(T, {VK_ESCAPE});
  EXPECT_FALSE(ShowShellContextMenu(T, T->SelectedFolder(), 5, 5));
  EXPECT_TRUE(fs::is_directory(H + "/Documents"));
}

TEST_F(ShellTree, AutoRefreshFollowsTheSelectedFolderOverInotify) {
  RootAtHome();
  TTreeNode* pics = NodeOf(H + "/Pictures");
  pics->SetSelected(true);
  pics->Expand(false);
  T->SetAutoRefresh(true);
  ASSERT_NE(T->Notifier(), nullptr);
  EXPECT_EQ(T->Notifier()->Root(), W(H + "/Pictures"));
  // The watch covers the selected folder alone, not the levels below it.
  EXPECT_FALSE(T->Notifier()->WatchSubTree());
  fs::create_directories(H + "/Pictures/2021");
  // Change notices arrive in real time, so this keeps processing messages and synchronized calls
  // until the condition holds or ten seconds pass. The final call decides the result, so a change
  // seen just at the deadline still counts.
  auto until = [&](const std::function<bool()>& Done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Done() && std::chrono::steady_clock::now() < end) {
      Application->ProcessMessages();
      CheckSynchronize(10);
    }
    return Done();
  };
  ASSERT_TRUE(until([&] { return NodeOf(H + "/Pictures/2021") != nullptr; })) << "the new folder shows by itself";
  EXPECT_EQ(T->GetPath(), W(H + "/Pictures"));
  EXPECT_EQ(Children(NodeOf(H + "/Pictures")), (std::vector<WideString>{u"2019", u"2020", u"2021"}));

  // Selecting another folder moves the watch there.
  NodeOf(H + "/相册")->SetSelected(true);
  // Lets the selection change be handled before the watched folder is checked.
  Pump();
  EXPECT_EQ(T->Notifier()->Root(), W(H + "/相册"));
  fs::create_directories(H + "/相册/新");
  ASSERT_TRUE(until([&] { return NodeOf(H + "/相册/新") != nullptr; }));
  // Switching off also drops the notifier, not just its watch.
  T->SetAutoRefresh(false);
  EXPECT_EQ(T->Notifier(), nullptr);
}

TEST_F(ShellTree, FolderChooserFilterShowFilterAndDirectory) {
  // The form owns the dialog, so TearDown frees it.
  auto* d = new TdlgBrowseForDir(F);
  F->Done();
  EXPECT_EQ(d->Caption(), u"浏览文件夹");
  EXPECT_EQ(d->ClientWidth(), 361);
  EXPECT_EQ(d->ClientHeight(), 299);
  EXPECT_EQ(d->tvFolders->ObjectTypes(), static_cast<TShellObjectTypes>(otFolders | otHidden));
  d->SetTitle(u"选择下载照片保存文件夹");
  // The filter is a list of label and mask pairs, so four pieces make two entries, and only the
  // labels appear in the box.
  d->SetFilter(u"JPEG 文件|*.jpg|位图文件|*.bmp");
  ASSERT_EQ(d->cbFilter->Items()->Count(), 2);
  EXPECT_EQ(d->cbFilter->Items()->Strings(0), u"JPEG 文件");
  EXPECT_EQ(d->cbFilter->Items()->Strings(1), u"位图文件");
  EXPECT_EQ(d->GetFilterIndex(), 0);
  d->SetFilterIndex(1);
  EXPECT_EQ(d->GetFilterIndex(), 1);

  // The starting height: hiding the filter gives its 40 pixels to the tree, and showing it again
  // must return to exactly this value.
  const int h = d->tvFolders->Height();
  d->SetShowFilter(false);
  EXPECT_EQ(d->tvFolders->Height(), h + 40);
  EXPECT_FALSE(d->cbFilter->Visible());
  EXPECT_FALSE(d->lbFilter->Visible());
  d->SetShowFilter(false);
  EXPECT_EQ(d->tvFolders->Height(), h + 40) << "no change, no growth";
  d->SetShowFilter(true);
  EXPECT_EQ(d->tvFolders->Height(), h);

  d->SetDirectory(W(H + "/相册/旅行"));
  EXPECT_EQ(d->GetDirectory(), W(H + "/相册/旅行"));
  // Backslashes, blanks and empty text name no folder, so the directory chosen before has to stay.
  for (const char16_t* keep : {u"\\", u"   ", u"", u"  \\  "}) {
    d->SetDirectory(keep);
    EXPECT_EQ(d->GetDirectory(), W(H + "/相册/旅行")) << WideToUtf8(keep);
  }

  // OK by a click on its button; then Cancel.
  auto clickOn = [&](TControl* B) {
    // Execute does not return until the dialog closes, so the click has to come from idle time
    // inside its loop. B is captured by value because the parameter is gone by then; d lives on in
    // the test.
    Application->OnIdle = [&, B](TObject*, bool& Done) {
      // Asks for further idle calls, as the dialog may not be visible at the first one.
      Done = false;
      if (!d->Visible()) return;
      RECT r;
      GetWindowRect(d->Handle(), &r);
      fotwin::Headless()->SaveScreenshot(OutPath("zn-browsefordir.png"), &r);
      Application->OnIdle = nullptr;
      // Mouse input takes screen coordinates, so the button's middle is converted.
      const TPoint p = B->ClientToScreen(TPoint(B->Width() / 2, B->Height() / 2));
      fotwin::InputMouseMove(p.X, p.Y);
      fotwin::InputMouseButton(0, true);
      fotwin::InputMouseButton(0, false);
    };
  };
  clickOn(d->btnOk);
  EXPECT_TRUE(d->Execute());
  EXPECT_EQ(d->GetDirectory(), W(H + "/相册/旅行"));
  EXPECT_EQ(d->lbTitle->Caption(), u"选择下载照片保存文件夹");
  clickOn(d->btnCancel);
  EXPECT_FALSE(d->Execute());
  // Ensures that no handler referring to this test's locals stays behind, even if the dialog never
  // became visible.
  Application->OnIdle = nullptr;
}

}  // namespace
