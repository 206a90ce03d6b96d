// Helpers of embedded objects: static pictures drawn at their bounds and
// kept in storages, advise holders, copies of clipboard handles and
// containment.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/Ole.h"
#include "platform/com/Storage.h"
#include "tests/platform/win/TestWindows.h"

namespace {

// Turns small pictures of known colours into static OLE objects, draws them on a white canvas and
// compares the cells read back with the input, once from the fresh object and once after loading
// it from its storage. The picture source hands out a copy at each request, so the object under
// test can't lean on the source's handles. Further tests watch reference counts and logs to see
// who holds a sink, and destroy originals to see that duplicates stand alone. The colours are
// 0xRRGGBB, the order in which canvas pixels are read once their top byte is masked off.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBlack = 0x000000, kWhite = 0xFFFFFF;

// A 32-bit top-down picture of W x H with the given pixels (0xRRGGBB).
HBITMAP MakeBitmap(int W, int H, const std::vector<uint32_t>& Px) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = W;
  // A negative height makes row 0 the top one, so the pixels can be copied in the order they are
  // given. Rows of 32-bit pixels need no padding.
  bi.bmiHeader.biHeight = -H;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // CreateDIBSection has set bits to the bitmap's own memory. Px must hold no more than W * H
  // values, or the copy runs past it. The caller deletes the bitmap.
  std::memcpy(bits, Px.data(), Px.size() * 4);
  return b;
}

// The same picture as a packed DIB of 24 bits, bottom-up, as other
// programs put it on the clipboard.
std::vector<uint8_t> PackedDib24(int W, int H, const std::vector<uint32_t>& Px) {
  // DIB rows are padded to a multiple of 4 bytes: a width of 3 needs 9 bytes and takes 12, a width
  // of 2 needs 6 and takes 8.
  int stride = (W * 3 + 3) & ~3;
  std::vector<uint8_t> d(40 + stride * H, 0);
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = W;
  h.biHeight = H;
  h.biPlanes = 1;
  h.biBitCount = 24;
  std::memcpy(d.data(), &h, 40);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t p = Px[y * W + x];
      // Rows are stored from the bottom up. With W = 3 and H = 2, the top row (y = 0) starts at 40
      // + 1 * 12 = 52 and the bottom row at 40. The bytes of a pixel go blue, green, red.
      uint8_t* o = d.data() + 40 + (H - 1 - y) * stride + x * 3;
      o[0] = p & 255;
      o[1] = (p >> 8) & 255;
      o[2] = (p >> 16) & 255;
    }
  return d;
}

// One picture format on offer: CF_DIB in global memory, CF_BITMAP as a
// bitmap, or CF_METAFILEPICT.
class TPictureData : public TInterfacedImpl<IDataObject> {
public:
  CLIPFORMAT Format;
  // Open to the tests, which replace it with damaged bytes to see them refused.
  std::vector<uint8_t> Dib;
  // Owned here and deleted with the object. It also serves as the picture inside the metafile.
  HBITMAP Bitmap = nullptr;
  // Size reported with a metafile picture, in hundredths of a millimetre. The tests set it after
  // construction, before the data is asked for.
  SIZE MetaExtent{0, 0};
  TPictureData(CLIPFORMAT F, int W, int H, const std::vector<uint32_t>& Px) : Format(F) {
    if (F == CF_DIB) Dib = PackedDib24(W, H, Px);
    else Bitmap = MakeBitmap(W, H, Px);
  }
  ~TPictureData() override {
    if (Bitmap) DeleteObject(Bitmap);
  }
  HRESULT GetData(FORMATETC* F, STGMEDIUM* M) override {
    *M = STGMEDIUM();
    // The medium is already blank at this point, so a refused caller finds nothing in it to free.
    if (QueryGetData(F) != S_OK) return DV_E_FORMATETC;
    if (Format == CF_DIB) {
      M->tymed = TYMED_HGLOBAL;
      // The medium names no owner for release, so this fresh block passes to the receiver, who
      // frees it with ReleaseStgMedium.
      M->hGlobal = GlobalAlloc(GMEM_MOVEABLE, Dib.size());
      std::memcpy(GlobalLock(M->hGlobal), Dib.data(), Dib.size());
      GlobalUnlock(M->hGlobal);
    } else if (Format == CF_BITMAP) {
      M->tymed = TYMED_GDI;
      // A duplicate goes out because the receiver deletes what it gets, while Bitmap has to last
      // until the destructor.
      M->hBitmap = static_cast<HBITMAP>(OleDuplicateData(Bitmap, CF_BITMAP, 0));
    } else {
      METAFILEPICT p;
      p.mm = MM_ANISOTROPIC;
      p.xExt = MetaExtent.cx;
      p.yExt = MetaExtent.cy;
      p.hMF = CreateBitmapMetaFile(Bitmap, p.xExt, p.yExt);
      M->tymed = TYMED_MFPICT;
      M->hMetaFilePict = MetaFilePictToGlobal(p);
    }
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Compares the format alone and ignores tymed, so a request for CF_BITMAP that names
  // TYMED_HGLOBAL, as the tests below make, is still answered.
  HRESULT QueryGetData(FORMATETC* F) override { return F && F->cfFormat == Format ? S_OK : DV_E_FORMATETC; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return DATA_S_SAMEFORMATETC; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC** E) override {
    FORMATETC f{Format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return CreateFormatEnumerator(1, &f, E);
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

int ScreenDpiX() {
  HDC dc = GetDC(nullptr);
  int d = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return d;
}

ComPtr<IStorage> NewStorage() {
  ComPtr<ILockBytes> lb;
  // A null handle has the call allocate the memory itself, and TRUE frees that memory with the
  // last reference. The storage keeps the byte array alive after lb goes out of scope.
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, lb.Put()), S_OK);
  ComPtr<IStorage> stg;
  EXPECT_EQ(StgCreateDocfileOnILockBytes(lb.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.Put()),
            S_OK);
  return stg;
}

// Draws Obj over (10, 10) at 2 pixels a picture pixel, then reads back the
// centre of every cell; "outside" is the pixel right of the bounds.
std::vector<uint32_t> DrawnCells(IUnknown* Obj, int W, int H, uint32_t* Outside) {
  TWhiteCanvas c(40, 30);
  auto view = Supports<IViewObject2>(Obj);
  EXPECT_TRUE(view);
  // For a 3 x 2 picture the bounds run from (10, 10) to (16, 14). The right edge is not part of
  // them, so column 16 is the first that must stay white.
  RECTL b{10, 10, 10 + 2 * W, 10 + 2 * H};
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, c.DC(), &b, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, c.DC(), &b, nullptr, nullptr, 0), DV_E_DVASPECT);
  auto px = c.Pixels();
  std::vector<uint32_t> out;
  // Reads the lower right pixel of each 2 x 2 cell. Cell (0, 0) is at row 11, column 11, index 11
  // * 40 + 11 = 451; cell (2, 1) is at row 13, column 15, index 535.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out.push_back(px[(10 + 2 * y + 1) * 40 + 10 + 2 * x + 1] & 0xFFFFFF);
  *Outside = px[11 * 40 + 10 + 2 * W] & 0xFFFFFF;
  return out;
}

TEST(OleStatic, PictureObjectsDrawAtTheirBoundsAndComeBackFromTheirStorage) {
  const std::vector<uint32_t> px = {kRed, kGreen, kBlue, kBlack, kBlue, kRed};  // 3 x 2
  // Extents are in hundredths of a millimetre, 2540 to the inch. At 96 dots per inch, 3 pixels
  // give 79 and 2 pixels give 53, rounded as MulDiv does.
  const int dpi = ScreenDpiX();
  struct Case {
    const char* What;
    CLIPFORMAT Format;
    // OLERENDER_FORMAT takes the format named in the request; OLERENDER_DRAW leaves it to the call
    // to find a picture it can draw.
    DWORD Render;
    CLSID Class;
    SIZE MetaExtent;
    SIZEL WantExtent;
  };
  const Case cases[] = {
      {"DIB asked for", CF_DIB, OLERENDER_FORMAT, CLSID_StaticDib, {0, 0}, {MulDiv(3, 2540, dpi), MulDiv(2, 2540, dpi)}},
      {"bitmap asked for", CF_BITMAP, OLERENDER_FORMAT, CLSID_StaticDib, {0, 0},
       {MulDiv(3, 2540, dpi), MulDiv(2, 2540, dpi)}},
      {"bitmap found", CF_BITMAP, OLERENDER_DRAW, CLSID_StaticDib, {0, 0}, {MulDiv(3, 2540, dpi), MulDiv(2, 2540, dpi)}},
      {"metafile picture with its own extent", CF_METAFILEPICT, OLERENDER_FORMAT, CLSID_StaticMetafile, {1500, 1000},
       {1500, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ComPtr<TPictureData> data(new TPictureData(c.Format, 3, 2, px));
    data->MetaExtent = c.MetaExtent;
    FORMATETC fe{c.Format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    ComPtr<IStorage> stg = NewStorage();
    ComPtr<IOleObject> obj;
    // The storage given here receives the picture, which is what lets the second half of the test
    // load the object from it.
    ASSERT_EQ(OleCreateStaticFromData(data.Get(), IOleObject::Iid, c.Render, &fe, nullptr, stg.Get(), obj.PutVoid()),
              S_OK);
    SIZEL ext{};
    ASSERT_EQ(obj->GetExtent(DVASPECT_CONTENT, &ext), S_OK);
    EXPECT_EQ(ext.cx, c.WantExtent.cx);
    EXPECT_EQ(ext.cy, c.WantExtent.cy);
    CLSID cls;
    obj->GetUserClassID(&cls);
    EXPECT_EQ(cls, c.Class);
    // A static object has no server to run, so even its primary verb is refused.
    EXPECT_EQ(obj->DoVerb(OLEIVERB_PRIMARY, nullptr, nullptr, 0, nullptr, nullptr), OLE_E_STATIC);
    uint32_t outside = 0;
    EXPECT_EQ(DrawnCells(obj.Get(), 3, 2, &outside), px);
    EXPECT_EQ(outside, kWhite);

    // From the storage alone, as a pasted or stored object comes back.
    ComPtr<IOleObject> back;
    ASSERT_EQ(OleLoad(stg.Get(), IOleObject::Iid, nullptr, back.PutVoid()), S_OK);
    back->GetUserClassID(&cls);
    EXPECT_EQ(cls, c.Class);
    SIZEL ext2{};
    back->GetExtent(DVASPECT_CONTENT, &ext2);
    EXPECT_EQ(ext2.cx, ext.cx);
    EXPECT_EQ(ext2.cy, ext.cy);
    EXPECT_EQ(DrawnCells(back.Get(), 3, 2, &outside), px);
  }
}

TEST(OleStatic, DataWithoutAPictureIsRefused) {
  struct Case {
    const char* What;
    std::vector<uint8_t> Dib;
  };
  std::vector<uint8_t> huge = PackedDib24(2, 2, {0, 0, 0, 0});
  // Written at offset 4, the width field. A row of 2^30 pixels at 3 bytes each does not fit in a
  // signed 32-bit number, so a size check done in that type would overflow.
  int32_t w = 1 << 30;
  std::memcpy(huge.data() + 4, &w, 4);  // claims far more pixels than it holds
  const Case cases[] = {{"truncated header", {40, 0, 0, 0, 1}}, {"size beyond the data", huge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ComPtr<TPictureData> data(new TPictureData(CF_DIB, 1, 1, {0}));
    data->Dib = c.Dib;
    FORMATETC fe{CF_DIB, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // Starts as a non-null value so that the check after the call proves the pointer was cleared
    // on failure.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(OleCreateStaticFromData(data.Get(), IOleObject::Iid, OLERENDER_FORMAT, &fe, nullptr, nullptr, &obj),
              DV_E_FORMATETC);
    EXPECT_EQ(obj, nullptr);
  }
  // A format that is no picture, and data that offers none.
  ComPtr<TPictureData> dib(new TPictureData(CF_DIB, 1, 1, {0}));
  FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  void* obj = nullptr;
  EXPECT_EQ(OleCreateStaticFromData(dib.Get(), IOleObject::Iid, OLERENDER_FORMAT, &text, nullptr, nullptr, &obj),
            DV_E_FORMATETC);
  ComPtr<TPictureData> bmp(new TPictureData(CF_BITMAP, 1, 1, {0}));
  // Changed after construction, so the object still owns a bitmap but offers nothing except text.
  bmp->Format = CF_UNICODETEXT;
  EXPECT_EQ(OleCreateStaticFromData(bmp.Get(), IOleObject::Iid, OLERENDER_DRAW, nullptr, nullptr, nullptr, &obj),
            DV_E_FORMATETC);
  // A storage without the picture does not load.
  ComPtr<IStorage> stg = NewStorage();
  // The storage gets a class and no picture data, so the loader knows what to create and then
  // finds nothing to fill it with.
  WriteClassStg(stg.Get(), CLSID_StaticDib);
  EXPECT_TRUE(FAILED(OleLoad(stg.Get(), IOleObject::Iid, nullptr, &obj)));
  EXPECT_EQ(obj, nullptr);
}

// Logs what it is told.
class TSink : public TInterfacedImpl<IAdviseSink> {
public:
  // Entries are "name:event" with a space after each, so one string shows both which calls came
  // and their order.
  std::string Log;
  explicit TSink(std::string N) : FName(std::move(N)) {}
  void OnDataChange(FORMATETC*, STGMEDIUM*) override { Log += FName + ":data "; }
  void OnViewChange(DWORD, LONG) override { Log += FName + ":view "; }
  void OnRename(IMoniker*) override { Log += FName + ":rename "; }
  void OnSave() override { Log += FName + ":save "; }
  void OnClose() override { Log += FName + ":close "; }

private:
  std::string FName;
};

TEST(OleAdviseHolder, SendsToEverySinkUntilUnadvised) {
  ComPtr<IOleAdviseHolder> h;
  ASSERT_EQ(CreateOleAdviseHolder(h.Put()), S_OK);
  ComPtr<TSink> a(new TSink("a")), b(new TSink("b"));
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(h->Advise(a.Get(), &ca), S_OK);
  ASSERT_EQ(h->Advise(b.Get(), &cb), S_OK);
  EXPECT_EQ(ca, 1u);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(a->RefCount(), 2);  // held by the holder
  h->SendOnSave();
  h->SendOnClose();
  EXPECT_EQ(a->Log, "a:save a:close ");
  EXPECT_EQ(b->Log, "b:save b:close ");

  ComPtr<IEnumSTATDATA> e;
  ASSERT_EQ(h->EnumAdvise(e.Put()), S_OK);
  STATDATA d[3];
  ULONG got = 0;
  // Three entries are asked for and two exist, so the call fills two and says S_FALSE.
  EXPECT_EQ(e->Next(3, d, &got), S_FALSE);
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(d[0].dwConnection, ca);
  EXPECT_EQ(d[1].pAdvSink, static_cast<IAdviseSink*>(b.Get()));
  // The entries came with references of their own, which the caller gives back. Together with
  // dropping the enumerator, this lets the count of a fall to 1 after Unadvise.
  d[0].pAdvSink->Release();
  d[1].pAdvSink->Release();
  e = nullptr;  // it holds the sinks it lists

  EXPECT_EQ(h->Unadvise(ca), S_OK);
  // A connection number is spent once used; ending it again finds no connection.
  EXPECT_EQ(h->Unadvise(ca), OLE_E_NOCONNECTION);
  EXPECT_EQ(a->RefCount(), 1);
  h->SendOnRename(nullptr);
  EXPECT_EQ(a->Log, "a:save a:close ");
  EXPECT_EQ(b->Log, "b:save b:close b:rename ");
  EXPECT_EQ(h->Advise(nullptr, &ca), E_INVALIDARG);
}

TEST(OleDuplicateData, CopiesAreTheCallersOwn) {
  // Global memory: same bytes, another block.
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 5);
  std::memcpy(GlobalLock(g), "abcde", 5);
  GlobalUnlock(g);
  HGLOBAL c = OleDuplicateData(g, CF_TEXT, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, g);
  ASSERT_EQ(GlobalSize(c), 5u);
  EXPECT_EQ(std::memcmp(GlobalLock(c), "abcde", 5), 0);
  GlobalUnlock(c);
  GlobalFree(g);
  GlobalFree(c);

  // A bitmap: a new one with the same pixels.
  HBITMAP b = MakeBitmap(2, 1, {kRed, kBlue});
  auto* b2 = static_cast<HBITMAP>(OleDuplicateData(b, CF_BITMAP, 0));
  ASSERT_NE(b2, nullptr);
  EXPECT_NE(b2, b);
  // The original goes before the copy is drawn, so a copy that shared its pixels would show up
  // here.
  DeleteObject(b);
  TWhiteCanvas canvas(2, 1);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, b2);
  BitBlt(canvas.DC(), 0, 0, 2, 1, mem, 0, 0, SRCCOPY);
  // The bitmap has to be out of the device context before it can be deleted.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(b2);
  auto px = canvas.Pixels();
  EXPECT_EQ(px[0] & 0xFFFFFF, kRed);
  EXPECT_EQ(px[1] & 0xFFFFFF, kBlue);

  // A metafile picture: the copy has a metafile of its own that outlives
  // the original.
  HBITMAP one = MakeBitmap(1, 1, {kGreen});
  METAFILEPICT p{MM_ANISOTROPIC, 100, 200, CreateBitmapMetaFile(one, 100, 200)};
  // The metafile must carry the picture itself, since the bitmap is gone before it is ever played.
  DeleteObject(one);
  STGMEDIUM m;
  m.tymed = TYMED_MFPICT;
  m.hMetaFilePict = MetaFilePictToGlobal(p);
  HGLOBAL copy = OleDuplicateData(m.hMetaFilePict, CF_METAFILEPICT, 0);
  ASSERT_NE(copy, nullptr);
  ReleaseStgMedium(&m);  // frees the original metafile too
  // Both calls must fail on the dead handle. The delete is tried if the extent query fails, as it
  // should.
  EXPECT_FALSE(GetMetaFileExtent(p.hMF, nullptr) || DeleteMetaFile(p.hMF));
  auto* q = static_cast<METAFILEPICT*>(GlobalLock(copy));
  SIZE ext{};
  ASSERT_TRUE(GetMetaFileExtent(q->hMF, &ext));
  EXPECT_EQ(ext.cx, 100);
  TWhiteCanvas mc(4, 4);
  EXPECT_TRUE(PlayMetaFileInto(mc.DC(), q->hMF, RECT{1, 1, 3, 3}));
  // The canvas is 4 pixels wide, so index 5 is row 1, column 1, the first pixel inside the
  // rectangle. Index 0 lies outside it and stays white.
  EXPECT_EQ(mc.Pixels()[5] & 0xFFFFFF, kGreen);
  EXPECT_EQ(mc.Pixels()[0] & 0xFFFFFF, kWhite);
  // Freeing the global block does not free the metafile it names, so the metafile is deleted
  // first, while the block is still locked and readable.
  EXPECT_TRUE(DeleteMetaFile(q->hMF));
  GlobalUnlock(copy);
  GlobalFree(copy);

  EXPECT_EQ(OleDuplicateData(nullptr, CF_TEXT, 0), nullptr);
}

class TRunnable : public TInterfacedImpl<IRunnableObject> {
public:
  // -1 means not told yet, distinct from both FALSE and TRUE.
  int Contained = -1;
  HRESULT GetRunningClass(CLSID*) override { return E_NOTIMPL; }
  HRESULT Run(IBindCtx*) override { return S_OK; }
  BOOL IsRunning() override { return TRUE; }
  HRESULT LockRunning(BOOL, BOOL) override { return S_OK; }
  HRESULT SetContainedObject(BOOL C) override {
    Contained = C;
    return S_OK;
  }
};

TEST(OleContained, TellsRunningObjectsAndAcceptsOthers) {
  ComPtr<TRunnable> r(new TRunnable);
  EXPECT_EQ(OleSetContainedObject(static_cast<IRunnableObject*>(r.Get()), TRUE), S_OK);
  EXPECT_EQ(r->Contained, 1);
  ComPtr<TSink> plain(new TSink("x"));
  // A sink has no IRunnableObject, so there is nobody to tell, and that counts as success.
  EXPECT_EQ(OleSetContainedObject(static_cast<IAdviseSink*>(plain.Get()), TRUE), S_OK);
  EXPECT_EQ(OleSetContainedObject(nullptr, TRUE), E_INVALIDARG);
}

}  // namespace
