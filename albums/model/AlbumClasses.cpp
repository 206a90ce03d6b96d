/*
 * Models a photo and video album service: categories own albums, albums own pictures, and a
 * separate list owns album covers. Service replies arrive as XML tags that the LoadFromXML methods
 * turn into fields, through the text converters at the top. Requests go out through the shared
 * session HTTP object, and a matching Done method updates the model and then calls the owner's
 * handler or fires a signal. Objects point back to their list, category and controller, so
 * destructors and Clear detach these links and cancel requests in a fixed order. Image files land
 * in one cache folder under the temp path, named after the last part of their URL.
 */
#include "albums/model/AlbumClasses.h"

#include <algorithm>
#include <cstring>

#include "JabberCore/JabberRoster.h"
#include "JabberCore/JabberSession.h"
#include "Pub/WideFileFunc.h"
#include "albums/model/AlbumController.h"
#include "albums/model/AlbumRes.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

// ---- text forms ----------------------------------------------------------------

uint8_t ReadAlbumType(const WideString& Text) { return WideSameText(Trim(Text), u"video") ? atVideo : atPix; }

// Unknown types give an empty text, which PostItems then leaves out of its request body.
WideString AlbumTypeText(uint8_t Type) {
  if (Type == atPix) return u"pix";
  if (Type == atVideo) return u"video";
  return WideString();
}

// Surrounding blanks and letter case don't matter. A word outside the four known ones gives amNone
// instead of an error.
uint8_t ReadAuthMethod(const WideString& Text) {
  WideString t = Trim(Text);
  if (WideSameText(t, u"public")) return amPublic;
  if (WideSameText(t, u"friend")) return amFriend;
  if (WideSameText(t, u"auth")) return amAuth;
  if (WideSameText(t, u"private")) return amPrivate;
  return amNone;
}

WideString AuthMethodText(uint8_t Method) {
  switch (Method) {
    case amPublic: return u"public";
    case amFriend: return u"friend";
    case amAuth: return u"auth";
    case amPrivate: return u"private";
    default: return WideString();
  }
}

// The service may send words or numbers, and the sign of a number is ignored: "1", "-1" and "true"
// mean everybody, "2" and "-2" mean friends. Empty, unreadable or other values such as "7" fall
// back to adOwner, the narrowest right.
uint8_t ReadDownloadable(const WideString& Text) {
  WideString t = Trim(Text);
  if (t.empty() || WideSameText(t, u"false")) return adOwner;
  if (WideSameText(t, u"true")) return adEverybody;
  int64_t n = 0;
  if (!TryStrToInt64(t, n)) return adOwner;
  if (n == 1 || n == -1) return adEverybody;
  if (n == 2 || n == -2) return adFriends;
  return adOwner;
}

// Writes the negative forms, which ReadDownloadable accepts: adFriends becomes "-2" and reads back
// as adFriends. Other values are written as "0", which reads back as adOwner.
WideString DownloadableText(uint8_t Value) {
  if (Value == adEverybody) return u"-1";
  if (Value == adFriends) return u"-2";
  return u"0";
}

// A value other than auPrivate is written as public.
WideString AuthUploadText(uint8_t Value) { return Value == auPrivate ? u"private" : u"public"; }

// Accepts the words or a number, where nonzero is true, so "-1" and "1" both give true. Empty or
// unreadable text returns Default; callers pass the field's current value there to keep it when an
// element is missing.
bool ReadXMLBool(const WideString& Text, bool Default) {
  WideString t = Trim(Text);
  if (WideSameText(t, u"true")) return true;
  if (WideSameText(t, u"false")) return false;
  int64_t n = 0;
  if (TryStrToInt64(t, n)) return n != 0;
  return Default;
}

// True is written as "-1", which ReadXMLBool reads back as nonzero and so true.
WideString XMLBoolText(bool Value) { return Value ? u"-1" : u"0"; }

bool ReadShowFlag(const WideString& Text) { return WideSameText(Trim(Text), u"y"); }

WideString ShowFlagText(bool Value) { return Value ? u"Y" : u"N"; }

// Scans the text once from left to right with the cursor i, which both helpers below advance. A
// result of 0 means the text was empty or didn't match, so callers need no separate error flag.
TDateTime ParseServiceDateTime(const WideString& Text, char16_t DateSeparator) {
  WideString t = Trim(Text);
  size_t i = 0;
  // Reads at most MaxDigits digits and fails when there is none. The limit keeps Value small
  // enough that it can't overflow, and a longer number leaves digits behind that make the next
  // expect fail.
  auto number = [&](int MaxDigits, int& Value) {
    size_t start = i;
    Value = 0;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9' && static_cast<int>(i - start) < MaxDigits)
      Value = Value * 10 + (t[i++] - u'0');
    return i > start;
  };
  // Moves the cursor past the character only when it matches, so a failed call leaves the position
  // unchanged.
  auto expect = [&](char16_t C) {
    if (i < t.size() && t[i] == C) {
      ++i;
      return true;
    }
    return false;
  };
  int y, m, d, hh = 0, nn = 0, ss = 0;
  size_t yearStart = i;
  // The chain stops at the first mismatch. The parts not yet read stay unset then, which is
  // harmless because the function returns before using them.
  if (!number(4, y) || !expect(DateSeparator) || !number(2, m) || !expect(DateSeparator) || !number(2, d)) return 0;
  if (i - yearStart <= 0) return 0;
  // two-digit years fall in the window of fifty years around today
  if (t.find(DateSeparator) <= 2) {
    // With 2024 as the current year the century is 2000: "74" becomes 2074 and stays, while "80"
    // becomes 2080, which is past 2074, and drops to 1980. With 1999 as the current year, "10"
    // becomes 1910, which is not above 1949, and rises to 2010.
    int now, mm, dd;
    DecodeDate(Date(), now, mm, dd);
    int century = now / 100 * 100;
    y += century;
    if (y > now + 50) y -= 100;
    else if (y <= now - 50) y += 100;
  }
  // A date alone means midnight. Once anything follows the date, hours and minutes are required
  // and seconds are optional, so "2024-5-6 7:08" passes with a dash as separator, and leftover
  // text after the time rejects the whole value.
  if (i < t.size()) {
    if (!expect(u' ') || !number(2, hh) || !expect(u':') || !number(2, nn)) return 0;
    if (i < t.size() && (!expect(u':') || !number(2, ss))) return 0;
    if (i != t.size()) return 0;
  }
  TDateTime date = 0, time = 0;
  // The scan checks only the shape; impossible values such as month 13 or hour 25 are caught here.
  // The date counts days and the time is a fraction of a day, so the sum holds both: 6:00 adds
  // 0.25.
  if (!TryEncodeDate(y, m, d, date) || !TryEncodeTime(hh, nn, ss, 0, time)) return 0;
  return date + time;
}

// ---- the picture cache -------------------------------------------------------------

namespace {

WideString MakePixCacheDir() { return WideIncludeTrailingBackslash(WideGetTempPath()) + u"FTLPixCache"; }

// Computed once when the program's static objects are set up, so a later change of the temp path
// has no effect. It carries no trailing backslash; CachePathOf adds one.
const WideString PixCacheDir = MakePixCacheDir();

// Callers test the result for null and then skip the request, in which case no Done method or
// completion handler runs.
THttpGet* Http() { return SessionHttpGet(); }

AnsiString A(const WideString& S) { return WideToAnsi(S); }
WideString W8(const AnsiString& S) { return AnsiToWide(S); }

// Tells a missing element from an empty one, which the text alone can't do. The detailed album
// load relies on this to keep fields that the reply doesn't mention.
bool HasChild(const TXMLTag* E, const char16_t* Name) { return E->GetFirstTag(Name) != nullptr; }

// A child with a text; an empty value gives no element.
void AddValue(TXMLTag* Parent, const WideString& Name, const WideString& Value) {
  if (!Value.empty()) Parent->AddBasicTag(Name, Value);
}

// The cover URL of an element or of its attributes: album_cover, else
// cover_url; "0" is no cover.
WideString CoverOf(const WideString& AlbumCover, const WideString& CoverUrl) {
  // The "0" test comes after the choice, so an album_cover of "0" means no cover even when
  // cover_url is filled.
  WideString c = AlbumCover.empty() ? CoverUrl : AlbumCover;
  return c == u"0" ? WideString() : c;
}

// Queues a batch of downloads with the workers held, so that they start in
// queue order; the pool runs again also when queuing raised.
template <class F>
void QueuePaused(THttpGet* H, F Queue) {
  H->PausePool();
  try {
    Queue();
  } catch (...) {
    H->ResumePool();
    throw;
  }
  H->ResumePool();
}

// A finished download handed to the owner's handler with its tag.
void HandOver(const TFileDownloadedEvent& Handler, TObject* Sender) {
  // The cast is unchecked, so this may serve only as the end of a DownloadFile call, where the
  // sender is a file task. UserData is the picture or cover given when the download was queued, or
  // null for an album's own cover.
  auto* task = static_cast<THttpGetFileTask*>(Sender);
  if (Handler) Handler(task, task->UserData);
}

// Merges a caller's item list into the request: its tag name replaces the one of Doc, its children
// follow those already there, and its attributes are set last. The children are copied, so the
// caller's tag stays intact.
void AppendItems(TXMLTag* Doc, const TXMLTag* Items) {
  if (!Items) return;
  if (!Items->Name().empty()) Doc->SetName(Items->Name());
  for (TXMLTag* child : *const_cast<TXMLTag*>(Items)->ChildTags()) Doc->AddTagObject(TXMLTag::CreateCopy(child));
  const TXMLAttrList* attrs = Items->GetAttributes();
  for (int i = 0; i < attrs->Count(); ++i) Doc->SetAttribute(attrs->GetItem(i)->Name(), attrs->GetItem(i)->Value());
}

}  // namespace

const WideString& GetPixCacheDir() { return PixCacheDir; }

// When the folder can't be created, a plain file may be sitting on its name, so that file is
// deleted and the creation tried once more. The second result is not reported.
void EnsurePixCacheDir() {
  if (WideDirectoryExists(PixCacheDir)) return;
  if (WideCreateDir(PixCacheDir)) return;
  WideDeleteFile(PixCacheDir);
  WideCreateDir(PixCacheDir);
}

// Keeps the text after the last slash or backslash and drops the characters that Windows forbids
// in file names: "a/b/pic?1.jpg" gives "pic1.jpg". An empty result means that the URL has no
// usable cache name.
AnsiString CacheNameOfUrl(const AnsiString& Url) {
  size_t slash = Url.find_last_of("/\\");
  AnsiString tail = slash == AnsiString::npos ? Url : Url.substr(slash + 1);
  AnsiString name;
  for (unsigned char c : tail) {
    // Control characters are tested first, which also settles the zero byte that strchr would
    // otherwise match with its terminator. Bytes from 128 up are kept, so names in a multibyte
    // code page survive.
    if (c < 32 || c == 127 || std::strchr("\"*/:<>?\\|", c)) continue;
    name += static_cast<char>(c);
  }
  // A single or double dot would name a folder instead of a file, and a blank name is no use as a
  // path, so these count as no name.
  if (name == "." || name == ".." || Trim(name).empty()) return AnsiString();
  return name;
}

// An empty name gives an empty path, not the folder itself. The download methods test for an empty
// path to skip such files.
WideString CachePathOf(const AnsiString& Name) {
  if (Name.empty()) return WideString();
  return PixCacheDir + u"\\" + W8(Name);
}

// ---- pictures -------------------------------------------------------------------

TAlbumPix::~TAlbumPix() {
  if (THttpGet* h = Http()) h->CancelOwner(this);
}

// Fills the picture from child elements. Missing or unreadable numbers become 0 and missing texts
// become empty; a null element leaves the picture as it was.
void TAlbumPix::LoadFromXML(const TXMLTag* E) {
  if (!E) return;
  auto text = [&](const char16_t* Name) { return E->GetBasicText(Name); };
  Id = StrToInt64Def(text(u"id"), 0);
  // The identifier may come as id or as pix_id, and the second is consulted only when the first is
  // missing, unreadable or 0.
  if (Id == 0) Id = StrToInt64Def(text(u"pix_id"), 0);
  Size = static_cast<uint32_t>(StrToInt64Def(text(u"size"), 0));
  Title = text(u"title");
  Src = A(text(u"src"));
  NormalSrc = A(text(u"normal_src"));
  OriginalSrc = A(text(u"original_src"));
  Href = A(text(u"href"));
  OriginalHref = A(text(u"original_href"));
  // A name that is already set is kept, so loading again with another src doesn't change the cache
  // file.
  if (FileName.empty()) FileName = CacheNameOfUrl(Src);
  // A picture without an album gets no local path.
  if (Album && !FileName.empty()) LocalPath = CachePathOf(FileName);
  ViewId = A(text(u"view_id"));
  OrderId = StrToInt64Def(text(u"order_id"), 0);
  ExifDate = ParseServiceDateTime(text(u"exif_date"));
  PixType = A(text(u"pix_type"));
  Visits = static_cast<uint32_t>(StrToInt64Def(text(u"visits"), 0));
  LinkUrl = A(text(u"link_url"));
  HrefBigShort = A(text(u"href_big_short"));
  HrefShort = A(text(u"href_short"));
  Width = static_cast<uint32_t>(StrToInt64Def(text(u"width"), 0));
  Height = static_cast<uint32_t>(StrToInt64Def(text(u"height"), 0));
  Comments = static_cast<uint32_t>(StrToInt64Def(text(u"comments"), 0));
}

// Copies the album pointer as well; a list that copies pictures must set it to its own album
// afterwards, as TAlbumPixList::Assign does.
void TAlbumPix::Assign(const TAlbumPix* S) {
  if (!S || S == this) return;
  Album = S->Album;
  Id = S->Id;
  Size = S->Size;
  Href = S->Href;
  OriginalHref = S->OriginalHref;
  HrefShort = S->HrefShort;
  HrefBigShort = S->HrefBigShort;
  LinkUrl = S->LinkUrl;
  Src = S->Src;
  NormalSrc = S->NormalSrc;
  OriginalSrc = S->OriginalSrc;
  Title = S->Title;
  FileName = S->FileName;
  LocalPath = S->LocalPath;
  OrderId = S->OrderId;
  ViewId = S->ViewId;
  ExifDate = S->ExifDate;
  PixType = S->PixType;
  Visits = S->Visits;
}

WideString TAlbumPix::GetAlbumTitle() const { return Album ? Album->Title : WideString(); }
uint8_t TAlbumPix::GetAlbumType() const { return Album ? Album->AlbumType : uint8_t(atNone); }
WideString TAlbumPix::GetTypeName() const { return Album ? Album->GetTypeName() : WideString(); }

// The three sizes of a picture can each have a cache file; a URL without a cache name has none and
// is skipped.
void TAlbumPix::BackdateCachedFiles() const {
  for (const AnsiString* u : {&Src, &NormalSrc, &OriginalSrc})
    if (!CacheNameOfUrl(*u).empty()) BackdateCachedUrlFile(*u, PixCacheDir);
}

// The reply goes straight to Completion and the picture itself is not updated. Without an HTTP
// object Completion is not called.
void TAlbumPix::GetDetail(THttpXMLCompleteEvent Completion) {
  if (THttpGet* h = Http()) h->GetXML(AlbumUrl(TAlbumUrl::ItemDetail, {A(AlbumTypeText(GetAlbumType())), Id}),
                                      std::move(Completion));
}

TAlbumPix* TAlbumPixList::Add(TAlbumPix* Pix) {
  FItems.emplace_back(Pix);
  return Pix;
}

TAlbumPix* TAlbumPixList::AddNew() { return Add(new TAlbumPix(Album)); }

TAlbumPix* TAlbumPixList::AddFromXML(const TXMLTag* Element) {
  TAlbumPix* p = AddNew();
  p->LoadFromXML(Element);
  return p;
}

// Linear search that returns the first match if an identifier occurs twice, or -1.
int TAlbumPixList::IndexOf(int64_t Id) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Id == Id) return static_cast<int>(i);
  return -1;
}

TAlbumPix* TAlbumPixList::Find(int64_t Id) const {
  int i = IndexOf(Id);
  return i < 0 ? nullptr : Item(i);
}

// The old pictures go before the null test, so a null root leaves an empty list. Children with
// other names, such as the total that ItemListDone reads, are passed over.
void TAlbumPixList::LoadFromXML(const TXMLTag* Root) {
  Clear();
  if (!Root) return;
  for (TXMLTag* child : *const_cast<TXMLTag*>(Root)->ChildTags())
    if (WideSameText(child->Name(), u"pix")) AddFromXML(child);
}

void TAlbumPixList::Assign(const TAlbumPixList* Source) {
  Clear();
  if (!Source) return;
  for (int i = 0; i < Source->Count(); ++i) {
    TAlbumPix* p = AddNew();
    p->Assign(Source->Item(i));
    // the copy belongs to this list's album, which may outlive the source
    p->Album = Album;
  }
}

// ---- albums ----------------------------------------------------------------------

TAlbum::TAlbum(TAlbumCategory* ACategory, TAlbumController* AController)
    : Controller(ACategory ? ACategory->Controller : AController), Category(ACategory) {}

TAlbum::~TAlbum() {
  // Must come before the picture list is released, because it walks that list to cancel the
  // pictures' own requests.
  CancelRequests();
  FPixs.reset();
  if (List) {
    TAlbumList* l = List;
    // The link is cleared before Extract takes this album out of the vector, so the list no longer
    // holds a pointer to a deleted object.
    List = nullptr;
    l->Extract(this);
  }
}

void TAlbum::CancelRequests() {
  if (THttpGet* h = Http()) {
    // Requests are cancelled by owner, and a picture is an owner of its own, so cancelling the
    // album alone would not reach its pictures.
    h->CancelOwner(this);
    if (FPixs)
      for (int i = 0; i < FPixs->Count(); ++i) h->CancelOwner(FPixs->Item(i));
  }
}

bool TAlbum::HeldByList() const { return List && List->IndexOf(this) >= 0; }

// Deletes the album only when no list holds it; otherwise the list stays responsible for it. A
// caller must assume the object is gone afterwards.
void TAlbum::Release() {
  if (!HeldByList()) delete this;
}

// The list is created on first use. Methods that only read test FPixs instead, so that they don't
// create an empty list by asking.
TAlbumPixList* TAlbum::Pixs() {
  if (!FPixs) FPixs = std::make_unique<TAlbumPixList>(this);
  return FPixs.get();
}

// Keeps the URL, the file name and the local path in step. Without WithPath the path is emptied,
// which makes DownloadCover skip the cover.
void TAlbum::SetCoverUrl(const WideString& Url, bool WithPath) {
  CoverUrl = A(Url);
  if (CoverUrl == "0") CoverUrl.clear();
  CoverFileName = CacheNameOfUrl(CoverUrl);
  LocalCoverPath = WithPath ? CachePathOf(CoverFileName) : WideString();
}

// Copies data and event handlers but not List, Category or Controller, so the copy stays where it
// is in the model.
void TAlbum::Assign(const TAlbum* S) {
  if (!S || S == this) return;
  Id = S->Id;
  // When the source hangs in a category and this album doesn't, the category's current id and
  // title are stored as plain values, because GetCategoryId and GetCategoryTitle fall back to them
  // when there is no Category object.
  if (!Category && S->Category) {
    CategoryId = S->Category->Id;
    CategoryTitle = S->Category->Title;
  } else {
    CategoryId = S->CategoryId;
    CategoryTitle = S->CategoryTitle;
  }
  Branch = S->Branch;
  Title = S->Title;
  Description = S->Description;
  Keywords = S->Keywords;
  AuthPass = S->AuthPass;
  AuthMethod = S->AuthMethod;
  AlbumType = S->AlbumType;
  Downloadable = S->Downloadable;
  ShowFlag = S->ShowFlag;
  IsMusicDisabled = S->IsMusicDisabled;
  IsCommentable = S->IsCommentable;
  IsFlashEditAssistance = S->IsFlashEditAssistance;
  IsAction = S->IsAction;
  PixNums = S->PixNums;
  OnItemList = S->OnItemList;
  OnSetCover = S->OnSetCover;
  OnMoveItems = S->OnMoveItems;
  OnRemoveItems = S->OnRemoveItems;
  // Takes the resolved user, not the raw field, so the copy keeps the owner even if the source got
  // it from its controller or the login.
  UserId = S->GetUserId();
  CategoryOrder = S->CategoryOrder;
  PendingCount = S->PendingCount;
  Comments = S->Comments;
  CoverUrl = S->CoverUrl;
  CoverFileName = S->CoverFileName;
  LocalCoverPath = S->LocalCoverPath;
  LinkUrl = S->LinkUrl;
  AlbumLink = S->AlbumLink;
  FlashPlusPlayer = S->FlashPlusPlayer;
  FlashMinPlayer = S->FlashMinPlayer;
  BigFaceEdit = S->BigFaceEdit;
  FlashPlusEdit = S->FlashPlusEdit;
  FlashPlusPlayerInfo = S->FlashPlusPlayerInfo;
  LinkUrlPlus = S->LinkUrlPlus;
  LinkUrlMin = S->LinkUrlMin;
  OwnerId = S->OwnerId;
  PasteFlag = S->PasteFlag;
  // The pictures are copied one by one, so the two albums share none. A source without a picture
  // list empties this one.
  if (S->FPixs) Pixs()->Assign(S->FPixs.get());
  else if (FPixs) FPixs->Clear();
}

// The two layouts differ in how they treat gaps. The detailed one reads child elements and mostly
// keeps fields that are missing; the list one reads attributes and resets missing ones to their
// defaults. A null element changes nothing.
void TAlbum::LoadFromXML(const TXMLTag* E, bool Detailed) {
  if (!E) return;
  if (Detailed) {
    auto text = [&](const char16_t* Name) { return E->GetBasicText(Name); };
    auto wide = [&](const char16_t* Name, WideString& Field) {
      if (HasChild(E, Name)) Field = text(Name);
    };
    auto ansi = [&](const char16_t* Name, AnsiString& Field) {
      if (HasChild(E, Name)) Field = A(text(Name));
    };
    wide(u"title", Title);
    if (HasChild(E, u"album_type")) AlbumType = ReadAlbumType(text(u"album_type"));
    if (HasChild(E, u"auth_method")) AuthMethod = ReadAuthMethod(text(u"auth_method"));
    if (HasChild(E, u"is_downloadable")) Downloadable = ReadDownloadable(text(u"is_downloadable"));
    wide(u"auth_pass", AuthPass);
    wide(u"description", Description);
    wide(u"keywords", Keywords);
    // Not guarded by HasChild: a detailed reply that names no cover clears the URL, the file name
    // and the local path together.
    SetCoverUrl(CoverOf(text(u"album_cover"), text(u"cover_url")));
    ansi(u"album_link", AlbumLink);
    ansi(u"link_url", LinkUrl);
    // The current value is the fallback here, so a missing or unreadable count changes nothing;
    // the next two fields work the same way.
    PixNums = StrToIntDef(text(u"pix_nums"), PixNums);
    Comments = static_cast<uint32_t>(StrToInt64Def(text(u"comments"), Comments));
    IsAction = ReadXMLBool(text(u"is_action"), IsAction);
    ansi(u"flash_plus_edit", FlashPlusEdit);
    ansi(u"flash_plus_player", FlashPlusPlayer);
    ansi(u"flash_min_player", FlashMinPlayer);
    ansi(u"bigface_edit", BigFaceEdit);
    ansi(u"linkurl_plus", LinkUrlPlus);
    ansi(u"linkurl_min", LinkUrlMin);
    ansi(u"flash_plus_player_info", FlashPlusPlayerInfo);
    // From here on the flags have no such fallback: if the element is missing they turn off,
    // whatever they were before.
    ShowFlag = ReadShowFlag(text(u"show_flag"));
    PasteFlag = ReadXMLBool(text(u"paste_flag"), false);
    IsMusicDisabled = ReadXMLBool(text(u"is_music_disabled"), false);
    IsCommentable = ReadXMLBool(text(u"is_commentable"), false);
    IsFlashEditAssistance = ReadXMLBool(text(u"is_flashedit_assistance"), false);
  } else {
    auto attr = [&](const char16_t* Name) { return E->GetAttribute(Name); };
    // In the list layout the title is the text of the element itself, while the rest comes from
    // its attributes.
    Title = E->GetData();
    Id = A(attr(u"id"));
    PixNums = StrToIntDef(attr(u"pix_nums"), 0);
    Comments = static_cast<uint32_t>(StrToInt64Def(attr(u"comments"), 0));
    IsAction = ReadXMLBool(attr(u"is_action"), false);
    Downloadable = ReadDownloadable(attr(u"is_downloadable"));
    AuthMethod = ReadAuthMethod(attr(u"auth_method"));
    AlbumType = ReadAlbumType(attr(u"album_type"));
    CategoryOrder = StrToIntDef(attr(u"category_order_id"), 0);
    Keywords = attr(u"keywords");
    Description = attr(u"description");
    AuthPass = attr(u"auth_pass");
    SetCoverUrl(CoverOf(attr(u"album_cover"), attr(u"cover_url")));
    AlbumLink = A(attr(u"album_link"));
    LinkUrl = A(attr(u"link_url"));
    // A missing album_link is replaced by link_url; the detailed layout has no such fallback.
    if (AlbumLink.empty()) AlbumLink = LinkUrl;
    FlashPlusEdit = A(attr(u"flash_plus_edit"));
    FlashPlusPlayer = A(attr(u"flash_plus_player"));
    FlashMinPlayer = A(attr(u"flash_min_player"));
    BigFaceEdit = A(attr(u"bigface_edit"));
    LinkUrlPlus = A(attr(u"linkurl_plus"));
    LinkUrlMin = A(attr(u"linkurl_min"));
    FlashPlusPlayerInfo = A(attr(u"flash_plus_player_info"));
    ShowFlag = ReadShowFlag(attr(u"show_flag"));
    PasteFlag = ReadXMLBool(attr(u"paste_flag"), false);
    IsMusicDisabled = ReadXMLBool(attr(u"is_music_disabled"), false);
    IsCommentable = ReadXMLBool(attr(u"is_commentable"), false);
    IsFlashEditAssistance = ReadXMLBool(attr(u"is_flashedit_assistance"), false);
  }
}

// An album titled "Sea" with 12 items reads "Sea(12)".
WideString TAlbum::GetCaption() const { return Format(u"%s(%d)", {Title, PixNums}); }

WideString TAlbum::GetTypeName() const {
  if (AlbumType == atPix) return u"照片";
  if (AlbumType == atVideo) return u"视频";
  return WideString();
}

// The Chinese counting word that belongs between a number and the item: one for photos, another
// for videos.
WideString TAlbum::GetUnitName() const {
  if (AlbumType == atPix) return u"张";
  if (AlbumType == atVideo) return u"个";
  return WideString();
}

// The Category object wins over the stored copy, so a renamed category shows at once. The stored
// values serve covers and albums outside a category.
AnsiString TAlbum::GetCategoryId() const { return Category ? Category->Id : CategoryId; }
WideString TAlbum::GetCategoryTitle() const { return Category ? Category->Title : CategoryTitle; }

// Tries the album's own user, then the controller's, then the person logged in. The result can
// still be empty, and LoadItems sends nothing in that case.
AnsiString TAlbum::GetUserId() const {
  if (!UserId.empty()) return UserId;
  if (Controller && !Controller->UserId().empty()) return Controller->UserId();
  return SysLogin ? SysLogin->UserId : AnsiString();
}

bool TAlbum::HasFlashPlayer() const { return !FlashPlusPlayer.empty() || !LinkUrlPlus.empty(); }

// The owner may download whatever the setting is, and everybody may if the album says so. The
// friends setting needs a roster to ask; without one the answer is no.
bool TAlbum::CanDownload() const {
  AnsiString me = SysLogin ? SysLogin->UserId : AnsiString();
  AnsiString owner = GetUserId();
  // The test for an empty login matters: two empty identifiers would compare equal and make a
  // visitor the owner.
  if ((!me.empty() && SameText(owner, me)) || Downloadable == adEverybody) return true;
  if (Downloadable == adFriends && JabberSession && JabberSession->Roster()) {
    WideString jid = W8(owner);
    // The roster is asked with a full address, so a bare user name gets the chat host: "ann" with
    // host "chat" becomes "ann@chat".
    if (jid.find(u'@') == WideString::npos && SysLogin) jid += u"@" + W8(SysLogin->ChatHost);
    return JabberSession->Roster()->IsSubscribedFrom(TJabberID::FromString(jid));
  }
  return false;
}

// Add gives the album its new List and Category, so the move needs no further bookkeeping. A null
// target or the present category is ignored.
void TAlbum::MoveToCategory(TAlbumCategory* Target) {
  if (!Target || Target == Category) return;
  if (List) List->Extract(this);
  Target->Albums()->Add(this);
}

// ---- album requests ---------------------------------------------------------------

void TAlbum::Modify(const WideString& ATitle, const AnsiString& ACategoryId, const WideString& AKeywords,
                    const WideString& ADescription, const WideString& APassword, uint8_t AAuthMethod,
                    uint8_t ADownloadable, bool AShowFlag, bool ACommentable, bool AFlashHelp) {
  THttpGet* h = Http();
  if (!h) return;
  // The first entry is the root name, and after it names and values alternate, so later additions
  // have to go in as pairs.
  std::vector<WideString> p{u"Fotarin",
                            u"album_id",        W8(Id),
                            u"title",           ATitle,
                            u"category_id",     W8(ACategoryId),
                            u"keywords",        AKeywords,
                            u"description",     ADescription,
                            u"auth_pass",       APassword,
                            u"auth_method",     AuthMethodText(AAuthMethod),
                            u"is_downloadable", DownloadableText(ADownloadable)};
  // The show flag is sent for picture albums only.
  if (AlbumType == atPix) p.insert(p.end(), {u"show_flag", ShowFlagText(AShowFlag)});
  p.insert(p.end(), {u"is_commentable", XMLBoolText(ACommentable), u"is_flashedit_assistance", XMLBoolText(AFlashHelp)});
  auto done = MakeMethod<&TAlbum::ModifyDone>(this);
  // Drops a save that is still waiting for its answer, so that an older reply can't overwrite the
  // result of this one.
  h->CancelCallback(done);
  h->PostXMLParams(AlbumUrl(TAlbumUrl::ModifyAlbum), p, done);
}

// Modify changes no field itself; the new values are taken from the reply. After a failure the
// album is unchanged, but the handler and the signal still run.
void TAlbum::ModifyDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  if (Status == hrsSucceeded && Reply) {
    LoadFromXML(Reply, true);
    AnsiString catId = A(Reply->GetBasicText(u"category_id"));
    WideString catName = Reply->GetBasicText(u"categoryname");
    // ShowFlag has just been loaded from the reply, so this looks at the saved value and not at
    // the one requested.
    if (ShowFlag && Controller) Controller->ClearShowFlags(Id);
    // The move happens before the handler is called, so the handler already finds the album in its
    // new category. An empty category id in the reply means no move.
    if (Category && Controller && !catId.empty() && catId != Category->Id)
      MoveToCategory(Controller->EnsureCategory(catId, catName));
  }
  if (Controller && Controller->OnModifyAlbum) Controller->OnModifyAlbum(Status, this);
  FireAlbumSignal(u"/session/gui/modifyalbum", Reply);
}

void TAlbum::ModifyCategory(const AnsiString& ACategoryId) {
  if (THttpGet* h = Http())
    h->PostXMLParams(AlbumUrl(TAlbumUrl::MoveAlbum), {u"Fotarin", u"album_id", W8(Id), u"category_id", W8(ACategoryId)},
                     MakeMethod<&TAlbum::ModifyCategoryDone>(this));
}

// Moves the album only into a category that the controller already knows, whereas ModifyDone asks
// for one to be ensured. The handler runs in either case.
void TAlbum::ModifyCategoryDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  if (Status == hrsSucceeded && Reply && Controller) {
    AnsiString catId = A(Reply->GetBasicText(u"category_id"));
    if (catId != GetCategoryId())
      if (TAlbumCategory* c = Controller->FindCategory(catId)) MoveToCategory(c);
  }
  if (Controller && Controller->OnModifyAlbumCategory) Controller->OnModifyAlbumCategory(Status, this);
}

void TAlbum::RemoveAlbum() {
  THttpGet* h = Http();
  if (!h) return;
  // Albums of another branch use a different address, which carries the branch itself.
  AnsiString url = IsOwnBranch() ? AlbumUrl(TAlbumUrl::RemoveAlbum) : AlbumUrl(TAlbumUrl::RemoveClubAlbum, {Branch});
  h->PostXMLParams(url, {u"Fotarin", u"album_id", W8(Id), u"branch", W8(Branch)},
                   MakeMethod<&TAlbum::RemoveAlbumDone>(this));
}

void TAlbum::RemoveAlbumDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  // The reply outlives the album; keep what the signal needs first.
  TAlbumController* controller = Controller;
  try {
    if (controller && controller->OnRemoveAlbum) controller->OnRemoveAlbum(Status, this);
  } catch (const std::exception&) {
    // the album is still released; the handler's failure is not the removal's
  }
  // This may delete the album, so nothing after it may touch a member. The handler above has to
  // run first because it receives the album.
  if (Status == hrsSucceeded) Release();
  FireAlbumSignal(u"/session/gui/removealbum", Reply);
}

// ---- items, covers and music --------------------------------------------------------

void TAlbum::LoadItems(int32_t Start, int32_t Limit) {
  AnsiString user = Trim(GetUserId());
  THttpGet* h = Http();
  if (user.empty() || !h) return;
  // Cancels what the album still has running, so a late answer for an earlier page can't replace
  // the pictures of this one.
  h->CancelOwner(this);
  Pixs();
  AnsiString url = AlbumUrl(TAlbumUrl::ItemList, {user, Id, Branch, Start, Limit});
  auto done = MakeMethod<&TAlbum::ItemListDone>(this);
  // The password of a protected album travels in the request body, not in the address; albums
  // without one use a plain fetch.
  if (!AuthPass.empty()) h->PostXMLParams(url, {u"Fotarin", u"auth_pass", AuthPass}, done);
  else h->GetXML(url, done);
}

void TAlbum::ItemListDone(TObject* Sender, uint8_t Status, TXMLTag* Reply) {
  if (Status == hrsSucceeded && Reply) {
    SetPixCount(StrToIntDef(Reply->GetBasicText(u"total"), 0));
    Pixs()->LoadFromXML(Reply);
    // Raises the count when the total is missing or too low: with no total and 20 pictures it
    // becomes 20. For one page of a larger album, say 20 of 120, the total stands.
    if (PixNums < Pixs()->Count()) PixNums = Pixs()->Count();
  } else {
    WideString text = Status == hrsTimedOut ? AlbumText::LoadPixTimedOut : AlbumText::LoadPixFailed;
    text += Format(AlbumText::PixListDetail, {W8(Id), Title, W8(Branch)});
    LogListFailure(text, Reply, Sender, 2);
  }
  // Called after failures too, so the handler must look at Status; Reply may be null then.
  if (OnItemList) OnItemList(Status, this, Reply);
}

// Builds the body from the head values first and the caller's items after them. Head values that
// are empty leave no element, so a missing branch is simply not sent.
void TAlbum::PostItems(const AnsiString& Url, std::vector<std::pair<WideString, WideString>> Head, const TXMLTag* Items,
                       THttpXMLCompleteEvent Done) {
  THttpGet* h = Http();
  if (!h) return;
  TXMLTag doc(u"Fotarin");
  for (auto& [name, value] : Head) AddValue(&doc, name, value);
  AppendItems(&doc, Items);
  h->RequestXML(Url, XMLBody(&doc, false), std::move(Done));
}

void TAlbum::RemoveItems(const TXMLTag* Items, int32_t ACount) {
  // RemoveItemsDone takes the number from here, because it reads none from the reply.
  PendingCount = ACount;
  FPendingMove = true;
  PostItems(AlbumUrl(TAlbumUrl::RemoveItems),
            {{u"album_id", W8(Id)}, {u"branch", W8(Branch)}, {u"type", AlbumTypeText(AlbumType)}}, Items,
            MakeMethod<&TAlbum::RemoveItemsDone>(this));
}

void TAlbum::RemoveItemsDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  if (Status == hrsSucceeded) {
    // With 30 items and 4 pending the count becomes 26. After a failure the count stays as it was.
    SetPixCount(PixNums - PendingCount);
    PendingCount = 0;
  }
  if (OnRemoveItems) OnRemoveItems(Status, this, Reply);
}

void TAlbum::MoveItems(const AnsiString& TargetId, const AnsiString& TargetBranch, const TXMLTag* Items,
                       int32_t ACount, bool Move) {
  PendingCount = ACount;
  // Moving and copying share MoveItemsDone, which needs this flag to know whether the items left
  // the album.
  FPendingMove = Move;
  PostItems(AlbumUrl(Move ? TAlbumUrl::MoveItems : TAlbumUrl::CopyItems),
            {{u"from_id", W8(Id)},
             {u"from_branch", W8(Branch)},
             {u"to_id", W8(TargetId)},
             {u"to_branch", W8(TargetBranch)},
             {u"type", AlbumTypeText(AlbumType)}},
            Items, MakeMethod<&TAlbum::MoveItemsDone>(this));
}

void TAlbum::MoveItemsDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  if (Status == hrsSucceeded) {
    // a copy leaves the source album as it was
    if (FPendingMove) SetPixCount(PixNums - PendingCount);
    PendingCount = 0;
  }
  if (OnMoveItems) OnMoveItems(Status, this, Reply);
}

// Sends the OrderId stored in each picture, not its position in the list, so the caller must set
// these numbers first. An album whose pictures were never loaded gives an empty text.
AnsiString TAlbum::BuildItemSortXML() {
  if (!FPixs) return AnsiString();
  TXMLTag doc(u"fotarin");
  AddValue(&doc, u"album_id", W8(Id));
  AddValue(&doc, u"branch", W8(Branch));
  for (int i = 0; i < FPixs->Count(); ++i) {
    TXMLTag* item = doc.AddTag(u"item");
    item->AddBasicTag(u"id", IntToStr(FPixs->Item(i)->Id));
    item->AddBasicTag(u"order_id", IntToStr(FPixs->Item(i)->OrderId));
  }
  return WideToUtf8(doc.GetXML());
}

void TAlbum::SaveItemOrder(THttpXMLCompleteEvent Completion) {
  if (THttpGet* h = Http())
    h->RequestXML(AlbumUrl(TAlbumUrl::SortItems, {A(AlbumTypeText(AlbumType))}), "xml=" + BuildItemSortXML(),
                  std::move(Completion));
}

// The local cover stays as it is until SetCoverDone receives the new URL from the service.
void TAlbum::SetCover(int64_t PixId) {
  if (THttpGet* h = Http())
    h->PostXMLParams(AlbumUrl(TAlbumUrl::SetCover),
                     {u"Fotarin", u"album_id", W8(Id), u"branch", W8(Branch), u"album_type", AlbumTypeText(AlbumType),
                      u"cover_id", IntToStr(PixId)},
                     MakeMethod<&TAlbum::SetCoverDone>(this));
}

void TAlbum::SetCoverDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  if (Status == hrsSucceeded && Reply) SetCoverUrl(Reply->GetBasicText(u"album_cover"));
  if (OnSetCover) OnSetCover(Status, this, Reply);
}

void TAlbum::DownloadCover() {
  THttpGet* h = Http();
  if (!h) return;
  EnsurePixCacheDir();
  // a URL whose name cleans to nothing has no cache path and is not fetched
  if (CoverUrl.empty() || LocalCoverPath.empty()) return;
  // The null user data tells the handler that the file is the album's cover; DownloadPictures
  // passes the picture instead.
  h->DownloadFile(CoverUrl, "", LocalCoverPath, {}, MakeMethod<&TAlbum::FileDone>(this), nullptr);
}

void TAlbum::DownloadPictures() {
  THttpGet* h = Http();
  if (!h) return;
  // Has to precede DownloadCover, since both use the album as owner and a later cancel would drop
  // the cover just queued.
  h->CancelOwner(this);
  EnsurePixCacheDir();
  DownloadCover();
  if (!FPixs || FPixs->Count() == 0) return;
  QueuePaused(h, [&] {
    for (int i = 0; i < FPixs->Count(); ++i) {
      TAlbumPix* p = FPixs->Item(i);
      // Set for every picture on each run, so a flag left from an earlier run is cleared when
      // there is now nothing to fetch.
      p->DownloadRequested = !p->Src.empty() && !p->LocalPath.empty();
      if (p->DownloadRequested) h->DownloadFile(p->Src, "", p->LocalPath, {}, MakeMethod<&TAlbum::FileDone>(this), p);
    }
  });
}

// The status is not looked at, so the handler is told about failed downloads as well.
void TAlbum::FileDone(TObject* Sender, uint8_t) { HandOver(OnFileDownloaded, Sender); }

void TAlbum::BackdateCachedPictures() {
  if (!FPixs) return;
  for (int i = 0; i < FPixs->Count(); ++i) FPixs->Item(i)->BackdateCachedFiles();
}

void TAlbum::GetMusic() {
  if (THttpGet* h = Http()) h->GetXML(AlbumUrl(TAlbumUrl::GetMusic, {Id}), MakeMethod<&TAlbum::GetMusicDone>(this));
}

// The reply is passed on whatever the status, so receivers of the signal must cope with a null or
// failed one.
void TAlbum::GetMusicDone(TObject*, uint8_t, TXMLTag* Reply) { FireAlbumSignal(u"/session/gui/getalbummusic", Reply); }

void TAlbum::SaveMusic(const WideString& MusicTitle, const WideString& Url0, const WideString& Url1,
                       const WideString& Url2, const WideString& Lrc, int32_t MusicLibsId, bool MusicDisabled) {
  if (THttpGet* h = Http())
    h->PostXMLParams(AlbumUrl(TAlbumUrl::SaveMusic),
                     {u"Fotarin", u"album_id", W8(Id), u"branch", W8(Branch), u"is_music_disabled",
                      XMLBoolText(MusicDisabled), u"music_libs_id", IntToStr(MusicLibsId), u"music_title", MusicTitle,
                      u"music_url0", Url0, u"music_url1", Url1, u"music_url2", Url2, u"music_lrc", Lrc},
                     MakeMethod<&TAlbum::SaveMusicDone>(this));
}

void TAlbum::SaveMusicDone(TObject*, uint8_t, TXMLTag* Reply) { FireAlbumSignal(u"/session/gui/setalbummusic", Reply); }

// ---- album lists and categories ---------------------------------------------------------

TAlbumList::~TAlbumList() { Clear(); }

// The list takes ownership. Leaving the former list first keeps an album in one list at a time, as
// otherwise two lists would delete it. Adding the same album again makes no second entry.
TAlbum* TAlbumList::Add(TAlbum* Album) {
  if (Album->List && Album->List != this) Album->List->Extract(Album);
  if (IndexOf(Album) < 0) FItems.push_back(Album);
  Album->List = this;
  // Overwrites the old category even when this list has none, whereas the controller below is
  // filled in only if it is missing.
  Album->Category = Category;
  if (Category && !Album->Controller) Album->Controller = Category->Controller;
  return Album;
}

TAlbum* TAlbumList::AddNew() { return Add(new TAlbum(Category)); }

void TAlbumList::Clear() {
  std::vector<TAlbum*> items;
  // The vector is emptied before the deletions and each List link is cleared, so no album's
  // destructor calls back into the list while the loop runs.
  items.swap(FItems);
  for (TAlbum* a : items) {
    a->List = nullptr;
    delete a;
  }
}

int TAlbumList::IndexOf(const TAlbum* Album) const {
  auto it = std::find(FItems.begin(), FItems.end(), Album);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// Hands ownership back to the caller and returns null if the album isn't here. The album's
// Category is left as it was until another list takes it.
TAlbum* TAlbumList::Extract(TAlbum* Album) {
  auto it = std::find(FItems.begin(), FItems.end(), Album);
  if (it == FItems.end()) return nullptr;
  FItems.erase(it);
  if (Album->List == this) Album->List = nullptr;
  return Album;
}

TAlbum* TAlbumList::Find(const AnsiString& Id) const {
  for (TAlbum* a : FItems)
    if (a->Id == Id) return a;
  return nullptr;
}

// Titles compare without regard to case, while Find compares identifiers exactly.
int TAlbumList::IndexOfTitle(const WideString& Title) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (WideSameText(FItems[i]->Title, Title)) return static_cast<int>(i);
  return -1;
}

TAlbumCategory::TAlbumCategory(TAlbumCategorys* AOwner, TAlbumController* AController)
    : Controller(AController), Owner(AOwner), FAlbums(std::make_unique<TAlbumList>(this)) {}

TAlbumCategory::~TAlbumCategory() {
  if (THttpGet* h = Http()) h->CancelOwner(this);
  // Released here, in the destructor body, so the albums go while the category's other members
  // still exist.
  FAlbums.reset();
}

// Replaces the present albums, so pointers to them are invalid afterwards. Each album child is
// read in the attribute layout.
void TAlbumCategory::LoadFromXML(const TXMLTag* E) {
  if (!E) return;
  Id = A(E->GetAttribute(u"id"));
  Title = E->GetAttribute(u"title");
  Order = StrToIntDef(E->GetAttribute(u"order_id"), 0);
  FAlbums->Clear();
  for (TXMLTag* child : *const_cast<TXMLTag*>(E)->ChildTags())
    if (WideSameText(child->Name(), u"album")) FAlbums->AddNew()->LoadFromXML(child, false);
}

void TAlbumCategory::Assign(const TAlbumCategory* S) {
  if (!S || S == this) return;
  Id = S->Id;
  Title = S->Title;
  Order = S->Order;
  for (int i = 0; i < S->Albums()->Count(); ++i) FAlbums->AddNew()->Assign(S->Albums()->Item(i));
}

// An empty category shows its bare title; with three albums "Trips" becomes "Trips(3)".
WideString TAlbumCategory::GetCaption() const {
  if (FAlbums->Count() == 0) return Title;
  return Format(u"%s(%d)", {Title, FAlbums->Count()});
}

void TAlbumCategory::Rename(const WideString& ATitle) {
  if (THttpGet* h = Http())
    h->PostXMLParams(AlbumUrl(TAlbumUrl::RenameCategory), {u"Fotarin", u"category_id", W8(Id), u"title", ATitle},
                     MakeMethod<&TAlbumCategory::RenameDone>(this));
}

void TAlbumCategory::RenameDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  // A request can succeed while its body says false. That is turned into a failure first, so the
  // title stays and the handler receives hrsFailed.
  if (Status == hrsSucceeded && Reply && XMLTextIsFalse(Reply)) Status = hrsFailed;
  if (Status == hrsSucceeded && Reply)
    if (TXMLTag* c = Reply->GetFirstTag(u"category")) Title = c->GetAttribute(u"title");
  if (Controller && Controller->OnRenameCategory) Controller->OnRenameCategory(Status, this);
}

void TAlbumCategory::Remove() {
  if (THttpGet* h = Http())
    h->PostXMLParams(AlbumUrl(TAlbumUrl::RemoveCategory), {u"Fotarin", u"category_id", W8(Id)},
                     MakeMethod<&TAlbumCategory::RemoveDone>(this));
}

void TAlbumCategory::RemoveDone(TObject*, uint8_t Status, TXMLTag*) {
  try {
    if (Controller && Controller->OnRemoveCategory) Controller->OnRemoveCategory(Status, this);
  } catch (const std::exception&) {
    // the category still goes
  }
  // Deletes this category and its albums, so it must be the last step. The handler above still
  // sees the complete object.
  if (Status == hrsSucceeded && Owner) Owner->Remove(this);
}

void TAlbumCategory::SaveAlbumOrder(THttpXMLCompleteEvent Completion) {
  THttpGet* h = Http();
  if (!h) return;
  TXMLTag doc(u"fotarin");
  AddValue(&doc, u"category_id", W8(Id));
  // Sends the CategoryOrder number of each album, not its place in the list; a caller that
  // reorders albums has to update these numbers before saving.
  for (int i = 0; i < FAlbums->Count(); ++i) {
    TXMLTag* a = doc.AddTag(u"album");
    a->AddBasicTag(u"album_id", W8(FAlbums->Item(i)->Id));
    a->AddBasicTag(u"category_order_id", IntToStr(FAlbums->Item(i)->CategoryOrder));
  }
  h->RequestXML(AlbumUrl(TAlbumUrl::Sort, {"category_album"}), XMLBody(&doc, false), std::move(Completion));
}

TAlbumCategorys::~TAlbumCategorys() { Clear(); }

// The list owns the category from here on, so it must not belong to another list at the time.
TAlbumCategory* TAlbumCategorys::Add(TAlbumCategory* Category) {
  Category->Owner = this;
  FItems.emplace_back(Category);
  return Category;
}

TAlbumCategory* TAlbumCategorys::AddNew() { return Add(new TAlbumCategory(this, Controller)); }

TAlbumCategory* TAlbumCategorys::AddCategory(const AnsiString& Id, const WideString& Title) {
  TAlbumCategory* c = AddNew();
  c->Id = Id;
  c->Title = Title;
  return c;
}

void TAlbumCategorys::Clear() {
  std::vector<std::unique_ptr<TAlbumCategory>> items;
  // The list is already empty while the categories are destroyed, so a search started during that
  // time can't meet a half-destroyed one.
  items.swap(FItems);
  items.clear();
}

TAlbumCategory* TAlbumCategorys::Find(const AnsiString& Id) const {
  for (const auto& c : FItems)
    if (c->Id == Id) return c.get();
  return nullptr;
}

int TAlbumCategorys::IndexOfTitle(const WideString& Title) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (WideSameText(FItems[i]->Title, Title)) return static_cast<int>(i);
  return -1;
}

TAlbum* TAlbumCategorys::FindAlbum(const AnsiString& AlbumId) const {
  for (const auto& c : FItems)
    if (TAlbum* a = c->Albums()->Find(AlbumId)) return a;
  return nullptr;
}

int TAlbumCategorys::AlbumCount() const {
  int n = 0;
  for (const auto& c : FItems) n += c->Albums()->Count();
  return n;
}

// Finds the category by address and ignores one that isn't here. It is moved out before the erase,
// so its destructor runs when the list is consistent again.
void TAlbumCategorys::Remove(TAlbumCategory* Category) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.get() == Category; });
  if (it == FItems.end()) return;
  std::unique_ptr<TAlbumCategory> c = std::move(*it);
  FItems.erase(it);
}

// Reaches down through the tree: each category, then each album, whose own CancelRequests covers
// its pictures.
void TAlbumCategorys::CancelRequests() {
  THttpGet* h = Http();
  if (!h) return;
  for (const auto& c : FItems) {
    h->CancelOwner(c.get());
    for (int i = 0; i < c->Albums()->Count(); ++i) c->Albums()->Item(i)->CancelRequests();
  }
}

// ---- covers ------------------------------------------------------------------------

TAlbumCover::TAlbumCover(TAlbumCoverList* AOwner)
    : TAlbum(nullptr, AOwner ? AOwner->Controller : nullptr), CoverList(AOwner) {}

TAlbumCover::~TAlbumCover() {
  if (CoverList) {
    TAlbumCoverList* l = CoverList;
    CoverList = nullptr;
    l->Extract(this);
  }
}

// A cover belongs to its CoverList, so that list is checked here and not the List of the base
// class.
bool TAlbumCover::HeldByList() const { return CoverList && CoverList->IndexOf(this) >= 0; }

void TAlbumCover::Release() {
  if (!HeldByList()) delete this;
}

void TAlbumCover::Assign(const TAlbum* Source) {
  TAlbum::Assign(Source);
  // The position exists only on covers; when the source is a plain album, OrderIndex keeps its
  // value. The CoverList link is not copied.
  if (auto* c = dynamic_cast<const TAlbumCover*>(Source)) OrderIndex = c->OrderIndex;
}

// The second parameter is ignored, because covers come in one layout of child elements. Fields
// whose element is missing are reset, not kept.
void TAlbumCover::LoadFromXML(const TXMLTag* E, bool) {
  if (!E) return;
  auto text = [&](const char16_t* Name) { return E->GetBasicText(Name); };
  Id = A(text(u"album_id"));
  Title = text(u"title");
  Description = text(u"description");
  CategoryId = A(text(u"category_id"));
  CategoryTitle = text(u"category_title");
  // Replies may give the category id without its title; the title is then looked up through the
  // controller, which a cover outside a list can't reach.
  if (CategoryTitle.empty() && !CategoryId.empty() && CoverList && CoverList->Controller)
    CategoryTitle = CoverList->Controller->GetCategoryTitle(CategoryId);
  Branch = A(text(u"branch"));
  OwnerId = A(text(u"owner_id"));
  PixNums = StrToIntDef(text(u"pix_nums"), 0);
  AlbumType = ReadAlbumType(text(u"album_type"));
  AuthMethod = ReadAuthMethod(text(u"auth_method"));
  Downloadable = ReadDownloadable(text(u"is_downloadable"));
  IsAction = ReadXMLBool(text(u"is_action"), false);
  CategoryOrder = StrToIntDef(text(u"order_id"), 0);
  LinkUrl = A(text(u"link_url"));
  AlbumLink = LinkUrl;
  // A cover outside a list keeps its URL but gets no local path, so DownloadCover won't fetch it.
  SetCoverUrl(CoverOf(text(u"album_cover"), text(u"cover_url")), CoverList != nullptr);
  FlashPlusEdit = A(text(u"flash_plus_edit"));
  BigFaceEdit = A(text(u"bigface_edit"));
  FlashPlusPlayer = A(text(u"flash_plus_player"));
  FlashMinPlayer = A(text(u"flash_min_player"));
  LinkUrlPlus = A(text(u"linkurl_plus"));
  LinkUrlMin = A(text(u"linkurl_min"));
  FlashPlusPlayerInfo = A(text(u"flash_plus_player_info"));
}

TAlbumCoverList::~TAlbumCoverList() { Clear(); }

TAlbumCover* TAlbumCoverList::Add(TAlbumCover* Cover) {
  if (Cover->CoverList && Cover->CoverList != this) Cover->CoverList->Extract(Cover);
  Cover->CoverList = this;
  if (IndexOf(Cover) < 0) FItems.push_back(Cover);
  return Cover;
}

TAlbumCover* TAlbumCoverList::AddFromXML(const TXMLTag* Element) {
  // Added before loading, because LoadFromXML needs the list link for the category title and the
  // local cover path.
  TAlbumCover* c = Add(new TAlbumCover(this));
  c->LoadFromXML(Element, true);
  return c;
}

void TAlbumCoverList::Clear() {
  // Comes first because it walks FItems, which is emptied just below.
  CancelRequests();
  std::vector<TAlbumCover*> items;
  items.swap(FItems);
  for (TAlbumCover* c : items) {
    // With the link cleared, the destructor skips Extract on the list that is being cleared.
    c->CoverList = nullptr;
    delete c;
  }
  FCategorys.reset();
}

int TAlbumCoverList::IndexOf(const TAlbumCover* Cover) const {
  auto it = std::find(FItems.begin(), FItems.end(), Cover);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

TAlbumCover* TAlbumCoverList::Find(const AnsiString& Id) const {
  for (TAlbumCover* c : FItems)
    if (c->Id == Id) return c;
  return nullptr;
}

// Identifiers are stored as text, so the number is converted and compared exactly; a stored "007"
// is not found by 7.
TAlbumCover* TAlbumCoverList::Find(int64_t Id) const { return Find(IntToStrA(Id)); }

TAlbumCover* TAlbumCoverList::Extract(TAlbumCover* Cover) {
  auto it = std::find(FItems.begin(), FItems.end(), Cover);
  if (it == FItems.end()) return nullptr;
  FItems.erase(it);
  if (Cover->CoverList == this) Cover->CoverList = nullptr;
  return Cover;
}

// Deletes the cover only if this list held it; a cover from elsewhere is left alone.
void TAlbumCoverList::Remove(TAlbumCover* Cover) {
  if (Extract(Cover)) delete Cover;
}

// Old covers are deleted first, even for a null root. The counter advances for album elements
// only, so album, categorys, album gives the positions 0 and 1.
void TAlbumCoverList::LoadFromXML(const TXMLTag* Root) {
  Clear();
  if (!Root) return;
  int32_t counter = 0;
  for (TXMLTag* child : *const_cast<TXMLTag*>(Root)->ChildTags()) {
    if (WideSameText(child->Name(), u"album")) {
      AddFromXML(child)->OrderIndex = counter++;
    } else if (WideSameText(child->Name(), u"categorys")) {
      // Created when the first categorys element appears and shared by further ones. Each of its
      // children is read as a category, whatever its name.
      if (!FCategorys) FCategorys = std::make_unique<TAlbumCategorys>(Controller);
      for (TXMLTag* c : *child->ChildTags()) FCategorys->AddNew()->LoadFromXML(c);
    }
  }
}

void TAlbumCoverList::DownloadCovers() {
  THttpGet* h = Http();
  if (!h) return;
  // Earlier downloads of this list are dropped before the empty test, so an emptied list still
  // stops them.
  h->CancelOwner(this);
  if (FItems.empty()) return;
  EnsurePixCacheDir();
  QueuePaused(h, [&] {
    for (TAlbumCover* c : FItems) {
      // A cover without a URL or a local path is marked as not requested and skipped, so the flag
      // shows which covers to expect a file for.
      c->DownloadRequested = !c->CoverUrl.empty() && !c->LocalCoverPath.empty();
      if (c->DownloadRequested)
        h->DownloadFile(c->CoverUrl, "", c->LocalCoverPath, {}, MakeMethod<&TAlbumCoverList::FileDone>(this), c);
    }
  });
}

void TAlbumCoverList::FileDone(TObject* Sender, uint8_t) { HandOver(OnFileDownloaded, Sender); }

// Sends the stored OrderIndex values, so they must be brought up to date before saving; the order
// of the elements just follows the list.
void TAlbumCoverList::SaveOrder(const AnsiString& Branch, THttpXMLCompleteEvent Completion) {
  THttpGet* h = Http();
  if (!h) return;
  TXMLTag doc(u"fotarin");
  AddValue(&doc, u"branch", W8(Branch));
  for (TAlbumCover* c : FItems) {
    TXMLTag* a = doc.AddTag(u"album");
    a->AddBasicTag(u"album_id", W8(c->Id));
    a->AddBasicTag(u"order_id", IntToStr(c->OrderIndex));
  }
  // identifiers and numbers only: the 8-bit form is the same text
  h->RequestXML(AlbumUrl(TAlbumUrl::Sort, {"list"}), "xml=" + WideToAnsi(doc.GetXML()), std::move(Completion));
}

void TAlbumCoverList::CancelRequests() {
  THttpGet* h = Http();
  if (!h) return;
  // The list owns the downloads it queued, while each cover owns its own requests, so both have to
  // be cancelled.
  h->CancelOwner(this);
  for (TAlbumCover* c : FItems) c->CancelRequests();
}
