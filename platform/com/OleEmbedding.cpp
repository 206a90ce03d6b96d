/*
 * Keeps an embedded object's links to its container and passes notices along them. A client site
 * has to be set before Activate has any effect. Activate and Deactivate record in two flags what
 * the in-place site has been told, so it hears each change once and in matching pairs.
 */
#include "platform/com/OleEmbedding.h"

HRESULT TOleEmbedding::SetClientSite(IOleClientSite* Site) {
  if (Site) {
    if (FClientSite) return E_FAIL;
    FClientSite = Site;
    // Asked for once here and kept beside the client site, so the two are always set and cleared
    // together.
    FControlSite = Supports<IOleControlSite>(Site);
  } else {
    FClientSite = nullptr;
    FControlSite = nullptr;
  }
  return S_OK;
}

HRESULT TOleEmbedding::GetClientSite(IOleClientSite** Site) {
  if (!Site) return E_POINTER;
  *Site = FClientSite.Get();
  if (*Site) (*Site)->AddRef();
  return S_OK;
}

HRESULT TOleEmbedding::Holder() { return FAdviseHolder ? S_OK : CreateOleAdviseHolder(FAdviseHolder.Put()); }

HRESULT TOleEmbedding::Advise(IAdviseSink* Sink, DWORD* Connection) {
  HRESULT hr = Holder();
  return FAILED(hr) ? hr : FAdviseHolder->Advise(Sink, Connection);
}

HRESULT TOleEmbedding::Unadvise(DWORD Connection) {
  HRESULT hr = Holder();
  return FAILED(hr) ? hr : FAdviseHolder->Unadvise(Connection);
}

HRESULT TOleEmbedding::EnumAdvise(IEnumSTATDATA** Enum) {
  HRESULT hr = Holder();
  return FAILED(hr) ? hr : FAdviseHolder->EnumAdvise(Enum);
}

HRESULT TOleEmbedding::SetViewAdvise(DWORD Aspects, DWORD Advf, IAdviseSink* Sink) {
  if (!(Aspects & DVASPECT_CONTENT)) return DV_E_DVASPECT;
  FViewAdviseFlags = Advf;
  FViewSink = Sink;
  if (Advf & ADVF_PRIMEFIRST) ViewChanged();
  return S_OK;
}

HRESULT TOleEmbedding::GetViewAdvise(DWORD* Aspects, DWORD* Advf, IAdviseSink** Sink) {
  if (Aspects) *Aspects = DVASPECT_CONTENT;
  if (Advf) *Advf = FViewAdviseFlags;
  if (Sink) {
    *Sink = FViewSink.Get();
    if (*Sink) (*Sink)->AddRef();
  }
  return S_OK;
}

void TOleEmbedding::ViewChanged() {
  if (!FViewSink) return;
  // The local reference keeps the sink alive through the call, since a one-time sink is dropped
  // before it is told and the sink may itself set another.
  ComPtr<IAdviseSink> sink = FViewSink;
  if (FViewAdviseFlags & ADVF_ONLYONCE) FViewSink = nullptr;
  sink->OnViewChange(DVASPECT_CONTENT, -1);
}

HRESULT TOleEmbedding::Activate(bool WithUI) {
  if (!FClientSite) return S_OK;
  if (!FInPlaceActive) {
    HRESULT hr = FClientSite->QueryInterface(IOleInPlaceSite::Iid, FInPlaceSite.PutVoid());
    if (SUCCEEDED(hr) && !FInPlaceSite) hr = E_NOINTERFACE;
    bool began = false;
    // A refusal may come as S_FALSE, which is a success code, so anything but S_OK is made a
    // failure.
    if (SUCCEEDED(hr)) hr = FInPlaceSite->CanInPlaceActivate() == S_OK ? S_OK : E_FAIL;
    if (SUCCEEDED(hr)) {
      hr = FInPlaceSite->OnInPlaceActivate();
      began = SUCCEEDED(hr);
    }
    HWND wnd = nullptr;
    if (SUCCEEDED(hr)) hr = FInPlaceSite->GetWindow(&wnd);
    if (SUCCEEDED(hr)) {
      FInPlaceActive = true;
      hr = FClientSite->ShowObject();
    }
    if (FAILED(hr)) {
      FInPlaceActive = false;
      // The site is owed this only if its OnInPlaceActivate succeeded.
      if (began && FInPlaceSite) FInPlaceSite->OnInPlaceDeactivate();
      FInPlaceSite = nullptr;
      return hr;
    }
  }
  if (WithUI && !FUIActive) {
    FUIActive = true;
    if (FInPlaceSite) FInPlaceSite->OnUIActivate();
  }
  return S_OK;
}

void TOleEmbedding::Deactivate() {
  if (!FInPlaceActive) return;
  // Cleared before the site is called, so a Deactivate from inside those calls returns at once.
  FInPlaceActive = false;
  if (FUIActive) {
    FUIActive = false;
    if (FInPlaceSite) FInPlaceSite->OnUIDeactivate(FALSE);
  }
  if (FInPlaceSite) FInPlaceSite->OnInPlaceDeactivate();
  FInPlaceSite = nullptr;
}
