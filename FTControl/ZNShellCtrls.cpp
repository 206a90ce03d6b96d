/*
 * Shows the Windows shell namespace as a tree and can follow changes on disk. A TShellFolder holds
 * an item's ID lists and its bound folder; a tree node owns its item, and Delete frees it.
 * CreateRoot resolves the root and fills the first level, CanExpand fills deeper levels on demand
 * through PopulateNode and InitNode, and Refresh swaps a node for a rebuilt copy. The notifier's
 * thread waits on a directory and queues its handler to the main thread. FBuildingRoot and
 * FInternalUpdate hold back re-entry while nodes are being changed.
 */
#include "FTControl/ZNShellCtrls.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/WinFiles.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/Menus.h"
#include "platform/win/shell/ChangeNotify.h"

namespace {

// Ties the text form of a root folder to its shell constant. The table is indexed directly by
// TRootFolder, so a new enum value needs its row at the same position.
struct TRootName {
  const char16_t* Name;
  int Csidl;
};
// In the order of TRootFolder.
const TRootName kRootNames[] = {
    {u"rfDesktop", CSIDL_DESKTOP},
    {u"rfMyComputer", CSIDL_DRIVES},
    {u"rfNetwork", CSIDL_NETWORK},
    {u"rfRecycleBin", CSIDL_BITBUCKET},
    {u"rfAppData", CSIDL_APPDATA},
    {u"rfCommonDesktopDirectory", CSIDL_COMMON_DESKTOPDIRECTORY},
    {u"rfCommonPrograms", CSIDL_COMMON_PROGRAMS},
    {u"rfCommonStartMenu", CSIDL_COMMON_STARTMENU},
    {u"rfCommonStartup", CSIDL_COMMON_STARTUP},
    {u"rfControlPanel", CSIDL_CONTROLS},
    {u"rfDesktopDirectory", CSIDL_DESKTOPDIRECTORY},
    {u"rfFavorites", CSIDL_FAVORITES},
    {u"rfFonts", CSIDL_FONTS},
    {u"rfInternet", CSIDL_INTERNET},
    {u"rfPersonal", CSIDL_PERSONAL},
    {u"rfPrinters", CSIDL_PRINTERS},
    {u"rfPrintHood", CSIDL_PRINTHOOD},
    {u"rfPrograms", CSIDL_PROGRAMS},
    {u"rfRecent", CSIDL_RECENT},
    {u"rfSendTo", CSIDL_SENDTO},
    {u"rfStartMenu", CSIDL_STARTMENU},
    {u"rfStartup", CSIDL_STARTUP},
    {u"rfTemplates", CSIDL_TEMPLATES},
};
// Catches a missing or surplus row, but not two rows in the wrong order.
static_assert(sizeof(kRootNames) / sizeof(kRootNames[0]) == rfTemplates + 1);

// Turns the shell's string union into a WideString. StrRetToStrW allocates the text with the COM
// allocator, so it is copied and then released with CoTaskMemFree. A failure gives an empty
// string.
WideString StrRetText(STRRET& S, PCUITEMID_CHILD Pidl) {
  WideChar* text = nullptr;
  if (FAILED(StrRetToStrW(&S, Pidl, &text)) || !text) return u"";
  WideString out(text);
  CoTaskMemFree(text);
  return out;
}

// Pidl must be relative to Folder: a single item ID with its parent folder, or an absolute list
// with the desktop folder. A null folder or a refused request gives an empty name.
WideString NameOf(IShellFolder* Folder, PCUIDLIST_RELATIVE Pidl, SHGDNF Flags) {
  STRRET s;
  if (!Folder || FAILED(Folder->GetDisplayNameOf(Pidl, Flags, &s))) return u"";
  return StrRetText(s, Pidl);
}

// The shell's reason for the last failure, as a sentence to append.
WideString ShellReason() {
  WideString why = fotshell::LastError();
  return why.empty() ? WideString() : u"：" + why;
}

// True only while ShellDesktopFolder builds its item. The TShellFolder constructor tests it so
// that the desktop does not ask for itself as parent, which would re-enter a static that is still
// being initialized.
bool gMakingDesktop = false;

// Shows the hourglass for the life of the object and puts the former cursor back on every way out,
// exceptions included. It does nothing when not active or when there is no Screen.
class TCursorScope {
public:
  explicit TCursorScope(bool Active) : FActive(Active && Screen) {
    if (!FActive) return;
    FSaved = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
  }
  ~TCursorScope() {
    if (FActive) Screen->SetCursor(FSaved);
  }

private:
  bool FActive;
  TCursor FSaved = crDefault;
};

}  // namespace

// Indexes without a check, so Folder must be a valid TRootFolder value.
int RootFolderCSIDL(TRootFolder Folder) { return kRootNames[Folder].Csidl; }

// Compares without regard to case. When nothing matches, Folder is left untouched, so callers must
// test the result before using it.
bool RootFolderByName(const WideString& Root, TRootFolder& Folder) {
  for (int i = 0; i <= rfTemplates; ++i)
    if (WideSameText(Root, kRootNames[i].Name)) {
      Folder = static_cast<TRootFolder>(i);
      return true;
    }
  return false;
}

// Maps each filter bit on its own, so combinations add up: nfFileNameChange with nfSizeChange
// gives FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE. No filters give 0.
DWORD NotifyFiltersToFlags(TNotifyFilters Filters) {
  DWORD f = 0;
  if (Filters & nfFileNameChange) f |= FILE_NOTIFY_CHANGE_FILE_NAME;
  if (Filters & nfDirNameChange) f |= FILE_NOTIFY_CHANGE_DIR_NAME;
  if (Filters & nfAttributeChange) f |= FILE_NOTIFY_CHANGE_ATTRIBUTES;
  if (Filters & nfSizeChange) f |= FILE_NOTIFY_CHANGE_SIZE;
  if (Filters & nfWriteChange) f |= FILE_NOTIFY_CHANGE_LAST_WRITE;
  if (Filters & nfSecurityChange) f |= FILE_NOTIFY_CHANGE_SECURITY;
  return f;
}

// ---- the desktop ---------------------------------------------------------------------------

IShellFolder* DesktopShellFolder() {
  // Fetched once and held for the rest of the process; callers get a borrowed pointer and must not
  // release it.
  static ComPtr<IShellFolder> desktop = [] {
    ComPtr<IShellFolder> f;
    SHGetDesktopFolder(f.Put());
    return f;
  }();
  return desktop.Get();
}

// Builds the one item at the top of every parent chain on first use and keeps it for good. The
// constructor clones the ID list, so the local one is freed here.
TShellFolder* ShellDesktopFolder() {
  static TShellFolder* desktop = [] {
    ITEMIDLIST* empty = nullptr;
    SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &empty);
    gMakingDesktop = true;
    auto* f = new TShellFolder(nullptr, DesktopShellFolder(), empty);
    gMakingDesktop = false;
    ILFree(empty);
    return f;
  }();
  return desktop;
}

// ---- TShellFolder --------------------------------------------------------------------------

TShellFolder::TShellFolder(TShellFolder* AParent, IShellFolder* AShellFolder, PCUIDLIST_RELATIVE ID)
    : FParent(AParent), FShellFolder(AShellFolder) {
  // The item keeps its own copy; the caller still owns ID.
  FPIDL.Reset(ILClone(ID));
  if (!FPIDL.P) {
    // An empty list: the desktop's own.
    FPIDL.Reset(static_cast<ITEMIDLIST*>(CoTaskMemAlloc(sizeof(USHORT))));
    if (FPIDL.P) FPIDL.P->mkid.cb = 0;
  }
  // The desktop item is made with no parent; every other item has one.
  if (!FParent && !gMakingDesktop) FParent = ShellDesktopFolder();
  // The absolute list is the parent's absolute list followed by the own ID. The loop below counts
  // the ancestors: the desktop is level 0 and an item directly under it level 1.
  FFullPIDL.Reset(FParent ? ILCombine(FParent->AbsoluteID(), FPIDL.P) : ILClone(FPIDL.P));
  for (TShellFolder* p = FParent; p; p = p->FParent) ++FLevel;
}

TShellFolder::~TShellFolder() = default;

// Null only for the desktop item. The methods that need a parent to answer for them test for this.
IShellFolder* TShellFolder::ParentShellFolder() const {
  return FParent ? FParent->ShellFolder() : nullptr;
}

// Asks the parent folder for the name, since a shell item is named by the folder that contains it.
WideString TShellFolder::DisplayName() {
  IShellFolder* parent = ParentShellFolder();
  if (!parent) return u"parentfolder = nil";
  WideString name = NameOf(parent, FPIDL.P, SHGDN_INFOLDER);
  // A name that starts with a question mark and a digit loses all its question marks: "?1?2"
  // becomes "12". Other names keep theirs.
  if (name.size() > 1 && name[0] == u'?' && name[1] >= u'0' && name[1] <= u'9')
    name.erase(std::remove(name.begin(), name.end(), u'?'), name.end());
  // A class-identifier path names nothing a person reads: the normal name.
  if (name.rfind(u"::{", 0) == 0) name = NameOf(parent, FPIDL.P, SHGDN_NORMAL);
  return name;
}

// The parsing name, seen from the desktop: a file system path for items on disk, while virtual
// items may give a class identifier instead.
WideString TShellFolder::PathName() { return NameOf(DesktopShellFolder(), FFullPIDL.P, SHGDN_FORPARSING); }

SFGAOF TShellFolder::Attributes(SFGAOF Mask) {
  IShellFolder* parent = ParentShellFolder();
  // GetAttributesOf reads this as the list of questions and overwrites it with the answers.
  // Folders may return bits nobody asked for, hence the masking on return.
  SFGAOF a = Mask;
  PCUITEMID_CHILD items[1] = {FPIDL.P};
  if (!parent || ILIsEmpty(FPIDL.P)) {
    // The desktop (or an item without a parent): ask the folder itself.
    if (!FShellFolder || FAILED(FShellFolder->GetAttributesOf(0, nullptr, &a))) return 0;
    return a & Mask;
  }
  if (FAILED(parent->GetAttributesOf(1, items, &a))) return 0;
  return a & Mask;
}

bool TShellFolder::IsFolder() { return (Attributes(SFGAO_FOLDER) & SFGAO_FOLDER) != 0; }

bool TShellFolder::HasSubFolders() { return (Attributes(SFGAO_HASSUBFOLDER) & SFGAO_HASSUBFOLDER) != 0; }

bool TShellFolder::CanRename() { return (Attributes(SFGAO_CANRENAME) & SFGAO_CANRENAME) != 0; }

// Renames through the parent folder and throws when the item has no parent, does not allow it, or
// the shell refuses. The item's members change only after the shell has succeeded.
void TShellFolder::Rename(const WideString& NewName) {
  IShellFolder* parent = ParentShellFolder();
  PITEMID_CHILD renamed = nullptr;
  const HWND owner = Application ? Application->Handle() : nullptr;
  if (!parent || !CanRename() ||
      FAILED(parent->SetNameOf(owner, FPIDL.P, NewName.c_str(), SHGDN_INFOLDER, &renamed)) || !renamed)
    throw Exception(Format(u"Rename to %s failed", {NewName}) + ShellReason());
  // A rename yields a new ID, which this item now owns. The absolute list is built from it, so
  // this must come first.
  FPIDL.Reset(renamed);
  FFullPIDL.Reset(FParent ? ILCombine(FParent->AbsoluteID(), FPIDL.P) : ILClone(FPIDL.P));
  // A renamed folder is bound anew: its old binding names the old path.
  if (FShellFolder) {
    ComPtr<IShellFolder> f;
    if (SUCCEEDED(parent->BindToObject(FPIDL.P, nullptr, IShellFolder::Iid, f.PutVoid()))) FShellFolder = f;
  }
}

// Returns the index in the system image list, or 0 on failure. With SHGFI_PIDL the first argument
// is an ID list passed through a string pointer, so the cast is intended.
int TShellFolder::ImageIndex(bool Large, bool Open) {
  SHFILEINFOW info;
  UINT flags = SHGFI_PIDL | SHGFI_SYSICONINDEX;
  if (!Large) flags |= SHGFI_SMALLICON;
  if (Open) flags |= SHGFI_OPENICON;
  if (!SHGetFileInfoW(reinterpret_cast<const WideChar*>(FFullPIDL.P), 0, &info, sizeof(info), flags)) return 0;
  return info.iIcon;
}

// Accepts either a name from kRootNames or a path. The caller owns the returned list; null means
// an empty root or one the shell cannot resolve.
PIDLIST_ABSOLUTE TShellFolder::GetRootFolder(const TRoot& Root) {
  TRootFolder special;
  PIDLIST_ABSOLUTE pidl = nullptr;
  if (RootFolderByName(Root, special)) {
    if (FAILED(SHGetSpecialFolderLocation(nullptr, RootFolderCSIDL(special), &pidl))) return nullptr;
    return pidl;
  }
  WideString path = Root;
  // A bare drive such as "C:" means the current directory of that drive, so it becomes "C:\" to
  // name the drive's root.
  if (!path.empty() && path.back() == u':') path += u'\\';
  if (path.empty()) return nullptr;
  if (FAILED(DesktopShellFolder()->ParseDisplayName(nullptr, nullptr, path.c_str(), nullptr, &pidl, nullptr)))
    return nullptr;
  return pidl;
}

// ---- the context menu ----------------------------------------------------------------------

bool ShowShellContextMenu(TWinControl* Control, TShellFolder* Folder, int X, int Y) {
  // X and Y are client coordinates of Control. The result is true once a command was picked and
  // dealt with, even if running it failed; a dismissed menu gives false.
  if (!Control || !Folder || !Folder->ParentShellFolder()) return false;
  IShellFolder* parent = Folder->ParentShellFolder();
  PCUITEMID_CHILD items[1] = {Folder->RelativeID()};
  ComPtr<IContextMenu> menu;
  if (FAILED(parent->GetUIObjectOf(Control->Handle(), 1, items, IContextMenu::Iid, nullptr, menu.PutVoid())))
    return false;
  const TPoint screen = Control->ClientToScreen(TPoint(X, Y));
  HMENU popup = CreatePopupMenu();
  if (!popup) return false;
  auto* tree = dynamic_cast<TZNCustomShellTreeView*>(Control);
  // Renaming is offered where the view can edit the item's label.
  UINT flags = CMF_EXPLORE;
  if (!tree || !tree->ReadOnly()) flags |= CMF_CANRENAME;
  bool ran = false;
  try {
    // Command ids start at 1 because TrackPopupMenu returns 0 for a dismissed menu. The shell
    // counts from 0, so cmd - 1 is passed below: id 1 is the shell's command 0.
    if (SUCCEEDED(menu->QueryContextMenu(popup, 0, 1, 0x7FFF, flags))) {
      ComPtr<IContextMenu2> menu2;
      menu.As(menu2);
      // TrackPopupMenu runs its own message loop, and the tree's WndProc passes the menu's drawing
      // and popup messages to this interface meanwhile. It must be cleared once the menu closes.
      if (tree) tree->FMenuHandler = menu2;
      const UINT cmd = static_cast<UINT>(TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RETURNCMD | TPM_RIGHTBUTTON,
                                                        screen.X, screen.Y, 0, Control->Handle(), nullptr));
      if (tree) tree->FMenuHandler = nullptr;
      if (cmd) {
        char verb[64] = {};
        WideString verbText;
        // Not every command has a verb. The text then stays empty, and the handler is still asked.
        if (SUCCEEDED(menu->GetCommandString(cmd - 1, GCS_VERBA, nullptr, verb, sizeof(verb))))
          verbText = Utf8ToWide(verb);
        auto* handler = dynamic_cast<IShellCommandHandler*>(Control);
        bool handled = false;
        // The control may take the command over by setting handled, as the tree does for "rename".
        // Otherwise the shell runs it, and CommandCompleted is called either way.
        if (handler) handler->ExecuteCommand(verbText, handled);
        bool succeeded = true;
        if (!handled) {
          CMINVOKECOMMANDINFO info;
          info.hwnd = Control->Handle();
          info.lpVerb = MAKEINTRESOURCEA(cmd - 1);
          info.nShow = SW_SHOWNORMAL;
          succeeded = SUCCEEDED(menu->InvokeCommand(&info));
        }
        if (handler) handler->CommandCompleted(verbText, succeeded);
        ran = true;
      }
    }
  } catch (...) {
    if (tree) tree->FMenuHandler = nullptr;
    DestroyMenu(popup);
    throw;
  }
  DestroyMenu(popup);
  return ran;
}

// ---- change notification -------------------------------------------------------------------

TShellChangeThread::TShellChangeThread(std::function<void()> ChangeHandler)
    : TThread(true),
      FHandler(std::move(ChangeHandler)),
      FWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      FOpened(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

// Execute waits on both events, so the thread must have ended before this runs; the notifier's
// destructor waits for it.
TShellChangeThread::~TShellChangeThread() {
  CloseHandle(FWake);
  CloseHandle(FOpened);
}

// FOpened resets itself, so one successful wait uses up the signal. False means that the time ran
// out or the wait failed.
bool TShellChangeThread::WaitOpened(DWORD Milliseconds) {
  return WaitForSingleObject(FOpened, Milliseconds) == WAIT_OBJECT_0;
}

// Hands new options to the thread under the lock. FOptionsChanged lets Execute tell this wake-up
// from the one Stop sends, which must not open anything.
void TShellChangeThread::SetDirectoryOptions(const WideString& Directory, bool WatchSubTree, DWORD Flags) {
  {
    TCriticalSectionGuard g(FLock);
    FDirectory = Directory;
    FWatchSubTree = WatchSubTree;
    FFlags = Flags;
    FOptionsChanged = true;
  }
  // The waiting thread opens the new notification itself: its wait never
  // sees a handle closed under it.
  ResetEvent(FOpened);
  SetEvent(FWake);
}

// Terminate only sets a flag; the event is needed to get the thread out of an infinite wait. This
// does not wait for the thread to end.
void TShellChangeThread::Stop() {
  Terminate();
  SetEvent(FWake);
}

// Waits for either a change in the directory or a wake-up, and leaves the loop when terminated or
// when a wait fails. The notification handle is local to this thread, so nobody else can close it.
void TShellChangeThread::Execute() {
  HANDLE notification = INVALID_HANDLE_VALUE;
  auto reopen = [&] {
    if (notification != INVALID_HANDLE_VALUE) FindCloseChangeNotification(notification);
    TCriticalSectionGuard g(FLock);
    FOptionsChanged = false;
    notification = FindFirstChangeNotificationW(FDirectory.c_str(), FWatchSubTree, FFlags);
    // Signalled even when the open failed, so that WaitOpened does not sit out its whole timeout
    // for a directory that does not exist.
    SetEvent(FOpened);
  };
  reopen();
  while (!Terminated()) {
    if (notification == INVALID_HANDLE_VALUE) {
      // Nothing to watch (the folder went): wait for new options or the end.
      if (WaitForSingleObject(FWake, INFINITE) != WAIT_OBJECT_0) break;
    } else {
      HANDLE handles[2] = {notification, FWake};
      // Index 0 is the directory and index 1 the wake event. If both are signalled, the lower
      // index is reported and the wake event stays set for the next round.
      const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) {
        if (Terminated()) break;
        // The handler goes to the main thread; one that is stopping us
        // (the notifier going away) is not called any more.
        // Queued, never waited for: the main thread may be waiting for
        // this thread to take new options.
        Queue([this] {
          if (!Terminated() && FHandler) FHandler();
        });
        // Arms the handle again; without this the same notification would not report further
        // changes.
        FindNextChangeNotification(notification);
        continue;
      }
      if (r != WAIT_OBJECT_0 + 1) break;
    }
    bool changed;
    {
      TCriticalSectionGuard g(FLock);
      changed = FOptionsChanged;
    }
    // The wake event set before Start arrives here after the first open. By then reopen has
    // cleared the flag, so the directory is not opened twice.
    if (changed && !Terminated()) reopen();
  }
  if (notification != INVALID_HANDLE_VALUE) FindCloseChangeNotification(notification);
}

TCustomShellChangeNotifier::TCustomShellChangeNotifier(TComponent* AOwner) : TComponent(AOwner) {}

// The order matters: the thread is stopped and waited for, then calls it queued but that have not
// run are removed, as they hold a pointer to it. Only then can it be deleted.
TCustomShellChangeNotifier::~TCustomShellChangeNotifier() {
  if (!FThread) return;
  FThread->Stop();
  FThread->WaitFor();
  TThread::RemoveQueuedEvents(FThread);
  delete FThread;
}

// Passes all stored options to the thread. Before SetOnChange has made one, the setters merely
// store their values. The wait gives up after two seconds.
void TCustomShellChangeNotifier::Changed() {
  if (!FThread) return;
  FThread->SetDirectoryOptions(FRoot, FWatchSubTree, NotifyFiltersToFlags(FFilters));
  // A change made right after this call is seen: the watch is open when
  // it returns (the thread never waits for us, so this cannot hang).
  if (!FThread->Suspended()) FThread->WaitOpened(2000);
}

void TCustomShellChangeNotifier::SetNotifyFilters(TNotifyFilters Value) {
  FFilters = Value;
  Changed();
}

void TCustomShellChangeNotifier::SetWatchSubTree(bool Value) {
  FWatchSubTree = Value;
  Changed();
}

void TCustomShellChangeNotifier::SetRoot(const TRoot& Value) {
  FRoot = Value;
  Changed();
}

// The first non-empty handler creates and starts the thread. Later calls only replace FOnChange,
// which the thread's callback reads when it runs; an empty handler silences it while the thread
// goes on watching.
void TCustomShellChangeNotifier::SetOnChange(std::function<void()> Value) {
  FOnChange = std::move(Value);
  if (FThread || !FOnChange) return;
  FThread = new TShellChangeThread([this] {
    if (FOnChange) FOnChange();
  });
  // Set before Start, so the first open in Execute already has the right directory.
  FThread->SetDirectoryOptions(FRoot, FWatchSubTree, NotifyFiltersToFlags(FFilters));
  FThread->Start();
  FThread->WaitOpened(2000);
}

// ---- TZNCustomShellTreeView ----------------------------------------------------------------

TZNCustomShellTreeView::TZNCustomShellTreeView(TComponent* AOwner) : TZNCustomTreeView(AOwner) {
  SetShowRoot(false);
  SetRightClickSelect(true);
  SetReadOnly(true);
  SetCtl3D(false);
  SetParentCtl3D(false);
}

TZNCustomShellTreeView::~TZNCustomShellTreeView() {
  // The notifier's callback refreshes nodes of this view, so it has to go before they do.
  FNotifier.reset();
  // The nodes' items are ours: free them while this class still runs Delete.
  Items()->Clear();
}

WideString TZNCustomShellTreeView::GetPath() {
  TShellFolder* f = SelectedFolder();
  return f ? f->PathName() : WideString();
}

// Selects the item at Path if the tree can reach it. Unparsable paths return quietly.
void TZNCustomShellTreeView::SetPath(const WideString& Path) {
  try {
    PIDLIST_RELATIVE pidl = nullptr;
    if (FAILED(DesktopShellFolder()->ParseDisplayName(nullptr, nullptr, Path.c_str(), nullptr, &pidl, nullptr)))
      return;
    TPidlHolder hold(pidl);
    SelectID(pidl);
  } catch (const Exception&) {
    // A path that cannot be shown leaves the selection as it is.
  }
}

void TZNCustomShellTreeView::SetRoot(const TRoot& Value) {
  if (WideSameText(FRoot, Value)) return;
  // SetRootFolder falls back to this value if the new root cannot be resolved.
  FOldRoot = FRoot;
  FRoot = Value;
  RootChanged();
}

void TZNCustomShellTreeView::SetObjectTypes(TShellObjectTypes Value) {
  FObjectTypes = Value;
  // While loading, the value is only stored; Loaded builds the tree once afterwards.
  if (!HasState(csLoading)) RootChanged();
}

void TZNCustomShellTreeView::SetUseShellImages(bool Value) {
  FUseShellImages = Value;
  ApplyImages();
}

// An assigned image list wins. Otherwise the system's small icon list is used if shell images are
// on, looked up once and then cached. That list belongs to the shell and must not be destroyed.
HIMAGELIST TZNCustomShellTreeView::ShownImages() {
  if (Images()) return Images()->Handle();
  if (!FUseShellImages) return nullptr;
  if (!FSystemImages) {
    SHFILEINFOW info;
    FSystemImages = reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(u"/", 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  }
  return FSystemImages;
}

void TZNCustomShellTreeView::ApplyImages() {
  // Whatever is asked, the window's list is the one this view shows.
  if (FHandle) SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
}

void TZNCustomShellTreeView::Loaded() {
  // Must run first: the base class clears csLoading, and CreateRoot returns at once while that
  // state is set.
  TZNCustomTreeView::Loaded();
  CreateRoot();
}

void TZNCustomShellTreeView::CreateWnd() {
  TZNCustomTreeView::CreateWnd();
  ApplyImages();
  // The nodes outlive a window made anew; a first window builds them.
  if (!FBuildingRoot && !Items()->GetFirstNode()) CreateRoot();
}

void TZNCustomShellTreeView::RootChanged() {
  if (FBuildingRoot) return;
  CreateRoot();
}

// Resolves FRoot into FRootFolder. On failure it restores the former root name and throws, so
// FRootFolder still matches FRoot.
void TZNCustomShellTreeView::SetRootFolder() {
  PIDLIST_ABSOLUTE pidl = TShellFolder::GetRootFolder(FRoot);
  if (!pidl) {
    const WideString failed = FRoot;
    FRoot = FOldRoot;
    throw Exception(Format(u"Error setting path: \"%s\"", {failed}));
  }
  TPidlHolder hold(pidl);
  ComPtr<IShellFolder> folder;
  // An empty list means the desktop, which cannot be bound from itself. A folder that fails to
  // bind also falls back to the desktop interface.
  if (ILIsEmpty(pidl) ||
      FAILED(DesktopShellFolder()->BindToObject(pidl, nullptr, IShellFolder::Iid, folder.PutVoid())))
    folder = DesktopShellFolder();
  FRootFolder = std::make_unique<TShellFolder>(ShellDesktopFolder(), folder.Get(), pidl);
}

// Rebuilds the whole tree from FRoot. If the root cannot be resolved, the existing nodes stay and
// the error is thrown at the end.
void TZNCustomShellTreeView::CreateRoot() {
  if (HasState(csLoading) || FBuildingRoot) return;
  FBuildingRoot = true;
  WideString error;
  try {
    SetRootFolder();
  } catch (const Exception& E) {
    // Kept instead of rethrown, so that FBuildingRoot is cleared before the caller sees the error.
    error = E.Message();
  }
  try {
    if (FRootFolder && error.empty()) {
      Items()->BeginUpdate();
      try {
        Items()->Clear();
        // The root node gets an item of its own: Delete frees it with the node, while FRootFolder
        // stays with the view.
        auto* f = new TShellFolder(nullptr, FRootFolder->ShellFolder(), FRootFolder->AbsoluteID());
        TTreeNode* node =
            Items()->AddObject(nullptr, NameOf(DesktopShellFolder(), f->AbsoluteID(), SHGDN_NORMAL), f);
        if (ShowImages()) {
          node->SetImageIndex(f->ImageIndex(false, false));
          node->SetSelectedIndex(f->ImageIndex(false, true));
        }
        node->SetHasChildren(f->HasSubFolders());
        // Filled here: without a window, expanding asks nobody.
        if (node->HasChildren()) PopulateNode(node);
        // The actual count replaces the shell's estimate, so a root without shown children has no
        // expand button.
        node->SetHasChildren(node->Count() > 0);
        node->Expand(false);
        node->SetSelected(true);
      } catch (...) {
        Items()->EndUpdate();
        throw;
      }
      Items()->EndUpdate();
    }
  } catch (...) {
    FBuildingRoot = false;
    throw;
  }
  FBuildingRoot = false;
  if (!error.empty()) throw Exception(error);
}

// Makes the item and node for one child ID. Returns null when OnAddFolder turns the item down; the
// item is then freed on return.
TTreeNode* TZNCustomShellTreeView::InitNode(PCUITEMID_CHILD ID, TTreeNode* ParentNode) {
  TShellFolder* parent = Folder(ParentNode);
  ComPtr<IShellFolder> bound;
  IShellFolder* from = parent ? parent->ShellFolder() : nullptr;
  // Preset to ask for the folder bit. With no parent folder to answer, the bit stays set and the
  // item is bound from the desktop below.
  SFGAOF attrs = SFGAO_FOLDER;
  if (from) from->GetAttributesOf(1, &ID, &attrs);
  if (attrs & SFGAO_FOLDER) {
    if (!from || FAILED(from->BindToObject(ID, nullptr, IShellFolder::Iid, bound.PutVoid()))) {
      // Bound from the desktop instead.
      TPidlHolder full(ILCombine(parent ? parent->AbsoluteID() : nullptr, ID));
      DesktopShellFolder()->BindToObject(full.P, nullptr, IShellFolder::Iid, bound.PutVoid());
    }
  }
  auto f = std::make_unique<TShellFolder>(parent, bound.Get(), ID);
  bool hasChildren = f->HasSubFolders();
  // HasSubFolders ignores files, so a folder holding only files would get no expand button. When
  // files are shown, the first entry is fetched instead to see whether there is one.
  if ((FObjectTypes & otNonFolders) && bound) {
    ComPtr<IEnumIDList> e;
    hasChildren = false;
    if (SUCCEEDED(bound->EnumObjects(Application ? Application->Handle() : nullptr, ObjectTypesToFlags(FObjectTypes),
                                     e.Put())) &&
        e) {
      PITEMID_CHILD first = nullptr;
      ULONG got = 0;
      hasChildren = e->Next(1, &first, &got) == S_OK && got == 1;
      ILFree(first);
    }
  }
  bool canAdd = true;
  if (OnAddFolder) OnAddFolder(this, f.get(), canAdd);
  if (!canAdd) return nullptr;
  const WideString text = f->DisplayName();
  int image = 0, selected = 0;
  if (ShowImages()) {
    image = f->ImageIndex(false, false);
    selected = f->ImageIndex(false, true);
    // Index 0 also stands for a failed lookup, so the normal icon is used for the selected state.
    if (selected == 0) selected = image;
  }
  // From here the node owns the item, and Delete frees it.
  TTreeNode* node = Items()->AddChildObject(ParentNode, text, f.release());
  node->SetImageIndex(image);
  node->SetSelectedIndex(selected);
  node->SetOverlayIndex(-1);
  node->SetHasChildren(hasChildren);
  return node;
}

// Appends a node for each child the shell lists, then sorts them. It does not clear the node
// first, so calling it on a filled node would duplicate the children.
void TZNCustomShellTreeView::PopulateNode(TTreeNode* Node) {
  TShellFolder* folder = Folder(Node);
  if (!folder || !folder->ShellFolder()) return;
  TCursorScope cursor(!FInternalUpdate);
  Items()->BeginUpdate();
  try {
    ComPtr<IEnumIDList> e;
    const HWND owner = Application ? Application->Handle() : nullptr;
    if (SUCCEEDED(folder->ShellFolder()->EnumObjects(owner, ObjectTypesToFlags(FObjectTypes), e.Put())) && e) {
      PITEMID_CHILD item = nullptr;
      ULONG got = 0;
      while (e->Next(1, &item, &got) == S_OK && got == 1) {
        // Each ID returned by Next belongs to the caller. InitNode's item keeps a clone, so this
        // one can be freed every round.
        TPidlHolder hold(item);
        InitNode(item, Node);
      }
      IShellFolder* sf = folder->ShellFolder();
      // CompareIDs expects IDs relative to the folder asked, so the children's relative IDs go to
      // their common parent.
      Node->CustomSort(
          [sf](TTreeNode* A, TTreeNode* B) {
            return static_cast<int>(
                CompareResult(sf->CompareIDs(0, Folder(A)->RelativeID(), Folder(B)->RelativeID())));
          },
          false);
    }
  } catch (const Exception&) {
    // A folder that cannot be read shows no children.
  }
  Items()->EndUpdate();
}

// Fills a node the first time it is expanded. A folder that promised children but yields none, for
// instance because OnAddFolder refused them all, loses its expand button here.
bool TZNCustomShellTreeView::CanExpand(TTreeNode* Node) {
  bool allow = TZNCustomTreeView::CanExpand(Node);
  if (!allow) return false;
  TShellFolder* f = Folder(Node);
  // Only folders expand: any other item is never run from here.
  if (f && Node->HasChildren() && Node->Count() == 0 && f->ShellFolder()) PopulateNode(Node);
  Node->SetHasChildren(Node->Count() > 0);
  return allow;
}

bool TZNCustomShellTreeView::CanChange(TTreeNode* Node) {
  bool allow = TZNCustomTreeView::CanChange(Node);
  if (!allow || FInternalUpdate || !Node) return allow;
  // A running notifier follows the folder of the new node.
  const bool refresh = FAutoRefresh;
  // Set before the restart below, since StartNotifier takes the folder to watch from this field.
  FNodeToSelect = Node;
  if (refresh) SetAutoRefresh(true);
  return allow;
}

// Empty text is ignored. Rename throws when the shell refuses, so the node's text changes only
// after the item itself has been renamed.
void TZNCustomShellTreeView::Edit(TTreeNode* Node, WideString& S) {
  if (S.empty()) return;
  if (OnEdited) OnEdited(this, Node, S);
  TShellFolder* f = Folder(Node);
  if (!f) return;
  f->Rename(S);
  Node->SetText(S);
}

void TZNCustomShellTreeView::Delete(TTreeNode* Node) {
  TZNCustomTreeView::Delete(Node);
  // StartNotifier would otherwise read a node that no longer exists.
  if (Node == FNodeToSelect) FNodeToSelect = nullptr;
  delete Folder(Node);
  Node->SetData(nullptr);
}

// Searches Start and its descendants in display order and stops at the first node outside that
// branch. Only nodes already built can be found, so callers expand the parents first.
TTreeNode* TZNCustomShellTreeView::FindNode(TTreeNode* Start, PCIDLIST_ABSOLUTE ID) {
  IShellFolder* desktop = DesktopShellFolder();
  for (TTreeNode* n = Start; n && (n == Start || n->HasAsParent(Start)); n = n->GetNext()) {
    TShellFolder* f = Folder(n);
    if (f && CompareResult(desktop->CompareIDs(0, f->AbsoluteID(), ID)) == 0) return n;
  }
  return nullptr;
}

// Walks down from the root, expanding each ancestor so that the next level exists. It does nothing
// if the item is already selected or another internal update is running.
void TZNCustomShellTreeView::SelectID(PCIDLIST_ABSOLUTE ID) {
  if (FInternalUpdate || HasState(csLoading) || !ID) return;
  IShellFolder* desktop = DesktopShellFolder();
  if (TShellFolder* sel = SelectedFolder())
    if (CompareResult(desktop->CompareIDs(0, sel->AbsoluteID(), ID)) == 0) return;
  // The ancestors, longest first (walked from the shortest).
  std::vector<TPidlHolder> ancestors;
  {
    TPidlHolder walk(ILClone(ID));
    while (walk.P && ILRemoveLastID(walk.P) && !ILIsEmpty(walk.P)) ancestors.emplace_back(ILClone(walk.P));
  }
  Items()->BeginUpdate();
  FInternalUpdate = true;
  try {
    TTreeNode* start = Items()->GetFirstNode();
    // For an item A\B\C the list holds A\B and then A, so walking it backwards gives A first. An
    // ancestor not in the tree, such as one above the root, is skipped.
    for (auto a = ancestors.rbegin(); a != ancestors.rend(); ++a) {
      if (TTreeNode* n = FindNode(start, a->P)) {
        n->Expand(false);
        start = n;
      }
    }
    if (TTreeNode* n = FindNode(start, ID)) {
      // Lowered before selecting, so that CanChange records the new node and moves a running
      // notifier to it.
      FInternalUpdate = false;
      n->SetSelected(true);
      n->MakeVisible();
    }
  } catch (...) {
    FInternalUpdate = false;
    Items()->EndUpdate();
    throw;
  }
  FInternalUpdate = false;
  Items()->EndUpdate();
}

// Builds a new node in front of the old one, restores its expansion, deletes the old one and then
// restores selection and scroll position. The node passed in no longer exists afterwards.
void TZNCustomShellTreeView::Refresh(TTreeNode* Node) {
  TShellFolder* old = Folder(Node);
  if (!old || !old->ShellFolder()) return;
  TShellFolder* top = Folder(TopItem());
  TShellFolder* sel = SelectedFolder();
  // Copies are needed because deleting the old node also frees the items these IDs come from.
  TPidlHolder topId(top ? ILClone(top->AbsoluteID()) : nullptr);
  TPidlHolder selId(sel ? ILClone(sel->AbsoluteID()) : nullptr);
  TCursorScope cursor(true);
  Items()->BeginUpdate();
  // The former value is put back at the end, so a call made during another internal update does
  // not end that one early.
  const bool internal = FInternalUpdate;
  FInternalUpdate = true;
  try {
    // What was expanded below the old node, parents first.
    std::vector<TPidlHolder> expanded;
    for (TTreeNode* n = Node; n && (n == Node || n->HasAsParent(Node)); n = n->GetNext())
      if (n->Expanded() && Folder(n)) expanded.emplace_back(ILClone(Folder(n)->AbsoluteID()));
    auto* f = new TShellFolder(old->Parent(), old->ShellFolder(), old->RelativeID());
    TTreeNode* fresh = Items()->InsertObject(Node, Node->Text(), f);
    fresh->SetImageIndex(Node->ImageIndex());
    fresh->SetSelectedIndex(Node->SelectedIndex());
    fresh->SetHasChildren(true);
    PopulateNode(fresh);
    fresh->SetHasChildren(fresh->Count() > 0);
    // Parents come before children in the list, and expanding a parent creates the nodes the next
    // entries look for. Folders that have disappeared are not found and are skipped.
    for (auto& id : expanded)
      if (TTreeNode* n = FindNode(fresh, id.P)) n->Expand(false);
    delete Node;
    if (selId.P)
      if (TTreeNode* n = FindNode(Items()->GetFirstNode(), selId.P)) n->SetSelected(true);
    if (topId.P)
      if (TTreeNode* n = FindNode(Items()->GetFirstNode(), topId.P)) SetTopItem(n);
  } catch (...) {
    FInternalUpdate = internal;
    Items()->EndUpdate();
    throw;
  }
  FInternalUpdate = internal;
  Items()->EndUpdate();
}

// Drops any existing notifier first, so passing true again restarts the watch on the current
// folder.
void TZNCustomShellTreeView::SetAutoRefresh(bool Value) {
  FAutoRefresh = Value;
  FNotifier.reset();
  if (Value) StartNotifier();
}

void TZNCustomShellTreeView::StartNotifier() {
  // Before any node has been chosen, the root folder is watched.
  TShellFolder* f = FNodeToSelect ? Folder(FNodeToSelect) : FRootFolder.get();
  WideString root = f ? f->PathName() : WideString();
  FNotifier = std::make_unique<TShellChangeNotifier>(nullptr);
  FNotifier->SetWatchSubTree(false);
  FNotifier->SetRoot(root);
  // Set last, because this starts the thread, which then opens the right directory straight away.
  // A change refreshes whichever node is selected when the callback runs.
  FNotifier->SetOnChange([this] {
    if (TTreeNode* n = Selected()) Refresh(n);
  });
}

// Called before the shell runs a picked command. "rename" is done here by editing the label;
// "open" only changes the process's current directory and leaves Handled alone, so the shell still
// runs it.
void TZNCustomShellTreeView::ExecuteCommand(const WideString& Verb, bool& Handled) {
  if (WideSameText(Verb, u"rename")) {
    if (TTreeNode* n = Selected()) n->EditText();
    Handled = true;
  } else if (WideSameText(Verb, u"open")) {
    WideChar dir[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, dir);
    FSavedDirectory = dir;
    if (TShellFolder* f = SelectedFolder()) {
      // A folder's own path, else the folder it is in.
      TShellFolder* place = f->IsFolder() || !f->Parent() ? f : f->Parent();
      SetCurrentDirectoryW(place->PathName().c_str());
    }
  }
}

// Called after each picked command. The directory saved for "open" is restored even if the command
// failed.
void TZNCustomShellTreeView::CommandCompleted(const WideString& Verb, bool Succeeded) {
  if (WideSameText(Verb, u"open") && !FSavedDirectory.empty()) {
    SetCurrentDirectoryW(FSavedDirectory.c_str());
    FSavedDirectory.clear();
  }
  TTreeNode* n = Selected();
  if (!Succeeded || !n) return;
  if (WideSameText(Verb, u"delete")) {
    TShellFolder* f = Folder(n);
    const WideString path = f ? f->PathName() : WideString();
    // The node goes only if the path is really gone: a deletion the user cancels may still count
    // as succeeded. Items without a path keep their node.
    if (!path.empty() && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) delete n;
  } else if (WideSameText(Verb, u"paste")) {
    Refresh(n);
  }
}

void TZNCustomShellTreeView::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case TVM_SETIMAGELIST:
      // Replaces the list whoever sent the message, so the window cannot end up with one that
      // ShownImages() would not give.
      if (Message.WParam == TVSIL_NORMAL) Message.LParam = reinterpret_cast<LPARAM>(ShownImages());
      break;
    case WM_CONTEXTMENU: {
      const bool ownMenu = PopupMenu() && PopupMenu()->AutoPopup();
      // The control's own popup menu takes precedence over the shell's when it opens
      // automatically.
      if (!FAutoContextMenus || ownMenu || !SelectedFolder()) break;
      TPoint p(GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam));
      // Both coordinates are -1 when the menu is called up from the keyboard; it then opens at the
      // lower left of the selected node's text.
      if (p.X == -1 && p.Y == -1) {
        const TRect r = Selected()->DisplayRect(true);
        p = TPoint(r.Left, r.Bottom);
      } else {
        p = ScreenToClient(p);
      }
      ShowShellContextMenu(this, SelectedFolder(), p.X, p.Y);
      Message.Result = 0;
      return;
    }
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_INITMENUPOPUP:
    case WM_MENUCHAR:
      // Set only while a shell menu is open. Its owner-drawn items and submenus, such as "Send
      // to", depend on getting these messages.
      if (FMenuHandler) {
        FMenuHandler->HandleMenuMsg(Message.Msg, Message.WParam, Message.LParam);
        Message.Result = 0;
        return;
      }
      break;
    default:
      break;
  }
  TZNCustomTreeView::WndProc(Message);
}
