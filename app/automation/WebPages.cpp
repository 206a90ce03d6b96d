/*
 * Puts the tabs of a tab control before automation clients as pages, and serves a factory for the
 * object a web form reports back through. A page and its tab are tied by the tab's object slot,
 * which holds one counted reference, and by FPages, which leads back; TabDeleted cuts both. A page
 * stores no position: Index searches the slots, and the methods that act on the tab start from it,
 * so a page whose tab is gone answers -1, empty or false rather than failing. CallMember maps
 * member ids onto these methods.
 */
#include "app/automation/WebPages.h"

#include "platform/com/Ole.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Neither the variant's type nor the count of arguments is tested here, so both must be settled
// before CallMember runs.
LONG ArgI4(const std::vector<VARIANT>& A, size_t I) { return A[I].lVal; }
WideString ArgStr(const std::vector<VARIANT>& A, size_t I) { return BStrToWide(A[I].bstrVal); }

[[noreturn]] void BadIndex(int Index) {
  throw EOleSysError(u"no web page at index " + IntToStr(Index), DISP_E_BADINDEX);
}

}  // namespace

// ---- TWebCmdStateQueue -----------------------------------------------------------

bool TWebCmdStateQueue::Pop(std::vector<uint8_t>& State) {
  if (FItems.empty()) return false;
  State = std::move(FItems.front());
  FItems.pop_front();
  return true;
}

// ---- TWebPage ----------------------------------------------------------------------

TWebPage::TWebPage(TWebPagesObject* Pages, TxWebPageType APageType, const WideString& AId, const WideString& AUserId,
                   const WideString& AUrl)
    : TFTAutoIntfObject(IID_IWebPage), PageType(APageType), Id(AId), UserId(AUserId), Url(AUrl), FPages(Pages) {}

TWebPage::~TWebPage() { States.Clear(); }

WideString TWebPage::GetText(int32_t Source) {
  return Source >= 0 && Source <= 2 ? Params[Source] : WideString();
}

WideString TWebPage::GetValue(int32_t Source, const WideString& Name) {
  // The text as a delimited list of name=value pairs, as links hand theirs.
  return DelimitedValue(SplitDelimited(GetText(Source)), Name);
}

int TWebPage::Index() const {
  if (!FPages) return -1;
  TWideStringList* tabs = FPages->TabControl()->Tabs();
  for (int i = 0; i < tabs->Count(); ++i)
    if (tabs->Objects(i) == static_cast<const TObject*>(this)) return i;
  return -1;
}

bool TWebPage::Active() const {
  int i = Index();
  return i >= 0 && FPages->TabControl()->ActiveTab() == i;
}

void TWebPage::SetActive(bool Value) {
  int i = Index();
  if (Value && i >= 0) FPages->TabControl()->SetActiveTab(i);
}

WideString TWebPage::Caption() const {
  int i = Index();
  return i >= 0 ? FPages->TabControl()->Tabs()->Strings(i) : WideString();
}

void TWebPage::SetCaption(const WideString& Value) {
  int i = Index();
  if (i >= 0) {
    FPages->TabControl()->Tabs()->Put(i, Value);
    FPages->TabControl()->Invalidate();
  }
}

void TWebPage::Close() {
  int i = Index();
  // This can drop the last reference to the page, so nothing of it may be touched after the call.
  if (i >= 0) FPages->Delete(i);
}

HRESULT TWebPage::CallMember(const TFuncData& F, std::vector<VARIANT>& A, VARIANT* R) {
  const bool get = F.InvKind == INVOKE_PROPERTYGET;
  switch (F.MemId) {
    case 0xC9: break;  // Hwnd: a page has no window of its own here
    case 0xCA:
      if (get) *R = MakeVariantI4(Index());
      break;
    case 0xCB:
      if (get)
        *R = MakeVariantBool(Active());
      else
        SetActive(A[0].boolVal != VARIANT_FALSE);
      break;
    case 0xCC: Close(); break;
    case 0xCD:
      if (get)
        *R = MakeVariantBStr(Url);
      else
        Url = ArgStr(A, 0);
      break;
    case 0xCE:
      if (get)
        *R = MakeVariantBStr(Caption());
      else
        SetCaption(ArgStr(A, 0));
      break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}

// ---- TWebPagesObject ---------------------------------------------------------------

TWebPagesObject::TWebPagesObject(TZNTabControl* Tabs) : TFTAutoIntfObject(IID_IWebPages), FTabs(Tabs) {
  // A tab that goes, whoever deletes it, lets go of its page.
  FChainedDelete = FTabs->OnTabDelete;
  // The earlier handler goes first and may refuse by clearing CanClose; the tab then keeps its
  // page. The lambda holds this, which is why the destructor puts the earlier handler back.
  FTabs->OnTabDelete = [this](TObject* Sender, int Index, bool& CanClose) {
    if (FChainedDelete) FChainedDelete(Sender, Index, CanClose);
    if (CanClose) TabDeleted(Index);
  };
}

TWebPagesObject::~TWebPagesObject() {
  // Clients may hold pages longer than this object lives; Clear nulls their FPages, so they do not
  // reach back into it.
  Clear();
  FTabs->OnTabDelete = FChainedDelete;
  TWebPages::ClearCommands();
}

int TWebPagesObject::Count() const { return FTabs->Tabs()->Count(); }

TWebPage* TWebPagesObject::Page(int Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  // The cast rests on every object in this tab list being a TWebPage, as Add puts them there; an
  // empty slot gives nullptr.
  return static_cast<TWebPage*>(FTabs->Tabs()->Objects(Index));
}

void TWebPagesObject::TabDeleted(int Index) {
  TWebPage* p = Page(Index);
  if (!p) return;
  // The slot is emptied first, so a second call for the same tab finds no page and cannot release
  // twice; Release comes last because it may destroy p.
  FTabs->Tabs()->PutObject(Index, nullptr);
  p->FPages = nullptr;
  p->Release();
}

int TWebPagesObject::Add(const WideString& Caption, const WideString& Url, const WideString& UserId,
                         const WideString& Id, TxWebPageType PageType, bool Thread) {
  WideString caption = Caption.empty() ? WideString(u"正在打开...") : Caption;
  auto* page = new TWebPage(this, PageType, Id, UserId, Url);
  page->AddRef();  // the tab list's reference
  int index = FTabs->Tabs()->AddObject(caption, page);
  FTabs->SetActiveTab(index);
  if (Thread) {
    auto* t = new TLoadWebPageThread(caption, Url, Id);
    // Set before Start, since the thread may end and delete itself at once; t is not used after
    // that. It has copies of the texts, not the page.
    t->SetFreeOnTerminate(true);
    t->Start();
    ++ThreadsStarted;
    return -1;
  }
  return page->Index();
}

void TWebPagesObject::Delete(int Index) {
  if (Index < 0 || Index >= Count()) BadIndex(Index);
  FTabs->DeleteTab(Index);
}

void TWebPagesObject::Clear() {
  // TabDeleted only empties slots, so Count stays the same and the loop meets each tab: after it,
  // two tabs still count 2, but Page(0) is nullptr.
  for (int i = 0; i < Count(); ++i) TabDeleted(i);
}

HRESULT TWebPagesObject::CallMember(const TFuncData& F, std::vector<VARIANT>& A, VARIANT* R) {
  switch (F.MemId) {
    case 0xB: *R = MakeVariantI4(Count()); break;
    case 0xC:
    case 0x130: {
      TWebPage* p = Page(ArgI4(A, 0));
      // A tab whose page was cleared ends here too, not just an index out of range.
      if (!p) BadIndex(ArgI4(A, 0));
      *R = MakeVariantDispatch(p->Dispatch());
      break;
    }
    case 0x12D: {
      int ret = Add(ArgStr(A, 0), ArgStr(A, 1), ArgStr(A, 2), ArgStr(A, 3), static_cast<TxWebPageType>(ArgI4(A, 4)),
                    A[5].boolVal != VARIANT_FALSE);
      // With a loader thread the answer is left unset.
      if (ret >= 0) *R = MakeVariantI4(ret);
      break;
    }
    case 0x12E: Delete(ArgI4(A, 0)); break;
    case 0x12F: Clear(); break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}

// ---- TLoadWebPageThread -------------------------------------------------------------

TLoadWebPageThread::TLoadWebPageThread(const WideString& ACaption, const WideString& AUrl, const WideString& AId)
    : Caption(ACaption), Url(AUrl), Id(AId) {
  SetPriority(tpLowest);
}

void TLoadWebPageThread::Execute() {
  CoInitialize(nullptr);
  CoUninitialize();
}

// ---- TWebFormExternal ---------------------------------------------------------------

HRESULT TWebFormExternal::CallMember(const TFuncData& F, std::vector<VARIANT>& A, VARIANT* R) {
  switch (F.MemId) {
    case 0xC9:
      *R = MakeVariantI4(OnModalResult ? OnModalResult(ArgStr(A, 0), ArgStr(A, 1), ArgStr(A, 2)) : 0);
      break;
    case 0xCA:
      if (OnLoading) OnLoading(ArgStr(A, 0));
      break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}

namespace {

class TWebFormExternalFactory : public TInterfacedImpl<IClassFactory> {
public:
  HRESULT CreateInstance(IUnknown* Outer, const IID& Riid, void** Object) override {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (Outer) return CLASS_E_NOAGGREGATION;
    try {
      ComPtr<TWebFormExternal> obj(new TWebFormExternal);
      // QueryInterface takes the caller's reference; when it fails, obj holds the last one and the
      // object goes with it.
      return obj->QueryInterface(Riid, Object);
    } catch (...) {
      return HandleSafeCallException(IClassFactory::Iid, u"WebFormExternal");
    }
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Zero means not registered; both functions below test it, so repeating either call does nothing
// more.
DWORD WebFormCookie = 0;

}  // namespace

bool RegisterWebFormExternalFactory() {
  if (WebFormCookie) return true;
  ComPtr<IClassFactory> f(new TWebFormExternalFactory);
  // COM keeps its own reference to the factory, so f may go at the end of this function.
  if (FAILED(CoRegisterClassObject(CLASS_WebFormExternal, f.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                   &WebFormCookie))) {
    WebFormCookie = 0;
    return false;
  }
  return true;
}

void RevokeWebFormExternalFactory() {
  if (WebFormCookie) CoRevokeClassObject(WebFormCookie);
  WebFormCookie = 0;
}
