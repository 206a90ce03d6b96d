// The installer's record of this installation, as the login manager reads it.
#pragma once

#include "platform/win/Registry.h"

inline bool WriteInstallId(const WideString& Id) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Fotarin\\Setup", 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                      nullptr) != 0)
    return false;
  bool ok = RegSetValueExW(k, u"InstallId", 0, REG_SZ, reinterpret_cast<const BYTE*>(Id.c_str()),
                           static_cast<DWORD>((Id.size() + 1) * sizeof(char16_t))) == 0;
  RegCloseKey(k);
  return ok;
}
