// The animation control: the shell's folder-search clip opened from its
// resource, played frame by frame on the virtual clock with ACN_START and
// ACN_STOP, repeats, seeking and stopping, the centred and transparent
// styles on the parent's brush, and clips that cannot be read; the clip
// reader on damaged and hand-made files.
#include "platform/win/controls/Animate.h"

#include <cstring>

#include "platform/win/Resources.h"
#include "platform/win/controls/AviClip.h"
#include "tests/platform/win/controls/ParentLog.h"

namespace {

using ctltest::THostTest;

// Gives the raw bytes of the clip as the shell library stores them. The tests parse them for
// reference frames, cut them short and write them to a file, so they all work on the same data as
// the control does.
RawByteString ShellClipBytes() {
  HMODULE shell = LoadLibraryW(u"libfotshell.so");
  return ResourceBytes(shell, MAKEINTRESOURCEW(IDR_AVI_FINDFOLDER), RT_AVI);
}

// Holds the same clip twice: Clip is decoded directly by the parser and serves as the reference,
// while Anim is the control that opens the resource by message. ShownFrame joins the two by
// comparing the screen with the decoded frames.
class Animate : public THostTest {
protected:
  void SetUp() override {
    THostTest::SetUp();
    INITCOMMONCONTROLSEX icc;
    icc.dwICC = ICC_ANIMATE_CLASS;
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    Parent.Attach(Host);
    RawByteString bytes = ShellClipBytes();
    ASSERT_FALSE(bytes.empty()) << "the generated clip is missing";
    std::string error;
    ASSERT_TRUE(fotctl::ParseAviClip(bytes, Clip, error)) << error;
  }
  HWND Make(DWORD Style, int W = 120, int H = 90) {
    Anim = ctltest::MakeChild(Host.Wnd, ANIMATE_CLASS, Style, 10, 10, W, H);
    return Anim;
  }
  // With a module in WPARAM the LPARAM is a resource name or id; the file tests below pass 0 and a
  // path instead. Make has to come first, as the message goes to Anim.
  BOOL OpenShellClip() {
    return static_cast<BOOL>(SendMessageW(Anim, ACM_OPENW, reinterpret_cast<WPARAM>(LoadLibraryW(u"libfotshell.so")),
                                          reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_AVI_FINDFOLDER))));
  }
  // Keeps the notification codes, found in the high word of WPARAM, of the commands whose LPARAM
  // is this control, in the order they came.
  std::vector<WORD> Notices() {
    std::vector<WORD> out;
    for (auto& m : Parent.Only({WM_COMMAND}))
      if (reinterpret_cast<HWND>(m.LParam) == Anim) out.push_back(HIWORD(m.WParam));
    return out;
  }
  // Which frame the window shows at (X, Y) of its client area, -1 for none.
  int ShownFrame(int X = 0, int Y = 0) {
    POINT o = ScreenOf(Anim, X, Y);
    std::vector<COLORREF> px =
        fotwin::Headless()->ScreenPixels(RECT{o.x, o.y, o.x + Clip.Width, o.y + Clip.Height});
    // The first frame that matches in full wins, so of two identical frames the lower index is
    // reported.
    for (int f = 0; f < Clip.FrameCount(); ++f) {
      bool same = true;
      for (size_t i = 0; i < px.size() && same; ++i) {
        uint32_t c = Clip.Frames[static_cast<size_t>(f)][i];
        // Frames hold red in the high byte and COLORREF holds it in the low one, so the channels
        // are taken apart: 0xFACC48 becomes RGB(250, 204, 72).
        same = px[i] == RGB((c >> 16) & 255, (c >> 8) & 255, c & 255);
      }
      if (same) return f;
    }
    return -1;
  }
  ctltest::TParentLog Parent;
  fotctl::TAviClip Clip;
  HWND Anim = nullptr;
};

TEST_F(Animate, TheShellClipIsAFolderSearchOfItsOwn) {
  EXPECT_EQ(Clip.Width, 80);
  EXPECT_EQ(Clip.Height, 50);
  EXPECT_EQ(Clip.FrameCount(), 16);
  EXPECT_EQ(Clip.MicroSecPerFrame, 100000u);
  EXPECT_NE(Clip.Frames[0], Clip.Frames[1]) << "the glass moves";
  EXPECT_EQ(Clip.Frames[0][0], 0xFFFFFFu) << "a white background at the top-left";
}

TEST_F(Animate, PlaysFrameByFrameOnTheClockAndTellsStartAndStop) {
  Make(0);
  ASSERT_TRUE(OpenShellClip());
  RECT c;
  GetClientRect(Anim, &c);
  EXPECT_EQ(c.right, 80) << "without ACS_CENTER the window takes the clip's size";
  EXPECT_EQ(c.bottom, 50);
  ctltest::Pump();
  EXPECT_EQ(ShownFrame(), 0);
  EXPECT_TRUE(Notices().empty());

  // WPARAM is the number of plays; the low word of LPARAM is the first frame and the high word the
  // last, where 0xFFFF stands for the clip's end.
  ASSERT_TRUE(SendMessageW(Anim, ACM_PLAY, 2, MAKELONG(0, 0xFFFF)));
  EXPECT_EQ(Notices(), (std::vector<WORD>{ACN_START}));
  EXPECT_TRUE(SendMessageW(Anim, ACM_ISPLAYING, 0, 0));
  // One frame lasts 100000 microseconds, so 100 ms lead to frame 1 and the next 500 ms to frame 6.
  ctltest::AdvanceBy(100);
  EXPECT_EQ(ShownFrame(), 1);
  ctltest::AdvanceBy(500);
  EXPECT_EQ(ShownFrame(), 6);
  // Two plays of 16 frames: the second ends on the last frame.
  ctltest::AdvanceBy(2600);
  // The clock has now moved 100 + 500 + 2600 = 3200 ms, which is exactly 2 x 16 frames of 100 ms,
  // and the control must not wrap back to frame 0.
  EXPECT_EQ(ShownFrame(), 15);
  EXPECT_FALSE(SendMessageW(Anim, ACM_ISPLAYING, 0, 0));
  EXPECT_EQ(Notices(), (std::vector<WORD>{ACN_START, ACN_STOP}));
  ctltest::AdvanceBy(500);
  EXPECT_EQ(ShownFrame(), 15) << "stopped stays";

  // For ever, until stopped; the stop keeps the frame.
  Parent.Log.clear();
  // A count of -1 repeats without end, here over frames 3 to 6. One round takes 400 ms, so 5000 ms
  // cover many rounds and the frame shown must still lie in that range.
  SendMessageW(Anim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(3, 6));
  ctltest::AdvanceBy(5000);
  EXPECT_TRUE(SendMessageW(Anim, ACM_ISPLAYING, 0, 0));
  int at = ShownFrame();
  EXPECT_GE(at, 3);
  EXPECT_LE(at, 6);
  SendMessageW(Anim, ACM_STOP, 0, 0);
  ctltest::AdvanceBy(300);
  EXPECT_EQ(ShownFrame(), at);
  EXPECT_EQ(Notices(), (std::vector<WORD>{ACN_START, ACN_STOP}));
  // A seek shows one frame and tells nobody.
  Parent.Log.clear();
  // The same first and last frame makes the play a seek. The window is repainted by the pump, so
  // the frame is read only after it.
  EXPECT_TRUE(SendMessageW(Anim, ACM_PLAY, 1, MAKELONG(9, 9)));
  ctltest::Pump();
  EXPECT_EQ(ShownFrame(), 9);
  EXPECT_TRUE(Notices().empty());
  // The 16 frames are numbered 0 to 15, so 16 is refused; the next call is refused because its
  // range runs backwards.
  EXPECT_FALSE(SendMessageW(Anim, ACM_PLAY, 1, MAKELONG(4, 16))) << "past the last frame";
  EXPECT_FALSE(SendMessageW(Anim, ACM_PLAY, 1, MAKELONG(5, 4)));
}

TEST_F(Animate, CentredAndTransparentOnTheParentsBrushAndAutoPlay) {
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  // Set before the control exists, so that it finds the green brush from its first paint on.
  Parent.ColorAnswer = green;
  Make(ACS_CENTER | ACS_TRANSPARENT | ACS_AUTOPLAY, 120, 90);
  ASSERT_TRUE(OpenShellClip());
  RECT c;
  GetClientRect(Anim, &c);
  EXPECT_EQ(c.right, 120) << "a centred clip keeps the window's size";
  EXPECT_TRUE(SendMessageW(Anim, ACM_ISPLAYING, 0, 0)) << "ACS_AUTOPLAY plays at once";
  SendMessageW(Anim, ACM_STOP, 0, 0);
  ctltest::Pump();
  EXPECT_EQ(Pixel(Anim, 2, 2), RGB(0, 160, 0)) << "around the clip";
  // Centring leaves (120 - 80) / 2 = 20 pixels at the left and (90 - 50) / 2 = 20 at the top. The
  // clip's own corner pixel is white, so green at that place proves that the background was
  // replaced.
  int x0 = (120 - 80) / 2, y0 = (90 - 50) / 2;
  EXPECT_EQ(Pixel(Anim, x0, y0), RGB(0, 160, 0)) << "the clip's background shows the parent's";
  // The folder keeps its colour (250, 204, 72) somewhere in its front.
  EXPECT_EQ(Pixel(Anim, x0 + 20, y0 + 40), RGB(255, 232, 150));
  Shot(Host.Wnd, "animate");
  DeleteObject(green);
}

TEST_F(Animate, ClipsThatCannotBeReadAreRefused) {
  Make(0);
  EXPECT_FALSE(SendMessageW(Anim, ACM_OPENW, 0, reinterpret_cast<LPARAM>(u"/nonexistent/clip.avi")));
  std::string junk = std::string(FOT_TEST_OUTPUT) + "/not-a-clip.avi";
  FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // RIFF stands at offset 0 and AVI at offset 8, so a check of the signature alone would take this
  // text for a clip.
  std::fputs("RIFF....AVI garbage", f);
  std::fclose(f);
  // Widening char by char is correct only while the path is plain ASCII.
  WideString wjunk(junk.begin(), junk.end());
  EXPECT_FALSE(SendMessageW(Anim, ACM_OPENW, 0, reinterpret_cast<LPARAM>(wjunk.c_str())));
  EXPECT_FALSE(SendMessageW(Anim, ACM_PLAY, 1, MAKELONG(0, 0xFFFF))) << "nothing to play";
  EXPECT_FALSE(SendMessageW(Anim, ACM_OPENW, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(999))));
  // A clip from a file plays as from the resource.
  std::string good = std::string(FOT_TEST_OUTPUT) + "/findfolder.avi";
  RawByteString bytes = ShellClipBytes();
  f = std::fopen(good.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  WideString wgood(good.begin(), good.end());
  EXPECT_TRUE(SendMessageW(Anim, ACM_OPENW, 0, reinterpret_cast<LPARAM>(wgood.c_str())));
  // Closing leaves nothing to play.
  EXPECT_TRUE(SendMessageW(Anim, ACM_OPENW, 0, 0));
  EXPECT_FALSE(SendMessageW(Anim, ACM_PLAY, 1, MAKELONG(0, 0xFFFF)));
}

// A tiny AVI written here: Frames frames of 2 x 2 pixels at 24 bits.
RawByteString TinyClip(int Frames, uint32_t Compression = 0, int Width = 2) {
  // Both helpers copy the number as it lies in memory, which gives the little-endian order AVI
  // needs on a little-endian machine.
  auto u32 = [](std::string& S, uint32_t V) { S.append(reinterpret_cast<const char*>(&V), 4); };
  auto u16 = [](std::string& S, uint16_t V) { S.append(reinterpret_cast<const char*>(&V), 2); };
  // Writes tag, size and body, then a zero byte after an odd body. The size leaves the padding
  // out: a body of 5 bytes is recorded as 5 but takes 4 + 4 + 5 + 1 = 14 bytes.
  auto chunk = [&](const char* Tag, const std::string& Body) {
    std::string c(Tag, 4);
    u32(c, static_cast<uint32_t>(Body.size()));
    c += Body;
    if (Body.size() & 1) c.push_back(0);
    return c;
  };
  std::string avih;
  // The first field is the time per frame in microseconds; the 13 zeros after it fill the header
  // up to 56 bytes.
  u32(avih, 50000);
  for (int i = 0; i < 13; ++i) u32(avih, 0);
  std::string strh = "vids";
  strh.resize(56, 0);
  std::string strf;
  u32(strf, 40);
  // Width changes only this header field; the rows below stay 2 pixels wide. A large width
  // therefore has to be refused by the size check, before pixels are read.
  u32(strf, static_cast<uint32_t>(Width));
  // A positive height means that the bottom row is stored first.
  u32(strf, 2);
  u16(strf, 1);
  u16(strf, 24);
  u32(strf, Compression);
  for (int i = 0; i < 5; ++i) u32(strf, 0);
  std::string movi = "movi";
  for (int f = 0; f < Frames; ++f) {
    // Rows of 2 pixels (6 bytes) padded to 8; the bottom row first.
    std::string px;
    for (int row = 0; row < 2; ++row) {
      for (int x = 0; x < 2; ++x) {
        // Blue names the frame and column and green the stored row, so a swapped row, column or
        // frame shows in the value: frame 2, column 1 gives 21.
        px.push_back(static_cast<char>(f * 10 + x));  // blue
        px.push_back(static_cast<char>(row * 100));    // green
        px.push_back(static_cast<char>(200));           // red
      }
      px.append(2, '\0');
    }
    movi += chunk("00db", px);
  }
  // A LIST carries its type as the first four bytes of its body, so the type is counted in the
  // size that chunk writes.
  std::string hdrl = "hdrl" + chunk("avih", avih) + chunk("LIST", "strl" + chunk("strh", strh) + chunk("strf", strf));
  std::string body = "AVI " + chunk("LIST", hdrl) + chunk("LIST", movi);
  std::string file = "RIFF";
  u32(file, static_cast<uint32_t>(body.size()));
  return file + body;
}

TEST(AviClip, ReadsUncompressedFramesBottomRowFirst) {
  fotctl::TAviClip clip;
  std::string error;
  ASSERT_TRUE(fotctl::ParseAviClip(TinyClip(3), clip, error)) << error;
  EXPECT_EQ(clip.FrameCount(), 3);
  EXPECT_EQ(clip.MicroSecPerFrame, 50000u);
  // The top row is the file's second row (green 100).
  EXPECT_EQ(clip.Frames[2][1], (200u << 16) | (100u << 8) | 21u);
  // Index 3 is the second pixel of the lower row. That row came first in the file, so its green is
  // 0.
  EXPECT_EQ(clip.Frames[2][3], (200u << 16) | 21u);
}

TEST(AviClip, DamagedFilesAreRefusedWithAReason) {
  RawByteString good = ShellClipBytes();
  ASSERT_FALSE(good.empty());
  struct TCase {
    const char* Name;
    RawByteString Bytes;
    const char* Error;
  };
  std::vector<TCase> cases = {
      {"empty", "", "not an AVI file"},
      {"a wave file", "RIFF\x04\0\0\0WAVE", "not an AVI file"},
      {"no frames", TinyClip(0), "the file holds no video frames"},
      {"compression 3", TinyClip(2, 3), "unsupported compression 3"},
      {"too wide", TinyClip(1, 0, 100000), "the frame size is out of range"},
      {"cut in the middle", good.substr(0, good.size() / 2), "a chunk runs past the end of the file"},
  };
  // A frame that claims more bytes than there are.
  RawByteString big = TinyClip(1);
  size_t at = big.find("00db");
  // Still positive as a signed 32-bit number, but added to any offset above 15 it overflows one,
  // so a bounds check by plain 32-bit addition would fail here.
  uint32_t huge = 0x7FFFFFF0;
  // Overwrites only the size field, four bytes behind the tag; the file keeps its real length.
  std::memcpy(&big[at + 4], &huge, 4);
  cases.push_back({"a frame past the end", big, "a chunk runs past the end of the file"});
  for (const TCase& c : cases) {
    fotctl::TAviClip clip;
    std::string error;
    EXPECT_FALSE(fotctl::ParseAviClip(c.Bytes, clip, error)) << c.Name;
    EXPECT_EQ(error, c.Error) << c.Name;
    // A refused file must leave no frames behind, not even those that stood before the damage.
    EXPECT_EQ(clip.FrameCount(), 0) << c.Name;
  }
}

}  // namespace
