// The request facade of the web API: requests queued on the HTTP worker pool,
// replies parsed into XML trees and classified, results delivered to handler
// methods on the main thread; plus the helpers that read reply roots and build
// POST bodies.
#pragma once

#include <memory>
#include <vector>

#include "Pub/HttpThreadPool.h"
#include "Pub/XMLTag.h"

// Values of a completion's status.
enum THttpReplyStatus : uint8_t {
  hrsSucceeded = 1,
  hrsFailed = 2,   // request failed, or the reply did not parse, is empty or reads false
  hrsTimedOut = 3,
};

using THttpXMLCompleteEvent = TMethod<void(TObject* Sender, uint8_t Status, TXMLTag* Reply)>;
using THttpStrCompleteEvent = TMethod<void(TObject* Sender, const AnsiString& Body)>;
using THttpFileCompleteEvent = TMethod<void(TObject* Sender, uint8_t Status)>;
// A look at the traffic for tools and debug views: "Send" with the URL and the
// body when a request is queued, "Recv" with the URL and the reply text when
// an XML or text reply is handed to its completion (main thread both).
using THttpTraceEvent = std::function<void(const char* Direction, const AnsiString& URL, const AnsiString& Text)>;

// The three kinds of facade requests.  Each has its own completion handler
// (OnComplete, hiding the base task's retry handler, which stays empty).
class THttpGetXMLTask : public THttpTask {
public:
  THttpGetXMLTask(AnsiString AURL, AnsiString APostData, THttpXMLCompleteEvent AOnComplete);
  bool Execute(THTTPClient* AClient) override;
  bool Matches(const TMethodKey& Key) const override;
  THttpXMLCompleteEvent OnComplete;
  // Valid while the handler runs; freed with the task.
  std::unique_ptr<TXMLTag> Reply;
  uint8_t Status = 0;
  THttpTraceEvent OnTrace;
};

class THttpGetStrTask : public THttpTask {
public:
  THttpGetStrTask(AnsiString AURL, AnsiString APostData, THttpStrCompleteEvent AOnComplete);
  bool Execute(THTTPClient* AClient) override;
  bool Matches(const TMethodKey& Key) const override;
  THttpStrCompleteEvent OnComplete;
  uint8_t Status = 0;
};

class THttpGetFileTask : public THttpTask {
public:
  THttpGetFileTask(AnsiString AURL, AnsiString APostData, WideString AFileName, THttpTaskProgressEvent AOnProgress,
                   THttpFileCompleteEvent AOnComplete, void* AUserData);
  bool Execute(THTTPClient* AClient) override;
  bool Matches(const TMethodKey& Key) const override;
  THttpFileCompleteEvent OnComplete;
  uint8_t Status = 0;
};

class THttpGet : public TObject {
public:
  // The program's pool unless another is given (tests).
  explicit THttpGet(THttpThreadPool* APool = nullptr) : FPool(APool) {}

  bool RequestXML(const AnsiString& URL, const AnsiString& PostData, THttpXMLCompleteEvent OnComplete);
  bool GetXML(const AnsiString& URL, THttpXMLCompleteEvent OnComplete);
  // Params: the root's name, then pairs of child name and text.  Raises
  // Exception "HTTP Post XML Parameter list error" unless the count is odd.
  bool PostXMLParams(const AnsiString& URL, const std::vector<WideString>& Params,
                     THttpXMLCompleteEvent OnComplete);
  bool GetString(const AnsiString& URL, const AnsiString& PostData, THttpStrCompleteEvent OnComplete);
  bool DownloadFile(const AnsiString& URL, const AnsiString& PostData, const WideString& FileName,
                    THttpTaskProgressEvent OnProgress, THttpFileCompleteEvent OnComplete, void* UserData);

  void CancelOwner(const void* Object);
  void CancelCallback(const TMethodKey& Handler);
  template <class Sig>
  void CancelCallback(const TMethod<Sig>& Handler) {
    CancelCallback(Handler.Key());
  }
  void PausePool();
  void ResumePool();

  THttpTraceEvent OnTrace;

  // The body PostXMLParams sends, without sending it.
  static AnsiString XMLParamsBody(const std::vector<WideString>& Params);

private:
  THttpThreadPool* Pool() const { return FPool ? FPool : GetHttpThreadPool(); }
  THttpThreadPool* FPool;
};

bool XMLTextIsTrue(const TXMLTag* Element);
bool XMLTextIsFalse(const TXMLTag* Element);
// Appends Text (UTF-8 or the system code page) with every "&" written as %26,
// "%" as %25 and "+" as %2B, so that a form decoder gives the text back.
void EscapeAmpersands(const WideString& Text, bool AsUTF8, AnsiString& Out);
