// The album model of one user as the service's web API describes it:
// categories, their albums, an album's pictures or videos, and flat cover
// lists.  Every object is filled from XML replies; the web operations that
// belong to an album or a cover list are methods here too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Pub/HttpGet.h"
#include "Pub/XMLTag.h"
#include "platform/rtl/DateUtils.h"

class TAlbumController;
class TAlbum;
class TAlbumList;
class TAlbumCategory;
class TAlbumCategorys;
class TAlbumCover;
class TAlbumCoverList;

// ---- text forms ----------------------------------------------------------------
enum : uint8_t { atNone = 0, atPix = 1, atVideo = 2 };
enum : uint8_t { amNone = 0, amPublic = 1, amFriend = 2, amAuth = 3, amPrivate = 4 };
enum : uint8_t { adEverybody = 0, adFriends = 1, adOwner = 2 };
enum : uint8_t { auPublic = 0, auPrivate = 1 };

// "pix" 1, "video" 2, anything else 1.
uint8_t ReadAlbumType(const WideString& Text);
// "pix", "video", empty for anything else.
WideString AlbumTypeText(uint8_t Type);
uint8_t ReadAuthMethod(const WideString& Text);
WideString AuthMethodText(uint8_t Method);
uint8_t ReadDownloadable(const WideString& Text);
WideString DownloadableText(uint8_t Value);
WideString AuthUploadText(uint8_t Value);
// The platform's Boolean reading: a non-zero integer or "True" is true,
// zero or "False" false (any case), anything else Default.
bool ReadXMLBool(const WideString& Text, bool Default);
// "-1" or "0".
WideString XMLBoolText(bool Value);
// show_flag: true only for "Y" (any case); written "Y" or "N".
bool ReadShowFlag(const WideString& Text);
WideString ShowFlagText(bool Value);
// "yyyy-mm-dd hh:nn:ss" with the given date separator; the time may be
// missing, or lack its seconds.  0 when the text does not parse.
TDateTime ParseServiceDateTime(const WideString& Text, char16_t DateSeparator = u'-');

// ---- the picture cache -------------------------------------------------------------
// The per-user temporary folder and "FTLPixCache", fixed at start.
const WideString& GetPixCacheDir();
// Creates the folder when missing; a file in its place is deleted and the
// creation tried once more.
void EnsurePixCacheDir();
// The cache name of a URL: the text after its last slash reduced to one
// cleaned name component (no separators, no control or reserved characters,
// never "." or ".."); empty when nothing is left.
AnsiString CacheNameOfUrl(const AnsiString& Url);
// GetPixCacheDir, a backslash and Name; empty for an empty name.
WideString CachePathOf(const AnsiString& Name);

// ---- events -----------------------------------------------------------------------
using TAlbumReplyEvent = std::function<void(uint8_t Status, TAlbum* Album, TXMLTag* Reply)>;
using TFileDownloadedEvent = std::function<void(THttpGetFileTask* Task, void* Tag)>;
using TCoverListEvent = std::function<void(TObject* Task, uint8_t Status, TXMLTag* Reply)>;

// ---- pictures -------------------------------------------------------------------
class TAlbumPix : public TObject {
public:
  explicit TAlbumPix(TAlbum* AAlbum) : Album(AAlbum) {}
  ~TAlbumPix() override;

  void LoadFromXML(const TXMLTag* Element);
  void Assign(const TAlbumPix* Source);
  WideString GetAlbumTitle() const;
  uint8_t GetAlbumType() const;
  WideString GetTypeName() const;
  void BackdateCachedFiles() const;
  // Item detail request; Completion gets the reply.
  void GetDetail(THttpXMLCompleteEvent Completion);

  TAlbum* Album = nullptr;
  int64_t Id = 0;
  uint32_t Size = 0;
  AnsiString FileName;
  WideString LocalPath;
  WideString Title;
  AnsiString Src, NormalSrc, OriginalSrc, Href, OriginalHref;
  AnsiString ViewId;
  int64_t OrderId = 0;
  TDateTime ExifDate = 0;
  AnsiString PixType;
  uint32_t Visits = 0;
  AnsiString LinkUrl, HrefBigShort, HrefShort;
  uint32_t Width = 0, Height = 0;
  bool DownloadRequested = false;
  uint32_t Comments = 0;
};

class TAlbumPixList : public TObject {
public:
  explicit TAlbumPixList(TAlbum* AAlbum) : Album(AAlbum) {}
  TAlbumPix* Add(TAlbumPix* Pix);
  TAlbumPix* AddNew();
  TAlbumPix* AddFromXML(const TXMLTag* Element);
  int Count() const { return static_cast<int>(FItems.size()); }
  TAlbumPix* Item(int Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }
  int IndexOf(int64_t Id) const;
  TAlbumPix* Find(int64_t Id) const;
  void Clear() { FItems.clear(); }
  void LoadFromXML(const TXMLTag* Root);
  void Assign(const TAlbumPixList* Source);

  TAlbum* Album;

private:
  std::vector<std::unique_ptr<TAlbumPix>> FItems;
};

// ---- albums ----------------------------------------------------------------------
class TAlbum : public TObject {
public:
  // The controller comes from the category when there is one.
  TAlbum(TAlbumCategory* ACategory, TAlbumController* AController = nullptr);
  ~TAlbum() override;

  // Frees the album unless a list still holds it.
  virtual void Release();
  virtual void Assign(const TAlbum* Source);
  virtual void LoadFromXML(const TXMLTag* Element, bool Detailed);

  WideString GetCaption() const;
  WideString GetTypeName() const;
  WideString GetUnitName() const;
  AnsiString GetCategoryId() const;
  WideString GetCategoryTitle() const;
  AnsiString GetUserId() const;
  bool HasFlashPlayer() const;
  bool CanDownload() const;
  void SetPixCount(int32_t Count) { PixNums = Count < 0 ? 0 : Count; }
  void MoveToCategory(TAlbumCategory* Target);
  TAlbumPixList* Pixs();
  bool HasPixs() const { return FPixs != nullptr; }
  bool IsOwnBranch() const { return Branch.empty() || Branch == "0"; }
  // Cancels every queued request whose completion belongs to the album.
  void CancelRequests();

  // Album-level requests.
  void Modify(const WideString& ATitle, const AnsiString& ACategoryId, const WideString& AKeywords,
              const WideString& ADescription, const WideString& APassword, uint8_t AAuthMethod,
              uint8_t ADownloadable, bool AShowFlag, bool ACommentable, bool AFlashHelp);
  void ModifyCategory(const AnsiString& ACategoryId);
  void RemoveAlbum();

  // Items, covers and music.
  void LoadItems(int32_t Start, int32_t Limit);
  void RemoveItems(const TXMLTag* Items, int32_t ACount);
  void MoveItems(const AnsiString& TargetId, const AnsiString& TargetBranch, const TXMLTag* Items,
                 int32_t ACount, bool Move);
  AnsiString BuildItemSortXML();
  void SaveItemOrder(THttpXMLCompleteEvent Completion);
  void SetCover(int64_t PixId);
  void DownloadCover();
  void DownloadPictures();
  void BackdateCachedPictures();
  void GetMusic();
  void SaveMusic(const WideString& MusicTitle, const WideString& Url0, const WideString& Url1,
                 const WideString& Url2, const WideString& Lrc, int32_t MusicLibsId, bool MusicDisabled);

  TAlbumController* Controller = nullptr;
  TAlbumCategory* Category = nullptr;
  TAlbumList* List = nullptr;
  AnsiString Id;
  AnsiString Branch;
  AnsiString CategoryId;
  WideString CategoryTitle;
  WideString Title, Description, Keywords, AuthPass;
  uint8_t AuthMethod = amNone, AlbumType = atPix, Downloadable = adOwner;
  bool IsAction = false;
  int32_t PixNums = 0;
  uint32_t Comments = 0;
  TAlbumReplyEvent OnItemList;
  TFileDownloadedEvent OnFileDownloaded;
  TAlbumReplyEvent OnSetCover;
  TAlbumReplyEvent OnMoveItems;
  TAlbumReplyEvent OnRemoveItems;
  AnsiString UserId;
  int32_t CategoryOrder = 0;
  int32_t PendingCount = 0;
  bool ShowFlag = false, IsMusicDisabled = false, IsCommentable = false;
  AnsiString CoverUrl;
  AnsiString CoverFileName;
  WideString LocalCoverPath;
  AnsiString LinkUrl, AlbumLink, FlashPlusPlayer, FlashMinPlayer, BigFaceEdit, FlashPlusEdit, FlashPlusPlayerInfo,
      LinkUrlPlus, LinkUrlMin;
  bool IsFlashEditAssistance = false;
  AnsiString OwnerId;
  bool PasteFlag = false;
  // Set by the cover download of a cover list.
  bool DownloadRequested = false;

protected:
  // Sets the cover URL ("0" means none) and the cover name and path.
  void SetCoverUrl(const WideString& Url, bool WithPath = true);
  virtual bool HeldByList() const;

private:
  void ItemListDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void RemoveItemsDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void MoveItemsDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void SetCoverDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void FileDone(TObject* Sender, uint8_t Status);
  void ModifyDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void ModifyCategoryDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void RemoveAlbumDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void GetMusicDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void SaveMusicDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void PostItems(const AnsiString& Url, std::vector<std::pair<WideString, WideString>> Head, const TXMLTag* Items,
                 THttpXMLCompleteEvent Done);

  std::unique_ptr<TAlbumPixList> FPixs;
  // The last remove, move or copy was not a copy.
  bool FPendingMove = true;
};

class TAlbumList : public TObject {
public:
  explicit TAlbumList(TAlbumCategory* ACategory) : Category(ACategory) {}
  ~TAlbumList() override;
  // Takes the album over and sets its list and category.
  TAlbum* Add(TAlbum* Album);
  TAlbum* AddNew();
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TAlbum* Item(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  int IndexOf(const TAlbum* Album) const;
  // Removes without freeing.
  TAlbum* Extract(TAlbum* Album);
  TAlbum* Find(const AnsiString& Id) const;
  int IndexOfTitle(const WideString& Title) const;

  TAlbumCategory* Category;

private:
  std::vector<TAlbum*> FItems;
};

class TAlbumCategory : public TObject {
public:
  TAlbumCategory(TAlbumCategorys* AOwner, TAlbumController* AController);
  ~TAlbumCategory() override;
  void LoadFromXML(const TXMLTag* Element);
  void Assign(const TAlbumCategory* Source);
  WideString GetCaption() const;
  TAlbumList* Albums() const { return FAlbums.get(); }

  // Requests.
  void Rename(const WideString& ATitle);
  void Remove();
  void SaveAlbumOrder(THttpXMLCompleteEvent Completion);

  TAlbumController* Controller;
  AnsiString Id;
  WideString Title;
  int32_t Order = 0;
  TAlbumCategorys* Owner;

private:
  void RenameDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void RemoveDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  std::unique_ptr<TAlbumList> FAlbums;
};

class TAlbumCategorys : public TObject {
public:
  explicit TAlbumCategorys(TAlbumController* AController) : Controller(AController) {}
  ~TAlbumCategorys() override;
  TAlbumCategory* Add(TAlbumCategory* Category);
  TAlbumCategory* AddNew();
  TAlbumCategory* AddCategory(const AnsiString& Id, const WideString& Title);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TAlbumCategory* Item(int Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }
  TAlbumCategory* Find(const AnsiString& Id) const;
  int IndexOfTitle(const WideString& Title) const;
  TAlbum* FindAlbum(const AnsiString& AlbumId) const;
  int AlbumCount() const;
  void Remove(TAlbumCategory* Category);
  void CancelRequests();

  TAlbumController* Controller;

private:
  std::vector<std::unique_ptr<TAlbumCategory>> FItems;
};

// ---- covers ------------------------------------------------------------------------
class TAlbumCover : public TAlbum {
public:
  explicit TAlbumCover(TAlbumCoverList* AOwner);
  ~TAlbumCover() override;
  void Release() override;
  void Assign(const TAlbum* Source) override;
  void LoadFromXML(const TXMLTag* Element, bool Detailed) override;

  TAlbumCoverList* CoverList;
  int32_t OrderIndex = 0;

protected:
  bool HeldByList() const override;
};

class TAlbumCoverList : public TObject {
public:
  explicit TAlbumCoverList(TAlbumController* AController) : Controller(AController) {}
  ~TAlbumCoverList() override;
  TAlbumCover* Add(TAlbumCover* Cover);
  TAlbumCover* AddFromXML(const TXMLTag* Element);
  // Covers and categories.
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TAlbumCover* Item(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  int IndexOf(const TAlbumCover* Cover) const;
  TAlbumCover* Find(const AnsiString& Id) const;
  TAlbumCover* Find(int64_t Id) const;
  // Removes and frees.
  void Remove(TAlbumCover* Cover);
  // Removes without freeing.
  TAlbumCover* Extract(TAlbumCover* Cover);
  void LoadFromXML(const TXMLTag* Root);
  TAlbumCategorys* Categorys() const { return FCategorys.get(); }

  void DownloadCovers();
  void SaveOrder(const AnsiString& Branch, THttpXMLCompleteEvent Completion);
  void CancelRequests();

  TAlbumController* Controller;
  TFileDownloadedEvent OnFileDownloaded;

private:
  void FileDone(TObject* Sender, uint8_t Status);
  std::vector<TAlbumCover*> FItems;
  std::unique_ptr<TAlbumCategorys> FCategorys;
};
