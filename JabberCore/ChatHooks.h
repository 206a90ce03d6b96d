// What the chat models ask of the program's shell: the tray, pop-up notes,
// the validation and notice dialogs and the details card.  The shell fills
// the table when it starts; an empty entry means "nothing to show", so the
// models run (store, queue, answer) without any shell at all.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/rtl/RtlTypes.h"

class TJabberItem;
class TJabberSession;

struct TChatHooks {
  // The tray: the sender's face in the animation, the message icon, and the
  // normal icon again once nothing unread waits.
  std::function<void(int32_t FaceID, bool Online, uint8_t Status)> ShowSenderFaceInTray;
  std::function<void()> ShowMessageIconInTray;
  std::function<void()> UpdateTrayAnimation;
  // A pop-up note for a contact (Item may be null); Click and Close as the
  // user chooses.
  std::function<void(const WideString& Title, const WideString& Text, std::function<void()> OnClose,
                     std::function<void()> OnClick, uint32_t TimeoutMs, TJabberItem* Item)>
      ShowPopupForContact;
  // Someone refused: mode 0 a contact request of the user's, mode 1 a club request.
  std::function<void(const WideString& JID, const WideString& Nick, const WideString& Reason, int32_t FaceID,
                     int Mode)>
      ShowUnsubscription;
  // Someone asks: mode 0 to add the user, 1 invites into a club, 2 asks to join the user's club.
  std::function<void(TJabberSession* Session, const WideString& JID, const WideString& Nick,
                     const WideString& Text, int32_t FaceID, const WideString& Room, int Mode)>
      ShowUserValidate;
  // The details card of an account.
  std::function<void(const WideString& Account)> ShowUserInfo;
  // Brings the program to the front (after a notice was shown).
  std::function<void()> BringToFront;
};

TChatHooks& ChatHooks();
