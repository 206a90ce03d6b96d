// Compound files from outside: opening, walking every element, reading every
// stream, then changing, committing and opening the result again must end
// with a result code, never a crash, a hang or unbounded memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/com/Storage.h"

namespace {

size_t gBudget;

void Walk(IStorage* Stg, int Depth) {
  if (Depth > 8) return;
  ComPtr<IEnumSTATSTG> e;
  if (FAILED(Stg->EnumElements(0, nullptr, 0, e.Put()))) return;
  STATSTG st;
  ULONG got;
  while (e->Next(1, &st, &got) == S_OK) {
    if (st.type == STGTY_STREAM) {
      ComPtr<IStream> s;
      if (SUCCEEDED(Stg->OpenStream(st.pwcsName, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.Put()))) {
        uint8_t buf[4096];
        ULONG n = 0;
        while (gBudget > 0 && SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0) gBudget -= std::min<size_t>(gBudget, n);
        s->Seek(3, STREAM_SEEK_SET, nullptr);
        s->Write("changed", 7, nullptr);
      }
    } else {
      ComPtr<IStorage> sub;
      if (SUCCEEDED(Stg->OpenStorage(st.pwcsName, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                     sub.Put())))
        Walk(sub.Get(), Depth + 1);
    }
    CoTaskMemFree(st.pwcsName);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ComPtr<ILockBytes> bytes;
  CreateILockBytesOnMemory(bytes.Put());
  bytes->WriteAt(0, Data, static_cast<ULONG>(Size), nullptr);
  std::vector<uint8_t> before;
  GetMemoryLockBytesData(bytes.Get(), before);
  ComPtr<IStorage> root;
  HRESULT hr = StgOpenStorageOnILockBytes(bytes.Get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                                          nullptr, 0, root.Put());
  if (FAILED(hr)) {
    // A file that did not open is never written.
    std::vector<uint8_t> after;
    GetMemoryLockBytesData(bytes.Get(), after);
    if (after != before) __builtin_trap();
    return 0;
  }
  gBudget = 1 << 20;
  Walk(root.Get(), 0);
  ComPtr<IStream> s;
  if (SUCCEEDED(root->CreateStream(u"fuzz", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put())))
    s->Write(Data, static_cast<ULONG>(std::min<size_t>(Size, 6000)), nullptr);
  s = nullptr;
  if (SUCCEEDED(root->Commit(STGC_DEFAULT))) {
    root = nullptr;
    ComPtr<IStorage> again;
    // What this library wrote must open again.
    if (FAILED(StgOpenStorageOnILockBytes(bytes.Get(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE | STGM_TRANSACTED,
                                          nullptr, 0, again.Put())))
      __builtin_trap();
    gBudget = 1 << 20;
    Walk(again.Get(), 0);
  }
  return 0;
}
