// Skin description files, the reader and the engine: grammar rows, file
// rules, lookups, maps, inheritance, state choice, drawing pixels and the
// skin-change notice.  Every fixture skin is written by the test itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "FTControl/ZNCommon.h"
#include "FTControl/ZNSkinEngine.h"
#include "tests/FTControl/TestBmp.h"
#include "Pub/XMLParserInterface.h"
#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/win/drivers/headless/Headless.h"

namespace fs = std::filesystem;

namespace {

// Wipes the folder before use, because a file left by an earlier run would let a lookup succeed
// that should fail. The caller gets an existing, empty directory.
fs::path FixtureDir(const std::string& Name) {
  fs::path p = fs::path(FOT_TEST_OUTPUT) / "skin-fixtures" / Name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

WideString WPath(const fs::path& P) { return Utf8ToWide(P.string()); }

// Skin files are 8-bit text in the system code page.
void WriteGbk(const fs::path& File, const WideString& Text) {
  // Binary mode keeps the code-page bytes exactly as converted, with no newline translation on the
  // way to disk.
  std::ofstream f(File, std::ios::binary);
  AnsiString s = WideToAnsi(Text);
  f.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// A 2 x 1 PNG with alpha through the picture codecs.
bool WritePngWithAlpha(const fs::path& File) {
  // GDI+ has to be started before the first Gdip call. The token is kept for the matching shutdown
  // at the end.
  ULONG_PTR token = 0;
  GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
  GdiplusStartup(&token, &in, nullptr);
  // Pixels are written as 0xAARRGGBB: the first is red at alpha 0x80, about half clear, the second
  // opaque green. Later tests rely on both the alpha value and this order.
  uint32_t px[2] = {0x80FF0000u, 0xFF00FF00u};
  GpBitmap* bmp = nullptr;
  // The stride is 8 bytes, two pixels of four bytes. The bitmap uses px in place rather than
  // copying it, so the array has to live until the image is disposed.
  if (GdipCreateBitmapFromScan0(2, 1, 8, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(px), &bmp) != Ok) return false;
  uint32_t n = 0, size = 0;
  GdipGetImageEncodersSize(&n, &size);
  // Sized by the byte count GDI+ reports, not by n times the struct size, since the strings the
  // codec records point to lie in the same block. The buffer therefore has to stay alive while the
  // loop reads MimeType.
  std::vector<uint8_t> buf(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buf.data());
  GdipGetImageEncoders(n, size, codecs);
  bool ok = false;
  for (uint32_t i = 0; i < n; ++i)
    if (WideString(codecs[i].MimeType) == u"image/png")
      ok = GdipSaveImageToFile(bmp, WPath(File).c_str(), &codecs[i].Clsid, nullptr) == Ok;
  // The image is released before the shutdown, as GDI+ objects must not be used or freed once the
  // library is closed.
  GdipDisposeImage(bmp);
  GdiplusShutdown(token);
  return ok;
}

// Wraps item elements in the Skin root that the reader expects around them.
WideString Doc(const WideString& Items) { return u"<Skin>" + Items + u"</Skin>"; }

// Holder owns the parsed tree and the result is a plain pointer into it. The next call with the
// same Holder frees the previous tree, so a returned tag is good only until then.
TXMLTag* ParseTag(const WideString& Xml, std::unique_ptr<TXMLTag>& Holder) {
  Holder = ParseXMLWide(Xml);
  return Holder.get();
}

// A 32-bit white canvas to draw on.
struct TCanvasFixture {
  // The drawing target. Its rows are read and written directly at four bytes a pixel, which is why
  // the size is set with 32 bits.
  TSkinGraphic G;
  explicit TCanvasFixture(int W, int H) {
    G.SetSize(W, H, 32);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Bytes lie in the order blue, green, red, and the fourth is left as it is. White has
        // three equal bytes, so the order does not matter here, but it does in At.
        uint8_t* p = G.ScanLine(y) + x * 4;
        p[0] = p[1] = p[2] = 255;
      }
  }
  // Returns a pixel as a COLORREF, so it can be compared with the constants below. GDI may batch
  // its drawing, so it is flushed before the pixel memory is read.
  COLORREF At(int X, int Y) {
    GdiFlush();
    const uint8_t* p = G.ScanLine(Y) + X * 4;
    return RGB(p[2], p[1], p[0]);
  }
};

constexpr COLORREF White = RGB(255, 255, 255);
// A COLORREF holds red in its low byte, so this is 0x0000FF and Blue is 0xFF0000. The numeric
// colours expected from skin text in the tests below follow the same order.
constexpr COLORREF Red = RGB(255, 0, 0);
constexpr COLORREF Blue = RGB(0, 0, 255);

// Gives each test its own folder and its own engine, so no item or picture loaded by one test can
// be found by another.
class Skin : public ::testing::Test {
protected:
  void SetUp() override {
    // The folder carries the name of the running test, so two tests of this fixture do not write
    // over each other's files.
    Dir = FixtureDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Engine = std::make_unique<TZNSkinEngine>();
    Engine->SetSkinPath(WPath(Dir));
    // The pixel density is global rather than part of the engine. At 96 lengths in skin text come
    // through unscaled, so expected numbers equal the written ones.
    SetSkinPixelsPerInch(96);
  }
  // Puts the density back even when a test stopped early at a failed ASSERT, so the value does not
  // leak into the next test.
  void TearDown() override { SetSkinPixelsPerInch(96); }
  void File(const std::string& Name, const WideString& Xml) { WriteGbk(Dir / (Name + ".xml"), Xml); }
  // Writes Xml to a file called Name and loads it through the engine, so the result is the item of
  // that same name. The file may hold further items, which are then reached with FindItem.
  TSkinItem* Item(const WideString& Xml, const WideString& Name = u"T") {
    File(WideToUtf8(Name), Doc(Xml));
    return Engine->GetItem(Name);
  }
  fs::path Dir;
  std::unique_ptr<TZNSkinEngine> Engine;
};

// ---- value grammars -------------------------------------------------------------

TEST(SkinGrammar, IntegersBooleansAndColours) {
  // One text is read both as a number and as a boolean. Int 99 means the text is no number and the
  // default came back; Bool 2 means it is no boolean either.
  struct Row {
    const char16_t* Text;
    int32_t Int;   // default 99
    int Bool;      // default -1 shown as 2
  } rows[] = {
      {u"12", 12, 1},     {u"  -7", -7, 1},  {u"$1F", 31, 1},   {u"0x10", 16, 1}, {u"x20", 32, 1},
      {u"0", 0, 0},       {u"true", 99, 1},  {u"FALSE", 99, 0}, {u"abc", 99, 2},  {u"", 99, 2},
      {u"$FF00000F", static_cast<int32_t>(0xFF00000F), 1},
  };
  for (const Row& r : rows) {
    TXMLTag t(u"e");
    t.SetAttribute(u"v", r.Text);
    // The attribute was stored as v and is asked for as V, so this also pins that attribute names
    // ignore case.
    EXPECT_EQ(SkinReadInt(&t, u"V", 99), r.Int) << WideToUtf8(r.Text);
    // Read with the default true, so a row expecting 0 can pass only if the text itself was
    // understood. For example 0 and FALSE both have to override the default.
    const int b = SkinHasAttribute(&t, u"v") ? (SkinReadBool(&t, u"v", true) ? 1 : 0) : 2;
    const int bDefFalse = SkinReadBool(&t, u"v", false) ? 1 : 0;
    // For a text without boolean meaning the default has to come back, so the read with default
    // false is the one checked: abc gives 0 there.
    if (r.Bool == 2) EXPECT_EQ(bDefFalse, 0) << WideToUtf8(r.Text);
    else EXPECT_EQ(b, r.Bool) << WideToUtf8(r.Text);
  }
  struct CRow {
    const char16_t* Text;
    // Numbers are in COLORREF order. A system colour such as clBtnFace keeps its code with the
    // high byte set instead of being resolved to a screen colour at reading time.
    TSkinColor Color;
  } colours[] = {{u"clBlack", 0},
                 {u"clwhite", 0xFFFFFF},
                 {u"clFuchsia", 0xFF00FF},
                 {u"clNone", 0x1FFFFFFF},
                 {u"clBtnFace", static_cast<TSkinColor>(0xFF00000F)},
                 {u"$00FF8040", 0xFF8040},
                 {u"255", 255}};
  for (const CRow& c : colours) EXPECT_EQ(SkinStringToColor(c.Text), c.Color) << WideToUtf8(c.Text);
  // An unknown name raises instead of falling back to a default. Loading a file depends on this,
  // as a wrong colour name there has to stop the load.
  EXPECT_THROW(SkinStringToColor(u"clPlaid"), EConvertError);
  TXMLTag t(u"e");
  // Only a missing attribute gives the caller's default.
  EXPECT_EQ(SkinReadColor(&t, u"Color", 0x123), 0x123);
}

TEST(SkinGrammar, KeywordTexts) {
  // Each text goes through all four keyword readers, and 0 is what a reader gives for a word it
  // does not know. Some words count for two readers: clear is pen 5 and brush 1, horizontalline is
  // state type 3 and brush 2. The dash words contain one another, so a looser match that tried dot
  // before dashdotdot would give 2 instead of 4.
  struct Row {
    const char16_t* Text;
    int Fill, State, Pen, Brush;
  } rows[] = {
      {u"none", 1, 0, 0, 0},           {u"False", 1, 0, 0, 0},        {u"stretch", 2, 0, 0, 0},
      {u"True", 2, 0, 0, 0},           {u"center", 3, 0, 0, 0},       {u"tile", 4, 0, 0, 0},
      {u"", 0, 0, 0, 0},               {u"box", 0, 1, 0, 0},          {u"rectangle", 0, 1, 0, 0},
      {u"RoundRect", 0, 2, 0, 0},      {u"horizontalline", 0, 3, 0, 2}, {u"verticalline", 0, 4, 0, 3},
      {u"dashdotdot", 0, 0, 4, 0},     {u"dashdot", 0, 0, 3, 0},      {u"dot", 0, 0, 2, 0},
      {u"clear", 0, 0, 5, 1},          {u"diagcross", 0, 0, 0, 7},    {u"bdiagonal", 0, 0, 0, 5},
      {u"Vertical", 0, 0, 0, 3},       {u"insideframe", 0, 0, 6, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(WideToUtf8(r.Text));
    EXPECT_EQ(StrToFillMode(r.Text), r.Fill);
    EXPECT_EQ(StrToStateType(r.Text), r.State);
    EXPECT_EQ(StrToPenStyle(r.Text), r.Pen);
    EXPECT_EQ(StrToBrushStyle(r.Text), r.Brush);
  }
  // Style words are found inside the text and combined as flags, so they work joined together as
  // well as separated by a comma.
  EXPECT_EQ(StrToFontStyle(u"BoldItalic"), sfsBold | sfsItalic);
  EXPECT_EQ(StrToFontStyle(u"underline,strikeout"), sfsUnderline | sfsStrikeOut);
  EXPECT_TRUE(StrToShadowStyle(u"Double"));
  EXPECT_FALSE(StrToShadowStyle(u"offset"));
}

TEST(SkinGrammar, RecordsFromElements) {
  std::unique_ptr<TXMLTag> h;
  // 144 is one and a half times 96, so scaled lengths grow by half: 4 becomes 6 and 2 becomes 3.
  SetSkinPixelsPerInch(144);
  TSkinMargins m;
  ReadSkinMargins(m, ParseTag(u"<Margins Left='4' Top='2' Right='6' Bottom='8'/>", h), true);
  EXPECT_EQ(m.Left, 6);
  EXPECT_EQ(m.Top, 3);
  EXPECT_EQ(m.Right, 9);
  EXPECT_EQ(m.Bottom, 12);
  // Scale='0' in the element switches scaling off for that element, even though the density is
  // still 144 and the last argument is unchanged. Left stays 4.
  ReadSkinMargins(m, ParseTag(u"<Margins Left='4' Scale='0'/>", h), true);
  EXPECT_EQ(m.Left, 4);

  TSkinPosition p;
  // A null tag is accepted and reported as no position, so a caller can pass the result of a
  // failed element search.
  EXPECT_FALSE(ReadSkinPosition(p, nullptr));
  ReadSkinPosition(p, ParseTag(u"<Part RelPos='' X='10' Width='20'/>", h));
  EXPECT_FALSE(p.HasRelPos);
  EXPECT_EQ(p.X, 15);
  EXPECT_EQ(p.Width, 30);
  // The same record is filled again, so this also shows that a new read replaces the earlier X of
  // 15 and the earlier HasRelPos.
  ReadSkinPosition(p, ParseTag(u"<Part RelPos='3' Scale='False' X='10'/>", h));
  EXPECT_TRUE(p.HasRelPos);
  EXPECT_EQ(p.RelPos, 3);
  EXPECT_EQ(p.X, 10);
  // lengths far out of range are held to +-32767, so the rectangle's sums
  // stay in range however the position is anchored
  ReadSkinPosition(p, ParseTag(u"<Part RelPos='3' Scale='0' X='2147483647' Width='99999999' Y='-2147483647' Height='2147483647'/>", h));
  EXPECT_EQ(p.X, 32767);
  EXPECT_EQ(p.Width, 32767);
  EXPECT_EQ(p.Y, -32767);
  EXPECT_EQ(p.Height, 32767);
  // Code 3 measures from the right and bottom edges. Left is 100 minus X minus Width, which is
  // -65434. Bottom is 100 minus Y, and as Y is negative it comes out as 32867.
  const RECT far = CalcPositionRect(p, RECT{0, 0, 100, 100});
  EXPECT_EQ(far.left, 100 - 32767 - 32767);
  EXPECT_EQ(far.bottom, 100 + 32767);
  // This test does not use the Skin fixture, so nothing else resets the global density. The checks
  // that follow expect unscaled numbers.
  SetSkinPixelsPerInch(96);

  TSkinFont f;
  ReadSkinFont(f, ParseTag(u"<Font Name='Tahoma' Size='9'/>", h));
  EXPECT_TRUE(f.Defined);
  EXPECT_EQ(f.Color, 0);  // a Font element without Color sets black
  EXPECT_FALSE(f.HasStyle);
  // The starting values differ from what the element gives, so a field that was overwritten can be
  // told from one that was kept: name, size and colour change, style and charset stay.
  TSkinFontTarget target{u"Old", 12, 0x00FF00, sfsBold, 134};
  AssignSkinFont(f, target);
  EXPECT_EQ(target.Name, u"Tahoma");
  EXPECT_EQ(target.Size, 9);
  EXPECT_EQ(target.Color, 0);
  EXPECT_EQ(target.Style, sfsBold);  // no Style attribute keeps it
  EXPECT_EQ(target.Charset, 134);
  TSkinFont none;
  TSkinFontTarget keep{u"Old", 12, 0x00FF00, 0, 0};
  AssignSkinFont(none, keep);
  EXPECT_EQ(keep.Color, 0x00FF00);  // no Font element leaves the colour

  TSkinPen pen;
  ReadSkinPen(pen, ParseTag(u"<Pen Style='dashdotdot'/>", h));
  EXPECT_EQ(pen.Style, 4);
  // Without Width a pen is 1 wide, and without Color it gets the no-colour value rather than
  // black, unlike a font.
  EXPECT_EQ(pen.Width, 1);
  EXPECT_EQ(pen.Color, SkinClNone);
  TSkinFrame fr;
  // A frame that was never read has all four sides. Once a Frame element is read, only the sides
  // it names stay on, so left='1' alone turns the other three off.
  EXPECT_TRUE(fr.Left && fr.Top && fr.Right && fr.Bottom);
  ReadSkinFrame(fr, ParseTag(u"<Frame left='1'/>", h));
  EXPECT_TRUE(fr.Left);
  EXPECT_FALSE(fr.Top || fr.Right || fr.Bottom);
  TSkinShadow s;
  // The return value says whether the element describes a shadow. X2 alone is not enough; the next
  // element has X and is accepted.
  EXPECT_FALSE(ReadSkinShadow(s, ParseTag(u"<Shadow X2='3'/>", h)));
  EXPECT_TRUE(ReadSkinShadow(s, ParseTag(u"<Shadow style='double' X='2' Color='clRed'/>", h)));
  EXPECT_TRUE(s.Double);
  EXPECT_EQ(s.Color, 0x0000FF);
  // No second colour was given, so it stays 0 although the shadow is double.
  EXPECT_EQ(s.Color2, 0);

  TSkinWindowShape w;
  // The record is collected from several children of the part: the rounding from Shape, the inset
  // from Padding and the colour from the Color element inside State.
  ReadSkinWindowShape(w, ParseTag(u"<Part KeepingSize='Window'><Shape type='RoundRect' width='7' height='5'/>"
                                  u"<Padding Left='3'/><State><Color>clRed</Color></State></Part>",
                                  h));
  EXPECT_EQ(w.ShapeType, sstRoundRect);
  EXPECT_EQ(w.RoundWidth, 7);
  EXPECT_EQ(w.Padding.Left, 3);
  EXPECT_TRUE(w.KeepWindowSize);
  EXPECT_EQ(w.Color, 0x0000FF);
}

TEST(SkinGrammar, PositionRectanglesAndControlBounds) {
  const RECT b{10, 20, 110, 220};
  // The code picks the edges that X, Y, X2 and Y2 are measured from. With code 1 the right edge is
  // 110 - 3 = 107 and the left 107 - 5 = 102. With code 4 the height is stretched, from 20 + 4 =
  // 24 to 220 - 8 = 212, and Height is ignored. Code 9 is unknown and places like code 0.
  struct Row {
    int RelPos;
    RECT Expect;
  } rows[] = {{0, {13, 24, 18, 30}},    {1, {102, 24, 107, 30}}, {2, {13, 210, 18, 216}},
              {3, {102, 210, 107, 216}}, {4, {13, 24, 18, 212}},  {5, {13, 24, 102, 30}},
              {6, {102, 24, 107, 212}},  {7, {13, 210, 102, 216}}, {8, {13, 24, 102, 212}},
              {9, {13, 24, 18, 30}}};
  for (const Row& r : rows) {
    TSkinPosition p;
    p.RelPos = r.RelPos, p.X = 3, p.Y = 4, p.X2 = 8, p.Y2 = 8, p.Width = 5, p.Height = 6;
    EXPECT_EQ(CalcPositionRect(p, b), r.Expect) << r.RelPos;
  }
  TSkinPosition p;
  // Height is left unset, so the control's own height of 40 is used: Top is 100 - 40 - 6 = 54.
  // Left is 200 - 20 - 5 = 175.
  p.HasRelPos = true, p.RelPos = 3, p.X = 5, p.Y = 6, p.Width = 20;
  TSkinControlBounds c{1, 2, 30, 40};
  TSkinControlBounds r = CalcSkinControlBounds(p, c, true, 200, 100);
  EXPECT_EQ(r.Anchors, sakRight | sakBottom);
  EXPECT_EQ(r.Left, 200 - 20 - 5);
  EXPECT_EQ(r.Top, 100 - 40 - 6);
  EXPECT_EQ(r.Width, 20);
  // Code 8 stretches both ways, so the given Width of 20 no longer counts. The width is 200 - 7 -
  // 5 = 188 and the height 100 - 9 - 6 = 85.
  p.RelPos = 8, p.X2 = 7, p.Y2 = 9;
  r = CalcSkinControlBounds(p, c, true, 200, 100);
  EXPECT_EQ(r.Left, 5);
  EXPECT_EQ(r.Width, 200 - 7 - 5);
  EXPECT_EQ(r.Height, 100 - 9 - 6);
  // With the flag off there is nothing to anchor to. The control keeps its place and its height,
  // and only the given Width is taken over.
  r = CalcSkinControlBounds(p, c, false, 200, 100);
  EXPECT_EQ(r.Left, 1);
  EXPECT_EQ(r.Width, 20);
  EXPECT_EQ(r.Height, 40);
}

// ---- reader ---------------------------------------------------------------------------

TEST_F(Skin, FileRulesNamesAndDuplicates) {
  // Shared and shared are one name to the engine. File a is loaded first, so its item stays and
  // the one from file b is dropped.
  File("a", Doc(u"<Item name='Shared' X='first'/><Item X='noname'/>"));
  File("b", Doc(u"<Item name='shared' X='second'/><Item name='OnlyB'/>"));
  File("empty", u"");
  File("noitems", u"<Skin><graphic name='x.bmp'/></Skin>");
  EXPECT_TRUE(Engine->LoadSkinFile(u"a"));
  EXPECT_TRUE(Engine->LoadSkinFile(u"b.txt"));  // the extension is replaced
  // An empty file, a file without items and a missing file are answered with false. Only text that
  // is broken as XML or holds a bad value raises.
  EXPECT_FALSE(Engine->LoadSkinFile(u"empty"));
  EXPECT_FALSE(Engine->LoadSkinFile(u"noitems"));
  EXPECT_FALSE(Engine->LoadSkinFile(u"missing"));
  EXPECT_EQ(Engine->GetValue(u"SHARED", u"X", 0), u"first");
  EXPECT_NE(Engine->FindItem(u"OnlyB"), nullptr);
  // An unnamed item is known by the path the reader was given.
  EXPECT_EQ(Engine->GetValue(WPath(Dir) + u"\\a", u"X", 0), u"noname");
  // Three items: Shared, the unnamed one from file a, and OnlyB. The duplicate from file b was not
  // added.
  EXPECT_EQ(Engine->Items()->Count(), 3);
}

TEST_F(Skin, MalformedFilesRaise) {
  // The end tag closes Skin while Item is still open. The second file simply stops before its end
  // tags.
  File("bad", u"<Skin><Item name='x'></Skin>");
  EXPECT_THROW(Engine->GetItem(u"bad"), EInvalidXML);
  File("cut", u"<Skin><Item name='x'>");
  EXPECT_THROW(Engine->GetItem(u"cut"), EInvalidXML);
  File("colour", Doc(u"<Item name='colour'><Part TransparentColor='clNowhere'/></Item>"));
  EXPECT_THROW(Engine->GetItem(u"colour"), EConvertError);
  // The item was already being read when the colour raised. It must not be left behind half
  // filled, or later lookups would find it.
  EXPECT_EQ(Engine->FindItem(u"colour"), nullptr);
}

TEST_F(Skin, PartIdsStatesAndMargins) {
  // A part without an id gets the one before it plus one: 5, then 6 and 7. The last part states id
  // 0, so its index is 3 while its id is 0. In item S the count begins at PartIdStart.
  TSkinItem* it = Item(u"<Item name='T'>"
                       u"<Part id='5'/><Part/><Part/>"
                       u"<Part id='0'><State Width='20' Height='20'><Margins Left='4' Right='4'/></State>"
                       u"<State Width='20' Height='20'/><State Top='0' Width='20' Height='20'/></Part>"
                       u"</Item><Item name='S' PartIdStart='7'><Part/><Part/></Item>");
  ASSERT_NE(it, nullptr);
  ASSERT_EQ(it->PartCount(), 4);
  EXPECT_EQ(it->GetPartByIndex(1)->Id, 6);
  EXPECT_EQ(it->GetPartByIndex(2)->Id, 7);
  TSkinItem* s = Engine->FindItem(u"S");
  EXPECT_EQ(s->GetPartByIndex(0)->Id, 7);
  EXPECT_EQ(s->GetPartByIndex(1)->Id, 8);
  // FindPart goes by id and GetPartByIndex by place in the file, so this is the fourth part.
  TSkinItemPart* p = it->FindPart(0);
  ASSERT_EQ(p->StateCount(), 3);
  // A state without Left or Top starts where the previous one ended. The first covers 0 to 20, so
  // the second begins at 20, 20. The third gives only Top, so its left edge goes on at 40 while
  // its top returns to 0. Reordering states in a file therefore moves their pictures.
  EXPECT_EQ(p->GetState(0)->SourceRect, (RECT{0, 0, 20, 20}));
  EXPECT_EQ(p->GetState(1)->SourceRect, (RECT{20, 20, 40, 40}));
  EXPECT_EQ(p->GetState(2)->SourceRect, (RECT{40, 0, 60, 20}));
  EXPECT_EQ(p->GetState(0)->SourceMargins.Left, 4);
  EXPECT_EQ(p->GetState(0)->DestMargins.Right, 4);
  EXPECT_EQ(p->GetState(1)->SourceMargins.Left, 4);  // kept from the state before
  // Only the source margins carry over to the next state. The destination margins begin at zero
  // again.
  EXPECT_EQ(p->GetState(1)->DestMargins.Left, 0);
}

TEST_F(Skin, PartAttributesTransparencyAndFonts) {
  // The parts cover the cases where settings compete. FillMode wins over Stretch when both are
  // present, and Stretch='False' alone gives mode 1. A colour on a state also sets the part's own
  // mode and colour, unless the part names a mode itself, as the fourth one does with none.
  TSkinItem* it = Item(u"<Item name='T'>"
                       u"<Part FillMode='True' Stretch='False' Visible='0' Name='btn'/>"
                       u"<Part Stretch='False'/>"
                       u"<Part><State TransparentColor='$00FF00'/></Part>"
                       u"<Part TransparentMode='none'><State TransparentColor='$00FF00'/></Part>"
                       u"<Part TransparentMode='alpha'/>"
                       u"<Part><Font Name='Tahoma' Size='9'/><State/><State><Font Name='Arial'/></State><State/>"
                       u"</Part></Item>");
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->FindPart(0)->FillMode, 2);
  EXPECT_FALSE(it->FindPart(0)->Visible);
  EXPECT_EQ(it->FindPart(0)->Name, u"btn");
  EXPECT_EQ(it->FindPart(1)->FillMode, 1);
  EXPECT_EQ(it->FindPart(2)->TransparentMode, 1);
  EXPECT_EQ(it->FindPart(2)->TransparentColor, 0x00FF00);
  EXPECT_EQ(it->FindPart(3)->TransparentMode, 0);
  EXPECT_EQ(it->FindPart(4)->TransparentMode, 2);
  TSkinItemPart* f = it->FindPart(5);
  EXPECT_EQ(f->GetState(0)->Font.Name, u"Tahoma");  // the part's font
  EXPECT_EQ(f->GetState(1)->Font.Name, u"Arial");
  EXPECT_EQ(f->GetState(2)->Font.Name, u"Arial");  // the state before
}

TEST_F(Skin, ChineseFaceNamesSurviveOnlyInTheCodePage) {
  // The name goes from wide text to the code page in the file and back when read, so the
  // comparison holds only if both conversions use the same code page.
  Item(u"<Item name='T'><Font Name='微软雅黑'/></Item>");
  EXPECT_EQ(Engine->FindItem(u"T")->Font.Name, u"微软雅黑");
  // The same text in UTF-8 is read as code-page text and does not survive.
  std::string utf8 = "<Skin><Item name='U'><Font Name='" + WideToUtf8(u"微软雅黑") + "'/></Item></Skin>";
  // Written directly, because File would convert the text to the code page and remove the
  // difference under test.
  std::ofstream(Dir / "U.xml", std::ios::binary) << utf8;
  TSkinItem* u = Engine->GetItem(u"U");
  // The markup itself is plain ASCII and reads the same in both encodings, so the item still loads
  // and only the face name is changed.
  ASSERT_NE(u, nullptr);
  EXPECT_NE(u->Font.Name, u"微软雅黑");
}

TEST_F(Skin, GraphicsByTypeAndCache) {
  WriteBmp(Dir / "a.bmp", 4, 3, [](int, int) { return Red; });
  ASSERT_TRUE(WritePngWithAlpha(Dir / "a.png"));
  // Loading succeeds although two of the pictures do not exist. A picture is opened when
  // GetGraphic first asks for it, not when the item is read.
  Item(u"<Item name='B'><graphic name='a.bmp'/><Part><State Width='4' Height='3'/></Part></Item>"
       u"<Item name='P'><graphic name='a.png'/></Item>"
       u"<Item name='P2'><graphic name='A.PNG'/></Item>"
       u"<Item name='Bad'><graphic name='missing.png'/></Item>"
       u"<Item name='BadBmp'><graphic name='missing.bmp'/></Item>",
       u"B");
  TSkinGraphic* b = Engine->FindItem(u"B")->GetGraphic();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->BitsPerPixel(), 24);
  EXPECT_EQ(b->Width(), 4);
  TSkinGraphic* p = Engine->FindItem(u"P")->GetGraphic();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->BitsPerPixel(), 32);
  // Byte 3 is the alpha of the first pixel. It has to keep its 0x80 through decoding for alpha
  // drawing to work.
  EXPECT_EQ(p->ScanLine(0)[3], 0x80);
  EXPECT_EQ(Engine->FindItem(u"P2")->GetGraphic(), p);  // one cache entry per file name
  // A missing PNG gives null while a missing BMP raises, so a caller has to be ready for both.
  EXPECT_EQ(Engine->FindItem(u"Bad")->GetGraphic(), nullptr);
  EXPECT_THROW(Engine->FindItem(u"BadBmp")->GetGraphic(), EFOpenError);
  // One entry each for a.bmp and a.png. The second spelling A.PNG shares an entry, and the two
  // failed loads leave none.
  EXPECT_EQ(Engine->GraphicCount(), 2);
}

// ---- engine lookups -----------------------------------------------------------------

TEST_F(Skin, LookupsDefaultAndLoadOnce) {
  // The nested elements serve the path lookups further down. Two Leaf elements of the same name
  // let the index argument choose between them.
  File("Default", Doc(u"<Item name='Default' BorderColor='clRed'><Sub><Leaf A='1'/><Leaf A='2'/></Sub></Item>"));
  File("ChatForm", Doc(u"<Item name='ChatForm'/>"));
  File("Memo", Doc(u"<Item name='Memo'/>"));
  EXPECT_EQ(Engine->GetItem(u""), nullptr);
  EXPECT_EQ(Engine->FindItem(u""), nullptr);  // nothing loaded yet
  ASSERT_NE(Engine->GetItem(u"Default"), nullptr);
  EXPECT_EQ(Engine->FindItem(u""), Engine->FindItem(u"Default"));
  TSkinItem* chat = Engine->GetItem(u"ChatForm");
  ASSERT_NE(chat, nullptr);
  // With the file gone, a second GetItem can succeed only from memory. The lookup under another
  // case shows that it does not go back to disk for that either.
  fs::remove(Dir / "ChatForm.xml");
  EXPECT_EQ(Engine->GetItem(u"chatform"), chat);  // served from memory
  EXPECT_EQ(Engine->GetItem(u"ChatForm"), chat);
  Engine->GetItem(u"Memo");
  // Memo has no BorderColor, so the value comes from the item Default. The caller's colour is used
  // only when neither has the attribute, as in the next check.
  EXPECT_EQ(Engine->GetColor(u"Memo", u"BorderColor", SkinClGray), 0x0000FF);
  EXPECT_EQ(Engine->GetColor(u"Memo", u"Other", SkinClGray), SkinClGray);
  EXPECT_EQ(Engine->GetValue(u"Default", u"Sub\\Leaf\\A", 0), u"1");
  EXPECT_EQ(Engine->GetValue(u"Default", u"Sub\\Leaf\\A", 1), u"2");
  // Once the path has a backslash, a space may also separate the last element from its attribute.
  EXPECT_EQ(Engine->GetValue(u"Default", u"Sub\\Leaf A", 1), u"2");
  EXPECT_EQ(Engine->GetValue(u"Default", u"Sub Leaf A", 0), u"");  // no backslash: one attribute name
  EXPECT_EQ(Engine->GetValue(u"Default", u"Nope\\Leaf\\A", 0), u"");
  EXPECT_EQ(Engine->GetValue(u"NotLoaded", u"A", 0), u"");
}

TEST_F(Skin, PartMapsByLanguage) {
  // An M entry sends a lookup for Id to the part Mapto, and an entry with LangId counts only while
  // the engine has that language. If the target part does not exist, the lookup falls back to the
  // part asked for.
  TSkinItem* it = Item(u"<Item name='T'><MapList><M Id='3' Mapto='5'/><M Id='4' LangId='2052' Mapto='6'/></MapList>"
                       u"<Part id='3'/><Part id='4'/><Part id='6'/></Item>"
                       u"<Item name='T2'><MapList><M Id='3' Mapto='5'/></MapList><Part id='3'/><Part id='5'/></Item>");
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->FindPart(3)->Id, 3);  // no part 5: the part itself
  EXPECT_EQ(Engine->FindItem(u"T2")->FindPart(3)->Id, 5);
  EXPECT_EQ(it->FindPart(4)->Id, 4);
  // The item is already loaded. The map is applied at each lookup, so a change of language shows
  // without reading the file again.
  Engine->SetLangId(2052);
  EXPECT_EQ(it->FindPart(4)->Id, 6);
  EXPECT_EQ(it->FindPart(9), nullptr);
}

TEST_F(Skin, StateChoiceAndTheGreyCopy) {
  // The first ten columns are red and the rest blue, so state 0 draws pure red and its grey copy
  // can be predicted exactly.
  WriteBmp(Dir / "s.bmp", 40, 10, [](int x, int) { return x < 10 ? Red : Blue; });
  TSkinItem* it = Item(u"<Item name='T'><graphic name='s.bmp'/>"
                       u"<Part><State Width='10' Height='10'/><State Width='10' Height='10'/></Part>"
                       u"<Part><State/><State/><State/><State/></Part>"
                       u"<Part><State/><State/><State/></Part>"
                       u"</Item><Item name='S'><Part id='7'><State/></Part><Part id='8'/><Part id='9'/></Item>");
  TSkinItemPart* two = it->FindPart(0);
  // With the first flag false the state wanted is number 3. This part has only two states, so it
  // answers with a grey version of state 0 instead.
  TSkinItemState* gray = two->SelectState(false, false, false, false);
  ASSERT_NE(gray, nullptr);
  EXPECT_TRUE(gray->Gray);
  // The same pointer comes back, so the grey copy is made once and kept by the part. The other two
  // flags do not matter while the first is false.
  EXPECT_EQ(two->SelectState(false, true, true, false), gray);
  EXPECT_EQ(two->SelectState(false, false, false, true), nullptr);  // strict
  // Here state 3 exists, so it is used as it is and no grey copy is needed.
  EXPECT_EQ(it->FindPart(1)->SelectState(false, false, false, false), it->FindPart(1)->GetState(3));
  EXPECT_EQ(it->FindPart(2)->SelectState(true, true, true, false), it->FindPart(2)->GetState(2));
  EXPECT_EQ(it->FindPart(2)->SelectState(true, true, false, false), it->FindPart(2)->GetState(1));
  // Ids compared with the part count (stored skins rely on it).
  TSkinItem* s = Engine->FindItem(u"S");
  // GetState compares the id with the number of parts, and 7 is not below 3, so it finds nothing.
  // SelectPartState looks the same part up by its id and does find it.
  EXPECT_EQ(s->GetState(7, 0), nullptr);
  EXPECT_NE(s->SelectPartState(7, true, false, false), nullptr);
  // The grey copy draws state 0's picture in grey.
  TCanvasFixture c(10, 10);
  EXPECT_TRUE(gray->DrawToDC(c.G.DC(), RECT{0, 0, 10, 10}, 0, nullptr, false, false));
  // Red has the weight 77 out of 256 in the grey sum: 77 * 255 + 128 is 19763, and divided by 256
  // that gives 77. Red alone is therefore a dark grey.
  const BYTE g = static_cast<BYTE>((77 * 255 + 128) >> 8);
  EXPECT_EQ(c.At(5, 5), RGB(g, g, g));
  EXPECT_TRUE(two->GetState(0)->DrawToDC(c.G.DC(), RECT{0, 0, 10, 10}, 0, nullptr, false, false));
  EXPECT_EQ(c.At(5, 5), Red);  // the original is untouched
}

// An alpha picture without margins is blended at its own size and then
// stretched, as the drawing helpers do it: the destination under it is
// coarsened with it.
TEST_F(Skin, AlphaPictureWithoutMarginsIsBlendedAtItsOwnSize) {
  ASSERT_TRUE(WritePngWithAlpha(Dir / "a.png"));  // half-clear red, opaque green
  TSkinItem* it = Item(u"<Item name='T'><graphic name='a.png'/>"
                       u"<Part TransparentMode='alpha'><State Width='2' Height='1'/></Part></Item>");
  ASSERT_NE(it, nullptr);
  TSkinItemState* st = it->GetState(0, 0);
  ASSERT_NE(st, nullptr);
  TCanvasFixture c(8, 1);
  // black and white columns under the picture
  for (int x = 0; x < 8; ++x) {
    // Even columns are black and odd ones white, a pattern fine enough to be lost when eight
    // columns are squeezed into the two of the picture.
    uint8_t* p = c.G.ScanLine(0) + x * 4;
    p[0] = p[1] = p[2] = (x % 2) ? 255 : 0;
  }
  ASSERT_TRUE(st->DrawToDC(c.G.DC(), RECT{0, 0, 8, 1}, 0, nullptr, false, false));
  // Columns 0 to 3 come from one picture pixel. Blending at full size would have kept the black
  // and white stripes visible through the half-clear red.
  for (int x = 1; x < 4; ++x) EXPECT_EQ(c.At(x, 0), c.At(0, 0)) << x;  // one blended pixel, stretched
  EXPECT_NE(c.At(0, 0), RGB(0, 0, 0));
  EXPECT_NE(c.At(0, 0), RGB(255, 255, 255));
  // The second pixel is opaque, so nothing of the stripes shows through its half.
  for (int x = 4; x < 8; ++x) EXPECT_EQ(c.At(x, 0), RGB(0, 255, 0)) << x;
}

TEST_F(Skin, InheritanceFillsEmptyParts) {
  // Derived covers the three cases. Part 0 has its own state and is left alone, part 1 is empty
  // and is filled from Base, and part 2 is missing and is added. The picture file need not exist,
  // as only its element is passed on.
  Item(u"<Item name='Base'><graphic name='base.bmp'/><Part id='0' Name='a'><State Width='3'/></Part>"
       u"<Part id='1' Name='b'><State Width='4'/></Part><Part id='2' Name='c'><State Width='5'/></Part></Item>"
       u"<Item name='Derived'><Part id='0' Name='own'><State Width='9'/></Part><Part id='1'/></Item>",
       u"Base");
  TSkinItem* d = Engine->FindItem(u"Derived");
  d->Inherit(Engine->FindItem(u"Base"));
  ASSERT_EQ(d->PartCount(), 3);
  EXPECT_EQ(d->FindPart(0)->Name, u"own");
  EXPECT_EQ(d->FindPart(1)->Name, u"b");
  EXPECT_EQ(d->FindPart(1)->GetState(0)->SourceRect.right, 4);
  EXPECT_EQ(d->FindPart(2)->Name, u"c");
  ASSERT_NE(d->GraphicElement, nullptr);
  EXPECT_EQ(d->GraphicElement->GetAttribute(u"name"), u"base.bmp");
  // Inheriting from nothing is allowed and leaves the parts gathered so far in place.
  d->Inherit(nullptr);
  EXPECT_EQ(d->PartCount(), 3);
}

// ---- drawing -----------------------------------------------------------------------

TEST_F(Skin, CentredImagesAndNoShrink) {
  WriteBmp(Dir / "c.bmp", 20, 20, [](int, int) { return Red; });
  TSkinItem* it = Item(u"<Item name='T'><graphic name='c.bmp'/><Part><State Width='20' Height='20'/></Part></Item>");
  TSkinItemState* s = it->GetState(0, 0);
  TCanvasFixture a(25, 25);
  // The picture is 20 wide in a 25 wide area, so 5 pixels are left over and it covers columns 2 to
  // 21.
  EXPECT_TRUE(s->DrawToDC(a.G.DC(), RECT{0, 0, 25, 25}, 0, nullptr, true, false));
  EXPECT_EQ(a.At(1, 1), White);
  EXPECT_EQ(a.At(2, 2), Red);  // 2.5 rounds to 2
  EXPECT_EQ(a.At(21, 21), Red);
  EXPECT_EQ(a.At(22, 22), White);
  TCanvasFixture b(10, 10);
  // The last flag forbids shrinking. A 20 pixel picture does not fit into 10, so nothing is drawn
  // and the result is false.
  EXPECT_FALSE(s->DrawToDC(b.G.DC(), RECT{0, 0, 10, 10}, 0, nullptr, true, true));
  EXPECT_EQ(b.At(5, 5), White);
  // With shrinking allowed, the picture is fitted inside the area with one pixel left free on each
  // side, covering 1 to 8.
  EXPECT_TRUE(s->DrawToDC(b.G.DC(), RECT{0, 0, 10, 10}, 0, nullptr, true, false));
  EXPECT_EQ(b.At(0, 0), White);
  EXPECT_EQ(b.At(1, 1), Red);
  EXPECT_EQ(b.At(8, 8), Red);
  EXPECT_EQ(b.At(9, 9), White);
}

TEST_F(Skin, NineGridMasksAndTiles) {
  // 9x9: a 3-pixel blue border with a red centre; fuchsia corners pixel.
  WriteBmp(Dir / "g.bmp", 9, 9, [](int x, int y) {
    // This one pixel tells the parts apart: it is skipped by the part with fuchsia as its key
    // colour and drawn by the tiled part, which has none.
    if (x == 0 && y == 0) return RGB(255, 0, 255);
    return (x >= 3 && x < 6 && y >= 3 && y < 6) ? Red : Blue;
  });
  TSkinItem* it = Item(u"<Item name='T'><graphic name='g.bmp'/>"
                       u"<Part><State Width='9' Height='9'><Margins Left='3' Top='3' Right='3' Bottom='3'/></State></Part>"
                       u"<Part TransparentColor='clFuchsia'><State Width='9' Height='9'/></Part>"
                       u"<Part FillMode='tile'><State Width='9' Height='9'/></Part></Item>");
  TCanvasFixture c(30, 20);
  // The 3-pixel margins keep their size and only the middle stretches. In a 30 x 20 area the red
  // centre runs over columns 3 to 26 instead of 3 to 5.
  EXPECT_TRUE(it->DrawState(0, 0, c.G.DC(), RECT{0, 0, 30, 20}, 0, nullptr, false));
  EXPECT_EQ(c.At(1, 10), Blue);   // left edge stays 3 wide
  EXPECT_EQ(c.At(3, 10), Red);
  EXPECT_EQ(c.At(26, 10), Red);
  EXPECT_EQ(c.At(27, 10), Blue);
  EXPECT_EQ(c.At(15, 2), Blue);
  TCanvasFixture m(9, 9);
  EXPECT_TRUE(it->DrawState(1, 0, m.G.DC(), RECT{0, 0, 9, 9}, 0, nullptr, false));
  EXPECT_EQ(m.At(0, 0), White);  // the key colour is left out
  EXPECT_EQ(m.At(1, 0), Blue);
  TCanvasFixture t(20, 20);
  const RECT clip{0, 0, 20, 20};
  EXPECT_TRUE(it->DrawState(2, 0, t.G.DC(), RECT{0, 0, 20, 20}, 0, &clip, false));
  // Tiles repeat every 9 pixels, so the second one starts at 9, 9 and its centre lies 4 further
  // on.
  EXPECT_EQ(t.At(9 + 4, 9 + 4), Red);  // second tile's centre
  EXPECT_EQ(t.At(9, 9), RGB(255, 0, 255));
}

TEST_F(Skin, ShapesFramesAndShadows) {
  // The three parts test a border reduced to its left side, a filled box with a shadow, and a
  // single line.
  TSkinItem* it = Item(u"<Item name='T'>"
                       u"<Part><State type='box'><Pen Color='clRed'/><Brush Style='clear'/><Frame left='1'/></State></Part>"
                       u"<Part><State type='box'><Pen Color='clBlue'/><Brush Color='clBlue'/>"
                       u"<Shadow X='2' Y='2' Color='clBlack'/></State></Part>"
                       u"<Part><State type='horizontalline'><Pen Color='clRed'/></State></Part></Item>");
  TCanvasFixture a(40, 40);
  EXPECT_TRUE(it->DrawState(0, 0, a.G.DC(), RECT{10, 10, 30, 30}, 0, nullptr, false));
  EXPECT_EQ(a.At(10, 15), Red);
  EXPECT_EQ(a.At(10, 10), Red);
  EXPECT_EQ(a.At(20, 10), White);  // top side off
  EXPECT_EQ(a.At(29, 15), White);
  EXPECT_EQ(a.At(20, 29), White);
  EXPECT_EQ(a.At(20, 20), White);  // clear brush

  TCanvasFixture b(40, 40);
  // The box covers 10 to 20. Its shadow is moved by 2, so it runs from 12 to 21 and shows as a
  // strip one pixel wide on the right and below. That is why 21, 12 is black while 11, 21 is still
  // white.
  EXPECT_TRUE(it->DrawState(1, 0, b.G.DC(), RECT{10, 10, 20, 20}, 0, nullptr, false));
  EXPECT_EQ(b.At(10, 10), Blue);
  EXPECT_EQ(b.At(20, 20), Blue);  // the box covers its right and bottom edges
  EXPECT_EQ(b.At(21, 21), RGB(0, 0, 0));
  EXPECT_EQ(b.At(21, 12), RGB(0, 0, 0));
  EXPECT_EQ(b.At(22, 22), White);
  EXPECT_EQ(b.At(11, 21), White);

  TCanvasFixture c(20, 5);
  // A horizontal line runs along the top of its rectangle, here row 1, and does not fill the rows
  // below.
  EXPECT_TRUE(it->DrawState(2, 0, c.G.DC(), RECT{2, 1, 15, 4}, 0, nullptr, false));
  EXPECT_EQ(c.At(5, 1), Red);
  EXPECT_EQ(c.At(5, 2), White);
}

TEST_F(Skin, RenderAndRegion) {
  // A 4x3 opaque shape inside fuchsia: columns 1..4, rows 0..2 of 6x3.
  WriteBmp(Dir / "r.bmp", 6, 3, [](int x, int) { return (x >= 1 && x <= 4) ? Red : RGB(255, 0, 255); });
  TSkinItem* it = Item(u"<Item name='T'><graphic name='r.bmp'/><Part TransparentColor='clFuchsia'>"
                       u"<State Width='6' Height='3'/></Part></Item>");
  TSkinGraphic bmp;
  // Copies the state's piece of the picture at its own size. The copy is marked transparent
  // because the part has a key colour.
  ASSERT_TRUE(Engine->GetStateBitmap(u"T", 0, 0, bmp));
  EXPECT_EQ(bmp.Width(), 6);
  EXPECT_EQ(bmp.BitsPerPixel(), 24);
  EXPECT_TRUE(bmp.Transparent);
  TSkinGraphic big;
  ASSERT_TRUE(Engine->RenderStateBitmap(u"T", 0, 0, big, 12, 6));
  EXPECT_EQ(big.Height(), 6);
  // The part has only state 0, so asking for state 5 is answered with false.
  EXPECT_FALSE(Engine->RenderStateBitmap(u"T", 0, 5, big, 12, 6));
  // The region leaves out pixels of the key colour. Columns 0 and 5 are fuchsia, so points are
  // tested on both sides of each border.
  HRGN r = it->GetState(0, 0)->CreateRegion(6, 3);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(PtInRegion(r, 1, 0));
  EXPECT_TRUE(PtInRegion(r, 4, 1));
  EXPECT_FALSE(PtInRegion(r, 0, 1));
  EXPECT_FALSE(PtInRegion(r, 5, 1));
  // The region belongs to the caller and has to be deleted here.
  DeleteObject(r);
}

TEST(SkinOutline, OpaquePictureTracesItsCorners) {
  TSkinGraphic g;
  g.SetSize(4, 3, 24);
  std::vector<POINT> pts = TraceOutline(PixelRowsOf(g), RECT{0, 0, 4, 3}, false, SkinColorToRGB(SkinClFuchsia));
  // The path runs down the left side, along the bottom and up the right. Both bottom corners are
  // cut by one pixel, from 0, 2 to 1, 3 instead of through 0, 3.
  std::vector<POINT> want = {{0, 0}, {0, 2}, {1, 3}, {3, 3}, {4, 2}, {4, 0}};
  // Counts how many wanted corners appear in this order. Extra points between them are allowed, so
  // the test fixes the shape and not how densely the tracer sets its points.
  size_t k = 0;
  for (const POINT& p : pts)
    if (k < want.size() && p == want[k]) ++k;
  EXPECT_EQ(k, want.size());
}

// ---- skin change notice ---------------------------------------------------------------

std::map<HWND, int>* gSkinCounts = nullptr;
// A window procedure carries no state of its own, so it counts through a global pointer. The
// pointer is null outside the test, and messages arriving then are passed on without counting.
LRESULT CountProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_SKINCHANGED && gSkinCounts) ++(*gSkinCounts)[Wnd];
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

TEST_F(Skin, SkinChangeReachesEveryWindowOfTheThreadOnce) {
  fotwin::Headless();
  WNDCLASSW c{};
  // A window class stays registered for the life of the process, and registering the same name
  // again fails. The check lets the test run repeatedly in one process.
  if (!GetClassInfoW(nullptr, u"SkinCount", &c)) {
    c.lpfnWndProc = &CountProc;
    c.lpszClassName = u"SkinCount";
    ASSERT_NE(RegisterClassW(&c), 0);
  }
  std::map<HWND, int> counts;
  gSkinCounts = &counts;
  auto make = [](HWND Parent, DWORD Style) {
    return CreateWindowExW(0, u"SkinCount", u"", Style, 0, 0, 50, 50, Parent, nullptr, nullptr, nullptr);
  };
  // Two top-level windows with children down to a second level, so the notice has to go below the
  // direct children as well.
  HWND top1 = make(nullptr, WS_OVERLAPPED);
  HWND top2 = make(nullptr, WS_POPUP);
  HWND child = make(top1, WS_CHILD);
  HWND grand = make(child, WS_CHILD);
  HWND child2 = make(top2, WS_CHILD);
  // Shared between the two threads: made tells the main thread that the window exists, and done
  // tells the worker to finish.
  std::atomic<HWND> other{nullptr};
  std::atomic<bool> done{false}, made{false};
  std::thread t([&] {
    // A window belongs to the thread that creates it, so this one must be made inside the worker
    // to lie outside the notice.
    other = make(nullptr, WS_POPUP);
    made = true;
    // Keeps the window alive and its messages handled during the change. If the notice did reach
    // it, it would be delivered and counted, not left waiting.
    while (!done) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      std::this_thread::yield();
    }
    // Only the thread that created a window can destroy it.
    DestroyWindow(other);
  });
  while (!made) std::this_thread::yield();
  Engine->SetSkinPath(WPath(Dir));  // same folder: nothing happens
  EXPECT_TRUE(counts.empty());
  // The folder does not exist, and it need not. A different path is enough to trigger the notice.
  Engine->SetSkinPath(WPath(Dir / "other"));
  done = true;
  // The worker has ended before the counts are checked, so nothing can still be added to the map.
  t.join();
  for (HWND h : {top1, top2, child, grand, child2}) EXPECT_EQ(counts[h], 1);
  // Uses count, because indexing with the handle would add an entry and hide the difference
  // between no notice and a count of zero.
  EXPECT_EQ(counts.count(other.load()), 0u);
  // Cleared before the windows are destroyed, as that sends them more messages and the map is
  // local to this test.
  gSkinCounts = nullptr;
  // Children go first. Destroying a parent destroys its children too, and their handles would then
  // be stale.
  for (HWND h : {grand, child, child2, top1, top2}) DestroyWindow(h);
}

// A window that has not heard of the change yet may still paint with its old
// item while an earlier one rebinds.
TSkinItem* gOldItem = nullptr;
WideString* gSeenName = nullptr;
// Uses the old item from inside the notice, reading its name and asking for its picture, as a
// window painting at that moment would.
LRESULT PeekOldProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_SKINCHANGED && gOldItem && gSeenName) {
    *gSeenName = gOldItem->Name;
    gOldItem->GetGraphic();
  }
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

TEST_F(Skin, OldItemsOutliveTheChangeNotice) {
  fotwin::Headless();
  WriteBmp(Dir / "a.bmp", 2, 2, [](int, int) { return Red; });
  // The item is not called T like its file, so the return value is of no use and the item is
  // fetched by name below.
  Item(u"<Item name='Held'><graphic name='a.bmp'/></Item>");
  WNDCLASSW c{};
  if (!GetClassInfoW(nullptr, u"SkinPeekOld", &c)) {
    c.lpfnWndProc = &PeekOldProc;
    c.lpszClassName = u"SkinPeekOld";
    ASSERT_NE(RegisterClassW(&c), 0);
  }
  WideString seen;
  gOldItem = Engine->FindItem(u"Held");
  ASSERT_NE(gOldItem, nullptr);
  gSeenName = &seen;
  HWND w = CreateWindowExW(0, u"SkinPeekOld", u"", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
  // Clear has to send the notice while the old items still exist and drop them only afterwards. In
  // the other order the window procedure would read freed memory.
  EXPECT_TRUE(Engine->Clear());
  // No message loop runs in this test, so a filled name shows that the notice was sent directly
  // and handled before Clear returned.
  EXPECT_EQ(seen, u"Held");
  EXPECT_EQ(Engine->FindItem(u"Held"), nullptr);
  // The engine has dropped the item, so the pointer must not be followed again. It is reset before
  // DestroyWindow sends further messages.
  gOldItem = nullptr;
  gSeenName = nullptr;
  DestroyWindow(w);
}

TEST_F(Skin, ClearEmptiesItemsAndGraphics) {
  WriteBmp(Dir / "a.bmp", 2, 2, [](int, int) { return Red; });
  Item(u"<Item name='T'><graphic name='a.bmp'/></Item>");
  // Asking for the picture is what puts it into the cache. Without this call there would be no
  // graphic for Clear to remove.
  ASSERT_NE(Engine->FindItem(u"T")->GetGraphic(), nullptr);
  EXPECT_EQ(Engine->GraphicCount(), 1);
  EXPECT_TRUE(Engine->Clear());
  EXPECT_EQ(Engine->GraphicCount(), 0);
  EXPECT_EQ(Engine->FindItem(u"T"), nullptr);
  EXPECT_NE(Engine->GetItem(u"T"), nullptr);  // loads again from the file
}

// The engine shared by the whole program has to be there without any setup call.
TEST(SkinGlobal, TheProgramEngineExists) { EXPECT_NE(SkinEngine, nullptr); }

}  // namespace

// ---- the platform graphics classes ------------------------------------------------

#include "platform/vcl/Graphics.h"

namespace {

TEST_F(Skin, CanvasBitmapAndFontBridges) {
  WriteBmp(Dir / "v.bmp", 6, 4, [](int x, int) { return x < 3 ? Red : RGB(255, 0, 255); });
  TSkinItem* it = Item(u"<Item name='T'><graphic name='v.bmp'/><Part TransparentColor='clFuchsia'>"
                       u"<Font Name='Tahoma' Size='11' Style='bold' Color='clBlue'/><State Width='6' Height='4'/></Part></Item>");
  ASSERT_NE(it, nullptr);
  TBitmap bmp;
  // A width and height of 0 ask for the state's own size, here 6 x 4.
  ASSERT_TRUE(Engine->RenderStateBitmap(u"T", 0, 0, &bmp, 0, 0));
  EXPECT_EQ(bmp.Width(), 6);
  EXPECT_EQ(bmp.PixelFormat(), pf24bit);
  EXPECT_TRUE(bmp.Transparent());
  EXPECT_EQ(bmp.TransparentColor(), 0xFF00FF);
  const uint8_t* row = static_cast<const uint8_t*>(bmp.ScanLine(1));
  // The row is 24-bit in the order blue, green, red, so index 2 is the red byte of the first
  // pixel.
  EXPECT_EQ(row[2], 255);  // red at x 0
  EXPECT_EQ(row[0], 0);
  EXPECT_FALSE(Engine->RenderStateBitmap(u"T", 0, 1, &bmp, 0, 0));

  TBitmap target;
  // Set to 32 bits because the helper below steps four bytes for each pixel.
  target.SetPixelFormat(pf32bit);
  target.SetSize(10, 10);
  TCanvas* c = target.Canvas();
  HBRUSH white = CreateSolidBrush(White);
  RECT all{0, 0, 10, 10};
  FillRect(c->Handle(), &all, white);
  DeleteObject(white);
  // The area is 6 x 4, the size of the state, so nothing is scaled. Target column 2 shows picture
  // column 0, which is red, and column 6 shows column 4, which has the key colour.
  EXPECT_TRUE(it->GetState(0, 0)->Draw(c, RECT{2, 2, 8, 6}, 0, nullptr, false, false));
  // Drawing by the engine places the state by its part position, empty here.
  EXPECT_FALSE(Engine->DrawState(u"T", 0, 0, c, RECT{2, 2, 8, 6}, 0, nullptr, false));
  GdiFlush();
  auto at = [&](int X, int Y) {
    const uint8_t* p = static_cast<const uint8_t*>(target.ScanLine(Y)) + X * 4;
    return RGB(p[2], p[1], p[0]);
  };
  EXPECT_EQ(at(2, 3), Red);
  EXPECT_EQ(at(6, 3), White);  // the key colour is left out

  TFont font;
  // The name is set to something else first to show that it is replaced. The charset is not part
  // of the Font element and has to survive.
  font.SetName(u"Old");
  font.SetCharset(134);
  AssignSkinFont(it->FindPart(0)->Font, &font);
  EXPECT_EQ(font.Name(), u"Tahoma");
  EXPECT_EQ(font.Size(), 11);
  EXPECT_EQ(font.Color(), 0xFF0000);
  EXPECT_EQ(font.Style(), fsBold);
  EXPECT_EQ(font.Charset(), 134);
}

}  // namespace

#include "platform/vcl/Controls.h"

namespace {

// A part applied to a control inside a 200 x 100 parent: the position with
// its anchoring code, the colour of state 0, Enabled and Visible, the font.
TEST_F(Skin, PartsApplyToControls) {
  // Each row gives the text of one part and where a control starting at 5, 6 with size 30 x 20
  // ends up. Code 3 in the first row gives Left 200 - 10 - 40 = 150 and Top 100 - 5 - 20 = 75.
  // Where no Width or Height is given and the code does not stretch that side, the control's own
  // size is used, as in 200 - 10 - 30 = 160 for code 1.
  struct Row {
    const char16_t* Part;  // attributes and children of the Part element
    bool WithParent;
    int Left, Top, Width, Height;
    TAnchors Anchors;
  } rows[] = {
      {u"RelPos='3' X='10' Y='5' Width='40' Height='20'", true, 150, 75, 40, 20, akRight | akBottom},
      {u"RelPos='8' X='2' Y='3' X2='4' Y2='5'", true, 2, 3, 194, 92, akLeft | akTop | akRight | akBottom},
      {u"RelPos='5' X='7' Y='8' X2='9' Height='12'", true, 7, 8, 184, 12, akLeft | akTop | akRight},
      {u"RelPos='7' X='1' Y='2' X2='3' Height='10'", true, 1, 88, 196, 10, akLeft | akRight | akBottom},
      {u"RelPos='1' X='10' Y='4'", true, 160, 4, 30, 20, akTop | akRight},
      {u"RelPos='6' X='10' Y='4' Y2='6'", true, 160, 4, 30, 90, akTop | akRight | akBottom},
      // An unknown code keeps the control's anchors and places by them.
      {u"RelPos='9' X='3' Y='4'", true, 3, 4, 30, 20, akLeft | akTop},
      // Without a code (or with an empty one) only a given size applies.
      {u"RelPos='' X='3' Width='50'", true, 5, 6, 50, 20, akLeft | akTop},
      {u"X='3' Y='4'", true, 5, 6, 30, 20, akLeft | akTop},
      {u"RelPos='3' X='10' Y='5' Width='40'", false, 5, 6, 40, 20, akLeft | akTop},
      {u"RelPos='3' Height='33'", false, 5, 6, 30, 33, akLeft | akTop},
  };
  WideString parts;
  // Joins the rows into one item with a part for each, so part index and row index are the same.
  for (const Row& r : rows) parts += WideString(u"<Part ") + r.Part + u"/>";
  TSkinItem* it = Item(u"<Item name='T'>" + parts + u"</Item>");
  ASSERT_NE(it, nullptr);
  // Guards that match. If the reader dropped a part, later rows would be checked against the wrong
  // one.
  ASSERT_EQ(it->PartCount(), static_cast<int>(std::size(rows)));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    TCustomControl parent(nullptr);
    // The parent gets its size before the part is applied, because distances from the right and
    // bottom are worked out from it at that moment.
    parent.SetBounds(0, 0, 200, 100);
    TGraphicControl c(nullptr);
    c.SetBounds(5, 6, 30, 20);
    if (r.WithParent) c.SetParent(&parent);
    it->GetPartByIndex(static_cast<int>(i))->ApplyToControl(&c);
    const std::string what = WideToUtf8(r.Part);
    EXPECT_EQ(c.Left(), r.Left) << what;
    EXPECT_EQ(c.Top(), r.Top) << what;
    EXPECT_EQ(c.Width(), r.Width) << what;
    EXPECT_EQ(c.Height(), r.Height) << what;
    EXPECT_EQ(c.Anchors(), r.Anchors) << what;
    // Takes the control out of its parent before both leave scope, so neither refers to the other
    // while being destroyed.
    c.SetParent(nullptr);
  }
}

TEST_F(Skin, PartsApplyColourStateAndFont) {
  TSkinItem* it = Item(u"<Item name='T'>"
                       u"<Part><State><Color>$000000FF</Color></State><State><Color>$00FF0000</Color></State></Part>"
                       u"<Part><State/></Part>"
                       u"<Part/>"
                       u"<Part Enabled='False'/>"
                       u"<Part Visible='0'/>"
                       u"<Part Enabled='True' Visible='True'/>"
                       u"<Part><Font Name='Tahoma' Size='12' Color='$00FF0000' Style='italic'/></Part>"
                       u"</Item>");
  ASSERT_NE(it, nullptr);
  struct Row {
    // The parts have no ids and are numbered from 0 in the order written, so this is both the id
    // and the position in the item.
    int Part;
    bool StartEnabled, StartVisible;
    TColor Color;
    bool Enabled, Visible;
  } rows[] = {
      {0, true, true, 0x0000FF, true, true},     // state 0's colour, not state 1's
      {1, true, true, clWhite, true, true},      // a state without colour keeps the control's
      {2, true, true, clWhite, true, true},      // no states: the same
      {3, true, true, clWhite, false, true},
      {4, true, true, clWhite, true, false},
      {5, false, false, clWhite, false, false},  // True values change nothing
  };
  for (const Row& r : rows) {
    TGraphicControl c(nullptr);
    // White differs from both state colours, so a control that is still white was not coloured by
    // the part.
    c.SetColor(clWhite);
    // Only a False value has an effect. Row 5 starts disabled and hidden and must stay so although
    // its part says True, so a skin can switch a control off but not on.
    c.SetEnabled(r.StartEnabled);
    c.SetVisible(r.StartVisible);
    c.Font()->SetName(u"Old");
    it->FindPart(r.Part)->ApplyToControl(&c);
    EXPECT_EQ(c.Color(), r.Color) << r.Part;
    EXPECT_EQ(c.Enabled(), r.Enabled) << r.Part;
    EXPECT_EQ(c.Visible(), r.Visible) << r.Part;
    EXPECT_EQ(c.Font()->Name(), u"Old") << "no font element keeps the font, part " << r.Part;
  }

  TGraphicControl c(nullptr);
  c.Font()->SetName(u"Old");
  c.Font()->SetSize(8);
  // The Font element has no charset, so 134 has to remain while name, size, colour and style are
  // replaced.
  c.Font()->SetCharset(134);
  it->FindPart(6)->ApplyToControl(&c);
  EXPECT_EQ(c.Font()->Name(), u"Tahoma");
  EXPECT_EQ(c.Font()->Size(), 12);
  EXPECT_EQ(c.Font()->Color(), 0xFF0000);
  EXPECT_EQ(c.Font()->Style(), fsItalic);
  EXPECT_EQ(c.Font()->Charset(), 134);

  // Nothing happens for a missing part or control.
  c.SetBounds(1, 2, 3, 4);
  // This form takes the part as a pointer, so the result of a failed lookup can be passed straight
  // in and the control stays as it was.
  TSkinItemPart::ApplyToControl(nullptr, &c);
  TSkinItemPart::ApplyToControl(it->FindPart(0), nullptr);
  EXPECT_EQ(c.Width(), 3);
  EXPECT_EQ(c.Font()->Name(), u"Tahoma");
}

}  // namespace
