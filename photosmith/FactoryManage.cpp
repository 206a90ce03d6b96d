// The entry table of the composition library: the editor stack, the notify
// target, the font-name list, and the 30 entry points.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "photosmith/DevUrurora.h"
#include "photosmith/PixArtText.h"
#include "photosmith/PixFactory.h"
#include "photosmith/PixGdip.h"
#include "photosmith/PixTemp.h"
#include "photosmith/PixTemplateStore.h"
#include "platform/com/Ole.h"
#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/gdiplus/GpDrawFlat.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Owns the editors, newest last. CreateEditorInstance pushes and DestroyTopEditor pops and
// deletes, so a pointer taken from here is valid only until its editor is destroyed.
std::vector<CDevUrurora*> gStack;
// The current receiver of PixNotify. It follows the stack: a new editor with a callback replaces
// it, and closing an editor sets it from the one uncovered.
TFactoryNotifyProc gNotify = nullptr;
// Filled by the first successful GetFontCount and kept from then on, so fonts installed later do
// not appear.
std::vector<WideString> gFonts;
// GetFontName returns this one buffer, so each successful call overwrites the text handed out by
// the one before.
WideChar gFontName[260];
// Zero means GDI+ was not started by PixLibraryAttach, and then PixLibraryDetach must not shut it
// down.
ULONG_PTR gGdipToken = 0;
bool gOle = false;
WideString gFolder;
// Blank pictures made for editors, deleted with them.
std::vector<std::pair<CDevUrurora*, WideString>> gBlanks;

// Editor entry points look up their target here on every call, so they act on the newest editor;
// null means none is open.
CDevUrurora* Top() { return gStack.empty() ? nullptr : gStack.back(); }

// Finds the folder of the binary that contains this very function, which for a shared library
// differs from the folder of the host program. The result keeps its trailing slash:
// /opt/ps/libx.so gives /opt/ps/. ProgramFolder is the fallback when the lookup fails or the path
// holds no slash.
WideString OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) && info.dli_fname) {
    std::string p = info.dli_fname;
    // Resolves symbolic links, so the folder is that of the real file and not of a link to it.
    // With a null buffer realpath allocates the result, which has to be freed here; on failure the
    // unresolved path is used.
    char* real = ::realpath(p.c_str(), nullptr);
    if (real) {
      p = real;
      std::free(real);
    }
    size_t slash = p.rfind('/');
    if (slash != std::string::npos) return FromSysPath(p.substr(0, slash + 1));
  }
  return ProgramFolder();
}

// ---- the entry points --------------------------------------------------------------------

HWND__* CreateEditorInstance(int32_t, HWND__* Parent, int32_t Left, int32_t Top_, int32_t Right, int32_t Bottom,
                             TFactoryNotifyProc NotifyProc, int32_t Mode) {
  SetPixProgress(&ShowProgress);
  // A null callback leaves the current target in place, so notices still go to the earlier
  // receiver.
  if (NotifyProc) gNotify = NotifyProc;
  CDevUrurora* e = new (std::nothrow) CDevUrurora;
  if (!e) return nullptr;
  // Pushed before the window is created, so code that runs during creation and asks for the top
  // editor already gets this one, with its mode and target set.
  gStack.push_back(e);
  e->SetMode(Mode);
  e->NotifyTarget = NotifyProc;
  return e->CreateEditorWindow(Parent, Left, Top_, Right, Bottom);
}

// Closes the newest editor and answers 1 even when the stack is empty.
int32_t DestroyTopEditor() {
  if (gStack.empty()) return 1;
  CDevUrurora* e = gStack.back();
  // Popped before the delete, so Top() never returns an editor that is being destroyed.
  gStack.pop_back();
  delete e;
  // Removes the temporary pictures registered for this editor, after the editor itself is gone.
  // From here on the pointer serves only as a key for comparison.
  for (auto it = gBlanks.begin(); it != gBlanks.end();) {
    if (it->first == e) {
      ::unlink(ToSysPath(it->second).c_str());
      it = gBlanks.erase(it);
    } else {
      ++it;
    }
  }
  if (!gStack.empty()) gNotify = gStack.back()->NotifyTarget;
  return 1;
}

int32_t AddPictureFile(TPictureRecord* Record, int32_t IsNew) { return PixAddPictureFile(Record, IsNew); }

int32_t SetTextElement(TTextRecord* Record, int32_t IsNew) {
  CDevUrurora* t = Top();
  if (!t || !Record) return 0;
  t->SetText(*Record, IsNew);
  return 1;
}

// Builds the name list on first use and answers its size, or -1 if no name could be read. A failed
// attempt leaves the list empty, so the next call tries again.
int32_t GetFontCount() {
  if (!gFonts.empty()) return static_cast<int32_t>(gFonts.size());
  if (!PixEnsureGdiplus()) return -1;
  GpFontCollection* fc = nullptr;
  if (GdipNewInstalledFontCollection(&fc) != Ok || !fc) return -1;
  int32_t n = 0;
  GdipGetFontCollectionFamilyCount(fc, &n);
  if (n <= 0) return -1;
  std::vector<GpFontFamily*> families(static_cast<size_t>(n));
  int32_t found = 0;
  GdipGetFontCollectionFamilyList(fc, n, families.data(), &found);
  // Runs to the number of families actually delivered, which stays 0 if the list call fails.
  // Families whose name cannot be read are skipped, so the answer can be smaller than n.
  for (int32_t i = 0; i < found; ++i) {
    WideChar name[32] = {};
    if (GdipGetFamilyName(families[i], name, 0) == Ok) gFonts.emplace_back(RecordText(name, 31));
  }
  return gFonts.empty() ? -1 : static_cast<int32_t>(gFonts.size());
}

const WideChar* GetFontName(int32_t Index) {
  // The list is not built here: until GetFontCount has succeeded, every index answers null. With 3
  // names, 0 to 2 are valid.
  if (Index < 0 || static_cast<size_t>(Index) >= gFonts.size()) return nullptr;
  PixSetRecordText(gFontName, 260, gFonts[static_cast<size_t>(Index)]);
  return gFontName;
}

// Passes 0 for both sizes, whereas PixAddPictureFile asks the same method for an explicit width
// and height.
int32_t SaveComposedImage(const WideChar* FileName, const WideChar* MimeType) {
  CDevUrurora* t = Top();
  if (!t || !FileName || !MimeType) return 0;
  return t->SaveComposed(FileName, 0, 0, MimeType);
}

int32_t DeleteElement(int32_t Kind) {
  CDevUrurora* t = Top();
  return t ? t->DeleteElement(Kind) : 0;
}

int32_t ExecuteFactoryCommand(TFactoryCommand* Command) {
  CDevUrurora* t = Top();
  return t && Command ? t->ExecuteCommand(*Command) : 0;
}

int32_t CommitComposition(TCommitResult* Result) {
  CDevUrurora* t = Top();
  return t && Result ? t->Commit(*Result) : 0;
}

int32_t SetCanvasBounds(int32_t X, int32_t Y, int32_t Right, int32_t Bottom) {
  CDevUrurora* t = Top();
  return t ? t->SetBounds(X, Y, Right, Bottom) : 0;
}

int32_t RestoreOriginal() {
  CDevUrurora* t = Top();
  return t ? t->RestoreOriginal() : 0;
}

int32_t IsEditorModified() {
  CDevUrurora* t = Top();
  return t && t->Modified ? 1 : 0;
}

int32_t SetElementPlacement(TPlacementRecord* Placement) {
  CDevUrurora* t = Top();
  return t && Placement ? t->SetPlacement(*Placement) : 0;
}

int32_t SetPictureEffect(TPictureEffect* Effect) {
  CDevUrurora* t = Top();
  return t && Effect ? t->SetEffect(*Effect) : 0;
}

// Size must have room for two integers, width then height. The result is 1 in every case, so
// failure shows only as 0, 0; a 640 by 480 picture gives 640, 480.
int32_t GetImageFileSize(const WideChar* FileName, int32_t* Size) {
  if (!Size) return 1;
  Size[0] = Size[1] = 0;
  if (!FileName || !PixEnsureGdiplus()) return 1;
  GpImage* img = nullptr;
  if (GdipLoadImageFromFileICM(FileName, &img) == Ok && img) {
    uint32_t w = 0, h = 0;
    GdipGetImageWidth(img, &w);
    GdipGetImageHeight(img, &h);
    Size[0] = static_cast<int32_t>(w);
    Size[1] = static_cast<int32_t>(h);
    GdipDisposeImage(img);
  }
  return 1;
}

int32_t SetCanvasBackground(TBackgroundInfo* Info) {
  CDevUrurora* t = Top();
  return t && Info ? t->SetBackground(*Info) : 0;
}

int32_t SetRectSeal(TRectSealRecord* Record, int32_t IsNew) {
  CDevUrurora* t = Top();
  return t && Record ? t->SetRectSeal(*Record, IsNew) : 0;
}

int32_t SetRoundSeal(TRoundSealRecord* Record, int32_t IsNew) {
  CDevUrurora* t = Top();
  return t && Record ? t->SetRoundSeal(*Record, IsNew) : 0;
}

int32_t SetEmailStamp(TEmailStampRecord* Record, int32_t IsNew) {
  CDevUrurora* t = Top();
  return t && Record ? t->SetEmailStamp(*Record, IsNew) : 0;
}

int32_t ApplyTemplateLayout(TTemplateLayout* Layout) {
  CDevUrurora* t = Top();
  return t && Layout ? t->Templates().ApplyTemplateLayout(*Layout) : 0;
}

TBackgroundInfo* ReadTemplateInfo(const WideChar* PreviewFile) {
  CDevUrurora* t = Top();
  return t && PreviewFile ? t->Templates().ReadTemplateInfo(PreviewFile) : nullptr;
}

int32_t OpenTemplate(const WideChar* PreviewFile, int32_t ApplyMode) {
  CDevUrurora* t = Top();
  return t && PreviewFile ? t->Templates().OpenTemplate(PreviewFile, ApplyMode) : 0;
}

int32_t StoreTemplate(int32_t IsNew) {
  CDevUrurora* t = Top();
  return t ? t->Templates().StoreTemplate(IsNew) : 0;
}

int32_t SetCanvasSize(TCanvasSizeRecord* Record) {
  CDevUrurora* t = Top();
  return t && Record ? t->SetCanvasSize(*Record) : 0;
}

int32_t IsUndoEmpty() {
  CDevUrurora* t = Top();
  return t ? t->IsUndoEmpty() : 0;
}

int32_t IsRedoEmpty() {
  CDevUrurora* t = Top();
  return t ? t->IsRedoEmpty() : 0;
}

int32_t RedoEdit() {
  CDevUrurora* t = Top();
  return t ? t->RedoEdit() : 0;
}

int32_t UndoEdit() {
  CDevUrurora* t = Top();
  return t ? t->UndoEdit() : 0;
}

int32_t PushUndoSnapshot() {
  CDevUrurora* t = Top();
  return t ? t->PushUndoSnapshot() : 0;
}

}  // namespace

CDevUrurora* PixTopEditor() { return Top(); }
// The size test also guards the unsigned subtraction, which would wrap for fewer than two editors.
// With three open, this is index 1.
CDevUrurora* PixEditorBelowTop() { return gStack.size() < 2 ? nullptr : gStack[gStack.size() - 2]; }

void PixNotify(int32_t Code, intptr_t WParam, intptr_t LParam) {
  // Works on a copy, so the pointer tested is the one called.
  if (TFactoryNotifyProc n = gNotify) n(Code, WParam, LParam);
}

WideString PixLibraryFolder() {
  // Looked up once and cached, unless PixSetLibraryFolder has already supplied a folder.
  if (gFolder.empty()) gFolder = OwnFolder();
  return gFolder;
}

void PixSetLibraryFolder(const WideString& Folder) {
  gFolder = Folder;
  // Keeps the rule that a non-empty folder ends in a separator, so file names can be appended
  // directly. An empty folder makes PixLibraryFolder look it up again.
  if (!gFolder.empty() && gFolder.back() != u'/' && gFolder.back() != u'\\') gFolder += u'/';
}

namespace {
HMODULE gResourceModule = nullptr;
}

void PixSetResourceModule(HMODULE Module) { gResourceModule = Module; }

HMODULE PixResourceModule() {
  // A reference, so the handle found below is stored for later calls. A null result is not final
  // and is looked up again next time.
  HMODULE& module = gResourceModule;
  if (!module) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PixResourceModule), &info) && info.dli_fname)
      module = GetModuleHandleW(FromSysPath(info.dli_fname).c_str());
  }
  return module;
}

// Adds a picture to the top editor. An empty path with a positive size asks for a picture made
// from the editor below; if that cannot be produced, the path stays empty and AddPicture is called
// all the same.
int32_t PixAddPictureFile(TPictureRecord* Record, int32_t IsNew) {
  CDevUrurora* t = Top();
  if (!t || !Record) return 0;
  // Only the short record is the caller's: 548 bytes.
  TPictureRecordEx r{};
  // Relies on both records sharing the layout of their first 548 bytes; the last 12 of the 560
  // stay zero, which for Filter means none.
  std::memcpy(&r, Record, sizeof(TPictureRecord));
  // Zero would not be neutral here: 100 per cent means unchanged.
  r.Bright = r.Contrast = 100;
  if (Record->Path[0] == 0 && Record->Width > 0 && Record->Height > 0) {
    if (CDevUrurora* below = PixEditorBelowTop()) {
      // A name of its own for every blank picture (two processes never
      // share one); it lives as long as the editor that loads it.
      WideString blank;
      int fd = PixCreateTempFile(u"pftemp", u".bmp", blank);
      if (fd >= 0) {
        ::close(fd);
        // The picture is the composition of the editor below, written at the requested size over
        // the file just reserved.
        if (below->SaveComposed(blank, Record->Width, Record->Height, u"image/bmp")) {
          // The path also goes into the caller's record, so the caller learns which file was used.
          PixSetRecordText(Record->Path, 260, blank);
          PixSetRecordText(r.Path, 260, blank);
          // Registered under the top editor, the one that loads the file, not the one that drew
          // it. DestroyTopEditor uses this entry to delete the file.
          gBlanks.emplace_back(t, blank);
        } else {
          ::unlink(ToSysPath(blank).c_str());
        }
      }
    }
  }
  return t->AddPicture(r, IsNew);
}

// Assigns all 30 slots, so the caller need not clear the table first. A new entry needs its line
// here as well as its member in TFactoryTable.
void PixFillFactoryTable(TFactoryTable& T) {
  T.CreateEditorInstance = &CreateEditorInstance;
  T.DestroyTopEditor = &DestroyTopEditor;
  T.AddPictureFile = &AddPictureFile;
  T.SetTextElement = &SetTextElement;
  T.GetFontCount = &GetFontCount;
  T.GetFontName = &GetFontName;
  T.SaveComposedImage = &SaveComposedImage;
  T.DeleteElement = &DeleteElement;
  T.ExecuteFactoryCommand = &ExecuteFactoryCommand;
  T.CommitComposition = &CommitComposition;
  T.SetCanvasBounds = &SetCanvasBounds;
  T.RestoreOriginal = &RestoreOriginal;
  T.IsEditorModified = &IsEditorModified;
  T.SetElementPlacement = &SetElementPlacement;
  T.SetPictureEffect = &SetPictureEffect;
  T.GetImageFileSize = &GetImageFileSize;
  T.SetCanvasBackground = &SetCanvasBackground;
  T.SetRectSeal = &SetRectSeal;
  T.SetRoundSeal = &SetRoundSeal;
  T.SetEmailStamp = &SetEmailStamp;
  T.ApplyTemplateLayout = &ApplyTemplateLayout;
  T.ReadTemplateInfo = &ReadTemplateInfo;
  T.OpenTemplate = &OpenTemplate;
  T.StoreTemplate = &StoreTemplate;
  T.SetCanvasSize = &SetCanvasSize;
  T.IsUndoEmpty = &IsUndoEmpty;
  T.IsRedoEmpty = &IsRedoEmpty;
  T.RedoEdit = &RedoEdit;
  T.UndoEdit = &UndoEdit;
  T.PushUndoSnapshot = &PushUndoSnapshot;
}

void PixLibraryAttach() {
  PixRegisterEditorClass();
  GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
  if (GdiplusStartup(&gGdipToken, &in, nullptr) != Ok) gGdipToken = 0;
  PixLibraryFolder();
  // SUCCEEDED also accepts the answer that OLE was already initialised on this thread, which
  // likewise has to be balanced by an OleUninitialize.
  gOle = SUCCEEDED(OleInitialize(nullptr));
}

// Undoes only what PixLibraryAttach managed to start, and resets both marks so that a second call
// does nothing.
void PixLibraryDetach() {
  if (gGdipToken) GdiplusShutdown(gGdipToken);
  gGdipToken = 0;
  if (gOle) OleUninitialize();
  gOle = false;
}
