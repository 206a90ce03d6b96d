// Web pages as automation objects over a tab control, their parameter
// texts as command callers, the command registry, and the web form object.
#include <gtest/gtest.h>

#include "app/automation/WebPages.h"
#include "platform/com/Ole.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsEx.h"

namespace {

// Drives the pages the way an outside client would, by member name through IDispatch, and checks
// the results on the real tab control underneath. A test calls Call or PageAt, then reads the
// answer from R and the failure text from Error, both of which the next call overwrites. The
// command tests skip IDispatch and use TWebPages, whose handlers are shared by the whole process
// and so must be cleared between tests. The last test stands outside the fixture, since the web
// form object needs COM set up instead of a tab control.
class WebPagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The application object is shared by the tests of the process, so only the first one that
    // finds none creates it.
    if (!Application) new TApplication(nullptr);
    Form = new TForm(nullptr);
    Tabs = new TZNTabControl(Form);
    Tabs->SetParent(Form);
    Pages = ComPtr<TWebPagesObject>(new TWebPagesObject(Tabs));
  }
  // The pages object works on Tabs, which Form owns, so it goes before the form. Handlers may hold
  // references to a test's local variables and must not outlive it.
  void TearDown() override {
    Pages = nullptr;
    delete Form;
    TWebPages::ClearCommands();
  }
  // A call by name on D; the error's text in Error.
  HRESULT Call(IDispatch* D, const char16_t* Name, WORD Flags, std::vector<VARIANT> Args = {}) {
    EXCEPINFO info{};
    // The result of the call before is freed first; otherwise its string or object would leak, and
    // a call that returns nothing would seem to return the old value.
    VariantClear(&R.V);
    HRESULT hr = DispCallByName(D, Name, Flags, Args, &R.V, &info);
    // Call owns the values in Args and frees them whether or not the call succeeded, so callers
    // can build them in place and must not use them again.
    for (VARIANT& v : Args) VariantClear(&v);
    // The text is copied before ClearExcepInfo frees the string it comes from.
    Error = BStrToWide(info.bstrDescription);
    ClearExcepInfo(info);
    return hr;
  }
  std::vector<VARIANT> AddArgs(const char16_t* Caption, bool Thread) {
    return {MakeVariantBStr(Caption), MakeVariantBStr(u"http://h/p"), MakeVariantBStr(u"10001"),
            MakeVariantBStr(u"7"),    MakeVariantI4(wptAlbum),        MakeVariantBool(Thread)};
  }
  ComPtr<IDispatch> PageAt(int Index) {
    // EXPECT is used because ASSERT cannot return from a function with a result. The returned
    // pointer keeps its own hold on the page, so it stays usable after the next Call clears R.
    EXPECT_EQ(Call(Pages->Dispatch(), u"Item", DISPATCH_METHOD, {MakeVariantI4(Index)}), S_OK) << WideToUtf8(Error);
    return R.V.vt == VT_DISPATCH ? ComPtr<IDispatch>(R.V.pdispVal) : nullptr;
  }

  TForm* Form = nullptr;
  TZNTabControl* Tabs = nullptr;
  ComPtr<TWebPagesObject> Pages;
  TOleVariant R;
  WideString Error;
};

TEST_F(WebPagesTest, AddedPagesAreTabsThatClientsMoveAndRename) {
  IDispatch* d = Pages->Dispatch();
  ASSERT_EQ(Call(d, u"Add", DISPATCH_METHOD, AddArgs(u"", false)), S_OK);
  // Add answers with the index of the new page: 0 here, 1 for the next.
  EXPECT_EQ(R.V.lVal, 0);
  EXPECT_EQ(Tabs->Tabs()->Strings(0), u"正在打开...") << "an empty caption";
  ASSERT_EQ(Call(d, u"Add", DISPATCH_METHOD, AddArgs(u"相册", false)), S_OK);
  EXPECT_EQ(R.V.lVal, 1);
  EXPECT_EQ(Tabs->ActiveTab(), 1) << "a new page is the active one";
  ASSERT_EQ(Call(d, u"Count", DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(R.V.lVal, 2);

  ComPtr<IDispatch> first = PageAt(0);
  ASSERT_TRUE(first);
  ASSERT_EQ(Call(first.Get(), u"Active", DISPATCH_PROPERTYGET), S_OK);
  // The second page took over as the active tab, so the first must say no before it is activated
  // again.
  EXPECT_EQ(R.V.boolVal, VARIANT_FALSE);
  ASSERT_EQ(Call(first.Get(), u"Active", DISPATCH_PROPERTYPUT, {MakeVariantBool(true)}), S_OK);
  EXPECT_EQ(Tabs->ActiveTab(), 0);
  ASSERT_EQ(Call(first.Get(), u"Caption", DISPATCH_PROPERTYPUT, {MakeVariantBStr(u"首页")}), S_OK);
  EXPECT_EQ(Tabs->Tabs()->Strings(0), u"首页");
  ASSERT_EQ(Call(first.Get(), u"Url", DISPATCH_PROPERTYPUT, {MakeVariantBStr(u"http://h/q")}), S_OK);
  ASSERT_EQ(Call(first.Get(), u"Url", DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(BStrToWide(R.V.bstrVal), u"http://h/q");
  // Index follows the tab; writing it changes nothing; Hwnd answers
  // without a value.
  ASSERT_EQ(Call(first.Get(), u"Index", DISPATCH_PROPERTYPUT, {MakeVariantI4(5)}), S_OK);
  ASSERT_EQ(Call(first.Get(), u"Index", DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(R.V.lVal, 0);
  EXPECT_EQ(Call(first.Get(), u"Hwnd", DISPATCH_PROPERTYGET), S_OK);

  // Close deletes its tab: the second page moves to index 0, the closed one
  // (still held here) has none.
  ComPtr<IDispatch> second = PageAt(1);
  ASSERT_EQ(Call(first.Get(), u"Close", DISPATCH_METHOD), S_OK);
  EXPECT_EQ(Tabs->Tabs()->Count(), 1);
  ASSERT_EQ(Call(first.Get(), u"Index", DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(R.V.lVal, -1);
  ASSERT_EQ(Call(second.Get(), u"Index", DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(R.V.lVal, 0);
}

TEST_F(WebPagesTest, BadIndexesFailAndClearKeepsTheTabs) {
  IDispatch* d = Pages->Dispatch();
  ASSERT_EQ(Call(d, u"Add", DISPATCH_METHOD, AddArgs(u"a", false)), S_OK);
  ASSERT_EQ(Call(d, u"Add", DISPATCH_METHOD, AddArgs(u"b", false)), S_OK);
  // With two pages the valid indexes are 0 and 1, so 2 is the nearest one past the end and -1 the
  // nearest before the start.
  EXPECT_EQ(Call(d, u"Delete", DISPATCH_METHOD, {MakeVariantI4(2)}), DISP_E_EXCEPTION);
  EXPECT_EQ(Error, u"no web page at index 2");
  EXPECT_EQ(Call(d, u"Items", DISPATCH_METHOD, {MakeVariantI4(-1)}), DISP_E_EXCEPTION);
  ASSERT_EQ(Call(d, u"Items", DISPATCH_METHOD, {MakeVariantI4(1)}), S_OK);
  EXPECT_EQ(R.V.vt, VT_DISPATCH);
  ComPtr<IDispatch> held = PageAt(0);
  ASSERT_EQ(Call(d, u"Clear", DISPATCH_METHOD), S_OK);
  EXPECT_EQ(Tabs->Tabs()->Count(), 2) << "the tabs stay";
  // Clear cuts the link from tab to page object, which is why Item fails below although tab 0
  // still exists.
  EXPECT_EQ(Tabs->Tabs()->Objects(0), nullptr);
  EXPECT_EQ(Call(d, u"Item", DISPATCH_METHOD, {MakeVariantI4(0)}), DISP_E_EXCEPTION) << "no page there any more";
  ASSERT_EQ(Call(held.Get(), u"Index", DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(R.V.lVal, -1);
}

TEST_F(WebPagesTest, PagesLoadedByAThreadLeaveTheAnswerUnset) {
  ASSERT_EQ(Call(Pages->Dispatch(), u"Add", DISPATCH_METHOD, AddArgs(u"c", true)), S_OK);
  // Call emptied R beforehand, so VT_EMPTY means that Add gave no index. The tab itself is there
  // at once, without waiting for the thread.
  EXPECT_EQ(R.V.vt, VT_EMPTY);
  EXPECT_EQ(Pages->ThreadsStarted, 1);
  EXPECT_EQ(Tabs->Tabs()->Count(), 1);
}

TEST_F(WebPagesTest, PageTextsAreWhatItsCommandsRead) {
  Pages->Add(u"p", u"http://h/p", u"10001", u"7", wptClub, false);
  TWebPage* page = Pages->Page(0);
  ASSERT_NE(page, nullptr);
  // Slots 1 and 3 stay empty on purpose. The handler joins its readings with bars, so the two
  // empty texts show up as the three bars in "hi there|||outside". The quotes in slot 2 keep the
  // blank inside the value.
  page->Params[0] = u"to=10002&msg=hi";
  page->Params[2] = u"\"msg=hi there\"";
  std::vector<WideString> seen;
  TWebPages::RegisterCommand(u"sendmsg", [&](IWebCmdCaller* C, bool&) {
    seen.push_back(C->GetValue(0, u"to") + u"|" + C->GetValue(0, u"msg") + u"|" + C->GetValue(2, u"msg") + u"|" +
                   C->GetText(1) + u"|" + C->GetText(3) + (C->FromProgram() ? u"|program" : u"|outside"));
    // CallCommand passes this number back even though the handler leaves its bool argument alone.
    return 5;
  });
  EXPECT_EQ(TWebPages::CallCommand(page, u"SENDMSG"), 5) << "names ignore case";
  EXPECT_EQ(seen, std::vector<WideString>{u"10002|hi|hi there|||outside"});
  // A page's command states go with the page.
  page->States.Push({1, 2, 3});
  EXPECT_EQ(page->States.Count(), 1u);
}

TEST_F(WebPagesTest, RegistryKeepsTheFirstHandlerUntilThePagesGo) {
  int first = TWebPages::RegisterCommand(u"appendalbum", [](IWebCmdCaller*, bool&) { return 1; });
  // The names differ only in case, so the second call returns the first one's number and its
  // handler is dropped; the call below therefore gives 1, not 2.
  EXPECT_EQ(TWebPages::RegisterCommand(u"AppendAlbum", [](IWebCmdCaller*, bool&) { return 2; }), first);
  TWebCmdCaller* caller = new TWebCmdCaller(u"", false);
  ComPtr<IWebCmdCaller> keep(caller);
  EXPECT_EQ(TWebPages::CallCommand(caller, u"appendalbum"), 1);
  // An unknown command gives 0, so a handler that returns 0 could not be told from a missing one
  // by the result alone.
  EXPECT_EQ(TWebPages::CallCommand(caller, u"nosuchcommand"), 0);
  // Freeing the pages' object (with the main window) empties the registry.
  Pages = nullptr;
  EXPECT_EQ(TWebPages::CallCommand(caller, u"appendalbum"), 0);
}

TEST(WebFormExternal, AnswersWithoutHandlersAndCallsThemWhenSet) {
  CoInitialize(nullptr);
  ASSERT_TRUE(RegisterWebFormExternalFactory());
  ComPtr<IDispatch> a, b;
  ASSERT_EQ(CoCreateInstance(CLASS_WebFormExternal, nullptr, CLSCTX_INPROC_SERVER, IDispatch::Iid, a.PutVoid()), S_OK);
  ASSERT_EQ(CoCreateInstance(CLASS_WebFormExternal, nullptr, CLSCTX_INPROC_SERVER, IDispatch::Iid, b.PutVoid()), S_OK);
  EXPECT_NE(a.Get(), b.Get()) << "an object per client";
  TOleVariant r;
  std::vector<VARIANT> args{MakeVariantBStr(u"1"), MakeVariantBStr(u"2"), MakeVariantBStr(u"3")};
  ASSERT_EQ(DispCallByName(a.Get(), u"ModalResult", DISPATCH_METHOD, args, &r.V), S_OK);
  EXPECT_EQ(r.V.lVal, 0);
  // With handlers: the form's values reach them.
  auto* form = static_cast<TWebFormExternal*>(static_cast<TAutoDispatch*>(a.Get()));
  WideString loaded;
  form->OnModalResult = [](const WideString& A, const WideString& B, const WideString& C) {
    return static_cast<int32_t>((A + B + C).size()) * 10;
  };
  form->OnLoading = [&](const WideString& V) { loaded = V; };
  ASSERT_EQ(DispCallByName(a.Get(), u"ModalResult", DISPATCH_METHOD, args, &r.V), S_OK);
  // The three texts join to "123", three characters, times 10.
  EXPECT_EQ(r.V.lVal, 30);
  std::vector<VARIANT> one{MakeVariantBStr(u"page")};
  ASSERT_EQ(DispCallByName(a.Get(), u"Loading", DISPATCH_METHOD, one, &r.V), S_OK);
  EXPECT_EQ(loaded, u"page");
  for (VARIANT& v : args) VariantClear(&v);
  for (VARIANT& v : one) VariantClear(&v);
  RevokeWebFormExternalFactory();
  CoUninitialize();
}

}  // namespace
