// The object container: IRichEditOle with REOBJECT, the client and
// in-place sites, views drawn at their extent and repainted when shown,
// the program's callback, pasted bitmaps as static pictures and objects
// copied between two controls.
#include "platform/com/Ole.h"
#include "platform/com/RichOle.h"
#include "platform/com/Storage.h"
#include "platform/win/Clipboard.h"
#include "tests/platform/win/richedit/RichHarness.h"
#include "tests/platform/win/richedit/TestOleObject.h"

using namespace retest;

namespace {

// A callback that records its calls and answers as told.
class TTestCallback : public TInterfacedImpl<IRichEditOleCallback> {
public:
  HRESULT GetNewStorage(IStorage** S) override {
    Calls.push_back("storage");
    ComPtr<ILockBytes> b;
    if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, b.Put()))) return E_OUTOFMEMORY;
    return StgCreateDocfileOnILockBytes(b.Get(), 0x1012, 0, S);
  }
  HRESULT GetInPlaceContext(IOleInPlaceFrame**, IOleInPlaceUIWindow**, OLEINPLACEFRAMEINFO*) override {
    return E_NOTIMPL;
  }
  HRESULT ShowContainerUI(BOOL) override { return E_NOTIMPL; }
  HRESULT QueryInsertObject(CLSID*, IStorage*, LONG) override {
    Calls.push_back("insert");
    return AcceptInsert ? S_OK : S_FALSE;
  }
  HRESULT DeleteObject(IOleObject*) override {
    Calls.push_back("delete");
    return S_OK;
  }
  HRESULT QueryAcceptData(IDataObject*, CLIPFORMAT*, DWORD Reco, BOOL, HGLOBAL) override {
    Calls.push_back(Reco == RECO_PASTE ? "accept paste" : "accept drop");
    return AcceptData ? S_OK : E_FAIL;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(CHARRANGE*, DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT GetDragDropEffect(BOOL Drag, DWORD, DWORD*) override {
    if (Drag && OnDragStart) OnDragStart();
    return S_OK;
  }
  HRESULT GetContextMenu(WORD, IOleObject*, CHARRANGE*, HMENU*) override {
    Calls.push_back("menu");
    return E_NOTIMPL;
  }
  std::vector<std::string> Calls;
  bool AcceptInsert = true, AcceptData = true;
  // Called as a drag out of the control begins.
  std::function<void()> OnDragStart;
};

class RichOle : public TRichTest {
protected:
  static ComPtr<IRichEditOle> OleOf(HWND E) {
    ComPtr<IRichEditOle> ole;
    EXPECT_TRUE(SendMessageW(E, EM_GETOLEINTERFACE, 0, reinterpret_cast<LPARAM>(ole.PutVoid())));
    return ole;
  }
  static HRESULT Insert(IRichEditOle* Ole, IOleObject* Obj, LONG Cp, DWORD Flags = 0, DWORD User = 0,
                        SIZEL Size = {0, 0}) {
    return InsertObject(Ole, Obj, Cp, Flags, User, Size);
  }
  static void PutBitmap(HWND Owner, COLORREF C, int W, int H) {
    ASSERT_TRUE(OpenClipboard(Owner));
    EmptyClipboard();
    SetClipboardData(CF_BITMAP, SolidBitmap(W, H, C));
    CloseClipboard();
  }
  static POINT At(HWND E, int Cp) {
    POINT p{};
    SendMessageW(E, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), Cp);
    return p;
  }
};

TEST_F(RichOle, ObjectsByIndexSelectionAndPosition) {
  HWND e = Make();
  SetText(e, u"ab");
  ComPtr<IRichEditOle> ole = OleOf(e);
  ASSERT_TRUE(ole);
  EXPECT_EQ(ole->GetObjectCount(), 0);
  ComPtr<TTestObject> one(new TTestObject), two(new TTestObject);
  ASSERT_EQ(Insert(ole.Get(), one.Get(), 1, REO_BELOWBASELINE, 7), S_OK);
  Sel(e, 3, 3);
  ASSERT_EQ(Insert(ole.Get(), two.Get(), REO_CP_SELECTION, 0, 8, SIZEL{1270, 1270}), S_OK);
  EXPECT_EQ(Text(e), u"a\xFFFC" u"b\xFFFC");
  EXPECT_EQ(ole->GetObjectCount(), 2);
  // Each object got a site of the container, with an in-place site beside it.
  ASSERT_TRUE(one->Site);
  EXPECT_NE(one->Site.Get(), two->Site.Get());
  ComPtr<IOleInPlaceSite> ip = Supports<IOleInPlaceSite>(one->Site.Get());
  ASSERT_TRUE(ip);
  HWND w = nullptr;
  EXPECT_EQ(ip->GetWindow(&w), S_OK);
  EXPECT_EQ(w, e);
  EXPECT_EQ(ip->CanInPlaceActivate(), S_OK);
  // A given size is the object's extent.
  EXPECT_EQ(two->Extent.cx, 1270);

  REOBJECT ro;
  ASSERT_EQ(ole->GetObject(1, &ro, REO_GETOBJ_POLEOBJ), S_OK);
  EXPECT_EQ(ro.cp, 3);
  EXPECT_EQ(ro.dwUser, 8u);
  EXPECT_EQ(ro.poleobj, static_cast<IOleObject*>(two.Get()));
  ro.poleobj->Release();
  ro.cp = 1;
  ASSERT_EQ(ole->GetObject(REO_IOB_USE_CP, &ro, REO_GETOBJ_NO_INTERFACES), S_OK);
  EXPECT_EQ(ro.dwUser, 7u);
  EXPECT_TRUE(ro.dwFlags & REO_BELOWBASELINE);
  EXPECT_EQ(ro.poleobj, nullptr);
  Sel(e, 1, 2);
  ASSERT_EQ(ole->GetObject(REO_IOB_SELECTION, &ro, 0), S_OK);
  EXPECT_EQ(ro.dwUser, 7u);
  EXPECT_TRUE(ro.dwFlags & REO_SELECTED);
  EXPECT_EQ(ole->GetObject(2, &ro, 0), E_INVALIDARG);
  ro.cbStruct = 56;  // the 32-bit record is not this one
  EXPECT_EQ(ole->GetObject(0, &ro, 0), E_INVALIDARG);
  // Deleting the text closes nothing while undo can bring it back; the
  // window's end closes every object without saving.
  Sel(e, 0, 4);
  Replace(e, u"");
  EXPECT_EQ(ole->GetObjectCount(), 0);
  SendMessageW(e, EM_UNDO, 0, 0);
  EXPECT_EQ(ole->GetObjectCount(), 2);
  DestroyWindow(e);
  EXPECT_GE(one->Closes, 1);
  EXPECT_EQ(one->LastSave, OLECLOSE_NOSAVE);
  EXPECT_FALSE(one->Site);
  EXPECT_EQ(ole->GetObjectCount(), 0);
}

TEST_F(RichOle, ViewsDrawAtTheirExtentAndRepaintOnlyInView) {
  HWND e = Make(ES_MULTILINE, 300, 120);
  SetText(e, u"x");
  ComPtr<IRichEditOle> ole = OleOf(e);
  ComPtr<TTestObject> obj(new TTestObject);
  ASSERT_EQ(Insert(ole.Get(), obj.Get(), 1), S_OK);
  UpdateWindow(e);
  Pump();
  Shot(Host.Wnd, "richedit_ole_object");
  // One inch by half an inch at 96 dots per inch.
  EXPECT_EQ(obj->Bounds.right - obj->Bounds.left, 96);
  EXPECT_EQ(obj->Bounds.bottom - obj->Bounds.top, 48);
  POINT p = At(e, 1);
  EXPECT_EQ(At(e, 2).x - p.x, 96);
  EXPECT_EQ(Pixel(e, p.x + 48, obj->Bounds.top + 24), RGB(0, 0, 255));
  // A view change repaints it while it is in view...
  ASSERT_TRUE(obj->Sink);
  int draws = obj->Draws;
  obj->Sink->OnViewChange(DVASPECT_CONTENT, -1);
  UpdateWindow(e);
  Pump();
  EXPECT_GT(obj->Draws, draws);
  // ...and costs nothing once it scrolled away.
  for (int i = 0; i < 40; ++i) Append(e, u"\rline");
  SendMessageW(e, WM_VSCROLL, SB_BOTTOM, 0);
  UpdateWindow(e);
  Pump();
  draws = obj->Draws;
  obj->Sink->OnViewChange(DVASPECT_CONTENT, -1);
  UpdateWindow(e);
  Pump();
  EXPECT_EQ(obj->Draws, draws);
}

// A paint draws what printing the client area draws, however much of the
// window it repaints (all of it, one part, or two parts apart, where only
// the parts change): text in its formats, the selection and an object.
TEST_F(RichOle, APaintDrawsWhatPrintingTheClientDraws) {
  HWND e = Make(ES_MULTILINE, 300, 120);
  SetText(e, u"first line\rsecond \rthird line, longer than the others\rfourth");
  Sel(e, 0, 5);
  SetFormat(e, Face(u"Tahoma", 240, RGB(200, 0, 0), CFE_BOLD));
  ComPtr<IRichEditOle> ole = OleOf(e);
  ComPtr<TTestObject> obj(new TTestObject);
  obj->Extent = SIZEL{1270, 635};
  ASSERT_EQ(Insert(ole.Get(), obj.Get(), 18), S_OK);
  SetFocus(e);
  Sel(e, 2, 14);
  RECT c;
  GetClientRect(e, &c);
  const int w = c.right, h = c.bottom;
  std::vector<COLORREF> printed;
  for (uint32_t v : Printed(e)) printed.push_back(RGB((v >> 16) & 255, (v >> 8) & 255, v & 255));
  ASSERT_EQ(printed.size(), static_cast<size_t>(w) * h);
  ASSERT_GT(std::count(printed.begin(), printed.end(), RGB(0, 0, 255)), 100);  // the object
  ASSERT_GT(std::count(printed.begin(), printed.end(), RGB(200, 0, 0)), 10);   // the red run
  struct TCase {
    const char* Name;
    std::vector<RECT> Parts;
  };
  const TCase cases[] = {
      {"the whole client", {c}},
      {"one part", {{20, 10, 150, 70}}},
      {"two parts apart", {{0, 0, 60, 40}, {150, 50, 290, 110}}},
  };
  const COLORREF kOld = RGB(255, 0, 255);
  for (const TCase& k : cases) {
    HDC dc = GetDC(e);
    HBRUSH b = CreateSolidBrush(kOld);
    FillRect(dc, &c, b);
    DeleteObject(b);
    ReleaseDC(e, dc);
    for (const RECT& r : k.Parts) InvalidateRect(e, &r, FALSE);
    UpdateWindow(e);
    Pump();
    TPixels px(e, c);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        POINT p{x, y};
        bool in = std::any_of(k.Parts.begin(), k.Parts.end(), [&](const RECT& r) { return PtInRect(&r, p); });
        wrong += px(x, y) != (in ? printed[static_cast<size_t>(y) * w + x] : kOld);
      }
    EXPECT_EQ(wrong, 0) << k.Name;
  }
}

// Where an object's site says it is, after edits that move it: lines added
// and removed above it, text before it in its own line, and the object
// taken out of the text.
TEST_F(RichOle, AnObjectIsFoundWhereEditsMovedIt) {
  HWND e = Make(ES_MULTILINE, 300, 200);
  ComPtr<IRichEditOle> ole = OleOf(e);
  ComPtr<TTestObject> one(new TTestObject), two(new TTestObject);
  SetText(e, u"first\rsecond\rthird");
  ASSERT_EQ(Insert(ole.Get(), one.Get(), 7, 0, 1, SIZEL{265, 265}), S_OK);   // "s|econd"
  ASSERT_EQ(Insert(ole.Get(), two.Get(), 15, 0, 2, SIZEL{265, 265}), S_OK);  // "t|hird"
  ASSERT_EQ(Text(e), u"first\rs\xFFFC" u"econd\rt\xFFFC" u"hird");
  auto placeOf = [&](TTestObject* O) {
    RECT r{0, 0, 0, 0}, clip{};
    ComPtr<IOleInPlaceSite> ip = Supports<IOleInPlaceSite>(O->Site.Get());
    ComPtr<IOleInPlaceFrame> frame;
    ComPtr<IOleInPlaceUIWindow> doc;
    OLEINPLACEFRAMEINFO info{};
    info.cb = sizeof info;
    if (ip) ip->GetWindowContext(frame.Put(), doc.Put(), &r, &clip, &info);
    return r;
  };
  auto cpOf = [&](TTestObject* O) {
    WideString t = Text(e);
    size_t first = t.find(u'\xFFFC');
    size_t second = first == WideString::npos ? first : t.find(u'\xFFFC', first + 1);
    // Objects keep their order; a lone one is the one left.
    if (O == one.Get()) return static_cast<int>(first);
    return static_cast<int>(second == WideString::npos ? first : second);
  };
  struct TEdit {
    const char* Name;
    int From, To;
    const char16_t* Text;
  };
  const TEdit edits[] = {
      {"a line added above both", 0, 0, u"new\r"},
      {"two lines added between them", 18, 18, u"x\ry\r"},
      {"the first line removed", 0, 4, u""},
      {"text before the first in its line", 6, 6, u"abc"},
      {"the lines above both joined", 5, 6, u""},
  };
  for (const TEdit& ed : edits) {
    Sel(e, ed.From, ed.To);
    Replace(e, ed.Text);
    UpdateWindow(e);
    for (TTestObject* o : {one.Get(), two.Get()}) {
      int cp = cpOf(o);
      ASSERT_GE(cp, 0) << ed.Name;
      POINT at{};
      SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), cp);
      RECT r = placeOf(o);
      EXPECT_EQ(r.left, at.x) << ed.Name << ", object " << (o == one.Get() ? 1 : 2);
      EXPECT_EQ(r.right - r.left, 10) << ed.Name;
      EXPECT_LE(r.top, at.y + 20) << ed.Name;
      EXPECT_GE(r.bottom, at.y) << ed.Name;
      // Where the paint drew it, so that a repaint of it covers it.
      EXPECT_EQ(r.top, o->Bounds.top) << ed.Name;
      EXPECT_EQ(r.bottom, o->Bounds.bottom) << ed.Name;
    }
  }
  // Taken out of the text, the first has no place; the second still has.
  int cp = cpOf(one.Get());
  Sel(e, cp, cp + 1);
  Replace(e, u"");
  RECT gone = placeOf(one.Get());
  EXPECT_EQ(gone.right - gone.left, 0);
  POINT at{};
  SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), cpOf(two.Get()));
  EXPECT_EQ(placeOf(two.Get()).left, at.x);
}

TEST_F(RichOle, TheCallbackIsAsked) {
  HWND e = Make();
  ComPtr<TTestCallback> cb(new TTestCallback);
  EXPECT_TRUE(SendMessageW(e, EM_SETOLECALLBACK, 0, reinterpret_cast<LPARAM>(static_cast<IRichEditOleCallback*>(cb.Get()))));
  ComPtr<IRichEditOle> ole = OleOf(e);
  ComPtr<TTestObject> obj(new TTestObject);
  cb->AcceptInsert = false;
  EXPECT_NE(Insert(ole.Get(), obj.Get(), 0), S_OK);
  EXPECT_EQ(ole->GetObjectCount(), 0);
  cb->AcceptInsert = true;
  EXPECT_EQ(Insert(ole.Get(), obj.Get(), 0), S_OK);
  Sel(e, 0, 1);
  Replace(e, u"");
  EXPECT_EQ(cb->Calls, (std::vector<std::string>{"insert", "insert", "delete"}));
  // Paste asks first; a refusal keeps the text as it was.
  cb->Calls.clear();
  SetText(e, u"copy");
  Sel(e, 0, 4);
  SendMessageW(e, WM_COPY, 0, 0);
  cb->AcceptData = false;
  Sel(e, 4, 4);
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(e), u"copy");
  cb->AcceptData = true;
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(e), u"copycopy");
  SendMessageW(e, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(e), MAKELONG(50, 50));
  EXPECT_EQ(cb->Calls, (std::vector<std::string>{"accept paste", "accept paste", "menu"}));
}

TEST_F(RichOle, APastedBitmapIsAStaticPicture) {
  HWND e = Make(ES_MULTILINE, 300, 120);
  SetText(e, u"pic:");
  Sel(e, 4, 4);
  PutBitmap(e, RGB(0, 180, 0), 40, 20);
  EXPECT_TRUE(SendMessageW(e, EM_CANPASTE, 0, 0));
  SendMessageW(e, WM_PASTE, 0, 0);
  ComPtr<IRichEditOle> ole = OleOf(e);
  ASSERT_EQ(ole->GetObjectCount(), 1);
  REOBJECT ro;
  ASSERT_EQ(ole->GetObject(0, &ro, 0), S_OK);
  EXPECT_EQ(ro.clsid, CLSID_StaticDib);
  EXPECT_TRUE(ro.dwFlags & REO_STATIC);
  EXPECT_EQ(ro.cp, 4);
  Sel(e, 0, 0);
  SetFocus(Host.Wnd);
  UpdateWindow(e);
  Pump();
  Shot(Host.Wnd, "richedit_pasted_bitmap");
  POINT p = At(e, 4), q = At(e, 5);
  EXPECT_EQ(q.x - p.x, 40);
  TPixels px(e, RECT{p.x, 0, p.x + 40, 60});
  EXPECT_EQ(px.Count(RGB(0, 180, 0)), 40 * 20);
}

TEST_F(RichOle, TextWithObjectsMovesBetweenControls) {
  HWND a = Make(ES_MULTILINE, 250, 100);
  HWND b = Make(ES_MULTILINE, 250, 100);
  SetText(a, u"[]");
  Sel(a, 1, 1);
  PutBitmap(a, RGB(200, 0, 0), 16, 16);
  SendMessageW(a, WM_PASTE, 0, 0);
  ASSERT_EQ(OleOf(a)->GetObjectCount(), 1);
  Sel(a, 0, 3);
  SendMessageW(a, WM_COPY, 0, 0);
  SendMessageW(b, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(b), u"[\xFFFC]");
  ComPtr<IRichEditOle> ob = OleOf(b);
  ASSERT_EQ(ob->GetObjectCount(), 1);
  // An object of its own, not the source's.
  REOBJECT ra, rb;
  OleOf(a)->GetObject(0, &ra, REO_GETOBJ_POLEOBJ);
  ob->GetObject(0, &rb, REO_GETOBJ_POLEOBJ);
  EXPECT_NE(ra.poleobj, rb.poleobj);
  ra.poleobj->Release();
  rb.poleobj->Release();
  UpdateWindow(b);
  Pump();
  POINT p = At(b, 1);
  EXPECT_EQ(Pixel(b, p.x + 8, At(b, 0).y + 8), RGB(200, 0, 0));
}

}  // namespace

namespace {

TEST_F(RichOle, DroppedTextGoesWhereThePointerIs) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  {
    HWND a = Make(ES_MULTILINE, 250, 60);
    HWND b = Make(ES_MULTILINE, 250, 60);
    SetText(a, u"drag me");
    Sel(a, 0, 4);
    SendMessageW(a, WM_COPY, 0, 0);
    ComPtr<IDataObject> data;
    ASSERT_EQ(OleGetClipboard(data.Put()), S_OK);
    ComPtr<IDropTarget> target = RegisteredDropTarget(b);
    ASSERT_TRUE(target);
    SetText(b, u"[]");
    POINT p = At(b, 1);
    ClientToScreen(b, &p);
    POINTL pt{p.x + 1, p.y + 4};
    DWORD eff = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(target->DragEnter(data.Get(), MK_CONTROL, pt, &eff), S_OK);
    EXPECT_EQ(eff, DROPEFFECT_COPY);  // Ctrl copies
    eff = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(target->Drop(data.Get(), MK_CONTROL, pt, &eff), S_OK);
    EXPECT_EQ(eff, DROPEFFECT_COPY);
    EXPECT_EQ(Text(b), u"[drag]");
    EXPECT_EQ(GetSel(b).cpMin, 1);
    EXPECT_EQ(GetSel(b).cpMax, 5);
    // A read-only control takes nothing.
    SendMessageW(b, EM_SETREADONLY, TRUE, 0);
    eff = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    target->DragEnter(data.Get(), 0, pt, &eff);
    EXPECT_EQ(eff, DROPEFFECT_NONE);
    target->DragLeave();
    DestroyWindow(a);
    DestroyWindow(b);
    EXPECT_FALSE(RegisteredDropTarget(b));
  }
  OleUninitialize();
}

// Steps of input run one by one from posted messages, which come before
// input: each step queues its input and posts the next.
class TInputScript {
public:
  explicit TInputScript(std::vector<std::function<void()>> Steps) : FSteps(std::move(Steps)) {
    FWnd = AllocateHWnd([this](TMessage& M) {
      if (M.Msg != WM_APP) return;
      if (FAt < FSteps.size()) FSteps[FAt++]();
      if (FAt < FSteps.size()) PostMessageW(FWnd, WM_APP, 0, 0);
    });
  }
  ~TInputScript() { DeallocateHWnd(FWnd); }
  void Start() { PostMessageW(FWnd, WM_APP, 0, 0); }
  size_t Done() const { return FAt; }

private:
  std::vector<std::function<void()>> FSteps;
  size_t FAt = 0;
  HWND FWnd = nullptr;
};

TEST_F(RichOle, ASelectionDragsOutAndAMoveTakesItAway) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  {
    HWND a = Make(ES_MULTILINE, 250, 60);
    HWND b = Make(ES_MULTILINE, 250, 60);
    SetWindowPos(b, nullptr, 10, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ComPtr<TTestCallback> cb(new TTestCallback);
    SendMessageW(a, EM_SETOLECALLBACK, 0, reinterpret_cast<LPARAM>(static_cast<IRichEditOleCallback*>(cb.Get())));
    SetText(a, u"drag me");
    SetText(b, u"[]");
    Sel(a, 0, 4);
    POINT from = At(a, 1), to = At(b, 1);
    ClientToScreen(a, &from);
    ClientToScreen(b, &to);
    from.y += 4;
    to.x += 1;
    to.y += 4;
    // Once the drag has begun: over the other control, then let go.
    TInputScript script({[&] { fotwin::InputMouseMove(to.x - 3, to.y); },
                         [&] { fotwin::InputMouseMove(to.x, to.y); },
                         [] { fotwin::InputMouseButton(0, false); }});
    cb->OnDragStart = [&] { script.Start(); };
    fotwin::InputMouseMove(from.x, from.y);
    Pump();
    fotwin::InputMouseButton(0, true);
    fotwin::InputMouseMove(from.x + 20, from.y);
    Pump();
    EXPECT_EQ(script.Done(), 3u);
    EXPECT_EQ(Text(b), u"[drag]");
    EXPECT_EQ(Text(a), u" me") << "a move takes the text out where it was";
    EXPECT_EQ(GetCapture(), nullptr);

    // A press on the selection let go without moving only places the caret.
    Sel(b, 1, 5);
    POINT in = At(b, 2);
    ClientToScreen(b, &in);
    fotwin::InputMouseMove(in.x + 1, in.y + 4);
    Pump();
    fotwin::InputMouseButton(0, true);
    fotwin::InputMouseButton(0, false);
    Pump();
    EXPECT_EQ(Text(b), u"[drag]");
    EXPECT_EQ(GetSel(b).cpMin, GetSel(b).cpMax);
    DestroyWindow(a);
    DestroyWindow(b);
  }
  OleUninitialize();
}

}  // namespace
