/*
 * Helpers the control classes share: moving text to and from the clipboard, bounded text copies,
 * the wheel setting, character classes and text measuring. Each clipboard function that opens the
 * clipboard also closes it on every path after that, so a caller has nothing to release. TMeasurer
 * holds one memory DC for its lifetime, and the font SetFont selects there decides what the later
 * widths and metrics are.
 */
#include "platform/win/controls/ControlsInternal.h"

#include <algorithm>

namespace fotctl {

void Beep() { MessageBeep(MB_OK); }

bool ClipboardHasText() { return IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE; }

bool ClipboardText(HWND Owner, WideString& Text) {
  if (!OpenClipboard(Owner)) return false;
  bool ok = false;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const WideChar*>(GlobalLock(h))) {
      size_t n = GlobalSize(h) / sizeof(WideChar);
      // The search ends at the block's size, so a block without a terminating null is not read
      // past its end.
      Text.assign(p, std::find(p, p + n, u'\0'));
      GlobalUnlock(h);
      ok = true;
    }
  }
  CloseClipboard();
  return ok;
}

bool SetClipboardText(HWND Owner, const WideString& Text) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (Text.size() + 1) * sizeof(WideChar));
  if (!h) return false;
  auto* p = static_cast<WideChar*>(GlobalLock(h));
  if (!p) {
    GlobalFree(h);
    return false;
  }
  std::copy(Text.begin(), Text.end(), p);
  p[Text.size()] = 0;
  GlobalUnlock(h);
  if (!OpenClipboard(Owner)) {
    GlobalFree(h);
    return false;
  }
  EmptyClipboard();
  bool ok = SetClipboardData(CF_UNICODETEXT, h) != nullptr;
  // Once SetClipboardData succeeds the system owns the block; only after a failure is it still
  // ours to free.
  if (!ok) GlobalFree(h);
  CloseClipboard();
  return ok;
}

LRESULT GiveWindowText(const WideString& Text, WPARAM Room, LPARAM Buffer) {
  auto* buf = reinterpret_cast<WideChar*>(Buffer);
  if (!buf || Room == 0) return 0;
  // One unit is kept for the null: with Room 4, "hello" gives 3 units and the answer 3.
  size_t n = std::min(Text.size(), static_cast<size_t>(Room) - 1);
  std::copy_n(Text.data(), n, buf);
  buf[n] = 0;
  return static_cast<LRESULT>(n);
}

int WheelScrollLines() {
  UINT n = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &n, 0);
  return static_cast<int>(n);
}

TCharClass ClassOf(WideChar C) {
  if (C == u' ' || C == u'\t' || C == u'\r' || C == u'\n' || C == 0x3000 || C == 0xA0) return ccBlank;
  if ((C >= 0x2E80 && C <= 0x2FFF) || (C >= 0x3040 && C <= 0x9FFF) || (C >= 0xAC00 && C <= 0xD7AF) ||
      (C >= 0xF900 && C <= 0xFAFF))
    return ccIdeograph;
  // C >= 0xC0 lets in letters beyond ASCII, so punctuation up there is sorted out next: 0xFF01 is
  // ccPunct, 0xFF21 ccWord.
  if ((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C == u'_' || C >= 0xC0)
    return (C >= 0x3000 && C <= 0x303F) || (C >= 0xFF00 && C <= 0xFF0F) || (C >= 0xFF1A && C <= 0xFF20) ||
                   (C >= 0x2000 && C <= 0x206F)
               ? ccPunct
               : ccWord;
  return ccPunct;
}

TMeasurer::TMeasurer() : FDC(CreateCompatibleDC(nullptr)) {}

TMeasurer::~TMeasurer() {
  if (FDC) DeleteDC(FDC);
}

void TMeasurer::SetFont(HFONT Font) { SelectObject(FDC, ControlFont(Font)); }

std::vector<int> TMeasurer::Advances(const WideChar* Text, int Length) {
  std::vector<int> dx(static_cast<size_t>(std::max(Length, 0)), 0);
  if (Length > 0) GetTextExtentExPointW(FDC, Text, Length, -1, nullptr, dx.data(), nullptr);
  return dx;
}

int TMeasurer::Width(const WideChar* Text, int Length) {
  if (Length <= 0) return 0;
  SIZE s;
  GetTextExtentPoint32W(FDC, Text, Length, &s);
  return s.cx;
}

TEXTMETRICW TMeasurer::Metrics() {
  TEXTMETRICW tm;
  GetTextMetricsW(FDC, &tm);
  return tm;
}

}  // namespace fotctl
