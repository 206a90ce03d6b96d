// The type library of gifsprite: its identifiers and the custom interface
// IGifAnimator of the class GifAnimator.  Containers include this header to
// create the class by its identifier; the server implements it.
#pragma once

#include "platform/com/Com.h"

// "gifsprite", version 1.0.
inline constexpr GUID LIBID_gifsprite = {0xDC75F9EB, 0xA804, 0x4498, {0xB4, 0xE0, 0x1B, 0x30, 0x4E, 0x51, 0x09, 0x89}};
inline constexpr GUID CLSID_GifAnimator = {0xB3FB080E, 0x79A7, 0x4ED3, {0xB6, 0x20, 0x29, 0x85, 0xAD, 0x61, 0x9E, 0x80}};
inline constexpr const WideChar* GifAnimatorProgId = u"gifsprite.GifAnimator";

using WordBool = int16_t;  // -1 true, 0 false

// Strings pass as UTF-16 with a terminator; GetFileName hands out task
// memory that the caller frees with CoTaskMemFree.
struct IGifAnimator : IUnknown {
  static constexpr GUID Iid = {0xDF416EF3, 0xF1BA, 0x4539, {0x8B, 0x43, 0x84, 0x1C, 0x05, 0x05, 0xC1, 0x1B}};
  using Base = IUnknown;
  virtual HRESULT LoadFromFile(const WideChar* FileName) = 0;
  virtual HRESULT GetAnimate(WordBool* Animate) = 0;
  virtual HRESULT SetAnimate(WordBool Animate) = 0;
  virtual HRESULT GetFileName(WideChar** FileName) = 0;
  virtual HRESULT SaveToFile(const WideChar* FileName, WordBool* Saved) = 0;
};
inline constexpr GUID IID_IGifAnimator = IGifAnimator::Iid;
