/*
 * Checks the wrapper around the network library in three states: never started, started with a
 * missing file, and started for real behind a proxy that does not answer. Calls answer -2 whenever
 * nothing is bound, which holds before Start, after a failed load and after Stop. The last test
 * loads the real netrelay library, so that has to be built and in place.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Pub/CommLibrary.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

TEST(CommLibrary, UnboundCallsAnswerMinusTwo) {
  TCommLibrary lib;
  TCommFileOffer offer{};
  TCommPeerRef peer{};
  uint8_t data[4] = {};
  EXPECT_EQ(lib.SendData(1, data, 4, 0), -2);
  EXPECT_EQ(lib.OfferFiles(offer), -2);
  EXPECT_EQ(lib.AcceptFiles("", 0, peer), -2);
  EXPECT_EQ(lib.SendReceiverCommand(1, 1), -2);
  EXPECT_EQ(lib.SendSenderCommand(1, 1, 1, 1), -2);
  EXPECT_EQ(lib.SetPeerOnline(1, 1), -2);
  EXPECT_EQ(lib.OfferStream(1, 0, 0, "", 1), -2);
  EXPECT_EQ(lib.AnswerStreamOffer("", peer), -2);
  EXPECT_EQ(lib.Stop(), -2);
}

TEST(CommLibrary, MissingLibraryNamesItsPath) {
  TCommLibrary lib;
  lib.FileName = u"no-such-netrelay.dll";
  TCommConfig cfg{};
  try {
    lib.Start(cfg);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("无法找到动态链接库 "), std::string::npos) << m;
    // The .dll name is looked up as .so. The directory between the two checked parts depends on
    // the machine.
    EXPECT_NE(m.find("/no-such-netrelay.so 于指定的路径."), std::string::npos) << m;
  }
  EXPECT_EQ(lib.Module, nullptr);
  EXPECT_EQ(lib.SendData(1, "abcd", 4, 0), -2);
}

TEST(CommLibrary, BindsAllTenByOrdinalAndNothingByName) {
  TCommLibrary lib;
  TCommConfig cfg{};
  // No relay host: the library cannot reach one and says so without binding
  // a port.
  cfg.UseSocks5 = 1;
  std::snprintf(cfg.ProxyHost, sizeof cfg.ProxyHost, "127.0.0.1");
  cfg.ProxyPort = 1;  // nobody listens there
  // An unreachable proxy is reported by the answer 1 and leaves the library bound, whereas a
  // missing file throws.
  EXPECT_EQ(lib.Start(cfg), 1) << "proxy unreachable";
  ASSERT_NE(lib.Module, nullptr);
  EXPECT_NE(lib.FStart, nullptr);
  EXPECT_NE(lib.FStop, nullptr);
  EXPECT_NE(lib.FSendData, nullptr);
  EXPECT_NE(lib.FOfferStream, nullptr);
  EXPECT_NE(lib.FOfferFiles, nullptr);
  EXPECT_NE(lib.FAnswerOffer, nullptr);
  EXPECT_NE(lib.FAnswerStreamOffer, nullptr);
  EXPECT_NE(lib.FReceiverCommand, nullptr);
  EXPECT_NE(lib.FSenderCommand, nullptr);
  EXPECT_NE(lib.FResetPeer, nullptr);
  EXPECT_EQ(std::memcmp(&lib.Config, &cfg, sizeof cfg), 0);
  // Commands on transfers nobody has do nothing and answer 0.
  EXPECT_EQ(lib.SendReceiverCommand(77, 1), 0);
  EXPECT_EQ(lib.SendSenderCommand(5, 77, 1, 3), 0);
  EXPECT_EQ(lib.SetPeerOnline(5, 1), 0);

  std::string path = WideToUtf8(LibraryPath(u"netrelay.dll"));
  // RTLD_NOLOAD yields a handle only if the library is already loaded, which proves that Start
  // loaded this file. The handle adds a reference, so dlclose has to give it back.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  for (const char* name : {"CommStart", "CommStop", "CommSendData", "CommOfferFiles", "CommResetPeer"})
    EXPECT_EQ(dlsym(h, name), nullptr) << name << " is exported by name";
  EXPECT_NE(dlsym(h, FOT_ORDINAL_TABLE_NAME), nullptr);
  dlclose(h);

  EXPECT_EQ(lib.Stop(), 0);
  EXPECT_EQ(lib.Module, nullptr);
  EXPECT_EQ(lib.FStart, nullptr);
  EXPECT_EQ(lib.SendData(1, "abcd", 4, 0), -2);
}
