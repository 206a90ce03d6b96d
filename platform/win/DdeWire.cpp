/*
 * Turns a TMsg into the bytes of a bus frame body and back. Encode writes the fields in a fixed
 * order with Put; Decode reads them in the same order through TBodyReader, which advances one
 * position and fails on the first field that does not fit. A change to the order or width of a
 * field has to be made on both sides.
 */
#include "platform/win/DdeWire.h"

#include <algorithm>

namespace fotwin::dde {

namespace {

void Put(std::vector<uint8_t>& B, uint64_t V, int Bytes) {
  for (int i = 0; i < Bytes; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

class TBodyReader {
public:
  TBodyReader(const uint8_t* P, size_t N) : FP(P), FN(N) {}
  bool Get(uint64_t& V, int Bytes) {
    // FAt does not pass FN, so the difference cannot wrap around.
    if (FN - FAt < static_cast<size_t>(Bytes)) return false;
    V = 0;
    for (int i = 0; i < Bytes; ++i) V |= static_cast<uint64_t>(FP[FAt + i]) << (8 * i);
    FAt += static_cast<size_t>(Bytes);
    return true;
  }
  bool Text(WideString& S) {
    uint64_t n;
    if (!Get(n, 2) || n > MaxName || FN - FAt < n * 2) return false;
    S.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < n; ++i) S[i] = static_cast<char16_t>(FP[FAt + 2 * i] | (FP[FAt + 2 * i + 1] << 8));
    FAt += static_cast<size_t>(n) * 2;
    return true;
  }
  bool Bytes(std::vector<uint8_t>& Out, uint64_t N) {
    if (FN - FAt < N) return false;
    Out.assign(FP + FAt, FP + FAt + N);
    FAt += static_cast<size_t>(N);
    return true;
  }
  bool AtEnd() const { return FAt == FN; }

private:
  const uint8_t* FP;
  size_t FN;
  size_t FAt = 0;
};

}  // namespace

std::vector<uint8_t> Encode(const TMsg& M) {
  std::vector<uint8_t> b;
  // The fixed fields take 37 bytes (28 before the texts, 4 for their lengths, 5 before the data),
  // so 40 covers them.
  b.reserve(40 + 2 * (M.S1.size() + M.S2.size()) + M.Data.size());
  Put(b, M.Op, 1);
  Put(b, M.Flags, 1);
  Put(b, 0, 2);
  Put(b, M.Conv, 8);
  Put(b, M.From, 8);
  Put(b, M.Fmt, 4);
  Put(b, M.Status, 4);
  for (const WideString* s : {&M.S1, &M.S2}) {
    size_t n = std::min(s->size(), MaxName);
    Put(b, n, 2);
    for (size_t i = 0; i < n; ++i) Put(b, (*s)[i], 2);
  }
  Put(b, M.HasData ? 1 : 0, 1);
  Put(b, M.HasData ? M.Data.size() : 0, 4);
  if (M.HasData) b.insert(b.end(), M.Data.begin(), M.Data.end());
  return b;
}

bool Decode(const uint8_t* Bytes, size_t Size, TMsg& M) {
  TBodyReader r(Bytes, Size);
  uint64_t op = 0, flags = 0, zero = 0, fmt = 0, status = 0, has = 0, len = 0;
  TMsg m;
  if (!r.Get(op, 1) || op == 0 || op > opLast || !r.Get(flags, 1) || !r.Get(zero, 2) || zero != 0) return false;
  if (!r.Get(m.Conv, 8) || !r.Get(m.From, 8) || !r.Get(fmt, 4) || !r.Get(status, 4)) return false;
  if (!r.Text(m.S1) || !r.Text(m.S2)) return false;
  // A body that says it has no data must also give length 0.
  if (!r.Get(has, 1) || has > 1 || !r.Get(len, 4) || (!has && len)) return false;
  if (!r.Bytes(m.Data, len) || !r.AtEnd()) return false;
  m.Op = static_cast<uint8_t>(op);
  m.Flags = static_cast<uint8_t>(flags);
  m.Fmt = static_cast<uint32_t>(fmt);
  m.Status = static_cast<uint32_t>(status);
  m.HasData = has != 0;
  // M changes only here, so a refused body leaves the caller's message as it was.
  M = std::move(m);
  return true;
}

}  // namespace fotwin::dde
