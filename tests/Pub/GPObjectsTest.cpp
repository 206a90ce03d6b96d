// The picture object layer: status mapping, kept source bytes, encoder
// lookup and parameters, colour keys and the stream paths.
#include <gtest/gtest.h>

#include <cstring>

#include "Pub/GPObjects.h"
#include "platform/rtl/StrUtils.h"
#include "tests/platform/gdiplus/PictureFixtures.h"

namespace {

std::string Dir() {
  // A static local, so OutDir runs once however often the path is needed.
  static std::string d = fixtures::OutDir("pub_picture");
  return d;
}
WideString WPath(const std::string& n) { return Utf8ToWide(Dir() + "/" + n); }

// Debugger output lines caught for the duration of a test.
struct CatchDebug {
  std::vector<WideString> lines;
  // Initialised before the constructor body replaces the hook, so it holds the earlier handler for
  // the destructor to put back.
  std::function<void(const WideString&)> saved = GPDebugOutput;
  CatchDebug() {
    // The handler keeps a pointer to this object, which must therefore stay where it is until the
    // destructor removes the handler.
    GPDebugOutput = [this](const WideString& l) { lines.push_back(l); };
  }
  ~CatchDebug() { GPDebugOutput = saved; }
};

TEST(GPObjects, StatusesMapToClassAndMessage) {
  struct Case {
    int32_t status;
    const char16_t* message;
    int kind;  // 0 external, 1 argument, 2 memory, 3 operation, 4 not implemented, 5 file, 6 overflow
  } cases[] = {{1, u"GdiplusGenericError", 0},      {2, u"GdiplusInvalidParameter", 1}, {3, u"GdiplusOutOfMemory", 2},
               {4, u"GdiplusObjectBusy", 3},         {5, u"GdiplusInsufficientBuffer", 2}, {6, u"GdiplusNotImplemented", 4},
               {7, u"GdiplusGenericError", 0},      {10, u"GdiplusFileNotFound", 5},    {11, u"GdiplusOverflow", 6},
               {16, u"GdiplusNotTrueTypeFont_NoName", 1}, {18, u"GdiplusNotInitialized", 0},
               {20, u"GdiplusPropertyNotSupportedError", 1}, {0, u"GdiplusUnknown", 0}, {21, u"GdiplusUnknown", 0}};
  for (const auto& c : cases) {
    // A new catcher for each case, so that exactly one line is expected below.
    CatchDebug dbg;
    // Stays -1 if nothing is thrown, which matches no case and fails the check.
    int kind = -1;
    WideString msg;
    try {
      // Each status, even 0 and numbers beyond the known ones, must throw; those two end as an
      // ExternalException with the unknown message.
      RaiseStatus(c.status);
    } catch (const ArgumentException& e) {
      kind = 1, msg = e.Message();
    } catch (const OutOfMemoryException& e) {
      kind = 2, msg = e.Message();
    } catch (const InvalidOperationException& e) {
      kind = 3, msg = e.Message();
    } catch (const NotImplementedException& e) {
      kind = 4, msg = e.Message();
    } catch (const FileNotFoundException& e) {
      kind = 5, msg = e.Message();
    } catch (const OverflowException& e) {
      kind = 6, msg = e.Message();
    } catch (const ExternalException& e) {
      kind = 0, msg = e.Message();
    }
    EXPECT_EQ(kind, c.kind) << c.status;
    EXPECT_EQ(msg, c.message);
    ASSERT_EQ(dbg.lines.size(), 1u);
    // Status 2, for example, gives "GDIPlus Exception: 2 - GdiplusInvalidParameter".
    EXPECT_EQ(dbg.lines[0], u"GDIPlus Exception: " + IntToStr(c.status) + u" - " + c.message);
  }
}

TEST(GPObjects, EncodersAndParameterBlocks) {
  // GDI+ has no encoder that writes WMF. The lookup then returns a record of zeros instead of
  // raising, hence the check byte by byte.
  auto wmf = FindEncoderForFormat(ImageFormatWMF);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&wmf);
  for (size_t i = 0; i < sizeof wmf; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_TRUE(FindEncoderForFormat(ImageFormatJPEG).FormatID == ImageFormatJPEG);
  TEncoderParamList list;
  list.SetCount(2);
  list.Put(0, MakeLongEncoderParam(EncoderQuality, 90));
  list.Put(5, MakeLongEncoderParam(EncoderQuality, 1));  // out of range: ignored
  // Shrinking drops the second, unset entry, so the block must count one parameter.
  list.SetCount(1);
  auto block = EncoderParamsBlock(list);
  // A view into the block, not a copy: the block must outlive it.
  auto* p = reinterpret_cast<EncoderParameters*>(block.data());
  ASSERT_EQ(p->Count, 1u);
  EXPECT_TRUE(p->Parameter[0].Guid == EncoderQuality);
  // Type 4 is the GDI+ code for a 32-bit unsigned value, so Value is read through a uint32_t
  // pointer.
  EXPECT_EQ(p->Parameter[0].Type, 4u);
  EXPECT_EQ(*static_cast<uint32_t*>(p->Parameter[0].Value), 90u);
}

TEST(GPObjects, AnimatedGifKeepsItsBytesAndWritesThemBack) {
  std::string gif = Dir() + "/kept.gif";
  ASSERT_EQ(fixtures::Run({fixtures::Convert(), "-delay", "10", "-size", "12x12", "xc:red", "xc:blue", "xc:lime",
                           "-loop", "0", gif}), 0);
  auto bytes = fixtures::ReadFile(gif);
  auto img = LoadGPImageFromFile(WPath("kept.gif"));
  ASSERT_TRUE(img->SourceBytes);
  // The bytes kept are the whole file, which is what lets the save below return all frames
  // unchanged instead of encoding one.
  EXPECT_EQ(img->SourceBytes->Bytes(), bytes);
  TMemoryStream out;
  EXPECT_EQ(img->SaveToStream(&out, ImageFormatGIF), 0);
  EXPECT_EQ(out.Bytes(), bytes);
  // From a stream: exactly the bytes asked for, and the caller's stream after them.
  TMemoryStream in;
  in.WriteBuffer("abc", 3);
  in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  in.WriteBuffer("tail", 4);
  // Skips "abc". The explicit length keeps "tail" out of the picture, and afterwards the position
  // is 3 plus the length, just before "tail".
  in.SetPosition(3);
  auto img2 = LoadGPImageFromStream(&in, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(in.Position(), 3 + static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(img2->SourceBytes->Bytes(), bytes);
}

TEST(GPObjects, StreamAdapterGivesImageBytes) {
  // With soOwned the adapter takes the stream over, so the test does not delete it and may use it
  // only while the adapter lives.
  auto* mem = new TMemoryStream;
  mem->WriteBuffer("0123456789", 10);
  // Neither the start nor the end, so a position that is not restored would show.
  mem->SetPosition(4);
  ComPtr<TGPStreamAdapter> a(new TGPStreamAdapter(mem, soOwned));
  IImageBytes* bytes = nullptr;
  // A successful query adds a reference, which the Release below gives back.
  ASSERT_EQ(a->QueryInterface(IImageBytes::Iid, reinterpret_cast<void**>(&bytes)), S_OK);
  uint32_t n = 0;
  bytes->CountBytes(&n);
  EXPECT_EQ(n, 10u);
  const void* buf = nullptr;
  // The count comes first, then the offset: 3 bytes from offset 6 are "678". The same pair goes
  // back to UnlockBytes.
  ASSERT_EQ(bytes->LockBytes(3, 6, &buf), S_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(buf), 3), "678");
  bytes->UnlockBytes(buf, 3, 6);
  EXPECT_EQ(mem->Position(), 4);  // the position is restored
  bytes->Release();
  uint64_t pos = 0;
  // Seek origins run from 0 to 2. Origin 3 is refused and the position stays at 4.
  EXPECT_EQ(a->Seek(0, 3, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(mem->Position(), 4);
  // Saving to a platform stream goes through the platform's adapter.
  auto b = TGPBitmap::CreateBlank(3, 2, PixelFormat24bppRGB);
  TMemoryStream out;
  // Saving starts at the stream's current position, so the PNG signature is expected after these
  // two bytes.
  out.WriteBuffer("xy", 2);
  EXPECT_EQ(b->SaveToStream(&out, ImageFormatPNG), 0);
  EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(out.Memory()) + 2, "\x89PNG", 4), 0);
  // Reading needs the position at the signature; at 0 the decoder would meet "xy" first.
  out.SetPosition(2);
  auto back = TGPBitmap::CreateFromStream(&out);
  EXPECT_EQ(back->BoundsSize().Width, 3);
}

TEST(GPObjects, PngKeepsNoBytesAndMetafileSavesItsOwn) {
  std::string png = Dir() + "/plain.png";
  ASSERT_EQ(fixtures::Run({fixtures::Convert(), "-size", "8x8", "xc:red", png}), 0);
  auto img = LoadGPImageFromFile(WPath("plain.png"));
  // Unlike the animated GIF, a PNG carries no source bytes, so a save has to go through an
  // encoder.
  EXPECT_FALSE(img->SourceBytes);
  EXPECT_NE(dynamic_cast<TGPBitmap*>(img.get()), nullptr);
  // Saving a PNG as EMF: no encoder, so the zero class id goes to GDI+.
  CatchDebug dbg;
  EXPECT_THROW(img->SaveToFile(WPath("plain.emf"), ImageFormatEMF), ArgumentException);
  auto emf = fixtures::MakeEmf(2540, 2540);
  fixtures::WriteFile(Dir() + "/pic.emf", emf);
  auto meta = LoadGPImageFromFile(WPath("pic.emf"));
  EXPECT_NE(dynamic_cast<TGPMetafile*>(meta.get()), nullptr);
  EXPECT_EQ(meta->SaveToFile(WPath("copy.emf"), ImageFormatEMF), 0);
  // No encoder writes EMF, yet the copy equals the source byte for byte: a metafile is saved from
  // its own data.
  EXPECT_EQ(fixtures::ReadFile(Dir() + "/copy.emf"), emf);
  GpSize s = meta->BoundsSize();
  EXPECT_EQ(s.Width, 100);
}

TEST(GPObjects, FailuresRaiseTheMappedExceptions) {
  CatchDebug dbg;
  EXPECT_THROW(LoadGPImageFromFile(WPath("does-not-exist.png")), FileNotFoundException);
  auto b = TGPBitmap::CreateBlank(4, 4, PixelFormat32bppARGB);
  try {
    // The folder does not exist, so GDI+ fails with status 7. The exception carries only the
    // mapped message; the number stays readable in LastStatus.
    b->SaveToFile(WPath("missing/dir/x.png"), ImageFormatPNG);
    FAIL();
  } catch (const ExternalException& e) {
    EXPECT_EQ(e.Message(), u"GdiplusGenericError");
    EXPECT_EQ(b->LastStatus, 7);
  }
  ASSERT_FALSE(dbg.lines.empty());
  // The catcher has been in place since the missing file above, so only the last line is sure to
  // belong to the save.
  EXPECT_EQ(dbg.lines.back(), u"GDIPlus Exception: 7 - GdiplusGenericError");
  TMemoryStream junk;
  junk.WriteBuffer("junk", 4);
  junk.SetPosition(0);
  EXPECT_THROW(LoadGPImageFromStream(&junk), ArgumentException);
}

TEST(GPObjects, KeyOutColorMakesTheColourTransparent) {
  auto b = TGPBitmap::CreateBlank(4, 2, PixelFormat32bppARGB);
  // The upper row gets the key colour and the lower row another, so that both the change and its
  // limits can be seen.
  for (int x = 0; x < 4; ++x) {
    GdipBitmapSetPixel(b->NativeImage, x, 0, 0xFFFF00FF);
    GdipBitmapSetPixel(b->NativeImage, x, 1, 0xFF102030);
  }
  b->KeyOutColor(0xFFFF00FF);
  ARGB c;
  GdipBitmapGetPixel(b->NativeImage, 1, 0, &c);
  EXPECT_EQ(c >> 24, 0u);
  GdipBitmapGetPixel(b->NativeImage, 1, 1, &c);
  EXPECT_EQ(c, 0xFF102030u);
  std::string ico = Dir() + "/k.ico";
  ASSERT_EQ(fixtures::Run({fixtures::Convert(), "-size", "16x16", "xc:red", ico}), 0);
  auto icon = LoadGPImageFromFile(WPath("k.ico"));
  // Remembered to show that the refused call did not swap the native image for another.
  GpImage* before = icon->NativeImage;
  try {
    icon->KeyOutColor(0xFFFF0000);
    FAIL();
  } catch (const InvalidOperationException& e) {
    EXPECT_EQ(e.Message(), u"CantMakeIconTransparent");
  }
  EXPECT_EQ(icon->NativeImage, before);
}

TEST(GPObjects, ThumbnailAndHelpers) {
  auto b = TGPBitmap::CreateBlank(80, 60, PixelFormat32bppARGB);
  auto t = b->MakeThumbnail(40, 30);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->BoundsSize().Width, 40);
  // A COLORREF holds blue, green, red from the high byte down, ARGB the reverse: 0x00332211 is red
  // 11, green 22, blue 33 and becomes 0xFF112233. The way back drops the alpha.
  EXPECT_EQ(OpaqueARGBOfColorRef(0x00332211), 0xFF112233u);
  EXPECT_EQ(ColorRefOfARGB(0x80112233), 0x00332211u);
  // RectToGPRect accepts this local type by its four field names. Right and bottom are exclusive:
  // 12 - 2 is 10 wide, 8 - 3 is 5 high.
  struct R { int32_t Left, Top, Right, Bottom; } r{2, 3, 12, 8};
  GpRect g = RectToGPRect(r);
  EXPECT_EQ(g.Width, 10);
  EXPECT_EQ(g.Height, 5);
  uint8_t bytes[] = {'a', 'b', 0, 'c'};
  PropertyItem items[] = {{1, 4, PropertyTagTypeASCII, bytes}, {2, 4, PropertyTagTypeByte, bytes}, {3, 4, 99, bytes}};
  // Text ends at the first zero, so "c" is dropped; a byte value shows its first element, 'a', as
  // 97; the unknown type 99 gives an empty string.
  EXPECT_EQ(PropertyItemToString(items[0]), u"ab");
  EXPECT_EQ(PropertyItemToString(items[1]), u"97");
  EXPECT_EQ(PropertyItemToString(items[2]), u"");
  auto copy = CopyPropertyItem(items[0]);
  // The copy keeps all four bytes, including those after the zero.
  EXPECT_EQ(copy.Value.size(), 4u);
}

}  // namespace

TEST(GPObjects, GraphicsOnDeviceContextsAndBitmapHandles) {
  // A 4x4 top-down 32-bit DIB section, selected into a memory DC.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 4;
  bi.bmiHeader.biHeight = -4;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  // The previous object has to be selected again before the DC is deleted. That also frees the
  // bitmap from the DC, as GDI+ requires before it reads the handle.
  HGDIOBJ old = SelectObject(dc, bmp);
  {
    // The block ends the graphics object before GDI reads the pixels, so no drawing is still
    // pending.
    auto g = TGPGraphics::CreateFromDC(dc);
    g->FillColor(0xFF0000FF);  // opaque blue
    TGPSolidBrush red(0xFFFF0000);
    // Covers columns and rows 1 and 2, leaving a blue border one pixel wide; (3, 3) is just
    // outside.
    g->PaintRect(&red, 1, 1, 2, 2);
  }
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(0, 0, 255));
  SelectObject(dc, old);
  DeleteDC(dc);
  // The bitmap handle read back as a GDI+ bitmap.
  auto b = TGPBitmap::CreateFromHBITMAP(bmp, nullptr);
  ARGB px = 0;
  ASSERT_EQ(GdipBitmapGetPixel(b->NativeImage, 2, 2, &px), Ok);
  // Only the colour is compared, as the alpha of a GDI bitmap is not part of this check.
  EXPECT_EQ(px & 0x00FFFFFF, 0x00FF0000u);
  ASSERT_EQ(GdipBitmapGetPixel(b->NativeImage, 0, 3, &px), Ok);
  EXPECT_EQ(px & 0x00FFFFFF, 0x000000FFu);
  DeleteObject(bmp);
  // A null DC raises instead of returning an empty pointer.
  EXPECT_THROW(TGPGraphics::CreateFromDC(nullptr), Exception);
}
