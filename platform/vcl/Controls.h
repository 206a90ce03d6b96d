// TControl, TWinControl, TGraphicControl and TCustomControl: bounds with
// alignment, anchors, constraints and padding; the window behind a windowed
// control (CreateParams, CreateWnd, RecreateWnd) with its WindowProc chain;
// painting of graphic children by their parent and double-buffered painting;
// the component messages; tab order and focus; mouse enter and leave; and the
// drag manager.
//
// A control's window procedure is an object instance (MakeObjectInstance)
// that calls MainWndProc, which runs WindowProc (WndProc unless replaced) and
// hands exceptions to the application.  WndProc handles what it knows and
// ends in DefaultHandler, which for a windowed control is the window class's
// own procedure.
#pragma once

#include <functional>
#include <vector>

#include "platform/vcl/Components.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Types.h"
#include "platform/win/User.h"

class TControl;
class TWinControl;
class TCustomForm;
class TPopupMenu;
class TDragImageList;
class TBasicAction;
class TControlActionLink;

// ---- component messages ----------------------------------------------------
inline constexpr UINT CM_BASE = 0xB000;
inline constexpr UINT CM_ACTIVATE = CM_BASE + 0;
inline constexpr UINT CM_DEACTIVATE = CM_BASE + 1;
inline constexpr UINT CM_GOTFOCUS = CM_BASE + 2;
inline constexpr UINT CM_LOSTFOCUS = CM_BASE + 3;
inline constexpr UINT CM_CANCELMODE = CM_BASE + 4;
inline constexpr UINT CM_DIALOGKEY = CM_BASE + 5;
inline constexpr UINT CM_DIALOGCHAR = CM_BASE + 6;
inline constexpr UINT CM_FOCUSCHANGED = CM_BASE + 7;
inline constexpr UINT CM_PARENTFONTCHANGED = CM_BASE + 8;
inline constexpr UINT CM_PARENTCOLORCHANGED = CM_BASE + 9;
inline constexpr UINT CM_HITTEST = CM_BASE + 10;
inline constexpr UINT CM_VISIBLECHANGED = CM_BASE + 11;
inline constexpr UINT CM_ENABLEDCHANGED = CM_BASE + 12;
inline constexpr UINT CM_COLORCHANGED = CM_BASE + 13;
inline constexpr UINT CM_FONTCHANGED = CM_BASE + 14;
inline constexpr UINT CM_CURSORCHANGED = CM_BASE + 15;
inline constexpr UINT CM_CTL3DCHANGED = CM_BASE + 16;
inline constexpr UINT CM_PARENTCTL3DCHANGED = CM_BASE + 17;
inline constexpr UINT CM_TEXTCHANGED = CM_BASE + 18;
inline constexpr UINT CM_MOUSEENTER = CM_BASE + 19;
inline constexpr UINT CM_MOUSELEAVE = CM_BASE + 20;
inline constexpr UINT CM_BUTTONPRESSED = CM_BASE + 24;
inline constexpr UINT CM_SHOWINGCHANGED = CM_BASE + 25;
inline constexpr UINT CM_ENTER = CM_BASE + 26;
inline constexpr UINT CM_EXIT = CM_BASE + 27;
inline constexpr UINT CM_WANTSPECIALKEY = CM_BASE + 30;
inline constexpr UINT CM_RELEASE = CM_BASE + 33;
inline constexpr UINT CM_SHOWHINTCHANGED = CM_BASE + 34;
inline constexpr UINT CM_SYSCOLORCHANGE = CM_BASE + 36;
inline constexpr UINT CM_WININICHANGE = CM_BASE + 37;
inline constexpr UINT CM_TABSTOPCHANGED = CM_BASE + 40;
inline constexpr UINT CM_CONTROLLISTCHANGE = CM_BASE + 44;
inline constexpr UINT CM_CHILDKEY = CM_BASE + 46;
inline constexpr UINT CM_DRAG = CM_BASE + 47;
inline constexpr UINT CM_HINTSHOW = CM_BASE + 48;
inline constexpr UINT CM_RECREATEWND = CM_BASE + 51;
inline constexpr UINT CM_INVALIDATE = CM_BASE + 52;
inline constexpr UINT CM_SYSFONTCHANGED = CM_BASE + 53;
inline constexpr UINT CM_CONTROLCHANGE = CM_BASE + 54;
inline constexpr UINT CM_BORDERCHANGED = CM_BASE + 59;
inline constexpr UINT CM_MOUSEWHEEL = CM_BASE + 67;
inline constexpr UINT CM_PARENTDOUBLEBUFFEREDCHANGED = CM_BASE + 79;

// Messages a parent reflects back to the child window they concern.
inline constexpr UINT CN_BASE = 0xBC00;
inline constexpr UINT CN_CTLCOLOREDIT = CN_BASE + WM_CTLCOLOREDIT;
inline constexpr UINT CN_CTLCOLORLISTBOX = CN_BASE + WM_CTLCOLORLISTBOX;
inline constexpr UINT CN_CTLCOLORSTATIC = CN_BASE + WM_CTLCOLORSTATIC;
inline constexpr UINT CN_DRAWITEM = CN_BASE + WM_DRAWITEM;
inline constexpr UINT CN_MEASUREITEM = CN_BASE + WM_MEASUREITEM;
inline constexpr UINT CN_NOTIFY = CN_BASE + WM_NOTIFY;
inline constexpr UINT CN_COMMAND = CN_BASE + WM_COMMAND;
inline constexpr UINT CN_HSCROLL = CN_BASE + WM_HSCROLL;
inline constexpr UINT CN_VSCROLL = CN_BASE + WM_VSCROLL;
inline constexpr UINT CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
inline constexpr UINT CN_KEYUP = CN_BASE + WM_KEYUP;
inline constexpr UINT CN_CHAR = CN_BASE + WM_CHAR;
inline constexpr UINT CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN;
inline constexpr UINT CN_SYSCHAR = CN_BASE + WM_SYSCHAR;


// Controls ask for the border styles of the newer systems (client edges).
inline constexpr bool NewStyleControls = true;

// ---- enumerations ----------------------------------------------------------
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TVerticalAlignment { taAlignTop, taAlignBottom, taVerticalCenter };
enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

enum TControlStyleFlag : unsigned {
  csAcceptsControls = 1u << 0,
  csCaptureMouse = 1u << 1,
  csDesignInteractive = 1u << 2,
  csClickEvents = 1u << 3,
  csFramed = 1u << 4,
  csSetCaption = 1u << 5,
  csOpaque = 1u << 6,
  csDoubleClicks = 1u << 7,
  csFixedWidth = 1u << 8,
  csFixedHeight = 1u << 9,
  csNoDesignVisible = 1u << 10,
  csReplicatable = 1u << 11,
  csNoStdEvents = 1u << 12,
  csDisplayDragImage = 1u << 13,
  csReflector = 1u << 14,
  csMenuEvents = 1u << 15,
  csNeedsBorderPaint = 1u << 16,
  csParentBackground = 1u << 17,
};
using TControlStyle = unsigned;

enum TControlStateFlag : unsigned {
  csLButtonDown = 1u << 0,
  csClicked = 1u << 1,
  csPalette = 1u << 2,
  csReadingState = 1u << 3,
  csAlignmentNeeded = 1u << 4,
  csFocusing = 1u << 5,
  csCreating = 1u << 6,
  csPaintCopy = 1u << 7,
  csCustomPaint = 1u << 8,
  csDestroyingHandle = 1u << 9,
  csDocking = 1u << 10,
  csRecreating = 1u << 11,
  csAligning = 1u << 12,
};
using TControlState = unsigned;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlag : unsigned {
  ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64
};
using TShiftState = unsigned;
// The state of an owner-drawn item: the same bits as DRAWITEMSTRUCT's
// itemState (ODS_).
enum TOwnerDrawStateFlag : unsigned {
  odSelected = 0x1, odGrayed = 0x2, odDisabled = 0x4, odChecked = 0x8, odFocused = 0x10, odDefault = 0x20,
  odHotLight = 0x40, odInactive = 0x80, odNoAccel = 0x100, odNoFocusRect = 0x200, odReserved1 = 0x400,
  odReserved2 = 0x800, odComboBoxEdit = 0x1000,
};
using TOwnerDrawState = unsigned;
inline TOwnerDrawState OwnerDrawState(UINT ItemState) { return ItemState & 0x1FFF; }
enum TDragMode { dmManual, dmAutomatic };
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
enum TDragMessage { dmDragEnter, dmDragLeave, dmDragMove, dmDragDrop, dmDragCancel, dmFindTarget };
using TCursor = int16_t;
inline constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4, crSizeNESW = -6,
                         crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9, crUpArrow = -10, crHourGlass = -11,
                         crDrag = -12, crNoDrop = -13, crHSplit = -14, crVSplit = -15, crMultiDrag = -16,
                         crNo = -18, crAppStart = -19, crHelp = -20, crHandPoint = -21, crSizeAll = -22;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
// A context menu asked for at MousePos; Handled stops the default menu.
using TContextPopupEvent = std::function<void(TObject* Sender, const TPoint& MousePos, bool& Handled)>;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, WideChar& Key)>;
using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TStartDragEvent = std::function<void(TObject* Sender, TObject*& DragObject)>;
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int X, int Y)>;
using TCanResizeEvent = std::function<void(TObject* Sender, int& NewWidth, int& NewHeight, bool& Resize)>;

// The record CM_DRAG carries in LParam.
struct TDragRec {
  TPoint Pos;  // screen coordinates
  TObject* Source = nullptr;
  TControl* Target = nullptr;
  bool Docking = false;
};

// The record CM_HINTSHOW carries in LParam; a non-zero Result cancels the hint.
struct THintInfo {
  TControl* HintControl = nullptr;
  TPoint CursorPos;  // in HintControl's client coordinates
  TRect CursorRect;
  int HintMaxWidth = 0;
  TColor HintColor = 0;
  WideString HintStr;
  int HideTimeout = 0;
  int ReshowTimeout = 0;
};

TShiftState KeysToShiftState(WPARAM Keys);
// Whether Str's accelerator (the character after a single "&"; "&&" is a
// plain ampersand) is Ch, without regard to case.
bool IsAccel(WideChar Ch, const WideString& Str);
TShiftState KeyboardStateToShiftState();

struct TSizeConstraints {
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;  // 0: no limit
};
struct TPadding {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TCreateParams {
  WideString Caption;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = nullptr;
  void* Param = nullptr;
  WNDCLASSW WindowClass;
  WideString WinClassName;
};

// ---- TControl ---------------------------------------------------------------
class TControl : public TComponent {
public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* AParent);

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetLeft(int V) { SetBounds(V, FTop, FWidth, FHeight); }
  void SetTop(int V) { SetBounds(FLeft, V, FWidth, FHeight); }
  void SetWidth(int V) { SetBounds(FLeft, FTop, V, FHeight); }
  void SetHeight(int V) { SetBounds(FLeft, FTop, FWidth, V); }
  TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
  void SetBoundsRect(const TRect& R) { SetBounds(R.Left, R.Top, R.Width(), R.Height()); }
  // Applies the constraints, moves the window (or repaints the parent for a
  // graphic control) and realigns the parent.
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  virtual TRect ClientRect();
  int ClientWidth() { return ClientRect().Width(); }
  int ClientHeight() { return ClientRect().Height(); }
  void SetClientSize(int W, int H);
  TPoint ClientToScreen(const TPoint& P);
  TPoint ScreenToClient(const TPoint& P);
  TPoint ClientOrigin();

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors Value);
  TSizeConstraints& Constraints() { return FConstraints; }
  void SetConstraints(const TSizeConstraints& C);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  // Asks CanAutoSize for the size and takes it.
  virtual void AdjustSize();

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible along the whole chain of parents (and the top window shown).
  virtual bool Showing();
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool Value);

  WideString Text();
  void SetText(const WideString& Value);
  WideString Caption() { return Text(); }
  void SetCaption(const WideString& Value) { SetText(Value); }
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool Value);
  // The font; ParentFont copies the parent's, and a change of the font
  // clears ParentFont and tells the children (CM_PARENTFONTCHANGED).
  TFont* Font() { return FFont.get(); }
  void SetFont(TFont* Value) { FFont->Assign(Value); }
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool Value);
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool Value);
  const WideString& Hint() const { return FHint; }
  void SetHint(const WideString& Value) { FHint = Value; }
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value);
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);
  TControlStyle ControlStyle() const { return FControlStyle; }
  void SetControlStyle(TControlStyle Value) { FControlStyle = Value; }
  TControlState ControlState() const { return FControlState; }
  void SetControlState(TControlState Value) { FControlState = Value; }
  bool MouseInClient() const { return FMouseInClient; }
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value);

  // The WindowProc chain: Perform runs WindowProc, WndProc by default.
  TWndMethod WindowProc;
  LRESULT Perform(UINT Msg, WPARAM WParam, LPARAM LParam);
  virtual void DefaultHandler(TMessage& Message);

  virtual void Invalidate();
  virtual void Update();
  void Repaint();
  void Refresh() { Repaint(); }
  virtual void BringToFront();
  virtual void SendToBack();

  // Drag.
  TDragMode DragMode() const { return FDragMode; }
  void SetDragMode(TDragMode Value) { FDragMode = Value; }
  TCursor DragCursor() const { return FDragCursor; }
  void SetDragCursor(TCursor Value) { FDragCursor = Value; }
  // Immediate: the drag starts at once; else after the pointer moved
  // Threshold pixels (-1: Mouse->DragThreshold()).
  void BeginDrag(bool Immediate, int Threshold = -1);
  void EndDrag(bool Drop);
  bool Dragging() const;
  // The picture shown under the pointer while this control is dragged
  // (none by default).
  virtual TDragImageList* GetDragImages() { return nullptr; }

  // The action the control follows (nullptr: none).  Its link copies the
  // action's caption, enabled state, hint and visibility while they are the
  // control's too; a click executes the action unless OnClick is set.
  TBasicAction* Action() const;
  void SetAction(TBasicAction* Value);
  TControlActionLink* ActionLink() const { return FActionLink.get(); }
  // Lets the action update the control (the program does it when idle).
  virtual void InitiateAction();

  TNotifyEvent OnClick, OnDblClick, OnResize, OnMouseEnter, OnMouseLeave;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TStartDragEvent OnStartDrag;
  TEndDragEvent OnEndDrag;
  TCanResizeEvent OnCanResize;
  // Before the context menu: MousePos in client coordinates, (-1, -1) when
  // the menu key asked; Handled stops the popup menu.
  TContextPopupEvent OnContextPopup;

  virtual void Click();
  virtual void DoContextPopup(const TPoint& MousePos, bool& Handled);
  virtual void DblClick();
  virtual void DoStartDrag(TObject*& DragObject);
  virtual void DoEndDrag(TObject* Target, int X, int Y);
  // The parent form (nullptr when the control sits on no form).
  TCustomForm* ParentForm();

protected:
  friend class TWinControl;
  virtual void WndProc(TMessage& Message);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  virtual void Resize();
  virtual bool CanResize(int& NewWidth, int& NewHeight);
  virtual bool CanAutoSize(int& NewWidth, int& NewHeight);
  virtual void ConstrainedResize(int& W, int& H);
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TShiftState Shift, int X, int Y);
  virtual void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept);
  virtual void VisibleChanging() {}
  void RequestAlign();
  void Loaded() override;
  // Remembers the distances that right and bottom anchors keep.
  void UpdateAnchorRules();
  bool IsOpaque() const { return (FControlStyle & csOpaque) != 0; }
  // The action (or its change) is taken over; CheckDefaults keeps what the
  // control set itself.
  virtual void ActionChange(TObject* Sender, bool CheckDefaults);
  // The link a control makes for its action.
  virtual std::unique_ptr<TControlActionLink> CreateActionLink();
  std::unique_ptr<TControlActionLink> FActionLink;
  // The colour that paints this control (its own or the parent's).
  TColor EffectiveColor() const;

  TWinControl* FParent = nullptr;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TAlign FAlign = alNone;
  TAnchors FAnchors = akLeft | akTop;
  int FAnchorRight = 0, FAnchorBottom = 0;
  TSizeConstraints FConstraints;
  bool FAutoSize = false;
  bool FVisible = true;
  bool FEnabled = true;
  WideString FText;
  TColor FColor;
  bool FParentColor = true;
  bool FParentFont = true;
  bool FParentShowHint = true;
  WideString FHint;
  bool FShowHint = false;
  TCursor FCursor = crDefault;
  TControlStyle FControlStyle = csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;
  TControlState FControlState = 0;
  bool FMouseInClient = false;
  TDragMode FDragMode = dmManual;
  TCursor FDragCursor = crDrag;
  TPopupMenu* FPopupMenu = nullptr;
  std::unique_ptr<TFont> FFont;
  bool FFontFromParent = false;
};

// ---- TWinControl ------------------------------------------------------------
class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  // Makes the window (and its children's) on first use.
  HWND Handle();
  bool HandleAllocated() const { return FHandle != nullptr; }
  void HandleNeeded() { Handle(); }
  HWND ParentWindow() const { return FParentWindow; }
  void SetParentWindow(HWND Value);
  // The control whose window this is (nullptr for windows of no control).
  static TWinControl* FindControl(HWND Wnd);

  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const { return FControls[static_cast<size_t>(Index)]; }
  void InsertControl(TControl* AControl);
  void RemoveControl(TControl* AControl);
  bool ContainsControl(TControl* Control) const;
  // The visible, enabled child (graphic ones only unless AllowWinControls)
  // at P (client coordinates), topmost first.
  TControl* ControlAtPos(const TPoint& P, bool AllowDisabled, bool AllowWinControls = false);

  TPadding& Padding() { return FPadding; }
  void SetPadding(const TPadding& Value);
  TRect ClientRect() override;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  void Realign();
  void DisableAlign() { ++FAlignLevel; }
  void EnableAlign();

  int TabOrder() const;
  void SetTabOrder(int Value);
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool Value);
  virtual bool CanFocus();
  bool Focused();
  virtual void SetFocus();
  // The next control in tab order after CurControl among the descendants.
  TWinControl* FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop, bool CheckParent);
  void SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop);
  // The descendants in tab order (each followed by its own descendants).
  void GetTabOrderList(std::vector<TWinControl*>& List);

  bool DoubleBuffered() const { return FDoubleBuffered; }
  void SetDoubleBuffered(bool Value) { FDoubleBuffered = Value; }
  bool ParentBackground() const { return (FControlStyle & csParentBackground) != 0; }
  void SetParentBackground(bool Value);
  // The sunken 3-D look some controls draw; ParentCtl3D follows the parent's.
  bool Ctl3D() const { return FCtl3D; }
  void SetCtl3D(bool Value);
  bool ParentCtl3D() const { return FParentCtl3D; }
  void SetParentCtl3D(bool Value);
  bool Showing() override;

  void SetVisible(bool Value) override;
  void SetEnabled(bool Value) override;
  void Invalidate() override;
  void Update() override;
  void BringToFront() override;
  void SendToBack() override;
  void RecreateWnd();
  void DefaultHandler(TMessage& Message) override;

  // Paints the graphic children onto DC (the client DC of this control),
  // from First on (nullptr: all of them).
  void PaintControls(HDC DC, TControl* First);
  // Paints this control and its children onto DC at (X, Y) in the
  // paint-copy state.
  void PaintTo(HDC DC, int X, int Y);
  // Invalidates R of the client area (nothing before the window exists).
  void InvalidateRect(const TRect& R, bool Erase);
  // Binds a window that is being created to this control.
  LRESULT AttachWindow(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

  TKeyEvent OnKeyDown, OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter, OnExit;

  // The brush of the control's colour: the background the control answers
  // its windows' WM_CTLCOLOR* with.
  TBrush* Brush();

protected:
  friend class TControl;
  friend class TCustomForm;
  virtual void CreateParams(TCreateParams& Params);
  // Makes the window one of the system's class ControlClassName under this
  // control's class name: its procedure becomes the default handler.
  void CreateSubClass(TCreateParams& Params, const WideChar* ControlClassName);
  virtual void CreateWnd();
  virtual void CreateWindowHandle(const TCreateParams& Params);
  virtual void CreateHandle();
  virtual void DestroyHandle();
  virtual void DestroyWnd();
  virtual void DestroyWindowHandle();
  void WndProc(TMessage& Message) override;
  void MainWndProc(TMessage& Message);
  virtual void AdjustClientRect(TRect& Rect);
  virtual void AlignControls(TControl* AControl, TRect& Rect);
  // Whether every change of a child's bounds realigns this control (not
  // only of aligned children), as scrolling containers need for their range.
  virtual bool AlignsOnChildBounds() const { return false; }
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  virtual void PaintWindow(HDC DC);
  void PaintHandler(TMessage& Message);
  virtual bool DoKeyDown(WORD& Key, TShiftState Shift);
  // Runs the menu item whose shortcut the key is (see TCustomForm::IsShortCut).
  bool IsMenuKey(WORD Key, TShiftState Shift);
  virtual bool DoKeyPress(WideChar& Key);
  virtual void DoEnter();
  virtual void DoExit();
  void Loaded() override;
  // Updates Left/Top/Width/Height from the window.
  void UpdateBounds();
  // Takes new bounds as they are now (realigns and resizes when the size
  // changed).
  void StoreBounds(int ALeft, int ATop, int AWidth, int AHeight);
  void UpdateShowing();
  bool IsChildOf(TWinControl* Ancestor);

  HWND FHandle = nullptr;
  HWND FParentWindow = nullptr;
  WNDPROC FObjectInstance = nullptr;
  WNDPROC FDefWndProc = nullptr;
  std::vector<TControl*> FControls;     // children in z-order, bottom first
  std::vector<TWinControl*> FTabList;  // windowed children in tab order
  TPadding FPadding;
  int FAlignLevel = 0;
  bool FTabStop = false;
  bool FDoubleBuffered = false;
  bool FCtl3D = true;
  bool FParentCtl3D = true;
  TControl* FMouseControl = nullptr;  // the graphic child under the pointer
  std::unique_ptr<TBrush> FBrush;

private:
  void WMPaint(TMessage& Message);
  void WMEraseBkgnd(TMessage& Message);
  bool ReflectMessage(TMessage& Message);
  bool ControlMouseMessage(TMessage& Message);
  void TrackMouse(TControl* Under);
  bool HandleKey(TMessage& Message);
};

// ---- TGraphicControl and TCustomControl -----------------------------------
// A control without a window, painted by its parent onto the parent's DC
// (moved to the control's origin and clipped to it).
class TGraphicControl : public TControl {
public:
  explicit TGraphicControl(TComponent* AOwner);
  ~TGraphicControl() override;
  // The canvas over the parent's DC, moved and clipped to this control,
  // inside Paint.
  TCanvas* Canvas() { return FCanvas.get(); }
  HDC PaintDC() const { return FPaintDC; }
  TNotifyEvent OnPaint;

protected:
  void WndProc(TMessage& Message) override;
  virtual void Paint();
  HDC FPaintDC = nullptr;
  std::unique_ptr<TCanvas> FCanvas;
};

// A windowed control that paints itself.
class TCustomControl : public TWinControl {
public:
  explicit TCustomControl(TComponent* AOwner);
  ~TCustomControl() override;
  // The canvas over the paint DC, inside Paint.
  TCanvas* Canvas() { return FCanvas.get(); }
  HDC PaintDC() const { return FPaintDC; }
  TNotifyEvent OnPaint;

protected:
  void WndProc(TMessage& Message) override;
  void PaintWindow(HDC DC) override;
  virtual void Paint();
  HDC FPaintDC = nullptr;
  std::unique_ptr<TCanvas> FCanvas;
};

// ---- canvas of a control ----------------------------------------------------
// A canvas that draws on its control: on a windowed control's window DC, on
// a graphic control's part of its parent.  The DC is got when the canvas is
// first drawn on (or a handle given from outside is used) and released by
// FreeHandle or when the control changes.
class TControlCanvas : public TCanvas {
public:
  TControlCanvas() = default;
  ~TControlCanvas() override;
  TControl* Control() const { return FControl; }
  void SetControl(TControl* Value);
  void FreeHandle();

protected:
  void CreateHandle() override;

private:
  TControl* FControl = nullptr;
  HDC FDeviceContext = nullptr;
  HWND FWindowHandle = nullptr;
};

// ---- the mouse ----------------------------------------------------------------
class TMouse {
public:
  // Pixels the pointer moves with the button down before a drag starts.
  int DragThreshold() const { return FDragThreshold; }
  void SetDragThreshold(int Value) { FDragThreshold = Value; }
  bool DragImmediate() const { return FDragImmediate; }
  void SetDragImmediate(bool Value) { FDragImmediate = Value; }
  TPoint CursorPos() const;
  void SetCursorPos(const TPoint& Value);
  HWND Capture() const;
  void SetCapture(HWND Value);
  bool MousePresent() const { return true; }
  bool WheelPresent() const { return true; }
  int WheelScrollLines() const;

private:
  int FDragThreshold = 5;
  bool FDragImmediate = true;
};
extern TMouse* Mouse;

// ---- drag manager -----------------------------------------------------------
// The control being dragged now (nullptr when none).
TControl* DragControl();
// The control that would take a drop at Pos (screen coordinates).
TControl* FindDragTarget(const TPoint& Pos, bool AllowDisabled);
void CancelDrag();
// The control under the pointer, as the mouse enter and leave messages see it.
TControl* CaptureControl();
void SetCaptureControl(TControl* Control);
