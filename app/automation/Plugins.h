// The add-in manager: every in-process server in the folder "FTLPlugIns"
// beside the program is asked for its add-in class, which is created and
// connected to the application object through IFTPlugin.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/automation/FotarinTypeLib.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Ole.h"
#include "platform/win/Library.h"

enum ConnectMode : int32_t { cmAfterStartup = 0, cmStartup = 1, cmExternal = 2, cmCommand = 3 };
enum DisConnectMode : int32_t { dcmHostShutdown = 0, dcmUserClosed = 1 };

// The class every add-in library serves so that it can be found.
inline constexpr CLSID CLSID_FTPluginInfo = {
    0x15AA7922, 0x5816, 0x442B, {0x80, 0x98, 0x0B, 0x6B, 0xE3, 0x30, 0x5C, 0x66}};

// What the discovery object answers: the class id of the add-in proper.
struct IFTPluginInfo : IDispatch {
  static constexpr GUID Iid = {0xE8E13A28, 0x120B, 0x4F95, {0xA5, 0xD7, 0x12, 0x18, 0xC7, 0xD3, 0xAA, 0x59}};
  using Base = IDispatch;
  virtual HRESULT GetPluginClassId(GUID* ClassId) = 0;
};

struct IFTPlugin : IDispatch {
  static constexpr GUID Iid = {0x64673660, 0x6ABC, 0x43E5, {0xB7, 0xDE, 0x23, 0x9C, 0x18, 0x78, 0xA9, 0x9F}};
  using Base = IDispatch;
  virtual HRESULT OnConnection(IDispatch* Application, ConnectMode Mode, IDispatch* AddinInst,
                               PSafeArray* Custom) = 0;
  virtual HRESULT OnDisconnection(DisConnectMode RemoveMode, PSafeArray* Custom) = 0;
  virtual HRESULT OnAddInsUpdate(PSafeArray* Custom) = 0;
  virtual HRESULT OnStartupComplete(PSafeArray* Custom) = 0;
  virtual HRESULT OnBeginShutdown(PSafeArray* Custom) = 0;
  virtual HRESULT OnShowConfig() = 0;
};

class TPlugins;

// One add-in library, served to clients as IPlugIn; the add-in gets it as
// its own handle.
class TPlugin : public TFTAutoIntfObject {
public:
  // Loads FileName (absolute), finds the add-in class and connects it.
  // Raises when the library is no add-in or refuses the connection; the
  // library is unloaded again then.
  static ComPtr<TPlugin> Create(TPlugins* Manager, const WideString& FileName);

  TPlugins* Manager() const { return FManager; }
  const WideString& FileName() const { return FFileName; }
  const GUID& ClassId() const { return FClassId; }
  HMODULE Library() const { return FLibrary; }
  IFTPlugin* Addin() const { return FAddin.Get(); }
  bool Loaded() const { return FLoaded; }

  // The file name without its folder; the name as stored; its folder with
  // a trailing separator.
  WideString Name() const;
  WideString FullName() const { return FFileName; }
  WideString Path() const;
  bool Registered() const { return false; }
  void SetRegistered(bool) {}

  // Connects (creating the add-in) or disconnects and unloads.  A failure
  // is the result, with its text in LastError, and leaves Loaded as it was.
  HRESULT SetLoaded(bool Value);
  const WideString& LastError() const { return FLastError; }

  // Disconnects and unloads for good.  A add-in that fails here is logged
  // through the manager and unloaded all the same.
  void Free();

  HRESULT CallMember(const TFuncData& Func, std::vector<VARIANT>& Args, VARIANT* Result) override;

private:
  TPlugin(TPlugins* Manager, const WideString& FileName)
      : TFTAutoIntfObject(IID_IPlugIn), FManager(Manager), FFileName(FileName) {}
  ~TPlugin() override;
  void LoadDll();
  void UnloadDll();
  // An object of ClassId from the library's class factory, as IUnknown.
  ComPtr<IUnknown> CreateClassObject(const CLSID& ClassId);
  void DoSetLoaded(bool Value);

  TPlugins* FManager;
  WideString FFileName;
  GUID FClassId = GUID_NULL;
  HMODULE FLibrary = nullptr;
  TDllGetClassObject FGetClassObjectProc = nullptr;
  TDllCanUnloadNow FCanUnloadNowProc = nullptr;
  ComPtr<IFTPlugin> FAddin;
  bool FLoaded = false;
  WideString FLastError;
};

class TPlugInsObject;

class TPlugins {
public:
  // Application: what add-ins get as the host (may be null before the
  // application object exists).  Folder: where LoadPlugins looks; by default
  // "FTLPlugIns" in the program's folder.
  explicit TPlugins(IDispatch* Application, WideString Folder = DefaultFolder());
  ~TPlugins();
  TPlugins(const TPlugins&) = delete;
  TPlugins& operator=(const TPlugins&) = delete;

  static WideString DefaultFolder();
  IDispatch* Application() const { return FApplication; }
  const WideString& Folder() const { return FFolder; }

  // Tries every "*.so" of the folder in name order; the number added.
  int32_t LoadPlugins();
  // One library by absolute path (a relative name is taken from the
  // program's folder); nullptr when it gives no plug-in.
  TPlugin* AddPlugin(const WideString& FileName);

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // E_INVALIDARG for an index out of range.
  HRESULT Item(int32_t Index, TPlugin** Plugin) const;
  HRESULT Add(const WideString& FileName, TPlugin** Plugin);
  HRESULT Delete(int32_t Index);

  // Where failures of add-ins are written (the debugger output by default).
  std::function<void(const WideString&)> OnLog;
  void Log(const WideString& Text) const;

  // The manager as clients see it (IPlugIns); it answers with an error once
  // the manager is gone.
  IDispatch* Dispatch();

private:
  IDispatch* FApplication;
  WideString FFolder;
  std::vector<ComPtr<TPlugin>> FItems;
  ComPtr<TPlugInsObject> FDispatch;
};

// The IPlugIns face of a manager.
class TPlugInsObject : public TFTAutoIntfObject {
public:
  explicit TPlugInsObject(TPlugins* Manager) : TFTAutoIntfObject(IID_IPlugIns), FManager(Manager) {}
  HRESULT CallMember(const TFuncData& Func, std::vector<VARIANT>& Args, VARIANT* Result) override;
  void Detach() { FManager = nullptr; }

private:
  TPlugins* FManager;
};
