// The platform's rich edit: TCustomRichEdit over the "RICHEDIT" window
// class, with the attributes of the selection and of the default text
// (TTextAttributes, the 1.0 character format) and of the paragraph
// (TParaAttributes).  Descendants may create another rich-edit class
// (CreateParams) and keep everything here.
#pragma once

#include <memory>

#include "platform/vcl/StdCtrls.h"
#include "platform/win/richedit/RichEdit.h"

class TCustomRichEdit;

enum TAttributeType { atSelected, atDefaultText };
enum TConsistentAttribute { caBold = 1, caColor = 2, caFace = 4, caItalic = 8, caSize = 16, caStrikeOut = 32,
                            caUnderline = 64, caProtected = 128 };
using TConsistentAttributes = int;

class TTextAttributes : public TPersistent {
public:
  TTextAttributes(TCustomRichEdit* AOwner, TAttributeType AType);

  TColor Color();
  void SetColor(TColor Value);
  WideString Name();
  void SetName(const WideString& Value);
  TFontPitch Pitch();
  void SetPitch(TFontPitch Value);
  bool Protected();
  void SetProtected(bool Value);
  // Points.
  int Size();
  void SetSize(int Value);
  // Pixels at the screen's resolution.
  int Height();
  void SetHeight(int Value);
  TFontStyles Style();
  void SetStyle(TFontStyles Value);
  BYTE Charset();
  void SetCharset(BYTE Value);
  // The items that are the same all over the selection.
  TConsistentAttributes ConsistentAttributes();

  void Assign(TPersistent* Source) override;
  void Assign(TFont* Font);
  void AssignTo(TFont* Font);

protected:
  // The format as the window reports it (mask included).
  CHARFORMAT2W Get();
  void Set(CHARFORMAT2W& Format, DWORD Mask);

private:
  TCustomRichEdit* FRichEdit;
  TAttributeType FType;
};

enum TNumberingStyle { nsNone, nsBullet };

class TParaAttributes : public TPersistent {
public:
  explicit TParaAttributes(TCustomRichEdit* AOwner);

  TAlignment Alignment();
  void SetAlignment(TAlignment Value);
  // Points.
  int FirstIndent();
  void SetFirstIndent(int Value);
  int LeftIndent();
  void SetLeftIndent(int Value);
  int RightIndent();
  void SetRightIndent(int Value);
  TNumberingStyle Numbering();
  void SetNumbering(TNumberingStyle Value);
  int Tab(int Index);
  void SetTab(int Index, int Value);
  int TabCount();
  void SetTabCount(int Value);

  void Assign(TPersistent* Source) override;

protected:
  PARAFORMAT2 Get();
  void Set(PARAFORMAT2& Format, DWORD Mask);
  TCustomRichEdit* FRichEdit;
};

using TRichEditResizeEvent = std::function<void(TObject* Sender, const TRect& Rect)>;
using TRichEditProtectChange = std::function<void(TObject* Sender, int StartPos, int EndPos, bool& AllowChange)>;
using TRichEditSaveClipboard = std::function<void(TObject* Sender, int NumObjects, int NumChars, bool& SaveClipboard)>;

enum TSearchType { stWholeWord = 1, stMatchCase = 2 };
using TSearchTypes = int;

class TCustomRichEdit : public TCustomMemo {
public:
  explicit TCustomRichEdit(TComponent* AOwner);
  ~TCustomRichEdit() override;

  TTextAttributes* DefAttributes() { return FDefAttributes.get(); }
  void SetDefAttributes(TTextAttributes* Value) { FDefAttributes->Assign(Value); }
  TTextAttributes* SelAttributes() { return FSelAttributes.get(); }
  void SetSelAttributes(TTextAttributes* Value) { FSelAttributes->Assign(Value); }
  TParaAttributes* Paragraph() { return FParagraph.get(); }
  bool PlainText() const { return FPlainText; }
  void SetPlainText(bool Value) { FPlainText = Value; }
  bool HideScrollBars() const { return FHideScrollBars; }
  void SetHideScrollBars(bool Value);
  // The position where Text is found in the range (-1: not found).
  int FindText(const WideString& SearchStr, int StartPos, int Length, TSearchTypes Options);
  // The screen's pixels per inch, read once.
  int ScreenLogPixels() const { return FScreenLogPixels; }

  TRichEditResizeEvent OnResizeRequest;
  TNotifyEvent OnSelectionChange;
  TRichEditProtectChange OnProtectChange;
  TRichEditSaveClipboard OnSaveClipboard;

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;
  virtual void RequestSize(const TRect& Rect);
  virtual void SelectionChange();
  virtual bool ProtectChange(int StartPos, int EndPos);

  std::unique_ptr<TTextAttributes> FSelAttributes;
  std::unique_ptr<TTextAttributes> FDefAttributes;
  std::unique_ptr<TParaAttributes> FParagraph;
  bool FPlainText = false;
  bool FHideScrollBars = true;
  int FScreenLogPixels = 96;
};

class TRichEdit : public TCustomRichEdit {
public:
  explicit TRichEdit(TComponent* AOwner) : TCustomRichEdit(AOwner) {}
};
