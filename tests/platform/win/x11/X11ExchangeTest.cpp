// The clipboard and drag and drop between the X11 driver and other
// programs on a private Xvfb: xclip and xsel copy and paste, a GTK 3
// program drags files onto our windows and takes our drags, xdotool moves
// the pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/com/Ole.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Clipboard.h"
#include "platform/win/DataExchange.h"
#include "platform/win/User.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "tests/peers/Require.h"
#include "tests/platform/com/OleTransfer.h"
#include "tests/platform/win/plumbing/ExchangeFixtures.h"
#include "tests/platform/win/x11/X11Screen.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <map>
#include <thread>

using namespace fotwin;
namespace fs = std::filesystem;

namespace {

// Created in SetUpTestSuite even when Xvfb is missing or fails to open, so that SetUp can still
// ask it for Failure().
x11test::TX11Screen* gX = nullptr;
// The driver of gX's screen, null until that screen has opened; SetUp refuses to run a test
// without it.
TX11Driver* gDrv = nullptr;

// Waits by serving messages with PumpAll. Done is asked again and again, so it may do work of its
// own, as TPeer::Wait does when it takes an X event.
bool PumpUntil(const std::function<bool()>& Done, int Ms = 15000) { return x11test::ServeUntil(Done, Ms, PumpAll); }

// A file that does not exist yet reads as an empty string, so callers can poll a log before its
// writer has created it.
std::string Slurp(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The stream closes on return, so the bytes are in the file before any program started afterwards
// opens it.
void Spit(const std::string& Path, const std::string& Bytes) {
  std::ofstream f(Path, std::ios::binary);
  f << Bytes;
}

// A shell line with single quotes around a word.
std::string Quoted(const std::string& S) {
  std::string out = "'";
  // A quote inside the word closes the quoting, adds an escaped quote and opens it again: a'b
  // becomes 'a'\''b'.
  for (char c : S) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Counts what the clipboard asks of a window that promised its text.
int gRenders = 0, gDestroyed = 0;
// Renders the promised text late. The two requests give different texts, so a test can tell from
// the pasted words whether one format was asked for by a paste or all of them at exit.
LRESULT CALLBACK_Promiser(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_RENDERFORMAT && WParam == CF_UNICODETEXT) {
    ++gRenders;
    SetClipboardData(CF_UNICODETEXT, WideTextBlock(u"rendered on demand"));
    return 0;
  }
  if (Msg == WM_RENDERALLFORMATS) {
    ++gRenders;
    SetClipboardData(CF_UNICODETEXT, WideTextBlock(u"rendered at exit"));
    return 0;
  }
  if (Msg == WM_DESTROYCLIPBOARD) ++gDestroyed;
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

// Fixture with one X screen and driver for the whole suite; each test has its own directory,
// windows and helper programs. Tests go through the helpers that pump while they wait, because the
// other programs get their answers from this very thread.
class X11Exchange : public ::testing::Test {
protected:
  // Each early return leaves gDrv null, and SetUp then reports the reason. The window class is
  // registered here because one registration serves every test of the suite.
  static void SetUpTestSuite() {
    gX = new x11test::TX11Screen;
    if (!fotpeers::MissingPrograms({"Xvfb"}).empty()) return;
    if (!gX->Open({{800, 600}})) return;
    gDrv = gX->Driver();
    WNDCLASSW c{};
    c.lpfnWndProc = &CALLBACK_Promiser;
    c.lpszClassName = u"X11Promiser";
    RegisterClassW(&c);
  }
  // gDrv came from gX, so it is dropped before the screen is deleted.
  static void TearDownTestSuite() {
    gDrv = nullptr;
    delete gX;
    gX = nullptr;
  }
  void SetUp() override {
    // Checked before gDrv, since a missing Xvfb leaves gDrv null as well and should be named as
    // the cause.
    FOT_REQUIRE_PROGRAMS("Xvfb", "xclip", "xsel", "xdotool");
    ASSERT_NE(gDrv, nullptr) << gX->Failure();
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    // Process id and a running number, for example fotx11x-4321-2 for the second test of process
    // 4321, keep test processes that run side by side out of each other's files.
    FDir = fs::temp_directory_path() / ("fotx11x-" + std::to_string(getpid()) + "-" + std::to_string(++FCount));
    fs::create_directories(FDir);
    gRenders = gDestroyed = 0;
  }
  // The order matters: windows give up their drop targets before they are destroyed, the peers are
  // stopped while OLE is still up, and the directory goes last because the peers keep their logs
  // in it. The error code keeps a failed removal from throwing.
  void TearDown() override {
    for (HWND w : FWindows)
      if (IsWindow(w)) {
        RevokeDragDrop(w);
        DestroyWindow(w);
      }
    PumpAll();
    for (auto& p : FPeers) p->Stop();
    OleUninitialize();
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }
  std::string File(const std::string& Name) const { return (FDir / Name).string(); }

  // Runs a shell line (another program) to its end while our side answers.
  int Run(const std::string& Line, int Ms = 20000) {
    fotpeers::Process p;
    std::string status = File("status");
    // A status left by an earlier Run in the same test would otherwise pass for this one's.
    fs::remove(status);
    // The shell writes the line's exit code to a file, which is read once the process has ended.
    // The parentheses run Line in a subshell, so even an exit inside it still reaches the echo.
    if (!p.Start({"sh", "-c", "(" + Line + "); echo $? > " + Quoted(status)}, File("run.log"))) return -1;
    bool done = PumpUntil([&] { return !p.Running(); }, Ms);
    if (!done) {
      p.Stop();
      ADD_FAILURE() << "still running: " << Line << "\n" << Slurp(File("run.log"));
      return -1;
    }
    std::string s = Slurp(status);
    // An empty status means the shell ended before it wrote one; that gives -1, as do a failed
    // start and a timeout.
    return s.empty() ? -1 : std::atoi(s.c_str());
  }
  // What another program pastes as Type.
  std::string Paste(const std::string& Tool, const std::string& Type = "") {
    // Type is used for xclip only; xsel is run without one. The old output is removed first, so a
    // paste that fails cannot return the bytes of the one before.
    std::string out = File("pasted");
    fs::remove(out);
    std::string line = Tool == "xsel" ? "xsel -b -o" : "xclip -selection clipboard -o -t " + Quoted(Type);
    EXPECT_EQ(Run(line + " > " + Quoted(out)), 0) << line << "\n" << Slurp(File("run.log"));
    return Slurp(out);
  }
  // Another program copies Bytes as Type; true once our clipboard says so.
  // The tool stays in the foreground as the selection's owner (until
  // another takes it, or the test ends).
  bool Copy(const std::string& Tool, const std::string& Type, const std::string& Bytes) {
    // Numbered by the peers started so far (copied0, copied1), so a new copy does not overwrite
    // the input of a tool that may still be running.
    std::string in = File("copied" + std::to_string(FPeers.size()));
    Spit(in, Bytes);
    // Read before the tool starts; read later, it could already include the change that is waited
    // for.
    DWORD before = GetClipboardSequenceNumber();
    // exec puts the tool in the shell's place, so stopping the process stops the selection's owner
    // itself and not just a shell around it.
    std::string line = Tool == "xsel" ? "exec xsel -n -b -i < " + Quoted(in)
                                      : "exec xclip -quiet -selection clipboard -t " + Quoted(Type) + " -i " + Quoted(in);
    auto p = std::make_unique<fotpeers::Process>();
    if (!p->Start({"sh", "-c", line}, File("copy.log"))) return false;
    FPeers.push_back(std::move(p));
    // Both parts are needed: after an earlier foreign copy the clipboard is already not ours, so
    // only a new sequence number shows that this copy has arrived.
    return PumpUntil([&] { return GetClipboardSequenceNumber() != before && !ClipboardIsOurs(); });
  }
  // Puts formats on the clipboard as one window's copy.
  void PutOurs(HWND Owner, const std::vector<std::pair<UINT, HANDLE>>& Formats) {
    // EmptyClipboard makes Owner the clipboard's owner, the window later asked to render. A null
    // handle in Formats is a promise; a real one belongs to the clipboard once it is set and must
    // not be freed here.
    ASSERT_TRUE(OpenClipboard(Owner));
    EmptyClipboard();
    for (auto& [f, h] : Formats) SetClipboardData(f, h);
    CloseClipboard();
    PumpAll();
  }
  // Copies the bytes out while the clipboard is open, because the handle stays the clipboard's. An
  // empty result means that it could not be opened or that the format is not there.
  std::vector<uint8_t> Ours(UINT Format) {
    std::vector<uint8_t> b;
    if (!OpenClipboard(nullptr)) return b;
    if (HANDLE h = GetClipboardData(Format)) b = GlobalBytes(h);
    CloseClipboard();
    return b;
  }
  // Within the fixture this name hides Xlib's Window type. It waits for the mapping because the
  // pointer steps of xdotool act on what is on the screen. TearDown destroys the window.
  HWND Window(RECT R, DWORD ExStyle = 0) {
    HWND w = PlacedWindow(R, ExStyle);
    FWindows.push_back(w);
    EXPECT_TRUE(PumpUntil([&] { return gDrv->Mapped(w); })) << "never mapped";
    return w;
  }
  // The GTK program in a mode, its window at X, Y; true once it is shown.
  bool Gtk(const std::vector<std::string>& Args) {
    // Args start with the mode and the position and must name File("gtk.log") as the log, since
    // that is the file polled for "ready". The process is kept even if it did not start, so that
    // TearDown handles it like the others.
    auto p = std::make_unique<fotpeers::Process>();
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(FOT_SOURCE_DIR) + "/tests/platform/win/x11/gtk_dnd_peer.py"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    bool started = p->Start(argv, File("gtk.err"));
    FPeers.push_back(std::move(p));
    return started && PumpUntil([&] { return Slurp(File("gtk.log")).find("ready") != std::string::npos; });
  }
  std::string GtkLog() { return Slurp(File("gtk.log")); }
  // xdotool steps in the background (the drag's modal loop runs meanwhile).
  void Xdotool(const std::string& Steps) {
    // Returns at once; the process is kept in FPeers so that it outlives this call and goes on
    // moving the pointer while DoDragDrop blocks the test's thread.
    auto p = std::make_unique<fotpeers::Process>();
    p->Start({"sh", "-c", "xdotool " + Steps}, File("xdotool.log"));
    FPeers.push_back(std::move(p));
  }

  // A drag of Data from our window at (100, 120) to (460, 160), where the
  // pointer rests and Escape is pressed when asked, then lets go.  DoDragDrop's
  // result; Effect is what the drag did.
  HRESULT DragOut(IDataObject* Data, DWORD Allowed, DWORD& Effect, bool Escape = false) {
    ComPtr<TScriptSource> src(new TScriptSource);
    // The pauses give both sides time to act on each step: the first lets DoDragDrop begin before
    // the pointer moves, and the later ones let the target see an enter and a move before the
    // button is released.
    Xdotool(std::string("mousemove 100 120 mousedown 1 sleep 0.3 mousemove 300 150 sleep 0.2 mousemove 450 150 ") +
            "sleep 0.3 mousemove 460 160 sleep 0.4 " + (Escape ? "key Escape sleep 0.3 " : "") + "mouseup 1");
    // DoDragDrop follows the state of the button, so it must not start before the press has
    // arrived. The high bit, 0x8000, means that the key is down now.
    EXPECT_TRUE(PumpUntil([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; })) << "the button never went down";
    // A value that is no drop effect, so a DoDragDrop that leaves Effect unset shows up in the
    // caller's check.
    Effect = 77;
    return DoDragDrop(Data, src.Get(), Allowed, &Effect);
  }

  fs::path FDir;
  // Static, because gtest makes a new fixture object for each test and the number has to go on
  // counting.
  static inline int FCount = 0;
  // Windows that TearDown revokes and destroys; a test that creates one without Window() adds it
  // here itself.
  std::vector<HWND> FWindows;
  // Helper programs that must outlive the call that started them, such as the owner of a
  // selection; TearDown stops them.
  std::vector<std::unique_ptr<fotpeers::Process>> FPeers;
};

TEST_F(X11Exchange, OurCopyPastesIntoXclipAndXselInEachMappedType) {
  HWND owner = Window({10, 10, 60, 60});
  UINT pixs = RegisterClipboardFormatW(u"FTLDragDropPixs");
  UINT html = RegisterClipboardFormatW(u"HTML Format");
  std::string page = "<html><body><b>Fotarin</b></body></html>";
  std::string cf = CfHtmlOf(page);
  std::vector<uint8_t> dib = FixtureDib();
  PutOurs(owner, {{CF_UNICODETEXT, WideTextBlock(u"Fotarin 相册\r\nline two")},
                  {CF_DIB, GlobalOfBytes(dib.data(), dib.size())},
                  {CF_HDROP, MakeDropFiles({u"/tmp/a b/相册.jpg", u"/tmp/x%y"})},
                  {html, GlobalOfBytes(cf.data(), cf.size())},
                  {pixs, GlobalOfBytes("\x01\x02pix\x00\xff", 7)}});

  std::string targets = Paste("xclip", "TARGETS");
  for (const char* t : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "image/png", "text/uri-list",
                        "x-special/gnome-copied-files", "text/html", "FTLDragDropPixs"})
    EXPECT_NE(targets.find(t), std::string::npos) << t << " not offered in:\n" << targets;

  // The CR LF of the copied text goes out as a bare LF, and the two Chinese characters as three
  // UTF-8 bytes each.
  const std::string text = "Fotarin \xe7\x9b\xb8\xe5\x86\x8c\nline two";
  EXPECT_EQ(Paste("xclip", "UTF8_STRING"), text);
  EXPECT_EQ(Paste("xclip", "text/plain;charset=utf-8"), text);
  EXPECT_EQ(Paste("xsel"), text);
  // In the URI list a space becomes %20, a percent sign %25 and each other byte of the UTF-8 name
  // its own escape; every line ends in CR LF. The GNOME type below has the same URIs after the
  // word "copy", parted by LF with none at the end.
  const std::string uris = "file:///tmp/a%20b/%E7%9B%B8%E5%86%8C.jpg\r\nfile:///tmp/x%25y\r\n";
  EXPECT_EQ(Paste("xclip", "text/uri-list"), uris);
  EXPECT_EQ(Paste("xclip", "x-special/gnome-copied-files"),
            "copy\nfile:///tmp/a%20b/%E7%9B%B8%E5%86%8C.jpg\nfile:///tmp/x%25y");
  // Only the page itself comes out, without the header that CfHtmlOf put before it.
  EXPECT_EQ(Paste("xclip", "text/html"), page);
  EXPECT_EQ(Paste("xclip", "FTLDragDropPixs"), std::string("\x01\x02pix\x00\xff", 7));
  std::string png = Paste("xclip", "image/png");
  ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << "not a PNG";
  std::vector<uint8_t> back;
  // Decoded and compared by pixels, because the same picture can be packed into different PNG
  // bytes.
  ASSERT_TRUE(DibOfPng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), back));
  ExpectFixturePixels(back);
  // A type we do not offer is refused.
  EXPECT_NE(Run("xclip -selection clipboard -o -t image/gif > /dev/null"), 0);
}

TEST_F(X11Exchange, CopiesOfXclipAndXselPasteHereInTheirFormats) {
  HWND owner = Window({10, 10, 60, 60});
  // Starts from a copy of our own, so the null owner checked after the first foreign copy shows a
  // real change of hands.
  PutOurs(owner, {{CF_UNICODETEXT, WideTextBlock(u"ours")}});

  ASSERT_TRUE(Copy("xclip", "UTF8_STRING", "first\nline \xe4\xb8\xad"));
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  std::vector<uint8_t> w = Ours(CF_UNICODETEXT);
  // The bare LF of the other program arrives as CR LF, the line end of Windows text.
  EXPECT_EQ(WideOfBlock(w.data(), w.size()), u"first\r\nline 中");
  std::vector<uint8_t> a = Ours(CF_TEXT);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data())), "first\r\nline \xd6\xd0");  // GBK

  ASSERT_TRUE(Copy("xsel", "", "from xsel"));
  w = Ours(CF_UNICODETEXT);
  EXPECT_EQ(WideOfBlock(w.data(), w.size()), u"from xsel");

  ASSERT_TRUE(Copy("xclip", "image/png", FixturePng()));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  // Only a PNG was offered; the bitmap format is available along with the DIB made from it.
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
  ExpectFixturePixels(Ours(CF_DIB));

  ASSERT_TRUE(Copy("xclip", "text/uri-list", "# a comment\r\nfile:///tmp/a%20b.jpg\r\nhttp://example.com/x\r\n"));
  ASSERT_TRUE(OpenClipboard(nullptr));
  auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  ASSERT_NE(drop, nullptr);
  // The index 0xFFFFFFFF asks for the number of files. Of the three lines only the file URI
  // counts; the comment and the http address are left out.
  ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 1u);
  WideChar name[64];
  DragQueryFileW(drop, 0, name, 64);
  // The drop list belongs to the clipboard, so the name is copied out before closing.
  CloseClipboard();
  EXPECT_EQ(WideString(name), u"/tmp/a b.jpg");

  // A file manager's cut: the files come as a drop list.
  ASSERT_TRUE(Copy("xclip", "x-special/gnome-copied-files", "cut\nfile:///tmp/%E7%9B%B8.png\nfile:///tmp/b"));
  ASSERT_TRUE(OpenClipboard(nullptr));
  drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  ASSERT_NE(drop, nullptr);
  std::vector<WideString> cut;
  for (UINT i = 0, n = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0); i < n; ++i) {
    DragQueryFileW(drop, i, name, 64);
    cut.push_back(name);
  }
  CloseClipboard();
  EXPECT_EQ(cut, (std::vector<WideString>{u"/tmp/相.png", u"/tmp/b"}));

  ASSERT_TRUE(Copy("xclip", "text/html", "<p>web</p>"));
  std::vector<uint8_t> h = Ours(RegisterClipboardFormatW(u"HTML Format"));
  std::string block(h.begin(), h.end()), got;
  ASSERT_EQ(block.compare(0, 12, "Version:0.9\r"), 0) << block;
  // Going through c_str() ends the view at the first zero byte, so the padding or terminator of
  // the clipboard block is not taken for HTML.
  ASSERT_TRUE(HtmlOfCfHtml(std::string_view(block.c_str()), got));
  EXPECT_EQ(got, "<p>web</p>");
}

// A thread that pastes while the window thread pumps the connection: the
// pump hands the replies on instead of taking them.
TEST_F(X11Exchange, AnotherThreadPastesWhileTheWindowThreadPumps) {
  // Each copy is a new content that a paste asks for; the race for a
  // reply goes either way, so there are a few.
  for (int i = 0; i < 12; ++i) {
    std::string text = "for the worker " + std::to_string(i);
    ASSERT_TRUE(Copy("xclip", "UTF8_STRING", text));
    std::atomic<bool> done{false};
    std::vector<uint8_t> got;
    std::thread worker([&] {
      got = Ours(CF_UNICODETEXT);
      done = true;
    });
    bool finished = PumpUntil([&] { return done.load(); });
    // Joined before the ASSERT, which would return from the test: destroying a thread that is
    // still joinable ends the program. After the join, got can be read without a lock.
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(WideOfBlock(got.data(), got.size()), Utf8ToWide(text));
  }
}

TEST_F(X11Exchange, APromiseIsRenderedOnceWhenAnotherProgramPastes) {
  HWND w = CreateWindowExW(0, u"X11Promiser", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  FWindows.push_back(w);
  // The null handle promises the text without giving it; the window's procedure supplies it when a
  // paste asks.
  PutOurs(w, {{CF_UNICODETEXT, nullptr}});
  EXPECT_EQ(gRenders, 0);
  EXPECT_EQ(Paste("xclip", "UTF8_STRING"), "rendered on demand");
  EXPECT_EQ(Paste("xsel"), "rendered on demand");
  // The first paste had the text rendered and the second was served from that result, so the count
  // stays at one.
  EXPECT_EQ(gRenders, 1);
  // Another program's copy ends our content: the owner hears of it.
  ASSERT_TRUE(Copy("xclip", "UTF8_STRING", "theirs"));
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(X11Exchange, TenMegabytesGoInPiecesBothWays) {
  std::string big(10 << 20, 'x');
  // Puts a letter at every 4099th byte: 'a' at 0, 'r' at 4099, 'i' at 8198. The step is odd, so
  // the marks do not line up with pieces of a power of two, and a piece lost or swapped changes
  // the text.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  HWND owner = Window({10, 10, 60, 60});
  WideString wide(big.begin(), big.end());
  PutOurs(owner, {{CF_UNICODETEXT, WideTextBlock(wide)}});
  std::string out = Paste("xclip", "UTF8_STRING");
  EXPECT_EQ(out.size(), big.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print ten megabytes twice.
  EXPECT_TRUE(out == big) << "the text came out changed";

  // A registered name comes in as that format.
  UINT f = RegisterClipboardFormatW(u"FTLBigBlock");
  std::string in = big;
  // One byte differs from our own copy, so data left over from the first half cannot pass for
  // xclip's.
  in[5] = 'Q';
  ASSERT_TRUE(Copy("xclip", "FTLBigBlock", in)) << "xclip's copy was not seen";
  std::vector<uint8_t> got = Ours(f);
  EXPECT_EQ(got.size(), in.size());
  EXPECT_TRUE(std::string(got.begin(), got.end()) == in) << "the block came in changed";
}

// Another client as plain Xlib: what no packaged tool asks of a selection
// owner (several targets at once, a clipboard manager's copy at exit).
class TPeer {
public:
  // Has its own connection to the server, as a separate program would. Dpy stays null if that
  // fails, so users check it before calling anything else.
  TPeer() {
    Dpy = XOpenDisplay(gX->Display().c_str());
    if (Dpy) Win = XCreateSimpleWindow(Dpy, DefaultRootWindow(Dpy), 0, 0, 1, 1, 0, 0, 0);
    if (Dpy) XSelectInput(Dpy, Win, PropertyChangeMask);
  }
  ~TPeer() {
    if (Dpy) XCloseDisplay(Dpy);
  }
  Atom A(const char* Name) { return XInternAtom(Dpy, Name, False); }
  std::string Name(Atom At) {
    if (At == 0) return "None";
    char* n = XGetAtomName(Dpy, At);
    std::string s(n ? n : "");
    if (n) XFree(n);
    return s;
  }
  // A property of the peer's window whole, deleted after (format 8 bytes, or
  // the atoms of a format 32 list as names joined by spaces).
  std::string Take(Atom Prop) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    // The length is counted in 32-bit units, so 1 << 24 allows 64 MB in one read. True deletes the
    // property once it has been read to its end, which leaves the name free for the next
    // conversion.
    if (XGetWindowProperty(Dpy, Win, Prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      if (format == 8) out.assign(reinterpret_cast<char*>(data), n);
      if (format == 32)
        for (unsigned long i = 0; i < n; ++i) out += (i ? " " : "") + Name(reinterpret_cast<long*>(data)[i]);
      XFree(data);
    }
    return out;
  }
  // Waits for an event of Type to the peer's window, pumping our side.
  bool Wait(int Type, XEvent& E, int Ms = 8000) {
    // Takes only events of this type for this window; others stay in the connection's queue for a
    // later call.
    return PumpUntil([&] { return XCheckTypedWindowEvent(Dpy, Win, Type, &E); }, Ms);
  }
  Display* Dpy = nullptr;
  Window Win = 0;
};

TEST_F(X11Exchange, SeveralTargetsAtOnceAndTheTimeOfOurCopy) {
  HWND owner = Window({10, 10, 60, 60});
  std::string page = "<i>x</i>";
  std::string cf = CfHtmlOf(page);
  PutOurs(owner, {{CF_UNICODETEXT, WideTextBlock(u"multi")},
                  {RegisterClipboardFormatW(u"HTML Format"), GlobalOfBytes(cf.data(), cf.size())}});
  TPeer peer;
  ASSERT_NE(peer.Dpy, nullptr);
  // Pairs of a target and the property to receive it. One target, image/gif, is one that the owner
  // does not offer.
  Atom pairs[] = {peer.A("UTF8_STRING"), peer.A("P_TEXT"), peer.A("image/gif"), peer.A("P_GIF"),
                  peer.A("text/html"),   peer.A("P_HTML"), peer.A("TIMESTAMP"), peer.A("P_TIME")};
  // Xlib expects format 32 data as an array of longs, whatever their size in memory.
  long l[8];
  for (int i = 0; i < 8; ++i) l[i] = static_cast<long>(pairs[i]);
  Atom list = peer.A("P_LIST");
  XChangeProperty(peer.Dpy, peer.Win, list, peer.A("ATOM_PAIR"), 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(l), 8);
  XConvertSelection(peer.Dpy, peer.A("CLIPBOARD"), peer.A("MULTIPLE"), list, peer.Win, CurrentTime);
  XFlush(peer.Dpy);
  XEvent e;
  ASSERT_TRUE(peer.Wait(SelectionNotify, e)) << "no answer to MULTIPLE";
  EXPECT_EQ(e.xselection.property, list);
  // The one we cannot give is marked None; the others hold their data.
  EXPECT_EQ(peer.Take(list), "UTF8_STRING P_TEXT image/gif None text/html P_HTML TIMESTAMP P_TIME");
  EXPECT_EQ(peer.Take(peer.A("P_TEXT")), "multi");
  EXPECT_EQ(peer.Take(peer.A("P_HTML")), page);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // The type is demanded here: if the property were not an INTEGER, the call would succeed but
  // return no items, and the count below would fail.
  ASSERT_EQ(XGetWindowProperty(peer.Dpy, peer.Win, peer.A("P_TIME"), 0, 1, True, XA_INTEGER, &type, &format, &n,
                               &after, &data),
            Success);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(n, 1u);
  XFree(data);
}

// At the end of the program a clipboard manager copies every type; what
// the owner promised is rendered first.  Runs once per process.
TEST_F(X11Exchange, AtExitTheClipboardManagerTakesEveryTypeRendered) {
  HWND w = CreateWindowExW(0, u"X11Promiser", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  FWindows.push_back(w);
  std::vector<uint8_t> dib = FixtureDib();
  // One format is promised and one is given outright, so the manager meets both kinds.
  PutOurs(w, {{CF_UNICODETEXT, nullptr}, {CF_DIB, GlobalOfBytes(dib.data(), dib.size())}});
  // The manager runs on a thread of its own: our side waits in its exit.
  std::map<std::string, std::string> kept;
  std::atomic<bool> ready{false}, replied{false};
  std::thread manager([&] {
    TPeer m;
    if (!m.Dpy) return;
    Atom sel = m.A("CLIPBOARD_MANAGER"), clip = m.A("CLIPBOARD");
    XSetSelectionOwner(m.Dpy, sel, m.Win, CurrentTime);
    XSync(m.Dpy, False);
    // Set only after XSync, when the server has the manager's ownership on record; ClipboardAtExit
    // must not run before that.
    ready = true;
    // Polls with plain sleeps, at most 800 times 10 ms or 8 seconds. TPeer::Wait would pump the
    // test's windows from this thread, which does not own them.
    auto next = [&](int Type, XEvent& E) {
      for (int i = 0; i < 800; ++i) {
        if (XCheckTypedWindowEvent(m.Dpy, m.Win, Type, &E)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    };
    XEvent r;
    if (!next(SelectionRequest, r) || r.xselectionrequest.target != m.A("SAVE_TARGETS")) return;
    // Each conversion reuses the property KEEP. That works because Take deletes it before the next
    // request is made.
    auto convert = [&](Atom Target) {
      XConvertSelection(m.Dpy, clip, Target, m.A("KEEP"), m.Win, CurrentTime);
      XFlush(m.Dpy);
      XEvent n;
      if (!next(SelectionNotify, n) || n.xselection.property == 0) return std::string("(refused)");
      return m.Take(m.A("KEEP"));
    };
    std::string targets = convert(m.A("TARGETS"));
    std::istringstream in(targets);
    for (std::string t; in >> t;)
      if (t != "TARGETS" && t != "MULTIPLE" && t != "TIMESTAMP") kept[t] = convert(m.A(t.c_str()));
    // The manager's answer to SAVE_TARGETS, sent only after every type has been fetched, since the
    // exiting side may stop serving its data once it has it.
    XEvent done{};
    done.xselection.type = SelectionNotify;
    done.xselection.requestor = r.xselectionrequest.requestor;
    done.xselection.selection = sel;
    done.xselection.target = r.xselectionrequest.target;
    done.xselection.property = 0;
    done.xselection.time = r.xselectionrequest.time;
    XSendEvent(m.Dpy, r.xselectionrequest.requestor, False, 0, &done);
    XFlush(m.Dpy);
    replied = true;
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ClipboardAtExit();
  manager.join();
  EXPECT_TRUE(replied);
  // Both text types came from a single rendering, and their words show that it was the request for
  // all formats that caused it.
  EXPECT_EQ(gRenders, 1);
  EXPECT_EQ(kept["UTF8_STRING"], "rendered at exit");
  EXPECT_EQ(kept["text/plain;charset=utf-8"], "rendered at exit");
  ASSERT_EQ(kept.count("image/png"), 1u) << "the picture was not kept";
  std::vector<uint8_t> back;
  ASSERT_TRUE(DibOfPng(reinterpret_cast<const uint8_t*>(kept["image/png"].data()), kept["image/png"].size(), back));
  ExpectFixturePixels(back);
}

// ---- drag and drop with a GTK program -------------------------------------------------------

TEST_F(X11Exchange, FilesDraggedFromGtkReachADropTargetAndAFilesWindow) {
  HWND target = Window({300, 50, 500, 200});
  HWND files = Window({300, 300, 500, 450}, WS_EX_ACCEPTFILES);
  ComPtr<TLogTarget> log(new TLogTarget);
  log->Want = CF_HDROP;
  ASSERT_EQ(RegisterDragDrop(target, log.Get()), S_OK);
  std::string a = File("picture one.jpg"), b = File("相册.png");
  Spit(a, "a");
  Spit(b, "b");
  ASSERT_TRUE(Gtk({"source", "20", "50", File("gtk.log"), FileUriOf(Utf8ToWide(a)), FileUriOf(Utf8ToWide(b))}))
      << Slurp(File("gtk.err"));

  // The short first move takes the pointer past GTK's drag threshold, so the drag starts inside
  // the source window; the last two points lie inside the drop target.
  Xdotool("mousemove 100 120 mousedown 1 sleep 0.2 mousemove 130 125 sleep 0.2 mousemove 350 100 sleep 0.3 "
          "mousemove 360 110 sleep 0.3 mouseup 1");
  ASSERT_TRUE(PumpUntil([&] { return std::find(log->Log.begin(), log->Log.end(), "drop 360,110") != log->Log.end(); }))
      << "the drop target saw:\n" << ::testing::PrintToString(log->Log) << "\nGTK:\n" << GtkLog();
  // rfind with position 0 tests only whether the entry starts with these words.
  EXPECT_EQ(log->Log.front().rfind("enter ", 0), 0u);
  std::vector<WideString> names;
  ASSERT_TRUE(ReadDropFiles(reinterpret_cast<const uint8_t*>(log->Dropped.data()), log->Dropped.size(), names));
  EXPECT_EQ(names, (std::vector<WideString>{Utf8ToWide(a), Utf8ToWide(b)}));
  // The source must have finished this drag before the second one below begins with the same
  // window.
  ASSERT_TRUE(PumpUntil([&] { return GtkLog().find("end") != std::string::npos; })) << GtkLog();
  EXPECT_NE(GtkLog().find("get"), std::string::npos);

  // Without a drop target, a window that takes files gets WM_DROPFILES.
  DroppedFiles().clear();
  Xdotool("mousemove 100 120 mousedown 1 sleep 0.2 mousemove 130 125 sleep 0.2 mousemove 350 350 sleep 0.3 "
          "mousemove 360 360 sleep 0.3 mouseup 1");
  ASSERT_TRUE(PumpUntil([&] { return !DroppedFiles()[files].empty(); })) << "GTK:\n" << GtkLog();
  EXPECT_EQ(DroppedFiles()[files], (std::vector<WideString>{Utf8ToWide(a), Utf8ToWide(b)}));
}

TEST_F(X11Exchange, APictureDraggedOutArrivesInGtkAsPngWithTheCopyAction) {
  Window({20, 50, 220, 200});
  ASSERT_TRUE(Gtk({"target", "400", "100", File("gtk.log"), File("dropped")})) << Slurp(File("gtk.err"));
  std::vector<uint8_t> dib = FixtureDib();
  ComPtr<TFixedData> data(new TFixedData({{CF_DIB, std::string(dib.begin(), dib.end())}}));
  DWORD effect;
  EXPECT_EQ(DragOut(data.Get(), DROPEFFECT_COPY | DROPEFFECT_MOVE, effect), DRAGDROP_S_DROP) << "GTK:\n" << GtkLog();
  // The source also allowed a move, but what GTK did was a copy, and that is what must be reported
  // back.
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  // The drag can return before GTK has written its log, so the line is waited for and the saved
  // file read only after it.
  ASSERT_TRUE(PumpUntil([&] { return GtkLog().find("drop ") != std::string::npos; })) << GtkLog();
  EXPECT_NE(GtkLog().find("drop image/png copy"), std::string::npos) << GtkLog();
  std::string png = Slurp(File("dropped"));
  std::vector<uint8_t> back;
  ASSERT_TRUE(DibOfPng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), back));
  ExpectFixturePixels(back);
}

// Between two of our windows the drag stays inside the program: the target
// sees it enter, move and drop, and no XDND message goes out.
TEST_F(X11Exchange, ADragBetweenOurWindowsReachesTheirTarget) {
  Window({20, 50, 220, 200});
  HWND to = Window({400, 100, 600, 250});
  ComPtr<TLogTarget> log(new TLogTarget);
  log->Want = CF_UNICODETEXT;
  ASSERT_EQ(RegisterDragDrop(to, log.Get()), S_OK);
  // "ok" in UTF-16 with its terminator, 6 bytes; the length is explicit because of the zero bytes
  // between.
  ComPtr<TFixedData> data(new TFixedData({{CF_UNICODETEXT, std::string("o\0k\0\0\0", 6)}}));
  DWORD effect;
  EXPECT_EQ(DragOut(data.Get(), DROPEFFECT_COPY, effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  ASSERT_FALSE(log->Log.empty());
  EXPECT_EQ(log->Log.front().rfind("enter ", 0), 0u);
  // The pointer's last resting place in DragOut, which lies inside this window, in screen
  // coordinates.
  EXPECT_EQ(log->Log.back(), "drop 460,160");
  EXPECT_EQ(log->Dropped, std::string("o\0k\0\0\0", 6));
}

TEST_F(X11Exchange, EscapeCancelsADragOverGtk) {
  Window({20, 50, 220, 200});
  ASSERT_TRUE(Gtk({"target", "400", "100", File("gtk.log"), File("dropped")})) << Slurp(File("gtk.err"));
  std::vector<uint8_t> dib = FixtureDib();
  ComPtr<TFixedData> data(new TFixedData({{CF_DIB, std::string(dib.begin(), dib.end())}}));
  DWORD effect;
  // Escape is pressed while the pointer rests over the GTK window, before the button is released,
  // so the release must no longer count as a drop.
  EXPECT_EQ(DragOut(data.Get(), DROPEFFECT_COPY, effect, true), DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  ASSERT_TRUE(PumpUntil([&] { return GtkLog().find("leave") != std::string::npos; })) << GtkLog();
  EXPECT_NE(GtkLog().find("motion"), std::string::npos) << "the drag never reached GTK:\n" << GtkLog();
  // The condition is never true, so this simply goes on serving messages for 300 ms, giving a late
  // drop the chance to show in the log before its absence is checked.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(GtkLog().find("drop "), std::string::npos) << GtkLog();
}

}  // namespace
