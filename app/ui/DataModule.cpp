/*
 * Holds the program-wide parts that belong to no single window: the tray icon and its menus,
 * picture lists, pop-up notes, picture dialogs and web page commands. Windows are reached through
 * the function table of DMWindows, and many commands show a message when their entry is empty.
 * Login and session changes arrive as callbacks and redraw the tray, while the status menu and the
 * auto-away check send presence back to the session. The constructor builds lists and menus before
 * DataModuleCreate uses them, and DataModuleDestroy takes the hooks and global pointers back.
 */
#include "app/ui/DataModule.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FTControl/FormBase.h"
#include "FTControl/MSNPopUp.h"
#include "FTControl/ZNSkinEngine.h"
#include "JabberCore/ChatHooks.h"
#include "JabberCore/JabberRoster.h"
#include "JabberCore/JabberSession.h"
#include "JabberCore/JabberSysCfg.h"
#include "Pub/IniFunc.h"
#include "Pub/WideFileFunc.h"
#include "Pub/ZNClasses.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumController.h"
#include "albums/model/AlbumMgr.h"
#include "albums/model/AlbumRes.h"
#include "app/login/SysLogin.h"
#include "app/ui/IdleController.h"
#include "app/ui/Unbuilt.h"
#include "app/ui/UpdateForm.h"
#include "im/ChatController.h"
#include "im/RichEdit2.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Library.h"
#include "platform/win/NotifyIcon.h"

// The transfer controller's header clashes with the type library's upload
// kinds; only its global is needed here.
class TTransPixController;
// HasTransferController only compares this pointer with null, so the forward declaration is
// enough.
extern TTransPixController* TransPixController;

// Set at the start of the constructor and cleared in DataModuleDestroy; the chat hooks test it
// before each call.
TDM* DM = nullptr;

TDMWindows& DMWindows() {
  // A static inside the function is created on first use, so the table can be filled before the
  // module exists. Its entries may be empty and are tested before they are called.
  static TDMWindows w;
  return w;
}

void ShowNotBuiltMessage(const WideString& Feature) {
  // The one text of every command whose window is not there yet.
  DebugOut(u"Not built yet: " + Feature);
  // The feature name goes to the debug output only; the box shows one fixed text, and without an
  // Application there is no box.
  if (Application) ShowFormMsgBox(WideToAnsi(NotBuiltText), MB_ICONINFORMATION);
}

// Gives the position in the status lists that FillStatusLists builds: 0 online, 1 away, 2
// invisible. Show 4 gives 2 for the user's own status but 0 for a contact, so a contact is never
// drawn as invisible. Other values, such as 2 and 3, give 1.
int StatusIndexOf(uint8_t Show, bool Own) {
  if (Show == 0 || Show == 1) return 0;
  if (Show == 4) return Own ? 2 : 0;
  return 1;
}

namespace {

constexpr const char16_t* Caption = u"Snapora2009";
// Icon resources of the tray and the status pictures.
enum : int {
  // The values are resource ids passed to LoadIconRes and have to match the icons linked into the
  // program.
  icoOffline = 100,
  icoMessage = 101,
  icoOnline16 = 102,
  icoOnline32 = 103,
  icoOnline48 = 104,
  icoAway16 = 105,
  icoAway32 = 106,
  icoAway48 = 107,
  icoOnline100 = 108,
  icoAway100 = 109,
  icoInvisible16 = 110,
  icoInvisible32 = 111,
  icoInvisible48 = 112,
};

using fotwin::IconArgb;

// The result is never null but may be empty, so callers test Empty. The caller owns it.
TIcon* IconOf(HICON H) {
  auto* i = new TIcon;
  if (H) i->SetHandle(H);
  return i;
}

// A copy of Icon at S x S; Flags as CopyImage takes them.
HICON CopyIcon(TIcon* Icon, int S, UINT Flags) {
  // The new handle belongs to the caller, who either gives it to a TIcon or destroys it as
  // OverlayIcon does.
  if (!Icon || !Icon->Handle()) return nullptr;
  return static_cast<HICON>(CopyImage(Icon->Handle(), IMAGE_ICON, S, S, Flags));
}

// An icon of S x S straight-alpha pixels (ARGB, rows top first), its mask
// clear wherever nothing shows.
HICON IconFromArgb(const std::vector<uint32_t>& Px, int S) {
  // The pixel count must match exactly, because the memcpy below fills a bitmap of S by S pixels
  // from it. An empty vector from a failed read also ends here.
  if (S <= 0 || Px.size() != static_cast<size_t>(S) * S) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = S;
  // A negative height makes the bitmap top-down, which is the row order of Px.
  bi.bmiHeader.biHeight = -S;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!color || !bits) return nullptr;
  std::memcpy(bits, Px.data(), Px.size() * 4);
  // CreateBitmap wants each row padded to 16 bits: a row of 16 pixels takes 2 bytes, one of 48
  // takes 6 and one of 100 takes 14.
  const int stride = (S + 15) / 16 * 2;
  std::vector<uint8_t> m(static_cast<size_t>(stride) * S, 0);
  // Sets a mask bit for each pixel with zero alpha. The leftmost pixel is the highest bit, so x =
  // 10 sets 0x20 in the second byte of its row.
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x)
      if ((Px[static_cast<size_t>(y * S + x)] >> 24) == 0) m[static_cast<size_t>(y * stride + x / 8)] |= 0x80 >> (x % 8);
  HBITMAP mask = CreateBitmap(S, S, 1, 1, m.data());
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = color;
  ii.hbmMask = mask;
  HICON icon = CreateIconIndirect(&ii);
  // CreateIconIndirect makes its own copies of the bitmaps, so both are deleted whether or not it
  // succeeded.
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

// Over drawn over the whole of Icon at S x S, kept in Icon.  Composed on
// the pixels, so that faces kept with masks keep their clear corners
// under a badge with alpha.
void OverlayIcon(TIcon* Icon, TIcon* Over, int S, UINT CopyFlags) {
  // Works on a copy, and Icon gets a new handle only at the end, so a failure on the way leaves it
  // as it was.
  HICON copy = CopyIcon(Icon, S, CopyFlags);
  if (!copy) return;
  std::vector<uint32_t> base = IconArgb(copy, S), top = IconArgb(Over->Handle(), S);
  DestroyIcon(copy);
  // Either read may come back empty, and the blending below needs both pixel arrays at the same
  // length.
  if (base.empty() || top.size() != base.size()) return;
  for (size_t i = 0; i < base.size(); ++i) {
    const uint32_t t = top[i], d = base[i];
    // Ordinary source-over blending with alpha as 0 to 1. With sa = 0.5 over da = 1 the result is
    // opaque, and a channel of 200 over 100 becomes 200 * 0.5 + 100 * 0.5 = 150.
    const double sa = (t >> 24) / 255.0, da = (d >> 24) / 255.0, oa = sa + da * (1 - sa);
    // A clear top pixel keeps the base; the test also avoids dividing by zero where both pixels
    // are clear.
    if (sa == 0) continue;
    uint32_t r = static_cast<uint32_t>(std::lround(oa * 255)) << 24;
    // Steps through blue, green and red, which lie at bits 0, 8 and 16.
    for (int k = 0; k < 24; k += 8) {
      const double c = (((t >> k) & 255) * sa + ((d >> k) & 255) * da * (1 - sa)) / oa;
      r |= static_cast<uint32_t>(std::lround(c)) << k;
    }
    base[i] = r;
  }
  if (HICON h = IconFromArgb(base, S)) Icon->SetHandle(h);
}

// Icon in greys, its clear parts kept.
void GreyIcon(TIcon* Icon) {
  if (!Icon || Icon->Empty()) return;
  // The icon is treated as a square with the side of its width; the minimum of 1 keeps the size
  // valid.
  const int s = std::max(Icon->Width(), 1);
  std::vector<uint32_t> px = IconArgb(Icon->Handle(), s);
  for (uint32_t& p : px) {
    // The weights add up to 100, so white stays at 255; pure green becomes 150 and pure blue 28.
    // The alpha byte is carried over on the next line.
    const uint32_t g = (((p >> 16) & 255) * 30 + ((p >> 8) & 255) * 59 + (p & 255) * 11) / 100;
    p = (p & 0xFF000000) | g << 16 | g << 8 | g;
  }
  // If the pixels could not be read the array is empty, IconFromArgb returns null and the icon
  // keeps its colours.
  if (HICON h = IconFromArgb(px, s)) Icon->SetHandle(h);
}

bool SessionExists() { return JabberSession != nullptr; }

}  // namespace

// ---- creation ---------------------------------------------------------------------------------

TDM::TDM(TComponent* AOwner) : TDataModule(AOwner), FAppIcon(std::make_unique<TIcon>()) {
  // The global pointers are set before anything else is built, so code that runs during
  // construction can already reach the module through them.
  DM = this;
  ShellHost = this;
  AutomationHost = this;
  BeginLoading();
  TrayIcon = new TZNTrayIcon(this);
  TrayIcon->SetName(u"TrayIcon");
  pmSysTray = new TPopupMenu(this);
  pmTrayMenu = new TPopupMenu(this);
  pmRTF = new TPopupMenu(this);
  msMenuStyle = new TZNMenuStyle(this);
  auto list = [this](int Size) {
    auto* l = new TImageList(this);
    l->SetSize(Size, Size);
    return l;
  };
  ilMsgHint = list(16), ilMsgHint2 = list(16), ilStatus16 = list(16);
  // ilStatus48 is a 32-pixel list in spite of its name, and FillStatusLists loads its icons at 32
  // to match; the two sizes have to change together.
  ilStatus32 = list(32), ilStatus48 = list(32), ilStatus100 = list(100);
  ilFace100 = list(100), ilFace100D = list(100);
  ilFace16 = list(16), ilFace16D = list(16), ilFace32 = list(32), ilFace32D = list(32);
  ilFace48 = list(48), ilFace48D = list(48);
  CreateMenus();

  TrayIcon->SetIcons(ilMsgHint);
  TrayIcon->SetIconIndex(0);
  TrayIcon->SetDropDownMenu(pmTrayMenu);
  TrayIcon->SetPopupMenu(pmSysTray);
  TrayIcon->SetDelay(400);
  TrayIcon->SetVisibility(tvVisibleTaskBar | tvVisibleTaskList);
  TrayIcon->OnDblClick = [this](TObject* S) { TrayIconDblClick(S); };
  TrayIcon->OnMouseDown = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    TrayIconMouseDown(S, B, Sh, X, Y);
  };
  TrayIcon->OnBalloonHide = [this](TObject* S) { TrayIconBalloonHide(S); };

  msMenuStyle->Font()->SetName(u"宋体");
  msMenuStyle->Font()->SetHeight(-12);
  msMenuStyle->SetColor(clWhite);
  msMenuStyle->SetIconBackColor(static_cast<TColor>(0x00EFD6C2));
  msMenuStyle->SetMenuBarColor(static_cast<TColor>(0x00EFD6C2));
  msMenuStyle->SetSelectColor(static_cast<TColor>(0x00EDE9E8));
  msMenuStyle->SetDrawSelect(true);
  msMenuStyle->SetSelectFontColor(clMenuText);
  msMenuStyle->SetDisabledColor(clBtnShadow);
  msMenuStyle->SetSeparatorColor(clBtnFace);
  msMenuStyle->SetGlyphAlign(taLeftJustify);
  msMenuStyle->SetGlyphVAlign(taAlignBottom);
  Loaded();
  // Runs last because it fills the image lists and sets up the tray icon and menu style made
  // above.
  DataModuleCreate();
}

TDM::~TDM() {
  // Set before the teardown so that SessionPresenceChanged returns at once if the session still
  // reports a change.
  FDestroying = true;
  DataModuleDestroy();
}

// The item is owned by the module but shown under Parent. Calls without a handler make separators
// and the heads of submenus.
TMenuItem* TDM::AddItem(TMenuItem* Parent, const WideString& Caption, TNotifyEvent OnClick) {
  auto* i = new TMenuItem(this);
  i->SetCaption(Caption);
  i->OnClick = std::move(OnClick);
  Parent->Add(i);
  return i;
}

// Builds the tray's command menu, the status menu and the edit menu for rich text; the order of
// the calls is the order on screen. What is visible or enabled is decided anew each time a menu
// opens, in the three popup handlers. The away submenu stays empty here and is filled by
// BuildAwayMenu.
void TDM::CreateMenus() {
  TMenuItem* r = pmSysTray->Items();
  pmSysTray->SetAlignment(paRight);
  pmSysTray->SetAutoPopup(false);
  pmSysTray->OnPopup = [this](TObject* S) { pmSysTrayPopup(S); };
  miShowMainForm = AddItem(r, u"显示主界面...", [this](TObject*) { ShowMainWindow(); });
  miShowMainForm->SetDefault(true);
  N4 = AddItem(r, u"-");
  miPixPasteFree = AddItem(r, u"切换到Stickwise", [this](TObject*) { ShowPasteMainForm(); });
  N1 = AddItem(r, u"-");
  miPicMove = AddItem(r, u"网络相册搬家");
  miNetEaseMove = AddItem(miPicMove, u"从网易相册", [this](TObject*) { RunNetEaseMove(); });
  miFlickrMove = AddItem(miPicMove, u"从Flickr相册", [this](TObject*) { RunFlickrMove(); });
  miYupooMove = AddItem(miPicMove, u"从Yupoo相册", [this](TObject*) { RunYupooMove(); });
  N9 = AddItem(r, u"-");
  miAddRoster = AddItem(r, u"查找好友", [](TObject*) {
    // The friend list (and its user search) is not part of this build.
    if (DMWindows().MainForm && DMWindows().MainForm()) ShowNotBuiltMessage(u"查找好友");
  });
  miNewAlbum = AddItem(r, u"添加相册", [](TObject*) {
    if (AlbumMgr) ShowNotBuiltMessage(u"添加相册");
  });
  miSep0 = AddItem(r, u"-");
  miConfig = AddItem(r, u"参数设置...", [this](TObject*) {
    if (DMWindows().ShowConfig) DMWindows().ShowConfig(this, 1, 0);
    else ShowNotBuiltMessage(u"参数设置");
  });
  miMsgManager = AddItem(r, u"消息管理器...", [this](TObject*) { ShowMsgManager(u""); });
  miSep2 = AddItem(r, u"-");
  miDebugOut = AddItem(r, u"调试输出", [this](TObject*) {
    // The window is made on first use and then kept. FreeNotification makes Notification clear the
    // pointer if the window is freed elsewhere, and the next click then makes a new one; the about
    // window below works the same way.
    if (!FDebugOut && DMWindows().CreateDebugOut) {
      FDebugOut = DMWindows().CreateDebugOut(this);
      if (FDebugOut) FDebugOut->FreeNotification(this);
    }
    if (FDebugOut) FDebugOut->Show();
    else ShowNotBuiltMessage(u"调试输出");
  });
  miSep3 = AddItem(r, u"-");
  miHelp = AddItem(r, u"帮助");
  miHomePage = AddItem(miHelp, u"Snapora网站", [this](TObject*) { OpenHomeSite(); });
  miCheckUpdate = AddItem(miHelp, u"检测新版", [](TObject*) {
    if (SysLogin) SysLogin->CheckUpdate(true);
  });
  miFeedBack = AddItem(miHelp, u"用户反馈", [this](TObject*) { OpenFeedback(); });
  miHelpPage = AddItem(miHelp, u"联机帮助", [this](TObject*) { OpenPage(WebPage("/pages/index.php?file=help")); });
  N3 = AddItem(r, u"-");
  miAbout = AddItem(r, u"关于...", [this](TObject*) {
    if (!FAbout && DMWindows().CreateAbout) {
      FAbout = DMWindows().CreateAbout(this);
      if (FAbout) FAbout->FreeNotification(this);
    }
    if (FAbout) FAbout->Show();
    else ShowNotBuiltMessage(u"关于");
  });
  miLogout = AddItem(r, u"切换用户", [](TObject*) {
    if (!SysLogin) return;
    // The logout comes before the end of the session. The true asks for a new login, where Exit
    // passes false.
    SysLogin->Logout(false);
    SysLogin->EndSession(true);
  });
  miExit = AddItem(r, u"退出", [this](TObject*) { Exit(); });

  TMenuItem* t = pmTrayMenu->Items();
  pmTrayMenu->SetAutoPopup(false);
  pmTrayMenu->OnPopup = [this](TObject* S) { pmTrayMenuPopup(S); };
  miStatusOnline = AddItem(t, u"上线", [this](TObject* S) { StatusOnlineClick(S); });
  miStatusLeave = AddItem(t, u"离开...   ");
  miStatusHide = AddItem(t, u"隐身", [this](TObject* S) { StatusHideClick(S); });
  miStatusOffline = AddItem(t, u"离线", [this](TObject* S) { StatusOfflineClick(S); });
  miTraySep1 = AddItem(t, u"-");
  miUserInfo2 = AddItem(t, u"个人设置...", [this](TObject* S) { UserInfoClick(S); });

  TMenuItem* e = pmRTF->Items();
  pmRTF->SetOwnerDraw(true);
  pmRTF->OnPopup = [this](TObject* S) { pmRTFPopup(S); };
  // Wraps an action so that the rich edit is looked up at the time of the click, which lets one
  // menu serve many edits. If no rich edit is found the click does nothing.
  auto onEdit = [this](void (*Act)(TRichEdit2*)) {
    return [this, Act](TObject* S) {
      if (TRichEdit2* r = FindRichEdit(S)) Act(r);
    };
  };
  miUndo = AddItem(e, u"撤消(&U)", onEdit([](TRichEdit2* R) { RichEditUndo(R); }));
  AddItem(e, u"-");
  miCut = AddItem(e, u"剪切(&X)", onEdit([](TRichEdit2* R) { R->CutToClipboard(); }));
  miCopy = AddItem(e, u"复制(&C)", onEdit([](TRichEdit2* R) { R->CopyToClipboard(); }));
  miPaste = AddItem(e, u"粘贴(&P)", onEdit([](TRichEdit2* R) { R->PasteFromClipboard(); }));
  AddItem(e, u"-");
  miSelectAll = AddItem(e, u"全选(&A)", onEdit([](TRichEdit2* R) { R->SelectAll(); }));
}

// The caller owns the icon; when the resource cannot be loaded it is empty, not null.
TIcon* TDM::LoadIconRes(int Id, int Size) {
  return IconOf(LoadIconImage(MAKEINTRESOURCEW(static_cast<uintptr_t>(Id)), Size, Size, 0));
}

void TDM::FillStatusLists() {
  struct TEntry {
    TImageList* List;
    int Id, Size;
  };
  // The order within a list carries meaning: status lists hold online, away and invisible as
  // StatusIndexOf counts them, and slot 1 of ilMsgHint is the message icon. ilMsgHint2 gets only
  // its first picture here; ShowSenderFaceInTray adds the second. The enum has no 100-pixel
  // invisible icon, so icoInvisible48 is loaded at that size.
  const TEntry entries[] = {
      {ilMsgHint, icoOnline16, 16},     {ilMsgHint, icoMessage, 16},      {ilMsgHint2, icoOnline16, 16},
      {ilStatus16, icoOnline16, 16},    {ilStatus16, icoAway16, 16},      {ilStatus16, icoInvisible16, 16},
      {ilStatus32, icoOnline32, 32},    {ilStatus32, icoAway32, 32},      {ilStatus32, icoInvisible32, 32},
      {ilStatus48, icoOnline48, 32},    {ilStatus48, icoAway48, 32},      {ilStatus48, icoInvisible48, 32},
      {ilStatus100, icoOnline100, 100}, {ilStatus100, icoAway100, 100}, {ilStatus100, icoInvisible48, 100},
  };
  for (const TEntry& e : entries) {
    std::unique_ptr<TIcon> i(LoadIconRes(e.Id, e.Size));
    // An icon that fails to load is skipped, which moves the later ones of its list down;
    // DrawStatusOverlay keeps its index within the count.
    if (!i->Empty()) e.List->AddIcon(i.get());
  }
}

// The steps follow their needs: skin files are loaded before the menu bar pictures are taken from
// them, the application icon is copied before UpdateTrayIcon draws on it, and SysLogin exists
// before the tray picture and hint ask it for the login state.
void TDM::DataModuleCreate() {
  if (SkinEngine) {
    SkinEngine->SetSkinPath(WideExtractFileDir(WideParamStr(0)) + u"\\Skin");
    for (const char16_t* f :
         {u"ControlSkin", u"ControlSkin2", u"pictures", u"faces", u"ThumbFrames", u"MenuBar", u"MsnPopup", u"RosterBar"})
      SkinEngine->LoadSkinFile(f);
  }
  FPopup = new TMSNPopUp(this);
  FPopup->SetScrollSpeed(20);
  for (TFont* f : {FPopup->Font(), FPopup->HoverFont(), FPopup->TitleFont()}) {
    f->SetCharset(134);
    f->SetName(u"宋体");
    f->SetSize(9);
  }
  FPopup->HoverFont()->SetColor(clBlue);
  FPopup->HoverFont()->SetStyle(fsUnderline);
  FPopup->Options = msnAllowScroll | msnAllowHyperlink | msnCloseOnClick;
  // The application's icon is the base of every tray picture.
  if (Application) {
    if (Application->Icon()->Empty()) {
      // The program's own icon resource is the fallback when Application has no icon yet.
      if (HICON h = LoadIconImage(u"MAINICON", 32, 32, 0)) Application->Icon()->SetHandle(h);
    }
    // The module keeps its own icon object; the tray pictures are drawn on copies of it.
    FAppIcon->Assign(Application->Icon());
  }
  FFacesLoaded = false;
  // Existing controllers are kept, but DataModuleDestroy deletes them either way, so the module
  // takes them over.
  if (!IdleController) IdleController = new TIdleController;
  if (!SysLogin) SysLogin = new TSysLogin;
  SysLogin->OnStateChange = [this](TObject* S) { SysLoginStateChange(S); };
  if (Application) Application->SetTitle(Caption);
  FillStatusLists();
  if (SkinEngine) {
    TSkinGraphic back, bar;
    if (SkinEngine->GetStateBitmap(u"MenuBar", 0, 0, back) && !back.Empty()) {
      TBitmap b(back.Width(), back.Height());
      BitBlt(b.Canvas()->Handle(), 0, 0, back.Width(), back.Height(), back.DC(), 0, 0, SRCCOPY);
      msMenuStyle->SetMenuBarBackGlyph(&b);
    }
    if (SkinEngine->GetStateBitmap(u"MenuBar", 1, 0, bar) && !bar.Empty()) {
      TBitmap b(bar.Width(), bar.Height());
      BitBlt(b.Canvas()->Handle(), 0, 0, bar.Width(), bar.Height(), bar.DC(), 0, 0, SRCCOPY);
      msMenuStyle->SetMenuBarGlyph(&b);
    }
  }
  msMenuStyle->SetActive(true);
  UpdateTrayIcon();
  UpdateTrayHint();
  TrayIcon->SetBalloonNoSound(true);

  // The chat models reach the tray and the notes through their hook table.
  TChatHooks& h = ChatHooks();
  // The hooks capture nothing and go through DM, so one that is called without a module does
  // nothing.
  h.ShowSenderFaceInTray = [](int32_t Face, bool Online, uint8_t Show) {
    if (DM) DM->ShowSenderFaceInTray(Face, Online, Show);
  };
  h.ShowMessageIconInTray = [] {
    if (DM) DM->ShowMessageIconInTray();
  };
  h.UpdateTrayAnimation = [] {
    if (DM) DM->UpdateTrayAnimation();
  };
  h.ShowPopupForContact = [](const WideString& Title, const WideString& Text, std::function<void()> OnClose,
                             std::function<void()> OnClick, uint32_t TimeoutMs, TJabberItem* Item) {
    if (DM) DM->ShowPopupForContact(Title, Text, std::move(OnClose), std::move(OnClick), TimeoutMs, Item);
  };
  h.ShowUserInfo = [](const WideString& Account) {
    if (DM) DM->ShowUserInfo(nullptr, Account, u"", u"");
  };
  h.BringToFront = [] {
    if (DM) DM->ShowMainWindow();
  };
}

void TDM::DataModuleDestroy() {
  // The hooks go first, so the chat code can no longer call into the module while its parts are
  // deleted.
  TChatHooks& h = ChatHooks();
  h.ShowSenderFaceInTray = nullptr;
  h.ShowMessageIconInTray = nullptr;
  h.UpdateTrayAnimation = nullptr;
  h.ShowPopupForContact = nullptr;
  h.ShowUserInfo = nullptr;
  h.BringToFront = nullptr;
  // Pointers are set to null right after each delete, since other methods and other code test them
  // before use. Deleting null is harmless, so windows that were never opened need no test.
  delete FPopup;
  FPopup = nullptr;
  TrayIcon->SetActive(false);
  delete IdleController;
  IdleController = nullptr;
  delete SysLogin;
  SysLogin = nullptr;
  delete FDebugOut;
  FDebugOut = nullptr;
  delete FAbout;
  FAbout = nullptr;
  delete FConnecting;
  FConnecting = nullptr;
  delete FSavePictureDialog;
  FSavePictureDialog = nullptr;
  delete FOpenPictureDialog;
  FOpenPictureDialog = nullptr;
  // Each global is cleared only if it still points here, so another object registered in the
  // meantime stays in place.
  if (ShellHost == this) ShellHost = nullptr;
  if (AutomationHost == this) AutomationHost = nullptr;
  if (DM == this) DM = nullptr;
}

// Forgets a window or dialog that is being freed by someone else, such as its owner. Without this
// DataModuleDestroy would delete it a second time. A new cached component needs a line here and a
// FreeNotification call where it is made.
void TDM::Notification(TComponent* AComponent, TOperation Operation) {
  TDataModule::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FDebugOut) FDebugOut = nullptr;
  if (AComponent == FAbout) FAbout = nullptr;
  if (AComponent == FConnecting) FConnecting = nullptr;
  if (AComponent == FPopup) FPopup = nullptr;
  if (AComponent == FSavePictureDialog) FSavePictureDialog = nullptr;
  if (AComponent == FOpenPictureDialog) FOpenPictureDialog = nullptr;
}

// ---- the program-wide picture dialogs ---------------------------------------------------------

TSaveDialog* TDM::SavePictureDialog() {
  // Made on first use and then shared, so whatever a caller changes on the dialog is still there
  // for the next one.
  if (!FSavePictureDialog) {
    // The application owns it; the module frees it and hears of it going
    // first.
    FSavePictureDialog = new TSaveDialog(Application);
    FSavePictureDialog->FreeNotification(this);
    FSavePictureDialog->SetTitle(u"保存相册照片");
    // ofNoChangeDir keeps browsing from changing the current directory of the whole process.
    FSavePictureDialog->SetOptions(ofOverwritePrompt | ofHideReadOnly | ofNoChangeDir | ofPathMustExist |
                                   ofEnableSizing);
  }
  return FSavePictureDialog;
}

TOpenDialog* TDM::OpenPictureDialog() {
  if (!FOpenPictureDialog) {
    FOpenPictureDialog = new TOpenPictureDialog(Application);
    FOpenPictureDialog->FreeNotification(this);
    FOpenPictureDialog->SetTitle(u"选择上传照片");
    // Several files can be picked, so callers read the Files list rather than one file name.
    FOpenPictureDialog->SetOptions(ofAllowMultiSelect | ofFileMustExist | ofNoChangeDir);
  }
  return FOpenPictureDialog;
}

// ---- windows ----------------------------------------------------------------------------------

void TDM::ShowMainWindow() {
  TCustomForm* main = Application ? Application->MainForm() : nullptr;
  // The main window is brought up only if the application may show it. The application is restored
  // before the form, and a form that is still minimised is restored before it is shown and put in
  // front.
  if (main && Application->ShowMainForm()) {
    Application->Restore();
    if (main->WindowState() == wsMinimized) ShowWindow(main->Handle(), SW_RESTORE);
    main->Show();
    ForceForegroundWindow(main->Handle());
  }
  // While nobody is logged in, a visible login form ends up in front of the main window.
  if (SysLogin && !SysLogin->IsLoggedIn()) BringLoginFormToFront();
}

void TDM::ShowPasteMainForm() { ShowNotBuiltMessage(u"Stickwise"); }

bool TDM::TrayAvailable() const {
  // The host drops its icons when it goes, so ours is there only while a
  // host shows it.
  fotwin::TTrayIcon shown;
  return TrayIcon->IconAdded() && Application && fotwin::FindTrayIcon(Application->Handle(), TZNTrayIcon::IconId, shown);
}

void TDM::HideFormToTray(TCustomForm* Form) {
  if (!Form) return;
  // Without a tray host the icon cannot bring the window back: it goes to
  // the taskbar instead.
  if (!TrayAvailable()) {
    Form->SetWindowState(wsMinimized);
    return;
  }
  auto* base = dynamic_cast<TBaseForm*>(Form);
  const bool animation = base ? base->ShowAnimation : false;
  // The form's own animation is switched off for the Hide below, so it does not run on top of the
  // one towards the tray; the old setting is put back at the end.
  if (base) base->ShowAnimation = false;
  TRect r;
  bool found = TrayIcon->GetIconRect(r);
  // If the icon's place is unknown, the notification area of the taskbar serves as the target. If
  // that is not found either, the form is hidden without animation.
  if (!found) {
    HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
    HWND notify = tray ? FindWindowExW(tray, nullptr, u"TrayNotifyWnd", nullptr) : nullptr;
    RECT w{};
    if (notify && GetWindowRect(notify, &w)) {
      r = TRect(w);
      // Aims at a spot 32 pixels wide that starts 16 pixels inside the area: a left edge of 1700
      // gives 1716 to 1748.
      r.Left += 16;
      r.Right = r.Left + 32;
      found = true;
    }
  }
  if (found) {
    RECT a = r;
    AnimateFormRect(Form, a, true);
  }
  Form->Hide();
  if (base) base->ShowAnimation = animation;
}

void TDM::ShowChangePassword(const WideString& Account) {
  if (DMWindows().ShowChangePassword) DMWindows().ShowChangePassword(this, Account);
  else ShowNotBuiltMessage(u"修改密码");
}

// Decides whether the account is the user's own: an empty Account means it is, and a non-numeric
// one is ignored. The own account opens the settings; with user 10001 logged in, 10002 brings up
// the message instead. Signature and NickName are not used.
void TDM::ShowUserInfo(TComponent* AOwner, const WideString& Account, const WideString& Signature,
                       const WideString& NickName) {
  (void)Signature, (void)NickName;
  if (!Account.empty() && !IsNumericAccount(Account)) return;
  WideString name = Account.empty() ? (SysLogin ? AnsiToWide(SysLogin->UserId) : WideString()) : ExtractAccountName(Account);
  // In Stickwise mode the own name is left empty, so an account that is given counts as somebody
  // else's.
  WideString own = SysLogin && SysLogin->WorkMode != wmStickwise ? AnsiToWide(SysLogin->UserId) : WideString();
  if (name != own) {
    // The contact card is not part of this build.
    ShowNotBuiltMessage(u"好友资料");
    return;
  }
  if (DMWindows().ShowConfig) DMWindows().ShowConfig(AOwner ? AOwner : Application, 0, 0);
  else ShowNotBuiltMessage(u"参数设置");
}

void TDM::ShowMsgManager(const WideString&) {
  // Without a message store and a roster the command does nothing, not even the message.
  if (!ChatController || !ChatController->GetMsgStore() || !JabberSession || !JabberSession->Roster()) return;
  ShowNotBuiltMessage(u"消息管理器");
}

void TDM::RunNetEaseMove() { ShowNotBuiltMessage(u"从网易相册搬家"); }
void TDM::RunFlickrMove() { ShowNotBuiltMessage(u"从Flickr相册搬家"); }
void TDM::RunYupooMove() { ShowNotBuiltMessage(u"从Yupoo相册搬家"); }

// ---- unread messages and the tray ---------------------------------------------------------------

void TDM::OpenNextMessage(bool Activate) {
  if (SessionExists() && ChatController && ChatController->Queue()->Count() > 0) {
    // Without chat windows the messages stay queued and the alert stays
    // on; the main window comes forward so the user sees the program.
    if (!ChatWindowFactory()) {
      ShowMainWindow();
    } else {
      ChatController->Queue()->ShowPending(TJabberID(), true, Activate);
      // The queue may still hold messages after ShowPending, so the alert is replaced by the
      // normal picture only when the queue is empty.
      if (ChatController->Queue()->Count() == 0) UpdateTrayIcon();
    }
  } else {
    ShowMainWindow();
  }
  // The notes are closed on each path, since the user has reacted to them.
  ClosePopUps();
}

void TDM::UpdateTrayAnimation() {
  // While messages wait the alert stays as the controller set it.
  if (ChatController && ChatController->Queue()->Count() > 0) return;
  UpdateTrayIcon();
}

// Puts the sender's face into slot 1 of ilMsgHint2 and starts the animation over that list, whose
// slot 0 holds the online icon.
void TDM::ShowSenderFaceInTray(int32_t FaceIndex, bool Online, uint8_t Show) {
  TIcon icon;
  GetFaceIcon(&icon, FaceIndex, 16);
  if (!icon.Empty()) {
    // The badge is drawn before the greying, so both turn grey for a sender who is offline.
    DrawStatusOverlay(Show, &icon, true, false, 16);
    if (!Online) GreyIcon(&icon);
  }
  // The first call adds the second picture and later calls replace it, so the list does not grow
  // with each message.
  if (ilMsgHint2->Count() < 2) ilMsgHint2->AddIcon(&icon);
  else ilMsgHint2->ReplaceIcon(1, &icon);
  TrayIcon->SetIcons(ilMsgHint2);
  TrayIcon->SetAnimated(true);
}

void TDM::ShowMessageIconInTray() {
  TrayIcon->SetAnimated(false);
  TIcon icon;
  // Slot 1 is the message icon from FillStatusLists.
  if (ilMsgHint->Count() > 1) ilMsgHint->GetIcon(1, &icon);
  // The image list is detached before the single icon is set, and the animation has been stopped
  // before that; UpdateTrayIcon keeps the same order.
  TrayIcon->SetIcons(nullptr);
  TrayIcon->SetIcon(&icon);
}

void TDM::ShowTrayBalloon(const WideString& Title, const WideString& Text, TNotifyEvent OnClick, uint32_t TimeoutMs,
                          uint8_t IconKind) {
  WideString title = Title;
  // Puts the product caption in front unless the title already starts with it: "Hi" becomes
  // "Snapora2009Hi", while "Snapora2009" stays unchanged.
  if (title.compare(0, std::char_traits<char16_t>::length(Caption), Caption) != 0) title = Caption + title;
  // Set for each balloon, so a click cannot run the action of an earlier one; an empty OnClick
  // clears it.
  TrayIcon->OnBalloonClick = std::move(OnClick);
  TrayIcon->ShowBalloonHint(title, Text, false, TimeoutMs, IconKind);
}

void TDM::StartConnectingAnimation() {
  // The frames are made once and reused until a successful login deletes them in
  // SysLoginStateChange: the offline icon, the application icon with the away badge, and the plain
  // application icon.
  if (!FConnecting) {
    FConnecting = new TImageList(this);
    FConnecting->SetSize(16, 16);
    std::unique_ptr<TIcon> offline(LoadIconRes(icoOffline, 16));
    FConnecting->AddIcon(offline.get());
    TIcon away;
    if (HICON h = CopyIcon(FAppIcon.get(), 16, IconLoadFlags(16))) away.SetHandle(h);
    TIcon plain;
    // The plain copy has to be taken before the badge is drawn into the other icon.
    plain.Assign(&away);
    DrawStatusOverlay(2, &away, true, true, 16);
    FConnecting->AddIcon(&away);
    FConnecting->AddIcon(&plain);
  }
  TrayIcon->SetIcons(FConnecting);
  TrayIcon->SetAnimated(true);
}

// Redraws the resting picture from the application icon and the current status, and ends any
// running animation or message alert. Callers that must not lose the alert check the message queue
// first.
void TDM::UpdateTrayIcon() {
  TIcon icon;
  if (HICON h = CopyIcon(FAppIcon.get(), 16, IconLoadFlags(16))) icon.SetHandle(h);
  DrawTrayStatus(&icon, 16);
  TrayIcon->SetAnimated(false);
  TrayIcon->SetIcons(nullptr);
  TrayIcon->SetIcon(&icon);
}

void TDM::RefreshTrayIcon() {
  if (!TrayIcon->Animated()) TrayIcon->UpdateIcon();
}

void TDM::UpdateTrayHint() {
  // Before the first login there is no account to name.
  const bool named = SysLogin && !SysLogin->UserId.empty();
  // With an account the hint has two lines, the user id above the product caption.
  TrayIcon->SetHint(named ? AnsiToWide(SysLogin->UserId) + u"\r\n" + Caption : WideString(Caption));
}

// ---- pop-up notes -----------------------------------------------------------------------------

TCustomForm* TDM::ShowPopup(const WideString& Title, const WideString& Text, std::function<void()> OnClose,
                            std::function<void()> OnClick, uint32_t TimeoutMs, TIcon* Icon) {
  // One note object serves all calls, so each property is set anew below. The result is null when
  // the module has no note object, and callers have to expect that.
  if (!FPopup) return nullptr;
  // Without a usable icon the picture is cleared, or the one from the previous note would stay.
  if (Icon && !Icon->Empty()) FPopup->IconBitmap()->SetGraphic(Icon);
  else FPopup->IconBitmap()->SetGraphic(nullptr);
  FPopup->Title = Title;
  FPopup->Text = Text;
  // Milliseconds are cut to whole seconds: 5500 becomes 5, and anything under 1000 becomes 0.
  FPopup->TimeOut = static_cast<int>(TimeoutMs / 1000);
  TURLEvent click = nullptr;
  // The wrapper is made only for a real callback, because calling an empty std::function throws.
  // The same handler serves clicks on the note and on its link.
  if (OnClick) click = [OnClick](TObject*, const WideString&) { OnClick(); };
  FPopup->OnClick = click;
  FPopup->OnURLClick = click;
  FPopup->OnCloseClick = OnClose ? TNotifyEvent([OnClose](TObject*) { OnClose(); }) : TNotifyEvent();
  return FPopup->ShowPopUp();
}

void TDM::ClosePopUps() {
  if (FPopup) FPopup->ClosePopUps();
}

TCustomForm* TDM::ShowPopupForContact(const WideString& Title, const WideString& Text, std::function<void()> OnClose,
                                      std::function<void()> OnClick, uint32_t TimeoutMs, TJabberItem* Contact) {
  TIcon icon;
  // The test is needed because GetContactFace takes a null contact to mean the user, and the note
  // would show the user's own face.
  if (Contact) GetContactFace(&icon, 16, true, Contact);
  return ShowPopup(Title, Text, std::move(OnClose), std::move(OnClick), TimeoutMs, &icon);
}

TCustomForm* TDM::ShowPopupForJid(const WideString& Title, const WideString& Text, std::function<void()> OnClose,
                                  std::function<void()> OnClick, uint32_t TimeoutMs, const WideString& Jid) {
  // Shows nothing and returns null when there is no roster or the id is not in it.
  if (!JabberSession || !JabberSession->Roster()) return nullptr;
  TJabberItem* item = JabberSession->Roster()->Groups()->FindItem(TJabberID::FromString(Jid));
  if (!item) return nullptr;
  return ShowPopupForContact(Title, Text, std::move(OnClose), std::move(OnClick), TimeoutMs, item);
}

// ---- faces and status pictures ----------------------------------------------------------------

TImageList* TDM::StatusListFor(int S) const {
  // Picks the list with the next size up, so 20 uses the 32-pixel list; above 100 it returns
  // ilStatus48.
  if (S <= 16) return ilStatus16;
  if (S <= 32) return ilStatus32;
  if (S <= 48) return ilStatus48;
  if (S <= 100) return ilStatus100;
  return ilStatus48;
}

// Chooses the list as StatusListFor does, except that a size above 100 fails. The icon comes at
// the size of the list, so asking for 20 gives 32 pixels. On false the Icon is left untouched.
bool TDM::GetFaceIcon(TIcon* Icon, int Index, int Size) {
  TImageList* l = Size <= 16 ? ilFace16 : Size <= 32 ? ilFace32 : Size <= 48 ? ilFace48 : Size <= 100 ? ilFace100 : nullptr;
  if (!l || !Icon || Index < 0 || Index >= l->Count()) return false;
  l->GetIcon(Index, Icon);
  return true;
}

// A null Contact stands for the logged-in user, whose face and status come from the session.
// Returns false without a session or when the face is not loaded.
bool TDM::GetContactFace(TIcon* Icon, int Size, bool WithStatus, TJabberItem* Contact) {
  if (!JabberSession) return false;
  const int32_t face = Contact ? Contact->FaceID : JabberSession->FaceID();
  const bool online = Contact ? Contact->IsOnline() : JabberSession->IsOnline();
  const uint8_t show = Contact ? Contact->Show : JabberSession->OwnShow();
  if (!GetFaceIcon(Icon, face, Size)) return false;
  if (WithStatus) {
    // Passing Own for the user's face lets the invisible badge appear there and not on contacts.
    // Greying comes after the badge so that it covers both.
    DrawStatusOverlay(show, Icon, false, Contact == nullptr, Size);
    if (!online) GreyIcon(Icon);
  }
  return true;
}

bool TDM::GetFaceByJid(TIcon* Icon, int Size, bool WithStatus, const WideString& Jid) {
  TJabberItem* item = nullptr;
  if (!Jid.empty()) {
    if (!JabberSession || !JabberSession->Roster()) return false;
    item = JabberSession->Roster()->Groups()->FindItem(TJabberID::FromString(Jid));
    // An unknown contact must stop here, because passing null on would draw the user's own face.
    if (!item) return false;
  }
  return GetContactFace(Icon, Size, WithStatus, item);
}

// Fills the face lists from the skin, so the skin files must be loaded first. The flag is set
// before the work, which makes later calls return at once even if some pictures were missing.
void TDM::LoadFaceImages() {
  if (FFacesLoaded || !SkinEngine) return;
  FFacesLoaded = true;
  struct TSet {
    int Size;
    TImageList *Normal, *Dim;
  };
  const TSet sets[] = {{16, ilFace16, ilFace16D}, {32, ilFace32, ilFace32D}, {48, ilFace48, ilFace48D},
                       {100, ilFace100, ilFace100D}};
  for (const TSet& s : sets)
    for (int form = 0; form < 2; ++form)
      for (int n = 0; n <= 8; ++n) {
        // The name is made of size, face number and N or D: face 0 at 16 pixels is "FACE160N", and
        // the dim face 8 at 48 is "FACE488D".
        WideString name = AnsiToWide(Format("FACE%d%d%s", {s.Size, n, form ? "D" : "N"}));
        TSkinItem* item = SkinEngine->FindItem(name);
        TSkinGraphic* g = item ? item->GetGraphic() : nullptr;
        // A missing picture is skipped, so a face number equals its list position only while none
        // before it is missing.
        if (!g || g->Empty()) continue;
        TBitmap b(g->Width(), g->Height());
        BitBlt(b.Canvas()->Handle(), 0, 0, g->Width(), g->Height(), g->DC(), 0, 0, SRCCOPY);
        // The bottom-left pixel is the bitmap's transparent colour.
        TColor key = b.Canvas()->Pixels(0, g->Height() - 1);
        (form ? s.Dim : s.Normal)->AddMasked(&b, key);
      }
}

// Draws the status badge for Show into Icon in place, by way of StatusIndexOf and OverlayIcon.
// Resize only selects the flags with which the icon is copied.
void TDM::DrawStatusOverlay(uint8_t Show, TIcon* Icon, bool Resize, bool Own, int S) {
  TImageList* l = StatusListFor(S);
  int idx = StatusIndexOf(Show, Own);
  const int count = l->Count();
  // Falls back to the last picture of a short list: with two loaded, invisible is drawn with
  // picture 1. An empty list gives -1, which the next test catches.
  if (idx >= count) idx = count - 1;
  if (idx < 0 || idx >= count || !Icon || Icon->Empty()) return;
  TIcon status;
  l->GetIcon(idx, &status);
  OverlayIcon(Icon, &status, S, Resize ? IconLoadFlags(S) : LR_COPYFROMRESOURCE | LR_COLOR);
}

// Three results are possible. With the chat connected and online the icon gets the badge of the
// own status; when logged in without a chat connection it gets the online badge; otherwise the
// offline icon replaces it. A connected session that is not online also ends at the offline icon,
// because the second branch belongs to the outer test.
void TDM::DrawTrayStatus(TIcon* Icon, int S) {
  if (SysLogin && (SysLogin->StageFlags & sfChat) && JabberSession && JabberSession->IsConnected()) {
    if (JabberSession->IsOnline()) {
      if (JabberSession->IsInvisible()) {
        // The invisible badge is loaded at the wanted size straight from the resources instead of
        // the status lists.
        std::unique_ptr<TIcon> over(LoadIconRes(S <= 16 ? icoInvisible16 : S <= 32 ? icoInvisible32 : icoInvisible48, S));
        if (!Icon->Empty() && !over->Empty()) OverlayIcon(Icon, over.get(), S, IconLoadFlags(S));
      } else {
        DrawStatusOverlay(JabberSession->OwnShow(), Icon, true, true, S);
      }
      // Leaves before the offline icon at the end would replace the finished picture.
      return;
    }
  } else if (SysLogin && SysLogin->IsLoggedIn()) {
    DrawStatusOverlay(0, Icon, true, true, S);
    return;
  }
  std::unique_ptr<TIcon> offline(LoadIconRes(icoOffline, S));
  Icon->Assign(offline.get());
}

// ---- session and presence -----------------------------------------------------------------------

void TDM::BindSession() {
  // The handler belongs to one session object, so it has to be set again when there is a new one;
  // EnterMainMode does this.
  if (JabberSession) JabberSession->OnPresenceChanged = [this](TJabberSession*) { SessionPresenceChanged(); };
}

void TDM::SysLoginStateChange(TObject*) {
  DebugOut(u"OnStateChange");
  // This also detaches the connecting frames from the tray icon, so it has to come before
  // FConnecting is deleted below.
  UpdateTrayIcon();
  if (SysLogin && SysLogin->LoginState == lsLoggedIn) {
    UpdateTrayHint();
    delete FConnecting;
    FConnecting = nullptr;
  } else if (DMWindows().UpdateMainStatus) {
    DMWindows().UpdateMainStatus();
  }
}

// Only radio items count, which leaves out the separator and the custom command. The positions
// follow the order of the texts in BuildAwayMenu, and SetAutoAway relies on that.
std::vector<TMenuItem*> TDM::AwayItems() const {
  std::vector<TMenuItem*> items;
  for (int i = 0; i < miStatusLeave->Count(); ++i)
    if (miStatusLeave->Items(i)->RadioItem()) items.push_back(miStatusLeave->Items(i));
  return items;
}

void TDM::ClearAwayChecks() {
  for (TMenuItem* i : AwayItems()) i->SetChecked(false);
}

// Brings menu ticks, tray and main window in line with the session. The ticks are cleared first,
// so a status text that matches no away item leaves none ticked.
void TDM::SessionPresenceChanged() {
  if (FDestroying) return;
  ClearAwayChecks();
  if (JabberSession && JabberSession->IsConnected() && JabberSession->IsOnline()) {
    if (SysLogin) SysLogin->StartAwayTimer();
    for (TMenuItem* i : AwayItems())
      if (WideSameText(i->Caption(), JabberSession->StatusText())) i->SetChecked(true);
  }
  // While messages wait the tray keeps its alert.
  if (!ChatController || ChatController->Queue()->Count() == 0) UpdateTrayIcon();
  if (DMWindows().UpdateMainStatus) DMWindows().UpdateMainStatus();
}

void TDM::SetPresence(uint8_t Type, uint8_t Show, int32_t Priority, const WideString& Text) {
  if (JabberSession) JabberSession->SetPresence(Type, Show, false, Priority, Text);
}

// Rebuilds the submenu from scratch: built-in texts first, then the user's own from the settings,
// then the command for editing them. SetAutoAway uses the index from the settings as a position in
// this order.
void TDM::BuildAwayMenu() {
  miStatusLeave->Clear();
  std::vector<WideString> texts = TFTSysCfg::BuiltInAutoReplies();
  if (SysCfg) {
    std::vector<WideString> own;
    SysCfg->ReadStrings(u"reply\\autoreplytext", own);
    texts.insert(texts.end(), own.begin(), own.end());
  }
  for (const WideString& t : texts) {
    TMenuItem* i = AddItem(miStatusLeave, t, [this](TObject* S) { miStateCusttom6Click(S); });
    // The radio flag is also how AwayItems recognises a text, and the common group keeps the ticks
    // exclusive.
    i->SetRadioItem(true);
    i->SetGroupIndex(1);
  }
  AddItem(miStatusLeave, u"-");
  AddItem(miStatusLeave, u"自定义...", [](TObject*) {
    TCustomForm* main = DMWindows().MainForm ? DMWindows().MainForm() : nullptr;
    if (DMWindows().ShowConfig) DMWindows().ShowConfig(main, 1, 5);
    else ShowNotBuiltMessage(u"参数设置");
  });
}

void TDM::StatusOnlineClick(TObject*) {
  if (!SysLogin) return;
  // When logged in, the new status is sent at once. Otherwise it is stored in the session before
  // the login starts, so that the login has it to work with; the away and invisible commands
  // follow the same pattern.
  if (SysLogin->IsLoggedIn()) {
    SetPresence(1, 0, 1, u"");
    return;
  }
  SysLogin->LoginInvisible = false;
  if (JabberSession) JabberSession->SetOwnShow(0, u"");
  Login(false, false);
}

void TDM::miStateCusttom6Click(TObject* Sender) {
  if (!SysLogin) return;
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (!item) return;
  item->SetChecked(true);
  if (SysLogin->IsLoggedIn()) {
    // The caption of the clicked item is the status text, which is how SessionPresenceChanged
    // later finds the item to tick.
    SetPresence(1, 2, 1, item->Caption());
    return;
  }
  SysLogin->LoginInvisible = false;
  if (JabberSession) JabberSession->SetOwnShow(2, item->Caption());
  Login(false, false);
}

void TDM::StatusHideClick(TObject*) {
  if (!SysLogin) return;
  if (SysLogin->IsLoggedIn()) {
    SetPresence(1, 4, 1, u"");
    return;
  }
  if (JabberSession) JabberSession->SetOwnShow(4, u"");
  Login(false, false);
}

void TDM::StatusOfflineClick(TObject*) {
  if (SysLogin) SysLogin->Logout(false);
}

void TDM::UserInfoClick(TObject*) {
  // The empty account makes ShowUserInfo open the user's own settings.
  if (SysLogin && SysLogin->IsLoggedIn()) ShowUserInfo(nullptr, u"", u"", u"");
}

// Decides at each call whether to go away, go further away or wake up. Screen state and a locked
// workstation count at once; only then is the idle time looked at. With awaytime 5 and xatime 15
// the user goes away after 5 minutes and extended away after 15, and the next call within a minute
// of new input wakes the session if keymouseactive is on.
void TDM::CheckAutoAway() {
  if (!JabberSession || !SysCfg || !IdleController || !SysCfg->ReadBool(u"away\\autoaway") || !JabberSession->IsOnline())
    return;
  const bool wakeOnInput = SysCfg->ReadBool(u"away\\keymouseactive");
  const int state = IdleController->GetDesktopState();
  // The comparison relies on the order of the desktop states: dtsLocked and those after it count
  // as absence.
  if (state >= dtsLocked) {
    DebugOut(AnsiToWide(Format("ScreenState = %u", {state})));
    if (!FAutoAway) SetAutoAway();
    return;
  }
  if (SysLogin && SysLogin->WorkstationLocked) {
    DebugOut(u"WorkStationLocked");
    if (!FAutoAway) SetAutoAway();
    return;
  }
  const DWORD last = IdleController->GetLastInputTick();
  FLastIdleTick = last;
  // A tick of 0 is taken as no known input, so there is nothing to measure from.
  if (last == 0) return;
  const DWORD now = GetTickCount();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives 32
  // milliseconds.
  const DWORD idle = now - last;
  DebugOut(AnsiToWide(Format("Idle sec = %u", {idle / 1000})));
  const uint8_t show = JabberSession->OwnShow();
  // The user is not moved automatically out of away, extended away or invisible.
  const bool canAway = show != 2 && show != 3 && show != 4;
  const int32_t awayTime = SysCfg->ReadInteger(u"away\\awaytime");
  const int32_t xaTime = SysCfg->ReadInteger(u"away\\xatime");
  // Only whole minutes count, so 119999 milliseconds are 1 minute, and 0 means input within the
  // last minute.
  const int64_t idleMin = idle / 60000;
  if (idleMin == 0 && (FAutoAway || FAutoXA)) {
    DebugOut(AnsiToWide(Format("IsAutoWaked=%d", {wakeOnInput ? 1 : 0})));
    if (wakeOnInput) AutoWake();
  } else if (xaTime != 0 && awayTime < xaTime && idleMin >= xaTime && FAutoAway) {
    // Extended away follows only an automatic away, and only if its time is the longer one; an
    // xatime of 0 turns it off.
    DebugOut(AnsiToWide(Format("SetAutoXA, xa=%d", {xaTime})));
    SetAutoXA();
  } else if (awayTime != 0 && idleMin >= awayTime && !FAutoAway && canAway) {
    DebugOut(AnsiToWide(Format("SetAutoAway, away=%d", {awayTime})));
    SetAutoAway();
  }
}

void TDM::SetAutoAway() {
  if (Application) Application->ProcessMessages();
  // Tested after ProcessMessages, because the messages handled there may have ended the session.
  if (!JabberSession) return;
  const uint8_t show = JabberSession->OwnShow();
  // The lock and screen paths of CheckAutoAway come here without looking at the status, so it is
  // tested again. This also keeps an extended away from falling back to away.
  if (show == 2 || show == 3 || show == 4) return;
  FAutoAway = true;
  FAutoXA = false;
  int32_t index = -1;
  WideString text;
  if (SysCfg) SysCfg->GetAutoReplyText(index, text);
  std::vector<TMenuItem*> items = AwayItems();
  // The index from the settings may be -1 or point past the menu, so it is checked before the item
  // is ticked.
  if (index >= 0 && static_cast<size_t>(index) < items.size()) items[static_cast<size_t>(index)]->SetChecked(true);
  SetPresence(1, 2, JabberSession->Priority(), text);
  // A shorter interval than the 3000 set by AutoWake, so the user's return is noticed sooner.
  if (SysLogin) SysLogin->SetAwayTimerInterval(1000);
}

void TDM::SetAutoXA() {
  if (!JabberSession) return;
  // The two flags exclude each other: clearing FAutoAway keeps CheckAutoAway from entering this
  // state again, and FAutoXA still lets it wake the session.
  FAutoAway = false;
  FAutoXA = true;
  int32_t index = -1;
  WideString text;
  if (SysCfg) SysCfg->GetAutoReplyText(index, text);
  SetPresence(1, 3, JabberSession->Priority(), text);
  if (SysLogin) SysLogin->SetAwayTimerInterval(1000);
}

void TDM::AutoWake() {
  // Only an away status is woken; if the user has picked another one since, such as invisible, it
  // stays.
  if (JabberSession && JabberSession->OwnShow() != 2 && JabberSession->OwnShow() != 3) return;
  FAutoAway = false;
  FAutoXA = false;
  ClearAwayChecks();
  SetPresence(1, 0, 1, u"");
  if (SysLogin) SysLogin->SetAwayTimerInterval(3000);
}

// ---- menus ------------------------------------------------------------------------------------

void TDM::pmSysTrayPopup(TObject*) {
  // A pending new login counts as not logged in, so the commands that need an account stay hidden
  // or greyed meanwhile.
  const bool loggedIn = SysLogin && SysLogin->IsLoggedIn() && !SysLogin->ReLogin;
  const bool mainModes = SysLogin && SysLogin->IsMainFormMode() && SessionExists();
  miConfig->SetEnabled(loggedIn);
  miConfig->SetVisible(mainModes);
  miMsgManager->SetVisible(loggedIn && mainModes);
  miNewAlbum->SetVisible(loggedIn && mainModes);
  miAddRoster->SetVisible(loggedIn && mainModes);
  miPicMove->SetVisible(loggedIn);
  // The Stickwise window is not part of this build, so it is never showing.
  miPixPasteFree->SetVisible(loggedIn && mainModes);
  const bool debug = AppConfig.ReadBoolIn(u"Settings", u"DebugOut", false);
  miDebugOut->SetVisible(debug);
  // The separator goes with the debug entry, or two lines would stand next to each other.
  miSep2->SetVisible(debug);
  TCustomForm* main = Application ? Application->MainForm() : nullptr;
  // Offered only while there is a main window that is hidden and that the application may show.
  miShowMainForm->SetEnabled(Application && Application->ShowMainForm() && main && !main->Visible());
}

void TDM::pmTrayMenuPopup(TObject*) {
  const bool c = SysLogin && SysLogin->IsLoggedIn() && !SysLogin->ReLogin && SessionExists();
  miStatusHide->SetEnabled(!(JabberSession && JabberSession->IsInvisible()));
  miStatusOffline->SetEnabled(c);
  const bool fromTray = pmTrayMenu->PopupComponent() == TrayIcon;
  // The personal settings and their separator appear only when something other than the tray icon
  // opened this menu.
  miTraySep1->SetVisible(c && !fromTray);
  miUserInfo2->SetVisible(c && !fromTray);
}

// Works back from what raised the event to the edit: a menu item leads to its menu, and the menu
// to the component it was opened on. The popup event passes the menu itself and enters at the
// second step. Anything else that is not a rich edit gives null.
TRichEdit2* TDM::FindRichEdit(TObject* Sender) {
  TComponent* c = dynamic_cast<TComponent*>(Sender);
  if (auto* item = dynamic_cast<TMenuItem*>(c)) {
    auto* menu = dynamic_cast<TPopupMenu*>(item->GetParentMenu());
    if (!menu) return nullptr;
    c = menu;
  }
  if (auto* menu = dynamic_cast<TPopupMenu*>(c)) c = menu->PopupComponent();
  return dynamic_cast<TRichEdit2*>(c);
}

void TDM::pmRTFPopup(TObject* Sender) {
  TRichEdit2* r = FindRichEdit(Sender);
  if (!r) return;
  miUndo->SetEnabled(RichEditCanUndo(r));
  const bool selected = r->SelLength() > 0;
  miCut->SetEnabled(selected);
  miCopy->SetEnabled(selected);
  // With a window the length is asked for by message, which saves fetching the text; without one
  // the stored text is tested.
  miSelectAll->SetEnabled(r->HandleAllocated() ? r->Perform(WM_GETTEXTLENGTH, 0, 0) > 0 : !r->Text().empty());
}

void TDM::Exit() {
  // Cleared first, so that closing the windows is not followed by another login.
  if (SysLogin) SysLogin->ReLogin = false;
  if (TCustomForm* login = DMWindows().LoginForm ? DMWindows().LoginForm() : nullptr) login->Close();
  // With a main window the rest of the shutdown is left to its closing; the session is ended here
  // only when there is none.
  if (TCustomForm* main = MainWindow()) {
    main->Close();
    return;
  }
  if (SysLogin) {
    SysLogin->Logout(false);
    SysLogin->EndSession(false);
  } else if (Application) {
    Application->Terminate();
  }
}

// ---- tray events ------------------------------------------------------------------------------

void TDM::TrayIconDblClick(TObject*) {
  if (!SysLogin) return;
  // A logged-in user gets the next waiting message; before the login the double click brings the
  // main window and the login form forward.
  if (SysLogin->IsLoggedIn()) {
    if (SessionExists()) OpenNextMessage(true);
    else ShowMainWindow();
    return;
  }
  ShowMainWindow();
  if (LoginFormVisible()) BringLoginFormToFront();
}

void TDM::TrayIconMouseDown(TObject*, TMouseButton, TShiftState, int, int) {
  if (LoginFormVisible()) BringLoginFormToFront();
}

void TDM::TrayIconBalloonHide(TObject*) {
  UpdateTrayHint();
  TrayIcon->HideBalloonHint();
}

// ---- page openers -----------------------------------------------------------------------------

AnsiString TDM::WebPage(const AnsiString& Path) { return HostUrl(ServiceWebHost(), Path); }

// Gives an address or other text from the login reply, and an empty string before there is one.
// OpenPage ignores an empty address, and OpenFeedback replaces it with the configured host.
AnsiString TDM::LoginReplyText(const char16_t* Name) const {
  if (!SysLogin || !SysLogin->LoginReply) return "";
  return WideToAnsi(Trim(SysLogin->LoginReply->GetBasicText(Name)));
}

void TDM::OpenPage(const AnsiString& Url, bool Centred) {
  if (Url.empty()) return;
  // Centred opens a window of 642 by 758; the other pages open maximised without a size.
  if (Centred) OpenURL(Url, false, static_cast<int>(SW_SHOWNORMAL), 642, 758);
  else OpenURL(Url, true, static_cast<int>(SW_SHOWMAXIMIZED), 0, 0);
}

void TDM::OpenHomeSite() { OpenPage(WebPage("/")); }
void TDM::OpenRegisterPage() { OpenPage(WebPage("/my/index.php?module=user&submod=account&method=register")); }
void TDM::OpenRegisterPageWithId() {
  AnsiString id = SysLogin ? SysLogin->GetRegisterId() : AnsiString();
  // The id becomes part of a query string, so it is encoded; otherwise a character such as & would
  // end the parameter early.
  OpenPage(WebPage("/my/index.php?module=user&submod=account&method=register&register_id=" + URLEncode(id)));
}
void TDM::OpenMemberGuide() {
  OpenPage(WebPage("/my/index.php?module=user&submod=user&rt=client&method=member_guide&auth_id=" +
                   URLEncode(SysLogin ? SysLogin->GetAuthId() : AnsiString())));
}
void TDM::OpenUpgradePage() {
  OpenPage(WebPage("/my/index.php?module=user&submod=user&method=upgrade_request&rt=client&auth_id=" +
                   URLEncode(SysLogin ? SysLogin->GetAuthId() : AnsiString())));
}
void TDM::OpenMemberIntro() { OpenPage(WebPage("/pages/index.php?file=member")); }
void TDM::OpenMemberHelp() { OpenPage(WebPage("/pages/index.php?file=help_view&cid=32&id=388")); }
void TDM::OpenStickwiseIntro() {
  OpenPage(HostUrl(AppConfig.ReadStringIn("Server", "StickwiseHost", "stickwise.snapora.com"), "/"));
}
void TDM::OpenFeedback() {
  AnsiString url = LoginReplyText(u"bbs_url");
  if (url.empty()) url = HostUrl(AppConfig.ReadStringIn("Server", "BbsHost", "bbs.snapora.com"), "/");
  OpenPage(url);
}
void TDM::OpenFlashPlusEdit() { OpenPage(LoginReplyText(u"flash_plus_edit")); }
void TDM::OpenBigFaceEdit() { OpenPage(LoginReplyText(u"bigface_edit"), true); }

// ---- IShellHost -------------------------------------------------------------------------------

bool TDM::LoginFormVisible() {
  TCustomForm* f = DMWindows().LoginForm ? DMWindows().LoginForm() : nullptr;
  return f && f->Visible();
}

void TDM::BringLoginFormToFront() {
  TCustomForm* f = DMWindows().LoginForm ? DMWindows().LoginForm() : nullptr;
  // A hidden login form is left alone here, unlike in BringLoginFormForward.
  if (!f || !f->Visible()) return;
  f->BringToFront();
  ForceForegroundWindow(f->Handle());
}

void TDM::ShowMessageBox(const WideString& Text, uint8_t Kind) {
  ShowFormMsgBox(WideToAnsi(Text), Kind == mkInformation ? MB_ICONINFORMATION : MB_ICONWARNING);
}

bool TDM::Confirm(const WideString& Text) {
  return ShowFormMsgBox(WideToAnsi(Text), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool TDM::ShowUpdateNotice(const WideString& Version, uint8_t Mode, const WideString& WhatsNew) {
  // The leading :: calls the global function; without it the method would call itself without end.
  return ::ShowUpdateNotice(Version, Mode, WhatsNew);
}

void TDM::Login(bool ShowUI, bool ByAuto) {
  if (FotarinApp) FotarinApp->Login(ShowUI, ByAuto);
}

void TDM::UpdateMainLayout() {
  if (DMWindows().UpdateMainLayout) DMWindows().UpdateMainLayout();
}

void TDM::SetMainEdgeAutoHide(bool On) {
  if (DMWindows().SetMainEdgeAutoHide) DMWindows().SetMainEdgeAutoHide(On);
}

// ---- IAutomationHost --------------------------------------------------------------------------

TCustomForm* TDM::MainWindow() { return DMWindows().MainForm ? DMWindows().MainForm() : nullptr; }
// After SysLogin is gone these getters answer as if nobody were logged in, and the setters below
// do nothing.
bool TDM::IsSessionReady() { return SysLogin && SysLogin->IsSessionReady(); }
bool TDM::IsLoggedIn() { return SysLogin && SysLogin->IsLoggedIn(); }
bool TDM::HasCredentials() { return SysLogin && SysLogin->HasCredentials(); }
bool TDM::AutoLoginSetting() { return SysLogin && SysLogin->AutoLogin; }
int TDM::LoginStyleSetting() { return AppConfig.ReadIntegerIn(u"Login", u"LoginStyle", -1); }
void TDM::SetReLogin(bool Value) {
  if (SysLogin) SysLogin->ReLogin = Value;
}
void TDM::StartLogin() {
  if (SysLogin) SysLogin->StartLogin();
}
int TDM::WaitLogin() { return SysLogin ? SysLogin->WaitLogin() : 2; }
int TDM::LoginState() { return SysLogin ? SysLogin->LoginState : int(lsIdle); }
int TDM::WorkMode() { return SysLogin ? SysLogin->WorkMode : int(wmStandard); }
void TDM::SetWorkMode(int Mode) {
  if (SysLogin) SysLogin->SetWorkMode(static_cast<uint8_t>(Mode));
}
void TDM::AfterLogin() {
  if (SysLogin) SysLogin->AfterLogin();
}
void TDM::Logout(bool Fatal) {
  if (SysLogin) SysLogin->Logout(Fatal);
}
void TDM::EndSession(bool ReLogin) {
  if (SysLogin) SysLogin->EndSession(ReLogin);
}
bool TDM::StickwiseRequested() {
  // Starts at 1 because parameter 0 is the program itself. Leading dashes and slashes are dropped
  // and case is ignored, so "-PastePix" and "/pastepix" both match.
  for (int i = 1; i <= WideParamCount(); ++i) {
    WideString p = WideParamStr(i);
    while (!p.empty() && (p[0] == u'-' || p[0] == u'/')) p.erase(0, 1);
    if (WideSameText(p, u"PastePix")) return true;
  }
  return false;
}
// Returns whether a login form exists, and brings it forward without asking if it is visible.
bool TDM::BringLoginFormForward() {
  TCustomForm* f = DMWindows().LoginForm ? DMWindows().LoginForm() : nullptr;
  if (!f) return false;
  f->BringToFront();
  ForceForegroundWindow(f->Handle());
  return true;
}
bool TDM::ShowLoginForm(int Style, bool Stickwise) {
  if (!DMWindows().ExecuteLogin) {
    ShowNotBuiltMessage(u"登录");
    return false;
  }
  return DMWindows().ExecuteLogin(Style, Stickwise);
}
void TDM::FreeLoginForm() {
  if (TCustomForm* f = DMWindows().LoginForm ? DMWindows().LoginForm() : nullptr) delete f;
}
// Frees the windows before the module, since their code may still use it. The main window is
// closed first if it is visible, so its close handling runs before the delete.
void TDM::FreeWindowsAndDataModule() {
  FreeLoginForm();
  if (TCustomForm* main = MainWindow()) {
    if (main->Visible()) main->Close();
    // Application must not keep a pointer to the form that is deleted on the next line.
    if (Application && Application->MainForm() == main) Application->SetMainForm(nullptr);
    delete main;
  }
  // The object is gone after this, so no member may be used and the caller must not delete it
  // again. It has to have been made with new.
  delete this;
}
void TDM::EnterStickwise() {
  // The Stickwise window is not part of this build: the standard mode
  // stands in for it.
  ShowNotBuiltMessage(u"Stickwise");
  SetWorkMode(wmStandard);
  EnterMainMode();
}
// The session handler and the faces are set up before a main window is shown or made, so it finds
// both ready.
void TDM::EnterMainMode() {
  BindSession();
  LoadFaceImages();
  TCustomForm* main = MainWindow();
  // Another form may hold the place of the application's main form; it gives it up here.
  if (Application && Application->MainForm() && Application->MainForm() != main) Application->SetMainForm(nullptr);
  if (main) {
    if (JabberSession) {
      // The main window already exists, so the status stored in the session, which the menu may
      // have set before the login, is sent now.
      JabberSession->SetPresence(1, JabberSession->OwnShow(), false, JabberSession->Priority(),
                                 JabberSession->StatusText());
      JabberSession->FirePresenceSignal(u"/presence/online", nullptr, nullptr);
    }
  } else if (DMWindows().CreateMainForm) {
    DMWindows().CreateMainForm();
  }
}
bool TDM::HasTransferController() { return TransPixController != nullptr; }
bool TDM::IsPictureFile(const WideString& Path) {
  WideString ext = WideExtractFileExt(Path);
  // FindGraphicClass takes the extension without its dot, so ".jpg" is looked up as "jpg". A name
  // without an extension is not a picture.
  return !ext.empty() && TPicture::FindGraphicClass(ext.substr(1)) != nullptr;
}
void TDM::UploadFiles(int, const std::vector<WideString>&) { ShowNotBuiltMessage(u"上传"); }
int TDM::PictureAlbumCount() { return AlbumController ? AlbumController->GetPictureAlbumCount() : 0; }
void TDM::OpenNewAlbumDialog() { ShowNotBuiltMessage(u"添加相册"); }
bool TDM::SelectTargetAlbum(int, WideString&, WideString&, int&) {
  ShowNotBuiltMessage(u"选择相册");
  return false;
}
void TDM::UploadFromUrlCache(const WideString&, const WideString&, int, const WideString&) {
  ShowNotBuiltMessage(u"上传");
}
IDispatch* TDM::PlugIns() { return DMWindows().PlugIns ? DMWindows().PlugIns() : nullptr; }
