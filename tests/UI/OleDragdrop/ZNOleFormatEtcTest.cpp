// Format lists and matching, the enumerators, the list view's data object,
// the clipboard as a data object, and the drop source's drags.
#include <gtest/gtest.h>

#include <thread>

#include "UI/OleDragdrop/ZNOleConsts.h"
#include "UI/OleDragdrop/ZNOleFormatEtc.h"
#include "UI/OleDragdrop/ZNOleUtils.h"
#include "platform/rtl/StrUtils.h"
#include "tests/platform/com/OleTransfer.h"

using namespace fotwin;

namespace {

// One item is driven through all its states, so the order of the steps matters: a starts as plain
// text, passes through several names and numbers, and ends the naming part as CF_HTML, which is
// the format b is later expected to receive from Assign.
TEST(FormatEtcItem, DefaultsNamesNumbersAndTheRecord) {
  TFormatEtcList list(nullptr);
  TFormatEtcItem* a = list.Add();
  EXPECT_EQ(a->Name(), u"Text");
  EXPECT_EQ(a->Format(), 1u);
  EXPECT_EQ(a->Aspect(), caContent);
  EXPECT_EQ(a->Mediums(), MediumBit(cmGlobal));
  EXPECT_EQ(a->PageIndex(), -1);
  FORMATETC fe = a->FormatEtc();
  EXPECT_EQ(fe.cfFormat, CF_TEXT);
  EXPECT_EQ(fe.ptd, nullptr);
  EXPECT_EQ(fe.dwAspect, DVASPECT_CONTENT);
  EXPECT_EQ(fe.lindex, -1);
  EXPECT_EQ(fe.tymed, TYMED_HGLOBAL);

  // Setting either the name or the number updates the other. A standard name gives its fixed
  // number, while a name outside that table gets the number its registration returns, the same one
  // a direct registration of the name yields.
  a->SetName(u"unicodetext");
  EXPECT_EQ(a->Format(), CF_UNICODETEXT) << "a standard name in any case";
  a->SetName(u"FTLDragDropPixs");
  EXPECT_EQ(a->Format(), RegisterClipboardFormatName(u"FTLDragDropPixs"));
  a->SetFormat(CF_HDROP);
  EXPECT_EQ(a->Name(), u"HDrop");
  a->SetFormat(CF_HTML);
  EXPECT_EQ(a->Name(), u"HTML Format");
  EXPECT_EQ(a->DisplayName(), u"HTML Format");

  // Aspects are single enum values that become DVASPECT bits, with caNull giving no bit at all.
  const std::pair<TClipAspect, DWORD> aspects[] = {
      {caNull, 0}, {caContent, 1}, {caThumbnail, 2}, {caIcon, 4}, {caDocPrint, 8}};
  for (auto [aspect, value] : aspects) EXPECT_EQ(AspectValue(aspect), value);
  // Mediums are a set, and the value is the OR of their TYMED bits. cmNull adds nothing, so null,
  // stream, enhanced metafile and GDI give 4 + 64 + 16 = 84.
  EXPECT_EQ(MediumsValue(MediumBit(cmNull) | MediumBit(cmStream) | MediumBit(cmEnhMF) | MediumBit(cmGDI)),
            TYMED_ISTREAM | TYMED_ENHMF | TYMED_GDI);
  EXPECT_EQ(MediumsValue(MediumBit(cmFile) | MediumBit(cmStorage) | MediumBit(cmMFPict)),
            TYMED_FILE | TYMED_ISTORAGE | TYMED_MFPICT);

  TFormatEtcItem* b = list.Add();
  // Each property is moved off its default before Assign, so a property that Assign failed to copy
  // would still show the default in b.
  a->SetAspect(caIcon);
  a->SetMediums(MediumBit(cmStream));
  a->SetPageIndex(3);
  b->Assign(a);
  EXPECT_EQ(b->Format(), CF_HTML);
  EXPECT_EQ(b->Aspect(), caIcon);
  EXPECT_EQ(b->Mediums(), MediumBit(cmStream));
  EXPECT_EQ(b->PageIndex(), 3);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(1), b);
}

TEST(FormatEtcItem, MatchingAskedAgainstOffered) {
  // d1 and d2 hold the same bytes at different addresses and d3 differs in one data byte, so the
  // cases below can tell a comparison of contents from a comparison of pointers.
  DVTARGETDEVICE d1{sizeof(DVTARGETDEVICE), 0, 0, 0, 0, {1}}, d2 = d1, d3 = d1;
  d3.tdData[0] = 2;
  auto fe = [](UINT F, DWORD Aspect, LONG Index, DWORD Tymed, DVTARGETDEVICE* Td = nullptr) {
    return FORMATETC{static_cast<CLIPFORMAT>(F), Td, Aspect, Index, Tymed};
  };
  struct TCase {
    const char* Name;
    FORMATETC Asked, Offered;
    TFormatEtcMatch Want;
  };
  // Format, index and target device must be equal, while aspects and mediums are bit sets in which
  // everything offered must also be asked. Asked 1 | 4 against offered 1 is fmMatch, since the
  // offer lies inside the request; asked 1 against offered 1 | 4 is fmNone. Equal sets give
  // fmExact.
  const TCase cases[] = {
      {"equal", fe(1, 1, -1, 1), fe(1, 1, -1, 1), fmExact},
      {"the asker takes more mediums", fe(1, 1, -1, 1 | 4), fe(1, 1, -1, 1), fmMatch},
      {"the offer has a medium not asked", fe(1, 1, -1, 1), fe(1, 1, -1, 1 | 4), fmNone},
      {"the offer has an aspect not asked", fe(1, 1, -1, 1), fe(1, 1 | 4, -1, 1), fmNone},
      {"the asker takes more aspects", fe(1, 1 | 4, -1, 1), fe(1, 1, -1, 1), fmMatch},
      {"formats differ", fe(1, 1, -1, 1), fe(13, 1, -1, 1), fmNone},
      {"indexes differ", fe(1, 1, 0, 1), fe(1, 1, -1, 1), fmNone},
      {"devices with the same bytes", fe(1, 1, -1, 1, &d1), fe(1, 1, -1, 1, &d2), fmExact},
      {"devices with other bytes", fe(1, 1, -1, 1, &d1), fe(1, 1, -1, 1, &d3), fmNone},
      {"one device, one none", fe(1, 1, -1, 1, &d1), fe(1, 1, -1, 1), fmNone},
  };
  // The argument order carries the rule: the request comes first and the offer second, and
  // swapping them would turn the wider-request cases into fmNone.
  for (auto& c : cases) EXPECT_EQ(MatchFormatEtc(c.Asked, c.Offered), c.Want) << c.Name;
}

TEST(StdEnumFormatEtc, NextSkipResetAndClone) {
  TFormatEtcList list(nullptr);
  list.Add()->SetFormat(CF_UNICODETEXT);
  list.Add()->SetFormat(CF_HDROP);
  ComPtr<IEnumFORMATETC> e(new TStdEnumFormatEtc(&list, 0));
  FORMATETC got[3];
  // A value that is no possible result here, so the checks below prove that Next writes the count
  // even when it delivers fewer entries than asked.
  ULONG n = 9;
  // S_FALSE means fewer than asked, not nothing: the two entries delivered are valid, and a caller
  // has to read n to know how many of the three slots were filled.
  EXPECT_EQ(e->Next(3, got, &n), S_FALSE);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(got[0].cfFormat, CF_UNICODETEXT);
  EXPECT_EQ(got[1].cfFormat, CF_HDROP);
  EXPECT_EQ(e->Next(1, got, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(e->Reset(), S_OK);
  // After Reset the index is 0 and Skip(1) moves it to 1, so the clone made next must begin with
  // the second entry, CF_HDROP.
  EXPECT_EQ(e->Skip(1), S_OK);
  ComPtr<IEnumFORMATETC> c;
  ASSERT_EQ(e->Clone(c.Put()), S_OK);
  // The COM contract lets the count pointer be null only when exactly one element is asked for.
  EXPECT_EQ(c->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0].cfFormat, CF_HDROP) << "the clone goes on from the same place";
  // At most one entry is left for e, so skipping five falls short and returns S_FALSE. The index
  // must stop at the end of the list, or the next call would read past it.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(1, got, &n), S_FALSE) << "the index stayed at the end";
  EXPECT_EQ(n, 0u);
}

std::string Wide(std::u16string_view W) {
  // Gives the text's raw UTF-16 bytes plus a two-byte zero, since clipboard text is read up to its
  // terminator. Three characters make 3 * 2 + 2 = 8 bytes.
  return std::string(reinterpret_cast<const char*>(W.data()), W.size() * 2) + std::string(2, '\0');
}

// Puts wide text first and HTML second, an order the enumeration test relies on. Once
// SetClipboardData succeeds the clipboard owns the block, so nothing is freed here. A failed
// ASSERT leaves only this helper, not the test that called it.
void PutTexts() {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  auto w = Wide(u"剪贴板");
  SetClipboardData(CF_UNICODETEXT, GlobalOfBytes(w.data(), w.size()));
  SetClipboardData(CF_HTML, GlobalOfBytes("<b>x</b>", 8));
  CloseClipboard();
}

// Unlike the list enumerator, this one reads the live clipboard, so its results include the
// formats the clipboard derives itself, and its clone does not take over the position.
TEST(ClipboardEnumFormatEtc, TheClipboardsFormatsFromTheStart) {
  PutTexts();
  ComPtr<IEnumFORMATETC> e(new TClipboardEnumFormatEtc(nullptr));
  FORMATETC got[8];
  ULONG n = 0;
  EXPECT_EQ(e->Next(2, got, &n), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(got[0].cfFormat, CF_UNICODETEXT);
  EXPECT_EQ(got[1].cfFormat, CF_HTML);
  EXPECT_EQ(got[1].tymed, TYMED_HGLOBAL);
  EXPECT_EQ(got[1].lindex, -1);
  // Then the formats made from the text, then the end.
  EXPECT_EQ(e->Next(8, got, &n), S_FALSE);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(got[0].cfFormat, CF_TEXT);
  ComPtr<IEnumFORMATETC> c;
  ASSERT_EQ(e->Clone(c.Put()), S_OK);
  // Four formats are present, two put and two derived. e is already at its end, yet the clone can
  // skip three, which leaves one and makes the following Skip(2) return S_FALSE.
  EXPECT_EQ(c->Skip(3), S_OK) << "a clone starts at the start";
  EXPECT_EQ(c->Skip(2), S_FALSE);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0].cfFormat, CF_UNICODETEXT);
  // Begins as S_OK so that S_FALSE has to come from the thread. e has delivered just one of its
  // four formats since Reset, so the S_FALSE comes from the clipboard being held by this thread
  // and not from the end of the list.
  HRESULT busy = S_OK;
  ASSERT_TRUE(OpenClipboard(nullptr));
  std::thread([&] { busy = e->Next(1, got, &n); }).join();
  CloseClipboard();
  EXPECT_EQ(busy, S_FALSE) << "the clipboard is open elsewhere";
}

TEST(FTDataObject, FormatsInOrderAndDataFromItsEvent) {
  TObject view;
  ComPtr<TFTDataObject> obj(new TFTDataObject(&view));
  EXPECT_EQ(obj->Source(), &view);
  obj->Formats()->Add()->SetFormat(CF_UNICODETEXT);
  obj->Formats()->Add()->SetFormat(CF_URL);
  FORMATETC text = StandardFormatEtc(CF_UNICODETEXT), url = StandardFormatEtc(CF_URL),
            drop = StandardFormatEtc(CF_HDROP);
  EXPECT_EQ(obj->QueryGetData(&text), S_OK);
  EXPECT_EQ(obj->QueryGetData(&url), S_OK);
  EXPECT_EQ(obj->QueryGetData(&drop), DV_E_FORMATETC);
  // Left uninitialised on purpose of the checks: m is passed to ReleaseStgMedium only after a
  // GetData that returned S_OK, because after any other result its fields mean nothing.
  STGMEDIUM m;
  // An offered format without data gives S_FALSE, while a format that is not in the list gives
  // DV_E_FORMATETC. The two results let a caller tell "not now" from "not ever offered".
  EXPECT_EQ(obj->GetData(&text, &m), S_FALSE) << "no handler";
  EXPECT_EQ(obj->GetData(&drop, &m), DV_E_FORMATETC);

  std::vector<std::pair<TObject*, UINT>> asked;
  // The handler gets the medium with tymed already filled in and only has to supply the handle.
  // For CF_UNICODETEXT it supplies none and still returns S_OK, which GetData must report as
  // S_FALSE.
  obj->OnGetData = [&](TObject* Sender, const FORMATETC& Fe, STGMEDIUM& Medium, TFormatEtcItem* Item) -> HRESULT {
    asked.emplace_back(Sender, Item->Format());
    EXPECT_EQ(Medium.tymed, TYMED_HGLOBAL) << "set from the entry's mediums";
    if (Fe.cfFormat == CF_URL) Medium.hGlobal = StrToHGlobal("http://x/");
    return S_OK;
  };
  ASSERT_EQ(obj->GetData(&url, &m), S_OK);
  EXPECT_EQ(GlobalBytes(m.hGlobal), (std::vector<uint8_t>{'h', 't', 't', 'p', ':', '/', '/', 'x', '/', 0}));
  ReleaseStgMedium(&m);
  EXPECT_EQ(obj->GetData(&text, &m), S_FALSE) << "the handler left no handle";
  // Sender is the view given to the constructor, not the data object, and the handler runs once
  // for each offered format asked for.
  EXPECT_EQ(asked, (std::vector<std::pair<TObject*, UINT>>{{&view, CF_URL}, {&view, CF_UNICODETEXT}}));

  ComPtr<IEnumFORMATETC> e;
  ASSERT_EQ(obj->EnumFormatEtc(DATADIR_GET, e.Put()), S_OK);
  EXPECT_EQ(obj->EnumFormatEtc(DATADIR_SET, e.Put()), E_NOTIMPL);
  // Fetched again because the refused DATADIR_SET call was given the same pointer slot.
  ASSERT_EQ(obj->EnumFormatEtc(DATADIR_GET, e.Put()), S_OK);
  obj = nullptr;  // the enumerator keeps what it lists
  FORMATETC got[2];
  ULONG n = 0;
  EXPECT_EQ(e->Next(2, got, &n), S_OK);
  EXPECT_EQ(got[1].cfFormat, CF_URL);

  ComPtr<TFTDataObject> other(new TFTDataObject(nullptr));
  FORMATETC out{};
  // A non-null value that is never dereferenced, so the null check at the end proves that
  // EnumDAdvise clears its output even when it refuses.
  IEnumSTATDATA* adv = reinterpret_cast<IEnumSTATDATA*>(1);
  EXPECT_EQ(other->GetCanonicalFormatEtc(&text, &out), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(other->GetDataHere(&text, &m), E_NOTIMPL);
  EXPECT_EQ(other->SetData(&text, &m, FALSE), E_NOTIMPL);
  EXPECT_EQ(other->DAdvise(&text, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(other->DUnadvise(1), E_NOTIMPL);
  EXPECT_EQ(other->EnumDAdvise(&adv), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(adv, nullptr);
}

TEST(ClipBoardDataObject, APastedMediumLeavesTheClipboardIntactAndOutlivesAChange) {
  PutTexts();
  ComPtr<TClipBoardDataObject> obj(new TClipBoardDataObject(nullptr, nullptr));
  FORMATETC html = StandardFormatEtc(CF_HTML), text = StandardFormatEtc(CF_TEXT), dib = StandardFormatEtc(CF_DIB);
  EXPECT_EQ(obj->QueryGetData(&html), S_OK);
  EXPECT_EQ(obj->QueryGetData(&text), S_OK) << "made from the wide text";
  EXPECT_EQ(obj->QueryGetData(&dib), DV_E_FORMATETC);
  STGMEDIUM m;
  ASSERT_EQ(obj->GetData(&html, &m), S_OK);
  EXPECT_EQ(m.tymed, TYMED_HGLOBAL);
  // With pUnkForRelease set, ReleaseStgMedium calls Release on that object instead of freeing
  // hGlobal itself, so the object behind it decides when the block goes.
  EXPECT_NE(m.pUnkForRelease, nullptr);
  // The clipboard changes while the medium is held.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_HTML, GlobalOfBytes("<i>new</i>", 10));
  CloseClipboard();
  // Counted while the held medium is still alive. Releasing it must bring the count down by
  // exactly one, and the refused text request in between must not leave a block behind.
  size_t blocks = LiveGlobalBlocks();
  EXPECT_EQ(GlobalBytes(m.hGlobal), (std::vector<uint8_t>{'<', 'b', '>', 'x', '<', '/', 'b', '>'}));
  ReleaseStgMedium(&m);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GlobalBytes(GetClipboardData(CF_HTML)).size(), 10u) << "the clipboard keeps its own";
  CloseClipboard();
  EXPECT_EQ(obj->GetData(&text, &m), DV_E_FORMATETC) << "the text went with the change";
  EXPECT_EQ(LiveGlobalBlocks(), blocks - 1) << "the copy went with the medium";

  // Enumeration shows the clipboard as it is now: CF_HTML was second after PutTexts and is first
  // since the change.
  ComPtr<IEnumFORMATETC> e;
  ASSERT_EQ(obj->EnumFormatEtc(DATADIR_GET, e.Put()), S_OK);
  FORMATETC got;
  EXPECT_EQ(e->Next(1, &got, nullptr), S_OK);
  EXPECT_EQ(got.cfFormat, CF_HTML);
  EXPECT_EQ(obj->EnumFormatEtc(DATADIR_SET, e.Put()), E_NOTIMPL);
}

using FTDropSource = OleTransfer;

TEST_F(FTDropSource, DropsCancelsAndKeepsTheDataObjectsState) {
  HWND target = Window({200, 0, 300, 100});
  ComPtr<TLogTarget> t(new TLogTarget);
  t->Answer = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  t->Want = CF_URL;
  ASSERT_EQ(RegisterDragDrop(target, t.Get()), S_OK);
  ComPtr<TFTDataObject> obj(new TFTDataObject(nullptr));
  obj->Formats()->Add()->SetFormat(CF_URL);
  // Records whether the object counted as being dragged at the moment the target asked for data.
  std::vector<bool> startedAtGetData;
  obj->OnGetData = [&](TObject*, const FORMATETC&, STGMEDIUM& M, TFormatEtcItem*) -> HRESULT {
    startedAtGetData.push_back(obj->DragStarted());
    M.hGlobal = StrToHGlobal("u");
    return S_OK;
  };
  ComPtr<TFTDropSource> src(new TFTDropSource(obj.Get()));
  std::vector<std::string> events;
  // Execute does not return until the drag is over, so the input has to be fed from inside it:
  // each OnQueryContinueDrag call runs the next step.
  std::vector<std::function<void()>> steps;
  size_t step = 0;
  src->OnBeforeDrag = [&](TObject* Sender, IDataObject* Data, bool&, DWORD Effects) {
    EXPECT_EQ(Sender, src.Get());
    EXPECT_EQ(Data, static_cast<IDataObject*>(obj.Get()));
    EXPECT_TRUE(obj->DragStarted());
    events.push_back("before " + std::to_string(Effects));
  };
  src->OnQueryContinueDrag = [&](TObject*, bool, HRESULT& R, DWORD) {
    EXPECT_TRUE(src->InDrag());
    // R other than S_OK means the drag is already decided, so no further input is fed then.
    if (R == S_OK && step < steps.size()) steps[step++]();
  };
  src->OnCancelDrag = [&](TObject*) { events.push_back("cancel"); };
  src->OnAfterDrag = [&](TObject*, DWORD Effect, bool Dropped) {
    events.push_back("after " + std::to_string(Effect) + (Dropped ? " dropped" : ""));
  };

  // Dropped with the move and link allowed too.
  src->AllowMove = src->AllowLink = true;
  // The press at 10, 10 lies outside the target and 250, 50 inside it, so the drag has to enter
  // the target before the release.
  steps = {MoveTo(250, 50), Release()};
  step = 0;
  PressAt(10, 10);
  EXPECT_TRUE(src->Execute());
  EXPECT_EQ(src->Effect(), DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
  // The number after "before" is the mask of allowed effects: copy 1, move 2 and link 4 make 7. A
  // completed drop raises no cancel event.
  EXPECT_EQ(events, (std::vector<std::string>{"before 7", "after 7 dropped"}));
  EXPECT_EQ(t->Dropped, std::string("u\0", 2));
  EXPECT_EQ(startedAtGetData, (std::vector<bool>{false})) << "the button was up when the target read";
  EXPECT_FALSE(obj->DragStarted());
  EXPECT_FALSE(src->InDrag());

  // Escape ends it without a drop.
  events.clear();
  src->AllowMove = src->AllowLink = false;
  steps = {MoveTo(250, 50), Escape()};
  step = 0;
  PressAt(10, 10);
  EXPECT_FALSE(src->Execute());
  // Only copy is left, so the mask is 1. The cancel event comes before the closing event, which
  // reports effect 0 and no drop.
  EXPECT_EQ(events, (std::vector<std::string>{"before 1", "cancel", "after 0"}));
  EXPECT_FALSE(obj->DragStarted()) << "a cancelled drag leaves the object outside a drag";
  // Escape ended the drag with the button still down; letting it up here keeps that state out of
  // the next drag.
  InputMouseButton(0, false);

  // A drag the handler cancels never starts.
  events.clear();
  t->Log.clear();
  // This replaces the logging handler, so "before" is no longer recorded. Cancelling here raises
  // the closing event but not OnCancelDrag.
  src->OnBeforeDrag = [&](TObject*, IDataObject*, bool& Cancel, DWORD) { Cancel = true; };
  // Pressed right over the target, so a drag that did start would show in its log.
  PressAt(250, 50);
  EXPECT_FALSE(src->Execute());
  EXPECT_EQ(events, (std::vector<std::string>{"after 0"}));
  EXPECT_TRUE(t->Log.empty()) << "no drag reached the target";
  EXPECT_FALSE(obj->DragStarted());

  src->AllowCopy = false;
  events.clear();
  // With copy, move and link all off, Execute returns before any event, unlike a drag cancelled by
  // the handler, which still gets its closing event.
  EXPECT_FALSE(src->Execute()) << "nothing allowed";
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(src->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
}

}  // namespace
