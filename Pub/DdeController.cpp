/*
 * Links named text items to the DDE management library, as partner in a conversation and as
 * server. Names and items are set up first; Initialize then opens the instance, registers the
 * service and gives the items their string handles, by which DdeCallback finds them. The callback
 * serves the controller in DdeServer: requests read an item's value, and pokes go to Poked, which
 * tells the advise loops. Changes made by the program go out through SetValue.
 */
#include "Pub/DdeController.h"

#include "platform/win/Clipboard.h"

TDdeSvrCtrlr* DdeServer = nullptr;

// ---- TDdeItem ------------------------------------------------------------------------

TDdeItem::TDdeItem(TDdeCtrlr* AController, const AnsiString& AName) : FController(AController), FName(AName) {}

void TDdeItem::SetValue(const AnsiString& Text) {
  // Also stops the recursion when an OnChange handler sets the same text again.
  if (Text == FValue) return;
  FValue = Text;
  if (FController && FController->Conversation()) {
    DWORD result = 0;
    // The size counts the terminating zero. The call waits up to 1000 milliseconds for the
    // partner, and the new value stays whatever the result.
    DdeClientTransaction(FValue.c_str(), static_cast<DWORD>(FValue.size() + 1), FController->Conversation(), FHandle,
                         CF_TEXT, XTYP_POKE, 1000, &result);
  }
  if (OnChange) OnChange(this);
}

void TDdeItem::Poked(const AnsiString& Text) {
  FValue = Text;
  // The value is set before this, since the library serves the advise loops by asking the callback
  // for it with XTYP_ADVREQ. A null topic stands for all topics.
  if (FController && FController->Instance()) DdePostAdvise(FController->Instance(), nullptr, FHandle);
  if (OnChange) OnChange(this);
  if (OnPoke) OnPoke(this);
}

// ---- TDdeItemList --------------------------------------------------------------------

TDdeItemList::~TDdeItemList() {
  for (TDdeItem* i : FItems) {
    if (i->Handle() && FController && FController->Instance()) DdeFreeStringHandle(FController->Instance(), i->Handle());
    delete i;
  }
}

TDdeItem* TDdeItemList::AddItem(const AnsiString& Name) {
  auto* i = new TDdeItem(FController, Name);
  FItems.push_back(i);
  return i;
}

TDdeItem* TDdeItemList::FindByHandle(HSZ Handle) const {
  for (TDdeItem* i : FItems)
    if (i->Handle() && DdeCmpStringHandles(i->Handle(), Handle) == 0) return i;
  return nullptr;
}

// ---- TDdeCtrlr -------------------------------------------------------------------------

TDdeCtrlr::TDdeCtrlr() : FItems(std::make_unique<TDdeItemList>(this)) {}

TDdeCtrlr::~TDdeCtrlr() {
  // The items free their handles through the instance, so they go before DdeUninitialize.
  FItems.reset();
  if (FInstance) {
    if (FServiceHandle) DdeFreeStringHandle(FInstance, FServiceHandle);
    if (FTopicHandle) DdeFreeStringHandle(FInstance, FTopicHandle);
    DdeUninitialize(FInstance);
  }
}

void TDdeCtrlr::SetServiceName(const AnsiString& FileName) {
  if (FInstance && FServiceHandle) {
    // Unregistering needs the old handle, so it comes before the handle is freed.
    if (FRegistered) DdeNameService(FInstance, FServiceHandle, nullptr, DNS_UNREGISTER);
    DdeFreeStringHandle(FInstance, FServiceHandle);
    FServiceHandle = nullptr;
    FRegistered = false;
  }
  size_t slash = FileName.find_last_of("\\/");
  AnsiString name = slash == AnsiString::npos ? FileName : FileName.substr(slash + 1);
  // "C:\Apps\Tool.v2.exe" gives "Tool"; a name without a dot is kept whole.
  FServiceName = name.substr(0, name.find('.'));
  if (FInstance) {
    FServiceHandle = DdeCreateStringHandleA(FInstance, FServiceName.c_str(), CP_WINANSI);
    FRegistered = FServiceHandle && DdeNameService(FInstance, FServiceHandle, nullptr, DNS_REGISTER);
  }
}

bool TDdeCtrlr::Initialize() {
  DWORD inst = 0;
  if (DdeInitializeA(&inst, &DdeCallback, APPCLASS_STANDARD, 0) != DMLERR_NO_ERROR) return false;
  // Stored before the steps that can fail, so that the destructor releases the instance after a
  // false result too.
  FInstance = inst;
  FServiceHandle = DdeCreateStringHandleA(FInstance, FServiceName.c_str(), CP_WINANSI);
  FTopicHandle = DdeCreateStringHandleA(FInstance, FTopicName.c_str(), CP_WINANSI);
  FRegistered = FServiceHandle && DdeNameService(FInstance, FServiceHandle, nullptr, DNS_REGISTER);
  if (!FRegistered) return false;
  for (int i = 0; i < FItems->Count(); ++i) {
    TDdeItem* item = FItems->Items(i);
    item->SetHandle(DdeCreateStringHandleA(FInstance, item->Name().c_str(), CP_WINANSI));
  }
  return true;
}

// ---- the callback ------------------------------------------------------------------------

HDDEDATA DdeCallback(UINT Type, UINT Fmt, HCONV Conv, HSZ Hsz1, HSZ Hsz2, HDDEDATA Data, ULONG_PTR, ULONG_PTR) {
  // The library passes no object to the callback, so the server comes from the global.
  TDdeSvrCtrlr* s = DdeServer;
  if (!s) return nullptr;
  auto same = [](HSZ A, HSZ B) { return A && B && DdeCmpStringHandles(A, B) == 0; };
  // Clients may use the service name as the topic too.
  auto ourTopic = [&](HSZ Topic) { return same(Topic, s->TopicHandle()) || same(Topic, s->ServiceHandle()); };
  auto yes = reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(1));
  switch (Type) {
    // For a connect the first handle is the topic, the second the service.
    case XTYP_CONNECT: return same(Hsz2, s->ServiceHandle()) && ourTopic(Hsz1) ? yes : nullptr;
    case XTYP_WILDCONNECT: {
      bool answer = (!Hsz1 && !Hsz2) || (!Hsz1 && same(Hsz2, s->ServiceHandle())) || (!Hsz2 && ourTopic(Hsz1));
      if (!answer) return nullptr;
      HSZPAIR pairs[2];
      pairs[0].hszSvc = s->ServiceHandle();
      pairs[0].hszTopic = s->TopicHandle();
      return DdeCreateDataHandle(s->Instance(), pairs, sizeof pairs, 0, nullptr, Fmt, 0);
    }
    case XTYP_CONNECT_CONFIRM: s->SetConversation(Conv); return nullptr;
    case XTYP_REQUEST:
    case XTYP_ADVREQ: {
      TDdeItem* item = ourTopic(Hsz1) && Fmt == CF_TEXT ? s->Items()->FindByHandle(Hsz2) : nullptr;
      if (!item) return nullptr;
      const AnsiString& v = item->Value();
      return DdeCreateDataHandle(s->Instance(), v.c_str(), static_cast<DWORD>(v.size() + 1), 0, item->Handle(), CF_TEXT,
                                 0);
    }
    case XTYP_POKE: {
      TDdeItem* item = ourTopic(Hsz1) && Fmt == CF_TEXT && Data ? s->Items()->FindByHandle(Hsz2) : nullptr;
      if (!item) return nullptr;
      DWORD size = 0;
      const uint8_t* p = DdeAccessData(Data, &size);
      // Copied with its size, since the data need not end in a zero, and before DdeUnaccessData,
      // after which p is no longer valid.
      AnsiString text(reinterpret_cast<const char*>(p), size);
      DdeUnaccessData(Data);
      // The text up to its terminating zero; all of it when there is none.
      text = text.substr(0, text.find('\0'));
      item->Poked(text);
      return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
    }
    case XTYP_ADVSTART:
    case XTYP_ADVSTOP: return yes;
    default: return nullptr;
  }
}
