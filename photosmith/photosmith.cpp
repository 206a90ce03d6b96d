// The library's export and its start and end in the process.
#include "photosmith/PixFactory.h"
#include "platform/win/Library.h"

FOT_EXPORT int32_t FTFactoryManage(TFactoryTable* Table) {
  if (Table) PixFillFactoryTable(*Table);
  return 0;
}

namespace {

__attribute__((constructor)) void Attach() { PixLibraryAttach(); }
__attribute__((destructor)) void Detach() { PixLibraryDetach(); }

}  // namespace
