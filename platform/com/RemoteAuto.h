// Automation between processes of the same user, over the IPC bus
// (platform/win/Bus.h, frames of kind kindAutomation).
//
// A process offers a class with CoRegisterClassObject(CLSCTX_LOCAL_SERVER)
// and its objects with RegisterActiveObject; other processes reach them
// through CoCreateInstance(CLSCTX_LOCAL_SERVER) and GetActiveObject, which
// hand out remote objects: IDispatch only (no v-table calls cross), each
// GetIDsOfNames and Invoke one call answered by the owning process.
//
// - Calls are served on the thread that offered the first class or object,
//   from its message loop, also while it serves messages inside a call (a
//   member that waits and pumps takes further calls meanwhile).
// - A caller waits serving its own messages, so calls back into it (an
//   object it handed over) are served too.
// - Arguments and results travel as VARIANTs of the automation types
//   (integers, reals, currency, dates, Booleans, errors, strings, by
//   reference for [out] arguments); an IDispatch or IUnknown travels as a
//   reference to the object in its process, which a remote object of the
//   receiver stands for.  Arrays and records do not cross
//   (DISP_E_BADVARTYPE).
// - A process that is gone fails every call on its objects with
//   RPC_E_DISCONNECTED; its references to objects here are dropped.
// - No process offering the class: the program its class key names
//   (LocalServer32, RegisterLocalServer) is started with "-Embedding" and
//   waited for, CO_E_SERVER_EXEC_FAILURE when it does not offer the class in
//   time.
#pragma once

#include "platform/com/OleAuto.h"

namespace fotcom {

// How long a started server has to offer its class (milliseconds, before
// the test time-out scale).
inline constexpr DWORD ServerStartTimeout = 30000;

}  // namespace fotcom
