// The file and font dialogs as forms of the component classes.
#include "platform/vcl/CommDlg.h"

#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>

#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/WinFiles.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/Themes.h"
#include "platform/win/controls/ComboBox.h"
#include "platform/win/shell/ShlObj.h"

namespace {

// What CommDlgExtendedError answers, kept per thread. Each dialog call sets it to 0 at its start,
// so after a FALSE result 0 means that the user cancelled and any other value names the failure.
thread_local DWORD gLastError = 0;

// ---- small controls of the dialogs ----------------------------------------------------------

// A push button (Default takes Enter, Cancel takes Escape) or a check box.
class TDlgButton : public TCustomControl {
public:
  // Check chooses between the check box and the push button. As in VCL, a control without
  // csDoubleClicks takes a quick second press as one more click, so fast clicks on a check box
  // each toggle it.
  TDlgButton(TComponent* AOwner, bool Check) : TCustomControl(AOwner), FCheck(Check) {
    SetTabStop(true);
    FControlStyle &= ~csDoubleClicks;
  }
  bool Default = false, Cancel = false;
  bool Checked = false;
  TModalResult ModalResult = mrNone;

  // Checked flips before the inherited Click runs OnClick, so a handler that redraws the font
  // sample already sees the new state. ModalResult is handed to the form last, after the handler
  // has done its work; mrNone leaves the form open.
  void Click() override {
    if (FCheck) {
      Checked = !Checked;
      Invalidate();
    }
    TCustomControl::Click();
    if (ModalResult != mrNone)
      if (TCustomForm* f = ParentForm()) f->SetModalResult(ModalResult);
  }

protected:
  void Paint() override {
    TCanvas* c = Canvas();
    const TRect r = ClientRect();
    HDC dc = c->Handle();
    c->Brush()->SetColor(FColor);
    c->FillRect(r);
    RECT box = r;
    if (FCheck) {
      // The box is 13 pixels square and centred in the height: in a control 20 high, y is (20 -
      // 13) / 2 = 3 and the box runs from 3 to 16.
      const int s = 13, y = (r.Height() - s) / 2;
      box = RECT{0, y, s, y + s};
    }
    TThemeServices& t = ThemeServices();
    if (t.ThemesEnabled()) {
      // The order of the tests ranks the looks of a push button: disabled wins over pressed, and
      // pressed over default.
      TThemedButton b = FCheck ? (Checked ? tbCheckBoxCheckedNormal : tbCheckBoxUncheckedNormal)
                        : !FEnabled ? tbPushButtonDisabled
                        : FDown     ? tbPushButtonPressed
                        : Default   ? tbPushButtonDefaulted
                                    : tbPushButtonNormal;
      t.DrawElement(dc, t.GetElementDetails(b), box);
    } else {
      UINT state = FCheck ? UINT(DFCS_BUTTONCHECK) | (Checked ? UINT(DFCS_CHECKED) : 0u)
                          : UINT(DFCS_BUTTONPUSH) | (FDown ? UINT(DFCS_PUSHED) : 0u);
      if (!FEnabled) state |= DFCS_INACTIVE;
      DrawFrameControl(dc, &box, DFC_BUTTON, state);
    }
    c->Brush()->SetStyle(bsClear);
    c->Font()->Assign(Font());
    RECT text = r;
    UINT flags = DT_SINGLELINE | DT_VCENTER;
    if (FCheck) {
      text.left = box.right + 4;
    } else {
      flags |= DT_CENTER;
    }
    const WideString caption = FText;
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, flags);
    if (Focused() && !FCheck) {
      RECT f = r;
      InflateRect(&f, -4, -4);
      DrawFocusRect(dc, &f);
    }
  }
  // FDown only serves the drawing. The mouse and focus messages still go on to the inherited
  // WndProc, while a key that has caused a click returns here and goes no further.
  void WndProc(TMessage& Message) override {
    switch (Message.Msg) {
      case WM_LBUTTONDOWN:
        FDown = true;
        Invalidate();
        break;
      case WM_LBUTTONUP:
        FDown = false;
        Invalidate();
        break;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        Invalidate();
        break;
      case WM_KEYDOWN:
        if (Message.WParam == VK_SPACE) {
          Click();
          return;
        }
        break;
      case WM_GETDLGCODE:
        Message.Result = DLGC_BUTTON;
        return;
      case CM_DIALOGKEY:
        // Result 1 tells the sender that the key was taken. Only an enabled, visible button
        // answers, and whether it has the focus plays no part.
        if (((Message.WParam == VK_RETURN && Default) || (Message.WParam == VK_ESCAPE && Cancel)) && FEnabled &&
            FVisible) {
          Click();
          Message.Result = 1;
          return;
        }
        break;
      case CM_DIALOGCHAR:
        if (IsAccel(static_cast<WideChar>(Message.WParam), FText) && FEnabled && FVisible) {
          Click();
          Message.Result = 1;
          return;
        }
        break;
      case CM_TEXTCHANGED:
      case CM_ENABLEDCHANGED:
        Invalidate();
        break;
      default:
        break;
    }
    TCustomControl::WndProc(Message);
  }

private:
  bool FCheck;
  bool FDown = false;
};

// A drop-down list over the system's combo box.
class TDlgCombo : public TWinControl {
public:
  // The lines and the chosen index are kept in the object as well as in the window, so they can be
  // set before the window exists and are put back when it is made again.
  explicit TDlgCombo(TComponent* AOwner) : TWinControl(AOwner) {
    SetTabStop(true);
    SetBounds(0, 0, 145, 24);
  }
  void Add(const WideString& S) {
    FItems.push_back(S);
    if (FHandle) SendMessageW(FHandle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(S.c_str()));
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  const WideString& Item(int I) const { return FItems[static_cast<size_t>(I)]; }
  // The window knows best while it exists; without it the kept index answers. Both use -1 for no
  // choice, since CB_ERR is -1.
  int ItemIndex() { return FHandle ? static_cast<int>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0)) : FIndex; }
  void SetItemIndex(int Value) {
    FIndex = Value;
    if (FHandle) SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(Value), 0);
  }
  TNotifyEvent OnChange;

protected:
  void CreateParams(TCreateParams& Params) override {
    TWinControl::CreateParams(Params);
    CreateSubClass(Params, u"COMBOBOX");
    Params.Style |= CBS_DROPDOWNLIST;
  }
  void CreateWnd() override {
    TWinControl::CreateWnd();
    SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont->Handle()), 0);
    for (auto& s : FItems) SendMessageW(FHandle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    // An FIndex of -1 leaves the combo without a selection.
    SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(FIndex), 0);
  }
  void DestroyWnd() override {
    // Must come before the inherited call: afterwards there is no window left to ask for the
    // selection.
    FIndex = ItemIndex();
    TWinControl::DestroyWnd();
  }
  void WndProc(TMessage& Message) override {
    // The combo's notification to its parent, sent back to the control. The system sends
    // CBN_SELCHANGE for a choice of the user and not for CB_SETCURSEL, so SetItemIndex does not
    // run OnChange.
    if (Message.Msg == CN_COMMAND && HIWORD(Message.WParam) == CBN_SELCHANGE) {
      FIndex = ItemIndex();
      if (OnChange) OnChange(this);
      return;
    }
    TWinControl::WndProc(Message);
  }

private:
  std::vector<WideString> FItems;
  int FIndex = -1;
};

// A control that paints through a handler.
class TDlgPaintBox : public TCustomControl {
public:
  using TCustomControl::TCustomControl;
};

// The label is owned by its parent and needs no delete by the caller. Focus, when given, is the
// control that the label's accelerator key leads to.
TLabel* NewLabel(TWinControl* Parent, const WideString& Text, int X, int Y, TWinControl* Focus = nullptr) {
  auto* l = new TLabel(Parent);
  l->SetParent(Parent);
  l->SetCaption(Text);
  l->SetLeft(X);
  l->SetTop(Y);
  if (Focus) l->SetFocusControl(Focus);
  return l;
}

// With the default Result of mrNone a click does not close the form, and OnClick decides what
// happens. The Cancel buttons pass mrCancel and need no handler.
TDlgButton* NewButton(TWinControl* Parent, const WideString& Text, const TRect& R, TModalResult Result = mrNone) {
  auto* b = new TDlgButton(Parent, false);
  b->SetParent(Parent);
  b->SetCaption(Text);
  b->SetBoundsRect(R);
  b->ModalResult = Result;
  return b;
}

std::string SysPath(const WideString& Path) { return WideToUtf8(Path); }

// stat follows links, so a link to a folder counts as a folder. An empty path, a missing one and
// one that cannot be examined all answer false.
bool IsDir(const WideString& Path) {
  struct stat st;
  return !Path.empty() && ::stat(SysPath(Path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool Exists(const WideString& Path) {
  struct stat st;
  return !Path.empty() && ::stat(SysPath(Path).c_str(), &st) == 0;
}

// Adds a separator only where one is needed: "/" and "a" give "/a", "/home" and "a" give
// "/home/a". An empty Dir gives Name alone.
WideString JoinPath(const WideString& Dir, const WideString& Name) {
  if (Dir.empty() || Dir.back() == u'/') return Dir + Name;
  return Dir + u"/" + Name;
}
// "/a/b" gives "/a", "/a" gives "/", and a name without a separator gives an empty string. The
// root answers itself, so going up from there stays there.
WideString ParentOf(const WideString& Path) {
  size_t s = Path.find_last_of(u"/\\");
  if (s == WideString::npos) return WideString();
  if (s == 0) return u"/";
  return Path.substr(0, s);
}
WideString NameOf(const WideString& Path) {
  size_t s = Path.find_last_of(u"/\\");
  return s == WideString::npos ? Path : Path.substr(s + 1);
}
// Either separator, "." and ".." resolved; relative names from Base.
WideString Resolve(const WideString& Base, WideString Path) {
  // Works on the text alone and follows no links. From base "/home/u", "..\a/./b" becomes
  // "/home/u/../a/./b" and ends as "/home/a/b". A ".." at the root has nothing to remove and is
  // dropped, and so are doubled and trailing separators.
  std::replace(Path.begin(), Path.end(), u'\\', u'/');
  if (Path.empty() || Path[0] != u'/') Path = JoinPath(Base, Path);
  std::vector<WideString> parts;
  size_t i = 0;
  // The test is <= so that the part after the last separator is read even when it is empty; j is
  // then the size, and i passes it and ends the loop.
  while (i <= Path.size()) {
    size_t j = Path.find(u'/', i);
    if (j == WideString::npos) j = Path.size();
    WideString p = Path.substr(i, j - i);
    if (p == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != u".") {
      parts.push_back(p);
    }
    i = j + 1;
  }
  WideString out;
  for (auto& p : parts) out += u"/" + p;
  return out.empty() ? WideString(u"/") : out;
}

// The offset of the first character after the last dot: 2 for "a.txt". It is -1 for "a", for "a."
// and when the last dot belongs to a folder, as in "x.d/a". For ".rc" it is 1, so a leading dot
// counts too.
int ExtensionOffset(const WideString& Name) {
  size_t dot = Name.rfind(u'.');
  size_t slash = Name.find_last_of(u"/\\");
  if (dot == WideString::npos || (slash != WideString::npos && dot < slash) || dot + 1 == Name.size()) return -1;
  return static_cast<int>(dot + 1);
}

bool WildMatch(const char16_t* P, const char16_t* S) {
  // Iterative glob: "*" any run, "?" one character, the rest without case.
  const char16_t *star = nullptr, *resume = nullptr;
  while (*S) {
    if (*P == u'?' || (*P && *P != u'*' && WideUpperCase(WideString(1, *P)) == WideUpperCase(WideString(1, *S)))) {
      ++P;
      ++S;
    } else if (*P == u'*') {
      // Remembers the star and where its run began, at first an empty run. When a later character
      // fails, the run takes one more character and the rest of the pattern is tried again. With
      // "*.c" on "a.b.c" the first dot fits but "b" is not "c", so the run grows until it is
      // "a.b". Going back to the latest star is enough.
      star = P++;
      resume = S;
    } else if (star) {
      P = star + 1;
      S = ++resume;
    } else {
      return false;
    }
  }
  while (*P == u'*') ++P;
  // The name is used up; it matches only if nothing but stars was left of the pattern.
  return *P == 0;
}

struct TFilter {
  WideString Description, Patterns;
};
// Reads pairs of zero-ended strings, a description and its patterns, up to an empty string. A last
// description without patterns is dropped, and a null List gives no filters.
std::vector<TFilter> ParseFilter(const WideChar* List) {
  std::vector<TFilter> out;
  if (!List) return out;
  const WideChar* p = List;
  while (*p) {
    WideString d(p);
    p += d.size() + 1;
    if (!*p) break;
    WideString pat(p);
    p += pat.size() + 1;
    out.push_back({d, pat});
  }
  return out;
}

// The path is only there to make the call; what counts is the returned handle. It is the system's
// shared image list, so callers must not destroy it.
HIMAGELIST SmallIcons() {
  SHFILEINFOW info;
  return reinterpret_cast<HIMAGELIST>(
      SHGetFileInfoW(u"/", 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
}
int IconOf(const WideString& Path, bool Folder) {
  SHFILEINFOW info;
  // With SHGFI_USEFILEATTRIBUTES the icon is chosen from the name and the given attributes,
  // without the file being read. A failed lookup gives index 0.
  if (!SHGetFileInfoW(Path.c_str(), Folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                      SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES))
    return 0;
  return info.iIcon;
}

// Runs Body unless it runs already: a key that comes while its question is
// up does not ask again.
template <class F>
void NotAgain(bool& Busy, F&& Body) {
  if (Busy) return;
  Busy = true;
  try {
    Body();
  } catch (...) {
    // Without this reset one exception would leave the flag set, and the button would do nothing
    // for the rest of the dialog's life.
    Busy = false;
    throw;
  }
  Busy = false;
}

int Ask(HWND Owner, const WideString& Text, const WideString& Caption, UINT Flags) {
  return MessageBoxW(Owner, Text.c_str(), Caption.c_str(), Flags);
}

// ---- the file dialog --------------------------------------------------------------------------

enum class TFileKind { Open, Save, Picture };

class TFileDialogForm : public TForm {
public:
  // Ofn must outlive the form, which keeps the pointer and reads its flags again while it runs.
  // The constructor builds the controls, then the filters and places, and navigates last, because
  // Fill needs the list and the chosen filter.
  TFileDialogForm(OPENFILENAMEW* Ofn, TFileKind Kind) : TForm(nullptr), FOfn(Ofn), FKind(Kind) {
    BeginLoading();
    const bool save = Kind == TFileKind::Save;
    const bool picture = Kind == TFileKind::Picture;
    // A save dialog ignores the multiple-selection flag: it delivers one path, and the overwrite
    // question looks at the first path alone.
    FMulti = (Ofn->Flags & OFN_ALLOWMULTISELECT) && !save;
    SetCaption(Ofn->lpstrTitle && *Ofn->lpstrTitle ? WideString(Ofn->lpstrTitle)
                                                     : WideString(save ? u"另存为" : u"打开"));
    SetBorderStyle((Ofn->Flags & OFN_ENABLESIZING) ? bsSizeable : bsDialog);
    SetBorderIcons(biSystemMenu);
    SetPosition(Ofn->hwndOwner ? poOwnerFormCenter : poScreenCenter);
    // The preview adds its width to the form instead of taking it from the list: the list is 600 -
    // 138 = 462 wide without it and 780 - 138 - 180 = 462 with it.
    const int previewW = picture ? 180 : 0;
    const int w = 600 + previewW, h = 400;
    SetClientSize(w, h);
    SetConstraints(TSizeConstraints{400 + previewW, 300, 0, 0});
    // The lists keep their lines in their windows.
    HandleNeeded();

    edFolder = new TEdit(this);
    edFolder->SetParent(this);
    edFolder->SetBounds(100, 10, w - 100 - 90, 22);
    edFolder->SetAnchors(akLeft | akTop | akRight);
    NewLabel(this, save ? u"保存在(&I)：" : u"查找范围(&I)：", 10, 14, edFolder);
    btnUp = NewButton(this, u"上一级", Bounds(w - 82, 9, 72, 24));
    btnUp->SetAnchors(akTop | akRight);
    btnUp->OnClick = [this](TObject*) { Navigate(ParentOf(FDir)); };

    lstPlaces = new TListBox(this);
    lstPlaces->SetParent(this);
    lstPlaces->SetBounds(10, 42, 110, h - 42 - 80);
    lstPlaces->SetAnchors(akLeft | akTop | akBottom);
    // Line i of the list belongs to FPlaces[i]; AddPlaces fills the two together.
    lstPlaces->OnClick = [this](TObject*) {
      int i = lstPlaces->ItemIndex();
      if (i >= 0 && i < static_cast<int>(FPlaces.size())) Navigate(FPlaces[static_cast<size_t>(i)]);
    };

    lstFiles = new TListBox(this);
    lstFiles->SetParent(this);
    lstFiles->SetStyle(lbOwnerDrawFixed);
    lstFiles->SetItemHeight(18);
    lstFiles->SetMultiSelect(FMulti);
    lstFiles->SetBounds(128, 42, w - 128 - 10 - previewW, h - 42 - 80);
    lstFiles->SetAnchors(akLeft | akTop | akRight | akBottom);
    lstFiles->OnDrawItem = [this](TWinControl*, int Index, const TRect& R, TOwnerDrawState State) {
      DrawEntry(Index, R, State);
    };
    lstFiles->OnClick = [this](TObject*) { SelectionChanged(); };
    lstFiles->OnDblClick = [this](TObject*) { Activate(); };
    lstFiles->OnKeyDown = [this](TObject*, WORD& Key, TShiftState) {
      if (Key == VK_BACK) {
        Navigate(ParentOf(FDir));
        // Marks the key as used up.
        Key = 0;
      }
    };

    if (picture) {
      pbPreview = new TDlgPaintBox(this);
      pbPreview->SetParent(this);
      pbPreview->SetBounds(w - previewW, 42, previewW - 10, previewW - 10);
      pbPreview->SetAnchors(akTop | akRight);
      pbPreview->OnPaint = [this](TObject*) { PaintPreview(); };
      lbPreview = NewLabel(this, u"", w - previewW, 42 + previewW);
      lbPreview->SetAnchors(akTop | akRight);
    }

    edName = new TEdit(this);
    edName->SetParent(this);
    edName->SetBounds(100, h - 68, w - 100 - 100, 22);
    edName->SetAnchors(akLeft | akRight | akBottom);
    NewLabel(this, u"文件名(&N)：", 10, h - 64, edName)->SetAnchors(akLeft | akBottom);
    cbType = new TDlgCombo(this);
    cbType->SetParent(this);
    cbType->SetBounds(100, h - 36, w - 100 - 100, 24);
    cbType->SetAnchors(akLeft | akRight | akBottom);
    NewLabel(this, save ? u"保存类型(&T)：" : u"文件类型(&T)：", 10, h - 32, cbType)->SetAnchors(akLeft | akBottom);
    cbType->OnChange = [this](TObject*) {
      // A typed pattern outranks the combo in CurrentPatterns, so it must go before the newly
      // chosen type can take effect.
      FTypedPattern.clear();
      Fill();
    };
    btnOk = NewButton(this, save ? u"保存(&S)" : u"打开(&O)", Bounds(w - 90, h - 69, 80, 24));
    btnOk->SetAnchors(akRight | akBottom);
    btnOk->Default = true;
    // No modal result is given to this button: DoAccept closes the form itself once the names have
    // passed its checks.
    btnOk->OnClick = [this](TObject*) { Accept(); };
    btnCancel = NewButton(this, u"取消", Bounds(w - 90, h - 37, 80, 24), mrCancel);
    btnCancel->SetAnchors(akRight | akBottom);
    btnCancel->Cancel = true;

    FFilters = ParseFilter(Ofn->lpstrFilter);
    for (auto& f : FFilters) cbType->Add(f.Description);
    int index = static_cast<int>(Ofn->nFilterIndex);
    if (index < 1 || index > static_cast<int>(FFilters.size())) index = 1;
    if (!FFilters.empty()) cbType->SetItemIndex(index - 1);

    AddPlaces();
    // The folder to start in: the one of the proposed name, the initial
    // folder, else the current one.
    WideString proposed = Ofn->lpstrFile ? WideString(Ofn->lpstrFile) : WideString();
    WideChar cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    WideString start = Ofn->lpstrInitialDir && *Ofn->lpstrInitialDir ? WideString(Ofn->lpstrInitialDir) : cwd;
    if (!proposed.empty()) {
      // A proposed folder is opened and the name left empty. A proposed "/tmp/a.txt" opens "/tmp"
      // and leaves "a.txt" in the edit, if that folder exists. A bare name keeps the initial
      // folder, and a path whose folder is missing stays in the edit as it was given.
      WideString full = Resolve(start, proposed);
      if (IsDir(full)) {
        start = full;
        proposed.clear();
      } else if (proposed.find_first_of(u"/\\") != WideString::npos && IsDir(ParentOf(full))) {
        start = ParentOf(full);
        proposed = NameOf(full);
      }
    }
    if (!IsDir(start)) start = cwd;
    // Makes a relative start folder absolute; ParentOf and the folder edit work with FDir as a
    // full path from here on.
    Navigate(Resolve(cwd, start));
    edName->SetText(proposed);
    OnShow = [this](TObject*) { SetActiveControl(edName); };
    Loaded();
  }

  // The chosen paths after OK.
  std::vector<WideString> Chosen;
  // Counts from 1 as nFilterIndex does; 0 means that no filter was selected.
  int ChosenFilter = 0;

private:
  struct TEntry {
    WideString Name;
    bool Folder;
    int Icon;
  };

  // Adds the user folders that exist and then the root, each to FPlaces and to the list in the
  // same step, so that their indexes agree.
  void AddPlaces() {
    struct {
      int Csidl;
      const char16_t* Name;
    } const places[] = {{CSIDL_PROFILE, u"主文件夹"}, {CSIDL_DESKTOPDIRECTORY, u"桌面"}, {CSIDL_PERSONAL, u"文档"},
                        {CSIDL_MYPICTURES, u"图片"},  {CSIDL_MYMUSIC, u"音乐"},          {CSIDL_MYVIDEO, u"视频"}};
    std::set<WideString> seen;
    for (auto& p : places) {
      WideChar path[MAX_PATH + 1] = {};
      if (FAILED(SHGetFolderPathW(nullptr, p.Csidl, nullptr, 0, path)) || !IsDir(path)) continue;
      // An XDG folder that is the home folder itself is not listed twice.
      if (!seen.insert(path).second) continue;
      FPlaces.push_back(path);
      lstPlaces->Items()->Add(p.Name);
    }
    FPlaces.push_back(u"/");
    lstPlaces->Items()->Add(u"文件系统");
  }

  WideString CurrentPatterns() {
    if (!FTypedPattern.empty()) return FTypedPattern;
    int i = cbType->ItemIndex();
    if (i < 0 || i >= static_cast<int>(FFilters.size())) return u"*";
    return FFilters[static_cast<size_t>(i)].Patterns;
  }

  // The folder is opened once as a trial before FDir changes. A folder that exists but cannot be
  // read gives a message, and the dialog stays where it was; an empty or missing path is ignored
  // without one.
  void Navigate(const WideString& Dir) {
    if (Dir.empty() || !IsDir(Dir)) return;
    DIR* d = ::opendir(SysPath(Dir).c_str());
    if (!d) {
      Ask(FHandle, Format(u"不能打开文件夹 %s。\n拒绝访问。", {Dir}), Caption(), MB_OK | MB_ICONERROR);
      return;
    }
    ::closedir(d);
    FDir = Dir;
    edFolder->SetText(FDir);
    Fill();
  }

  // Reads FDir again and rebuilds FEntries and the list's lines. The patterns apply to files only,
  // so folders can still be entered under any filter. If the folder cannot be opened any more, the
  // list ends up empty.
  void Fill() {
    const bool hidden = FOfn->Flags & OFN_FORCESHOWHIDDEN;
    const WideString patterns = CurrentPatterns();
    std::vector<TEntry> folders, files;
    if (DIR* d = ::opendir(SysPath(FDir).c_str())) {
      while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || (n[0] == '.' && !hidden)) continue;
        WideString name = Utf8ToWide(n);
        const WideString full = JoinPath(FDir, name);
        bool dir = e->d_type == DT_DIR;
        // readdir gives the type of a link as a link, and some file systems give none at all. Only
        // these entries cost a further stat, which also makes a link to a folder act as a folder.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) dir = IsDir(full);
        if (dir) folders.push_back({name, true, 0});
        else if (fotdlg::MatchesPatterns(name, patterns)) files.push_back({name, false, 0});
      }
      ::closedir(d);
    }
    auto byName = [](const TEntry& A, const TEntry& B) {
      int c = WideCompareText(A.Name, B.Name);
      // Names that are equal without case are ordered by their exact characters, so "a" and "A"
      // have a fixed order instead of an arbitrary one.
      return c != 0 ? c < 0 : A.Name < B.Name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Folders come first. Line i of the list must be FEntries[i], because drawing and selection
    // use the list's index here; anything that sorts the one has to sort the other.
    FEntries = std::move(folders);
    FEntries.insert(FEntries.end(), files.begin(), files.end());
    for (auto& e : FEntries) e.Icon = IconOf(JoinPath(FDir, e.Name), e.Folder);
    lstFiles->Items()->BeginUpdate();
    lstFiles->Clear();
    for (auto& e : FEntries) lstFiles->Items()->Add(e.Name);
    lstFiles->Items()->EndUpdate();
    // The rebuilt list has no selection from the old folder, so the preview has to be brought up
    // to date as well.
    SelectionChanged();
  }

  void DrawEntry(int Index, const TRect& R, TOwnerDrawState State) {
    TCanvas* c = lstFiles->Canvas();
    c->Brush()->SetColor((State & odSelected) ? clHighlight : clWindow);
    c->Font()->SetColor((State & odSelected) ? clHighlightText : clWindowText);
    c->FillRect(R);
    // Checked after the background is filled, so a request without a valid line still leaves a
    // clean area.
    if (Index < 0 || Index >= static_cast<int>(FEntries.size())) return;
    const TEntry& e = FEntries[static_cast<size_t>(Index)];
    if (HIMAGELIST icons = SmallIcons()) ImageList_Draw(icons, e.Icon, c->Handle(), R.Left + 2, R.Top + 1, ILD_TRANSPARENT);
    c->Brush()->SetStyle(bsClear);
    c->TextOut(R.Left + 22, R.Top + 2, e.Name);
  }

  // Hides the two ways of asking the list: each line's own state with multiple selection, the
  // single index without it. Nothing selected gives an empty result.
  std::vector<int> SelectedIndexes() {
    std::vector<int> out;
    for (int i = 0; i < lstFiles->Count(); ++i)
      if (FMulti ? lstFiles->Selected(i) : lstFiles->ItemIndex() == i) out.push_back(i);
    return out;
  }

  // Copies the selected files into the name edit, one as it is and several in quotes, as in
  // "a.txt" "b.txt", the form TypedNames reads back. Folders are left out. With no file selected
  // the edit keeps its text, so opening a folder does not lose a typed name.
  void SelectionChanged() {
    std::vector<WideString> names;
    for (int i : SelectedIndexes())
      if (!FEntries[static_cast<size_t>(i)].Folder) names.push_back(FEntries[static_cast<size_t>(i)].Name);
    if (names.size() == 1) {
      edName->SetText(names[0]);
    } else if (names.size() > 1) {
      WideString text;
      for (auto& n : names) text += (text.empty() ? u"\"" : u" \"") + n + u"\"";
      edName->SetText(text);
    }
    if (FKind == TFileKind::Picture) LoadPreview(names.size() == 1 ? JoinPath(FDir, names[0]) : WideString());
  }

  void LoadPreview(const WideString& Path) {
    // The old picture goes first, so a file that cannot be loaded leaves an empty frame and not
    // the picture of the file before.
    FPreview.reset();
    WideString info;
    if (!Path.empty()) {
      auto p = std::make_unique<TPicture>();
      try {
        p->LoadFromFile(Path);
        if (p->Graphic() && !p->Graphic()->Empty()) {
          info = Format(u"%d × %d", {p->Width(), p->Height()});
          // Kept only when the graphic has content; PaintPreview takes a null FPreview to mean
          // nothing to show.
          FPreview = std::move(p);
        }
      } catch (const Exception&) {
        info = u"无法预览";
      }
    }
    if (lbPreview) lbPreview->SetCaption(info);
    if (pbPreview) pbPreview->Invalidate();
  }

  void PaintPreview() {
    TCanvas* c = pbPreview->Canvas();
    const TRect r = pbPreview->ClientRect();
    c->Brush()->SetColor(clWindow);
    c->FillRect(r);
    c->Brush()->SetColor(clBtnShadow);
    c->FrameRect(r);
    if (!FPreview || !FPreview->Graphic()) return;
    const int bw = r.Width() - 4, bh = r.Height() - 4;
    int pw = FPreview->Width(), ph = FPreview->Height();
    if (pw <= 0 || ph <= 0) return;
    // Shrunk to fit, never enlarged, centred.
    double s = std::min({1.0, static_cast<double>(bw) / pw, static_cast<double>(bh) / ph});
    // In an area of 166 by 166 a picture of 332 by 100 gets s = 0.5 and is drawn 166 by 50, moved
    // down by (166 - 50) / 2 = 58. The lower limit of 1 keeps a very long, thin picture from
    // shrinking to nothing.
    int dw = std::max(1, static_cast<int>(pw * s)), dh = std::max(1, static_cast<int>(ph * s));
    const int x = r.Left + 2 + (bw - dw) / 2, y = r.Top + 2 + (bh - dh) / 2;
    c->StretchDraw(TRect(x, y, x + dw, y + dh), FPreview->Graphic());
  }

  // A single selected folder is entered; any other selection goes the way of the OK button, which
  // takes its names from the edit and not from the list.
  void Activate() {
    std::vector<int> sel = SelectedIndexes();
    if (sel.size() == 1 && FEntries[static_cast<size_t>(sel[0])].Folder) {
      Navigate(JoinPath(FDir, FEntries[static_cast<size_t>(sel[0])].Name));
      return;
    }
    if (!sel.empty()) Accept();
  }

  // The names of the edit: several quoted ones, or one.
  std::vector<WideString> TypedNames() {
    WideString t = Trim(edName->Text());
    std::vector<WideString> out;
    // Without quotes the whole text is one name, so spaces inside it need no quoting.
    if (t.find(u'"') == WideString::npos) {
      if (!t.empty()) out.push_back(t);
      return out;
    }
    size_t i = 0;
    while ((i = t.find(u'"', i)) != WideString::npos) {
      // Takes what stands between each pair of quotes and skips what lies between pairs. An empty
      // pair gives no name, and a last quote without a partner ends the reading.
      size_t j = t.find(u'"', i + 1);
      if (j == WideString::npos) break;
      if (j > i + 1) out.push_back(t.substr(i + 1, j - i - 1));
      i = j + 1;
    }
    return out;
  }

  // With "txt" as the default, "notes" becomes "notes.txt" and "notes.md" stays. Must run before
  // the existence checks, which have to see the final name.
  WideString WithDefaultExt(const WideString& Path) {
    if (ExtensionOffset(NameOf(Path)) >= 0) return Path;
    WideString ext = FOfn->lpstrDefExt ? WideString(FOfn->lpstrDefExt) : WideString();
    if (ext.empty()) return Path;
    // An open dialog keeps a name that exists as it is.
    if (FKind != TFileKind::Save && Exists(Path)) return Path;
    return Path + u"." + ext;
  }

  void Accept() {
    NotAgain(FAccepting, [this] { DoAccept(); });
  }

  // Checks the typed names in turn; each failure shows its message and returns with the form still
  // open. Chosen is filled only after every name has passed, so the caller does not get part of a
  // selection.
  void DoAccept() {
    std::vector<WideString> names = TypedNames();
    if (names.empty()) {
      // With an empty edit the button opens a selected folder. If Activate calls Accept from here,
      // FAccepting is still set and that call returns at once, so the two cannot call each other
      // endlessly.
      Activate();
      return;
    }
    if (names.size() == 1) {
      const WideString full = Resolve(FDir, names[0]);
      if (IsDir(full)) {
        Navigate(full);
        edName->SetText(u"");
        return;
      }
      // A single name with a wildcard, such as "*.txt", becomes the list's filter until another
      // file type is chosen. This has to come before the check for invalid characters below, which
      // would refuse it.
      if (names[0].find_first_of(u"*?") != WideString::npos) {
        FTypedPattern = names[0];
        Fill();
        return;
      }
    } else if (!FMulti) {
      Ask(FHandle, u"文件名无效。", Caption(), MB_OK | MB_ICONWARNING);
      return;
    }
    std::vector<WideString> paths;
    for (auto& n : names) {
      WideString full = WithDefaultExt(Resolve(FDir, n));
      const bool validate = !(FOfn->Flags & OFN_NOVALIDATE);
      // Looks at the name as typed, before the folder and extension were added. With several names
      // a wildcard is refused here, as only a single one can act as a filter.
      if (validate && n.find_first_of(u"*?|<>\"") != WideString::npos) {
        Ask(FHandle, Format(u"%s\n文件名无效。", {n}), Caption(), MB_OK | MB_ICONWARNING);
        return;
      }
      // A file that must exist needs its folder too, so either flag asks for the folder. It is
      // checked first, so that a wrong path gets its own message.
      if ((FOfn->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !IsDir(ParentOf(full))) {
        Ask(FHandle, Format(u"%s\n路径不存在。\n请检查路径是否正确。", {full}), Caption(), MB_OK | MB_ICONWARNING);
        return;
      }
      if ((FOfn->Flags & OFN_FILEMUSTEXIST) && !Exists(full)) {
        Ask(FHandle, Format(u"%s\n找不到文件。\n请检查文件名是否正确，然后重试。", {NameOf(full)}), Caption(),
            MB_OK | MB_ICONWARNING);
        return;
      }
      paths.push_back(full);
    }
    // Any answer but Yes leaves the dialog open with the name still in the edit.
    if (FKind == TFileKind::Save && (FOfn->Flags & OFN_OVERWRITEPROMPT) && Exists(paths[0])) {
      if (Ask(FHandle, Format(u"%s 已存在。\n要替换它吗？", {NameOf(paths[0])}), u"确认另存为",
              MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    }
    if (FKind != TFileKind::Save && (FOfn->Flags & OFN_CREATEPROMPT) && !Exists(paths[0])) {
      if (Ask(FHandle, Format(u"%s 不存在。\n要创建它吗？", {NameOf(paths[0])}), Caption(),
              MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    }
    Chosen = std::move(paths);
    ChosenFilter = cbType->ItemIndex() + 1;
    SetModalResult(mrOk);
  }

  OPENFILENAMEW* FOfn;
  TFileKind FKind;
  bool FMulti = false;
  bool FAccepting = false;
  WideString FDir;
  // A wildcard typed as a name; empty while the combo's filter applies.
  WideString FTypedPattern;
  std::vector<TFilter> FFilters;
  std::vector<WideString> FPlaces;
  std::vector<TEntry> FEntries;
  std::unique_ptr<TPicture> FPreview;

public:
  TEdit* edFolder;
  TDlgButton* btnUp;
  TListBox* lstPlaces;
  TListBox* lstFiles;
  TDlgPaintBox* pbPreview = nullptr;
  TLabel* lbPreview = nullptr;
  TEdit* edName;
  TDlgCombo* cbType;
  TDlgButton* btnOk;
  TDlgButton* btnCancel;
};

// Writes the choice into the caller's buffer.
BOOL Deliver(OPENFILENAMEW* Ofn, const std::vector<WideString>& Paths, int Filter) {
  WideString out;
  WideString first = Paths[0];
  // One path is written whole, "/d/a.txt" and two zeros. Several are written as the folder and
  // then the bare names, "/d", "a.txt", "b.txt", each ended by a zero, with one more zero at the
  // end. TOpenDialog::DoExecute tells the two apart by what follows the first string.
  if (Paths.size() == 1) {
    out = first;
    out.push_back(0);
  } else {
    out = ParentOf(first);
    out.push_back(0);
    for (auto& p : Paths) {
      out += NameOf(p);
      out.push_back(0);
    }
  }
  out.push_back(0);
  if (!Ofn->lpstrFile || out.size() > Ofn->nMaxFile) {
    if (Ofn->lpstrFile && Ofn->nMaxFile >= 2) {
      // Too small a buffer gets the needed size in characters, split over its first two: 70000 is
      // stored as 4464 and 1, since 65536 + 4464 = 70000. Nothing else in the record is changed.
      const auto need = static_cast<uint32_t>(out.size());
      Ofn->lpstrFile[0] = static_cast<WideChar>(need & 0xFFFF);
      Ofn->lpstrFile[1] = static_cast<WideChar>(need >> 16);
    }
    gLastError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::copy(out.begin(), out.end(), Ofn->lpstrFile);
  const WideString dir = ParentOf(first);
  // Where the first bare name starts in the buffer. For "/d/a.txt" it is 8 - 5 = 3; for several
  // names it is the folder's length 2 plus its zero, which is 3 as well.
  Ofn->nFileOffset = static_cast<WORD>(Paths.size() == 1 ? first.size() - NameOf(first).size() : dir.size() + 1);
  const int ext = ExtensionOffset(NameOf(first));
  // For "/d/a.txt" this is 3 + 2 = 5, the position of "txt". It is 0 for several names or a name
  // without an extension.
  Ofn->nFileExtension = static_cast<WORD>(Paths.size() == 1 && ext >= 0 ? Ofn->nFileOffset + ext : 0);
  if (Ofn->lpstrFileTitle && Ofn->nMaxFileTitle > 0) {
    WideString title = NameOf(first);
    // Cut to leave room for the closing zero written below.
    title.resize(std::min<size_t>(title.size(), Ofn->nMaxFileTitle - 1));
    std::copy(title.begin(), title.end(), Ofn->lpstrFileTitle);
    Ofn->lpstrFileTitle[title.size()] = 0;
  }
  if (Filter > 0) Ofn->nFilterIndex = static_cast<DWORD>(Filter);
  const WideString ext0 = ext >= 0 ? NameOf(first).substr(static_cast<size_t>(ext)) : WideString();
  // Case does not count: "a.TXT" fits a default of "txt". A name without an extension differs, and
  // without a default the flag is cleared.
  if (Ofn->lpstrDefExt && *Ofn->lpstrDefExt && !WideSameText(ext0, Ofn->lpstrDefExt))
    Ofn->Flags |= OFN_EXTENSIONDIFFERENT;
  else
    Ofn->Flags &= ~OFN_EXTENSIONDIFFERENT;
  // The current folder belongs to the whole process, so relative paths used elsewhere change their
  // meaning after a choice unless the caller passes OFN_NOCHANGEDIR.
  if (!(Ofn->Flags & OFN_NOCHANGEDIR)) SetCurrentDirectoryW(dir.c_str());
  return TRUE;
}

// The common path of the three file dialogs. Failures that stop the form from being made set
// gLastError; a cancelled form returns FALSE and leaves it at 0. The caller's record is written by
// Deliver alone.
BOOL RunFileDialog(OPENFILENAMEW* Ofn, TFileKind Kind) {
  gLastError = 0;
  if (!Ofn || Ofn->lStructSize < sizeof(OPENFILENAMEW)) {
    gLastError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!Application) {
    gLastError = CDERR_INITIALIZATION;
    return FALSE;
  }
  TFileDialogForm form(Ofn, Kind);
  if (form.ShowModal() != mrOk || form.Chosen.empty()) return FALSE;
  return Deliver(Ofn, form.Chosen, form.ChosenFilter);
}

// ---- the font dialog ----------------------------------------------------------------------------

const char16_t* const kStyles[] = {u"常规", u"斜体", u"粗体", u"粗斜体"};
// The sizes offered in the list, in points. Others can be typed, as long as they lie within the
// limits.
const int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
struct TNamedColor {
  COLORREF Color;
  const char16_t* Name;
};
// Line i of the colour combo is entry i here, so names and colours must stay in the same order.
const TNamedColor kColors[] = {
    {RGB(0, 0, 0), u"黑色"},         {RGB(128, 0, 0), u"褐红色"},   {RGB(0, 128, 0), u"绿色"},
    {RGB(128, 128, 0), u"橄榄色"},   {RGB(0, 0, 128), u"藏青色"},   {RGB(128, 0, 128), u"紫色"},
    {RGB(0, 128, 128), u"深青色"},   {RGB(128, 128, 128), u"灰色"}, {RGB(192, 192, 192), u"银色"},
    {RGB(255, 0, 0), u"红色"},       {RGB(0, 255, 0), u"酸橙色"},   {RGB(255, 255, 0), u"黄色"},
    {RGB(0, 0, 255), u"蓝色"},       {RGB(255, 0, 255), u"紫红色"}, {RGB(0, 255, 255), u"水绿色"},
    {RGB(255, 255, 255), u"白色"},
};

class TFontDialogForm : public TForm {
public:
  explicit TFontDialogForm(CHOOSEFONTW* Cf) : TForm(nullptr), FCf(Cf) {
    BeginLoading();
    SetCaption(u"字体");
    SetBorderStyle(bsDialog);
    SetBorderIcons(biSystemMenu);
    SetPosition(Cf->hwndOwner ? poOwnerFormCenter : poScreenCenter);
    SetClientSize(430, 330);
    HandleNeeded();
    FEffects = Cf->Flags & CF_EFFECTS;
    // A limit that stays 0 does not apply; each side is tested by itself.
    if (Cf->Flags & CF_LIMITSIZE) {
      FMin = Cf->nSizeMin;
      FMax = Cf->nSizeMax;
    }

    edFace = MakeEdit(10, 28, 180);
    NewLabel(this, u"字体(&F)：", 10, 10, edFace);
    lstFace = MakeList(10, 52, 180, 150);
    edStyle = MakeEdit(200, 28, 110);
    NewLabel(this, u"字形(&Y)：", 200, 10, edStyle);
    lstStyle = MakeList(200, 52, 110, 150);
    edSize = MakeEdit(320, 28, 60);
    NewLabel(this, u"大小(&S)：", 320, 10, edSize);
    lstSize = MakeList(320, 52, 60, 150);
    btnOk = NewButton(this, u"确定", Bounds(384, 28, 40, 24));
    btnOk->Default = true;
    btnOk->OnClick = [this](TObject*) { Accept(); };
    btnCancel = NewButton(this, u"取消", Bounds(384, 58, 40, 24), mrCancel);
    btnCancel->Cancel = true;

    // Without CF_EFFECTS these controls are not made and their pointers stay null, so code that
    // uses them has to test them first.
    if (FEffects) {
      NewLabel(this, u"效果", 10, 212);
      chkStrike = new TDlgButton(this, true);
      chkStrike->SetParent(this);
      chkStrike->SetCaption(u"删除线(&K)");
      chkStrike->SetBounds(10, 230, 110, 20);
      chkStrike->OnClick = [this](TObject*) { UpdateSample(); };
      chkUnderline = new TDlgButton(this, true);
      chkUnderline->SetParent(this);
      chkUnderline->SetCaption(u"下划线(&U)");
      chkUnderline->SetBounds(10, 252, 110, 20);
      chkUnderline->OnClick = [this](TObject*) { UpdateSample(); };
      cbColor = new TDlgCombo(this);
      cbColor->SetParent(this);
      cbColor->SetBounds(10, 296, 110, 24);
      NewLabel(this, u"颜色(&C)：", 10, 278, cbColor);
      for (auto& c : kColors) cbColor->Add(c.Name);
      cbColor->OnChange = [this](TObject*) { UpdateSample(); };
    }
    pbSample = new TDlgPaintBox(this);
    pbSample->SetParent(this);
    pbSample->SetBounds(140, 220, 240, 100);
    pbSample->OnPaint = [this](TObject*) { PaintSample(); };
    NewLabel(this, u"示例", 140, 204);

    for (auto& f : fotdlg::FontFamilies()) lstFace->Items()->Add(f);
    for (auto* s : kStyles) lstStyle->Items()->Add(s);
    for (int s : kSizes)
      if ((FMin <= 0 || s >= FMin) && (FMax <= 0 || s <= FMax)) lstSize->Items()->Add(IntToStr(s));
    lstFace->OnClick = [this](TObject*) { Pick(lstFace, edFace); };
    lstStyle->OnClick = [this](TObject*) { Pick(lstStyle, edStyle); };
    lstSize->OnClick = [this](TObject*) { Pick(lstSize, edSize); };
    edFace->OnChange = [this](TObject*) { Follow(edFace, lstFace); };
    edStyle->OnChange = [this](TObject*) { Follow(edStyle, lstStyle); };
    edSize->OnChange = [this](TObject*) { Follow(edSize, lstSize); };

    // The start: the caller's font, else the system's.
    LOGFONTW lf;
    if ((Cf->Flags & CF_INITTOLOGFONTSTRUCT) && Cf->lpLogFont) lf = *Cf->lpLogFont;
    WideString face = lf.lfFaceName[0] ? WideString(lf.lfFaceName) : WideString(u"DejaVu Sans");
    // From the font's height in pixels to points: at 96 pixels per inch a height of -12 gives -9,
    // and the sign is dropped. A height of 0 starts with 9 points.
    int points = lf.lfHeight ? std::abs(MulDiv(lf.lfHeight, 72, Screen ? Screen->PixelsPerInch() : 96)) : 9;
    // Bold adds 2 and italic adds 1, which is the order of kStyles: 0 is regular and 3 is bold
    // italic. Chosen takes the index apart in the same way.
    const int style = (lf.lfWeight >= FW_BOLD ? 2 : 0) + (lf.lfItalic ? 1 : 0);
    // The edits are filled after the lists and handlers are in place, so that Follow selects the
    // matching lines.
    edFace->SetText(face);
    edStyle->SetText(kStyles[style]);
    edSize->SetText(IntToStr(points));
    if (chkStrike) chkStrike->Checked = lf.lfStrikeOut != 0;
    if (chkUnderline) chkUnderline->Checked = lf.lfUnderline != 0;
    if (cbColor) {
      int ci = 0;
      for (size_t i = 0; i < std::size(kColors); ++i)
        if (kColors[i].Color == (Cf->rgbColors & 0xFFFFFF)) ci = static_cast<int>(i);
      cbColor->SetItemIndex(ci);
    }
    OnShow = [this](TObject*) { SetActiveControl(edFace); };
    Loaded();
  }

private:
  TEdit* MakeEdit(int X, int Y, int W) {
    auto* e = new TEdit(this);
    e->SetParent(this);
    e->SetBounds(X, Y, W, 22);
    return e;
  }
  TListBox* MakeList(int X, int Y, int W, int H) {
    auto* l = new TListBox(this);
    l->SetParent(this);
    l->SetBounds(X, Y, W, H);
    return l;
  }
  void Pick(TListBox* List, TEdit* Edit) {
    int i = List->ItemIndex();
    if (i < 0) return;
    // Setting the text runs the edit's OnChange; the flag stops Follow from selecting in the list
    // that the choice came from.
    FPicking = true;
    Edit->SetText(List->Items()->Strings(i));
    FPicking = false;
    UpdateSample();
  }
  void Follow(TEdit* Edit, TListBox* List) {
    if (!FPicking) {
      // Text that is not in the list gives -1, which takes the selection away.
      int i = List->Items()->IndexOf(Trim(Edit->Text()));
      List->SetItemIndex(i);
    }
    UpdateSample();
  }
  int StyleIndex() {
    for (int i = 0; i < 4; ++i)
      if (Trim(edStyle->Text()) == kStyles[i]) return i;
    return -1;
  }
  void UpdateSample() {
    if (pbSample) pbSample->Invalidate();
  }
  // Starts from the caller's font, so the fields that the dialog does not offer keep their values.
  // Both the sample and the final result are made here, so the sample shows the font that OK would
  // return.
  LOGFONTW Chosen(int Points) {
    LOGFONTW lf;
    if ((FCf->Flags & CF_INITTOLOGFONTSTRUCT) && FCf->lpLogFont) lf = *FCf->lpLogFont;
    const WideString face = Trim(edFace->Text());
    const size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
    // The whole field is cleared before the copy of at most LF_FACESIZE - 1 characters, so no rest
    // of the old name remains and the new one ends in a zero.
    std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), 0);
    std::copy(face.begin(), face.begin() + static_cast<ptrdiff_t>(n), lf.lfFaceName);
    // A negative height asks for the size of the characters without the internal leading: 9 points
    // at 96 pixels per inch give -12.
    lf.lfHeight = -MulDiv(Points, Screen ? Screen->PixelsPerInch() : 96, 72);
    lf.lfWidth = 0;
    // While the style edit holds something unknown, StyleIndex is -1 and the sample is drawn in
    // the regular style.
    const int s = std::max(0, StyleIndex());
    lf.lfWeight = s >= 2 ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (s & 1) ? 1 : 0;
    lf.lfUnderline = chkUnderline && chkUnderline->Checked;
    lf.lfStrikeOut = chkStrike && chkStrike->Checked;
    return lf;
  }
  void PaintSample() {
    TCanvas* c = pbSample->Canvas();
    const TRect r = pbSample->ClientRect();
    c->Brush()->SetColor(clBtnFace);
    c->FillRect(r);
    c->Brush()->SetColor(clBtnShadow);
    c->FrameRect(r);
    int points = StrToIntDef(Trim(edSize->Text()), 0);
    // An empty or non-numeric size reads as 0 and leaves the sample blank; the upper bound is the
    // one DoAccept uses when there is no limit.
    if (points <= 0 || points > 1638) return;
    LOGFONTW lf = Chosen(points);
    HFONT font = CreateFontIndirectW(&lf);
    HDC dc = c->Handle();
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, cbColor && cbColor->ItemIndex() >= 0 ? kColors[cbColor->ItemIndex()].Color : RGB(0, 0, 0));
    RECT t = r;
    DrawTextW(dc, u"AaBbYyZz 字体示例", -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The font must be out of the device context before it is deleted, since the system does not
    // delete one that is still selected.
    SelectObject(dc, old);
    DeleteObject(font);
  }
  void Accept() {
    NotAgain(FAccepting, [this] { DoAccept(); });
  }
  // Face, style and size are checked in this order, and the first failure is shown and keeps the
  // form open. The results are set only when all three pass.
  void DoAccept() {
    const WideString face = Trim(edFace->Text());
    if (lstFace->Items()->IndexOf(face) < 0) {
      Ask(FHandle, u"没有这个名称的字体。\n请从字体列表中选择字体。", Caption(), MB_OK | MB_ICONWARNING);
      return;
    }
    if (StyleIndex() < 0) {
      Ask(FHandle, u"没有这种字形。\n请从字形列表中选择字形。", Caption(), MB_OK | MB_ICONWARNING);
      return;
    }
    const int points = StrToIntDef(Trim(edSize->Text()), 0);
    const int lo = FMin > 0 ? FMin : 1, hi = FMax > 0 ? FMax : 1638;
    if (points < lo || points > hi) {
      Ask(FHandle, Format(u"大小必须介于 %d 和 %d 磅之间。", {lo, hi}), Caption(), MB_OK | MB_ICONWARNING);
      return;
    }
    Result = Chosen(points);
    ResultPoints = points;
    // Without the colour combo the caller's colour goes back unchanged.
    ResultColor = cbColor && cbColor->ItemIndex() >= 0 ? kColors[cbColor->ItemIndex()].Color : FCf->rgbColors;
    SetModalResult(mrOk);
  }

  CHOOSEFONTW* FCf;
  bool FAccepting = false;
  bool FEffects = false;
  bool FPicking = false;
  int FMin = 0, FMax = 0;

public:
  LOGFONTW Result;
  int ResultPoints = 0;
  COLORREF ResultColor = 0;
  TEdit *edFace, *edStyle, *edSize;
  TListBox *lstFace, *lstStyle, *lstSize;
  TDlgButton *btnOk, *btnCancel;
  TDlgButton* chkStrike = nullptr;
  TDlgButton* chkUnderline = nullptr;
  TDlgCombo* cbColor = nullptr;
  TDlgPaintBox* pbSample = nullptr;
};

}  // namespace

namespace fotdlg {

// Patterns is a list such as "*.bmp; *.png"; one match is enough, and blanks around a piece are
// trimmed. Empty pieces match nothing, so an empty list matches no name.
bool MatchesPatterns(const WideString& Name, const WideString& Patterns) {
  size_t i = 0;
  while (i <= Patterns.size()) {
    size_t j = Patterns.find(u';', i);
    if (j == WideString::npos) j = Patterns.size();
    WideString p = Trim(Patterns.substr(i, j - i));
    // "*.*" is taken as every file: as a plain pattern it would leave out names without a dot.
    if (p == u"*" || p == u"*.*" || (!p.empty() && WildMatch(p.c_str(), Name.c_str()))) return true;
    i = j + 1;
  }
  return false;
}

std::vector<WideString> FontFamilies() {
  std::set<WideString> names;
  // An empty pattern asks for every installed font, with the family as the only property returned.
  // Many fonts share a family, and the set keeps each name once.
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  if (FcFontSet* fs = FcFontList(nullptr, pat, os)) {
    for (int i = 0; i < fs->nfont; ++i) {
      FcChar8* family = nullptr;
      // A font may name its family in several languages: each is a name.
      for (int n = 0; FcPatternGetString(fs->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
        names.insert(Utf8ToWide(reinterpret_cast<const char*>(family)));
    }
    // The family strings belong to the font set; they were converted into strings of their own
    // before it goes.
    FcFontSetDestroy(fs);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  std::vector<WideString> out(names.begin(), names.end());
  // Sorts without case, as the reader expects; the set's own order goes by character codes and
  // would put "a" after "Z".
  std::stable_sort(out.begin(), out.end(), [](const WideString& A, const WideString& B) {
    return WideCompareText(A, B) < 0;
  });
  return out;
}

}  // namespace fotdlg

DWORD CommDlgExtendedError() { return gLastError; }

BOOL GetOpenFileNameW(OPENFILENAMEW* Ofn) { return RunFileDialog(Ofn, TFileKind::Open); }
BOOL GetSaveFileNameW(OPENFILENAMEW* Ofn) { return RunFileDialog(Ofn, TFileKind::Save); }
BOOL GetOpenPictureFileNameW(OPENFILENAMEW* Ofn) { return RunFileDialog(Ofn, TFileKind::Picture); }

BOOL ChooseFontW(CHOOSEFONTW* Cf) {
  gLastError = 0;
  // lpLogFont is required here because the choice is written back through it.
  if (!Cf || Cf->lStructSize < sizeof(CHOOSEFONTW) || !Cf->lpLogFont) {
    gLastError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!Application) {
    gLastError = CDERR_INITIALIZATION;
    return FALSE;
  }
  TFontDialogForm form(Cf);
  if (form.ShowModal() != mrOk) return FALSE;
  *Cf->lpLogFont = form.Result;
  // The record counts in tenths of a point, so 9 points are stored as 90; TFontDialog::Execute
  // divides by 10 again.
  Cf->iPointSize = form.ResultPoints * 10;
  Cf->rgbColors = form.ResultColor;
  Cf->nFontType = SCREEN_FONTTYPE;
  return TRUE;
}

// ---- the components ---------------------------------------------------------------------------

HWND TCommonDialog::OwnerWindow(HWND ParentWnd) {
  // The given window first, then the active form if its window exists, then the application's.
  // HandleAllocated is asked first so that looking for an owner does not create a window.
  if (ParentWnd) return ParentWnd;
  if (Screen && Screen->ActiveCustomForm() && Screen->ActiveCustomForm()->HandleAllocated())
    return Screen->ActiveCustomForm()->Handle();
  return Application ? Application->Handle() : nullptr;
}

TOpenDialog::TOpenDialog(TComponent* AOwner) : TCommonDialog(AOwner) {}

bool TOpenDialog::Execute(HWND ParentWnd) { return DoExecute(dkOpen, ParentWnd); }

DWORD TOpenDialog::OptionFlags() const {
  static const std::pair<TOpenOption, DWORD> map[] = {
      {ofReadOnly, OFN_READONLY},          {ofOverwritePrompt, OFN_OVERWRITEPROMPT},
      {ofHideReadOnly, OFN_HIDEREADONLY},  {ofNoChangeDir, OFN_NOCHANGEDIR},
      {ofShowHelp, OFN_SHOWHELP},          {ofNoValidate, OFN_NOVALIDATE},
      {ofAllowMultiSelect, OFN_ALLOWMULTISELECT}, {ofExtensionDifferent, OFN_EXTENSIONDIFFERENT},
      {ofPathMustExist, OFN_PATHMUSTEXIST}, {ofFileMustExist, OFN_FILEMUSTEXIST},
      {ofCreatePrompt, OFN_CREATEPROMPT},  {ofShareAware, OFN_SHAREAWARE},
      {ofNoReadOnlyReturn, OFN_NOREADONLYRETURN}, {ofNoTestFileCreate, OFN_NOTESTFILECREATE},
      {ofNoDereferenceLinks, OFN_NODEREFERENCELINKS}, {ofEnableSizing, OFN_ENABLESIZING},
      {ofDontAddToRecent, OFN_DONTADDTORECENT}, {ofForceShowHidden, OFN_FORCESHOWHIDDEN},
  };
  DWORD f = OFN_EXPLORER;
  for (auto& [o, flag] : map)
    if (FOptions & o) f |= flag;
  return f;
}

bool TOpenDialog::DoExecute(TKind Kind, HWND ParentWnd) {
  // "a|b|c|d" becomes "a\0b\0c\0d\0\0".
  WideString filter = FFilter;
  // One closing zero ends the last string and the second ends the list, where ParseFilter stops.
  std::replace(filter.begin(), filter.end(), u'|', u'\0');
  filter.push_back(0);
  filter.push_back(0);
  // The vector starts out filled with zeros, so the copied name is already ended. The size leaves
  // room for a multiple selection, and grows with a proposed name that is longer than that.
  std::vector<WideChar> buffer(std::max<size_t>(FFileName.size() + 1, (FOptions & ofAllowMultiSelect) ? 65536 : 4096));
  std::copy(FFileName.begin(), FFileName.end(), buffer.begin());
  OPENFILENAMEW ofn;
  ofn.hwndOwner = OwnerWindow(ParentWnd);
  ofn.lpstrFilter = FFilter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(FFilterIndex);
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrInitialDir = FInitialDir.empty() ? nullptr : FInitialDir.c_str();
  ofn.lpstrTitle = FTitle.empty() ? nullptr : FTitle.c_str();
  ofn.lpstrDefExt = FDefaultExt.empty() ? nullptr : FDefaultExt.c_str();
  ofn.Flags = OptionFlags();
  if (OnShow) OnShow(this);
  BOOL ok = Kind == dkSave ? GetSaveFileNameW(&ofn) : Kind == dkPicture ? GetOpenPictureFileNameW(&ofn)
                                                                          : GetOpenFileNameW(&ofn);
  if (OnClose) OnClose(this);
  // A cancelled or failed dialog leaves the files, the name and the filter index as they were;
  // OnShow and OnClose have run in either case.
  if (!ok) return false;
  FFiles.Clear();
  const WideChar* p = buffer.data();
  WideString first(p);
  p += first.size() + 1;
  // A zero right after the first string means that it is one full path. Otherwise it is the
  // folder, and each name that follows is joined to it.
  if (!*p) {
    FFiles.Add(first);
  } else {
    while (*p) {
      WideString name(p);
      p += name.size() + 1;
      FFiles.Add(JoinPath(first, name));
    }
  }
  FFileName = FFiles.Strings(0);
  FFilterIndex = static_cast<int>(ofn.nFilterIndex);
  if (ofn.Flags & OFN_EXTENSIONDIFFERENT) FOptions |= ofExtensionDifferent;
  else FOptions &= ~ofExtensionDifferent;
  return true;
}

TOpenPictureDialog::TOpenPictureDialog(TComponent* AOwner) : TOpenDialog(AOwner) {
  FFilter = TPicture::GraphicFilter(&TGraphic::ClassRef);
  // Replaces the word "All" at the front and keeps the rest: substr(3) starts at the blank before
  // the bracket, so the list of patterns stays.
  if (FFilter.rfind(u"All (", 0) == 0) FFilter = u"所有图片" + FFilter.substr(3);
}

TFontDialog::TFontDialog(TComponent* AOwner) : TCommonDialog(AOwner), FFont(std::make_unique<TFont>()) {}

bool TFontDialog::Execute(HWND ParentWnd) {
  LOGFONTW lf;
  const WideString name = FFont->Name();
  std::copy(name.begin(), name.begin() + static_cast<ptrdiff_t>(std::min<size_t>(name.size(), LF_FACESIZE - 1)),
            lf.lfFaceName);
  lf.lfHeight = -MulDiv(FFont->Size(), Screen ? Screen->PixelsPerInch() : 96, 72);
  lf.lfWeight = (FFont->Style() & fsBold) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (FFont->Style() & fsItalic) ? 1 : 0;
  lf.lfUnderline = (FFont->Style() & fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = (FFont->Style() & fsStrikeOut) ? 1 : 0;
  CHOOSEFONTW cf;
  cf.hwndOwner = OwnerWindow(ParentWnd);
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
  if (FOptions & fdEffects) cf.Flags |= CF_EFFECTS;
  if (FOptions & fdForceFontExist) cf.Flags |= CF_FORCEFONTEXIST;
  // A minimum or maximum above 0 turns the limits on even without fdLimitSize. A side left at 0
  // stays open, as the form ignores it.
  if ((FOptions & fdLimitSize) || FMinFontSize > 0 || FMaxFontSize > 0) {
    cf.Flags |= CF_LIMITSIZE;
    cf.nSizeMin = FMinFontSize;
    cf.nSizeMax = FMaxFontSize;
  }
  cf.rgbColors = static_cast<COLORREF>(ColorToRGB(FFont->Color()));
  if (OnShow) OnShow(this);
  const BOOL ok = ChooseFontW(&cf);
  if (OnClose) OnClose(this);
  if (!ok) return false;
  FFont->SetName(lf.lfFaceName);
  FFont->SetSize(cf.iPointSize / 10);
  TFontStyles s = 0;
  if (lf.lfWeight >= FW_BOLD) s |= fsBold;
  if (lf.lfItalic) s |= fsItalic;
  if (lf.lfUnderline) s |= fsUnderline;
  if (lf.lfStrikeOut) s |= fsStrikeOut;
  FFont->SetStyle(s);
  // Without effects the font keeps its own colour value. Writing cf.rgbColors back would turn a
  // system colour into the fixed colour that ColorToRGB made of it.
  if (cf.Flags & CF_EFFECTS) FFont->SetColor(static_cast<TColor>(cf.rgbColors));
  return true;
}
