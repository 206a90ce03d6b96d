// Library-wide state of the composition library: the editor stack, the
// current notify target, the library's folder, and the entry points that
// act on the top editor.
#pragma once

#include <cstdint>

#include "photosmith/FactoryRecords.h"
#include "platform/rtl/RtlTypes.h"
#include "platform/win/Library.h"

class CDevUrurora;

// The editor on top of the stack, or none.
CDevUrurora* PixTopEditor();
// The editor below the top, or none.
CDevUrurora* PixEditorBelowTop();
// Sends a notice to the current notify target (there may be none).
void PixNotify(int32_t Code, intptr_t WParam, intptr_t LParam);

// The folder of the library's own file, with a trailing separator.  Tests
// give the library a folder of their own.
WideString PixLibraryFolder();
void PixSetLibraryFolder(const WideString& Folder);

// The module whose resources hold the library's cursors: the library's own
// file; tests that link the library's code give it one.
HMODULE PixResourceModule();
void PixSetResourceModule(HMODULE Module);

// Fills the table (the library's export calls this).
void PixFillFactoryTable(TFactoryTable& Table);
// The entry table's own functions for callers inside the library.
int32_t PixAddPictureFile(TPictureRecord* Record, int32_t IsNew);

// Process start and end of the library: the window class, GDI+ and OLE.
void PixLibraryAttach();
void PixLibraryDetach();
