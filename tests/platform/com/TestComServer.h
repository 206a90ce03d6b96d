// The test in-process server's class and interface.
#pragma once

#include "platform/com/Com.h"

inline constexpr CLSID CLSID_TestCounter = {0x5A1E3C10, 0x7B2D, 0x4E8F, {0x9A, 0x61, 0x2C, 0x3B, 0x4D, 0x5E, 0x6F, 0x70}};

struct ITestCounter : IUnknown {
  static constexpr GUID Iid = {0x5A1E3C11, 0x7B2D, 0x4E8F, {0x9A, 0x61, 0x2C, 0x3B, 0x4D, 0x5E, 0x6F, 0x70}};
  using Base = IUnknown;
  // Adds to the count and answers the new count.
  virtual LONG Add(LONG By) = 0;
  // Live objects of the server.
  virtual LONG Objects() = 0;
};
