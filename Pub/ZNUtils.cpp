/*
 * Gathers free helpers that the rest of the program calls one at a time; the state they share is
 * the global Application, Screen and AppConfig objects. The digest functions come down to
 * TPieceDigest: files go through OpenForDigest and DigestHandle, streams are read in blocks by
 * StreamMD5 itself. Thin public functions sit on a common worker, as URLEncode does on
 * URLEncodeKeeping and the two URL splitters on one template. Helpers that change something for a
 * while, such as the cursor, a form's place or a thread's input, put it back before they return.
 */
#include "Pub/ZNUtils.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Pub/IniFunc.h"
#include "Pub/MD5.h"
#include "Pub/WideFileFunc.h"
#include "Pub/WideFileUtils.h"
#include "Pub/ZNSockets.h"
#include "platform/com/Ole.h"
#include "platform/rtl/Handles.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/WinFiles.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/Graphics.h"
#include "platform/win/Process.h"
#include "platform/win/shell/ShellApi.h"

namespace {

// Large reads: a digest of a whole file costs the system calls of its reads.
constexpr int32_t BlockSize = 65536;

// Takes both letter cases, and -1 marks a character that is no hexadecimal digit. URLDecode and
// ScrambleKey test for a negative result before they combine two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The digest of bytes that come in pieces: OpenSSL's MD5 (written for the
// processor, a fifth faster than the portable one) for the whole files and
// streams the uploads key their pictures by.
class TPieceDigest {
public:
  // When OpenSSL gives no context or refuses MD5, FCtx becomes null and the portable MD5 in FOwn
  // takes over. Update and Hex choose their path by that null, so a half-initialised context must
  // not stay in FCtx.
  TPieceDigest() : FCtx(EVP_MD_CTX_new()) {
    if (!FCtx || EVP_DigestInit_ex(FCtx, EVP_md5(), nullptr) != 1) {
      EVP_MD_CTX_free(FCtx);
      FCtx = nullptr;
      MD5Init(FOwn);
    }
  }
  // EVP_MD_CTX_free accepts null, so the fallback path needs no test here.
  ~TPieceDigest() { EVP_MD_CTX_free(FCtx); }
  // FCtx is an owned raw pointer; a copy would free the same context twice.
  TPieceDigest(const TPieceDigest&) = delete;
  TPieceDigest& operator=(const TPieceDigest&) = delete;
  void Update(const void* Data, size_t Size) {
    if (FCtx) EVP_DigestUpdate(FCtx, Data, Size);
    else MD5Update(FOwn, Data, Size);
  }
  // Finishing closes the running digest, so call this once, after the last Update.
  AnsiString Hex() {
    TMD5Digest d{};
    unsigned int n = 0;
    if (FCtx) EVP_DigestFinal_ex(FCtx, d.data(), &n);
    else MD5Final(FOwn, d);
    return MD5HexOfDigest(d);
  }

private:
  EVP_MD_CTX* FCtx;
  // In use just when FCtx is null.
  TMD5Context FOwn{};
};

// Reads at most Limit bytes (all of them when Limit < 0) into the digest.
AnsiString DigestHandle(HANDLE Handle, int64_t Limit) {
  TPieceDigest md5;
  std::vector<uint8_t> buf(BlockSize);
  // A negative Limit is never counted down, so the loop then ends at the end of the file. A
  // positive one shrinks by what was read: 70000 gives a read of 65536 and one of 4464, then Limit
  // is 0. A Limit of 0 reads nothing and yields the digest of no bytes.
  while (Limit != 0) {
    DWORD want = BlockSize;
    if (Limit > 0 && Limit < BlockSize) want = static_cast<DWORD>(Limit);
    DWORD got = 0;
    if (!ReadFile(Handle, buf.data(), want, &got, nullptr) || got == 0) break;
    md5.Update(buf.data(), got);
    // Subtracts the bytes really read, not those asked for, so a short read does not end the range
    // early.
    if (Limit > 0) Limit -= got;
  }
  return md5.Hex();
}

// The caller closes the returned handle. Size is written on success alone; when the size cannot be
// read, the handle is closed here and the result is the same INVALID_HANDLE_VALUE as for a failed
// open.
HANDLE OpenForDigest(const WideString& FileName, int64_t& Size) {
  HANDLE h = CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(h, &s)) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  Size = s.QuadPart;
  return h;
}

}  // namespace

AnsiString URLEncode(const AnsiString& Text) { return URLEncodeKeeping(Text, "", true); }

AnsiString URLEncodeKeeping(const AnsiString& Text, const char* AlsoPlain, bool BlankAsPlus) {
  static const char hex[] = "0123456789ABCDEF";
  AnsiString r;
  // In the worst case a byte becomes three characters, so the text does not have to grow while it
  // is built.
  r.reserve(Text.size() * 3);
  // The bytes are taken as unsigned: with a signed char, c >> 4 would be negative from 0x80 on and
  // index before the digit table. Byte 0xE4 becomes "%E4".
  for (unsigned char c : Text) {
    // strchr also finds the terminating zero of AlsoPlain, so without the test for 0 a zero byte
    // would pass as plain instead of becoming "%00".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c != 0 && std::strchr(AlsoPlain, c))) {
      r += static_cast<char>(c);
    } else if (c == ' ' && BlankAsPlus) {
      r += '+';
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

AnsiString URLDecode(const AnsiString& Text) {
  AnsiString r;
  r.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (c == '+') {
      r += ' ';
    } else if (c == '%') {
      // A position past the end counts as a bad digit, so "%4" at the end of the text fails in the
      // same way as "%4G".
      int hi = i + 1 < Text.size() ? HexValue(Text[i + 1]) : -1;
      int lo = i + 2 < Text.size() ? HexValue(Text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        // The message shows the escape with "$" for "%": "%G1" is reported as '$G1'. substr cuts
        // itself short at the end of the text.
        AnsiString bad = Text.substr(i, 3);
        throw EConvertError(u"'" + AnsiToWide("$" + bad.substr(1)) + u"' is not a valid integer value");
      }
      r += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      r += c;
    }
  }
  return r;
}

AnsiString FileHandleMD5(HANDLE Handle) { return DigestHandle(Handle, -1); }

// Moves the handle's file position, and the caller still owns the handle. Both ends come from the
// same formula, so neighbouring slices meet without a gap or an overlap: with Size 1000 and Parts
// 3, slice 1 to 2 covers bytes 333 up to 667 and slice 2 to 3 starts at 667.
AnsiString FileHandleSliceMD5(HANDLE Handle, int64_t Size, int32_t From, int32_t To, int32_t Parts) {
  if (Size <= 0) return DigestHandle(Handle, 0);
  // These bounds stand for the whole file and remain when the slice is not a proper part of it.
  int64_t start = 0, end = Size;
  if (Parts > 0 && To - From > 0 && To - From < Parts) {
    // nearbyint rounds halves to even under the default rounding mode
    start = static_cast<int64_t>(std::nearbyint(static_cast<double>(From) / Parts * static_cast<double>(Size)));
    end = static_cast<int64_t>(std::nearbyint(static_cast<double>(To) / Parts * static_cast<double>(Size)));
    // From and To are not checked one by one, so a range that reaches outside the file is cut to
    // it here.
    if (start < 0) start = 0;
    if (end > Size) end = Size;
  }
  LARGE_INTEGER to{};
  to.QuadPart = start;
  SetFilePointerEx(Handle, to, nullptr, FILE_BEGIN);
  // A slice that rounds to no bytes must pass 0, because a negative limit would make DigestHandle
  // read to the end of the file.
  return DigestHandle(Handle, end > start ? end - start : 0);
}

AnsiString FileMD5(const WideString& FileName, int64_t& Size) {
  int64_t size = 0;
  HANDLE h = OpenForDigest(FileName, size);
  if (h == INVALID_HANDLE_VALUE) return AnsiString();
  Size = size;
  // The handle was just opened, so its position is 0 and the digest covers the whole file.
  AnsiString r = FileHandleMD5(h);
  CloseHandle(h);
  return r;
}

AnsiString FileSliceMD5(const WideString& FileName, int64_t& Size, int32_t From, int32_t To, int32_t Parts) {
  int64_t size = 0;
  HANDLE h = OpenForDigest(FileName, size);
  if (h == INVALID_HANDLE_VALUE) return AnsiString();
  Size = size;
  AnsiString r = FileHandleSliceMD5(h, size, From, To, Parts);
  CloseHandle(h);
  return r;
}

AnsiString StreamMD5(TStream* Stream, int64_t& Count) {
  int64_t pos = Stream->Position();
  // Taken before the reading moves the position; it is the size left according to the stream, not
  // a sum of the reads.
  Count = Stream->Size() - pos;
  TPieceDigest md5;
  std::vector<uint8_t> buf(BlockSize);
  for (;;) {
    int32_t got = Stream->Read(buf.data(), BlockSize);
    if (got <= 0) break;
    md5.Update(buf.data(), static_cast<size_t>(got));
  }
  Stream->SetPosition(pos);
  return md5.Hex();
}

// ---- message boxes ------------------------------------------------------------

int ShowMsgBox(HWND Owner, const AnsiString& Text, UINT Flags) {
  WideString text = AnsiToWide(Text);
  // Without an owner the application's box is preferred. The direct call below serves a given
  // owner, and also the case where no application object exists.
  if (!Owner && Application) return Application->MessageBox(text, MsgBoxCaption, Flags);
  return MessageBoxW(Owner, text.c_str(), MsgBoxCaption, Flags);
}

int ShowFormMsgBox(const AnsiString& Text, UINT Flags) {
  TCustomForm* form = Screen ? Screen->ActiveForm() : nullptr;
  // HandleAllocated is asked first because a form without a window can own no box.
  if (!form || form->FormStyle() == fsMDIChild || !form->HandleAllocated()) {
    if (!Application) return 0;
    return Application->MessageBox(AnsiToWide(Text), MsgBoxCaption, Flags);
  }
  HWND formWnd = form->Handle();
  HWND active = GetActiveWindow();
  // The box shows over its owner: on another monitor than the window the
  // user works in, the form comes over for the time of the box.
  bool moved = false;
  RECT was{};
  if (active && active != formWnd) {
    HMONITOR formMon = MonitorFromWindow(formWnd, MONITOR_DEFAULTTONEAREST);
    HMONITOR activeMon = MonitorFromWindow(active, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi;
    if (formMon != activeMon && GetMonitorInfoW(activeMon, &mi) && GetWindowRect(formWnd, &was)) {
      // The form's upper left corner goes to the middle of the other monitor: one spanning 1920 to
      // 3840 and 0 to 1080 gives 2880, 540. Size, stacking order and activation stay as they are.
      int cx = (mi.rcMonitor.left + mi.rcMonitor.right) / 2, cy = (mi.rcMonitor.top + mi.rcMonitor.bottom) / 2;
      moved = SetWindowPos(formWnd, nullptr, cx, cy, 0, 0,
                           SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER) != FALSE;
    }
  }
  // Back where it was, and the user's window active again, also when the
  // box fails.
  auto restore = [&] {
    // The box runs a message loop, during which either window can be destroyed, so both are tested
    // before use. The old rectangle holds values only when the move took place.
    if (moved && IsWindow(formWnd))
      SetWindowPos(formWnd, nullptr, was.left, was.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER);
    if (active && IsWindow(active)) SetActiveWindow(active);
  };
  WideString text = AnsiToWide(Text);
  int result = 0;
  try {
    result = MessageBoxW(formWnd, text.c_str(), MsgBoxCaption, Flags);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return result;
}

// ---- addresses ---------------------------------------------------------------------

namespace {

// The browser object of the automation route; nobody registers it here, so
// the shell route opens the page.
const CLSID CLSID_BrowserApplication = {0x0002DF01, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_BrowserWindow = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};

// One body for byte and wide texts. "h/a/b.gif" gives Host "h" and FileName "b.gif"; without a
// slash the whole text is the host and FileName is empty. Host must not be the same string as URL,
// because URL is searched again after Host is written.
template <class Ch>
void SplitHostFile(const std::basic_string<Ch>& URL, std::basic_string<Ch>& Host, std::basic_string<Ch>& FileName) {
  auto startsWith = [&](const char* Prefix) {
    size_t n = std::strlen(Prefix);
    if (URL.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      Ch c = URL[i];
      // Lowers ASCII letters alone, so the prefixes given must be in lower case.
      if (c >= 'A' && c <= 'Z') c = static_cast<Ch>(c - 'A' + 'a');
      if (c != static_cast<Ch>(Prefix[i])) return false;
    }
    return true;
  };
  size_t start = startsWith("http://") ? 7 : startsWith("https://") ? 8 : 0;
  // The search starts behind the scheme; otherwise its own slashes would end the host at once.
  size_t slash = URL.find(static_cast<Ch>('/'), start);
  Host = URL.substr(start, slash == std::basic_string<Ch>::npos ? std::basic_string<Ch>::npos : slash - start);
  size_t last = URL.rfind(static_cast<Ch>('/'));
  FileName = last == std::basic_string<Ch>::npos ? std::basic_string<Ch>() : URL.substr(last + 1);
}

}  // namespace

bool OpenURL(const AnsiString& URL, bool, int, int, int) {
  if (URL.empty()) return false;
  // The cursor is put back at the end on success and failure alike; an exception from the opening
  // is turned into false before that.
  TCursor saved = Screen ? Screen->Cursor() : crDefault;
  if (Screen) Screen->SetCursor(crHourGlass);
  // The automation route needs a registered browser object; the desktop
  // has none (the class is not registered), so the shell opens the page.
  // An object that did answer could not be driven without its window
  // interface, which this desktop does not have either.
  void* browser = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_BrowserApplication, nullptr, CLSCTX_LOCAL_SERVER, IID_BrowserWindow,
                                 &browser)) &&
      browser)
    static_cast<IUnknown*>(browser)->Release();
  // Web addresses only, one argument to the desktop's opener.
  bool opened = false;
  try {
    WideString link = AnsiToWide(URL);
    // ShellExecuteW reports success by a value above 32; smaller ones are error codes.
    opened = reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
  } catch (...) {
    opened = false;
  }
  if (Screen) Screen->SetCursor(saved);
  return opened;
}

AnsiString ServiceSiteURL(const AnsiString& SubSite) {
  AnsiString domain = Trim(AppConfig.ReadStringIn("Server", "SiteDomain", "snapora.com"));
  // The default in the call above serves a missing entry; this one serves an entry that is there
  // but blank.
  if (domain.empty()) domain = "snapora.com";
  return "http://" + SubSite + "." + domain + "/";
}

void SplitURLHostFile(const AnsiString& URL, AnsiString& Host, AnsiString& FileName) {
  SplitHostFile(URL, Host, FileName);
}

void SplitURLHostFileW(const WideString& URL, WideString& Host, WideString& FileName) {
  SplitHostFile(URL, Host, FileName);
}

// ---- accounts -------------------------------------------------------------------------

WideString ExtractAccountName(const WideString& Text) {
  size_t at = Text.find(u'@');
  return at == WideString::npos ? Text : Text.substr(0, at);
}

bool IsNumericAccount(const WideString& Text) {
  WideString name = ExtractAccountName(Text);
  int32_t v = 0;
  // "123@x" counts as numeric, while "@x" has an empty name and does not. Zero is refused, as is a
  // number too large for 32 bits.
  return !name.empty() && TryStrToInt(name, v) && v != 0;
}

bool IsAccountNumber(const AnsiString& Text) {
  int64_t v = 0;
  // Unlike IsNumericAccount this takes the text as a whole, so anything with an "@" fails.
  return TryStrToInt64(Text, v) && v != 0;
}

// ---- windows ---------------------------------------------------------------------------

bool ForceForegroundWindow(HWND Window) {
  HWND fore = GetForegroundWindow();
  DWORD own = GetWindowThreadProcessId(Window, nullptr);
  // With no foreground window there is no thread to attach to; taking the own thread leads to the
  // plain call below.
  DWORD theirs = fore ? GetWindowThreadProcessId(fore, nullptr) : own;
  if (theirs == own) return SetForegroundWindow(Window) != FALSE;
  // Windows restricts which threads may change the foreground window. Sharing the input state of
  // the thread that holds it lets the calls below take effect.
  bool attached = AttachThreadInput(theirs, own, TRUE) != FALSE;
  bool r = SetForegroundWindow(Window) != FALSE;
  BringWindowToTop(Window);
  if (IsWindowVisible(Window) && IsWindowEnabled(Window)) SetActiveWindow(Window);
  // Must follow a successful attach: while attached, the two threads share one input state, and a
  // hang in one would hold up the other.
  if (attached) AttachThreadInput(theirs, own, FALSE);
  return r;
}

void FlashWindowHandle(HWND Window) {
  FLASHWINFO fi;
  fi.hwnd = Window;
  fi.dwFlags = FLASHW_CAPTION | FLASHW_TRAY;
  fi.uCount = 5;
  fi.dwTimeout = 200;
  FlashWindowEx(&fi);
}

void FlashInactiveForm(TCustomForm* Form) {
  if (!Form || !Form->HandleAllocated()) return;
  // An active form that is minimised still flashes, since the user cannot see it.
  if (Form->Active() && !IsIconic(Form->Handle())) return;
  FlashWindowHandle(Form->Handle());
}

void AnimateFormRect(TCustomForm* Form, const RECT& Rect, bool ToRect) {
  if (!Form || !Form->HandleAllocated()) return;
  RECT bounds;
  GetWindowRect(Form->Handle(), &bounds);
  if (ToRect)
    DrawAnimatedRects(Form->Handle(), IDANI_CAPTION, &bounds, &Rect);
  else
    DrawAnimatedRects(Form->Handle(), IDANI_CAPTION, &Rect, &bounds);
}

void SetWorkingSetMB(int32_t Megabytes) {
  if (Megabytes < -1) return;
  // 0 is passed on as 0, and -1 becomes the largest size_t, the value with which Windows trims the
  // working set.
  size_t size = Megabytes > 0 ? static_cast<size_t>(Megabytes) * 1000000u : Megabytes == 0 ? 0 : static_cast<size_t>(-1);
  SetProcessWorkingSetSize(GetCurrentProcess(), size, size);
}

// ---- programs and the command line ------------------------------------------------

bool ExecuteProcess(const WideString& Program, const WideString& Params, uint32_t WaitMs, int32_t WaitMode) {
  WideString quoted;
  for (WideChar c : Program) {
    // Doubles quotes inside the program name so that they do not end the quoted first argument.
    if (c == u'"') quoted += u'"';
    quoted += c;
  }
  WideString line = u"\"" + quoted + u"\" " + Params;
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant text.
  if (!CreateProcessW(Program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  bool r = true;
  // A wait that runs out gives false but leaves the program running.
  if (WaitMs != 0) {
    if (WaitMode == 0)
      r = WaitForSingleObject(pi.hProcess, WaitMs) == WAIT_OBJECT_0;
    else if (WaitMode == 1)
      r = WaitForInputIdle(pi.hProcess, WaitMs) == 0;
  }
  // Closing the handles does not end the program; it just gives up this process's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return r;
}

// With Chars "-/" and Switch "u", the list "-u", "-x", "name" gives "name": "-u" has no value and
// is remembered, "-x" is passed over as another switch, and "name" is the first plain parameter
// after it. "-u5" gives "5" at once. The switch is matched as a prefix, so "-user" gives "ser".
AnsiString FindSwitchValueIn(const std::vector<AnsiString>& Params, const AnsiString& Switch, const AnsiString& Chars,
                             bool IgnoreCase) {
  bool remembered = false;
  for (const AnsiString& p : Params) {
    bool switchChar = !p.empty() && (Chars.empty() || Chars.find(p[0]) != AnsiString::npos);
    if (switchChar) {
      AnsiString name = p.substr(1, Switch.size());
      bool match = IgnoreCase ? AnsiCompareText(name, Switch) == 0 : name == Switch;
      if (match) {
        AnsiString value = Trim(p.substr(1 + name.size()));
        if (!value.empty()) return value;
        remembered = true;
        continue;
      }
    }
    // With empty Chars no parameter can be told from a switch, so a value must then stand in the
    // same parameter as its switch.
    if (remembered && !p.empty() && (Chars.empty() ? false : Chars.find(p[0]) == AnsiString::npos)) return p;
  }
  return AnsiString();
}

AnsiString FindCmdLineSwitchValue(const AnsiString& Switch, const AnsiString& Chars, bool IgnoreCase) {
  std::vector<AnsiString> params;
  // Starts at 1, because parameter 0 is the program itself.
  for (int i = 1, n = WideParamCount(); i <= n; ++i) params.push_back(WideToAnsi(WideParamStr(i)));
  return FindSwitchValueIn(params, Switch, Chars, IgnoreCase);
}

// ---- texts ------------------------------------------------------------------------------

AnsiString FormatFileSize(int64_t Bytes) {
  if (Bytes == 0) return "0";
  if (Bytes < 1000) return std::to_string(Bytes) + "Byte";
  double v = static_cast<double>(Bytes);
  const char* unit;
  // The limits are decimal while the divisors are binary: 1000 bytes are 0.98 of 1024 and show as
  // "1KB", 1536 show as "1.5KB".
  if (Bytes < 1000000) {
    v /= 1024, unit = "KB";
  } else if (Bytes < 1000000000) {
    v /= 1024.0 * 1024, unit = "MB";
  } else {
    v /= 1024.0 * 1024 * 1024, unit = "GB";
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  AnsiString t = buf;
  // The point stops the stripping of zeros, so "10.0" becomes "10" and not "1".
  if (t.find('.') != AnsiString::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  return t + unit;
}

WideString GenderText(const AnsiString& Code) {
  if (CompareText(Code, "male") == 0) return u"男";
  if (CompareText(Code, "female") == 0) return u"女";
  return u"未知";
}

WideString Parenthesize(const WideString& Text) { return u"(" + Text + u")"; }

void DebugOut(const WideString& Text) {
  UTF8String t = WideToUtf8(Text);
  std::fprintf(stderr, "%s\n", t.c_str());
}

// The result has four bytes on each path, which ScrambleText relies on when it takes the index
// modulo 4.
std::vector<uint8_t> ScrambleKey() {
  static const uint8_t fallback[4] = {0x5A, 0x4E, 0x3C, 0x71};
  AnsiString hex = Trim(AppConfig.FileName.empty() ? AnsiString() : AppConfig.ReadStringIn("Server", "ScrambleKey", ""));
  std::vector<uint8_t> key(fallback, fallback + 4);
  if (hex.size() != 8) return key;
  for (size_t i = 0; i < 4; ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    // One bad digit drops the configured key altogether, so that a mix of configured and fallback
    // bytes is never used.
    if (hi < 0 || lo < 0) return std::vector<uint8_t>(fallback, fallback + 4);
    key[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return key;
}

// Three bytes of text become 4 characters in the first Base64 and, those being 4 bytes again, 6 in
// the second. The second pass is needed because the exclusive-or leaves bytes that are not
// printable.
AnsiString ScrambleText(const AnsiString& Text) {
  std::vector<uint8_t> key = ScrambleKey();
  AnsiString once = Base64Encode(Text);
  for (size_t k = 0; k < once.size(); ++k) once[k] = static_cast<char>(static_cast<uint8_t>(once[k]) ^ key[k % 4]);
  AnsiString twice = Base64Encode(once, true);
  for (char& c : twice)
    if (c == '+') c = '*';
  return twice;
}

// ---- icons ---------------------------------------------------------------------------------

UINT IconLoadFlags(int Size) {
  if (!IsXPOrLater && Size == 16) return LR_COPYFROMRESOURCE | LR_VGACOLOR;
  return LR_COPYFROMRESOURCE | LR_COLOR;
}

HICON LoadIconImage(const WideChar* Name, int Width, int Height, UINT Flags) {
  // The default flags follow from the width alone.
  if (!Flags) Flags = IconLoadFlags(Width);
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), Name, IMAGE_ICON, Width, Height, Flags));
}

TBitmap* IconToBitmap(TIcon* Icon) {
  ICONINFO ii{};
  // GetIconInfo makes new bitmaps that belong to the caller, so the ways out below must account
  // for both of them.
  if (!Icon || !Icon->Handle() || !GetIconInfo(Icon->Handle(), &ii)) return nullptr;
  // A monochrome icon has no colour bitmap; its mask copy is deleted and the caller gets nullptr.
  if (!ii.hbmColor) {
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    return nullptr;
  }
  // The caller owns the new bitmap object, which is given both handles.
  auto* b = new TBitmap;
  b->SetHandle(ii.hbmColor);
  // Scan lines with the alpha kept, for the pixel helpers; the mask is set
  // after the format, which would drop it.
  if (b->PixelFormat() != pf32bit) b->SetPixelFormat(pf32bit);
  b->SetMaskHandle(ii.hbmMask);
  return b;
}

void PaintIconToBitmap(TBitmap* Bitmap, TIcon* Icon) {
  if (!Bitmap || !Icon || !Icon->Handle() || Bitmap->Empty()) return;
  int bw = Bitmap->Width(), bh = Bitmap->Height();
  DrawIconEx(Bitmap->Canvas()->Handle(), 0, 0, Icon->Handle(), bw, bh, 0, nullptr, DI_NORMAL);
  ICONINFO ii{};
  // When this fails, the colours are already painted and the bitmap's mask stays as it was.
  if (!GetIconInfo(Icon->Handle(), &ii)) return;
  BITMAP m{};
  GetObjectW(ii.hbmMask, sizeof m, &m);
  // A monochrome icon keeps two masks stacked in one bitmap, so a 16 x 32 mask means an icon 16
  // high.
  int iw = m.bmWidth, ih = ii.hbmColor ? m.bmHeight : m.bmHeight / 2;
  HDC dst = CreateCompatibleDC(nullptr), src = CreateCompatibleDC(nullptr);
  HGDIOBJ od = SelectObject(dst, Bitmap->MaskHandle());
  HGDIOBJ os = SelectObject(src, ii.hbmMask);
  // A 0 in a mask marks an opaque pixel, so the and leaves a pixel opaque when it was so before or
  // is covered by the icon.
  StretchBlt(dst, 0, 0, bw, bh, src, 0, 0, iw, ih, SRCAND);
  // The bitmaps must leave the device contexts before these are deleted and before the mask copy
  // is freed.
  SelectObject(dst, od);
  SelectObject(src, os);
  DeleteDC(dst);
  DeleteDC(src);
  DeleteObject(ii.hbmMask);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
}
