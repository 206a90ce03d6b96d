// Character and paragraph attributes of the chat text control.
#include <algorithm>
#include <cmath>

#include "im/RichEdit2.h"

namespace {

// The character record measures height, offset, spacing and kerning in twentieths of a point. The
// setters multiply by this factor and the getters divide by it, so 12 points are stored as 240.
constexpr int kTwipsPerPoint = 20;

// Rounds to the nearest twip instead of truncating: -0.33 points is -6.6 twips and becomes -7,
// where a plain cast would give -6.
LONG PointsToTwips(double Points) { return static_cast<LONG>(std::lround(Points * kTwipsPerPoint)); }

// The search ends at the first terminator or at the end of the array, so a name that fills the
// whole field is still read within its bounds.
WideString FaceOf(const CHARFORMAT2W& Cf) {
  return WideString(Cf.szFaceName, std::find(Cf.szFaceName, Cf.szFaceName + LF_FACESIZE, u'\0'));
}

// Clears the whole field before copying at most LF_FACESIZE - 1 characters, so a terminator
// follows the name whatever its length and nothing of an earlier name stays behind it.
void SetFace(CHARFORMAT2W& Cf, const WideString& Name) {
  size_t n = std::min<size_t>(Name.size(), LF_FACESIZE - 1);
  std::fill(std::begin(Cf.szFaceName), std::end(Cf.szFaceName), u'\0');
  std::copy_n(Name.data(), n, Cf.szFaceName);
}

BYTE PitchBits(TFontPitch P) { return static_cast<BYTE>(P == fpFixed ? 1 : P == fpVariable ? 2 : 0); }

// Only the low two bits hold the pitch; the family bits above them are masked off. A value of 0 or
// 3 reads as the default pitch.
TFontPitch PitchOf(BYTE Bits) {
  switch (Bits & 3) {
    case 1: return fpFixed;
    case 2: return fpVariable;
    default: return fpDefault;
  }
}

// Every item a TTextAttributes2 reads and writes.
constexpr DWORD kAllItems = CFM_COLOR | CFM_FACE | CFM_SIZE | CFM_WEIGHT | CFM_BACKCOLOR | CFM_LCID | CFM_SUBSCRIPT |
                            CFM_OFFSET | CFM_SPACING | CFM_KERNING | CFM_UNDERLINETYPE | CFM_ANIMATION | CFM_BOLD |
                            CFM_ITALIC | CFM_STRIKEOUT | CFM_UNDERLINE | CFM_SMALLCAPS | CFM_ALLCAPS | CFM_HIDDEN |
                            CFM_OUTLINE | CFM_SHADOW | CFM_EMBOSS | CFM_IMPRINT | CFM_LINK | CFM_CHARSET;

// What a font or the platform's attributes carry.
constexpr DWORD kFontItems = CFM_COLOR | CFM_FACE | CFM_SIZE | CFM_CHARSET | CFM_BOLD | CFM_ITALIC | CFM_STRIKEOUT |
                             CFM_UNDERLINE;

}  // namespace

// ---- TTextAttributes2 ----------------------------------------------------------------

bool TTextAttributes2::Fallback() const { return FRichEdit->Fallback(); }

// Callers come here only after Fallback() answered true; with the 2.0 window the attributes go
// through Get and Set instead.
TTextAttributes* TTextAttributes2::Platform() const {
  return FKind == akSelection ? FRichEdit->PlatformSelAttributes() : FRichEdit->PlatformDefAttributes();
}

// Reads the whole record afresh on each call; nothing is cached, so a getter that needs several
// fields should keep one copy.
CHARFORMAT2W TTextAttributes2::Get() {
  CHARFORMAT2W cf{};
  // The size has to be filled in before the message is sent, because the rich edit tells the
  // version of the record by it.
  cf.cbSize = sizeof cf;
  // Without a window and without a parent to make one under, the record comes back zeroed, so Size
  // reads 0 and Name is empty.
  if (!FRichEdit->HandleAllocated() && !FRichEdit->Parent()) return cf;
  SendMessageW(FRichEdit->Handle(), EM_GETCHARFORMAT, FKind == akDefault ? SCF_DEFAULT : SCF_SELECTION,
               reinterpret_cast<LPARAM>(&cf));
  return cf;
}

// Applies only the items named in Mask, which lets callers start from a zeroed record and fill in
// just their own field. The size and mask of Format are overwritten here, so a record that came
// from Get can be passed on directly.
void TTextAttributes2::Set(CHARFORMAT2W& Format, DWORD Mask) {
  Format.cbSize = sizeof Format;
  Format.dwMask = Mask;
  // Before the window exists a write is dropped, not remembered for later.
  if (!FRichEdit->HandleAllocated()) return;
  HWND h = FRichEdit->Handle();
  WPARAM scope = SCF_DEFAULT;
  if (FKind == akSelection) {
    scope = SCF_SELECTION | SCF_USEUIRULES;
    CHARRANGE sel{0, 0};
    SendMessageW(h, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
    // With only a caret, word formatting extends the change to the word around it; with text
    // selected the change stays within the selection. A selection of 5 to 5 adds SCF_WORD, one of
    // 5 to 9 does not.
    if (sel.cpMin == sel.cpMax && FRichEdit->WordFormatting()) scope |= SCF_WORD;
  }
  SendMessageW(h, EM_SETCHARFORMAT, scope, reinterpret_cast<LPARAM>(&Format));
}

bool TTextAttributes2::Effect(DWORD Bit) { return (Get().dwEffects & Bit) != 0; }

// Switching off means naming the bit in the mask while leaving it clear in the effects; a bit
// missing from the mask would leave the text as it was.
void TTextAttributes2::SetEffect(DWORD Bit, bool Value) {
  CHARFORMAT2W cf{};
  cf.dwEffects = Value ? Bit : 0;
  Set(cf, Bit);  // the effect bits and their mask bits are the same
}

TColor TTextAttributes2::Color() {
  if (Fallback()) return Platform()->Color();
  CHARFORMAT2W cf = Get();
  // The automatic flag is tested first, since crTextColor does not count while it is set.
  return (cf.dwEffects & CFE_AUTOCOLOR) ? clWindowText : static_cast<TColor>(cf.crTextColor);
}

void TTextAttributes2::SetColor(TColor Value) {
  if (Fallback()) return Platform()->SetColor(Value);
  CHARFORMAT2W cf{};
  // CFE_AUTOCOLOR shares its bit with CFM_COLOR, so leaving it clear for a fixed colour also ends
  // the automatic colour. ColorToRGB turns a system colour into its present value; only
  // clWindowText keeps following the system.
  if (Value == clWindowText) cf.dwEffects = CFE_AUTOCOLOR;
  else cf.crTextColor = static_cast<COLORREF>(ColorToRGB(Value));
  Set(cf, CFM_COLOR);
}

WideString TTextAttributes2::Name() {
  if (Fallback()) return Platform()->Name();
  return FaceOf(Get());
}

void TTextAttributes2::SetName(const WideString& Value) {
  if (Fallback()) return Platform()->SetName(Value.substr(0, LF_FACESIZE - 1));
  // The pitch travels with the face: keep the one the text has.
  CHARFORMAT2W cf{};
  cf.bPitchAndFamily = Get().bPitchAndFamily;
  SetFace(cf, Value);
  Set(cf, CFM_FACE);
}

TFontPitch TTextAttributes2::Pitch() {
  if (Fallback()) return Platform()->Pitch();
  return PitchOf(Get().bPitchAndFamily);
}

void TTextAttributes2::SetPitch(TFontPitch Value) {
  if (Fallback()) return Platform()->SetPitch(Value);
  // No mask bit of its own: it goes with the face, which stays.
  CHARFORMAT2W cf = Get();
  // Replaces the pitch bits and keeps the family: 0x22 set to fixed becomes 0x21.
  cf.bPitchAndFamily = static_cast<BYTE>((cf.bPitchAndFamily & ~3) | PitchBits(Value));
  Set(cf, CFM_FACE);
}

int TTextAttributes2::Size() {
  if (Fallback()) return Platform()->Size();
  // Integer division drops half points: 210 twips, 10.5 points, read as 10.
  return Get().yHeight / kTwipsPerPoint;
}

void TTextAttributes2::SetSize(int Value) {
  if (Fallback()) return Platform()->SetSize(Value);
  CHARFORMAT2W cf{};
  cf.yHeight = Value * kTwipsPerPoint;
  Set(cf, CFM_SIZE);
}

int TTextAttributes2::Height() { return MulDiv(Size(), FRichEdit->ScreenLogPixels(), 72); }

// Goes through whole points, so a height may not read back as set: at 96 pixels an inch, 14 pixels
// are 10.5 points, stored as 11, which Height reports as 15.
void TTextAttributes2::SetHeight(int Value) { SetSize(MulDiv(Value, 72, FRichEdit->ScreenLogPixels())); }

int TTextAttributes2::Weight() {
  // The platform's attributes know only bold or not, so one of two weights stands for it.
  if (Fallback()) return (Platform()->Style() & fsBold) ? 700 : 400;
  return Get().wWeight;
}

void TTextAttributes2::SetWeight(int Value) {
  if (Fallback()) return;
  CHARFORMAT2W cf{};
  // Clamped before the cast, as -1 would otherwise wrap to 65535.
  cf.wWeight = static_cast<WORD>(std::clamp(Value, 0, 1000));
  Set(cf, CFM_WEIGHT);
}

TColor TTextAttributes2::BackColor() {
  if (Fallback()) return clNone;
  CHARFORMAT2W cf = Get();
  return (cf.dwEffects & CFE_AUTOBACKCOLOR) ? clNone : static_cast<TColor>(cf.crBackColor);
}

void TTextAttributes2::SetBackColor(TColor Value) {
  if (Fallback()) return;
  CHARFORMAT2W cf{};
  // Both values select the automatic back colour; BackColor reports it as clNone whichever was
  // given.
  if (Value == clNone || Value == clDefault) cf.dwEffects = CFE_AUTOBACKCOLOR;
  else cf.crBackColor = static_cast<COLORREF>(ColorToRGB(Value));
  Set(cf, CFM_BACKCOLOR);
}

LCID TTextAttributes2::Lcid() {
  if (Fallback()) return 2048;
  return Get().lcid;
}

void TTextAttributes2::SetLcid(LCID Value) {
  if (Fallback()) return;
  CHARFORMAT2W cf{};
  cf.lcid = Value;
  Set(cf, CFM_LCID);
}

int TTextAttributes2::SubSuperscript() {
  if (Fallback()) return 0;
  DWORD e = Get().dwEffects;
  return (e & CFE_SUBSCRIPT) ? 1 : (e & CFE_SUPERSCRIPT) ? 2 : 0;
}

void TTextAttributes2::SetSubSuperscript(int Value) {
  if (Fallback()) return;
  CHARFORMAT2W cf{};
  cf.dwEffects = Value == 1 ? CFE_SUBSCRIPT : Value == 2 ? CFE_SUPERSCRIPT : 0;
  // Both bits are masked, so setting one clears the other, and a value other than 1 or 2 clears
  // both.
  Set(cf, CFM_SUBSCRIPT | CFM_SUPERSCRIPT);
}

double TTextAttributes2::Offset() {
  if (Fallback()) return 0;
  // The cast keeps fractions: 30 twips read as 1.5 points.
  return Get().yOffset / static_cast<double>(kTwipsPerPoint);
}

void TTextAttributes2::SetOffset(double Value) {
  if (Fallback()) return;
  CHARFORMAT2W cf{};
  cf.yOffset = PointsToTwips(Value);
  Set(cf, CFM_OFFSET);
}

double TTextAttributes2::Spacing() {
  if (Fallback()) return 0;
  return Get().sSpacing / static_cast<double>(kTwipsPerPoint);
}

void TTextAttributes2::SetSpacing(double Value) {
  if (Fallback()) return;
  CHARFORMAT2W cf{};
  // The field is a signed 16-bit number. 2000 points are 40000 twips and are held at 32767;
  // unclamped they would wrap to a negative spacing.
  cf.sSpacing = static_cast<SHORT>(std::clamp<LONG>(PointsToTwips(Value), -32768, 32767));
  Set(cf, CFM_SPACING);
}

double TTextAttributes2::Kerning() {
  if (Fallback()) return 0;
  return Get().wKerning / static_cast<double>(kTwipsPerPoint);
}

void TTextAttributes2::SetKerning(double Value) {
  if (Fallback()) return;
  CHARFORMAT2W cf{};
  // The field is unsigned, so negative kerning becomes 0 and the upper end is 65535 twips, 3276.75
  // points.
  cf.wKerning = static_cast<WORD>(std::clamp<LONG>(PointsToTwips(Value), 0, 65535));
  Set(cf, CFM_KERNING);
}

BYTE TTextAttributes2::UnderlineType() {
  if (Fallback()) return (Platform()->Style() & fsUnderline) ? CFU_UNDERLINE : CFU_UNDERLINENONE;
  CHARFORMAT2W cf = Get();
  // The type counts only while the underline effect is on; a type left in the record without it
  // reads as none.
  return (cf.dwEffects & CFE_UNDERLINE) ? cf.bUnderlineType : CFU_UNDERLINENONE;
}

void TTextAttributes2::SetUnderlineType(BYTE Value) {
  if (Fallback()) return;
  CHARFORMAT2W cf{};
  cf.bUnderlineType = Value;
  Set(cf, CFM_UNDERLINETYPE);
}

BYTE TTextAttributes2::Animation() {
  if (Fallback()) return 0;
  return Get().bAnimation;
}

void TTextAttributes2::SetAnimation(BYTE Value) {
  if (Fallback()) return;
  CHARFORMAT2W cf{};
  cf.bAnimation = Value;
  Set(cf, CFM_ANIMATION);
}

namespace {

// The styles of the platform's attributes with one bit changed.
void SetPlatformStyle(TTextAttributes* A, TFontStyle Bit, bool Value) {
  // SetStyle replaces the whole set, so the other styles are read first and handed back unchanged.
  TFontStyles s = A->Style();
  A->SetStyle(Value ? (s | Bit) : (s & ~static_cast<TFontStyles>(Bit)));
}

}  // namespace

bool TTextAttributes2::Bold() { return Fallback() ? (Platform()->Style() & fsBold) != 0 : Effect(CFE_BOLD); }
void TTextAttributes2::SetBold(bool Value) {
  if (Fallback()) return SetPlatformStyle(Platform(), fsBold, Value);
  SetEffect(CFE_BOLD, Value);
}
bool TTextAttributes2::Italic() { return Fallback() ? (Platform()->Style() & fsItalic) != 0 : Effect(CFE_ITALIC); }
void TTextAttributes2::SetItalic(bool Value) {
  if (Fallback()) return SetPlatformStyle(Platform(), fsItalic, Value);
  SetEffect(CFE_ITALIC, Value);
}
bool TTextAttributes2::StrikeOut() {
  return Fallback() ? (Platform()->Style() & fsStrikeOut) != 0 : Effect(CFE_STRIKEOUT);
}
void TTextAttributes2::SetStrikeOut(bool Value) {
  if (Fallback()) return SetPlatformStyle(Platform(), fsStrikeOut, Value);
  SetEffect(CFE_STRIKEOUT, Value);
}

// Makes the getter and setter for an effect the platform's attributes lack: with the 1.0 window it
// reads false and ignores writes. Bold, italic and strike-out are written out above because they
// have a platform style to fall back on.
#define FOT_RICH_EFFECT(Name, Bit)                        \
  bool TTextAttributes2::Name() { return !Fallback() && Effect(Bit); } \
  void TTextAttributes2::Set##Name(bool Value) {          \
    if (!Fallback()) SetEffect(Bit, Value);               \
  }
FOT_RICH_EFFECT(SmallCaps, CFE_SMALLCAPS)
FOT_RICH_EFFECT(AllCaps, CFE_ALLCAPS)
FOT_RICH_EFFECT(Hidden, CFE_HIDDEN)
FOT_RICH_EFFECT(Outline, CFE_OUTLINE)
FOT_RICH_EFFECT(Shadow, CFE_SHADOW)
FOT_RICH_EFFECT(Emboss, CFE_EMBOSS)
FOT_RICH_EFFECT(Imprint, CFE_IMPRINT)
FOT_RICH_EFFECT(Link, CFE_LINK)
#undef FOT_RICH_EFFECT

BYTE TTextAttributes2::Charset() {
  if (Fallback()) return Platform()->Charset();
  return Get().bCharSet;
}

void TTextAttributes2::SetCharset(BYTE Value) {
  if (Fallback()) return Platform()->SetCharset(Value);
  CHARFORMAT2W cf{};
  cf.bCharSet = Value;
  Set(cf, CFM_CHARSET);
}

TFontStyles TTextAttributes2::Style() {
  if (Fallback()) return Platform()->Style();
  CHARFORMAT2W cf = Get();
  TFontStyles s = 0;
  if (cf.dwEffects & CFE_BOLD) s |= fsBold;
  if (cf.dwEffects & CFE_ITALIC) s |= fsItalic;
  // Needs both the effect and a real type, because SetStyle removes underlining by writing
  // CFU_UNDERLINENONE and does not touch the effect bit.
  if ((cf.dwEffects & CFE_UNDERLINE) && cf.bUnderlineType != CFU_UNDERLINENONE) s |= fsUnderline;
  if (cf.dwEffects & CFE_STRIKEOUT) s |= fsStrikeOut;
  return s;
}

void TTextAttributes2::SetStyle(TFontStyles Value) {
  if (Fallback()) return Platform()->SetStyle(Value);
  CHARFORMAT2W cf{};
  if (Value & fsBold) cf.dwEffects |= CFE_BOLD;
  if (Value & fsItalic) cf.dwEffects |= CFE_ITALIC;
  if (Value & fsStrikeOut) cf.dwEffects |= CFE_STRIKEOUT;
  cf.bUnderlineType = (Value & fsUnderline) ? CFU_UNDERLINE : CFU_UNDERLINENONE;
  // All four styles are masked, so one missing from Value is removed from the text, not left
  // alone.
  Set(cf, CFM_BOLD | CFM_ITALIC | CFM_STRIKEOUT | CFM_UNDERLINETYPE);
}

// Picks the route by the source's run-time type; a source that is none of the three known ones is
// left to the base class.
void TTextAttributes2::Assign(TPersistent* Source) {
  if (auto* f = dynamic_cast<TFont*>(Source)) return Assign(f);
  if (auto* t = dynamic_cast<TTextAttributes2*>(Source)) {
    if (Fallback() || t->Fallback()) {
      // Only what the 1.0 record holds crosses.
      TFont font;
      t->AssignTo(&font);
      return Assign(&font);
    }
    // The record is passed on in twips, so a size of 10.5 points survives here, while the route
    // through a font cuts it to 10.
    CHARFORMAT2W cf = t->Get();
    // Weight and bold say the same; the weight holds it.
    Set(cf, kAllItems & ~CFM_BOLD);
    return;
  }
  if (auto* p = dynamic_cast<TTextAttributes*>(Source)) {
    TFont font;
    p->AssignTo(&font);
    return Assign(&font);
  }
  TPersistent::Assign(Source);
}

void TTextAttributes2::Assign(TFont* Font) {
  if (Fallback()) return Platform()->Assign(Font);
  CHARFORMAT2W cf{};
  TColor c = Font->Color();
  if (c == clWindowText) cf.dwEffects |= CFE_AUTOCOLOR;
  else cf.crTextColor = static_cast<COLORREF>(ColorToRGB(c));
  SetFace(cf, Font->Name());
  // Has no mask bit of its own; it is applied together with the face through CFM_FACE.
  cf.bPitchAndFamily = PitchBits(Font->Pitch());
  cf.yHeight = Font->Size() * kTwipsPerPoint;
  cf.bCharSet = Font->Charset();
  TFontStyles s = Font->Style();
  if (s & fsBold) cf.dwEffects |= CFE_BOLD;
  if (s & fsItalic) cf.dwEffects |= CFE_ITALIC;
  if (s & fsUnderline) cf.dwEffects |= CFE_UNDERLINE;
  if (s & fsStrikeOut) cf.dwEffects |= CFE_STRIKEOUT;
  // Items a font does not carry, such as back colour, offset and spacing, stay as the text has
  // them.
  Set(cf, kFontItems);
}

void TTextAttributes2::AssignTo(TPersistent* Dest) {
  if (auto* f = dynamic_cast<TFont*>(Dest)) return AssignTo(f);
  if (auto* p = dynamic_cast<TTextAttributes*>(Dest)) {
    TFont font;
    AssignTo(&font);
    return p->Assign(&font);
  }
  TPersistent::AssignTo(Dest);
}

// Uses the public getters, so it works with either window; the size arrives in whole points.
void TTextAttributes2::AssignTo(TFont* Font) {
  Font->SetColor(Color());
  Font->SetName(Name());
  Font->SetStyle(Style());
  Font->SetCharset(Charset());
  Font->SetSize(Size());
  Font->SetPitch(Pitch());
}

// ---- TParaAttributes2 ----------------------------------------------------------------

TParaAttributes2::TParaAttributes2(TCustomRichEdit2* AOwner) : TParaAttributes(AOwner) {}

void TParaAttributes2::SetFirstIndent(int Value) {
  // As with the character attributes, an indent set before the window exists is dropped.
  if (!FRichEdit->HandleAllocated()) return;
  TParaAttributes::SetFirstIndent(Value);
}
