// File offers, peer senders and receptions: control codes, block exchange,
// pacing, progress and expiry.
#include <algorithm>
#include <cstring>

#include "netrelay/CommEngine.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Kernel.h"
#include "platform/rtl/Profile.h"
#include "platform/rtl/StrUtils.h"

namespace {
// Once blocks of a transfer are lost, each window's request and list go out
// in this many datagrams for the next LossyWindows windows: on such a path
// a lost request or list would hold the transfer up for a resend interval.
constexpr uint32_t LossyCopies = 3;
constexpr uint8_t LossyWindows = 32;
// ExpiryPass compares this with a 16-bit difference of seconds, so it has to stay well below
// 65536.
constexpr uint16_t OfferLifeSeconds = 60;
constexpr uint16_t ReceptionLifeSeconds = 1200;

// The length is bounded by the field's size, so a path that fills the field with no closing zero
// is still read only within it.
std::string FixedText(const char* P, size_t Max) { return std::string(P, strnlen(P, Max)); }

// The name and extension of an 8-bit path, cut to Max bytes without
// splitting a character.
std::string NamePart(const std::string& Path, size_t Max) {
  WideString w = AnsiToWide(Path);
  size_t cut = w.find_last_of(u"\\/:");
  if (cut != WideString::npos) w.erase(0, cut + 1);
  std::string a = WideToAnsi(w);
  // Whole wide characters are dropped and the rest converted again, because one of them may take
  // several bytes. Forty characters of two bytes each make 80 bytes; with Max 63 the loop ends at
  // 31 characters, 62 bytes.
  while (a.size() > Max && !w.empty()) {
    w.pop_back();
    a = WideToAnsi(w);
  }
  return a;
}

// Writes a field of exactly Width bytes, padded with zeros. At most Width - 1 bytes of S are
// copied, so the field always ends in a zero; Width must be at least 1.
void PutFixed(TCommPayload& P, const std::string& S, size_t Width) {
  std::vector<uint8_t> b(Width, 0);
  std::memcpy(b.data(), S.data(), std::min(S.size(), Width - 1));
  P.Bytes(b.data(), Width);
}
}  // namespace

// ---- offers -------------------------------------------------------------------------------

int TCommEngine::OfferFiles(const TCommFileOffer* Offer) {
  if (!Offer) return 0;
  std::string path = FixedText(Offer->FilePath, sizeof Offer->FilePath);
  {
    // The offer is stored before the packet goes out, so that even an immediate answer finds it.
    // Offering the same FileId again replaces the path and peer and restarts the life of the
    // offer.
    std::lock_guard l(FOfferLock);
    FOffers[Offer->FileId] = TOffer{static_cast<int32_t>(Offer->PeerId), path, NowSeconds()};
  }
  TCommPayload p(ccOffer);
  p.U32(static_cast<uint32_t>(FOwnId.load())).U16(Offer->TaskId).U16(Offer->TaskFileCount).U32(Offer->TaskSize);
  // OnOfferTimeout reads this id back from the sent packet at offset 16: 4 bytes of code and
  // reference, then 4 + 2 + 2 + 4 bytes of the fields above. A field added or resized before it
  // must change that offset too.
  p.U16(Offer->FileId);
  PutFixed(p, NamePart(path, 63), 64);
  p.U32(Offer->FileSize);
  p.Bytes(Offer->DisplayName, 64);
  p.U8(Offer->Flags);
  SendPayload(static_cast<int32_t>(Offer->PeerId), p, {1, 0});
  return 0;
}

// Registers a reception in state 1, waiting for the file header. State 2 is receiving and state 3
// paused. A LocalId already in use has its old record replaced, and a null SavePath is kept as an
// empty path.
void TCommEngine::AddReception(uint16_t LocalId, const char* SavePath, int32_t PeerId) {
  TCommReception r;
  r.LocalId = LocalId;
  r.File = std::make_unique<TCommFile>(SavePath ? std::string(SavePath) : std::string());
  r.PeerId = PeerId;
  r.State = 1;
  r.StartTime = r.LastBlockTime = NowSeconds();
  {
    std::lock_guard l(FReceptionLock);
    FReceptions[LocalId] = std::move(r);
  }
  // Until this is set, ProgressPass and ExpiryPass do not look at the receptions at all.
  FReceptionAccepted = true;
}

int TCommEngine::AnswerOffer(const char* SavePath, uint16_t LocalId, const TCommPeerRef* Peer) {
  if (!Peer) return 0;
  int32_t peer = static_cast<int32_t>(Peer->PeerId);
  // A LocalId of 0 is a refusal: nothing is registered, but the answer still goes out so that the
  // offering side drops its offer. For an acceptance the reception must exist before the answer
  // leaves, since OnFileHeader ignores a header for an unknown id.
  if (LocalId != 0) AddReception(LocalId, SavePath, peer);
  SendPayload(peer, TCommPayload(ccOfferAnswer).U16(Peer->Id).U16(LocalId), {1, 0});
  return 0;
}

int TCommEngine::OfferStream(int32_t PeerId, uint32_t Param1, uint32_t Param2, const char* SavePath,
                             uint16_t LocalId) {
  // Registered first for the same reason as in AnswerOffer. If the request goes unanswered,
  // OnStreamRequestTimeout removes the reception again.
  AddReception(LocalId, SavePath, PeerId);
  TCommPayload p(ccStreamRequest);
  p.U32(static_cast<uint32_t>(FOwnId.load())).U16(LocalId).U32(Param1).U32(Param2);
  SendPayload(PeerId, p, {1, 0});
  return 0;
}

// Queues a file straight for the peer that asked for a stream, with no offer and no tcStart in
// between. Peer->Id is the id of the reception on the other side and becomes the key in the queue.
int TCommEngine::AnswerStreamOffer(const char* SourcePath, const TCommPeerRef* Peer) {
  if (!Peer || !SourcePath) return 0;
  {
    std::lock_guard l(FSenderLock);
    TCommPeerSender& s = SenderFor(static_cast<int32_t>(Peer->PeerId));
    TQueuedFile& q = s.Queue[Peer->Id];
    // No offer stands behind this file, so notices about it carry 0 as the file id.
    q.FileId = 0;
    q.File = std::make_unique<TCommFile>(SourcePath);
    q.State = 1;
  }
  StartSendThread();
  WakeSender();
  return 0;
}

// Finds the peer's sender or creates it with its pacing. The caller must hold FSenderLock, for
// this may insert into FSenders, and the reference it returns is good only until that entry is
// erased. The pacing is read just once, at creation; changed settings or a changed address count
// only for a sender created later.
TCommEngine::TCommPeerSender& TCommEngine::SenderFor(int32_t PeerId) {
  auto it = FSenders.find(PeerId);
  if (it != FSenders.end()) return it->second;
  TCommPeerSender& s = FSenders[PeerId];
  s.PeerId = PeerId;
  s.Buffer.resize(CommHeaderSize + 10 + CommBlockSize);
  TCommAddress a;
  bool known = false;
  {
    std::lock_guard l(FAddrLock);
    auto ai = FAddrs.find(PeerId);
    known = ai != FAddrs.end() && ai->second.Known;
    if (known) a = ai->second;
  }
  const char16_t *delayKey = nullptr, *alterKey = nullptr;
  int delay = 10, alter = 6;
  // The order decides: a proxy on either side comes before a shared public address, and that
  // before the plain case. SendPass sleeps for Delay after every Alter blocks, so the defaults
  // give a sleep of 10 after 4 blocks through a proxy, 5 after 40 behind the same address and 10
  // after 6 otherwise. For an unknown peer the last pair holds without a look into the ini file.
  if (FOwnState == nsProxy || (known && a.Kind == nsProxy)) {
    delayKey = u"ProxySendFileDelay", alterKey = u"ProxySendFileDelayAlter", alter = 4;
  } else if (known && a.Ip == FPublicIp) {
    delayKey = u"LocalSendFileDelay", alterKey = u"LocalSendFileDelayAlter", delay = 5, alter = 40;
  } else if (known) {
    delayKey = u"SendFileDelay", alterKey = u"SendFileDelayAlter";
  }
  if (delayKey) {
    delay = static_cast<int32_t>(GetPrivateProfileIntW(u"Comm", delayKey, delay, FSetup.IniFile.c_str()));
    alter = static_cast<int32_t>(GetPrivateProfileIntW(u"Comm", alterKey, alter, FSetup.IniFile.c_str()));
  }
  // Negative settings become 0, and a 0 in either value turns pacing off in SendPass.
  s.Delay = static_cast<uint32_t>(std::max(delay, 0));
  s.Alter = static_cast<uint32_t>(std::max(alter, 0));
  return s;
}

void TCommEngine::SendRequest(TCommPeerSender& S, const TCommPayload& P, uint32_t Copies) {
  uint16_t seq = NextSeq(S.PeerId);
  // Noted before the packet leaves, because OnBlockListAnswer accepts only an answer that refers
  // to this number. A new request thereby also outdates the answer to an earlier one. All copies
  // carry the same number.
  S.AwaitSeq = seq;
  RouteCopied(S.PeerId, CommBuildPacket(FOwnId, seq, P), {1, 1}, Copies);
}

void TCommEngine::RouteCopied(int32_t PeerId, const TCommBytes& Packet, TCommSendOptions O, uint32_t Copies) {
  // Each copy in a datagram of its own, so that they are lost apart; the
  // receiver takes the copies as the duplicates they are.
  for (uint32_t i = 0; i < Copies; ++i) {
    if (i > 0) FlushTrain();
    Route(PeerId, Packet, O);
  }
}

// Puts the current file back into the queue in state 3, where SendPass passes over it until a
// resume sets state 1. The caller holds FSenderLock. The list and position can go, since a resumed
// file starts with a new header and the receiver then names the blocks it still lacks.
void TCommEngine::PauseCurrent(TCommPeerSender& S) {
  if (S.ReceiverId == 0) return;
  TQueuedFile& q = S.Queue[S.ReceiverId];
  q.FileId = S.FileId;
  if (S.File) S.File->Close();
  q.File = std::move(S.File);
  q.State = 3;
  S.ReceiverId = 0;
  S.FileId = 0;
  S.State = 0;
  // With 0 here an answer still under way for the paused file matches nothing and is ignored.
  S.AwaitSeq = 0;
  S.List.clear();
  S.Position = 0;
}

// Frees the sender for its next queued file, or erases the sender when nothing is queued. The
// caller holds FSenderLock, and must copy the file id, peer or next iterator beforehand, because
// It and references to the sender may be dead afterwards.
void TCommEngine::EndCurrent(std::map<int32_t, TCommPeerSender>::iterator It) {
  TCommPeerSender& s = It->second;
  s.File.reset();
  s.ReceiverId = 0;
  s.FileId = 0;
  s.State = 0;
  s.AwaitSeq = 0;
  s.List.clear();
  s.Position = 0;
  if (s.Queue.empty()) FSenders.erase(It);
}

void TCommEngine::WakeSender() {
  {
    std::lock_guard l(FWakeLock);
    // The flag outlasts the notification: a wake that comes while the send thread is busy in a
    // pass is found at its next wait and not lost.
    FWake = true;
  }
  FWakeCv.notify_all();
}

void TCommEngine::StartSendThread() {
  // Set even when the engine runs without threads, because ExpiryPass uses it to decide whether
  // offers age.
  FSendThreadRan = true;
  // The exchange lets only the first caller create the thread, even if several get here together.
  if (!FSetup.Threads || FSendStarted.exchange(true)) return;
  FStopSend = false;
  FSendThread = std::thread([this] { SendLoop(); });
}

void TCommEngine::SendLoop() {
  bool worked = false;
  while (!FStopSend) {
    // The thread waits only after a pass that found nothing to do; while there is work, passes
    // follow one another directly. FWake is cleared before the pass, so a change made during it
    // causes one more.
    if (!worked) {
      std::unique_lock l(FWakeLock);
      FWakeCv.wait(l, [&] { return FWake || FStopSend.load(); });
      FWake = false;
    }
    if (FStopSend) break;
    worked = SendPass();
  }
}

int TCommEngine::SenderCommand(uint16_t FileId, uint16_t ReceiverId, uint8_t Command) {
  if (Command == tcWithdraw) {
    int32_t peer = 0;
    bool found = false;
    {
      std::lock_guard l(FOfferLock);
      auto it = FOffers.find(FileId);
      if (it != FOffers.end()) {
        peer = it->second.PeerId;
        found = true;
        FOffers.erase(it);
      }
    }
    // Receiver id 0 marks a withdrawal for OnTransferControl, as the other side may not have given
    // the file an id yet; the file is named by the last field instead. A second withdrawal finds
    // no offer and sends nothing.
    if (found) SendPayload(peer, TCommPayload(ccTransferControl).U16(0).U8(2).U8(tcWithdraw).U16(FileId), {1, 0});
    WakeSender();
    return 0;
  }
  if (Command == tcStart) {
    // Turns an accepted offer into a queued file under the id the receiver gave it. The offer is
    // taken out of FOffers first, so a repeated start finds nothing and returns. The two locks are
    // held one after the other, never together.
    TOffer offer;
    {
      std::lock_guard l(FOfferLock);
      auto it = FOffers.find(FileId);
      if (it == FOffers.end()) return 0;
      offer = std::move(it->second);
      FOffers.erase(it);
    }
    {
      std::lock_guard l(FSenderLock);
      TCommPeerSender& s = SenderFor(offer.PeerId);
      TQueuedFile& q = s.Queue[ReceiverId];
      q.FileId = FileId;
      q.File = std::make_unique<TCommFile>(offer.FilePath);
      q.State = 1;
    }
    StartSendThread();
    WakeSender();
    return 0;
  }
  if (Command == tcPause || Command == tcResume || Command == tcStop) {
    std::lock_guard l(FSenderLock);
    for (auto it = FSenders.begin(); it != FSenders.end(); ++it) {
      TCommPeerSender& s = it->second;
      // Copied now because EndCurrent or the erase below may remove the sender before the peer is
      // told.
      int32_t peer = s.PeerId;
      uint16_t receiver = 0;
      bool found = false;
      if (s.ReceiverId != 0 && s.FileId == FileId) {
        receiver = s.ReceiverId;
        found = true;
        if (Command == tcPause)
          PauseCurrent(s);
        else if (Command == tcStop)
          EndCurrent(it);
      } else {
        for (auto q = s.Queue.begin(); q != s.Queue.end(); ++q)
          if (q->second.FileId == FileId) {
            receiver = q->first;
            found = true;
            if (Command == tcPause)
              q->second.State = 3;
            else if (Command == tcResume)
              q->second.State = 1;
            else {
              s.Queue.erase(q);
              if (s.ReceiverId == 0 && s.Queue.empty()) FSenders.erase(it);
            }
            // The iterator q may just have been erased, so the loop must not advance it. The break
            // after the message to the peer does the same for the outer iterator.
            break;
          }
      }
      if (found) {
        SendPayload(peer, TCommPayload(ccTransferControl).U16(receiver).U8(2).U8(Command).U16(FileId), {1, 0});
        break;
      }
    }
  }
  WakeSender();
  return 0;
}

int TCommEngine::ReceiverCommand(uint16_t LocalId, uint8_t Command) {
  int32_t peer;
  {
    std::lock_guard l(FReceptionLock);
    auto it = FReceptions.find(LocalId);
    if (it == FReceptions.end()) return 0;
    TCommReception& r = it->second;
    peer = r.PeerId;
    // A pause forgets which blocks have arrived. After a resume the sender's new header leads to
    // PrepareFile, which works this out again from the file on disk.
    if (Command == tcPause) {
      r.State = 3;
      r.File->DiscardWrites();
      r.File->Close();
      r.Missing.Clear();
      r.Received = r.PeriodReceived = 0;
      r.Cursor = 0;
    } else if (Command == tcResume) {
      // Only a paused reception waits for the header again; one that is
      // receiving already goes on.
      if (r.State == 3) r.State = 1;
    } else if (Command == tcStop) {
      r.File->Close();
      FReceptions.erase(it);
    }
  }
  // Side 1 says that the receiver speaks, so the other end looks among its senders; side 2 is used
  // for messages from the sender. The peer was copied above because a stop has already erased the
  // reception.
  SendPayload(peer, TCommPayload(ccTransferControl).U16(LocalId).U8(1).U8(Command).U16(0), {1, 0});
  return 0;
}

// ---- answers and control codes (receive thread) -----------------------------------------

void TCommEngine::OnOfferAnswer(const TCommItem& I) {
  TCommEngine& E = *this;
  uint16_t fileId = I.Packet.U16(4), localId = I.Packet.U16(6);
  // An accepted offer stays in FOffers, since the host is expected to answer the notice with
  // tcStart, which takes the path from there. A refused one is erased at once.
  if (localId != 0) {
    E.StartSendThread();
    E.Notify(TCommPayload(cnReceiverCommand).U16(fileId).U16(localId).U8(tcAccepted));
  } else {
    {
      std::lock_guard l(E.FOfferLock);
      E.FOffers.erase(fileId);
    }
    E.Notify(TCommPayload(cnReceiverCommand).U16(fileId).U16(0).U8(tcRefused));
  }
}

void TCommEngine::OnOfferTimeout(const TCommUnanswered& U) {
  TCommEngine& E = *this;
  TCommPacketView v = U.View();
  // U holds our own offer as it was sent, so the file id is at the offset where OfferFiles put it.
  if (!v.Has(16, 2)) return;
  uint16_t fileId = v.U16(16);
  {
    std::lock_guard l(E.FOfferLock);
    E.FOffers.erase(fileId);
  }
  E.NotifyId(cnSendFailed, fileId);
}

void TCommEngine::OnAnswerTimeout(const TCommUnanswered& U) {
  TCommEngine& E = *this;
  TCommPacketView v = U.View();
  // Our unanswered packet may be a refusal, with local id 0; no reception was registered for it,
  // so there is nothing to undo.
  if (!v.Has(6, 2) || v.U16(6) == 0) return;
  uint16_t localId = v.U16(6);
  {
    std::lock_guard l(E.FReceptionLock);
    E.FReceptions.erase(localId);
  }
  E.NotifyId(cnReceptionFailed, localId);
}

void TCommEngine::OnStreamRequestTimeout(const TCommUnanswered& U) {
  TCommEngine& E = *this;
  TCommPacketView v = U.View();
  if (!v.Has(8, 2)) return;
  // Offset 8 follows the 4 bytes of code and reference and the 4 bytes of our own id written by
  // OfferStream.
  uint16_t localId = v.U16(8);
  {
    std::lock_guard l(E.FReceptionLock);
    E.FReceptions.erase(localId);
  }
  E.NotifyId(cnReceptionFailed, localId);
}

void TCommEngine::OnTransferControl(const TCommItem& I) {
  TCommEngine& E = *this;
  const TCommPacketView& p = I.Packet;
  uint16_t localId = p.U16(4), fileId = p.U16(8);
  uint8_t side = p.U8(6), command = p.U8(7);
  int32_t peer = p.SenderId();
  // Notices are collected while a lock is held and handed over by Flush after it is released. The
  // other handlers here do the same.
  TNotices notes;
  if (side == 1) {
    std::lock_guard l(E.FSenderLock);
    auto it = E.FSenders.find(peer);
    if (it != E.FSenders.end()) {
      TCommPeerSender& s = it->second;
      uint16_t found = 0;
      bool any = false;
      if (s.ReceiverId == localId && s.ReceiverId != 0) {
        // The id is read before the command is carried out, because EndCurrent may erase the
        // sender that s refers to. A resume for the current file changes nothing and gives no
        // notice.
        found = s.FileId;
        if (command == tcPause) {
          E.PauseCurrent(s);
          any = true;
        } else if (command == tcStop) {
          E.EndCurrent(it);
          any = true;
        }
      } else {
        auto q = s.Queue.find(localId);
        if (q != s.Queue.end()) {
          found = q->second.FileId;
          if (command == tcPause) {
            q->second.State = 3;
            any = true;
          } else if (command == tcResume) {
            q->second.State = 1;
            any = true;
          } else if (command == tcStop) {
            s.Queue.erase(q);
            if (s.ReceiverId == 0 && s.Queue.empty()) E.FSenders.erase(it);
            any = true;
          }
        }
      }
      if (any) notes.push_back({TCommPayload(cnReceiverCommand).U16(found).U16(0).U8(command).Data(), 0});
    }
    // A pause or stop may have freed the sender for its next file, and a resume may have made a
    // queued one ready.
    E.WakeSender();
  } else if (side == 2) {
    if (localId == 0) {
      notes.push_back({TCommPayload(cnSenderCommand).U16(fileId).U8(tcWithdraw).Data(), 0});
    } else {
      std::lock_guard l(E.FReceptionLock);
      auto it = E.FReceptions.find(localId);
      if (it != E.FReceptions.end()) {
        TCommReception& r = it->second;
        if (command == tcPause) {
          r.State = 3;
          r.File->DiscardWrites();
          r.File->Close();
          r.Missing.Clear();
          r.Received = r.PeriodReceived = 0;
          r.Cursor = 0;
        } else if (command == tcResume) {
          if (r.State == 3) r.State = 1;
        } else if (command == tcStop) {
          r.File->Close();
          E.FReceptions.erase(it);
        }
        if (command == tcPause || command == tcResume || command == tcStop)
          notes.push_back({TCommPayload(cnSenderCommand).U16(localId).U8(command).Data(), 0});
      }
    }
  }
  E.Flush(notes);
}

void TCommEngine::OnReceiverProgress(const TCommItem& I) {
  TCommEngine& E = *this;
  const TCommPacketView& p = I.Packet;
  uint16_t fileId = 0;
  bool found = false;
  {
    std::lock_guard l(E.FSenderLock);
    auto it = E.FSenders.find(p.SenderId());
    // ReceiverId 0 means that no file is current, so a report carrying 0 must not match an idle
    // sender. Reports for a file that is no longer current are dropped.
    if (it != E.FSenders.end() && it->second.ReceiverId == p.U16(4) && it->second.ReceiverId != 0) {
      fileId = it->second.FileId;
      found = true;
    }
  }
  if (found) E.Notify(TCommPayload(cnSendProgress).U16(fileId).U32(p.U32(6)).U32(p.U32(10)));
}

void TCommEngine::OnBlockListAnswer(const TCommItem& I) {
  TCommEngine& E = *this;
  const TCommPacketView& p = I.Packet;
  uint8_t status = p.U8(4);
  uint16_t localId = p.U16(5);
  // Four bytes of code and reference, one of status and two of id come before the list, then four
  // bytes for each block: a payload of 27 bytes names 5 blocks.
  size_t count = (p.PayloadSize() - 7) / 4;
  TNotices notes;
  {
    std::lock_guard l(E.FSenderLock);
    auto it = E.FSenders.find(p.SenderId());
    // Only the answer to the request the current file waits for: a late one
    // (say, "paused" from before a resume) must not act on the file again.
    if (it == E.FSenders.end() || it->second.ReceiverId != localId || localId == 0 ||
        it->second.AwaitSeq == 0 || p.Ref() != it->second.AwaitSeq)
      return;
    TCommPeerSender& s = it->second;
    // Cleared at once, so that a further copy of the same answer is turned away by the check
    // above.
    s.AwaitSeq = 0;
    if (count > 0) {
      s.List.clear();
      uint32_t blocks = s.File ? s.File->Blocks() : 0;
      bool again = false;
      for (size_t i = 0; i < count; ++i) {
        uint32_t n = p.U32(7 + 4 * i);
        // Numbers past the file's end name nothing to send.
        if (n < blocks) s.List.push_back(n);
        // A block asked for again was lost on the way.
        again = again || n < s.Top;
      }
      // Top is one past the highest block sent so far. With blocks 0 to 99 sent, Top is 100; a
      // list naming 40 sets Lossy to 32, and each later list without a repeat takes one off. After
      // 32 such lists the requests go out singly again.
      s.Lossy = again ? LossyWindows : s.Lossy > 0 ? static_cast<uint8_t>(s.Lossy - 1) : 0;
      s.Position = 0;
      s.State = 2;
      if (s.List.empty()) {
        // Nothing sendable was asked for: ask again.
        s.State = 1;
        E.SendRequest(s, TCommPayload(ccBlockListRequest).U16(s.ReceiverId), s.Lossy ? LossyCopies : 1);
      }
    } else if (status == 2) {
      E.PauseCurrent(s);
    } else if (status == 1 && p.Code() == ccBlockListReply) {
      // Status 1 in a list reply comes from OnBlockListRequest when it knows no such reception, so
      // sending on would be useless.
      notes.push_back({TCommPayload(cnSendFailed).U16(s.FileId).Data(), 0});
      E.EndCurrent(it);
    } else if (status == 0) {
      // Status 0 without any blocks means the receiver lacks nothing: the file is complete.
      notes.push_back({TCommPayload(cnSendProgress).U16(s.FileId).U32(0).U32(CommProgressFull).Data(), 0});
      E.EndCurrent(it);
    }
  }
  E.WakeSender();
  E.Flush(notes);
}

void TCommEngine::OnHeaderTimeout(const TCommUnanswered& U) {
  TCommEngine& E = *this;
  TCommPacketView v = U.View();
  if (!v.Has(4, 2)) return;
  TNotices notes;
  {
    std::lock_guard l(E.FSenderLock);
    auto it = E.FSenders.find(U.PeerId);
    // The sequence must be the one still awaited. A timeout for a request that was answered or
    // replaced meanwhile must not end the file. The peer comes from U because the packet itself is
    // our own.
    if (it != E.FSenders.end() && it->second.ReceiverId == v.U16(4) && it->second.ReceiverId != 0 &&
        it->second.AwaitSeq == v.Sequence()) {
      notes.push_back({TCommPayload(cnSendFailed).U16(it->second.FileId).Data(), 0});
      E.EndCurrent(it);
    }
  }
  E.WakeSender();
  E.Flush(notes);
}

// ---- the send thread ------------------------------------------------------------------------

bool TCommEngine::SendPass() {
  bool work = false;
  TNotices notes;
  // Held for the whole pass, the pacing sleep included, so commands and answers that need the
  // sender table wait until it ends.
  std::unique_lock l(FSenderLock);
  TTrainScope train(*this);
  for (auto it = FSenders.begin(); it != FSenders.end();) {
    TCommPeerSender& s = it->second;
    // Taken before any work on this sender, because EndCurrent may erase it.
    auto next = std::next(it);
    if (s.ReceiverId == 0) {
      // A peer gets one file at a time. The queue is ordered by receiver id, so the lowest ready
      // id goes first, whatever the order of queuing.
      auto q = std::find_if(s.Queue.begin(), s.Queue.end(), [](const auto& e) { return e.second.State == 1; });
      if (q != s.Queue.end()) {
        work = true;
        uint16_t rid = q->first, fid = q->second.FileId;
        std::unique_ptr<TCommFile> file = std::move(q->second.File);
        // The entry leaves the queue before the file is opened, so a file that cannot be opened is
        // reported once and not tried again in each pass.
        s.Queue.erase(q);
        if (file && file->Open(TCommFile::fmSend)) {
          s.ReceiverId = rid;
          s.FileId = fid;
          s.File = std::move(file);
          s.State = 1;
          s.List.clear();
          s.Position = 0;
          // A resumed file passes through here too; from 0 its first list is not mistaken for a
          // repeat of lost blocks.
          s.Top = 0;
          s.Lossy = 0;
          uint64_t size = s.File->Size();
          SendRequest(s, TCommPayload(ccFileHeader).U16(rid).U32(static_cast<uint32_t>(size)));
        } else {
          notes.push_back({TCommPayload(cnSendFailed).U16(fid).Data(), 0});
          SendPayload(s.PeerId, TCommPayload(ccOpenFailed).U16(rid).U16(1), {1, 1});
        }
      }
    } else if (s.State == 2 && s.Position < s.List.size()) {
      work = true;
      // A run of listed blocks per visit, so that they leave as one train;
      // the pacing sleep ends a run.
      bool ended = false;
      for (uint32_t run = 0; run < CommTrainMaxDatagrams && s.State == 2 && s.Position < s.List.size(); ++run) {
        uint32_t n = s.List[s.Position++];
        uint8_t* b = s.Buffer.data();
        // The block is read straight into its place behind the header and the 10 bytes of code,
        // reference, receiver id and block number.
        uint32_t got = s.File->ReadBlock(n, b + CommHeaderSize + 10);
        if (got == 0) {
          // The notice and the message need the ids that EndCurrent clears, so they come first.
          notes.push_back({TCommPayload(cnSendFailed).U16(s.FileId).Data(), 0});
          SendPayload(s.PeerId, TCommPayload(ccOpenFailed).U16(s.ReceiverId).U16(1), {1, 1});
          EndCurrent(it);
          ended = true;
          break;
        }
        size_t len = CommHeaderSize + 10 + got;
        CommPutHead(b, len, FOwnId, 0, ccFileBlock);
        CommPut16(b + 13, s.ReceiverId);
        CommPut32(b + 15, n);
        // Nothing here waits for a single block to be confirmed: one that gets lost is simply
        // named again in a later list.
        Route(s.PeerId, TCommBytes(b, b + len), {});
        s.Top = std::max(s.Top, n + 1);
        // The list is used up, so the next one is asked for right away. State 1 ends the run and
        // keeps this sender idle until the answer comes.
        if (s.Position >= s.List.size()) {
          s.List.clear();
          s.Position = 0;
          s.State = 1;
          SendRequest(s, TCommPayload(ccBlockListRequest).U16(s.ReceiverId), s.Lossy ? LossyCopies : 1);
        }
        uint64_t count = ++FBlockCounter;
        // The counter runs across all peers: with Alter 6 the sleep comes at blocks 6, 12, 18 and
        // so on, whoever they were for. Testing Alter first keeps the remainder from dividing by
        // zero.
        if (s.Alter != 0 && s.Delay != 0 && count % s.Alter == 0) {
          // Sent before the sleep, so that the blocks already gathered do not wait it out.
          train.Flush();
          Sleep(s.Delay);
          break;
        }
      }
      if (ended) {
        it = next;
        continue;
      }
    }
    it = next;
  }
  train.Flush();
  l.unlock();
  Flush(notes);
  return work;
}

// ---- receptions ---------------------------------------------------------------------------------

void TCommEngine::ListFrom(TCommReception& R, uint32_t From) {
  // What was found missing beyond the list when the file was prepared: no
  // data has reached those blocks since.
  R.Cursor = R.Missing.ListLater(From, CommMaxListed);
}

// Brings the file and the record of missing blocks into step with the size in the header. An
// existing file of that size is taken up again: its blocks are read, and those that still hold the
// placeholder count as missing. The file itself is thus the only record a resume needs. In other
// cases a new file is laid out with all blocks missing.
void TCommEngine::PrepareFile(TCommReception& R, uint32_t Size, bool& Failed) {
  Failed = false;
  TCommFile& f = *R.File;
  R.Received = R.PeriodReceived = 0;
  if (f.Exists() && f.Open(TCommFile::fmResume)) {
    if (f.Size() == Size) {
      uint32_t blocks = f.Blocks();
      R.Missing.Reset(blocks);
      R.Cursor = blocks;
      uint8_t buf[CommBlockSize];
      bool listing = true;
      for (uint32_t n = 0; n < blocks; ++n) {
        uint32_t got = f.ReadBlock(n, buf);
        if (got != 0 && CommIsPlaceholder(buf, got)) {
          // Only the first CommMaxListed missing blocks go into the list. From there on they are
          // set aside as later ones, and Cursor marks where ListFrom takes up the search when the
          // list has run empty.
          if (listing && R.Missing.Count() >= CommMaxListed) {
            listing = false;
            R.Cursor = n;
          }
          if (listing)
            R.Missing.Add(n);
          else
            R.Missing.Later(n);
        } else {
          ++R.Received;
        }
      }
      f.DropReadCache();
      return;
    }
  }
  // No file, or one of another size: start it afresh.
  if (f.Exists()) f.Delete();
  // An empty file is valid and needs no SetSize; with no blocks missing, AnswerReception then
  // completes it at once.
  if (!f.Open(TCommFile::fmCreate) || (f.Size() == 0 && Size != 0 && !f.SetSize(Size))) {
    Failed = true;
    f.Close();
    return;
  }
  uint32_t blocks = f.Blocks();
  R.Missing.Reset(blocks);
  // The header is answered at once; the placeholders follow in the
  // background (a failed write shows at the next block-list request).
  f.LayOutPlaceholders();
  uint32_t listed = std::min(blocks, CommMaxListed);
  for (uint32_t n = 0; n < listed; ++n) R.Missing.Add(n);
  R.Missing.LaterFrom(listed);
  R.Cursor = listed;
}

void TCommEngine::AnswerBlockList(TCommReception& R, uint16_t Code, uint16_t Ref, int32_t PeerId) {
  TCommPayload p(Code, Ref);
  // Status 0 and the id make up the fixed part; OnBlockListAnswer works out the number of blocks
  // from what follows it.
  p.U8(0).U16(R.LocalId);
  bool again = false;
  uint32_t top = R.AnsweredTop;
  R.Missing.First(CommMaxAnswerBlocks, [&](uint32_t n) {
    p.U32(n);
    // Listed before and still missing: lost on the way.
    again = again || n < R.AnsweredTop;
    top = std::max(top, n + 1);
  });
  // Stored only after the walk, since each number is compared with the old mark. With a mark of
  // 100, a list of 98, 100 and 101 counts as a repeat because of 98 and moves the mark to 102.
  R.AnsweredTop = top;
  R.Lossy = again ? LossyWindows : R.Lossy > 0 ? static_cast<uint8_t>(R.Lossy - 1) : 0;
  RouteCopied(PeerId, CommBuildPacket(FOwnId, NextSeq(PeerId), p), {1, 0}, R.Lossy ? LossyCopies : 1);
}

// Decides what the sender hears: failure, completion or the next list. The caller holds
// FReceptionLock and must not use It afterwards, as the first two cases erase it. The result is
// true only on failure, and the caller then sends tcStop once the lock is released.
bool TCommEngine::AnswerReception(std::map<uint16_t, TCommReception>::iterator It, bool Failed, uint16_t Code,
                                  uint16_t Ref, int32_t PeerId, TNotices& Notes) {
  TCommReception& r = It->second;
  uint16_t localId = r.LocalId;
  if (Failed) {
    // Nothing can be written: the host hears of it and the sender stops.
    Notes.push_back({TCommPayload(cnReceptionFailed).U16(localId).Data(), 0});
    FReceptions.erase(It);
    return true;
  }
  if (r.Missing.Empty()) {
    // Closed before the notice of completion is handed over, so the host does not hear of a file
    // that is still open here.
    r.File->Close();
    SendPayload(PeerId, TCommPayload(Code, Ref).U8(0).U16(localId), {1, 0});
    Notes.push_back({TCommPayload(cnReceiveProgress).U16(localId).U32(0).U32(CommProgressFull).Data(), 0});
    FReceptions.erase(It);
    return false;
  }
  AnswerBlockList(r, Code, Ref, PeerId);
  return false;
}

void TCommEngine::OnFileHeader(const TCommItem& I) {
  TCommEngine& E = *this;
  const TCommPacketView& p = I.Packet;
  uint16_t localId = p.U16(4);
  uint32_t size = p.U32(6);
  int32_t peer = p.SenderId();
  TNotices notes;
  bool stop = false;
  {
    std::lock_guard l(E.FReceptionLock);
    auto it = E.FReceptions.find(localId);
    if (it == E.FReceptions.end()) return;
    TCommReception& r = it->second;
    // Status 2 makes the sender put the file back into its queue as paused.
    if (r.State == 3) {
      E.SendPayload(peer, TCommPayload(ccFileHeaderReply, p.Sequence()).U8(2).U16(localId), {1, 0});
      return;
    }
    // A repeated header for a reception already under way is dropped; it would otherwise reset the
    // record of blocks in the middle of the transfer.
    if (r.State != 1) return;
    r.State = 2;
    r.StartTime = r.LastBlockTime = E.NowSeconds();
    r.AnsweredTop = 0;
    r.Lossy = 0;
    bool failed = false;
    E.PrepareFile(r, size, failed);
    stop = E.AnswerReception(it, failed, ccFileHeaderReply, p.Sequence(), peer, notes);
  }
  if (stop) E.SendPayload(peer, TCommPayload(ccTransferControl).U16(localId).U8(1).U8(tcStop).U16(0), {1, 0});
  E.Flush(notes);
}

void TCommEngine::OnBlockListRequest(const TCommItem& I) {
  TCommEngine& E = *this;
  const TCommPacketView& p = I.Packet;
  uint16_t localId = p.U16(4);
  int32_t peer = p.SenderId();
  TNotices notes;
  bool stop = false;
  {
    std::lock_guard l(E.FReceptionLock);
    auto it = E.FReceptions.find(localId);
    if (it == E.FReceptions.end()) {
      E.SendPayload(peer, TCommPayload(ccBlockListReply, p.Sequence()).U8(1).U16(localId), {1, 0});
      return;
    }
    TCommReception& r = it->second;
    // No header has been handled since the start or the resume, so there is no list to answer
    // from.
    if (r.State == 1) return;
    if (r.State == 3) {
      E.SendPayload(peer, TCommPayload(ccBlockListReply, p.Sequence()).U8(2).U16(localId), {1, 0});
      return;
    }
    // The list is refilled only when it is used up. If it is still empty afterwards, nothing is
    // missing and AnswerReception finishes the file.
    if (r.Missing.Empty()) E.ListFrom(r, r.Cursor);
    // The write failure is passed on and tested before the empty list, so a file with a failed
    // write is never reported as complete.
    stop = E.AnswerReception(it, r.File->WriteFailed(), ccBlockListReply, p.Sequence(), peer, notes);
  }
  if (stop) E.SendPayload(peer, TCommPayload(ccTransferControl).U16(localId).U8(1).U8(tcStop).U16(0), {1, 0});
  E.Flush(notes);
}

void TCommEngine::ReceiveBlock(const TCommItem& Item) {
  const TCommPacketView& p = Item.Packet;
  if (!p.Has(10, 0)) return;
  uint16_t localId = p.U16(4);
  uint32_t n = p.U32(6);
  const uint8_t* data = p.Payload() + 10;
  uint32_t length = static_cast<uint32_t>(p.PayloadSize() - 10);
  int32_t peer;
  {
    // The lock is taken twice: here to learn the peer, then again after the origin check, which
    // runs without it. The reception may be gone or belong to another peer by then, hence the
    // second lookup.
    std::lock_guard l(FReceptionLock);
    auto it = FReceptions.find(localId);
    if (it == FReceptions.end()) return;
    peer = it->second.PeerId;
  }
  if (!CameFromPeer(Item, peer)) return;
  bool failed = false;
  {
    std::lock_guard l(FReceptionLock);
    auto it = FReceptions.find(localId);
    if (it == FReceptions.end() || it->second.PeerId != peer) return;
    TCommReception& r = it->second;
    TCommFile& f = *r.File;
    // A block is taken whole, once, and only where the file has it.
    if (!f.IsOpen() || !r.Missing.Contains(n) || length != f.BlockSize(n)) return;
    if (f.WriteBlock(n, data, length) == length) {
      ++r.Received;
      ++r.PeriodReceived;
      // Removed only after a full write. A block that was not written stays on the list and is
      // asked for again.
      r.Missing.Remove(n);
      r.LastBlockTime = NowSeconds();
    } else if (f.WriteFailed()) {
      FReceptions.erase(it);
      failed = true;
    }
  }
  if (failed) {
    NotifyId(cnReceptionFailed, localId);
    SendPayload(peer, TCommPayload(ccTransferControl).U16(localId).U8(1).U8(tcStop).U16(0), {1, 0});
  }
}

// ---- timer passes ----------------------------------------------------------------------------

void TCommEngine::ProgressPass() {
  if (!FReceptionAccepted) return;
  TNotices notes;
  std::vector<std::pair<int32_t, TCommPayload>> reports;
  {
    std::lock_guard l(FReceptionLock);
    for (auto& [id, r] : FReceptions) {
      if (r.State != 2) continue;
      uint32_t blocks = r.File->Blocks();
      // Turns the blocks of a period into bytes per second on the footing of a pass every 3
      // seconds: 300 blocks come out as 100 times CommBlockSize. Another timer interval needs
      // another divisor.
      uint32_t bps = static_cast<uint32_t>(r.PeriodReceived * CommBlockSize / 3);
      // Progress is a share of CommProgressFull, so 50 of 200 blocks give a quarter of it. A file
      // without blocks counts as full, which also avoids a division by zero.
      uint32_t progress = blocks == 0 ? CommProgressFull
                                      : static_cast<uint32_t>(r.Received * CommProgressFull / blocks);
      r.PeriodReceived = 0;
      TCommPayload up(ccReceiverProgress);
      up.U16(id).U32(bps).U32(progress);
      reports.emplace_back(r.PeerId, up);
      notes.push_back({TCommPayload(cnReceiveProgress).U16(id).U32(bps).U32(progress).Data(), 0});
    }
  }
  // The reports were gathered under the lock and are sent after its release.
  for (auto& [peer, up] : reports) SendPayload(peer, up, {});
  Flush(notes);
}

void TCommEngine::ExpiryPass() {
  uint16_t now = NowSeconds();
  TNotices notes;
  if (FSendThreadRan) {
    std::lock_guard l(FOfferLock);
    for (auto it = FOffers.begin(); it != FOffers.end();) {
      // The cast keeps the difference right when the 16-bit clock wraps: stored at 65530 and seen
      // at 10, an offer is 16 seconds old. One of exactly 60 seconds stays, one of 61 goes.
      if (static_cast<uint16_t>(now - it->second.Time) > OfferLifeSeconds) {
        notes.push_back({TCommPayload(cnOfferStale).U16(it->first).Data(), 0});
        it = FOffers.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (FReceptionAccepted) {
    std::lock_guard l(FReceptionLock);
    // Receptions waiting for a header or paused do not age here; OnFileHeader sets the time afresh
    // when receiving begins.
    for (auto it = FReceptions.begin(); it != FReceptions.end();) {
      // Measured from the last block, so a transfer that moves is never dropped.
      if (it->second.State == 2 && static_cast<uint16_t>(now - it->second.LastBlockTime) > ReceptionLifeSeconds) {
        notes.push_back({TCommPayload(cnReceptionStale).U16(it->first).Data(), 0});
        it = FReceptions.erase(it);
      } else {
        ++it;
      }
    }
  }
  Flush(notes);
}

// Each of these counts is taken under its table's own lock and may be out of date as soon as it is
// returned.
size_t TCommEngine::ReceptionCount() { return SizeUnder(FReceptionLock, FReceptions); }

size_t TCommEngine::OfferCount() { return SizeUnder(FOfferLock, FOffers); }

size_t TCommEngine::PeerSenderCount() { return SizeUnder(FSenderLock, FSenders); }
