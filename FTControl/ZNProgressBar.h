// The skinned progress bars: a windowless one and a windowed one with a
// transparent mode, both drawn from one skin part (item "ProgressBar" part
// 0: state 0 the track, state 1 the filled share) with an optional percent
// text.  Frequent position changes repaint only when the bar would show it.
#pragma once

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/Controls.h"

// The values both bars share and what a change of them asks for.
struct TProgressValues {
  enum : unsigned { Repaint = 1, Changed = 2 };
  int Max = 100, Min = 0, Position = 0;
  // Positions between repaints: |Max - Min| per pixel of the width, at least
  // 1; 0 until the first resize, so that every change repaints until then.
  int Step = 0;
  int LastPainted = 0;
  unsigned SetMax(int Value);
  unsigned SetMin(int Value);
  unsigned SetPosition(int Value);
  void Resized(int ClientWidth);
};

class TZNProgressBar : public TGraphicControl {
public:
  explicit TZNProgressBar(TComponent* AOwner);

  int Max() const { return FValues.Max; }
  void SetMax(int Value) { Apply(FValues.SetMax(Value)); }
  int Min() const { return FValues.Min; }
  void SetMin(int Value) { Apply(FValues.SetMin(Value)); }
  int Position() const { return FValues.Position; }
  void SetPosition(int Value) { Apply(FValues.SetPosition(Value)); }
  bool ShowPercent() const { return FShowPercent; }
  void SetShowPercent(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  int RepaintStep() const { return FValues.Step; }
  const WideString& SkinItemName() const { return FSkinItemName; }
  void SetSkin(const WideString& ItemName, int PartId);
  TSkinItemPart* Part() const { return FPart; }
  // Resolves the part, applies it to the control and repaints.
  void Bind();
  TNotifyEvent OnChange;

protected:
  void Paint() override;
  void Resize() override;
  void WndProc(TMessage& Message) override;
  void Apply(unsigned What);

  TSkinItemPart* FPart = nullptr;
  int FSkinPartId = 0;
  WideString FSkinItemName = u"ProgressBar";
  TProgressValues FValues;
  bool FTransparent = false;
  bool FShowPercent = false;
};

class TZNProgressBar2 : public TCustomControl {
public:
  explicit TZNProgressBar2(TComponent* AOwner);

  int Max() const { return FValues.Max; }
  void SetMax(int Value) { Apply(FValues.SetMax(Value)); }
  int Min() const { return FValues.Min; }
  void SetMin(int Value) { Apply(FValues.SetMin(Value)); }
  int Position() const { return FValues.Position; }
  void SetPosition(int Value) { Apply(FValues.SetPosition(Value)); }
  bool ShowPercent() const { return FShowPercent; }
  void SetShowPercent(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  int RepaintStep() const { return FValues.Step; }
  void SetSkin(const WideString& ItemName, int PartId);
  TSkinItemPart* Part() const { return FPart; }
  // Resolves the part only.
  void Bind();
  TNotifyEvent OnChange;

protected:
  void Paint() override;
  void Resize() override;
  void WndProc(TMessage& Message) override;
  void Apply(unsigned What);

  TProgressValues FValues;
  TSkinItemPart* FPart = nullptr;
  WideString FSkinItemName = u"ProgressBar";
  int FSkinPartId = 0;
  bool FTransparent = false;
  bool FShowPercent = false;
};
