// TCustomForm and TForm (border, icons, stay-on-top, modal loop, popup
// owner, alpha blending, window state, position), TFrame, TDataModule,
// TScreen with its monitors and cursors table, and the hint window.
//
// Forms are built in code: the constructor of a form class calls
// BeginLoading, creates its children, sets their properties, then calls
// Loaded, which aligns the children and fires OnCreate.
#pragma once

#include <map>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

class TMainMenu;

enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIconFlag : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = unsigned;
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TFormStateFlag : unsigned { fsCreating = 1, fsVisible = 2, fsShowing = 4, fsModal = 8, fsActivated = 16 };
using TFormState = unsigned;
enum TPosition {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter, poMainFormCenter,
  poOwnerFormCenter
};
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TModalResult = int;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                              mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrClose = 11;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TCustomForm : public TWinControl {
public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;

  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons Value);
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle Value);
  TFormState FormState() const { return FFormState; }
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  TWindowState WindowState() const;
  void SetWindowState(TWindowState Value);
  TPopupMode PopupMode() const { return FPopupMode; }
  void SetPopupMode(TPopupMode Value);
  TCustomForm* PopupParent() const { return FPopupParent; }
  void SetPopupParent(TCustomForm* Value);
  bool AlphaBlend() const { return FAlphaBlend; }
  void SetAlphaBlend(bool Value);
  uint8_t AlphaBlendValue() const { return FAlphaBlendValue; }
  void SetAlphaBlendValue(uint8_t Value);
  bool ScreenSnap() const { return FScreenSnap; }
  void SetScreenSnap(bool Value) { FScreenSnap = Value; }
  int SnapBuffer() const { return FSnapBuffer; }
  void SetSnapBuffer(int Value) { FSnapBuffer = Value; }
  bool KeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool Value) { FKeyPreview = Value; }
  TMainMenu* Menu() const { return FMenu; }
  void SetMenu(TMainMenu* Value);
  // A key of one of the form's controls: OnShortCut may take it, else the
  // main menu's item with that shortcut runs.  True when it was taken.
  virtual bool IsShortCut(WORD Key, TShiftState Shift);
  std::function<void(WORD Key, TShiftState Shift, bool& Handled)> OnShortCut;

  TWinControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TWinControl* Control);
  // Focuses Control when the form is active, else makes it the active
  // control that gets the focus when the form is.
  void FocusControl(TWinControl* Control);
  // Called when a control of the form got the focus.
  void SetFocusedControl(TWinControl* Control);
  // A control that leaves the form stops being its active control.
  void ControlRemoved(TWinControl* Control);
  bool Active() const { return FActive; }

  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  // The modal loop: disables only the form's owner window, serves messages
  // until ModalResult is set (mrCancel when the application terminates) and
  // answers ModalResult.  EInvalidOperation for a visible, disabled or
  // already modal form.
  virtual TModalResult ShowModal();
  void Close();
  virtual bool CloseQuery();
  // Deletes the form after the messages in the queue (CM_RELEASE).
  void Release();
  void SetVisible(bool Value) override;
  bool Showing() override;
  void BringToFront() override;

  TNotifyEvent OnCreate, OnDestroy, OnShow, OnHide, OnActivate, OnDeactivate;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Loaded() override;
  virtual void DoCreate();
  virtual void DoClose(TCloseAction& Action);
  virtual void DoShow();
  virtual void DoHide();
  virtual void Activate();
  virtual void Deactivate();
  void CloseModal();
  // The owner window the form's window gets at creation.
  HWND OwnerWindowForPopup();
  // Gives the window the owner it has while the form is modal (the modal
  // state is already set): the one of its popup mode here; a form class may
  // choose its own.
  virtual void SetModalOwner();
  void ApplyPosition();
  void ApplyAlpha();

  TBorderStyle FBorderStyle = bsSizeable;
  TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
  TFormStyle FFormStyle = fsNormal;
  TFormState FFormState = 0;
  TPosition FPosition = poDesigned;
  TWindowState FWindowState = wsNormal;
  TPopupMode FPopupMode = pmNone;
  TCustomForm* FPopupParent = nullptr;
  bool FAlphaBlend = false;
  uint8_t FAlphaBlendValue = 255;
  bool FScreenSnap = false;
  int FSnapBuffer = 10;
  bool FKeyPreview = false;
  bool FActive = false;
  bool FPositioned = false;
  TMainMenu* FMenu = nullptr;
  TWinControl* FActiveControl = nullptr;
  TModalResult FModalResult = mrNone;
};

class TForm : public TCustomForm {
public:
  explicit TForm(TComponent* AOwner) : TCustomForm(AOwner) {}
};

// A container of controls to place on forms; paints its parent's background.
class TFrame : public TCustomControl {
public:
  explicit TFrame(TComponent* AOwner);
};

// A container of non-visual components.
class TDataModule : public TComponent {
public:
  explicit TDataModule(TComponent* AOwner);
  ~TDataModule() override;
  TNotifyEvent OnCreate, OnDestroy;

protected:
  void Loaded() override;
};

// ---- hint window ------------------------------------------------------------
class THintWindow : public TCustomControl {
public:
  explicit THintWindow(TComponent* AOwner);
  // Shows Text in Rect (screen coordinates) without activation.
  virtual void ActivateHint(const TRect& Rect, const WideString& AHint);
  virtual TRect CalcHintRect(int MaxWidth, const WideString& AHint);
  void ReleaseHandle();

protected:
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
};

// ---- screen -----------------------------------------------------------------
class TMonitor {
public:
  HMONITOR Handle = nullptr;
  int MonitorNum = 0;
  TRect BoundsRect() const;
  TRect WorkareaRect() const;
  bool Primary() const;
  int Left() const { return BoundsRect().Left; }
  int Top() const { return BoundsRect().Top; }
  int Width() const { return BoundsRect().Width(); }
  int Height() const { return BoundsRect().Height(); }
};

class TScreen : public TComponent {
public:
  explicit TScreen(TComponent* AOwner);
  ~TScreen() override;

  int FormCount() const { return static_cast<int>(FForms.size()); }
  TCustomForm* Forms(int Index) const { return FForms[static_cast<size_t>(Index)]; }
  TCustomForm* ActiveForm() const { return FActiveForm; }
  TCustomForm* ActiveCustomForm() const { return FActiveForm; }
  TWinControl* ActiveControl() const { return FActiveControl; }
  // The form that has (or gets) the focus; modal loops push and pop it.
  TCustomForm* FocusedForm() const { return FFocusedForm; }
  void SetFocusedForm(TCustomForm* Form) { FFocusedForm = Form; }
  void PushFocusedForm(TCustomForm* NewForm);
  void PopFocusedForm();
  int FocusedFormDepth() const { return static_cast<int>(FSaveFocusedList.size()); }

  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);
  int CursorCount() const { return FCursorCount; }
  HCURSOR Cursors(TCursor Index);
  void SetCursors(TCursor Index, HCURSOR Handle);

  int PixelsPerInch() const;
  int Width() const;
  int Height() const;
  TRect WorkAreaRect() const;
  int MonitorCount();
  TMonitor* Monitors(int Index);
  TMonitor* MonitorFromWindow(HWND Wnd);
  TMonitor* MonitorFromPoint(const TPoint& P);

  TNotifyEvent OnActiveFormChange, OnActiveControlChange;

  // For the forms.
  void AddForm(TCustomForm* Form);
  void RemoveForm(TCustomForm* Form);
  void SetActiveForm(TCustomForm* Form);
  void SetActiveControl(TWinControl* Control);

private:
  std::vector<TMonitor*> MonitorList();
  std::vector<TCustomForm*> FForms;
  std::vector<TCustomForm*> FSaveFocusedList;
  TCustomForm* FActiveForm = nullptr;
  TCustomForm* FFocusedForm = nullptr;
  TWinControl* FActiveControl = nullptr;
  TCursor FCursor = crDefault;
  int FCursorCount = 0;
  std::map<int, HCURSOR> FCursors;
  std::vector<std::unique_ptr<TMonitor>> FMonitors;
};

extern TScreen* Screen;
