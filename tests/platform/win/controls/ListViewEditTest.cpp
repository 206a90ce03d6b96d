// "SysListView32" label editing in an "EDIT" child: how an edit starts
// (LVM_EDITLABEL, F2, a second click on the focused label) and ends (Enter,
// Escape, losing the focus, scrolling), what the parent hears and may refuse.
#include "tests/platform/win/controls/ListViewHarness.h"

using namespace ctltest;

namespace {

class ListViewEdit : public TListViewTest {
protected:
  void SetUp() override {
    TListViewTest::SetUp();
    Make(LVS_REPORT | LVS_EDITLABELS, 300, 200);
    Column(u"Name", 150);
    Add(u"first");
    Add(u"second");
    Add(u"third");
    SetFocus(Lv);
    Pump();
    Host.Notes.clear();
    Host.Handler = [this](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
      if (Msg != WM_NOTIFY) return false;
      auto* d = reinterpret_cast<NMLVDISPINFOW*>(L);
      if (d->hdr.code == LVN_BEGINLABELEDITW) {
        // The edit exists already while the parent is asked.
        EditDuringBegin = reinterpret_cast<HWND>(SendMessageW(Lv, LVM_GETEDITCONTROL, 0, 0));
        BeginText = d->item.pszText;
        R = RefuseBegin;
        return true;
      }
      if (d->hdr.code == LVN_ENDLABELEDITW) {
        EndText = d->item.pszText ? std::optional<WideString>(d->item.pszText) : std::nullopt;
        R = KeepText;
        return true;
      }
      return false;
    };
  }
  HWND Editor() { return reinterpret_cast<HWND>(SendMessageW(Lv, LVM_GETEDITCONTROL, 0, 0)); }
  void Type(const WideString& Text) {
    fotwin::InputText(Text);
    Pump();
  }
  bool RefuseBegin = false;
  bool KeepText = true;
  HWND EditDuringBegin = nullptr;
  WideString BeginText;
  std::optional<WideString> EndText;
};

TEST_F(ListViewEdit, EndingsTable) {
  struct TCase {
    const char* Name;
    bool Keep;
    int End;  // VK_RETURN, VK_ESCAPE, or 0: the focus goes elsewhere
    std::optional<WideString> Told;
    WideString After;
  };
  const TCase cases[] = {
      {"enter keeps", true, VK_RETURN, WideString(u"新名字"), u"新名字"},
      {"escape cancels", true, VK_ESCAPE, std::nullopt, u"second"},
      {"the parent refuses the text", false, VK_RETURN, WideString(u"新名字"), u"second"},
      {"the focus leaves", true, 0, WideString(u"新名字"), u"新名字"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LVITEMW reset;
    reset.mask = LVIF_TEXT;
    reset.iItem = 1;
    reset.pszText = const_cast<WideChar*>(u"second");
    SendMessageW(Lv, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&reset));
    KeepText = c.Keep;
    EndText.reset();
    SetFocus(Lv);
    HWND edit = reinterpret_cast<HWND>(SendMessageW(Lv, LVM_EDITLABELW, 1, 0));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(EditDuringBegin, edit);
    EXPECT_EQ(BeginText, u"second");
    EXPECT_EQ(GetClassName(edit), WideString(WC_EDIT));
    EXPECT_EQ(GetParent(edit), Lv);
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(GetWindowText(edit), u"second");
    // The whole text is selected: typing replaces it.
    Type(u"新名字");
    if (c.Keep && c.End == VK_RETURN) Shot(Host.Wnd, "listview-label-edit");
    if (c.End)
      Key(c.End);
    else
      SetFocus(Host.Wnd);
    Pump();
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(EndText, c.Told);
    EXPECT_EQ(Text(1), c.After);
    if (c.End) {
      EXPECT_EQ(GetFocus(), Lv);
    }
  }
}

TEST_F(ListViewEdit, StartsAndRefusals) {
  // Refused at the start: no edit and no end.
  RefuseBegin = true;
  EXPECT_EQ(SendMessageW(Lv, LVM_EDITLABELW, 0, 0), 0);
  EXPECT_EQ(Editor(), nullptr);
  EXPECT_EQ(Host.Count(LVN_ENDLABELEDITW), 0u);
  RefuseBegin = false;

  // F2 edits the focused item.
  Select(2);
  Key(VK_F2);
  ASSERT_NE(Editor(), nullptr);
  EXPECT_EQ(BeginText, u"third");
  SendMessageW(Lv, LVM_CANCELEDITLABEL, 0, 0);
  EXPECT_EQ(Editor(), nullptr);
  EXPECT_FALSE(EndText.has_value());

  // A second click on the focused item's label edits after the double
  // click time; a double click does not.
  AdvanceClock(1000);
  POINT p = Centre(2);
  Click(Lv, p.x, p.y);
  EXPECT_EQ(Editor(), nullptr);
  AdvanceClock(GetDoubleClickTime() + 10);
  Pump();
  ASSERT_NE(Editor(), nullptr);
  Key(VK_ESCAPE);
  AdvanceClock(1000);
  Click(Lv, p.x, p.y);
  Click(Lv, p.x, p.y);
  AdvanceClock(GetDoubleClickTime() + 10);
  Pump();
  EXPECT_EQ(Editor(), nullptr);
  EXPECT_EQ(Host.Count(NM_DBLCLK), 1u);

  // Without LVS_EDITLABELS neither F2 nor clicks edit; LVM_EDITLABEL still does.
  SetWindowLongPtrW(Lv, GWL_STYLE, GetWindowLongPtrW(Lv, GWL_STYLE) & ~LVS_EDITLABELS);
  Key(VK_F2);
  EXPECT_EQ(Editor(), nullptr);
  EXPECT_NE(SendMessageW(Lv, LVM_EDITLABELW, 0, 0), 0);
  // Scrolling ends an edit with its text.
  EndText.reset();
  Type(u"x");
  for (int i = 0; i < 20; ++i) Add(u"more");
  SendMessageW(Lv, LVM_SCROLL, 0, 40);
  EXPECT_EQ(Editor(), nullptr);
  EXPECT_EQ(EndText, std::optional<WideString>(u"x"));
}

}  // namespace
