// The user's settings kept on the chat server in private storage (one
// "settings" element in "lumaport:settings"), with typed reads and writes by
// path keys: "message\sendkey" is the attribute "sendkey" of the child
// "message"; for lists, "blocklist\item" is the "item" children of
// "blocklist".  Writes change the local copy; Save sends it.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "JabberCore/JabberPacket.h"

class TJabberSession;

// An iq of jabber:iq:private holding one settings element.
class TJabberIQPrivateSysCfg : public TJabberIQ {
public:
  TJabberIQPrivateSysCfg(TCustomSession* ASession, uint8_t AType);
  // The settings element inside the query, for filling before Send.
  TXMLTag* Settings() const { return FSettings; }

private:
  TXMLTag* FSettings;
};

// The built-in automatic replies, Index 0 to 5; empty for any other.
const char16_t* BuiltinAutoReply(int Index);

// Each entry cut before its first "(" (entries shown as "id(nickname)").
void StripBracketSuffixes(std::vector<WideString>& List);

class TFTSysCfg : public TObject {
public:
  explicit TFTSysCfg(TJabberSession* ASession);
  ~TFTSysCfg() override;
  void SetSession(TJabberSession* ASession);

  void Load();
  // Sends the local settings; before a successful load it sends nothing and
  // answers 0 (an unloaded copy would replace what the server keeps).
  int Save();
  bool Loaded() const { return FLoaded; }

  WideString ReadString(const WideString& Key) const;
  bool ReadBool(const WideString& Key) const;
  int32_t ReadInteger(const WideString& Key) const;
  void WriteValue(const WideString& Key, const WideString& Value);
  void WriteBool(const WideString& Key, bool Value);
  void WriteInteger(const WideString& Key, int32_t Value);
  void ReadStrings(const WideString& Key, std::vector<WideString>& List) const;
  void ReadStringsStripped(const WideString& Key, std::vector<WideString>& List) const;
  void WriteStrings(const WideString& Key, const std::vector<WideString>& List);
  std::vector<TXMLTag*> ReadTagList(const WideString& Key) const;
  // The element that holds the key's last segment (created when asked), and
  // that segment's name; null when a segment is missing and not created.
  TXMLTag* FindNode(const WideString& Key, bool Creating, WideString& Last) const;
  void GetAutoReplyText(int32_t& Index, WideString& Text) const;
  // The six built-in away texts, indexes 0-5 of "reply\autoreplyidx".
  static std::vector<WideString> BuiltInAutoReplies();
  bool IsEmpty() const;
  void WriteDefaults();
  TXMLTag* GetElement() const { return FElement.get(); }

  std::function<void(uint8_t Code, TXMLTag* Reply)> OnLoaded;
  std::function<void(uint8_t Code, TXMLTag* Reply)> OnSaved;
  // A load that got an error or no answer (OnLoaded is not called then).
  std::function<void(uint8_t Code, TXMLTag* Reply)> OnLoadFailed;

private:
  void FreeRequest();
  std::vector<WideString> Split(const WideString& Key) const;
  TJabberSession* FSession;
  TJabberIQPrivateSysCfg* FRequest = nullptr;
  std::unique_ptr<TXMLTag> FElement;
  bool FLoaded = false;
};

extern TFTSysCfg* SysCfg;
