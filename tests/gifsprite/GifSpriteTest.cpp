// The animated-picture server: registration and its removal, loading and
// its extent, the persisted form with its length limit, copying the file
// out, drawing, the client site, verbs, and frame changes told to the view
// sink on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "platform/com/ComStream.h"
#include "platform/com/Storage.h"
#include "platform/rtl/Clock.h"
#include "platform/win/Registry.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/gifsprite/GifFiles.h"

namespace fs = std::filesystem;
using namespace giftest;

namespace {

// These are palette values in 0xRRGGBB order, while GetPixel returns a COLORREF with red in the
// low byte. The tests therefore compare pixels with RGB(...) and not with these constants: Red is
// 0xFF0000 here and reads back as 0x0000FF.
constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF;

// Dispatches what is queued now and returns as soon as the queue is empty. It does not wait, so a
// caller that expects a later message has to call it again, as RunUntilChange does.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Counts the view changes it is told.
class TSink : public TInterfacedImpl<IAdviseSink> {
public:
  void OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  void OnViewChange(DWORD Aspect, LONG Index) override {
    // Index -1 stands for the whole object. A notice for another aspect or a single part leaves
    // the count alone, so a test waiting on it would run into its time limit.
    if (Aspect == DVASPECT_CONTENT && Index == -1) ++Changes;
  }
  void OnRename(IMoniker*) override {}
  void OnSave() override {}
  void OnClose() override {}
  int Changes = 0;
};

// A site that only exists.
class TPlainSite : public TInterfacedImpl<IOleClientSite> {
public:
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
};

// Each test gets a home, a picture folder and a registration of its own, so a test may unregister
// the class or fill the folder without disturbing the next one.
class GifSprite : public ::testing::Test {
protected:
  void SetUp() override {
    fotwin::Headless();
    CoInitialize(nullptr);
    Dir = fs::path(Home.Root) / "pictures";
    fs::create_directories(Dir);
    // Width and height differ so that a mix-up of the two shows in the extents, and each frame has
    // its own colour so that one pixel tells which frame was drawn.
    WriteSolidGif((Dir / "three.gif").string(), 20, 12, {Red, Green, Blue});
    WriteSolidGif((Dir / "still.gif").string(), 30, 30, {Blue});
    Server = std::make_unique<TRegisteredServer>();
  }
  void TearDown() override {
    // The server goes while COM is still initialised, because its destructor calls
    // CoFreeUnusedLibraries. The pointers a test holds are locals of its body and are gone by now,
    // so none of them outlives the library.
    Server.reset();
    CoUninitialize();
  }
  // Creates the object by its class id, which works only while the server is registered. A failure
  // is recorded without ending the test and an empty pointer comes back, hence the ASSERT_TRUE in
  // several callers.
  ComPtr<IGifAnimator> Make() {
    ComPtr<IGifAnimator> a;
    EXPECT_EQ(CoCreateInstance(CLSID_GifAnimator, nullptr, CLSCTX_INPROC_SERVER, IGifAnimator::Iid, a.PutVoid()),
              S_OK);
    return a;
  }
  static SIZEL Extent(const ComPtr<IGifAnimator>& A, DWORD Aspect = DVASPECT_CONTENT) {
    ComPtr<IOleObject> o;
    A.As(o);
    // No real extent is negative, so a call that succeeds without filling in the size cannot pass
    // for a good answer.
    SIZEL s{-1, -1};
    EXPECT_EQ(o->GetExtent(Aspect, &s), S_OK);
    return s;
  }
  static WideString FileNameOf(const ComPtr<IGifAnimator>& A) {
    WideChar* p = nullptr;
    EXPECT_EQ(A->GetFileName(&p), S_OK);
    WideString s = p ? p : u"";
    // The caller owns the returned name. It is copied into s before it is freed, and CoTaskMemFree
    // accepts the null that stands for no name.
    CoTaskMemFree(p);
    return s;
  }
  TTestHome Home;
  fs::path Dir;
  std::unique_ptr<TRegisteredServer> Server;
};

TEST_F(GifSprite, RegistrationResolvesTheClassAndRemovalForgetsIt) {
  CLSID c = GUID_NULL;
  ASSERT_EQ(CLSIDFromProgID(GifAnimatorProgId, &c), S_OK);
  EXPECT_EQ(c, CLSID_GifAnimator);
  HKEY k = nullptr;
  const WideString lib = u"TypeLib\\" + GUIDToString(LIBID_gifsprite) + u"\\1.0";
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, lib.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS) << "the type library";
  if (k) RegCloseKey(k);
  ComPtr<IGifAnimator> a = Make();
  ASSERT_TRUE(a);
  ComPtr<IOleObject> o;
  ASSERT_EQ(a.As(o), S_OK);
  WideChar* type = nullptr;
  EXPECT_EQ(o->GetUserType(USERCLASSTYPE_FULL, &type), S_OK);
  EXPECT_EQ(WideString(type ? type : u""), u"GifAnimator Object");
  CoTaskMemFree(type);
  // Both pointers refer to the same object, so both have to be let go before it can be released
  // ahead of the removal.
  a = nullptr;
  o = nullptr;

  // The test unregisters by hand, and the destructor of TRegisteredServer does so again in
  // TearDown without looking at the result. The function therefore has to bear a second call.
  auto unreg = GetProcAddressAs<TDllRegisterServer>(Server->Module, "DllUnregisterServer");
  ASSERT_EQ(unreg(), S_OK);
  ComPtr<IUnknown> none;
  EXPECT_EQ(CoCreateInstance(CLSID_GifAnimator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, none.PutVoid()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID(GifAnimatorProgId, &c), CO_E_CLASSSTRING);
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, lib.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
}

TEST_F(GifSprite, LoadingSetsTheExtentAndAMissingFileKeepsThePicture) {
  ComPtr<IGifAnimator> a = Make();
  ASSERT_TRUE(a);
  // A new object is 10 x 10 pixels and has no picture to measure.
  SIZEL s = Extent(a);
  // Extents are in hundredths of a millimetre, 2540 to the inch. At 96 dots per inch 10 pixels
  // give 264.58, which MulDiv rounds to 265.
  EXPECT_EQ(s.cx, MulDiv(10, 2540, 96));
  ComPtr<IOleObject> o;
  a.As(o);
  SIZEL natural;
  // Aspect 0 is none of the DVASPECT values. The object answers it with the size of the loaded
  // picture, apart from the content extent, and so the tests use it to ask whether there is a
  // picture at all.
  EXPECT_EQ(o->GetExtent(0, &natural), DV_E_DVASPECT);

  ASSERT_EQ(a->LoadFromFile(W(Dir / "three.gif").c_str()), S_OK);
  s = Extent(a);
  EXPECT_EQ(s.cx, MulDiv(20, 2540, 96));
  // 12 pixels come to exactly 317.5 units, and MulDiv rounds the half up to 318.
  EXPECT_EQ(s.cy, MulDiv(12, 2540, 96));
  WordBool on = 0;
  a->GetAnimate(&on);
  // A true WordBool has all bits set and reads as -1, so a comparison with 1 would fail.
  EXPECT_EQ(on, -1) << "a loaded picture animates";

  // A file that does not load: the picture stays, the extent is 16 x 16.
  ASSERT_EQ(a->LoadFromFile(W(Dir / "none.gif").c_str()), S_OK);
  // LoadFromFile answers S_OK for the missing file too and takes over its name. Only the extent
  // tells the caller that nothing was loaded.
  EXPECT_EQ(FileNameOf(a), W(Dir / "none.gif"));
  s = Extent(a);
  EXPECT_EQ(s.cx, MulDiv(16, 2540, 96));
  s = Extent(a, 0);
  EXPECT_EQ(s.cx, MulDiv(20, 2540, 96)) << "the old picture is still there";
  EXPECT_EQ(o->GetExtent(DVASPECT_ICON, &s), DV_E_DVASPECT);

  // Setting the extent converts back to pixels.
  SIZEL set{PixelsToHiMetric(40, 96), PixelsToHiMetric(24, 96)};
  // 40 pixels are about 1058 units, and 1058 units are 39.99 pixels, which round to 40 again.
  // Sizes made from whole pixels thus come back unchanged.
  EXPECT_EQ(o->SetExtent(DVASPECT_CONTENT, &set), S_OK);
  s = Extent(a);
  EXPECT_EQ(s.cx, set.cx);
  EXPECT_EQ(o->SetExtent(DVASPECT_THUMBNAIL, &set), DV_E_DVASPECT);
}

// The persisted form: the name's length, then its characters.
std::string Persisted(uint32_t Length, const WideString& Name) {
  // Length is written as given and not checked against Name, so a row can claim more than it
  // holds: 1024 with 100 characters makes 4 + 200 bytes.
  std::string b(reinterpret_cast<const char*>(&Length), 4);
  b.append(reinterpret_cast<const char*>(Name.data()), Name.size() * 2);
  return b;
}

ComPtr<IStream> StreamOf(const std::string& Bytes) {
  auto* m = new TMemoryStream;
  m->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  // Writing leaves the position at the end; without this step Load would find nothing to read. The
  // adapter owns the memory stream, so the returned pointer is all a caller has to keep.
  m->SetPosition(0);
  return ComPtr<IStream>(new TStreamAdapter(m, soOwned));
}

TEST_F(GifSprite, PersistedNamesLoadUpToTheLimit) {
  // A picture whose full name is exactly the longest a stored form may name.
  fs::path p = Dir;
  while (p.string().size() < 1024 - 210) p /= std::string(200, 'd');
  // The loop adds 201 characters at a time and stops between 814 and 1014. The 5 taken off are the
  // slash and ".gif", which leaves 5 to 205 letters, short enough for one file name.
  std::string file = p.string() + "/" + std::string(1024 - p.string().size() - 5, 'f') + ".gif";
  ASSERT_EQ(file.size(), 1024u);
  fs::create_directories(p);
  WriteSolidGif(file, 20, 12, {Red, Green});
  const WideString name = Utf8ToWide(file);
  // Each bad row breaks one thing. The 1025 row really holds 1025 characters, so only the limit
  // can refuse it; "cut short" has a permitted length but too few characters; "no length" has 2 of
  // the 4 length bytes.
  struct Row {
    const char* What;
    std::string Bytes;
    HRESULT Result;
    bool Loads;
  } rows[] = {
      {"1024 characters", Persisted(1024, name), S_OK, true},
      {"1025 characters", Persisted(1025, name + u"x"), S_OK, false},
      {"a negative length", Persisted(0xFFFFFFFF, u""), S_OK, false},
      {"cut short", Persisted(1024, name.substr(0, 100)), STG_E_READFAULT, false},
      {"no length", std::string("\x02\x00", 2), STG_E_READFAULT, false},
  };
  for (const Row& r : rows) {
    // A new object for each row, so that a name or picture left by an earlier row cannot pass for
    // the result of this one.
    ComPtr<IGifAnimator> a = Make();
    ComPtr<IPersistStreamInit> ps;
    ASSERT_EQ(a.As(ps), S_OK);
    // A length outside the limit is not reported as an error: Load returns S_OK and the object
    // just stays empty. Only a stream that ends too early gives STG_E_READFAULT.
    EXPECT_EQ(ps->Load(StreamOf(r.Bytes).Get()), r.Result) << r.What;
    EXPECT_EQ(FileNameOf(a), r.Loads ? name : WideString()) << r.What;
    ComPtr<IOleObject> o;
    a.As(o);
    SIZEL s;
    EXPECT_EQ(o->GetExtent(0, &s) == S_OK, r.Loads) << r.What << ": a picture was loaded";
  }
}

TEST_F(GifSprite, StorageRoundTripKeepsTheNameAndClearsDirty) {
  ComPtr<IGifAnimator> a = Make();
  a->LoadFromFile(W(Dir / "three.gif").c_str());
  ComPtr<IPersistStorage> ps;
  ASSERT_EQ(a.As(ps), S_OK);
  EXPECT_EQ(ps->IsDirty(), S_OK) << "a loaded file is unsaved";
  ComPtr<ILockBytes> bytes;
  // The null handle makes the call allocate the memory itself, and TRUE has it freed together with
  // the lock bytes.
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Put()), S_OK);
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                         stg.Put()),
            S_OK);
  ASSERT_EQ(OleSave(ps.Get(), stg.Get(), FALSE), S_OK);
  EXPECT_EQ(ps->SaveCompleted(nullptr), S_OK);
  EXPECT_EQ(ps->IsDirty(), S_FALSE);

  // OleLoad finds the class in the storage and the name in its stream.
  ComPtr<IOleObject> back;
  ASSERT_EQ(OleLoad(stg.Get(), IOleObject::Iid, nullptr, back.PutVoid()), S_OK);
  ComPtr<IGifAnimator> b = Supports<IGifAnimator>(back.Get());
  ASSERT_TRUE(b);
  EXPECT_EQ(FileNameOf(b), W(Dir / "three.gif"));
  SIZEL s = Extent(b);
  // The persisted form holds only the name, so this width shows that the picture was read again
  // from three.gif, which must still be in its place.
  EXPECT_EQ(s.cx, MulDiv(20, 2540, 96));

  // A storage without the stream fails to load.
  ComPtr<IStorage> empty;
  ASSERT_EQ(stg->CreateStorage(u"sub", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, empty.Put()), S_OK);
  ComPtr<IGifAnimator> c = Make();
  ComPtr<IPersistStorage> cs;
  c.As(cs);
  EXPECT_TRUE(FAILED(cs->Load(empty.Get())));
}

TEST_F(GifSprite, SaveToFileNeverOverwrites) {
  ComPtr<IGifAnimator> a = Make();
  a->LoadFromFile(W(Dir / "three.gif").c_str());
  const fs::path taken = Dir / "taken.gif", fresh = Dir / "copy.gif";
  TTestHome::Write(taken.string(), "keep me");
  // 5 is neither of the two answers, 0 and -1, so the checks below also prove that the method
  // wrote its result. The HRESULT is S_OK whether or not a file was saved.
  WordBool saved = 5;
  ASSERT_EQ(a->SaveToFile(W(taken).c_str(), &saved), S_OK);
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(TTestHome::Read(taken.string()), "keep me");
  ASSERT_EQ(a->SaveToFile(W(fresh).c_str(), &saved), S_OK);
  EXPECT_EQ(saved, -1);
  EXPECT_EQ(TTestHome::Read(fresh.string()), TTestHome::Read((Dir / "three.gif").string()));
}

// White 60 x 40 32-bit picture to draw on.
struct TCanvasDC {
  TCanvasDC() {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 60;
    // A negative height makes the rows run from the top down.
    bi.bmiHeader.biHeight = -40;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    DC = CreateCompatibleDC(nullptr);
    Bmp = CreateDIBSection(DC, &bi, DIB_RGB_COLORS, &Bits, nullptr, 0);
    // The DC's first bitmap is kept because one that is still selected must not be deleted. The
    // destructor puts it back before it frees Bmp.
    Old = SelectObject(DC, Bmp);
    // A new DIB section starts out black. White is none of the frame colours, so it marks a pixel
    // as not drawn on.
    RECT all{0, 0, 60, 40};
    FillRect(DC, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~TCanvasDC() {
    SelectObject(DC, Old);
    DeleteObject(Bmp);
    DeleteDC(DC);
  }
  HDC DC;
  HBITMAP Bmp;
  HGDIOBJ Old;
  void* Bits = nullptr;
};

TEST_F(GifSprite, DrawsItsFrameButNothingWiderThanItsWidth) {
  ComPtr<IGifAnimator> a = Make();
  a->LoadFromFile(W(Dir / "three.gif").c_str());
  a->SetAnimate(0);
  ComPtr<IViewObject> v = Supports<IViewObject>(a.Get());
  ASSERT_TRUE(v);
  struct Row {
    int Width;
    bool Painted;
  } rows[] = {{20, true}, {10, true}, {21, false}};
  for (const Row& r : rows) {
    TCanvasDC c;
    RECTL b{5, 5, 5 + r.Width, 17};
    EXPECT_EQ(v->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, c.DC, &b, nullptr, nullptr, 0), S_OK);
    // The point (7, 10) lies inside all three rectangles, the narrowest of which covers x 5 to 14,
    // so white can only mean that nothing was drawn. At width 21, one more than the picture has,
    // Draw still returns S_OK.
    COLORREF px = GetPixel(c.DC, 7, 10);
    if (r.Painted) EXPECT_EQ(px, static_cast<COLORREF>(RGB(255, 0, 0))) << r.Width;
    else EXPECT_EQ(px, static_cast<COLORREF>(RGB(255, 255, 255))) << r.Width << ": left unpainted";
  }
  TCanvasDC c;
  RECTL b{0, 0, 20, 12};
  EXPECT_EQ(v->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, c.DC, &b, nullptr, nullptr, 0), DV_E_DVASPECT);
}

TEST_F(GifSprite, OneClientSiteAtATimeAndTheVerbs) {
  ComPtr<IGifAnimator> a = Make();
  ComPtr<IOleObject> o;
  a.As(o);
  ComPtr<IOleClientSite> s1(new TPlainSite), s2(new TPlainSite);
  EXPECT_EQ(o->SetClientSite(s1.Get()), S_OK);
  EXPECT_EQ(o->SetClientSite(s2.Get()), E_FAIL);
  ComPtr<IOleClientSite> got;
  o->GetClientSite(got.Put());
  // The refused call must leave the first site in place. Another one is accepted only after the
  // site has been cleared with null.
  EXPECT_EQ(got.Get(), s1.Get());
  EXPECT_EQ(o->SetClientSite(nullptr), S_OK);
  EXPECT_EQ(o->SetClientSite(s2.Get()), S_OK);
  struct Row {
    LONG Verb;
    HRESULT Result;
  } rows[] = {{OLEIVERB_PRIMARY, S_OK},     {OLEIVERB_PROPERTIES, S_OK}, {OLEIVERB_HIDE, S_OK},
              {OLEIVERB_OPEN, OLEOBJ_S_INVALIDVERB}, {7, OLEOBJ_S_INVALIDVERB},
              // The plain site offers no in-place site.
              {OLEIVERB_INPLACEACTIVATE, E_NOINTERFACE}};
  for (const Row& r : rows) EXPECT_EQ(o->DoVerb(r.Verb, nullptr, s2.Get(), 0, nullptr, nullptr), r.Result) << r.Verb;
  CLSID c;
  EXPECT_EQ(o->GetUserClassID(&c), S_OK);
  EXPECT_EQ(c, CLSID_GifAnimator);
  EXPECT_EQ(o->SetClientSite(nullptr), S_OK);
}

// The clock is a member, so virtual time already runs in SetUp and lasts until after TearDown.
class GifSpriteClock : public GifSprite {
protected:
  // The clock moves on its own whenever the animator thread waits for it.
  TVirtualClockScope Clock{true};
  // Serves the animator's notices until Count grows (five real seconds at
  // most).
  void RunUntilChange(const int& Count) {
    // Count has to be a reference to the sink's own counter, since a copy would never change. On a
    // timeout the function just returns, so callers compare the count themselves.
    const int from = Count;
    // The limit is taken from the real clock; virtual time may leap ahead while the animator
    // waits.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Count == from && std::chrono::steady_clock::now() < until) {
      Pump();
      std::this_thread::yield();
    }
  }
};

TEST_F(GifSpriteClock, FrameChangesReachTheViewSinkOfEveryObjectOfThePicture) {
  ComPtr<IGifAnimator> a = Make(), b = Make();
  ComPtr<TSink> sa(new TSink), sb(new TSink);
  ComPtr<IViewObject> va = Supports<IViewObject>(a.Get()), vb = Supports<IViewObject>(b.Get());
  ASSERT_EQ(va->SetAdvise(DVASPECT_CONTENT, 0, sa.Get()), S_OK);
  ASSERT_EQ(vb->SetAdvise(DVASPECT_CONTENT, ADVF_ONLYONCE, sb.Get()), S_OK);
  EXPECT_EQ(va->SetAdvise(DVASPECT_ICON, 0, sa.Get()), DV_E_DVASPECT);
  a->LoadFromFile(W(Dir / "three.gif").c_str());
  b->LoadFromFile(W(Dir / "three.gif").c_str());
  auto px = [&](IViewObject* V) {
    TCanvasDC c;
    RECTL r{0, 0, 20, 12};
    V->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, c.DC, &r, nullptr, nullptr, 0);
    return GetPixel(c.DC, 10, 6);
  };
  const COLORREF colours[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
  EXPECT_EQ(px(va.Get()), colours[0]);
  // Every change shows one of the three frames, and together the changes go
  // through all of them (their timing is the animator's).
  std::set<COLORREF> seen{px(va.Get())};
  // A busy main thread may serve two changes in one go.
  for (int i = 0; i < 12 && seen.size() < 3; ++i) {
    // Twelve rounds are allowed for three colours because a round may skip one: two changes served
    // together lead from red straight to blue.
    const int before = sa->Changes;
    RunUntilChange(sa->Changes);
    ASSERT_GT(sa->Changes, before) << "no frame change";
    COLORREF now = px(va.Get());
    EXPECT_TRUE(std::count(std::begin(colours), std::end(colours), now)) << now;
    seen.insert(now);
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(sb->Changes, 1) << "a sink for one notice is let go after it";

  // An object that stops shows the first frame; the other goes on.
  b->SetAnimate(0);
  // Stopping belongs to the object and not to the shared picture: b goes back to red while a still
  // receives changes.
  EXPECT_EQ(px(vb.Get()), colours[0]);
  int before = sa->Changes;
  RunUntilChange(sa->Changes);
  EXPECT_GT(sa->Changes, before);
  // The last stop shows the first frame and ends the frames.
  before = sa->Changes;
  a->SetAnimate(0);
  // Nothing is pumped in between, so the notice must come from within SetAnimate itself.
  EXPECT_EQ(sa->Changes, before + 1);
  EXPECT_EQ(px(va.Get()), colours[0]);
  // A frame lasts 10 hundredths of a second, so 500 ms would be time for five more changes if the
  // frames still ran.
  AdvanceClock(500);
  Pump();
  EXPECT_EQ(sa->Changes, before + 1);
  ComPtr<IOleObject> o;
  a.As(o);
  EXPECT_EQ(o->Close(OLECLOSE_NOSAVE), S_OK);
  ComPtr<IOleObject> ob;
  b.As(ob);
  EXPECT_EQ(ob->Close(OLECLOSE_NOSAVE), S_OK);
}

}  // namespace
