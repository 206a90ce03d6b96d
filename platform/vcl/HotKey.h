// THotKey over the system's hot-key field: the shortcut the user pressed,
// the combinations that are not allowed and the modifiers used for them.
#pragma once

#include "platform/vcl/Controls.h"
#include "platform/vcl/Menus.h"

enum THKModifier : unsigned { hkShift = 1, hkCtrl = 2, hkAlt = 4, hkExt = 8 };
using THKModifiers = unsigned;
enum THKInvalidKey : unsigned {
  hcNone = 1, hcShift = 2, hcCtrl = 4, hcAlt = 8, hcShiftCtrl = 0x10, hcShiftAlt = 0x20, hcCtrlAlt = 0x40,
  hcShiftCtrlAlt = 0x80,
};
using THKInvalidKeys = unsigned;

class TCustomHotKey : public TWinControl {
public:
  explicit TCustomHotKey(TComponent* AOwner);
  // The value as a shortcut (the field's own when it has a window).
  TShortCut HotKey();
  void SetHotKey(TShortCut Value);
  THKInvalidKeys InvalidKeys() const { return FInvalidKeys; }
  void SetInvalidKeys(THKInvalidKeys Value);
  THKModifiers Modifiers() const { return FModifiers; }
  void SetModifiers(THKModifiers Value);
  // The user changed the value.
  TNotifyEvent OnChange;

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void WndProc(TMessage& Message) override;
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  virtual void Change();

private:
  void SetRules();
  TShortCut FHotKey = 0x0041;
  THKInvalidKeys FInvalidKeys = hcNone | hcShift;
  THKModifiers FModifiers = hkAlt;
};

class THotKey : public TCustomHotKey {
public:
  using TCustomHotKey::TCustomHotKey;
};
