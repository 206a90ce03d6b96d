// The program's type library: the application class, the plug-in and
// web-page interfaces and their enums, kept as data in the program.
#pragma once

#include "platform/com/OleAuto.h"

// A GUID from its braced text, at compile time.
consteval GUID GuidOf(const char (&S)[39]) {
  auto hex = [&](int At, int Digits) {
    uint32_t v = 0;
    for (int i = 0; i < Digits; ++i) {
      char c = S[At + i];
      v = v * 16 + static_cast<uint32_t>(c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10);
    }
    return v;
  };
  GUID g{hex(1, 8), static_cast<uint16_t>(hex(10, 4)), static_cast<uint16_t>(hex(15, 4)), {}};
  g.Data4[0] = static_cast<uint8_t>(hex(20, 2));
  g.Data4[1] = static_cast<uint8_t>(hex(22, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(hex(25 + 2 * i, 2));
  return g;
}

inline constexpr GUID LIBID_Fotarin = GuidOf("{3756237B-7B4A-4ECC-9F0A-1CDFEDFEB58B}");
inline constexpr GUID IID_IFotarinApplication = GuidOf("{0BA18AC9-CE7B-4822-AE31-A6BF92331BBB}");
inline constexpr GUID DIID_FotarinApplicationEvents = GuidOf("{89D58CB9-B40B-4195-9EBA-D85950F9CE1D}");
inline constexpr GUID IID_IPlugIn = GuidOf("{F3E82E7F-2867-4134-9339-DF91475587D8}");
inline constexpr GUID IID_Collection = GuidOf("{6BD8311D-AA0D-4B37-B5A7-572560151021}");
inline constexpr GUID IID_IPlugIns = GuidOf("{7BC11A12-B50F-4699-B220-DB483D7E6D1F}");
inline constexpr GUID IID_IUserInfo = GuidOf("{2F7E1BE2-1CF3-48C7-99BE-D2AB9F1D1A8B}");
inline constexpr GUID IID_IUser = GuidOf("{3939FB01-63B5-4ABB-B70A-2B4A552B0B34}");
inline constexpr GUID GUID_FTSex = GuidOf("{CDA2F383-7D26-4028-A3C9-C310DE8CB216}");
inline constexpr GUID IID_IWebPages = GuidOf("{D28C4277-0A36-40CB-A3FC-B93B7AD18EED}");
inline constexpr GUID IID_IWebPage = GuidOf("{F7BC94BA-0352-44CF-9FBA-FC458E3DC236}");
inline constexpr GUID IID_ICaptionButtons = GuidOf("{7F1DC689-192F-4C7C-B41F-C110992C34A8}");
inline constexpr GUID IID_ICaptionButton = GuidOf("{4684A8BA-1447-4A0E-BBBB-51C54EEFC5F1}");
inline constexpr GUID DIID_ICaptionButtonEvents = GuidOf("{96C18637-158B-4C49-8A36-5637269A13E3}");
inline constexpr GUID CLASS_CaptionButton = GuidOf("{462983FC-9434-4645-BCCC-C1D8E0810E8D}");
inline constexpr GUID IID_ITabPanels = GuidOf("{323BA5A3-3B53-47C9-BF6E-24D191DC64A6}");
inline constexpr GUID IID_ITabPanel = GuidOf("{A2238AAE-CC47-48B5-A327-129DC70F5B86}");
inline constexpr GUID GUID_FTWindowState = GuidOf("{201460F2-B466-4697-9E58-049B77DEF233}");
inline constexpr GUID CLASS_FotarinApplication = GuidOf("{DECD17E5-9059-458F-8ADE-18F7CC051B8D}");
inline constexpr GUID CLASS_PlugIns = GuidOf("{0E561EC1-918B-4796-A95A-9678188D34DE}");
inline constexpr GUID CLASS_WebPages = GuidOf("{E91E0DB0-1F7D-440D-9260-08A632E95D5A}");
inline constexpr GUID IID_IWebFormExternal = GuidOf("{F3205FC5-2653-4847-8DEF-9954332D34EE}");
inline constexpr GUID CLASS_WebFormExternal = GuidOf("{33784C07-408A-447A-A838-66DDC4A7BB17}");
inline constexpr GUID IID_IFTPlugin = GuidOf("{64673660-6ABC-43E5-B7DE-239C1878A99F}");
inline constexpr GUID GUID_ConnectMode = GuidOf("{EA44B00A-6081-4689-84BF-B5E1E13B8809}");
inline constexpr GUID GUID_DisConnectMode = GuidOf("{6BB872DF-40B7-45A3-961B-104053ACE972}");
inline constexpr GUID GUID_TWebPageType = GuidOf("{00BB4CD4-1067-401F-8CC4-5FA56A953944}");
inline constexpr GUID GUID_TUploadType = GuidOf("{CDAF1074-86B9-495B-A236-2423FCFA532B}");

inline constexpr const char16_t* FotarinProgId = u"Fotarin.FotarinApplication";

// Enum values.
enum TxFTSex : int32_t { psNone = 0, psMale = 1, psFemale = 2 };
enum TxFTWindowState : int32_t { ftWindowNormal = 0, ftWindowMinimized = 1, ftWindowMaximized = 2 };
// ConnectMode and DisConnectMode are the add-in manager's.
enum TxWebPageType : int32_t {
  wptUnknown = 0,
  wptMyHome = 1,
  wptFriendHome = 2,
  wptAlbum = 3,
  wptClub = 4,
  wptClubAlbum = 5,
  wptAlbumPix = 6
};
enum TxUploadType : int32_t { utThumbnailOnly = 0, utLargePix = 1, utOriginalPix = 2 };

// The library's data.
const TTypeLibData& FotarinTypeLibData();

// The library, loaded once per process and kept until its end.
ITypeLib* FotarinTypeLib();
// The type information of one of its interfaces; EOleSysError when the
// library has no such type.
ComPtr<ITypeInfo> FotarinTypeInfo(const GUID& Iid);

// An automation object bound to one interface of the program's library:
// base of the plug-in and web-page objects.
class TFTAutoIntfObject : public TAutoDispatch {
public:
  explicit TFTAutoIntfObject(const GUID& Iid) : TAutoDispatch(FotarinTypeInfo(Iid)) {}
};
