/*
 * Wraps the system hot-key control and translates between its packed key word and a TShortCut.
 * While a window exists the control holds the current value, and FHotKey is a copy refreshed on
 * reading, on a user change and before the window goes. CreateWnd pushes rules and value into a
 * new window, so both survive a recreation.
 */
#include "platform/vcl/HotKey.h"

#include "platform/win/controls/HotKey.h"

namespace {

WORD ToHotKey(TShortCut S) {
  BYTE mods = 0;
  if (S & scShift) mods |= HOTKEYF_SHIFT;
  if (S & scCtrl) mods |= HOTKEYF_CONTROL;
  if (S & scAlt) mods |= HOTKEYF_ALT;
  // The key code takes the low byte and the modifiers the high one: Ctrl+A becomes 0x0241.
  return static_cast<WORD>((S & 0xFF) | (mods << 8));
}

TShortCut ToShortCut(WORD H) {
  TShortCut s = H & 0xFF;
  BYTE mods = static_cast<BYTE>(H >> 8);
  if (mods & HOTKEYF_SHIFT) s |= scShift;
  if (mods & HOTKEYF_CONTROL) s |= scCtrl;
  if (mods & HOTKEYF_ALT) s |= scAlt;
  return s;
}

}  // namespace

TCustomHotKey::TCustomHotKey(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(FLeft, FTop, 121, 25);
  FTabStop = true;
  FParentColor = false;
  FColor = clWindow;
}

void TCustomHotKey::CreateParams(TCreateParams& Params) {
  INITCOMMONCONTROLSEX icc;
  icc.dwICC = ICC_HOTKEY_CLASS;
  InitCommonControlsEx(&icc);
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, HOTKEY_CLASS);
  if (NewStyleControls && FCtl3D) Params.ExStyle |= WS_EX_CLIENTEDGE;
  else Params.Style |= WS_BORDER;
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TCustomHotKey::CreateWnd() {
  TWinControl::CreateWnd();
  SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont->Handle()), 0);
  SetRules();
  SendMessageW(FHandle, HKM_SETHOTKEY, ToHotKey(FHotKey), 0);
}

void TCustomHotKey::DestroyWnd() {
  // Read before the base call, since afterwards there is no window left to ask.
  FHotKey = HotKey();
  TWinControl::DestroyWnd();
}

TShortCut TCustomHotKey::HotKey() {
  if (FHandle) FHotKey = ToShortCut(static_cast<WORD>(SendMessageW(FHandle, HKM_GETHOTKEY, 0, 0)));
  return FHotKey;
}

void TCustomHotKey::SetHotKey(TShortCut Value) {
  FHotKey = Value;
  if (FHandle) SendMessageW(FHandle, HKM_SETHOTKEY, ToHotKey(Value), 0);
}

void TCustomHotKey::SetInvalidKeys(THKInvalidKeys Value) {
  FInvalidKeys = Value;
  SetRules();
}

void TCustomHotKey::SetModifiers(THKModifiers Value) {
  FModifiers = Value;
  SetRules();
}

void TCustomHotKey::SetRules() {
  // With no window the fields just wait for CreateWnd. The enum bits equal the control's own, so
  // they pass through untranslated.
  if (FHandle) SendMessageW(FHandle, HKM_SETRULES, FInvalidKeys & 0xFF, MAKELONG(FModifiers & 0xF, 0));
}

bool TCustomHotKey::CanAutoSize(int& NewWidth, int& NewHeight) {
  // The font's line with the border and a little room.
  NewHeight = ScreenTextMetrics(FFont.get()).tmHeight + 2 * GetSystemMetrics(SM_CYEDGE) + 4;
  return true;
}

void TCustomHotKey::Change() {
  if (OnChange) OnChange(this);
}

void TCustomHotKey::WndProc(TMessage& Message) {
  if (Message.Msg == CN_COMMAND && HIWORD(Message.WParam) == EN_CHANGE) {
    // Called for its side effect: FHotKey is current before OnChange runs.
    HotKey();
    Change();
    return;
  }
  // The border is chosen in CreateParams, so changing it takes a new window.
  if (Message.Msg == CM_CTL3DCHANGED && FHandle) RecreateWnd();
  TWinControl::WndProc(Message);
}
