// A test object for rich-edit containers: it draws a blue block at its
// bounds, offers the verbs it is given and counts what is asked of it.
#pragma once

#include <cstring>
#include <vector>

#include "platform/com/Ole.h"
#include "platform/com/OleData.h"
#include "platform/com/RichOle.h"

namespace retest {

// Plays the object's side of the OLE contract, keeping what the container passes in public fields
// that a test reads afterwards. Verbs flow from Offered through EnumVerbs and Convert into
// TVerbEnum, which uses GiveVerb to hand each one out. GiveVerb copies the struct and then gives
// the copy its own name, terminator included, from CoTaskMemAlloc, so the receiver must free it
// with CoTaskMemFree. InsertObject starts the exchange by placing the object in a container.
inline void GiveVerb(const OLEVERB& From, OLEVERB& To) {
  To = From;
  size_t n = std::char_traits<char16_t>::length(From.lpszVerbName);
  To.lpszVerbName = static_cast<WideChar*>(CoTaskMemAlloc((n + 1) * sizeof(WideChar)));
  std::memcpy(To.lpszVerbName, From.lpszVerbName, (n + 1) * sizeof(WideChar));
}

// An object that draws a block of one colour and counts what is asked of it.
class TTestObject : public TInterfacedImpl<IOleObject, IViewObject2> {
public:
  // Hands out copies of the offered verbs, names in task memory.
  class TVerbEnum : public fotole::TListEnumerator<IEnumOLEVERB, OLEVERB, OLEVERB, &GiveVerb> {
  public:
    template <class Offers>
    explicit TVerbEnum(const Offers& O) : TListEnumerator(Convert(O)) {}
    template <class Offers>
    static std::vector<OLEVERB> Convert(const Offers& O) {
      std::vector<OLEVERB> v;
      // The name pointer is only borrowed here; GiveVerb makes the copy that a caller may free.
      for (const auto& o : O) v.push_back(OLEVERB{o.Verb, const_cast<WideChar*>(o.Name), 0, o.Attribs});
      return v;
    }
  };
  // IOleObject
  HRESULT SetClientSite(IOleClientSite* S) override {
    Site = S;
    ++SiteCalls;
    return S_OK;
  }
  HRESULT GetClientSite(IOleClientSite** S) override {
    *S = Site.Get();
    // The caller releases what it gets, so a reference is added; without a site it gets null and
    // S_OK.
    if (*S) (*S)->AddRef();
    return S_OK;
  }
  HRESULT SetHostNames(const WideChar*, const WideChar*) override { return S_OK; }
  HRESULT Close(DWORD Save) override {
    ++Closes;
    LastSave = Save;
    return S_OK;
  }
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT DoVerb(LONG Verb, MSG*, IOleClientSite* S, LONG, HWND Parent, const RECT* R) override {
    Verbs.push_back(Verb);
    // Kept as a bare pointer without a reference: compare it, but do not call through it once the
    // site may be gone.
    VerbSite = S;
    VerbParent = Parent;
    if (R) VerbRect = *R;
    return S_OK;
  }
  HRESULT EnumVerbs(IEnumOLEVERB** E) override {
    if (!E) return E_POINTER;
    if (Offered.empty()) return E_NOTIMPL;
    *E = new TVerbEnum(Offered);
    (*E)->AddRef();
    return S_OK;
  }
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID* C) override {
    *C = GUID_NULL;
    return S_OK;
  }
  HRESULT GetUserType(DWORD, WideChar**) override { return E_NOTIMPL; }
  HRESULT SetExtent(DWORD, SIZEL* S) override {
    // Both GetExtent methods report this value from now on, whatever the aspect.
    Extent = *S;
    return S_OK;
  }
  HRESULT GetExtent(DWORD, SIZEL* S) override {
    *S = Extent;
    return S_OK;
  }
  HRESULT Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT GetMiscStatus(DWORD, DWORD*) override { return S_OK; }
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
  // IViewObject2
  HRESULT Draw(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC DC, const RECTL* B, const RECTL*, TViewContinue,
               ULONG_PTR) override {
    ++Draws;
    Bounds = *B;
    RECT r{B->left, B->top, B->right, B->bottom};
    // In a COLORREF blue is the highest of the three colour bytes, 0xFF0000, while a 32-bit DIB
    // pixel shows it as 0x0000FF.
    HBRUSH br = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(DC, &r, br);
    DeleteObject(br);
    return S_OK;
  }
  HRESULT GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE**) override { return E_NOTIMPL; }
  HRESULT Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT SetAdvise(DWORD, DWORD, IAdviseSink* S) override {
    Sink = S;
    return S_OK;
  }
  HRESULT GetAdvise(DWORD*, DWORD*, IAdviseSink**) override { return E_NOTIMPL; }
  HRESULT GetExtent(DWORD, LONG, DVTARGETDEVICE*, SIZEL* S) override {
    *S = Extent;
    return S_OK;
  }

  // The verbs EnumVerbs offers (none: E_NOTIMPL) and the verbs run.
  struct TOffer {
    LONG Verb;
    // Not copied on the way in, so it must outlive the enumerators made from it; a literal does.
    const char16_t* Name;
    DWORD Attribs;
  };
  std::vector<TOffer> Offered;
  std::vector<LONG> Verbs;
  IOleClientSite* VerbSite = nullptr;
  HWND VerbParent = nullptr;
  RECT VerbRect{0, 0, 0, 0};
  ComPtr<IOleClientSite> Site;
  ComPtr<IAdviseSink> Sink;
  SIZEL Extent{2540, 1270};  // one inch by half an inch
  RECTL Bounds{0, 0, 0, 0};
  int SiteCalls = 0, Closes = 0, Draws = 0;
  // The OLECLOSE values are 0 to 2, so 99 means that Close has not been called.
  DWORD LastSave = 99;
};

// Inserts Obj at Cp with the container's own client site.
inline HRESULT InsertObject(IRichEditOle* Ole, IOleObject* Obj, LONG Cp, DWORD Flags = 0, DWORD User = 0,
                            SIZEL Size = {0, 0}) {
  ComPtr<IOleClientSite> site;
  Ole->GetClientSite(site.Put());
  REOBJECT ro;
  ro.cp = Cp;
  ro.poleobj = Obj;
  // Both pointers are borrowed for the call: site drops its own reference on return, so a
  // container that keeps them must add its own.
  ro.polesite = site.Get();
  ro.dwFlags = Flags;
  ro.dwUser = User;
  ro.sizel = Size;
  return Ole->InsertObject(&ro);
}

}  // namespace retest
