// What every embeddable object keeps for its container: the client site
// (and its control site), the advise holder, the view sink with its advise
// flags, and in-place activation over the site's in-place site.  An object
// holds one and forwards its interface methods to it.
#pragma once

#include "platform/com/Ole.h"

class TOleEmbedding {
public:
  // A second site while one is set: E_FAIL; nil lets both go.
  HRESULT SetClientSite(IOleClientSite* Site);
  HRESULT GetClientSite(IOleClientSite** Site);
  IOleClientSite* ClientSite() const { return FClientSite.Get(); }
  IOleControlSite* ControlSite() const { return FControlSite.Get(); }

  // Through an advise holder made on first use.
  HRESULT Advise(IAdviseSink* Sink, DWORD* Connection);
  HRESULT Unadvise(DWORD Connection);
  HRESULT EnumAdvise(IEnumSTATDATA** Enum);

  // The view sink: the content aspect only (DV_E_DVASPECT otherwise); with
  // ADVF_PRIMEFIRST it is told at once.
  HRESULT SetViewAdvise(DWORD Aspects, DWORD Advf, IAdviseSink* Sink);
  HRESULT GetViewAdvise(DWORD* Aspects, DWORD* Advf, IAdviseSink** Sink);
  // Tells the view sink the content changed; a sink for one notice goes.
  void ViewChanged();

  // Without a site nothing happens.  Not yet in place: the site's in-place
  // site must allow it; it hears that activation starts, gives its window,
  // and the client site shows the object; any failure undoes that and is
  // answered.  With WithUI the in-place site also hears of UI activation.
  HRESULT Activate(bool WithUI);
  // UI activation ends (undo state kept), then in-place activation.
  void Deactivate();
  bool InPlaceActive() const { return FInPlaceActive; }
  bool UIActive() const { return FUIActive; }

private:
  HRESULT Holder();
  ComPtr<IOleAdviseHolder> FAdviseHolder;
  ComPtr<IOleClientSite> FClientSite;
  ComPtr<IOleControlSite> FControlSite;
  ComPtr<IOleInPlaceSite> FInPlaceSite;
  ComPtr<IAdviseSink> FViewSink;
  DWORD FViewAdviseFlags = 0;
  bool FInPlaceActive = false;
  bool FUIActive = false;
};
