// The contact list's layout, scrolling, geometry and drawing.
#include <algorithm>

#include "FTControl/RosterBar.h"
#include "FTControl/ZNCommon.h"
#include "platform/vcl/Themes.h"

namespace {

// Draws a one-pixel frame just inside R. The brush is created and deleted on each call, so the
// canvas's own brush stays as it was, and a colour of clNone means no frame at all.
void FrameIn(TCanvas* C, const TRect& R, TColor Color) {
  if (Color == clNone || R.IsEmpty()) return;
  HBRUSH b = CreateSolidBrush(ColorToRGB(Color));
  RECT r = R;
  FrameRect(C->Handle(), &r, b);
  DeleteObject(b);
}

// Unlike FrameIn, this changes the canvas's brush and leaves it solid in Color. Code that draws
// text afterwards has to set bsClear again, and DrawItem puts the bar's colour back when it ends.
void FillIn(TCanvas* C, const TRect& R, TColor Color) {
  if (Color == clNone || R.IsEmpty()) return;
  C->Brush()->SetStyle(bsSolid);
  C->Brush()->SetColor(Color);
  C->FillRect(R);
}

}  // namespace

// ---- properties that change the layout ----------------------------------------------------
void TRosterBar::SetButtonFlow(TCatButtonFlow Value) {
  if (FButtonFlow == Value) return;
  FButtonFlow = Value;
  // FHeaderReserve depends on the flow, and ColumnsPerGroup and Resize read it, so the metrics
  // have to be fresh before the layout is redone.
  CalcHeaderMetrics();
  Relayout();
  Invalidate();
}

void TRosterBar::SetButtonHeight(int Value) {
  // The height is a divisor in ColumnsPerGroup and ItemAt, so zero and negative values are refused
  // here and the old height stays.
  if (Value <= 0 || Value == FButtonHeight) return;
  FButtonHeight = Value;
  Relayout();
  Invalidate();
}

void TRosterBar::SetButtonWidth(int Value) {
  if (Value <= 0 || Value == FButtonWidth) return;
  FButtonWidth = Value;
  Relayout();
  Invalidate();
}

void TRosterBar::SetCatButtonHeight(int Value) {
  // Zero is accepted, unlike for the button sizes: it tells CalcHeaderMetrics to take the header
  // height from the font.
  if (Value < 0 || Value == FCatButtonHeight) return;
  FCatButtonHeight = Value;
  CalcHeaderMetrics();
  Relayout();
  Invalidate();
}

void TRosterBar::SetButtonOptions(TCatButtonOptions Value) {
  if (FButtonOptions == Value) return;
  FButtonOptions = Value;
  CalcHeaderMetrics();
  Relayout();
  Invalidate();
}

// The glyph layout moves the face and text inside a row but leaves the row's size alone, so a
// repaint is enough and no group extents have to be recalculated.
void TRosterBar::SetButtonGlyphLayout(TButtonGlyphLayout Value) {
  if (FButtonGlyphLayout == Value) return;
  FButtonGlyphLayout = Value;
  Invalidate();
}

// The indent shifts the contents within a row, in CalcItemLayout and ItemPartAt. Group heights and
// column counts don't use it, so no new layout is needed.
void TRosterBar::SetIndent(int Value) {
  if (FIndent == Value) return;
  FIndent = Value;
  Invalidate();
}

void TRosterBar::SetGradientDirection(TGradientDirection Value) {
  if (FGradientDirection == Value) return;
  FGradientDirection = Value;
  Invalidate();
}

void TRosterBar::SetBackgroundGradientDirection(TGradientDirection Value) {
  if (FBackgroundGradientDirection == Value) return;
  FBackgroundGradientDirection = Value;
  Invalidate();
}

void TRosterBar::SetBorderStyle(TBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  // SWP_FRAMECHANGED makes Windows work out the non-client area again while position, size, order
  // and activation stay put. Without it the old border would remain until something else changed
  // the frame.
  if (FHandle)
    SetWindowPos(FHandle, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
  Invalidate();
}

// ---- header metrics and layout ---------------------------------------------------------------
void TRosterBar::CalcHeaderMetrics() {
  // With no window yet this returns with nothing set. Resize and MakeRectVisible therefore test
  // FLineSize before they divide by it.
  if (!FHandle) return;
  FHeaderHeight = FCatButtonHeight;
  if (FHeaderHeight == 0) {
    // A one-pixel bitmap is enough, because its canvas is used for measuring and not for drawing.
    // "Wg" has a tall letter and a descender, so it gives a full line height.
    TBitmap probe(1, 1);
    probe.Canvas()->Font()->Assign(Font());
    FHeaderHeight = probe.Canvas()->TextHeight(u"Wg");
  }
  // One scroll step is one header height. FScrollPos, FScrollMax and FPageSize all count in this
  // unit, not in pixels.
  FLineSize = FHeaderHeight;
  const bool vertical = FButtonFlow == cbfVertical, beside = HasOption(boVerticalCategoryCaptions);
  // The space the header takes across the flow: width when captions stand beside the rows in
  // vertical flow, height when they stand above them in horizontal flow. With a header of 16 that
  // gives 19; in the other two cases the header lies along the flow and 3 pixels of margin remain.
  FHeaderReserve = (beside && vertical) || (!vertical && !beside) ? FHeaderHeight + 3 : 3;
}

// Tells how many items fit across the flow before a new line starts. The result is at least 1 even
// in a tiny window, since callers divide by it. In horizontal flow a client height of 200, a
// reserve of 19 and buttons 24 high give 181 / 24 = 7 rows in each column.
int TRosterBar::ColumnsPerGroup() {
  if (FButtonFlow == cbfHorizontal)
    return std::max(1, (ClientHeight() - FHeaderReserve) / FButtonHeight);  // rows per column
  if (HasOption(boFullSize)) return 1;
  return std::max(1, (ClientWidth() - FHeaderReserve) / FButtonWidth);
}

// Stacks the groups along the flow and then fits the scroll bar to the total. Each group's Top and
// Bottom are in unscrolled pixels, and one group's Bottom is the next one's Top. GroupAt and Paint
// stop early on the strength of that ascending order.
void TRosterBar::Resize() {
  TCustomControl::Resize();
  if (!FHandle || FLineSize <= 0 || !FGroups) return;
  const bool vertical = FButtonFlow == cbfVertical, beside = HasOption(boVerticalCategoryCaptions);
  const int per = ColumnsPerGroup();
  int total = 0;
  for (int g = 0; g < FGroups->Count(); ++g) {
    TRosterGroup* group = FGroups->GetItem(g);
    const int n = group->Items()->Count();
    // The extent of a collapsed or empty group: its header and 5 pixels of margin.
    int h = FHeaderHeight + 5;
    if (!group->Collapsed() && n > 0) {
      // Rounds up so that a partly filled last line gets its space: 7 items at 3 per line need (7
      // + 2) / 3 = 3 lines. In vertical flow with buttons 24 high and a header of 16 above them,
      // the group is then 3 * 24 + 5 + 16 = 93 pixels high.
      const int lines = (n + per - 1) / per;
      if (vertical) h = lines * FButtonHeight + 5 + (beside ? 0 : FHeaderHeight);
      else h = lines * FButtonWidth + 5 + (beside ? FHeaderHeight : 0);
    }
    group->Top = total;
    total += h;
    group->Bottom = total;
  }
  const int client = vertical ? ClientHeight() : ClientWidth();
  const int bar = vertical ? SB_VERT : SB_HORZ;
  if (total > client) {
    const int lines = total / FLineSize;
    FPageSize = std::min(client / FLineSize, lines);
    // Windows lets the thumb go as far as nMax - nPage + 1, and FScrollMax is the same figure, so
    // keyboard and thumb end at the same place. With a total of 500, a client size of 200 and
    // lines of 16, there are 31 lines, a page of 12 and a last position of 20.
    FScrollMax = lines - FPageSize + 1;
    // The list may have become shorter since the last layout, so an old position beyond the new
    // end is pulled back.
    FScrollPos = std::min(FScrollPos, FScrollMax);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = lines;
    si.nPage = static_cast<UINT>(FPageSize);
    si.nPos = FScrollPos;
    SetScrollInfo(FHandle, bar, &si, FALSE);
    if (!FScrollBarShown) {
      // Showing the bar changes the client area, which can lead to another resize before the call
      // returns. The flag is set first so that such a nested pass doesn't show the bar again.
      FScrollBarShown = true;
      ShowScrollBar(FHandle, bar, TRUE);
    }
  } else {
    // Everything fits, so the position goes back to zero; otherwise ViewOffset could keep groups
    // shifted with no bar to bring them back.
    FScrollPos = FScrollMax = 0;
    FPageSize = 0;
    if (FScrollBarShown) {
      FScrollBarShown = false;
      ShowScrollBar(FHandle, bar, FALSE);
    }
  }
}

// ---- geometry -------------------------------------------------------------------------------------
void TRosterBar::GetGroupRects(TRosterGroup* Group, TRect& GroupRect, TRect& RowsRect) {
  const int o = Group->Top - ViewOffset();
  const int height = Group->Bottom - Group->Top;
  const bool expanded = !Group->Collapsed() && Group->Items()->Count() > 0;
  const bool border = HasOption(boCaptionOnlyBorder), beside = HasOption(boVerticalCategoryCaptions);
  // Must round up the same way as Resize, or the rows would not match the space set aside for
  // them. In horizontal flow these lines are columns.
  const int lines = expanded ? (Group->Items()->Count() + ColumnsPerGroup() - 1) / ColumnsPerGroup() : 0;
  if (FButtonFlow == cbfVertical) {
    GroupRect = TRect(1, o + 1, ClientWidth() - 1, o + 1 + height + (expanded && border ? 3 : 0));
    RowsRect = TRect();
    if (!expanded) return;
    RowsRect.Top = o + 3;
    if (beside) {
      RowsRect.Left = FHeaderHeight + 2;
    } else {
      RowsRect.Left = 1;
      // The rows begin below the caption: with a header of 16 that is o + 3 + 3 + 16 = o + 22, and
      // boCaptionOnlyBorder moves them 3 further down, as it also extends GroupRect by 3.
      RowsRect.Top += 3 + FHeaderHeight;
    }
    if (border) RowsRect.Top += 3;
    RowsRect.Right = ClientWidth() - 2;
    RowsRect.Bottom = RowsRect.Top + lines * FButtonHeight;
  } else {
    GroupRect = TRect(o + 1, 2, o + height - 1, ClientHeight() - 3);
    RowsRect = TRect();
    if (!expanded) return;
    RowsRect.Left = o + 3;
    if (beside) {
      RowsRect.Left += FHeaderHeight;
      RowsRect.Top = 4;
    } else {
      RowsRect.Top = FHeaderHeight + 3;
    }
    RowsRect.Right = RowsRect.Left + lines * FButtonWidth;
    RowsRect.Bottom = ClientHeight() - 4;
  }
}

TRect TRosterBar::GetGroupRect(TRosterGroup* Group) {
  TRect g, r;
  GetGroupRects(Group, g, r);
  return g;
}

// Finds an item's cell from its index, in window coordinates that may lie outside the visible
// area. The result is empty for a null item, one without a group, or one whose group is collapsed.
// ItemAt does the reverse, so the two must change together.
TRect TRosterBar::GetItemRect(TBaseRosterItem* Item) {
  TRosterGroup* group = Item ? Item->GetCategory() : nullptr;
  if (!group) return TRect();
  TRect g, rows;
  GetGroupRects(group, g, rows);
  if (rows.IsEmpty()) return TRect();
  const int index = Item->Index(), per = ColumnsPerGroup();
  if (FButtonFlow == cbfHorizontal) {
    // Horizontal flow fills a column downwards before it starts the next one. With 7 per column,
    // index 9 lands in column 1, row 2.
    const int col = index / per, row = index % per;
    return Bounds(rows.Left + col * FButtonWidth, rows.Top + row * FButtonHeight, FButtonWidth, FButtonHeight);
  }
  const int row = index / per;
  const int top = rows.Top + row * FButtonHeight;
  // With boFullSize there is one item per line, and it takes the full width of the rows instead of
  // FButtonWidth.
  if (HasOption(boFullSize)) return TRect(rows.Left, top, rows.Right, top + FButtonHeight);
  return Bounds(rows.Left + (index % per) * FButtonWidth, top, FButtonWidth, FButtonHeight);
}

TRosterGroup* TRosterBar::GroupAt(int X, int Y, bool HeaderOnly) {
  if (X < 0 || Y < 0 || X >= Width() || Y >= Height()) return nullptr;
  // The mouse position is moved into the unscrolled coordinates of Top and Bottom, so the groups
  // can be compared directly.
  const int p = (FButtonFlow == cbfVertical ? Y : X) + ViewOffset();
  for (int g = 0; g < FGroups->Count(); ++g) {
    TRosterGroup* group = FGroups->GetItem(g);
    // A point exactly on a shared edge goes to the earlier group: with groups at 0 to 93 and 93 to
    // 186, position 93 belongs to the first. Once a group starts at or after the point, no later
    // one can hold it. With HeaderOnly a point among the rows also ends here, with null.
    if (group->Top >= p) break;
    const int end = HeaderOnly ? group->Top + FHeaderHeight : group->Bottom;
    if (p <= end) return group;
  }
  return nullptr;
}

TBaseRosterItem* TRosterBar::ItemAt(int X, int Y, TRosterGroup* Group) {
  // Without a group the one under the point is looked up; a caller that already knows it can pass
  // it and save the search.
  if (!Group) Group = GroupAt(X, Y, false);
  if (!Group) return nullptr;
  TRect g, rows;
  GetGroupRects(Group, g, rows);
  if (!rows.Contains(Point(X, Y))) return nullptr;
  const int per = ColumnsPerGroup();
  int index;
  if (FButtonFlow == cbfHorizontal) {
    const int col = (X - rows.Left) / FButtonWidth, row = (Y - rows.Top) / FButtonHeight;
    // The strip left below the last full row is not part of a cell. Without this test the index
    // would run on into the next column.
    if (row >= per) return nullptr;
    index = row + col * per;
  } else {
    const int row = (Y - rows.Top) / FButtonHeight;
    int col = 0;
    if (!HasOption(boFullSize)) {
      col = (X - rows.Left) / FButtonWidth;
      // Likewise for a column that doesn't fit whole. With rows from 1 to 198 and buttons 60 wide,
      // x = 185 gives column 3, whose right edge would be 241, so nothing is hit.
      if (rows.Left + (col + 1) * FButtonWidth > rows.Right) return nullptr;
    }
    index = col + row * per;
  }
  // The last line can have free cells, so a valid cell may still have an index past the end of the
  // group.
  return index < Group->Items()->Count() ? Group->Items()->GetItem(index) : nullptr;
}

// Works out where each part of a row lies, for DrawItem and for ItemPartAt alike. Parts that
// aren't shown keep an empty rectangle. For drawing, the row shrinks by a pixel on each side; for
// hit testing, its right edge moves in by FHeaderReserve, as it does in ItemPartAt.
TRosterItemLayout TRosterBar::CalcItemLayout(TBaseRosterItem* Item, const TRect& Row, bool ForDrawing, bool Pressed) {
  TRosterItemLayout L;
  TRect c = Row;
  if (ForDrawing) c = TRect(Row.Left + 1, Row.Top + 1, Row.Right - 1, Row.Bottom - 1);
  else c.Right -= FHeaderReserve;
  c.Left += FIndent;
  if (HasOption(boShowLevelIcon)) {
    L.Level = TRect(c.Left, c.Top, c.Left + 18, c.Bottom);
    c.Left += 18;
  }
  int textRight = c.Right;
  if (HasOption(boShowActionIcon) && (Item->Online || !HasOption(boActionOnlyAvailable))) {
    // The icon is 16 pixels square and centred in height: in a content height of 22 it starts 3
    // pixels down. The text gives up 19 pixels for it, which leaves a gap of 3.
    const int top = c.Top + (c.Height() - 16) / 2;
    L.Action = TRect(c.Right - 16, top, c.Right, top + 16);
    textRight -= 19;
  }
  L.Content = TRect(c.Left, c.Top, textRight, c.Bottom);
  // Face size.
  int fw = 0, fh = 0;
  // DrawItem makes the same choice between the two image lists. If the tests differed, the face
  // would be drawn from one list in a space measured for the other.
  const bool onlineFace = Item->Online || !FStateImages || Item->StateIndex() < 0;
  if (TCustomImageList* faces = onlineFace ? FImages : FStateImages) {
    fw = faces->Width();
    fh = faces->Height();
  }
  // Text size on one line.
  int tw = 0, th = 0;
  int split = 0;
  const WideString caption = Item->GetCaption(split);
  TBitmap probe(1, 1);
  TCanvas* pc = probe.Canvas();
  pc->Font()->Assign(RowFont(Item));
  if (!caption.empty()) {
    const SIZE s = pc->TextExtent(caption);
    tw = s.cx;
    th = s.cy;
  }
  L.TextHeight = th ? th : pc->TextHeight(u"Wg");
  const bool horizontal = FButtonGlyphLayout == bglGlyphLeft || FButtonGlyphLayout == bglGlyphRight;
  // More than one line of text is possible just when the face is at the side. Each line takes the
  // text height and 2 pixels, so a height of 46 with text of 13 holds 46 / 15 = 3 lines.
  L.Lines = horizontal ? std::max(1, c.Height() / (L.TextHeight + 2)) : 1;
  if (L.Lines > 1) {
    // With several lines the widest one sets the text width, so the highlight and the hit area
    // span them all. th keeps the height of a single line; DrawRowText centres the whole block on
    // it.
    tw = 0;
    for (int i = 0; i < L.Lines; ++i) {
      int sp = 0;
      const WideString line = Item->GetLine(i, sp, 0);
      if (!line.empty()) tw = std::max(tw, static_cast<int>(pc->TextExtent(line).cx));
    }
  }
  // The gap separates face and text, so it is dropped when either of them is absent.
  const int spacing = caption.empty() || fw == 0 ? 0 : 4;
  const int W = L.Content.Width(), H = L.Content.Height();
  TPoint face, text;
  switch (FButtonGlyphLayout) {
    case bglGlyphLeft:
      face = Point(0, (H - fh + 1) / 2);
      text = Point(fw + spacing, (H - th + 1) / 2);
      break;
    case bglGlyphRight:
      face = Point(W - fw, (H - fh + 1) / 2);
      text = Point(W - fw - spacing - tw, (H - th + 1) / 2);
      break;
    case bglGlyphTop:
      face = Point((W - fw + 1) / 2, 0);
      text = Point((W - tw + 1) / 2, fh + spacing);
      break;
    case bglGlyphBottom:
      face = Point((W - fw + 1) / 2, H - fh);
      text = Point((W - tw + 1) / 2, H - fh - spacing - th);
      break;
  }
  int dx = L.Content.Left, dy = L.Content.Top;
  int tdx = dx, tdy = dy;
  if (Pressed) {
    dx += FButtonDownOffset;
    dy += FButtonDownOffset;
    tdx += FButtonDownOffset;
    tdy += FButtonDownOffset;
    // Without themes the text moves twice as far as the face when pressed: an offset of 1 shifts
    // the face by 1 pixel and the text by 2.
    if (!ThemeServices().ThemesEnabled()) {
      tdx += FButtonDownOffset;
      tdy += FButtonDownOffset;
    }
  }
  L.Face = Bounds(face.X + dx, face.Y + dy, fw, fh);
  L.Text = Bounds(text.X + tdx, text.Y + tdy, tw, th);
  L.Text.Right = std::min(L.Text.Right, L.Content.Right - 1);
  // Text hugs the words and serves for the highlight and hit testing. TextArea runs on to the end
  // of the content, so that drawing can use all the room before it has to shorten a line.
  L.TextArea = TRect(L.Text.Left, L.Text.Top, L.Content.Right, L.Text.Bottom);
  return L;
}

// The face is tested first, then the text, the action icon and the level icon, so the earlier one
// wins where they overlap. The empty space after a short name counts as rpNone, because Text is no
// wider than the words.
uint8_t TRosterBar::ItemPartAt(TBaseRosterItem* Item, int X, int Y) {
  if (!Item) return rpNone;
  const TRect row = GetItemRect(Item);
  TRect inner = row;
  inner.Right -= FHeaderReserve;
  inner.Left += FIndent;
  const TPoint p(X, Y);
  if (!inner.Contains(p)) return rpNone;
  const TRosterItemLayout L = CalcItemLayout(Item, row, false, false);
  if (L.Face.Contains(p)) return rpFace;
  if (L.Text.Contains(p)) return rpText;
  if (L.Action.Contains(p)) return rpAction;
  if (L.Level.Contains(p)) return rpLevel;
  return rpNone;
}

// ---- scrolling ----------------------------------------------------------------------------------
void TRosterBar::Scroll(int Code, int Pos) {
  int p = FScrollPos;
  switch (Code) {
    case SB_LINEUP:
      if (p > 0) --p;
      break;
    case SB_LINEDOWN:
      if (p < FScrollMax) ++p;
      break;
    case SB_PAGEUP: p = std::max(0, p - FPageSize); break;
    case SB_PAGEDOWN: p = std::min(FScrollMax, p + FPageSize); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: p = std::clamp(Pos, 0, FScrollMax); break;
    case SB_TOP: p = 0; break;
    case SB_BOTTOM: p = FScrollMax; break;
    default: return;
  }
  // At either end of the list a further step leaves the position as it was, and this spares the
  // repaint.
  if (p == FScrollPos) return;
  FScrollPos = p;
  if (FHandle) SetScrollPos(FHandle, FButtonFlow == cbfVertical ? SB_VERT : SB_HORZ, p, TRUE);
  Invalidate();
}

// Scrolls by whole lines, as few as will bring R into view. R is in window coordinates, so a
// negative top means it begins before the visible part.
void TRosterBar::MakeRectVisible(const TRect& R) {
  if (FLineSize <= 0) return;
  const bool vertical = FButtonFlow == cbfVertical;
  const int top = vertical ? R.Top : R.Left, bottom = vertical ? R.Bottom : R.Right;
  const int client = vertical ? ClientHeight() : ClientWidth();
  int p = FScrollPos;
  if (top < 0) {
    // Rounds up so that the edge comes fully into view: 20 pixels hidden with lines of 16 need (20
    // + 15) / 16 = 2 steps.
    p -= (-top + FLineSize - 1) / FLineSize;
    p = std::max(p, 0);
  } else if (bottom > client) {
    // Something larger than the window can't be shown whole, so its start is brought to the edge
    // instead of its end.
    const int over = bottom - top > client ? top : bottom - client;
    p += (over + FLineSize - 1) / FLineSize;
    p = std::min(p, FScrollMax);
  }
  // Going through Scroll moves the thumb and repaints as well as changing the position.
  if (p != FScrollPos) Scroll(SB_THUMBPOSITION, p);
}

void TRosterBar::MakeContactVisible(TBaseRosterItem* Item) {
  TRosterGroup* g = Item ? Item->GetCategory() : nullptr;
  if (!g) return;
  // In a collapsed group the item has an empty rectangle, so the group itself is brought into view
  // in its place.
  MakeRectVisible(g->Collapsed() ? GetGroupRect(g) : GetItemRect(Item));
}

void TRosterBar::MakeGroupVisible(TRosterGroup* Group) {
  if (Group) MakeRectVisible(GetGroupRect(Group));
}

// ---- selection --------------------------------------------------------------------------------
void TRosterBar::RepaintRow(TBaseRosterItem* Item) {
  if (!Item || !FHandle) return;
  // A contact in a collapsed group has no row of its own on screen; the header stands in for it.
  if (TRosterGroup* g = Item->GetCategory(); g && g->Collapsed()) RepaintGroupHeader(g);
  else InvalidateItem(Item);
}

void TRosterBar::RepaintGroupHeader(TRosterGroup* Group) {
  if (Group && FHandle) InvalidateRect(GetGroupRect(Group), false);
}

// Makes Item the selected and focused contact, or clears both when it is null. A contact and a
// group are not left selected together, so a selected group is dropped. The group is cleared
// directly and not through SelectGroup, which means DoSelectedGroupChanged is not called for it.
void TRosterBar::SelectContact(TBaseRosterItem* Item) {
  if (Item == FSelectedContact) return;
  TBaseRosterItem* old = FSelectedContact;
  FSelectedContact = Item;
  RepaintRow(old);
  RepaintRow(Item);
  MakeContactVisible(Item);
  FFocusContact = Item;
  if (FSelectedGroup) {
    TRosterGroup* g = FSelectedGroup;
    FSelectedGroup = nullptr;
    RepaintGroupHeader(g);
  }
  // The notification comes last, when the selection, focus and group fields already agree, so a
  // handler that reads them sees the new state. None is sent while the control is being destroyed.
  if (!Destroying()) DoSelectedItemChanged(Item);
}

void TRosterBar::SelectGroup(TRosterGroup* Group) {
  if (Group == FSelectedGroup) return;
  TRosterGroup* old = FSelectedGroup;
  FSelectedGroup = Group;
  RepaintGroupHeader(old);
  RepaintGroupHeader(Group);
  if (Group) {
    // The row has to be marked for repainting before the pointer is cleared, as it couldn't be
    // found afterwards. This happens just for a real group; SelectGroup(nullptr) leaves the
    // selected contact alone.
    RepaintRow(FSelectedContact);
    FSelectedContact = nullptr;
    FFocusContact = nullptr;
  }
  if (!Destroying()) DoSelectedGroupChanged(Group);
}

// Moves the focus frame without touching the selection, scrolling or calling a selection handler.
void TRosterBar::SetFocusContact(TBaseRosterItem* Item) {
  if (Item == FFocusContact) return;
  TBaseRosterItem* old = FFocusContact;
  FFocusContact = Item;
  RepaintRow(old);
  RepaintRow(Item);
}

TBaseRosterItem* TRosterBar::InsertMark(TButtonDrawStateFlag Which) const {
  switch (Which) {
    case bdsInsertLeft: return FInsertLeft;
    case bdsInsertTop: return FInsertTop;
    case bdsInsertRight: return FInsertRight;
    case bdsInsertBottom: return FInsertBottom;
    default: return nullptr;
  }
}

// ---- drawing --------------------------------------------------------------------------------
TFont* TRosterBar::RowFont(TBaseRosterItem* Item) {
  // The bar's font; a Newer contact may be bold.
  FRowFont.Assign(Font());
  if (Item && Item->Newer && HasOption(boNewerFontBold)) FRowFont.SetStyle(FRowFont.Style() | fsBold);
  // The result is one shared font that the next call overwrites. Callers copy it with Assign at
  // once and must not hold on to the pointer.
  return &FRowFont;
}

TButtonDrawState TRosterBar::ItemState(TBaseRosterItem* Item) {
  TButtonDrawState s = 0;
  if (Item == FHotContact) {
    s |= bdsHot;
    // An item looks pressed just while it is also the hot one, so it springs back when the hot
    // item changes even though FDownItem stays set.
    if (Item == FDownItem) s |= bdsDown;
  }
  // Selection hides the focus state: the focus frame appears on an unselected item, while the
  // control has the focus and no item is held down. The insert marks below are independent and can
  // combine with either.
  if (Item == FSelectedContact) s |= bdsSelected;
  else if (Item == FFocusContact && Focused() && !FDownItem) s |= bdsFocused;
  if (Item == FInsertTop) s |= bdsInsertTop;
  if (Item == FInsertBottom) s |= bdsInsertBottom;
  if (Item == FInsertRight) s |= bdsInsertRight;
  if (Item == FInsertLeft) s |= bdsInsertLeft;
  return s;
}

void TRosterBar::Paint() {
  TCanvas* c = Canvas();
  const TRect client = ClientRect();
  if (FBackgroundGradientColor == clNone) FillIn(c, client, EffectiveColor());
  const int offset = ViewOffset();
  const bool vertical = FButtonFlow == cbfVertical;
  const int extent = vertical ? client.Height() : client.Width();
  for (int g = 0; g < FGroups->Count(); ++g) {
    TRosterGroup* group = FGroups->GetItem(g);
    // Groups before the visible part are skipped, and the first one beyond it ends the loop, which
    // works because Resize lays them out in ascending order.
    if (group->Bottom < offset) continue;
    if (group->Top - offset > extent) break;
    DrawGroup(group, c);
  }
}

void TRosterBar::DrawGroup(TRosterGroup* Group, TCanvas* Canvas) {
  TRect g, rows;
  GetGroupRects(Group, g, rows);
  // The header has to come first: its background can cover the whole group, and the rows are
  // painted over it.
  DrawGroupHeader(Group, Canvas, g);
  if (rows.IsEmpty()) return;
  const TRect client = ClientRect();
  for (int i = 0; i < Group->Items()->Count(); ++i) {
    TBaseRosterItem* item = Group->Items()->GetItem(i);
    const TRect r = GetItemRect(item);
    // Items follow one another along the flow, so once one starts past the window the rest do too.
    // Items before the window are passed over, since later ones may still be visible.
    if (r.Top > client.Bottom || r.Left > client.Right) break;
    if (r.Bottom < client.Top || r.Right < client.Left) continue;
    DrawItem(item, Canvas, ItemState(item), r);
  }
}

void TRosterBar::DrawExpandGlyph(TRosterGroup* Group, TCanvas* Canvas, const TRect& R) {
  const bool expanded = !Group->Collapsed();
  if (HasOption(boUseGlyph)) {
    if (TSkinItemState* s = FSkinItem ? FSkinItem->GetState(1, expanded ? 1 : 0) : nullptr)
      s->DrawAt(Canvas->Handle(), R.Left, R.Top, 0, nullptr);
    // When a skin glyph is asked for but there is no such state, nothing is drawn; the other
    // styles are not used as a substitute.
    return;
  }
  HDC dc = Canvas->Handle();
  if (HasOption(boUsePlusMinus)) {
    const TRect box = Bounds(R.Left + 2, R.Top + 2, 9, 9);
    if (ThemeServices().ThemesEnabled()) {
      ThemeServices().DrawElement(dc, ThemeServices().GetElementDetails(expanded ? ttGlyphOpened : ttGlyphClosed), box);
      return;
    }
    FillIn(Canvas, box, clWindow);
    FrameIn(Canvas, box, clBtnShadow);
    Canvas->Pen()->SetColor(clWindowText);
    // LineTo leaves out its end point, so in the box of 9 this covers pixels 2 to 6 and is centred
    // on 4. The upright stroke is added for a collapsed group and turns the minus into a plus.
    Canvas->MoveTo(box.Left + 2, box.Top + 4);
    Canvas->LineTo(box.Right - 2, box.Top + 4);
    if (!expanded) {
      Canvas->MoveTo(box.Left + 4, box.Top + 2);
      Canvas->LineTo(box.Left + 4, box.Bottom - 2);
    }
    return;
  }
  // Two chevrons: down while collapsed, up while expanded.
  Canvas->Pen()->SetColor(clBtnShadow);
  for (int k : {3, 8}) {
    const int x = R.Left + 5, y = R.Top + k;
    for (int i = 0; i < 3; ++i) {
      // The three strokes are 6, 4 and 2 pixels long. Taken downwards they narrow to a point at
      // the bottom; with 3 - i they run upwards at 3, 2 and 1, and the point is at the top.
      const int dy = expanded ? 3 - i : i;
      Canvas->MoveTo(x + i, y + dy);
      Canvas->LineTo(x + 6 - i, y + dy);
    }
  }
}

void TRosterBar::DrawGroupHeader(TRosterGroup* Group, TCanvas* Canvas, const TRect& R) {
  // A handler replaces the whole header, including glyph and text. In the designer the built-in
  // drawing is used even if one is assigned.
  if (OnDrawCaption && !HasState(csDesigning)) {
    OnDrawCaption(this, Group, Canvas, R);
    return;
  }
  const bool vertical = FButtonFlow == cbfVertical;
  const bool expanded = !Group->Collapsed() && Group->Items()->Count() > 0;
  TRect strip = R;
  // R spans the whole group, so with this option the background and outline are cut down to the
  // caption.
  if (HasOption(boCaptionOnlyBorder) && vertical && expanded) strip.Bottom = strip.Top + FHeaderHeight + 5;
  const TColor barColor = EffectiveColor();
  if (HasOption(boCaptionAsButton)) {
    if (Group == FSelectedGroup) {
      FillIn(Canvas, strip, FSelectedButtonColor);
      FrameIn(Canvas, strip, RosterShade(FSelectedButtonColor, -50));
    }
  } else {
    if (!HasOption(boGradientFill)) FillIn(Canvas, strip, Group->Color());
    // The corner cuts imitate what lies behind the strip. With a background gradient the
    // right-hand corners take its second colour and the left-hand ones keep the bar's colour.
    const TColor right = FBackgroundGradientColor != clNone ? FBackgroundGradientColor : barColor;
    for (int i = 0; i < 3; ++i) {
      // Three pixels at each corner: a small cut.
      Canvas->SetPixels(strip.Left + i, strip.Top, barColor);
      Canvas->SetPixels(strip.Left, strip.Top + i, barColor);
      Canvas->SetPixels(strip.Left + i, strip.Bottom - 1, barColor);
      Canvas->SetPixels(strip.Left, strip.Bottom - 1 - i, barColor);
      Canvas->SetPixels(strip.Right - 1 - i, strip.Top, right);
      Canvas->SetPixels(strip.Right - 1, strip.Top + i, right);
      Canvas->SetPixels(strip.Right - 1 - i, strip.Bottom - 1, right);
      Canvas->SetPixels(strip.Right - 1, strip.Bottom - 1 - i, right);
    }
    const TColor base = Group->Color() != clNone ? Group->Color() : barColor;
    Canvas->Pen()->SetColor(RosterShade(base, -10));
    Canvas->Polyline({Point(strip.Left + 2, strip.Top), Point(strip.Right - 3, strip.Top),
                      Point(strip.Right - 1, strip.Top + 2), Point(strip.Right - 1, strip.Bottom - 3),
                      Point(strip.Right - 3, strip.Bottom - 1), Point(strip.Left + 2, strip.Bottom - 1),
                      Point(strip.Left, strip.Bottom - 3), Point(strip.Left, strip.Top + 2),
                      Point(strip.Left + 2, strip.Top)});
    if (Group == FSelectedGroup)
      FrameIn(Canvas, TRect(strip.Left + 1, strip.Top + 1, strip.Right - 1, strip.Bottom - 1), RosterShade(base, -75));
  }
  // The expand glyph.
  int gw = 14, gh = 14;
  if (HasOption(boUseGlyph)) {
    TSkinItemState* s = FSkinItem ? FSkinItem->GetState(1, 0) : nullptr;
    // The size comes from the collapsed image for both states, so the glyph's box doesn't move
    // when the group opens.
    gw = s ? s->GetWidth() : 16;
    gh = s ? s->GetHeight() : 16;
  }
  const TRect glyph = Bounds(strip.Left + 2, strip.Top + (FHeaderHeight - gh + 5) / 2, gw, gh);
  DrawExpandGlyph(Group, Canvas, glyph);
  // The text.
  TFont* f = Canvas->Font();
  f->Assign(Font());
  if (HasOption(boBoldCaptions)) f->SetStyle(f->Style() | fsBold);
  // A group with alerts takes the newer colour, if one is set, so that it is noticeable even while
  // collapsed.
  f->SetColor(FNewerButtonColor != clNone && Group->AlertCount() > 0 ? FNewerButtonColor : Group->TextColor());
  Canvas->Brush()->SetStyle(bsClear);
  const bool beside = HasOption(boVerticalCategoryCaptions);
  // In vertical flow a caption is turned when it stands beside open rows. In horizontal flow it is
  // turned unless it lies above open rows, because a collapsed group is then just a narrow upright
  // strip.
  const bool rotated = vertical ? beside && expanded : !(expanded && !beside);
  const WideString text = Group->HeaderText();
  if (!rotated) {
    TRect t(strip.Left + 20, strip.Top + 1, strip.Left + 20 + std::max(0, strip.Width() - 20),
            strip.Top + 1 + FHeaderHeight + 5);
    Canvas->DrawText(t, text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  } else {
    // Upwards from the bottom, centred along the strip.
    f->SetOrientation(900);
    const SIZE s = Canvas->TextExtent(text);
    const int room = std::max(0, strip.Height() - 17);
    // With 100 pixels of room and a text 60 long, it begins 20 above the bottom. A text of 140
    // would give -20, so it starts at the minimum of 2 and is clipped before it reaches the glyph.
    const int along = std::max(2, (room - static_cast<int>(s.cx)) / 2);
    Canvas->TextRect(TRect(strip.Left, strip.Top + 17, strip.Left + FHeaderHeight + 5, strip.Bottom), strip.Left + 2,
                     strip.Bottom - along, text);
    f->SetOrientation(0);
  }
  // The canvas font is shared by everything painted later, so bold and colour are undone here.
  f->Assign(Font());
}

void TRosterBar::DrawItem(TBaseRosterItem* Item, TCanvas* Canvas, TButtonDrawState State, const TRect& R) {
  if (OnDrawButton && !HasState(csDesigning)) {
    OnDrawButton(this, Item, Canvas, R, State);
    return;
  }
  if (OnBeforeDrawButton) OnBeforeDrawButton(this, Item, Canvas, R, State);
  TColor fill, frame;
  // The hot colour goes before the selection colour, with its own shade when the item is both. If
  // no hot colour is set, a hot item falls through and is coloured as if the mouse were elsewhere.
  if ((State & bdsHot) && FHotButtonColor != clNone) {
    fill = (State & bdsSelected) ? RosterShade(FHotButtonColor, -10) : FHotButtonColor;
    frame = RosterShade(fill, -50);
  } else if (State & bdsSelected) {
    // A selected row can have another colour while the control is without focus; if none is set,
    // it keeps the normal one.
    if (Focused() || FLostFocusSelButtonColor == clNone) {
      fill = FSelectedButtonColor;
      frame = RosterShade(fill, -50);
    } else {
      fill = frame = FLostFocusSelButtonColor;
    }
  } else {
    fill = FRegularButtonColor;
    frame = (State & bdsFocused) ? RosterShade(FSelectedButtonColor, -50) : RosterShade(FRegularButtonColor, -50);
  }
  const bool pressed = (State & bdsDown) != 0;
  const TRosterItemLayout L = CalcItemLayout(Item, R, true, pressed);
  // The highlight round the text.
  TRect h = L.Text;
  h.Right = std::min(h.Right, R.Right - 1);
  h.Bottom = std::min(h.Bottom, R.Bottom);
  if (L.Lines > 1) {
    // The text rectangle is one line high, so it grows by the other lines in both directions: 3
    // lines of 13 add 26 above and 26 below. That is more than needed, and the later clamp to R
    // trims it to the row.
    h.Top -= (L.Lines - 1) * L.TextHeight;
    h.Bottom += (L.Lines - 1) * L.TextHeight;
  }
  h = TRect(h.Left - 1, h.Top - 3, std::min(h.Right + 1 + 2, L.TextArea.Right), h.Bottom + 3);
  h = TRect(std::max(h.Left, R.Left), std::max(h.Top, R.Top), std::min(h.Right, R.Right), std::min(h.Bottom, R.Bottom));
  // With a fill of clNone there is no highlight at all, and the focus frame goes with it.
  if (fill != clNone) {
    FillIn(Canvas, h, fill);
    FrameIn(Canvas, h, frame);
    if (State & bdsFocused) FrameIn(Canvas, TRect(h.Left + 1, h.Top + 1, h.Right - 1, h.Bottom - 1), frame);
  }
  // The face, swinging while the contact flashes.
  TRect face = L.Face;
  if (auto* ri = dynamic_cast<TRosterItem*>(Item); ri && ri->Flashing()) {
    const int step = ri->FlashStep();
    // The face moves along a small arc: step 1 gives (-2, 0), step 3 gives (0, -2) and step 5
    // gives (2, 0), so it is highest in the middle. The layout is left as it is, so the text stays
    // still.
    const int dx = step - 3, dy = std::abs(step - 3) - 2;
    face = TRect(face.Left + dx, face.Top + dy, face.Right + dx, face.Bottom + dy);
  }
  if (OnDrawIcon) {
    int offset = 0;
    OnDrawIcon(this, Item, Canvas, face, State, offset);
  } else {
    const bool hotOrDown = (State & (bdsHot | bdsDown)) != 0;
    auto* ri = dynamic_cast<TRosterItem*>(Item);
    // The edge shows that the face itself can be clicked: raised under the mouse, sunken when
    // pressed. HoverPart keeps it off the face when the mouse is on another part of the row.
    if (hotOrDown && ri && ri->HoverPart == rpFace) {
      RECT e = TRect(face.Left - 1, face.Top - 1, face.Right + 1, face.Bottom + 1);
      DrawEdge(Canvas->Handle(), &e, pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    }
    const bool onlineFace = Item->Online || !FStateImages || Item->StateIndex() < 0;
    if (onlineFace) {
      if (FImages && Item->ImageIndex() >= 0 && Item->ImageIndex() < FImages->Count()) {
        FImages->Draw(Canvas, face.Left, face.Top, Item->ImageIndex());
        if (FStatusImages && FStatusImages->Count() > 0) {
          // Show values 0 and 1 both give image 0, 2 gives image 1 and so on, and values past the
          // end use the last image.
          const int status = std::min(Item->Show == 0 ? 0 : Item->Show - 1, FStatusImages->Count() - 1);
          if (status >= 0) FStatusImages->Draw(Canvas, face.Left, face.Top, status);
        }
      }
    } else if (Item->StateIndex() < FStateImages->Count()) {
      FStateImages->Draw(Canvas, face.Left, face.Top, Item->StateIndex());
    }
  }
  if (HasOption(boShowLevelIcon) && FSkinItem)
    if (TSkinItemState* s = FSkinItem->GetState(2, Item->Level()))
      s->DrawToDC(Canvas->Handle(), L.Level, 0, nullptr, true, false);
  // The layout leaves L.Action empty when the icon is limited to online contacts and this one is
  // offline. A blocked contact keeps the space for the icon but gets no picture.
  if (HasOption(boShowActionIcon) && !L.Action.IsEmpty() && !Item->Blocked) {
    auto* ri = dynamic_cast<TRosterItem*>(Item);
    if ((State & (bdsHot | bdsDown)) && ri && ri->HoverPart == rpAction) {
      RECT e = TRect(L.Action.Left - 1, L.Action.Top - 1, L.Action.Right + 1, L.Action.Bottom + 1);
      DrawEdge(Canvas->Handle(), &e, pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    }
    if (TSkinItemState* s = FSkinItem ? FSkinItem->GetState(0, Item->Online ? 1 : 0) : nullptr)
      s->DrawToDC(Canvas->Handle(), L.Action, 0, nullptr, true, false);
  }
  // Insert marks.
  const TColor mark = RosterShade(frame == clNone ? clBtnShadow : frame, -50);
  if (State & bdsInsertLeft) FillIn(Canvas, TRect(R.Left, R.Top, R.Left + 2, R.Bottom), mark);
  // This mark straddles the edge by a pixel on each side. The bottom mark of the row above covers
  // the same two pixels, so an insertion point looks alike from either row.
  if (State & bdsInsertTop) FillIn(Canvas, TRect(R.Left, R.Top - 1, R.Right, R.Top + 1), mark);
  if (State & bdsInsertRight) FillIn(Canvas, TRect(R.Right - 2, R.Top, R.Right, R.Bottom), mark);
  if (State & bdsInsertBottom) FillIn(Canvas, TRect(R.Left, R.Bottom - 1, R.Right, R.Bottom + 1), mark);
  if (HasOption(boShowCaptions)) DrawRowText(Item, Canvas, L, State);
  if (OnAfterDrawButton) OnAfterDrawButton(this, Item, Canvas, R, State);
  // FillIn has changed the brush colour along the way; later drawing on this canvas finds the
  // bar's own colour again.
  Canvas->Brush()->SetColor(EffectiveColor());
}

void TRosterBar::DrawRowText(TBaseRosterItem* Item, TCanvas* Canvas, const TRosterItemLayout& L,
                             TButtonDrawState State) {
  if (OnDrawText) {
    OnDrawText(this, Item, Canvas, L.Text, State);
    return;
  }
  Canvas->Brush()->SetStyle(bsClear);
  TFont* f = Canvas->Font();
  const auto styled = [&] {
    // Reloads font and colour for each line, since the line before may have left a changed colour
    // in the canvas font.
    f->Assign(RowFont(Item));
    if (Item->Newer && FNewerButtonColor != clNone) f->SetColor(FNewerButtonColor);
  };
  // One line: the caption; with more, the lines up to the last with text.
  int used = 1;
  if (L.Lines > 1)
    for (int i = 0; i < L.Lines; ++i) {
      int sp = 0;
      if (!Item->GetLine(i, sp, L.Lines).empty()) used = i + 1;
    }
  // The same spacing as in CalcItemLayout, where it decides how many lines fit.
  const int lineH = L.TextHeight + 2;
  // The block of lines centred on the one-line text.
  const int blockTop = L.Text.Top + (L.Text.Height() - used * lineH) / 2;
  for (int i = 0; i < used; ++i) {
    int split = 0;
    const WideString text = used == 1 ? Item->GetCaption(split) : Item->GetLine(i, split, L.Lines);
    styled();
    const TColor base = f->Color();
    // Lines below the first get a different shade, except on a selected row, where they keep the
    // base colour.
    if (i > 0 && !(State & bdsSelected)) f->SetColor(RosterShade(base, 150));
    TRect r(L.Text.Left, used == 1 ? L.Text.Top : blockTop + i * lineH, L.TextArea.Right,
            (used == 1 ? L.Text.Top : blockTop + i * lineH) + L.TextHeight);
    // split counts from 1, and 0 means there is no second part: a split of 6 puts the first 5
    // characters in the head. A split beyond the end is drawn as one piece.
    const size_t cut = split > 0 ? static_cast<size_t>(split - 1) : 0;
    if (split > 0 && cut < text.size()) {
      // The name, then the rest lighter, as far as there is room.
      const WideString head = text.substr(0, cut), rest = text.substr(cut);
      Canvas->DrawText(r, head, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
      const int w = Canvas->TextWidth(head);
      // A long head has already been shortened to fit and may measure wider than the space, in
      // which case the rest is left out.
      if (r.Left + w < r.Right) {
        TRect r2(r.Left + w, r.Top, r.Right, r.Bottom);
        // The shade is taken from base and not from the current colour, which on later lines may
        // have been shaded already.
        f->SetColor(RosterShade(base, 150));
        Canvas->DrawText(r2, rest, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
      }
    } else {
      Canvas->DrawText(r, text, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
  }
  f->Assign(Font());
}
