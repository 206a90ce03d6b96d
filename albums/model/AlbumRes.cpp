/*
 * Builds the addresses of the service's web requests and of the music searches, and shows the
 * album messages. AlbumUrl picks a query pattern by its TAlbumUrl entry, FillUrlPattern puts the
 * encoded arguments into it, and the host comes from the settings or a default. Music searches use
 * their own site table and encode the title in the character set each site is marked for.
 */
#include "albums/model/AlbumRes.h"

#include <array>

#include "Pub/IniFunc.h"
#include "Pub/ZNUtils.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/User.h"

namespace {

// A setting that is empty or holds only blanks counts as unset, so an address never ends up
// without a host.
AnsiString HostSetting(const char* Key, const char* Default) {
  AnsiString v = Trim(AppConfig.ReadStringIn("Server", Key, Default));
  return v.empty() ? AnsiString(Default) : v;
}

// The order must match TAlbumUrl, which is the index. A missing entry at the end would still
// compile and leave a null pointer, so a new enum value needs its pattern here in the same place.
constexpr std::array<const char*, static_cast<size_t>(TAlbumUrl::Count)> Queries = {
    "module=album&submod=album&method=category_album&rt=xml&userid=%s",
    "module=album&submod=album&method=append_album&rt=xml",
    "module=album&submod=album&method=modify_album&rt=xml",
    "module=album&submod=album&method=modify_album_category&rt=xml",
    "module=album&submod=album&method=remove_album&rt=xml",
    "module=album&submod=album&method=append_category&rt=xml",
    "module=album&submod=album&method=modify_category&rt=xml",
    "module=album&submod=album&method=remove_category&rt=xml",
    "module=album&submod=album&method=sort&rt=xml&mode=%s",
    "module=album&submod=album&method=sortalbum_list&rt=xml&userid=%s&branch=%s",
    "module=album&submod=album&method=set_coverid&rt=xml",
    "module=album&submod=album&method=set_paste_album&rt=xml&album_id=%s",
    "module=album&submod=album&method=get_album_music&rt=xml&album_id=%s",
    "module=album&submod=album&method=save_album_music&rt=xml",
    "module=album&submod=item&method=get_item_list&rt=xml&userid=%s&album_id=%s&branch=%s&start=%d&limit=%d",
    "module=album&submod=item&method=get_item_detail&rt=xml&type=%s&item_id=%d",
    "module=album&submod=item&method=modify&rt=xml&type=%s",
    "module=album&submod=item&method=remove&rt=xml",
    "module=album&submod=item&method=move&rt=xml",
    "module=album&submod=item&method=copy&rt=xml",
    "module=album&submod=item&method=sort&rt=xml&type=%s",
    "module=album&submod=pix&method=upload_request&rt=xml&encrypt=1",
    "module=album&submod=pix&method=upload_fill&rt=xml",
    "module=album&submod=video&method=upload_request&rt=xml&encrypt=1",
    "module=album&submod=video&method=upload_fill&rt=xml",
    "module=album&submod=pix&method=get_download_pix&rt=xml&encrypt=1",
    "module=album&submod=httpupload&method=upload&rt=xml&zps_id=%s&path=%s",
    "module=sys&submod=sys&method=get_ftp_info&rt=xml&encrypt=1",
    "module=club&submod=club&method=my_club&rt=xml",
    "module=club&submod=club&method=get_category&rt=xml",
    "module=club&submod=member&method=apply_member&rt=xml&club_id=%s",
    "module=club&submod=member&method=add_member&rt=xml&club_id=%s&lumid=%s",
    "module=club&submod=album&method=append_album&rt=xml&club_id=%s",
    "module=club&submod=album&method=remove_album&rt=xml&branch=%s",
    "module=album&method=search_music_libs&list=true&rt=xml&start=%d&limit=%d&music_libs_id=%d",
    "module=album&method=search_music_libs&list=false&rt=xml&limit=%d&keyword=%s",
};

}  // namespace

AnsiString ServiceApiHost() { return HostSetting("ApiHost", "www.snapora.com"); }
AnsiString ServiceWebHost() { return HostSetting("WebHost", "www.snapora.com"); }
AnsiString ServiceAlbumHost() { return HostSetting("AlbumHost", "album.snapora.com"); }
AnsiString ServiceClientHost() { return HostSetting("ClientHost", "client.snapora.com"); }
AnsiString ServiceAdminHost() { return HostSetting("AdminHost", "admin.snapora.com"); }

// Numbers are kept as text like any other argument; a %d placeholder parses them back.
TUrlArg::TUrlArg(int64_t Number) : Value(IntToStrA(Number)) {}

// The four kept marks are those RFC 3986 counts as unreserved. Other punctuation is encoded, so an
// & inside a value cannot begin a new parameter.
AnsiString UrlValueEncode(const AnsiString& Value) { return URLEncodeKeeping(Value, "-._~", false); }

// Arguments are used in order, one for each %s or %d; any other % is copied as it is.
// "start=%d&limit=%d" with 20 and 10 gives "start=20&limit=10". A placeholder without an argument
// becomes empty and surplus arguments are ignored. Only the pattern is scanned, so a "%s" inside a
// value is not filled in turn.
AnsiString FillUrlPattern(const AnsiString& Pattern, std::initializer_list<TUrlArg> Args) {
  AnsiString r;
  auto arg = Args.begin();
  for (size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern[i] == '%' && i + 1 < Pattern.size() && (Pattern[i + 1] == 's' || Pattern[i + 1] == 'd')) {
      if (arg != Args.end()) {
        if (Pattern[i + 1] == 'd') {
          // a number placeholder takes only a number
          int64_t n = 0;
          // Text that is not a number becomes 0, so "abc" for a %d gives 0.
          r += IntToStrA(TryStrToInt64(arg->Value, n) ? n : 0);
        } else {
          r += UrlValueEncode(arg->Value);
        }
        ++arg;
      }
      // Steps over the letter after the %, and the loop's own step moves past it.
      ++i;
      continue;
    }
    r += Pattern[i];
  }
  return r;
}

// The at call throws for an entry outside the table, such as Count itself.
const char* AlbumUrlQuery(TAlbumUrl Entry) { return Queries.at(static_cast<size_t>(Entry)); }

AnsiString AlbumUrl(TAlbumUrl Entry, std::initializer_list<TUrlArg> Args) {
  return "http://" + ServiceApiHost() + "/my/index.php?" + FillUrlPattern(AlbumUrlQuery(Entry), Args);
}

AnsiString FriendAlbumPageUrl(const AnsiString& UserId, const AnsiString& AuthId) {
  return "http://" + ServiceAlbumHost() + FillUrlPattern("/index.php?rt=client&userid=%s&auth_id=%s", {UserId, AuthId});
}

AnsiString ServiceUpgradeRequestUrl(const AnsiString& Type) {
  return "http://" + ServiceClientHost() + FillUrlPattern("/service/update_service_request.php?type=%s", {Type});
}

AnsiString ServiceUpgradeResponseUrl(const AnsiString& Sid, const AnsiString& TransactionNumber,
                                     const AnsiString& Password) {
  return "http://" + ServiceClientHost() +
         FillUrlPattern("/service/update_service_response.php?sid=%s&transaction_number=%s", {Sid, TransactionNumber}) +
         "&passwd=" + URLEncode(Password);
}

namespace {
// Each pattern must contain %s, because MusicSearchUrl cuts the text at that place without
// checking that it was found.
constexpr TMusicSearchSite MusicSites[MusicSearchSiteCount] = {
    {u"百度音乐", "http://mp3.baidu.com/m?f=ms&tn=baidump3&ct=134217728&word=%s",
     "http://mp3.baidu.com/m?f=ms&tn=baidump3lyric&ct=150994944&word=%s", false},
    {u"搜狗音乐", "http://mp3.sogou.com/music.so?query=%s", "http://mp3.sogou.com/gecisearch.so?query=%s", false},
    {u"爱问音乐", "http://iask.com/s?k=%s&t=mp3", "http://iask.com/s?k=%s&t=lrc", false},
    {u"谷歌音乐", "http://www.google.cn/music/search?q=%s", "http://www.google.cn/search?q=%s+lrc", true},
};
}  // namespace

// An index out of range, such as -1, gives the first site.
const TMusicSearchSite& MusicSearchSite(int Index) {
  return MusicSites[Index < 0 || Index >= MusicSearchSiteCount ? 0 : Index];
}

AnsiString MusicSearchUrl(int Index, const WideString& Title, bool Lyrics) {
  const TMusicSearchSite& site = MusicSearchSite(Index);
  // The percent codes depend on the bytes, so the title is converted to UTF-8 or to the 8-bit code
  // page before it is encoded.
  AnsiString word = URLEncode(site.Utf8 ? WideToUtf8(Title) : WideToAnsi(Title));
  AnsiString pattern = Lyrics ? site.LyricsPattern : site.SongPattern;
  size_t at = pattern.find("%s");
  // Text after the placeholder is kept, so "q=%s+lrc" with the word abc ends in "q=abc+lrc".
  return pattern.substr(0, at) + word + pattern.substr(at + 2);
}

// Index 1 gives the word for moving; any other value gives the word for copying.
const char16_t* AlbumOperationWord(int Index) { return Index == 1 ? u"移动" : u"复制"; }

std::function<int(const WideString& Text, uint32_t Flags)> AlbumMessageBox;

// A set AlbumMessageBox replaces the system box, and its result is returned unchanged. Otherwise
// the calling thread's active window owns the box; with none active, the box has no owner.
int ShowAlbumMessage(const WideString& Text, uint32_t Flags) {
  if (AlbumMessageBox) return AlbumMessageBox(Text, Flags);
  return MessageBoxW(GetActiveWindow(), Text.c_str(), u"Snapora2009", Flags);
}
