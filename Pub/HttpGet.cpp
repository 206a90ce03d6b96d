/*
 * Turns HTTP requests into pool tasks whose results reach the caller through callbacks, as parsed
 * XML, plain text or a downloaded file. The facade builds a task and hands it to the pool. When
 * the task executes, it runs the base transfer, reduces the outcome to succeeded, timed out or
 * failed, and calls its completion handler through SyncCall, unless it was cancelled or has no
 * handler. The facade can also cancel tasks by owner or by handler.
 */
#include "Pub/HttpGet.h"

#include "Pub/XMLParserInterface.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

// "True" in any case or a non-zero integer; "False" or zero.  Other texts are
// neither.
enum class TBoolText { True, False, Other };

// Digits are only checked, not converted, so a number of any length cannot overflow. "-0" and
// "000" are False, "+07" is True, and " 1" or "1.5" is Other.
TBoolText ReadBoolText(const WideString& Text) {
  if (WideLowerCase(Text) == u"true") return TBoolText::True;
  if (WideLowerCase(Text) == u"false") return TBoolText::False;
  size_t i = 0;
  if (i < Text.size() && (Text[i] == u'-' || Text[i] == u'+')) ++i;
  // Catches both empty text and a lone sign, which would otherwise skip the loop and come out as
  // False.
  if (i == Text.size()) return TBoolText::Other;
  bool nonzero = false;
  for (; i < Text.size(); ++i) {
    if (Text[i] < u'0' || Text[i] > u'9') return TBoolText::Other;
    nonzero = nonzero || Text[i] != u'0';
  }
  return nonzero ? TBoolText::True : TBoolText::False;
}

// The client's last error is consulted only after a failure; a null client counts as a plain
// failure.
uint8_t RequestStatus(bool Ok, THTTPClient* Client) {
  if (Ok) return hrsSucceeded;
  return Client && Client->GetLastError() == heTimeout ? hrsTimedOut : hrsFailed;
}

}  // namespace

// Not the opposite of XMLTextIsFalse: a null element, or text such as "maybe", makes both return
// false.
bool XMLTextIsTrue(const TXMLTag* Element) {
  return Element && ReadBoolText(Element->GetData()) == TBoolText::True;
}

bool XMLTextIsFalse(const TXMLTag* Element) {
  return Element && ReadBoolText(Element->GetData()) == TBoolText::False;
}

// Appends to Out without clearing it, so a caller can put a field name there first. Working on
// converted bytes is fine for UTF-8, where the bytes of a multi-byte character never equal an
// ASCII sign. "a&b" becomes "a%26b".
void EscapeAmpersands(const WideString& Text, bool AsUTF8, AnsiString& Out) {
  AnsiString bytes = AsUTF8 ? WideToUtf8(Text) : WideToAnsi(Text);
  Out.reserve(Out.size() + bytes.size());
  // The service decodes bodies as forms: "%" and "+" must be escaped as well,
  // or "C++ 100%" would arrive as "C   100" with a broken escape.
  for (char c : bytes) {
    if (c == '&') Out += "%26";
    else if (c == '%') Out += "%25";
    else if (c == '+') Out += "%2B";
    else Out += c;
  }
}

// ---- tasks ---------------------------------------------------------------------------

THttpGetXMLTask::THttpGetXMLTask(AnsiString AURL, AnsiString APostData, THttpXMLCompleteEvent AOnComplete)
    : THttpTask(std::move(AURL), nullptr, {}, {}, nullptr, std::move(APostData)), OnComplete(std::move(AOnComplete)) {}

// The base class was given no completion handler, so this task's own has to be compared here for a
// lookup by handler to find it.
bool THttpGetXMLTask::Matches(const TMethodKey& Key) const {
  return THttpTask::Matches(Key) || (OnComplete && SameMethodKey(Key, OnComplete.Key()));
}

// The return value reports the transfer alone, while Status also reflects the reply: a page that
// arrives whole but does not parse returns true with hrsFailed.
bool THttpGetXMLTask::Execute(THTTPClient* AClient) {
  auto* body = new TStringStream();
  Stream = body;  // owned: the task was made without a stream
  bool ok = THttpTask::Execute(AClient);
  Status = RequestStatus(ok, AClient);
  if (OnComplete && !Cancelled) {
    Reply.reset();
    if (Status == hrsSucceeded) {
      try {
        Reply = ParseXMLString(body->DataString());
      } catch (...) {
        // A parse error must not leave the task; it becomes a null Reply, which the next check
        // turns into hrsFailed.
        Reply.reset();
      }
      // The null test has to come first. A root whose text is "False" or "0" counts as a refusal,
      // yet Reply is kept, so the handler still receives the parsed element along with the failed
      // status.
      if (!Reply || XMLTextIsFalse(Reply.get()) || Reply->IsEmpty()) Status = hrsFailed;
    }
    SyncCall([this, body] {
      if (OnTrace) OnTrace("Recv", URL, body->DataString());
      OnComplete(this, Status, Reply.get());
    });
  }
  return ok;
}

THttpGetStrTask::THttpGetStrTask(AnsiString AURL, AnsiString APostData, THttpStrCompleteEvent AOnComplete)
    : THttpTask(std::move(AURL), nullptr, {}, {}, nullptr, std::move(APostData)), OnComplete(std::move(AOnComplete)) {}

bool THttpGetStrTask::Matches(const TMethodKey& Key) const {
  return THttpTask::Matches(Key) || (OnComplete && SameMethodKey(Key, OnComplete.Key()));
}

// The handler also runs after a failed transfer, with whatever text the stream holds, so it must
// look at the task's Status to tell an empty reply from a failure.
bool THttpGetStrTask::Execute(THTTPClient* AClient) {
  auto* body = new TStringStream();
  Stream = body;
  bool ok = THttpTask::Execute(AClient);
  Status = RequestStatus(ok, AClient);
  if (OnComplete && !Cancelled) {
    AnsiString text = body->DataString();
    // The lambda refers to a local string, so SyncCall must not return before the handler has run.
    SyncCall([this, &text] { OnComplete(this, text); });
  }
  return ok;
}

THttpGetFileTask::THttpGetFileTask(AnsiString AURL, AnsiString APostData, WideString AFileName,
                                   THttpTaskProgressEvent AOnProgress, THttpFileCompleteEvent AOnComplete,
                                   void* AUserData)
    : THttpTask(std::move(AURL), AUserData, {}, std::move(AOnProgress), nullptr, std::move(APostData)),
      OnComplete(std::move(AOnComplete)) {
  FileName = std::move(AFileName);
  OwnsStream = false;
}

bool THttpGetFileTask::Matches(const TMethodKey& Key) const {
  return THttpTask::Matches(Key) || (OnComplete && SameMethodKey(Key, OnComplete.Key()));
}

bool THttpGetFileTask::Execute(THTTPClient* AClient) {
  bool ok = false;
  // Without a file name no request is made, but the handler is still told of the failure.
  if (FileName.empty()) {
    Client = AClient;
    Status = AClient->GetLastError() == heTimeout ? hrsTimedOut : hrsFailed;
  } else {
    ok = THttpTask::Execute(AClient);
    Status = RequestStatus(ok, AClient);
  }
  if (OnComplete && !Cancelled) SyncCall([this] { OnComplete(this, Status); });
  return ok;
}

// ---- the facade --------------------------------------------------------------------------

bool THttpGet::RequestXML(const AnsiString& URL, const AnsiString& PostData, THttpXMLCompleteEvent OnComplete) {
  auto* task = new THttpGetXMLTask(URL, PostData, std::move(OnComplete));
  if (OnTrace) {
    OnTrace("Send", URL, PostData);
    // The task needs its own copy before it is queued, because the reply is traced later, from
    // Execute.
    task->OnTrace = OnTrace;
  }
  return Pool()->AddTask(task, true);
}

bool THttpGet::GetXML(const AnsiString& URL, THttpXMLCompleteEvent OnComplete) {
  return RequestXML(URL, AnsiString(), std::move(OnComplete));
}

// Params holds the root name followed by name and value pairs, so its count must be odd; otherwise
// this throws before anything is queued. {"req", "id", "7"} gives a root "req" with "id" set to
// "7". A pair with an empty name is skipped.
AnsiString THttpGet::XMLParamsBody(const std::vector<WideString>& Params) {
  if (Params.empty() || Params.size() % 2 == 0) throw Exception(u"HTTP Post XML Parameter list error");
  TXMLTag root(Params[0]);
  for (size_t i = 1; i + 1 < Params.size(); i += 2)
    if (!Params[i].empty()) root.SetBasicText(Params[i], Params[i + 1]);
  AnsiString body = "xml=";
  // Escaping covers only the XML: the "xml=" already in the body must stay as it is for the form
  // field to be recognised.
  EscapeAmpersands(root.GetXML(), true, body);
  return body;
}

bool THttpGet::PostXMLParams(const AnsiString& URL, const std::vector<WideString>& Params,
                             THttpXMLCompleteEvent OnComplete) {
  return RequestXML(URL, XMLParamsBody(Params), std::move(OnComplete));
}

bool THttpGet::GetString(const AnsiString& URL, const AnsiString& PostData, THttpStrCompleteEvent OnComplete) {
  // Only the sending is traced here; unlike in RequestXML, the task is given no trace handler for
  // the reply.
  if (OnTrace) OnTrace("Send", URL, PostData);
  return Pool()->AddTask(new THttpGetStrTask(URL, PostData, std::move(OnComplete)), true);
}

bool THttpGet::DownloadFile(const AnsiString& URL, const AnsiString& PostData, const WideString& FileName,
                            THttpTaskProgressEvent OnProgress, THttpFileCompleteEvent OnComplete, void* UserData) {
  if (OnTrace) OnTrace("Send", URL, PostData);
  return Pool()->AddTask(
      new THttpGetFileTask(URL, PostData, FileName, std::move(OnProgress), std::move(OnComplete), UserData), true);
}

void THttpGet::CancelOwner(const void* Object) {
  if (Object) Pool()->CancelTasksOf(Object);
}

void THttpGet::CancelCallback(const TMethodKey& Handler) {
  if (!Handler.Empty()) Pool()->CancelTasks(Handler);
}

void THttpGet::PausePool() { Pool()->Pause(); }

void THttpGet::ResumePool() { Pool()->Resume(); }
