// Fuzz target: file-group descriptor blocks of any content (counts that
// claim more records than the block holds, names without their zero).
#include <cstdint>
#include <string>

#include "UI/OleDragdrop/ZNOleConsts.h"
#include "UI/OleDragdrop/ZNOleUtils.h"
#include "platform/win/DataExchange.h"

namespace {

// Offers one format with the fuzzer's bytes.
class TFuzzedBlock : public TInterfacedImpl<IDataObject> {
public:
  TFuzzedBlock(UINT F, const uint8_t* D, size_t S) : FFormat(F), FBytes(D, D + S) {}
  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override {
    *Medium = STGMEDIUM();
    if (QueryGetData(Format) != S_OK) return DV_E_FORMATETC;
    Medium->tymed = TYMED_HGLOBAL;
    // Each call makes a new global block from the stored bytes. The medium names no releasing
    // object, so by the OLE rules the receiver frees it.
    Medium->hGlobal = fotwin::GlobalOfBytes(FBytes.data(), FBytes.size());
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Only the format number is compared; the medium and aspect asked for are ignored.
  HRESULT QueryGetData(FORMATETC* Format) override { return Format->cfFormat == FFormat ? S_OK : DV_E_FORMATETC; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
  UINT FFormat;
  std::vector<uint8_t> FBytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The same bytes are offered in turn as a wide descriptor, a narrow descriptor and a drop list,
  // so one input reaches all three readers.
  for (UINT f : {CF_FILEGROUPDESCRIPTORW, CF_FILEGROUPDESCRIPTOR, UINT(CF_HDROP)}) {
    ComPtr<TFuzzedBlock> obj(new TFuzzedBlock(f, Data, Size));
    // A new list for each format keeps names read from one from piling up in the next.
    TWideStringList files;
    DataObjectGetFiles(obj.Get(), &files);
  }
  return 0;
}
