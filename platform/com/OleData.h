// Inside the OLE layer: data objects read as clipboard formats, and
// mediums turned into clipboard handles.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/com/Ole.h"
#include "platform/win/DataExchange.h"

namespace fotole {

// An enumerator over a copy of Items; Give hands one item out to the
// caller (with a reference of its own where the item holds one).
template <class IEnum, class Out, class Item, void (*Give)(const Item&, Out&)>
class TListEnumerator : public TInterfacedImpl<IEnum> {
public:
  explicit TListEnumerator(std::vector<Item> Items, size_t At = 0) : FItems(std::move(Items)), FAt(At) {}
  HRESULT Next(ULONG Count, Out* Items, ULONG* Fetched) override {
    if (!Items) return E_POINTER;
    ULONG n = 0;
    while (n < Count && FAt < FItems.size()) Give(FItems[FAt++], Items[n++]);
    if (Fetched) *Fetched = n;
    return n == Count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG Count) override {
    size_t left = FItems.size() - FAt;
    FAt += std::min<size_t>(left, Count);
    return Count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FAt = 0;
    return S_OK;
  }
  HRESULT Clone(IEnum** Copy) override {
    if (!Copy) return E_POINTER;
    *Copy = new TListEnumerator(FItems, FAt);
    (*Copy)->AddRef();
    return S_OK;
  }

private:
  std::vector<Item> FItems;
  size_t FAt;
};

// The formats a data object enumerates for getting (at most a thousand).
std::vector<FORMATETC> OfferedFormats(IDataObject* Data);

// A data object as the mapping to other programs reads it: global memory
// and streams as bytes; CF_DIB also from a CF_BITMAP of the GDI.
class TDataObjectFormats : public fotwin::TFormatData {
public:
  explicit TDataObjectFormats(IDataObject* Data) : FData(Data) {}
  std::vector<UINT> Formats() override;
  bool Get(UINT Format, std::vector<uint8_t>& Bytes) override;

private:
  ComPtr<IDataObject> FData;
};

// The data of a medium as a clipboard handle that the caller owns (global
// memory, or a bitmap for TYMED_GDI); the medium is released (or taken
// over when nothing else owns it).  nullptr when it holds nothing usable.
HANDLE TakeMediumAsHandle(UINT Format, STGMEDIUM& Medium);

// The thread's last OleUninitialize: its object on the clipboard is
// flushed and its clipboard window goes.
void EndThreadClipboard();

}  // namespace fotole
