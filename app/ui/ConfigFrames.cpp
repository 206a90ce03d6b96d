/*
 * Builds four settings pages in code and carries what they do by themselves: the owner-drawn face
 * list, the digit filter for the age, the mail reminder letters, and the moving of accounts
 * between an allowed and a blocked list. Each constructor sets the frame's parent before it makes
 * the controls, but the drop-down lists stay empty until FillItems or FillHeadImages runs, so
 * those come before any item is selected. On the block list page the two list boxes are the
 * working state: FillLists loads them, the buttons and the shared menu edit them, and
 * BlockedEntries reads the result back.
 */
#include "app/ui/ConfigFrames.h"

#include <algorithm>

#include "FTControl/InputQuery.h"
#include "FTControl/ZNCommon.h"
#include "Pub/ZNUtils.h"
#include "app/ui/ConfigUtils.h"
#include "platform/rtl/StrUtils.h"

using namespace configkit;

namespace {

// The box comes back without items; Fill or FillHeadImages adds them later, once there is a window
// to hold them.
TZNComboBox* List(TWinControl* Parent, const char16_t* Name, TComboBoxStyle Style, int Left, int Top, int Width) {
  auto* c = Put(Parent, new TZNComboBox(Parent), Name, Left, Top, Width, 21);
  c->SetStyle(Style);
  return c;
}

// The lists live in their windows: they are filled once those exist.
void Fill(TZNComboBox* C, std::initializer_list<const char16_t*> Items) {
  // Clearing first lets a page be filled a second time without doubling its items.
  C->Items()->Clear();
  for (const char16_t* i : Items) C->Items()->Add(i);
}

}  // namespace

// ---- basic information -------------------------------------------------------------

TfrmBasicUserInfo::TfrmBasicUserInfo(TComponent* AOwner, TWinControl* AParent) : TFrame(AOwner) {
  // BeginLoading is paired with Loaded at the end of the constructor; a control added to this page
  // belongs between the two.
  BeginLoading();
  SetName(u"frmBasicUserInfo");
  SetParent(AParent);
  SetBounds(0, 0, 440, 340);
  Lbl(this, u"lbLumId", u"帐号：", 12, 16);
  edLumId = Edit(this, u"edLumId", 0, 90, 12, 150);
  edLumId->SetReadOnly(true);
  Lbl(this, u"lbNickName", u"昵称：", 12, 46);
  edNickName = Edit(this, u"edNickName", 20, 90, 42, 150);
  Lbl(this, u"lbSignature", u"个性签名：", 12, 76);
  edSignature = Put(this, new TZNMemo(this), u"edSignature", 90, 72, 330, 40);
  edSignature->SetMaxLength(100);
  Lbl(this, u"lbSex", u"性别：", 12, 126);
  cbSex = List(this, u"cbSex", csDropDownList, 90, 122, 80);
  Lbl(this, u"lbAge", u"年龄：", 190, 126, 50);
  edAge = Edit(this, u"edAge", 100, 240, 122, 60);
  // The key is passed on by reference, so the handler can swallow it by setting it to 0.
  edAge->OnKeyPress = [this](TObject* S, WideChar& K) { edAgeKeyPress(S, K); };
  Lbl(this, u"lbOccupation", u"职业：", 12, 156);
  edOccupation = Edit(this, u"edOccupation", 100, 90, 152, 210);
  Lbl(this, u"lbHomePage", u"个人主页：", 12, 186);
  edHomePage = Edit(this, u"edHomePage", 100, 90, 182, 210);
  lbLevelName = Lbl(this, u"lbLevelName", u"", 250, 16, 120);
  Lbl(this, u"lbBulletin", u"个人公告：", 12, 216);
  edBulletin = Put(this, new TZNMemo(this), u"edBulletin", 90, 212, 330, 50);
  edBulletin->SetMaxLength(100);
  Lbl(this, u"lbScore", u"积分：", 12, 276);
  edScore = Edit(this, u"edScore", 0, 90, 272, 100);
  edScore->SetReadOnly(true);
  cbHeadImage = List(this, u"cbHeadImage", csOwnerDrawFixed, 330, 122, 90);
  // A row of 50 leaves one pixel above and below a 48-pixel face.
  cbHeadImage->SetItemHeight(50);
  cbHeadImage->OnDrawItem = [this](TWinControl* C, int I, const TRect& R, TOwnerDrawState S) {
    cbHeadImageDrawItem(C, I, R, S);
  };
  Loaded();
}

// Unknown, male and female get the positions 0, 1 and 2, so code that works with ItemIndex depends
// on this order.
void TfrmBasicUserInfo::FillItems() { Fill(cbSex, {u"未知", u"男", u"女"}); }

// The text of an item is only its number: the picture is painted by cbHeadImageDrawItem, which
// uses the same index into FFaces. The frame keeps the pointer without owning the list, so the
// list has to outlive the frame or be taken back with a call that passes null.
void TfrmBasicUserInfo::FillHeadImages(TCustomImageList* Faces) {
  FFaces = Faces;
  cbHeadImage->Items()->Clear();
  // The test comes after the clearing, so a null list empties the box and also stops the drawing.
  if (!Faces) return;
  for (int i = 0; i < Faces->Count(); ++i) cbHeadImage->Items()->Add(IntToStr(i));
}

void TfrmBasicUserInfo::cbHeadImageDrawItem(TWinControl*, int Index, const TRect& Rect, TOwnerDrawState) {
  TCanvas* c = cbHeadImage->Canvas();
  // The background is painted before the index is tested, so a row without a valid face, such as
  // index -1, ends up blank instead of keeping old pixels.
  c->FillRect(Rect);
  if (!FFaces || Index < 0 || Index >= FFaces->Count()) return;
  // Centres the face in the row: in a rectangle of 70 by 50 a 48-pixel face is placed 11 pixels in
  // and 1 down.
  FFaces->Draw(c, Rect.Left + (Rect.Width() - FFaces->Width()) / 2, Rect.Top + (Rect.Height() - FFaces->Height()) / 2,
               Index);
}

// Trim makes a name of blanks count as empty. The focus moves to the edit before the message is
// shown, and only if the edit can take it, because SetFocus on a hidden or disabled control raises
// an exception in the VCL.
bool TfrmBasicUserInfo::Validate() {
  if (!Trim(edNickName->Text()).empty()) return true;
  if (edNickName->CanFocus()) edNickName->SetFocus();
  ShowDialogInfo(u"请输入昵称");
  return false;
}

// Lets digits, backspace and tab through and turns other characters into 0, which drops them.
// Control characters such as the one Ctrl+V sends are dropped as well.
void TfrmBasicUserInfo::edAgeKeyPress(TObject*, WideChar& Key) {
  if (Key != u'\b' && Key != u'\t' && (Key < u'0' || Key > u'9')) Key = 0;
}

// ---- contact details --------------------------------------------------------------------

TfrmContactInfo::TfrmContactInfo(TComponent* AOwner, TWinControl* AParent) : TFrame(AOwner) {
  BeginLoading();
  SetName(u"frmContactInfo");
  SetParent(AParent);
  SetBounds(0, 0, 440, 340);
  Lbl(this, u"lbCountry", u"国家：", 12, 16);
  cbCountry = List(this, u"cbCountry", csDropDownList, 90, 12, 130);
  Lbl(this, u"lbProvince", u"省份：", 230, 16, 40);
  // The province can be typed as well as picked, hence csDropDown and a length limit; the country
  // can only be picked.
  cbProvince = List(this, u"cbProvince", csDropDown, 272, 12, 150);
  cbProvince->SetMaxLength(50);
  Lbl(this, u"lbCity", u"城市：", 12, 46);
  edCity = Edit(this, u"edCity", 50, 90, 42, 130);
  Lbl(this, u"lbZip", u"邮编：", 230, 46, 40);
  edZip = Edit(this, u"edZip", 50, 272, 42, 150);
  Lbl(this, u"lbVisible", u"以上资料", 12, 78);
  // The three buttons share the frame as parent, which makes them one group: checking one clears
  // the other two.
  rbPublic = Check<TZNRadioButton>(this, u"rbPublic", u"完全公开", 90, 76, 90);
  rbFriendOnly = Check<TZNRadioButton>(this, u"rbFriendOnly", u"仅好友可见", 190, 76, 100);
  rbPrivate = Check<TZNRadioButton>(this, u"rbPrivate", u"保密", 300, 76, 80);
  rbPublic->SetChecked(true);
  Lbl(this, u"lbTrueName", u"真实姓名：", 12, 112);
  edTrueName = Edit(this, u"edTrueName", 50, 90, 108, 200);
  Lbl(this, u"lbEmail", u"电子邮件：", 12, 142);
  edEmail = Edit(this, u"edEmail", 50, 90, 138, 200);
  Lbl(this, u"lbEmailHint", u"(需要邮件确认生效)", 296, 142, 130);
  Lbl(this, u"lbPhone", u"电话号码：", 12, 172);
  edPhone = Edit(this, u"edPhone", 50, 90, 168, 200);
  Lbl(this, u"lbAddress", u"联系地址：", 12, 202);
  edAddress = Edit(this, u"edAddress", 50, 90, 198, 330);
  Lbl(this, u"lbMobile", u"手机号码：", 12, 232);
  edMobile = Edit(this, u"edMobile", 50, 90, 228, 200);
  Lbl(this, u"lbMobileHint", u"(需要短信确认生效)", 296, 232, 130);
  Loaded();
}

void TfrmContactInfo::FillItems() {
  Fill(cbCountry, {u"中华人民共和国", u"其它"});
  Fill(cbProvince, {u"北京市",     u"天津市",     u"上海市",   u"重庆市",     u"香港特别行政区", u"河北省",
                    u"山西省",     u"内蒙古自治区", u"辽宁省",   u"吉林省",     u"黑龙江省",       u"江西省",
                    u"浙江省",     u"江苏省",     u"安徽省",   u"福建省",     u"山东省",         u"河南省",
                    u"湖北省",     u"湖南省",     u"广东省",   u"广西自治区", u"海南省",         u"四川省",
                    u"贵州省",     u"云南省",     u"西藏自治区", u"陕西省",   u"甘肃省",         u"宁夏自治区",
                    u"青海省",     u"新疆自治区", u"中国台湾", u"澳门特别行政区"});
}

// ---- mail reminders ---------------------------------------------------------------------

namespace {
// Entry i holds the hours of item i in cbInterval, so 24 belongs to the one-day item and 168 to
// the week. A new interval has to go into this table, into FillItems and into the bound 5 used by
// SetOptions and IntervalHours.
constexpr int IntervalHoursTable[] = {1, 3, 24, 72, 168};
}

TfrmEmailSubs::TfrmEmailSubs(TComponent* AOwner, TWinControl* AParent) : TFrame(AOwner) {
  BeginLoading();
  SetName(u"frmEmailSubs");
  SetParent(AParent);
  SetBounds(0, 0, 440, 340);
  chbEmailSubs = Check<TZNCheckBox>(this, u"chbEmailSubs", u"启用邮件提醒功能", 12, 12, 300);
  chbEmailSubs->OnClick = [this](TObject* S) { chbEmailSubsClick(S); };
  chbCheckMyAccount = Check<TZNCheckBox>(this, u"chbCheckMyAccount", u"我的相册及照片有评论时通知我", 30, 42, 380);
  chbCheckMyFriend =
      Check<TZNCheckBox>(this, u"chbCheckMyFriend", u"我的好友相册或照片有多张更新时提醒我", 30, 68, 380);
  chbCheckMyClubs = Check<TZNCheckBox>(this, u"chbCheckMyClubs", u"我的Snapora吧相册或照片更新时通知我", 30, 94, 380);
  Label1 = Lbl(this, u"Label1", u"邮件提醒时间间隔：", 30, 128, 120);
  cbInterval = List(this, u"cbInterval", csDropDownList, 150, 124, 90);
  lbTips = Put(this, new TLabel(this), u"lbTips", 12, 170, 410, 60);
  // With AutoSize off the label keeps its 410 by 60 area and wraps the long text inside it.
  lbTips->SetAutoSize(false);
  lbTips->SetWordWrap(true);
  lbTips->SetCaption(
      u"提示：如果您启用邮件提醒功能，系统将会按您指定的频率检查您的Snapora帐号，并会及时将有关动态发送到您的注册邮箱中。");
  Loaded();
}

void TfrmEmailSubs::FillItems() {
  Fill(cbInterval, {u"1小时", u"3小时", u"1天", u"3天", u"1周"});
  cbInterval->SetItemIndex(0);
}

// Turns the stored form into ticks, so FillItems must have run for the interval to be selectable.
// "YNY" with 30 hours checks the master box and the first and third reminders, and selects the
// 72-hour item.
void TfrmEmailSubs::SetOptions(const WideString& Option, int Hours) {
  const bool on = !Option.empty() && !WideSameText(Option, u"NNN");
  chbEmailSubs->SetChecked(on);
  // A letter missing from a short string counts as no, so "Y" alone ticks just the first reminder.
  auto yes = [&](size_t I) { return I < Option.size() && (Option[I] == u'Y' || Option[I] == u'y'); };
  chbCheckMyAccount->SetChecked(yes(0));
  chbCheckMyFriend->SetChecked(yes(1));
  chbCheckMyClubs->SetChecked(yes(2));
  int index = 3;  // above a week: "3天"
  // Takes the first interval that is not shorter than Hours, so values in between round up: 5
  // becomes 24, while 0 or less becomes the one-hour item.
  for (int i = 0; i < 5; ++i)
    if (Hours <= IntervalHoursTable[i]) {
      index = i;
      break;
    }
  cbInterval->SetItemIndex(index);
  // The handler is called directly so that the other controls are enabled or greyed to match, even
  // if setting the tick raised no click.
  chbEmailSubsClick(chbEmailSubs);
}

// Writes the letters in the order in which SetOptions reads them; with only the second box ticked
// the result is "NYN". While the master box is off the ticks stay on the page but are not
// reported. A master box that is on with no reminder ticked also gives "NNN", which SetOptions
// reads back as off.
WideString TfrmEmailSubs::Option() {
  if (!chbEmailSubs->Checked()) return u"NNN";
  WideString o;
  for (TZNCheckBox* c : {chbCheckMyAccount, chbCheckMyFriend, chbCheckMyClubs}) o += c->Checked() ? u'Y' : u'N';
  return o;
}

int TfrmEmailSubs::IntervalHours() {
  int i = cbInterval->ItemIndex();
  // No selection gives index -1, which is answered with one hour instead of a read outside the
  // table.
  return i >= 0 && i < 5 ? IntervalHoursTable[i] : 1;
}

void TfrmEmailSubs::chbEmailSubsClick(TObject*) {
  // The master box must stay usable when the rest is greyed, or the reminders could not be
  // switched on again; it is therefore listed apart, together with the tip text.
  EnableChildControls(this, chbEmailSubs->Checked(), {chbEmailSubs, lbTips});
}

// ---- block list ---------------------------------------------------------------------------

WideString BlockEntryId(const WideString& Entry) {
  // Cuts at the first bracket: "12345(Tom)" gives "12345", while a bare "12345" or an empty entry
  // comes back unchanged. Brackets inside the nick name do no harm, since the id stands in front.
  size_t p = Entry.find(u'(');
  return p == WideString::npos ? Entry : Entry.substr(0, p);
}

TfrmBlockList::TfrmBlockList(TComponent* AOwner, TWinControl* AParent) : TFrame(AOwner) {
  BeginLoading();
  SetName(u"frmBlockList");
  SetParent(AParent);
  SetBounds(0, 0, 440, 340);
  Label8 = Lbl(this, u"Label8", u"我的允许名单:", 12, 10, 150);
  Lbl(this, u"lbWhiteHint1", u"能看到我的联机状态 ", 12, 28, 160);
  Lbl(this, u"lbWhiteHint2", u"能向我发送消息", 12, 44, 160);
  Label5 = Lbl(this, u"Label5", u"我的阻止名单:", 262, 10, 150);
  Lbl(this, u"lbBlockHint1", u"不能看到我的联机状态 ", 262, 28, 160);
  Lbl(this, u"lbBlockHint2", u"不能向我发送消息", 262, 44, 160);
  lbWhiteList = Put(this, new TZNListBox(this), u"lbWhiteList", 12, 64, 160, 200);
  lbBlockList = Put(this, new TZNListBox(this), u"lbBlockList", 262, 64, 160, 200);
  btnBlock = Put(this, new TZNButton(this), u"btnBlock", 180, 110, 75, 25);
  btnBlock->SetCaption(u"阻止>>");
  // Both move buttons start disabled; the click handlers of the lists enable the one that fits the
  // selection.
  btnBlock->SetEnabled(false);
  btnBlock->OnClick = [this](TObject* S) { btnBlockClick(S); };
  btnUnBlock = Put(this, new TZNButton(this), u"btnUnBlock", 180, 150, 75, 25);
  btnUnBlock->SetCaption(u"<<允许");
  btnUnBlock->SetEnabled(false);
  btnUnBlock->OnClick = [this](TObject* S) { btnUnBlockClick(S); };
  lbAddBlock = Put(this, new TZNLabel(this), u"lbAddBlock", 262, 270, 80, 14);
  lbAddBlock->SetCaption(u"手工添加");
  lbAddBlock->SetIsHyperLink(true);
  lbAddBlock->OnClick = [this](TObject* S) { lbAddBlockClick(S); };
  cbBlockGuest = Check<TZNCheckBox>(this, u"cbBlockGuest", u"阻止不在我的联系人名单中的用户", 12, 296, 300);
  pmBlockList = new TPopupMenu(this);
  pmBlockList->SetName(u"pmBlockList");
  // Makes one menu item owned by the frame and appends it, so the calls below set the order of the
  // menu. The two move items reuse the button handlers and act on the same selection.
  auto item = [this](const char16_t* Name, const char16_t* Caption, TNotifyEvent Click) {
    auto* m = new TMenuItem(this);
    m->SetName(Name);
    m->SetCaption(Caption);
    m->OnClick = std::move(Click);
    pmBlockList->Items()->Add(m);
    return m;
  };
  miAddContact = item(u"miAddContact", u"添加为联系人(&A)", [this](TObject* S) { miAddContactClick(S); });
  miMoveToBlockList = item(u"miMoveToBlockList", u"移动到阻止名单(&B)", [this](TObject* S) { btnBlockClick(S); });
  miMoveToWhiteList = item(u"miMoveToWhiteList", u"移到到允许名单(&M)", [this](TObject* S) { btnUnBlockClick(S); });
  miDeleteList = item(u"miDeleteList", u"删除(&D)", [this](TObject* S) { miDeleteListClick(S); });
  item(u"N1", u"-", nullptr);
  miProperties = item(u"miProperties", u"属性(&R)", [this](TObject* S) { miPropertiesClick(S); });
  pmBlockList->OnPopup = [this](TObject* S) { pmBlockListPopup(S); };
  // Both lists share one menu and one mouse handler, which find out from the sender or the popup
  // component which list is meant.
  for (TZNListBox* l : {lbWhiteList, lbBlockList}) {
    l->SetPopupMenu(pmBlockList);
    l->OnMouseDown = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
      lbWhiteListMouseDown(S, B, Sh, X, Y);
    };
  }
  lbWhiteList->OnClick = [this](TObject* S) { lbWhiteListClick(S); };
  lbBlockList->OnClick = [this](TObject* S) { lbBlockListClick(S); };
  // The prompt is a replaceable function object; this default opens the input box over the frame.
  AskAccount = [this](WideString& Account) {
    return InputQueryDialog(this, u"添加阻止名单", u"请输入需要阻止的帐号：", Account, false, false, 0);
  };
  Loaded();
}

// Works out both lists before touching the controls. Blocked {"100", "200"} with contacts
// {"100(Ann)", "300(Bob)"} gives blocked {"100(Ann)", "200"} and allowed {"300(Bob)"}: ids are
// compared without the nick name, and a blocked contact never shows up as allowed.
void TfrmBlockList::FillLists(const std::vector<WideString>& Blocked, const std::vector<WideString>& Contacts) {
  std::vector<WideString> blocked = Blocked, allowed;
  for (const WideString& c : Contacts) {
    const WideString id = BlockEntryId(c);
    auto hit = std::find_if(blocked.begin(), blocked.end(), [&](const WideString& b) { return BlockEntryId(b) == id; });
    if (hit != blocked.end()) {
      *hit = c;  // a blocked contact shows with its nick name
    } else if (std::none_of(allowed.begin(), allowed.end(),
                            [&](const WideString& a) { return BlockEntryId(a) == id; })) {
      // Reached only when no allowed entry has this id yet, so a contact that is passed twice is
      // listed once, with its first nick name.
      allowed.push_back(c);
    }
  }
  for (auto [list, lines] : {std::pair{lbWhiteList, &allowed}, std::pair{lbBlockList, &blocked}}) {
    list->Items()->BeginUpdate();
    list->Items()->Clear();
    for (const WideString& l : *lines) list->Items()->Add(l);
    list->Items()->EndUpdate();
  }
  // The selection is gone after a refill, so neither button has anything to act on.
  btnBlock->SetEnabled(false);
  btnUnBlock->SetEnabled(false);
}

// Returns the lines as displayed, so contacts come back as "id(nick)"; BlockEntryId takes the id
// out of them.
std::vector<WideString> TfrmBlockList::BlockedEntries() {
  std::vector<WideString> out;
  for (int i = 0; i < lbBlockList->Items()->Count(); ++i) out.push_back(lbBlockList->Items()->Get(i));
  return out;
}

// A null list or a list without a selection gives an empty string, which the callers test before
// they act.
WideString TfrmBlockList::SelectedOf(TZNListBox* List) {
  int i = List ? List->ItemIndex() : -1;
  return i >= 0 && i < List->Items()->Count() ? List->Items()->Get(i) : WideString();
}

// Serves the button and the menu item. An entry that already stands in the blocked list is not
// added again, but it still leaves the allowed list.
void TfrmBlockList::btnBlockClick(TObject*) {
  int i = lbWhiteList->ItemIndex();
  if (i < 0) return;
  WideString entry = lbWhiteList->Items()->Get(i);
  if (lbBlockList->Items()->IndexOf(entry) < 0) {
    lbBlockList->Items()->Add(entry);
    lbBlockList->SetItemIndex(lbBlockList->Items()->Count() - 1);
  }
  lbWhiteList->Items()->Delete(i);
  btnBlock->SetEnabled(false);
}

void TfrmBlockList::btnUnBlockClick(TObject*) {
  int i = lbBlockList->ItemIndex();
  if (i < 0) return;
  // The entry is copied before the delete, because the index no longer points to it afterwards.
  WideString entry = lbBlockList->Items()->Get(i);
  lbBlockList->Items()->Delete(i);
  // A contact goes back to the allowed list; an id added by hand just goes.
  if (entry.find(u'(') != WideString::npos && lbWhiteList->Items()->IndexOf(entry) < 0) {
    lbWhiteList->Items()->Add(entry);
    lbWhiteList->SetItemIndex(lbWhiteList->Items()->Count() - 1);
  }
  btnUnBlock->SetEnabled(false);
}

void TfrmBlockList::lbAddBlockClick(TObject*) {
  // Asks again after an invalid number, each time with an empty box, until an account is accepted
  // or the prompt is cancelled. An unset AskAccount counts as a cancel.
  for (;;) {
    WideString account;
    if (!AskAccount || !AskAccount(account)) return;
    account = Trim(account);
    if (!IsAccountNumber(WideToAnsi(account))) {
      ShowDialogWarning(u"无效帐号");
      continue;
    }
    lbBlockList->Items()->Add(account);
    return;
  }
}

void TfrmBlockList::lbWhiteListClick(TObject*) {
  // Dropping the other list's selection means that at most one list has a selection and at most
  // one move button is enabled; lbBlockListClick mirrors this.
  lbBlockList->SetItemIndex(-1);
  btnBlock->SetEnabled(lbWhiteList->ItemIndex() >= 0);
  btnUnBlock->SetEnabled(false);
}

void TfrmBlockList::lbBlockListClick(TObject*) {
  lbWhiteList->SetItemIndex(-1);
  btnBlock->SetEnabled(false);
  btnUnBlock->SetEnabled(lbBlockList->ItemIndex() >= 0);
}

// A Windows list box does not select on a right click, so the row under the mouse is selected here
// before the menu opens and the menu acts on it. A click below the last row finds no item and
// leaves the selection as it is.
void TfrmBlockList::lbWhiteListMouseDown(TObject* Sender, TMouseButton Button, TShiftState, int X, int Y) {
  auto* list = dynamic_cast<TZNListBox*>(Sender);
  if (!list || Button != mbRight) return;
  int i = list->ItemAtPos(TPoint(X, Y), true);
  if (i >= 0) list->SetItemIndex(i);
}

// Remembers the list the menu was opened on, because the item handlers run later and read
// FMenuList. Each move item shows only for the list it moves from, and deleting is offered for the
// blocked list alone.
void TfrmBlockList::pmBlockListPopup(TObject*) {
  TControl* at = dynamic_cast<TControl*>(pmBlockList->PopupComponent());
  FMenuList = at == lbBlockList ? lbBlockList : at == lbWhiteList ? lbWhiteList : nullptr;
  const bool selected = FMenuList && FMenuList->ItemIndex() >= 0;
  miMoveToBlockList->SetVisible(selected && FMenuList == lbWhiteList);
  miMoveToWhiteList->SetVisible(selected && FMenuList == lbBlockList);
  miDeleteList->SetEnabled(selected && FMenuList == lbBlockList);
  miAddContact->SetEnabled(selected);
  miProperties->SetEnabled(selected);
}

void TfrmBlockList::miAddContactClick(TObject*) {
  WideString id = BlockEntryId(SelectedOf(FMenuList));
  if (!id.empty() && AddContact) AddContact(id);
}

void TfrmBlockList::miDeleteListClick(TObject*) {
  // Removes the line without putting the account into the allowed list, unlike btnUnBlockClick.
  if (!FMenuList || FMenuList->ItemIndex() < 0) return;
  FMenuList->Items()->Delete(FMenuList->ItemIndex());
}

void TfrmBlockList::miPropertiesClick(TObject*) {
  // The details window takes an account: the id, without the nick name.
  WideString id = BlockEntryId(SelectedOf(FMenuList));
  if (!id.empty() && ShowUserInfo) ShowUserInfo(id);
}
