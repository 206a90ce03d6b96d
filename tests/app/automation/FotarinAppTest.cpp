// The application object through IDispatch, as other programs call it, over
// a recording host and a real form as main window on the headless screen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/automation/FotarinApp.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/peers/Peers.h"

namespace {

// Calls the application object by member name through IDispatch and checks results, error details
// and what it asked of its host. A call goes from the test through Call to the object, and from
// there to the recording host, which answers from plain fields and logs actions as strings. One
// environment for the whole program supplies the headless display and the Application object. The
// fixture installs the host before creating the object and removes it after the last release,
// because the object calls the host at both moments. The closing test reads only the type library
// and needs no object.
class TEnv : public ::testing::Environment {
public:
  void SetUp() override {
    fotwin::Headless();
    new TApplication(nullptr);
  }
  void TearDown() override { delete Application; }
};
// Initialising this variable registers the environment before the tests run, without a main of its
// own here. GoogleTest owns the pointer and deletes it, so nothing else may.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new TEnv);

// Actions are logged and plain questions are not, so a test can compare the whole Log with the
// exact steps it expects. Answers come from the fields, which a test sets before its call.
class TRecordingHost : public IAutomationHost {
public:
  std::vector<std::string> Log;
  TCustomForm* Main = nullptr;
  bool SessionReady = false, LoggedIn = false, Credentials = false, AutoLogin = false, Stickwise = false;
  bool LoginFormOpen = false, DialogResult = false, TransferController = true;
  int Style = -1, State = 0, Mode = 0, Albums = 1;
  // Login does not go by this value: in LoginPaths it stays 1 and the saved account still
  // succeeds, because State is 2. The WaitAvail and Upload checks do depend on it.
  int WaitResult = 1;
  // Runs inside WaitLogin before the result is returned, so a test can let the login arrive in the
  // middle of a wait.
  std::function<void()> OnWaitLogin;
  bool ChooseAlbum = true;

  void Note(std::string S) { Log.push_back(std::move(S)); }
  void CreateDataModule() override { Note("CreateDataModule"); }
  void FreeWindowsAndDataModule() override { Note("FreeWindowsAndDataModule"); }
  TCustomForm* MainWindow() override { return Main; }
  void ShowMainWindow() override { Note("ShowMainWindow"); }
  bool IsSessionReady() override { return SessionReady; }
  bool IsLoggedIn() override { return LoggedIn; }
  bool HasCredentials() override { return Credentials; }
  bool AutoLoginSetting() override { return AutoLogin; }
  int LoginStyleSetting() override { return Style; }
  void SetReLogin(bool V) override { Note(V ? "ReLogin on" : "ReLogin off"); }
  void StartLogin() override { Note("StartLogin"); }
  int WaitLogin() override {
    Note("WaitLogin");
    if (OnWaitLogin) OnWaitLogin();
    return WaitResult;
  }
  int LoginState() override { return State; }
  int WorkMode() override { return Mode; }
  // The mode is kept as well as logged, so it carries over to later calls until a test resets it.
  void SetWorkMode(int M) override {
    Mode = M;
    Note("WorkMode " + std::to_string(M));
  }
  void AfterLogin() override { Note("AfterLogin"); }
  void Logout(bool Fatal) override { Note(Fatal ? "Logout fatal" : "Logout"); }
  void EndSession(bool R) override { Note(R ? "EndSession relogin" : "EndSession"); }
  bool StickwiseRequested() override { return Stickwise; }
  // Logs only when a form is open; a negative answer leaves no trace, and the expected logs rely
  // on that.
  bool BringLoginFormForward() override {
    if (LoginFormOpen) Note("LoginForm forward");
    return LoginFormOpen;
  }
  bool ShowLoginForm(int S, bool Sw) override {
    Note("LoginForm " + std::to_string(S) + (Sw ? " stickwise" : ""));
    return DialogResult;
  }
  void FreeLoginForm() override { Note("FreeLoginForm"); }
  void EnterStickwise() override { Note("EnterStickwise"); }
  void EnterMainMode() override { Note("EnterMainMode"); }
  bool HasTransferController() override { return TransferController; }
  // The comparison ignores case, so a.JPG counts as a picture.
  bool IsPictureFile(const WideString& P) override { return WideSameText(WideExtractFileExt(P), u".jpg"); }
  // Logs bare file names, since the temporary folder in front of them differs from run to run.
  void UploadFiles(int Kind, const std::vector<WideString>& Files) override {
    std::string s = "Upload " + std::to_string(Kind);
    for (const WideString& f : Files) s += " " + WideToUtf8(WideExtractFileName(f));
    Note(s);
  }
  int PictureAlbumCount() override { return Albums; }
  void OpenNewAlbumDialog() override { Note("NewAlbum"); }
  // Fills in the album even when the answer is false, so the "nothing chosen" case shows that the
  // return value decides and not the filled strings.
  bool SelectTargetAlbum(int Kind, WideString& Id, WideString& Name, int& Branch) override {
    Note("Select " + std::to_string(Kind));
    Id = u"a1";
    Name = u"相册";
    Branch = 3;
    return ChooseAlbum;
  }
  void UploadFromUrlCache(const WideString& Id, const WideString& Name, int Branch, const WideString& Url) override {
    Note("FromCache " + WideToUtf8(Id) + " " + WideToUtf8(Name) + " " + std::to_string(Branch) + " " + WideToUtf8(Url));
  }

  static WideString WideExtractFileExt(const WideString& P) {
    size_t dot = P.rfind(u'.');
    return dot == WideString::npos ? WideString() : P.substr(dot);
  }
  // Accepts both kinds of slash: "/tmp/x/a.JPG" gives "a.JPG", and a name without a slash comes
  // back whole.
  static WideString WideExtractFileName(const WideString& P) {
    size_t slash = P.find_last_of(u"/\\");
    return slash == WideString::npos ? P : P.substr(slash + 1);
  }
};

class FotarinAppTest : public ::testing::Test {
protected:
  // The host must be in place before CreateInstance, because constructing the object already calls
  // CreateDataModule on it. That entry is then cleared, so each test's log starts empty.
  void SetUp() override {
    AutomationHost = &H;
    IClassFactory* f = new TFTAFactory;
    ComPtr<IClassFactory> factory(f);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, D.PutVoid()), S_OK);
    // The object's construction made the data module.
    ASSERT_EQ(H.Log, std::vector<std::string>{"CreateDataModule"});
    H.Log.clear();
  }
  // Order matters: the client's reference goes first, then the one the factory left, and that last
  // release still calls the host. Only then is the host removed and the form it pointed to
  // deleted. The null check covers a test that has already released the object itself.
  void TearDown() override {
    D = nullptr;
    if (FotarinApp) FotarinApp->Release();  // the reference the factory gave it
    AutomationHost = nullptr;
    delete Form;
  }
  // A call by name; the result code, with the error's text in Error.
  HRESULT Call(const char16_t* Name, WORD Flags, std::vector<VARIANT> Args = {}) {
    EXCEPINFO info{};
    // R is reused by every call, so the string or interface left by the previous one is released
    // first.
    VariantClear(&R.V);
    HRESULT hr = DispCallByName(D.Get(), Name, Flags, Args, &R.V, &info);
    // Call frees the arguments, so callers pass freshly made variants and do not clear them.
    for (VARIANT& v : Args) VariantClear(&v);
    // The text is copied out before ClearExcepInfo frees the strings it came from.
    Error = BStrToWide(info.bstrDescription);
    ErrorCode = info.scode;
    ClearExcepInfo(info);
    return hr;
  }
  // The form has no owner, so TearDown deletes it. Call this once per test, as a second form would
  // replace the only pointer to the first.
  void MakeMainWindow() {
    Form = new TForm(nullptr);
    Form->SetBounds(10, 20, 300, 200);
    Form->SetCaption(u"Fotarin");
    H.Main = Form;
  }
  TRecordingHost H;
  ComPtr<IDispatch> D;
  TOleVariant R;
  WideString Error;
  HRESULT ErrorCode = 0;
  TForm* Form = nullptr;
};

TEST_F(FotarinAppTest, FactoryKeepsOneObjectAliveAcrossClients) {
  ASSERT_NE(FotarinApp, nullptr);
  IUnknown* first = FotarinApp->Unknown();
  D = nullptr;  // the last client goes: the object stays
  ASSERT_NE(FotarinApp, nullptr);
  ComPtr<IClassFactory> factory(new TFTAFactory);
  ComPtr<IDispatch> again;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, again.PutVoid()), S_OK);
  // COM identity is decided by comparing IUnknown pointers, so equality here proves that the
  // second client got the same object and not a new one.
  EXPECT_EQ(FotarinApp->Unknown(), first);
  ComPtr<IDispatch> agg;
  // A non-null outer object asks for aggregation, which the factory refuses.
  EXPECT_EQ(factory->CreateInstance(first, IID_IDispatch, agg.PutVoid()), CLASS_E_NOAGGREGATION);
  D = again;
}

TEST_F(FotarinAppTest, TheLastReferenceFreesTheWindowsAndTheDataModule) {
  D = nullptr;
  ASSERT_NE(FotarinApp, nullptr) << "clients going leave the object";
  EXPECT_TRUE(H.Log.empty());
  // Drops the reference the factory left. The global pointer becomes null with it, so TearDown has
  // nothing more to release.
  FotarinApp->Release();
  EXPECT_EQ(FotarinApp, nullptr);
  EXPECT_EQ(H.Log, std::vector<std::string>{"FreeWindowsAndDataModule"});
}

TEST_F(FotarinAppTest, MainWindowMembersFailWithoutOneAndFollowIt) {
  // Every member that needs the main window says so in the error.
  struct Case {
    const char16_t* Name;
    WORD Flags;
  };
  for (Case c : {Case{u"Hwnd", DISPATCH_PROPERTYGET}, Case{u"Left", DISPATCH_PROPERTYGET},
                 Case{u"Height", DISPATCH_PROPERTYGET}, Case{u"Active", DISPATCH_PROPERTYGET},
                 Case{u"WindowState", DISPATCH_PROPERTYGET}, Case{u"Visible", DISPATCH_PROPERTYGET},
                 Case{u"Caption", DISPATCH_PROPERTYGET}}) {
    SCOPED_TRACE(WideToUtf8(c.Name));
    // The dispatch call itself returns only the general exception code; the reason travels in the
    // error details that Call unpacks.
    EXPECT_EQ(Call(c.Name, c.Flags), DISP_E_EXCEPTION);
    EXPECT_EQ(Error, u"主窗体无效");
    EXPECT_TRUE(FAILED(ErrorCode));
  }
  EXPECT_EQ(Call(u"Caption", DISPATCH_PROPERTYPUT, {MakeVariantBStr(u"x")}), DISP_E_EXCEPTION);
  EXPECT_EQ(Error, u"主窗体无效");

  MakeMainWindow();
  ASSERT_EQ(Call(u"Left", DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(R.V.lVal, 10);
  ASSERT_EQ(Call(u"Top", DISPATCH_PROPERTYPUT, {MakeVariantI4(55)}), S_OK);
  EXPECT_EQ(Form->Top(), 55);
  // A string is converted to the property's number: "320" sets a width of 320.
  ASSERT_EQ(Call(u"Width", DISPATCH_PROPERTYPUT, {MakeVariantBStr(u"320")}), S_OK);
  EXPECT_EQ(Form->Width(), 320);
  ASSERT_EQ(Call(u"Hwnd", DISPATCH_PROPERTYGET), S_OK);
  // The property is a 32-bit number, so the expected handle is narrowed in the same way before
  // comparing.
  EXPECT_EQ(R.V.lVal, static_cast<LONG>(reinterpret_cast<intptr_t>(Form->Handle())));
  ASSERT_EQ(Call(u"Caption", DISPATCH_PROPERTYPUT, {MakeVariantBStr(u"相册 4K")}), S_OK);
  ASSERT_EQ(Call(u"Caption", DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(BStrToWide(R.V.bstrVal), u"相册 4K");
  ASSERT_EQ(Call(u"Visible", DISPATCH_PROPERTYPUT, {MakeVariantBool(true)}), S_OK);
  EXPECT_TRUE(Form->Visible());

  struct State {
    LONG Put;
    TWindowState Expect;
  };
  // The put values 1, 2 and 0 choose minimized, maximized and normal. An unknown 7 is no error: it
  // gives normal, and reading back returns that state's number, not 7.
  for (State s : {State{1, wsMinimized}, State{2, wsMaximized}, State{0, wsNormal}, State{7, wsNormal}}) {
    SCOPED_TRACE(s.Put);
    ASSERT_EQ(Call(u"WindowState", DISPATCH_PROPERTYPUT, {MakeVariantI4(s.Put)}), S_OK);
    EXPECT_EQ(Form->WindowState(), s.Expect);
    ASSERT_EQ(Call(u"WindowState", DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(R.V.lVal, static_cast<LONG>(s.Expect));
  }
}

TEST_F(FotarinAppTest, PlainMembers) {
  ASSERT_EQ(Call(u"Version", DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(BStrToWide(R.V.bstrVal), u"09010801");
  ASSERT_EQ(Call(u"Path", DISPATCH_PROPERTYGET), S_OK);
  WideString path = BStrToWide(R.V.bstrVal);
  EXPECT_FALSE(path.empty());
  EXPECT_NE(path.back(), u'/');
  // These members succeed with a null object of type VT_DISPATCH, so a client sees "no object" and
  // not an error or an empty value.
  for (const char16_t* nil : {u"CurUser", u"CaptionButtons", u"TabPanels"}) {
    ASSERT_EQ(Call(nil, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(R.V.vt, VT_DISPATCH);
    EXPECT_EQ(R.V.pdispVal, nullptr);
  }
  // The object's own add-in manager (no add-ins beside the test program).
  ASSERT_EQ(Call(u"PlugIns", DISPATCH_PROPERTYGET), S_OK);
  ASSERT_EQ(R.V.vt, VT_DISPATCH);
  ASSERT_NE(R.V.pdispVal, nullptr);
  {
    ComPtr<IDispatch> plugins(R.V.pdispVal);
    TOleVariant count;
    std::vector<VARIANT> none;
    ASSERT_EQ(DispCallByName(plugins.Get(), u"Count", DISPATCH_PROPERTYGET, none, &count.V), S_OK);
    EXPECT_EQ(count.V.lVal, 0);
  }
  ASSERT_EQ(Call(u"Logout", DISPATCH_METHOD), S_OK);
  ASSERT_EQ(Call(u"Quit", DISPATCH_METHOD), S_OK);
  H.DialogResult = true;
  // The argument does not choose the dialog: 1234 goes in, and with no style set the log shows
  // "LoginForm 2".
  ASSERT_EQ(Call(u"ShowLoginDialog", DISPATCH_METHOD, {MakeVariantI4(1234)}), S_OK);
  EXPECT_EQ(R.V.boolVal, VARIANT_TRUE);
  EXPECT_EQ(H.Log, (std::vector<std::string>{"Logout", "EndSession", "LoginForm 2"}));
  // Not built yet: a clear error, never a success for nothing done.
  EXPECT_EQ(Call(u"PastePixUrls", DISPATCH_METHOD, {MakeVariantBStr(u"http://x/a.jpg"), MakeVariantI4(1)}),
            DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorCode, E_NOTIMPL);
  // The text names the member, so a client can tell which call is not available.
  EXPECT_NE(Error.find(u"PastePixUrls"), WideString::npos);
  EXPECT_EQ(Call(u"PastePixList", DISPATCH_METHOD, {MakeVariantBStr(u"http://x/a.jpg"), MakeVariantI4(1)}),
            DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorCode, E_NOTIMPL);
}

TEST_F(FotarinAppTest, LoginPaths) {
  // StateAfterWait is put into the host before the call and stays the same during it. Ret and Log
  // are what the case expects.
  struct Case {
    const char* What;
    bool ShowUI, ByAuto, FormOpen, Ready, AutoLogin, Credentials, Stickwise, DialogOk;
    int Style, StateAfterWait;
    bool Ret;
    std::vector<std::string> Log;
  };
  // Saved account: credentials and state 2 lead through StartLogin and WaitLogin to EnterMainMode
  // and AfterLogin, and the result is true. By auto: state 0 stops after FreeLoginForm with false,
  // although DialogOk is true, because no dialog was asked for.
  std::vector<Case> cases = {
      {"a dialog already open is only brought forward", true, false, true, false, false, false, false, true, 2, 0,
       false, {"LoginForm forward"}},
      {"a ready session is a success at once", true, false, false, true, false, false, false, false, 2, 0, true,
       {"ReLogin off"}},
      {"saved account logs in without a dialog", false, false, false, false, false, true, false, false, 2, 2, true,
       {"ReLogin off", "StartLogin", "WaitLogin", "FreeLoginForm", "EnterMainMode", "AfterLogin"}},
      {"by auto never shows a dialog", false, true, false, false, true, false, false, true, 2, 0, false,
       {"ReLogin off", "StartLogin", "WaitLogin", "FreeLoginForm"}},
      {"show UI shows the style's dialog", true, false, false, false, true, true, false, true, 0, 2, true,
       {"ReLogin off", "LoginForm 0", "FreeLoginForm", "EnterMainMode", "AfterLogin"}},
      {"missing style is the third dialog", true, false, false, false, false, false, false, false, -1, 0, false,
       {"ReLogin off", "LoginForm 2", "FreeLoginForm"}},
      {"an unknown style shows nothing", true, false, false, false, false, false, false, true, 5, 0, false,
       {"ReLogin off", "FreeLoginForm"}},
      {"Stickwise asks for the second dialog and its mode", true, false, false, false, false, false, true, true, 0, 0,
       true, {"ReLogin off", "LoginForm 1 stickwise", "FreeLoginForm", "WorkMode 1", "EnterStickwise", "AfterLogin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    H.Log.clear();
    // The Stickwise case leaves mode 1 in the host, so the mode is put back before each case.
    H.Mode = 0;
    H.LoginFormOpen = c.FormOpen;
    H.SessionReady = c.Ready;
    H.AutoLogin = c.AutoLogin;
    H.Credentials = c.Credentials;
    H.Stickwise = c.Stickwise;
    H.DialogResult = c.DialogOk;
    H.Style = c.Style;
    H.State = c.StateAfterWait;
    // Makes each case a first login, which the Stickwise case needs to be honoured.
    FotarinApp->LoginCount = 0;
    ASSERT_EQ(Call(u"Login", DISPATCH_METHOD, {MakeVariantBool(c.ShowUI), MakeVariantBool(c.ByAuto)}), S_OK);
    // VARIANT_TRUE is -1, so the value is tested against 0 and not compared with true directly.
    EXPECT_EQ(R.V.boolVal != 0, c.Ret);
    EXPECT_EQ(H.Log, c.Log);
    // Only a login actually carried out is counted; a session that was ready succeeds but leaves
    // the count at 0.
    EXPECT_EQ(FotarinApp->LoginCount, c.Ret && !c.Ready ? 1 : 0);
  }
  // Stickwise is asked for by the command line only on the first login.
  H.Log.clear();
  H.Mode = 0;
  H.Style = 0;
  H.Stickwise = true;
  H.DialogResult = true;
  H.SessionReady = false;
  H.LoginFormOpen = false;
  FotarinApp->LoginCount = 1;
  // Stickwise is still requested, but with the count at 1 the style's own dialog 0 opens and the
  // main mode follows.
  ASSERT_EQ(Call(u"Login", DISPATCH_METHOD, {MakeVariantBool(true)}), S_OK);
  EXPECT_EQ(H.Log, (std::vector<std::string>{"ReLogin off", "LoginForm 0", "FreeLoginForm", "EnterMainMode", "AfterLogin"}));
}

TEST_F(FotarinAppTest, ActivateWaitsTwentySecondsForAMainForm) {
  // The twenty seconds pass on the virtual clock, so the test does not really wait that long.
  TVirtualClockScope clock(true);
  DWORD start = GetTickCount();
  ASSERT_EQ(Call(u"Activate", DISPATCH_METHOD), S_OK);
  EXPECT_GE(GetTickCount() - start, 20000u);
  EXPECT_LT(GetTickCount() - start, 21000u);
  EXPECT_TRUE(H.Log.empty());  // nothing shown

  // A main form that comes while it waits is shown at once.
  MakeMainWindow();
  Application->SetMainForm(Form);
  start = GetTickCount();
  ASSERT_EQ(Call(u"Activate", DISPATCH_METHOD), S_OK);
  EXPECT_LT(GetTickCount() - start, 100u);
  EXPECT_EQ(H.Log, (std::vector<std::string>{"ShowMainWindow"}));
  // Application outlives this test while TearDown deletes the form, so the pointer must be taken
  // back here.
  Application->SetMainForm(nullptr);
}

TEST_F(FotarinAppTest, WaitAvailAndUpload) {
  fotpeers::TempDir dir;
  std::string jpg = dir.File("a.JPG"), mov = dir.File("b.mov"), sub = dir.File("sub");
  std::ofstream(jpg) << "x";
  std::ofstream(mov) << "x";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  // Builds the argument the upload expects, with each path ended by CR LF, the last one too. The
  // empty piece after the final line end must not count as a file.
  auto lines = [](std::vector<std::string> P) {
    std::string s;
    for (auto& p : P) s += p + "\r\n";
    return Utf8ToWide(s);
  };

  // Not logged in: the wait ends by the login event, tests again and finds
  // the user in.
  int waits = 0;
  // Result 0 says the login event came. The first wait returns it with the user still not in, so
  // the object waits again, and the second wait sets LoggedIn.
  H.WaitResult = 0;
  H.OnWaitLogin = [&] {
    if (++waits == 2) H.LoggedIn = true;
  };
  ASSERT_EQ(Call(u"WaitAvail", DISPATCH_METHOD), S_OK);
  EXPECT_EQ(R.V.boolVal, VARIANT_TRUE);
  EXPECT_EQ(waits, 2);

  struct Case {
    const char* What;
    std::vector<std::string> Files;
    LONG Type;
    std::string Expect;
  };
  // One picture among the files decides for kind 1: b.mov and a.JPG with type 2 are logged as
  // "Upload 1", in the order given. With no picture left the kind is 2, even for an empty list
  // sent with type 1.
  Case cases[] = {
      {"a picture makes it a picture upload whatever the type", {mov, jpg}, 2, "Upload 1 b.mov a.JPG"},
      {"videos only", {mov}, 0, "Upload 2 b.mov"},
      {"folders and missing files go, the call still comes", {sub, dir.File("none.jpg")}, 1, "Upload 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    H.Log.clear();
    // The user is still logged in from the wait above, so no WaitLogin entry comes before the
    // upload.
    ASSERT_EQ(Call(u"Upload", DISPATCH_METHOD, {MakeVariantBStr(lines(c.Files)), MakeVariantI4(9), MakeVariantI4(c.Type)}),
              S_OK);
    EXPECT_EQ(H.Log, (std::vector<std::string>{c.Expect}));
  }

  // Not logged in after the wait: nothing is uploaded.
  H.LoggedIn = false;
  // Result 1 ends the wait without a login, so the call gives up after one wait but still returns
  // S_OK.
  H.WaitResult = 1;
  H.OnWaitLogin = nullptr;
  H.Log.clear();
  ASSERT_EQ(Call(u"Upload", DISPATCH_METHOD, {MakeVariantBStr(lines({jpg})), MakeVariantI4(1), MakeVariantI4(1)}), S_OK);
  EXPECT_EQ(H.Log, (std::vector<std::string>{"WaitLogin"}));
}

TEST_F(FotarinAppTest, PastePixUrl) {
  struct Case {
    const char* What;
    bool LoggedIn, Controller;
    int Albums;
    bool Choose;
    std::vector<std::string> Log;
  };
  // Each case gets one condition further than the last: login, controller, an album to choose
  // from, then the choice. Unlike Upload, a call without a login does not wait, so its log stays
  // empty.
  Case cases[] = {
      {"not logged in", false, true, 1, true, {}},
      {"no transfer controller", true, false, 1, true, {}},
      {"no picture album opens the new-album dialog", true, true, 0, true, {"NewAlbum"}},
      {"the chosen album gets the cached picture", true, true, 2, true,
       {"Select 1", "FromCache a1 相册 3 http://h/p.jpg"}},
      {"nothing chosen", true, true, 2, false, {"Select 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    H.Log.clear();
    H.LoggedIn = c.LoggedIn;
    H.TransferController = c.Controller;
    H.Albums = c.Albums;
    H.ChooseAlbum = c.Choose;
    ASSERT_EQ(Call(u"PastePixUrl", DISPATCH_METHOD, {MakeVariantBStr(u"http://h/p.jpg")}), S_OK);
    EXPECT_EQ(H.Log, c.Log);
  }
}

TEST(FotarinTypeLib, EveryTypeAndTheApplicationMembers) {
  ITypeLib* lib = FotarinTypeLib();
  const TTypeLibData* d;
  ASSERT_EQ(lib->GetLibData(&d), S_OK);
  EXPECT_EQ(d->LibId, GuidOf("{3756237B-7B4A-4ECC-9F0A-1CDFEDFEB58B}"));
  // Adding or removing a type in the library means changing this number too.
  EXPECT_EQ(d->Types.size(), 27u);
  // Ids are unique and every referenced type is in the library.
  for (size_t i = 0; i < d->Types.size(); ++i) {
    // Starting at i + 1 compares each pair once and never a type with itself.
    for (size_t j = i + 1; j < d->Types.size(); ++j) EXPECT_NE(d->Types[i].Guid, d->Types[j].Guid);
    for (const TFuncData& f : d->Types[i].Funcs)
      for (const TParamData& p : f.Params)
        if (p.RefType) {
          ComPtr<ITypeInfo> ref;
          EXPECT_EQ(lib->GetTypeInfoOfGuid(*p.RefType, ref.Put()), S_OK) << WideToUtf8(f.Name);
        }
    for (const TImplTypeData& t : d->Types[i].ImplTypes) {
      ComPtr<ITypeInfo> ref;
      EXPECT_EQ(lib->GetTypeInfoOfGuid(t.Iid, ref.Put()), S_OK);
    }
  }
  ComPtr<ITypeInfo> app = FotarinTypeInfo(IID_IFotarinApplication);
  struct Name {
    const char16_t* Member;
    MEMBERID Id;
  };
  // Clients bound at compile time call by these numbers and not by name, so an existing member
  // must keep its id.
  for (Name n : {Name{u"Hwnd", 0xC9}, Name{u"CurUser", 0xCF}, Name{u"Login", 0xD0}, Name{u"WindowState", 0xD7},
                 Name{u"Version", 0xDA}, Name{u"Upload", 0xDF}, Name{u"PastePixList", 0xE1}}) {
    // GetIDsOfNames takes pointers to writable characters, so the literal is copied into a string
    // first.
    std::u16string s = n.Member;
    OLECHAR* names[] = {s.data()};
    MEMBERID id;
    ASSERT_EQ(app->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, n.Id);
  }
  // Collections answer the members of their base.
  ComPtr<ITypeInfo> plugins = FotarinTypeInfo(IID_IPlugIns);
  std::u16string count = u"Count";
  OLECHAR* names[] = {count.data()};
  MEMBERID id;
  ASSERT_EQ(plugins->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, 0xB);
  ComPtr<ITypeInfo> cls;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(CLASS_FotarinApplication, cls.Put()), S_OK);
  const TTypeData* c;
  cls->GetTypeData(&c);
  EXPECT_EQ(c->Kind, TKIND_COCLASS);
  // The flag marks the class as an application object, whose members a client may use without
  // naming the object.
  EXPECT_TRUE(c->Flags & TYPEFLAG_FAPPOBJECT);
  // An unknown id is reported by an exception, so callers need not test for a null type info.
  EXPECT_THROW(FotarinTypeInfo(GUID_NULL), EOleSysError);
}

}  // namespace
