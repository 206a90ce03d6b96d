/*
 * Keeps an exception's UTF-8 copy in step with its UTF-16 message.
 */
#include "platform/rtl/SysUtils.h"

#include "platform/rtl/StrUtils.h"

Exception::Exception(WideString Msg) : FMessage(std::move(Msg)), FUtf8(WideToUtf8(FMessage)) {}

void Exception::SetMessage(const WideString& Msg) {
  FMessage = Msg;
  FUtf8 = WideToUtf8(FMessage);
}
