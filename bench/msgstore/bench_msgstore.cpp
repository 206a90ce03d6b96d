// Message.db against SQLite: the same fields, the same AES forms made inside
// the timed loops on both sides.  Each step runs in a child process of its
// own, so its time and its peak memory are its own; the durable appends run
// in rounds that alternate between the two.
//   bench_msgstore [messages=100000] [partners=50] [durable=10000] [only=ours|sqlite]
// With only, one side's bulk append then its durable appends run in this
// process and nothing else, for perf record or perf stat.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "im/AES.h"
#include "im/MsgStore.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Times bulk appends, durable appends, a full read and a text search on both stores, with each row
// derived from its message index, so the two sides hold equal fields without sharing data. main
// fills these globals before the first fork, each child inherits them, and results come back
// through a pipe and wait4. The order of steps matters: the bulk append writes indices 0 to
// gMessages - 1, the durable rounds continue from there, and the reads scan what both left under
// gDir. With only, the appends run in this process instead.
int gMessages = 100000, gPartners = 50, gDurable = 10000;
std::string gDir;
const char16_t* const kWords[] = {u"今天", u"照片", u"上传", u"相册", u"周末", u"hello", u"Photo", u"album",
                                  u"爬山", u"好的", u"明天见", u"upload", u"谢谢", u"Snap", u"晚上", u"吃饭"};

WideString TextOf(int I) {
  WideString t;
  uint32_t x = static_cast<uint32_t>(I) * 2654435761u + 7;
  int n = 4 + static_cast<int>(x % 9);
  for (int k = 0; k < n; ++k) {
    // The modulus is 2^32, where the low bits of such a generator repeat quickly, so the word is
    // picked from bits 16 to 19.
    x = x * 1103515245u + 12345u;
    if (k) t += u' ';
    t += kWords[(x >> 16) % 16];
  }
  // Mixed case here against the lower-case needle in main makes the search fold case. With the
  // default sizes the indices run to 109999, so 1135 messages carry the word.
  if (I % 97 == 0) t += u" NeedleWord";
  return t;
}
// Partners take turns: with 50 of them, index 123 belongs to 20023. gPartners is a divisor here
// and must not be 0.
WideString PartnerOf(int I) { return IntToStr(20000 + I % gPartners); }
// Odd indices are the user's own messages, which agrees with the i % 2 both append loops store as
// the outgoing flag.
WideString SenderOf(int I) { return I % 2 ? WideString(u"我") : u"朋友" + IntToStr(I % gPartners); }

TMsgFormat Fmt() {
  TMsgFormat f{};
  f.Color = 0xFF;
  f.Size = 9;
  f.Charset = 134;
  SetMsgFormatFace(f, u"宋体");
  return f;
}

double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TResult {
  double Seconds = 0;
  long PeakKiB = 0;
  long Count = 0;  // what the step produced (rows read, matches)
};

// Runs Fn in a child; its time and the child's peak resident memory.
TResult InChild(const std::function<long()>& Fn) {
  // The pipe has to exist before the fork for both processes to hold its ends.
  int p[2];
  if (pipe(p) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // The clock starts in the child, which leaves the fork itself out but counts opening and
    // closing the store inside Fn.
    double t0 = WallNow();
    long n = Fn();
    double t = WallNow() - t0;
    if (write(p[1], &t, sizeof t) != sizeof t || write(p[1], &n, sizeof n) != sizeof n) _exit(1);
    // _exit skips the stdio flush; a plain exit would print again whatever the parent still had
    // buffered when it forked.
    _exit(0);
  }
  // With the parent's write end still open, a child that died early would never cause end of file,
  // and the read below would hang.
  close(p[1]);
  TResult r;
  if (read(p[0], &r.Seconds, sizeof r.Seconds) != sizeof r.Seconds || read(p[0], &r.Count, sizeof r.Count) != sizeof r.Count) {
    std::fprintf(stderr, "step failed\n");
    std::exit(1);
  }
  close(p[0]);
  int status;
  rusage ru{};
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest peak
  // of all children so far.
  wait4(pid, &status, 0, &ru);
  r.PeakKiB = ru.ru_maxrss;
  return r;
}

// A file that cannot be examined counts as 0 bytes, which covers a WAL file that SQLite removed
// when its last connection closed.
long FileSize(const std::string& P) {
  struct stat s {};
  return stat(P.c_str(), &s) == 0 ? static_cast<long>(s.st_size) : 0;
}

// The folder name must equal the first argument given to TMsgStore in the steps below.
std::string DbPath() { return gDir + "/10001/Message.db"; }
std::string SqlPath() { return gDir + "/messages.sqlite"; }

// ---- the store ---------------------------------------------------------------------

long StoreAppend(int From, int Count, bool EachCommitted) {
  TMsgStore::SetBaseFolder(Utf8ToWide(gDir));
  TMsgStore store(u"10001", u"我");
  // One slot per partner, filled on first use. The slot index i % gPartners is the same remainder
  // PartnerOf uses, so a slot never mixes partners.
  std::vector<ComPtr<TMsgSession>> sessions(gPartners);
  TMsgFormat f = Fmt();
  for (int i = From; i < From + Count; ++i) {
    auto& s = sessions[i % gPartners];
    if (!s) s = store.OpenSession(PartnerOf(i), u"朋友", false, false, true);
    // Times are in days and messages are one minute apart: i = 1440 gives 46001.0. SqlAppend
    // computes the same value.
    s->AddMessage(SenderOf(i), TextOf(i), 46000.0 + i / 1440.0, f, true, i % 2);
    // A durable append commits the session first and the store after it, for each message; the
    // bulk run does the same once, after the loop.
    if (EachCommitted) {
      s->Commit();
      store.Commit();
    }
  }
  // A slot stays null when its partner had no message in this range, as happens when Count is
  // below gPartners.
  for (auto& s : sessions)
    if (s) s->Commit();
  store.Commit();
  return Count;
}

long StoreRead(const WideString& Needle) {
  TMsgStore::SetBaseFolder(Utf8ToWide(gDir));
  TMsgStore store(u"10001", u"我");
  // The needle is folded once, outside the loop; each text is folded as it is tested.
  WideString low = WideLowerCase(Needle);
  long n = 0;
  for (int p = 0; p < gPartners; ++p) {
    ComPtr<TMsgSession> s = store.OpenSession(PartnerOf(p), u"", false, true, false);
    if (!s) continue;
    ComPtr<IMsgIter> it = s->GetMessages();
    // The cast is unchecked and relies on GetMessages returning a TMsgIter. mi only borrows the
    // object, which stays owned by it.
    auto* mi = static_cast<TMsgIter*>(it.Get());
    for (bool ok = it->First(); ok; ok = it->Next()) {
      TMsgRec r;
      if (Needle.empty()) {
        it->GetCurrent(r);
        ++n;
      } else if (WideLowerCase(mi->GetText()).find(low) != WideString::npos) {
        it->GetCurrent(r);  // a match is taken whole, as the SQLite side takes its rows
        ++n;
      }
    }
  }
  return n;
}

// ---- SQLite doing the same ------------------------------------------------------------

sqlite3* OpenSql(bool Durable) {
  sqlite3* db = nullptr;
  if (sqlite3_open(SqlPath().c_str(), &db) != SQLITE_OK) std::exit(1);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // Unlike the WAL mode, this setting is not kept in the file, so each connection sets it again.
  // In WAL mode FULL syncs the log at each commit, while NORMAL leaves syncing to checkpoints.
  sqlite3_exec(db, Durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE IF NOT EXISTS msg(partner TEXT, outgoing INT, encrypted INT, time REAL, fmt BLOB,"
               " sender BLOB, text BLOB)",
               nullptr, nullptr, nullptr);
  return db;
}

const AnsiString& Key() {
  // Fetched on the first call and kept for the process, so the rows after it pay nothing for the
  // key.
  static AnsiString k = TMsgStore::ConfiguredKey();
  return k;
}

long SqlAppend(int From, int Count, bool EachCommitted) {
  sqlite3* db = OpenSql(EachCommitted);
  // Without BEGIN SQLite commits each INSERT by itself, which is what makes the durable run commit
  // per message.
  if (!EachCommitted) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "INSERT INTO msg VALUES(?,?,?,?,?,?,?)", -1, &st, nullptr);
  TMsgFormat f = Fmt();
  for (int i = From; i < From + Count; ++i) {
    AnsiString partner = WideToUtf8(PartnerOf(i));
    AnsiString sender = AESEncryptWideString(SenderOf(i), Key(), false);
    AnsiString text = AESEncryptWideString(TextOf(i), Key(), false);
    sqlite3_bind_text(st, 1, partner.data(), static_cast<int>(partner.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, i % 2);
    sqlite3_bind_int(st, 3, 1);
    sqlite3_bind_double(st, 4, 46000.0 + i / 1440.0);
    // Only the leading 11 bytes of the struct are stored; SqlRead copies back as many bytes as the
    // column holds.
    sqlite3_bind_blob(st, 5, &f, 7 + 2 * 2, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 6, sender.data(), static_cast<int>(sender.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 7, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) std::exit(1);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(st);
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  sqlite3_finalize(st);
  if (!EachCommitted) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return Count;
}

void DecodeFn(sqlite3_context* C, int, sqlite3_value** V) {
  AnsiString b(static_cast<const char*>(sqlite3_value_blob(V[0])), static_cast<size_t>(sqlite3_value_bytes(V[0])));
  UTF8String t;
  // An exception must not unwind through SQLite's C frames. A failed decryption yields an empty
  // text, in which instr finds no needle.
  try {
    t = WideToUtf8(WideLowerCase(AESDecryptWideString(b, Key(), false)));
  } catch (...) {
  }
  sqlite3_result_text(C, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

long SqlRead(const WideString& Needle) {
  sqlite3* db = OpenSql(false);
  long n = 0;
  if (Needle.empty()) {
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "SELECT partner, outgoing, encrypted, time, fmt, sender, text FROM msg ORDER BY partner, rowid",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      TMsgRec r;
      r.Outgoing = static_cast<uint8_t>(sqlite3_column_int(st, 1));
      r.Encrypted = static_cast<uint8_t>(sqlite3_column_int(st, 2));
      r.Time = sqlite3_column_double(st, 3);
      // The cap of 71 bounds the copy whatever the column's length.
      std::memcpy(&r.Format, sqlite3_column_blob(st, 4), std::min<int>(sqlite3_column_bytes(st, 4), 71));
      // Column pointers are valid only until the next step, so the bytes are copied and decoded
      // before the loop goes on.
      r.Sender = AESDecryptWideString(
          AnsiString(static_cast<const char*>(sqlite3_column_blob(st, 5)), sqlite3_column_bytes(st, 5)), Key(), false);
      r.Text = AESDecryptWideString(
          AnsiString(static_cast<const char*>(sqlite3_column_blob(st, 6)), sqlite3_column_bytes(st, 6)), Key(), false);
      ++n;
    }
    sqlite3_finalize(st);
  } else {
    // Functions belong to a connection and are looked up when a statement is prepared, so this has
    // to precede the SELECT.
    sqlite3_create_function(db, "decode_lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, DecodeFn, nullptr,
                            nullptr);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db,
                       "SELECT outgoing, time, fmt, sender, text FROM msg WHERE instr(decode_lower(text), ?) > 0"
                       " ORDER BY partner, rowid",
                       -1, &st, nullptr);
    // Folded by the same WideLowerCase as the texts, since instr itself compares case exactly.
    UTF8String low = WideToUtf8(WideLowerCase(Needle));
    sqlite3_bind_text(st, 1, low.data(), static_cast<int>(low.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      TMsgRec r;
      r.Outgoing = static_cast<uint8_t>(sqlite3_column_int(st, 0));
      r.Time = sqlite3_column_double(st, 1);
      std::memcpy(&r.Format, sqlite3_column_blob(st, 2), std::min<int>(sqlite3_column_bytes(st, 2), 71));
      r.Sender = AESDecryptWideString(
          AnsiString(static_cast<const char*>(sqlite3_column_blob(st, 3)), sqlite3_column_bytes(st, 3)), Key(), false);
      r.Text = AESDecryptWideString(
          AnsiString(static_cast<const char*>(sqlite3_column_blob(st, 4)), sqlite3_column_bytes(st, 4)), Key(), false);
      ++n;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

void Row(const char* Step, const TResult& Ours, const TResult& Theirs, int PerCount, double Target) {
  // Below 1 means Message.db was faster: 2 s against 4 s over 100000 messages prints 20 and 40 us
  // and 0.50x. Target is printed for comparison and does not affect the exit code.
  double ratio = Theirs.Seconds > 0 ? Ours.Seconds / Theirs.Seconds : 0;
  std::printf("%-28s %9.2f us/msg %9.2f us/msg  ratio %5.2fx (target <= %.1fx)  peak %6ld / %6ld KiB  [%ld / %ld]\n",
              Step, Ours.Seconds * 1e6 / PerCount, Theirs.Seconds * 1e6 / PerCount, ratio, Target, Ours.PeakKiB,
              Theirs.PeakKiB, Ours.Count, Theirs.Count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) gMessages = std::atoi(argv[1]);
  if (argc > 2) gPartners = std::atoi(argv[2]);
  if (argc > 3) gDurable = std::atoi(argv[3]);
  std::string only = argc > 4 ? argv[4] : "";
  if (!only.empty() && only != "ours" && only != "sqlite") {
    std::fprintf(stderr, "only: ours or sqlite\n");
    return 2;
  }
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/bench_msgstore.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  gDir = tmpl;
  if (!only.empty()) {
    bool ours = only == "ours";
    // Fills the store first, so the durable appends measured below meet existing data.
    ours ? StoreAppend(0, gMessages, false) : SqlAppend(0, gMessages, false);
    // getrusage counts from the start of the process, so the bulk append is taken out by
    // subtracting two readings.
    auto cpu = [](double& User, double& Sys) {
      rusage ru{};
      getrusage(RUSAGE_SELF, &ru);
      User = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6;
      Sys = ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
    };
    double u0, s0, u1, s1;
    cpu(u0, s0);
    double t0 = WallNow();
    ours ? StoreAppend(gMessages, gDurable, true) : SqlAppend(gMessages, gDurable, true);
    double t = WallNow() - t0;
    cpu(u1, s1);
    std::printf("%s: %.2f us per durable append, on CPU %.2f us user + %.2f us kernel\n", only.c_str(),
                t * 1e6 / gDurable, (u1 - u0) * 1e6 / gDurable, (s1 - s0) * 1e6 / gDurable);
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
    return 0;
  }
  std::printf("%d messages over %d partners, %d durable appends; Message.db against SQLite (WAL)\n", gMessages,
              gPartners, gDurable);
  std::printf("%-28s %16s %16s\n", "", "Message.db", "SQLite");
  TResult ob = InChild([] { return StoreAppend(0, gMessages, false); });
  TResult sb = InChild([] { return SqlAppend(0, gMessages, false); });
  Row("bulk append, one commit", ob, sb, gMessages, 1.0);
  // The durable appends take turns in rounds (each side first in every
  // other), so that a disk others use slows both alike.
  TResult od, sd;
  // One round per 500 durable appends, held between 1 and 10: 1200 give 2, the default 10000 give
  // 10.
  const int rounds = std::max(1, std::min(10, gDurable / 500));
  for (int r = 0, done = 0; r < rounds; ++r) {
    // Dividing what is left by the rounds left loses no remainder: 1003 in 2 rounds become 501 and
    // 502.
    int from = gMessages + done, count = (gDurable - done) / (rounds - r);
    for (int k = 0; k < 2; ++k) {
      bool ours = (r + k) % 2 == 0;
      TResult t = ours ? InChild([=] { return StoreAppend(from, count, true); })
                       : InChild([=] { return SqlAppend(from, count, true); });
      TResult& sum = ours ? od : sd;
      // Times and counts add up over the rounds, but each round is a new process, so the peak is
      // the largest of them.
      sum.Seconds += t.Seconds;
      sum.Count += t.Count;
      sum.PeakKiB = std::max(sum.PeakKiB, t.PeakKiB);
    }
    done += count;
  }
  Row("append, each committed", od, sd, gDurable, 2.0);
  TResult orr = InChild([] { return StoreRead(WideString()); });
  TResult sr = InChild([] { return SqlRead(WideString()); });
  Row("read and decode all", orr, sr, gMessages + gDurable, 1.0);
  TResult os = InChild([] { return StoreRead(u"needleword"); });
  TResult ss = InChild([] { return SqlRead(u"needleword"); });
  Row("search (case ignored)", os, ss, gMessages + gDurable, 1.0);
  std::printf("file size: Message.db %ld bytes, SQLite %ld bytes (+ WAL %ld)\n", FileSize(DbPath()),
              FileSize(SqlPath()), FileSize(SqlPath() + "-wal"));
  // An independent reader of the same file.
  std::string script = gDir + "/read.py";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs("import sys, time, olefile\nt = time.time()\nole = olefile.OleFileIO(sys.argv[1])\nn = 0\n"
               "for e in ole.listdir():\n    n += len(ole.openstream(e).read())\n"
               "print('python3-olefile reads %d stream bytes in %.3f s' % (n, time.time() - t))\n",
               f);
    std::fclose(f);
    // Flushed before the spawn, so that redirected output keeps these lines ahead of the script's.
    std::fflush(stdout);
    std::string db = DbPath();
    char* args[] = {const_cast<char*>("/usr/bin/python3"), script.data(), db.data(), nullptr};
    pid_t pid;
    // Starts as a failure, so a spawn that does not succeed is also reported below.
    int status = 1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args, environ) == 0) waitpid(pid, &status, 0);
    if (status != 0) std::printf("python3-olefile could not read the file\n");
  }
  std::error_code ec;
  std::filesystem::remove_all(gDir, ec);
  return 0;
}
