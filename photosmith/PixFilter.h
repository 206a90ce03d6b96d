// The picture filters, chosen by the command code.  Per-pixel filters touch
// only the blue, green and red bytes; alpha stays.
#pragma once

#include <cstdint>
#include <memory>

#include "photosmith/FactoryRecords.h"
#include "photosmith/PixDib.h"

class CPixFilter {
public:
  virtual ~CPixFilter() = default;
  virtual bool Accepts(const CPixDib& Picture) const;
  // 1: per pixel; 0: whole picture.
  virtual int32_t Method() const { return 1; }
  // False when a working copy cannot be made (the picture stays as it is).
  virtual bool Prepare(CPixDib& Picture) { return true; }
  virtual void ProcessPixel(CPixDib& Picture, int32_t X, int32_t Y, uint8_t* Pixel) {}
  virtual void ProcessWhole(CPixDib& Picture, TPixProgressProc Progress) {}
  virtual void Finish(CPixDib& Picture) { Work.reset(); }
  virtual double Map(double V) { return V; }
  // The untouched picture the target was copied from, when there is one
  // (RunFilter); filters may read it instead of making a working copy.
  void SetSource(const CPixDib* Source) { FSource = Source; }
  const CPixDib* Source() const { return FSource; }

protected:
  std::unique_ptr<CPixDib> Work;

private:
  const CPixDib* FSource = nullptr;
};

// The filter of a code, or null for a code that has none.
std::unique_ptr<CPixFilter> CreatePixFilter(const TFactoryCommand& Command);
// Runs Filter on Picture with the library's progress target.
void ApplyPixFilter(CPixFilter& Filter, CPixDib& Picture);
// Target becomes a copy of Source, then the filter of Command.Code runs on it.
int32_t RunFilter(CPixDib& Target, const CPixDib& Source, const TFactoryCommand& Command);
