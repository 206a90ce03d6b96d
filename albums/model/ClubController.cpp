/*
 * Fetches the user's clubs and the club categories over HTTP, sends membership applications and
 * creates club albums, turning the XML replies into list entries and events. Each request binds a
 * reply method of the object that sends it: the controller for lists and albums, the club itself
 * for an application. The lists change only on a successful reply, while the listeners hear of
 * failures too. A newly loaded club list destroys the earlier TClub objects, so a club pointer
 * must not be kept across a reload.
 */
#include "albums/model/ClubController.h"

#include "JabberCore/JabberPacket.h"
#include "JabberCore/JabberSession.h"
#include "albums/model/AlbumClasses.h"
#include "albums/model/AlbumController.h"
#include "albums/model/AlbumRes.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

TClubController* ClubController = nullptr;

namespace {
THttpGet* Http() { return SessionHttpGet(); }
WideString W8(const AnsiString& S) { return AnsiToWide(S); }
}  // namespace

TClub::~TClub() {
  // A pending application would call back into this club, so it is cancelled before the object
  // goes.
  if (THttpGet* h = Http()) h->CancelOwner(this);
}

void TClub::LoadFromXML(const TXMLTag* E) {
  // Without an element the club keeps its values; with one, a missing or unreadable count becomes
  // 0.
  if (!E) return;
  auto text = [&](const char16_t* Name) { return E->GetBasicText(Name); };
  ClubId = WideToAnsi(text(u"club_id"));
  CategoryId = WideToAnsi(text(u"category_id"));
  OwnerId = WideToAnsi(text(u"owner_id"));
  CoverUrl = WideToAnsi(text(u"cover_url"));
  Bulletin = WideToAnsi(text(u"bulletin"));
  Title = text(u"title");
  // fixed year-month-day dates, whatever the user's locale says
  Created = ParseServiceDateTime(text(u"created"));
  AlbumNum = StrToIntDef(text(u"album_num"), 0);
  MemberNum = StrToIntDef(text(u"member_num"), 0);
  IsAction = ReadXMLBool(text(u"is_action"), false);
  Description = text(u"description");
  PixNum = StrToIntDef(text(u"pix_num"), 0);
  Modified = ParseServiceDateTime(text(u"modified"));
  OwnerJid = WideToAnsi(text(u"owner_jid"));
}

void TClub::ApplyMember(const AnsiString& AUserId, const WideString& Message) {
  // Kept for ApplyDone, which builds the invitation from them once the reply is in; a second
  // application before that replaces both.
  ApplicantId = AUserId;
  FApplyMessage = Message;
  THttpGet* h = Http();
  if (!h) return;
  // The service takes the account without its domain: "ann@host" is sent as "ann". Without an '@',
  // find gives npos and the whole text is taken.
  AnsiString account = AUserId.substr(0, AUserId.find('@'));
  h->PostXMLParams(AlbumUrl(TAlbumUrl::ApplyToClub, {ClubId}),
                   {u"Fotarin", u"lumid", W8(account), u"apply_msg", Message}, MakeMethod<&TClub::ApplyDone>(this));
}

void TClub::ApplyDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  // code 4 is the service's "invitation sent" answer, whatever the root says
  bool ok = Reply && StrToIntDef(Reply->GetBasicText(u"code"), 0) == 4;
  if (ok && JabberSession) {
    auto* msg = new TJabberMsg(JabberSession);
    msg->To = TJabberID::FromString(W8(ApplicantId));
    WideString nick = SysLogin ? SysLogin->NickName : WideString();
    msg->GetNickTag()->NickName = nick;
    TJabberXMucUserInvite* inv = msg->GetMucUser()->AddInvite();
    inv->To = TJabberID::FromString(W8(ApplicantId));
    inv->From = TJabberID::FromString(W8(ClubId));
    // An application without a message of its own gets the standard invitation, filled with the
    // sender's nick and the club title.
    inv->Reason = FApplyMessage.empty() ? Format(AlbumText::ClubInvitation, {nick, Title}) : FApplyMessage;
    TJabberMsg::SendAndFree(msg);
  }
  // The controller's listener runs before the club's own, and this club is still used afterwards,
  // so that listener must not reload or clear the list.
  if (Controller && Controller->OnApplyMember) Controller->OnApplyMember(Status, Reply, this);
  if (OnApplyReply) OnApplyReply(Status, Reply, this);
}

TClub* TClubs::AddNew() {
  FItems.push_back(std::make_unique<TClub>(this, Controller));
  return FItems.back().get();
}

TClub* TClubs::Find(const AnsiString& ClubId) const {
  for (const auto& c : FItems)
    if (c->ClubId == ClubId) return c.get();
  return nullptr;
}

TClubController::TClubController(const AnsiString& AUserId)
    : FClubs(std::make_unique<TClubs>(this)), FUserId(AUserId), FCategoryNames(std::make_unique<TWideStringList>()) {}

TClubController::~TClubController() {
  if (THttpGet* h = Http()) h->CancelOwner(this);
  // The clubs go here, while the rest of the controller still exists, because they hold raw
  // pointers to it.
  FClubs.reset();
  if (ClubController == this) ClubController = nullptr;
}

void TClubController::SetUserId(const AnsiString& AUserId) {
  // An unchanged id costs no request, and a new id reloads only when clubs were loaded before;
  // otherwise the first load is left to the caller.
  if (AUserId == FUserId) return;
  FUserId = AUserId;
  if (FClubs->Count() > 0) LoadClubs();
}

void TClubController::LoadClubs() {
  THttpGet* h = Http();
  // Without a user id nothing is requested, and OnLoadClubs does not fire either.
  if (Trim(FUserId).empty() || !h) return;
  h->GetXML(AlbumUrl(TAlbumUrl::MyClubs), MakeMethod<&TClubController::ClubsDone>(this));
  LoadCategories();
}

void TClubController::LoadCategories() {
  if (THttpGet* h = Http())
    h->GetXML(AlbumUrl(TAlbumUrl::ClubCategories), MakeMethod<&TClubController::CategoriesDone>(this));
}

void TClubController::ClubsDone(TObject* Sender, uint8_t Status, TXMLTag* Reply) {
  if (Status == hrsSucceeded && Reply) {
    // Cleared only now, so a failed request leaves the earlier clubs in place.
    FClubs->Clear();
    for (TXMLTag* child : *Reply->ChildTags()) {
      if (WideSameText(child->Name(), u"club")) {
        FClubs->AddNew()->LoadFromXML(child);
      } else if (WideSameText(child->Name(), u"created") || WideSameText(child->Name(), u"join")) {
        // The group element decides the flag: a club inside "created" gets CreatedByMe true, one
        // inside "join" false. A club directly under the root keeps the default, false.
        bool mine = WideSameText(child->Name(), u"created");
        for (TXMLTag* c : *child->ChildTags()) {
          if (!WideSameText(c->Name(), u"club")) continue;
          TClub* club = FClubs->AddNew();
          club->LoadFromXML(c);
          club->CreatedByMe = mine;
        }
      }
    }
  }
  if (OnLoadClubs) OnLoadClubs(Sender, Status, Reply);
}

void TClubController::CategoriesDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  if (Status == hrsSucceeded && Reply) {
    FCategoryNames->Clear();
    for (TXMLTag* child : *Reply->ChildTags())
      FCategoryNames->SetValue(child->GetBasicText(u"category_id"), child->GetBasicText(u"category_name"));
  }
  // Sent after a failure as well, so receivers must accept a null Reply and the earlier names.
  FireAlbumSignal(u"/session/gui/loadclubcategorys", Reply);
}

void TClubController::ApplyToJoin(const AnsiString& ClubId, const AnsiString& AUserId) {
  if (TClub* c = FClubs->Find(ClubId)) c->ApplyMember(AUserId, WideString());
}

void TClubController::AppendClubAlbum(const WideString& Title, const WideString& Keywords,
                                      const WideString& Description, const WideString& Password,
                                      const AnsiString& ClubId, uint8_t AlbumType, uint8_t AuthMethod,
                                      uint8_t Downloadable, uint8_t UploadPermission) {
  if (THttpGet* h = Http())
    h->PostXMLParams(AlbumUrl(TAlbumUrl::NewClubAlbum, {ClubId}),
                     {u"Fotarin", u"title", Title, u"keywords", Keywords, u"description", Description, u"album_type",
                      AlbumTypeText(AlbumType), u"auth_method", AuthMethodText(AuthMethod), u"auth_pass", Password,
                      u"branch", W8(ClubId), u"is_downloadable", DownloadableText(Downloadable), u"auth_upload",
                      AuthUploadText(UploadPermission)},
                     MakeMethod<&TClubController::AppendAlbumDone>(this));
}

void TClubController::AppendAlbumDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  TClub* club = nullptr;
  // The reply's "branch" is the club id that AppendClubAlbum posted. The club stays null after a
  // failure or when the list no longer holds that id, and listeners must expect that.
  if (Status == hrsSucceeded && Reply) club = FClubs->Find(WideToAnsi(Reply->GetBasicText(u"branch")));
  if (OnAppendClubAlbum) OnAppendClubAlbum(Status, Reply, club);
  FireAlbumSignal(u"/session/gui/newalbum", Reply);
}
