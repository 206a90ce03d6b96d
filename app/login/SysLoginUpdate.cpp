// The accepted update: the wizard is shown when the login manager goes, and
// the program's own notice dialog answers the update check by default.
#include "Pub/IniFunc.h"
#include "Pub/WideFileFunc.h"
#include "app/login/ProxyConfig.h"
#include "app/login/ShellHost.h"
#include "app/login/SysLogin.h"
#include "app/ui/UpdateForm.h"
#include "platform/rtl/WinFiles.h"
#include "platform/win/Library.h"

bool IShellHost::ShowUpdateNotice(const WideString& Version, uint8_t Mode, const WideString& WhatsNew) {
  return ::ShowUpdateNotice(Version, Mode, WhatsNew);
}

bool IShellHost::EditProxy(TZNProxyInfo& Proxy) {
  // The download has no desktop-proxy setting of its own.
  bool desktop = false;
  return EditProxySettings(nullptr, Proxy, desktop, false);
}

namespace {

WideString CurrentFolder() {
  WideChar buf[4096] = {};
  DWORD n = GetCurrentDirectoryW(4096, buf);
  if (n > 0 && n < 4096) return WideString(buf, n);
  WideString f = ProgramFolder();
  if (f.size() > 1 && f.back() == u'/') f.pop_back();
  return f;
}

}  // namespace

TPendingUpdate TSysLogin::PendingUpdate() const {
  TPendingUpdate u;
  u.LineNames.assign(DownloadLineNames.begin(), DownloadLineNames.end());
  u.LineUrls.assign(DownloadUrls.begin(), DownloadUrls.end());
  u.Line = DownloadLine;
  // The wizard's own proxy is the one of [Server], as the settings keep it.
  u.Proxy = ReadServerProxy();
  // No key configured: every installer is refused.
  u.UpdateKey = AppConfig.ReadStringIn("Server", "UpdateKey", "");
  u.Folder = CurrentFolder();
  u.OnSetupProxy = [](TZNProxyInfo& Proxy) {
    if (!ShellHost || !ShellHost->EditProxy(Proxy)) return false;
    AppConfig.WriteIntegerIn(u"Server", u"ProxyType", Proxy.Kind);
    AppConfig.WriteStringIn("Server", "ProxyHost", Proxy.Host);
    AppConfig.WriteStringIn("Server", "ProxyPort", Proxy.Port);
    AppConfig.WriteStringIn("Server", "ProxyUser", Proxy.User);
    AppConfig.WriteStringIn("Server", "ProxyPwd", ProtectText(Proxy.Password));
    return true;
  };
  return u;
}

void TSysLogin::RunPendingUpdate() {
  if (!UpdatePending) return;
  // The installer may start the program again.
  ReleaseInstanceMutex();
  RunUpdateWizard(PendingUpdate());
}
