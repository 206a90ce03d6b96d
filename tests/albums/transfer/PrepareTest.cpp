// Preparing a picture for its upload: which parts are made, in which size,
// kind and quality, the photo facts, and the one scaled decode of a large
// JPEG.  The pictures are made here through the picture layer itself, and one
// by exiftool.
#include <gtest/gtest.h>

#include <cmath>

#include "Pub/GPGraphics.h"
#include "Pub/GraphicUtils.h"
#include "Pub/IniFunc.h"
#include "Pub/WideFileFunc.h"
#include "Pub/XMLParserInterface.h"
#include "albums/transfer/ImageFilters.h"
#include "albums/transfer/TransPixController.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/Peers.h"
#include "tests/peers/Require.h"

namespace {

// A picture with detail everywhere (a scaled copy differs from a mere box);
// Smooth, it has no detail finer than a few hundredths of its width.
std::unique_ptr<TGPBitmap> Pattern(int W, int H, bool Smooth = false) {
  // The caller owns the bitmap. 32-bit ARGB gives one uint32_t per pixel, which the loop below
  // relies on when it writes whole pixels.
  auto b = TGPBitmap::CreateBlank(W, H, PixelFormat32bppARGB);
  GpRect r{0, 0, W, H};
  BitmapData d{};
  GdipBitmapLockBits(b->NativeImage, &r, ImageLockModeWrite, PixelFormat32bppARGB, &d);
  for (int y = 0; y < H; ++y) {
    // Rows are found through Stride, which counts bytes, so the offset is added to a byte pointer
    // before the cast to pixels.
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d.Scan0) + y * d.Stride);
    for (int x = 0; x < W; ++x) {
      // Smooth gives a blue wave between 28 and 228 with a period of about 314 pixels across and
      // 209 down. Otherwise blue alternates between 0xC0 and 0x30 in boxes 7 wide and 5 high.
      uint32_t b = Smooth ? uint32_t(128 + 100 * std::sin(x * 0.02) * std::cos(y * 0.03))
                          : (((x / 7 + y / 5) & 1) ? 0xC0u : 0x30u);
      // Opaque alpha, red rising from left to right and green from top to bottom. At W = 3000 the
      // last column gets 2999 * 255 / 3000 = 254, so the ramp cannot spill into the next channel.
      row[x] = 0xFF000000u | (uint32_t((x * 255) / W) << 16) | (uint32_t((y * 255) / H) << 8) | b;
    }
  }
  // The pixels belong to the bitmap again only after the unlock, so it must come before the bitmap
  // is handed out.
  GdipBitmapUnlockBits(b->NativeImage, &d);
  return b;
}

// G is the picture class that writes the file; callers give Name the matching extension. The
// returned path is the narrow one, and users convert it with FromSysPath.
template <class G>
std::string Save(const fotpeers::TempDir& Dir, const std::string& Name, int W, int H, bool Smooth = false) {
  G g;
  g.TakeImage(Pattern(W, H, Smooth));
  std::string path = Dir.File(Name);
  g.SaveToFile(FromSysPath(path));
  return path;
}

// Rewinds the stream before and after the load, so a part can be decoded whatever its position was
// and read again from its start. S must not be null, unlike in Bytes.
std::unique_ptr<TGraphic> Decode(TStream* S, TGraphicClass Class = &TGPGraphic::ClassRef) {
  std::unique_ptr<TGraphic> g(Class->Create());
  S->SetPosition(0);
  g->LoadFromStream(S);
  S->SetPosition(0);
  return g;
}

// Reads the whole stream from its start and puts the position back, so a comparison does not
// disturb the item's stream. A null stream counts as empty.
std::string Bytes(TStream* S) {
  if (!S) return "";
  int64_t at = S->Position();
  S->SetPosition(0);
  std::string r = S->ReadAll();
  S->SetPosition(at);
  return r;
}

// Mean absolute difference of two pictures of one size, per channel.
double MeanDifference(TGPImage* A, TGPImage* B, int W, int H) {
  // One rectangle is locked in both pictures, so each must be at least W x H; the caller asserts
  // the sizes first.
  GpRect r{0, 0, W, H};
  BitmapData da{}, db{};
  GdipBitmapLockBits(A->NativeImage, &r, ImageLockModeRead, PixelFormat32bppARGB, &da);
  GdipBitmapLockBits(B->NativeImage, &r, ImageLockModeRead, PixelFormat32bppARGB, &db);
  double sum = 0;
  for (int y = 0; y < H; ++y) {
    auto* a = static_cast<uint8_t*>(da.Scan0) + y * da.Stride;
    auto* b = static_cast<uint8_t*>(db.Scan0) + y * db.Stride;
    // Walks bytes, not pixels. In memory a pixel is blue, green, red, alpha, so every fourth byte
    // is alpha and is left out.
    for (int x = 0; x < W * 4; ++x)
      if (x % 4 != 3) sum += std::abs(int(a[x]) - int(b[x]));
  }
  GdipBitmapUnlockBits(A->NativeImage, &da);
  GdipBitmapUnlockBits(B->NativeImage, &db);
  // Three channels per pixel were summed. If every channel differs by 2, the result is 2.0,
  // whatever the size.
  return sum / (double(W) * H * 3);
}

// Each test gets its own folder and a controller with one picture task. Items are added to that
// task and prepared by direct calls, with their results collected in Results, so no server is
// needed.
class Prepare : public ::testing::Test {
protected:
  void SetUp() override {
    // Comes before any item is prepared, since preparing one depends on a picture class for its
    // source.
    RegisterGPGraphics();
    C = std::make_unique<TTransPixController>();
    T = C->Tasks()->AddTask(u"1", u"相册", tkPictures, u"");
    C->OnItemResult = [this](uint8_t R, TTransObject*) { Results.push_back(R); };
  }
  // Goes through the list's own AddUploadFile, which returns null for bytes the task already has,
  // so pictures added within one test must differ. EXPECT with an explicit return is used because
  // ASSERT cannot leave a function that returns a value.
  TUploadPix* Item(const std::string& Path, uint8_t UploadType = utThumbnailOnly) {
    TUploadPix* p = T->Items->AddUploadFile(u"", FromSysPath(Path), UploadType, u"");
    EXPECT_NE(p, nullptr) << Path;
    if (!p) return nullptr;
    // Id and suffix are what the service would assign. The fixed values make the part names
    // predictable: 10_s.jpg, and 10_s_b.jpg for the large one.
    p->Id = 10;
    p->Suffix = "s";
    return p;
  }

  // Declared before C, so it is destroyed after the controller and its items.
  fotpeers::TempDir Dir;
  std::unique_ptr<TTransPixController> C;
  TTransTask* T = nullptr;
  std::vector<uint8_t> Results;
};

}  // namespace

TEST_F(Prepare, SmallJpegWithoutLargePicture) {
  TUploadPix* p = Item(Save<TJPEGImage>(Dir, "small.jpg", 640, 480));
  ASSERT_TRUE(p->Prepare());
  EXPECT_EQ(p->Stage, sgPrepared);
  EXPECT_EQ(p->State, tsWaitingTransfer);
  EXPECT_EQ(p->LargeStream, nullptr);
  auto thumb = Decode(p->ThumbStream);
  // 640 x 480 shrinks by 120 / 640 = 0.1875, which gives exactly 120 x 90.
  EXPECT_EQ(thumb->Width(), 120);
  EXPECT_EQ(thumb->Height(), 90);
  // the normal picture is the loaded JPEG saved again: its size, not scaled
  // or sharpened
  EXPECT_EQ(p->NormalWidth, 640);
  EXPECT_EQ(p->NormalHeight, 480);
  EXPECT_EQ(p->NormalType, "jpg");
  EXPECT_NE(p->NormalStream, p->Data.get());
  TJPEGImage source;
  source.LoadFromFile(FromSysPath(Dir.File("small.jpg")));
  TMemoryStream again;
  source.SaveToStream(&again);
  // Comparing bytes works because both sides load the same file and encode it with the same class
  // and settings. Any scaling or sharpening would change them.
  EXPECT_EQ(Bytes(p->NormalStream), Bytes(&again));
  // the thumbnail is sharpened after it is scaled
  std::unique_ptr<TGPGraphic> plain(ScaleGraphicTo(&source, &TJPEGImage::ClassRef, 120, 90));
  // Saved before SharpenGPImage, which alters the picture in place.
  TMemoryStream unsharpened;
  plain->SaveToStream(&unsharpened);
  SharpenGPImage(plain->GetGPImage());
  TMemoryStream sharpened;
  plain->SaveToStream(&sharpened);
  // Without this check the next one would prove nothing if sharpening left the picture as it was.
  EXPECT_NE(Bytes(p->ThumbStream), Bytes(&unsharpened));
  EXPECT_EQ(Bytes(p->ThumbStream), Bytes(&sharpened));
  // No large part exists here, so the total is just these two.
  EXPECT_EQ(p->TotalSize, p->ThumbStream->Size() + p->NormalStream->Size());
  EXPECT_EQ(p->NormalName, u"10_s.jpg");
  // prepared once, a second preparation costs nothing
  TStream* normal = p->NormalStream;
  ASSERT_TRUE(p->Prepare());
  // The same stream object shows that the second call did not build the part again.
  EXPECT_EQ(p->NormalStream, normal);
}

TEST_F(Prepare, LargeJpegSendsItsOwnBytesAsTheLargePicture) {
  std::string path = Save<TJPEGImage>(Dir, "big.jpg", 3000, 2000);
  TUploadPix* p = Item(path, utLargePix);
  p->KeepLarge = true;
  // Starts out false so that the check after Prepare shows the flag being set there.
  p->KeepOriginal = false;
  ASSERT_TRUE(p->Prepare());
  EXPECT_TRUE(p->KeepOriginal);
  // The large part is the item's Data stream itself, not a copy of it, so the source goes out
  // without a second encoding.
  EXPECT_EQ(p->LargeStream, p->Data.get());
  EXPECT_EQ(Bytes(p->LargeStream), fotpeers::ReadFile(path));
  EXPECT_EQ(p->LargeType, "jpg");
  EXPECT_EQ(p->LargeName, u"10_s_b.jpg");
  EXPECT_EQ(p->OrigWidth, 3000);
  EXPECT_EQ(p->OrigHeight, 2000);
  // 3000 x 2000 times 0.24 is 720 x 480.
  EXPECT_EQ(p->NormalWidth, 720);
  EXPECT_EQ(p->NormalHeight, 480);
  auto normal = Decode(p->NormalStream);
  // The sizes are read from the encoded bytes too, so the recorded width and height cannot drift
  // from the picture.
  EXPECT_EQ(normal->Width(), 720);
  EXPECT_EQ(normal->Height(), 480);
}

TEST_F(Prepare, OneScaledDecodeGivesThePicturesAFullDecodeWould) {
  std::string path = Save<TJPEGImage>(Dir, "camera.jpg", 3000, 2000, true);
  // The smooth pattern was chosen for this file because fine detail would come out differently
  // from a reduced decode and hide what is being compared.
  TUploadPix* p = Item(path);
  ASSERT_TRUE(p->Prepare());
  // the same pictures from the picture decoded whole
  TJPEGImage full;
  full.LoadFromFile(FromSysPath(path));
  struct {
    TStream* Made;
    int W, H;
  } parts[] = {{p->NormalStream, 720, 480}, {p->ThumbStream, 120, 80}};
  for (auto& part : parts) {
    std::unique_ptr<TGPGraphic> scaled(ScaleGraphicTo(&full, &TJPEGImage::ClassRef, part.W, part.H));
    // Sharpened and encoded as Prepare does it, so that the way of decoding is the one difference
    // left.
    SharpenGPImage(scaled->GetGPImage());
    TMemoryStream encoded;
    scaled->SaveToStream(&encoded);
    auto ref = Decode(&encoded);
    auto made = Decode(part.Made);
    // Must stop the test on a wrong size, because MeanDifference locks this rectangle in both
    // pictures.
    ASSERT_EQ(made->Width(), part.W);
    ASSERT_EQ(made->Height(), part.H);
    double d = MeanDifference(static_cast<TGPGraphic*>(made.get())->GetGPImage(),
                              static_cast<TGPGraphic*>(ref.get())->GetGPImage(), part.W, part.H);
    // On a scale of 0 to 255 an average of 3 is barely over one percent: room for rounding and
    // JPEG loss, but not for a shifted or unsharpened picture.
    EXPECT_LT(d, 3.0) << part.W;
  }
}

TEST_F(Prepare, SizesKindsAndTurning) {
  // a bitmap keeps no original: the large picture becomes a JPEG of its size
  TUploadPix* bmp = Item(Save<TBMPImage>(Dir, "big.bmp", 3000, 2000), utOriginalPix);
  // KeepOriginal is asked for and must come back false, the reverse of the large JPEG's case.
  bmp->KeepLarge = bmp->KeepOriginal = true;
  ASSERT_TRUE(bmp->Prepare());
  EXPECT_FALSE(bmp->KeepOriginal);
  EXPECT_EQ(bmp->LargeType, "jpg");
  ASSERT_NE(bmp->LargeStream, nullptr);
  EXPECT_NE(bmp->LargeStream, bmp->Data.get());
  auto large = Decode(bmp->LargeStream);
  EXPECT_EQ(large->Width(), 3000);
  EXPECT_EQ(large->Height(), 2000);
  // FF D8 are the two bytes that start a JPEG.
  EXPECT_EQ(Bytes(bmp->LargeStream).substr(0, 2), "\xFF\xD8");
  // an upright picture turns the normal box
  TUploadPix* upright = Item(Save<TJPEGImage>(Dir, "upright.jpg", 1000, 3000));
  ASSERT_TRUE(upright->Prepare());
  // The longer side comes down to 720: 3000 * 0.24 = 720 and 1000 * 0.24 = 240.
  EXPECT_EQ(upright->NormalWidth, 240);
  EXPECT_EQ(upright->NormalHeight, 720);
  // The thumbnail's box is not turned: the height stops at 90, where a turned box would allow 120.
  EXPECT_EQ(Decode(upright->ThumbStream)->Height(), 90);
  // a GIF goes as it is; its thumbnail is a JPEG
  std::string gifPath = Save<TGIFImage>(Dir, "anim.gif", 800, 600);
  TUploadPix* gif = Item(gifPath);
  ASSERT_TRUE(gif->Prepare());
  EXPECT_EQ(gif->NormalType, "gif");
  EXPECT_EQ(gif->NormalName, u"10_s.gif");
  // Not scaled even though it is 800 wide, more than the 720 other kinds are brought down to.
  EXPECT_EQ(Bytes(gif->NormalStream), fotpeers::ReadFile(gifPath));
  EXPECT_EQ(Bytes(gif->ThumbStream).substr(0, 2), "\xFF\xD8");
  // a PNG normal picture stays a PNG, scaled
  TUploadPix* png = Item(Save<TPNGImage>(Dir, "shot.png", 1440, 1080));
  ASSERT_TRUE(png->Prepare());
  EXPECT_EQ(png->NormalType, "png");
  // A PNG signature has one byte before these three letters, so the comparison starts at 1.
  EXPECT_EQ(Bytes(png->NormalStream).substr(1, 3), "PNG");
  EXPECT_EQ(png->NormalWidth, 720);
}

TEST_F(Prepare, WhatTheServiceHoldsAlreadyOrWhatCannotBeRead) {
  // held already, a PNG whose normal picture is a PNG: nothing to build
  TUploadPix* held = Item(Save<TPNGImage>(Dir, "held.png", 800, 600));
  // A negative id marks a picture the service holds already.
  held->Id = -4;
  held->NormalType = "png";
  ASSERT_TRUE(held->Prepare());
  EXPECT_EQ(held->ThumbStream, nullptr);
  EXPECT_EQ(held->NormalStream, nullptr);
  // The call succeeds, yet the item stays waiting instead of moving on to tsWaitingTransfer.
  EXPECT_EQ(held->State, tsWaiting);
  // already in the album
  TUploadPix* repeat = Item(Save<TJPEGImage>(Dir, "again.jpg", 200, 100));
  repeat->IsRepeat = true;
  EXPECT_FALSE(repeat->Prepare());
  EXPECT_EQ(repeat->State, tsRepeated);
  EXPECT_EQ(repeat->Stage, sgInAlbum);
  // no picture class for the source: a failed item with its result
  fotpeers::WriteFile(Dir.File("notes.xyz"), "not a picture");
  TUploadPix* odd = Item(Dir.File("notes.xyz"));
  // Drops whatever the earlier items reported, so that the comparison below sees this item alone.
  Results.clear();
  EXPECT_FALSE(odd->Prepare());
  EXPECT_EQ(odd->State, tsThumbnailFailed);
  EXPECT_EQ(Results, (std::vector<uint8_t>{trFailed}));
  // a picture file that does not decode
  fotpeers::WriteFile(Dir.File("broken.jpg"), "\xFF\xD8 broken");
  // The file begins like a JPEG and goes on as text, so it fails in the decoding and not for want
  // of a picture class.
  TUploadPix* broken = Item(Dir.File("broken.jpg"));
  EXPECT_FALSE(broken->Prepare());
  EXPECT_EQ(broken->State, tsThumbnailFailed);
  // a stopped item is not prepared
  TUploadPix* stopped = Item(Save<TJPEGImage>(Dir, "stop.jpg", 300, 200));
  stopped->Stop();
  EXPECT_FALSE(stopped->Prepare());
  // No thumbnail shows that the stop took effect before anything was built.
  EXPECT_EQ(stopped->ThumbStream, nullptr);
}

TEST_F(Prepare, PhotoFactsFromExifOrTheFileTime) {
  FOT_PEER_UNAVAILABLE(fotpeers::MissingPrograms({"exiftool"}));
  std::string path = Save<TJPEGImage>(Dir, "exif.jpg", 640, 480);
  // Two different dates are written, so the check on PhotoDate shows which one is taken:
  // DateTimeOriginal, not ModifyDate.
  ASSERT_EQ(fotpeers::Run({"exiftool", "-q", "-overwrite_original", "-Make=Zorato", "-Model=ZX-100 Mark II",
                           "-DateTimeOriginal=2009:01:08 10:20:30", "-ModifyDate=2001:02:03 04:05:06", path},
                          Dir.File("exiftool.log")),
            0)
      << fotpeers::ReadFile(Dir.File("exiftool.log"));
  TUploadPix* p = Item(path);
  ASSERT_TRUE(p->Prepare());
  EXPECT_TRUE(p->ExifExist);
  EXPECT_EQ(p->CameraMaker, "Zorato");
  EXPECT_EQ(p->CameraModel, "ZX-100 Mark II");
  EXPECT_EQ(p->PhotoDate, "2009:01:08 10:20:30");
  auto x = p->BuildUploadXML();
  TXMLTag* pix = x->GetFirstTag(u"pix");
  ASSERT_NE(pix, nullptr);
  EXPECT_EQ(pix->GetBasicText(u"cameramaker"), u"Zorato");
  EXPECT_EQ(pix->GetBasicText(u"ExifExist"), u"True");
  EXPECT_EQ(pix->GetBasicText(u"photodate"), u"2009:01:08 10:20:30");
  // without EXIF, the file's write time
  std::string plain = Save<TJPEGImage>(Dir, "plain.jpg", 300, 200);
  // Set after the file is saved, because saving would replace the write time, and before the item
  // is added.
  TDateTime when = EncodeDate(2010, 5, 6) + EncodeTime(7, 8, 9, 0);
  WideSetFileTimes(FromSysPath(plain), nullptr, nullptr, &when);
  TUploadPix* q = Item(plain);
  ASSERT_TRUE(q->Prepare());
  EXPECT_FALSE(q->ExifExist);
  // The file time is written in the EXIF form, with colons in the date as well, so the service
  // gets one format.
  EXPECT_EQ(q->PhotoDate, "2010:05:06 07:08:09");
  x = q->BuildUploadXML();
  // Without EXIF the element is absent, not empty.
  EXPECT_EQ(x->GetFirstTag(u"pix")->GetFirstTag(u"cameramaker"), nullptr);
}

TEST_F(Prepare, TheDescriptionNamesWhatWasMade) {
  TUploadPix* p = Item(Save<TJPEGImage>(Dir, "d.jpg", 800, 600), utLargePix);
  // Holds characters that XML must escape and some outside ASCII, for the round trip at the end.
  // The item is never prepared; its fields are set by hand.
  p->Title = u"标题 & <x>";
  p->Id = -12;
  p->NewId = 34;
  p->KeepLarge = true;
  p->LargeExists = true;
  p->Task->Branch = "";
  auto x = p->BuildUploadXML();
  EXPECT_EQ(x->Name(), u"Fotarin");
  EXPECT_EQ(x->GetBasicText(u"album_id"), u"1");
  // an empty branch is left out
  EXPECT_EQ(x->GetFirstTag(u"branch"), nullptr);
  TXMLTag* pix = x->GetFirstTag(u"pix");
  // The id sent is NewId, not Id or its absolute value 12.
  EXPECT_EQ(pix->GetAttribute(u"id"), u"34");
  EXPECT_EQ(pix->GetBasicText(u"title"), u"标题 & <x>");
  EXPECT_EQ(pix->GetBasicText(u"is_largeimg_exist"), u"True");
  EXPECT_EQ(pix->GetBasicText(u"pix_large_type"), AnsiToWide(p->LargeType));
  // Parsing the written text again shows that the escaping and the UTF-8 are right, which reading
  // the tree in memory would not.
  auto back = ParseXMLString(x->GetXMLUtf8());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetFirstTag(u"pix")->GetBasicText(u"title"), u"标题 & <x>");
}
