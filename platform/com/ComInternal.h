// What the class table and the out-of-process automation tell each other.
#pragma once

#include "platform/com/Ole.h"

namespace fotcom {

// The class object this process registered for Clsid in one of Context's
// contexts.
bool FindRegisteredClass(const CLSID& Clsid, DWORD Context, ComPtr<IUnknown>& Factory);
// Forgets the in-process server found for Clsid (for every class when
// null): the next object of the class looks it up in the registry again.
void ForgetClassServers(const CLSID* Clsid = nullptr);
// HKEY_CLASSES_ROOT\CLSID\{clsid}\LocalServer32; empty when missing.
WideString LocalServerPath(const CLSID& Clsid);

// A class object of another process (found on the bus, or its program
// started): a class factory whose objects are remote.
HRESULT RemoteClassObject(const CLSID& Clsid, const IID& Riid, void** Object);
// The active object of Clsid registered in another process.
HRESULT RemoteActiveObject(const CLSID& Clsid, IUnknown** Object);
// The active object this process registered.
HRESULT LocalActiveObject(const CLSID& Clsid, IUnknown** Object);
// Calls from other processes are served on the calling thread from now on
// (the first thread that offers something serves them all).
void ServeOthersOnThisThread();

}  // namespace fotcom
