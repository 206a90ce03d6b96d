// The blocks a reception still lacks: numbers in the order they were found,
// with membership kept in a bitmap so that an arriving block is struck off
// without a search.
#pragma once

#include <cstdint>
#include <vector>

class TCommMissingList {
public:
  void Reset(uint32_t Blocks) {
    FBits.assign((static_cast<size_t>(Blocks) + 63) / 64, 0);
    FList.clear();
    FHead = 0;
    FLive = 0;
    FBlocks = Blocks;
  }
  void Clear() { Reset(FBlocks); }
  uint32_t Count() const { return FLive; }
  bool Empty() const { return FLive == 0; }
  bool Contains(uint32_t N) const { return N < FBlocks && (FBits[N / 64] >> (N % 64)) & 1; }
  // False when N is out of range or already listed.
  bool Add(uint32_t N) {
    if (N >= FBlocks || Contains(N)) return false;
    FBits[N / 64] |= uint64_t(1) << (N % 64);
    FList.push_back(N);
    ++FLive;
    return true;
  }
  bool Remove(uint32_t N) {
    if (!Contains(N)) return false;
    FBits[N / 64] &= ~(uint64_t(1) << (N % 64));
    --FLive;
    if (FLive == 0) {
      FList.clear();
      FHead = 0;
    } else if (FHead > 4096 && FHead * 2 > FList.size()) {
      Compact();
    }
    return true;
  }
  // The first Max listed numbers, in order of discovery (they stay listed).
  template <class F>
  void First(uint32_t Max, F Each) {
    while (FHead < FList.size() && !Contains(FList[FHead])) ++FHead;
    uint32_t n = 0;
    for (size_t i = FHead; i < FList.size() && n < Max; ++i)
      if (Contains(FList[i])) {
        Each(FList[i]);
        ++n;
      }
  }

private:
  void Compact() {
    std::vector<uint32_t> keep;
    keep.reserve(FLive);
    for (size_t i = FHead; i < FList.size(); ++i)
      if (Contains(FList[i])) keep.push_back(FList[i]);
    FList.swap(keep);
    FHead = 0;
  }

  std::vector<uint64_t> FBits;
  std::vector<uint32_t> FList;
  size_t FHead = 0;
  uint32_t FLive = 0;
  uint32_t FBlocks = 0;
};
