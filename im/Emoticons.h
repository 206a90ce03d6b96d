// The emoticon list: "emoticons.xml" in the Emoticons folder, items in file
// order; an item whose picture is missing is left out.
#pragma once
#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"

class TEmoticonsList;

class TEmotItem : public TObject {
public:
  explicit TEmotItem(TEmoticonsList* AList) : List(AList) {}
  WideString GetFilePath() const;
  // "%s %s": the hint and the shortcut.
  WideString GetHintText() const;
  TEmoticonsList* List;
  int32_t Id = 0;
  WideString FileName;
  WideString Hint;
  AnsiString Shortcut;
};

class TEmoticonsList : public TObject {
public:
  // Reloads when the folder changes (an empty folder empties the list).
  void SetPath(const WideString& Folder);
  const WideString& Path() const { return FFolder; }
  // Letter case of A to Z ignored.
  TEmotItem* FindByShortcut(const AnsiString& Text) const;
  TEmotItem* FindById(int32_t Id) const;
  void SortById();
  int Count() const { return static_cast<int>(FItems.size()); }
  TEmotItem* Get(int I) const { return FItems[static_cast<size_t>(I)].get(); }

private:
  void Load();
  WideString FFolder;
  std::vector<std::unique_ptr<TEmotItem>> FItems;
};

// The program-wide list, made on first use; its folder becomes Folder.
TEmoticonsList* GetEmoticonsList(const WideString& Folder);
// The program-wide list as it stands (made empty on first use).
TEmoticonsList* EmoticonsList();
