// What the settings, password and upgrade dialogs share.
#pragma once

#include "FTControl/ZNEdit.h"
#include "platform/rtl/RtlTypes.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/User.h"

// A box with the product caption over the window the user works in (the
// dialog that asks); the pressed button.
int ShowDialogBox(const WideString& Text, UINT Flags);
inline int ShowDialogWarning(const WideString& Text) { return ShowDialogBox(Text, MB_ICONWARNING); }
inline int ShowDialogInfo(const WideString& Text) { return ShowDialogBox(Text, MB_ICONINFORMATION); }
inline int ShowDialogError(const WideString& Text) { return ShowDialogBox(Text, MB_ICONERROR); }

// The dialogs are built in code: a control named and placed in its parent,
// a caption beside it, a check or radio button, an edit with its limit.
namespace configkit {
template <class T>
T* Put(TWinControl* Parent, T* Control, const char16_t* Name, int Left, int Top, int Width, int Height) {
  Control->SetName(Name);
  Control->SetParent(Parent);
  Control->SetBounds(Left, Top, Width, Height);
  return Control;
}
inline TLabel* Lbl(TWinControl* Parent, const char16_t* Name, const char16_t* Caption, int Left, int Top,
                   int Width = 90) {
  auto* l = Put(Parent, new TLabel(Parent), Name, Left, Top, Width, 14);
  l->SetCaption(Caption);
  return l;
}
template <class T>
T* Check(TWinControl* Parent, const char16_t* Name, const char16_t* Caption, int Left, int Top, int Width = 300) {
  auto* c = Put(Parent, new T(Parent), Name, Left, Top, Width, 18);
  c->SetCaption(Caption);
  return c;
}
inline TZNEdit* Edit(TWinControl* Parent, const char16_t* Name, int MaxLength, int Left, int Top, int Width) {
  auto* e = Put(Parent, new TZNEdit(Parent), Name, Left, Top, Width, 21);
  e->SetMaxLength(MaxLength);
  return e;
}
}  // namespace configkit
