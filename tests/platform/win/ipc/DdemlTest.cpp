// The DDE library between instances of one process: which transactions
// reach the server's callback with what, what the client gets back, advise
// loops, the ends of conversations, time-outs, and the string and data
// handles.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Bus.h"
#include "platform/win/Clipboard.h"
#include "platform/win/Ddeml.h"
#include "tests/platform/win/ipc/IpcRuntime.h"

namespace {

namespace bus = fotwin::bus;
// This initialiser runs during start-up, so XDG_RUNTIME_DIR is set before a test body asks for the
// runtime folder. The string is empty when mkdtemp failed, and SetUp turns that into a test
// failure.
const std::string& gFolder = TestRuntimeFolder();

// One callback as it was when it came. The handles are resolved to texts at once, so a comparison
// still holds after the handles are freed. Data holds the raw bytes with any closing NUL, and is
// empty when no data handle came.
struct TCall {
  UINT Type;
  UINT Fmt;
  std::string S1, S2, Data;
};

// What each callback saw, and how the server answers.
struct TRecorder {
  DWORD Inst = 0;
  std::vector<TCall> Calls;
  HDDEDATA Answer(UINT Type, UINT Fmt, HSZ H1, HSZ H2, HDDEDATA D);
  // The buffer starts zeroed, so a null or freed handle for which nothing is written gives an
  // empty string.
  std::string Name(HSZ H) {
    char b[300] = {};
    DdeQueryStringA(Inst, H, b, sizeof b, CP_WINANSI);
    return b;
  }
  // Asks for the size with a null buffer first, then copies that many bytes. The handle is not
  // freed here. "(none)" keeps a missing handle apart from an empty block.
  std::string Bytes(HDDEDATA D) {
    if (!D) return "(none)";
    std::string s(DdeGetData(D, nullptr, 0, 0), '\0');
    DdeGetData(D, s.data(), static_cast<DWORD>(s.size()), 0);
    return s;
  }
  std::vector<UINT> Types() const {
    std::vector<UINT> t;
    for (auto& c : Calls) t.push_back(c.Type);
    return t;
  }
};

// The callbacks are plain functions without a user pointer, so what they record has to be global.
// SetUp replaces both for each test.
TRecorder gServer, gClient;
// The server's one item: requests and advise notices send it, and a poke replaces it.
std::string gValue = "v1";
bool gAcceptConnect = true;

// Serves both roles: the client's callback comes here too, for advise data and disconnects. The
// call is recorded before the answer is chosen, so refused transactions show in Calls as well.
HDDEDATA TRecorder::Answer(UINT Type, UINT Fmt, HSZ H1, HSZ H2, HDDEDATA D) {
  Calls.push_back({Type, Fmt, Name(H1), Name(H2), D ? Bytes(D) : ""});
  // The callback returns a data handle by type, but some transactions want a plain yes or
  // acknowledgement flags, so those numbers are cast into the handle.
  auto yes = reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(1));
  switch (Type) {
    case XTYP_CONNECT: return gAcceptConnect ? yes : nullptr;
    // Comes when the client left out the service or the topic. What was asked for is ignored: the
    // pair offered is Svc and Tpc, even for a client that named another topic.
    case XTYP_WILDCONNECT: {
      HSZPAIR p[2];
      p[0].hszSvc = DdeCreateStringHandleA(Inst, "Svc", CP_WINANSI);
      p[0].hszTopic = DdeCreateStringHandleA(Inst, "Tpc", CP_WINANSI);
      return DdeCreateDataHandle(Inst, p, sizeof p, 0, nullptr, Fmt, 0);
    }
    case XTYP_REQUEST:
    case XTYP_ADVREQ:
      // The size counts the closing NUL, so "v1" travels as 3 bytes. Another format gets no
      // handle, which the client sees as DMLERR_NOTPROCESSED.
      return Fmt == CF_TEXT ? DdeCreateDataHandle(Inst, gValue.c_str(), static_cast<DWORD>(gValue.size() + 1), 0, H2,
                                                  CF_TEXT, 0)
                            : nullptr;
    // c_str() ends the text at the first NUL: the 3 poked bytes of "v2" are stored as 2
    // characters, so gValue compares equal to a plain literal.
    case XTYP_POKE: gValue = Bytes(D).c_str(); return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
    case XTYP_EXECUTE: return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FBUSY));
    case XTYP_ADVSTART: return yes;
    case XTYP_ADVDATA: return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
    // Notifications such as connect confirm, advise stop and disconnect end here; their return
    // value is not used.
    default: return nullptr;
  }
}

HDDEDATA ServerCallback(UINT T, UINT F, HCONV, HSZ A, HSZ B, HDDEDATA D, ULONG_PTR, ULONG_PTR) {
  return gServer.Answer(T, F, A, B, D);
}
HDDEDATA ClientCallback(UINT T, UINT F, HCONV, HSZ A, HSZ B, HDDEDATA D, ULONG_PTR, ULONG_PTR) {
  return gClient.Answer(T, F, A, B, D);
}

// Both instances belong to the test's own thread, so callbacks run only while that thread serves
// messages, in a waiting DDE call or in ServeMessagesUntil. After an asynchronous step a test must
// serve messages before it looks at the recorders.
class DdemlTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(gFolder.empty());
    // Must come before DdeInitializeW, which writes Inst into the recorder and expects it to be 0
    // for a new instance.
    gServer = TRecorder();
    gClient = TRecorder();
    gValue = "v1";
    gAcceptConnect = true;
    ASSERT_EQ(DdeInitializeW(&gServer.Inst, &ServerCallback, APPCLASS_STANDARD, 0), DMLERR_NO_ERROR);
    ASSERT_EQ(DdeInitializeW(&gClient.Inst, &ClientCallback, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR);
    Svc = DdeCreateStringHandleA(gServer.Inst, "Svc", CP_WINANSI);
    // With the name filter on, only connects to a registered service reach the server's callback,
    // so the tests depend on this.
    ASSERT_TRUE(DdeNameService(gServer.Inst, Svc, nullptr, DNS_REGISTER));
  }
  // An Inst of 0 means there is nothing left to uninitialise. A test that ends an instance itself
  // has to zero the field.
  void TearDown() override {
    if (gClient.Inst) DdeUninitialize(gClient.Inst);
    if (gServer.Inst) DdeUninitialize(gServer.Inst);
  }
  HSZ C(const char* Text) { return DdeCreateStringHandleA(gClient.Inst, Text, CP_WINANSI); }

  HSZ Svc = nullptr;
};

TEST_F(DdemlTest, ConversationFromConnectToDisconnect) {
  // "SVC" differs from the registered "Svc" only in case, and has to find it all the same.
  HCONV conv = DdeConnect(gClient.Inst, C("SVC"), C("Tpc"), nullptr);
  ASSERT_NE(conv, nullptr) << DdeGetLastError(gClient.Inst);
  CONVINFO ci;
  ASSERT_TRUE(DdeQueryConvInfo(conv, QID_SYNC, &ci));
  // One text has one handle in the process, whoever made it.
  EXPECT_EQ(ci.hszSvcPartner, Svc);
  EXPECT_EQ(gClient.Name(ci.hszTopic), "Tpc");
  EXPECT_TRUE(ci.wStatus & ST_CLIENT);
  EXPECT_TRUE(ci.wStatus & ST_CONNECTED);

  DWORD result = 0;
  HDDEDATA d = DdeClientTransaction(nullptr, 0, conv, C("item"), CF_TEXT, XTYP_REQUEST, 5000, &result);
  ASSERT_NE(d, nullptr);
  // The length 3 takes in the literal's own NUL, which the server sent along.
  EXPECT_EQ(gClient.Bytes(d), std::string("v1", 3));
  EXPECT_EQ(result, DDE_FACK);
  // The data handle a synchronous request returns belongs to the client, which has to free it.
  EXPECT_TRUE(DdeFreeDataHandle(d));
  // A format the server has nothing in.
  EXPECT_EQ(DdeClientTransaction(nullptr, 0, conv, C("item"), CF_UNICODETEXT, XTYP_REQUEST, 5000, &result), nullptr);
  EXPECT_EQ(DdeGetLastError(gClient.Inst), DMLERR_NOTPROCESSED);

  EXPECT_TRUE(DdeClientTransaction("v2", 3, conv, C("item"), CF_TEXT, XTYP_POKE, 5000, &result));
  EXPECT_EQ(result, DDE_FACK);
  EXPECT_EQ(gValue, "v2");
  // The server answers busy to an execute.
  EXPECT_EQ(DdeClientTransaction("cmd", 4, conv, nullptr, CF_TEXT, XTYP_EXECUTE, 5000, &result), nullptr);
  EXPECT_EQ(DdeGetLastError(gClient.Inst), DMLERR_BUSY);
  EXPECT_TRUE(DdeDisconnect(conv));
  // The disconnect reaches the server as a message. Without serving it here, the list of types
  // below would lack its last entry. The check for empty guards back().
  EXPECT_TRUE(bus::ServeMessagesUntil([] { return !gServer.Calls.empty() && gServer.Calls.back().Type == XTYP_DISCONNECT; }, 5000));
  EXPECT_FALSE(DdeClientTransaction(nullptr, 0, conv, C("item"), CF_TEXT, XTYP_REQUEST, 5000, nullptr));

  // XTYP_REQUEST stands twice because the request in the unsupported format also reached the
  // callback, which turned it down.
  EXPECT_EQ(gServer.Types(), (std::vector<UINT>{XTYP_CONNECT, XTYP_CONNECT_CONFIRM, XTYP_REQUEST, XTYP_REQUEST,
                                                 XTYP_POKE, XTYP_EXECUTE, XTYP_DISCONNECT}));
  auto& c = gServer.Calls;
  EXPECT_EQ(c[0].S1, "Tpc");  // topic first, then the service
  EXPECT_EQ(c[0].S2, "Svc");
  EXPECT_EQ(c[2].S2, "item");
  EXPECT_EQ(c[3].Fmt, CF_UNICODETEXT);
  EXPECT_EQ(c[4].Data, std::string("v2", 3));
  EXPECT_EQ(c[5].Data, std::string("cmd", 4));
  // A client that ends the conversation itself gets no XTYP_DISCONNECT of its own.
  EXPECT_TRUE(gClient.Calls.empty());
}

TEST_F(DdemlTest, WhoIsOffered) {
  // A refused connection.
  gAcceptConnect = false;
  EXPECT_EQ(DdeConnect(gClient.Inst, C("Svc"), C("Tpc"), nullptr), nullptr);
  EXPECT_EQ(DdeGetLastError(gClient.Inst), DMLERR_NO_CONV_ESTABLISHED);
  gAcceptConnect = true;
  // A service the server did not register never reaches its callback...
  gServer.Calls.clear();
  EXPECT_EQ(DdeConnect(gClient.Inst, C("Other"), C("Tpc"), nullptr), nullptr);
  EXPECT_TRUE(gServer.Calls.empty());
  // ...unless it turned the filter off.
  DdeNameService(gServer.Inst, nullptr, nullptr, DNS_FILTEROFF);
  HCONV conv = DdeConnect(gClient.Inst, C("Other"), C("Tpc"), nullptr);
  // The callback accepts any service name, so it was only the filter that kept "Other" away
  // before.
  EXPECT_NE(conv, nullptr);
  DdeDisconnect(conv);
  // Waits for this disconnect so that it cannot land in Calls after the clear below, where
  // Calls[0] has to be the XTYP_WILDCONNECT.
  EXPECT_TRUE(bus::ServeMessagesUntil([] { return gServer.Calls.back().Type == XTYP_DISCONNECT; }, 5000));
  DdeNameService(gServer.Inst, nullptr, nullptr, DNS_FILTERON);
  // Without a service or a topic the server is asked for pairs, and the
  // first one it answers is connected.
  gServer.Calls.clear();
  conv = DdeConnect(gClient.Inst, nullptr, C("whatever"), nullptr);
  ASSERT_NE(conv, nullptr);
  ASSERT_FALSE(gServer.Calls.empty());
  EXPECT_EQ(gServer.Calls[0].Type, XTYP_WILDCONNECT);
  EXPECT_EQ(gServer.Calls[0].S1, "whatever");
  EXPECT_EQ(gServer.Calls[0].S2, "");
  CONVINFO ci;
  DdeQueryConvInfo(conv, QID_SYNC, &ci);
  // The conversation has the names from the server's pair, not the topic "whatever" the client
  // asked for.
  EXPECT_EQ(gClient.Name(ci.hszSvcPartner), "Svc");
  EXPECT_EQ(gClient.Name(ci.hszTopic), "Tpc");
  // A client-only instance is never asked.
  EXPECT_EQ(DdeNameService(gClient.Inst, C("Svc"), nullptr, DNS_REGISTER), nullptr);
}

TEST_F(DdemlTest, AdviseLoopsAndTheServersEnd) {
  HCONV conv = DdeConnect(gClient.Inst, C("Svc"), C("Tpc"), nullptr);
  ASSERT_NE(conv, nullptr);
  HSZ item = C("item");
  // Without XTYPF_NODATA the loop is a hot one: each notice brings the data itself, not just word
  // of a change.
  ASSERT_TRUE(DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_ADVSTART, 5000, nullptr));
  // The spelling differs from the client's on purpose: the loop is found by handle, and texts that
  // differ only in case share one.
  HSZ sItem = DdeCreateStringHandleA(gServer.Inst, "ITEM", CP_WINANSI);
  HSZ sTopic = DdeCreateStringHandleA(gServer.Inst, "tpc", CP_WINANSI);
  gValue = "changed";
  // The library asks the server for the value with XTYP_ADVREQ and sends the answer on to the
  // client as XTYP_ADVDATA.
  ASSERT_TRUE(DdePostAdvise(gServer.Inst, sTopic, sItem));
  ASSERT_TRUE(bus::ServeMessagesUntil([] { return !gClient.Calls.empty(); }, 5000));
  EXPECT_EQ(gClient.Calls[0].Type, XTYP_ADVDATA);
  EXPECT_EQ(gClient.Calls[0].S2, "item");
  EXPECT_EQ(gClient.Calls[0].Data, std::string("changed", 8));
  // Another item, or another topic, has no loop.
  DdePostAdvise(gServer.Inst, sTopic, DdeCreateStringHandleA(gServer.Inst, "other", CP_WINANSI));
  DdePostAdvise(gServer.Inst, DdeCreateStringHandleA(gServer.Inst, "other", CP_WINANSI), sItem);
  ASSERT_TRUE(DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_ADVSTOP, 5000, nullptr));
  // Null topic and item stand for every loop, but the only one has just been stopped, so the
  // client's count stays at 1.
  DdePostAdvise(gServer.Inst, nullptr, nullptr);
  EXPECT_EQ(gClient.Calls.size(), 1u);
  // Stopping a loop that is not there is not acknowledged.
  EXPECT_FALSE(DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_ADVSTOP, 5000, nullptr));
  EXPECT_EQ(DdeGetLastError(gClient.Inst), DMLERR_NOTPROCESSED);
  std::vector<UINT> serverSaw = gServer.Types();
  // One XTYP_ADVREQ shows that the posts for other names did not even ask the server. One
  // XTYP_ADVSTOP shows that the second stop was refused before the callback.
  EXPECT_EQ(serverSaw, (std::vector<UINT>{XTYP_CONNECT, XTYP_CONNECT_CONFIRM, XTYP_ADVSTART, XTYP_ADVREQ,
                                          XTYP_ADVSTOP}));
  // The server goes: the client hears the conversation ended.
  DdeUninitialize(gServer.Inst);
  // Keeps TearDown from uninitialising the same instance again.
  gServer.Inst = 0;
  ASSERT_TRUE(bus::ServeMessagesUntil([] { return gClient.Calls.back().Type == XTYP_DISCONNECT; }, 5000));
  EXPECT_EQ(DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_REQUEST, 5000, nullptr), nullptr);
}

TEST_F(DdemlTest, ServerThatDoesNotAnswerTimesOut) {
  // A server on a thread of its own, which stops serving its messages once
  // the conversation is there.
  DdeUninitialize(gServer.Inst);
  gServer.Inst = 0;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> serve{true};
  std::atomic<DWORD> serverThread{0};
  // A DDE instance belongs to the thread that initialised it, so this thread does everything from
  // DdeInitializeW to DdeUninitialize.
  std::thread server([&] {
    DWORD inst = 0;
    DdeInitializeW(&inst, &ServerCallback, APPCLASS_STANDARD, 0);
    gServer.Inst = inst;
    DdeNameService(inst, DdeCreateStringHandleA(inst, "Svc", CP_WINANSI), nullptr, DNS_REGISTER);
    // Stored last: the test thread waits for a nonzero value, and by then the instance is recorded
    // and the service registered.
    serverThread = GetCurrentThreadId();
    bus::ServeMessagesUntil([&] { return !serve; }, INFINITE);
    SetEvent(stopped);
    // The instance stays alive but deaf. If it were uninitialised here, the client would see the
    // conversation end instead of a time-out.
    WaitForSingleObject(stop, INFINITE);
    DdeUninitialize(inst);
  });
  while (!serverThread) Sleep(1);
  HCONV conv = DdeConnect(gClient.Inst, C("Svc"), C("Tpc"), nullptr);
  ASSERT_NE(conv, nullptr);
  // Cleared before the message is posted: woken in the other order, the server could still read
  // true and go back to an endless wait.
  serve = false;
  PostThreadMessageW(serverThread, WM_NULL, 0, 0);
  // From here on the server serves no message, so no transaction below can be answered.
  ASSERT_EQ(WaitForSingleObject(stopped, 10000), WAIT_OBJECT_0);
  {
    TVirtualClockScope clock(true);
    struct Case {
      UINT Type;
      UINT Error;
    } cases[] = {{XTYP_REQUEST, DMLERR_DATAACKTIMEOUT}, {XTYP_POKE, DMLERR_POKEACKTIMEOUT},
                 {XTYP_EXECUTE, DMLERR_EXECACKTIMEOUT}, {XTYP_ADVSTART, DMLERR_ADVACKTIMEOUT},
                 {XTYP_ADVSTOP, DMLERR_UNADVACKTIMEOUT}};
    for (const Case& c : cases) {
      uint64_t t0 = GetTickCount64();
      EXPECT_EQ(DdeClientTransaction("x", 2, conv, C("item"), CF_TEXT, c.Type, 3000, nullptr), nullptr);
      EXPECT_EQ(DdeGetLastError(gClient.Inst), c.Error) << std::hex << c.Type;
      // The time-out must not be reported before its 3000 ms have passed on the tick count.
      EXPECT_GE(GetTickCount64() - t0, 3000u);
    }
  }
  SetEvent(stop);
  // Joined before the events are closed, since the thread still waits on one of them.
  server.join();
  CloseHandle(stop);
  CloseHandle(stopped);
  // The server thread has already uninitialised this instance, so TearDown must skip it.
  gServer.Inst = 0;
}

TEST_F(DdemlTest, StringHandlesStandForTextsWithoutCase) {
  HSZ a = C("Hello"), b = C("HELLO"), c = C("other");
  EXPECT_EQ(a, b);
  EXPECT_EQ(DdeCmpStringHandles(a, b), 0);
  EXPECT_NE(DdeCmpStringHandles(a, c), 0);
  EXPECT_EQ(DdeCmpStringHandles(a, c), -DdeCmpStringHandles(c, a));
  EXPECT_EQ(DdeCmpStringHandles(nullptr, a), -1);
  // The first spelling is the one kept.
  EXPECT_EQ(gClient.Name(b), "Hello");
  char small[4];
  // Four bytes hold three characters and the NUL, and the count returned leaves the NUL out. A
  // null buffer asks for the full length, 5.
  EXPECT_EQ(DdeQueryStringA(gClient.Inst, a, small, sizeof small, CP_WINANSI), 3u);
  EXPECT_STREQ(small, "Hel");
  EXPECT_EQ(DdeQueryStringA(gClient.Inst, a, nullptr, 0, CP_WINANSI), 5u);
  WideChar wide[16];
  HSZ cn = DdeCreateStringHandleW(gClient.Inst, u"服务", CP_WINUNICODE);
  EXPECT_EQ(DdeQueryStringW(gClient.Inst, cn, wide, 16, CP_WINUNICODE), 2u);
  EXPECT_EQ(WideString(wide), u"服务");
  // Handles count their references: freed as often as made, the text goes.
  EXPECT_TRUE(DdeFreeStringHandle(gClient.Inst, a));
  // a and b are one handle made twice, so its count was 2; after one free the text is still there.
  EXPECT_EQ(gClient.Name(b), "Hello");
  EXPECT_TRUE(DdeFreeStringHandle(gClient.Inst, b));
  EXPECT_EQ(gClient.Name(b), "");
  EXPECT_FALSE(DdeFreeStringHandle(gClient.Inst, b));
  EXPECT_EQ(DdeCreateStringHandleA(gClient.Inst, "", CP_WINANSI), nullptr);
  // 255 characters is the longest text a string handle takes; this one is a character over.
  EXPECT_EQ(DdeCreateStringHandleA(gClient.Inst, std::string(256, 'x').c_str(), CP_WINANSI), nullptr);
  EXPECT_EQ(DdeGetLastError(gClient.Inst), DMLERR_INVALIDPARAMETER);
}

TEST_F(DdemlTest, DataHandles) {
  const char text[] = "0123456789";
  // Takes 6 bytes from offset 2 of the source, "234567". Later offsets count within the handle, so
  // 4 bytes from offset 1 are "3456", and offset 6 is its end and yields nothing.
  HDDEDATA d = DdeCreateDataHandle(gClient.Inst, text, 6, 2, nullptr, CF_TEXT, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DdeGetData(d, nullptr, 0, 0), 6u);
  char out[8] = {};
  EXPECT_EQ(DdeGetData(d, out, 4, 1), 4u);
  EXPECT_STREQ(out, "3456");
  EXPECT_EQ(DdeGetData(d, out, 8, 6), 0u);
  DWORD size = 0;
  uint8_t* p = DdeAccessData(d, &size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), size), "234567");
  EXPECT_TRUE(DdeUnaccessData(d));
  // Handed to the library, a handle the application does not own is gone.
  HCONV conv = DdeConnect(gClient.Inst, C("Svc"), C("Tpc"), nullptr);
  ASSERT_NE(conv, nullptr);
  // The length 0xFFFFFFFF says that the first argument is a data handle, not a pointer to bytes.
  EXPECT_TRUE(DdeClientTransaction(d, 0xFFFFFFFF, conv, C("item"), CF_TEXT, XTYP_POKE, 5000, nullptr));
  EXPECT_EQ(gValue, "234567");
  EXPECT_EQ(DdeGetData(d, nullptr, 0, 0), 0u);
  EXPECT_FALSE(DdeFreeDataHandle(d));
  // One it owns stays for the next use.
  HDDEDATA own = DdeCreateDataHandle(gClient.Inst, "kept", 5, 0, nullptr, CF_TEXT, HDATA_APPOWNED);
  EXPECT_TRUE(DdeClientTransaction(own, 0xFFFFFFFF, conv, C("item"), CF_TEXT, XTYP_POKE, 5000, nullptr));
  EXPECT_EQ(DdeGetData(own, nullptr, 0, 0), 5u);
  EXPECT_TRUE(DdeFreeDataHandle(own));
  // Uninitialising the instance frees the handles it made.
  HDDEDATA left = DdeCreateDataHandle(gClient.Inst, "x", 2, 0, nullptr, CF_TEXT, 0);
  DdeUninitialize(gClient.Inst);
  gClient.Inst = 0;
  EXPECT_EQ(DdeGetData(left, nullptr, 0, 0), 0u);
}

}  // namespace
