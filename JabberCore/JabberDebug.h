// The traffic logger of the chat connection.  The debug console sets its
// output handler while it exists.  Credentials never reach the output: the
// texts of SASL answers, iq:auth passwords, digests, hashes and tokens and
// registration passwords are masked.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>

#include "platform/rtl/RtlTypes.h"

// The text with the content of every secret-bearing element replaced by "***".
WideString MaskJabberSecrets(const WideString& Text);

class TJabberDebug {
public:
  // Kind 0 "Send: %s", 1 "Recv: %s", others the text unchanged.
  void Log(const WideString& Text, int Kind);
  void SetOutput(std::function<void(const WideString&)> Handler);
  // Asked for every stanza, so without the lock.
  bool HasOutput() const { return FHasOutput.load(std::memory_order_acquire); }

private:
  std::mutex FLock;
  std::function<void(const WideString&)> FOutput;
  std::atomic<bool> FHasOutput{false};
};

TJabberDebug& JabberDebug();
