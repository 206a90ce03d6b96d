// fotrelay: one netrelay client on the command line.
//
//   fotrelay [--home DIR] --relay HOST:PORT --user USER --password-file FILE
//            [--socks5 HOST:PORT [--socks-user USER --socks-password-file FILE]]
//            [--ini KEY=VALUE]...
//
// --home makes DIR a program folder of its own (this program linked in, the
// libraries beside it, Fotarin.ini with the --ini keys in [Comm]) and runs
// from there, so every instance has its own ini file.
//
// Commands on standard input, each answered by "<command> <result>":
//   start | stop | quit
//   send PEER HEX [wait]
//   offer PEER TASK COUNT TASKSIZE FILEID PATH [DISPLAY [FLAGS]]
//   answer PEER FILEID LOCALID SAVEPATH|-        (LOCALID 0 refuses)
//   offerstream PEER PARAM1 PARAM2 LOCALID SAVEPATH
//   answerstream PEER LOCALID SOURCEPATH
//   receiver LOCALID COMMAND
//   sender PEER FILEID RECEIVERID COMMAND
//   reset PEER
// Notices: "notice CODE flag=F seq=S ..." with the code's fields decoded.
// No credential is ever printed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Pub/CommLibrary.h"
#include "platform/rtl/SysUtils.h"

namespace fs = std::filesystem;

namespace {
// Drives the communication library from lines of text. main fills one TCommConfig from the
// options, then turns each input line into a library call and prints the integer it returned.
// Notices come back through OnNotice, which decodes the payload with TReader. Answers and notices
// both leave through Line, and this mutex keeps them on whole lines. With --home the process
// rebuilds its folder and replaces itself by exec, so main runs a second time without that option.
std::mutex GOut;

// The lock covers text, newline and flush together, so two callers cannot mix their lines. Without
// the flush, a program reading this through a pipe would wait for a full buffer.
void Line(const std::string& S) {
  std::lock_guard l(GOut);
  std::fwrite(S.data(), 1, S.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A little-endian view of a notice that owns nothing and is valid only as long as the payload. A
// field reaching past Size reads as 0, so a short notice prints zeros. Bytes 34 12 read by U16
// give 0x1234.
struct TReader {
  const uint8_t* P;
  int32_t Size;
  uint32_t U8(int Off) const { return Off + 1 <= Size ? P[Off] : 0; }
  uint32_t U16(int Off) const { return Off + 2 <= Size ? uint32_t(P[Off] | (P[Off + 1] << 8)) : 0; }
  uint32_t U32(int Off) const {
    // Each byte is made unsigned before its shift; as a plain int, a top byte of 0x80 or more
    // would run into the sign bit.
    return Off + 4 <= Size ? uint32_t(P[Off]) | (uint32_t(P[Off + 1]) << 8) | (uint32_t(P[Off + 2]) << 16) |
                                 (uint32_t(P[Off + 3]) << 24)
                           : 0;
  }
  // Fixed text from a peer, printed as data: anything but plain ASCII escaped.
  std::string Text(int Off, int Width) const {
    std::string out;
    // The text ends at Width, at the end of the payload or at the first zero byte, whichever comes
    // first.
    for (int i = Off; i < Off + Width && i < Size && P[i]; ++i) {
      uint8_t c = P[i];
      // Space is escaped too, because fields in the output line are separated by spaces, and so is
      // the backslash, which starts an escape: "a b" prints as a\x20b.
      if (c > 32 && c < 127 && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        out += b;
      }
    }
    // A dash stands for empty text, so the key still has a value after it.
    return out.empty() ? "-" : out;
  }
};

// Installed as the library's NotifyProc. Bytes 0-1 hold the code and 2-3 the sequence number, so
// the fields of each code start at offset 4.
int32_t OnNotice(const void* Payload, int32_t Size, uint8_t Flag) {
  TReader r{static_cast<const uint8_t*>(Payload), Size};
  uint32_t code = r.U16(0);
  std::ostringstream s;
  s << "notice " << code << " flag=" << int(Flag) << " seq=" << r.U16(2) << " size=" << Size;
  switch (code) {
    case 60002: s << " local=" << r.U16(4) << " bps=" << r.U32(6) << " progress=" << r.U32(10); break;
    case 60003: s << " file=" << r.U16(4) << " bps=" << r.U32(6) << " progress=" << r.U32(10); break;
    case 61001:
    case 61002: s << " local=" << r.U16(4); break;
    case 61003:
    case 61004: s << " file=" << r.U16(4); break;
    case 61005: s << " id=" << r.U16(4) << " cmd=" << r.U8(6); break;
    case 61006: s << " file=" << r.U16(4) << " local=" << r.U16(6) << " cmd=" << r.U8(8); break;
    case 61007:
    case 61008:
    case 61009: s << " peer=" << r.U32(4); break;
    case 60036:
      // The fields lie without gaps: name takes 18 to 81, the file size 82 to 85, display 86 to
      // 149 and flags the byte at 150.
      s << " owner=" << r.U32(4) << " task=" << r.U16(8) << " count=" << r.U16(10) << " tasksize=" << r.U32(12)
        << " file=" << r.U16(16) << " name=" << r.Text(18, 64) << " filesize=" << r.U32(82)
        << " display=" << r.Text(86, 64) << " flags=" << r.U8(150);
      break;
    case 60035:
      s << " requester=" << r.U32(4) << " local=" << r.U16(8) << " p1=" << r.U32(10) << " p2=" << r.U32(14);
      break;
    case 1:  // the login: its fields are nobody's business
      break;
    default: {
      s << " data=";
      // Other codes are dumped in hex from behind the four header bytes, 64 bytes at most.
      for (int i = 4; i < Size && i < 68; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", r.P[i]);
        s << b;
      }
    }
  }
  Line(s.str());
  return 0;
}

// A missing or empty file gives an empty string, not an error.
std::string FirstLine(const std::string& File) {
  std::ifstream f(File);
  std::string l;
  std::getline(f, l);
  return l;
}

// Splits at the last colon, so a host with colons stays whole: "::1:1080" gives "::1" and 1080.
// Without a colon it returns false and leaves Host and Port as they were.
bool HostPort(const std::string& S, std::string& Host, uint16_t& Port) {
  size_t c = S.rfind(':');
  if (c == std::string::npos) return false;
  Host = S.substr(0, c);
  Port = static_cast<uint16_t>(std::stoi(S.substr(c + 1)));
  return true;
}

// Fills a fixed text field that always ends in a zero: with Width 4, "abcdef" becomes "abc" and
// the terminator. Width must be at least 1, or Width - 1 wraps around.
void Copy(char* Out, size_t Width, const std::string& S) {
  std::memset(Out, 0, Width);
  std::memcpy(Out, S.data(), std::min(S.size(), Width - 1));
}

// Takes two digits per byte, so "0aff" gives 0a and ff; a single digit left at the end is dropped.
std::vector<uint8_t> Hex(const std::string& S) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < S.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(S.substr(i, 2), nullptr, 16)));
  return b;
}

// Makes Dir a program folder of its own and runs this program from there.
[[noreturn]] void RunFromHome(const std::string& Dir, std::vector<std::string> Args) {
  fs::create_directories(Dir);
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path exe = fs::path(Dir) / "fotrelay";
  std::error_code ec;
  // The old entry has to go first, since a hard link cannot be made over an existing name.
  fs::remove(exe, ec);
  // With a hard link the program's own path lies in Dir, where a symbolic link would resolve back
  // to the original folder. Hard links do not cross file systems, hence the copy as fallback.
  fs::create_hard_link(self, exe, ec);
  if (ec) fs::copy_file(self, exe, fs::copy_options::overwrite_existing);
  for (const auto& e : fs::directory_iterator(self.parent_path()))
    if (e.path().extension() == ".so") {
      fs::path link = fs::path(Dir) / e.path().filename();
      fs::remove(link, ec);
      fs::create_symlink(e.path(), link, ec);
    }
  std::vector<std::string> ini;
  std::vector<std::string> rest;
  for (size_t i = 0; i < Args.size(); ++i) {
    // These pairs go into the ini file and are left out of the new command line; main itself
    // passes over --ini.
    if (Args[i] == "--ini" && i + 1 < Args.size())
      ini.push_back(Args[++i]);
    else
      rest.push_back(Args[i]);
  }
  std::ofstream f(fs::path(Dir) / "Fotarin.ini", std::ios::binary | std::ios::trunc);
  f << "[Comm]\r\n";
  for (auto& kv : ini) f << kv << "\r\n";
  // Must come before execv, which runs no destructors: text still in the stream's buffer would be
  // lost.
  f.close();
  // Holds bare pointers into exeText and rest, so neither may change before execv. The null entry
  // ends the list.
  std::vector<char*> argv;
  std::string exeText = exe.string();
  argv.push_back(exeText.data());
  for (auto& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(exeText.c_str(), argv.data());
  // Reached only when execv failed, as it does not return on success.
  std::perror("fotrelay: cannot run from its home");
  std::exit(2);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--home") {
      std::string dir = args[i + 1];
      // Removes the option with its value, so the program started from the new folder does not do
      // this again.
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      RunFromHome(dir, args);
    }
  // Zeroed, so options not given stay 0 or empty. It is not changed after the option loop, and
  // each start passes the same settings.
  TCommConfig cfg{};
  cfg.NotifyProc = OnNotice;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& k = args[i];
    const std::string& v = args[i + 1];
    std::string host;
    uint16_t port = 0;
    if (k == "--relay" && HostPort(v, host, port)) {
      Copy(cfg.RelayHost, sizeof cfg.RelayHost, host);
      cfg.RelayPort = port;
    } else if (k == "--user") {
      Copy(cfg.UserId, sizeof cfg.UserId, v);
    } else if (k == "--password-file") {
      Copy(cfg.Password, sizeof cfg.Password, FirstLine(v));
    } else if (k == "--socks5" && HostPort(v, host, port)) {
      cfg.UseSocks5 = 1;
      Copy(cfg.ProxyHost, sizeof cfg.ProxyHost, host);
      cfg.ProxyPort = port;
    } else if (k == "--socks-user") {
      Copy(cfg.ProxyUser, sizeof cfg.ProxyUser, v);
    } else if (k == "--socks-password-file") {
      Copy(cfg.ProxyPassword, sizeof cfg.ProxyPassword, FirstLine(v));
    } else {
      // An unmatched word advances by one, a matched option by two. A host without a port also
      // ends up here, because HostPort returned false.
      continue;
    }
    ++i;
  }
  Line("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty()) continue;
    int32_t r = 0;
    try {
      if (cmd == "start") {
        r = CommLibrary.Start(cfg);
      } else if (cmd == "stop") {
        r = CommLibrary.Stop();
      } else if (cmd == "quit") {
        // Stops only if the library is loaded; the end of input does the same below.
        if (CommLibrary.Module) CommLibrary.Stop();
        Line("quit 0");
        return 0;
      } else if (cmd == "send") {
        int32_t peer;
        std::string hex, wait;
        in >> peer >> hex >> wait;
        auto d = Hex(hex);
        // A missing third word leaves wait empty, which passes 0. The length argument has 16 bits,
        // so it can express 65535 bytes at most.
        r = CommLibrary.SendData(peer, d.data(), static_cast<uint16_t>(d.size()), wait == "wait" ? 1 : 0);
      } else if (cmd == "offer") {
        TCommFileOffer o{};
        // flags needs its 0 because the last two words are optional, and reading past the end of
        // the line leaves it untouched. Words split at white space, so a path cannot contain any.
        uint32_t peer, task, count, tasksize, fileid, flags = 0;
        std::string path, display;
        in >> peer >> task >> count >> tasksize >> fileid >> path >> display >> flags;
        o.PeerId = peer;
        o.TaskId = static_cast<uint16_t>(task);
        o.TaskFileCount = static_cast<uint16_t>(count);
        o.TaskSize = tasksize;
        o.FileId = static_cast<uint16_t>(fileid);
        Copy(o.FilePath, sizeof o.FilePath, path);
        std::error_code ec;
        o.FileSize = static_cast<uint32_t>(fs::file_size(path, ec));
        // Without a display name the last part of the path is used: /tmp/a.txt is offered as
        // a.txt.
        Copy(o.DisplayName, sizeof o.DisplayName, display.empty() ? fs::path(path).filename().string() : display);
        o.Flags = static_cast<uint8_t>(flags);
        r = CommLibrary.OfferFiles(o);
      } else if (cmd == "answer") {
        uint32_t peer, fileid, local;
        std::string save;
        in >> peer >> fileid >> local >> save;
        TCommPeerRef ref{peer, static_cast<uint16_t>(fileid)};
        // The dash stands for an empty path, which could not be typed as a word of its own.
        r = CommLibrary.AcceptFiles(save == "-" ? "" : save, local, ref);
      } else if (cmd == "offerstream") {
        int32_t peer;
        uint32_t p1, p2, local;
        std::string save;
        in >> peer >> p1 >> p2 >> local >> save;
        r = CommLibrary.OfferStream(peer, p1, p2, save, static_cast<uint16_t>(local));
      } else if (cmd == "answerstream") {
        uint32_t peer, local;
        std::string source;
        in >> peer >> local >> source;
        // The second field of the reference carries the local id here, but the file id in
        // "answer".
        TCommPeerRef ref{peer, static_cast<uint16_t>(local)};
        r = CommLibrary.AnswerStreamOffer(source, ref);
      } else if (cmd == "receiver") {
        uint32_t local, c;
        in >> local >> c;
        r = CommLibrary.SendReceiverCommand(local, static_cast<uint8_t>(c));
      } else if (cmd == "sender") {
        int32_t peer;
        uint32_t fileid, receiver, c;
        in >> peer >> fileid >> receiver >> c;
        r = CommLibrary.SendSenderCommand(peer, fileid, static_cast<uint16_t>(receiver), static_cast<uint8_t>(c));
      } else if (cmd == "reset") {
        int32_t peer;
        in >> peer;
        r = CommLibrary.SetPeerOnline(peer, 1);
      } else {
        Line("error unknown command " + cmd);
        continue;
      }
    } catch (const Exception& e) {
      // The exception becomes the command's answer, and the loop goes on with the next line.
      Line(cmd + " error " + e.what());
      continue;
    }
    Line(cmd + " " + std::to_string(r));
  }
  if (CommLibrary.Module) CommLibrary.Stop();
  return 0;
}
