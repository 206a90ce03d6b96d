// Dropping picture files on an editor: which files are taken, as what, and
// where; the drop target's answers to a drag.
#include <gtest/gtest.h>

#include <filesystem>

#include "UI/OleDragdrop/ZNOleFormatEtc.h"
#include "UI/OleDragdrop/ZNOleUtils.h"
#include "photosmith/PixDropTarget.h"
#include "platform/com/Ole.h"
#include "platform/win/drivers/Driver.h"
#include "tests/photosmith/EditorFixture.h"

using namespace pixtest;

namespace {

using Drop = EditorTest;

// Runs each row against a fresh editor, because PixDropFiles takes no editor argument and works on
// the top one. The row's editor is destroyed at its end, so the counts start again from a base
// picture alone.
TEST_F(Drop, TheFilesOfADropByTable) {
  const std::string png = Png("a.PNG", 40, 30, 0xFFFF0000);
  const std::string jpgName = Png("b.jpeg", 20, 20, 0xFF00FF00);
  const std::string webp = Dir.File("c.webp");
  fotpeers::WriteFile(webp, "RIFF....WEBP");
  // A folder whose name ends in .png, so the name by itself would pass as a picture.
  std::filesystem::create_directories(Dir.File("d.png"));
  struct TCase {
    const char* What;
    std::vector<std::string> Files;
    // 2 drops the files as pictures and 1 as a frame; the same numbers serve as PixType when a
    // file is added directly.
    int32_t PixType;
    // Counts the files that were accepted, not the elements left afterwards: in the frames row two
    // files are accepted and one frame remains.
    int32_t Added;
    int32_t Pictures, Frames;
  } cases[] = {
      {"a picture named in capitals", {png}, 2, 1, 1, 0},
      {"a webp file and a folder are skipped", {webp, Dir.File("d.png"), Dir.File("missing.png")}, 2, 0, 0, 0},
      {"elements in list order", {png, webp, jpgName}, 2, 2, 2, 0},
      {"frames: each replaces the last", {png, jpgName}, 1, 2, 0, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    CDevUrurora* e = Create(0);
    // The base picture has to come first, since an ornament is refused while the editor has none.
    ASSERT_EQ(Add(Png("base.png", 720, 540, 0xFFFFFFFF), 0), 1);
    std::vector<WideString> files;
    for (auto& f : c.Files) files.push_back(Wide(f));
    EXPECT_EQ(PixDropFiles(files, c.PixType, POINT{100, 60}), c.Added);
    int pictures = 0, frames = 0;
    CPixPictureElement* last = nullptr;
    for (auto& [id, el] : e->Elements) {
      pictures += el->Kind == PixKindPicture;
      frames += el->Kind == PixKindFrame;
      // Both kinds are read as CPixPictureElement, which gives access to Path. The base picture is
      // passed over, so last stays null when nothing was added.
      if (el->Kind == PixKindPicture || el->Kind == PixKindFrame) last = static_cast<CPixPictureElement*>(el.get());
    }
    EXPECT_EQ(pictures, c.Pictures);
    EXPECT_EQ(frames, c.Frames);
    if (c.PixType == 2 && last) {
      EXPECT_EQ(last->X, 100);
      EXPECT_EQ(last->Y, 60);
    }
    // The frame left over must be the one from the end of the list, here b.jpeg after a.PNG.
    if (c.PixType == 1 && last) EXPECT_EQ(WideString(last->Path), Wide(jpgName));
    T.DestroyTopEditor();
  }
}

// Two editors are stacked, each with one base picture. The drop names neither of them, so the
// element counts tell where it went: 1 stays below, 1 + 1 = 2 on top.
TEST_F(Drop, ADropOnALowerEditorAddsToTheTopOne) {
  CDevUrurora* lower = Create(0);
  ASSERT_EQ(Add(Png("base.png", 720, 540, 0xFFFFFFFF), 0), 1);
  CDevUrurora* top = Create(0);
  ASSERT_EQ(Add(Png("base.png", 720, 540, 0xFFFFFFFF), 0), 1);
  EXPECT_EQ(PixDropFiles({Wide(Png("o.png", 10, 10, 0xFF0000FF))}, 2, POINT{5, 5}), 1);
  EXPECT_EQ(lower->Elements.size(), 1u);
  EXPECT_EQ(top->Elements.size(), 2u);
}

// The table again, formats included, as drags of the program's data object
// through the window system onto the editor: what the drag offers decides
// whether the target takes it and as what; pictures land where the pointer
// let go.
TEST_F(Drop, DragsThroughTheWindowSystemByTable) {
  const std::string png = Png("dragged.png", 40, 30, 0xFFFF0000);
  const std::string jpg = Png("second.jpeg", 20, 20, 0xFF00FF00);
  const std::string webp = Dir.File("c.webp");
  fotpeers::WriteFile(webp, "RIFF....WEBP");
  std::filesystem::create_directories(Dir.File("d.png"));
  // Which formats the data object announces: the file list plus one of the editor's two own
  // formats, the file list alone, or no file list at all.
  enum TOffers { kFilesAndOrnament, kFilesAndFrame, kFilesOnly, kTextOnly };
  struct TCase {
    const char* What;
    TOffers Offers;
    std::vector<std::string> Files;
    // The effect the drag source ends up with. It follows from the formats offered and not from
    // the files, so the webp and folder row still expects a copy with nothing added.
    DWORD Effect;
    int32_t Pictures, Frames;
    std::string Last;  // the path of the last picture or frame added
  } cases[] = {
      {"ornaments: the missing file is skipped", kFilesAndOrnament, {png, Dir.File("missing.png")}, DROPEFFECT_COPY,
       1, 0, png},
      {"another program's files are pictures", kFilesOnly, {png, jpg}, DROPEFFECT_COPY, 2, 0, jpg},
      {"frames: each replaces the last", kFilesAndFrame, {png, jpg}, DROPEFFECT_COPY, 0, 1, jpg},
      {"a webp file and a folder: taken, nothing added", kFilesOnly, {webp, Dir.File("d.png")}, DROPEFFECT_COPY, 0,
       0, ""},
      {"text alone is refused", kTextOnly, {}, DROPEFFECT_NONE, 0, 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    CDevUrurora* e = Create(0);
    ASSERT_EQ(Add(Png("base.png", 720, 540, 0xFFFFFFFF), 0), 1);
    TWideStringList files;
    for (auto& f : c.Files) files.Add(Wide(f));
    ComPtr<TFTDataObject> obj(new TFTDataObject(nullptr));
    if (c.Offers == kTextOnly) {
      obj->Formats()->Add()->SetFormat(CF_UNICODETEXT);
    } else {
      obj->Formats()->Add()->SetFormat(CF_HDROP);
      // The editor's own format is announced next to CF_HDROP, not in place of it: the files still
      // travel in the list, and the extra format tells the target what kind to make of them.
      if (c.Offers == kFilesAndOrnament) obj->Formats()->Add()->SetFormat(e->DropTarget.FmtOrantePix);
      if (c.Offers == kFilesAndFrame) obj->Formats()->Add()->SetFormat(e->DropTarget.FmtPhotoFrame);
    }
    // Supplies the data when it is asked for. The lambda holds files by reference, so the list
    // must outlive the drag, which it does as a local of the same loop pass. Formats other than
    // the file list get an empty string.
    obj->OnGetData = [&](TObject*, const FORMATETC& F, STGMEDIUM& M, TFormatEtcItem*) -> HRESULT {
      M.hGlobal = F.cfFormat == CF_HDROP ? FileListToHDrop(&files) : StrToHGlobal("");
      return M.hGlobal ? S_OK : E_OUTOFMEMORY;
    };
    ComPtr<TFTDropSource> src(new TFTDropSource(obj.Get()));
    // The drop point is chosen in client coordinates and converted, because the injected mouse
    // works in screen coordinates. The picture is later expected at the unconverted 150, 120.
    POINT at{150, 120};
    ClientToScreen(e->Window, &at);
    int step = 0;
    // Plays the user's hand from inside the drag, since Execute does not return before the drag
    // has ended. The first call that finds R still S_OK moves the pointer to the drop point, the
    // second releases the button, and later ones leave the input alone. If R already holds another
    // answer, nothing is injected.
    src->OnQueryContinueDrag = [&](TObject*, bool, HRESULT& R, DWORD) {
      if (R != S_OK) return;
      if (step == 0) fotwin::InputMouseMove(at.x, at.y);
      if (step == 1) fotwin::InputMouseButton(0, false);
      ++step;
    };
    // Starts 60 pixels up and left of the drop point with the button down, so that the drag begins
    // with a held button and the later move really changes the position.
    fotwin::InputMouseMove(at.x - 60, at.y - 60);
    fotwin::InputMouseButton(0, true);
    src->Execute();
    EXPECT_EQ(src->Effect(), c.Effect);
    int pictures = 0, frames = 0;
    CPixPictureElement* last = nullptr;
    for (auto& [id, el] : e->Elements) {
      pictures += el->Kind == PixKindPicture;
      frames += el->Kind == PixKindFrame;
      if (el->Kind == PixKindPicture || el->Kind == PixKindFrame) last = static_cast<CPixPictureElement*>(el.get());
    }
    EXPECT_EQ(pictures, c.Pictures);
    EXPECT_EQ(frames, c.Frames);
    if (!c.Last.empty()) {
      // Stops the test here if nothing was added, because the lines below read through last.
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(WideString(last->Path), Wide(c.Last));
      // A drop position is checked for pictures alone; a frame is fitted to the canvas wherever
      // the pointer let go.
      if (last->Kind == PixKindPicture) {
        EXPECT_EQ(last->X, 150);
        EXPECT_EQ(last->Y, 120);
      }
    }
    T.DestroyTopEditor();
  }
}

// A data object offering what a test gives it.
class TOffer : public IDataObject {
public:
  // The clipboard formats that QueryGetData says yes to; set by the test before the object is
  // offered.
  std::vector<UINT> Formats;
  HRESULT QueryInterface(const GUID&, void** O) override {
    *O = nullptr;
    return E_NOINTERFACE;
  }
  // The count is a constant because the tests keep these objects on the stack: no Release may ever
  // delete them.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Fails even for formats that QueryGetData accepts. That lets a test have the drag accepted and
  // then see the fetch of the list fail at the drop.
  HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* F) override {
    // The format must match and memory handles must be among the media asked for. tymed is a set
    // of bits, so it is tested with a mask rather than compared.
    for (UINT f : Formats)
      if (f == F->cfFormat && F->tymed & TYMED_HGLOBAL) return S_OK;
    return DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  // Formats cannot be listed from this object, so a target has to ask for them one by one through
  // QueryGetData.
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

// Calls the drop target's methods directly, in the order a drag would, without the window system
// in between.
TEST_F(Drop, TheTargetAnswersADrag) {
  CDevUrurora* e = Create(0);
  // Registered for the window, with the two formats of the drag sources.
  EXPECT_EQ(RegisteredDropTarget(e->Window).Get(), static_cast<IDropTarget*>(&e->DropTarget));
  // Registering a name again returns the number it already has, so this compares the target's
  // format with the name itself.
  EXPECT_EQ(e->DropTarget.FmtPhotoFrame, RegisterClipboardFormatW(u"fmtphotoframe"));
  EXPECT_NE(e->DropTarget.FmtOrantePix, e->DropTarget.FmtPhotoFrame);
  // Registered formats are numbered from 0xC000 up; a failed registration would give 0.
  EXPECT_GE(e->DropTarget.FmtOrantePix, 0xC000u);
  TOffer text, files, frames;
  text.Formats = {CF_UNICODETEXT};
  files.Formats = {CF_HDROP, e->DropTarget.FmtOrantePix};
  frames.Formats = {CF_HDROP, e->DropTarget.FmtPhotoFrame};
  // A value that is neither of the effects expected below, so the first check can pass only if
  // DragEnter wrote the answer.
  DWORD effect = 99;
  // A refusal is not an error: the call returns S_OK and says no through the effect.
  EXPECT_EQ(e->DropTarget.DragEnter(&text, 0, POINTL{1, 1}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  // DragOver gets no data object, so its answer has to come from what DragEnter found.
  EXPECT_EQ(e->DropTarget.DragOver(0, POINTL{2, 2}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  // Refused at enter: the drop is ignored.
  EXPECT_EQ(e->DropTarget.Drop(&text, 0, POINTL{2, 2}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(e->DropTarget.DragEnter(&files, 0, POINTL{1, 1}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(e->DropTarget.DragOver(0, POINTL{2, 2}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(e->DropTarget.DragLeave(), S_OK);
  // A list that cannot be fetched.
  EXPECT_EQ(e->DropTarget.Drop(&files, 0, POINTL{2, 2}, &effect), E_INVALIDARG);
  // The kind hangs on the frame format passed in: an offer without it is a picture, an offer with
  // it a frame, though both carry a file list.
  EXPECT_EQ(PixDropKind(&files, e->DropTarget.FmtPhotoFrame), PixKindPicture);
  EXPECT_EQ(PixDropKind(&frames, e->DropTarget.FmtPhotoFrame), PixKindFrame);
  // The editor's going revokes the registration.
  HWND w = e->Window;
  T.DestroyTopEditor();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(e = PixTopEditor(), nullptr);
}

}  // namespace
