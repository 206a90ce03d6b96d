/*
 * Connects the data module's window callbacks to this program's dialogs. It must run before one of
 * them is asked for; the callbacks capture nothing and look up the login form, session and album
 * manager at the moment of the call.
 */
#include "app/ProgramWindows.h"

#include "albums/model/AlbumMgr.h"
#include "app/login/Login.h"
#include "app/login/Login2.h"
#include "app/login/Login3.h"
#include "app/login/SysLogin.h"
#include "app/ui/ChangePwd.h"
#include "app/ui/ConfigForm.h"
#include "app/ui/DataModule.h"
#include "app/ui/DebugOut.h"
#include "app/ui/MainForm.h"

void InstallProgramWindows() {
  TDMWindows& w = DMWindows();
  // The main window, its debug console and About box.
  RegisterMainWindows();
  w.ShowChangePassword = [](TComponent* Owner, const WideString&) { TfrmChangePwd::ShowDialog(Owner); };
  w.LoginForm = [] { return LoginForm; };
  w.ExecuteLogin = [](int Style, bool Stickwise) {
    // Style 0 ignores Stickwise, and so does any style other than 1.
    if (Style == 0) return TfrmLogin::Execute();
    return Style == 1 ? TfrmLogin2::Execute(Stickwise) : TfrmLogin3::Execute();
  };
  w.ShowConfig = [](TComponent* Owner, int Group, int Item) {
    TfrmConfig::ShowConfig(Owner, JabberSession, AlbumMgr, Group, Item);
  };
}
