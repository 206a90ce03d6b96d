/*
 * Keeps the user's settings as one XML element in memory and exchanges it with the server's
 * private storage. Load asks for the element and puts a copy of the answer in FElement; typed
 * reads and writes walk that element by backslash keys; Save sends a copy of it back. Load and
 * Save share FRequest, the one request in flight, so starting either drops an earlier one still
 * unanswered. Save is refused until a Load has succeeded on the current session.
 */
#include "JabberCore/JabberSysCfg.h"

#include "JabberCore/JabberSession.h"
#include "platform/rtl/StrUtils.h"

TFTSysCfg* SysCfg = nullptr;

namespace {

const char16_t kSettingsNS[] = u"lumaport:settings";

// Built-in automatic replies, index 0 to 5.
const char16_t* const kAutoReplies[] = {u"您好，我现在有事不在...", u"正在会议中", u"接听电话中",
                                        u"工作中，请勿打扰", u"我去吃饭了，一会儿再回来", u"马上回来"};

}  // namespace

const char16_t* BuiltinAutoReply(int Index) { return Index >= 0 && Index < 6 ? kAutoReplies[Index] : u""; }

namespace {

std::unique_ptr<TXMLTag> NewSettings() {
  auto e = std::make_unique<TXMLTag>(u"settings");
  e->SetNamespace(kSettingsNS);
  return e;
}

}  // namespace

TJabberIQPrivateSysCfg::TJabberIQPrivateSysCfg(TCustomSession* ASession, uint8_t AType)
    : TJabberIQ(ASession, ASession->NewPacketID()) {
  TypeCode = AType;
  Namespace = u"jabber:iq:private";
  FSettings = GetQuery()->AddTagNS(u"settings", kSettingsNS);
}

// "1001(Ann)" becomes "1001". An entry that starts with the bracket becomes empty but stays in the
// list, so positions do not shift.
void StripBracketSuffixes(std::vector<WideString>& List) {
  for (auto& s : List) {
    size_t p = s.find(u'(');
    if (p != WideString::npos) s.resize(p);
  }
}

// FElement starts as an empty settings element, never null, so reads work before a load and find
// nothing.
TFTSysCfg::TFTSysCfg(TJabberSession* ASession) : FSession(ASession), FElement(NewSettings()) {}

TFTSysCfg::~TFTSysCfg() { FreeRequest(); }

// Clearing FLoaded makes Save refuse until the new session has loaded its own settings. The old
// request goes first, so its answer cannot arrive after the switch.
void TFTSysCfg::SetSession(TJabberSession* ASession) {
  if (ASession == FSession) return;
  FreeRequest();
  FSession = ASession;
  FLoaded = false;
}

void TFTSysCfg::FreeRequest() {
  if (!FRequest) return;
  TJabberIQ* r = FRequest;
  // The field and the handler are cleared before the delete, so nothing can reach this object
  // through the dying request.
  FRequest = nullptr;
  r->OnResult = nullptr;
  delete r;
}

void TFTSysCfg::Load() {
  FreeRequest();
  if (!FSession) return;
  FRequest = new TJabberIQPrivateSysCfg(FSession, iqGet);
  FRequest->OnResult = [this](TJabberIQ*, uint8_t Code, TXMLTag* Reply) {
    // Forgotten before any callback runs: a handler that calls Load or Save reaches FreeRequest,
    // which would otherwise delete the request whose answer is still being handled.
    FRequest = nullptr;
    if (Code != iqResult) {
      // the local settings stay as they were; a window that waits for them
      // hears of the failure
      if (OnLoadFailed) OnLoadFailed(Code, Reply);
      return;
    }
    TXMLTag* query = Reply ? Reply->GetFirstTag(u"query") : nullptr;
    TXMLTag* got = query ? query->GetFirstTag(u"settings") : nullptr;
    if (got) {
      auto fresh = TXMLTag::CreateCopy(got);
      fresh->SetName(u"settings");
      fresh->SetNamespace(kSettingsNS);
      FElement = std::move(fresh);
    }
    FLoaded = true;
    // FLoaded is already true here, or the Save below would send nothing. The handler runs before
    // the defaults are written, so on empty settings it sees no values; if it writes one itself,
    // IsEmpty turns false and the defaults are skipped.
    if (OnLoaded) OnLoaded(Code, Reply);
    if (IsEmpty()) {
      WriteDefaults();
      Save();
    }
  };
  FRequest->Send();
}

// An answer of 1 means the request was sent, not that the server stored it; OnSaved gets the
// result code for success and failure alike.
int TFTSysCfg::Save() {
  if (!FLoaded || !FSession) return 0;
  FreeRequest();
  FRequest = new TJabberIQPrivateSysCfg(FSession, iqSet);
  FRequest->Settings()->AssignTag(FElement.get());
  FRequest->OnResult = [this](TJabberIQ*, uint8_t Code, TXMLTag* Reply) {
    FRequest = nullptr;
    if (OnSaved) OnSaved(Code, Reply);
  };
  FRequest->Send();
  return 1;
}

// For "message\hint" the first find gives b = 7, so "message" is cut off and a moves to 8, where
// "hint" is the rest. There is at least one part, and a trailing backslash gives an empty last
// one, which the callers reject.
std::vector<WideString> TFTSysCfg::Split(const WideString& Key) const {
  std::vector<WideString> parts;
  size_t a = 0;
  for (;;) {
    size_t b = Key.find(u'\\', a);
    parts.push_back(Trim(Key.substr(a, b == WideString::npos ? WideString::npos : b - a)));
    if (b == WideString::npos) break;
    a = b + 1;
  }
  return parts;
}

// The last segment is not looked up, since it may name an attribute or a list of children.
// "message\hint" gives the element "message" and Last "hint"; a key without a backslash gives the
// root. Though const, it changes the tree when Creating is set.
TXMLTag* TFTSysCfg::FindNode(const WideString& Key, bool Creating, WideString& Last) const {
  Last.clear();
  if (Trim(Key).empty()) return nullptr;
  std::vector<WideString> parts = Split(Key);
  TXMLTag* e = FElement.get();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    TXMLTag* c = e->GetFirstTag(parts[i]);
    if (!c) {
      if (!Creating) return nullptr;
      c = e->AddTag(parts[i]);
    }
    e = c;
  }
  Last = parts.back();
  return e;
}

WideString TFTSysCfg::ReadString(const WideString& Key) const {
  WideString last;
  TXMLTag* e = FindNode(Key, false, last);
  return e && !last.empty() ? e->GetAttribute(last) : WideString();
}

bool TFTSysCfg::ReadBool(const WideString& Key) const { return JabberTextToBool(ReadString(Key), false); }

int32_t TFTSysCfg::ReadInteger(const WideString& Key) const { return StrToIntDef(ReadString(Key), 0); }

// An empty value removes the attribute. The parent elements are created even then, so clearing a
// missing setting can still make IsEmpty false.
void TFTSysCfg::WriteValue(const WideString& Key, const WideString& Value) {
  WideString last;
  TXMLTag* e = FindNode(Key, true, last);
  if (!e || last.empty()) return;
  if (Value.empty()) {
    if (TXMLAttribute* a = e->GetAttributes()->Find(last)) e->GetAttributes()->Remove(a);
  } else {
    e->SetAttribute(last, Value);
  }
}

// True is stored as "-1", so ReadInteger on such a key gives -1, not 1.
void TFTSysCfg::WriteBool(const WideString& Key, bool Value) { WriteValue(Key, Value ? u"-1" : u"0"); }

void TFTSysCfg::WriteInteger(const WideString& Key, int32_t Value) { WriteValue(Key, IntToStr(Value)); }

// Entries without text are skipped, so an index into List counts only the filled ones.
void TFTSysCfg::ReadStrings(const WideString& Key, std::vector<WideString>& List) const {
  List.clear();
  for (TXMLTag* t : ReadTagList(Key)) {
    WideString s = t->GetData();
    if (!s.empty()) List.push_back(s);
  }
}

void TFTSysCfg::ReadStringsStripped(const WideString& Key, std::vector<WideString>& List) const {
  ReadStrings(Key, List);
  StripBracketSuffixes(List);
}

// The pointers lead into FElement and hold only until a Load replaces it or WriteStrings removes
// those children.
std::vector<TXMLTag*> TFTSysCfg::ReadTagList(const WideString& Key) const {
  std::vector<TXMLTag*> out;
  WideString last;
  TXMLTag* e = FindNode(Key, false, last);
  if (!e || last.empty()) return out;
  for (TXMLTag* c : *e->ChildTags())
    if (WideSameText(c->Name(), last)) out.push_back(c);
  return out;
}

void TFTSysCfg::WriteStrings(const WideString& Key, const std::vector<WideString>& List) {
  WideString last;
  TXMLTag* e = FindNode(Key, true, last);
  if (!e || last.empty()) return;
  e->ClearCData();
  // Matches are collected first because removing a child changes the list being walked. An empty
  // List just deletes the old entries.
  std::vector<TXMLTag*> old;
  for (TXMLTag* c : *e->ChildTags())
    if (WideSameText(c->Name(), last)) old.push_back(c);
  for (TXMLTag* c : old) e->RemoveNode(c);
  for (const WideString& s : List) e->AddBasicTag(last, s);
}

std::vector<WideString> TFTSysCfg::BuiltInAutoReplies() { return {std::begin(kAutoReplies), std::end(kAutoReplies)}; }

// Indexes from 6 up count into the user's own texts: 7 means own[1], the second one. A negative
// index or one past the list leaves Text empty while Index keeps the stored number; a missing
// setting reads as 0, the first built-in text.
void TFTSysCfg::GetAutoReplyText(int32_t& Index, WideString& Text) const {
  Index = ReadInteger(u"reply\\autoreplyidx");
  Text.clear();
  if (Index >= 0 && Index <= 5) {
    Text = kAutoReplies[Index];
  } else if (Index >= 6) {
    std::vector<WideString> own;
    ReadStrings(u"reply\\autoreplytext", own);
    if (size_t(Index - 6) < own.size()) Text = own[size_t(Index - 6)];
  }
}

// One attribute is tolerated, which leaves room for the element's namespace declaration.
bool TFTSysCfg::IsEmpty() const { return FElement->NodeCount() == 0 && FElement->AttributeCount() <= 1; }

// Overwrites these keys in the local copy only; Load calls Save afterwards to send them.
void TFTSysCfg::WriteDefaults() {
  for (const char16_t* k : {u"generic\\onlinenotify", u"generic\\offlinenotify", u"generic\\closeontray",
                            u"generic\\closeformhint", u"generic\\playsound", u"away\\autoaway",
                            u"away\\keymouseactive", u"reply\\autoreply", u"hotkey\\enabled"})
    WriteBool(k, true);
  WriteInteger(u"message\\hint", 1);
  WriteInteger(u"message\\traytype", 2);
  WriteInteger(u"message\\sendkey", 0);
  WriteInteger(u"away\\awaytime", 5);
  WriteInteger(u"away\\xatime", 30);
  WriteInteger(u"reply\\autoreplyidx", 0);
}
