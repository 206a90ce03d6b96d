// The application object other programs and add-ins drive: the main
// window's place and state, login and logout, uploads and pasted pictures.
#pragma once

#include <memory>
#include <vector>

#include "app/automation/FotarinTypeLib.h"
#include "app/automation/Plugins.h"
#include "platform/com/Ole.h"

class TCustomForm;

// What the application object needs of the program around it: the login
// manager, the login dialogs, the data module and the album side.  The
// program's shell implements it; tests implement it recording.
class IAutomationHost {
public:
  virtual ~IAutomationHost() = default;

  // The main window (the session's main form); nullptr when there is none.
  virtual TCustomForm* MainWindow() = 0;
  // Shows the main window the way the tray does.
  virtual void ShowMainWindow() = 0;

  // Login manager.
  virtual bool IsSessionReady() = 0;
  virtual bool IsLoggedIn() = 0;
  virtual bool HasCredentials() = 0;
  virtual bool AutoLoginSetting() = 0;  // [Login] AutoLogin
  virtual int LoginStyleSetting() = 0;  // [Login] LoginStyle, -1 when missing
  virtual void SetReLogin(bool Value) = 0;
  virtual void StartLogin() = 0;
  // 0 ended by the login event, 1 timed out, 2 the application is ending.
  virtual int WaitLogin() = 0;
  virtual int LoginState() = 0;  // 2 logged in
  virtual int WorkMode() = 0;    // 1 Stickwise
  virtual void SetWorkMode(int Mode) = 0;
  virtual void AfterLogin() = 0;
  virtual void Logout(bool Fatal) = 0;
  virtual void EndSession(bool ReLogin) = 0;
  // The command line asks for the Stickwise mode.
  virtual bool StickwiseRequested() = 0;

  // Login dialogs: the open one brought forward (false when none is open);
  // one of the three shown modally with its result; the dialog's global freed.
  virtual bool BringLoginFormForward() = 0;
  virtual bool ShowLoginForm(int Style, bool Stickwise) = 0;
  virtual void FreeLoginForm() = 0;

  // After a successful login: Stickwise window (tray animation stopped, the
  // first window hidden), or the session bound to the data module and the
  // main window created or, on a re-login, the presence sent again.
  virtual void EnterStickwise() = 0;
  virtual void EnterMainMode() = 0;

  // Albums and transfers.
  virtual bool HasTransferController() = 0;
  virtual bool IsPictureFile(const WideString& Path) = 0;
  // Kind 1 pictures, 2 videos.
  virtual void UploadFiles(int Kind, const std::vector<WideString>& Files) = 0;
  virtual int PictureAlbumCount() = 0;
  virtual void OpenNewAlbumDialog() = 0;
  // The album chosen by the user for Kind; false when none was chosen.
  virtual bool SelectTargetAlbum(int Kind, WideString& AlbumId, WideString& AlbumName, int& Branch) = 0;
  virtual void UploadFromUrlCache(const WideString& AlbumId, const WideString& AlbumName, int Branch,
                                  const WideString& Url) = 0;

  // The collection PlugIns answers when the host keeps add-ins of its own;
  // nullptr (the default) gives the application object's own manager.
  virtual IDispatch* PlugIns() { return nullptr; }

  // The application object's construction and destruction steps: the data
  // module made (as an application form, which makes the login manager);
  // and, in this order, the album chooser, the login form, the main window
  // (closed first) and the data module freed.  By default nothing.
  virtual void CreateDataModule() {}
  virtual void FreeWindowsAndDataModule() {}
};

// The program's shell; nullptr while there is none.
extern IAutomationHost* AutomationHost;

class TFotarinApplication : public TFTAutoIntfObject {
public:
  TFotarinApplication();
  ~TFotarinApplication() override;

  // A new application object after its construction steps: the data
  // module (through the host) and the add-in manager, which loads the
  // add-ins of PluginFolder (empty: "FTLPlugIns" beside the program).  It
  // comes with one reference, the creator's, given back with Release.
  static TFotarinApplication* Create(const WideString& PluginFolder = WideString());
  // The destruction steps, before the object goes: the windows and the data
  // module (through the host), then the add-ins.  Called by the destructor
  // when not before.
  void Shutdown();
  TPlugins* Plugins() const { return FPlugins.get(); }

  HRESULT CallMember(const TFuncData& Func, std::vector<VARIANT>& Args, VARIANT* Result) override;

  // The members, raising on failure.
  bool Login(bool ShowUI, bool ByAuto);
  void Activate();
  bool WaitAvail();
  void Upload(const WideString& Files, int32_t Count, int32_t UploadType);
  void UploadFiles(std::vector<WideString> Files);
  void PastePixUrl(const WideString& Url);
  void PastePixUrls(const WideString& Urls, int32_t Count);
  WideString PastePixList(const WideString& List, int32_t Count);
  static WideString Version() { return u"09010801"; }
  static WideString Path();

  // Successful logins through Login in this process.
  int LoginCount = 0;

private:
  TCustomForm* NeedMainWindow();
  IAutomationHost& Host();
  std::unique_ptr<TPlugins> FPlugins;
  bool FShutDown = false;
  DWORD FActiveCookie = 0;
};

// The one application object of the process, nullptr before it exists.
extern TFotarinApplication* FotarinApp;

// The application class offered to the user's other programs: its class
// object for local-server clients (served on the calling thread, the main
// one) and its class key naming Program (this program when empty), written
// at each start so that a client starts it with "-Embedding" when it is not
// running.  False when the class object could not be registered.
bool RegisterAutomationServer(const WideString& Program = WideString());
void RevokeAutomationServer();

// The class factory: every client gets the one application object, made on
// first use and kept alive when clients come and go.
class TFTAFactory : public TInterfacedImpl<IClassFactory> {
public:
  HRESULT CreateInstance(IUnknown* Outer, const IID& Riid, void** Object) override;
  HRESULT LockServer(BOOL) override { return S_OK; }
};
