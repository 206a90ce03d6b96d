/*
 * Carries out the album commands that windows offer and passes the resulting uploads and downloads
 * to the transfer hooks. Dialogs and the clipboard are reached through the program-wide
 * AlbumWindows hooks, and a missing dialog hook ends the command quietly. An upload first finds
 * its target album from the current page, the chooser or the upload wizard, and QueueFiles then
 * collects the files by album type. Picture downloads meet in SaveAlbumPictures, which asks for a
 * file or a folder.
 */
#include "albums/model/AlbumMgr.h"

#include "Pub/IniFunc.h"
#include "Pub/WideFileFunc.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"

TAlbumWindowHooks AlbumWindows;
// The constructor does not set this, so the creator has to assign it; the destructor clears it
// only if it still points at the dying manager.
TAlbumMgr* AlbumMgr = nullptr;

namespace {

// One album chooser at a time, program-wide.
bool ChooserOpen = false;

// The order matters: dialogs count filters from 1, and SaveAlbumPictures turns index 2 into bmp
// and any other into jpg.
const char16_t* const PictureFilter = u"JPEG 文件(*.jpg)|*.jpg|位图文件(*.bmp)|*.bmp";

// AppConfig keeps its current section between calls, so the section is set right before each read
// or write of a text.
WideString SettingsText(const char16_t* Key, const WideString& Default) {
  AppConfig.Section = u"Settings";
  return AppConfig.ReadWideString(Key, Default);
}

void WriteSettingsText(const char16_t* Key, const WideString& Value) {
  AppConfig.Section = u"Settings";
  AppConfig.WriteWideString(Key, Value);
}

bool SettingsBool(const char16_t* Key, bool Default) { return AppConfig.ReadBoolIn(u"Settings", Key, Default); }

// The name without control characters and * / : < > ? \ | and the quote.
WideString StripNameChars(const WideString& Name) {
  WideString r;
  for (char16_t c : Name)
    if (c >= 32 && std::u16string_view(u"\"*/:<>?\\|").find(c) == std::u16string_view::npos) r += c;
  return r;
}

// Extensions whose pictures can be saved as JPEG or bitmap.
bool OffersJpegOrBitmap(const WideString& Ext) {
  // The dot and the letter case do not matter: ".PNG" becomes "png" and gives false, while "JPG"
  // and an empty extension give true.
  WideString e = WideLowerCase(Ext);
  if (!e.empty() && e[0] == u'.') e.erase(0, 1);
  for (const char16_t* other : {u"gif", u"png", u"tif", u"tiff", u"ico", u"wmf", u"emf"})
    if (e == other) return false;
  return true;
}

int32_t CurrentLevel() { return SysLogin ? SysLogin->Level : 0; }

}  // namespace

int32_t FlashAlbumPurpose(const AnsiString& Text) {
  if (SameText(Text, "makeexe")) return 1;
  if (SameText(Text, "makevideo")) return 2;
  if (SameText(Text, "makedvd")) return 3;
  if (SameText(Text, "makemobilevideo")) return 4;
  return 0;
}

TAlbumMgr::TAlbumMgr(TAlbumController* AAlbumController, TObject* ATransPixController)
    : AlbumController(AAlbumController), TransPixController(ATransPixController) {}

TAlbumMgr::~TAlbumMgr() {
  if (AlbumMgr == this) AlbumMgr = nullptr;
}

void TAlbumMgr::NewAlbum(HWND Owner, const AnsiString& CategoryId, uint8_t AlbumType) {
  // The list is requested before the hook check, so the load starts even when no window can be
  // shown.
  if (AlbumController && !AlbumController->Loaded()) AlbumController->LoadAlbumList(false);
  if (!AlbumWindows.ShowNewAlbum) return;
  TNewAlbumRequest r;
  r.Owner = Owner;
  r.CategoryId = CategoryId;
  r.AlbumType = AlbumType;
  r.StartAtInputPage = AlbumType != 0;
  AlbumWindows.ShowNewAlbum(this, r);
}

void TAlbumMgr::EditAlbum(TAlbum* Album, int32_t Page) {
  if (Album && AlbumWindows.ShowEditAlbum) AlbumWindows.ShowEditAlbum(this, Album, Page);
}

void TAlbumMgr::EditAlbumById(const AnsiString& AlbumId, int32_t Page) {
  if (!AlbumController) return;
  if (TAlbum* a = AlbumController->FindAlbum(AlbumId)) EditAlbum(a, Page);
}

void TAlbumMgr::EditAlbumMusic(TAlbum* Album) {
  if (Album && AlbumWindows.ShowAlbumMusic) AlbumWindows.ShowAlbumMusic(this, Album);
}

IAlbumPage* TAlbumMgr::GetCurrentAlbumPage() {
  return AlbumWindows.CurrentAlbumPage ? AlbumWindows.CurrentAlbumPage() : nullptr;
}

// AlbumType is both filter and result: 0 accepts any type, another value only that type, and on
// success it holds the type of the album found. A fitting album on the current page is taken
// without asking. After a false return the three texts are empty and AlbumType is unchanged.
bool TAlbumMgr::SelectTargetAlbum(AnsiString& AlbumId, AnsiString& Title, AnsiString& Branch, uint8_t& AlbumType) {
  AlbumId.clear();
  Title.clear();
  Branch.clear();
  IAlbumPage* page = GetCurrentAlbumPage();
  TAlbum* current = page ? page->CurrentAlbum() : nullptr;
  if (current && (AlbumType == 0 || AlbumType == current->AlbumType)) {
    AlbumId = current->Id;
    Title = WideToAnsi(current->Title);
    Branch = current->Branch;
    AlbumType = current->AlbumType;
    return true;
  }
  if (ChooserOpen || !AlbumWindows.RunAlbumChooser) return false;
  // A modal dialog still handles messages, so a second command can arrive while the chooser is
  // open; the flag turns it away. It must be cleared on an exception too, or no chooser would open
  // again.
  ChooserOpen = true;
  TTargetAlbum chosen;
  bool ok = false;
  try {
    ok = AlbumWindows.RunAlbumChooser(this, AlbumType, SysLogin ? SysLogin->UserId : AnsiString(), chosen);
  } catch (...) {
    ChooserOpen = false;
    throw;
  }
  ChooserOpen = false;
  if (!ok) return false;
  AlbumId = chosen.Id;
  Title = chosen.Title;
  Branch = chosen.Branch;
  AlbumType = chosen.AlbumType;
  return true;
}

void TAlbumMgr::PasteFromClipboard(IDataObject* Data) {
  // An album page handles the paste itself. Without one, a temporary drop target takes the
  // clipboard data as if it had been dropped on it.
  if (IAlbumPage* page = GetCurrentAlbumPage()) {
    page->PasteFromClipboard(Data);
    return;
  }
  if (!AlbumWindows.MakeDropTarget || !AlbumWindows.OpenClipboard) return;
  std::unique_ptr<IAlbumDropTarget> target = AlbumWindows.MakeDropTarget(this);
  if (!target || !AlbumWindows.OpenClipboard()) return;
  bool own = false;
  // Data given by the caller stays the caller's; only an object fetched here is marked as own and
  // released in finish.
  if (!Data && AlbumWindows.ClipboardDataObject) {
    Data = AlbumWindows.ClipboardDataObject();
    own = Data != nullptr;
  }
  // Runs on the normal and the exception path. The data object is released and the target
  // destroyed while the clipboard is still open; closing it comes last.
  auto finish = [&] {
    if (own && AlbumWindows.ReleaseDataObject) AlbumWindows.ReleaseDataObject(Data);
    target.reset();
    if (AlbumWindows.CloseClipboard) AlbumWindows.CloseClipboard();
  };
  try {
    POINT at{0, 0};
    if (Data && target->DragEnter(Data, at)) target->Drop(Data, at);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TAlbumMgr::UploadFileText(uint8_t AlbumType, const WideString& FileNames) {
  if (FileNames.empty()) {
    // Empty text is passed on as null, not as an empty list, because Upload treats null with type
    // 0 as a request for the modeless wizard.
    Upload(AlbumType, nullptr);
    return;
  }
  TWideStringList files;
  size_t start = 0;
  // The <= lets the loop look at the text after the last break. "a\r\nb" gives a and b; "a\r\n"
  // gives only a, because an empty last piece is dropped, while an empty line in the middle is
  // kept.
  while (start <= FileNames.size()) {
    size_t end = FileNames.find(u"\r\n", start);
    WideString line = FileNames.substr(start, end == WideString::npos ? WideString::npos : end - start);
    if (!line.empty() || end != WideString::npos) files.Add(line);
    if (end == WideString::npos) break;
    start = end + 2;
  }
  Upload(AlbumType, &files);
}

void TAlbumMgr::Upload(uint8_t AlbumType, const TWideStringList* Files) {
  IAlbumPage* page = GetCurrentAlbumPage();
  // Without a current album the wizard has to supply the target. With a type or a file list it
  // runs modal and its answer is queued here; with neither it is modeless and this call queues
  // nothing.
  if (!page || !page->CurrentAlbum()) {
    if (!AlbumWindows.RunUploadWizard) return;
    TTargetAlbum chosen;
    if (AlbumType != 0 || Files) {
      chosen.AlbumType = AlbumType;
      if (AlbumWindows.RunUploadWizard(this, AlbumType, Files, true, chosen))
        QueueFiles(chosen.Id, chosen.Title, chosen.Branch, chosen.AlbumType, Files);
    } else {
      AlbumWindows.RunUploadWizard(this, 0, nullptr, false, chosen);
    }
    return;
  }
  AnsiString id, title, branch;
  uint8_t type = AlbumType;
  if (SelectTargetAlbum(id, title, branch, type)) QueueFiles(id, title, branch, type, Files);
}

void TAlbumMgr::QueueFiles(const AnsiString& AlbumId, const AnsiString& Title, const AnsiString& Branch,
                           uint8_t AlbumType, const TWideStringList* Files) {
  // Pictures and videos each have a wizard and a plain file dialog, chosen by a setting that
  // defaults to the wizard. Other album types queue nothing.
  if (AlbumType == atPix) {
    if (SettingsBool(u"UseDevUrurora", true)) {
      if (!AlbumWindows.CreatePictureUploadWizard) return;
      std::unique_ptr<IUploadWizard> wiz = AlbumWindows.CreatePictureUploadWizard();
      if (!wiz) return;
      wiz->ClearSelection();
      if (Files && Files->Count() > 0) wiz->SetFiles(Files);
      wiz->SetMemberLevel(CurrentLevel());
      if (wiz->Show() && Transfers.AddUploadTask)
        Transfers.AddUploadTask(AlbumId, Title, Branch, wiz->Files(), wiz->SourceFiles(), wiz->Titles(),
                                wiz->PerPictureFlag(), 1);
    } else {
      if (!AlbumWindows.RunOpenDialog) return;
      TFileDialogRequest r;
      r.Title = u"选择上传照片";
      r.Options = fdoAllowMultiSelect | fdoFileMustExist | fdoNoChangeDir;
      // The file list belongs to r and dies at the end of this block, so the hook must copy
      // whatever it needs later.
      if (AlbumWindows.RunOpenDialog(r) && Transfers.AddUploadTask)
        Transfers.AddUploadTask(AlbumId, Title, Branch, r.Files.get(), nullptr, nullptr, 0, 1);
    }
  } else if (AlbumType == atVideo) {
    if (SettingsBool(u"UseVideoWizard", true)) {
      if (!AlbumWindows.RunVideoWizard) return;
      std::shared_ptr<TObject> videos;
      if (AlbumWindows.RunVideoWizard(this, CurrentLevel(), videos) && Transfers.AddEncodedVideoUploadTask)
        Transfers.AddEncodedVideoUploadTask(videos, AlbumId, Title, 1, Branch);
    } else {
      if (!AlbumWindows.RunOpenDialog) return;
      TFileDialogRequest r;
      r.Title = u"选择上传视频";
      r.FileNameCombo = true;
      r.Options = fdoAllowMultiSelect;
      r.Filter = u"Flash 视频文件|*.flv|所有文件*.*|*.*";
      if (AlbumWindows.RunOpenDialog(r) && Transfers.AddVideoUploadTask)
        Transfers.AddVideoUploadTask(r.Files.get(), AlbumId, Title, 1, Branch);
    }
  }
}

void TAlbumMgr::SaveAlbumItems(HWND Owner, TAlbum* Album, const TXMLTag* Items, const WideString& FileName,
                               const WideString& Ext) {
  if (!Album) return;
  // the album's password goes along, as it does for the whole album: the
  // service refuses a protected album's pictures without it
  SaveAlbumPictures(Owner, Album->Id, Album->Title, Album->Branch, Album->AuthPass, FileName, Ext, Items);
}

void TAlbumMgr::DownloadAlbum(HWND Owner, const AnsiString& AlbumId, const WideString& Title, const AnsiString& Branch,
                              const WideString& Password) {
  if (AlbumId.empty()) return;
  SaveAlbumPictures(Owner, AlbumId, Title, Branch, Password, WideString(), WideString(), nullptr);
}

void TAlbumMgr::DownloadAlbumById(HWND Owner, const AnsiString& AlbumId) {
  if (!AlbumController) return;
  if (TAlbum* a = AlbumController->FindAlbum(AlbumId)) DownloadAlbum(Owner, a->Id, a->Title, a->Branch, a->AuthPass);
}

void TAlbumMgr::SaveAlbumPictures(HWND Owner, const AnsiString& AlbumId, const WideString& Title,
                                  const AnsiString& Branch, const WideString& Password, const WideString& FileName,
                                  const WideString& Ext, const TXMLTag* Items) {
  if (AlbumId.empty()) return;
  WideString lastDir = SettingsText(u"LastSavePixDir", WideString());
  auto extOfFilter = [](int32_t Index) { return AnsiString(Index == 2 ? "bmp" : "jpg"); };
  // Exactly one child in Items means a single picture and a dialog for a file name. Null Items, as
  // the whole-album calls pass, and any other count go to the folder dialog.
  bool single = Items && const_cast<TXMLTag*>(Items)->ChildTags()->Count() == 1;
  if (single) {
    if (!AlbumWindows.RunSaveDialog) return;
    TFileDialogRequest r;
    r.Owner = Owner;
    WideString ext = Ext;
    if (!ext.empty() && ext[0] == u'.') ext.erase(0, 1);
    r.FileName = WideChangeFileExt(StripNameChars(FileName), ext.empty() ? WideString() : u"." + ext);
    r.InitialDir = lastDir;
    bool filtered = OffersJpegOrBitmap(ext);
    if (filtered) {
      r.Filter = PictureFilter;
      r.FilterIndex = 1;
      r.DefaultExt = u"jpg";
    }
    r.Title = u"保存相册照片";
    r.Options = fdoOverwritePrompt | fdoHideReadOnly | fdoNoChangeDir | fdoPathMustExist | fdoEnableSizing;
    if (!AlbumWindows.RunSaveDialog(r)) return;
    AnsiString outExt = WideToAnsi(ext);
    WideString file = r.FileName;
    // With the filter shown, the chosen format replaces the extension: photo.jpg with filter 2
    // becomes photo.bmp. Without it, as for a gif, the name stays as the dialog returned it and
    // the picture's own extension is passed on.
    if (filtered && r.FilterIndex >= 1) {
      outExt = extOfFilter(r.FilterIndex);
      file = WideChangeFileExt(file, u"." + AnsiToWide(outExt));
    }
    WriteSettingsText(u"LastSavePixDir", WideExtractFileDir(file));
    if (Transfers.AddDownloadTask) Transfers.AddDownloadTask(AlbumId, Title, Branch, Password, Items, outExt, file, true);
    return;
  }
  if (!AlbumWindows.RunFolderChooser) return;
  TFolderRequest r;
  r.Owner = Owner;
  r.Caption = u"浏览文件夹";
  r.Title = u"选择下载照片保存文件夹";
  r.Filter = PictureFilter;
  r.FilterIndex = 1;
  if (!lastDir.empty() && lastDir != u"\\" && WideDirectoryExists(lastDir)) r.Directory = lastDir;
  if (!AlbumWindows.RunFolderChooser(r)) return;
  AnsiString outExt = extOfFilter(r.FilterIndex);
  // The chosen folder is remembered, not the album's folder below it, so the next album is offered
  // a place beside this one.
  WriteSettingsText(u"LastSavePixDir", r.Directory);
  // one plain name component below the chosen folder
  bool titleOk = WideIsValidFileName(Title) && Title != u"." && Title != u"..";
  // A title that cannot be a folder name gives way to the album id: title ".." with id 57 leads to
  // a folder named 57.
  WideString folder = WideIncludeTrailingBackslash(r.Directory) + (titleOk ? Title : AnsiToWide(AlbumId));
  if (!WideDirectoryExists(folder)) WideCreateDir(folder);
  if (Transfers.AddDownloadTask) Transfers.AddDownloadTask(AlbumId, Title, Branch, Password, Items, outExt, folder, false);
}

void TAlbumMgr::DownloadFlashAlbum(const AnsiString& AlbumId, const WideString& Title, const AnsiString& PlayerInfo,
                                   const AnsiString& PurposeText) {
  if (AlbumId.empty()) return;
  TFlashAlbumRequest r;
  r.AlbumId = AlbumId;
  r.Title = Title;
  r.PlayerInfo = PlayerInfo;
  // Only missing values are looked up, so what the caller gave is kept. If the album is unknown
  // they stay empty and the request still goes on.
  if ((r.Title.empty() || r.PlayerInfo.empty()) && AlbumController)
    if (TAlbum* a = AlbumController->FindAlbum(AlbumId)) {
      if (r.Title.empty()) r.Title = a->Title;
      if (r.PlayerInfo.empty()) r.PlayerInfo = a->FlashPlusPlayerInfo;
    }
  r.Purpose = FlashAlbumPurpose(PurposeText);
  // One Flash window per manager: FFlashWindow stays set until FlashAlbumClosed is called with
  // that window, and requests made before then are dropped.
  if (FFlashWindow || !AlbumWindows.ShowFlashAlbum) return;
  FFlashWindow = AlbumWindows.ShowFlashAlbum(this, r);
}

void TAlbumMgr::FlashAlbumClosed(TObject* Window) {
  if (Window == FFlashWindow) FFlashWindow = nullptr;
}
