/*
 * Loads the TLS library's function table once per process and runs one client connection per
 * socket through it. A TSSLClient creates its context on construction and its connection handle in
 * Connect, and frees them in reverse order; a missing table or handle turns its calls into
 * failures. Sessions travel from a client to a TSSLSessionCache with TakeFrom and reach a later
 * connection in Connect through OfferTo.
 */
#include "Pub/SSLInterface.h"

#include "platform/win/Library.h"

#include <cstdlib>
#include <mutex>

namespace {

TSSLInterfaceTable GTable{};
bool GLoaded = false;
std::once_flag GOnce;
std::mutex GCAMutex;
AnsiString GCAFile;
// Tells an empty name that was set from no name set, so an empty one also overrides the
// environment variable.
bool GCAFileSet = false;

void Load() {
  // By file name from the program's folder, never through a search path.
  HMODULE lib = LoadLibrary(u"SSL.dll");
  if (!lib) return;
  auto create = GetProcAddressAs<TCreateSSLInterface>(lib, "CreateSSLInterface");
  if (!create) return;
  create(&GTable);
  // LoadCAFile and ErrorText are not demanded here, so their callers test them before use.
  if (!GTable.LibraryInit || !GTable.ClientMethod || !GTable.ContextNew || !GTable.ConnectionNew ||
      !GTable.Connect || !GTable.Read || !GTable.Write || !GTable.Peek || !GTable.Pending ||
      !GTable.SetHostName || !GTable.SetSocket || !GTable.Shutdown || !GTable.ConnectionFree ||
      !GTable.ContextFree || !GTable.TakeSession || !GTable.SetSession || !GTable.SessionFree ||
      !GTable.SessionReused || !GTable.VersionText)
    return;
  GLoaded = true;
}

}  // namespace

const TSSLInterfaceTable* SSLInterface() {
  // A failed load is not tried again; later calls return nullptr.
  std::call_once(GOnce, Load);
  return GLoaded ? &GTable : nullptr;
}

void SetSSLExtraCAFile(const AnsiString& FileName) {
  std::lock_guard<std::mutex> g(GCAMutex);
  GCAFile = FileName;
  GCAFileSet = true;
}

AnsiString SSLExtraCAFile() {
  std::lock_guard<std::mutex> g(GCAMutex);
  if (!GCAFileSet) {
    const char* e = std::getenv("FOTARIN_CA_FILE");
    return e ? AnsiString(e) : AnsiString();
  }
  return GCAFile;
}

TSSLClient::TSSLClient(int ASocket) : Socket(ASocket) {
  const TSSLInterfaceTable* t = SSLInterface();
  if (!t) {
    FError = "SSL.so is not loaded";
    return;
  }
  t->LibraryInit();
  Method = t->ClientMethod();
  Context = t->ContextNew(Method);
  // Read once per client: a later change of the file name affects new clients only.
  AnsiString ca = SSLExtraCAFile();
  if (Context && !ca.empty() && t->LoadCAFile) t->LoadCAFile(Context, ca.c_str());
}

TSSLClient::~TSSLClient() {
  // The connection goes before the context it was made from.
  Shutdown();
  const TSSLInterfaceTable* t = SSLInterface();
  if (t && Context) t->ContextFree(Context);
}

bool TSSLClient::Reused() const { return Handle && SSLInterface()->SessionReused(Handle) == 1; }

AnsiString TSSLClient::Version() const {
  if (!Handle) return AnsiString();
  char buf[32];
  int n = SSLInterface()->VersionText(Handle, buf, sizeof buf);
  return AnsiString(buf, static_cast<size_t>(n > 0 ? n : 0));
}

SSLHandle TSSLClient::TakeSession() { return Handle ? SSLInterface()->TakeSession(Handle) : 0; }

// Empties the client's sessions into the cache, then frees from the front until 8 remain: with 7
// kept and 3 received, the 2 oldest go.
void TSSLSessionCache::TakeFrom(TSSLClient& Client) {
  while (SSLHandle s = Client.TakeSession()) FSessions.push_back(s);
  // Enough for any run of connections; the oldest are the likeliest used up.
  while (FSessions.size() > 8) {
    SSLInterface()->SessionFree(FSessions.front());
    FSessions.erase(FSessions.begin());
  }
}

bool TSSLSessionCache::OfferTo(SSLHandle Connection) {
  const TSSLInterfaceTable* t = SSLInterface();
  if (FSessions.empty() || !t) return false;
  // The connection takes a reference of its own.
  if (t->SetSession(Connection, FSessions.back()) != 1) return false;
  // The newest is given up after one offer unless it is the last, which stays for the next
  // connection.
  if (FSessions.size() > 1) {
    t->SessionFree(FSessions.back());
    FSessions.pop_back();
  }
  return true;
}

void TSSLSessionCache::Clear() {
  const TSSLInterfaceTable* t = SSLInterface();
  for (SSLHandle s : FSessions)
    if (t) t->SessionFree(s);
  FSessions.clear();
}

bool TSSLClient::Connect(const AnsiString& HostName, TSSLSessionCache* ResumeFrom) {
  const TSSLInterfaceTable* t = SSLInterface();
  if (!t || !Context) return false;
  Handle = t->ConnectionNew(Context);
  if (!Handle) {
    FError = "no TLS connection object";
    return false;
  }
  // Host name, session and socket must be in place before the handshake starts.
  t->SetHostName(Handle, HostName.c_str());
  if (ResumeFrom) ResumeFrom->OfferTo(Handle);
  t->SetSocket(Handle, Socket);
  LastResult = t->Connect(Handle);
  // On failure the handle stays set until Shutdown frees it.
  if (LastResult > 0) return true;
  if (t->ErrorText) {
    char buf[512];
    int n = t->ErrorText(Handle, buf, sizeof buf);
    FError.assign(buf, static_cast<size_t>(n > 0 ? n : 0));
  }
  return false;
}

void TSSLClient::Shutdown() {
  const TSSLInterfaceTable* t = SSLInterface();
  if (t && Handle) {
    t->Shutdown(Handle);
    t->ConnectionFree(Handle);
  }
  // Zero makes a second call, such as the destructor's, do nothing.
  Handle = 0;
}

int32_t TSSLClient::Peek(void* Buffer, int32_t Size) {
  if (!Handle) return -1;
  int32_t r = SSLInterface()->Peek(Handle, Buffer, Size);
  // Only negative results are kept in LastResult; 0 is returned without being recorded.
  if (r < 0) LastResult = r;
  return r;
}

int32_t TSSLClient::Read(void* Buffer, int32_t Size) {
  if (!Handle) return -1;
  int32_t r = SSLInterface()->Read(Handle, Buffer, Size);
  if (r < 0) LastResult = r;
  return r;
}

int32_t TSSLClient::Write(const void* Buffer, int32_t Size) {
  if (!Handle) return -1;
  int32_t r = SSLInterface()->Write(Handle, Buffer, Size);
  if (r < 0) LastResult = r;
  return r;
}

int32_t TSSLClient::Pending() {
  if (!Handle) return -1;
  return SSLInterface()->Pending(Handle);
}

AnsiString TSSLClient::ErrorText() const { return FError; }
