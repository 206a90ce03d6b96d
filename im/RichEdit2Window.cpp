// The chat text control's 8-bit messages, verb menu and painting.
#include <cstring>

#include "FTControl/ZNCommon.h"
#include "FTControl/ZNWinSubClass.h"
#include "im/RichEdit2.h"
#include "platform/vcl/Menus.h"

// ---- 8-bit messages -----------------------------------------------------------------

LRESULT TCustomRichEdit2::AnsiMessage(UINT Msg, WPARAM WParam, LPARAM LParam) {
  // Messages that carry text are turned into their wide form with the control's code page, and
  // replies are turned back. The rest go on unchanged, so text behind their parameters isn't
  // converted.
  HandleNeeded();
  const UINT cp = FCodePage;
  switch (Msg) {
    case WM_SETTEXT: {
      WideString w = LParam ? AnsiToWideCP(reinterpret_cast<const char*>(LParam), cp) : WideString();
      return SendMessageW(FHandle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()));
    }
    case EM_REPLACESEL: {
      // Always undoable; no text goes as no pointer.
      WideString w = LParam ? AnsiToWideCP(reinterpret_cast<const char*>(LParam), cp) : WideString();
      return SendMessageW(FHandle, EM_REPLACESEL, TRUE, w.empty() ? 0 : reinterpret_cast<LPARAM>(w.c_str()));
    }
    case WM_GETTEXT:
      if (!LParam) return 0;
      return static_cast<LRESULT>(
          CopyAnsiOut(WideToAnsiCP(GetWideText(), cp), reinterpret_cast<char*>(LParam), WParam, cp));
    case EM_GETSELTEXT: {
      // The message has no buffer size: the caller must have made room for the converted
      // selection, and the capacity is worked out from its length.
      if (!LParam) return 0;
      CHARRANGE sel{0, 0};
      SendMessageW(FHandle, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
      WideString t = TextRange(sel.cpMin, sel.cpMax);
      return static_cast<LRESULT>(
          CopyAnsiOut(WideToAnsiCP(t, cp), reinterpret_cast<char*>(LParam), AnsiCapacityFor(t.size()), cp));
    }
    case EM_GETTEXTRANGE: {
      auto* tr = reinterpret_cast<TEXTRANGEA*>(LParam);
      if (!tr || !tr->lpstrText) return 0;
      LONG to = tr->chrg.cpMax;
      if (to < 0) to = static_cast<LONG>(GetWideText().size());
      WideString t = TextRange(std::max<LONG>(0, tr->chrg.cpMin), to);
      return static_cast<LRESULT>(CopyAnsiOut(WideToAnsiCP(t, cp), tr->lpstrText, AnsiCapacityFor(t.size()), cp));
    }
    case EM_GETLINE: {
      if (!LParam) return 0;
      WORD room = 0;
      // The first word of the caller's buffer gives its size; memcpy fetches it because a char
      // buffer need not be aligned. The wide call then gets as many units as there are bytes.
      std::memcpy(&room, reinterpret_cast<const void*>(LParam), sizeof room);
      if (room == 0) return 0;
      WideString w(room, u'\0');
      w[0] = static_cast<WideChar>(room);
      LRESULT n = SendMessageW(FHandle, EM_GETLINE, WParam, reinterpret_cast<LPARAM>(w.data()));
      w.resize(static_cast<size_t>(std::clamp<LRESULT>(n, 0, room)));
      // The line fills the buffer without a terminator, as the wide form
      // does; one goes in only where there is room for it.
      std::string out(static_cast<size_t>(room) + 1, '\0');
      // A character can need two bytes, so the copy is bounded again in bytes. With room 4, "abcd"
      // fills the buffer (k = 4) and gets no terminator; "ab" gives k = 2 and buf[2] = 0.
      size_t k = CopyAnsiOut(WideToAnsiCP(w, cp), out.data(), out.size(), cp);
      char* buf = reinterpret_cast<char*>(LParam);
      std::memcpy(buf, out.data(), k);
      if (k < room) buf[k] = 0;
      return static_cast<LRESULT>(k);
    }
    default:
      return SendMessageW(FHandle, Msg, WParam, LParam);
  }
}

// ---- verb menu ----------------------------------------------------------------------

void TCustomRichEdit2::DropVerbMenu() {
  // The menu goes first because its items refer to FVerbs by index. The Release answers the AddRef
  // in GetPopupMenu.
  delete FVerbMenu;
  FVerbMenu = nullptr;
  FVerbs.clear();
  if (FSelectedObject) {
    FSelectedObject->Release();
    FSelectedObject = nullptr;
  }
}

TPopupMenu* TCustomRichEdit2::GetPopupMenu() {
  ComPtr<IOleObject> obj;
  if (FAutoVerbMenu && FRichEditOle) obj = GetSelectedOleObject(this);
  if (!obj) {
    DropVerbMenu();
    return PopupMenu();
  }
  // The held reference keeps the object's address from being reused, so comparing pointers is
  // enough to know the menu still fits. The cached result may be null, for an object without menu
  // verbs.
  if (obj.Get() == FSelectedObject) return FVerbMenu;
  DropVerbMenu();
  FSelectedObject = obj.Get();
  FSelectedObject->AddRef();
  ComPtr<IEnumOLEVERB> verbs;
  if (SUCCEEDED(obj->EnumVerbs(verbs.Put())) && verbs) {
    OLEVERB v;
    ULONG got = 0;
    while (verbs->Next(1, &v, &got) == S_OK && got == 1) {
      // Negative verbs are OLE's own predefined actions and aren't offered. The name has to be
      // freed for skipped verbs too, as the enumerator leaves that to its caller.
      if (v.lVerb >= 0 && (v.grfAttribs & OLEVERBATTRIB_ONCONTAINERMENU))
        FVerbs.push_back(TVerb{v.lVerb, v.lpszVerbName ? WideString(v.lpszVerbName) : WideString()});
      if (v.lpszVerbName) CoTaskMemFree(v.lpszVerbName);
    }
  }
  if (FVerbs.empty()) return nullptr;
  FVerbMenu = new TPopupMenu(this);
  for (size_t i = 0; i < FVerbs.size(); ++i) {
    auto* item = new TMenuItem(FVerbMenu);
    item->SetCaption(FVerbs[i].Name);
    item->SetTag(static_cast<intptr_t>(i));
    if (FVerbs[i].Verb == OLEIVERB_PRIMARY) item->SetDefault(true);
    item->OnClick = [this, i](TObject*) { DoVerb(static_cast<int>(i)); };
    FVerbMenu->Items()->Add(item);
  }
  return FVerbMenu;
}

void TCustomRichEdit2::DoVerb(int Index) {
  LONG verb = OLEIVERB_PRIMARY;
  // -65536 asks for the primary verb without consulting FVerbs, so it works with an empty list
  // too. A bad index throws even when no object is held, since this test comes first.
  if (Index != -65536) {
    if (Index < 0 || static_cast<size_t>(Index) >= FVerbs.size()) throw EOleError(u"Invalid Verb");
    verb = FVerbs[static_cast<size_t>(Index)].Verb;
  }
  if (!FSelectedObject || !FRichEditOle) return;
  ComPtr<IOleClientSite> site;
  FRichEditOle->GetClientSite(site.Put());
  TRect b = BoundsRect();
  RECT r{b.Left, b.Top, b.Right, b.Bottom};
  OleCheck(FSelectedObject->DoVerb(verb, nullptr, site.Get(), 0, FHandle, &r));
}

// ---- painting -----------------------------------------------------------------------

namespace {

// Where the client area starts inside the window.
POINT ClientOffset(HWND Wnd) {
  RECT w;
  GetWindowRect(Wnd, &w);
  POINT p{0, 0};
  ClientToScreen(Wnd, &p);
  return POINT{p.x - w.left, p.y - w.top};
}

}  // namespace

bool TCustomRichEdit2::PaintMessage(TMessage& Message) {
  const bool single = FBorderStyle == bsSingle;
  switch (Message.Msg) {
    case WM_NCPAINT:
      TCustomRichEdit::WndProc(Message);
      if (single && !HasState(csDesigning))
        DrawWindowBorder(FHandle, reinterpret_cast<HRGN>(Message.WParam), FTransparent ? clNone : Color(),
                         FBorderColor, false);
      return true;
    case WM_PRINT: {
      const bool buffered = DoubleBuffered();
      // Buffering is off just for the inherited printing; both ways out restore it, or an
      // exception would leave the control unbuffered.
      SetDoubleBuffered(false);
      try {
        TCustomRichEdit::WndProc(Message);
      } catch (...) {
        SetDoubleBuffered(buffered);
        throw;
      }
      SetDoubleBuffered(buffered);
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      const LPARAM f = Message.LParam;
      if (dc && single && (f & PRF_NONCLIENT) && (Visible() || !(f & PRF_CHECKVISIBLE)))
        DrawBorder(dc, RECT{0, 0, Width(), Height()}, FTransparent ? clNone : Color(), FBorderColor, false);
      return true;
    }
    case WM_ERASEBKGND:
      if (!FTransparent) break;
      // A double-buffered paint erases its buffer (passed twice); other
      // erases of a buffered control are not ours to fill.
      if (!DoubleBuffered() || Message.WParam == static_cast<WPARAM>(Message.LParam)) {
        HDC dc = reinterpret_cast<HDC>(Message.WParam);
        POINT o = ClientOffset(FHandle), org;
        GetWindowOrgEx(dc, &org);
        // Moving the origin by the border makes logical (0, 0) the window's corner: with a 2-pixel
        // border, logical (2, 2) falls on the client's first pixel. The old origin is put back
        // because the dc belongs to the caller.
        SetWindowOrgEx(dc, org.x + o.x, org.y + o.y, nullptr);
        DrawParentBackground(static_cast<TControl*>(this), dc);
        SetWindowOrgEx(dc, org.x, org.y, nullptr);
      }
      // Set even when nothing was filled, so that Windows treats the background as erased.
      Message.Result = 1;
      return true;
    case WM_PRINTCLIENT: {
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      if (!dc) return true;
      RECT r;
      GetClientRect(FHandle, &r);
      if (!FTransparent) {
        HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(ColorToRGB(Color())));
        FillRect(dc, &r, b);
        DeleteObject(b);
      }
      InflateRect(&r, -1, single ? -1 : 0);
      // EM_FORMATRANGE measures in twips, 1440 to the inch: at 96 dpi a pixel is 15, so an edge at
      // 200 becomes 3000. A dc that reports no resolution counts as 96.
      int px = GetDeviceCaps(dc, LOGPIXELSX), py = GetDeviceCaps(dc, LOGPIXELSY);
      if (px <= 0) px = 96;
      if (py <= 0) py = 96;
      RECT tw{MulDiv(r.left, 1440, px), MulDiv(r.top, 1440, py), MulDiv(r.right, 1440, px),
              MulDiv(r.bottom, 1440, py)};
      FORMATRANGE fr{};
      fr.hdc = dc;
      fr.hdcTarget = dc;
      fr.rc = tw;
      fr.rcPage = tw;
      fr.chrg = CHARRANGE{0, -1};
      SendMessageW(FHandle, EM_FORMATRANGE, TRUE, reinterpret_cast<LPARAM>(&fr));
      // The control caches layout data for the dc; this call with no range frees it.
      SendMessageW(FHandle, EM_FORMATRANGE, FALSE, 0);
      Message.Result = 0;
      return true;
    }
    case WM_CONTEXTMENU:
      // A selected object makes the message handled even when GetPopupMenu returns null, so an
      // object without verbs shows no menu.
      if (FAutoVerbMenu && FRichEditOle && GetSelectedOleObject(this)) {
        if (TPopupMenu* m = GetPopupMenu()) {
          POINT p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
          // -1 comes from the keyboard and holds no position, so the menu opens at the client's
          // corner.
          if (Message.LParam == -1) {
            p = POINT{0, 0};
            ::ClientToScreen(FHandle, &p);
          }
          m->SetPopupComponent(this);
          m->Popup(p.x, p.y);
        }
        Message.Result = 1;
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}
