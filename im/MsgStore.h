// The chat history of one user: "Message.db" in the folder named after the
// account, a compound file with one stream per partner (contact or room).
// A stream is a tree of records, each a 12-byte header (type, reserved,
// value, body length) and a body that may hold records:
//
//   1 root            holding the session header
//     2 session        partner id (3), display name (4), creation time (5)
//   6 index            value = message count; holds the messages
//     7 message        value bit 0 encrypted, bit 1 outgoing
//       5 time, 8 format, then the sender name and the text (3 when
//       encrypted: the AES string form; 4 when not: UTF-16LE)
//
// Messages are appended only to the index, the last record of the stream.
// A stream whose records do not fit (an index that is not last, a length
// past its parent) is read as far as it is sound; AddMessage then refuses it
// rather than write over it.  A damaged Message.db is reported and left as
// it is.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/Storage.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"

FOT_DECLARE_EXCEPTION(EMsgStoreError, Exception);

#pragma pack(push, 1)
struct TMsgFormat {
  uint32_t Color;
  uint8_t Size;
  uint8_t Style;  // 1 bold, 2 italic, 4 underline, 8 strikeout
  uint8_t Charset;
  WideChar FaceName[32];
};
#pragma pack(pop)
static_assert(sizeof(TMsgFormat) == 71);
static_assert(offsetof(TMsgFormat, FaceName) == 7);

enum : uint16_t {
  btRoot = 1,
  btSession = 2,
  btAnsiString = 3,
  btWideString = 4,
  btDateTime = 5,
  btIndex = 6,
  btMessage = 7,
  btFormat = 8,
};

struct TMsgRec {
  uint8_t Outgoing = 0;
  uint8_t Encrypted = 0;
  TDateTime Time = 0;
  WideString Sender;
  WideString Text;
  TMsgFormat Format{};
};

// "(yyyy-mm-dd hh:nn:ss) " and the sender's name.
WideString MsgCaption(const TMsgRec& Rec);
// Face names keep at most 31 characters, without trailing blanks.
void SetMsgFormatFace(TMsgFormat& Format, const WideString& Face);
WideString MsgFormatFace(const TMsgFormat& Format);

class TSvStream;

struct TBiffHeader {
  int64_t Offset = 0;
  TSvStream* Stream = nullptr;
  uint16_t Type = 0;
  uint16_t Reserved = 0;
  uint32_t Value = 0;
  uint32_t Length = 0;
  std::shared_ptr<TBiffHeader> Parent;
  int64_t Body() const { return Offset + 12; }
  int64_t End() const { return Offset + 12 + int64_t(Length); }
};

// Typed records over a storage stream.  Reads go through a window of the
// stream kept in memory (headers and bodies are small and read in order);
// every write drops it.
class TSvStream : public TObject {
public:
  explicit TSvStream(IStream* AStream);
  IStream* Stream() const { return FStream.Stream(); }
  int64_t Position() { return FStream.Position(); }
  void SetPosition(int64_t P) { FStream.SetPosition(P); }
  int64_t Size();
  // False when fewer than 12 bytes remain.
  bool ReadHeader(int64_t At, TBiffHeader& H);
  void WriteHeader(const TBiffHeader& H);
  // Rewrites only the length field.
  void WriteLength(const TBiffHeader& H);
  RawByteString ReadBytes(int64_t At, uint32_t Count);
  void WriteBytes(const void* Data, size_t Count);
  // A whole record at the current position: header and body.
  void WriteRecord(uint16_t Type, const void* Body, size_t Count, uint32_t Value = 0);
  void WriteAnsiRecord(uint16_t Type, const AnsiString& S);
  void WriteWideRecord(uint16_t Type, const WideString& S);
  void WriteDateTimeRecord(uint16_t Type, TDateTime DT);

private:
  // Count bytes at At into Out; the number read.
  size_t Fetch(int64_t At, size_t Count, void* Out);
  // A write of Count bytes at At: the window and the size follow it.
  void Patch(int64_t At, const void* Data, size_t Count);
  TComStream FStream;
  RawByteString FWindow;
  int64_t FWindowStart = -1;
  int64_t FSize = -1;
};

// The records of one level.
struct IBiffIter : IUnknown {
  static constexpr GUID Iid = {0x5B7C1E90, 0x42D6, 0x4A8E, {0x93, 0x1F, 0x6C, 0x0A, 0x2E, 0x51, 0xD7, 0x84}};
  using Base = IUnknown;
  virtual TSvStream* GetStream() = 0;
  virtual bool First() = 0;
  virtual bool Prev() = 0;  // raises: records are walked forward only
  virtual bool Next() = 0;
  virtual bool Last() = 0;
  virtual bool HasCurrent() = 0;
  virtual void GetCurrent(TBiffHeader& H) = 0;
  virtual int64_t GetPosition() = 0;
  virtual bool GotoPosition(int64_t Position) = 0;
  virtual bool Find(uint16_t Type, bool FromFirst, bool StopAtFirst) = 0;
  // Appends a record at the end of the level and leaves the stream at its
  // body; FinishRecord sets its length once the body is written.
  virtual void Append(uint16_t Type, uint16_t Reserved, TBiffHeader& H, uint32_t Length, uint32_t Value) = 0;
};

// Sets the record's length to the stream position and extends every
// enclosing record that now ends before it.
void FinishRecord(TBiffHeader& H);

class TBiffIter : public TInterfacedImpl<IBiffIter> {
public:
  // The children of Parent, or the top level (Parent null) up to the stream's size.
  TBiffIter(TSvStream* AStream, std::shared_ptr<TBiffHeader> AParent);
  // A stretch given by start and length.
  TBiffIter(TSvStream* AStream, int64_t Start, int64_t Length);
  TSvStream* GetStream() override { return FStream; }
  bool First() override;
  bool Prev() override;
  bool Next() override;
  bool Last() override;
  bool HasCurrent() override { return FHas; }
  void GetCurrent(TBiffHeader& H) override { H = FCurrent; }
  int64_t GetPosition() override { return FHas ? FCurrent.Offset : FEnd; }
  bool GotoPosition(int64_t Position) override;
  bool Find(uint16_t Type, bool FromFirst, bool StopAtFirst) override;
  void Append(uint16_t Type, uint16_t Reserved, TBiffHeader& H, uint32_t Length, uint32_t Value) override;
  // Whether the level ended where its limit says (false: a record did not fit).
  bool Sound() const { return FSound; }

private:
  int64_t Limit();
  TSvStream* FStream;
  std::shared_ptr<TBiffHeader> FParent;
  int64_t FStart;
  int64_t FEnd = -1;  // fixed limit of a stretch, -1 to follow the parent or the stream
  TBiffHeader FCurrent;
  bool FHas = false;
  bool FSound = true;
};

struct IMsgIter : IUnknown {
  static constexpr GUID Iid = {0x5B7C1E91, 0x42D6, 0x4A8E, {0x93, 0x1F, 0x6C, 0x0A, 0x2E, 0x51, 0xD7, 0x84}};
  using Base = IUnknown;
  virtual bool First() = 0;
  virtual bool Prev() = 0;
  virtual bool Next() = 0;
  virtual bool Last() = 0;
  virtual bool HasCurrent() = 0;
  virtual void GetCurrent(TMsgRec& Rec) = 0;
  virtual int32_t Count() = 0;
};

class TMsgStore;
class TMsgSession;

// The messages of one session's index, decoded when first asked for.
class TMsgIter : public TInterfacedImpl<IMsgIter> {
public:
  // Index null: an empty iterator.
  TMsgIter(TSvStream* AStream, std::shared_ptr<TBiffHeader> Index, const AnsiString& AKey);
  bool First() override;
  bool Prev() override;
  bool Next() override;
  bool Last() override;
  bool HasCurrent() override;
  void GetCurrent(TMsgRec& Rec) override;
  int32_t Count() override;
  // Only the current message's text, for searches: the sender is not decoded.
  WideString GetText();

private:
  void Decode(bool TextOnly);
  ComPtr<TBiffIter> FIter;
  std::shared_ptr<TBiffHeader> FIndex;
  AnsiString FKey;
  TMsgRec FRec;
  bool FDecoded = false;
  bool FTextDecoded = false;
};

// Messages in memory (search results); owns its records.
class TMsgList : public TObject {
public:
  void Add(const TMsgRec& Rec) { FItems.push_back(Rec); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TMsgRec& Get(int I) const { return FItems[static_cast<size_t>(I)]; }
  void Clear() { FItems.clear(); }

private:
  std::vector<TMsgRec> FItems;
};

class TMsgListIter : public TInterfacedImpl<IMsgIter> {
public:
  explicit TMsgListIter(const TMsgList* AList) : FList(AList) {}
  bool First() override;
  bool Prev() override;
  bool Next() override;
  bool Last() override;
  bool HasCurrent() override;
  void GetCurrent(TMsgRec& Rec) override;
  int32_t Count() override { return FList->Count(); }

private:
  const TMsgList* FList;
  int FIndex = 0;
};

// One partner's stream.  Counted: the last release commits it (unless read
// only) and takes it out of the store's list.
class TMsgSession : public TInterfacedObject {
public:
  ~TMsgSession() override;
  ULONG Release() override;

  void AddMessage(const WideString& Sender, const WideString& Text, TDateTime Time, const TMsgFormat& Format,
                  bool Encrypted, bool Outgoing);
  bool Commit();
  ComPtr<IMsgIter> GetMessages();
  bool ClearHistory();

  const WideString& PartnerId() const { return FPartnerId; }
  const WideString& DisplayName() const { return FDisplayName; }
  const WideString& StreamName() const { return FStreamName; }
  bool ReadOnly() const { return FReadOnly; }
  TSvStream* Stream() const { return FStream.get(); }
  std::shared_ptr<TBiffHeader> RootHeader() const { return FRoot; }
  // The index record, or null when the stream has none.
  std::shared_ptr<TBiffHeader> IndexHeader();

private:
  friend class TMsgStore;
  TMsgSession(TMsgStore* AStore, const WideString& APartnerId, const WideString& ADisplayName,
              const WideString& AStreamName, bool AReadOnly, bool ACreate);
  // Opens (creating when allowed) and prepares the stream; false when it is
  // missing and may not be made.
  bool OpenStream();
  void Prepare();
  void Detach();
  TMsgStore* FStore;
  WideString FPartnerId, FDisplayName, FStreamName;
  bool FReadOnly, FCreate;
  ComPtr<IStream> FIStream;
  std::unique_ptr<TSvStream> FStream;
  std::shared_ptr<TBiffHeader> FRoot;
  std::shared_ptr<TBiffHeader> FIndex;  // as the last message left it
  ComPtr<TBiffIter> FTop;
  bool FCleared = false;
};

struct TMsgSessionInfo {
  TMsgStore* Store = nullptr;
  ComPtr<TMsgSession> Session;  // when opened through the store
  IStorage* Storage = nullptr;
  WideString ElementName;
  DWORD ElementType = 0;
  uint64_t ElementSize = 0;
  FILETIME CTime{}, MTime{};
  AnsiString StreamName;
  WideString DisplayName;
  AnsiString PartnerId;
  bool Opened = false;
  bool IsStream = false;
  int32_t MessageCount = 0;
  TDateTime CreateTime = 0;
  uint32_t RootValue = 0;
};

// The partners of the store, in the storage's order.
class TMsgSessionIter : public TObject {
public:
  explicit TMsgSessionIter(TMsgStore* AStore);
  bool Next();
  const TMsgSessionInfo& Current() const { return FInfo; }

private:
  void Fill(const STATSTG& St);
  TMsgStore* FStore;
  ComPtr<IEnumSTATSTG> FEnum;
  TMsgSessionInfo FInfo;
};

class TMsgStore : public TObject {
public:
  // Computes the path; nothing is opened or created yet.
  TMsgStore(const WideString& AUserId, const WideString& ANickName);
  ~TMsgStore() override;

  // A referenced session, or null when the stream is missing and Create is
  // off (or the file is missing and Create is off).  Storage errors other
  // than a missing file raise EOleSysError / EMsgStoreError.
  ComPtr<TMsgSession> OpenSession(const WideString& PartnerId, const WideString& DisplayName, bool GroupChat,
                                  bool ReadOnly, bool Create);
  bool Commit();
  std::unique_ptr<TMsgSessionIter> EnumSessions();

  const WideString& UserId() const { return FUserId; }
  const WideString& NickName() const { return FNickName; }
  const WideString& Path() const { return FPath; }
  IStorage* Storage() const { return FStorage.Get(); }
  bool ReadOnly() const { return FReadOnly; }
  const AnsiString& Key() const { return FKey; }

  // The folder that holds the account folders: the program's folder unless
  // set (tests).
  static void SetBaseFolder(const WideString& Folder);
  static WideString BaseFolder();
  // The stream name of a partner id: its first 31 characters, with "/ \ : !"
  // turned into "_".
  static WideString StreamNameOf(const WideString& PartnerId);
  // The text key from [Chat] MsgKey of the product ini file, with a built-in default.
  static AnsiString ConfiguredKey();

private:
  friend class TMsgSession;
  friend class TMsgSessionIter;
  // Opens the storage once; false when the file is missing and Create is off.
  bool OpenStorage(bool ReadOnly, bool Create);
  void SessionGone(TMsgSession* S);
  WideString FUserId, FNickName, FPath;
  AnsiString FKey;
  ComPtr<IStorage> FStorage;
  bool FReadOnly = false;
  std::vector<TMsgSession*> FSessions;
};
