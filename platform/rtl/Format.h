// Format with the platform's format strings:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// types d u x e f g n m p s; width, precision and index may be "*".
#pragma once

#include <initializer_list>
#include <string>

#include "platform/rtl/RtlTypes.h"

struct TVarRec {
  enum Kind { vtInteger, vtUnsigned, vtFloat, vtWide, vtAnsi, vtPointer, vtChar };
  Kind VType;
  int64_t I = 0;
  uint64_t U = 0;
  double F = 0;
  WideString S;
  const void* P = nullptr;

  TVarRec(int v) : VType(vtInteger), I(v) {}
  TVarRec(long v) : VType(vtInteger), I(v) {}
  TVarRec(long long v) : VType(vtInteger), I(v) {}
  TVarRec(unsigned v) : VType(vtUnsigned), U(v) {}
  TVarRec(unsigned long v) : VType(vtUnsigned), U(v) {}
  TVarRec(unsigned long long v) : VType(vtUnsigned), U(v) {}
  TVarRec(short v) : VType(vtInteger), I(v) {}
  TVarRec(unsigned short v) : VType(vtUnsigned), U(v) {}
  TVarRec(signed char v) : VType(vtInteger), I(v) {}
  TVarRec(unsigned char v) : VType(vtUnsigned), U(v) {}
  TVarRec(double v) : VType(vtFloat), F(v) {}
  TVarRec(float v) : VType(vtFloat), F(v) {}
  TVarRec(char16_t v) : VType(vtChar), S(1, v) {}
  TVarRec(const WideString& v) : VType(vtWide), S(v) {}
  TVarRec(std::u16string_view v) : VType(vtWide), S(v) {}
  TVarRec(const char16_t* v) : VType(vtWide), S(v ? v : u"") {}
  // 8-bit text is GBK, as everywhere in the program.
  TVarRec(const AnsiString& v);
  TVarRec(const char* v);
  TVarRec(const void* v) : VType(vtPointer), P(v) {}
  TVarRec(bool) = delete;  // the platform refuses Booleans as well
};

WideString Format(std::u16string_view Fmt, std::initializer_list<TVarRec> Args);
AnsiString Format(std::string_view Fmt, std::initializer_list<TVarRec> Args);
