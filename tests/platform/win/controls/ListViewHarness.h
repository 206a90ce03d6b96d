// A list view on the host, with helpers to fill it and read it back.
#pragma once

#include "platform/win/controls/ListView.h"
#include "tests/platform/win/controls/ControlHarness.h"

namespace ctltest {

// Builds a list view on the host and wraps the messages that fill it, change its selection and
// read it back. Make stores the window in Lv, and the other helpers send to that handle, so it has
// to come first and a second call redirects them. Columns are added before items that have subitem
// texts. Notifications are recorded by the host with a size chosen by code and sender, and tests
// read them back as typed records.
class TListViewTest : public THostTest {
protected:
  void SetUp() override {
    THostTest::SetUp();
    InitClasses(ICC_LISTVIEW_CLASSES);
    // The code alone does not give the record type: NM_CUSTOMDRAW from the header carries an
    // NMCUSTOMDRAW, from the list the longer NMLVCUSTOMDRAW. That is why the sender's class is
    // looked at first.
    Host.RecordSize = [](UINT Code, HWND From) -> size_t {
      // The header's records are its own, the tooltip's too.
      WideString cls = GetClassName(From);
      if (cls == WC_HEADER) return Code == NM_CUSTOMDRAW ? sizeof(NMCUSTOMDRAW) : sizeof(NMHEADERW);
      if (cls == TOOLTIPS_CLASS) return sizeof(NMHDR);
      switch (Code) {
        case NM_CUSTOMDRAW: return sizeof(NMLVCUSTOMDRAW);
        case LVN_GETDISPINFOW:
        case LVN_BEGINLABELEDITW:
        case LVN_ENDLABELEDITW: return sizeof(NMLVDISPINFOW);
        case LVN_ODCACHEHINT: return sizeof(NMLVCACHEHINT);
        case LVN_ODSTATECHANGED: return sizeof(NMLVODSTATECHANGE);
        case LVN_ODFINDITEMW: return sizeof(NMLVFINDITEMW);
        case LVN_GETINFOTIPW: return sizeof(NMLVGETINFOTIPW);
        case LVN_KEYDOWN: return sizeof(NMLVKEYDOWN);
        case NM_CLICK:
        case NM_RCLICK:
        case NM_DBLCLK:
        case LVN_ITEMACTIVATE: return sizeof(NMITEMACTIVATE);
        case NM_RETURN:
        case NM_SETFOCUS:
        case NM_KILLFOCUS:
        case NM_HOVER:
        case LVN_MARQUEEBEGIN: return sizeof(NMHDR);
        // Covers the item and column notes. A code whose record is of another type needs its own
        // case above.
        default: return sizeof(NMLISTVIEW);
      }
    };
  }
  HWND Make(DWORD Style, int W = 300, int H = 200, DWORD Ex = 0) {
    HWND h = CreateWindowExW(0, WC_LISTVIEW, u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | Style, 10, 10, W, H,
                             Host.Wnd, reinterpret_cast<HANDLE>(5), nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    SetWindowLongPtrW(h, GWLP_ID, 5);
    // Extended list styles are set by message, not through CreateWindowExW. Ex is both mask and
    // value, so other bits stay as they are.
    if (Ex) SendMessageW(h, LVM_SETEXTENDEDLISTVIEWSTYLE, Ex, Ex);
    Lv = h;
    return h;
  }
  // Appends at the right: the header's count is the new index, and the list must return that same
  // index.
  void Column(const WideChar* Text, int Width, int Fmt = LVCFMT_LEFT) {
    LVCOLUMNW c;
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    c.pszText = const_cast<WideChar*>(Text);
    c.cx = Width;
    c.fmt = Fmt;
    HWND header = reinterpret_cast<HWND>(SendMessageW(Lv, LVM_GETHEADER, 0, 0));
    int count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(SendMessageW(Lv, LVM_INSERTCOLUMNW, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&c)), count);
  }
  // Asks for a place at the end but returns the index the list reports, which can differ in a
  // sorting list. The subitem texts go to that index.
  int Add(const WideString& Text, LPARAM Param = 0, std::vector<WideString> Subs = {}) {
    LVITEMW it;
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = static_cast<int>(SendMessageW(Lv, LVM_GETITEMCOUNT, 0, 0));
    WideString t = Text;
    it.pszText = t.data();
    it.lParam = Param;
    int i = static_cast<int>(SendMessageW(Lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    for (size_t k = 0; k < Subs.size(); ++k) {
      LVITEMW s;
      // Subitem 0 is the item's own label, so Subs[0] belongs to column 1.
      s.iSubItem = static_cast<int>(k + 1);
      s.pszText = Subs[k].data();
      SendMessageW(Lv, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&s));
    }
    return i;
  }
  // Returns at most 255 characters; the zeroed buffer gives an empty text if nothing is written.
  WideString Text(int I, int Sub = 0) {
    WideChar buf[256] = {};
    LVITEMW it;
    it.iSubItem = Sub;
    it.pszText = buf;
    it.cchTextMax = 256;
    SendMessageW(Lv, LVM_GETITEMTEXTW, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&it));
    return buf;
  }
  std::vector<int> Selected() {
    std::vector<int> out;
    // Each search begins after the item found last, and -1 begins before the first. With 1 and 4
    // selected, i goes -1, 1, 4 and then -1, which ends the loop.
    for (int i = -1; (i = static_cast<int>(SendMessageW(Lv, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0;)
      out.push_back(i);
    return out;
  }
  int Focused() { return static_cast<int>(SendMessageW(Lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)); }
  // The mask covers selection and focus together, so Off clears both on this item.
  void Select(int I, bool On = true) {
    LVITEMW it;
    it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    it.state = On ? LVIS_SELECTED | LVIS_FOCUSED : 0;
    SendMessageW(Lv, LVM_SETITEMSTATE, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&it));
  }
  RECT ItemRect(int I, int Code = LVIR_BOUNDS) {
    // The message reads which part is wanted from the left field and then overwrites it with the
    // result.
    RECT r{Code, 0, 0, 0};
    SendMessageW(Lv, LVM_GETITEMRECT, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&r));
    return r;
  }
  POINT Centre(int I, int Code = LVIR_LABEL) {
    RECT r = ItemRect(I, Code);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // UpdateWindow paints at once, so the drawing notes are recorded when this returns.
  void Repaint() {
    InvalidateRect(Lv, nullptr, TRUE);
    UpdateWindow(Lv);
  }
  // The stages of the custom-draw notes so far.
  std::vector<DWORD> Stages() const {
    std::vector<DWORD> out;
    for (const TNote& n : Host.Notes)
      if (n.Code == NM_CUSTOMDRAW) out.push_back(n.As<NMLVCUSTOMDRAW>().nmcd.dwDrawStage);
    return out;
  }

  HWND Lv = nullptr;
};

}  // namespace ctltest
