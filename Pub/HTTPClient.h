// The program's own HTTP/1.1 client: blocking, one connection kept alive
// between requests to one host, redirects, cookies, chunked, gzip and deflate
// bodies, URL-encoded and multipart posts, ranges and conditional downloads.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Pub/ZNSockets.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Streams.h"

// One part of a request body.
struct TMultiPartFormData {
  AnsiString Name;      // empty in a plain (not multipart) body
  AnsiString FileName;  // empty for a plain form field
  TStream* Stream = nullptr;  // sent from its position to its end; none: skipped
};

using THttpProgressEvent = std::function<void(TObject* Sender, int64_t Position, int64_t Total)>;

// Indexes of GetHeader and GetHeaderInt.
enum : int {
  hiStatus = 0,
  hiConnection = 1,
  hiContentLength = 2,
  hiContentRange = 3,
  hiTransferEncoding = 4,
  hiDate = 5,
  hiContentEncoding = 6,
  hiKeepAlive = 7,
  hiLastModified = 8,
};

// Values of LastError.
enum : uint8_t {
  heNone = 0,
  heTimeout = 2,  // a wait for response data timed out on an open connection
  heBadBody = 3,  // the body could not be decoded or passed MaxDecodedSize
  heRefused = 4,  // the request was refused before sending (control characters)
};

// The parts of an http or https URL.
struct THttpUrl {
  bool Https = false;
  AnsiString Host;      // without brackets for an IPv6 literal
  AnsiString Port;      // as given; empty when the URL names none
  AnsiString Path;      // from the first "/", "/" when there is none
  AnsiString FileName;  // after the last "/"
};
THttpUrl SplitHttpUrl(std::string_view URL);

class THTTPClient : public TObject {
public:
  THTTPClient();
  ~THTTPClient() override;

  TZNTCPClient* Connection() { return FConnection.get(); }

  AnsiString Referer;
  AnsiString Accept = "*/*";
  AnsiString UserAgent = "Mozilla/4.0 (compatible; MSIE 6.00; Fotarin)";
  AnsiString UrlFileName;
  int32_t Timeout = 60000;  // ms, every wait for response data
  int64_t Position = 0;
  int64_t ContentLength = 0;
  THttpProgressEvent OnProgress;
  std::atomic<bool> Aborted{false};
  int32_t StatusCode = 0;
  uint8_t LastError = 0;
  TStringList Headers;
  int32_t BufferSize = 8192;
  int32_t MinorVersion = 1;
  bool AutoReferer() const { return FAutoReferer; }
  void SetAutoReferer(bool Value);
  bool KeepAlive = true;
  bool Reused = false;
  bool AcceptEncoding = true;

  // Bounds against servers that loop or flood.
  int MaxRedirects = 10;
  int MaxResends = 3;  // repeats of a request answered 304 without a date
  int64_t MaxDecodedSize = int64_t(256) << 20;  // compressed or inflated body
  int MaxHeaderLines = 256;

  void Abort();
  bool Request(const AnsiString& URL, const AnsiString& PostData = AnsiString(), bool HeadOnly = false,
               int64_t RangeLength = 0, int64_t RangeStart = 0, bool UseRange = false,
               TDateTime IfModifiedSince = 0);
  bool SendRequest(const AnsiString& URL, const std::vector<TMultiPartFormData>& Body, bool HeadOnly,
                   int64_t RangeLength, int64_t RangeStart, bool UseRange, TDateTime IfModifiedSince,
                   int PostKind);
  int64_t ReadBody(TStream* Stream);
  int64_t ReadBodyString(AnsiString& Text);
  bool RequestStream(const AnsiString& URL, const AnsiString& PostData, int64_t RangeLength,
                     int64_t RangeStart, bool UseRange, TDateTime IfModifiedSince, TStream* Stream);
  bool GetStream(const AnsiString& URL, TStream* Stream, int64_t RangeLength = 0, int64_t RangeStart = 0,
                 bool UseRange = false);
  bool PostString(const AnsiString& URL, const AnsiString& PostData, AnsiString& Reply);
  bool GetString(const AnsiString& URL, AnsiString& Reply);
  bool PostForm(const AnsiString& URL, const std::vector<TMultiPartFormData>& Parts, AnsiString& Reply,
                int HighIndex);
  bool Head(const AnsiString& URL, const AnsiString& PostData = AnsiString());
  bool IsRemoteNewer(const AnsiString& URL, const AnsiString& PostData, const WideString& FileName);
  bool DownloadToFile(const AnsiString& URL, const AnsiString& PostData, int64_t RangeLength,
                      int64_t RangeStart, bool UseRange, bool Conditional, bool Conditional2,
                      const WideString& FileName);
  bool DownloadFile(const AnsiString& URL, const WideString& FileName, int64_t RangeLength = 0,
                    int64_t RangeStart = 0, bool UseRange = false, bool Conditional = false,
                    bool Conditional2 = false);

  AnsiString GetHeader(int Index) const;
  int64_t GetHeaderInt(int Index, int64_t Default) const;
  // The value of the first response header line named Name.
  AnsiString HeaderValue(std::string_view Name) const;
  uint8_t GetLastError() const { return LastError; }
  // Why the last request (or the reading of its body) failed, in words.
  const TNetFailure& Failure() const { return FFailure; }
  int32_t KeepAliveRemaining() const;

private:
  bool DoSendRequest(AnsiString URL, const std::vector<TMultiPartFormData>& Body, bool HeadOnly,
                     int64_t RangeLength, int64_t RangeStart, bool UseRange, TDateTime IfModifiedSince,
                     int PostKind);
  bool WriteRequest(const THttpUrl& Url, const AnsiString& HostHeader,
                    const std::vector<TMultiPartFormData>& Body, bool HeadOnly, int64_t RangeLength,
                    int64_t RangeStart, bool UseRange, TDateTime IfModifiedSince, int PostKind);
  bool WriteBody(const std::vector<TMultiPartFormData>& Body, bool Multipart);
  bool ReadResponseHeaders();
  int64_t DoReadBody(TStream* Stream);
  bool Wait();
  int32_t Receive(void* Buf, int32_t Size);
  int64_t ReadChunked(TStream* Out, int64_t& Received);
  int64_t ReadLengthDelimited(TStream* Out, int64_t& Received);
  bool Decode(TMemoryStream& Raw, TStream* Out, bool Gzip);
  void Progress();
  void StoreCookies(const AnsiString& HostHeader, const AnsiString& Path);
  void DiscardBody();
  bool FinishedBody(int64_t Read);
  // Notes the cause of a failure, unless one is noted already.
  void Fail(TNetErrorKind Kind, const AnsiString& Message);
  void FailRead(const char* What);
  void FailSend();
  void FailStore(TStream* Out);

  std::unique_ptr<TZNTCPClient> FConnection;
  bool FAutoReferer = false;
  int32_t FKeepAliveTimeout = 0;  // of the previous response
  bool FBodyPending = false;      // a response body not yet read from the connection
  bool FHeadRequest = false;
  bool FBodyComplete = true;
  uint64_t FResponseSerial = 0;   // the connection that gave the last response
  AnsiString FCurrentUrl;
  TNetFailure FFailure;
  std::atomic<bool> FBusy{false};
  std::atomic<std::thread::id> FBusyThread{};
};

AnsiString ExtractUrlFileName(std::string_view URL);
WideString WideExtractUrlFileName(std::u16string_view URL);
bool BackdateCachedUrlFile(const AnsiString& URL, const WideString& Folder);
AnsiString FormEncode(std::string_view Text);
AnsiString HtmlEscape(std::string_view Text);
