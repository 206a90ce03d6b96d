/*
 * Keeps chat messages as nested records in the streams of a compound file. TMsgStore opens the
 * storage when a session or an enumeration first needs it, and TMsgSession opens one stream in it
 * and gives it a root and an index. A new message is built in memory and written at the stream's
 * end, then the index header is rewritten to cover it. Reading goes the other way: TSvStream's
 * memory window feeds TBiffIter, which walks headers, and TMsgIter decodes the bodies. Store and
 * sessions point at each other without counting, so Release and Detach must cut those links.
 * Streams are committed before the transacted storage that holds them.
 */
#include "im/MsgStore.h"

#include <algorithm>
#include <cstring>

#include "Pub/IniFunc.h"
#include "Pub/WideFileFunc.h"
#include "im/AES.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Built into the program; [Chat] MsgKey replaces it.  Every reader and
// writer of a file must use the same one.
const char kDefaultKey[] = "Fotarin-msg.db:7Qx2mV9pLk4z";
// The size less one leaves out the terminator.
static_assert(sizeof(kDefaultKey) - 1 == 27);

WideString gBaseFolder;

// Fields are laid down byte by byte, low byte first, so the stored form does not depend on the
// machine. A Length of 300 (0x12C) becomes 2C 01 00 00 at bytes 8 to 11.
void PutHeader(uint8_t* P, uint16_t Type, uint16_t Reserved, uint32_t Value, uint32_t Length) {
  P[0] = static_cast<uint8_t>(Type);
  P[1] = static_cast<uint8_t>(Type >> 8);
  P[2] = static_cast<uint8_t>(Reserved);
  P[3] = static_cast<uint8_t>(Reserved >> 8);
  for (int i = 0; i < 4; ++i) P[4 + i] = static_cast<uint8_t>(Value >> (8 * i));
  for (int i = 0; i < 4; ++i) P[8 + i] = static_cast<uint8_t>(Length >> (8 * i));
}

// The top byte is widened to unsigned before the shift; as an int, a value of 128 or more would be
// shifted into the sign bit.
uint32_t Get32(const uint8_t* P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (uint32_t(P[3]) << 24); }

// The length has to be known when the header is made, so nested records are built from the inside
// out: children into one buffer, then that buffer as the Body of the next call.
void AppendRecord(RawByteString& Out, uint16_t Type, const void* Body, size_t Count, uint32_t Value = 0) {
  uint8_t h[12];
  PutHeader(h, Type, 0, Value, static_cast<uint32_t>(Count));
  Out.append(reinterpret_cast<const char*>(h), 12);
  Out.append(static_cast<const char*>(Body), Count);
}

// The terminator is part of the body and counts in the record's length; AnsiFromBody cuts there
// again.
RawByteString AnsiBody(const AnsiString& S) { return S + '\0'; }

// Two bytes per unit, low byte first, plus a two-byte terminator: "ab" gives 6 bytes.
RawByteString WideBody(const WideString& S) {
  RawByteString b;
  b.reserve(S.size() * 2 + 2);
  for (char16_t c : S) {
    b.push_back(static_cast<char>(c & 0xFF));
    b.push_back(static_cast<char>(c >> 8));
  }
  b.append(2, '\0');
  return b;
}

// Ends at the first zero unit or at the end of the body, so a missing terminator does no harm; an
// odd last byte is ignored.
WideString WideFromBody(const RawByteString& B) {
  WideString s;
  for (size_t i = 0; i + 1 < B.size(); i += 2) {
    char16_t c = static_cast<char16_t>(static_cast<uint8_t>(B[i]) | (static_cast<uint8_t>(B[i + 1]) << 8));
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

// A body without a terminator is taken whole.
AnsiString AnsiFromBody(const RawByteString& B) {
  size_t n = B.find('\0');
  return n == RawByteString::npos ? B : B.substr(0, n);
}

// The format as stored: colour, size, style, charset and the face name
// without terminator.
RawByteString FormatBody(const TMsgFormat& F) {
  WideString face = MsgFormatFace(F);
  // The struct is packed, so its first 7 bytes are exactly the fields before FaceName. With the
  // face "Arial" the body is 7 + 10 = 17 bytes, and Decode must accept such short bodies.
  RawByteString b(reinterpret_cast<const char*>(&F), 7);
  for (char16_t c : face) {
    b.push_back(static_cast<char>(c & 0xFF));
    b.push_back(static_cast<char>(c >> 8));
  }
  return b;
}

// The one place that names a partner's account folder: one cleaned name component.
WideString CleanComponent(const WideString& Name) {
  // Separators, wildcards and control characters become "_", so the result stays one path
  // component: "a/b" gives "a_b".
  WideString s;
  for (char16_t c : Name) s.push_back((c < 32 || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' ||
                                       c == u'"' || c == u'<' || c == u'>' || c == u'|')
                                          ? u'_'
                                          : c);
  // An empty name or "." would mean the base folder itself and ".." its parent, so these get a
  // name of their own.
  if (s.empty() || s == u"." || s == u"..") s = u"_";
  return s;
}

// Creates missing parents first by recursion. It ends at a folder that exists, at an empty path,
// or where the parent equals the folder, as at a drive root.
bool MakeFolders(const WideString& Folder) {
  if (Folder.empty() || WideDirectoryExists(Folder)) return true;
  WideString parent = WideExtractFileDir(Folder);
  if (parent != Folder && !MakeFolders(parent)) return false;
  // The second test accepts a folder that came into being after the first check.
  return WideCreateDir(Folder) || WideDirectoryExists(Folder);
}

}  // namespace

// ---- formats and captions --------------------------------------------------------

void SetMsgFormatFace(TMsgFormat& Format, const WideString& Face) {
  // Clearing the whole array first supplies the terminator and leaves no remains of a longer
  // earlier name.
  std::memset(Format.FaceName, 0, sizeof Format.FaceName);
  // When there is no zero in Face, find returns npos and min picks the full size.
  WideString f = Face.substr(0, std::min<size_t>(Face.find(u'\0'), Face.size()));
  // 31 units leave the last of the 32 as terminator.
  if (f.size() > 31) f.resize(31);
  while (!f.empty() && f.back() == u' ') f.pop_back();
  std::memcpy(Format.FaceName, f.data(), f.size() * 2);
}

// The bound of 32 matters for a format read from a stream, where the name may fill the array
// without a terminator.
WideString MsgFormatFace(const TMsgFormat& Format) {
  WideString f;
  for (int i = 0; i < 32 && Format.FaceName[i]; ++i) f.push_back(Format.FaceName[i]);
  while (!f.empty() && f.back() == u' ') f.pop_back();
  return f;
}

WideString MsgCaption(const TMsgRec& Rec) {
  return u"(" + FormatDateTime(u"yyyy-mm-dd hh:nn:ss", Rec.Time) + u") " + Rec.Sender;
}

// ---- records ---------------------------------------------------------------------

TSvStream::TSvStream(IStream* AStream) : FStream(AStream) {}

// Asks the stream once. After that Patch keeps the number up to date, so a write that bypasses
// Patch would leave it wrong.
int64_t TSvStream::Size() {
  if (FSize < 0) FSize = FStream.Size();
  return FSize;
}

// Copies from the memory window, reloading it when the request is not wholly inside. A result
// below Count means the stream ended. A reload or a direct read moves the stream position and a
// hit does not, so writers must set the position themselves after reading.
size_t TSvStream::Fetch(int64_t At, size_t Count, void* Out) {
  const size_t kWindow = 65536;
  if (At < 0 || Count == 0) return 0;
  // Requests above 32768 bytes go straight to the stream and leave the window as it is.
  if (Count > kWindow / 2) {
    FStream.SetPosition(At);
    int32_t n = FStream.Read(Out, static_cast<int32_t>(Count));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  if (FWindowStart < 0 || At < FWindowStart || At + int64_t(Count) > FWindowStart + int64_t(FWindow.size())) {
    // The window starts at a multiple of 4096 at or below At: 5000 gives 4096. At most 4095 +
    // 32768 = 36863 bytes are then needed from its start, which fits in 65536.
    FWindowStart = At & ~int64_t(4095);
    int64_t size = Size();
    size_t len = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(kWindow, size - FWindowStart)));
    FWindow.resize(len);
    FStream.SetPosition(FWindowStart);
    int32_t n = len ? FStream.Read(FWindow.data(), static_cast<int32_t>(len)) : 0;
    // Shrinking to what was really read keeps stale bytes out of later hits.
    FWindow.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  int64_t off = At - FWindowStart;
  if (off >= int64_t(FWindow.size())) return 0;
  // Near the end of the stream fewer bytes than asked for may be left.
  size_t n = std::min(Count, FWindow.size() - static_cast<size_t>(off));
  std::memcpy(Out, FWindow.data() + off, n);
  return n;
}

bool TSvStream::ReadHeader(int64_t At, TBiffHeader& H) {
  uint8_t b[12];
  if (Fetch(At, 12, b) != 12) return false;
  H.Offset = At;
  H.Stream = this;
  H.Type = static_cast<uint16_t>(b[0] | (b[1] << 8));
  H.Reserved = static_cast<uint16_t>(b[2] | (b[3] << 8));
  H.Value = Get32(b + 4);
  H.Length = Get32(b + 8);
  return true;
}

// Leaves the stream position just after the header, unlike WriteLength.
void TSvStream::WriteHeader(const TBiffHeader& H) {
  uint8_t b[12];
  PutHeader(b, H.Type, H.Reserved, H.Value, H.Length);
  Patch(H.Offset, b, 12);
  FStream.SetPosition(H.Offset);
  FStream.WriteBuffer(b, 12);
}

// The length sits at byte 8 of the header. The position is put back because FinishRecord calls
// this while the caller is still writing further on.
void TSvStream::WriteLength(const TBiffHeader& H) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(H.Length >> (8 * i));
  Patch(H.Offset + 8, b, 4);
  int64_t p = FStream.Position();
  FStream.SetPosition(H.Offset + 8);
  FStream.WriteBuffer(b, 4);
  FStream.SetPosition(p);
}

RawByteString TSvStream::ReadBytes(int64_t At, uint32_t Count) {
  RawByteString b(Count, '\0');
  // Cut to the bytes really read, so callers must check the size when they need all of Count.
  b.resize(Fetch(At, Count, b.data()));
  return b;
}

// Keeps the cached size and window in step with a write, so that later reads need no reload. An
// unknown size (-1) stays unknown until Size asks for it.
void TSvStream::Patch(int64_t At, const void* Data, size_t Count) {
  if (FSize >= 0) FSize = std::max<int64_t>(FSize, At + int64_t(Count));
  if (FWindowStart < 0) return;
  // Only the overlap of write and window is copied. With a window from 4096, 12 bytes written at
  // 4090 overlap from 4096 to 4102, so 6 bytes are taken from Data + 6. Bytes past the window's
  // end are left to the next reload.
  int64_t a = std::max(At, FWindowStart), b = std::min(At + int64_t(Count), FWindowStart + int64_t(FWindow.size()));
  if (a < b) std::memcpy(FWindow.data() + (a - FWindowStart), static_cast<const char*>(Data) + (a - At), size_t(b - a));
}

void TSvStream::WriteBytes(const void* Data, size_t Count) {
  if (!Count) return;
  // Must come before the write, which moves the position that Patch needs.
  Patch(FStream.Position(), Data, Count);
  FStream.WriteBuffer(Data, static_cast<int32_t>(Count));
}

// Header and body go out in one write.
void TSvStream::WriteRecord(uint16_t Type, const void* Body, size_t Count, uint32_t Value) {
  RawByteString r;
  AppendRecord(r, Type, Body, Count, Value);
  WriteBytes(r.data(), r.size());
}

void TSvStream::WriteAnsiRecord(uint16_t Type, const AnsiString& S) {
  RawByteString b = AnsiBody(S);
  WriteRecord(Type, b.data(), b.size());
}

void TSvStream::WriteWideRecord(uint16_t Type, const WideString& S) {
  RawByteString b = WideBody(S);
  WriteRecord(Type, b.data(), b.size());
}

// Stored as the raw 8 bytes of a double, the form Decode and Fill copy back.
void TSvStream::WriteDateTimeRecord(uint16_t Type, TDateTime DT) {
  double d = DT;
  WriteRecord(Type, &d, 8);
}

void FinishRecord(TBiffHeader& H) {
  TSvStream* s = H.Stream;
  int64_t pos = s->Position();
  // The 12 bytes of the header do not count: a record at 100 with the stream at 140 gets length
  // 28.
  H.Length = static_cast<uint32_t>(pos - H.Offset - 12);
  s->WriteLength(H);
  // Holders are only lengthened, never shortened. The changes reach the header objects in this
  // Parent chain; separate copies held elsewhere keep their old length.
  for (TBiffHeader* p = H.Parent.get(); p; p = p->Parent.get())
    if (p->End() < pos) {
      p->Length = static_cast<uint32_t>(pos - p->Offset - 12);
      s->WriteLength(*p);
    }
}

// ---- iterators -------------------------------------------------------------------

TBiffIter::TBiffIter(TSvStream* AStream, std::shared_ptr<TBiffHeader> AParent)
    : FStream(AStream), FParent(std::move(AParent)), FStart(FParent ? FParent->Body() : 0) {}

TBiffIter::TBiffIter(TSvStream* AStream, int64_t Start, int64_t Length)
    : FStream(AStream), FStart(Start), FEnd(Start + Length) {}

// Worked out anew at each step, so an iterator follows a parent or stream that grows. The stream's
// size caps it, so a length field that claims more cannot lead past the end.
int64_t TBiffIter::Limit() {
  int64_t size = FStream->Size();
  if (FEnd >= 0) return std::min(FEnd, size);
  return FParent ? std::min(FParent->End(), size) : size;
}

// Makes the record at Position current if its header and body both fit in the level; otherwise
// there is no current record.
bool TBiffIter::GotoPosition(int64_t Position) {
  FHas = false;
  int64_t lim = Limit();
  if (Position + 12 > lim) {
    // Landing exactly on the limit is the normal end. With a limit of 100, position 95 leaves 5
    // stray bytes and marks the level as not sound.
    if (Position < lim) FSound = false;
    return false;
  }
  TBiffHeader h;
  if (!FStream->ReadHeader(Position, h)) return false;
  if (h.End() > lim) {
    // A record longer than what holds it: the level ends here.
    FSound = false;
    return false;
  }
  // The link lets FinishRecord and Append reach the enclosing records.
  h.Parent = FParent;
  FCurrent = h;
  FHas = true;
  return true;
}

bool TBiffIter::First() {
  FSound = true;
  return GotoPosition(FStart);
}

// A header holds only its own length, so nothing leads back to the record before it.
bool TBiffIter::Prev() { throw EMsgStoreError(u"TBiffIter Can't backforward"); }

// The next header starts where this body ends: a record at 0 with length 28 leads to 40. After a
// failed step there is no current record, and further calls stay false.
bool TBiffIter::Next() {
  if (!FHas) return false;
  return GotoPosition(FCurrent.End());
}

// Walks the whole level and keeps the last record that fitted, since the failing Next has cleared
// the current one.
bool TBiffIter::Last() {
  if (!First()) return false;
  TBiffHeader last = FCurrent;
  while (Next()) last = FCurrent;
  FCurrent = last;
  FHas = true;
  return true;
}

// With StopAtFirst off the walk goes on and the last match wins. With FromFirst off the search
// starts at the current record, which may itself match. Without a match the former current record
// is restored.
bool TBiffIter::Find(uint16_t Type, bool FromFirst, bool StopAtFirst) {
  TBiffHeader saved = FCurrent;
  bool had = FHas;
  bool ok = FromFirst ? First() : FHas;
  bool found = false;
  TBiffHeader hit;
  for (; ok; ok = Next())
    if (FCurrent.Type == Type) {
      found = true;
      hit = FCurrent;
      if (StopAtFirst) break;
    }
  if (found) {
    FCurrent = hit;
    FHas = true;
    return true;
  }
  FCurrent = saved;
  FHas = had;
  // The stream goes to the header of the restored record, not to its body.
  if (had) FStream->SetPosition(saved.Offset);
  return false;
}

// The record starts at the end of the parent, or of the stream on the top level. Growing a parent
// is only right when nothing follows it in the stream.
void TBiffIter::Append(uint16_t Type, uint16_t Reserved, TBiffHeader& H, uint32_t Length, uint32_t Value) {
  int64_t at = FParent ? FParent->End() : FStream->Size();
  H = TBiffHeader{};
  H.Offset = at;
  H.Stream = FStream;
  H.Type = Type;
  H.Reserved = Reserved;
  H.Value = Value;
  H.Length = Length;
  H.Parent = FParent;
  FStream->WriteHeader(H);
  // The holder covers the new header at once.
  for (TBiffHeader* p = FParent.get(); p; p = p->Parent.get())
    if (p->End() < at + 12) {
      // Length needed to reach the end of the new header. An empty parent at 40 ends at 52; the
      // new header goes there, and the parent's length becomes 52 + 12 - 40 - 12 = 12.
      p->Length = static_cast<uint32_t>(at + 12 - p->Offset - 12);
      FStream->WriteLength(*p);
    }
  FStream->SetPosition(H.Body());
}

TMsgIter::TMsgIter(TSvStream* AStream, std::shared_ptr<TBiffHeader> Index, const AnsiString& AKey)
    : FIndex(std::move(Index)), FKey(AKey) {
  // Without an index FIter stays null, and the moves and HasCurrent test for that and return
  // false.
  if (FIndex) FIter = ComPtr<TBiffIter>(new TBiffIter(AStream, FIndex));
}

bool TMsgIter::First() {
  // FRec belongs to the record being left, so both flags fall before a move.
  FDecoded = FTextDecoded = false;
  return FIter && FIter->First();
}
bool TMsgIter::Prev() { throw EMsgStoreError(u"TBiffIter Can't backforward"); }
bool TMsgIter::Next() {
  FDecoded = FTextDecoded = false;
  return FIter && FIter->Next();
}
bool TMsgIter::Last() {
  FDecoded = FTextDecoded = false;
  return FIter && FIter->Last();
}
bool TMsgIter::HasCurrent() { return FIter && FIter->HasCurrent(); }

void TMsgIter::GetCurrent(TMsgRec& Rec) {
  if (!HasCurrent()) {
    Rec = TMsgRec{};
    return;
  }
  Decode(false);
  Rec = FRec;
}

WideString TMsgIter::GetText() {
  if (!HasCurrent()) return WideString();
  Decode(true);
  return FRec.Text;
}

// Fills FRec from the current record. A full decode also serves GetText, but a text-only one
// leaves the sender empty, so a later GetCurrent decodes again from scratch.
void TMsgIter::Decode(bool TextOnly) {
  if (FDecoded || (TextOnly && FTextDecoded)) return;
  {
    TBiffHeader m;
    FIter->GetCurrent(m);
    FRec = TMsgRec{};
    // A Value of 3 means both encrypted and outgoing.
    FRec.Encrypted = (m.Value & 1) != 0;
    FRec.Outgoing = (m.Value & 2) != 0;
    // The message's body at once; its children are read from memory, as far
    // as each fits inside it.
    RawByteString body = m.Stream->ReadBytes(m.Body(), m.Length);
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    size_t pos = 0;
    int texts = 0;
    while (pos + 12 <= body.size()) {
      uint16_t type = static_cast<uint16_t>(p[pos] | (p[pos + 1] << 8));
      uint32_t len = Get32(p + pos + 8);
      // Compared by subtraction, which cannot wrap because the loop ensures 12 bytes from pos;
      // adding a huge length to pos might overflow. A child that does not fit ends the decoding,
      // and what was read before it stays.
      if (len > body.size() - pos - 12) break;
      const uint8_t* b = p + pos + 12;
      if (type == btDateTime && len >= 8) {
        double d;
        std::memcpy(&d, b, 8);
        FRec.Time = d;
      } else if (type == btFormat) {
        // Stored formats end with the face name and are usually shorter than the struct; the zeros
        // supply the terminator.
        std::memset(&FRec.Format, 0, sizeof FRec.Format);
        std::memcpy(&FRec.Format, b, std::min<size_t>(len, sizeof(TMsgFormat)));
      } else if ((type == btAnsiString || type == btWideString) && texts < 2) {
        // The first string is the sender. It is still counted, so that the next one is taken as
        // the text, but the cost of decrypting it is saved.
        if (TextOnly && texts == 0) {
          ++texts;
          pos += 12 + len;
          continue;
        }
        RawByteString raw(reinterpret_cast<const char*>(b), len);
        WideString t;
        if (FRec.Encrypted) {
          // The cipher text was stored through AnsiBody; its terminator is not part of what AES
          // has to decode.
          if (!raw.empty() && raw.back() == '\0') raw.pop_back();
          try {
            t = AESDecryptWideString(raw, FKey, false);
          } catch (const Exception&) {
            t.clear();  // shown as empty; the other text still reads
          }
        } else {
          // The record type decides the encoding for plain strings only; encrypted ones take the
          // branch above whatever their type.
          t = type == btWideString ? WideFromBody(raw) : AnsiToWide(AnsiFromBody(raw));
        }
        (texts == 0 ? FRec.Sender : FRec.Text) = std::move(t);
        // Counted even when decryption failed, or the text would land in Sender.
        ++texts;
      }
      pos += 12 + len;
    }
    if (TextOnly) FTextDecoded = true;
    else FDecoded = FTextDecoded = true;
  }
}

int32_t TMsgIter::Count() {
  if (!FIndex) return 0;
  // A stored count of 0 is not taken as final: the records are counted then. The walk uses its own
  // iterator and so leaves the current message alone.
  if (FIndex->Value) return static_cast<int32_t>(FIndex->Value);
  ComPtr<TBiffIter> walk(new TBiffIter(FIndex->Stream, FIndex));
  int32_t n = 0;
  for (bool ok = walk->First(); ok; ok = walk->Next()) ++n;
  return n;
}

bool TMsgListIter::First() {
  FIndex = 0;
  return HasCurrent();
}
bool TMsgListIter::Prev() {
  if (FIndex > 0) --FIndex;
  return HasCurrent();
}
bool TMsgListIter::Next() {
  // The index may reach Count, one past the last, where HasCurrent is false; Prev steps back from
  // there.
  if (FIndex < FList->Count()) ++FIndex;
  return HasCurrent();
}
bool TMsgListIter::Last() {
  // For an empty list this gives 0 rather than -1, and HasCurrent returns false.
  FIndex = std::max(0, FList->Count() - 1);
  return HasCurrent();
}
bool TMsgListIter::HasCurrent() { return FIndex >= 0 && FIndex < FList->Count(); }
void TMsgListIter::GetCurrent(TMsgRec& Rec) { Rec = HasCurrent() ? FList->Get(FIndex) : TMsgRec{}; }

// ---- sessions --------------------------------------------------------------------

TMsgSession::TMsgSession(TMsgStore* AStore, const WideString& APartnerId, const WideString& ADisplayName,
                         const WideString& AStreamName, bool AReadOnly, bool ACreate)
    : FStore(AStore), FPartnerId(APartnerId), FDisplayName(ADisplayName), FStreamName(AStreamName),
      FReadOnly(AReadOnly), FCreate(ACreate) {}

TMsgSession::~TMsgSession() = default;

// Commits while the stream is still open, then leaves the store's list, which holds plain
// pointers, and only then deletes. Exceptions from the commit are swallowed so that the object is
// still removed.
ULONG TMsgSession::Release() {
  LONG r = --FRefCount;
  if (r == 0) {
    try {
      if (!FReadOnly) Commit();
    } catch (...) {
    }
    // Null after Detach, when the store went first.
    if (FStore) FStore->SessionGone(this);
    delete this;
  }
  return static_cast<ULONG>(r);
}

// Called by the store's destructor for sessions others still hold. Such a session stays a valid
// object but has no stream: GetMessages gives an empty iterator and OpenStream returns false. The
// users of FStream go before it, and it goes before the IStream it reads.
void TMsgSession::Detach() {
  FTop = nullptr;
  FRoot.reset();
  FIndex.reset();
  FStream.reset();
  FIStream = nullptr;
  FStore = nullptr;
}

bool TMsgSession::OpenStream() {
  if (FStream) return true;
  if (!FStore || !FStore->Storage()) return false;
  // Compound files require exclusive sharing for the streams inside them, whatever the storage
  // itself was opened with.
  DWORD mode = STGM_SHARE_EXCLUSIVE | (FReadOnly ? STGM_READ : STGM_READWRITE);
  ComPtr<IStream> s;
  HRESULT hr = FStore->Storage()->OpenStream(FStreamName.c_str(), nullptr, mode, 0, s.Put());
  if (hr == STG_E_FILENOTFOUND) {
    // Only a missing stream may lead to creation; other errors go to OleCheck below.
    if (!FCreate || FReadOnly) return false;
    hr = FStore->Storage()->CreateStream(FStreamName.c_str(), mode | STGM_CREATE, 0, 0, s.Put());
  }
  OleCheck(hr);
  FIStream = s;
  FStream = std::make_unique<TSvStream>(s.Get());
  FCleared = false;
  Prepare();
  return true;
}

// A new stream gets the root and the session header; any stream without an
// index gets one at its end.
void TMsgSession::Prepare() {
  TSvStream* s = FStream.get();
  FTop = ComPtr<TBiffIter>(new TBiffIter(s, nullptr));
  if (s->Size() == 0 && !FReadOnly) {
    RawByteString body;
    // The + 1 takes in the terminator AnsiBody added. The temporary lives until the end of the
    // statement, so its data stays valid during the call.
    AppendRecord(body, btAnsiString, AnsiBody(WideToAnsi(FPartnerId)).data(), WideToAnsi(FPartnerId).size() + 1);
    RawByteString name = WideBody(FDisplayName);
    AppendRecord(body, btWideString, name.data(), name.size());
    double now = Now();
    AppendRecord(body, btDateTime, &now, 8);
    RawByteString session;
    AppendRecord(session, btSession, body.data(), body.size());
    s->SetPosition(0);
    // The children were packed into the session and the session becomes the root's body, so the
    // whole start of the stream is one write with final lengths.
    s->WriteRecord(btRoot, session.data(), session.size());
  }
  FRoot.reset();
  if (FTop->First()) {
    TBiffHeader h;
    FTop->GetCurrent(h);
    // Only a first record of type btRoot counts; without it FRoot stays null, no index is added
    // and AddMessage refuses.
    if (h.Type == btRoot) FRoot = std::make_shared<TBiffHeader>(h);
  }
  if (!IndexHeader() && !FReadOnly && FRoot) {
    TBiffHeader idx;
    FTop->Append(btIndex, 0, idx, 0, 0);
    FIStream->Commit(STGC_DEFAULT);
  }
}

// Searches afresh and returns a new copy at each call, moving FTop. Changes made to one copy do
// not show in the others.
std::shared_ptr<TBiffHeader> TMsgSession::IndexHeader() {
  if (!FTop) return nullptr;
  if (!FTop->Find(btIndex, true, true)) return nullptr;
  TBiffHeader h;
  FTop->GetCurrent(h);
  return std::make_shared<TBiffHeader>(h);
}

void TMsgSession::AddMessage(const WideString& Sender, const WideString& Text, TDateTime Time,
                             const TMsgFormat& Format, bool Encrypted, bool Outgoing) {
  if (FReadOnly) throw EMsgStoreError(u"聊天记录以只读方式打开，不能写入");
  if (!OpenStream()) throw EMsgStoreError(::Format(u"聊天记录 %s 不存在", {FStreamName}));
  TSvStream* s = FStream.get();
  int64_t size = s->Size();
  // The index found for the last message is still the last record when
  // nothing else was written since.
  if (!FIndex || FIndex->End() != size) FIndex = IndexHeader();
  // The same object as FIndex, so the new length and count below are also what the next call finds
  // in its cache.
  std::shared_ptr<TBiffHeader> idx = FIndex;
  // Only the last record of the stream may grow: anything else would write
  // over what follows it.
  if (!FRoot || !idx || idx->End() != size || FRoot->End() > idx->Offset)
    throw EMsgStoreError(::Format(u"聊天记录 %s 已损坏，不能再写入", {FStreamName}));
  RawByteString body;
  double t = Time;
  AppendRecord(body, btDateTime, &t, 8);
  RawByteString f = FormatBody(Format);
  AppendRecord(body, btFormat, f.data(), f.size());
  const AnsiString& key = FStore->Key();
  // Sender before text: Decode tells the two apart by their order alone.
  for (const WideString* w : {&Sender, &Text}) {
    if (Encrypted) {
      RawByteString b = AnsiBody(AESEncryptWideString(*w, key, false));
      AppendRecord(body, btAnsiString, b.data(), b.size());
    } else {
      RawByteString b = WideBody(*w);
      AppendRecord(body, btWideString, b.data(), b.size());
    }
  }
  RawByteString msg;
  AppendRecord(msg, btMessage, body.data(), body.size(), (Encrypted ? 1u : 0u) | (Outgoing ? 2u : 0u));
  // The message goes in first and the index header last, so the index does not claim bytes that
  // are not written yet.
  s->SetPosition(size);
  s->WriteBytes(msg.data(), msg.size());
  // After this End() equals the stream size again, the condition for the next message. A 150-byte
  // message turns length 300 and count 2 into 450 and 3.
  idx->Length += static_cast<uint32_t>(msg.size());
  idx->Value += 1;
  s->WriteHeader(*idx);
}

bool TMsgSession::Commit() {
  // Nothing open means nothing to save, which counts as success.
  if (!FIStream) return true;
  return SUCCEEDED(FIStream->Commit(STGC_DEFAULT));
}

ComPtr<IMsgIter> TMsgSession::GetMessages() {
  // After ClearHistory the old stream is gone, and this makes the fresh one.
  if (!FStream && FCleared) OpenStream();
  if (!FStream) return ComPtr<IMsgIter>(new TMsgIter(nullptr, nullptr, AnsiString()));
  // The iterator keeps a plain pointer to the session's stream, so it must not be used after the
  // session is released, detached or cleared.
  return ComPtr<IMsgIter>(new TMsgIter(FStream.get(), IndexHeader(), FStore ? FStore->Key() : AnsiString()));
}

bool TMsgSession::ClearHistory() {
  if (!FStore || !FStore->Storage() || FReadOnly) return false;
  // The stream is held exclusively, so each reference to it is dropped before the element is
  // destroyed.
  FTop = nullptr;
  FRoot.reset();
  FIndex.reset();
  FStream.reset();
  FIStream = nullptr;
  HRESULT hr = FStore->Storage()->DestroyElement(FStreamName.c_str());
  // A stream that is already missing is as good as cleared.
  if (FAILED(hr) && hr != STG_E_FILENOTFOUND) return false;
  // Other holders find a fresh stream at their next use.
  FCleared = true;
  // Lets OpenStream make the stream again even if the session was opened without Create.
  FCreate = true;
  // The storage is transacted: the removal reaches the file only with this commit.
  return FStore->Commit();
}

// ---- the store -------------------------------------------------------------------

void TMsgStore::SetBaseFolder(const WideString& Folder) { gBaseFolder = Folder; }

WideString TMsgStore::BaseFolder() { return gBaseFolder.empty() ? WideAppFilePath(WideString()) : gBaseFolder; }

WideString TMsgStore::StreamNameOf(const WideString& PartnerId) {
  // Compound file element names hold at most 31 characters and may not contain the four replaced
  // below.
  WideString s = PartnerId.substr(0, 31);
  for (auto& c : s)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!') c = u'_';
  return s;
}

AnsiString TMsgStore::ConfiguredKey() {
  if (AppConfig.FileName.empty()) return kDefaultKey;
  AnsiString k = AppConfig.ReadStringIn("Chat", "MsgKey", kDefaultKey);
  // An empty entry in the ini file falls back to the default too.
  return k.empty() ? AnsiString(kDefaultKey) : k;
}

TMsgStore::TMsgStore(const WideString& AUserId, const WideString& ANickName)
    : FUserId(AUserId), FNickName(ANickName), FKey(ConfiguredKey()) {
  // With the base "C:\App" and the user "a:b" the path is "C:\App\a_b\Message.db".
  FPath = WideIncludeTrailingBackslash(BaseFolder()) + CleanComponent(AUserId) + u"\\Message.db";
}

// Sessions may outlive the store, so each is saved and cut loose here. The storage is committed
// last, since that step carries the streams' changes into the file.
TMsgStore::~TMsgStore() {
  for (TMsgSession* s : FSessions) {
    if (!s->FReadOnly) s->Commit();
    s->Detach();
  }
  FSessions.clear();
  if (FStorage && !FReadOnly) FStorage->Commit(STGC_DEFAULT);
}

// The first successful call fixes the mode for the store's life; later calls return true whatever
// they ask for, so callers must look at FReadOnly.
bool TMsgStore::OpenStorage(bool ReadOnly, bool Create) {
  if (FStorage) return true;
  DWORD mode = STGM_TRANSACTED | STGM_SHARE_DENY_NONE | (ReadOnly ? STGM_READ : STGM_READWRITE);
  ComPtr<IStorage> stg;
  HRESULT hr = StgOpenStorage(FPath.c_str(), nullptr, mode, nullptr, 0, stg.Put());
  if (hr == STG_E_FILENOTFOUND || hr == STG_E_PATHNOTFOUND) {
    if (!Create) return false;
    WideString folder = WideExtractFileDir(FPath);
    if (!MakeFolders(folder))
      throw EMsgStoreError(Format(u"不能建立文件夹 %s", {folder}));
    // The mode lacks STGM_CREATE, so a file that has appeared meanwhile makes the call fail
    // instead of being replaced.
    hr = StgCreateDocfile(FPath.c_str(), mode, 0, stg.Put());
  }
  if (hr == STG_E_DOCFILECORRUPT || hr == STG_E_FILEALREADYEXISTS)
    throw EOleSysError(Format(u"聊天记录文件 %s 已损坏，未作改动", {FPath}), hr);
  OleCheck(hr);
  FStorage = stg;
  FReadOnly = ReadOnly;
  return true;
}

ComPtr<TMsgSession> TMsgStore::OpenSession(const WideString& PartnerId, const WideString& DisplayName, bool,
                                           bool ReadOnly, bool Create) {
  WideString name = StreamNameOf(PartnerId);
  // One stream can be open only once, so a second request shares the live session. That session
  // keeps its own mode and display name; the arguments given here are not applied.
  for (TMsgSession* s : FSessions)
    if (WideSameText(s->FStreamName, name)) return ComPtr<TMsgSession>(s);
  if (!OpenStorage(ReadOnly, Create)) return nullptr;
  // A storage opened read only makes the session read only as well.
  bool ro = ReadOnly || FReadOnly;
  ComPtr<TMsgSession> s(new TMsgSession(this, PartnerId, DisplayName, name, ro, Create));
  // Listed before the stream is opened; if that fails, the release of s takes it out again through
  // SessionGone.
  FSessions.push_back(s.Get());
  try {
    if (!s->OpenStream()) {
      s->FReadOnly = true;  // nothing to commit on release
      return nullptr;
    }
  } catch (...) {
    // Keeps the release during unwinding from committing a stream that did not open properly.
    s->FReadOnly = true;
    throw;
  }
  return s;
}

void TMsgStore::SessionGone(TMsgSession* S) { FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), S), FSessions.end()); }

bool TMsgStore::Commit() {
  // A storage open for reading has nothing to commit and reports true; no storage at all reports
  // false.
  if (!FStorage || FReadOnly) return FStorage != nullptr;
  return SUCCEEDED(FStorage->Commit(STGC_DEFAULT));
}

std::unique_ptr<TMsgSessionIter> TMsgStore::EnumSessions() {
  // The mode counts only if the storage is not open yet. When the file is missing the iterator
  // gets no enumerator and yields nothing.
  OpenStorage(true, false);
  return std::make_unique<TMsgSessionIter>(this);
}

TMsgSessionIter::TMsgSessionIter(TMsgStore* AStore) : FStore(AStore) {
  if (FStore->Storage()) FStore->Storage()->EnumElements(0, nullptr, 0, FEnum.Put());
}

bool TMsgSessionIter::Next() {
  // Also drops the reference to the previous entry's session, which may be its last.
  FInfo = TMsgSessionInfo{};
  if (!FEnum) return false;
  STATSTG st;
  ULONG got = 0;
  if (FEnum->Next(1, &st, &got) != S_OK) return false;
  Fill(st);
  // The enumerator hands over ownership of the name; Fill has taken what it needs by now.
  CoTaskMemFree(st.pwcsName);
  return true;
}

void TMsgSessionIter::Fill(const STATSTG& St) {
  FInfo.Store = FStore;
  FInfo.Storage = FStore->Storage();
  FInfo.ElementName = St.pwcsName ? St.pwcsName : u"";
  FInfo.ElementType = St.type;
  FInfo.ElementSize = St.cbSize;
  FInfo.CTime = St.ctime;
  FInfo.MTime = St.mtime;
  FInfo.StreamName = WideToAnsi(FInfo.ElementName);
  FInfo.IsStream = St.type == STGTY_STREAM;
  if (!FInfo.IsStream) return;
  // One partner that does not read stops nothing: its info stays partly filled.
  try {
    ComPtr<TMsgSession> s;
    std::unique_ptr<TSvStream> own;
    ComPtr<IStream> raw;
    TSvStream* stream = nullptr;
    try {
      // Goes through the store first, so a stream already held by a session is shared instead of
      // clashing with its exclusive lock.
      s = FStore->OpenSession(FInfo.ElementName, WideString(), false, FStore->ReadOnly(), false);
    } catch (const Exception&) {
    }
    if (s) {
      FInfo.Session = s;
      FInfo.Opened = true;
      stream = s->Stream();
    } else {
      // Fallback when no session could be had: a plain read-only open that lasts until the end of
      // this method.
      OleCheck(FStore->Storage()->OpenStream(FInfo.ElementName.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                             0, raw.Put()));
      own = std::make_unique<TSvStream>(raw.Get());
      stream = own.get();
    }
    ComPtr<TBiffIter> top(new TBiffIter(stream, nullptr));
    std::shared_ptr<TBiffHeader> index;
    std::shared_ptr<TBiffHeader> root;
    for (bool ok = top->First(); ok; ok = top->Next()) {
      TBiffHeader h;
      top->GetCurrent(h);
      // The first record of each kind counts; later ones of the same type are passed over.
      if (h.Type == btRoot && !root) root = std::make_shared<TBiffHeader>(h);
      if (h.Type == btIndex && !index) index = std::make_shared<TBiffHeader>(h);
    }
    if (index) FInfo.MessageCount = ComPtr<TMsgIter>(new TMsgIter(stream, index, FStore->Key()))->Count();
    if (!root) return;
    FInfo.RootValue = root->Value;
    ComPtr<TBiffIter> rk(new TBiffIter(stream, root));
    if (!rk->First()) return;
    TBiffHeader sh;
    rk->GetCurrent(sh);
    if (sh.Type != btSession) return;
    ComPtr<TBiffIter> kids(new TBiffIter(stream, std::make_shared<TBiffHeader>(sh)));
    // The strings are told apart by order, not by type: the first is the partner id, the second
    // the display name, each in either encoding.
    int strings = 0;
    for (bool ok = kids->First(); ok; ok = kids->Next()) {
      TBiffHeader c;
      kids->GetCurrent(c);
      if (c.Type == btAnsiString || c.Type == btWideString) {
        RawByteString b = stream->ReadBytes(c.Body(), c.Length);
        if (strings == 0) FInfo.PartnerId = c.Type == btAnsiString ? AnsiFromBody(b) : WideToAnsi(WideFromBody(b));
        else if (strings == 1) FInfo.DisplayName = c.Type == btWideString ? WideFromBody(b) : AnsiToWide(AnsiFromBody(b));
        ++strings;
      } else if (c.Type == btDateTime && c.Length >= 8) {
        RawByteString b = stream->ReadBytes(c.Body(), 8);
        double d = 0;
        // A short read leaves the time at 0.
        if (b.size() == 8) std::memcpy(&d, b.data(), 8);
        FInfo.CreateTime = d;
      }
    }
  } catch (const Exception&) {
  }
}
