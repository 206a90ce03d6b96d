// The tree view: key and mouse sequences with the resulting selection and
// expansion and the notices in order, refused expansion, check boxes
// switched on and off while the window lives, the TVM_ messages, custom
// draw asking for the painted rows only, scrolling, and the buttons, lines
// and selection in both looks.
#include "platform/win/controls/TreeView.h"

#include <cstring>
#include <map>
#include <sstream>

#include "platform/rtl/StrUtils.h"
#include "platform/win/controls/UxTheme.h"
#include "tests/platform/win/controls/ParentLog.h"

namespace {

using ctltest::Pump;
using ctltest::THostTest;
using TSeq = std::vector<std::string>;

// Builds small trees in a tree-view window, drives them by keys, mouse and TVM_ messages, and
// checks selection, expansion, pixels and the order of the notices. Each WM_NOTIFY reaching the
// host goes to Answer when a test has set one; the recorded notices are turned into short phrases
// by Notes for comparison. Add ties handles to names through Items and Names, and stores the index
// into Names as the item's lParam. Make has to come before Fill, and Clear before the step whose
// notices are to be compared.
class TreeView : public THostTest {
protected:
  void SetUp() override {
    THostTest::SetUp();
    INITCOMMONCONTROLSEX icc;
    icc.dwICC = ICC_TREEVIEW_CLASSES;
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    // Notes and the tests read the recorded notices back as their full types, so a code has to be
    // listed with the structure it is read as. The default, NMTREEVIEWW, serves the selection,
    // expansion, deletion and drag notices.
    Host.RecordSize = [](UINT Code, HWND) -> size_t {
      switch (Code) {
        case TVN_ITEMCHANGINGW: case TVN_ITEMCHANGEDW: return sizeof(NMTVITEMCHANGE);
        case TVN_KEYDOWN: return sizeof(NMTVKEYDOWN);
        case TVN_GETDISPINFOW: case TVN_BEGINLABELEDITW: case TVN_ENDLABELEDITW: return sizeof(NMTVDISPINFOW);
        case NM_CUSTOMDRAW: return sizeof(NMTVCUSTOMDRAW);
        case NM_CLICK: case NM_DBLCLK: case NM_RCLICK: case NM_RETURN: case NM_SETFOCUS: case NM_KILLFOCUS:
          return sizeof(NMHDR);
        default: return sizeof(NMTREEVIEWW);
      }
    };
    // Once set, Answer speaks for all notices, not just the one a test cares about. It must
    // therefore return 0 for the rest, as a nonzero result refuses or takes over many of them.
    Host.Handler = [this](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
      if (Msg == WM_NOTIFY && Answer) {
        R = Answer(reinterpret_cast<NMHDR*>(L));
        return true;
      }
      return false;
    };
  }

  HWND Make(DWORD Style = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, int W = 200,
            int H = 200) {
    Tree = ctltest::MakeChild(Host.Wnd, WC_TREEVIEW, WS_TABSTOP | Style, 10, 10, W, H);
    return Tree;
  }
  // Children is for an item that claims to have children without any being inserted. At 0 the mask
  // leaves TVIF_CHILDREN out, and the tree goes by the children it really has.
  HTREEITEM Add(HTREEITEM Parent, const std::string& Name, HTREEITEM After = TVI_LAST, int Children = 0) {
    TVINSERTSTRUCTW ins;
    ins.hParent = Parent;
    ins.hInsertAfter = After;
    // Widens character by character, which holds for plain ASCII names. The copy is also writable,
    // as pszText requires, and lives until the insertion returns.
    WideString text(Name.begin(), Name.end());
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | (Children ? TVIF_CHILDREN : 0u);
    ins.item.pszText = text.data();
    // Taken before the name is pushed, so the size is the index the name is about to get: the
    // first item gets 0.
    ins.item.lParam = static_cast<LPARAM>(Names.size());
    ins.item.cChildren = Children;
    Names.push_back(Name);
    auto h = reinterpret_cast<HTREEITEM>(SendMessageW(Tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
    EXPECT_NE(h, nullptr) << Name;
    Items[Name] = h;
    return h;
  }
  // A     B     C (says it has children)
  //   A1
  //   A2
  //     A2a
  void Fill() {
    // The tree starts closed and with no selection, so three rows show: A, B and C. C has a button
    // although nothing is below it.
    HTREEITEM a = Add(TVI_ROOT, "A");
    Add(a, "A1");
    HTREEITEM a2 = Add(a, "A2");
    Add(a2, "A2a");
    Add(TVI_ROOT, "B");
    Add(TVI_ROOT, "C", TVI_LAST, 1);
    Pump();
  }
  // Looks the handle up among the added items; "-" stands for no item and "?" for a handle that
  // was not added under a name.
  std::string NameOf(HTREEITEM H) const {
    for (auto& [n, h] : Items)
      if (h == H) return n;
    return H ? "?" : "-";
  }
  // Works from the lParam inside the notice, not from the handle, so it can still name an item
  // that is being deleted. The range check keeps a foreign lParam from indexing past Names.
  std::string NameOf(const TVITEMW& It) const {
    if (!It.hItem) return "-";
    if (It.lParam >= 0 && static_cast<size_t>(It.lParam) < Names.size()) return Names[static_cast<size_t>(It.lParam)];
    return "?";
  }
  static const char* ActionOf(UINT A) { return A == TVC_BYMOUSE ? "mouse" : A == TVC_BYKEYBOARD ? "key" : "code"; }
  // The notices since the last Clear, as words; focus, paint and display
  // questions are left out, key notices unless asked for.
  TSeq Notes(bool Keys = false) const {
    TSeq out;
    for (const ctltest::TNote& n : Host.Notes) {
      // The host records notices from all its children; those from other windows are dropped.
      if (n.From != Tree) continue;
      std::ostringstream s;
      switch (n.Code) {
        case TVN_SELCHANGINGW: case TVN_SELCHANGEDW: {
          auto& t = n.As<NMTREEVIEWW>();
          s << (n.Code == TVN_SELCHANGINGW ? "selchanging " : "selchanged ") << NameOf(t.itemOld) << ">"
            << NameOf(t.itemNew) << " " << ActionOf(t.action);
          break;
        }
        case TVN_ITEMEXPANDINGW: case TVN_ITEMEXPANDEDW: {
          auto& t = n.As<NMTREEVIEWW>();
          // Anything other than TVE_EXPAND counts as closing.
          s << (n.Code == TVN_ITEMEXPANDINGW ? "expanding " : "expanded ") << NameOf(t.itemNew)
            << (t.action == TVE_EXPAND ? " +" : " -");
          break;
        }
        case TVN_DELETEITEMW: s << "delete " << NameOf(n.As<NMTREEVIEWW>().itemOld); break;
        case TVN_BEGINDRAGW: s << "begindrag " << NameOf(n.As<NMTREEVIEWW>().itemNew); break;
        case TVN_BEGINRDRAGW: s << "beginrdrag " << NameOf(n.As<NMTREEVIEWW>().itemNew); break;
        case TVN_ITEMCHANGINGW: case TVN_ITEMCHANGEDW: {
          auto& c = n.As<NMTVITEMCHANGE>();
          // The check state is kept as a state image index in the item's state bits: 0 is no box,
          // 1 unchecked, 2 checked. A tick set by the user therefore reads as 1>2.
          s << (n.Code == TVN_ITEMCHANGINGW ? "checking " : "checked ") << NameOf(c.hItem) << " "
            << STATEIMAGEMASKTOINDEX(c.uStateOld) << ">" << STATEIMAGEMASKTOINDEX(c.uStateNew);
          break;
        }
        case TVN_BEGINLABELEDITW: s << "beginedit " << NameOf(n.As<NMTVDISPINFOW>().item); break;
        case TVN_ENDLABELEDITW: s << "endedit " << NameOf(n.As<NMTVDISPINFOW>().item); break;
        case TVN_KEYDOWN:
          // This continue goes on with the next notice of the outer loop, so nothing is pushed; a
          // break would add an empty phrase. The default case below relies on the same.
          if (!Keys) continue;
          s << "key " << n.As<NMTVKEYDOWN>().wVKey;
          break;
        case NM_CLICK: s << "click"; break;
        case NM_DBLCLK: s << "dblclick"; break;
        case NM_RCLICK: s << "rclick"; break;
        case NM_RETURN: s << "return"; break;
        default: continue;
      }
      out.push_back(s.str());
    }
    return out;
  }
  // Empties the plain messages too, so that a later search for WM_CONTEXTMENU cannot find one from
  // an earlier step.
  void Clear() {
    Host.Notes.clear();
    Host.Messages.clear();
  }
  HTREEITEM Sel() { return reinterpret_cast<HTREEITEM>(SendMessageW(Tree, TVM_GETNEXTITEM, TVGN_CARET, 0)); }
  // The default mask covers the low 16 bits, which include the state image index as well as flags
  // such as TVIS_EXPANDEDONCE.
  UINT StateOf(HTREEITEM H, UINT Mask = 0xFFFF) {
    return static_cast<UINT>(SendMessageW(Tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(H), Mask));
  }
  bool Expanded(const std::string& N) { return StateOf(Items[N], TVIS_EXPANDED) != 0; }
  LRESULT Expand(const std::string& N, UINT Code) {
    return SendMessageW(Tree, TVM_EXPAND, Code, reinterpret_cast<LPARAM>(Items[N]));
  }
  // An empty From sends a null item, for questions about the whole tree such as TVGN_ROOT and
  // TVGN_FIRSTVISIBLE.
  std::string Next(UINT Code, const std::string& From) {
    return NameOf(reinterpret_cast<HTREEITEM>(
        SendMessageW(Tree, TVM_GETNEXTITEM, Code, reinterpret_cast<LPARAM>(From.empty() ? nullptr : Items[From]))));
  }
  // Label picks the text's rectangle; false gives the whole row. The message fails for an item
  // inside a closed branch, so its parents have to be open first.
  RECT RectOf(const std::string& N, bool Label = true) {
    RECT r{};
    HTREEITEM h = Items[N];
    std::memcpy(static_cast<void*>(&r), &h, sizeof(h));  // the item goes in at the rectangle's start
    EXPECT_TRUE(SendMessageW(Tree, TVM_GETITEMRECT, Label, reinterpret_cast<LPARAM>(&r))) << N;
    return r;
  }
  // The middle of the item's button column (left of its box and label).
  POINT ButtonOf(const std::string& N) {
    // Steps left from the label over the check box, if there is one, and one indent, then back by
    // half an indent. With a label at 60, no box and an indent of 20 that gives 60 - 20 + 10 = 50.
    // No room is allowed for an icon, so it holds for trees without a normal image list.
    RECT l = RectOf(N);
    int indent = static_cast<int>(SendMessageW(Tree, TVM_GETINDENT, 0, 0));
    int box = (GetWindowLongPtrW(Tree, GWL_STYLE) & TVS_CHECKBOXES) ? 16 : 0;
    return POINT{l.left - box - indent + indent / 2, (l.top + l.bottom) / 2};
  }
  void Select(const std::string& N) {
    SendMessageW(Tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Items[N]));
  }
  // A click far from the last one in time, so that two do not pair up.
  void FreshClick(int X, int Y, int Button = 0) {
    // The time passes before the click, so it is the previous click that is left behind; a plain
    // Click straight after this one does pair up with it.
    ctltest::AdvanceBy(GetDoubleClickTime() + 10);
    Click(Tree, X, Y, Button);
  }
  HWND Tree = nullptr;
  std::vector<std::string> Names;
  std::map<std::string, HTREEITEM> Items;
  std::function<LRESULT(NMHDR*)> Answer;
};

}  // namespace

TEST_F(TreeView, KeysMoveCollapseAndExpandWithTheNoticesInOrder) {
  Make();
  Fill();
  Select("A");
  // Keys go to the focused window, so the tree needs the focus before the first one.
  SetFocus(Tree);
  Pump();
  struct TStep {
    int Key;
    const char* Selected;
    TSeq Notes;
  };
  // One continuous walk: each row starts from the selection and expansion the rows before it left.
  // The numbers are virtual key codes, 39 for VK_RIGHT and 37 for VK_LEFT. The star lists A2 alone
  // because A is open already, and page down lands on C because all rows fit in the window.
  const TStep steps[] = {
      {VK_RIGHT, "A", {"key 39", "expanding A +", "expanded A +"}},
      {VK_RIGHT, "A1", {"key 39", "selchanging A>A1 key", "selchanged A>A1 key"}},
      {VK_DOWN, "A2", {"key 40", "selchanging A1>A2 key", "selchanged A1>A2 key"}},
      {VK_RIGHT, "A2", {"key 39", "expanding A2 +", "expanded A2 +"}},
      {VK_DOWN, "A2a", {"key 40", "selchanging A2>A2a key", "selchanged A2>A2a key"}},
      // Left on an item without children goes to its parent; on an open one it closes it.
      {VK_LEFT, "A2", {"key 37", "selchanging A2a>A2 key", "selchanged A2a>A2 key"}},
      {VK_LEFT, "A2", {"key 37", "expanding A2 -", "expanded A2 -"}},
      {VK_LEFT, "A", {"key 37", "selchanging A2>A key", "selchanged A2>A key"}},
      // * opens everything below.
      {VK_MULTIPLY, "A", {"key 106", "expanding A2 +", "expanded A2 +"}},
      {VK_SUBTRACT, "A", {"key 109", "expanding A -", "expanded A -"}},
      {VK_ADD, "A", {"key 107", "expanding A +", "expanded A +"}},
      {VK_END, "C", {"key 35", "selchanging A>C key", "selchanged A>C key"}},
      {VK_UP, "B", {"key 38", "selchanging C>B key", "selchanged C>B key"}},
      {VK_HOME, "A", {"key 36", "selchanging B>A key", "selchanged B>A key"}},
      {VK_NEXT, "C", {"key 34", "selchanging A>C key", "selchanged A>C key"}},
      {VK_RETURN, "C", {"key 13", "return"}},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Key);
    Clear();
    Key(s.Key);
    EXPECT_EQ(NameOf(Sel()), s.Selected);
    EXPECT_EQ(Notes(true), s.Notes);
  }
  // Backspace goes to the parent.
  Select("A2a");
  Key(VK_BACK);
  EXPECT_EQ(NameOf(Sel()), "A2");
  // Typing finds the next item by its start, without regard to case.
  Key('B');
  EXPECT_EQ(NameOf(Sel()), "B");
  // Lets the search string lapse, so that the next letter starts a new one instead of extending
  // "b".
  ctltest::AdvanceBy(1100);
  Key('A');
  // Follows without a pause, so the two keys form the prefix "a2", which passes over A and A1.
  Key('2');
  EXPECT_EQ(NameOf(Sel()), "A2");
  WideChar search[8];
  // The returned length leaves out the closing null.
  EXPECT_EQ(SendMessageW(Tree, TVM_GETISEARCHSTRINGW, 0, reinterpret_cast<LPARAM>(search)), 2);
  EXPECT_EQ(WideString(search), u"a2") << "as typed";
}

TEST_F(TreeView, ExpansionCanBeRefusedAndExpandedOnceItemsAreNotAskedByCode) {
  Make();
  Fill();
  bool refuse = true;
  // Speaks up just for the opening of C: while refuse is set it returns TRUE, which stops the
  // expansion, and otherwise it adds the child the expansion is about to show.
  Answer = [&](NMHDR* H) -> LRESULT {
    if (H->code != TVN_ITEMEXPANDINGW) return 0;
    auto* t = reinterpret_cast<NMTREEVIEWW*>(H);
    if (t->itemNew.hItem != Items["C"] || t->action != TVE_EXPAND) return 0;
    if (refuse) return TRUE;
    // The parent fills the item as it opens.
    Add(Items["C"], "C1");
    return 0;
  };
  Select("C");
  SetFocus(Tree);
  Clear();
  Key(VK_RIGHT);
  // A refused expansion ends after the question; no "expanded" follows.
  EXPECT_EQ(Notes(), (TSeq{"expanding C +"}));
  EXPECT_FALSE(Expanded("C"));
  EXPECT_FALSE(Expand("C", TVE_EXPAND));
  EXPECT_FALSE(Expanded("C"));

  refuse = false;
  Clear();
  Key(VK_RIGHT);
  EXPECT_EQ(Notes(), (TSeq{"expanding C +", "expanded C +"}));
  EXPECT_TRUE(Expanded("C"));
  // C1 was added during the question, so the tree has to look at the children again afterwards.
  EXPECT_EQ(Next(TVGN_NEXTVISIBLE, "C"), "C1");
  EXPECT_TRUE(StateOf(Items["C"]) & TVIS_EXPANDEDONCE);

  // By code, an item opened once opens and closes without asking ...
  Clear();
  // C carries TVIS_EXPANDEDONCE from the key press above, which is what silences the notices here.
  EXPECT_TRUE(Expand("C", TVE_COLLAPSE));
  EXPECT_TRUE(Expand("C", TVE_EXPAND));
  EXPECT_TRUE(Notes().empty());
  // ... but a first time asks, and the keys always do.
  EXPECT_TRUE(Expand("A", TVE_EXPAND));
  Key(VK_LEFT);
  // A had not been opened before, so TVM_EXPAND asks. The left key acts on the selection, which is
  // still C, and is reported although C was opened once already.
  EXPECT_EQ(Notes(), (TSeq{"expanding A +", "expanded A +", "expanding C -", "expanded C -"}));
  // An item without children, and without saying it has some, cannot open.
  EXPECT_FALSE(Expand("B", TVE_EXPAND));
  // Collapsing with a reset drops the children and the once-flag.
  Clear();
  EXPECT_TRUE(Expand("C", TVE_COLLAPSE | TVE_COLLAPSERESET));
  // C was closed by the left key already, so losing its child is all there is to report.
  EXPECT_EQ(Notes(), (TSeq{"delete C1"}));
  EXPECT_FALSE(StateOf(Items["C"]) & TVIS_EXPANDEDONCE);
}

TEST_F(TreeView, CollapsingOverTheSelectionSelectsTheCollapsedItem) {
  Make();
  Fill();
  Expand("A", TVE_EXPAND);
  Expand("A2", TVE_EXPAND);
  Select("A2a");
  Clear();
  Expand("A", TVE_COLLAPSE);
  EXPECT_EQ(NameOf(Sel()), "A");
  // The selection cannot stay on a row that is no longer shown, so it moves up to A with the cause
  // "code". The collapse adds no notice of its own because A was opened before.
  EXPECT_EQ(Notes(), (TSeq{"selchanging A2a>A code", "selchanged A2a>A code"}));
}

TEST_F(TreeView, SelectingAHiddenItemOpensItsParentsAndARefusalKeepsTheOld) {
  Make();
  Fill();
  Select("B");
  Clear();
  Select("A2a");
  // The parents open from the top down, between the question and the report of the change. A
  // refusal therefore comes before anything has opened.
  EXPECT_EQ(Notes(), (TSeq{"selchanging B>A2a code", "expanding A +", "expanded A +", "expanding A2 +",
                           "expanded A2 +", "selchanged B>A2a code"}));
  EXPECT_EQ(NameOf(Sel()), "A2a");
  EXPECT_TRUE(StateOf(Items["A2a"], TVIS_SELECTED));
  // Nonzero for TVN_SELCHANGINGW refuses the change, and the message then returns FALSE.
  Answer = [](NMHDR* H) -> LRESULT { return H->code == TVN_SELCHANGINGW; };
  EXPECT_FALSE(SendMessageW(Tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Items["B"])));
  EXPECT_EQ(NameOf(Sel()), "A2a");
  EXPECT_FALSE(StateOf(Items["B"], TVIS_SELECTED));
}

TEST_F(TreeView, CheckBoxesSwitchOnAndOffLiveAndToggleBySpaceAndClick) {
  Make();
  Fill();
  HTREEITEM b = Items["B"];
  EXPECT_EQ(STATEIMAGEMASKTOINDEX(StateOf(b)), 0u);
  RECT before = RectOf("B");
  // The style is changed on the living window, with the items already in it, so the tree has to
  // give them boxes and move their labels itself.
  SetWindowLongPtrW(Tree, GWL_STYLE, GetWindowLongPtrW(Tree, GWL_STYLE) | TVS_CHECKBOXES);
  Pump();
  EXPECT_EQ(STATEIMAGEMASKTOINDEX(StateOf(b)), 1u) << "every item starts unchecked";
  EXPECT_NE(SendMessageW(Tree, TVM_GETIMAGELIST, TVSIL_STATE, 0), 0);
  RECT after = RectOf("B");
  EXPECT_EQ(after.left, before.left + 16) << "the label makes room for the box";

  Select("B");
  SetFocus(Tree);
  Clear();
  Key(VK_SPACE);
  EXPECT_EQ(Notes(), (TSeq{"checking B 1>2", "checked B 1>2"}));
  EXPECT_EQ(STATEIMAGEMASKTOINDEX(StateOf(b)), 2u);
  // A click on the box: the click first, then the change; the selection stays.
  POINT box{after.left - 8, (after.top + after.bottom) / 2};
  TVHITTESTINFO ht;
  ht.pt = box;
  EXPECT_EQ(SendMessageW(Tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), reinterpret_cast<LRESULT>(b));
  EXPECT_EQ(ht.flags, TVHT_ONITEMSTATEICON);
  // Moves the selection away from B, so the click on B's box can show that it leaves the selection
  // alone.
  Select("A");
  Clear();
  FreshClick(box.x, box.y);
  // The box was checked by the space key, so the click takes it from 2 back to 1.
  EXPECT_EQ(Notes(), (TSeq{"click", "checking B 2>1", "checked B 2>1"}));
  EXPECT_EQ(NameOf(Sel()), "A");
  // The parent may keep the state as it is.
  Answer = [](NMHDR* H) -> LRESULT { return H->code == TVN_ITEMCHANGINGW; };
  FreshClick(box.x, box.y);
  // The click would have made it 2, but the nonzero answer to TVN_ITEMCHANGINGW left it at 1. The
  // next click, unanswered, does change it.
  EXPECT_EQ(STATEIMAGEMASKTOINDEX(StateOf(b)), 1u);
  Answer = nullptr;
  FreshClick(box.x, box.y);
  EXPECT_EQ(STATEIMAGEMASKTOINDEX(StateOf(b)), 2u);

  // Off: the boxes go, the states stay for when they come back.
  SetWindowLongPtrW(Tree, GWL_STYLE, GetWindowLongPtrW(Tree, GWL_STYLE) & ~static_cast<LONG_PTR>(TVS_CHECKBOXES));
  Pump();
  EXPECT_EQ(RectOf("B").left, before.left);
  EXPECT_EQ(SendMessageW(Tree, TVM_GETIMAGELIST, TVSIL_STATE, 0), 0);
  // With the box gone the label starts 16 pixels further left, so a point just inside its old edge
  // is on text again.
  ht.pt = POINT{before.left + 2, box.y};
  SendMessageW(Tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
  EXPECT_EQ(ht.flags, TVHT_ONITEMLABEL);
  SetWindowLongPtrW(Tree, GWL_STYLE, GetWindowLongPtrW(Tree, GWL_STYLE) | TVS_CHECKBOXES);
  Pump();
  // The last click left B checked, and that survived the time without boxes.
  EXPECT_EQ(STATEIMAGEMASKTOINDEX(StateOf(b)), 2u);
  // New items come unchecked.
  HTREEITEM d = Add(TVI_ROOT, "D");
  EXPECT_EQ(STATEIMAGEMASKTOINDEX(StateOf(d)), 1u);
}

TEST_F(TreeView, MouseSelectsTogglesDragsAndAsksForTheContextMenu) {
  Make();
  Fill();
  SetFocus(Tree);
  struct TCase {
    const char* Name;
    std::function<void()> Act;
    const char* Selected;
    TSeq Notes;
  };
  // The cases build on each other, and the rectangles are looked up when a case runs, not when the
  // table is made: A1 has none until the first case has opened A.
  const TCase cases[] = {
      {"button opens without selecting", [&] { POINT p = ButtonOf("A"); FreshClick(p.x, p.y); }, "-",
       {"expanding A +", "expanded A +"}},
      {"label selects, then clicks", [&] { RECT r = RectOf("A1"); FreshClick(r.left + 3, r.top + 3); }, "A1",
       {"selchanging ->A1 mouse", "selchanged ->A1 mouse", "click"}},
      {"double click toggles",
       [&] {
         RECT r = RectOf("A2");
         FreshClick(r.left + 3, r.top + 3);
         // No time passes after the first click, so the tree takes this one as the second half of
         // a double click.
         Click(Tree, r.left + 3, r.top + 3);
       },
       "A2",
       {"selchanging A1>A2 mouse", "selchanged A1>A2 mouse", "click", "dblclick", "expanding A2 +", "expanded A2 +"}},
      {"drag past the threshold",
       [&] {
         // Done by hand instead of with FreshClick, because the button has to stay down between
         // the two moves.
         RECT r = RectOf("B");
         ctltest::AdvanceBy(GetDoubleClickTime() + 10);
         MoveTo(Tree, r.left + 3, r.top + 3);
         Pump();
         fotwin::InputMouseButton(0, true);
         // Twice the system's drag distance plus one is past the threshold for sure: with 4 pixels
         // the move is 9. A drag that began replaces the click, so no "click" is expected.
         MoveTo(Tree, r.left + 3 + 2 * GetSystemMetrics(SM_CXDRAG) + 1, r.top + 3);
         Pump();
         fotwin::InputMouseButton(0, false);
         Pump();
       },
       "B", {"selchanging A2>B mouse", "selchanged A2>B mouse", "begindrag B"}},
      {"right click", [&] { RECT r = RectOf("C"); FreshClick(r.left + 3, r.top + 3, 1); }, "B", {"rclick"}},
      {"right drag",
       [&] {
         RECT r = RectOf("A1");
         ctltest::AdvanceBy(GetDoubleClickTime() + 10);
         MoveTo(Tree, r.left + 3, r.top + 3);
         Pump();
         fotwin::InputMouseButton(1, true);
         // The right button drags without selecting: the notice names A1 while B stays selected.
         MoveTo(Tree, r.left + 3, r.top + 3 + 2 * GetSystemMetrics(SM_CYDRAG) + 1);
         Pump();
         fotwin::InputMouseButton(1, false);
         Pump();
       },
       "B", {"beginrdrag A1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Clear();
    c.Act();
    EXPECT_EQ(NameOf(Sel()), c.Selected);
    EXPECT_EQ(Notes(), c.Notes);
    if (std::string(c.Name) == "right click") {
      EXPECT_NE(std::find(Host.Messages.begin(), Host.Messages.end(), WM_CONTEXTMENU), Host.Messages.end())
          << "the click goes on as a context-menu request";
    }
  }
  // A parent that takes the right click gets no context-menu request.
  Answer = [](NMHDR* H) -> LRESULT { return H->code == NM_RCLICK; };
  Clear();
  RECT r = RectOf("C");
  FreshClick(r.left + 3, r.top + 3, 1);
  // Clear emptied the message list just before, so the absence concerns this click alone.
  EXPECT_EQ(std::find(Host.Messages.begin(), Host.Messages.end(), WM_CONTEXTMENU), Host.Messages.end());
  // A parent that takes the double click keeps the item as it is.
  Answer = [](NMHDR* H) -> LRESULT { return H->code == NM_DBLCLK; };
  RECT a2 = RectOf("A2");
  FreshClick(a2.left + 3, a2.top + 3);
  Click(Tree, a2.left + 3, a2.top + 3);
  // A2 was left open by the earlier double click; taking the notice keeps this one from closing
  // it.
  EXPECT_TRUE(Expanded("A2"));
}

TEST_F(TreeView, ItemMessagesInsertSortFindAndDelete) {
  Make();
  Fill();
  // Sorted insertion goes by the text without regard to case.
  HTREEITEM bb = Add(TVI_ROOT, "b2", TVI_SORT);
  // Without regard to case "b2" falls between B and C. By character code the small b would have
  // put it after C.
  EXPECT_EQ(SendMessageW(Tree, TVM_GETNEXTITEM, TVGN_PREVIOUS, reinterpret_cast<LPARAM>(bb)),
            reinterpret_cast<LRESULT>(Items["B"]));
  Add(TVI_ROOT, "Z0", TVI_FIRST);
  EXPECT_EQ(Next(TVGN_ROOT, ""), "Z0");
  // Six items from Fill, plus b2 and Z0.
  EXPECT_EQ(SendMessageW(Tree, TVM_GETCOUNT, 0, 0), 8);

  Expand("A", TVE_EXPAND);
  struct TNext {
    UINT Code;
    const char* From;
    const char* Expected;
  };
  // A is open and A2 closed. So the visible row after A2 is B, and A2a, which is not shown, has no
  // visible neighbour. An empty start means the root, whose first child is Z0.
  const TNext nexts[] = {
      {TVGN_NEXT, "A", "B"},          {TVGN_PREVIOUS, "A", "Z0"},         {TVGN_PARENT, "A2", "A"},
      {TVGN_PARENT, "A", "-"},        {TVGN_CHILD, "A", "A1"},            {TVGN_NEXTVISIBLE, "A", "A1"},
      {TVGN_NEXTVISIBLE, "A2", "B"},  {TVGN_PREVIOUSVISIBLE, "B", "A2"},  {TVGN_NEXTVISIBLE, "A2a", "-"},
      {TVGN_LASTVISIBLE, "A", "C"},   {TVGN_FIRSTVISIBLE, "A", "Z0"},     {TVGN_CHILD, "", "Z0"},
  };
  for (const TNext& n : nexts) EXPECT_EQ(Next(n.Code, n.From), n.Expected) << n.Code << " " << n.From;

  // Sorting by the program's comparison of the item data (here: backwards).
  TVSORTCB cb;
  cb.hParent = Items["A"];
  // The item data are indexes into Names, 1 for A1 and 2 for A2. Comparing A1 with A2 gives 2 - 1
  // = 1, which puts A1 after A2.
  cb.lpfnCompare = [](LPARAM A, LPARAM B, LPARAM) { return static_cast<int>(B - A); };
  EXPECT_TRUE(SendMessageW(Tree, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&cb)));
  EXPECT_EQ(Next(TVGN_CHILD, "A"), "A2");
  EXPECT_EQ(Next(TVGN_NEXT, "A2"), "A1");

  // Deleting: each item is told after the ones below it; the selection moves on.
  Select("A");
  Clear();
  EXPECT_TRUE(SendMessageW(Tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(Items["A"])));
  // The order follows the sorting above, with A2's branch before A1. The selected item is gone by
  // the time the selection moves, so the old side is empty, and the next sibling B takes over.
  EXPECT_EQ(Notes(), (TSeq{"delete A2a", "delete A2", "delete A1", "delete A", "selchanging ->B code",
                           "selchanged ->B code"}));
  EXPECT_FALSE(SendMessageW(Tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(Items["A2"]))) << "gone already";
  EXPECT_FALSE(Expand("A", TVE_EXPAND));
  // Eight less A and the three items below it leaves Z0, B, b2 and C.
  EXPECT_EQ(SendMessageW(Tree, TVM_GETCOUNT, 0, 0), 4);
  Clear();
  SendMessageW(Tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  EXPECT_EQ(SendMessageW(Tree, TVM_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(Sel(), nullptr);
  // Four items went and four notices came, so emptying the tree says nothing about the lost
  // selection.
  EXPECT_EQ(Notes().size(), 4u);
}

TEST_F(TreeView, ItemDataComesAndGoesThroughGetAndSetItem) {
  Make();
  Fill();
  TVITEMW it;
  WideChar buf[16];
  it.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN;
  it.hItem = Items["C"];
  it.pszText = buf;
  it.cchTextMax = 16;
  it.stateMask = 0xFFFF;
  ASSERT_TRUE(SendMessageW(Tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(WideString(buf), u"C");
  EXPECT_EQ(it.cChildren, 1);
  // A short buffer takes what fits.
  WideString longText = u"很长的名字";
  TVITEMW set;
  // The mask limits what is written: the children flag and lParam of C stay as they were. The
  // stateMask does the same for single state bits.
  set.mask = TVIF_TEXT | TVIF_STATE;
  set.hItem = Items["C"];
  set.pszText = longText.data();
  set.state = TVIS_BOLD;
  set.stateMask = TVIS_BOLD;
  ASSERT_TRUE(SendMessageW(Tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&set)));
  WideChar small[3];
  it.pszText = small;
  // The size counts the closing null, so three characters hold the first two of the five.
  it.cchTextMax = 3;
  SendMessageW(Tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  EXPECT_EQ(WideString(small), u"很长");
  EXPECT_TRUE(it.state & TVIS_BOLD);
  // Expanding through the state opens the item without asking.
  Clear();
  set.mask = TVIF_STATE;
  set.hItem = Items["A"];
  set.state = TVIS_EXPANDED;
  set.stateMask = TVIS_EXPANDED;
  SendMessageW(Tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&set));
  EXPECT_EQ(Next(TVGN_NEXTVISIBLE, "A"), "A1");
  // Setting the state bit opens A directly, unlike TVM_EXPAND, which would ask for an item not
  // opened before.
  EXPECT_TRUE(Notes().empty());
  // A handle that is not an item is refused.
  it.hItem = reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(0x1234));
  // The value did not come from an insertion, so the tree has to check a handle against its own
  // items before using it.
  EXPECT_FALSE(SendMessageW(Tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_FALSE(SendMessageW(Tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
}

TEST_F(TreeView, TextAndChildrenCanBeAskedForWhenShown) {
  Make();
  int asked = 0;
  // Answers for text and children at display time. The mask tells which of the two is wanted, so a
  // field is filled only when asked for.
  Answer = [&](NMHDR* H) -> LRESULT {
    if (H->code != TVN_GETDISPINFOW) return 0;
    auto* d = reinterpret_cast<NMTVDISPINFOW*>(H);
    ++asked;
    if (d->item.mask & TVIF_TEXT) {
      WideString t = u"项目" + IntToStr(static_cast<int>(d->item.lParam));
      std::copy(t.begin(), t.end(), d->item.pszText);
      // The copy above leaves out the null, so it is added here; the short text fits the buffer
      // the tree supplies.
      d->item.pszText[t.size()] = 0;
    }
    // The comparison yields 1 for the item with data 1 and 0 for the other two.
    if (d->item.mask & TVIF_CHILDREN) d->item.cChildren = d->item.lParam == 1;
    return 0;
  };
  HTREEITEM made[3];
  for (int i = 0; i < 3; ++i) {
    // Inserted directly, since Add would store a fixed text; the items are therefore reached by
    // handle and not by name.
    TVINSERTSTRUCTW ins;
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    ins.item.pszText = LPSTR_TEXTCALLBACKW;
    ins.item.cChildren = I_CHILDRENCALLBACK;
    ins.item.lParam = i;
    made[i] = reinterpret_cast<HTREEITEM>(SendMessageW(Tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  }
  Pump();
  EXPECT_GT(asked, 0) << "asked while painting";
  TVITEMW it;
  WideChar buf[32];
  it.mask = TVIF_TEXT;
  it.hItem = made[1];
  it.pszText = buf;
  it.cchTextMax = 32;
  SendMessageW(Tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  // Reading an item by message also goes through the callback, so the text is composed from its
  // data, 1.
  EXPECT_EQ(WideString(buf), u"项目1");
  // Only the item that says it has children opens.
  EXPECT_TRUE(SendMessageW(Tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(made[1])));
  EXPECT_FALSE(SendMessageW(Tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(made[0])));
}

TEST_F(TreeView, ItemHeightDefaultsFollowFontAndImagesAndSetHeightsAreEven) {
  Make();
  Fill();
  LRESULT def = SendMessageW(Tree, TVM_GETITEMHEIGHT, 0, 0);
  EXPECT_GE(def, 16);
  EXPECT_EQ(def % 2, 0);
  // The set message returns the height that was in force before.
  EXPECT_EQ(SendMessageW(Tree, TVM_SETITEMHEIGHT, 25, 0), def);
  EXPECT_EQ(SendMessageW(Tree, TVM_GETITEMHEIGHT, 0, 0), 24) << "odd heights round down";
  RECT a = RectOf("A", false), b = RectOf("B", false);
  // Whole rows are measured here, and neighbouring rows lie exactly one height apart.
  EXPECT_EQ(b.top - a.top, 24);
  EXPECT_EQ(SendMessageW(Tree, TVM_SETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 24);
  EXPECT_EQ(SendMessageW(Tree, TVM_GETITEMHEIGHT, 0, 0), def) << "-1 goes back to the default";
  // A taller image list makes the default taller; the old list comes back.
  HIMAGELIST big = ImageList_Create(32, 30, ILC_COLOR32, 1, 1);
  EXPECT_EQ(SendMessageW(Tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(big)), 0);
  // The images are 30 high, more than the font needs, so they decide the default.
  EXPECT_EQ(SendMessageW(Tree, TVM_GETITEMHEIGHT, 0, 0), 30);
  EXPECT_EQ(SendMessageW(Tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0), reinterpret_cast<LRESULT>(big));
  // Setting null hands back the list that was in use. The tree does not own it, so the test
  // destroys it once it is detached.
  EXPECT_EQ(SendMessageW(Tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageW(Tree, TVM_GETITEMHEIGHT, 0, 0), def);
  ImageList_Destroy(big);
}

TEST_F(TreeView, HitTestsNameEachPartOfARowAndTheDragImageHoldsIconAndLabel) {
  Make();
  Fill();
  HIMAGELIST icons = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
  SendMessageW(Tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(icons));
  Expand("A", TVE_EXPAND);
  RECT l = RectOf("A2");
  int y = (l.top + l.bottom) / 2;
  struct TCase {
    POINT P;
    UINT Flags;
    const char* Item;
  };
  // The icon and its gap take 17 pixels before the label, so 8 to the left is on the icon and 27
  // is in the button column. At y = 190 the five rows have ended, and x = 250 is beyond the
  // window's width of 200.
  const TCase cases[] = {
      {{l.left + 4, y}, TVHT_ONITEMLABEL, "A2"},
      {{l.left - 8, y}, TVHT_ONITEMICON, "A2"},
      {{l.left - 17 - 10, y}, TVHT_ONITEMBUTTON, "A2"},
      {{2, y}, TVHT_ONITEMINDENT, "A2"},
      {{l.right + 5, y}, TVHT_ONITEMRIGHT, "A2"},
      {{l.left + 4, 190}, TVHT_NOWHERE, "-"},
      {{l.left + 4, -3}, TVHT_ABOVE, "-"},
      {{250, y}, TVHT_TORIGHT, "-"},
  };
  for (const TCase& c : cases) {
    TVHITTESTINFO ht;
    ht.pt = c.P;
    auto h = reinterpret_cast<HTREEITEM>(SendMessageW(Tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)));
    EXPECT_EQ(ht.flags, c.Flags) << c.P.x << "," << c.P.y;
    EXPECT_EQ(NameOf(h), c.Item) << c.P.x << "," << c.P.y;
  }
  auto drag = reinterpret_cast<HIMAGELIST>(
      SendMessageW(Tree, TVM_CREATEDRAGIMAGE, 0, reinterpret_cast<LPARAM>(Items["A2"])));
  ASSERT_NE(drag, nullptr);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(drag, &cx, &cy);
  // The image is as wide as the 17 pixels for the icon and its gap plus the label, and one row
  // high.
  EXPECT_EQ(cx, 17 + (l.right - l.left));
  EXPECT_EQ(cy, static_cast<int>(SendMessageW(Tree, TVM_GETITEMHEIGHT, 0, 0)));
  EXPECT_EQ(ImageList_GetImageCount(drag), 1);
  // The drag image is a new list that belongs to the caller.
  ImageList_Destroy(drag);
  SendMessageW(Tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
  ImageList_Destroy(icons);
}

TEST_F(TreeView, CustomDrawAsksForThePaintedRowsOnlyAndTakesTheAnswers) {
  Make(TVS_HASBUTTONS, 200, 100);
  // Far more rows than the window holds, so painting them all would show at once in the count.
  for (int i = 0; i < 1000; ++i) Add(TVI_ROOT, "row" + std::to_string(i));
  std::vector<DWORD_PTR> painted;
  std::vector<DWORD> stages;
  HTREEITEM skip = Items["row2"], red = Items["row1"];
  Answer = [&](NMHDR* H) -> LRESULT {
    if (H->code != NM_CUSTOMDRAW) return 0;
    auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(H);
    if (cd->nmcd.dwDrawStage != CDDS_PREPAINT) stages.push_back(cd->nmcd.dwDrawStage);
    // A pre-paint opens a new paint, so both records start over and hold the last paint alone at
    // the end.
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
      // One paint's rows.
      painted.clear();
      stages.clear();
      stages.push_back(CDDS_PREPAINT);
      // The two flags request the calls for the items and the closing CDDS_POSTPAINT; without them
      // the tree would not ask again in this paint.
      return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    }
    if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      painted.push_back(cd->nmcd.dwItemSpec);
      if (cd->nmcd.dwItemSpec == reinterpret_cast<DWORD_PTR>(skip)) return CDRF_SKIPDEFAULT;
      if (cd->nmcd.dwItemSpec == reinterpret_cast<DWORD_PTR>(red)) cd->clrTextBk = RGB(255, 0, 0);
    }
    return CDRF_DODEFAULT;
  };
  InvalidateRect(Tree, nullptr, TRUE);
  Pump();
  int rows = static_cast<int>(SendMessageW(Tree, TVM_GETVISIBLECOUNT, 0, 0));
  // At least the fully visible rows must be asked about. One more is allowed for a row cut off at
  // the bottom.
  ASSERT_GE(painted.size(), static_cast<size_t>(rows));
  EXPECT_LE(painted.size(), static_cast<size_t>(rows + 1)) << "a part row at the bottom at most";
  EXPECT_EQ(painted.front(), reinterpret_cast<DWORD_PTR>(Items["row0"]));
  EXPECT_EQ(stages.front(), CDDS_PREPAINT);
  EXPECT_EQ(stages.back(), CDDS_POSTPAINT);
  RECT r1 = RectOf("row1"), r2 = RectOf("row2");
  // A pixel in the label's corner shows the background, clear of the letters.
  EXPECT_EQ(Pixel(Tree, r1.left + 1, r1.top + 1), RGB(255, 0, 0)) << "the parent's label colour";
  // The skipped row shows nothing of its own: only the background.
  POINT o = ScreenOf(Tree, r2.left, r2.top);
  int dark = 0;
  // ScreenPixels takes screen coordinates, hence the shift by o. Dark text would leave pixels with
  // a low red value on the light background, so one is enough to betray a painted row.
  for (COLORREF c : fotwin::Headless()->ScreenPixels(RECT{o.x, o.y, o.x + r2.right - r2.left, o.y + r2.bottom - r2.top}))
    if (GetRValue(c) < 128) ++dark;
  EXPECT_EQ(dark, 0);
  // A pre-paint answer of skip paints nothing and asks no more.
  Answer = [&](NMHDR* H) -> LRESULT {
    if (H->code != NM_CUSTOMDRAW) return 0;
    stages.push_back(reinterpret_cast<NMCUSTOMDRAW*>(H)->dwDrawStage);
    return CDRF_SKIPDEFAULT;
  };
  stages.clear();
  InvalidateRect(Tree, nullptr, TRUE);
  Pump();
  // Neither a row nor a post-paint follows, as skipping the whole paint ends it.
  EXPECT_EQ(stages, (std::vector<DWORD>{CDDS_PREPAINT}));
}

TEST_F(TreeView, ScrollBarsFollowTheRowsAndTheWheelScrolls) {
  Make(TVS_HASBUTTONS, 200, 100);
  for (int i = 0; i < 40; ++i) Add(TVI_ROOT, "row" + std::to_string(i));
  Pump();
  EXPECT_TRUE(GetWindowLongPtrW(Tree, GWL_STYLE) & WS_VSCROLL);
  SCROLLINFO si;
  // The mask stays in the record, so the later calls can reuse it.
  si.fMask = SIF_ALL;
  GetScrollInfo(Tree, SB_VERT, &si);
  // Positions count rows from zero, so 40 rows end at 39.
  EXPECT_EQ(si.nMax, 39);
  EXPECT_EQ(si.nPage, static_cast<UINT>(SendMessageW(Tree, TVM_GETVISIBLECOUNT, 0, 0)));
  SetFocus(Tree);
  Select("row0");
  Key(VK_END);
  GetScrollInfo(Tree, SB_VERT, &si);
  // With the last row at the bottom, the top row is the count less one page: a page of 5 would
  // give 35.
  int top = 40 - static_cast<int>(si.nPage);
  EXPECT_EQ(si.nPos, top);
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE, ""), "row" + std::to_string(top));
  // A delta of 120 is one notch forward, which scrolls up by three rows.
  SendMessageW(Tree, WM_MOUSEWHEEL, MAKELONG(0, 120), 0);
  GetScrollInfo(Tree, SB_VERT, &si);
  EXPECT_EQ(si.nPos, top - 3);
  SendMessageW(Tree, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE, ""), "row0");
  SendMessageW(Tree, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE, ""), "row1");
  // Ctrl with the arrows scrolls and leaves the selection.
  fotwin::InputKey(VK_CONTROL, true);
  Key(VK_DOWN);
  fotwin::InputKey(VK_CONTROL, false);
  Pump();
  // The view stood at row1 and moves one line down. The selection stays on row39, which is far out
  // of view.
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE, ""), "row2");
  EXPECT_EQ(NameOf(Sel()), "row39");
  // Few rows: no bar.
  SendMessageW(Tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  Add(TVI_ROOT, "one");
  Pump();
  EXPECT_FALSE(GetWindowLongPtrW(Tree, GWL_STYLE) & WS_VSCROLL);
}

TEST_F(TreeView, ButtonsLinesAndSelectionInEachLook) {
  struct TLook {
    const char* Name;
    bool Themes;
    const WideChar* Theme;
    COLORREF ButtonFrame;  // the left edge of a button
    COLORREF Selection;    // inside the selected label, with the focus on the tree
  };
  // The explorer row has no button frame to compare, since its buttons are triangles; its 0 is not
  // read.
  const TLook looks[] = {
      {"classic", false, nullptr, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_HIGHLIGHT)},
      {"themed", true, nullptr, RGB(142, 143, 143), GetSysColor(COLOR_HIGHLIGHT)},
      {"explorer", true, u"explorer", 0, RGB(193, 219, 252)},
  };
  for (const TLook& l : looks) {
    SCOPED_TRACE(l.Name);
    fotwin::TSystemVersion v = fotwin::SystemVersion();
    v.Themes = l.Themes;
    fotwin::SetSystemVersion(v);
    // Each pass builds a new tree with the same names, so handles of the destroyed one must not
    // remain. Names may keep growing, because lParam follows its size.
    Items.clear();
    Make(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 200, 120);
    if (l.Theme) SetWindowTheme(Tree, l.Theme, nullptr);
    Fill();
    Expand("A", TVE_EXPAND);
    // Selecting A1 leaves A2 closed, so one window shows an open button, a closed one and a
    // selected label.
    Select("A1");
    SetFocus(Tree);
    Pump();
    POINT closed = ButtonOf("A2"), open = ButtonOf("A");
    RECT sel = RectOf("A1");
    if (l.Theme) {
      // An outline triangle pointing right; a filled one pointing down-right.
      EXPECT_EQ(Pixel(Tree, closed.x - 2, closed.y), RGB(166, 166, 166));
      EXPECT_EQ(Pixel(Tree, closed.x, closed.y), GetSysColor(COLOR_WINDOW)) << "hollow";
      EXPECT_EQ(Pixel(Tree, open.x + 1, open.y + 1), RGB(89, 89, 89));
      // A light blue row: between the gradient's top and its bottom (Selection).
      COLORREF p = Pixel(Tree, sel.left + 1, (sel.top + sel.bottom) / 2);
      EXPECT_GE(GetRValue(p), GetRValue(l.Selection));
      EXPECT_LE(GetRValue(p), 220);
      EXPECT_EQ(GetBValue(p), GetBValue(l.Selection));
    } else {
      // The button reaches four pixels to each side of its centre, so this is its left edge.
      EXPECT_EQ(Pixel(Tree, closed.x - 4, closed.y), l.ButtonFrame);
      EXPECT_EQ(Pixel(Tree, closed.x, closed.y - 2), RGB(0, 0, 0)) << "the + of a closed item";
      // Above the centre is the upright stroke of the plus, which a minus lacks; both have the
      // centre pixel.
      EXPECT_NE(Pixel(Tree, open.x, open.y - 2), RGB(0, 0, 0)) << "only the - of an open one";
      EXPECT_EQ(Pixel(Tree, open.x, open.y), RGB(0, 0, 0));
      EXPECT_EQ(Pixel(Tree, sel.left + 1, sel.top + 1), l.Selection);
    }
    // The line down A's child column joins A1 and A2.
    bool dot = false;
    // The line is dotted, so a single grey pixel between the two row tops is enough. A1 shares the
    // column of A2's button.
    for (int y = RectOf("A1").top; y < RectOf("A2").top; ++y)
      if (Pixel(Tree, closed.x, y) == GetSysColor(COLOR_GRAYTEXT)) dot = true;
    EXPECT_TRUE(dot);
    Shot(Host.Wnd, std::string("treeview-") + l.Name);
    DestroyWindow(Tree);
  }
  fotwin::TSystemVersion v = fotwin::SystemVersion();
  v.Themes = true;
  fotwin::SetSystemVersion(v);
}

TEST_F(TreeView, BackgroundIsTheParentsBrushUnlessTheTreeHasItsOwnColour) {
  ctltest::TParentLog parent;
  HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
  parent.ColorAnswer = green;
  // Replaces the handler from SetUp, so Answer is not consulted in this test.
  parent.Attach(Host);
  Make();
  Fill();
  Pump();
  // The point lies below the three rows and right of their labels, where nothing but background is
  // painted.
  EXPECT_EQ(Pixel(Tree, 150, 150), RGB(0, 200, 0));
  EXPECT_FALSE(parent.Only({WM_CTLCOLOREDIT}).empty());
  SendMessageW(Tree, TVM_SETBKCOLOR, 0, RGB(10, 20, 30));
  InvalidateRect(Tree, nullptr, TRUE);
  Pump();
  EXPECT_EQ(Pixel(Tree, 150, 150), RGB(10, 20, 30));
  // The null brush fills nothing: what was there stays.
  SendMessageW(Tree, TVM_SETBKCOLOR, 0, static_cast<LPARAM>(CLR_NONE));
  parent.ColorAnswer = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  InvalidateRect(Tree, nullptr, TRUE);
  Pump();
  EXPECT_EQ(Pixel(Tree, 150, 150), RGB(10, 20, 30));
  // WM_PRINTCLIENT paints the items into a memory DC as on the screen.
  parent.ColorAnswer = green;
  InvalidateRect(Tree, nullptr, TRUE);
  Pump();
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 200, 200);
  ReleaseDC(nullptr, screen);
  // The previous bitmap is kept, because a bitmap must be out of the DC before it is deleted.
  HGDIOBJ old = SelectObject(mem, bmp);
  SendMessageW(Tree, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_ERASEBKGND);
  POINT b = ButtonOf("A");
  RECT a = RectOf("A");
  int same = 0, total = 0;
  // Compares one line of pixels at button height, from just left of A's button to the end of its
  // label, so it crosses the button, the line and the text.
  for (int x = b.x - 6; x < a.right; ++x) {
    ++total;
    same += GetPixel(mem, x, b.y) == Pixel(Tree, x, b.y);
  }
  EXPECT_EQ(same, total);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  DeleteObject(green);
}

TEST_F(TreeView, AParentMayDestroyTheTreeOrItsItemsInsideANotice) {
  Make();
  Fill();
  Answer = [&](NMHDR* H) -> LRESULT {
    // Removes the item while the tree is still in the middle of selecting it, so the tree has to
    // check after the question that the item still exists.
    if (H->code == TVN_SELCHANGINGW) SendMessageW(Tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(Items["B"]));
    return 0;
  };
  // The item to select goes while the parent is asked: nothing is selected.
  EXPECT_FALSE(SendMessageW(Tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Items["B"])));
  EXPECT_EQ(Sel(), nullptr);
  // A copy of the handle, used by the second answer and by the check after the window is gone.
  HWND tree = Tree;
  Answer = [&](NMHDR* H) -> LRESULT {
    if (H->code == TVN_ITEMEXPANDEDW) DestroyWindow(tree);
    return 0;
  };
  SetFocus(Tree);
  Select("A");
  // The window is destroyed from inside its own key handling, after the item opened; the tree must
  // not touch its state once that notice returns.
  Key(VK_RIGHT);
  EXPECT_FALSE(IsWindow(tree));
  // Removes the lambda while the local it refers to still exists.
  Answer = nullptr;
}

namespace {

// What the parent saw of label edits: the notices, their texts, and which ends were cancelled.
struct TEditSeen {
  std::vector<std::string> Notes;
  // Gets an entry at the start and at the end of an edit, while Cancelled gets one at the end
  // alone.
  std::vector<WideString> Texts;
  std::vector<bool> Cancelled;
};

}  // namespace

TEST_F(TreeView, LabelsAreEditedInAnEditChildAndKeptWhenTheParentSaysSo) {
  Make(TVS_HASBUTTONS | TVS_EDITLABELS | TVS_SHOWSELALWAYS);
  Fill();
  TEditSeen seen;
  bool keep = true, refuseBegin = false;
  Answer = [&](NMHDR* H) -> LRESULT {
    // The cast comes before the code is known, but the pointer is read only in the two branches
    // where the record has this type.
    auto* d = reinterpret_cast<NMTVDISPINFOW*>(H);
    if (H->code == TVN_BEGINLABELEDITW) {
      // The edit exists already, for the parent to look at.
      seen.Notes.push_back(SendMessageW(Tree, TVM_GETEDITCONTROL, 0, 0) ? "begin with edit" : "begin without edit");
      seen.Texts.push_back(d->item.pszText ? WideString(d->item.pszText) : WideString());
      // The two answers have opposite senses: nonzero refuses an edit at its start, but accepts
      // the new text at its end.
      return refuseBegin;
    }
    if (H->code == TVN_ENDLABELEDITW) {
      seen.Notes.push_back("end");
      // A null text is how the tree reports a cancelled edit.
      seen.Cancelled.push_back(d->item.pszText == nullptr);
      seen.Texts.push_back(d->item.pszText ? WideString(d->item.pszText) : WideString());
      return keep;
    }
    return 0;
  };
  auto text = [&](const std::string& N) {
    WideChar buf[64];
    TVITEMW it;
    it.mask = TVIF_TEXT;
    it.hItem = Items[N];
    it.pszText = buf;
    it.cchTextMax = 64;
    SendMessageW(Tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return WideString(buf);
  };
  auto edit = reinterpret_cast<HWND>(SendMessageW(Tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(Items["B"])));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(NameOf(Sel()), "B") << "the edited item is selected";
  EXPECT_EQ(GetClassName(edit), WideString(WC_EDIT));
  EXPECT_EQ(GetParent(edit), Tree);
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(GetWindowText(edit), u"B");
  fotwin::InputText(u"新名");
  ctltest::Pump();
  Key(VK_RETURN);
  EXPECT_EQ(seen.Notes, (TSeq{"begin with edit", "end"}));
  EXPECT_EQ(seen.Texts, (std::vector<WideString>{u"B", u"新名"})) << "typing replaced the selected text";
  // The edit lives for one editing session; each start makes a new one.
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(text("B"), u"新名");
  EXPECT_EQ(GetFocus(), Tree);

  // Escape cancels; an answer of FALSE keeps the old text.
  seen = TEditSeen();
  edit = reinterpret_cast<HWND>(SendMessageW(Tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(Items["A"])));
  fotwin::InputText(u"X");
  ctltest::Pump();
  Key(VK_ESCAPE);
  EXPECT_EQ(seen.Cancelled, (std::vector<bool>{true}));
  EXPECT_EQ(text("A"), u"A");
  keep = false;
  SendMessageW(Tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(Items["A"]));
  fotwin::InputText(u"Y");
  ctltest::Pump();
  // FALSE asks to save and not to cancel, so the text is offered to the parent and its answer
  // decides.
  EXPECT_TRUE(SendMessageW(Tree, TVM_ENDEDITLABELNOW, FALSE, 0));
  EXPECT_EQ(text("A"), u"A") << "the parent did not take it";
  // A refusal at the start leaves no edit.
  refuseBegin = true;
  EXPECT_EQ(SendMessageW(Tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(Items["A"])), 0);
  EXPECT_EQ(SendMessageW(Tree, TVM_GETEDITCONTROL, 0, 0), 0);
  refuseBegin = false;
  keep = true;

  // A second click on the selected label edits it after a pause; a double
  // click does not.
  Select("C");
  SetFocus(Tree);
  RECT r = RectOf("C");
  seen = TEditSeen();
  FreshClick(r.left + 3, r.top + 3);
  // The tree has to wait out the double-click time before it may treat the click as a request to
  // edit, so the test goes 20 ms past it.
  ctltest::AdvanceBy(GetDoubleClickTime() + 20);
  EXPECT_NE(SendMessageW(Tree, TVM_GETEDITCONTROL, 0, 0), 0);
  EXPECT_EQ(seen.Notes, (TSeq{"begin with edit"}));
  // Clicking elsewhere ends the edit with its text.
  FreshClick(RectOf("A").left + 3, RectOf("A").top + 3);
  // The click on A takes the focus from the edit, which ends it as accepted, not cancelled.
  EXPECT_EQ(SendMessageW(Tree, TVM_GETEDITCONTROL, 0, 0), 0);
  EXPECT_EQ(seen.Notes, (TSeq{"begin with edit", "end"}));
  EXPECT_EQ(seen.Cancelled, (std::vector<bool>{false}));
  seen = TEditSeen();
  Select("C");
  r = RectOf("C");
  FreshClick(r.left + 3, r.top + 3);
  // The second click comes within the double-click time and calls off the pending edit; the long
  // wait after it shows that none starts late.
  Click(Tree, r.left + 3, r.top + 3);
  ctltest::AdvanceBy(GetDoubleClickTime() + 20);
  EXPECT_EQ(SendMessageW(Tree, TVM_GETEDITCONTROL, 0, 0), 0);
  EXPECT_TRUE(seen.Notes.empty());
  // Without the style nothing edits, by the mouse or by message.
  SetWindowLongPtrW(Tree, GWL_STYLE, GetWindowLongPtrW(Tree, GWL_STYLE) & ~static_cast<LONG_PTR>(TVS_EDITLABELS));
  FreshClick(r.left + 3, r.top + 3);
  ctltest::AdvanceBy(GetDoubleClickTime() + 20);
  EXPECT_EQ(SendMessageW(Tree, TVM_GETEDITCONTROL, 0, 0), 0);
  // The message obeys the style as the mouse does and starts nothing, so the parent hears nothing.
  EXPECT_EQ(SendMessageW(Tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(Items["A"])), 0);
  EXPECT_TRUE(seen.Notes.empty());
}

TEST_F(TreeView, SingleExpandOpensTheNewSelectionAndClosesTheOld) {
  Make(TVS_HASBUTTONS | TVS_SINGLEEXPAND);
  Fill();
  Expand("A", TVE_EXPAND);
  Expand("A2", TVE_EXPAND);
  SetFocus(Tree);
  Clear();
  // Into the open branch: nothing closes above the new selection.
  RECT r = RectOf("A2a");
  FreshClick(r.left + 3, r.top + 3);
  EXPECT_TRUE(Expanded("A"));
  r = RectOf("B");
  FreshClick(r.left + 3, r.top + 3);
  Key(VK_DOWN);  // to C, which says it has children
  // Neither A2a nor B has children, so nothing opens for them. C opens after the selection has
  // changed, because it says it has children.
  EXPECT_EQ(Notes(), (TSeq{"selchanging ->A2a mouse", "selchanged ->A2a mouse", "click",
                           "selchanging A2a>B mouse", "selchanged A2a>B mouse", "click",
                           "selchanging B>C key", "selchanged B>C key", "expanding C +", "expanded C +"}));
  // Leaving an open item closes it, unless the parent keeps it open.
  EXPECT_TRUE(Expanded("C"));
  Key(VK_UP);
  EXPECT_FALSE(Expanded("C"));
  Key(VK_DOWN);
  EXPECT_TRUE(Expanded("C"));
  // TVNRET_SKIPOLD tells the tree not to close the item being left, so C stays open as the
  // selection goes up to B.
  Answer = [](NMHDR* H) -> LRESULT { return H->code == TVN_SINGLEEXPAND ? TVNRET_SKIPOLD : 0; };
  Key(VK_UP);
  EXPECT_TRUE(Expanded("C"));
}
