// The library the loader tests open by file name: one function exported by
// name, two more reachable only through the ordinal table.
#include "platform/win/Library.h"

FOT_EXPORT int FotTestAdd(int A, int B) { return A + B; }

namespace {
int Mul(int A, int B) { return A * B; }
int Neg(int A, int) { return -A; }
}  // namespace

FOT_ORDINAL_TABLE = {
    {1, "FotTestAdd", reinterpret_cast<void*>(&FotTestAdd)},
    {2, "Mul", reinterpret_cast<void*>(&Mul)},
    {7, nullptr, reinterpret_cast<void*>(&Neg)},
    {0, nullptr, nullptr},
};
