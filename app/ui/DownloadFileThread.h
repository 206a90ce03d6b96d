// The updater's download: the installer and its signature fetched on a
// thread of their own, with progress and status handed to the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "Pub/ZNClasses.h"
#include "Pub/ZNSockets.h"
#include "app/ui/UpdateFile.h"

class THTTPClient;

class TDownloadFileThread : public TZNThread {
public:
  // Folder: where the installer is saved ("Update" beside the program);
  // PublicKey: the key its signature must verify under.
  TDownloadFileThread(const TZNProxyInfo& Proxy, AnsiString Url, AnsiString PublicKey, WideString Folder);
  ~TDownloadFileThread() override;

  const AnsiString& Url() const { return FUrl; }
  // urError, urTimeout, urDone or urAborted once the thread ended.
  int32_t Result() const { return FResult; }
  // Where the installer was saved (with urDone); why it failed otherwise.
  const WideString& FileName() const { return FFileName; }
  const WideString& ErrorText() const { return FWhy; }
  int64_t Position() const { return FPosition; }
  int64_t Total() const { return FTotal; }

  // Both run on the main thread.
  std::function<void(TObject* Sender, int64_t Position, int64_t Total)> OnProgress;
  std::function<void(TObject* Sender, const WideString& Text)> OnStatus;

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  TZNProxyInfo FProxy;
  AnsiString FUrl, FPublicKey;
  WideString FFolder, FFileName, FWhy;
  std::mutex FClientLock;  // FClient is aborted from other threads
  THTTPClient* FClient = nullptr;
  std::atomic<int32_t> FResult{urError};
  int64_t FPosition = 0, FTotal = 0;
};
