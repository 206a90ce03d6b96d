// The album actions many windows offer: new album, properties and music
// dialogs, the target album of an upload, paste, upload of files through the
// picture factory or the video wizard, saving and downloading pictures, and
// the Flash album.  The windows come from the window-maker hooks below, set by
// the parts of the program that build them; the transfers go to the
// transfer controller through the manager's transfer hooks.
#pragma once

#include <functional>
#include <memory>

#include "albums/model/AlbumController.h"
#include "platform/rtl/Classes.h"
#include "platform/win/Messages.h"

struct IDataObject;
class TAlbumMgr;

// The album an upload goes to.
struct TTargetAlbum {
  AnsiString Id;
  AnsiString Title;  // 8-bit text
  AnsiString Branch;
  uint8_t AlbumType = 0;
};

// The album page the main window's web frame shows.
class IAlbumPage {
public:
  virtual ~IAlbumPage() = default;
  virtual TAlbum* CurrentAlbum() = 0;
  virtual void PasteFromClipboard(IDataObject* Data) = 0;
};

// A drop target bound to a manager, used for one paste.
class IAlbumDropTarget {
public:
  virtual ~IAlbumDropTarget() = default;
  virtual bool DragEnter(IDataObject* Data, POINT Point) = 0;
  virtual void Drop(IDataObject* Data, POINT Point) = 0;
};

// The picture factory's upload selector.
class IUploadWizard {
public:
  virtual ~IUploadWizard() = default;
  virtual bool Show() = 0;
  virtual TWideStringList* SourceFiles() = 0;
  virtual void SetSourceFiles(const TWideStringList* Files) = 0;
  virtual TWideStringList* Files() = 0;
  virtual void SetFiles(const TWideStringList* Files) = 0;
  virtual TWideStringList* Titles() = 0;
  virtual int32_t MemberLevel() = 0;
  virtual void SetMemberLevel(int32_t Level) = 0;
  virtual int32_t PerPictureFlag() = 0;
  virtual void ClearSelection() = 0;
};

enum : uint32_t {
  fdoAllowMultiSelect = 1,
  fdoFileMustExist = 2,
  fdoNoChangeDir = 4,
  fdoOverwritePrompt = 8,
  fdoHideReadOnly = 16,
  fdoPathMustExist = 32,
  fdoEnableSizing = 64,
};

// An open or save dialog: what it shows, and what the user chose.
struct TFileDialogRequest {
  HWND Owner = nullptr;
  WideString Title;
  WideString Filter;  // "name|pattern|name|pattern", empty for none
  int32_t FilterIndex = 1;
  WideString DefaultExt;
  WideString InitialDir;
  WideString FileName;
  uint32_t Options = 0;
  bool FileNameCombo = false;
  std::unique_ptr<TWideStringList> Files = std::make_unique<TWideStringList>();
};

struct TFolderRequest {
  HWND Owner = nullptr;
  WideString Caption;
  WideString Title;
  WideString Filter;
  int32_t FilterIndex = 1;
  WideString Directory;
};

struct TNewAlbumRequest {
  HWND Owner = nullptr;
  AnsiString CategoryId;
  AnsiString ClubId;
  uint8_t AlbumType = 0;
  bool StartAtInputPage = false;
};

struct TFlashAlbumRequest {
  AnsiString AlbumId;
  WideString Title;
  AnsiString PlayerInfo;
  int32_t Purpose = 0;
};

// Window makers.  Missing hooks mean the window is not there: the action ends
// as a cancelled dialog would.
struct TAlbumWindowHooks {
  std::function<void(TAlbumMgr*, const TNewAlbumRequest&)> ShowNewAlbum;
  std::function<void(TAlbumMgr*, TAlbum*, int32_t Page)> ShowEditAlbum;
  std::function<void(TAlbumMgr*, TAlbum*)> ShowAlbumMusic;
  std::function<IAlbumPage*()> CurrentAlbumPage;
  // Modal; true on OK with Chosen filled.
  std::function<bool(TAlbumMgr*, uint8_t TypeFilter, const AnsiString& UserId, TTargetAlbum& Chosen)> RunAlbumChooser;
  // Modal with a type or files (true on OK, Chosen filled); modeless without.
  std::function<bool(TAlbumMgr*, uint8_t AlbumType, const TWideStringList* Files, bool Modal, TTargetAlbum& Chosen)>
      RunUploadWizard;
  std::function<std::unique_ptr<IUploadWizard>()> CreatePictureUploadWizard;
  std::function<bool(TAlbumMgr*, int32_t Level, std::shared_ptr<TObject>& Videos)> RunVideoWizard;
  std::function<bool(TFileDialogRequest&)> RunOpenDialog;
  std::function<bool(TFileDialogRequest&)> RunSaveDialog;
  std::function<bool(TFolderRequest&)> RunFolderChooser;
  // Shows the window modeless; the window calls TAlbumMgr::FlashAlbumClosed.
  std::function<TObject*(TAlbumMgr*, const TFlashAlbumRequest&)> ShowFlashAlbum;
  std::function<bool()> OpenClipboard;
  std::function<void()> CloseClipboard;
  std::function<IDataObject*()> ClipboardDataObject;
  std::function<void(IDataObject*)> ReleaseDataObject;
  std::function<std::unique_ptr<IAlbumDropTarget>(TAlbumMgr*)> MakeDropTarget;
};
extern TAlbumWindowHooks AlbumWindows;

// The transfer controller's entry points the manager uses.
struct TAlbumTransferHooks {
  std::function<void(const AnsiString& AlbumId, const AnsiString& Title, const AnsiString& Branch,
                     const TWideStringList* Files, const TWideStringList* Sources, const TWideStringList* Titles,
                     int32_t PerPictureFlag, int32_t TaskFlag)>
      AddUploadTask;
  std::function<void(std::shared_ptr<TObject> Videos, const AnsiString& AlbumId, const AnsiString& Title,
                     int32_t TaskFlag, const AnsiString& Branch)>
      AddEncodedVideoUploadTask;
  std::function<void(const TWideStringList* Files, const AnsiString& AlbumId, const AnsiString& Title, int32_t TaskFlag,
                     const AnsiString& Branch)>
      AddVideoUploadTask;
  std::function<void(const AnsiString& AlbumId, const WideString& Title, const AnsiString& Branch,
                     const WideString& Password, const TXMLTag* Items, const AnsiString& Ext, const WideString& Target,
                     bool SingleFile)>
      AddDownloadTask;
};

class TAlbumMgr : public TObject {
public:
  TAlbumMgr(TAlbumController* AAlbumController, TObject* ATransPixController);
  ~TAlbumMgr() override;

  void NewAlbum(HWND Owner, const AnsiString& CategoryId, uint8_t AlbumType);
  void EditAlbum(TAlbum* Album, int32_t Page);
  void EditAlbumById(const AnsiString& AlbumId, int32_t Page);
  void EditAlbumMusic(TAlbum* Album);
  IAlbumPage* GetCurrentAlbumPage();
  bool SelectTargetAlbum(AnsiString& AlbumId, AnsiString& Title, AnsiString& Branch, uint8_t& AlbumType);
  void PasteFromClipboard(IDataObject* Data);
  void UploadFileText(uint8_t AlbumType, const WideString& FileNames);
  void Upload(uint8_t AlbumType, const TWideStringList* Files);
  void QueueFiles(const AnsiString& AlbumId, const AnsiString& Title, const AnsiString& Branch, uint8_t AlbumType,
                  const TWideStringList* Files);
  void SaveAlbumItems(HWND Owner, TAlbum* Album, const TXMLTag* Items, const WideString& FileName,
                      const WideString& Ext);
  void DownloadAlbum(HWND Owner, const AnsiString& AlbumId, const WideString& Title, const AnsiString& Branch,
                     const WideString& Password);
  void DownloadAlbumById(HWND Owner, const AnsiString& AlbumId);
  void SaveAlbumPictures(HWND Owner, const AnsiString& AlbumId, const WideString& Title, const AnsiString& Branch,
                         const WideString& Password, const WideString& FileName, const WideString& Ext,
                         const TXMLTag* Items);
  void DownloadFlashAlbum(const AnsiString& AlbumId, const WideString& Title, const AnsiString& PlayerInfo,
                          const AnsiString& PurposeText);
  // Called by the Flash album window when it closes.
  void FlashAlbumClosed(TObject* Window);
  TObject* FlashAlbumWindow() const { return FFlashWindow; }

  TAlbumController* AlbumController;
  TObject* TransPixController;
  TAlbumTransferHooks Transfers;

private:
  TObject* FFlashWindow = nullptr;
};

// The signed-in user's manager (main thread only).
extern TAlbumMgr* AlbumMgr;

// "makeexe" 1, "makevideo" 2, "makedvd" 3, "makemobilevideo" 4, else 0.
int32_t FlashAlbumPurpose(const AnsiString& Text);
