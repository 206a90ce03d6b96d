/*
 * Keeps one user's albums grouped in categories, plus an optional flat cover list, and carries out
 * the web requests that load or change them. A request method builds a URL or XML body, passes it
 * to the session's HTTP object and returns at once; the matching Done method later applies the
 * reply to the model and then calls the owner's event. Without an HTTP object the request methods
 * return silently and no event follows. Lookups, counts and flag changes walk the categories
 * through ForEachAlbum, so their results depend on the last reply that was applied.
 */
#include "albums/model/AlbumController.h"

#include "JabberCore/JabberSession.h"
#include "albums/model/AlbumRes.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

TAlbumController* AlbumController = nullptr;

namespace {

THttpGet* Http() { return SessionHttpGet(); }
WideString W8(const AnsiString& S) { return AnsiToWide(S); }

// Leaves the tag out when the value is empty, so the receiver sees a missing element instead of an
// empty one.
void AddValue(TXMLTag* Parent, const WideString& Name, const WideString& Value) {
  if (!Value.empty()) Parent->AddBasicTag(Name, Value);
}

}  // namespace

void FireAlbumSignal(const char16_t* Path, TXMLTag* Reply) {
  if (JabberSession) JabberSession->FireSignal(Path, Reply);
}

void LogListFailure(const WideString& Text, TXMLTag* Reply, TObject* Task, int32_t SubCode) {
  if (SysLogin) SysLogin->LogXmlError(8, 102, ltError, Text, Reply, Task, SubCode);
}

// Builds a body with the single field "xml". A raw ampersand inside the document could be read as
// the start of another field, hence EscapeText; documents holding just ids and numbers, like the
// category order, can pass false and go out as plain UTF-8.
AnsiString XMLBody(const TXMLTag* Document, bool EscapeText) {
  AnsiString body = "xml=";
  if (EscapeText) EscapeAmpersands(Document->GetXML(), true, body);
  else body += WideToUtf8(Document->GetXML());
  return body;
}

TAlbumController::TAlbumController(TObject* AOwner, const AnsiString& AUserId)
    : Owner(AOwner), FCategorys(std::make_unique<TAlbumCategorys>(this)), FUserId(AUserId) {}

// Requests are cancelled first, while the categories and covers still exist, because
// CancelRequests walks both and a late completion would otherwise reach a freed object. The global
// pointer is cleared only if it refers to this instance, so destroying a second controller leaves
// it alone.
TAlbumController::~TAlbumController() {
  CancelRequests();
  FCoverList.reset();
  FCategorys.reset();
  if (AlbumController == this) AlbumController = nullptr;
}

// An unchanged id returns without a reload. The owner id is filled only while it is empty, so
// switching to another user later keeps the first owner. The old categories stay in place until
// the new list arrives.
void TAlbumController::SetUserId(const AnsiString& AUserId) {
  if (AUserId == FUserId) return;
  FUserId = AUserId;
  if (FOwnerId.empty()) FOwnerId = AUserId;
  LoadAlbumList(false);
}

void TAlbumController::Clear() { FCategorys->Clear(); }

// Appends copies of the source's categories to those already here. The user id, the owner id and
// the cover list are not copied.
void TAlbumController::Assign(const TAlbumController* Source) {
  if (!Source || Source == this) return;
  for (int i = 0; i < Source->FCategorys->Count(); ++i) FCategorys->AddNew()->Assign(Source->FCategorys->Item(i));
}

TAlbumCategory* TAlbumController::AddCategory(const AnsiString& Id, const WideString& Title) {
  return FCategorys->AddCategory(Id, Title);
}

// Covers three sets of requests: the controller's own, those of the categories and those of the
// covers. FCoverList is tested directly because GetCoverList would create a list just to cancel
// nothing.
void TAlbumController::CancelRequests() {
  if (THttpGet* h = Http()) h->CancelOwner(this);
  FCategorys->CancelRequests();
  if (FCoverList) FCoverList->CancelRequests();
}

// Visits albums category by category, in list order, until Fn returns true, which ends the whole
// walk and not just the current category. Fn must not remove categories, since the pointer to the
// current category's album list is kept between calls. Albums of the cover list are not visited.
template <class F>
void TAlbumController::ForEachAlbum(F Fn) const {
  for (int c = 0; c < FCategorys->Count(); ++c) {
    TAlbumList* l = FCategorys->Item(c)->Albums();
    for (int i = 0; i < l->Count(); ++i)
      if (Fn(l->Item(i))) return;
  }
}

TAlbum* TAlbumController::FindAlbum(const AnsiString& AlbumId) const { return FCategorys->FindAlbum(AlbumId); }

WideString TAlbumController::GetAlbumTitle(const AnsiString& AlbumId) const {
  TAlbum* a = FindAlbum(AlbumId);
  return a ? a->Title : WideString();
}

TAlbum* TAlbumController::FindAlbumByTitle(const WideString& Title) const {
  TAlbum* found = nullptr;
  // The comma expression stores the match and yields true, which stops the walk. The first album
  // with the title wins, and case is ignored.
  ForEachAlbum([&](TAlbum* a) { return WideSameText(a->Title, Title) ? (found = a, true) : false; });
  return found;
}

TAlbum* TAlbumController::FindAlbumInCategory(const WideString& Title, const AnsiString& CategoryId) const {
  TAlbumCategory* c = FindCategory(CategoryId);
  if (!c) return nullptr;
  int i = c->Albums()->IndexOfTitle(Title);
  return i < 0 ? nullptr : c->Albums()->Item(i);
}

TAlbumCategory* TAlbumController::FindCategory(const AnsiString& CategoryId) const {
  return FCategorys->Find(CategoryId);
}

WideString TAlbumController::GetCategoryTitle(const AnsiString& CategoryId) const {
  TAlbumCategory* c = FindCategory(CategoryId);
  return c ? c->Title : WideString();
}

int TAlbumController::AlbumCount() const { return FCategorys->AlbumCount(); }

// Created on first use; elsewhere a null FCoverList simply means that no covers have been needed
// yet.
TAlbumCoverList* TAlbumController::GetCoverList() {
  if (!FCoverList) FCoverList = std::make_unique<TAlbumCoverList>(this);
  return FCoverList.get();
}

TAlbum* TAlbumController::FindPasteAlbum() const {
  TAlbum* found = nullptr;
  ForEachAlbum([&](TAlbum* a) { return a->PasteFlag ? (found = a, true) : false; });
  return found;
}

AnsiString TAlbumController::GetPasteAlbumId() const {
  TAlbum* a = FindPasteAlbum();
  return a ? a->Id : AnsiString();
}

// Covers are counted only when the categories give zero, so an album present in both places is not
// counted twice: 3 in the categories and 5 covers give 3, while 0 and 5 give 5.
int TAlbumController::GetFlashAlbumCount() {
  int n = 0;
  ForEachAlbum([&](TAlbum* a) { return n += a->HasFlashPlayer(), false; });
  if (n == 0 && FCoverList)
    for (int i = 0; i < FCoverList->Count(); ++i) n += FCoverList->Item(i)->HasFlashPlayer();
  return n;
}

int TAlbumController::GetPictureAlbumCount() {
  int n = 0;
  // The comparison binds tighter than +=, so each picture album adds 1 and any other adds 0; the
  // false after the comma keeps the walk going.
  ForEachAlbum([&](TAlbum* a) { return n += a->AlbumType == atPix, false; });
  if (n == 0 && FCoverList)
    for (int i = 0; i < FCoverList->Count(); ++i) n += FCoverList->Item(i)->AlbumType == atPix;
  return n;
}

// Zero in either filter matches everything: AlbumType 2 with Access 0 lists the video albums of
// every access method. The attached objects are the live albums, which a successful reload of the
// list clears away, so List must not be used for them after that.
void TAlbumController::ListAlbumIds(TStrings* List, uint8_t AlbumType, uint8_t Access) const {
  ForEachAlbum([&](TAlbum* a) {
    if ((AlbumType == 0 || a->AlbumType == AlbumType) && (Access == 0 || a->AuthMethod == Access))
      List->AddObject(a->Id, a);
    return false;
  });
}

// Same filters as ListAlbumIds. Titles may repeat, so the attached album, not the text, identifies
// an entry.
void TAlbumController::ListAlbumTitles(TStrings* List, uint8_t AlbumType, uint8_t Access) const {
  ForEachAlbum([&](TAlbum* a) {
    if ((AlbumType == 0 || a->AlbumType == AlbumType) && (Access == 0 || a->AuthMethod == Access))
      List->AddObject(WideToAnsi(a->Title), a);
    return false;
  });
}

void TAlbumController::ListCategoryIds(TStrings* List) const {
  for (int i = 0; i < FCategorys->Count(); ++i) List->AddObject(FCategorys->Item(i)->Id, FCategorys->Item(i));
}

void TAlbumController::ListCategoryTitles(TStrings* List) const {
  for (int i = 0; i < FCategorys->Count(); ++i)
    List->AddObject(WideToAnsi(FCategorys->Item(i)->Title), FCategorys->Item(i));
}

// Leaves the kept album's flag as it is; it does not set it.
void TAlbumController::ClearShowFlags(const AnsiString& KeepAlbumId) {
  ForEachAlbum([&](TAlbum* a) {
    if (a->Id != KeepAlbumId) a->ShowFlag = false;
    return false;
  });
}

void TAlbumController::ClearPasteFlags() {
  // The assignment itself yields false, which is also the value that lets the walk continue.
  ForEachAlbum([&](TAlbum* a) { return a->PasteFlag = false; });
}

// Name is used only for a new category; an existing one keeps its title.
TAlbumCategory* TAlbumController::EnsureCategory(const AnsiString& Id, const WideString& Name) {
  TAlbumCategory* c = FindCategory(Id);
  return c ? c : AddCategory(Id, Name);
}

// ---- requests ---------------------------------------------------------------------

void TAlbumController::LoadAlbumList(bool RosterPaste) {
  THttpGet* h = Http();
  if (!h) return;
  FLoaded = false;
  AnsiString url = AlbumUrl(TAlbumUrl::AlbumList, {FUserId});
  if (RosterPaste) url += "&roster_paste=true";
  auto done = MakeMethod<&TAlbumController::AlbumListDone>(this);
  // Cancelling by the same callback leaves one list request pending, so a slow older reply cannot
  // overwrite a newer one.
  h->CancelCallback(done);
  h->GetXML(url, done);
}

// FLoaded becomes true on failure too: it says that the request has ended, not that the data is
// good. The categories are cleared only on success, so a failed reload keeps the previous list; on
// success, pointers to old categories and albums become invalid before OnLoadAlbumList runs.
void TAlbumController::AlbumListDone(TObject* Sender, uint8_t Status, TXMLTag* Reply) {
  FLoaded = true;
  if (Status == hrsSucceeded && Reply) {
    FCategorys->Clear();
    for (TXMLTag* child : *Reply->ChildTags())
      if (WideSameText(child->Name(), u"category")) FCategorys->AddNew()->LoadFromXML(child);
  } else {
    LogListFailure(Status == hrsTimedOut ? AlbumText::LoadListTimedOut : AlbumText::LoadListFailed, Reply, Sender, 3);
  }
  if (OnLoadAlbumList) OnLoadAlbumList(Sender, Status, Reply);
  // Fired for the logged-in user's own list only, and also after a failure, when Reply may be
  // null.
  if (SysLogin && FUserId == SysLogin->UserId) FireAlbumSignal(u"/session/gui/loadalbumlist", Reply);
}

void TAlbumController::AppendAlbum(const WideString& Title, const WideString& Keywords, const WideString& Description,
                                   const WideString& Password, const AnsiString& CategoryId,
                                   const WideString& CategoryName, uint8_t AlbumType, uint8_t AuthMethod,
                                   uint8_t Downloadable, bool Uploadable, bool ShowFlag, bool MusicDisabled,
                                   bool Commentable) {
  // The title must be new across all categories, ignoring case. A duplicate ends here with a
  // message, and OnAppendAlbum is not called.
  if (FindAlbumByTitle(Title)) {
    ShowAlbumMessage(Format(AlbumText::AlbumExists, {Title}), 48);
    return;
  }
  THttpGet* h = Http();
  if (!h) return;
  // One lone entry comes first, then names and values alternate. Anything inserted must come in
  // pairs, or each later value would be taken for a name.
  std::vector<WideString> p{u"Fotarin",
                            u"title",           Title,
                            u"keywords",        Keywords,
                            u"description",     Description,
                            u"category_id",     W8(CategoryId),
                            u"album_type",      AlbumTypeText(AlbumType),
                            u"auth_method",     AuthMethodText(AuthMethod),
                            u"auth_pass",       Password,
                            u"is_downloadable", DownloadableText(Downloadable)};
  if (AlbumType == atPix) p.insert(p.end(), {u"show_flag", ShowFlagText(ShowFlag)});
  p.insert(p.end(), {u"is_commentable", XMLBoolText(Commentable), u"is_music_disabled", XMLBoolText(MusicDisabled),
                     u"is_uploadable", XMLBoolText(Uploadable)});
  // The category name goes along only when no existing category is chosen: id "12" sends just
  // category_id, while "0" or an empty id adds other_category.
  if (CategoryId.empty() || CategoryId == "0") p.insert(p.end(), {u"other_category", CategoryName});
  auto done = MakeMethod<&TAlbumController::AppendAlbumDone>(this);
  h->CancelCallback(done);
  h->PostXMLParams(AlbumUrl(TAlbumUrl::NewAlbum), p, done);
}

void TAlbumController::AppendAlbumDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  TAlbum* album = nullptr;
  if (Status == hrsSucceeded && Reply) {
    AnsiString id = WideToAnsi(Reply->GetBasicText(u"album_id"));
    WideString title = Reply->GetBasicText(u"title");
    AnsiString catId = WideToAnsi(Reply->GetBasicText(u"category_id"));
    WideString catName = Reply->GetBasicText(u"categoryname");
    // Without both ids nothing is added, and the event then reports success with a null album, so
    // handlers must test the album as well as the status.
    if (!id.empty() && !catId.empty()) {
      // The reply may name a category not yet in the model, for example one just made from
      // other_category.
      TAlbumCategory* c = EnsureCategory(catId, catName);
      album = c->Albums()->AddNew();
      album->Title = title;
      album->Id = id;
      album->LoadFromXML(Reply, true);
      // Keeps the show flag on one album at most. The test must follow LoadFromXML, which reads
      // the reply into the album.
      if (album->ShowFlag) ClearShowFlags(album->Id);
    }
  }
  if (OnAppendAlbum) OnAppendAlbum(Status, album);
  FireAlbumSignal(u"/session/gui/newalbum", Reply);
}

void TAlbumController::AppendCategory(const WideString& Title) {
  if (THttpGet* h = Http())
    h->PostXMLParams(AlbumUrl(TAlbumUrl::NewCategory), {u"Fotarin", u"title", Title},
                     MakeMethod<&TAlbumController::AppendCategoryDone>(this));
}

void TAlbumController::AppendCategoryDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  TAlbumCategory* c = nullptr;
  if (Status == hrsSucceeded && Reply) {
    c = FCategorys->AddNew();
    c->LoadFromXML(Reply->GetFirstTag(u"category"));
  }
  if (OnAppendCategory) OnAppendCategory(Status, c);
}

// Sends each category's Order field, not its position in the list, so callers set Order
// beforehand: ids 5 and 9 with orders 2 and 1 go out in list order as 5 with 2, then 9 with 1.
void TAlbumController::SaveCategoryOrder(THttpXMLCompleteEvent Completion) {
  THttpGet* h = Http();
  if (!h) return;
  TXMLTag doc(u"fotarin");
  for (int i = 0; i < FCategorys->Count(); ++i) {
    TXMLTag* c = doc.AddTag(u"category");
    AddValue(c, u"category_id", W8(FCategorys->Item(i)->Id));
    AddValue(c, u"order_id", IntToStr(FCategorys->Item(i)->Order));
  }
  h->RequestXML(AlbumUrl(TAlbumUrl::Sort, {"category"}), XMLBody(&doc, false), std::move(Completion));
}

void TAlbumController::SetPasteAlbum(const AnsiString& AlbumId) {
  THttpGet* h = Http();
  if (!h) return;
  auto done = MakeMethod<&TAlbumController::PasteAlbumDone>(this);
  h->CancelCallback(done);
  h->GetXML(AlbumUrl(TAlbumUrl::PasteAlbum, {AlbumId}), done);
}

// The flag moves only once the service confirms, and a failure leaves the old one standing.
// Clearing first keeps at most one album flagged; if the album named in the reply is not in the
// categories, none is.
void TAlbumController::PasteAlbumDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  if (Status != hrsSucceeded || !Reply) return;
  ClearPasteFlags();
  if (TAlbum* a = FindAlbum(WideToAnsi(Reply->GetBasicText(u"album_id")))) a->PasteFlag = true;
}

// With no user id there is no request, and OnLoadCoverList is not called.
void TAlbumController::LoadCoverList(const AnsiString& Branch) {
  THttpGet* h = Http();
  if (FUserId.empty() || !h) return;
  auto done = MakeMethod<&TAlbumController::CoverListDone>(this);
  h->CancelCallback(done);
  h->GetXML(AlbumUrl(TAlbumUrl::CoverList, {FUserId, Branch}), done);
}

// The first successful reply creates the cover list; a failure is logged and leaves existing
// covers untouched. The event runs in both cases, so handlers check Status.
void TAlbumController::CoverListDone(TObject* Sender, uint8_t Status, TXMLTag* Reply) {
  if (Status == hrsSucceeded && Reply) {
    GetCoverList()->LoadFromXML(Reply);
  } else {
    LogListFailure(Status == hrsTimedOut ? AlbumText::LoadCoversTimedOut : AlbumText::LoadCoversFailed, Reply, Sender,
                   1);
  }
  if (OnLoadCoverList) OnLoadCoverList(Sender, Status, Reply);
}
