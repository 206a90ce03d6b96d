// A form with one skinned list view under the default skin, on the headless
// screen and the virtual clock, and helpers that read the control back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FTControl/ZNComCtrls.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Gdi.h"
#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

namespace liststest {

using comctltest::ClickAt;
using comctltest::MoveTo;
using comctltest::TTestForm;
using vcltest::Pump;

inline void LoadDefaultSkin() {
  SkinEngine->Clear();
  SkinEngine->SetSkinPath(Utf8ToWide((std::filesystem::path(FOT_BIN_DIR) / "Skin").string()));
  ASSERT_TRUE(SkinEngine->LoadSkinFile(u"ControlSkin"));
}

class TListFixture : public ::testing::Test {
protected:
  TVirtualClockScope Clock;
  void SetUp() override { LoadDefaultSkin(); }
  void TearDown() override {
    delete Form;
    Pump();
    SkinEngine->Clear();
  }
  // The view on a new form, shown unless Show is false.
  template <class V = TZNListView>
  V* Make(TViewStyle Style = vsReport, bool Show = true, const TRect& R = Bounds(10, 10, 300, 200)) {
    Form = new TTestForm(Bounds(100, 100, 420, 320));
    auto* v = new V(Form);
    v->SetParent(Form);
    v->SetBoundsRect(R);
    v->SetViewStyleProp(Style);
    View = v;
    if (Show) Form->Done();
    return v;
  }
  HWND H() { return View->Handle(); }
  void AddColumns(std::vector<int> Widths) {
    for (size_t i = 0; i < Widths.size(); ++i) {
      TZNListColumn* c = View->Columns()->Add();
      c->SetCaption(u"C" + IntToStr(static_cast<int>(i)));
      c->SetWidth(Widths[i]);
    }
  }
  TZNListItem* Add(const WideString& Caption, std::vector<WideString> Subs = {}) {
    TZNListItem* it = View->Items()->Add();
    it->SetCaption(Caption);
    for (auto& s : Subs) it->SubItems()->Add(s);
    return it;
  }
  // What the control shows in a cell (asking for callback texts as a paint does).
  WideString CellText(int Row, int Sub = 0) {
    WideChar buf[1024] = {};
    LVITEMW it;
    it.iSubItem = Sub;
    it.pszText = buf;
    it.cchTextMax = 1024;
    SendMessageW(H(), LVM_GETITEMTEXTW, static_cast<WPARAM>(Row), reinterpret_cast<LPARAM>(&it));
    return buf;
  }
  std::vector<WideString> Captions() {
    std::vector<WideString> out;
    for (int i = 0; i < View->Items()->Count(); ++i) out.push_back(View->Items()->Item(i)->Caption());
    return out;
  }
  std::vector<int> SelectedRows() {
    std::vector<int> out;
    for (int i = static_cast<int>(SendMessageW(H(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); i >= 0;
         i = static_cast<int>(SendMessageW(H(), LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)))
      out.push_back(i);
    return out;
  }
  TTestForm* Form = nullptr;
  TZNCustomListView* View = nullptr;
};

inline std::string OutPath(const std::string& Name) { return comctltest::OutPath(Name); }

}  // namespace liststest
