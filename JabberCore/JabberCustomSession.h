// The base of the chat session: owns the socket, the event bus with its nine
// branches and the presence database; writes the stream header, handles the
// stream-level elements (header, stream errors, STARTTLS) and puts every
// other received element on the bus.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "JabberCore/JabberDebug.h"
#include "JabberCore/JabberID.h"
#include "JabberCore/JabberSocket.h"
#include "JabberCore/SignalDispatcher.h"

class TJabberFTDB;
class TJabberPres;
class TJabberItem;

using TPresenceHandler = std::function<void(const WideString& Event, TXMLTag* Node, TJabberPres* Pres)>;
using TRosterHandler = std::function<void(const WideString& Event, TXMLTag* Node, TJabberItem* Item)>;

class TCustomSession : public TObject {
public:
  TCustomSession();
  ~TCustomSession() override;

  virtual void HandleStanza(TXMLTag* Tag);
  virtual void SetServer(const AnsiString& Name);
  virtual void Connect();
  virtual void Disconnect();
  bool IsConnected() const;
  // The user's own address; empty here, the client session knows it.
  virtual TJabberID OwnJID() const { return TJabberID(); }

  WideString NewPacketID();
  void SendTag(TXMLTag* Tag, bool FreeAfterwards);
  void SendTag(std::unique_ptr<TXMLTag> Tag) { SendTag(Tag.get(), false); }
  void SendRaw(const WideString& Text);
  void SendStreamHeader(bool WithLanguage = true);
  void SendStartTLS();

  // -1 when no branch has the path's key.
  int32_t RegisterListener(const AnsiString& Path, TSignalHandler Handler);
  int32_t RegisterListener(const AnsiString& Path, TPacketHandler Handler);
  int32_t RegisterPresenceListener(TPresenceHandler Handler);
  int32_t RegisterRosterListener(TRosterHandler Handler);
  void UnregisterListener(int32_t Id);
  void FireSignal(const WideString& Event, TObject* Data);
  void FirePresenceSignal(const WideString& Event, TXMLTag* Node, TJabberPres* Pres);
  void FireRosterSignal(const WideString& Event, TXMLTag* Node, TJabberItem* Item);

  TSignalDispatcher* Dispatcher() const { return FDispatcher.get(); }
  TJabberFTDB* FTDB() const { return FFTDB.get(); }
  TJabberSocket* Socket() const { return FSocket.get(); }
  const AnsiString& Server() const { return FServer; }
  bool TLSActive() const { return FTLS; }
  bool Version10() const { return FVersion10; }
  bool Connecting() const { return FConnecting; }
  bool LoggerActive() const { return FLoggerActive; }

  AnsiString Port;
  uint8_t ProxyKind = 0;
  AnsiString ProxyHost, ProxyPort, ProxyUser, ProxyPassword;
  WideString Language;
  // Plain-text credentials (SASL PLAIN, iq:auth password, registration) on a
  // stream without TLS; off unless [Chat] AllowPlainWithoutTLS says so.
  bool AllowPlainWithoutTLS = false;
  // Answer a server's STARTTLS offer (the program always does; tools may not).
  bool StartTLSWhenOffered = true;
  // Socket settings copied into each new socket.
  uint32_t KeepAliveInterval = 6000;
  size_t MaxStanzaSize = JabberDefaultMaxStanzaSize;

  std::function<void(int)> OnError;
  std::function<void()> OnDisconnected;
  std::function<void()> OnConnected;
  std::function<void()> OnStreamEnd;
  std::function<void(TJabberSocket*)> OnKeepAlive;

protected:
  void SocketConnected();
  void SocketDisconnected();
  // The handler of the session, guarded against the session going away.
  void ReportError(int Code);

  std::unique_ptr<TSignalDispatcher> FDispatcher;
  std::unique_ptr<TJabberFTDB> FFTDB;
  std::unique_ptr<TJabberSocket> FSocket;
  TPacketSignal* FPacketSignal = nullptr;
  TPacketSignal* FLogSignal = nullptr;
  TPacketSignal* FFilterSignal = nullptr;
  TPacketSignal* FPostSignal = nullptr;
  TBasicSignal* FSessionSignal = nullptr;
  TRosterSignal* FRosterSignal = nullptr;
  TPresenceSignal* FPresenceSignal = nullptr;
  TStringSignal* FDataSignal = nullptr;
  TPacketSignal* FWindowsSignal = nullptr;
  int32_t FLoggerListener = 0;
  AnsiString FServer;
  bool FTLS = false;
  int32_t FNextID = 1;
  bool FVersion10 = false;
  bool FLoggerActive = false;
  bool FConnecting = false;
};
