// Little-endian writing and bounded reading of the bodies of bus frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fotwin::bus {

class TWriter {
public:
  void U8(uint8_t V) { B.push_back(V); }
  void U16(uint16_t V) { Le(V, 2); }
  void U32(uint32_t V) { Le(V, 4); }
  void U64(uint64_t V) { Le(V, 8); }
  void Bytes(const void* P, size_t N) { B.insert(B.end(), static_cast<const uint8_t*>(P), static_cast<const uint8_t*>(P) + N); }
  std::vector<uint8_t> B;

private:
  // Low byte first: U16(0x1234) appends 34 12.
  void Le(uint64_t V, int N) {
    for (int i = 0; i < N; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
  }
};

// Reads in place: the body must outlive the reader and the pointers Bytes gives out.
class TReader {
public:
  TReader(const std::vector<uint8_t>& Body) : P(Body.data()), N(Body.size()) {}
  TReader(const uint8_t* Data, size_t Size) : P(Data), N(Size) {}
  bool U8(uint8_t& V) { return Le(V, 1); }
  bool U16(uint16_t& V) { return Le(V, 2); }
  bool U32(uint32_t& V) { return Le(V, 4); }
  bool U64(uint64_t& V) { return Le(V, 8); }
  bool Bytes(size_t Count, const uint8_t*& Out) {
    // At never passes N, so the subtraction cannot wrap, while At + Count could for a huge Count.
    if (N - At < Count) return false;
    Out = P + At;
    At += Count;
    return true;
  }
  // Lets a caller refuse a body with bytes left over.
  bool End() const { return At == N; }

private:
  template <class T>
  bool Le(T& V, int Count) {
    // A value that does not fit leaves both V and the position as they were.
    if (N - At < static_cast<size_t>(Count)) return false;
    uint64_t v = 0;
    for (int i = 0; i < Count; ++i) v |= static_cast<uint64_t>(P[At + i]) << (8 * i);
    At += static_cast<size_t>(Count);
    V = static_cast<T>(v);
    return true;
  }
  const uint8_t* P;
  size_t N;
  size_t At = 0;
};

}  // namespace fotwin::bus
