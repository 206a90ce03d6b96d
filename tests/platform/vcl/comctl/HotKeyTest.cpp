// THotKey: what the user presses becomes the shortcut, with the form's
// rules for plain keys, and OnChange tells of it.
#include "platform/vcl/HotKey.h"

#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

using namespace comctltest;

TEST(VclHotKey, PressedKeysBecomeTheShortCutUnderTheRules) {
  auto* f = new TTestForm();
  auto* hk = new THotKey(f);
  hk->SetParent(f);
  hk->SetBounds(10, 10, 150, 24);
  hk->SetHotKey(scCtrl | scAlt | 'Z');
  f->Done();
  EXPECT_EQ(hk->HotKey(), scCtrl | scAlt | 'Z') << "the value reaches the window";
  int changes = 0;
  hk->OnChange = [&](TObject*) { ++changes; };
  hk->SetFocus();
  Pump();

  struct TCase {
    std::vector<int> Mods;
    int Key;
    TShortCut Expected;
    const char16_t* Text;
  };
  const TCase cases[] = {
      {{VK_CONTROL, VK_SHIFT}, 'S', scCtrl | scShift | 'S', u"Shift+Ctrl+S"},
      // By default a plain or shifted key gets Alt.
      {{}, 'Q', scAlt | 'Q', u"Alt+Q"},
      {{VK_SHIFT}, 'Q', scAlt | 'Q', u"Alt+Q"},
      {{VK_CONTROL}, VK_F5, scCtrl | VK_F5, u"Ctrl+F5"},
  };
  for (const TCase& c : cases) {
    int before = changes;
    Chord(c.Mods, c.Key);
    EXPECT_EQ(hk->HotKey(), c.Expected) << c.Key;
    EXPECT_EQ(ShortCutToText(hk->HotKey()), c.Text);
    EXPECT_GE(changes, before + 1);
  }

  // No rules: the plain key stays plain.
  hk->SetInvalidKeys(0);
  Key('Q');
  EXPECT_EQ(hk->HotKey(), 'Q');
  // The value survives a new window.
  hk->SetHotKey(scCtrl | 'K');
  hk->RecreateWnd();
  EXPECT_EQ(hk->HotKey(), scCtrl | 'K');
  delete f;
}
