// The video encoding jobs the upload of videos hands to the encoder: one job
// per picked video (its source, cut, cover shots and output file) and the
// list the video wizard fills.  The encoder behind EncodeToFLV belongs to the
// media production; the transfer engine only starts a job and follows its
// progress reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"

class TFLVItem;

// Kind 0 an encoder error, 1 progress, 2 finished; false stops the encoder.
using TFLVProgressEvent = std::function<bool(TFLVItem* Job, int32_t Kind, int64_t Position, int64_t Total)>;

class TFLVItem : public TObject {
public:
  ~TFLVItem() override = default;

  // 0 started, 3 no encoder could be made, -1 no source file, other values
  // the encoder's refusal.  Once started, the encoder reports through
  // OnProgress, from any thread, until it reports its end (2) or an error (0).
  virtual int32_t EncodeToFLV() = 0;

  bool Selected = true;
  WideString SourceFile;
  int64_t Duration = 0;
  WideString OutputFile;
  WideString CoverFiles[3];
  int64_t CutStart = 0;
  int64_t CutEnd = 0;
  // Clips the cut to CutStart + MaxLength when above 0.
  int64_t MaxLength = 0;
  TFLVProgressEvent OnProgress;
};

// The job list; it owns its jobs until told otherwise.
class TFLVItems : public TObject {
public:
  ~TFLVItems() override {
    if (!FOwns)
      for (auto& j : FItems) j.release();
  }
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TFLVItem* GetItem(int32_t Index) const {
    return Index >= 0 && Index < GetCount() ? FItems[static_cast<size_t>(Index)].get() : nullptr;
  }
  void Add(TFLVItem* Item) { FItems.emplace_back(Item); }
  // Takes the job out of the list; the caller owns it from then on.
  std::unique_ptr<TFLVItem> Extract(TFLVItem* Item) {
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
      if (it->get() == Item) {
        std::unique_ptr<TFLVItem> r(it->release());
        FItems.erase(it);
        return r;
      }
    return std::unique_ptr<TFLVItem>();
  }
  bool OwnsObjects() const { return FOwns; }
  void SetOwnsObjects(bool Owns) { FOwns = Owns; }

private:
  std::vector<std::unique_ptr<TFLVItem>> FItems;
  bool FOwns = true;
};
