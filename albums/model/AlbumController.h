// The root of one user's album model and the sender of the album-level web
// requests: the album list with its categories, new albums and categories,
// orders, the paste album and the cover list.
#pragma once

#include <functional>
#include <memory>

#include "albums/model/AlbumClasses.h"
#include "platform/rtl/Classes.h"

using TCategoryEvent = std::function<void(uint8_t Status, TAlbumCategory* Category)>;
using TAlbumEvent = std::function<void(uint8_t Status, TAlbum* Album)>;
using TListReplyEvent = std::function<void(TObject* Task, uint8_t Status, TXMLTag* Reply)>;

class TAlbumController : public TObject {
public:
  TAlbumController(TObject* AOwner, const AnsiString& AUserId);
  ~TAlbumController() override;

  void SetUserId(const AnsiString& AUserId);
  const AnsiString& UserId() const { return FUserId; }
  const AnsiString& OwnerId() const { return FOwnerId; }
  bool Loaded() const { return FLoaded; }
  void Clear();
  void Assign(const TAlbumController* Source);
  TAlbumCategory* AddCategory(const AnsiString& Id, const WideString& Title);
  void CancelRequests();
  TAlbumCategorys* Categorys() const { return FCategorys.get(); }

  TAlbum* FindAlbum(const AnsiString& AlbumId) const;
  WideString GetAlbumTitle(const AnsiString& AlbumId) const;
  TAlbum* FindAlbumByTitle(const WideString& Title) const;
  TAlbum* FindAlbumInCategory(const WideString& Title, const AnsiString& CategoryId) const;
  TAlbumCategory* FindCategory(const AnsiString& CategoryId) const;
  WideString GetCategoryTitle(const AnsiString& CategoryId) const;
  int AlbumCount() const;
  TAlbumCoverList* GetCoverList();
  TAlbum* FindPasteAlbum() const;
  AnsiString GetPasteAlbumId() const;
  int GetFlashAlbumCount();
  int GetPictureAlbumCount();
  void ListAlbumIds(TStrings* List, uint8_t AlbumType, uint8_t Access) const;
  void ListAlbumTitles(TStrings* List, uint8_t AlbumType, uint8_t Access) const;
  void ListCategoryIds(TStrings* List) const;
  void ListCategoryTitles(TStrings* List) const;
  void ClearShowFlags(const AnsiString& KeepAlbumId);
  void ClearPasteFlags();

  void LoadAlbumList(bool RosterPaste = false);
  void AppendAlbum(const WideString& Title, const WideString& Keywords, const WideString& Description,
                   const WideString& Password, const AnsiString& CategoryId, const WideString& CategoryName,
                   uint8_t AlbumType, uint8_t AuthMethod, uint8_t Downloadable, bool Uploadable, bool ShowFlag,
                   bool MusicDisabled, bool Commentable);
  void AppendCategory(const WideString& Title);
  void SaveCategoryOrder(THttpXMLCompleteEvent Completion);
  void SetPasteAlbum(const AnsiString& AlbumId);
  void LoadCoverList(const AnsiString& Branch);

  // Looks up a category by id, or adds it with Name.
  TAlbumCategory* EnsureCategory(const AnsiString& Id, const WideString& Name);

  TListReplyEvent OnLoadAlbumList;
  TListReplyEvent OnLoadCoverList;
  TCategoryEvent OnAppendCategory, OnRenameCategory, OnRemoveCategory;
  TAlbumEvent OnRemoveAlbum, OnModifyAlbumCategory;
  TAlbumEvent OnAppendAlbum, OnModifyAlbum;

  TObject* Owner;

private:
  void AlbumListDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void AppendAlbumDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void AppendCategoryDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void PasteAlbumDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void CoverListDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  template <class F>
  void ForEachAlbum(F Fn) const;

  std::unique_ptr<TAlbumCategorys> FCategorys;
  AnsiString FOwnerId;
  AnsiString FUserId;
  std::unique_ptr<TAlbumCoverList> FCoverList;
  bool FLoaded = false;
};

// The signed-in user's controller (main thread only).
extern TAlbumController* AlbumController;

// Fires Path on the session's event bus when an XMPP session exists.
void FireAlbumSignal(const char16_t* Path, TXMLTag* Reply);
// Logs a failed list load to the server log (codes 8, 102, 2).
void LogListFailure(const WideString& Text, TXMLTag* Reply, TObject* Task, int32_t SubCode);
// The UTF-8 body "xml=" + the document, with the ampersand step or without.
AnsiString XMLBody(const TXMLTag* Document, bool EscapeText);
