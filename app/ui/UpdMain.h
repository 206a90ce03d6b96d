// The online update wizard: pick a download line, fetch the installer with
// its signature, and hand the checked file back to be started.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "FTControl/ZNButton.h"
#include "FTControl/ZNComboBox.h"
#include "FTControl/ZNPanel.h"
#include "FTControl/ZNProgressBar.h"
#include "FTControl/ZNSkinForm.h"
#include "Pub/ZNSockets.h"
#include "app/ui/DownloadFileThread.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

class TfrmUpdMain : public TSkinForm {
public:
  explicit TfrmUpdMain(TComponent* AOwner);
  ~TfrmUpdMain() override;

  // 0 welcome, 3 downloading, 4 error, 5 finished.
  int State = 0;
  std::vector<WideString> LineUrls;
  TZNProxyInfo Proxy;
  // The key the installer's signature must verify under, and where it goes.
  AnsiString UpdateKey;
  WideString UpdateFolder;
  std::unique_ptr<TDownloadFileThread> DownloadThread;
  WideString DownloadedFile;

  // The proxy dialog with the wizard's settings; true when they changed
  // (whoever shows it also stores them).  Unset, the button shows the proxy
  // dialog and keeps what it gives for this download.
  std::function<bool(TZNProxyInfo& Proxy)> OnSetupProxy;

  TZNPanel* PnlWelcome;
  TLabel *lblWelcome, *lblWait, *lblStart, *lblLine, *lblProductIntro, *lblProductState;
  TZNComboBox* cbDownServer;
  TZNButton* BtnSetup;
  TZNPanel* PnlDownFile;
  TLabel *lblDownloading, *LblFileName;
  TImage* Img4_1;
  TZNProgressBar* PBFile;
  TZNPanel* PnlErr;
  TLabel *LblErrMsg, *lblRetry;
  TZNButton *BtnPre, *BtnNext, *BtnCancel;

  // Lines named on the command line: -n and -n1 to -n4 (or with "/", any
  // letter case) each followed by a name add an entry; -t gives the index.
  void LinesFromParams(const std::vector<WideString>& Params);
  void SetLines(const std::vector<WideString>& Names, int Index, const std::vector<WideString>& Urls);
  void UpdateButtons();

  void BtnNextClick(TObject* Sender);
  void BtnPreClick(TObject* Sender);
  void BtnCancelClick(TObject* Sender);
  void BtnSetupClick(TObject* Sender);
  void cbDownServerSelect(TObject*) {}

private:
  TZNPanel* MakePanel(const WideString& Name);
  TLabel* MakeLabel(TWinControl* Parent, const WideString& Name, const WideString& Caption, int Left, int Top);
  TZNButton* MakeButton(const WideString& Name, const WideString& Caption, int Left);
  void StartDownload();
  void DownloadEnded(TObject* Sender);
  void ShowError(const WideString& Text);
};

struct TPendingUpdate {
  std::vector<WideString> LineNames, LineUrls;
  int Line = 0;
  TZNProxyInfo Proxy;
  AnsiString UpdateKey;
  // Where the installer installs: the program's folder.
  WideString Folder;
  // Where it is saved; empty: "Update" beside the program.
  WideString UpdateFolder;
  std::function<bool(TZNProxyInfo&)> OnSetupProxy;
};

// Shows the wizard modally; when it ends with a checked installer, starts it
// in Folder.  The application is told to terminate either way.  True when
// the installer was started.
bool RunUpdateWizard(const TPendingUpdate& Update);
