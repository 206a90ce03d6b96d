// The text of a rich edit: paragraphs of UTF-16 text, each ended by its
// mark (a CR; the last paragraph's mark is not part of the text), runs of
// character formats over the text and the marks, paragraph formats kept
// with each mark, and embedded objects as one U+FFFC each.
//
// Every change goes through Replace, so undo, the clipboard and format
// changes all move the same fragments.
#pragma once

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/win/richedit/RichEdit.h"

typedef struct _PangoLayout PangoLayout;

namespace fotre {

inline constexpr char16_t kObjectChar = 0xFFFC;

// An object in the text.  The engine asks it for its size and has it draw
// itself; the OLE side says what it is.
class TEmbedded {
public:
  virtual ~TEmbedded() = default;
  // Pixels at the screen's resolution.
  virtual SIZE Extent() = 0;
  // Whether its bottom sits on the line's descent instead of the base line.
  virtual bool BelowBaseline() { return false; }
  // Draws into DC at R (device pixels).
  virtual void Draw(HDC DC, const RECT& R) = 0;
  // Leaves the text (deleted and no undo step holds it any more).
  virtual void Detach() {}
};
using PEmbedded = std::shared_ptr<TEmbedded>;

struct TRun {
  int Len = 0;
  int Cf = 0;        // index into the format table
  PEmbedded Obj;     // set on a run of one U+FFFC
  bool operator==(const TRun&) const = default;
};

// Text with its runs (covering every unit) and the paragraph format of
// every CR in it.
struct TFragment {
  WideString Text;
  std::vector<TRun> Runs;
  std::vector<int> Pfs;
  int Len() const { return static_cast<int>(Text.size()); }
  // Appends Other (runs merged at the seam).
  void Append(const TFragment& Other);
  void Append(const TFragment& Other, int From, int To);
  // Plain text in format Cf; CR in Text gets paragraph format Pf.
  static TFragment Plain(const WideString& Text, int Cf, int Pf);
  int ObjectCount() const;
};

// The layout of one paragraph, made on demand and kept until it changes.
struct TParaLayout {
  PangoLayout* Layout = nullptr;
  bool Valid = false;
  int Width = -1;             // the width it was made for
  int Height = 0;             // pixels, spacing included
  int Left = 0;               // x of the layout (start indent)
  int Top = 0;                // y of the layout inside the paragraph (space before)
  std::vector<int> LineStart; // UTF-16 offsets of display lines
  std::vector<int> LineTop;   // y of each display line inside the paragraph
  std::vector<int> LineHeight;
  // What drawing a display line may touch, inside the layout: its ink and
  // its box (the line's background), in pixels rounded outward; and where
  // the layout draws it from (its left edge and base line, pango units).
  struct TBox {
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    int X = 0, Base = 0;
  };
  std::vector<TBox> LineInk;
  std::vector<int> U8;        // UTF-8 offset of every UTF-16 offset (text + 1)
  // Per object: its run, its offset and, once a paint or a repaint asked,
  // where it sits inside the layout (left edge, bottom edge).
  struct TObjPlace {
    int Run = 0;
    int Off = 0;
    int X = 0;
    int Bottom = 0;
  };
  std::vector<TObjPlace> Objs;
  bool ObjsPlaced = false;
  void Drop();
};

struct TPara {
  WideString Text;        // without the mark
  std::vector<TRun> Runs; // over Text and the mark
  int Pf = 0;
  TParaLayout L;
  int Len() const { return static_cast<int>(Text.size()); }
};

class TDocument {
public:
  TDocument();
  ~TDocument();
  TDocument(const TDocument&) = delete;
  TDocument& operator=(const TDocument&) = delete;

  // ---- formats ----
  int AddCf(const CHARFORMAT2W& Cf);
  const CHARFORMAT2W& Cf(int Index) const { return FCfs[static_cast<size_t>(Index)]; }
  int AddPf(const PARAFORMAT2& Pf);
  const PARAFORMAT2& Pf(int Index) const { return FPfs[static_cast<size_t>(Index)]; }

  // ---- text ----
  int Len() const;
  int ParaCount() const { return static_cast<int>(FParas.size()); }
  TPara& Para(int I) { return FParas[static_cast<size_t>(I)]; }
  const TPara& Para(int I) const { return FParas[static_cast<size_t>(I)]; }
  // Start of paragraph I.
  int Start(int I);
  // Paragraph holding Cp (0..Len; Len is in the last one).
  int ParaAt(int Cp);
  WideChar CharAt(int Cp);
  WideString Text(int From, int To);
  // Format of the unit at Cp (Cp may be Len: the last mark).
  int CfAt(int Cp);
  PEmbedded ObjectAt(int Cp);
  TFragment Extract(int From, int To);
  // Replaces From..To with F; the paragraphs touched lose their layout.
  void Replace(int From, int To, const TFragment& F);
  // Calls Fn(Cp, Object) for every object in text order.
  template <class Fn>
  void ForEachObject(Fn F) {
    int cp = 0;
    for (TPara& p : FParas) {
      int at = cp;
      for (TRun& r : p.Runs) {
        if (r.Obj && !F(at, r.Obj)) return;
        at += r.Len;
      }
      cp += p.Len() + 1;
    }
  }
  int ObjectCount() const { return FObjects; }
  // Where an object is in the text, -1 when it is not.  An index remembers
  // each object's paragraph, so that an object repainting itself costs no
  // walk over all the others.
  int CpOfObject(const TEmbedded* Object);

  // The first paragraph whose layout or start changed since the sums were
  // last made.
  int FirstDirty() const { return FDirty; }
  void MarkAllDirty();
  // Paragraph I is laid out again.
  void MarkDirty(int I) {
    Para(I).L.Valid = false;
    FDirty = std::min(FDirty, I);
  }
  // Sums of heights and display lines: valid after the owner made every
  // layout and called SumsMade.
  void Sums(std::vector<int64_t>*& Y, std::vector<int>*& Lines) {
    Y = &FY;
    Lines = &FLines;
  }
  void SumsMade() { FDirty = ParaCount(); }

  // Every object currently in the text or in a fragment held outside.
  void DropAll();

private:
  void EnsureStarts();

  std::vector<TPara> FParas;
  std::vector<int> FStarts;  // valid below FStartsValid
  int FStartsValid = 0;
  int FDirty = 0;
  std::vector<int64_t> FY;   // y of each paragraph's top, then the total
  std::vector<int> FLines;   // first display line of each paragraph, then the count
  int FObjects = 0;
  int FLen = 0;
  // Every object in the text and the paragraph it was last seen in; the
  // paragraph is a hint (edits above it move it), checked on each use.
  std::unordered_map<const TEmbedded*, int> FObjectPara;

  std::vector<CHARFORMAT2W> FCfs;
  std::unordered_map<std::string, int> FCfIndex;
  std::vector<PARAFORMAT2> FPfs;
  std::unordered_map<std::string, int> FPfIndex;
};

// Text as the engine keeps it: CR LF, LF and CR become one CR.
WideString NormalizeBreaks(std::u16string_view Text);

}  // namespace fotre
