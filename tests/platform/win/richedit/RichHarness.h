// A rich edit under the test host: made from the 1.0 class or from the 2.0
// classes of RICHED20.so, with helpers for its text and its notices.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win/Library.h"
#include "platform/win/richedit/RichEdit.h"
#include "platform/win/richedit/RichEditEngine.h"
#include "tests/platform/win/controls/StdHarness.h"

namespace retest {

using namespace ctltest;

// Drives a rich edit through window messages, so the static helpers keep no state beyond the
// control itself. SetUp must run first, because it loads the library for the newer classes and
// tells Host how large each notice is; Make then creates the child and empties the logs. Append
// and Links work by moving the selection and do not put it back, so call GetSel before them if the
// old range matters.
class TRichTest : public TStdTest {
protected:
  void SetUp() override {
    TStdTest::SetUp();
    if (LoadsRichEdit20()) {
      static HMODULE lib = LoadLibraryW(u"RICHED20.dll");
      ASSERT_NE(lib, nullptr);
    }
    Host.RecordSize = [](UINT Code, HWND) -> size_t {
      switch (Code) {
        case EN_LINK: return sizeof(ENLINK);
        case EN_SELCHANGE: return sizeof(SELCHANGE);
        case EN_REQUESTRESIZE: return sizeof(REQRESIZE);
        case EN_PROTECTED: return sizeof(ENPROTECTED);
        default: return sizeof(NMHDR);
      }
    };
  }
  virtual bool LoadsRichEdit20() const { return true; }
  HWND Make(DWORD Style = ES_MULTILINE, int W = 300, int H = 200, const WideChar* Class = RICHEDIT_CLASSW,
            DWORD Ex = 0) {
    HWND e = Child(Class, Style, 10, 10, W, H, u"", 100, Ex);
    // Creating the child already causes messages, so the logs are emptied after it and hold just
    // what the test does next.
    ClearLogs();
    Host.Notes.clear();
    return e;
  }
  static WideString Text(HWND E, DWORD Flags = GT_DEFAULT) {
    // The length must count line ends as the text call will write them: a, line end, b is 3
    // characters plain but 4 with GT_USECRLF, and the shorter count would cut the text.
    GETTEXTLENGTHEX gl{Flags & GT_USECRLF ? GTL_USECRLF : GTL_DEFAULT, CP_UNICODE};
    LRESULT n = SendMessageW(E, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gl), 0);
    WideString out(static_cast<size_t>(n) + 1, u'\0');
    // The size is in bytes and includes the terminator: 5 characters need 12.
    GETTEXTEX g{static_cast<DWORD>((n + 1) * 2), Flags, CP_UNICODE, nullptr, nullptr};
    LRESULT got = SendMessageW(E, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&g), reinterpret_cast<LPARAM>(out.data()));
    out.resize(static_cast<size_t>(got));
    return out;
  }
  static void SetText(HWND E, const WideString& T) {
    SendMessageW(E, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(T.c_str()));
  }
  static void Sel(HWND E, int A, int B) {
    CHARRANGE r{A, B};
    SendMessageW(E, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
  }
  static CHARRANGE GetSel(HWND E) {
    // -5 is no position, so it shows up if the control leaves the range unwritten.
    CHARRANGE r{-5, -5};
    SendMessageW(E, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
    return r;
  }
  static void Replace(HWND E, const WideString& T, bool Undo = true) {
    SendMessageW(E, EM_REPLACESEL, Undo, reinterpret_cast<LPARAM>(T.c_str()));
  }
  static void Append(HWND E, const WideString& T) {
    Sel(E, -1, -1);
    LRESULT n = SendMessageW(E, WM_GETTEXTLENGTH, 0, 0);
    Sel(E, static_cast<int>(n), static_cast<int>(n));
    Replace(E, T);
  }
  // The client area as WM_PRINTCLIENT draws it into a top-down 32-bit DIB
  // whose pixels were Fill before: 0xAARRGGBB, rows of the client's width.
  static std::vector<uint32_t> Printed(HWND E, uint32_t Fill = 0) {
    RECT c{};
    GetClientRect(E, &c);
    const int w = c.right, h = c.bottom;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height puts row 0 at the top, so pixel (5, 2) of a 300-wide client is at 2 * 300
    // + 5 = 605.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<uint32_t> out;
    if (bmp && bits) {
      auto* px = static_cast<uint32_t*>(bits);
      std::fill(px, px + static_cast<size_t>(w) * h, Fill);
      HGDIOBJ old = SelectObject(mem, bmp);
      SendMessageW(E, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_ERASEBKGND);
      // GDI may still hold batched drawing; it has to finish before the bits are read directly.
      GdiFlush();
      out.assign(px, px + static_cast<size_t>(w) * h);
      SelectObject(mem, old);
    }
    if (bmp) DeleteObject(bmp);
    DeleteDC(mem);
    return out;
  }
  static CHARFORMAT2W Format(HWND E, WPARAM Which = SCF_SELECTION) {
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof cf;
    SendMessageW(E, EM_GETCHARFORMAT, Which, reinterpret_cast<LPARAM>(&cf));
    return cf;
  }
  static void SetFormat(HWND E, CHARFORMAT2W Cf, WPARAM Which = SCF_SELECTION) {
    Cf.cbSize = sizeof Cf;
    SendMessageW(E, EM_SETCHARFORMAT, Which, reinterpret_cast<LPARAM>(&Cf));
  }
  static CHARFORMAT2W Face(const WideChar* Name, int Twips, COLORREF Color, DWORD Effects = 0) {
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof cf;
    // The mask names bold, italic and underline too, so Effects 0 turns them off rather than
    // leaving them as they were.
    cf.dwMask = CFM_FACE | CFM_SIZE | CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE;
    // Copies no terminator: the zeroed struct supplies it, so a name may have at most 31
    // characters.
    std::memcpy(cf.szFaceName, Name, std::char_traits<char16_t>::length(Name) * 2);
    cf.yHeight = Twips;
    cf.crTextColor = Color;
    cf.dwEffects = Effects;
    return cf;
  }
  // The link ranges in the text, as CFE_LINK marks them.
  static std::vector<std::pair<int, int>> Links(HWND E) {
    std::vector<std::pair<int, int>> out;
    int n = static_cast<int>(SendMessageW(E, WM_GETTEXTLENGTH, 0, 0));
    int start = -1;
    // Runs one step past the last character so that a link at the very end is closed: with 5
    // characters and a link from 2, i = 5 gives (2, 5). Links that touch come out as one range.
    for (int i = 0; i <= n; ++i) {
      bool link = false;
      if (i < n) {
        Sel(E, i, i + 1);
        link = (Format(E).dwEffects & CFE_LINK) != 0;
      }
      if (link && start < 0) start = i;
      if (!link && start >= 0) {
        out.emplace_back(start, i);
        start = -1;
      }
    }
    return out;
  }
};

}  // namespace retest
