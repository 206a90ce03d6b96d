// TPersistent, TComponent and TApplication.
#include <gtest/gtest.h>

#include <thread>

#include "platform/rtl/Threads.h"
#include "platform/vcl/Forms.h"

namespace {

// Points at the running fixture's Log, because the components have no other way to reach it.
// TLogged uses it without a null check, so each one must be created and freed while a TComponents
// fixture is alive.
std::vector<std::u16string>* gLog;

class TLogged : public TComponent {
public:
  TLogged(TComponent* AOwner, const WideString& AName) : TComponent(AOwner) { SetName(AName); }
  // Runs before the TComponent part is torn down, so the name and the state can still be read. The
  // suffix shows that csDestroying is already set by this point.
  ~TLogged() override {
    gLog->push_back(u"free " + Name() + (HasState(csDestroying) ? u" destroying" : u""));
  }
  TComponent* Watched = nullptr;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // The base call comes first and passes the notice on to owned components, so their lines land
    // in the log ahead of this component's own.
    TComponent::Notification(AComponent, Operation);
    gLog->push_back(Name() + (Operation == opInsert ? u" +" : u" -") + AComponent->Name());
    // Drops the pointer while the watched component is on its way out, so that Watched is not left
    // pointing at freed memory.
    if (Operation == opRemove && AComponent == Watched) Watched = nullptr;
  }
};

class TComponents : public ::testing::Test {
protected:
  void SetUp() override { gLog = &Log; }
  std::vector<std::u16string> Log;
};

TEST_F(TComponents, OwnerFreesWhatItOwnsLastCreatedFirst) {
  auto* owner = new TLogged(nullptr, u"Owner");
  new TLogged(owner, u"A");
  auto* b = new TLogged(owner, u"B");
  new TLogged(owner, u"C");
  EXPECT_EQ(owner->ComponentCount(), 3);
  // Indexes count from zero in order of creation: A is 0, B is 1, C is 2.
  EXPECT_EQ(b->ComponentIndex(), 1);
  // The lookup ignores case, so "b" finds the component named "B".
  EXPECT_EQ(owner->FindComponent(u"b"), b);
  EXPECT_EQ(owner->FindComponent(u"D"), nullptr);
  // Creating the children logged insertions; clearing them leaves only the teardown to compare.
  Log.clear();
  delete owner;
  // The owner's destructor runs first, then what it owns goes quietly.
  EXPECT_EQ(Log, (std::vector<std::u16string>{u"free Owner destroying", u"free C destroying", u"free B destroying",
                                               u"free A destroying"}));
}

TEST_F(TComponents, NamesAreIdentifiersUniqueUnderTheOwner) {
  TLogged owner(nullptr, u"Owner");
  auto* a = new TLogged(&owner, u"A");
  // An empty name is accepted, which leaves this component unnamed while the refused names are
  // tried on it.
  auto* b = new TLogged(&owner, u"");
  // Uniqueness ignores case too: "a" clashes with the sibling "A".
  EXPECT_THROW(b->SetName(u"a"), EComponentError);
  try {
    b->SetName(u"9lives");
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message(), u"\"9lives\" is not a valid component name");
  }
  b->SetName(u"B_2");
  EXPECT_EQ(b->Name(), u"B_2");
  a->SetName(u"A");  // the same name again is fine
  // Moving a component to another owner.
  TLogged other(nullptr, u"Other");
  Log.clear();
  // The old owner lets go before the new one takes over. A is still in the old list when the
  // removal is sent, so it hears of its own leaving, and it is already in the new list when the
  // insertion is sent.
  other.InsertComponent(a);
  EXPECT_EQ(a->Owner(), &other);
  EXPECT_EQ(owner.ComponentCount(), 1);
  // Owners pass notifications on to what they own, newest first.
  EXPECT_EQ(Log, (std::vector<std::u16string>{u"B_2 -A", u"A -A", u"Owner -A", u"A +A", u"Other +A"}));
}

TEST_F(TComponents, FreeNotificationBothWays) {
  auto* a = new TLogged(nullptr, u"A");
  auto* b = new TLogged(nullptr, u"B");
  a->Watched = b;
  // Neither component owns the other, so this link is the only reason A hears that B is freed.
  a->FreeNotification(b);
  EXPECT_TRUE(a->HasState(csFreeNotification));
  Log.clear();
  delete b;
  EXPECT_EQ(a->Watched, nullptr);
  EXPECT_EQ(Log, (std::vector<std::u16string>{u"free B destroying", u"A -B"}));
  // After RemoveFreeNotification nobody is told.
  auto* c = new TLogged(nullptr, u"C");
  a->FreeNotification(c);
  a->RemoveFreeNotification(c);
  Log.clear();
  delete c;
  EXPECT_EQ(Log, (std::vector<std::u16string>{u"free C destroying"}));
  // A component that goes first tells the other too.
  auto* d = new TLogged(nullptr, u"D");
  d->FreeNotification(a);
  Log.clear();
  // The links to B and C are gone by now, so D is the only one told.
  delete a;
  EXPECT_EQ(Log, (std::vector<std::u16string>{u"free A destroying", u"D -A"}));
  delete d;
}

TEST_F(TComponents, LoadingStateAndAssign) {
  TLogged a(nullptr, u"A"), b(nullptr, u"B");
  a.BeginLoading();
  EXPECT_TRUE(a.HasState(csLoading));
  a.Loaded();
  EXPECT_FALSE(a.HasState(csLoading));
  try {
    // Neither side knows how to copy the other, so the call ends in an error that names both
    // classes.
    a.Assign(&b);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign a TLogged to a TLogged");
  }
  EXPECT_THROW(a.Assign(nullptr), EConvertError);
}

// ---- TApplication ---------------------------------------------------------

class TApp : public ::testing::Test {
protected:
  void SetUp() override {
    // The record of message boxes outlives a single test, so it is emptied here to let each test
    // count from zero.
    ClearRecordedMessageBoxes();
    App = new TApplication;
    App->SetTitle(u"Fotarin");
  }
  void TearDown() override {
    delete App;
    EXPECT_EQ(Application, nullptr);
    EXPECT_FALSE(HasWakeMainThread());
  }
  TApplication* App;
};

TEST_F(TApp, HooksSeeTheApplicationWindowFirst) {
  EXPECT_EQ(Application, App);
  std::vector<UINT> seen;
  // The address of seen serves as the key under which the hook is later removed. Returning true
  // ends the handling and hands M.Result back to the sender; returning false lets the message go
  // on.
  App->HookMainWindow(&seen, [&](TMessage& M) {
    seen.push_back(M.Msg);
    if (M.Msg == 37990) {
      M.Result = 5;
      return true;
    }
    return false;
  });
  EXPECT_EQ(SendMessage(App->Handle(), 37990, 0, 0), 5);
  // A posted message waits in the queue, so the hook sees it only once ProcessMessages runs.
  PostMessage(App->Handle(), WM_USER, 0, 0);
  App->ProcessMessages();
  EXPECT_EQ(seen, (std::vector<UINT>{37990, WM_USER}));
  App->UnhookMainWindow(&seen);
  EXPECT_EQ(SendMessage(App->Handle(), 37990, 0, 0), 0);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(TApp, RunServesSynchronizeAndEndsOnTerminate) {
  DWORD ranOn = 0;
  std::thread worker([&] {
    // Synchronize holds the worker until the main thread has run the lambda, so ranOn is written
    // before Terminate is called.
    TThread::Synchronize(nullptr, [&] { ranOn = GetCurrentThreadId(); });
    Application->Terminate();  // from the worker: the main loop still ends
  });
  App->Run();  // woken by the WM_NULL the wake-up hook posts
  // Run may return while the worker is still inside Terminate; joining keeps App and the captured
  // locals alive until it is done.
  worker.join();
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_TRUE(App->Terminated());
  App->SetTerminated(false);
}

TEST_F(TApp, ExceptionsGoToTheHandlerOrAMessageBox) {
  try {
    throw EAbort(u"quiet");
  } catch (...) {
    // Only the sender is passed, so the call has to be made inside the catch block, where the
    // exception is still current. EAbort stays silent, which is why one box is expected below and
    // not two.
    App->HandleException(App);
  }
  try {
    throw EConvertError(u"Bad value");
  } catch (...) {
    App->HandleException(App);
  }
  auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The text gains a closing full stop, and the caption is the application's title.
  EXPECT_EQ(boxes[0].Text, u"Bad value.");
  EXPECT_EQ(boxes[0].Caption, u"Fotarin");
  EXPECT_EQ(boxes[0].Flags, UINT(MB_OK | MB_ICONSTOP));
  // A worker reaches the handler through the hook, with itself as sender.
  TObject* sender = nullptr;
  WideString text;
  App->OnException = [&](TObject* S, const Exception& E) {
    sender = S;
    text = E.Message();
  };
  TObject marker;
  std::thread([&] {
    try {
      throw EInOutError(u"disk");
    } catch (...) {
      // The exception crosses over as an exception_ptr, and the hook is checked first because it
      // may be unset.
      if (auto h = GetApplicationHandleException()) h(&marker, std::current_exception());
    }
  }).join();
  EXPECT_EQ(sender, &marker);
  EXPECT_EQ(text, u"disk");
  // Still the one box from before: with OnException set, no box is shown.
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
}

TEST_F(TApp, MessageBoxRoutineIsReplaceable) {
  // Zero means no fixed answer, and a yes/no box then returns IDYES.
  SetRecordedMessageBoxAnswer(0);
  EXPECT_EQ(App->MessageBox(u"Q?", u"C", MB_YESNO | MB_ICONQUESTION), IDYES);
  SetRecordedMessageBoxAnswer(IDNO);
  EXPECT_EQ(App->MessageBox(u"Q?", u"C", MB_YESNO), IDNO);
  SetRecordedMessageBoxAnswer(0);
  SetMessageBoxRoutine([](HWND, const WideString& T, const WideString&, UINT) { return T == u"x" ? 42 : 0; });
  EXPECT_EQ(App->MessageBox(u"x", u"", MB_OK), 42);
  // The routine is not part of the fixture, so it is taken out again before other tests count
  // their boxes.
  SetMessageBoxRoutine(nullptr);
  // Two and not three: the call answered with 42 went to the replacement and was not recorded.
  EXPECT_EQ(RecordedMessageBoxes().size(), 2u);
}

}  // namespace
