// The themed look of the standard classes' fields: edit fields and list
// borders in one line of the state's colour, the combo box's field, border
// and drop-down button.
#include <algorithm>

#include "platform/win/controls/UxTheme.h"

namespace fotctl {

namespace {

// Falls back to 1 rather than to the nearest end, so Clamp(5, 4) is 1; with Last 4, the result
// minus one is a valid index into a four-entry table.
int Clamp(int State, int Last) { return State >= 1 && State <= Last ? State : 1; }

// Borders of text fields by look: normal, hot, focused, disabled.
const COLORREF kFieldBorders[] = {RGB(171, 173, 179), RGB(126, 180, 234), RGB(86, 157, 229), RGB(191, 191, 191)};

// An edit-text state to one of the four looks.
int EditLook(int State) {
  // The edit-text states don't follow the order of the colour table, so they are mapped by case.
  // Selected shares the focused look; read-only and unknown states take the normal one.
  switch (State) {
    case ETS_HOT: return 2;
    case ETS_SELECTED:
    case ETS_FOCUSED: return 3;
    case ETS_DISABLED: return 4;
    default: return 1;
  }
}

// Draw takes its colours from Color, so what is painted agrees with what a caller is told when it
// asks for the same property.
class TEditRenderer : public TThemeRenderer {
public:
  bool Draw(HDC DC, int Part, int State, const RECT& R) override {
    COLORREF border;
    // This call is also the part check: an unsupported part returns before a pixel is drawn.
    if (!Color(Part, State, TMT_BORDERCOLOR, border)) return false;
    if (Part == EP_EDITTEXT) {
      COLORREF fill;
      // The result can be ignored because the part has passed the check above and this property is
      // answered for it, so fill is set.
      Color(Part, State, TMT_FILLCOLOR, fill);
      FillSolid(DC, R, fill);
    }
    FrameSolid(DC, R, border);
    return true;
  }
  bool Color(int Part, int State, int Prop, COLORREF& C) override {
    if (Part != EP_EDITTEXT && Part != EP_EDITBORDER_NOSCROLL) return false;
    // The border part's states already run 1 to 4 in table order and need no mapping, just a
    // bound.
    int look = Part == EP_EDITTEXT ? EditLook(State) : Clamp(State, 4);
    if (Prop == TMT_BORDERCOLOR) C = kFieldBorders[look - 1];
    else if (Prop == TMT_FILLCOLOR)
      C = State == ETS_DISABLED || State == ETS_READONLY ? RGB(240, 240, 240) : RGB(255, 255, 255);
    else return false;
    return true;
  }
  bool Defined(int Part, int) override { return Part == EP_EDITTEXT || Part == EP_EDITBORDER_NOSCROLL; }
};

// The down arrow of a drop-down button: a filled triangle 7 wide, 4 high.
void DownGlyph(HDC DC, const RECT& R, COLORREF C) {
  // In a rectangle 17 wide and 20 high at the origin, cx is 8 and cy is 10: the first row covers x
  // 5 to 11 at y 8, the fourth the single pixel x 8 at y 11.
  int cx = R.left + (R.right - R.left) / 2, cy = R.top + (R.bottom - R.top) / 2;
  for (int i = 0; i < 4; ++i) FillSolid(DC, RECT{cx - 3 + i, cy - 2 + i, cx + 4 - i, cy - 1 + i}, C);
}

class TComboRenderer : public TThemeRenderer {
public:
  bool Draw(HDC DC, int Part, int State, const RECT& R) override {
    State = Clamp(State, 4);
    switch (Part) {
      case CP_DROPDOWNBUTTON: {
        static const COLORREF Faces[] = {RGB(240, 240, 240), RGB(229, 241, 251), RGB(204, 228, 247),
                                         RGB(244, 244, 244)};
        FillSolid(DC, R, Faces[State - 1]);
        // A one-pixel line down the left side parts the button from the field.
        FillSolid(DC, RECT{R.left, R.top, R.left + 1, R.bottom}, kFieldBorders[State - 1]);
        DownGlyph(DC, R, State == CBXS_DISABLED ? RGB(160, 160, 160) : RGB(68, 68, 68));
        return true;
      }
      case CP_BORDER:
        FillSolid(DC, R, State == CBB_DISABLED ? RGB(240, 240, 240) : RGB(255, 255, 255));
        FrameSolid(DC, R, kFieldBorders[State - 1]);
        return true;
      case CP_READONLY: {
        // The field of a drop-down list looks like a push button.
        static const int Push[] = {PBS_NORMAL, PBS_HOT, PBS_PRESSED, PBS_DISABLED};
        // Looked up at each draw, so the button renderer may be registered after this one; without
        // it the part reports failure.
        TThemeRenderer* button = FindThemeRenderer(u"Button");
        return button && button->Draw(DC, BP_PUSHBUTTON, Push[State - 1], R);
      }
      default:
        return false;
    }
  }
  bool Color(int Part, int State, int Prop, COLORREF& C) override {
    if (Prop != TMT_BORDERCOLOR || (Part != CP_BORDER && Part != CP_DROPDOWNBUTTON)) return false;
    C = kFieldBorders[Clamp(State, 4) - 1];
    return true;
  }
  bool Defined(int Part, int) override { return Part == CP_DROPDOWNBUTTON || Part == CP_BORDER || Part == CP_READONLY; }
};

class TListBoxRenderer : public TThemeRenderer {
public:
  bool Draw(HDC DC, int Part, int State, const RECT& R) override {
    COLORREF c;
    if (!Color(Part, State, TMT_BORDERCOLOR, c)) return false;
    FrameSolid(DC, R, c);
    return true;
  }
  bool Color(int Part, int State, int Prop, COLORREF& C) override {
    if (Part != LBCP_BORDER_NOSCROLL || Prop != TMT_BORDERCOLOR) return false;
    C = State == LBPSN_DISABLED ? RGB(191, 191, 191) : RGB(130, 135, 144);
    return true;
  }
  bool Defined(int Part, int) override { return Part == LBCP_BORDER_NOSCROLL; }
};

// The constant exists to run the lambda during static initialisation. The renderers are function
// statics because their addresses are handed to the registry and must outlive the lambda.
[[maybe_unused]] const bool kRegistered = [] {
  static TEditRenderer E;
  static TComboRenderer C;
  static TListBoxRenderer L;
  RegisterThemeRenderer(u"Edit", &E);
  RegisterThemeRenderer(u"ComboBox", &C);
  RegisterThemeRenderer(u"ListBox", &L);
  return true;
}();

}  // namespace

// Repaints the outer two pixels of a window's edge: the outer ring in the theme's border colour,
// the inner one in Fill. Without a theme or a border colour nothing is drawn.
void DrawThemedClientEdge(HWND Wnd, const WideChar* ClassName, int Part, int State, COLORREF Fill) {
  HTHEME t = OpenThemeData(Wnd, ClassName);
  if (!t) return;
  COLORREF border;
  if (GetThemeColor(t, Part, State, TMT_BORDERCOLOR, &border) == S_OK) {
    RECT w;
    GetWindowRect(Wnd, &w);
    // A window DC has its origin at the window's corner, so (100, 50, 300, 150) on the screen
    // becomes (0, 0, 200, 100).
    OffsetRect(&w, -w.left, -w.top);
    HDC dc = GetWindowDC(Wnd);
    FrameSolid(dc, w, border);
    InflateRect(&w, -1, -1);
    // A window two pixels wide or high has nothing left for the inner ring.
    if (!IsRectEmpty(&w)) FrameSolid(dc, w, Fill);
    ReleaseDC(Wnd, dc);
  }
  CloseThemeData(t);
}

}  // namespace fotctl
