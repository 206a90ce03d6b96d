// Menu shortcuts: their text, the item's caption in the menu, and the key
// reaching the item from any control of the form; the item's glyph and the
// image lists it draws from.
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"

#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

using namespace comctltest;

TEST(VclMenuShortCut, TextAndBackAgain) {
  struct TCase {
    TShortCut S;
    const char16_t* Text;
  };
  const TCase cases[] = {
      {scCtrl | scAlt | 'Z', u"Ctrl+Alt+Z"}, {scShift | VK_F5, u"Shift+F5"}, {VK_DELETE, u"Del"},
      {scCtrl | VK_RETURN, u"Ctrl+Enter"},   {scAlt | VK_BACK, u"Alt+BkSp"},  {scCtrl | VK_NEXT, u"Ctrl+PgDn"},
      {'7', u"7"},                           {scShift | scCtrl | VK_F12, u"Shift+Ctrl+F12"},
      {scCtrl | VK_OEM_COMMA, u"Ctrl+,"},    {VK_ADD, u"Num +"},
  };
  // Each row is checked in both directions, so the text must be exactly what ShortCutToText
  // writes, with Shift ahead of Ctrl and Ctrl ahead of Alt.
  for (const TCase& c : cases) {
    EXPECT_EQ(ShortCutToText(c.S), c.Text);
    EXPECT_EQ(TextToShortCut(c.Text), c.S) << std::hex << c.S;
  }
  // Reading ignores case, though writing uses capitals.
  EXPECT_EQ(TextToShortCut(u"ctrl+alt+z"), scCtrl | scAlt | 'Z');
  // Modifiers with no key after them make no shortcut.
  EXPECT_EQ(TextToShortCut(u"Ctrl+"), scNone);
  // An unknown modifier spoils the whole text; it is not read as a plain Q.
  EXPECT_EQ(TextToShortCut(u"Hyper+Q"), scNone);
  EXPECT_EQ(ShortCutToText(0), u"");
  EXPECT_EQ(ShortCut('S', ssCtrl), scCtrl | 'S');
  WORD key;
  TShiftState shift;
  // Splits the value into the bare key and a shift set, turning the sc flags into their ss
  // counterparts.
  ShortCutToKey(scCtrl | scShift | 'S', key, shift);
  EXPECT_EQ(key, 'S');
  EXPECT_EQ(shift, ssCtrl | ssShift);
}

TEST(VclMenuShortCut, KeysRunTheItemsFromTheFormsControls) {
  auto* f = new TTestForm();
  auto* menu = new TMainMenu(f);
  auto* file = new TMenuItem(menu);
  file->SetCaption(u"文件(&F)");
  menu->Items()->Add(file);
  auto* save = new TMenuItem(menu);
  save->SetCaption(u"保存(&S)");
  save->SetShortCut(scCtrl | 'S');
  file->Add(save);
  auto* off = new TMenuItem(menu);
  off->SetCaption(u"关闭");
  off->SetShortCut(scCtrl | 'W');
  off->SetEnabled(false);
  file->Add(off);
  auto* edit = new TMenuItem(menu);
  edit->SetCaption(u"编辑");
  // Undo itself stays enabled; only its parent is disabled, and that alone must keep Ctrl+Z from
  // running it.
  edit->SetEnabled(false);
  menu->Items()->Add(edit);
  auto* undo = new TMenuItem(menu);
  undo->SetCaption(u"撤消");
  undo->SetShortCut(scCtrl | 'Z');
  edit->Add(undo);
  f->SetMenu(menu);
  auto* box = new TCustomControl(f);
  box->SetParent(f);
  box->SetBounds(10, 10, 100, 50);
  box->SetTabStop(true);
  auto* popup = new TPopupMenu(f);
  auto* local = new TMenuItem(popup);
  local->SetCaption(u"本地保存");
  // The same key as the save item on purpose. The pop-up is not attached to the box yet, so the
  // first Ctrl+S goes to the main menu and only the later one comes here.
  local->SetShortCut(scCtrl | 'S');
  popup->Items()->Add(local);
  f->Done();

  // The caption in the menu carries the key's text.
  WideChar text[64];
  // Position 0 in the file menu is the save item. A tab divides its caption from the shortcut
  // text.
  int n = GetMenuStringW(file->Handle(), 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(WideString(text, static_cast<size_t>(n)), u"保存(&S)\tCtrl+S");

  std::vector<std::string> ran;
  save->OnClick = [&](TObject*) { ran.push_back("save"); };
  off->OnClick = [&](TObject*) { ran.push_back("off"); };
  undo->OnClick = [&](TObject*) { ran.push_back("undo"); };
  local->OnClick = [&](TObject*) { ran.push_back("local"); };
  std::vector<WORD> keysSeen;
  box->OnKeyDown = [&](TObject*, WORD& K, TShiftState) { keysSeen.push_back(K); };
  // The keys go to the focused control, so the box must have the focus for its own key handler and
  // its pop-up menu to come into play.
  box->SetFocus();
  Pump();
  // Chord serves each key before it returns, so ran fills in the order of the presses.
  Chord({VK_CONTROL}, 'S');
  Chord({VK_CONTROL}, 'W');  // disabled item
  Chord({VK_CONTROL}, 'Z');  // under a disabled item
  // The control's own pop-up menu comes before the form's.
  box->SetPopupMenu(popup);
  Chord({VK_CONTROL}, 'S');
  EXPECT_EQ(ran, (std::vector<std::string>{"save", "local"}));
  // A key that ran an item does not reach the control.
  EXPECT_EQ(std::count(keysSeen.begin(), keysSeen.end(), 'S'), 0);
  // A disabled item does not swallow its key: Ctrl+W still arrives at the box as an ordinary key
  // press. Counting by letter leaves out the modifier keys, which may be in the list too.
  EXPECT_EQ(std::count(keysSeen.begin(), keysSeen.end(), 'W'), 1);
  box->SetPopupMenu(nullptr);
  delete f;
}

TEST(VclMenuShortCut, GlyphAndImageListsOfItems) {
  auto* menu = new TPopupMenu(nullptr);
  auto* parent = new TMenuItem(menu);
  menu->Items()->Add(parent);
  auto* child = new TMenuItem(menu);
  parent->Add(child);
  // Asked before Bitmap() is touched, since that hands out a bitmap to draw on even while the item
  // has no glyph.
  EXPECT_FALSE(child->HasBitmap());
  child->Bitmap()->SetSize(16, 16);
  EXPECT_TRUE(child->HasBitmap());
  TBitmap other;
  other.SetSize(24, 20);
  child->SetBitmap(&other);
  EXPECT_EQ(child->Bitmap()->Width(), 24) << "a copy";
  // Passing null takes the glyph away, and HasBitmap is false again.
  child->SetBitmap(nullptr);
  EXPECT_FALSE(child->HasBitmap());

  // Neither list has an owner, so the test can free each one while the menu or the item still
  // refers to it.
  auto* images = new TImageList(nullptr);
  auto* sub = new TImageList(nullptr);
  menu->SetImages(images);
  parent->SetSubMenuImages(sub);
  EXPECT_EQ(menu->Images(), images);
  EXPECT_EQ(parent->SubMenuImages(), sub);
  // Lists that go are let go of.
  delete sub;
  // The item's pointer must be cleared when its list is freed, or it would be left dangling.
  EXPECT_EQ(parent->SubMenuImages(), nullptr);
  delete images;
  EXPECT_EQ(menu->Images(), nullptr);
  // The menu was created without an owner, so it has to be freed by hand.
  delete menu;
}
