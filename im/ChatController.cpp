/*
 * Takes message packets from the session and brings them to chat windows, the unread queue, the
 * history and the shell's prompts, and sends the answers that follow. HandleMessage is the entry:
 * it saves texts, applies the block rules, tries a visible window and then lets the message\hint
 * setting decide. Queued records come back through DisplayMessage when ShowPending runs, so that
 * method serves both new and waiting messages. Rooms and queued records are owned here, while the
 * window list holds plain pointers. Sending and saving need a session to be set first.
 */
#include "im/ChatController.h"

#include <algorithm>

#include "JabberCore/ChatHooks.h"
#include "JabberCore/JabberRoster.h"
#include "JabberCore/JabberSession.h"
#include "JabberCore/JabberSubscription.h"
#include "JabberCore/JabberSysCfg.h"
#include "Pub/IniFunc.h"
#include "Pub/MD5.h"
#include "Pub/WideFileFunc.h"
#include "Pub/ZNUtils.h"
#include "app/WebCommands.h"
#include "im/Emoticons.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/MMSystem.h"

TChatController* ChatController = nullptr;

namespace {

// Empty until SetChatWindowFactory is called; CreateChat then returns null, and its callers go on
// without a window.
TChatWindowFactory gFactory;

// The shell's error handler, or nothing (tests without an application).
void ReportError() {
  if (Application) Application->HandleException(nullptr);
}

bool CfgBool(const char16_t* Key) { return SysCfg && SysCfg->ReadBool(Key); }
// Without a configuration numbers read as 0, which for message\hint means that a new message opens
// its window at once.
int32_t CfgInt(const char16_t* Key) { return SysCfg ? SysCfg->ReadInteger(Key) : 0; }

TXMLTag* MucUserX(TJabberMsg* M) { return FindExtension(M->Element(), u"x", NS_MUC_USER); }

// Percent-encoding of the UTF-8 form, for values inside a query string.
AnsiString UrlEncode(const WideString& S) { return URLEncodeKeeping(WideToUtf8(S), "-_.~", false); }

// Resources count only when both sides have one: a@x/home matches a@x but not a@x/work, while a@x
// matches both.
bool SameJID(const TJabberID& A, const TJabberID& B) {
  if (A.HasResource() && B.HasResource()) return WideSameText(A.ToString(), B.ToString());
  return WideSameText(A.BareText(), B.BareText());
}

TJabberID Bare(const TJabberID& J) { return TJabberID::Make(J.User, J.Domain, WideString()); }

// The address a club request or invitation names.
TJabberID AddressOf(TJabberXMucUserInvite* X, TJabberMsg* M) { return X->To.HasDomain() ? X->To : Bare(M->From); }

}  // namespace

void SetChatWindowFactory(TChatWindowFactory Factory) { gFactory = std::move(Factory); }
const TChatWindowFactory& ChatWindowFactory() { return gFactory; }

// ---- the unread queue ------------------------------------------------------------

std::unique_ptr<TMsgRecord> TMsgQueue::Pop() {
  if (FItems.empty()) return nullptr;
  auto r = std::move(FItems.front());
  FItems.pop_front();
  return r;
}

// A Partner without a domain selects the waiting records of every sender. What DisplayMessage
// accepts leaves the queue; the rest stays in its old order.
void TMsgQueue::ShowPending(const TJabberID& Partner, bool Create, bool Alert) {
  // The queue is emptied into a local list first, because showing a message can push new records
  // while the loop runs.
  std::deque<std::unique_ptr<TMsgRecord>> all = std::move(FItems);
  FItems.clear();
  std::deque<std::unique_ptr<TMsgRecord>> keep;
  bool shown = false;
  for (auto& r : all) {
    bool mine = r->Kind == 0 && (!Partner.HasDomain() || r->Msg->From.SameBare(Partner));
    // Only the first shown record may open a window. With texts waiting from A, A and B, the first
    // opens A's window, the second lands in it, and B's stays queued unless B's window is already
    // visible.
    if (mine && FController->DisplayMessage(r->Msg.get(), Create && !shown, Alert)) {
      shown = true;
      continue;
    }
    keep.push_back(std::move(r));
  }
  // Records queued while showing come after the old ones.
  for (auto& r : FItems) keep.push_back(std::move(r));
  FItems = std::move(keep);
  // What is left is announced again from its oldest record; the true argument keeps AlertUnread
  // from repeating the popup.
  if (!FItems.empty()) FController->AlertUnread(FItems.front().get(), nullptr, true);
  else if (ChatHooks().UpdateTrayAnimation) ChatHooks().UpdateTrayAnimation();
}

// ---- windows ---------------------------------------------------------------------

WideString TChatFormList::NewThreadKey(const TJabberID& Partner) {
  // The zero byte keeps address and time apart in the hashed text, and the time gives a later chat
  // with the same partner another key.
  AnsiString seed = WideToAnsi(Partner.ToString()) + '\0' + WideToAnsi(DateTimeToStr(Now()));
  return AnsiToWide(MD5HexOfString(seed));
}

IChatWindow* TChatFormList::CreateChat(const WideString& ThreadKey, const TJabberID& Partner, const WideString& Nick) {
  const TChatWindowFactory& f = ChatWindowFactory();
  if (!f) return nullptr;
  IChatWindow* w = f(FController);
  if (!w) return nullptr;
  WideString key = ThreadKey.empty() ? NewThreadKey(Partner) : ThreadKey;
  // The list is kept sorted by lower-cased key, so the new entry goes in at the place the search
  // finds.
  auto it = std::lower_bound(FItems.begin(), FItems.end(), key, [](const auto& E, const WideString& K) {
    return WideLowerCase(E.first) < WideLowerCase(K);
  });
  if (it == FItems.end() || !WideSameText(it->first, key)) FItems.insert(it, {key, w});
  w->SetSession(FController->Session());
  w->SetThreadKey(key);
  w->SetPartner(Partner);
  w->SetDisplayName(Nick);
  return w;
}

IChatWindow* TChatFormList::FindByThread(const WideString& Key) const {
  for (auto& e : FItems)
    if (WideSameText(e.first, Key)) return e.second;
  return nullptr;
}

// The first match in key order wins, so a bare address can find a window opened for one of the
// partner's resources.
IChatWindow* TChatFormList::FindByPartner(const TJabberID& JID) const {
  for (auto& e : FItems)
    if (SameJID(e.second->Partner(), JID)) return e.second;
  return nullptr;
}

IChatWindow* TChatFormList::FindOrCreate(const TJabberID& JID, const WideString& Nick, bool Create) {
  IChatWindow* w = FindByPartner(JID);
  if (!w && Create) w = CreateChat(WideString(), JID, Nick);
  return w;
}

// The thread decides first, then the partner's address.
IChatWindow* TChatFormList::FindForMessage(TJabberMsg* Msg, bool Create) {
  IChatWindow* w = Msg->Thread.empty() ? nullptr : FindByThread(Msg->Thread);
  if (!w) {
    TJabberID partner = Msg->From;
    TJabberID own = FController->Session()->OwnJID();
    // An error about a message addressed to someone else belongs to the chat with that address, so
    // To replaces From unless To is our own account.
    if (Msg->TypeCode == mtError && Msg->To.HasDomain() && !Msg->To.SameBare(own)) partner = Msg->To;
    // Nothing is created at this point, so that a new window can be given the message's thread and
    // nickname below.
    w = FindOrCreate(partner, WideString(), false);
    if (!w && Create)
      w = CreateChat(Msg->Thread, Msg->From, Msg->HasNickTag() ? Msg->GetNickTag()->NickName : WideString());
  }
  if (w && w->ThreadKey() != Msg->Thread) w->SetThreadKey(Msg->Thread);
  return w;
}

// Gives null without a roster, for an account not in it, and for the user's own entry.
IChatWindow* TChatFormList::FindForAccount(const WideString& Account, bool Create) {
  TJabberSession* s = FController->Session();
  if (!s || !s->Roster()) return nullptr;
  TJabberItem* it = s->Roster()->Groups()->FindItemByUser(Account);
  if (!it || it->IsMe) return nullptr;
  return FindOrCreate(Bare(it->JID), it->Name, Create);
}

// Drops the entry and leaves the window itself alone. A window must be removed before it is
// destroyed, or the searches would hand out a dead pointer.
void TChatFormList::Remove(IChatWindow* Window) {
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(), [&](const auto& E) { return E.second == Window; }),
               FItems.end());
}

// ---- rooms -----------------------------------------------------------------------

TGroupChatRoom* TGroupChatRoomList::CreateRoom(const TJabberID& JID, bool CreatedByMe) {
  // Does not look for an existing room; OpenGroupChat does that beforehand. The returned pointer
  // stays valid while the list grows, because the list stores owning pointers and not the rooms
  // themselves.
  FItems.push_back(std::make_unique<TGroupChatRoom>(FSession, CreatedByMe, JID));
  return FItems.back().get();
}

TGroupChatRoom* TGroupChatRoomList::Find(const TJabberID& JID) const {
  for (auto& r : FItems)
    if (r->RoomJID().SameBare(JID)) return r.get();
  return nullptr;
}

// This destroys the room, so a pointer to it from Find or CreateRoom must not be used afterwards.
void TGroupChatRoomList::Remove(TGroupChatRoom* Room) {
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(), [&](const auto& R) { return R.get() == Room; }),
               FItems.end());
}

// ---- the controller ----------------------------------------------------------------

TChatController::TChatController(TJabberSession* ASession) {
  FWindows = std::make_unique<TChatFormList>(this);
  FRooms = std::make_unique<TGroupChatRoomList>(ASession);
  SetSession(ASession);
  FQueue = std::make_unique<TMsgQueue>(this);
  GetEmoticonsList(WideAppFilePath(u"Emoticons"));
  if (!AppConfig.FileName.empty()) ApiHost = AppConfig.ReadStringIn("Server", "ApiHost", "");
}

TChatController::~TChatController() {
  // Pending requests are cancelled first, since their callbacks capture this. HttpGet is not owned
  // here and may outlive the controller.
  if (FOwnHttpGet) FOwnHttpGet->CancelOwner(this);
  if (HttpGet) HttpGet->CancelOwner(this);
  if (FSession && FListener) FSession->UnregisterListener(FListener);
  FRooms.reset();
  FWindows.reset();
  FStore.reset();
  FQueue.reset();
}

void TChatController::SetSession(TJabberSession* ASession) {
  // Setting the same session again must not register the packet handler a second time.
  if (ASession == FSession) return;
  // The listener number belongs to the old session, so it is given back before FSession changes.
  if (FSession && FListener) FSession->UnregisterListener(FListener);
  FListener = 0;
  FSession = ASession;
  if (FSession)
    FListener = FSession->RegisterListener(
        "/packet/message", TPacketHandler([this](const WideString&, TXMLTag* Node) { HandleMessage(Node); }));
}

void TChatController::RegisterWebCommands() {
  TWebPages::RegisterCommand(u"sendmsg",
                             [this](IWebCmdCaller* C, bool& Handled) { return HandleSendMsgCommand(C, Handled); });
}

TMsgStore* TChatController::GetMsgStore() {
  // Made on first use from the session's user and nickname, so FSession must be set by then.
  if (!FStore) FStore = std::make_unique<TMsgStore>(FSession->OwnJID().User, FSession->NickName());
  return FStore.get();
}

// Null means that the address is not in the roster or that there is none; guest blocking in
// HandleMessage takes it as a stranger.
TJabberItem* TChatController::RosterItem(const TJabberID& JID) const {
  if (!FSession || !FSession->Roster()) return nullptr;
  return FSession->Roster()->Groups()->FindBareItem(JID);
}

WideString TChatController::LookupNickname(const TJabberID& JID) const {
  if (TJabberItem* it = RosterItem(JID)) return it->Name.empty() ? it->JID.User : it->Name;
  return JID.User;
}

// Held may be null or point to an empty session, and then one is opened from the store. Failures
// while storing are reported and not passed on, so the message can still be shown.
void TChatController::SaveMessage(ComPtr<TMsgSession>* Held, TJabberMsg* Msg, bool Commit, bool Outgoing) {
  TJabberID own = FSession->OwnJID();
  TJabberID partner;
  WideString sender, display;
  if (Msg->TypeCode == mtGroupChat) {
    // A room message comes from room@x/ann: the part before the slash is the partner and ann the
    // sender. The session is titled with the room's subject or, lacking one, with this message's
    // text.
    partner = Bare(Msg->From);
    sender = Msg->From.Resource;
    TGroupChatRoom* room = FRooms->Find(partner);
    display = room && !room->Subject().empty() ? room->Subject() : Msg->Body;
  } else if (Outgoing) {
    partner = Msg->To;
    sender = FSession->NickName();
    display = sender;
  } else {
    // When To names another account than our own, the chat is filed under that account; otherwise
    // the partner is the sender.
    partner = Msg->To.HasDomain() && !Msg->To.SameBare(own) ? Msg->To : Msg->From;
    sender = Msg->HasNickTag() ? Msg->GetNickTag()->NickName : WideString();
    if (sender.empty()) {
      sender = LookupNickname(partner);
      // Written back into the message, so that the popup and the window, which get the same
      // message later, find the name there.
      Msg->GetNickTag()->NickName = sender;
    }
    display = sender;
  }
  try {
    TMsgStore* store = GetMsgStore();
    ComPtr<TMsgSession> s = Held && *Held ? *Held
                                          : store->OpenSession(partner.User, display, Msg->TypeCode == mtGroupChat,
                                                               false, true);
    if (!s) return;
    TMsgFormat fmt{};
    if (Msg->HasFormat()) {
      TLumaportXFormat* f = Msg->GetFormat();
      SetMsgFormatFace(fmt, f->FontName);
      fmt.Size = static_cast<uint8_t>(f->FontSize & 0xFF);
      fmt.Color = f->FontColor;
      fmt.Charset = f->FontCharset;
      // One bit for each style: bold with underline gives 1 + 4 = 5.
      fmt.Style = static_cast<uint8_t>((f->Bold ? 1 : 0) | (f->Italic ? 2 : 0) | (f->Underline ? 4 : 0) |
                                       (f->StrikeOut ? 8 : 0));
    }
    // A delayed message keeps the time of its stamp and not the time it arrived.
    TDateTime t = Msg->HasDelay() ? Msg->GetDelay()->Stamp : Now();
    s->AddMessage(sender, Msg->Body, t, fmt, true, Outgoing);
    if (Commit) {
      s->Commit();
      store->Commit();
    }
    // Reached only when storing raised nothing, so a session that failed is not kept for the next
    // message.
    if (Held && !*Held) *Held = s;
  } catch (...) {
    ReportError();
  }
}

// True means that the message is dealt with and need not wait in the queue; false means that no
// visible window took it. Without Create a text goes only to a window that already exists.
bool TChatController::DisplayMessage(TJabberMsg* Msg, bool Create, bool Alert) {
  // An error shows its own text, so it needs no body of its own.
  if (!Msg->Body.empty() || Msg->TypeCode == mtError) {
    IChatWindow* w = FWindows->FindForMessage(Msg, Create);
    if (TJabberItem* it = RosterItem(Msg->From)) FSession->FireRosterSignal(u"/roster/stopalart", Msg->Element(), it);
    if (w && Msg->TypeCode == mtGroupChat && !Msg->Subject.empty()) w->SetSubject(Msg->Subject);
    if (w) {
      if (Create && Msg->TypeCode != mtError) w->ShowChat(1);
      else if (w->IsVisible()) w->ShowChat(2);
    }
    // Checked after ShowChat, which may have changed it. A hidden window gets no text here; the
    // caller then queues the message or handles it by the hint.
    bool shown = w && w->IsVisible();
    if (shown) w->AddMessage(Msg, false);
    return shown;
  }
  // Club requests and invitations, queued by the body-less handling.
  if (!Create) return true;
  TXMLTag* x = MucUserX(Msg);
  if (!x) return true;
  TJabberXMucUser* mu = Msg->GetMucUser();
  TJabberID sender = Bare(Msg->From);
  if (x->TagExists(u"request")) {
    TJabberID addr = AddressOf(mu->GetRequest(), Msg);
    // For requests and invitations Alert carries the user's answer: the popup callbacks set up in
    // HandleBodyless run ShowPending with false to decline or true to accept.
    if (!Alert) {
      SendDecline(sender, WideString());
    } else {
      SendAccept(sender, addr.BareText());
      // For a request it is the sender who joins the club; for an invitation, further down, it is
      // our own account.
      JoinClub(addr, sender.User);
    }
  } else if (mu->InviteCount() > 0) {
    TJabberID addr = AddressOf(mu->GetInvite(0), Msg);
    if (Msg->HasConference()) {
      // The conference part names the room if it has a domain, otherwise the sender's address is
      // the room. Declining such an invitation sends nothing.
      TJabberID room = Msg->GetConference()->Room.HasDomain() ? Msg->GetConference()->Room : sender;
      if (Alert)
        if (IChatWindow* w = OpenGroupChat(room, false)) w->ShowChat(1);
    } else if (!Alert) {
      SendDecline(sender, WideString());
    } else {
      SendAccept(sender, addr.BareText());
      JoinClub(addr, FSession->OwnJID().User);
    }
  }
  return true;
}

IChatWindow* TChatController::OpenGroupChat(const TJabberID& Room, bool CreatedByMe) {
  TJabberID bare = Bare(Room);
  // Mode 2 marks a room window, as set below; a window in another mode with the same address is
  // passed over.
  if (IChatWindow* w = FWindows->FindByPartner(bare))
    if (w->Mode() == 2) return w;
  TGroupChatRoom* room = bare.HasDomain() ? FRooms->Find(bare) : nullptr;
  if (!room) room = FRooms->CreateRoom(bare, CreatedByMe);
  IChatWindow* w = FWindows->CreateChat(WideString(), room->RoomJID(), room->Subject());
  if (!w) return nullptr;
  w->SetMode(2);
  w->SetRoom(room);
  return w;
}

void TChatController::SendAccept(const TJabberID& To, const WideString& Room) {
  auto* m = new TJabberMsg(FSession);
  m->To = To;
  m->GetNickTag()->NickName = FSession->NickName();
  m->GetMucUser()->GetAccept()->JID = TJabberID::FromString(Room);
  // SendAndFree takes over the message, so m must not be touched after this call.
  TJabberMsg::SendAndFree(m);
}

void TChatController::SendDecline(const TJabberID& To, const WideString& Reason) {
  auto* m = new TJabberMsg(FSession);
  m->To = To;
  m->GetNickTag()->NickName = FSession->NickName();
  TJabberXMucUserDecline* d = m->GetMucUser()->GetDecline();
  d->From = FSession->OwnJID();
  d->To = To;
  d->Reason = Reason;
  TJabberMsg::SendAndFree(m);
}

void TChatController::JoinClub(const TJabberID& Room, const WideString& Account) {
  // A shared HttpGet is preferred; without one the controller makes its own on first need and
  // keeps it for later calls.
  THttpGet* get = HttpGet;
  if (!get) {
    if (!FOwnHttpGet) FOwnHttpGet = std::make_unique<THttpGet>();
    get = FOwnHttpGet.get();
  }
  AnsiString url = ApiHost + "/my/index.php?module=club&submod=member&method=add_member&rt=xml&club_id=" +
                   UrlEncode(Room.User.empty() ? Room.BareText() : Room.User) + "&lumid=" + UrlEncode(Account);
  // Only the address of kCode matters: together with this it identifies the callback.
  static const char kCode = 0;
  get->GetXML(url, THttpXMLCompleteEvent(
                       [this](TObject*, uint8_t Status, TXMLTag* Reply) { ClubJoined(Status, Reply); },
                       TMethodKey{&kCode, this}));
}

// Runs when the join request is answered. A failure or a missing reply shows an error box; on
// success an accept goes to the address in the reply, if it has a domain.
void TChatController::ClubJoined(uint8_t Status, TXMLTag* Reply) {
  WideString title = Reply ? Reply->GetBasicText(u"title") : WideString();
  if (Status != hrsSucceeded || !Reply) {
    if (Application) Application->MessageBox(Format(u"加入Snapora吧 %s 错误", {title}), Application->Title(), MB_OK);
    return;
  }
  TJabberID jid = TJabberID::FromString(Reply->GetChildBasicText(u"user", u"jid"));
  if (jid.HasDomain()) SendAccept(jid, Reply->GetBasicText(u"club_id"));
}

void TChatController::AlertUnread(TMsgRecord* Rec, TJabberItem* Item, bool FromQueue) {
  // Only hint 1 queues messages, so under the other settings there is nothing to announce.
  if (!Rec || Rec->Kind != 0 || CfgInt(u"message\\hint") != 1) return;
  TJabberMsg* m = Rec->Msg.get();
  if (!Item) Item = RosterItem(m->From);
  auto& h = ChatHooks();
  switch (CfgInt(u"message\\traytype")) {
    case 0:
      if (h.ShowSenderFaceInTray)
        h.ShowSenderFaceInTray(Item ? Item->FaceID : 0, Item ? Item->IsOnline() : true, Item ? Item->Show : 1);
      break;
    case 1:
      if (h.ShowMessageIconInTray) h.ShowMessageIconInTray();
      break;
    case 2: {
      // Records announced again by ShowPending skip the popup and get just the tray icon.
      if (!FromQueue && h.ShowPopupForContact) {
        WideString name = m->HasNickTag() ? m->GetNickTag()->NickName : WideString();
        // The name is looked for in the message, the roster entry, its card and at last the user
        // part of the address. One found in the roster or card is stored in the message for the
        // window to use later.
        if (name.empty() && Item) {
          name = Item->Name;
          if (name.empty() && Item->VCard()) name = Item->VCard()->NickName;
          if (!name.empty()) m->GetNickTag()->NickName = name;
        }
        if (name.empty()) name = m->From.User;
        h.ShowPopupForContact(Format(u"%s 说", {name}), m->Body, nullptr,
                              [this] { FQueue->ShowPending(TJabberID(), true, true); }, 10000, Item);
      }
      if (h.ShowMessageIconInTray) h.ShowMessageIconInTray();
      break;
    }
    default:
      break;
  }
}

void TChatController::PlayMessageSound() {
  // SND_SYNC holds the caller until the sound has ended, which is why HandleMessage shows or
  // queues a message first. With SND_NODEFAULT a missing file stays silent.
  PlaySoundW(SystemSoundFile(u"Sounds\\Msg.wav").c_str(), nullptr, SND_FILENAME | SND_SYNC | SND_NODEFAULT);
}

void TChatController::HandleMessage(TXMLTag* Node) {
  if (!Node) return;
  // The message is freed on return unless a branch moves it into the queue. Moving the owner
  // leaves the object in place, so m stays usable afterwards.
  auto owned = std::make_unique<TJabberMsg>(Node);
  TJabberMsg* m = owned.get();
  // Everything that carries a text is history first, whoever sent it.
  if ((m->TypeCode == mtNormal || m->TypeCode == mtChat) && !m->Body.empty()) {
    SaveMessage(nullptr, m, true, false);
  } else if (m->TypeCode == mtGroupChat) {
    if (!m->HasNickTag() || m->GetNickTag()->NickName.empty()) m->GetNickTag()->NickName = m->From.Resource;
    // A text without a resource comes from the room itself and is not saved. An open room window
    // lends its held session, so its messages go into the same one.
    if (!m->Body.empty() && m->From.HasResource()) {
      IChatWindow* w = FWindows->FindByPartner(Bare(m->From));
      SaveMessage(w ? &w->HeldSession() : nullptr, m, true, false);
    }
  }
  bool autoReply = CfgBool(u"reply\\autoreply");
  bool blockGuest = CfgBool(u"generic\\blockguest");
  int32_t hint = CfgInt(u"message\\hint");
  bool sound = CfgBool(u"generic\\playsound");
  if (m->TypeCode == mtError) {
    // Errors go to an existing window or nowhere; they are not queued and play no sound.
    DisplayMessage(m, false, false);
    return;
  }
  if (m->Body.empty()) {
    HandleBodyless(m, owned);
    return;
  }
  bool group = m->TypeCode == mtGroupChat;
  TJabberItem* item = RosterItem(m->From);
  if (!group) {
    // Under guest blocking a sender must be in the roster, and a blocked one is dropped in either
    // case. The text was already saved above; room messages skip these checks.
    bool pass = (!blockGuest || item) && !(BlockController && BlockController->IsBlocked(m->From.BareText(), false));
    if (item && item->TransportKind != 0 && item->JID.User.empty()) pass = false;
    if (!pass) return;
  }
  // A visible window takes the message whatever the hint, but an automatic reply then goes out
  // only under hint 0.
  if (DisplayMessage(m, false, false)) {
    if (hint == 0 && autoReply && !group) CheckAutoReply(m);
    return;
  }
  switch (hint) {
    case 0:
      DisplayMessage(m, true, false);
      if (sound) PlayMessageSound();
      break;
    case 1: {
      if (autoReply && !group) CheckAutoReply(m);
      auto rec = std::make_unique<TMsgRecord>();
      rec->Msg = std::move(owned);
      TMsgRecord* r = rec.get();
      FQueue->Push(std::move(rec));
      AlertUnread(r, item, false);
      if (item) FSession->FireRosterSignal(u"/roster/startalart", m->Element(), item);
      if (sound) PlayMessageSound();
      return;
    }
    // Hint 2 opens and queues nothing: the text stays in the history, and the roster signal and
    // the sound are the only signs of it.
    case 2:
      if (autoReply && !group) CheckAutoReply(m);
      if (item) FSession->FireRosterSignal(u"/roster/startalart", m->Element(), item);
      if (sound) PlayMessageSound();
      return;
    default:
      return;
  }
  // Only hint 0 comes this far, after its window was opened.
  if (autoReply && !group) CheckAutoReply(m);
}

// Owned is passed by reference so that the conference branch can move the message into the queue;
// on the other paths the caller still frees it.
void TChatController::HandleBodyless(TJabberMsg* M, std::unique_ptr<TJabberMsg>& Owned) {
  TXMLTag* x = MucUserX(M);
  TJabberID sender = Bare(M->From);
  if (!x) {
    if (!M->Subject.empty())
      if (IChatWindow* w = FWindows->FindByPartner(sender)) w->SetSubject(M->Subject);
    return;
  }
  TJabberXMucUser* mu = M->GetMucUser();
  // Requests and invitations from blocked senders (and, under guest
  // blocking, from strangers) never reach the user; an invitation is also
  // judged by its inviter.  Messages of rooms pass.
  if (M->TypeCode != mtGroupChat && BlockController) {
    if (BlockController->IsBlocked(sender.BareText(), true)) return;
    if (mu->InviteCount() > 0 && mu->GetInvite(0)->From.HasDomain() &&
        BlockController->IsBlocked(mu->GetInvite(0)->From.BareText(), true))
      return;
  }
  auto& h = ChatHooks();
  WideString nick = M->HasNickTag() ? M->GetNickTag()->NickName : WideString();
  if (x->TagExists(u"accept")) return;
  if (x->TagExists(u"decline")) {
    TJabberXMucUserDecline* d = mu->GetDecline();
    int32_t face = M->HasNickTag() ? M->GetNickTag()->FaceID : 0;
    if (h.ShowUnsubscription) h.ShowUnsubscription(sender.BareText(), nick, d->Reason, face, 1);
    if (h.BringToFront) h.BringToFront();
    return;
  }
  bool request = x->TagExists(u"request");
  if (!request && mu->InviteCount() == 0) return;
  // A request goes before an invitation, and of several invitations only the first is used.
  TJabberXMucUserInvite* what = request ? static_cast<TJabberXMucUserInvite*>(mu->GetRequest()) : mu->GetInvite(0);
  TJabberID addr = AddressOf(what, M);
  TJabberItem* item = RosterItem(addr);
  if (!item) item = RosterItem(sender);
  WideString name = M->HasConference() ? M->From.Resource : nick;
  if (name.empty() && item) name = item->Name;
  // The club's name has no source in these messages: its place stays empty.
  WideString note = !what->Reason.empty()
                        ? what->Reason
                        : Format(request ? u"%s 请求加入Snapora吧 %s" : u"%s邀请您加入讨论%s", {name, WideString()});
  int32_t face = item ? item->FaceID : 0;
  // The lambda itself runs before this method returns and may capture by reference; the callbacks
  // it hands out run later and therefore capture only this.
  auto popup = [&] {
    if (!h.ShowPopupForContact) return;
    h.ShowPopupForContact(
        name, note, [this] { FQueue->ShowPending(TJabberID(), true, false); },
        [this] { FQueue->ShowPending(TJabberID(), true, true); }, 30000, item);
  };
  // Conference messages wait in the queue for the user's answer whatever the clubvalidate setting
  // says.
  if (M->HasConference()) {
    popup();
    auto rec = std::make_unique<TMsgRecord>();
    rec->Msg = std::move(Owned);
    FQueue->Push(std::move(rec));
    return;
  }
  if (request) {
    if (h.ShowUserValidate) h.ShowUserValidate(FSession, sender.BareText(), name, what->Reason, face, addr.BareText(), 2);
    return;
  }
  // The setting concerns plain invitations only: 0 asks the user, 1 accepts and joins with our own
  // account, 2 declines without asking.
  switch (CfgInt(u"subscriptions\\clubvalidate")) {
    case 0:
      if (h.ShowUserValidate) h.ShowUserValidate(FSession, sender.BareText(), name, what->Reason, face, addr.BareText(), 1);
      break;
    case 1:
      SendAccept(sender, addr.BareText());
      JoinClub(addr, FSession->OwnJID().User);
      popup();
      break;
    case 2:
      SendDecline(sender, WideString());
      break;
    default:
      break;
  }
}

void TChatController::CheckAutoReply(TJabberMsg* Msg) {
  // Delayed messages get no reply, nor do replies made automatically: two clients that are both
  // away would otherwise answer each other without end.
  if (Msg->HasDelay() || !Msg->HasFormat() || Msg->GetFormat()->AutoReply) return;
  if (!FSession->IsOnline() || FSession->IsInvisible() || FSession->OwnPresenceType() != ptAvailable) return;
  // The user must be online, visible and marked away or extended away; in other states no reply is
  // sent.
  if (FSession->OwnShow() != shAway && FSession->OwnShow() != shXA) return;
  WideString text = FSession->StatusText();
  if (text.empty() && SysCfg) {
    int32_t idx;
    SysCfg->GetAutoReplyText(idx, text);
  }
  if (text.empty()) return;
  // With a chat window for the sender the reply goes through it; otherwise a message is built here
  // with the configured chat font.
  if (IChatWindow* w = FWindows->FindForMessage(Msg, false)) {
    w->SendText(text, true);
    return;
  }
  auto* m = new TJabberMsg(FSession);
  m->To = Msg->From;
  m->TypeCode = mtNormal;
  m->Body = text;
  m->GetNickTag()->NickName = FSession->NickName();
  TLumaportXFormat* f = m->GetFormat();
  // This mark lets the other side's client tell the reply from a typed message, as the check at
  // the top does.
  f->AutoReply = true;
  f->FontName = u"宋体";
  if (!AppConfig.FileName.empty()) {
    f->FontName = AppConfig.ReadTextIn(u"Chat Font", u"FontName", f->FontName);
    f->FontSize = AppConfig.ReadIntegerIn(u"Chat Font", u"FontSize", 9);
    f->FontColor = static_cast<uint32_t>(AppConfig.ReadIntegerIn(u"Chat Font", u"FontColor", 0));
    f->Bold = AppConfig.ReadBoolIn(u"Chat Font", u"FontBold", false);
    f->Italic = AppConfig.ReadBoolIn(u"Chat Font", u"FontItalic", false);
    f->Underline = AppConfig.ReadBoolIn(u"Chat Font", u"FontUnderline", false);
  }
  TJabberMsg::SendAndFree(m);
}

// Returns 1 when the text was sent or the window shown, and 0 for an address without a domain or
// when no window can be made. Handled is true in each case.
int32_t TChatController::HandleSendMsgCommand(IWebCmdCaller* Caller, bool& Handled) {
  Handled = true;
  auto flag = [&](const char16_t* Name, bool Default) {
    // A missing parameter takes its default, so a command with just jid and msgtext counts as
    // instant and without showui.
    WideString v = Caller->GetValue(0, Name);
    return v.empty() ? Default : JabberTextToBool(v, Default);
  };
  TJabberID jid = TJabberID::FromString(Caller->GetValue(0, u"jid"));
  if (!jid.HasDomain()) return 0;
  WideString text = Caller->GetValue(0, u"msgtext");
  bool instant = flag(u"Instant", true);
  bool showUI = flag(u"showui", false);
  // Only the program itself may send without the user seeing it: a page or
  // a link gets the window with the text in its input.
  bool trusted = Caller->FromProgram();
  if (trusted && instant && !showUI && !text.empty()) {
    auto* m = new TJabberMsg(FSession);
    m->To = jid;
    m->From = FSession->OwnJID();
    m->TypeCode = mtNormal;
    m->Body = text;
    m->GetNickTag()->NickName = FSession->NickName();
    TJabberMsg::SendAndFree(m);
    return 1;
  }
  IChatWindow* w = FWindows->FindOrCreate(Bare(jid), LookupNickname(jid), true);
  if (!w) return 0;
  w->SetContactNick(Caller->GetValue(0, u"nickname"));
  w->SetStatusText(Caller->GetValue(0, u"desc"));
  // A call from the program with showui and a text sends it through the window; the same call from
  // a page only fills the input, and the user has to send it.
  if (trusted && instant && !text.empty()) w->SendText(text, false);
  else w->SetInputText(text);
  w->ShowChat(1);
  return 1;
}
