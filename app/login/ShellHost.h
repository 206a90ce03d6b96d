// What the login manager asks of the windows around it: the data module's
// tray icon and menus, the login dialogs, the application object's login,
// the main window.  The program's shell implements it; while none is set
// (tools, tests of the manager alone) nothing is shown.
#pragma once

#include <cstdint>

#include "Pub/ZNSockets.h"
#include "platform/rtl/RtlTypes.h"

class TCustomForm;

enum : uint8_t { bkNone = 0, bkError = 1, bkInfo = 2, bkWarning = 3 };
enum : uint8_t { mkWarning = 0, mkInformation = 1 };

class IShellHost {
public:
  virtual ~IShellHost() = default;

  // Tray icon (data module).
  virtual void StartConnectingAnimation() = 0;
  virtual void UpdateTrayIcon() = 0;
  virtual void RefreshTrayIcon() = 0;
  virtual void ShowTrayBalloon(const WideString& Title, const WideString& Text, uint32_t TimeoutMs, uint8_t Kind) = 0;
  // Data module services.
  virtual void ShowMainWindow() = 0;
  virtual void OpenNextMessage() = 0;
  virtual void CheckAutoAway() = 0;
  virtual void AutoWake() = 0;
  virtual void SetAutoAway() = 0;
  virtual void BuildAwayMenu() = 0;

  // The login dialog: whether it is showing; brought to the front.
  virtual bool LoginFormVisible() = 0;
  virtual void BringLoginFormToFront() = 0;
  // A message box owned by the active form.
  virtual void ShowMessageBox(const WideString& Text, uint8_t Kind) = 0;
  // A yes/no question; true for yes.
  virtual bool Confirm(const WideString& Text) = 0;

  // The new-version notice for Version (Mode 1: the update is required);
  // true when the user chose to update.  The program's notice dialog by
  // default.
  virtual bool ShowUpdateNotice(const WideString& Version, uint8_t Mode, const WideString& WhatsNew);
  // The proxy dialog over Proxy (the update wizard's "配置" button); true
  // when the user changed it.  The program's proxy dialog by default.
  virtual bool EditProxy(TZNProxyInfo& Proxy);

  // The application object's login (ShowUI, bByAuto).
  virtual void Login(bool ShowUI, bool ByAuto) = 0;

  // Main window (nothing when there is none).
  virtual void UpdateMainLayout() = 0;
  virtual void SetMainEdgeAutoHide(bool On) = 0;
  // The debug console, which closing the session's forms leaves open.
  virtual TCustomForm* DebugConsole() = 0;
};

// The program's shell; nullptr while there is none.
extern IShellHost* ShellHost;
