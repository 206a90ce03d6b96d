/*
 * Wraps the system's track bar window and keeps its settings in fields, so they can be set before
 * a window exists and outlive one. CreateParams turns the fields into window styles and CreateWnd
 * sends the rest as messages. Setters for a message-based value store it and pass it on when there
 * is a handle, while those for a style make the window again. FPosition is the last known
 * position, and OnChange runs when it moves, by code or by the user.
 */
#include "platform/vcl/TrackBar.h"

#include <algorithm>

#include "platform/win/controls/TrackBar.h"

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(FLeft, FTop, 150, 45);
  FTabStop = true;
}

void TTrackBar::CreateParams(TCreateParams& Params) {
  INITCOMMONCONTROLSEX icc;
  icc.dwICC = ICC_BAR_CLASSES;
  InitCommonControlsEx(&icc);
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, TRACKBAR_CLASS);
  // The enum values index these tables, so their order must match. The last tick style adds no
  // flag.
  static const DWORD ticks[] = {TBS_NOTICKS, TBS_AUTOTICKS, 0};
  static const DWORD marks[] = {TBS_BOTTOM, TBS_TOP, TBS_BOTH};
  // TBS_FIXEDLENGTH lets the thumb length message take effect, and TBS_ENABLESELRANGE does the
  // same for the selection messages.
  Params.Style |= (FOrientation == trVertical ? TBS_VERT : TBS_HORZ) | ticks[FTickStyle] | marks[FTickMarks] |
                  TBS_FIXEDLENGTH | TBS_ENABLESELRANGE;
  if (!FSliderVisible) Params.Style |= TBS_NOTHUMB;
  Params.WindowClass.style = (Params.WindowClass.style & ~(CS_HREDRAW | CS_VREDRAW)) | CS_DBLCLKS;
}

void TTrackBar::CreateWnd() {
  TWinControl::CreateWnd();
  // The range goes in before the selection and the position, because the control limits both to
  // the range it has at that moment.
  SendMessageW(FHandle, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(FThumbLength), 0);
  SendMessageW(FHandle, TBM_SETLINESIZE, 0, FLineSize);
  SendMessageW(FHandle, TBM_SETPAGESIZE, 0, FPageSize);
  SendMessageW(FHandle, TBM_SETRANGEMIN, FALSE, FMin);
  SendMessageW(FHandle, TBM_SETRANGEMAX, FALSE, FMax);
  UpdateSelection();
  SendMessageW(FHandle, TBM_SETPOS, TRUE, FPosition);
  SendMessageW(FHandle, TBM_SETTICFREQ, static_cast<WPARAM>(FFrequency), 1);
}

void TTrackBar::SetParams(int APosition, int AMin, int AMax) {
  // Thrown before any field changes; std::clamp also needs AMin not above AMax.
  if (AMax < AMin) throw EInvalidOperation(u"Property value out of range");
  APosition = std::clamp(APosition, AMin, AMax);
  // Compared after clamping: SetParams(15, 0, 10) with the position already at 10 does not call
  // Changed.
  bool moved = APosition != FPosition;
  if (AMin != FMin || AMax != FMax) {
    FMin = AMin;
    FMax = AMax;
    if (FHandle) {
      SendMessageW(FHandle, TBM_SETRANGEMIN, FALSE, FMin);
      SendMessageW(FHandle, TBM_SETRANGEMAX, TRUE, FMax);
    }
  }
  FPosition = APosition;
  if (FHandle) SendMessageW(FHandle, TBM_SETPOS, TRUE, FPosition);
  // TBM_SETPOS sends no scroll notice, so the change is reported here, once the fields and the
  // window agree.
  if (moved) Changed();
}

void TTrackBar::SetLineSize(int Value) {
  FLineSize = Value;
  if (FHandle) SendMessageW(FHandle, TBM_SETLINESIZE, 0, Value);
}

void TTrackBar::SetPageSize(int Value) {
  FPageSize = Value;
  if (FHandle) SendMessageW(FHandle, TBM_SETPAGESIZE, 0, Value);
}

void TTrackBar::SetFrequency(int Value) {
  FFrequency = Value;
  if (FHandle) SendMessageW(FHandle, TBM_SETTICFREQ, static_cast<WPARAM>(Value), 1);
}

void TTrackBar::SetSelStart(int Value) {
  FSelStart = Value;
  UpdateSelection();
}

void TTrackBar::SetSelEnd(int Value) {
  FSelEnd = Value;
  UpdateSelection();
}

void TTrackBar::UpdateSelection() {
  if (!FHandle) return;
  // Both ends at 0 stand for no selection.
  if (FSelStart == 0 && FSelEnd == 0) {
    SendMessageW(FHandle, TBM_CLEARSEL, TRUE, 0);
    return;
  }
  SendMessageW(FHandle, TBM_SETSELSTART, FALSE, FSelStart);
  SendMessageW(FHandle, TBM_SETSELEND, TRUE, FSelEnd);
}

void TTrackBar::SetThumbLength(int Value) {
  FThumbLength = Value;
  if (FHandle) SendMessageW(FHandle, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(Value), 0);
}

void TTrackBar::SetSliderVisible(bool Value) {
  if (FSliderVisible == Value) return;
  FSliderVisible = Value;
  RecreateWnd();
}

void TTrackBar::SetOrientation(TTrackBarOrientation Value) {
  if (FOrientation == Value) return;
  FOrientation = Value;
  // The bar turns: width and height change places.
  if (!(FControlState & csReadingState) && !HasState(csLoading)) SetBounds(FLeft, FTop, FHeight, FWidth);
  RecreateWnd();
}

void TTrackBar::SetTickMarks(TTickMark Value) {
  if (FTickMarks == Value) return;
  FTickMarks = Value;
  RecreateWnd();
}

void TTrackBar::SetTickStyle(TTickStyle Value) {
  if (FTickStyle == Value) return;
  FTickStyle = Value;
  RecreateWnd();
}

void TTrackBar::SetTick(int Value) {
  if (FHandle) SendMessageW(FHandle, TBM_SETTIC, 0, Value);
}

void TTrackBar::Changed() {
  if (OnChange) OnChange(this);
}

void TTrackBar::WndProc(TMessage& Message) {
  if (Message.Msg == CN_HSCROLL || Message.Msg == CN_VSCROLL) {
    int pos = static_cast<int>(SendMessageW(FHandle, TBM_GETPOS, 0, 0));
    Message.Result = 0;
    // Several scroll notices can arrive for one position, such as the end of a drag, so Changed
    // runs only when the value differs.
    if (pos != FPosition) {
      FPosition = pos;
      Changed();
    }
    return;
  }
  TWinControl::WndProc(Message);
}
