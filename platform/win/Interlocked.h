// Interlocked operations on 32-bit and pointer-sized values.  They return
// what the system's do: the new value for increment and decrement, the old
// value for the exchanges.
#pragma once

#include "platform/rtl/RtlTypes.h"

inline LONG InterlockedIncrement(volatile LONG* P) { return __atomic_add_fetch(P, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* P) { return __atomic_sub_fetch(P, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(volatile LONG* P, LONG V) { return __atomic_exchange_n(P, V, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(volatile LONG* P, LONG V) { return __atomic_fetch_add(P, V, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(volatile LONG* P, LONG Exchange, LONG Comparand) {
  __atomic_compare_exchange_n(P, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
inline void* InterlockedExchangePointer(void* volatile* P, void* V) {
  return __atomic_exchange_n(P, V, __ATOMIC_SEQ_CST);
}
inline void* InterlockedCompareExchangePointer(void* volatile* P, void* Exchange, void* Comparand) {
  __atomic_compare_exchange_n(P, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
// Plain reads of a value others change with the operations above.
inline LONG InterlockedRead(const volatile LONG* P) { return __atomic_load_n(P, __ATOMIC_SEQ_CST); }
