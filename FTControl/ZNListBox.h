// The skinned list box: scroll bars painted from the skin and a one-pixel
// border in the skin's border colour.
#pragma once

#include "FTControl/ZNWinSubClass.h"
#include "platform/vcl/StdCtrls.h"

class TZNListBox : public TListBox {
public:
  explicit TZNListBox(TComponent* AOwner);
  ~TZNListBox() override;
  TSkinScrollBar* SkinScrollBars() const { return FScrollBars; }
  TColor BorderColor() const { return FBorderColor; }

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;

  TSkinScrollBar* FScrollBars = nullptr;  // owned as a component
  TColor FBorderColor = clNone;
};
