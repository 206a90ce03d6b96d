// The relay stage: netrelay started and stopped on worker threads of their
// own, its notices copied off its threads, handed to the main thread and
// routed to the peer-transfer controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "Pub/ZNClasses.h"
#include "netrelay/CommTypes.h"
#include "platform/rtl/RtlTypes.h"

class TSysLogin;

// One notice as it crosses to the main thread: its first Size bytes (at most
// 513), the rest zero.  The first 16-bit word is the code.
constexpr size_t CommNoticeMax = 513;
struct TCommNoticeRecord {
  uint32_t Size = 0;
  uint8_t Flag = 0;
  uint8_t Data[CommNoticeMax] = {};
  uint16_t Code() const { return static_cast<uint16_t>(Data[0] | Data[1] << 8); }
};

class TZNSNetPacket : public TObject {
public:
  TCommNoticeRecord Notice;
};

// The peer-transfer side of the chat, fed by the notices.
class TP2PTransTaskController {
public:
  virtual ~TP2PTransTaskController() = default;
  // 60036: text at 18, 32-bit at 4, 16-bit at 8, 10 and 16, 32-bit at 12 and
  // 82, 8-bit at 150, text at 86.
  virtual void OnTransferOffer(const AnsiString& Text18, uint32_t V4, uint16_t V8, uint16_t V10, uint16_t V16,
                               uint32_t V12, uint32_t V82, uint8_t V150, const AnsiString& Text86) = 0;
  // Side 1 receiving, 0 sending.
  virtual void OnTransferProgress(uint32_t Value, uint16_t TaskId, uint8_t Side, uint32_t Value2) = 0;
  virtual void OnTransferCommand(uint16_t TaskId, uint16_t SecondId, uint8_t Side, uint8_t Command) = 0;
  virtual void OnTransferFailed(uint16_t TaskId, uint8_t Side) = 0;
  virtual void NoOp() = 0;
};

// The controller's maker: the chat's peer transfers install theirs; without
// one the notices are written to the debug output and dropped.
using TP2PControllerFactory = std::function<TP2PTransTaskController*()>;
void SetP2PTransTaskControllerFactory(TP2PControllerFactory Factory);
// Made on first use.
TP2PTransTaskController* GetP2PTransTaskController();
void FreeP2PTransTaskController();

// netrelay's notifier (its threads); answers 0.
int32_t CommNotifyHandler(const void* Notice, int32_t Size, uint8_t Flag);
void QueueCommNotice(const void* Notice, int32_t Size, uint8_t Flag);
// The text of a notice field: 8-bit, up to its first zero, never past Max.
AnsiString NoticeText(const uint8_t* Field, size_t Max);

class TZNSInitThread : public TZNThread {
public:
  TZNSInitThread(TSysLogin* ALogin, const TCommConfig& AConfig);
  TSysLogin* Login;
  TCommConfig Config;
  // The start's result; -2 when the start raised.
  int32_t Result = -2;

protected:
  void Execute() override;
};

class TZNSReleaseThread : public TZNThread {
public:
  explicit TZNSReleaseThread(TSysLogin* ALogin);
  TSysLogin* Login;
  // Read on the thread: no goodbye to the relay after a fatal error.
  bool SendGoodbye = true;

protected:
  void Execute() override;
};
