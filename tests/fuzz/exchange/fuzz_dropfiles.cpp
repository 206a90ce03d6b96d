// Fuzz target: drop lists of any content, read as a block and through the
// calls a window reads WM_DROPFILES with.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/win/DataExchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<WideString> names;
  POINT pt;
  bool nc;
  bool ok = fotwin::ReadDropFiles(Data, Size, names, &pt, &nc);
  HGLOBAL h = fotwin::GlobalOfBytes(Data, Size);
  auto drop = reinterpret_cast<HDROP>(h);
  UINT n = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  if (n != (ok ? names.size() : 0)) abort();
  for (UINT i = 0; i < n; ++i) {
    WideChar w[8];
    char a[8];
    if (DragQueryFileW(drop, i, nullptr, 0) != names[i].size()) abort();
    DragQueryFileW(drop, i, w, 8);
    DragQueryFileA(drop, i, a, 8);
  }
  DragQueryPoint(drop, &pt);
  DragFinish(drop);
  return 0;
}
