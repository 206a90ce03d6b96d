/*
 * Runs one update download on a thread of its own, with an HTTP client that lives on that thread's
 * stack and status and progress passed on through Synchronize. FClient points at the client during
 * the transfer so that another thread can abort it.
 */
#include "app/ui/DownloadFileThread.h"

#include "Pub/HTTPClient.h"

TDownloadFileThread::TDownloadFileThread(const TZNProxyInfo& Proxy, AnsiString Url, AnsiString PublicKey,
                                         WideString Folder)
    : FProxy(Proxy), FUrl(std::move(Url)), FPublicKey(std::move(PublicKey)), FFolder(std::move(Folder)) {}

TDownloadFileThread::~TDownloadFileThread() = default;

void TDownloadFileThread::TerminatedSet() {
  // Told to stop: the transfer under way ends at its next read.
  std::lock_guard<std::mutex> g(FClientLock);
  if (FClient) FClient->Abort();
}

void TDownloadFileThread::Execute() {
  try {
    Synchronize([this] {
      if (OnStatus) OnStatus(this, u"正在下载更新");
    });
    THTTPClient client;
    client.Connection()->Proxy()->SetProxyInfo(FProxy);
    client.OnProgress = [this, &client](TObject*, int64_t Position, int64_t Total) {
      if (Terminated()) {
        client.Abort();
        return;
      }
      Synchronize([this, Position, Total] {
        FPosition = Position;
        FTotal = Total;
        if (OnProgress) OnProgress(this, Position, Total);
      });
    };
    {
      std::lock_guard<std::mutex> g(FClientLock);
      FClient = &client;
    }
    // A stop that came before FClient was set found nothing to abort, so it is caught here.
    if (Terminated()) client.Abort();
    WideString file, why;
    int32_t r = FetchUpdate(client, FUrl, FPublicKey, FFolder, file, why);
    {
      std::lock_guard<std::mutex> g(FClientLock);
      FClient = nullptr;
    }
    // A stop turns any failure into urAborted, but a finished download stays urDone.
    if (Terminated() && r != urDone) r = urAborted;
    FFileName = file;
    FWhy = why;
    // Written last, after the file name and the reason it refers to.
    FResult = r;
  } catch (...) {
    {
      std::lock_guard<std::mutex> g(FClientLock);
      FClient = nullptr;
    }
    HandleException(this);
  }
}
