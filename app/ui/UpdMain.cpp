/*
 * Runs the online update as a small wizard and starts the installer once the download succeeds.
 * RunUpdateWizard creates the form, fills in the proxy, key, folder and lines, and shows it
 * modally; the next button then starts a download thread for the chosen line. The thread reports
 * back through its handlers: success stores the file name and ends the dialog with mrOk, anything
 * else brings up the error panel, from which the user can go back and retry. State has to agree
 * with the panel in front, since UpdateButtons and the click handlers go by it.
 */
#include "app/ui/UpdMain.h"

#include "app/login/ProxyConfig.h"

#include "Pub/WideFileFunc.h"
#include "Pub/ZNUtils.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Library.h"

TfrmUpdMain::TfrmUpdMain(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetName(u"frmUpdMain");
  SetCaption(u"在线更新");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  Font()->SetName(u"Tahoma");
  Font()->SetSize(8);
  SetClientSize(480, 320);
  SetSkinName(u"Update");

  PnlWelcome = MakePanel(u"PnlWelcome");
  lblWelcome = MakeLabel(PnlWelcome, u"lblWelcome", u"欢迎使用Snapora产品更新向导！", 20, 20);
  lblWait = MakeLabel(PnlWelcome, u"lblWait", u"该过程可能需要几分钟，请耐心等待。", 20, 60);
  lblProductIntro = MakeLabel(PnlWelcome, u"lblProductIntro", u"", 20, 60);
  lblProductState = MakeLabel(PnlWelcome, u"lblProductState", u"", 20, 80);
  lblProductState->Font()->SetStyle(fsBold);
  lblProductIntro->SetVisible(false);
  lblProductState->SetVisible(false);
  lblStart = MakeLabel(PnlWelcome, u"lblStart", u"即将开始在线更新。点击“下一步”继续。", 20, 110);
  lblLine = MakeLabel(PnlWelcome, u"lblLine", u"请选择下载线路：", 20, 150);
  cbDownServer = new TZNComboBox(this);
  cbDownServer->SetName(u"cbDownServer");
  cbDownServer->SetParent(PnlWelcome);
  cbDownServer->SetStyle(csDropDownList);
  cbDownServer->SetBounds(20, 172, 300, 21);
  cbDownServer->OnSelect = [this](TObject* S) { cbDownServerSelect(S); };
  BtnSetup = new TZNButton(this);
  BtnSetup->SetName(u"BtnSetup");
  BtnSetup->SetParent(PnlWelcome);
  BtnSetup->SetCaption(u"配置(&C)...");
  BtnSetup->SetBounds(330, 170, 90, 25);
  BtnSetup->OnClick = [this](TObject* S) { BtnSetupClick(S); };

  PnlDownFile = MakePanel(u"PnlDownFile");
  lblDownloading = MakeLabel(PnlDownFile, u"lblDownloading", u"正在下载需要更新的文件...", 20, 20);
  Img4_1 = new TImage(this);
  Img4_1->SetName(u"Img4_1");
  Img4_1->SetParent(PnlDownFile);
  Img4_1->SetBounds(20, 50, 48, 48);
  LblFileName = MakeLabel(PnlDownFile, u"LblFileName", u"下载进度", 20, 120);
  PBFile = new TZNProgressBar(this);
  PBFile->SetName(u"PBFile");
  PBFile->SetParent(PnlDownFile);
  PBFile->SetBounds(20, 145, 400, 18);
  PBFile->SetMax(100);

  PnlErr = MakePanel(u"PnlErr");
  LblErrMsg = MakeLabel(PnlErr, u"LblErrMsg", u"", 20, 40);
  lblRetry = MakeLabel(PnlErr, u"lblRetry", u"点击“上一步”重试。", 20, 80);

  BtnPre = MakeButton(u"BtnPre", u"上一步(&L)", 200);
  BtnPre->OnClick = [this](TObject* S) { BtnPreClick(S); };
  BtnNext = MakeButton(u"BtnNext", u"下一步(&N)", 290);
  BtnNext->SetDefault(true);
  BtnNext->OnClick = [this](TObject* S) { BtnNextClick(S); };
  BtnCancel = MakeButton(u"BtnCancel", u"取消(&C)", 380);
  BtnCancel->SetCancel(true);
  BtnCancel->SetModalResult(mrCancel);
  BtnCancel->OnClick = [this](TObject* S) { BtnCancelClick(S); };
  Loaded();

  UpdateFolder = ProgramFolder() + u"Update";
  // The line box keeps its entries in its window.
  HandleNeeded();
  // Counting starts at 1 because parameter 0 is the program itself.
  LinesFromParams([] {
    std::vector<WideString> p;
    for (int i = 1, n = WideParamCount(); i <= n; ++i) p.push_back(WideParamStr(i));
    return p;
  }());
  State = 0;
  PnlWelcome->BringToFront();
  UpdateButtons();
}

TfrmUpdMain::~TfrmUpdMain() {
  // Told to stop and waited for; its end handler must not reach a form
  // that is going.
  if (DownloadThread) {
    DownloadThread->OnTerminate = nullptr;
    DownloadThread->OnProgress = nullptr;
    DownloadThread->OnStatus = nullptr;
    DownloadThread->Terminate();
    DownloadThread->WaitFor();
    DownloadThread.reset();
  }
}

TZNPanel* TfrmUpdMain::MakePanel(const WideString& Name) {
  auto* p = new TZNPanel(this);
  p->SetName(Name);
  p->SetParent(this);
  // All panels share this rectangle and BringToFront picks the visible one; the lowest 50 of the
  // form's 320 pixels stay free for the buttons.
  p->SetBounds(0, 0, 480, 270);
  return p;
}

TLabel* TfrmUpdMain::MakeLabel(TWinControl* Parent, const WideString& Name, const WideString& Caption, int Left,
                               int Top) {
  auto* l = new TLabel(this);
  l->SetName(Name);
  l->SetParent(Parent);
  l->SetCaption(Caption);
  l->SetLeft(Left);
  l->SetTop(Top);
  return l;
}

TZNButton* TfrmUpdMain::MakeButton(const WideString& Name, const WideString& Caption, int Left) {
  auto* b = new TZNButton(this);
  b->SetName(Name);
  b->SetParent(this);
  b->SetCaption(Caption);
  b->SetBounds(Left, 282, 80, 25);
  return b;
}

// A switch may start with - or /, its case does not matter, and the parameter after it is its
// value, empty if there is none. So "-n Main -n1 Backup -t 1" adds two lines and selects Backup,
// while "-t 7" falls back to the first. If a switch is repeated, its first occurrence counts.
void TfrmUpdMain::LinesFromParams(const std::vector<WideString>& Params) {
  auto valueOf = [&](const char16_t* Switch, WideString& Value) {
    for (size_t i = 0; i < Params.size(); ++i) {
      const WideString& p = Params[i];
      if (p.size() < 2 || (p[0] != u'-' && p[0] != u'/')) continue;
      if (!WideSameText(p.substr(1), Switch)) continue;
      Value = i + 1 < Params.size() ? Params[i + 1] : WideString();
      return true;
    }
    return false;
  };
  for (const char16_t* s : {u"n", u"n1", u"n2", u"n3", u"n4"}) {
    WideString name;
    if (valueOf(s, name)) cbDownServer->Items()->Add(name);
  }
  WideString t;
  int index = valueOf(u"t", t) ? StrToIntDef(t, 0) : 0;
  if (cbDownServer->Items()->Count() > 0)
    cbDownServer->SetItemIndex(index >= 0 && index < cbDownServer->Items()->Count() ? index : 0);
}

// Names are appended to the box while Urls replaces the whole list. StartDownload uses the box
// index for both, so entry i has to belong to Urls[i]. With three entries an Index of 5 becomes 0;
// an empty box gets -1, no selection.
void TfrmUpdMain::SetLines(const std::vector<WideString>& Names, int Index, const std::vector<WideString>& Urls) {
  for (const WideString& n : Names) cbDownServer->Items()->Add(n);
  int count = cbDownServer->Items()->Count();
  cbDownServer->SetItemIndex(Index >= 0 && Index < count ? Index : (count > 0 ? 0 : -1));
  LineUrls = Urls;
}

// State 0 is the welcome page, 3 a running download and 4 an error. The caption is reset first so
// that none from an earlier state stays behind.
void TfrmUpdMain::UpdateButtons() {
  BtnNext->SetCaption(u"下一步(&N)");
  switch (State) {
    case 0:
      BtnPre->SetEnabled(false);
      BtnNext->SetEnabled(true);
      break;
    case 3:
      BtnPre->SetEnabled(false);
      BtnNext->SetEnabled(false);
      break;
    case 4:
      BtnPre->SetEnabled(true);
      BtnNext->SetEnabled(false);
      break;
    case 5:
      BtnPre->SetEnabled(false);
      BtnNext->SetCaption(u"完成");
      BtnNext->SetEnabled(true);
      break;
  }
}

void TfrmUpdMain::BtnNextClick(TObject*) {
  if (State == 0) {
    PnlDownFile->BringToFront();
    // The state changes and the button is disabled before the thread starts, so a second click
    // cannot start another download.
    State = 3;
    UpdateButtons();
    StartDownload();
  } else if (State == 5) {
    Close();
  }
}

void TfrmUpdMain::BtnPreClick(TObject*) {
  if (State != 4) return;
  PnlWelcome->BringToFront();
  State = 0;
  UpdateButtons();
}

void TfrmUpdMain::BtnCancelClick(TObject*) {
  // The modal result closes the form; a running download stops with it.
  if (DownloadThread) DownloadThread->Terminate();
}

void TfrmUpdMain::BtnSetupClick(TObject*) {
  if (OnSetupProxy) {
    OnSetupProxy(Proxy);
    return;
  }
  // The wizard's own proxy, for this download only.
  bool desktop = false;
  // The value left in desktop is dropped after the call.
  EditProxySettings(this, Proxy, desktop, false);
}

void TfrmUpdMain::StartDownload() {
  int i = cbDownServer->ItemIndex();
  // With no line selected, or none with an address at that index, the thread gets an empty
  // address.
  AnsiString url = i >= 0 && static_cast<size_t>(i) < LineUrls.size() ? WideToAnsi(LineUrls[i]) : AnsiString();
  // After a failed attempt the ended thread is still held here; it is stopped and waited for
  // before its object is replaced.
  if (DownloadThread) {
    DownloadThread->Terminate();
    DownloadThread->WaitFor();
    DownloadThread.reset();
  }
  DownloadThread = std::make_unique<TDownloadFileThread>(Proxy, url, UpdateKey, UpdateFolder);
  DownloadThread->OnProgress = [this](TObject*, int64_t Position, int64_t Total) {
    // Rounded to the nearest percent: 2 of 3 gives 66.67 + 0.5, cut to 67. The floating-point
    // factor keeps large sizes from overflowing, and an unknown total leaves the bar at 0.
    PBFile->SetPosition(Total > 0 ? static_cast<int>(Position * 100.0 / Total + 0.5) : 0);
  };
  DownloadThread->OnStatus = [this](TObject*, const WideString& Text) {
    LblFileName->SetCaption(Text);
    PBFile->SetPosition(0);
  };
  // All handlers are set before Start so that no early event is lost. They touch the form's
  // controls, so they have to arrive in the main thread.
  DownloadThread->OnTerminate = [this](TObject* S) { DownloadEnded(S); };
  DownloadThread->Start();
}

void TfrmUpdMain::ShowError(const WideString& Text) {
  LblErrMsg->SetCaption(Text);
  PnlErr->BringToFront();
  State = 4;
  UpdateButtons();
}

// Called from the thread's own end handler, so the thread object is left in place here;
// StartDownload or the destructor removes it.
void TfrmUpdMain::DownloadEnded(TObject*) {
  TDownloadFileThread* t = DownloadThread.get();
  if (!t) return;
  switch (t->Result()) {
    case urDone:
      // Stored before the modal result is set, as RunUpdateWizard reads it once ShowModal returns.
      DownloadedFile = t->FileName();
      SetModalResult(mrOk);
      break;
    case urTimeout:
      ShowError(u"连接超时。");
      break;
    case urAborted:
      ShowError(u"用户中断更新。");
      break;
    default:
      // Also a download whose signature did not verify: nothing was kept.
      if (!t->ErrorText().empty()) DebugOut(u"Update failed: " + t->ErrorText());
      ShowError(u"更新错误。");
      break;
  }
}

// Returns true only if the installer was started; a cancelled or failed update gives false. The
// application is terminated in either case, also when an exception passes through.
bool RunUpdateWizard(const TPendingUpdate& Update) {
  // A modal loop ends at once while the application counts as terminated, so the flag is cleared
  // for the wizard and set again at the end.
  Application->SetTerminated(false);
  bool started = false;
  auto* f = new TfrmUpdMain(Application);
  try {
    f->Proxy = Update.Proxy;
    f->UpdateKey = Update.UpdateKey;
    // An empty folder keeps the constructor's default, "Update" in the program folder.
    if (!Update.UpdateFolder.empty()) f->UpdateFolder = Update.UpdateFolder;
    f->OnSetupProxy = Update.OnSetupProxy;
    f->SetLines(Update.LineNames, Update.Line, Update.LineUrls);
    if (f->ShowModal() == mrOk && !f->DownloadedFile.empty()) {
      WideString why;
      started = StartInstaller(f->DownloadedFile, Update.Folder, why);
      if (!started) DebugOut(why);
    }
  } catch (...) {
    delete f;
    Application->Terminate();
    throw;
  }
  // The form goes before Terminate, and its destructor waits for a download that is still
  // stopping.
  delete f;
  Application->Terminate();
  return started;
}
