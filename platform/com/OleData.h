// Inside the OLE layer: data objects read as clipboard formats, and
// mediums turned into clipboard handles.
#pragma once

#include <vector>

#include "platform/com/Ole.h"
#include "platform/win/DataExchange.h"

namespace fotole {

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
