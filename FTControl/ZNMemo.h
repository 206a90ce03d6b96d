// The skinned memo: scroll bars painted from the skin and a one-pixel
// border in the colour of skin item "Memo".
#pragma once

#include <memory>

#include "FTControl/ZNWinSubClass.h"
#include "platform/vcl/StdCtrls.h"

class TZNCustomMemo : public TCustomMemo {
public:
  explicit TZNCustomMemo(TComponent* AOwner);
  ~TZNCustomMemo() override;
  TSkinScrollBar* SkinScrollBars() const { return FScrollBars; }
  TColor BorderColor() const { return FBorderColor; }
  // Only while the window exists.
  void Clear();

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;

  TSkinScrollBar* FScrollBars = nullptr;  // owned as a component
  TColor FBorderColor = clNone;
};

class TZNMemo : public TZNCustomMemo {
public:
  explicit TZNMemo(TComponent* AOwner) : TZNCustomMemo(AOwner) {}
};
