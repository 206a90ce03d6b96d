// OLE on a thread: initialization counts and models, classes nobody serves,
// and drop-target registration.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/Ole.h"
#include "tests/platform/win/TestWindows.h"

namespace {

// Follows the per-thread state of COM and OLE through return codes and counts: how nested
// initialization is tallied, how creating an unknown class fails, and how a window holds a
// reference to its drop target. Successful initializations are paired with an uninitialize, so no
// test leaves its state to the next.
constexpr CLSID kSomeClass = {0x0002DF01, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

TEST(Ole, InitializationIsCountedPerThreadAndKeepsItsModel) {
  // Runs on a new thread, whose count starts at zero whatever the test thread has done before.
  std::thread([] {
    EXPECT_FALSE(ComInitialized());
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kSomeClass, nullptr, CLSCTX_ALL, IUnknown::Iid, &obj), CO_E_NOTINITIALIZED);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // The refused call adds nothing to the count, so the two CoUninitialize calls below bring it
    // back to zero.
    EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);  // OLE needs the single-threaded model
    EXPECT_FALSE(OleInitialized());
    CoUninitialize();
    CoUninitialize();
    EXPECT_FALSE(ComInitialized());
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    // OleInitialize has already started COM on this thread, so this is the second of three counts.
    // The two OleUninitialize calls take away two and leave one.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    EXPECT_TRUE(OleInitialized());
    OleUninitialize();
    OleUninitialize();
    EXPECT_FALSE(OleInitialized());
    EXPECT_TRUE(ComInitialized());  // the CoInitialize is still counted
    CoUninitialize();
    EXPECT_FALSE(ComInitialized());
  }).join();
}

TEST(Ole, UnregisteredClassesAreRefused) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kSomeClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IUnknown::Iid, &obj),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(obj, nullptr);
  // No object lives at this address. The call must refuse the outer object without touching it.
  IUnknown* outer = reinterpret_cast<IUnknown*>(8);
  EXPECT_EQ(CoCreateInstance(kSomeClass, outer, CLSCTX_ALL, IDataObject::Iid, &obj), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(kSomeClass, nullptr, CLSCTX_ALL, IUnknown::Iid, nullptr), E_POINTER);
  EXPECT_EQ(HResultMessage(REGDB_E_CLASSNOTREG), u"Class not registered");
  CoUninitialize();
}

// A drop target that accepts everything; its references are counted.
class TTarget : public TInterfacedImpl<IDropTarget> {
public:
  HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
};

TEST(Ole, AWindowRegistersOneDropTargetAndHoldsItUntilRevoked) {
  HWND w = MakePlainWindow(u"OleTestWindow");
  ASSERT_NE(w, nullptr);
  ComPtr<TTarget> t(new TTarget);
  // The window and target are both valid here, so the missing OleInitialize is the one cause of
  // the failure.
  EXPECT_EQ(RegisterDragDrop(w, t.Get()), E_OUTOFMEMORY);  // OLE is not up on this thread
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  EXPECT_EQ(RegisterDragDrop(w, nullptr), E_INVALIDARG);
  EXPECT_EQ(RegisterDragDrop(reinterpret_cast<HWND>(uintptr_t(0x999)), t.Get()), DRAGDROP_E_INVALIDHWND);
  EXPECT_EQ(RevokeDragDrop(w), DRAGDROP_E_NOTREGISTERED);
  EXPECT_EQ(RegisterDragDrop(w, t.Get()), S_OK);
  // One reference is the test's and one the window's. The refused second registration must not add
  // another, or the count after the revoke would not be 1.
  EXPECT_EQ(t->RefCount(), 2);
  EXPECT_EQ(RegisterDragDrop(w, t.Get()), DRAGDROP_E_ALREADYREGISTERED);
  EXPECT_EQ(RegisteredDropTarget(w).Get(), static_cast<IDropTarget*>(t.Get()));
  EXPECT_EQ(RevokeDragDrop(w), S_OK);
  EXPECT_EQ(t->RefCount(), 1);
  EXPECT_EQ(RegisteredDropTarget(w).Get(), nullptr);
  EXPECT_EQ(RevokeDragDrop(w), DRAGDROP_E_NOTREGISTERED);
  DestroyWindow(w);
  OleUninitialize();
}

}  // namespace
