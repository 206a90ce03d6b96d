// The skin engine: every loaded skin item with its parts and states, the
// pictures they use, how a state is chosen and drawn, and the notice that
// tells windows to reload their skin.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "FTControl/ZNSkinReader.h"
#include "platform/win/User.h"

constexpr UINT WM_SKINCHANGED = WM_USER + 10;  // 1034
static_assert(WM_SKINCHANGED == 1034);

class TSkinItem;
class TSkinItemPart;
class TSkinItemState;
class TSkinBlitCache;
class TCanvas;
class TBitmap;
class TControl;

// Names compared as the engine's lists do: case-insensitive.
struct TSkinNameLess {
  bool operator()(const WideString& A, const WideString& B) const;
};

class TSkinItemList : public TObject {
public:
  explicit TSkinItemList(TZNSkinEngine* AEngine) : FEngine(AEngine) {}
  TSkinItem* Find(const WideString& Name) const;
  TSkinItem* Add(std::unique_ptr<TSkinItem> Item);
  void Clear();
  // Hands every item over to the caller and leaves the list empty.
  std::vector<std::unique_ptr<TSkinItem>> TakeAll();
  int Count() const { return static_cast<int>(FItems.size()); }
  TZNSkinEngine* Engine() const { return FEngine; }

private:
  TZNSkinEngine* FEngine;
  std::map<WideString, std::unique_ptr<TSkinItem>, TSkinNameLess> FItems;
};

struct TSkinMapItem {
  int32_t Id = 0, Mapto = 0, LangId = 0;
};

class TSkinMapList : public TObject {
public:
  void ReadList(const TXMLTag* Element);
  int32_t Map(int32_t Id, int32_t Lang) const;
  std::vector<TSkinMapItem> Items;
};

// Drawing options of every draw call.
struct TSkinDrawOptions {
  uint8_t Mode = 0;          // nine-grid piece code
  const RECT* Clip = nullptr;
  bool Center = false;
  bool NoShrink = false;
};

class TSkinItemState : public TObject {
public:
  TSkinItemState(TSkinItem* AItem, TSkinItemPart* APart);
  ~TSkinItemState() override;

  void ReadState(const TXMLTag* Element, const TSkinItemState* Previous);
  RECT GetSourceRect();
  int32_t GetWidth();
  int32_t GetHeight();
  TSkinGraphic* GetBitmap();
  bool DrawToDC(HDC DC, const RECT& Rect, uint8_t Mode, const RECT* Clip, bool Center, bool NoShrink);
  bool Draw(TCanvas* Canvas, const RECT& Rect, uint8_t Mode, const RECT* Clip, bool Center, bool NoShrink);
  bool DrawAt(HDC DC, int32_t X, int32_t Y, uint8_t Mode, const RECT* Clip);
  bool DrawPositioned(HDC DC, const RECT& Bounds, uint8_t Mode, const RECT* Clip, bool Center);
  bool RenderToBitmap(TSkinGraphic& Bitmap, int32_t Width, int32_t Height);
  // The same into a platform bitmap (24 or 32 bits, marked transparent in
  // mask mode).
  bool RenderToBitmap(TBitmap* Bitmap, int32_t Width, int32_t Height);
  std::unique_ptr<TSkinGraphic> MakeGrayBitmap();
  HRGN CreateRegion(int32_t Width, int32_t Height);
  void Assign(const TSkinItemState* Source);

  TSkinItem* Item;
  TSkinItemPart* Part;
  TSkinMargins SourceMargins, DestMargins, Spaces;
  RECT SourceRect{};
  TSkinFont Font;
  int32_t NumGlyphs = 0;
  bool MaskPrepared = false, RectChecked = false;
  TSkinColor Color = SkinClNone;
  uint8_t Alignment = 0;
  TXMLTag* StateElement = nullptr;
  TSkinPen Pen;
  TSkinBrush Brush;
  TSkinFrame Frame;
  uint8_t StateType = 0;
  TSkinShadow Shadow;
  bool Gray = false;
  std::vector<POINT> Outline;
  bool OutlineTraced = false;

private:
  void CheckRect(TSkinGraphic* Bitmap);
  bool ShapePass(HDC DC, const RECT& Rect, bool Shadow, TSkinColor ShadowColor, bool ExtendRight,
                 bool ExtendBottom);
  bool ImagePass(HDC DC, const RECT& Rect, uint8_t Mode, const RECT* Clip, bool Center, bool NoShrink);
  // The picture's pieces as drawn at the sizes used last.
  std::unique_ptr<TSkinBlitCache> FBlitCache;
};

class TSkinItemPart : public TObject {
public:
  TSkinItemPart(TSkinItem* AItem, int32_t AId);

  void ReadPart(TXMLTag* Element);
  TSkinItemState* AddState(const TXMLTag* Element);
  int StateCount() const { return static_cast<int>(States.size()); }
  TSkinItemState* GetState(int Index) const;
  static TSkinItemState* GetStateSafe(const TSkinItemPart* Part, int Index);
  TSkinItemState* SelectState(bool Enabled, bool Hot, bool Down, bool Strict);
  TSkinItemState* MakeDisabledState();
  SIZE GetSize() const;
  int32_t GetWidth() const { return GetSize().cx; }
  int32_t GetHeight() const { return GetSize().cy; }
  TSkinColor GetColor() const;
  TSkinGraphic* GetGraphic();
  TSkinGraphic* GetBitmap();
  bool UsesAlpha() const { return TransparentMode == 2; }
  void Assign(const TSkinItemPart* Source);
  void ReadTransparency(const TXMLTag* Element);
  // Position, colour of state 0, Enabled and Visible False, and the font
  // go to the control.
  void ApplyToControl(TControl* Control) const;
  // The same, doing nothing for a nil part or control.
  static void ApplyToControl(const TSkinItemPart* Part, TControl* Control);

  TSkinItem* Item;
  std::vector<std::unique_ptr<TSkinItemState>> States;
  int32_t Id = 0;
  WideString Name;
  TSkinPosition Position;
  bool Enabled = true, Visible = true;
  uint8_t FillMode = 0;
  TSkinMargins Margins;
  TXMLTag* GraphicElement = nullptr;
  TXMLTag* PartElement = nullptr;
  uint8_t TransparentMode = 0;
  TSkinColor TransparentColor = SkinClFuchsia;
  std::unique_ptr<TSkinItemState> DisabledState;
  TSkinFont Font;
  TSkinGraphic* Graphic = nullptr;
  bool GraphicLoaded = false;
  int32_t LangId = 0;
  bool Empty = true;
};

class TSkinItem : public TObject {
public:
  TSkinItem(TZNSkinEngine* AEngine, const TXMLTag* AGraphicElement, const TXMLTag* AItemElement, WideString AName);

  int PartCount() const { return static_cast<int>(Parts.size()); }
  TSkinItemPart* GetPartByIndex(int Index) const;
  // The part that frames an edit box: the first, or the third where the
  // item starts with a drop-down button.  ButtonFirst: whether the item is
  // laid out as a combo box's, the button first and a frame third.
  TSkinItemPart* EditFramePart(bool& ButtonFirst) const;
  int IndexOfPart(int32_t Id) const;
  TSkinItemPart* AddPart(std::unique_ptr<TSkinItemPart> Part);
  TSkinItemPart* NewPart();
  TSkinItemPart* FindPart(int32_t PartId) const;
  TSkinItemState* GetState(int32_t PartId, int StateIndex) const;
  TSkinItemState* SelectPartState(int32_t PartId, bool Enabled, bool Down, bool Hot) const;
  bool DrawState(int32_t PartId, int StateIndex, HDC DC, const RECT& Rect, uint8_t Mode, const RECT* Clip,
                 bool Center);
  bool DrawPartState(int32_t PartId, bool Enabled, bool Down, bool Hot, HDC DC, const RECT& Rect, uint8_t Mode,
                     const RECT* Clip, bool Center, bool NoShrink);
  TSkinGraphic* GetGraphic();
  TSkinGraphic* GetBitmap() { return GetGraphic(); }
  WideString GetValue(const WideString& Path, int Index) const;
  TSkinColor GetColor(const WideString& Path, int Index, TSkinColor Default) const;
  void Inherit(const TSkinItem* Base);

  WideString Name;
  TZNSkinEngine* Engine;
  std::vector<std::unique_ptr<TSkinItemPart>> Parts;
  std::unique_ptr<TSkinMapList> MapList;
  std::unique_ptr<TXMLTag> ItemElement;
  std::unique_ptr<TXMLTag> GraphicElement;
  TSkinGraphic* Graphic = nullptr;
  bool GraphicLoaded = false;
  TSkinMargins Margins;
  TSkinFont Font;
  int32_t PartIdStart = 0;
  WideString InheritFrom;

private:
  void ReadItem();
};

class TZNSkinEngine : public TObject {
public:
  TZNSkinEngine();
  ~TZNSkinEngine() override;

  void SetSkinPath(const WideString& Path);
  const WideString& SkinPath() const { return FSkinPath; }
  bool Clear();
  bool LoadSkinFile(const WideString& Name);
  TSkinItem* FindItem(const WideString& Name);
  TSkinItem* GetItem(const WideString& Name);
  TSkinItemPart* FindPart(const WideString& ItemName, int32_t PartId);
  TSkinItemPart* GetPart(const WideString& ItemName, int32_t PartId);
  TSkinItemState* FindState(const WideString& ItemName, int32_t PartId, int StateIndex);
  TSkinItemState* SelectState(const WideString& ItemName, int32_t PartId, bool Enabled, bool Down, bool Hot);
  bool DrawState(const WideString& ItemName, int32_t PartId, int StateIndex, HDC DC, const RECT& Bounds,
                 uint8_t Mode, const RECT* Clip, bool Center);
  bool DrawState(const WideString& ItemName, int32_t PartId, int StateIndex, TCanvas* Canvas, const RECT& Bounds,
                 uint8_t Mode, const RECT* Clip, bool Center);
  bool RenderStateBitmap(const WideString& ItemName, int32_t PartId, int StateIndex, TBitmap* Bitmap,
                         int32_t Width, int32_t Height);
  bool GetStateBitmap(const WideString& ItemName, int32_t PartId, int StateIndex, TSkinGraphic& Bitmap);
  bool RenderStateBitmap(const WideString& ItemName, int32_t PartId, int StateIndex, TSkinGraphic& Bitmap,
                         int32_t Width, int32_t Height);
  WideString GetValue(const WideString& ItemName, const WideString& Path, int Index);
  TSkinColor GetIndexedColor(const WideString& ItemName, const WideString& Path, TSkinColor Default, int Index);
  TSkinColor GetColor(const WideString& ItemName, const WideString& Path, TSkinColor Default) {
    return GetIndexedColor(ItemName, Path, Default, 0);
  }
  TSkinGraphic* FindGraphic(const WideString& FileName) const;
  TSkinGraphic* AddGraphic(const WideString& FileName, std::unique_ptr<TSkinGraphic> Graphic);
  TSkinGraphic* GetGraphic(const TXMLTag* GraphicElement);

  void NotifyThreadWindows();
  void NotifyWindowTree(HWND Wnd);
  void NotifySkinChanged();

  TSkinItemList* Items() { return &FItems; }
  int32_t LangId() const { return FLangId; }
  void SetLangId(int32_t Value) { FLangId = Value; }
  int GraphicCount() const { return static_cast<int>(FGraphics.size()); }

  // Forms of the screen list that have no window yet get WM_SKINCHANGED
  // performed on them through this hook (the form layer installs it).
  static void (*PerformOnWindowlessForms)(UINT Msg, WPARAM W, LPARAM L);

private:
  TSkinItemList FItems{this};
  std::map<WideString, std::unique_ptr<TSkinGraphic>, TSkinNameLess> FGraphics;
  WideString FLastName;
  TSkinItem* FLastItem = nullptr;
  WideString FSkinPath;
  int32_t FLangId = 0;
};

// The program-wide engine.
extern TZNSkinEngine* SkinEngine;

// Places a control as Position says: anchored to its parent's client area
// when it has a parent and the position a RelPos, else only sized (0 keeps
// the control's width or height).
void ApplySkinPosition(const TSkinPosition& Position, TControl* Control);

