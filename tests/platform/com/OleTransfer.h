// Pieces of the OLE transfer tests: a data object of fixed formats, a drop
// target that logs what reaches it, a drop source that plays input steps,
// and visible windows at fixed places on the headless screen.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/Ole.h"
#include "platform/win/DataExchange.h"
#include "platform/win/drivers/headless/Headless.h"

// Formats with fixed bytes in global memory; GetData calls are counted.
class TFixedData : public TInterfacedImpl<IDataObject> {
public:
  std::vector<std::pair<UINT, std::string>> Formats;
  int GetDataCalls = 0;

  explicit TFixedData(std::vector<std::pair<UINT, std::string>> F) : Formats(std::move(F)) {}
  const std::string* Find(UINT F) const {
    for (auto& [f, b] : Formats)
      if (f == F) return &b;
    return nullptr;
  }
  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override {
    ++GetDataCalls;
    *Medium = STGMEDIUM();
    if (QueryGetData(Format) != S_OK) return DV_E_FORMATETC;
    const std::string* b = Find(Format->cfFormat);
    Medium->tymed = TYMED_HGLOBAL;
    Medium->hGlobal = fotwin::GlobalOfBytes(b->data(), b->size());
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* Format) override {
    return Format && (Format->tymed & TYMED_HGLOBAL) && Find(Format->cfFormat) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return DATA_S_SAMEFORMATETC; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) override {
    if (Direction != DATADIR_GET) return E_NOTIMPL;
    std::vector<FORMATETC> l;
    for (auto& [f, b] : Formats) l.push_back({static_cast<CLIPFORMAT>(f), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
    return CreateFormatEnumerator(static_cast<UINT>(l.size()), l.data(), Enum);
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

// Logs "enter x,y", "over x,y", "leave", "drop x,y"; takes Answer of what
// is offered.  Dropped holds the bytes of Want read at the drop.
class TLogTarget : public TInterfacedImpl<IDropTarget> {
public:
  std::vector<std::string> Log;
  DWORD Answer = DROPEFFECT_COPY;
  UINT Want = 0;
  std::string Dropped;
  std::vector<DWORD> Keys;

  HRESULT DragEnter(IDataObject* Data, DWORD KeyState, POINTL Pt, DWORD* Effect) override {
    Note("enter", Pt, KeyState);
    *Effect &= Answer;
    return S_OK;
  }
  HRESULT DragOver(DWORD KeyState, POINTL Pt, DWORD* Effect) override {
    Note("over", Pt, KeyState);
    *Effect &= Answer;
    return S_OK;
  }
  HRESULT DragLeave() override {
    Log.push_back("leave");
    return S_OK;
  }
  HRESULT Drop(IDataObject* Data, DWORD KeyState, POINTL Pt, DWORD* Effect) override {
    Note("drop", Pt, KeyState);
    *Effect &= Answer;
    if (Want) {
      FORMATETC fe{static_cast<CLIPFORMAT>(Want), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      STGMEDIUM m;
      if (Data->GetData(&fe, &m) == S_OK) {
        auto b = fotwin::GlobalBytes(m.hGlobal);
        Dropped.assign(b.begin(), b.end());
        ReleaseStgMedium(&m);
      }
    }
    return S_OK;
  }

private:
  void Note(const char* What, POINTL Pt, DWORD KeyState) {
    Log.push_back(std::string(What) + " " + std::to_string(Pt.x) + "," + std::to_string(Pt.y));
    Keys.push_back(KeyState);
  }
};

// Each QueryContinueDrag plays the next step (moves, releases, keys);
// Escape cancels and a released left button drops, as a plain source does.
class TScriptSource : public TInterfacedImpl<IDropSource> {
public:
  std::vector<std::function<void()>> Steps;
  std::vector<DWORD> Feedback;
  size_t At = 0;

  HRESULT QueryContinueDrag(BOOL EscapePressed, DWORD KeyState) override {
    if (EscapePressed) return DRAGDROP_S_CANCEL;
    if (!(KeyState & MK_LBUTTON)) return DRAGDROP_S_DROP;
    if (At < Steps.size()) Steps[At++]();
    return S_OK;
  }
  HRESULT GiveFeedback(DWORD Effect) override {
    Feedback.push_back(Effect);
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
};

// Steps of a drag: move to a point, let go of the left button, press Escape.
inline std::function<void()> MoveTo(int X, int Y) {
  return [=] { fotwin::InputMouseMove(X, Y); };
}
inline std::function<void()> Release() {
  return [] { fotwin::InputMouseButton(0, false); };
}
inline std::function<void()> Escape() {
  return [] {
    fotwin::InputKey(VK_ESCAPE, true);
    fotwin::InputKey(VK_ESCAPE, false);
  };
}

// WM_DROPFILES that reached windows made by PlacedWindow: the names.
inline std::map<HWND, std::vector<WideString>>& DroppedFiles() {
  static std::map<HWND, std::vector<WideString>> d;
  return d;
}

// A visible top-level window at R on the headless screen.
inline HWND PlacedWindow(RECT R, DWORD ExStyle = 0) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW c{};
    c.lpfnWndProc = [](HWND W, UINT M, WPARAM Wp, LPARAM Lp) -> LRESULT {
      if (M == WM_DROPFILES) {
        auto d = reinterpret_cast<HDROP>(Wp);
        UINT n = DragQueryFileW(d, 0xFFFFFFFFu, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
          WideString f(DragQueryFileW(d, i, nullptr, 0), u'\0');
          DragQueryFileW(d, i, f.data(), static_cast<UINT>(f.size() + 1));
          DroppedFiles()[W].push_back(f);
        }
        DragFinish(d);
        return 0;
      }
      return DefWindowProcW(W, M, Wp, Lp);
    };
    c.lpszClassName = u"OleTransferWindow";
    RegisterClassW(&c);
    registered = true;
  }
  return CreateWindowExW(ExStyle, u"OleTransferWindow", u"", WS_POPUP | WS_VISIBLE, R.left, R.top, R.right - R.left,
                         R.bottom - R.top, nullptr, nullptr, nullptr, nullptr);
}

inline void PumpAll() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// OLE up on the test's thread, the pointer pressed at a start point.
class OleTransfer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    fotwin::Headless();
  }
  void TearDown() override {
    for (HWND w : FWindows)
      if (IsWindow(w)) {
        RevokeDragDrop(w);
        DestroyWindow(w);
      }
    if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) fotwin::InputMouseButton(0, false);
    PumpAll();
    OleUninitialize();
  }
  HWND Window(RECT R, DWORD ExStyle = 0) {
    HWND w = PlacedWindow(R, ExStyle);
    FWindows.push_back(w);
    return w;
  }
  static void PressAt(int X, int Y) {
    fotwin::InputMouseMove(X, Y);
    fotwin::InputMouseButton(0, true);
    PumpAll();
  }
  std::vector<HWND> FWindows;
};
