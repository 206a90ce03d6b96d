/*
 * Reads and writes INI settings through the Windows profile calls, in a wide and an 8-bit form.
 * The free functions take file and section with each call; where the platform has no Unicode
 * calls, the wide ones narrow their arguments and use the 8-bit calls. Integers and booleans are
 * stored as text on top of the string functions. Reads fall back on the caller's default, while
 * failed writes and section erasures raise an Exception. TConfig keeps a file name and a section
 * and forwards to these functions, so it holds no cached values.
 */
#include "Pub/IniFunc.h"

#include <vector>

#include "Pub/WideFileUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Profile.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

TConfig AppConfig;

namespace {

// Counted in characters with the terminating NUL, so a value can be at most 2047 long.
constexpr DWORD kValueBuffer = 2048;
constexpr DWORD kSectionBuffer = 8192;

[[noreturn]] void RaiseWriteError(const WideString& File) {
  throw Exception(Format(u"Unable to write to %s", {File}));
}

// Splits a NUL-separated name list of the given length.
template <class S>
void AddNames(const typename S::value_type* Buffer, DWORD Length, TStrings* Strings,
              AnsiString (*ToAnsi)(const S&)) {
  // Length bounds the walk, and an empty name ends it early. For "a", NUL, "bc", NUL with Length
  // 5, the first round adds "a" and moves p to 2, the second adds "bc" and moves p to 5, the end.
  const auto* p = Buffer;
  const auto* end = Buffer + Length;
  while (p < end && *p) {
    const auto* b = p;
    while (p < end && *p) ++p;
    Strings->Add(ToAnsi(S(b, p - b)));
    ++p;
  }
}

AnsiString WideNameToAnsi(const WideString& S) { return WideToAnsi(S); }
AnsiString AnsiNameToAnsi(const AnsiString& S) { return S; }

// The 8-bit reads and writes of TConfig.  Texts go through the code page as in
// the 8-bit calls, but the file keeps its UTF-16 name: a folder name the code
// page cannot hold must not send the settings to another file.
AnsiString ReadAnsiIn(const WideString& File, const AnsiString& Section, const AnsiString& Key,
                      const AnsiString& Default) {
  AnsiString v = WideToAnsi(IniReadString(File, AnsiToWide(Section), AnsiToWide(Key), AnsiToWide(Default)));
  // In a double-byte code page one wide character can become two bytes, so 2047 characters may
  // give up to 4094 bytes. The cut brings the result back to the limit of an 8-bit read.
  if (v.size() > kValueBuffer - 1) v.resize(kValueBuffer - 1);
  return v;
}

void WriteAnsiIn(const WideString& File, const AnsiString& Section, const AnsiString& Key,
                 const AnsiString& Value) {
  IniWriteString(File, AnsiToWide(Section), AnsiToWide(Key), AnsiToWide(Value));
}

}  // namespace

WideString IniReadString(const WideString& File, const WideString& Section, const WideString& Key,
                         const WideString& Default) {
  if (!IsUnicodePlatform)
    return AnsiToWide(IniReadStringA(WideToAnsi(File), WideToAnsi(Section), WideToAnsi(Key), WideToAnsi(Default)));
  std::vector<WideChar> buf(kValueBuffer);
  // The returned length leaves out the terminator, so the string is built from exactly the
  // characters read and not from the whole buffer.
  DWORD n = GetPrivateProfileStringW(Section.c_str(), Key.c_str(), Default.c_str(), buf.data(), kValueBuffer,
                                     File.c_str());
  return WideString(buf.data(), n);
}

AnsiString IniReadStringA(const AnsiString& File, const AnsiString& Section, const AnsiString& Key,
                          const AnsiString& Default) {
  std::vector<char> buf(kValueBuffer);
  DWORD n = GetPrivateProfileStringA(Section.c_str(), Key.c_str(), Default.c_str(), buf.data(), kValueBuffer,
                                     File.c_str());
  return AnsiString(buf.data(), n);
}

// The text is read with an empty default, so a missing key and an empty value both end in Default,
// as does text that is not a number. C-style hex is rewritten to the Pascal form that TryStrToInt
// takes: "0x1F" becomes "$1F" and gives 31. The size test leaves a bare "0x" without digits as it
// is.
Integer IniReadInteger(const WideString& File, const WideString& Section, const WideString& Key, Integer Default) {
  AnsiString s = WideToAnsi(IniReadString(File, Section, Key, WideString()));
  if (s.size() >= 3 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
  int32_t v = 0;
  if (s.empty() || !TryStrToInt(std::string_view(s), v)) return Default;
  return v;
}

bool IniReadBool(const WideString& File, const WideString& Section, const WideString& Key, bool Default) {
  // A number other than 0 counts as true, so "2" is true as well. A word such as "yes" does not
  // parse and gives Default.
  return IniReadInteger(File, Section, Key, Default ? 1 : 0) != 0;
}

void IniWriteString(const WideString& File, const WideString& Section, const WideString& Key,
                    const WideString& Value) {
  if (!IsUnicodePlatform)
    return IniWriteStringA(WideToAnsi(File), WideToAnsi(Section), WideToAnsi(Key), WideToAnsi(Value));
  if (!WritePrivateProfileStringW(Section.c_str(), Key.c_str(), Value.c_str(), File.c_str())) RaiseWriteError(File);
}

void IniWriteStringA(const AnsiString& File, const AnsiString& Section, const AnsiString& Key,
                     const AnsiString& Value) {
  if (!WritePrivateProfileStringA(Section.c_str(), Key.c_str(), Value.c_str(), File.c_str()))
    RaiseWriteError(AnsiToWide(File));
}

void IniWriteInteger(const WideString& File, const WideString& Section, const WideString& Key, Integer Value) {
  IniWriteString(File, Section, Key, IntToStr(Value));
}

void IniWriteBool(const WideString& File, const WideString& Section, const WideString& Key, bool Value) {
  IniWriteString(File, Section, Key, Value ? u"1" : u"0");
}

void IniReadSection(const WideString& File, const WideString& Section, TStrings* Strings) {
  if (!IsUnicodePlatform) return IniReadSectionA(WideToAnsi(File), WideToAnsi(Section), Strings);
  Strings->BeginUpdate();
  Strings->Clear();
  std::vector<WideChar> buf(kSectionBuffer);
  // A null key asks for the names of the section's keys instead of a value; they arrive one after
  // another, each ended by a NUL, as AddNames expects.
  DWORD n = GetPrivateProfileStringW(Section.c_str(), nullptr, nullptr, buf.data(), kSectionBuffer, File.c_str());
  AddNames<WideString>(buf.data(), n, Strings, WideNameToAnsi);
  Strings->EndUpdate();
}

void IniReadSectionA(const AnsiString& File, const AnsiString& Section, TStrings* Strings) {
  Strings->BeginUpdate();
  Strings->Clear();
  // Twice the wide size, because a name may need two bytes for each character in a double-byte
  // code page.
  std::vector<char> buf(kSectionBuffer * 2);
  DWORD n = GetPrivateProfileStringA(Section.c_str(), nullptr, nullptr, buf.data(), kSectionBuffer * 2,
                                     File.c_str());
  AddNames<AnsiString>(buf.data(), n, Strings, AnsiNameToAnsi);
  Strings->EndUpdate();
}

void IniReadSectionValues(const WideString& File, const WideString& Section, TStrings* Strings, bool ValuesOnly) {
  TStringList keys;
  // The names go to a local list because IniReadSection clears its target; entries already in
  // Strings are not cleared here. Each value is then read by a call of its own, so the length
  // limit holds for each value and not for the section as a whole.
  IniReadSection(File, Section, &keys);
  Strings->BeginUpdate();
  try {
    for (int i = 0; i < keys.Count(); ++i) {
      AnsiString value = WideToAnsi(IniReadString(File, Section, AnsiToWide(keys[i]), WideString()));
      if (ValuesOnly) Strings->Add(value);
      else Strings->SetValue(keys[i], value);
    }
  } catch (...) {
    // BeginUpdate must be matched on the exception path too, or the list would stay in its
    // updating state.
    Strings->EndUpdate();
    throw;
  }
  Strings->EndUpdate();
}

void IniEraseSection(const WideString& File, const WideString& Section) {
  if (!IsUnicodePlatform) {
    if (!WritePrivateProfileStringA(WideToAnsi(Section).c_str(), nullptr, nullptr, WideToAnsi(File).c_str()))
      RaiseWriteError(File);
    return;
  }
  // A null key removes the whole section together with its keys.
  if (!WritePrivateProfileStringW(Section.c_str(), nullptr, nullptr, File.c_str())) RaiseWriteError(File);
}

// A null value removes the key. The result is not looked at, so unlike the writes this raises
// nothing when the file cannot be changed.
void IniDeleteKey(const WideString& File, const WideString& Section, const WideString& Key) {
  if (!IsUnicodePlatform) {
    WritePrivateProfileStringA(WideToAnsi(Section).c_str(), WideToAnsi(Key).c_str(), nullptr,
                               WideToAnsi(File).c_str());
    return;
  }
  WritePrivateProfileStringW(Section.c_str(), Key.c_str(), nullptr, File.c_str());
}

// With section, key and value all null, the call only flushes what Windows has cached for the
// file. Its result does not tell success from failure in this use, so it is ignored.
void IniFlush(const WideString& File) {
  if (!IsUnicodePlatform) WritePrivateProfileStringA(nullptr, nullptr, nullptr, WideToAnsi(File).c_str());
  else WritePrivateProfileStringW(nullptr, nullptr, nullptr, File.c_str());
}

// ---- TConfig ---------------------------------------------------------------

TConfig& TConfig::Init(const WideString& AFileName, const WideString& ASection) {
  // Sets where later calls read and write, without touching the file; the returned reference lets
  // a call be chained.
  FileName = AFileName;
  Section = ASection;
  return *this;
}

bool TConfig::ReadBool(const WideString& Key, bool Default) const {
  return IniReadBool(FileName, Section, Key, Default);
}
void TConfig::WriteBool(const WideString& Key, bool Value) const { IniWriteBool(FileName, Section, Key, Value); }
Integer TConfig::ReadInteger(const WideString& Key, Integer Default) const {
  return IniReadInteger(FileName, Section, Key, Default);
}
void TConfig::WriteInteger(const WideString& Key, Integer Value) const {
  IniWriteInteger(FileName, Section, Key, Value);
}
WideString TConfig::ReadWideString(const WideString& Key, const WideString& Default) const {
  return IniReadString(FileName, Section, Key, Default);
}
void TConfig::WriteWideString(const WideString& Key, const WideString& Value) const {
  IniWriteString(FileName, Section, Key, Value);
}
// The 8-bit path: the value passes through the code page, but the file name stays wide.
AnsiString TConfig::ReadString(const AnsiString& Key, const AnsiString& Default) const {
  return ReadAnsiIn(FileName, WideToAnsi(Section), Key, Default);
}
void TConfig::WriteString(const AnsiString& Key, const AnsiString& Value) const {
  WriteAnsiIn(FileName, WideToAnsi(Section), Key, Value);
}
WideString TConfig::ReadText(const WideString& Key, const WideString& Default) const {
  return ReadWideString(Key, Default);
}
// The text is narrowed to the code page before it is written, so characters the code page lacks
// are not kept. WriteWideString hands the text on without this step.
void TConfig::WriteText(const WideString& Key, const WideString& Value) const {
  WriteString(WideToAnsi(Key), WideToAnsi(Value));
}

void TConfig::ReadSection(TStrings* Strings) const { IniReadSection(FileName, Section, Strings); }
void TConfig::ReadSectionValues(TStrings* Strings, bool ValuesOnly) const {
  IniReadSectionValues(FileName, Section, Strings, ValuesOnly);
}
void TConfig::EraseSection() const { IniEraseSection(FileName, Section); }
// Acts on the named section of the same file; the object's own Section stays as it is.
void TConfig::EraseSectionNamed(const WideString& ASection) const { IniEraseSection(FileName, ASection); }
void TConfig::DeleteKeyIn(const WideString& ASection, const WideString& Key) const {
  IniDeleteKey(FileName, ASection, Key);
}
void TConfig::Flush() const { IniFlush(FileName); }

bool TConfig::ReadBoolIn(const WideString& ASection, const WideString& Key, bool Default) const {
  return IniReadBool(FileName, ASection, Key, Default);
}
void TConfig::WriteBoolIn(const WideString& ASection, const WideString& Key, bool Value) const {
  IniWriteBool(FileName, ASection, Key, Value);
}
Integer TConfig::ReadIntegerIn(const WideString& ASection, const WideString& Key, Integer Default) const {
  return IniReadInteger(FileName, ASection, Key, Default);
}
void TConfig::WriteIntegerIn(const WideString& ASection, const WideString& Key, Integer Value) const {
  IniWriteInteger(FileName, ASection, Key, Value);
}
AnsiString TConfig::ReadStringIn(const AnsiString& ASection, const AnsiString& Key, const AnsiString& Default) const {
  return ReadAnsiIn(FileName, ASection, Key, Default);
}
void TConfig::WriteStringIn(const AnsiString& ASection, const AnsiString& Key, const AnsiString& Value) const {
  WriteAnsiIn(FileName, ASection, Key, Value);
}
// Section, key, default and value all pass through the code page here, whereas ReadText takes the
// wide path. It is the counterpart of WriteTextIn, which narrows in the same way.
WideString TConfig::ReadTextIn(const WideString& ASection, const WideString& Key, const WideString& Default) const {
  return AnsiToWide(ReadStringIn(WideToAnsi(ASection), WideToAnsi(Key), WideToAnsi(Default)));
}
void TConfig::WriteTextIn(const WideString& ASection, const WideString& Key, const WideString& Value) const {
  WriteStringIn(WideToAnsi(ASection), WideToAnsi(Key), WideToAnsi(Value));
}
