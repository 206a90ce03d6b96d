// fotdde: talks DDE to a server of this user, as the browser companion does.
//
//   fotdde [--socket PATH] [--timeout MS] SERVICE TOPIC COMMAND [ARGS]
//     SERVICE, TOPIC       names, or "*" for any (a wild connect)
//     --socket PATH        reach the process listening at PATH (a bus socket)
//     --timeout MS         for each transaction and for advise (default 5000)
//   commands:
//     connect              prints "connected SERVICE TOPIC"
//     request ITEM [FMT]   prints "data TEXT" (FMT: a number or CF_TEXT,
//                          CF_UNICODETEXT; CF_TEXT by default)
//     poke ITEM TEXT [--no-zero]
//                          prints "ack"; --no-zero sends the text without its
//                          terminating zero
//     execute COMMAND      prints "ack"
//     advise ITEM COUNT    prints "advising", then "advdata TEXT" for each
//                          change, and ends after COUNT of them
// A failure is printed in words on standard error.  Exit status: 0 done,
// 1 the transaction failed, 2 usage, 3 no conversation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Bus.h"
#include "platform/win/Clipboard.h"
#include "platform/win/Ddeml.h"

namespace {

// Globals because DdeInitializeA takes a plain function pointer, so Callback cannot capture main's
// locals. Callback counts each XTYP_ADVDATA here, and the wait in the advise branch compares it
// with COUNT.
int gAdvised = 0;
// Set when the server ends the conversation. It cuts the advise wait short and keeps XTYP_ADVSTOP
// from going to a partner that has left.
bool gDisconnected = false;

int Usage() {
  std::fprintf(stderr,
               "usage: fotdde [--socket PATH] [--timeout MS] SERVICE TOPIC COMMAND [ARGS]\n"
               "  commands: connect | request ITEM [FMT] | poke ITEM TEXT [--no-zero]\n"
               "            | execute COMMAND | advise ITEM COUNT\n");
  return 2;
}

// Takes both the code DdeInitializeA returns and the one from DdeGetLastError. The results are
// string literals, so callers free nothing.
const char* ErrorText(UINT E) {
  switch (E) {
    case DMLERR_NO_ERROR: return "no error reported";
    case DMLERR_ADVACKTIMEOUT: return "DMLERR_ADVACKTIMEOUT: the server did not answer the advise in time";
    case DMLERR_BUSY: return "DMLERR_BUSY: the server is busy";
    case DMLERR_DATAACKTIMEOUT: return "DMLERR_DATAACKTIMEOUT: the server did not answer the request in time";
    case DMLERR_EXECACKTIMEOUT: return "DMLERR_EXECACKTIMEOUT: the server did not answer the execute in time";
    case DMLERR_INVALIDPARAMETER: return "DMLERR_INVALIDPARAMETER: a parameter was refused";
    case DMLERR_NOTPROCESSED: return "DMLERR_NOTPROCESSED: the server did not process the transaction";
    case DMLERR_NO_CONV_ESTABLISHED: return "DMLERR_NO_CONV_ESTABLISHED: no server accepted the conversation";
    case DMLERR_POKEACKTIMEOUT: return "DMLERR_POKEACKTIMEOUT: the server did not answer the poke in time";
    case DMLERR_SERVER_DIED: return "DMLERR_SERVER_DIED: the server went away";
    case DMLERR_SYS_ERROR: return "DMLERR_SYS_ERROR: the DDE library could not start";
    case DMLERR_UNADVACKTIMEOUT: return "DMLERR_UNADVACKTIMEOUT: the server did not answer the end of the advise in time";
    default: return "an error of the DDE library";
  }
}

// The first call, with a null buffer, only asks for the size; the second copies. The text ends at
// the first zero: the four bytes "abc\0" give "abc", and data without a zero is kept whole, since
// find then returns npos. Data is not freed here; the request branch does that for its own handle.
std::string Text(HDDEDATA Data) {
  DWORD n = DdeGetData(Data, nullptr, 0, 0);
  std::string s(n, '\0');
  if (n) DdeGetData(Data, s.data(), n, 0);
  return s.substr(0, s.find('\0'));
}

HDDEDATA Callback(UINT Type, UINT, HCONV, HSZ, HSZ, HDDEDATA Data, ULONG_PTR, ULONG_PTR) {
  if (Type == XTYP_ADVDATA) {
    std::printf("advdata %s\n", Data ? Text(Data).c_str() : "");
    std::fflush(stdout);
    ++gAdvised;
    // The acknowledgement is a flag, not a real handle; going through uintptr_t widens it to
    // pointer size before the cast.
    return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
  }
  if (Type == XTYP_DISCONNECT) gDisconnected = true;
  return nullptr;
}

// Base 0 lets the prefix choose the radix: "13", "0xD" and "015" all give 13, the same as
// CF_UNICODETEXT. Text that does not start with a number gives 0.
UINT Format(const std::string& S) {
  if (S == "CF_TEXT") return CF_TEXT;
  if (S == "CF_UNICODETEXT") return CF_UNICODETEXT;
  return static_cast<UINT>(std::strtoul(S.c_str(), nullptr, 0));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string socket;
  DWORD timeout = 5000;
  // Options are read only ahead of SERVICE, each with its value, so every round removes two
  // entries. A later --no-zero is left for the poke branch.
  while (!args.empty() && args[0].rfind("--", 0) == 0) {
    if (args.size() < 2) return Usage();
    if (args[0] == "--socket") {
      socket = args[1];
    } else if (args[0] == "--timeout") {
      timeout = static_cast<DWORD>(std::strtoul(args[1].c_str(), nullptr, 10));
    } else {
      return Usage();
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 3) return Usage();
  const std::string service = args[0], topic = args[1], command = args[2];
  std::vector<std::string> rest(args.begin() + 3, args.end());

  DWORD inst = 0;
  // A nonzero return is itself the error code, so it goes straight to ErrorText; inst has to be 0
  // on entry to ask for a new instance.
  if (UINT e = DdeInitializeA(&inst, &Callback, APPCMD_CLIENTONLY, 0)) {
    std::fprintf(stderr, "fotdde: %s\n", ErrorText(e));
    return 3;
  }
  // Has to come before DdeConnect, which can only find servers that are already reachable.
  if (!socket.empty()) {
    std::string why;
    if (!fotwin::bus::ConnectTo(socket, why)) {
      std::fprintf(stderr, "fotdde: %s\n", why.c_str());
      return 3;
    }
  }
  // A null string handle is the DDE wildcard, so "*" never becomes a name.
  HSZ hsvc = service == "*" ? nullptr : DdeCreateStringHandleA(inst, service.c_str(), CP_WINANSI);
  HSZ htopic = topic == "*" ? nullptr : DdeCreateStringHandleA(inst, topic.c_str(), CP_WINANSI);
  HCONV conv = DdeConnect(inst, hsvc, htopic, nullptr);
  if (!conv) {
    std::fprintf(stderr, "fotdde: cannot connect to %s %s: %s\n", service.c_str(), topic.c_str(),
                 ErrorText(DdeGetLastError(inst)));
    return 3;
  }
  auto name = [&](HSZ H) {
    char buf[256] = {};
    DdeQueryStringA(inst, H, buf, sizeof buf, CP_WINANSI);
    return std::string(buf);
  };
  int status = 0;
  // Reads the instance's last error, so call it before any further DDE call can replace that. It
  // sets status without returning, and the shared cleanup at the end still runs.
  auto failed = [&](const char* What) {
    std::fprintf(stderr, "fotdde: %s failed: %s\n", What, ErrorText(DdeGetLastError(inst)));
    status = 1;
  };
  if (command == "connect" && rest.empty()) {
    CONVINFO ci;
    DdeQueryConvInfo(conv, QID_SYNC, &ci);
    // The names come from the conversation, not the arguments, so a wild connect shows which
    // server and topic answered.
    std::printf("connected %s %s\n", name(ci.hszSvcPartner).c_str(), name(ci.hszTopic).c_str());
  } else if (command == "request" && (rest.size() == 1 || rest.size() == 2)) {
    HSZ item = DdeCreateStringHandleA(inst, rest[0].c_str(), CP_WINANSI);
    HDDEDATA d = DdeClientTransaction(nullptr, 0, conv, item, rest.size() == 2 ? Format(rest[1]) : CF_TEXT,
                                      XTYP_REQUEST, timeout, nullptr);
    // The returned handle belongs to this program and must be freed once its text is printed.
    if (d) {
      std::printf("data %s\n", Text(d).c_str());
      DdeFreeDataHandle(d);
    } else {
      failed("request");
    }
  } else if (command == "poke" && (rest.size() == 2 || (rest.size() == 3 && rest[2] == "--no-zero"))) {
    HSZ item = DdeCreateStringHandleA(inst, rest[0].c_str(), CP_WINANSI);
    // The terminating zero counts as data: "abc" is sent as 4 bytes, or as 3 with --no-zero.
    DWORD size = static_cast<DWORD>(rest[1].size() + (rest.size() == 3 ? 0 : 1));
    DWORD result = 0;
    if (DdeClientTransaction(rest[1].c_str(), size, conv, item, CF_TEXT, XTYP_POKE, timeout, &result)) {
      std::printf("ack\n");
    } else {
      failed("poke");
    }
  } else if (command == "execute" && rest.size() == 1) {
    DWORD result = 0;
    if (DdeClientTransaction(rest[0].c_str(), static_cast<DWORD>(rest[0].size() + 1), conv, nullptr, CF_TEXT,
                             XTYP_EXECUTE, timeout, &result)) {
      std::printf("ack\n");
    } else {
      std::printf("execute answered %u\n", static_cast<unsigned>(result));
      failed("execute");
    }
  } else if (command == "advise" && rest.size() == 2) {
    HSZ item = DdeCreateStringHandleA(inst, rest[0].c_str(), CP_WINANSI);
    int count = std::atoi(rest[1].c_str());
    // Without XTYPF_NODATA this is a hot link: each notification brings the data that Callback
    // prints.
    if (!DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_ADVSTART, timeout, nullptr)) {
      failed("advise");
    } else {
      std::printf("advising\n");
      std::fflush(stdout);
      // Callback runs while messages are served here. The wait also succeeds on a disconnect,
      // hence the second test: with COUNT 3 and a server leaving after 2 changes, 2 < 3 still
      // makes the status 1.
      if (!fotwin::bus::ServeMessagesUntil([&] { return gAdvised >= count || gDisconnected; }, timeout) ||
          gAdvised < count) {
        std::fprintf(stderr, "fotdde: %d of %d changes seen before %s\n", gAdvised, count,
                     gDisconnected ? "the server ended the conversation" : "the time ran out");
        status = 1;
      }
      if (!gDisconnected) DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_ADVSTOP, timeout, nullptr);
    }
  } else {
    // Commands are checked only after connecting, so a misspelt one ends with 3 when no server
    // answers and with 2 otherwise.
    return Usage();
  }
  std::fflush(stdout);
  // The conversation belongs to the instance, so it is closed first.
  DdeDisconnect(conv);
  DdeUninitialize(inst);
  return status;
}
