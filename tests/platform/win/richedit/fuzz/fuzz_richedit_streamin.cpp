// EM_STREAMIN into a rich edit on the headless screen: the first byte picks
// the format and whether the selection is replaced, the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/win/richedit/RichEdit.h"

namespace {

// Streams the input into one window that is kept between runs, so text left by one input can meet
// the next. TSource holds the read position, and its address travels as the stream's cookie to
// Read, which moves it on. A window that can't be made or a negative text length stops the run.
struct TSource {
  const uint8_t* Data;
  size_t Size, At;
};

DWORD Read(DWORD_PTR Cookie, BYTE* Buf, LONG Count, LONG* Done) {
  auto* s = reinterpret_cast<TSource*>(Cookie);
  // At most 13 bytes a call, so tokens get split across reads: 30 bytes arrive as 13, 13, 4, then
  // 0, which ends the stream.
  size_t n = std::min(static_cast<size_t>(Count), std::min<size_t>(s->Size - s->At, 13));
  std::memcpy(Buf, s->Data + s->At, n);
  s->At += n;
  *Done = static_cast<LONG>(n);
  return 0;
}

HWND Edit() {
  static HWND e = CreateWindowExW(0, RICHEDIT_CLASS10A, u"", WS_POPUP | ES_MULTILINE, 0, 0, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  static const WPARAM kFormats[] = {SF_TEXT, SF_RTF, SF_RTFNOOBJS, SF_TEXT | SF_UNICODE, SF_TEXTIZED,
                                    SF_TEXT | SF_USECODEPAGE | (65001u << 16)};
  // A first byte of 0x83 is 131, and 131 % 6 = 5 picks the last format; its top bit then adds
  // SFF_SELECTION.
  WPARAM flags = kFormats[Data[0] % 6];
  if (Data[0] & 0x80) flags |= SFF_SELECTION;
  HWND e = Edit();
  if (!e) __builtin_trap();
  SendMessageW(e, EM_EXLIMITTEXT, 0, 1 << 16);
  TSource src{Data + 1, Size - 1, 0};
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&src), 0, &Read};
  SendMessageW(e, EM_STREAMIN, flags, reinterpret_cast<LPARAM>(&es));
  LRESULT len = SendMessageW(e, WM_GETTEXTLENGTH, 0, 0);
  if (len < 0) __builtin_trap();
  SendMessageW(e, EM_GETLINECOUNT, 0, 0);
  if (Data[0] & 0x40) SendMessageW(e, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
  return 0;
}
