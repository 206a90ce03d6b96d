#include "app/ui/DebugOut.h"

#include "JabberCore/JabberDebug.h"
#include "JabberCore/JabberSession.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"
#include "platform/win/controls/Edit.h"
#include "platform/vcl/Forms.h"

TfrmDebugOut* frmDebugOut = nullptr;

TfrmDebugOut::TfrmDebugOut(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetName(u"frmDebugOut");
  SetCaption(u"XMPP Packet 输出");
  SetClientSize(600, 460);
  SetPosition(poScreenCenter);
  pnlDebug = new TZNTitlePanel(this);
  pnlDebug->SetName(u"pnlDebug");
  pnlDebug->SetParent(this);
  pnlDebug->SetAlign(alClient);
  pnlDebug->SetCaption(u"XMPP Packet");
  EdtDebug = new TRichEdit2(this);
  EdtDebug->SetName(u"EdtDebug");
  EdtDebug->SetParent(pnlDebug);
  EdtDebug->SetAlign(alClient);
  EdtDebug->SetReadOnly(true);
  EdtDebug->SetScrollBars(ssBoth);
  edSendXml = new TZNMemo(this);
  edSendXml->SetName(u"edSendXml");
  edSendXml->SetParent(this);
  edSendXml->SetAlign(alBottom);
  edSendXml->SetHeight(80);
  edSendXml->OnKeyPress = [this](TObject* s, WideChar& k) { edSendXmlKeyPress(s, k); };
  Splitter1 = new TZNSplitter(this);
  Splitter1->SetName(u"Splitter1");
  Splitter1->SetParent(this);
  Splitter1->SetAlign(alBottom);
  Splitter1->SetHeight(4);
  Splitter1->SetTop(edSendXml->Top() - 4);
  Loaded();
  // Its own window under the application's, not under the main window that
  // comes and goes with the sessions.
  if (Application) SetOwnerWindow(Application->Handle());
  frmDebugOut = this;
  JabberDebug().SetOutput([this](const WideString& Line) {
    if (IsMainThread()) {
      AddLine(Line);
      return;
    }
    // Lines logged on a connection thread are added on the main thread; the
    // console may be gone by then.
    TThread::Queue(nullptr, [Line] {
      if (frmDebugOut) frmDebugOut->AddLine(Line);
    });
  });
}

TfrmDebugOut::~TfrmDebugOut() {
  JabberDebug().SetOutput(nullptr);
  if (frmDebugOut == this) frmDebugOut = nullptr;
}

void TfrmDebugOut::AddLine(const WideString& Text) {
  EdtDebug->LockRedraw();
  EdtDebug->SetSelStart(GetWindowTextLengthW(EdtDebug->Handle()));
  EdtDebug->SetSelLength(0);
  TColor color = 0x0000FF;  // red
  if (Text.rfind(u"Send: ", 0) == 0) color = 0x008000;
  else if (Text.rfind(u"Recv: ", 0) == 0) color = 0xFF0000;
  EdtDebug->SelAttributes()->SetColor(color);
  EdtDebug->InsertWideText(Text + u"\r\n");
  EdtDebug->UnlockRedraw();
  // Unlocking puts the old place back: the newest line is what counts.
  EdtDebug->SetSelStart(GetWindowTextLengthW(EdtDebug->Handle()));
  EdtDebug->Perform(EM_SCROLLCARET, 0, 0);
}

void TfrmDebugOut::edSendXmlKeyPress(TObject*, WideChar& Key) {
  if (Key != u'\r') return;
  Key = 0;
  if (JabberSession) JabberSession->SendRaw(edSendXml->Text());
  edSendXml->SetText(u"");
}
