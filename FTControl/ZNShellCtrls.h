// The shell namespace in the program's own controls: shell items
// (TShellFolder), the folder tree over the skinned tree view with the shell's
// context menu, and a change notifier with its worker thread.
#pragma once

#include <memory>

#include "FTControl/ZNComCtrls.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"
#include "platform/win/shell/ShlObj.h"

// The special folders a root may name ("rfDesktop" ...); any other root is a
// file-system path.
enum TRootFolder {
  rfDesktop, rfMyComputer, rfNetwork, rfRecycleBin, rfAppData, rfCommonDesktopDirectory, rfCommonPrograms,
  rfCommonStartMenu, rfCommonStartup, rfControlPanel, rfDesktopDirectory, rfFavorites, rfFonts, rfInternet,
  rfPersonal, rfPrinters, rfPrintHood, rfPrograms, rfRecent, rfSendTo, rfStartMenu, rfStartup, rfTemplates,
};
using TRoot = WideString;
// The shell folder number (CSIDL) of a special folder.
int RootFolderCSIDL(TRootFolder Folder);
// Whether Root is one of the names above (without regard to case).
bool RootFolderByName(const WideString& Root, TRootFolder& Folder);

enum TShellObjectType : unsigned { otFolders = 1, otNonFolders = 2, otHidden = 4 };
using TShellObjectTypes = unsigned;
// The enumeration flags of a set: bit n becomes 0x20 << n.
inline SHCONTF ObjectTypesToFlags(TShellObjectTypes Types) { return static_cast<SHCONTF>((Types & 7u) << 5); }

enum TNotifyFilter : unsigned {
  nfFileNameChange = 1, nfDirNameChange = 2, nfAttributeChange = 4, nfSizeChange = 8, nfWriteChange = 16,
  nfSecurityChange = 32,
};
using TNotifyFilters = unsigned;
// The change-notification flags of a set (FILE_NOTIFY_CHANGE_*).
DWORD NotifyFiltersToFlags(TNotifyFilters Filters);

// Frees an identifier list it holds.
struct TPidlHolder {
  ITEMIDLIST* P = nullptr;
  TPidlHolder() = default;
  explicit TPidlHolder(ITEMIDLIST* Owned) : P(Owned) {}
  TPidlHolder(TPidlHolder&& O) noexcept : P(O.P) { O.P = nullptr; }
  TPidlHolder(const TPidlHolder&) = delete;
  TPidlHolder& operator=(const TPidlHolder&) = delete;
  ~TPidlHolder() { ILFree(P); }
  void Reset(ITEMIDLIST* Owned = nullptr) {
    ILFree(P);
    P = Owned;
  }
};

// One shell item: its identifier list relative to the parent folder and from
// the desktop, the parent item and, for folders, its own shell folder.
class TShellFolder : public TObject {
public:
  // ID relative to AParent (nullptr: the desktop); both lists are copied.
  TShellFolder(TShellFolder* AParent, IShellFolder* AShellFolder, PCUIDLIST_RELATIVE ID);
  ~TShellFolder() override;

  PCUIDLIST_RELATIVE RelativeID() const { return FPIDL.P; }
  PCIDLIST_ABSOLUTE AbsoluteID() const { return FFullPIDL.P; }
  TShellFolder* Parent() const { return FParent; }
  // The item's own folder (nullptr for items that are not folders).
  IShellFolder* ShellFolder() const { return FShellFolder.Get(); }
  IShellFolder* ParentShellFolder() const;
  int Level() const { return FLevel; }

  // The in-folder name.
  WideString DisplayName();
  // The parsing name from the desktop: the path of file-system items.
  WideString PathName();
  bool IsFolder();
  bool HasSubFolders();
  bool CanRename();
  // Raises "Rename to %s failed" (with the shell's reason) when it cannot.
  void Rename(const WideString& NewName);
  // The system image list's index (small or large, normal or open).
  int ImageIndex(bool Large, bool Open);

  // The identifier list of a root text (special folder name or path);
  // nullptr when it cannot be resolved.
  static PIDLIST_ABSOLUTE GetRootFolder(const TRoot& Root);

private:
  SFGAOF Attributes(SFGAOF Mask);
  TShellFolder* FParent;
  TPidlHolder FPIDL, FFullPIDL;
  ComPtr<IShellFolder> FShellFolder;
  int FLevel = 0;
};

// The desktop item and its shell folder, made on first use.
TShellFolder* ShellDesktopFolder();
IShellFolder* DesktopShellFolder();

// A control that runs shell menu commands itself may offer this.
class IShellCommandHandler {
public:
  virtual ~IShellCommandHandler() = default;
  virtual void ExecuteCommand(const WideString& Verb, bool& Handled) = 0;
  virtual void CommandCompleted(const WideString& Verb, bool Succeeded) = 0;
};

// Shows the shell's context menu of Folder at the client point (X, Y) of
// Control and runs the command chosen; false when nothing ran.
bool ShowShellContextMenu(TWinControl* Control, TShellFolder* Folder, int X, int Y);

class TShellChangeThread;

// Tells OnChange (on the main thread) of changes in the folder Root.
class TCustomShellChangeNotifier : public TComponent {
public:
  explicit TCustomShellChangeNotifier(TComponent* AOwner);
  ~TCustomShellChangeNotifier() override;
  TNotifyFilters NotifyFilters() const { return FFilters; }
  void SetNotifyFilters(TNotifyFilters Value);
  bool WatchSubTree() const { return FWatchSubTree; }
  void SetWatchSubTree(bool Value);
  const TRoot& Root() const { return FRoot; }
  void SetRoot(const TRoot& Value);
  // The watch starts once a handler is set.
  const std::function<void()>& OnChange() const { return FOnChange; }
  void SetOnChange(std::function<void()> Value);

private:
  void Changed();
  TNotifyFilters FFilters = nfFileNameChange | nfDirNameChange;
  bool FWatchSubTree = true;
  TRoot FRoot = u"/";
  std::function<void()> FOnChange;
  TShellChangeThread* FThread = nullptr;
};

class TShellChangeNotifier : public TCustomShellChangeNotifier {
public:
  using TCustomShellChangeNotifier::TCustomShellChangeNotifier;
};

// Waits for the change notification of its folder and for its wake event,
// which says that the options changed or that it is to end.
class TShellChangeThread : public TThread {
public:
  explicit TShellChangeThread(std::function<void()> ChangeHandler);
  ~TShellChangeThread() override;
  void SetDirectoryOptions(const WideString& Directory, bool WatchSubTree, DWORD Flags);
  // Terminates and wakes the thread.
  void Stop();
  // Whether the watch of the latest options was opened (or failed) within
  // the time.
  bool WaitOpened(DWORD Milliseconds);

protected:
  void Execute() override;

private:
  std::function<void()> FHandler;
  HANDLE FWake;
  HANDLE FOpened;
  TCriticalSection FLock;
  WideString FDirectory;
  bool FWatchSubTree = false;
  DWORD FFlags = 0;
  bool FOptionsChanged = false;
};

using TAddFolderEvent = std::function<void(TObject* Sender, TShellFolder* AFolder, bool& CanAdd)>;

class TZNCustomShellTreeView : public TZNCustomTreeView, public IShellCommandHandler {
public:
  explicit TZNCustomShellTreeView(TComponent* AOwner);
  ~TZNCustomShellTreeView() override;

  // The selected folder's path; empty without a selection.
  WideString GetPath();
  WideString Path() { return GetPath(); }
  // Selects Path (expanding its ancestors); a path that cannot be found
  // leaves the selection as it is.
  void SetPath(const WideString& Path);
  // Builds Node's subtree anew from the shell, keeping what was expanded
  // below it and the selection.
  void Refresh(TTreeNode* Node);
  // The item of a node (nullptr for none).
  static TShellFolder* Folder(TTreeNode* Node) { return Node ? static_cast<TShellFolder*>(Node->Data()) : nullptr; }
  TShellFolder* SelectedFolder() { return Folder(Selected()); }
  TShellFolder* RootFolder() const { return FRootFolder.get(); }
  void SelectID(PCIDLIST_ABSOLUTE ID);
  // The first node at or after Start, within Start's subtree, with ID.
  TTreeNode* FindNode(TTreeNode* Start, PCIDLIST_ABSOLUTE ID);

  const TRoot& Root() const { return FRoot; }
  // Raises "Error setting path: "%s"" for a root that cannot be resolved
  // (the previous root is kept).
  void SetRoot(const TRoot& Value);
  TShellObjectTypes ObjectTypes() const { return FObjectTypes; }
  void SetObjectTypes(TShellObjectTypes Value);
  bool AutoContextMenus() const { return FAutoContextMenus; }
  void SetAutoContextMenus(bool Value) { FAutoContextMenus = Value; }
  bool UseShellImages() const { return FUseShellImages; }
  void SetUseShellImages(bool Value);
  // Watches the selected folder and refreshes it when it changes.
  bool AutoRefresh() const { return FAutoRefresh; }
  void SetAutoRefresh(bool Value);
  TShellChangeNotifier* Notifier() const { return FNotifier.get(); }

  TAddFolderEvent OnAddFolder;

  void ExecuteCommand(const WideString& Verb, bool& Handled) override;
  void CommandCompleted(const WideString& Verb, bool Succeeded) override;

protected:
  void Loaded() override;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;
  bool CanExpand(TTreeNode* Node) override;
  bool CanChange(TTreeNode* Node) override;
  void Edit(TTreeNode* Node, WideString& S) override;
  void Delete(TTreeNode* Node) override;
  virtual void RootChanged();
  void CreateRoot();
  void PopulateNode(TTreeNode* Node);
  // Makes the child node of item ID under ParentNode; nullptr when
  // OnAddFolder refused it.
  TTreeNode* InitNode(PCUITEMID_CHILD ID, TTreeNode* ParentNode);

private:
  void SetRootFolder();
  HIMAGELIST ShownImages();
  void ApplyImages();
  bool ShowImages() const { return FUseShellImages && !Images(); }
  void StartNotifier();

  TRoot FRoot = u"rfDesktop";
  TRoot FOldRoot;
  std::unique_ptr<TShellFolder> FRootFolder;
  TShellObjectTypes FObjectTypes = otFolders;
  HIMAGELIST FSystemImages = nullptr;
  bool FBuildingRoot = false;
  bool FAutoContextMenus = true;
  bool FInternalUpdate = false;
  bool FAutoRefresh = false;
  bool FUseShellImages = true;
  std::unique_ptr<TShellChangeNotifier> FNotifier;
  WideString FSavedDirectory;
  TTreeNode* FNodeToSelect = nullptr;
  ComPtr<IContextMenu2> FMenuHandler;
  friend bool ShowShellContextMenu(TWinControl*, TShellFolder*, int, int);
};

class TZNShellTreeView : public TZNCustomShellTreeView {
public:
  using TZNCustomShellTreeView::TZNCustomShellTreeView;
};
