/*
 * Reads the picture catalogue of one folder into memory and finds entries by number or by shortcut
 * text. Setting a new folder triggers the load, and an entry asks its list for that folder to
 * build its full path. One shared list is made on first use, so a folder set or a sort done by one
 * caller is seen by the others. Entry pointers handed out last only until the next load.
 */
#include "im/Emoticons.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Pub/WideFileFunc.h"
#include "Pub/XMLParserInterface.h"
#include "Pub/XMLTag.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

WideString TEmotItem::GetFilePath() const { return WideIncludeTrailingBackslash(List->Path()) + FileName; }

WideString TEmotItem::GetHintText() const { return Format(u"%s %s", {Hint, AnsiToWide(Shortcut)}); }

void TEmoticonsList::SetPath(const WideString& Folder) {
  if (Folder == FFolder) return;
  FFolder = Folder;
  Load();
}

// The old entries go before anything can fail, so a missing folder, an unreadable file or a wrong
// root element leaves the list empty.
void TEmoticonsList::Load() {
  FItems.clear();
  if (FFolder.empty() || !WideDirectoryExists(FFolder)) return;
  std::ifstream in(ToSysPath(WideIncludeTrailingBackslash(FFolder) + u"emoticons.xml"), std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  // The file is 8-bit text in the system code page.
  std::unique_ptr<TXMLTag> root = ParseXMLWide(AnsiToWide(ss.str()));
  if (!root || !WideSameText(root->Name(), u"emoticons")) return;
  for (TXMLTag* t : *root->ChildTags()) {
    if (!WideSameText(t->Name(), u"item")) continue;
    auto item = std::make_unique<TEmotItem>(this);
    item->Id = StrToIntDef(t->GetAttribute(u"id"), 0);
    item->Shortcut = WideToAnsi(t->GetAttribute(u"shortcut"));
    item->Hint = t->GetAttribute(u"hint");
    item->FileName = t->GetAttribute(u"filename");
    // GetFilePath reads the list's folder, so SetPath has to store it before calling Load.
    if (item->FileName.empty() || !WideFileExists(item->GetFilePath())) continue;
    FItems.push_back(std::move(item));
  }
}

TEmotItem* TEmoticonsList::FindByShortcut(const AnsiString& Text) const {
  auto low = [](const AnsiString& S) {
    AnsiString r = S;
    for (char& c : r)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
  };
  AnsiString t = low(Text);
  for (auto& i : FItems)
    if (low(i->Shortcut) == t) return i.get();
  return nullptr;
}

TEmotItem* TEmoticonsList::FindById(int32_t Id) const {
  for (auto& i : FItems)
    if (i->Id == Id) return i.get();
  return nullptr;
}

void TEmoticonsList::SortById() {
  // Stable, so entries sharing an id, such as the 0 given for a missing or non-numeric one, keep
  // their file order.
  std::stable_sort(FItems.begin(), FItems.end(), [](const auto& a, const auto& b) { return a->Id < b->Id; });
}

TEmoticonsList* EmoticonsList() {
  static std::unique_ptr<TEmoticonsList> list;
  if (!list) list = std::make_unique<TEmoticonsList>();
  return list.get();
}

TEmoticonsList* GetEmoticonsList(const WideString& Folder) {
  TEmoticonsList* list = EmoticonsList();
  list->SetPath(Folder);
  return list;
}
