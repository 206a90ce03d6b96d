// File-server sessions: one logged-in FTP (or FTPS) connection per file
// server and kind, with the transfer and decode workers that serve the items
// of that server, so items of different servers move in parallel and the
// items of one server one after another.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Pub/XMLTag.h"
#include "Pub/ZNFtp.h"
#include "albums/transfer/TransThreads.h"

class TFTPSessionList;
class TTransPixController;

// The key of the host passwords the service encrypts: the first 8 characters
// of the upper-case MD5 hex digest of the user id followed by the validate
// code of the login.
AnsiString HostPasswordKey(const AnsiString& UserId, const AnsiString& Validate);

class TFtpSession : public TFtpClient {
public:
  TFtpSession(TFTPSessionList* AList, bool AEncrypted, uint8_t AKind);
  ~TFtpSession() override;

  // Reads a "hosts" element.  The values reach the connection at its next
  // login, so a reply that reloads a session does not disturb a transfer
  // that is running on it.
  void LoadFromXML(const TXMLTag* Element);
  // Logs in when needed and makes Folder the current folder, creating it
  // when missing.
  bool Connect(const AnsiString& AFolder);
  // The login alone, with the values of the last hosts element.
  bool LoginNow();
  bool UploadFile(const WideString& LocalFile, const AnsiString& RemoteName, int32_t Attempts, int64_t& Offset);
  // Offset: the part's resume offset the item keeps.
  bool UploadStream(TStream* Stream, const AnsiString& RemoteName, int32_t Attempts, int64_t& Offset);

  // From any thread: breaks the connection's blocking calls; the thread
  // that uses the session sees them fail and closes it.
  void Interrupt();

  void PushTransfer(TTransObject* Item);
  void PushDecode(TTransObject* Item);
  bool TransferThreadAlive();
  bool DecodeThreadAlive();
  bool HasWorkers();
  void RemoveFromQueues(TTransObject* Item);
  void WakeWorkers();
  void FreeThreads();
  void Release();

  AnsiString GetServerId();
  // The host and port the next login goes to ("host:port").
  AnsiString GetAddress();

  TFTPSessionList* SessionList;
  uint8_t Kind;
  AnsiString Folder;
  std::atomic<bool> Encrypted;
  // The progress handler of the item being sent; positions are those of the
  // part's stream and the total its size.
  TFtpProgressEvent ItemProgress;
  TWorkerSlot TransferThreads;
  TWorkerSlot DecodeThreads;
  // Held by the thread that uses the connection (a transfer, a logout).
  std::recursive_mutex UseLock;

private:
  bool WalkPath(const AnsiString& AFolder, bool& CreateFailed);
  void ApplyLogin();
  void Log(const WideString& Text, int32_t SubCode);
  std::mutex FLock;
  AnsiString FServerId, FHost, FPort, FUser, FPassword;
  bool FPasswordOk = true;
  uint8_t FSecurity = fsmPlain;
  bool FLoginPending = false;
};

class TFTPSessionList : public TObject {
public:
  explicit TFTPSessionList(TTransPixController* AController) : Controller(AController) {}
  ~TFTPSessionList() override;

  // The index of the session of the element's "id" and Kind (a new one when
  // none); -1 for a nil element.
  int32_t AddFromXML(const TXMLTag* Element, uint8_t AKind, bool AEncrypted);
  TFtpSession* Find(const AnsiString& Id, uint8_t AKind);
  int32_t IndexOf(const AnsiString& Id, uint8_t AKind);
  int32_t Add(TFtpSession* Session);
  void Remove(TFtpSession* Session);
  int32_t Count();
  TFtpSession* GetItem(int32_t Index);
  std::vector<TFtpSession*> Snapshot();

  void LogoutAll();
  void AbortAll();
  void WakeAll();
  bool IsBusy();
  int32_t CountTransferAlive();
  int32_t CountDecodeAlive();
  void StopThreads();
  void ReleaseAll();
  // A worker of Session ended (main thread): the session logs out when
  // both its workers are gone, and the controller hears it when no session
  // has one any more.
  void WorkerEnded(TFtpSession* Session);

  TTransPixController* Controller;

private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TFtpSession>> FSessions;
};
