// The blocks a reception still lacks: numbers in the order they were found,
// with membership kept in a bitmap so that an arriving block is struck off
// without a search.  Missing blocks beyond what one list holds are kept in a
// second bitmap until the list has room: no data reaches them before they
// are listed, so they need not be looked for on disk again.
#pragma once

#include <cstdint>
#include <vector>

class TCommMissingList {
public:
  void Reset(uint32_t Blocks) {
    FBits.assign((static_cast<size_t>(Blocks) + 63) / 64, 0);
    FLater.assign(FBits.size(), 0);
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
  // N is missing but not listed yet.
  void Later(uint32_t N) {
    if (N < FBlocks) FLater[N / 64] |= uint64_t(1) << (N % 64);
  }
  // Every block from From on is missing and not listed yet.
  void LaterFrom(uint32_t From) {
    for (uint32_t n = From; n < FBlocks && n % 64 != 0; ++n) Later(n);
    for (size_t w = (static_cast<size_t>(From) + 63) / 64; w < FLater.size(); ++w) FLater[w] = ~uint64_t(0);
    if (FBlocks % 64 != 0 && !FLater.empty() && From < FBlocks)
      FLater.back() &= (uint64_t(1) << (FBlocks % 64)) - 1;
  }
  // Lists the blocks kept for later from From on, in ascending order, while
  // fewer than Max are listed; the first one that did not fit (the scan's
  // new cursor), or the block count.
  uint32_t ListLater(uint32_t From, uint32_t Max) {
    for (size_t w = From / 64; w < FLater.size(); ++w) {
      uint64_t bits = FLater[w];
      if (w == From / 64) bits &= ~uint64_t(0) << (From % 64);
      while (bits) {
        uint32_t n = static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
        if (FLive >= Max) return n;
        FLater[w] &= ~(uint64_t(1) << (n % 64));
        bits &= bits - 1;
        Add(n);
      }
    }
    return FBlocks;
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
  std::vector<uint64_t> FLater;
  std::vector<uint32_t> FList;
  size_t FHead = 0;
  uint32_t FLive = 0;
  uint32_t FBlocks = 0;
};
