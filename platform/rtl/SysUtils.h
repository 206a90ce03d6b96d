// Exceptions of the runtime.  Every failure the system raises derives from
// Exception, which carries a UTF-16 message.
#pragma once

#include <exception>
#include <string>

#include "platform/rtl/RtlTypes.h"

// Defines the base exception and, through a macro, a family of types that differ only in name and
// parent, so handlers choose by type. The message is held in UTF-16 and again in UTF-8, because
// what() hands out a pointer that must stay valid after it returns; SetMessage renews both.
class Exception : public std::exception {
public:
  Exception() = default;
  explicit Exception(WideString Msg);
  explicit Exception(const char16_t* Msg) : Exception(WideString(Msg)) {}
  ~Exception() override = default;

  const WideString& Message() const { return FMessage; }
  void SetMessage(const WideString& Msg);
  // The message in UTF-8, for logs and test output.
  const char* what() const noexcept override { return FUtf8.c_str(); }

private:
  WideString FMessage;
  std::string FUtf8;
};

// The inherited constructors let each type be raised with just a message. The closing semicolon is
// left to the place of use.
#define FOT_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {              \
  public:                                 \
    using Base::Base;                     \
  }

FOT_DECLARE_EXCEPTION(EAbort, Exception);
FOT_DECLARE_EXCEPTION(EConvertError, Exception);
FOT_DECLARE_EXCEPTION(EInvalidOperation, Exception);
FOT_DECLARE_EXCEPTION(EInvalidArgument, Exception);
FOT_DECLARE_EXCEPTION(EInvalidPointer, Exception);
FOT_DECLARE_EXCEPTION(EListError, Exception);
FOT_DECLARE_EXCEPTION(EStringListError, Exception);
FOT_DECLARE_EXCEPTION(EOutOfResources, Exception);
FOT_DECLARE_EXCEPTION(EOutOfMemory, Exception);
FOT_DECLARE_EXCEPTION(EThread, Exception);
// A handler for EStreamError also catches the create, open, read and write errors below, so it
// must come after handlers for those.
FOT_DECLARE_EXCEPTION(EStreamError, Exception);
FOT_DECLARE_EXCEPTION(EFCreateError, EStreamError);
FOT_DECLARE_EXCEPTION(EFOpenError, EStreamError);
FOT_DECLARE_EXCEPTION(EReadError, EStreamError);
FOT_DECLARE_EXCEPTION(EWriteError, EStreamError);
FOT_DECLARE_EXCEPTION(EInOutError, Exception);
FOT_DECLARE_EXCEPTION(EIniFileException, Exception);
FOT_DECLARE_EXCEPTION(ENotSupportedException, Exception);
FOT_DECLARE_EXCEPTION(EAssertionFailed, Exception);

// The operating system's error, with the system's error code.
class EOSError : public Exception {
public:
  // Being derived directly from Exception, this type is not caught by handlers for EStreamError.
  EOSError(WideString Msg, DWORD Code) : Exception(std::move(Msg)), ErrorCode(Code) {}
  DWORD ErrorCode = 0;
};
