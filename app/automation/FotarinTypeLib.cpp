/*
 * Describes the program's automation types as data and turns that data into a type library on
 * first use. Small builders make the parameter, member and type records, the member functions
 * gather them per interface, and BuildLibrary joins the types into one description.
 * FotarinTypeLibData keeps that description, FotarinTypeLib creates the library from it, and
 * FotarinTypeInfo looks up one interface by GUID, which is how TFTAutoIntfObject gets the type
 * information it is bound to. The description and the library are each built once and shared by
 * all callers, so a change to a member record takes effect only in a newly started process.
 */
#include "app/automation/FotarinTypeLib.h"

#include "app/automation/Plugins.h"
#include "platform/rtl/Format.h"

namespace {

// Marks an interface as callable both through its vtable and through IDispatch, restricted to
// automation types and with no members beyond those described.
constexpr uint16_t DualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                               TYPEFLAG_FDISPATCHABLE;
// Marks the parameter that carries the result. Automation expects it last, so the member lists
// below put Ret or RetRef after the inputs.
constexpr uint16_t RetFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

TParamData In(const char16_t* Name, VARTYPE Vt) { return {Name, Vt}; }
// The record keeps the address of Type, so the GUID must outlive it. The constants of
// FotarinTypeLib.h do; a temporary GUID would leave a dangling pointer.
TParamData InRef(const char16_t* Name, const GUID& Type) { return {Name, VT_USERDEFINED, PARAMFLAG_FIN, &Type}; }
TParamData Ret(VARTYPE Vt, const char16_t* Name = u"Ret") { return {Name, Vt, RetFlags}; }
TParamData RetRef(const GUID& Type, const char16_t* Name = u"Ret") { return {Name, VT_USERDEFINED, RetFlags, &Type}; }

// A property read has no inputs: its value comes back through a result parameter, here named Value
// instead of the default Ret.
TFuncData Get(MEMBERID Id, const char16_t* Name, VARTYPE Vt) {
  return {Id, Name, INVOKE_PROPERTYGET, {Ret(Vt, u"Value")}};
}
TFuncData GetRef(MEMBERID Id, const char16_t* Name, const GUID& Type) {
  return {Id, Name, INVOKE_PROPERTYGET, {RetRef(Type, u"Value")}};
}
TFuncData Put(MEMBERID Id, const char16_t* Name, VARTYPE Vt) { return {Id, Name, INVOKE_PROPERTYPUT, {In(u"Value", Vt)}}; }
TFuncData PutRef(MEMBERID Id, const char16_t* Name, const GUID& Type) {
  return {Id, Name, INVOKE_PROPERTYPUT, {InRef(u"Value", Type)}};
}
// Adds two records under one id, told apart only by their invoke kind. GetPut(f, 0xCA, u"Left",
// VT_I4) gives a PROPERTYGET and a PROPERTYPUT record, both 0xCA, so a search by id alone finds
// only one of the pair.
void GetPut(std::vector<TFuncData>& F, MEMBERID Id, const char16_t* Name, VARTYPE Vt) {
  F.push_back(Get(Id, Name, Vt));
  F.push_back(Put(Id, Name, Vt));
}
// The same pair for a value whose type is another type of this library, such as WindowState with
// its enum FTWindowState.
void GetPutRef(std::vector<TFuncData>& F, MEMBERID Id, const char16_t* Name, const GUID& Type) {
  F.push_back(GetRef(Id, Name, Type));
  F.push_back(PutRef(Id, Name, Type));
}

// Base is the interface whose members are inherited; nullptr means none is named here.
TTypeData Dual(const char16_t* Name, const GUID& Iid, std::vector<TFuncData> Funcs, const GUID* Base = nullptr,
               const char16_t* Help = nullptr) {
  // The record takes Help before Base, the reverse of this function's own parameters. A nullptr
  // fits either place, so a swap of the two would not always be caught when compiling.
  TTypeData t{TKIND_INTERFACE, Name, Iid, DualFlags, Help, Base, std::move(Funcs), {}, {}};
  return t;
}

TTypeData Enum(const char16_t* Name, const GUID& Guid, std::vector<TEnumValueData> Values) {
  return {TKIND_ENUM, Name, Guid, 0, nullptr, nullptr, {}, std::move(Values), {}};
}

// A class has no members of its own here; Impl lists the interfaces it offers and the event
// interfaces it fires.
TTypeData CoClass(const char16_t* Name, const GUID& Clsid, uint16_t Flags, std::vector<TImplTypeData> Impl,
                  const char16_t* Help = nullptr) {
  return {TKIND_COCLASS, Name, Clsid, Flags, Help, nullptr, {}, {}, std::move(Impl)};
}

// The caption-button and tab-panel items share their members.
std::vector<TFuncData> ButtonMembers() {
  // Ids need to be distinct only within one interface and what it inherits: 0xC9 is Index here but
  // Hwnd in the application's members. Clients may have the ids built in, so giving an existing id
  // to another member breaks them.
  std::vector<TFuncData> f;
  GetPut(f, 0xC9, u"Index", VT_I4);
  GetPut(f, 0xCA, u"Caption", VT_BSTR);
  GetPut(f, 0xCB, u"Enabled", VT_BOOL);
  GetPut(f, 0xCC, u"Left", VT_I4);
  GetPut(f, 0xCD, u"Top", VT_I4);
  GetPut(f, 0xCE, u"Width", VT_I4);
  GetPut(f, 0xCF, u"Height", VT_I4);
  GetPut(f, 0xD0, u"Hint", VT_BSTR);
  GetPut(f, 0xD1, u"Checked", VT_BOOL);
  GetPut(f, 0xD2, u"Glyph", VT_DISPATCH);  // IPictureDisp
  GetPut(f, 0xD3, u"Tag", VT_I4);
  return f;
}

// Item is the GUID of the element interface that Add and Item return, so one list serves both
// ICaptionButtons and ITabPanels. The ids start at 0x12D and stay clear of 0xB and 0xC, which both
// inherit from Collection.
std::vector<TFuncData> ButtonListMembers(const GUID& Item) {
  return {
      {0x12D, u"Add", INVOKE_FUNC, {In(u"szCaption", VT_BSTR), In(u"pGlyph", VT_DISPATCH), In(u"szHint", VT_BSTR), RetRef(Item)}},
      {0x12E, u"Delete", INVOKE_FUNC, {In(u"Index", VT_I4)}},
      {0x12F, u"Item", INVOKE_FUNC, {In(u"Index", VT_I4), RetRef(Item)}},
  };
}

std::vector<TFuncData> ApplicationMembers() {
  std::vector<TFuncData> f;
  f.push_back(Get(0xC9, u"Hwnd", VT_I4));
  GetPut(f, 0xCA, u"Left", VT_I4);
  GetPut(f, 0xCB, u"Top", VT_I4);
  GetPut(f, 0xCC, u"Width", VT_I4);
  GetPut(f, 0xCD, u"Height", VT_I4);
  f.push_back(Get(0xCE, u"Active", VT_BOOL));
  f.push_back(GetRef(0xCF, u"CurUser", IID_IUser));
  // Both inputs are optional with default 0, so a client calling Login() with no arguments asks
  // for ShowUI false and bByAuto false.
  f.push_back({0xD0,
               u"Login",
               INVOKE_FUNC,
               {{u"ShowUI", VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, nullptr, 0},
                {u"bByAuto", VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, nullptr, 0},
                Ret(VT_BOOL)}});
  f.push_back({0xD1, u"Logout", INVOKE_FUNC, {}});
  f.push_back({0xD2, u"Quit", INVOKE_FUNC, {}});
  f.push_back({0xD3, u"ShowLoginDialog", INVOKE_FUNC, {In(u"hWndParent", VT_I4), Ret(VT_BOOL)}});
  f.push_back(GetRef(0xD4, u"CaptionButtons", IID_ICaptionButtons));
  f.push_back(GetRef(0xD5, u"PlugIns", IID_IPlugIns));
  f.push_back(GetRef(0xD6, u"TabPanels", IID_ITabPanels));
  GetPutRef(f, 0xD7, u"WindowState", GUID_FTWindowState);
  GetPut(f, 0xD8, u"Visible", VT_BOOL);
  f.push_back({0xD9, u"Activate", INVOKE_FUNC, {}});
  f.push_back(Get(0xDA, u"Version", VT_BSTR));
  GetPut(f, 0xDB, u"Caption", VT_BSTR);
  f.push_back(Get(0xDC, u"Path", VT_BSTR));
  f.push_back({0xDD, u"PastePixUrl", INVOKE_FUNC, {In(u"APixUrl", VT_BSTR)}});
  f.push_back({0xDE, u"WaitAvail", INVOKE_FUNC, {Ret(VT_BOOL)}});
  f.push_back({0xDF,
               u"Upload",
               INVOKE_FUNC,
               {In(u"AFiles", VT_BSTR), In(u"ACount", VT_I4), InRef(u"AUploadType", GUID_TUploadType)}});
  f.push_back({0xE0, u"PastePixUrls", INVOKE_FUNC, {In(u"APixUrls", VT_BSTR), In(u"APixCount", VT_I4)}});
  f.push_back(
      {0xE1, u"PastePixList", INVOKE_FUNC, {In(u"PixList", VT_BSTR), In(u"PixCount", VT_I4), Ret(VT_BSTR)}});
  return f;
}

std::vector<TFuncData> UserInfoMembers() {
  std::vector<TFuncData> f;
  f.push_back(GetRef(0xC8, u"Owner", IID_IUser));
  GetPut(f, 0xC9, u"LumId", VT_UI4);
  GetPut(f, 0xCA, u"NickName", VT_BSTR);
  GetPut(f, 0xCB, u"UserId", VT_UI4);
  GetPut(f, 0xCC, u"Email", VT_BSTR);
  GetPut(f, 0xCD, u"RealName", VT_BSTR);
  GetPut(f, 0xCE, u"Age", VT_I4);
  GetPutRef(f, 0xCF, u"Sex", GUID_FTSex);
  GetPut(f, 0xD0, u"Nation", VT_BSTR);
  GetPut(f, 0xD1, u"Province", VT_BSTR);
  GetPut(f, 0xD2, u"City", VT_BSTR);
  GetPut(f, 0xD3, u"Address", VT_I4);
  GetPut(f, 0xD4, u"PostalCode", VT_I4);
  GetPut(f, 0xD5, u"Phone", VT_I4);
  GetPut(f, 0xD6, u"HomePage", VT_I4);
  GetPut(f, 0xD7, u"GetPwReq", VT_I4);
  GetPut(f, 0xD8, u"GetPWAnswer", VT_I4);
  f.push_back({0xD9, u"Refresh", INVOKE_FUNC, {}});
  f.push_back({0xDA, u"Update", INVOKE_FUNC, {}});
  return f;
}

std::vector<TFuncData> PlugInMembers() {
  std::vector<TFuncData> f;
  // Written out instead of using GetRef because the result parameter is named Ret here, while
  // GetRef would name it Value.
  f.push_back({0xC9, u"Application", INVOKE_PROPERTYGET, {RetRef(IID_IFotarinApplication)}});
  f.push_back(Get(0xCA, u"Name", VT_BSTR));
  f.push_back(Get(0xCB, u"FullName", VT_BSTR));
  f.push_back(Get(0xCC, u"Path", VT_BSTR));
  GetPut(f, 0xCD, u"Loaded", VT_BOOL);
  GetPut(f, 0xCE, u"Registered", VT_BOOL);
  return f;
}

std::vector<TFuncData> WebPageMembers() {
  std::vector<TFuncData> f;
  f.push_back(Get(0xC9, u"Hwnd", VT_I4));
  GetPut(f, 0xCA, u"Index", VT_I4);
  GetPut(f, 0xCB, u"Active", VT_BOOL);
  f.push_back({0xCC, u"Close", INVOKE_FUNC, {}});
  GetPut(f, 0xCD, u"Url", VT_BSTR);
  GetPut(f, 0xCE, u"Caption", VT_BSTR);
  return f;
}

std::vector<TFuncData> PluginInterfaceMembers() {
  // The add-in's custom argument: a safe array of long, by reference.
  const TParamData custom{u"custom", VT_ARRAY | VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOUT};
  // OnShowConfig is the one member without the custom array. The others take it as both input and
  // output, so an add-in can write values back to the caller.
  return {
      {1, u"OnConnection", INVOKE_FUNC,
       {In(u"Application", VT_DISPATCH), InRef(u"ConnectMode", GUID_ConnectMode), In(u"AddinInst", VT_DISPATCH), custom}},
      {2, u"OnDisconnection", INVOKE_FUNC, {InRef(u"RemoveMode", GUID_DisConnectMode), custom}},
      {3, u"OnAddInsUpdate", INVOKE_FUNC, {custom}},
      {4, u"OnStartupComplete", INVOKE_FUNC, {custom}},
      {5, u"OnBeginShutdown", INVOKE_FUNC, {custom}},
      {6, u"OnShowConfig", INVOKE_FUNC, {}},
  };
}

TTypeLibData BuildLibrary() {
  TTypeLibData lib{u"Fotarin", u"Fotarin Library", LIBID_Fotarin, 1, 0, 1033, {}};
  auto& t = lib.Types;
  // Types refer to each other by GUID and not by position, so a member can name a type added
  // further down: CurUser already points to IUser here.
  t.push_back(Dual(u"IFotarinApplication", IID_IFotarinApplication, ApplicationMembers()));
  // The event interface has no members, yet it must be present because the FotarinApplication
  // class below names it as its event source.
  t.push_back({TKIND_DISPATCH, u"FotarinApplicationEvents", DIID_FotarinApplicationEvents, TYPEFLAG_FDISPATCHABLE,
               nullptr, nullptr, {}, {}, {}});
  t.push_back(Dual(u"IPlugIn", IID_IPlugIn, PlugInMembers()));
  // Base of the list interfaces. Items answers a VARIANT, as the element type differs from list to
  // list; the derived interfaces add their own Item with the exact type.
  t.push_back(Dual(u"Collection", IID_Collection,
                   {Get(0xB, u"Count", VT_I4), {0xC, u"Items", INVOKE_FUNC, {In(u"Index", VT_I4), Ret(VT_VARIANT)}}}));
  t.push_back(Dual(u"IPlugIns", IID_IPlugIns,
                   {{0xC9, u"Item", INVOKE_FUNC, {In(u"Index", VT_I4), RetRef(IID_IPlugIn)}},
                    {0xCA, u"Add", INVOKE_FUNC, {In(u"FileName", VT_BSTR), RetRef(IID_IPlugIn)}},
                    {0xCB, u"Delete", INVOKE_FUNC, {In(u"Index", VT_I4)}}},
                   &IID_Collection));
  t.push_back(Dual(u"IUserInfo", IID_IUserInfo, UserInfoMembers()));
  t.push_back(Dual(u"IUser", IID_IUser,
                   {GetRef(0xCA, u"Application", IID_IFotarinApplication), GetRef(0xC9, u"UserInfo", IID_IUserInfo)}));
  // The numbers come from the header's enumerators, so clients and the C++ code share the same
  // values, for example psFemale as 2.
  t.push_back(Enum(u"FTSex", GUID_FTSex, {{u"psNone", psNone}, {u"psMale", psMale}, {u"psFemale", psFemale}}));
  // ButtonListMembers does not fit here: 0x12F is Clear in this list and Item is 0x130, while in
  // the button lists 0x12F is Item. Add also returns a number instead of the new element.
  t.push_back(Dual(u"IWebPages", IID_IWebPages,
                   {{0x12D,
                     u"Add",
                     INVOKE_FUNC,
                     {In(u"ACaption", VT_BSTR), In(u"AUrl", VT_BSTR), In(u"AUserID", VT_BSTR), In(u"AID", VT_BSTR),
                      InRef(u"APageType", GUID_TWebPageType), In(u"AThread", VT_BOOL), Ret(VT_I4)}},
                    {0x12E, u"Delete", INVOKE_FUNC, {In(u"Index", VT_I4)}},
                    {0x12F, u"Clear", INVOKE_FUNC, {}},
                    {0x130, u"Item", INVOKE_FUNC, {In(u"Index", VT_I4), RetRef(IID_IWebPage)}}},
                   &IID_Collection));
  t.push_back(Dual(u"IWebPage", IID_IWebPage, WebPageMembers()));
  t.push_back(Dual(u"ICaptionButtons", IID_ICaptionButtons, ButtonListMembers(IID_ICaptionButton), &IID_Collection));
  t.push_back(Dual(u"ICaptionButton", IID_ICaptionButton, ButtonMembers()));
  // Built without Dual, which would make it a TKIND_INTERFACE; events are delivered through
  // IDispatch only.
  t.push_back({TKIND_DISPATCH, u"ICaptionButtonEvents", DIID_ICaptionButtonEvents, TYPEFLAG_FDISPATCHABLE, nullptr,
               nullptr, {{1, u"OnClick", INVOKE_FUNC, {InRef(u"Sender", IID_ICaptionButton)}}}, {}, {}});
  // The default flag appears twice on purpose: one default for the interface clients call, and
  // one, with FSOURCE, for the events the class fires.
  t.push_back(CoClass(u"CaptionButton", CLASS_CaptionButton, TYPEFLAG_FCANCREATE,
                      {{IID_ICaptionButton, IMPLTYPEFLAG_FDEFAULT},
                       {DIID_ICaptionButtonEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}));
  t.push_back(Dual(u"ITabPanels", IID_ITabPanels, ButtonListMembers(IID_ITabPanel), &IID_Collection));
  t.push_back(Dual(u"ITabPanel", IID_ITabPanel, ButtonMembers()));
  t.push_back(Enum(u"FTWindowState", GUID_FTWindowState,
                   {{u"ftWindowNormal", ftWindowNormal},
                    {u"ftWindowMinimized", ftWindowMinimized},
                    {u"ftWindowMaximized", ftWindowMaximized}}));
  // FAPPOBJECT marks this as the application class, which lets clients that honour the flag use
  // its members without naming an object first.
  t.push_back(CoClass(u"FotarinApplication", CLASS_FotarinApplication, TYPEFLAG_FCANCREATE | TYPEFLAG_FAPPOBJECT,
                      {{IID_IFotarinApplication, IMPLTYPEFLAG_FDEFAULT},
                       {DIID_FotarinApplicationEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}));
  t.push_back(CoClass(u"PlugIns", CLASS_PlugIns, TYPEFLAG_FCANCREATE, {{IID_IPlugIns, IMPLTYPEFLAG_FDEFAULT}}));
  t.push_back(CoClass(u"WebPages", CLASS_WebPages, TYPEFLAG_FCANCREATE, {{IID_IWebPages, IMPLTYPEFLAG_FDEFAULT}}));
  // The nullptr stands for Base and is needed to reach the Help argument after it.
  t.push_back(Dual(u"IWebFormExternal", IID_IWebFormExternal,
                   {{0xC9,
                     u"ModalResult",
                     INVOKE_FUNC,
                     {In(u"szValue0", VT_BSTR), In(u"szValue1", VT_BSTR), In(u"szValue2", VT_BSTR), Ret(VT_I4)}},
                    {0xCA, u"Loading", INVOKE_FUNC, {In(u"szValue0", VT_BSTR)}}},
                   nullptr, u"Dispatch interface for WebFormReturn Object"));
  t.push_back(CoClass(u"WebFormExternal", CLASS_WebFormExternal, TYPEFLAG_FCANCREATE,
                      {{IID_IWebFormExternal, IMPLTYPEFLAG_FDEFAULT}}, u"WebFormReturn Object"));
  t.push_back(Dual(u"IFTPlugin", IID_IFTPlugin, PluginInterfaceMembers()));
  t.push_back(Enum(u"ConnectMode", GUID_ConnectMode,
                   {{u"cmAfterStartup", cmAfterStartup},
                    {u"cmStartup", cmStartup},
                    {u"cmExternal", cmExternal},
                    {u"cmCommand", cmCommand}}));
  t.push_back(Enum(u"DisConnectMode", GUID_DisConnectMode,
                   {{u"dcmHostShutdown", dcmHostShutdown}, {u"dcmUserClosed", dcmUserClosed}}));
  t.push_back(Enum(u"TWebPageType", GUID_TWebPageType,
                   {{u"wptUnknown", wptUnknown},
                    {u"wptMyHome", wptMyHome},
                    {u"wptFriendHome", wptFriendHome},
                    {u"wptAlbum", wptAlbum},
                    {u"wptClub", wptClub},
                    {u"wptClubAlbum", wptClubAlbum},
                    {u"wptAlbumPix", wptAlbumPix}}));
  // Type of Upload's AUploadType argument, which names it by this GUID.
  t.push_back(Enum(u"TUploadType", GUID_TUploadType,
                   {{u"utThumbnailOnly", utThumbnailOnly}, {u"utLargePix", utLargePix}, {u"utOriginalPix", utOriginalPix}}));
  return lib;
}

}  // namespace

// Built on the first call; the language guarantees a single construction even if several threads
// arrive together. The reference stays valid until the process ends.
const TTypeLibData& FotarinTypeLibData() {
  static const TTypeLibData lib = BuildLibrary();
  return lib;
}

// Returns a borrowed pointer: no reference is added for the caller, so a caller must not release
// it. If OleCheck raises, the static stays unset and the next call tries again.
ITypeLib* FotarinTypeLib() {
  // Kept for the rest of the process, as every automation object of the
  // program refers to its types.
  static ITypeLib* lib = [] {
    ITypeLib* l = nullptr;
    OleCheck(CreateTypeLibFromData(FotarinTypeLibData(), &l));
    return l;
  }();
  return lib;
}

// The caller owns the reference in the returned ComPtr. TFTAutoIntfObject calls this while
// constructing its base, so an unknown Iid raises before any such object exists.
ComPtr<ITypeInfo> FotarinTypeInfo(const GUID& Iid) {
  ComPtr<ITypeInfo> info;
  HRESULT hr = FotarinTypeLib()->GetTypeInfoOfGuid(Iid, info.Put());
  // The message names the GUID that was asked for, and hr goes along as the error's code.
  if (FAILED(hr))
    throw EOleSysError(Format(u"The type library has no interface %s", {GUIDToString(Iid)}), hr);
  return info;
}
