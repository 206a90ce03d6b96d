// A container panel painted with a skin part (item "Panel" part 0 unless
// told otherwise), optionally showing its parent's background under it.
#pragma once

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/Controls.h"

class TZNPanel : public TCustomControl {
public:
  explicit TZNPanel(TComponent* AOwner);

  void SetSkin(const WideString& ItemName, int PartId);
  const WideString& SkinItemName() const { return FSkinItemName; }
  int SkinPartId() const { return FSkinPartId; }
  TSkinItemPart* Part() const { return FPart; }
  // "Name(Id)", empty without a name; a plain name means part 0.
  WideString SkinText() const;
  void SetSkinText(const WideString& Value);
  // The parent's background shows under the panel.
  bool Transparent() const { return ParentBackground(); }
  void SetTransparent(bool Value) { SetParentBackground(Value); }

protected:
  void Bind();
  void Loaded() override;
  void Paint() override;
  void WndProc(TMessage& Message) override;

  WideString FSkinItemName = u"Panel";
  int FSkinPartId = 0;
  TSkinItemPart* FPart = nullptr;
};
