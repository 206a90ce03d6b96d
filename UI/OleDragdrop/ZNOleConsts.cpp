/*
 * Starts OLE for the program and keeps a table that pairs clipboard format names with numbers. A
 * static object at namespace scope runs InitializeOleConsts before main, which fills the global
 * format and message variables. Each format passes through RegisterClipboardFormatName, so it also
 * lands in the mutex-guarded registry that ClipboardFormatRegistry copies out. The standard
 * lookups read only the constant table and take no lock.
 */
#include "UI/OleDragdrop/ZNOleConsts.h"

#include <mutex>

#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

// Zero until InitializeOleConsts runs. Static constructors in other source files may run earlier
// and would then read 0.
UINT CF_SCREENPICTUREEMF, CF_RTF, CF_RTFNOOBJS, CF_RETEXTOBJ, CF_CSV, CF_URL, CF_URLS, CF_NETSCAPEBOOKMARK,
    CF_FILENAME, CF_FILENAMEW, CF_PRINTERFRIENDLYNAME, CF_FILENAMEMAP, CF_OBJECTDESCRIPTOR, CF_EMBEDDEDOBJECT,
    CF_LINKSRCDESCRIPTOR, CF_LINKSOURCE, CF_SHELLSCRAP, CF_PREFERREDDROPEFFECT, CF_PERFORMEDDROPEFFECT,
    CF_PASTESUCCEEDED, CF_IDLIST, CF_SHELLOBJECTOFFSETS, CF_FILECONTENTS, CF_FILEGROUPDESCRIPTOR,
    CF_FILEGROUPDESCRIPTORW, CF_UNTRUSTEDDRAGDROP, CF_INSHELLDRAGLOOP, CF_VCLPICTURE, CF_VCLCOMPONENT, CF_VCLOBJECT,
    CF_ICON, CF_HTML;
UINT OLEUI_MSG_HELP, OLEUI_MSG_ENDDIALOG, OLEUI_MSG_BROWSE, OLEUI_MSG_CHANGEICON;

namespace {

struct TStandard {
  UINT Number;
  const WideChar* Name;
};

// Seeds the registry and serves both standard lookups, so a format added here reaches all three.
const TStandard kStandard[] = {
    {1, u"Text"},          {2, u"Bitmap"},       {3, u"MetafilePict"}, {4, u"Sylk"},
    {5, u"Dif"},           {6, u"Tiff"},         {7, u"OemText"},      {8, u"DIB"},
    {9, u"Palette"},       {10, u"PenData"},     {11, u"Riff"},        {12, u"Wave"},
    {13, u"UnicodeText"},  {14, u"EnhMetafile"}, {15, u"HDrop"},       {16, u"Locale"},
    {17, u"Max"},          {128, u"OwnerDisplay"}, {129, u"DSPText"},  {130, u"DSPBitmap"},
    {131, u"DSPMetafilePict"}, {142, u"DSPEnhMetafile"},
};

struct TRegistry {
  std::mutex Lock;
  std::vector<std::pair<WideString, UINT>> Entries;
  TRegistry() {
    for (auto& s : kStandard) Entries.emplace_back(s.Name, s.Number);
  }
};

// Created on first use, so a static constructor elsewhere can register a format before gUnit
// exists. It is never deleted and therefore stays valid for static destructors at exit.
TRegistry& R() {
  static auto* r = new TRegistry;
  return *r;
}

// OLE and the formats for the program; OLE goes at exit.
struct TOleConstsUnit {
  // An exception from InitializeOleConsts here would leave a static constructor and end the
  // program through std::terminate.
  TOleConstsUnit() { InitializeOleConsts(); }
  // Balances the one OleInitialize made by the constructor; OLE counts these calls per thread.
  ~TOleConstsUnit() { OleUninitialize(); }
} gUnit;

}  // namespace

UINT RegisterClipboardFormatName(const WideString& Name) {
  UINT n = RegisterClipboardFormatW(Name.c_str());
  // A failed registration returns 0 and leaves the registry unchanged.
  if (!n) return 0;
  auto& r = R();
  std::lock_guard<std::mutex> g(r.Lock);
  // Windows ignores letter case in format names, and so does this search: "csv" after "CSV" gets
  // the same number and adds no second entry.
  for (auto& [name, number] : r.Entries)
    if (WideSameText(name, Name)) return n;
  r.Entries.emplace_back(Name, n);
  return n;
}

WideString StandardFormatName(UINT Number) {
  for (auto& s : kStandard)
    if (s.Number == Number) return s.Name;
  return u"<unknown format>";
}

WideString ClipboardFormatName(UINT Number) {
  // Registered formats are numbered from $C000 to $FFFF. So 13 gives "UnicodeText" from the table,
  // while $C000 and above ask the system.
  if (Number < 0xC000) return StandardFormatName(Number);
  WideChar buf[256];
  int n = GetClipboardFormatNameW(Number, buf, 256);
  // A failed call returns 0 and yields an empty name, not "<unknown format>".
  return WideString(buf, static_cast<size_t>(n > 0 ? n : 0));
}

UINT StandardFormatNumber(const WideString& Name) {
  for (auto& s : kStandard)
    if (WideSameText(Name, s.Name)) return s.Number;
  return 0;
}

std::vector<std::pair<WideString, UINT>> ClipboardFormatRegistry() {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.Lock);
  // The copy is made before the lock is released, so the caller can walk it while other threads
  // register formats.
  return r.Entries;
}

void InitializeOleConsts() {
  HRESULT hr = OleInitialize(nullptr);
  // S_FALSE means OLE was already initialized on this thread; it still counts as a call that needs
  // its own OleUninitialize. A failure throws before any variable below is set.
  if (hr != S_OK && hr != S_FALSE)
    throw EAssertionFailed(Format(u"OleInitialize failed ($%x) (UI\\OleDragdrop\\ZNOleConsts)",
                                  {static_cast<uint32_t>(hr)}));
  struct TNamed {
    UINT* Var;
    const WideChar* Name;
  };
  const TNamed formats[] = {
      {&CF_SCREENPICTUREEMF, u"Screen Picture EMF"},
      {&CF_RTF, u"Rich Text Format"},
      {&CF_RTFNOOBJS, u"Rich Text Format Without Objects"},
      {&CF_RETEXTOBJ, u"RichEdit Text and Objects"},
      {&CF_CSV, u"CSV"},
      {&CF_URL, u"UniformResourceLocator"},
      {&CF_URLS, u"UniformResourceLocators"},
      {&CF_NETSCAPEBOOKMARK, u"Netscape Bookmark"},
      {&CF_FILENAME, u"FileName"},
      {&CF_FILENAMEW, u"FileNameW"},
      {&CF_PRINTERFRIENDLYNAME, u"PrinterFriendlyName"},
      {&CF_FILENAMEMAP, u"FileNameMap"},
      {&CF_OBJECTDESCRIPTOR, u"Object Descriptor"},
      {&CF_EMBEDDEDOBJECT, u"Embedded Object"},
      {&CF_LINKSRCDESCRIPTOR, u"Link Source Descriptor"},
      {&CF_LINKSOURCE, u"Link Source"},
      {&CF_SHELLSCRAP, u"Shell scrap object"},
      {&CF_PREFERREDDROPEFFECT, u"Preferred DropEffect"},
      {&CF_PERFORMEDDROPEFFECT, u"Performed DropEffect"},
      {&CF_PASTESUCCEEDED, u"Paste Succeeded"},
      {&CF_IDLIST, u"Shell IDList Array"},
      {&CF_SHELLOBJECTOFFSETS, u"Shell Object Offsets"},
      {&CF_FILECONTENTS, u"FileContents"},
      {&CF_FILEGROUPDESCRIPTOR, u"FileGroupDescriptor"},
      {&CF_FILEGROUPDESCRIPTORW, u"FileGroupDescriptorW"},
      {&CF_UNTRUSTEDDRAGDROP, u"UntrustedDragDrop"},
      {&CF_INSHELLDRAGLOOP, u"InShellDragLoop"},
      {&CF_VCLPICTURE, u"VCL Picture"},
      {&CF_VCLCOMPONENT, u"VCL Component"},
      {&CF_VCLOBJECT, u"VCL Object"},
      {&CF_ICON, u"Icon"},
      {&CF_HTML, u"HTML Format"},
  };
  // A format that cannot be registered leaves 0 in its variable and the loop goes on. Running this
  // again yields the same numbers and no new entries.
  for (auto& f : formats) *f.Var = RegisterClipboardFormatName(f.Name);
  // Equal strings give equal message numbers throughout the session, so the spelling must match
  // the sender's.
  OLEUI_MSG_HELP = RegisterWindowMessageW(u"OLEUI_MSG_HELP");
  OLEUI_MSG_ENDDIALOG = RegisterWindowMessageW(u"OLEUI_MSG_ENDDIALOG");
  OLEUI_MSG_BROWSE = RegisterWindowMessageW(u"OLEUI_MSG_BROWSE");
  OLEUI_MSG_CHANGEICON = RegisterWindowMessageW(u"OLEUI_MSG_CHANGEICON");
}
