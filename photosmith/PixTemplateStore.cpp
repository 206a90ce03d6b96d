/*
 * Saves the editor's picture as a template and builds it up again. A template is a preview picture
 * plus a folder of the same name beside it, holding an INI file, the background and the pictures
 * used. StoreTemplate writes a Param section and one numbered section per element; OpenTemplate
 * reads them back and adds each element through the editor. ReadTemplateInfo loads only Param into
 * the editor's background, which ApplyTemplateLayout needs before it can scale the template onto
 * the canvas. DeriveNames must set IniPath before a value is read or written.
 */
#include "photosmith/PixTemplateStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "photosmith/DevUrurora.h"
#include "photosmith/PixArtText.h"
#include "photosmith/PixFactory.h"
#include "photosmith/PixFile.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Profile.h"
#include "platform/rtl/StrUtils.h"

namespace {

constexpr const WideChar* kIniName = u"WTTmp.ini";
constexpr const WideChar* kBgdName = u"BGDPix.jpg";

WideString Section(const WideChar* Kind, int32_t N) { return WideString(Kind) + IntToStr(N); }

// Section counts come from the INI file, so a negative or huge one must not drive the loops.
int32_t Bounded(int32_t V) { return std::clamp(V, 0, kMaxTemplateSections); }

// Numbers from a template are outside data: sizes, places and fonts are
// kept within what a picture can have, so that no arithmetic overflows and
// nothing is drawn at a size no picture could hold.
constexpr int32_t kMaxSide = 99999, kMaxPlace = 1000000, kMaxFont = 2000;

// The lines of a text joined by "@#|", and back.
WideString JoinLines(const WideString& Text) { return StringReplace(Text, u"\r\n", u"@#|", rfReplaceAll); }
WideString SplitLines(const WideString& Text) { return StringReplace(Text, u"@#|", u"\r\n", rfReplaceAll); }

}  // namespace

// Reduces a name read from a template to a plain file name that can be appended to a folder, or to
// an empty string. Control characters go before the test for dots, because removing them can
// produce one: two dots with a control character between them become "..".
WideString PixCleanName(const WideString& Name) {
  WideString n = PixNameOf(Name);
  n.erase(std::remove_if(n.begin(), n.end(), [](WideChar c) { return c < 0x20 || c == 0x7F; }), n.end());
  if (n.empty() || n == u"." || n == u"..") return WideString();
  return n;
}

// Clears only the store's own state; the editor's elements and background are left alone.
void CPixTemplateStore::Reset() {
  PreviewPath.clear();
  TemplateFolder.clear();
  IniPath.clear();
  OldPixCount = 0;
  ApplyMode = 0;
  Info = TBackgroundInfo{};
}

// The preview's name without its last extension names the folder: WT5TMP.bmp leads to WT5TMP/
// beside it and to WT5TMP/WTTmp.ini. Only the last dot counts, so a.b.bmp gives a.b/.
void CPixTemplateStore::DeriveNames(const WideString& PreviewFile) {
  const WideString folder = PixFolderOf(PreviewFile);
  WideString name = PixNameOf(PreviewFile);
  size_t dot = name.rfind(u'.');
  if (dot != WideString::npos) name.resize(dot);
  TemplateFolder = folder + name + u"/";
  IniPath = TemplateFolder + kIniName;
}

// Returns at most 99 characters, since the buffer keeps one for the terminator. A missing key or
// file gives an empty string.
WideString CPixTemplateStore::ReadString(const WideString& Sec, const WideChar* Key) const {
  WideChar buf[100] = {};
  DWORD n = GetPrivateProfileStringW(Sec.c_str(), Key, u"", buf, 100, IniPath.c_str());
  return WideString(buf, std::min<DWORD>(n, 99));
}

// The profile call returns an unsigned number; the cast brings negative values back, so a stored
// -5 is read as -5. A missing key gives 0, which the callers therefore treat as the default of
// every number.
int32_t CPixTemplateStore::ReadInt(const WideString& Sec, const WideChar* Key) const {
  return static_cast<int32_t>(GetPrivateProfileIntW(Sec.c_str(), Key, 0, IniPath.c_str()));
}

// Values out of range are moved to the nearest bound, not rejected: a Width of 200000 is read as
// 99999.
int32_t CPixTemplateStore::ReadIn(const WideString& Sec, const WideChar* Key, int32_t Lo, int32_t Hi) const {
  return std::clamp(ReadInt(Sec, Key), Lo, Hi);
}

bool CPixTemplateStore::WriteString(const WideString& Sec, const WideChar* Key, const WideString& Value) const {
  return WritePrivateProfileStringW(Sec.c_str(), Key, Value.c_str(), IniPath.c_str()) != FALSE;
}

// The 64-bit parameter takes signed and unsigned 32-bit fields alike. The cast keeps the bits, so
// a colour of 0xFFFFFFFF is written as -1 and becomes the same colour when ReadInt's result is
// cast to unsigned.
bool CPixTemplateStore::WriteInt(const WideString& Sec, const WideChar* Key, int64_t Value) const {
  return WriteString(Sec, Key, IntToStr(static_cast<int32_t>(Value)));
}

void CPixTemplateStore::ReadParam(TBackgroundInfo& Out) const {
  Out = TBackgroundInfo{};
  // Only the name part of BgdPix is used and joined to this template's folder, so the entry still
  // fits after the template is moved.
  const WideString bgd = PixCleanName(ReadString(u"Param", u"BgdPix"));
  PixSetRecordText(Out.BgdPix, 260, bgd.empty() ? WideString() : TemplateFolder + bgd);
  Out.Width = ReadIn(u"Param", u"Width", 0, kMaxSide);
  Out.Height = ReadIn(u"Param", u"Height", 0, kMaxSide);
  Out.IsTrans = ReadInt(u"Param", u"IsTrans");
  Out.IsFillClr = ReadInt(u"Param", u"IsFillClr");
  Out.FillClr = static_cast<uint32_t>(ReadInt(u"Param", u"FillClr"));
}

TPlacementRecord CPixTemplateStore::ReadPlacement(const WideString& Sec) const {
  TPlacementRecord p{};
  p.TRANSVAL = ReadInt(Sec, u"TRANSVAL");
  p.ISTRANSCLR = ReadInt(Sec, u"ISTRANSCLR");
  p.TRANSClr = static_cast<uint32_t>(ReadInt(Sec, u"TRANSClr"));
  p.ANGLE = ReadInt(Sec, u"ANGLE");
  p.IsUpDown = ReadInt(Sec, u"IsUpDown");
  p.IsLeftRight = ReadInt(Sec, u"IsLeftRight");
  p.PosType = ReadInt(Sec, u"PosType");
  p.SpecialPos = ReadInt(Sec, u"SpecialPos");
  p.PosX = ReadIn(Sec, u"PosX", -kMaxPlace, kMaxPlace);
  p.PosY = ReadIn(Sec, u"PosY", -kMaxPlace, kMaxPlace);
  return p;
}

// X and Y are passed on their own because the element's present position is stored, not the PosX
// and PosY of its placement record.
bool CPixTemplateStore::WritePlacement(const WideString& Sec, const TPlacementRecord& P, int32_t X, int32_t Y) const {
  bool ok = WriteInt(Sec, u"TRANSVAL", P.TRANSVAL);
  // The write stands before "&& ok" so that it runs even after an earlier one failed; the other
  // order would skip the remaining keys.
  ok = WriteInt(Sec, u"ISTRANSCLR", P.ISTRANSCLR) && ok;
  ok = WriteInt(Sec, u"TRANSClr", P.TRANSClr) && ok;
  ok = WriteInt(Sec, u"ANGLE", P.ANGLE) && ok;
  ok = WriteInt(Sec, u"IsUpDown", P.IsUpDown) && ok;
  ok = WriteInt(Sec, u"IsLeftRight", P.IsLeftRight) && ok;
  ok = WriteInt(Sec, u"PosType", P.PosType) && ok;
  ok = WriteInt(Sec, u"SpecialPos", P.SpecialPos) && ok;
  ok = WriteInt(Sec, u"PosX", X) && ok;
  return WriteInt(Sec, u"PosY", Y) && ok;
}

// Places the element just added, which must be the editor's selected one. In mode 0 a special
// position is worked out against the template's own size and becomes a free position. For code 8,
// a template of 400 by 300 and an element of 100 by 50, that is (300, 250). In other modes the
// record reaches the editor with its special code unchanged.
void CPixTemplateStore::ApplyPlacement(const WideString& Sec, int32_t W, int32_t H, const TBackgroundInfo& Param) {
  TPlacementRecord p = ReadPlacement(Sec);
  if (p.PosType == 2 && ApplyMode == 0) {
    POINT at = CPixLayout::SpecialPosition(p.SpecialPos, Param.Width, Param.Height, W, H);
    p.PosType = 0;
    p.PosX = at.x;
    p.PosY = at.y;
  }
  FEditor.SetPlacement(p);
  // A free position is where the element goes, also when it equals the
  // placement the element started with.
  if (p.PosType == 0 && FEditor.Selected) FEditor.Selected->MoveTo(p.PosX, p.PosY);
}

// Writes the keys shared by the sections of all element kinds. W and H are passed in by the
// caller, which takes them from the element's plain box.
bool CPixTemplateStore::WriteHead(const WideString& Sec, const CPixElement& E, int32_t PixType, int32_t PixValue,
                                  int32_t W, int32_t H) const {
  bool ok = WritePlacement(Sec, E.Placement, E.X, E.Y);
  ok = WriteInt(Sec, u"PixType", PixType) && ok;
  ok = WriteInt(Sec, u"PixValue", PixValue) && ok;
  ok = WriteInt(Sec, u"Priority", E.Priority) && ok;
  ok = WriteInt(Sec, u"Width", W) && ok;
  return WriteInt(Sec, u"Height", H) && ok;
}

// ---- storing ---------------------------------------------------------------------------------

int32_t CPixTemplateStore::StoreTemplate(int32_t IsNew) {
  // Storing runs in a fixed order: the preview, the folder, an empty INI file, Param, the element
  // sections, and last the counts that tell OpenTemplate how many sections to read.
  const WideString root = PixLibraryFolder() + u"Watermark/";
  ::mkdir(ToSysPath(root).c_str(), 0755);
  // The result of mkdir is not used, since it also fails when the folder is already there; this
  // test decides.
  if (!PixIsFolder(root)) return 0;
  if (IsNew == 1 || PreviewPath.empty()) {
    // A number whose preview and folder are both unused; making the folder
    // claims it.
    std::mt19937 rng(static_cast<uint32_t>(time(nullptr)) ^ std::random_device{}());
    WideString preview;
    for (int attempt = 0; attempt < 1000 && preview.empty(); ++attempt) {
      const WideString name = Format(u"WT%dTMP", {static_cast<int32_t>(rng() % 2147483647u)});
      if (PixIsFile(root + name + u".bmp")) continue;
      if (::mkdir(ToSysPath(root + name).c_str(), 0755) == 0) preview = root + name + u".bmp";
    }
    if (preview.empty()) return 0;
    if (!FEditor.SaveComposed(preview, 0, 0, u"image/bmp")) return 0;
    // PreviewPath changes only once the preview has been saved, so a failure up to here leaves the
    // store on its former template.
    PreviewPath = preview;
    DeriveNames(preview);
  } else {
    if (!FEditor.SaveComposed(PreviewPath, 0, 0, u"image/bmp")) return 0;
    DeriveNames(PreviewPath);
    ::mkdir(ToSysPath(TemplateFolder).c_str(), 0755);
  }
  // The old picture count has to be read before the INI file is deleted; the clean-up at the end
  // needs it.
  OldPixCount = 0;
  if (PixIsFile(IniPath)) {
    OldPixCount = Bounded(ReadInt(u"Param", u"PixCount"));
    ::unlink(ToSysPath(IniPath).c_str());
  }
  // A new, empty file with the UTF-16LE byte-order mark: every character of
  // the values survives.
  static const uint8_t kBom[2] = {0xFF, 0xFE};
  if (!PixWriteNewFile(IniPath, kBom, 2)) return 0;

  bool ok = true;
  PixCopyFile(FEditor.SourcePath, TemplateFolder + kBgdName);
  ok = WriteString(u"Param", u"BgdPix", kBgdName);
  if (FEditor.Background) {
    const TBackgroundInfo& b = *FEditor.Background;
    ok = WriteInt(u"Param", u"Width", b.Width) && ok;
    ok = WriteInt(u"Param", u"Height", b.Height) && ok;
    ok = WriteInt(u"Param", u"IsTrans", b.IsTrans) && ok;
    ok = WriteInt(u"Param", u"IsFillClr", b.IsFillClr) && ok;
    ok = WriteInt(u"Param", u"FillClr", b.FillClr) && ok;
  } else {
    // Without a background the canvas describes itself.
    ok = WriteInt(u"Param", u"Width", static_cast<int32_t>(FEditor.CanvasWidth)) && ok;
    ok = WriteInt(u"Param", u"Height", static_cast<int32_t>(FEditor.CanvasHeight)) && ok;
    ok = WriteInt(u"Param", u"IsTrans", 0) && ok;
    ok = WriteInt(u"Param", u"IsFillClr", 0) && ok;
    ok = WriteInt(u"Param", u"FillClr", 0xFFFFFF) && ok;
  }

  // Each kind has its own numbering from 1. The counters name the sections while they are written
  // and afterwards serve as the counts in Param.
  int32_t pix = 0, text = 0, seal = 0, email = 0;
  for (auto& [id, e] : FEditor.Elements) {
    // Members of a group are copies that follow another element, so only the element they belong
    // to is stored. The base and frame kinds have no section.
    if (e->Group >= 0 || e->Kind == PixKindBase || e->Kind == PixKindFrame) continue;
    const RECT box = FEditor.PlainBox(*e);
    const int32_t bw = box.right - box.left, bh = box.bottom - box.top;
    switch (e->Kind) {
      case PixKindPicture: {
        auto& p = static_cast<CPixPictureElement&>(*e);
        const WideString sec = Section(u"image", ++pix);
        // The copy is named after its section whatever the source was called; the clean-up at the
        // end relies on this pattern.
        const WideString file = sec + u".jpg";
        PixCopyFile(RecordText(p.Path, 260), TemplateFolder + file);
        ok = WriteHead(sec, p, p.Kind, p.PixValue, bw, bh) && ok;
        ok = WriteString(sec, u"PixName", file) && ok;
        // PosX and PosY of the record follow the placement's (the same keys).
        ok = WriteInt(sec, u"Bright", p.Bright) && ok;
        ok = WriteInt(sec, u"Contrast", p.Contrast) && ok;
        ok = WriteInt(sec, u"Filter", p.Filter) && ok;
        break;
      }
      case PixKindText: {
        auto& t = static_cast<CPixTextElement&>(*e);
        const TTextRecord& r = t.Record;
        const WideString sec = Section(u"text", ++text);
        ok = WriteHead(sec, t, PixKindText, r.PixValue, bw, bh) && ok;
        // An INI value ends with its line, so line breaks are replaced before writing and put back
        // by SplitLines on reading.
        ok = WriteString(sec, u"TEXT", JoinLines(RecordText(r.TEXT, 512))) && ok;
        ok = WriteString(sec, u"FontName", RecordText(r.FontName, 64)) && ok;
        ok = WriteInt(sec, u"FontClr", r.FontClr) && ok;
        ok = WriteInt(sec, u"FontSize", r.FontSize) && ok;
        ok = WriteInt(sec, u"FontStyle", r.FontStyle) && ok;
        ok = WriteInt(sec, u"HalValue", r.HalValue) && ok;
        ok = WriteInt(sec, u"HalClr", r.HalClr) && ok;
        ok = WriteInt(sec, u"BrushType", r.BrushType) && ok;
        ok = WriteInt(sec, u"SdwOffsetX", r.SdwOffsetX) && ok;
        ok = WriteInt(sec, u"SdwOffsetY", r.SdwOffsetY) && ok;
        ok = WriteInt(sec, u"SdwClr", r.SdwClr) && ok;
        ok = WriteString(sec, u"TexturePix", RecordText(r.TexturePix, 260)) && ok;
        ok = WriteInt(sec, u"LinAngle", r.LinAngle) && ok;
        ok = WriteInt(sec, u"LinClrNum", r.LinClrNum) && ok;
        ok = WriteInt(sec, u"LinBeginClr", r.LinBeginClr) && ok;
        ok = WriteInt(sec, u"LinMidClr", r.LinMidClr) && ok;
        ok = WriteInt(sec, u"LinEndClr", r.LinEndClr) && ok;
        break;
      }
      case PixKindSeal: {
        auto& s = static_cast<CPixSealElement&>(*e);
        const WideString sec = Section(u"seal", ++seal);
        ok = WriteHead(sec, s, PixKindSeal, s.IsRound ? s.Round.PixValue : s.Rect.PixValue, bw, bh) && ok;
        // SealType chooses between the two record types, while the IsRound key below belongs to
        // the rectangular seal and only rounds its corners.
        ok = WriteInt(sec, u"SealType", s.IsRound) && ok;
        if (!s.IsRound) {
          ok = WriteString(sec, u"Text", RecordText(s.Rect.Text, 30)) && ok;
          ok = WriteInt(sec, u"TextClr", s.Rect.TextClr) && ok;
          ok = WriteInt(sec, u"FrameClr", s.Rect.FrameClr) && ok;
          ok = WriteInt(sec, u"IsRound", s.Rect.IsRound) && ok;
        } else {
          ok = WriteString(sec, u"Text", RecordText(s.Round.Text, 30)) && ok;
          ok = WriteInt(sec, u"TextClr", s.Round.TextClr) && ok;
          ok = WriteInt(sec, u"FrameClr", s.Round.FrameClr) && ok;
          ok = WriteString(sec, u"SubText", RecordText(s.Round.SubText, 10)) && ok;
          ok = WriteInt(sec, u"SubTextClr", s.Round.SubTextClr) && ok;
          ok = WriteInt(sec, u"StarClr", s.Round.StarClr) && ok;
        }
        break;
      }
      case PixKindStamp: {
        auto& s = static_cast<CPixStampElement&>(*e);
        const TEmailStampRecord& r = s.Record;
        const WideString sec = Section(u"email", ++email);
        ok = WriteHead(sec, s, PixKindStamp, r.PixValue, bw, bh) && ok;
        // Only the file name is kept. The stamp's picture is not copied into the template;
        // OpenTemplate looks it up in the library's EmailPix folder.
        ok = WriteString(sec, u"Pix", PixNameOf(RecordText(r.Pix, 260))) && ok;
        ok = WriteString(sec, u"Name", RecordText(r.Name, 20)) && ok;
        ok = WriteInt(sec, u"NameClr", r.NameClr) && ok;
        ok = WriteString(sec, u"FontName", RecordText(r.FontName, 64)) && ok;
        ok = WriteInt(sec, u"FrameClr", r.FrameClr) && ok;
        ok = WriteInt(sec, u"IsAddFrame", r.IsAddFrame) && ok;
        break;
      }
      default: break;
    }
  }
  ok = WriteInt(u"Param", u"TextCount", text) && ok;
  ok = WriteInt(u"Param", u"PixCount", pix) && ok;
  ok = WriteInt(u"Param", u"SealCount", seal) && ok;
  ok = WriteInt(u"Param", u"EmailCount", email) && ok;
  // Removes pictures left from the previous save: with 5 before and 3 now, image4.jpg and
  // image5.jpg are deleted.
  for (int32_t i = pix + 1; i <= OldPixCount; ++i)
    ::unlink(ToSysPath(TemplateFolder + Section(u"image", i) + u".jpg").c_str());
  // A failed key write does not stop the saving; it only turns the result to 0 here.
  return ok ? 1 : 0;
}

// ---- reading -----------------------------------------------------------------------------------

TBackgroundInfo* CPixTemplateStore::ReadTemplateInfo(const WideString& PreviewFile) {
  // Reads the template's general settings without adding an element. Without an INI file the
  // editor's background is emptied rather than removed, and null is returned.
  Reset();
  PreviewPath = PreviewFile.substr(0, 259);
  DeriveNames(PreviewFile);
  if (!FEditor.Background) FEditor.Background = std::make_unique<TBackgroundInfo>();
  if (!PixIsFile(IniPath)) {
    *FEditor.Background = TBackgroundInfo{};
    IniPath.clear();
    return nullptr;
  }
  ReadParam(*FEditor.Background);
  // The record belongs to the editor, so the caller must not free it, and the pointer ends with
  // that background.
  return FEditor.Background.get();
}

// The fields every seal and stamp record starts with.
template <class R>
void CPixTemplateStore::ReadHead(const WideString& Sec, R& Record) const {
  // Works for each record type that has these fields. Type and value are taken as they stand;
  // order, place and size are clamped because later arithmetic uses them.
  Record.PixType = ReadInt(Sec, u"PixType");
  Record.PixValue = ReadInt(Sec, u"PixValue");
  Record.Priority = ReadIn(Sec, u"Priority", -kMaxPlace, kMaxPlace);
  Record.PosX = ReadIn(Sec, u"PosX", -kMaxPlace, kMaxPlace);
  Record.PosY = ReadIn(Sec, u"PosY", -kMaxPlace, kMaxPlace);
  Record.Width = ReadIn(Sec, u"Width", 0, kMaxSide);
  Record.Height = ReadIn(Sec, u"Height", 0, kMaxSide);
}

// Adds the template's elements to those already in the editor, kind by kind: texts, pictures,
// seals, stamps. Returns 0 only when the INI file is missing; a section that yields no element is
// passed over.
int32_t CPixTemplateStore::OpenTemplate(const WideString& PreviewFile, int32_t AApplyMode) {
  Reset();
  PreviewPath = PreviewFile.substr(0, 259);
  DeriveNames(PreviewFile);
  if (!PixIsFile(IniPath)) {
    IniPath.clear();
    return 0;
  }
  ApplyMode = AApplyMode;
  ReadParam(Info);
  // Mode 1 sends the notice for each template, mode 0 only for one that is not transparent. Info
  // is a member, so the address sent stays valid after this call, with its contents kept until the
  // next Reset.
  if ((Info.IsTrans == 0 && ApplyMode == 0) || ApplyMode == 1) PixNotify(6024, reinterpret_cast<intptr_t>(&Info), 0);
  // The tile area is the template's size only while its elements are being added; each way out
  // from here sets it back to 0 by 0, the whole canvas.
  FEditor.Layout.TileWidth = Info.Width;
  FEditor.Layout.TileHeight = Info.Height;
  const int32_t texts = Bounded(ReadInt(u"Param", u"TextCount"));
  const int32_t pixes = Bounded(ReadInt(u"Param", u"PixCount"));
  const int32_t seals = Bounded(ReadInt(u"Param", u"SealCount"));
  const int32_t emails = Bounded(ReadInt(u"Param", u"EmailCount"));
  const int32_t total = texts + pixes + seals + emails;
  if (total == 0) {
    FEditor.Layout.TileWidth = FEditor.Layout.TileHeight = 0;
    return 1;
  }
  int32_t added = 0;
  // With ApplyMode 1 only the last addition paints.
  auto before = [&] {
    // Counts sections, not elements. With 2 texts and 1 picture the flag is false, false, then
    // true, so painting is on for the third section.
    if (ApplyMode == 1) FEditor.LiveRedraw = ++added == total;
  };
  for (int32_t i = 1; i <= texts; ++i) {
    const WideString sec = Section(u"text", i);
    TTextRecord r{};
    r.PixType = ReadInt(sec, u"PixType");
    r.PixValue = ReadInt(sec, u"PixValue");
    r.Priority = ReadIn(sec, u"Priority", -kMaxPlace, kMaxPlace);
    r.Width = ReadIn(sec, u"Width", 0, kMaxSide);
    r.Height = ReadIn(sec, u"Height", 0, kMaxSide);
    PixSetRecordText(r.TEXT, 512, SplitLines(ReadString(sec, u"TEXT")));
    PixSetRecordText(r.FontName, 64, ReadString(sec, u"FontName"));
    r.FontClr = static_cast<uint32_t>(ReadInt(sec, u"FontClr"));
    r.FontSize = ReadIn(sec, u"FontSize", 0, kMaxFont);
    r.FontStyle = ReadInt(sec, u"FontStyle");
    r.HalValue = ReadIn(sec, u"HalValue", 0, kMaxFont);
    r.HalClr = static_cast<uint32_t>(ReadInt(sec, u"HalClr"));
    r.BrushType = ReadInt(sec, u"BrushType");
    r.SdwOffsetX = ReadIn(sec, u"SdwOffsetX", -kMaxFont, kMaxFont);
    r.SdwOffsetY = ReadIn(sec, u"SdwOffsetY", -kMaxFont, kMaxFont);
    r.SdwClr = static_cast<uint32_t>(ReadInt(sec, u"SdwClr"));
    PixSetRecordText(r.TexturePix, 260, ReadString(sec, u"TexturePix"));
    r.LinAngle = ReadInt(sec, u"LinAngle");
    r.LinClrNum = ReadInt(sec, u"LinClrNum");
    r.LinBeginClr = static_cast<uint32_t>(ReadInt(sec, u"LinBeginClr"));
    r.LinMidClr = static_cast<uint32_t>(ReadInt(sec, u"LinMidClr"));
    r.LinEndClr = static_cast<uint32_t>(ReadInt(sec, u"LinEndClr"));
    before();
    // The number of elements is compared before and after, because a placement applied when
    // nothing was added would move whichever element was selected earlier.
    const size_t count = FEditor.Elements.size();
    FEditor.SetText(r, 1);
    if (FEditor.Elements.size() > count) ApplyPlacement(sec, r.Width, r.Height, Info);
  }
  for (int32_t i = 1; i <= pixes; ++i) {
    const WideString sec = Section(u"image", i);
    TPictureRecordEx r{};
    const WideString name = PixCleanName(ReadString(sec, u"PixName"));
    // The path is rebuilt from the present folder, as for the background.
    PixSetRecordText(r.Path, 260, name.empty() ? WideString() : TemplateFolder + name);
    r.PixType = ReadInt(sec, u"PixType");
    r.PixValue = ReadInt(sec, u"PixValue");
    r.Priority = ReadIn(sec, u"Priority", -kMaxPlace, kMaxPlace);
    r.PosX = ReadIn(sec, u"PosX", -kMaxPlace, kMaxPlace);
    r.PosY = ReadIn(sec, u"PosY", -kMaxPlace, kMaxPlace);
    r.Width = ReadIn(sec, u"Width", 0, kMaxSide);
    r.Height = ReadIn(sec, u"Height", 0, kMaxSide);
    r.Bright = ReadInt(sec, u"Bright");
    r.Contrast = ReadInt(sec, u"Contrast");
    r.Filter = ReadInt(sec, u"Filter");
    // This has to run before the tests that skip a section; otherwise the count would never reach
    // the total and the last addition would not paint.
    before();
    // Only a picture element; a section naming another kind adds nothing.
    if (r.PixType != PixKindPicture || name.empty()) continue;
    if (!FEditor.AddPicture(r, 1)) continue;
    TPictureEffect effect{r.Bright, r.Contrast, r.Filter};
    FEditor.SetEffect(effect);
    ApplyPlacement(sec, r.Width, r.Height, Info);
  }
  for (int32_t i = 1; i <= seals; ++i) {
    const WideString sec = Section(u"seal", i);
    const int32_t type = ReadInt(sec, u"SealType");
    before();
    const size_t count = FEditor.Elements.size();
    int32_t w = ReadIn(sec, u"Width", 0, kMaxSide), h = ReadIn(sec, u"Height", 0, kMaxSide);
    // A type other than 0 or 1 adds nothing. Its section is still counted, and the size test below
    // then leaves the placement out.
    if (type == 0) {
      TRectSealRecord r{};
      ReadHead(sec, r);
      PixSetRecordText(r.Text, 30, ReadString(sec, u"Text"));
      r.TextClr = static_cast<uint32_t>(ReadInt(sec, u"TextClr"));
      r.FrameClr = static_cast<uint32_t>(ReadInt(sec, u"FrameClr"));
      r.IsRound = ReadInt(sec, u"IsRound");
      FEditor.SetRectSeal(r, 1);
    } else if (type == 1) {
      TRoundSealRecord r{};
      ReadHead(sec, r);
      PixSetRecordText(r.Text, 30, ReadString(sec, u"Text"));
      r.TextClr = static_cast<uint32_t>(ReadInt(sec, u"TextClr"));
      r.FrameClr = static_cast<uint32_t>(ReadInt(sec, u"FrameClr"));
      PixSetRecordText(r.SubText, 10, ReadString(sec, u"SubText"));
      r.SubTextClr = static_cast<uint32_t>(ReadInt(sec, u"SubTextClr"));
      r.StarClr = static_cast<uint32_t>(ReadInt(sec, u"StarClr"));
      FEditor.SetRoundSeal(r, 1);
    }
    if (FEditor.Elements.size() > count) ApplyPlacement(sec, w, h, Info);
  }
  for (int32_t i = 1; i <= emails; ++i) {
    const WideString sec = Section(u"email", i);
    TEmailStampRecord r{};
    ReadHead(sec, r);
    const WideString pix = PixCleanName(ReadString(sec, u"Pix"));
    PixSetRecordText(r.Pix, 260, pix.empty() ? WideString() : PixLibraryFolder() + u"EmailPix/" + pix);
    PixSetRecordText(r.Name, 20, ReadString(sec, u"Name"));
    r.NameClr = static_cast<uint32_t>(ReadInt(sec, u"NameClr"));
    PixSetRecordText(r.FontName, 64, ReadString(sec, u"FontName"));
    r.FrameClr = static_cast<uint32_t>(ReadInt(sec, u"FrameClr"));
    r.IsAddFrame = ReadInt(sec, u"IsAddFrame");
    before();
    const size_t count = FEditor.Elements.size();
    FEditor.SetEmailStamp(r, 1);
    if (FEditor.Elements.size() > count) ApplyPlacement(sec, r.Width, r.Height, Info);
  }
  // Painting is turned on again whatever the last section did.
  FEditor.LiveRedraw = true;
  FEditor.Layout.TileWidth = FEditor.Layout.TileHeight = 0;
  return 1;
}

int32_t CPixTemplateStore::ApplyTemplateLayout(const TTemplateLayout& L) {
  CDevUrurora& ed = FEditor;
  // Width and height are divisors further down, so a background without a size ends here, before
  // anything is changed.
  if (!ed.Background || ed.Background->Width < 1 || ed.Background->Height < 1) return 0;
  ed.LiveRedraw = false;
  // A copy, so that nothing run by OpenTemplate can change the sizes and flags used below.
  const TBackgroundInfo bg = *ed.Background;
  if (bg.IsTrans == 1) {
    // A transparent template is laid out from its elements, so the present ones, except the base,
    // are removed and added anew from the template's files.
    for (auto it = ed.Elements.begin(); it != ed.Elements.end();) {
      if (it->second->Kind != PixKindBase) {
        // The selection is a plain pointer and would dangle once erase destroys the element.
        if (ed.Selected == it->second.get()) ed.Selected = nullptr;
        it = ed.Elements.erase(it);
      } else {
        ++it;
      }
    }
    WideString bgd = RecordText(bg.BgdPix, 260);
    size_t s = bgd.find_last_of(u"\\/");
    // Undoes DeriveNames: from WT5TMP/BGDPix.jpg the folder part plus .bmp gives back the preview
    // WT5TMP.bmp. Mode 0 turns special positions into free ones in template coordinates, which
    // place can then scale.
    if (s != WideString::npos) OpenTemplate(bgd.substr(0, s) + u".bmp", 0);
    // OpenTemplate may leave painting on, and the steps below must not paint one by one.
    ed.LiveRedraw = false;
  }
  // Multiplying first keeps the precision and 64 bits hold the product: a width of 400 at 150
  // percent gives 600.
  const int64_t tw = int64_t(bg.Width) * L.WidthPercent / 100, th = int64_t(bg.Height) * L.HeightPercent / 100;
  const int32_t cw = static_cast<int32_t>(ed.CanvasWidth), ch = static_cast<int32_t>(ed.CanvasHeight);
  // Stays at the top left corner unless PosType is 2, an anchor for the scaled template, or 3,
  // percentages of the canvas: 25 percent of 800 is x 200.
  POINT origin{0, 0};
  if (L.PosType == 2)
    origin = CPixLayout::SpecialPosition(L.SpecialPos, cw, ch, static_cast<int32_t>(tw), static_cast<int32_t>(th));
  else if (L.PosType == 3)
    origin = POINT{static_cast<LONG>(int64_t(L.XPercent) * cw / 100), static_cast<LONG>(int64_t(L.YPercent) * ch / 100)};
  auto place = [&](CPixElement& E, bool Sized) {
    // Each element keeps its relative place in the template. With a template 400 wide scaled to
    // 600 and the origin at 200, x 100 becomes 100 * 600 / 400 + 200 = 350.
    if (bg.IsTrans == 1) {
      E.MoveTo(static_cast<int32_t>(E.X * tw / bg.Width + origin.x), static_cast<int32_t>(E.Y * th / bg.Height + origin.y));
      if (Sized) E.SetSize(static_cast<int32_t>(E.Width * tw / bg.Width), static_cast<int32_t>(E.Height * th / bg.Height));
    } else {
      // A template that is not transparent counts as one picture: the element takes the origin and
      // the whole scaled size.
      E.MoveTo(origin.x, origin.y);
      if (Sized) E.SetSize(static_cast<int32_t>(tw), static_cast<int32_t>(th));
    }
    // The layout's value replaces the one stored with the element.
    E.Placement.TRANSVAL = L.TransVal;
  };
  for (auto& [id, e] : ed.Elements) {
    // Group members are left to the inner loop, which handles them after their leader has its new
    // size.
    if (e->Kind == PixKindBase || e->Group >= 0 || !e->HasSize()) continue;
    place(*e, true);
    for (auto& [cid, c] : ed.Elements)
      if (c->Group == id) {
        // A member is only moved here, because it then takes over the leader's finished picture
        // and size instead of being scaled itself.
        place(*c, false);
        c->DisplayPicture.Assign(e->DisplayPicture);
        c->Width = e->Width;
        c->Height = e->Height;
        c->MoveTo(c->X, c->Y);
      }
  }
  ed.LiveRedraw = true;
  // One composition at the end shows all the changes together.
  ed.Compose();
  return 1;
}
