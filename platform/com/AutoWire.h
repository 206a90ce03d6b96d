// The body of an automation frame between processes (platform/com/
// RemoteAuto.cpp), little endian: an op byte, then
//   answer   (1): the result of the call the frame answers, then what the op
//                 returns;
//   find     (2): class id (16) -> result;
//   create   (3): class id -> result, object;
//   active   (4): class id -> result, object;
//   names    (5): object (8), locale (4), count (4), names -> result, count,
//                 ids;
//   invoke   (6): object, member (4), locale (4), flags (2), count (4),
//                 arguments (reversed, as DISPPARAMS holds them), count of
//                 named ones (4) and their ids -> result, value, exception
//                 (a byte, then code (2), scode (4), source, description),
//                 argument error (4), count (4) and (index (4), value) of the
//                 by-reference arguments;
//   release  (7): object, count (4);
//   addref   (8): object.
// An answer whose result is a failure may end right after the result (a call
// that was not served at all).
// Strings: a 32-bit count of UTF-16 units (0xFFFFFFFF: null) and the units.
// Values: the type (2) and its bytes; a by-reference value is the type with
// VT_BYREF and the value it points to (a VARIANT: its own type, then its
// value).  An object: a byte (0 none, 1 one), the process that owns it (4)
// and its number there (8).
//
// Reading is a plain function of the bytes: it touches no object, no process
// and no connection, so that what a peer sends is checked whole before any of
// it is acted on.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/OleAuto.h"

namespace fotcom::autowire {

enum TOp : uint8_t {
  opAnswer = 1,
  opFind,
  opCreate,
  opActive,
  opNames,
  opInvoke,
  opRelease,
  opAddRef,
  opLast = opAddRef,
};

constexpr uint32_t MaxArgs = 64;
constexpr uint32_t MaxNames = 64;
constexpr uint32_t NullString = 0xFFFFFFFFu;

// A reference to an object in the process Owner.
struct TObjectRef {
  bool Present = false;
  uint32_t Owner = 0;
  uint64_t Id = 0;
  bool operator==(const TObjectRef&) const = default;
};

// Text that may be null (a null BSTR is not an empty one on the wire).
struct TText {
  bool Null = false;
  WideString Units;
  bool operator==(const TText&) const = default;
};

// One VARIANT as it travels.
struct TValue {
  VARTYPE Vt = VT_EMPTY;  // as sent, VT_BYREF included
  VARTYPE Held = VT_EMPTY;  // a VARIANT by reference: the type it holds
  uint64_t Bits = 0;  // integers, reals, currency, dates, Booleans, errors
  TText Text;
  TObjectRef Object;
  // The type of the value that follows the type on the wire.
  VARTYPE ValueType() const;
  bool operator==(const TValue&) const = default;
};

// Bytes of a value of a simple type (0 for the others).
size_t SimpleSize(VARTYPE Vt);
// The types a plain (not by-reference) value may have.
bool PlainType(VARTYPE Vt);

struct TBody {
  uint8_t Op = 0;
  // Of an answer: the op of the call it answers.
  uint8_t AnswerTo = 0;
  // find, create, active
  GUID Class{};
  // names, invoke, release, addref
  uint64_t Object = 0;
  uint32_t Locale = 0;
  std::vector<WideString> Names;
  uint32_t Member = 0;
  uint16_t Flags = 0;
  std::vector<TValue> Args;
  std::vector<uint32_t> Named;
  uint32_t Count = 0;  // release

  // answer
  HRESULT Result = 0;
  bool Bare = false;  // a failure with nothing after it
  TObjectRef Found;  // create, active
  std::vector<uint32_t> Ids;  // names
  TValue Value;  // invoke, and its exception
  bool HasException = false;
  uint16_t Code = 0;
  uint32_t Scode = 0;
  TText Source, Description;
  uint32_t ArgErr = 0;
  std::vector<std::pair<uint32_t, TValue>> Outs;
  bool operator==(const TBody&) const = default;
};

std::vector<uint8_t> Encode(const TBody& B);

// Reads a body; an answer is read as one to a call of AnswerTo.  False for a
// body that breaks the layout, with Why saying how.
bool Decode(const uint8_t* Data, size_t Size, uint8_t AnswerTo, TBody& Out, std::string& Why);
inline bool Decode(const std::vector<uint8_t>& Body, uint8_t AnswerTo, TBody& Out, std::string& Why) {
  return Decode(Body.data(), Body.size(), AnswerTo, Out, Why);
}

}  // namespace fotcom::autowire
