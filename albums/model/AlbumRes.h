// The album side's web API: the service's hosts (settings with the build's
// defaults), the URL table and the texts of the album requests.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "platform/rtl/RtlTypes.h"

// The [Server] settings that name the service's hosts ("host" or
// "host:port").  Defaults are the service's own.
AnsiString ServiceApiHost();
AnsiString ServiceWebHost();
AnsiString ServiceAlbumHost();
AnsiString ServiceClientHost();
AnsiString ServiceAdminHost();

enum class TAlbumUrl : uint8_t {
  AlbumList,
  NewAlbum,
  ModifyAlbum,
  MoveAlbum,
  RemoveAlbum,
  NewCategory,
  RenameCategory,
  RemoveCategory,
  Sort,
  CoverList,
  SetCover,
  PasteAlbum,
  GetMusic,
  SaveMusic,
  ItemList,
  ItemDetail,
  ModifyItem,
  RemoveItems,
  MoveItems,
  CopyItems,
  SortItems,
  PixUploadRequest,
  PixUploadFill,
  VideoUploadRequest,
  VideoUploadFill,
  PixDownload,
  HttpUpload,
  FtpServers,
  MyClubs,
  ClubCategories,
  ApplyToClub,
  AddClubMember,
  NewClubAlbum,
  RemoveClubAlbum,
  MusicLibraryPage,
  MusicSearch,
  Count
};

// One value for a placeholder: a text (%s) or a number (%d).
struct TUrlArg {
  TUrlArg(const AnsiString& Text) : Value(Text) {}
  TUrlArg(const char* Text) : Value(Text) {}
  TUrlArg(int64_t Number);
  TUrlArg(int32_t Number) : TUrlArg(static_cast<int64_t>(Number)) {}
  AnsiString Value;
};

// The query of an entry after "/my/index.php?", placeholders unfilled.
const char* AlbumUrlQuery(TAlbumUrl Entry);
// "http://" + API host + "/my/index.php?" + the query with its placeholders
// filled in order.  Texts are percent-encoded except letters, digits and
// "-._~", so plain identifiers stay as they are and nothing a value holds
// can add a parameter.
AnsiString AlbumUrl(TAlbumUrl Entry, std::initializer_list<TUrlArg> Args = {});
// The same for any pattern and host.
AnsiString FillUrlPattern(const AnsiString& Pattern, std::initializer_list<TUrlArg> Args);
// Percent-encoding of one URL value, as AlbumUrl does it.
AnsiString UrlValueEncode(const AnsiString& Value);

// The friend album page on the album host: user id and auth id.
AnsiString FriendAlbumPageUrl(const AnsiString& UserId, const AnsiString& AuthId);

// The service upgrade pages on the client host: the offers of a type, and the
// purchase of an offer (the password form encoded).
AnsiString ServiceUpgradeRequestUrl(const AnsiString& Type);
AnsiString ServiceUpgradeResponseUrl(const AnsiString& Sid, const AnsiString& TransactionNumber,
                                     const AnsiString& Password);

// Outside music search sites of the album music dialog: a name, a song and a
// lyrics pattern with one %s for the encoded title, and whether the title
// goes as UTF-8 (else as 8-bit GBK text).
struct TMusicSearchSite {
  const char16_t* Name;
  const char* SongPattern;
  const char* LyricsPattern;
  bool Utf8;
};
inline constexpr int MusicSearchSiteCount = 4;
const TMusicSearchSite& MusicSearchSite(int Index);
// The site's song or lyrics address for a title.
AnsiString MusicSearchUrl(int Index, const WideString& Title, bool Lyrics);

// The words filled into "请选择要%s的%s": 0 copy, 1 move.
const char16_t* AlbumOperationWord(int Index);

// Texts of the album requests' logs and messages.
namespace AlbumText {
inline constexpr const char16_t* LoadListFailed = u"加载相册列表失败.";
inline constexpr const char16_t* LoadListTimedOut = u"加载相册列表超时.";
inline constexpr const char16_t* LoadPixFailed = u"加载相册照片列表失败.";
inline constexpr const char16_t* LoadPixTimedOut = u"加载相册照片列表超时.";
inline constexpr const char16_t* LoadCoversFailed = u"加载相册封面列表失败.";
inline constexpr const char16_t* LoadCoversTimedOut = u"加载相册封面列表超时.";
inline constexpr const char16_t* AlbumExists = u"名字为 %s 的相册已经存在,请重新输入";
inline constexpr const char16_t* PixListDetail = u"AlbumId=%s,AlbumName=%s,Branch=%s";
inline constexpr const char16_t* ClubInvitation = u"%s邀请您加入Snapora吧 %s";
}  // namespace AlbumText

// Message boxes of the album side, captioned "Snapora2009" and owned by the
// active window; tests and the shell replace the box through the hook.
extern std::function<int(const WideString& Text, uint32_t Flags)> AlbumMessageBox;
int ShowAlbumMessage(const WideString& Text, uint32_t Flags);
