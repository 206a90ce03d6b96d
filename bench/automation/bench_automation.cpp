// Calls of the application object from another process, as the desktop
// companions make them, against the same calls as D-Bus methods: a private
// dbus-daemon between this program and an sd-bus server (dbus_peer.c).
//
// Three members: Version (get), Caption put and Caption get with a 4 KB
// text; the host program shows a main window whose caption the put sets.
// Each round makes FOT_BENCH_CALLS calls (100000 by default) of each member
// on both sides, the sides alternating; the medians of the rounds are
// printed in microseconds per call with their ratios (ours / D-Bus, target
// at most 1.0).
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Ole.h"
#include "platform/com/OleAuto.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/Peers.h"

namespace {

// Starts a server for each side in a temporary directory, waits for each to report ready in its
// log, then times matching operations on both. The lambdas ours and theirs in main each make one
// blocking call and return whether it worked, so PerCall can time either without knowing the
// transport. Both convert a fetched text to the program's wide string, so that cost counts on both
// sides. A failed call ends the program before the table is printed.
constexpr CLSID ApplicationClass = {0xDECD17E5, 0x9059, 0x458F, {0x8A, 0xDE, 0x18, 0xF7, 0xCC, 0x05, 0x1B, 0x8D}};
// Odd, so each median is a measured value: of five sorted times it is V[2].
constexpr int Rounds = 5;

// Works on a copy, so the caller's samples keep their round order. V must not be empty; with four
// values the result is the mean of V[1] and V[2].
double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  size_t n = V.size();
  return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

// Microseconds per call of Count calls of Call.
double PerCall(const char* Name, int Count, const std::function<bool()>& Call) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Count; ++i)
    if (!Call()) {
      std::fprintf(stderr, "bench_automation: a call of %s failed\n", Name);
      std::exit(1);
    }
  // The clock is read around the whole batch, not each call, so its own cost hardly counts: 100000
  // calls in 2 s give 20 us per call.
  std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - start;
  return d.count() / Count;
}

// Rereads the whole log every 20 ms, up to 1000 times with the default Ms, so the reading time
// comes on top of the 20 s.
bool WaitFor(const std::string& Log, const std::string& Text, int Ms = 20000) {
  for (int i = 0; i < Ms / 20; ++i) {
    if (fotpeers::ReadFile(Log).find(Text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

int main() {
  const char* n = std::getenv("FOT_BENCH_CALLS");
  // An unset, non-numeric, zero or negative value falls back to 100000.
  const int calls = n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
  // Declared before the process objects and so destroyed after them: the directory outlives the
  // objects whose logs, socket and configuration it holds.
  fotpeers::TempDir dir;
  ::mkdir(dir.File("run").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
  ::setenv("FOTARIN_MACHINE_ROOT", dir.File("machine").c_str(), 1);
  ::setenv("FOTARIN_DISPLAY", "headless", 1);
  const std::string bin = FOT_BIN_DIR;

  // Our side: the host program with its main window.
  fotpeers::Process host;
  std::string hostLog = dir.File("host.log");
  if (!host.Start({bin + "/fotautohost", "--minutes", "60"}, hostLog) || !WaitFor(hostLog, "ready\n")) {
    std::fprintf(stderr, "bench_automation: the host did not start: %s\n", fotpeers::ReadFile(hostLog).c_str());
    return 1;
  }
  CoInitialize(nullptr);
  ComPtr<IDispatch> app;
  // Asking for a local server alone keeps the object in another process, so each call crosses a
  // process boundary as the D-Bus calls do.
  HRESULT hr = CoCreateInstance(ApplicationClass, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::Iid, app.PutVoid());
  if (FAILED(hr)) {
    std::fprintf(stderr, "bench_automation: no application object (0x%08X)\n", static_cast<unsigned>(hr));
    return 1;
  }
  // The ids are looked up once, outside the timing; the timed calls pass just the number.
  DISPID version = 0, caption = 0;
  {
    WideString v = u"Version", c = u"Caption";
    OLECHAR* a = v.data();
    OLECHAR* b = c.data();
    if (FAILED(app->GetIDsOfNames(GUID_NULL, &a, 1, 0, &version)) ||
        FAILED(app->GetIDsOfNames(GUID_NULL, &b, 1, 0, &caption))) {
      std::fprintf(stderr, "bench_automation: members not found\n");
      return 1;
    }
  }
  std::string text(4096, 'a');
  // Cycles through a to z, so index 26 is 'a' again. Being ASCII, the text is 4096 bytes for D-Bus
  // and 4096 UTF-16 units, 8192 bytes, in the BSTR.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  WideString wideText = Utf8ToWide(text);
  BSTR textB = SysAllocStringLen(wideText.data(), static_cast<UINT>(wideText.size()));

  // The reference: a private dbus-daemon and the sd-bus server.
  fotpeers::Process daemon, peer;
  std::string daemonLog = dir.File("dbus.log"), peerLog = dir.File("peer.log");
  // The daemon's configuration, the peer's argument and this program's own connection must all use
  // this same address.
  std::string address = "unix:path=" + dir.File("bus");
  std::string config = dir.File("bus.conf");
  // The policy has to let the peer own its bus name and let calls reach it.
  fotpeers::WriteFile(config,
                      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>" +
                          address +
                          "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                          "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  // --print-address makes the daemon write its address once it listens, which is the text awaited
  // in the log.
  if (!daemon.Start({"dbus-daemon", "--nofork", "--config-file=" + config, "--print-address"}, daemonLog) ||
      !WaitFor(daemonLog, "unix:")) {
    std::fprintf(stderr, "bench_automation: dbus-daemon did not start: %s\n", fotpeers::ReadFile(daemonLog).c_str());
    return 1;
  }
  if (!peer.Start({bin + "/bench_automation_dbus_peer", address}, peerLog) || !WaitFor(peerLog, "ready\n")) {
    std::fprintf(stderr, "bench_automation: the D-Bus peer did not start: %s\n", fotpeers::ReadFile(peerLog).c_str());
    return 1;
  }
  sd_bus* bus = nullptr;
  // The bus-client flag must be set before the start: the other end is a daemon that expects the
  // Hello handshake, not a direct peer.
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    std::fprintf(stderr, "bench_automation: cannot reach the private bus\n");
    return 1;
  }

  // A null Put means a property get without arguments; otherwise Put is the one argument.
  auto ours = [&](DISPID Member, WORD Flags, BSTR Put) {
    VARIANT arg;
    VariantInit(&arg);
    // Automation requires the new value of a property put to be a named argument with this id.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p{nullptr, nullptr, 0, 0};
    if (Put) {
      arg.vt = VT_BSTR;
      arg.bstrVal = Put;
      p = DISPPARAMS{&arg, &named, 1, 1};
    }
    VARIANT result;
    VariantInit(&result);
    HRESULT r = app->Invoke(Member, GUID_NULL, 0, Flags, &p, Put ? nullptr : &result, nullptr, nullptr);
    // The caller takes the text as the program's string.
    bool ok = SUCCEEDED(r) && (Put || (result.vt == VT_BSTR && !BStrToWide(result.bstrVal).empty()));
    // The returned BSTR belongs to the caller and is freed on each call. arg is not cleared,
    // because it only borrows textB, which later puts use again.
    VariantClear(&result);
    return ok;
  };
  auto theirs = [&](const char* Method, const char* Put) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = Put ? sd_bus_call_method(bus, "org.fotarin.Bench", "/bench", "org.fotarin.Bench", Method, &error, &reply,
                                     "s", Put)
                : sd_bus_call_method(bus, "org.fotarin.Bench", "/bench", "org.fotarin.Bench", Method, &error, &reply,
                                     "");
    bool ok = r >= 0;
    if (ok && !Put) {
      const char* s = nullptr;
      // s points into the reply, so it must be converted before the unref below.
      ok = sd_bus_message_read(reply, "s", &s) >= 0 && s && !Utf8ToWide(s).empty();
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return ok;
  };

  struct TCase {
    const char* Name;
    std::function<bool()> Ours, Theirs;
    std::vector<double> A, B;
  } cases[] = {
      {"Version get", [&] { return ours(version, DISPATCH_PROPERTYGET, nullptr); },
       [&] { return theirs("Version", nullptr); }, {}, {}},
      {"Caption put 4 KB", [&] { return ours(caption, DISPATCH_PROPERTYPUT, textB); },
       [&] { return theirs("SetCaption", text.c_str()); }, {}, {}},
      {"Caption get 4 KB", [&] { return ours(caption, DISPATCH_PROPERTYGET, nullptr); },
       [&] { return theirs("GetCaption", nullptr); }, {}, {}},
  };
  // Warm both sides up.
  for (auto& c : cases) {
    // Within each pass the caption put comes before the caption get. The order matters: the peer
    // starts with no caption, and an empty text counts as a failed call.
    PerCall(c.Name, 200, c.Ours);
    PerCall(c.Name, 200, c.Theirs);
  }
  for (int round = 0; round < Rounds; ++round)
    for (auto& c : cases) {
      // Rounds 0, 2 and 4 time our side first, rounds 1 and 3 D-Bus, so drift in the machine's
      // speed does not favour one side throughout.
      if (round % 2 == 0) {
        c.A.push_back(PerCall(c.Name, calls, c.Ours));
        c.B.push_back(PerCall(c.Name, calls, c.Theirs));
      } else {
        c.B.push_back(PerCall(c.Name, calls, c.Theirs));
        c.A.push_back(PerCall(c.Name, calls, c.Ours));
      }
    }
  std::printf("%d calls per member and round, %d rounds, medians (us per call)\n", calls, Rounds);
  std::printf("%-18s %10s %10s %8s\n", "member", "ours", "D-Bus", "ratio");
  for (auto& c : cases) {
    double a = Median(c.A), b = Median(c.B);
    // Below 1 our side is faster: 20 us against 25 us prints 0.80. The ratio does not affect the
    // exit code.
    std::printf("%-18s %10.2f %10.2f %8.2f\n", c.Name, a, b, a / b);
  }
  // Teardown runs from users to servers: the connection and the application object are released
  // while their processes still run, and the object goes before CoUninitialize.
  SysFreeString(textB);
  sd_bus_flush_close_unref(bus);
  app = nullptr;
  CoUninitialize();
  host.Stop();
  peer.Stop();
  daemon.Stop();
  return 0;
}
