// Watermark templates: storing a composition, reading it back into another
// editor, the ini file as written, placing a template on a picture, and
// templates that come from outside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "photosmith/PixTemplateStore.h"
#include "platform/rtl/Profile.h"
#include "platform/rtl/StrUtils.h"
#include "tests/photosmith/EditorFixture.h"

using namespace pixtest;
namespace fs = std::filesystem;

namespace {

// Stores compositions as templates on disk and checks what reading them back gives, both through
// the function table and in the editor objects themselves. A template is a .bmp in the Watermark
// folder plus a folder of the same name with WTTmp.ini and the pictures; Preview finds the .bmp,
// and Ini and IniValue work from its path. The table's calls act on the top editor, so a test that
// stores first builds a source with TemplateEditor and calls StoreTemplate, then creates another
// editor on top to open the result. The last tests write the ini by hand instead, to control its
// exact bytes.
class Templates : public EditorTest {
protected:
  // A template editor with a background of its own, on a base picture.
  CDevUrurora* TemplateEditor(int32_t IsTrans = 0) {
    CDevUrurora* e = Create(5);
    TBackgroundInfo bg{};
    bg.Width = 720;
    bg.Height = 540;
    bg.IsTrans = IsTrans;
    T.SetCanvasBackground(&bg);
    // EXPECT rather than ASSERT, because a googletest ASSERT can only be used in a function that
    // returns void.
    EXPECT_EQ(Add(Png("bg.png", 720, 540, 0xFF99AACC), 0), 1);
    return e;
  }
  // Returns the first .bmp in directory order, which is unspecified, or an empty string if there
  // is none. The Watermark folder must exist, or the iterator throws.
  std::string Preview() {
    for (auto& f : fs::directory_iterator(Dir.File("Watermark")))
      if (f.path().extension() == ".bmp") return f.path().string();
    return "";
  }
  // Cuts the four characters of ".bmp", so ".../WT1TMP.bmp" becomes ".../WT1TMP/WTTmp.ini". Call
  // it only once a template has been stored.
  std::string Ini() { return Preview().substr(0, Preview().size() - 4) + "/WTTmp.ini"; }
  // The default is empty, so a missing key and an empty value look the same here.
  std::string IniValue(const std::string& Section, const std::string& Key) {
    WideChar buf[1024];
    GetPrivateProfileStringW(Wide(Section).c_str(), Wide(Key).c_str(), u"", buf, 1024, Wide(Ini()).c_str());
    return WideToUtf8(buf);
  }
};

TEST_F(Templates, EveryKindOfElementComesBackAsItWasStored) {
  CDevUrurora* a = TemplateEditor();
  fs::create_directories(Dir.File("EmailPix"));
  // The stamp's picture lies in EmailPix beside Watermark. The ini keeps only its file name, and
  // opening must rebuild this full path.
  const std::string stampPix = PlainPng(Dir.File("EmailPix/stamp.png"), 24, 24, 0xFF00AA00);
  TPictureRecord pr = PictureRecord(Png("orn.png", 120, 80, 0xFFFF0000), 2, 120, 80);
  pr.PosX = 40;
  pr.PosY = 30;
  ASSERT_EQ(T.AddPictureFile(&pr, 1), 1);
  TPictureEffect fx{80, 120, 3};
  T.SetPictureEffect(&fx);
  // A newly added element is the selected one. Its placement is copied and changed, since
  // SetElementPlacement takes a whole record and the other fields must keep their values.
  TPlacementRecord pl = a->Selected->Placement;
  pl.TRANSVAL = 70;
  pl.ANGLE = 30;
  pl.IsUpDown = 1;
  // The element's present position goes into the record, asking for the place it already has.
  pl.PosX = a->Selected->X;
  pl.PosY = a->Selected->Y;
  T.SetElementPlacement(&pl);
  // The line break matters: an ini value is a single line, so it has to be stored in another form
  // and restored on opening.
  TTextRecord text = TextRecord(u"ab\r\ncd", 26);
  text.HalValue = 3;
  text.HalClr = 0xFFFFFF;
  T.SetTextElement(&text, 1);
  pl = a->Selected->Placement;
  pl.PosType = 0;
  pl.PosX = 300;
  pl.PosY = 60;
  T.SetElementPlacement(&pl);
  TRectSealRecord rect = RectSeal(u"方章");
  rect.PosX = 500;
  rect.PosY = 50;
  T.SetRectSeal(&rect, 1);
  TRoundSealRecord round = RoundSeal(u"圆章测试");
  round.PosX = 100;
  round.PosY = 300;
  round.Width = 120;
  round.Height = 120;
  T.SetRoundSeal(&round, 1);
  TEmailStampRecord stamp = Stamp(u"邮戳", stampPix);
  stamp.PosX = 400;
  stamp.PosY = 400;
  T.SetEmailStamp(&stamp, 1);
  pl = a->Selected->Placement;
  // A special position, so that the PosType check further down meets its case of 2 coming back as
  // 0.
  pl.PosType = 2;
  pl.SpecialPos = 8;
  T.SetElementPlacement(&pl);

  ASSERT_EQ(T.StoreTemplate(1), 1);
  const std::string preview = Preview();
  ASSERT_FALSE(preview.empty());
  EXPECT_EQ(fs::path(preview).filename().string().substr(0, 2), "WT");
  // The UTF-16 little-endian byte order mark, which lets the profile functions keep the Chinese
  // texts.
  EXPECT_EQ(fotpeers::ReadFile(Ini()).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(IniValue("Param", "BgdPix"), "BGDPix.jpg");
  // The base picture is not counted here; it is stored apart as BgdPix.
  EXPECT_EQ(IniValue("Param", "PixCount"), "1");
  // Rectangular and round seals share one count.
  EXPECT_EQ(IniValue("Param", "SealCount"), "2");
  // CR LF is written as "@#|".
  EXPECT_EQ(IniValue("text1", "TEXT"), "ab@#|cd");
  EXPECT_EQ(IniValue("seal1", "Text"), "方章");
  EXPECT_EQ(IniValue("email1", "Pix"), "stamp.png");
  const std::string folder = preview.substr(0, preview.size() - 4) + "/";
  EXPECT_TRUE(fs::exists(folder + "BGDPix.jpg"));
  EXPECT_TRUE(fs::exists(folder + "image1.jpg"));

  // A second editor on top opens it.
  CDevUrurora* b = Create(5);
  TBackgroundInfo* info = T.ReadTemplateInfo(Wide(preview).c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Width, 720);
  // The ini holds a bare file name; the returned info has it joined to the template's folder.
  EXPECT_EQ(WideString(info->BgdPix), Wide(folder + "BGDPix.jpg"));
  TPictureRecord bgr = PictureRecord(folder + "BGDPix.jpg", 0);
  // OpenTemplate does not add the background picture, so the caller adds it as the base. Without
  // this step the element counts below would differ by one.
  ASSERT_EQ(T.AddPictureFile(&bgr, 1), 1);
  Notices().clear();
  ASSERT_EQ(T.OpenTemplate(Wide(preview).c_str(), 0), 1);
  ASSERT_EQ(Codes().front(), 6024);
  ASSERT_EQ(b->Elements.size(), a->Elements.size());
  auto ai = a->Elements.begin(), bi = b->Elements.begin();
  // Ids need not agree between the editors, so elements are paired by kind and by their order
  // within it. This map counts how many of each kind were already paired.
  std::map<int32_t, int> seen;
  for (; ai != a->Elements.end(); ++ai) {
    if (ai->second->Kind == PixKindBase) continue;
    // Opening adds texts, pictures, seals and stamps in that order.
    const CPixElement* want = ai->second.get();
    const CPixElement* got = nullptr;
    // For the second element of a kind skip is 1: the first match takes it to 0 and is passed
    // over, the next is taken. The kind is tested first, so other kinds do not use it up.
    int skip = seen[want->Kind]++;
    for (bi = b->Elements.begin(); bi != b->Elements.end(); ++bi)
      if (bi->second->Kind == want->Kind && skip-- == 0) {
        got = bi->second.get();
        break;
      }
    ASSERT_NE(got, nullptr) << want->Kind;
    SCOPED_TRACE(want->Kind);
    EXPECT_EQ(got->X, want->X);
    EXPECT_EQ(got->Y, want->Y);
    EXPECT_EQ(got->Width, want->Width);
    EXPECT_EQ(got->Height, want->Height);
    EXPECT_EQ(got->Priority, want->Priority);
    EXPECT_EQ(got->Placement.TRANSVAL, want->Placement.TRANSVAL);
    EXPECT_EQ(got->Placement.ANGLE, want->Placement.ANGLE);
    EXPECT_EQ(got->Placement.IsUpDown, want->Placement.IsUpDown);
    // A special position comes back as the free position it gave.
    EXPECT_EQ(got->Placement.PosType, want->Placement.PosType == 2 ? 0 : want->Placement.PosType);
  }
  // Texts are opened first, so the first element that is not the base picture must be the text. If
  // it were something else the cast would give null.
  auto* t = dynamic_cast<CPixTextElement*>(b->Elements.begin()->second.get() == b->BaseElement()
                                                ? std::next(b->Elements.begin())->second.get()
                                                : b->Elements.begin()->second.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WideString(t->Record.TEXT), u"ab\r\ncd");
  EXPECT_EQ(t->Record.HalValue, 3);
  for (auto& [id, el] : b->Elements)
    if (auto* p = dynamic_cast<CPixPictureElement*>(el.get()); p && p->Kind == PixKindPicture) {
      EXPECT_EQ(p->Bright, 80);
      EXPECT_EQ(p->Filter, 3);
    } else if (auto* s = dynamic_cast<CPixStampElement*>(el.get())) {
      EXPECT_EQ(WideString(s->Record.Pix), Wide(Dir.File("EmailPix/stamp.png")));
    }
  // Both compose alike.
  EXPECT_EQ(a->WorkingPicture.Width(), b->WorkingPicture.Width());
  // Every third pixel each way gives 240 by 180 samples of three channels. The mean difference
  // must stay under 2 levels, which tolerates small changes that an exact comparison would not.
  double diff = 0;
  for (int y = 0; y < 540; y += 3)
    for (int x = 0; x < 720; x += 3) {
      uint32_t p = a->WorkingPicture.Get32(x, y), q = b->WorkingPicture.Get32(x, y);
      // Shifts of 0, 8 and 16 cover the colour channels; alpha is left out.
      for (int s = 0; s < 24; s += 8) diff += std::abs(int(p >> s & 255) - int(q >> s & 255));
    }
  EXPECT_LT(diff / (240 * 180 * 3), 2.0);
}

TEST_F(Templates, RewritingDropsFilesOfFormerSectionsAndCutsLongValues) {
  CDevUrurora* e = TemplateEditor();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Add(Png("o" + std::to_string(i) + ".png", 30, 30, 0xFFFF0000), 2), 1);
  // 120 characters go in and 99 come back, as the last check of this test shows.
  const WideString longText(120, u'x');
  TTextRecord text = TextRecord(longText);
  T.SetTextElement(&text, 1);
  ASSERT_EQ(T.StoreTemplate(1), 1);
  const std::string folder = Preview().substr(0, Preview().size() - 4) + "/";
  EXPECT_TRUE(fs::exists(folder + "image3.jpg"));
  // Two pictures go; the same template is written again.
  int removed = 0;
  for (auto it = e->Elements.begin(); it != e->Elements.end() && removed < 2;) {
    if (it->second->Kind == PixKindPicture) {
      // erase returns the next iterator; stepping from the erased one would be undefined.
      it = e->Elements.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  // The erase went past the editor, so the selection is reset by hand: it must not point to an
  // element the map no longer owns.
  e->Selected = nullptr;
  // 0 writes over the editor's current template, where 1 made a new one.
  ASSERT_EQ(T.StoreTemplate(0), 1);
  // One preview and its folder; a second template would make it four.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir.File("Watermark")), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::exists(folder + "image1.jpg"));
  // The remaining picture is numbered from 1 again, so image2 and image3 are left over from the
  // first store and must be removed.
  EXPECT_FALSE(fs::exists(folder + "image2.jpg"));
  EXPECT_FALSE(fs::exists(folder + "image3.jpg"));
  CDevUrurora* b = Create(5);
  ASSERT_EQ(T.OpenTemplate(Wide(Preview()).c_str(), 1), 1);
  for (auto& [id, el] : b->Elements)
    if (auto* t = dynamic_cast<CPixTextElement*>(el.get())) EXPECT_EQ(WideString(t->Record.TEXT), WideString(99, u'x'));
}

TEST_F(Templates, TheBackgroundNoticeAndWhatOpeningAdds) {
  struct TCase {
    int32_t IsTrans, ApplyMode;
    bool Notice;
  } cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, true}, {1, 1, true}};
  for (auto& c : cases) {
    // The trace shows both flags as one number: 10 is IsTrans 1 with ApplyMode 0, the one case
    // without a notice.
    SCOPED_TRACE(c.IsTrans * 10 + c.ApplyMode);
    // Preview takes whichever .bmp it meets first, so the former case's template must be gone.
    fs::remove_all(Dir.File("Watermark"));
    TemplateEditor(c.IsTrans);
    ASSERT_EQ(T.StoreTemplate(1), 1);
    Create(5);
    Notices().clear();
    ASSERT_EQ(T.OpenTemplate(Wide(Preview()).c_str(), c.ApplyMode), 1);
    // The empty check comes first because front() on an empty vector is undefined.
    EXPECT_EQ(!Codes().empty() && Codes().front() == 6024, c.Notice);
    // The opening editor is on top and goes first, then the source.
    T.DestroyTopEditor();
    T.DestroyTopEditor();
  }
  // A seal of an unknown shape adds nothing; a missing template opens nothing.
  TemplateEditor();
  TRectSealRecord s = RectSeal(u"印");
  T.SetRectSeal(&s, 1);
  ASSERT_EQ(T.StoreTemplate(1), 1);
  WritePrivateProfileStringW(u"seal1", u"SealType", u"2", Wide(Ini()).c_str());
  CDevUrurora* b = Create(5);
  ASSERT_EQ(T.OpenTemplate(Wide(Preview()).c_str(), 0), 1);
  EXPECT_TRUE(b->Elements.empty());
  EXPECT_EQ(T.OpenTemplate(Wide(Dir.File("none.bmp")).c_str(), 0), 0);
  EXPECT_EQ(T.ReadTemplateInfo(Wide(Dir.File("none.bmp")).c_str()), nullptr);
  // After the failed read the editor still has a Background, but one without a width, which
  // ApplyTemplateLayout turns down.
  ASSERT_NE(b->Background, nullptr);
  EXPECT_EQ(b->Background->Width, 0);
}

TEST_F(Templates, PlacingATemplateOnAPicture) {
  TemplateEditor(1);
  TPictureRecord r = PictureRecord(Png("o.png", 72, 54, 0xFFFF0000), 2, 72, 54);
  r.PosX = 72;
  r.PosY = 54;
  ASSERT_EQ(T.AddPictureFile(&r, 1), 1);
  ASSERT_EQ(T.StoreTemplate(1), 1);
  const std::string preview = Preview();
  // The watermark editor: an 800 by 600 canvas.
  CDevUrurora* w = Create(5, 800, 600);
  TBackgroundInfo canvas{};
  canvas.Width = 800;
  canvas.Height = 600;
  T.SetCanvasBackground(&canvas);
  ASSERT_EQ(Add(Png("photo.png", 800, 600, 0xFF202020), 0), 1);
  ASSERT_EQ(w->CanvasWidth, 800);
  // ApplyTemplateLayout is given no path; it works from the Background that this call fills, so
  // the order matters.
  ASSERT_NE(T.ReadTemplateInfo(Wide(preview).c_str()), nullptr);
  TTemplateLayout layout{3, 0, 50, 10, 50, 50, 40};
  // The 50 and 10 are percentages of the canvas: 400 of 800 and 60 of 600. At half size the
  // ornament's 72, 54 becomes 36, 27, which puts it at 436, 87. The 40 ends up as its TRANSVAL.
  ASSERT_EQ(T.ApplyTemplateLayout(&layout), 1);
  CPixElement* orn = nullptr;
  for (auto& [id, el] : w->Elements)
    if (el->Kind == PixKindPicture) orn = el.get();
  ASSERT_NE(orn, nullptr);
  // Half the template's size from the middle of the canvas.
  EXPECT_EQ(orn->X, 72 / 2 + 400);
  EXPECT_EQ(orn->Y, 54 / 2 + 60);
  EXPECT_EQ(orn->Width, 36);
  EXPECT_EQ(orn->Placement.TRANSVAL, 40);
  EXPECT_TRUE(w->LiveRedraw);
  // A background without a size places nothing.
  w->Background->Width = 0;
  EXPECT_EQ(T.ApplyTemplateLayout(&layout), 0);
}

TEST_F(Templates, AHostileIniStaysInsideItsFolder) {
  fs::create_directories(Dir.File("Watermark/WT1TMP"));
  fs::create_directories(Dir.File("outside"));
  const std::string victim = PlainPng(Dir.File("outside/x.png"), 10, 10, 0xFFFF0000);
  // A file of the same name inside the folder: with the directory part of "../../outside/x.png"
  // dropped, x.png is found here. The path checks below tell the two files apart.
  PlainPng(Dir.File("Watermark/WT1TMP/x.png"), 10, 10, 0xFF00FF00);
  // An empty preview is enough, since only its name is used to find the folder and the ini.
  fotpeers::WriteFile(Dir.File("Watermark/WT1TMP.bmp"), "");
  // The counts are a million, one above the largest 32-bit signed value, a negative number and
  // that largest value itself, while only two image sections exist.
  fotpeers::WriteFile(Dir.File("Watermark/WT1TMP/WTTmp.ini"),
                      "[Param]\r\nPixCount=1000000\r\nTextCount=2147483648\r\nSealCount=-5\r\nEmailCount=2147483647\r\n"
                      "Width=720\r\nHeight=540\r\nBgdPix=../../outside/x.png\r\n"
                      "[image1]\r\nPixType=2\r\nPixName=../../outside/x.png\r\nWidth=10\r\nHeight=10\r\n"
                      "[image2]\r\nPixType=2\r\nPixName=..\r\n");
  CDevUrurora* e = Create(5);
  TBackgroundInfo* info = T.ReadTemplateInfo(Wide(Dir.File("Watermark/WT1TMP.bmp")).c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(WideString(info->BgdPix), Wide(Dir.File("Watermark/WT1TMP/x.png")));
  ASSERT_EQ(Add(Dir.File("Watermark/WT1TMP/x.png"), 0), 1);
  ASSERT_EQ(T.OpenTemplate(Wide(Dir.File("Watermark/WT1TMP.bmp")).c_str(), 0), 1);
  int pictures = 0;
  for (auto& [id, el] : e->Elements)
    if (auto* p = dynamic_cast<CPixPictureElement*>(el.get()); p && p->Kind == PixKindPicture) {
      ++pictures;
      EXPECT_EQ(WideString(p->Path), Wide(Dir.File("Watermark/WT1TMP/x.png")));
    }
  // image1 gives the one picture. The ".." of image2 names no file and adds nothing, and neither
  // do the numbers without a section.
  EXPECT_EQ(pictures, 1);
  // The counts were bounded: at most 999 texts of an empty section each.
  EXPECT_LE(e->Elements.size(), 1u + 1u + 999u);
}

TEST_F(Templates, AGbkIniIsReadToo) {
  fs::create_directories(Dir.File("Watermark/WT2TMP"));
  fotpeers::WriteFile(Dir.File("Watermark/WT2TMP.bmp"), "");
  // "水印" in GBK.
  fotpeers::WriteFile(Dir.File("Watermark/WT2TMP/WTTmp.ini"),
                      "[Param]\r\nTextCount=1\r\nWidth=720\r\nHeight=540\r\n[text1]\r\nPixType=3\r\nTEXT=\xCB\xAE\xD3\xA1\r\n"
                      "FontName=DejaVu Sans\r\nFontSize=20\r\nBrushType=99\r\nTRANSVAL=100\r\n");
  CDevUrurora* e = TemplateEditor();
  ASSERT_EQ(T.OpenTemplate(Wide(Dir.File("Watermark/WT2TMP.bmp")).c_str(), 0), 1);
  // Opening leaves the last element it added selected, and the text is the only one in this ini.
  auto* t = dynamic_cast<CPixTextElement*>(e->Selected);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WideString(t->Record.TEXT), u"水印");
}

}  // namespace
