// The text of a rich edit.
#include "platform/win/richedit/RichEditDoc.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace fotre {

namespace {

// Keeps the text as a vector of paragraphs and turns an edit into one splice: Replace flattens the
// touched paragraphs into a fragment, joins what stays with what comes in, and cuts the result at
// its CRs again. Formats live in two tables; runs and marks carry indices into them, so equal
// formats compare as equal numbers. Paragraph starts are sums worked out on demand: a change
// lowers FStartsValid and FDirty, and the next lookup or layout redoes what lies behind them.
// Objects are counted and indexed in the same splice.
void PushRun(std::vector<TRun>& Runs, const TRun& R) {
  // An empty piece would become a run that stands for no unit of the text.
  if (R.Len <= 0) return;
  // Neighbours of one format are stored as one run, so 3 units and then 2 of the same Cf become a
  // run of 5. A run with an object stays apart, since it stands for one U+FFFC of its own.
  if (!R.Obj && !Runs.empty() && !Runs.back().Obj && Runs.back().Cf == R.Cf) {
    Runs.back().Len += R.Len;
    return;
  }
  Runs.push_back(R);
}

// The runs of Runs between From and To (offsets into what they cover).
void SliceRuns(const std::vector<TRun>& Runs, int From, int To, std::vector<TRun>& Out) {
  int at = 0;
  for (const TRun& r : Runs) {
    // The overlap of this run with the wanted range. Runs of 4 and 6 units sliced from 2 to 7 give
    // pieces of 2 and 3.
    int s = std::max(at, From), e = std::min(at + r.Len, To);
    if (s < e) {
      TRun piece = r;
      piece.Len = e - s;
      PushRun(Out, piece);
    }
    at += r.Len;
    if (at >= To) break;
  }
}

// The raw bytes are the key, so leftovers in unused fields would count; AddCf and AddPf bring
// those to one value first.
std::string KeyOf(const void* P, size_t N) { return std::string(static_cast<const char*>(P), N); }

}  // namespace

// Gives back the pango layout. TParaLayout has no destructor that does so, hence Replace and
// ~TDocument call this before they discard a paragraph.
void TParaLayout::Drop() {
  if (Layout) g_object_unref(Layout);
  Layout = nullptr;
  Valid = false;
}

void TFragment::Append(const TFragment& Other) { Append(Other, 0, Other.Len()); }

void TFragment::Append(const TFragment& Other, int From, int To) {
  if (From >= To) return;
  // Paragraph formats of the CRs in the slice.
  int crBefore = 0;
  // Pfs has an entry for each CR of the whole fragment, so the CRs ahead of From are counted to
  // find the slice's first entry.
  for (int i = 0; i < From; ++i)
    if (Other.Text[static_cast<size_t>(i)] == u'\r') ++crBefore;
  for (int i = From; i < To; ++i)
    if (Other.Text[static_cast<size_t>(i)] == u'\r') {
      size_t k = static_cast<size_t>(crBefore++);
      Pfs.push_back(k < Other.Pfs.size() ? Other.Pfs[k] : 0);
    }
  Text.append(Other.Text, static_cast<size_t>(From), static_cast<size_t>(To - From));
  SliceRuns(Other.Runs, From, To, Runs);
}

TFragment TFragment::Plain(const WideString& Text, int Cf, int Pf) {
  TFragment f;
  f.Text = Text;
  if (!Text.empty()) f.Runs.push_back(TRun{static_cast<int>(Text.size()), Cf, nullptr});
  for (char16_t c : Text)
    if (c == u'\r') f.Pfs.push_back(Pf);
  return f;
}

int TFragment::ObjectCount() const {
  int n = 0;
  for (const TRun& r : Runs)
    if (r.Obj) ++n;
  return n;
}

// Makes entry 0 of both tables, the index that new runs and paragraphs start with. The document
// then holds one empty paragraph whose run of 1 covers the mark; FLen stays 0, because the last
// mark is not text.
TDocument::TDocument() {
  CHARFORMAT2W cf;
  std::memset(&cf, 0, sizeof cf);
  cf.cbSize = sizeof cf;
  cf.dwMask = CFM_ALL2;
  cf.dwEffects = CFE_AUTOCOLOR | CFE_AUTOBACKCOLOR;
  // Twips, 20 to a point: 200 is 10 points.
  cf.yHeight = 200;
  cf.wWeight = 400;
  AddCf(cf);
  PARAFORMAT2 pf;
  std::memset(&pf, 0, sizeof pf);
  pf.cbSize = sizeof pf;
  pf.dwMask = PFM_ALL2;
  pf.wAlignment = PFA_LEFT;
  AddPf(pf);
  TPara p;
  p.Runs.push_back(TRun{1, 0, nullptr});
  FParas.push_back(std::move(p));
}

TDocument::~TDocument() {
  for (TPara& p : FParas) p.L.Drop();
}

// Finds the format by its bytes or appends it. Entries are not removed or moved, so indices kept
// in undo steps stay good.
int TDocument::AddCf(const CHARFORMAT2W& Cf) {
  CHARFORMAT2W c = Cf;
  c.cbSize = sizeof c;
  c.dwMask = CFM_ALL2;
  // Bytes after the face's terminator do not tell formats apart.
  size_t n = 0;
  while (n < LF_FACESIZE && c.szFaceName[n]) ++n;
  for (size_t i = n; i < LF_FACESIZE; ++i) c.szFaceName[i] = 0;
  std::string key = KeyOf(&c, sizeof c);
  auto it = FCfIndex.find(key);
  if (it != FCfIndex.end()) return it->second;
  int idx = static_cast<int>(FCfs.size());
  FCfs.push_back(c);
  FCfIndex.emplace(std::move(key), idx);
  return idx;
}

int TDocument::AddPf(const PARAFORMAT2& Pf) {
  PARAFORMAT2 p = Pf;
  p.cbSize = sizeof p;
  p.dwMask = PFM_ALL2;
  if (p.cTabCount < 0) p.cTabCount = 0;
  if (p.cTabCount > MAX_TAB_STOPS) p.cTabCount = MAX_TAB_STOPS;
  for (int i = p.cTabCount; i < MAX_TAB_STOPS; ++i) p.rgxTabs[i] = 0;
  std::string key = KeyOf(&p, sizeof p);
  auto it = FPfIndex.find(key);
  if (it != FPfIndex.end()) return it->second;
  int idx = static_cast<int>(FPfs.size());
  FPfs.push_back(p);
  FPfIndex.emplace(std::move(key), idx);
  return idx;
}

// Continues the sums from the first stale entry, adding 1 for the mark. Paragraphs of 3, 0 and 5
// units start at 0, 4 and 5.
void TDocument::EnsureStarts() {
  size_t n = FParas.size();
  if (FStarts.size() != n) FStarts.resize(n);
  if (FStartsValid == 0 && n) FStarts[0] = 0, FStartsValid = 1;
  for (size_t i = static_cast<size_t>(FStartsValid); i < n; ++i)
    FStarts[i] = FStarts[i - 1] + FParas[i - 1].Len() + 1;
  FStartsValid = static_cast<int>(n);
}

int TDocument::Len() const { return FLen; }

int TDocument::Start(int I) {
  EnsureStarts();
  return FStarts[static_cast<size_t>(I)];
}

int TDocument::ParaAt(int Cp) {
  EnsureStarts();
  auto it = std::upper_bound(FStarts.begin(), FStarts.end(), Cp);
  int i = static_cast<int>(it - FStarts.begin()) - 1;
  return std::clamp(i, 0, ParaCount() - 1);
}

WideChar TDocument::CharAt(int Cp) {
  int p = ParaAt(Cp);
  int off = Cp - Start(p);
  const TPara& para = Para(p);
  return off < para.Len() ? para.Text[static_cast<size_t>(off)] : u'\r';
}

WideString TDocument::Text(int From, int To) {
  WideString out;
  From = std::clamp(From, 0, Len());
  To = std::clamp(To, From, Len());
  if (From == To) return out;
  out.reserve(static_cast<size_t>(To - From));
  int p = ParaAt(From);
  int at = Start(p);
  for (; p < ParaCount() && at < To; ++p) {
    const TPara& para = Para(p);
    int s = std::max(From - at, 0), e = std::min(To - at, para.Len() + 1);
    for (int i = s; i < e; ++i) out.push_back(i < para.Len() ? para.Text[static_cast<size_t>(i)] : u'\r');
    at += para.Len() + 1;
  }
  return out;
}

int TDocument::CfAt(int Cp) {
  int p = ParaAt(Cp);
  int off = Cp - Start(p);
  int at = 0;
  for (const TRun& r : Para(p).Runs) {
    if (off < at + r.Len) return r.Cf;
    at += r.Len;
  }
  return Para(p).Runs.empty() ? 0 : Para(p).Runs.back().Cf;
}

PEmbedded TDocument::ObjectAt(int Cp) {
  if (Cp < 0 || Cp >= Len()) return nullptr;
  int p = ParaAt(Cp);
  int off = Cp - Start(p);
  int at = 0;
  for (const TRun& r : Para(p).Runs) {
    if (off < at + r.Len) return r.Obj;
    at += r.Len;
  }
  return nullptr;
}

int TDocument::CpOfObject(const TEmbedded* Object) {
  auto hint = FObjectPara.find(Object);
  if (hint == FObjectPara.end()) return -1;
  auto within = [&](int P) {
    int at = 0;
    for (const TRun& r : Para(P).Runs) {
      if (r.Obj.get() == Object) return at;
      at += r.Len;
    }
    return -1;
  };
  // The remembered paragraph is tried first; it may be past the end by now or hold other text, so
  // the object is looked for in it.
  if (hint->second < ParaCount()) {
    int off = within(hint->second);
    if (off >= 0) return Start(hint->second) + off;
  }
  // Paragraphs were added or removed above it: one walk puts every object's
  // paragraph right again.
  int found = -1;
  for (int i = 0; i < ParaCount(); ++i) {
    int at = Start(i);
    for (const TRun& r : Para(i).Runs) {
      if (r.Obj) {
        FObjectPara[r.Obj.get()] = i;
        if (r.Obj.get() == Object) found = at;
      }
      at += r.Len;
    }
  }
  return found;
}

TFragment TDocument::Extract(int From, int To) {
  TFragment f;
  From = std::clamp(From, 0, Len());
  To = std::clamp(To, From, Len());
  if (From == To) return f;
  int p = ParaAt(From);
  int at = Start(p);
  for (; p < ParaCount() && at < To; ++p) {
    const TPara& para = Para(p);
    int s = std::max(From - at, 0), e = std::min(To - at, para.Len() + 1);
    if (s < e) {
      f.Text.append(para.Text, static_cast<size_t>(s), static_cast<size_t>(std::min(e, para.Len()) - s));
      if (e == para.Len() + 1) {
        f.Text.push_back(u'\r');
        f.Pfs.push_back(para.Pf);
      }
      SliceRuns(para.Runs, s, e, f.Runs);
    }
    at += para.Len() + 1;
  }
  return f;
}

// Works on whole paragraphs. In "ab", CR, "cd", replacing 1..4 with "X" flattens both paragraphs,
// keeps "a" and "d" with its mark, and yields one paragraph "aXd"; the joined paragraph has the
// format of the mark that survived, the second one's.
void TDocument::Replace(int From, int To, const TFragment& F) {
  int len = Len();
  From = std::clamp(From, 0, len);
  To = std::clamp(To, From, len);
  int a = ParaAt(From), b = ParaAt(To);
  int base = Start(a);
  // The paragraphs a..b flat, each with its mark.
  TFragment old;
  for (int i = a; i <= b; ++i) {
    const TPara& p = Para(i);
    old.Text += p.Text;
    old.Text.push_back(u'\r');
    old.Pfs.push_back(p.Pf);
    for (const TRun& r : p.Runs) PushRun(old.Runs, r);
  }
  for (const TRun& r : old.Runs)
    if (r.Obj) {
      --FObjects;
      FObjectPara.erase(r.Obj.get());
    }
  TFragment now;
  now.Append(old, 0, From - base);
  now.Append(F);
  now.Append(old, To - base, old.Len());
  // Split at the marks; the last unit is always a mark.
  std::vector<TPara> made;
  size_t run = 0;
  int runUsed = 0;
  int start = 0, crIndex = 0;
  for (int i = 0; i < now.Len(); ++i) {
    if (now.Text[static_cast<size_t>(i)] != u'\r') continue;
    TPara p;
    p.Text.assign(now.Text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    p.Pf = static_cast<size_t>(crIndex) < now.Pfs.size() ? now.Pfs[static_cast<size_t>(crIndex)] : 0;
    ++crIndex;
    int need = i + 1 - start;
    // A run reaching over a CR is shared out: this paragraph takes its part up to and including
    // the mark, and runUsed tells how much the next one has to skip.
    while (need > 0 && run < now.Runs.size()) {
      TRun r = now.Runs[run];
      int avail = r.Len - runUsed;
      int take = std::min(avail, need);
      r.Len = take;
      PushRun(p.Runs, r);
      need -= take;
      runUsed += take;
      if (runUsed == now.Runs[run].Len) {
        ++run;
        runUsed = 0;
      }
    }
    if (need > 0) PushRun(p.Runs, TRun{need, p.Runs.empty() ? 0 : p.Runs.back().Cf, nullptr});
    // An object's run is one U+FFFC; anything else is plain text.
    for (TRun& r : p.Runs)
      if (r.Obj) {
        ++FObjects;
        FObjectPara[r.Obj.get()] = a + static_cast<int>(made.size());
      }
    made.push_back(std::move(p));
    start = i + 1;
  }
  FLen += F.Len() - (To - From);
  for (int i = a; i <= b; ++i) Para(i).L.Drop();
  FParas.erase(FParas.begin() + a, FParas.begin() + b + 1);
  FParas.insert(FParas.begin() + a, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  // Paragraph a itself did not move, so the starts up to and including its own stay valid.
  FStartsValid = std::min(FStartsValid, a + 1);
  FDirty = std::min(FDirty, a);
}

void TDocument::MarkAllDirty() {
  for (TPara& p : FParas) p.L.Valid = false;
  FDirty = 0;
}

void TDocument::DropAll() {
  for (TPara& p : FParas) {
    p.L.Drop();
    for (TRun& r : p.Runs)
      if (r.Obj) r.Obj->Detach();
  }
}

WideString NormalizeBreaks(std::u16string_view Text) {
  WideString out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    char16_t c = Text[i];
    if (c == u'\r') {
      out.push_back(u'\r');
      if (i + 1 < Text.size() && Text[i + 1] == u'\n') ++i;
    } else if (c == u'\n') {
      out.push_back(u'\r');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace fotre
