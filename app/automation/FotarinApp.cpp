/*
 * Implements the application object shared by automation clients and the program's own start.
 * Creating it makes the data module through AutomationHost, then loads the add-ins and publishes
 * the object; shutting down withdraws it, frees the windows and data module, and unloads the
 * add-ins last. Automation calls arrive by member id in CallMember, which passes them to the
 * methods or to the main window. Most of the work is done by the host, so calls that need the host
 * or a main window raise an OLE error while it is absent. The class factory gives clients the one
 * object in FotarinApp.
 */
#include "app/automation/FotarinApp.h"

#include "Pub/WideFileFunc.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/Messages.h"

IAutomationHost* AutomationHost = nullptr;
// Holds no counted reference. The destructor of the object it points to clears it.
TFotarinApplication* FotarinApp = nullptr;

namespace {

constexpr DWORD ActivateWaitMs = 20000;

// Empty lines are dropped and a CR LF pair counts as one break: "a\r\n\r\nb" gives "a" and "b".
std::vector<WideString> SplitLines(const WideString& Text) {
  std::vector<WideString> lines;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find_first_of(u"\r\n", start);
    if (end == WideString::npos) end = Text.size();
    WideString line = Text.substr(start, end - start);
    if (!line.empty()) lines.push_back(line);
    if (end < Text.size() && Text[end] == u'\r' && end + 1 < Text.size() && Text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  return lines;
}

bool Terminating() { return Application && Application->Terminated(); }

[[noreturn]] void NotAvailableYet(const char16_t* Member) {
  throw EOleSysError(WideString(Member) + u": 该功能尚不可用", E_NOTIMPL);
}

// These helpers read the variant's field without looking at its type, so the arguments must
// already be present and converted when CallMember runs.
LONG ArgI4(const std::vector<VARIANT>& A, size_t I) { return A[I].lVal; }
bool ArgBool(const std::vector<VARIANT>& A, size_t I) { return A[I].boolVal != VARIANT_FALSE; }
WideString ArgStr(const std::vector<VARIANT>& A, size_t I) { return BStrToWide(A[I].bstrVal); }

}  // namespace

TFotarinApplication::TFotarinApplication() : TFTAutoIntfObject(IID_IFotarinApplication) {}

TFotarinApplication::~TFotarinApplication() {
  // An exception leaving a destructor would end the program, so it is shown here instead. After an
  // explicit Shutdown this call does nothing.
  try {
    Shutdown();
  } catch (...) {
    if (Application) Application->HandleException(Application);
  }
  if (FotarinApp == this) FotarinApp = nullptr;
}

TFotarinApplication* TFotarinApplication::Create(const WideString& PluginFolder) {
  auto* app = new TFotarinApplication;
  // The creator's reference: add-ins may take and drop references of their
  // own while they connect.
  app->AddRef();
  // Set before the data module and add-ins are made, so code that runs during their construction
  // can already find the object. A second object does not replace the first.
  if (!FotarinApp) FotarinApp = app;
  try {
    if (AutomationHost) AutomationHost->CreateDataModule();
    app->FPlugins = PluginFolder.empty() ? std::make_unique<TPlugins>(app->Dispatch())
                                         : std::make_unique<TPlugins>(app->Dispatch(), PluginFolder);
    app->FPlugins->LoadPlugins();
    // Other programs find the running one's object (weakly held: it goes
    // when the program ends it).
    RegisterActiveObject(app->Unknown(), CLASS_FotarinApplication, ACTIVEOBJECT_WEAK, &app->FActiveCookie);
  } catch (...) {
    // Gives back the creator's reference; if it was the last, the destructor undoes what was built
    // so far.
    app->Release();
    throw;
  }
  return app;
}

void TFotarinApplication::Shutdown() {
  if (FShutDown) return;
  // Set before the work, so a call that comes back in while windows are being freed returns at
  // once.
  FShutDown = true;
  // Withdrawn first, so other programs cannot pick up the object while it is being taken apart.
  if (FActiveCookie) RevokeActiveObject(FActiveCookie, nullptr);
  FActiveCookie = 0;
  if (AutomationHost) AutomationHost->FreeWindowsAndDataModule();
  // Add-ins are told the host goes and unloaded; each holds the object.
  FPlugins.reset();
}

IAutomationHost& TFotarinApplication::Host() {
  if (!AutomationHost) throw EOleSysError(u"程序尚未就绪", E_UNEXPECTED);
  return *AutomationHost;
}

TCustomForm* TFotarinApplication::NeedMainWindow() {
  TCustomForm* f = AutomationHost ? AutomationHost->MainWindow() : nullptr;
  if (!f) throw EOleSysError(u"主窗体无效", E_FAIL);
  return f;
}

WideString TFotarinApplication::Path() { return WideExtractFileDir(WideModuleFileName()); }

// Tries a silent login first if ShowUI is false and the host has auto-login or credentials. The
// dialog follows unless ByAuto is set or the silent login succeeded with credentials at hand. True
// means that a session is ready, whether it was there before or made now.
bool TFotarinApplication::Login(bool ShowUI, bool ByAuto) {
  IAutomationHost& h = Host();
  // A login dialog that is already open is only brought forward; this call then reports false.
  if (h.BringLoginFormForward()) return false;
  h.SetReLogin(false);
  if (h.IsSessionReady()) return true;
  bool loggedIn = false;
  bool stickwise = false;
  if (!ShowUI && (h.AutoLoginSetting() || h.HasCredentials())) {
    h.StartLogin();
    h.WaitLogin();
    loggedIn = h.LoginState() == 2;
  }
  if (Terminating()) return false;
  // The request counts only until the first successful login; later passes follow the configured
  // style and work mode.
  if (LoginCount == 0) stickwise = h.StickwiseRequested();
  if (!ByAuto && !(!ShowUI && loggedIn && h.HasCredentials())) {
    int style = h.LoginStyleSetting();
    // Style -1 means 2, and a stickwise request overrides either with 1. A style outside 0 to 2
    // shows no dialog and leaves the silent result standing.
    if (style == -1) style = 2;
    if (stickwise) style = 1;
    try {
      if (style >= 0 && style <= 2) loggedIn = h.ShowLoginForm(style, stickwise);
    } catch (...) {
      // Without an application object nobody could show the error, so it goes to the caller.
      // Otherwise loggedIn keeps its earlier value.
      if (!Application) throw;
      Application->HandleException(Application);
    }
  }
  h.FreeLoginForm();
  if (Terminating() || !loggedIn) return false;
  ++LoginCount;
  // The mode is set before it is read below, so a stickwise request takes effect in this same
  // login.
  if (stickwise) h.SetWorkMode(1);
  if (h.WorkMode() == 1)
    h.EnterStickwise();
  else
    h.EnterMainMode();
  h.AfterLogin();
  return true;
}

void TFotarinApplication::Activate() {
  if (!Application) return;
  const DWORD start = GetTickCount();
  // A timer of our own wakes the message wait when nothing else comes.
  UINT_PTR timer = SetTimer(nullptr, 0, ActivateWaitMs, nullptr);
  while (!Application->MainForm()) {
    if (Application->Terminated()) {
      if (timer) KillTimer(nullptr, timer);
      return;
    }
    // The unsigned difference survives the tick counter's wrap: from 0xFFFFFF00 to 0x100 is 0x200,
    // or 512 ms.
    if (GetTickCount() - start >= ActivateWaitMs) break;
    try {
      Application->HandleMessage();
    } catch (...) {
      Application->HandleException(Application);
    }
  }
  if (timer) KillTimer(nullptr, timer);
  if (Application->MainForm()) Host().ShowMainWindow();
}

bool TFotarinApplication::WaitAvail() {
  IAutomationHost& h = Host();
  while (!Terminating()) {
    if (!h.IsLoggedIn()) {
      if (Application) Application->ProcessMessages();
      // Zero means keep waiting. Any other result ends the loop even without a login, which is why
      // the state is asked again at the end.
      if (h.WaitLogin() == 0) continue;
    }
    break;
  }
  return h.IsLoggedIn();
}

void TFotarinApplication::Upload(const WideString& Files, int32_t, int32_t) {
  if (Terminating()) return;
  WaitAvail();
  if (Host().IsLoggedIn()) UploadFiles(SplitLines(Files));
}

void TFotarinApplication::UploadFiles(std::vector<WideString> Files) {
  IAutomationHost& h = Host();
  // Walks backwards, so erasing an entry does not shift those still to be checked. Folders and
  // missing files are dropped.
  for (size_t i = Files.size(); i-- > 0;)
    if (WideDirectoryExists(Files[i]) || !WideFileExists(Files[i])) Files.erase(Files.begin() + static_cast<long>(i));
  // One picture among the files makes the whole list kind 1; otherwise, and for an empty list too,
  // it is 2.
  int kind = 2;
  for (const WideString& f : Files)
    if (h.IsPictureFile(f)) {
      kind = 1;
      break;
    }
  h.UploadFiles(kind, Files);
}

void TFotarinApplication::PastePixUrl(const WideString& Url) {
  IAutomationHost& h = Host();
  if (!h.IsLoggedIn() || !h.HasTransferController()) return;
  // With no album to choose, only the dialog for a new one opens; this call does not upload the
  // address.
  if (h.PictureAlbumCount() == 0) {
    h.OpenNewAlbumDialog();
    return;
  }
  WideString id, name;
  int branch = 0;
  if (h.SelectTargetAlbum(1, id, name, branch)) h.UploadFromUrlCache(id, name, branch, Url);
}

void TFotarinApplication::PastePixUrls(const WideString&, int32_t) {
  if (Terminating()) return;
  NotAvailableYet(u"PastePixUrls");
}

WideString TFotarinApplication::PastePixList(const WideString&, int32_t) {
  if (Terminating()) return u"";
  NotAvailableYet(u"PastePixList");
}

// Property ids serve both reading and writing, told apart by InvKind. Members with a result write
// it to R, so the caller must supply R for them.
HRESULT TFotarinApplication::CallMember(const TFuncData& F, std::vector<VARIANT>& A, VARIANT* R) {
  const bool get = F.InvKind == INVOKE_PROPERTYGET;
  switch (F.MemId) {
    // Window handles carry no more than 32 significant bits, so the cast to LONG loses nothing.
    case 0xC9: *R = MakeVariantI4(static_cast<LONG>(reinterpret_cast<intptr_t>(NeedMainWindow()->Handle()))); break;
    case 0xCA: case 0xCB: case 0xCC: case 0xCD: {
      TCustomForm* f = NeedMainWindow();
      if (get) {
        int v = F.MemId == 0xCA ? f->Left() : F.MemId == 0xCB ? f->Top() : F.MemId == 0xCC ? f->Width() : f->Height();
        *R = MakeVariantI4(v);
      } else {
        int v = ArgI4(A, 0);
        if (F.MemId == 0xCA) f->SetLeft(v);
        else if (F.MemId == 0xCB) f->SetTop(v);
        else if (F.MemId == 0xCC) f->SetWidth(v);
        else f->SetHeight(v);
      }
      break;
    }
    case 0xCE: *R = MakeVariantBool(NeedMainWindow()->Active()); break;
    case 0xCF: case 0xD4: case 0xD6: *R = MakeVariantDispatch(nullptr); break;
    case 0xD0: *R = MakeVariantBool(Login(ArgBool(A, 0), ArgBool(A, 1))); break;
    case 0xD1: Host().Logout(false); break;
    case 0xD2: Host().EndSession(false); break;
    case 0xD3: {
      IAutomationHost& h = Host();
      bool ok = h.ShowLoginForm(2, false);
      *R = MakeVariantBool(ok);
      break;
    }
    case 0xD5: {
      // The host's own add-in collection comes before the one loaded by Create; with neither, the
      // client receives a null object.
      IDispatch* own = AutomationHost ? AutomationHost->PlugIns() : nullptr;
      *R = MakeVariantDispatch(own ? own : FPlugins ? FPlugins->Dispatch() : nullptr);
      break;
    }
    case 0xD7: {
      TCustomForm* f = NeedMainWindow();
      if (get) {
        TWindowState s = f->WindowState();
        *R = MakeVariantI4(s == wsMinimized ? ftWindowMinimized : s == wsMaximized ? ftWindowMaximized : ftWindowNormal);
      } else {
        // Any other number leaves the window as it is and still returns S_OK.
        switch (ArgI4(A, 0)) {
          case ftWindowNormal: f->SetWindowState(wsNormal); break;
          case ftWindowMinimized: f->SetWindowState(wsMinimized); break;
          case ftWindowMaximized: f->SetWindowState(wsMaximized); break;
        }
      }
      break;
    }
    case 0xD8:
      if (get)
        *R = MakeVariantBool(NeedMainWindow()->Visible());
      else
        NeedMainWindow()->SetVisible(ArgBool(A, 0));
      break;
    case 0xD9: Activate(); break;
    case 0xDA: *R = MakeVariantBStr(Version()); break;
    case 0xDB:
      if (get)
        *R = MakeVariantBStr(NeedMainWindow()->Caption());
      else
        NeedMainWindow()->SetCaption(ArgStr(A, 0));
      break;
    case 0xDC: *R = MakeVariantBStr(Path()); break;
    case 0xDD: PastePixUrl(ArgStr(A, 0)); break;
    case 0xDE: *R = MakeVariantBool(WaitAvail()); break;
    case 0xDF: Upload(ArgStr(A, 0), ArgI4(A, 1), ArgI4(A, 2)); break;
    case 0xE0: PastePixUrls(ArgStr(A, 0), ArgI4(A, 1)); break;
    case 0xE1: *R = MakeVariantBStr(PastePixList(ArgStr(A, 0), ArgI4(A, 1))); break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}

namespace {
DWORD ServerCookie = 0;
}

bool RegisterAutomationServer(const WideString& Program) {
  // A nonzero cookie means that the factory is registered; a repeated call succeeds without
  // looking at Program.
  if (ServerCookie) return true;
  ComPtr<IClassFactory> factory(new TFTAFactory);
  if (FAILED(CoRegisterClassObject(CLASS_FotarinApplication, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &ServerCookie))) {
    ServerCookie = 0;
    return false;
  }
  // A registry that refuses the key only costs the start by -Embedding.
  RegisterLocalServer(CLASS_FotarinApplication, Program.empty() ? WideModuleFileName() : Program,
                      u"FotarinApplication Object", FotarinProgId);
  return true;
}

void RevokeAutomationServer() {
  if (ServerCookie) CoRevokeClassObject(ServerCookie);
  ServerCookie = 0;
}

HRESULT TFTAFactory::CreateInstance(IUnknown* Outer, const IID& Riid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  if (Outer) return CLASS_E_NOAGGREGATION;
  try {
    // Create already holds a reference for its creator, so an object made here stays alive after
    // the client lets go.
    if (!FotarinApp) FotarinApp = TFotarinApplication::Create();
    // The object outlives the clients that come and go: the first one
    // hands it a reference of its own.
    if (FotarinApp->RefCount() == 0) FotarinApp->AddRef();
    return FotarinApp->QueryInterface(Riid, Object);
  } catch (...) {
    // C++ exceptions must not cross the COM boundary, so they are turned into an HRESULT.
    return HandleSafeCallException(IClassFactory::Iid, u"Fotarin");
  }
}
