/*
 * Runs the chat stream over one socket and feeds the event bus. Connect builds a fresh socket from
 * the session's settings, and the socket's callbacks lead back here: the header goes out once the
 * connection stands, and received elements go to HandleStanza. That method answers the
 * stream-level elements itself and dispatches the rest, which reach handlers registered by path. A
 * STARTTLS exchange swaps the transport under the same socket and begins the stream again with a
 * second header.
 */
#include "JabberCore/JabberCustomSession.h"

#include <cassert>

#include "JabberCore/JabberPres.h"
#include "JabberCore/JabberRoster.h"
#include "Pub/IniFunc.h"
#include "JabberCore/JabberText.h"
#include "platform/rtl/StrUtils.h"

TCustomSession::TCustomSession() {
  FDispatcher = std::make_unique<TSignalDispatcher>();
  // The dispatcher owns each signal, so the raw pointer is taken before the move. The signal
  // members filled below own nothing and are valid only while FDispatcher lives.
  auto add = [this](auto S) {
    auto* p = S.get();
    FDispatcher->AddSignal(std::move(S));
    return p;
  };
  FLogSignal = add(std::make_unique<TPacketSignal>(u"/log", u""));
  FFilterSignal = add(std::make_unique<TPacketSignal>(u"/filter", u"/packet"));
  FPacketSignal = add(std::make_unique<TPacketSignal>(u"/packet", u"/post"));
  FPostSignal = add(std::make_unique<TPacketSignal>(u"/post", u""));
  FSessionSignal = add(std::make_unique<TBasicSignal>(u"/session"));
  FRosterSignal = add(std::make_unique<TRosterSignal>(u"/roster"));
  FPresenceSignal = add(std::make_unique<TPresenceSignal>(u"/presence"));
  FDataSignal = add(std::make_unique<TStringSignal>(u"/data"));
  FWindowsSignal = add(std::make_unique<TPacketSignal>(u"/windows", u""));
  FFTDB = std::make_unique<TJabberFTDB>(this);
  AllowPlainWithoutTLS = AppConfig.ReadBoolIn(u"Chat", u"AllowPlainWithoutTLS", false);
}

TCustomSession::~TCustomSession() {
  // The socket goes first because its callbacks capture this session and use the dispatcher. The
  // dispatcher goes last; once it is gone, UnregisterListener returns at once.
  FSocket.reset();
  FFTDB.reset();
  FDispatcher.reset();
}

bool TCustomSession::IsConnected() const { return FSocket && FSocket->IsConnected(); }

void TCustomSession::SetServer(const AnsiString& Name) { FServer = Name; }

// Gives FT1, FT2 and so on. Connect does not restart the counter, so a late reply from an earlier
// stream cannot match a newer request.
WideString TCustomSession::NewPacketID() { return u"FT" + IntToStr(FNextID++); }

// Without a connection the tag is dropped silently. With FreeAfterwards it is deleted even then,
// so the caller must not touch it again.
void TCustomSession::SendTag(TXMLTag* Tag, bool FreeAfterwards) {
  if (Tag && IsConnected()) FSocket->SendTag(Tag);
  if (FreeAfterwards) delete Tag;
}

void TCustomSession::SendRaw(const WideString& Text) {
  if (FSocket) FSocket->SendText(Text);
}

void TCustomSession::SendStreamHeader(bool WithLanguage) {
  // The element is left open because it encloses the whole conversation; that is why it is sent as
  // text and not built as a TXMLTag.
  WideString s = u"<stream:stream to=\"" + Utf8ToWide(Trim(FServer)) +
                 u"\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\" ";
  if (WithLanguage && !Language.empty()) s += u" xml:lang=\"" + Language + u"\" ";
  s += u"version=\"1.0\">";
  SendRaw(s);
}

void TCustomSession::SendStartTLS() {
  TXMLTag t(u"starttls");
  t.SetNamespace(u"urn:ietf:params:xml:ns:xmpp-tls");
  SendTag(&t, false);
}

void TCustomSession::Connect() {
  if (IsConnected() || FConnecting) return;
  FVersion10 = false;
  FTLS = false;
  // Clears away a socket that has lost its connection. It also resets FConnecting, so the flag can
  // only be set after this call.
  Disconnect();
  try {
    FSocket = std::make_unique<TJabberSocket>();
    FSocket->Host = FServer;
    FSocket->Port = Port;
    FSocket->ProxyKind = ProxyKind;
    FSocket->ProxyHost = ProxyHost;
    FSocket->ProxyPort = ProxyPort;
    FSocket->ProxyUser = ProxyUser;
    FSocket->ProxyPassword = ProxyPassword;
    FSocket->MaxStanzaSize = MaxStanzaSize;
    FSocket->SetKeepAliveInterval(KeepAliveInterval);
    // The handlers are in place before the socket connects, so an event raised during the call is
    // not lost.
    FSocket->OnStanza = [this](TXMLTag* T) { HandleStanza(T); };
    FSocket->OnConnected = [this] { SocketConnected(); };
    FSocket->OnDisconnected = [this] { SocketDisconnected(); };
    FSocket->OnError = [this](int Code) { ReportError(Code); };
    FSocket->OnStreamEnd = [this] {
      // Calling through a local copy lets the handler replace OnStreamEnd without destroying the
      // function it is running in.
      auto h = OnStreamEnd;
      if (h) h();
    };
    FSocket->OnKeepAlive = [this](TJabberSocket* S) {
      auto h = OnKeepAlive;
      if (h) h(S);
    };
    // Set before the call: SocketConnected clears it and may run inside Connect, and setting it
    // afterwards would leave it on.
    FConnecting = true;
    FSocket->Connect();
  } catch (const std::exception&) {
    FSocket.reset();
    ReportError(3);
  }
}

void TCustomSession::ReportError(int Code) {
  auto h = OnError;
  if (h) h(Code);
}

void TCustomSession::SocketConnected() {
  FConnecting = false;
  auto h = OnConnected;
  if (h) h();
  // The handler may have disconnected, so the state is asked again before the header is sent.
  if (IsConnected()) SendStreamHeader();
}

void TCustomSession::SocketDisconnected() {
  FConnecting = false;
  // Pending requests end now, not at their next tick.
  FireSignal(u"/session/disconnected", nullptr);
  auto h = OnDisconnected;
  if (h) h();
}

void TCustomSession::Disconnect() {
  FConnecting = false;
  // Remembered before the reset, so that a call without a socket, such as the one in a first
  // Connect, announces no disconnection.
  bool had = FSocket != nullptr;
  if (FSocket && FSocket->IsConnected()) FSocket->Close();
  FSocket.reset();
  if (had) FireSignal(u"/session/disconnected", nullptr);
}

void TCustomSession::HandleStanza(TXMLTag* Tag) {
  const WideString& name = Tag->Name();
  if (JabberSameText(name, u"stream:stream")) {
    FVersion10 = Tag->GetAttribute(u"version") == u"1.0";
    WideString from = Tag->GetAttribute(u"from");
    // The server's own name replaces the configured one and is used in the next stream header and
    // as the next Connect's host.
    if (!from.empty()) SetServer(WideToUtf8(from));
    return;
  }
  if (JabberSameText(name, u"stream:error")) {
    int code = 5;
    if (Tag->GetFirstTag(u"conflict")) code = 6;
    else if (Tag->GetFirstTag(u"service-unavailable")) code = 7;
    ReportError(code);
    return;
  }
  // On a 1.0 stream the features end here whether or not TLS is started; on an older stream they
  // go on to the bus like other elements.
  if (FVersion10 && JabberSameText(name, u"stream:features")) {
    if (Tag->GetFirstTag(u"starttls") && StartTLSWhenOffered) SendStartTLS();
    return;
  }
  if (JabberSameText(name, u"proceed")) {
    FTLS = true;
    FSocket->SetUseTLS(true);
    // TLS begins a new stream, so the header must be sent again, this time without the language.
    if (FSocket->UseTLS() && IsConnected()) SendStreamHeader(false);
    return;
  }
  assert(FDispatcher && "JabberCore\\JabberCustomSession");
  // The log branch comes first and sees the element before a filter listener can change it.
  FDispatcher->DispatchEvent(u"/log", Tag);
  FDispatcher->DispatchEvent(u"/filter", Tag);
}

namespace {
WideString BranchKey(const WideString& Path) {
  // The search starts at 1 to pass the leading slash: "/session/logger" gives "/session", while
  // "/packet" has no second slash and is returned whole.
  size_t second = Path.find(u'/', 1);
  return second == WideString::npos ? Path : Path.substr(0, second);
}
}  // namespace

int32_t TCustomSession::RegisterListener(const AnsiString& Path, TPacketHandler Handler) {
  WideString path = Utf8ToWide(Path);
  WideString key = BranchKey(path);
  TSignal* s = FDispatcher->FindSignal(key);
  if (!s) return -1;
  TExtraHandler h = [Handler](const WideString& Ev, TXMLTag* Node, TObject*) { Handler(Ev, Node); };
  TSignalListener* l;
  if (key == u"/log" || key == u"/filter" || key == u"/packet" || key == u"/post") {
    // The static cast holds because the constructor creates these four branches as TPacketSignal.
    l = static_cast<TPacketSignal*>(s)->AddCallback(path, std::move(h));
    if (path == u"/log/logger") {
      // The state is set before the event fires, so a listener that asks LoggerActive gets the new
      // answer. A later logger replaces the remembered ID.
      FLoggerListener = l->ListenerID;
      FLoggerActive = true;
      FireSignal(u"/session/logger", nullptr);
    }
  } else {
    l = s->AddCallback(path, std::move(h));
  }
  return l->ListenerID;
}

int32_t TCustomSession::RegisterListener(const AnsiString& Path, TSignalHandler Handler) {
  WideString path = Utf8ToWide(Path);
  WideString key = BranchKey(path);
  TSignal* s = FDispatcher->FindSignal(key);
  if (!s) return -1;
  TExtraHandler h = [Handler](const WideString& Ev, TXMLTag*, TObject* Data) { Handler(Ev, Data); };
  if (dynamic_cast<TPacketSignal*>(s)) return static_cast<TPacketSignal*>(s)->AddCallback(path, std::move(h))->ListenerID;
  return s->AddCallback(path, std::move(h))->ListenerID;
}

int32_t TCustomSession::RegisterPresenceListener(TPresenceHandler Handler) {
  TExtraHandler h = [Handler](const WideString& Ev, TXMLTag* Node, TObject* Extra) {
    // The cast gives null when the event carries no TJabberPres, so handlers must test the
    // pointer.
    Handler(Ev, Node, dynamic_cast<TJabberPres*>(Extra));
  };
  return FPresenceSignal->AddCallback(WideString(), std::move(h))->ListenerID;
}

int32_t TCustomSession::RegisterRosterListener(TRosterHandler Handler) {
  TExtraHandler h = [Handler](const WideString& Ev, TXMLTag* Node, TObject* Extra) {
    Handler(Ev, Node, dynamic_cast<TJabberItem*>(Extra));
  };
  return FRosterSignal->AddCallback(WideString(), std::move(h))->ListenerID;
}

void TCustomSession::UnregisterListener(int32_t Id) {
  // A negative ID is ignored, so the -1 of a failed registration can be passed back untested.
  if (Id < 0 || !FDispatcher) return;
  try {
    FDispatcher->RemoveListenerById(Id);
  } catch (...) {
  }
  if (FLoggerActive && Id == FLoggerListener) {
    FLoggerListener = 0;
    FLoggerActive = false;
    FireSignal(u"/session/logger", nullptr);
  }
}

void TCustomSession::FireSignal(const WideString& Event, TObject* Data) {
  if (FDispatcher) FDispatcher->DispatchEvent(Event, Data);
}

void TCustomSession::FirePresenceSignal(const WideString& Event, TXMLTag* Node, TJabberPres* Pres) {
  if (FPresenceSignal) FPresenceSignal->FirePresence(Event, Node, Pres);
}

void TCustomSession::FireRosterSignal(const WideString& Event, TXMLTag* Node, TJabberItem* Item) {
  if (FRosterSignal) FRosterSignal->FireRoster(Event, Node, Item);
}
