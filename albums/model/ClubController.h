// The service's photo clubs: the clubs the signed-in user created or joined,
// the club category names, membership requests with their XMPP invitation,
// and new albums inside a club.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Pub/HttpGet.h"
#include "Pub/XMLTag.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"

class TClub;
class TClubs;
class TClubController;

using TClubReplyEvent = std::function<void(uint8_t Status, TXMLTag* Reply, TClub* Club)>;
using TClubListEvent = std::function<void(TObject* Task, uint8_t Status, TXMLTag* Reply)>;

// One club as the service describes it, which also carries out a membership application and
// receives its reply.
class TClub : public TObject {
public:
  TClub(TClubs* AOwner, TClubController* AController) : Owner(AOwner), Controller(AController) {}
  ~TClub() override;
  // Every value is a child element of the club element.
  void LoadFromXML(const TXMLTag* Element);
  void ApplyMember(const AnsiString& AUserId, const WideString& Message);

  // The key TClubs::Find compares, and the sender address of the invitation.
  AnsiString ClubId;
  AnsiString CategoryId, OwnerId, CoverUrl, Bulletin;
  // The full address of the last applicant, domain included, since the invitation goes there.
  AnsiString ApplicantId;
  WideString Title;
  // Plain back pointers: the list owns the club, and the controller owns the list and must outlive
  // both.
  TClubs* Owner;
  TClubController* Controller;
  TDateTime Created = 0;
  int32_t AlbumNum = 0, MemberNum = 0;
  bool IsAction = false;
  WideString Description;
  // Not part of the club element: the controller sets it from the group the club was listed in.
  bool CreatedByMe = false;
  // Fires after the controller's OnApplyMember, for this club's applications only.
  TClubReplyEvent OnApplyReply;
  int32_t PixNum = 0;
  TDateTime Modified = 0;
  AnsiString OwnerJid;

private:
  void ApplyDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  // The applicant's own words, held until the reply; empty selects the standard invitation.
  WideString FApplyMessage;
};

// The owning list of clubs. Pointers from AddNew, Find and Item stay owned by it and end with
// Clear.
class TClubs : public TObject {
public:
  explicit TClubs(TClubController* AController) : Controller(AController) {}
  TClub* AddNew();
  TClub* Find(const AnsiString& ClubId) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  // An index out of range throws, as at() checks it; Find returns null for an unknown id instead.
  TClub* Item(int Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }
  void Clear() { FItems.clear(); }

  TClubController* Controller;

private:
  std::vector<std::unique_ptr<TClub>> FItems;
};

// Starts the requests, owns their results and passes the replies on through its events and the
// album signals.
class TClubController : public TObject {
public:
  explicit TClubController(const AnsiString& AUserId);
  ~TClubController() override;

  void SetUserId(const AnsiString& AUserId);
  const AnsiString& UserId() const { return FUserId; }
  // Requests the categories as well; the two replies are handled independently of each other.
  void LoadClubs();
  void LoadCategories();
  void ApplyToJoin(const AnsiString& ClubId, const AnsiString& AUserId);
  void AppendClubAlbum(const WideString& Title, const WideString& Keywords, const WideString& Description,
                       const WideString& Password, const AnsiString& ClubId, uint8_t AlbumType, uint8_t AuthMethod,
                       uint8_t Downloadable, uint8_t UploadPermission);
  TClubs* Clubs() const { return FClubs.get(); }
  // name=value lines: category id = category name.
  TWideStringList* CategoryNames() const { return FCategoryNames.get(); }

  TClubListEvent OnLoadClubs;
  TClubReplyEvent OnApplyMember;
  // Its Club argument is null when the request failed or the club is not in the list.
  TClubReplyEvent OnAppendClubAlbum;

private:
  void ClubsDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void CategoriesDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void AppendAlbumDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);

  std::unique_ptr<TClubs> FClubs;
  AnsiString FUserId;
  std::unique_ptr<TWideStringList> FCategoryNames;
};

// The shared instance; a controller's destructor resets it only if it still points to that
// controller.
extern TClubController* ClubController;
