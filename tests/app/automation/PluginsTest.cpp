/*
 * Drives the add-in manager with real shared libraries copied into a scratch folder. A test judges
 * the outcome by three kinds of evidence: the call log the test libraries write, the text the
 * manager sends to OnLog, and whether a library is still in the process. The fixture prepares the
 * folder, the log path and a fake host object first. A test then places files, makes a manager,
 * loads, and checks again after unloading, deleting or destroying the manager. Some tests use the
 * C++ methods directly, and one goes through IDispatch by name as an automation client would.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/automation/Plugins.h"
#include "platform/com/OleAuto.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/Peers.h"

namespace fs = std::filesystem;
using fotpeers::ReadFile;
using fotpeers::TempDir;
using fotpeers::WriteFile;

namespace {

// Host object of which only the identity matters: its address must turn up in the connect line and
// in the Application property. It offers no type information and answers every call by name with
// E_NOTIMPL.
class TFakeApp : public TInterfacedImpl<IDispatch> {
public:
  HRESULT GetTypeInfoCount(UINT* Count) override {
    *Count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, WideChar**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// Uses %p so that the text can be compared with the pointers in the libraries' log.
std::string Hex(const void* P) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", P);
  return b;
}

class PluginsTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(Folder());
    // Set before a test loads a library. The variable belongs to the whole process, so TearDown
    // removes it again.
    setenv("FOT_PLUGIN_LOG", Dir.File("calls.log").c_str(), 1);
    App = ComPtr<TFakeApp>(new TFakeApp);
  }
  void TearDown() override { unsetenv("FOT_PLUGIN_LOG"); }

  std::string Folder() const { return Dir.File("FTLPlugIns"); }
  // Puts the test library of a kind into the folder under Name.
  std::string Place(const std::string& Kind, const std::string& Name) {
    std::string to = Folder() + "/" + Name;
    // copy_file throws if the target exists, so a name can be placed only once until the folder is
    // emptied.
    fs::copy_file(std::string(FOT_BIN_DIR) + "/testplugins/TestPlugin_" + Kind + ".so", to);
    return to;
  }
  std::unique_ptr<TPlugins> Manager() {
    auto m = std::make_unique<TPlugins>(App.Get(), FromSysPath(Folder()));
    // The callback holds the fixture's address and can still run while the manager is being
    // destroyed, so a manager must not outlive the fixture.
    m->OnLog = [this](const WideString& S) { Logged += WideToUtf8(S) + "\n"; };
    return m;
  }
  // A log that was not created reads as empty, which lets a test compare before any library has
  // written.
  std::string Calls() const { return fs::exists(Dir.File("calls.log")) ? ReadFile(Dir.File("calls.log")) : ""; }
  // Looks the module up by path without loading it, so the check itself does not keep a library in
  // memory.
  static bool InMemory(const std::string& Path) { return GetModuleHandleW(FromSysPath(Path).c_str()) != nullptr; }

  TempDir Dir;
  ComPtr<TFakeApp> App;
  std::string Logged;
};

TEST_F(PluginsTest, GoodAddinIsConnectedWithTheHostAndItsOwnObject) {
  std::string path = Place("good", "demo.so");
  auto m = Manager();
  ASSERT_EQ(m->LoadPlugins(), 1) << Logged;
  TPlugin* p = nullptr;
  ASSERT_EQ(m->Item(0, &p), S_OK);
  EXPECT_TRUE(p->Loaded());
  EXPECT_NE(p->Addin(), nullptr);
  EXPECT_TRUE(InMemory(path));
  // Both pointers are cast to IDispatch because the address of a base interface can differ from
  // that of the whole object.
  EXPECT_EQ(Calls(), "connect 1 app=" + Hex(static_cast<IDispatch*>(App.Get())) +
                         " inst=" + Hex(static_cast<IDispatch*>(p)) + "\n");
  EXPECT_EQ(WideToUtf8(p->Name()), "demo.so");
  EXPECT_EQ(WideToUtf8(p->FullName()), path);
  EXPECT_EQ(WideToUtf8(p->Path()), Folder() + "/");
  EXPECT_FALSE(p->Registered());

  // The manager's end disconnects, frees the add-in and unloads it.
  m.reset();
  // Skips the connect line, whose addresses vary, and compares the rest exactly, so the order is
  // fixed too: disconnect, free, then unload.
  EXPECT_EQ(Calls().substr(Calls().find('\n') + 1), "disconnect 0\naddin freed\ncan unload\n");
  EXPECT_FALSE(InMemory(path));
  EXPECT_EQ(Logged, "");
}

TEST_F(PluginsTest, LoadedOffAndOnAgainReloadsAndReconnects) {
  std::string path = Place("good", "demo.so");
  auto m = Manager();
  ASSERT_EQ(m->LoadPlugins(), 1);
  TPlugin* p = nullptr;
  ASSERT_EQ(m->Item(0, &p), S_OK);
  // Unloading keeps the entry in the manager: the same p is asked to load again below.
  ASSERT_EQ(p->SetLoaded(false), S_OK);
  EXPECT_FALSE(p->Loaded());
  EXPECT_EQ(p->Addin(), nullptr);
  EXPECT_FALSE(InMemory(path));
  ASSERT_EQ(p->SetLoaded(true), S_OK) << WideToUtf8(p->LastError());
  EXPECT_TRUE(p->Loaded());
  EXPECT_TRUE(InMemory(path));
  std::string calls = Calls();
  EXPECT_EQ(calls.find("connect 1"), 0u);
  // One search across the line breaks proves that the second connect directly follows the complete
  // first shutdown.
  EXPECT_NE(calls.find("disconnect 0\naddin freed\ncan unload\nconnect 1"), std::string::npos) << calls;
}

// Libraries that are no add-ins: none is listed, none stays loaded, the
// next file is still tried, and the log says why.
TEST_F(PluginsTest, LibrariesThatAreNoAddinsAreLeftOut) {
  struct Case {
    const char* Kind;  // a test library, or "" for a file that is no library
    const char* Why;
    // Text the call log must begin with; lines from the good library may follow.
    const char* Calls;
  } cases[] = {
      {"noexport", "no class objects", ""},
      {"noinfo", "serves no add-in information", "can unload\n"},
      {"failconnect", "refused to connect", "connect 1"},
      {"", "junk.so", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    // All cases share one temporary folder, so files, call log and logged text are cleared for
    // each round.
    fs::remove_all(Folder());
    fs::create_directory(Folder());
    fs::remove(Dir.File("calls.log"));
    Logged.clear();
    std::string bad;
    if (*c.Kind) {
      // Gives for example a_noexport.so, which sorts before z_good.so, so in name order the bad
      // file comes first.
      bad = Place(c.Kind, std::string("a_") + c.Kind + ".so");
    } else {
      bad = Folder() + "/junk.so";
      WriteFile(bad, "not a library");
    }
    std::string good = Place("good", "z_good.so");
    // Ends with the round, so its library is unloaded before the next round deletes the files.
    auto m = Manager();
    EXPECT_EQ(m->LoadPlugins(), 1);
    ASSERT_EQ(m->Count(), 1);
    TPlugin* p = nullptr;
    ASSERT_EQ(m->Item(0, &p), S_OK);
    EXPECT_EQ(WideToUtf8(p->FullName()), good);
    EXPECT_FALSE(InMemory(bad));
    EXPECT_NE(Logged.find(c.Why), std::string::npos) << Logged;
    EXPECT_EQ(Calls().find(c.Calls), 0u) << Calls();
    // Here the add-in object already existed when connecting failed, so it must still be freed
    // before its library is unloaded.
    if (std::string(c.Kind) == "failconnect") {
      EXPECT_NE(Calls().find("addin freed\ncan unload\n"), std::string::npos) << Calls();
    }
  }
}

TEST_F(PluginsTest, AddinWithoutThePluginInterfaceIsListedButNeverConnected) {
  std::string path = Place("noplugin", "plain.so");
  auto m = Manager();
  ASSERT_EQ(m->LoadPlugins(), 1) << Logged;
  TPlugin* p = nullptr;
  ASSERT_EQ(m->Item(0, &p), S_OK);
  EXPECT_TRUE(p->Loaded());
  EXPECT_EQ(p->Addin(), nullptr);
  // "connect" is also part of "disconnect", so this one search rules out both.
  EXPECT_EQ(Calls().find("connect"), std::string::npos);
  ASSERT_EQ(m->Delete(0), S_OK);
  EXPECT_EQ(m->Count(), 0);
  EXPECT_FALSE(InMemory(path));
}

TEST_F(PluginsTest, AddinFailingToDisconnectIsLoggedAndUnloadedAnyway) {
  std::string path = Place("faildisconnect", "sticky.so");
  auto m = Manager();
  ASSERT_EQ(m->LoadPlugins(), 1);
  TPlugin* p = nullptr;
  ASSERT_EQ(m->Item(0, &p), S_OK);
  // Through the property the failure is the result and nothing changes.
  EXPECT_EQ(p->SetLoaded(false), E_FAIL);
  EXPECT_NE(WideToUtf8(p->LastError()).find("failed to disconnect"), std::string::npos);
  EXPECT_TRUE(p->Loaded());
  EXPECT_TRUE(InMemory(path));
  EXPECT_EQ(Logged, "");
  // Freed, it goes all the same.
  m.reset();
  EXPECT_NE(Logged.find("sticky.so failed while being freed"), std::string::npos) << Logged;
  EXPECT_NE(Logged.find("unloaded anyway"), std::string::npos) << Logged;
  EXPECT_FALSE(InMemory(path));
  // The failed disconnect does not cut the shutdown short: the object is freed and the library
  // asked as usual.
  EXPECT_NE(Calls().find("addin freed\ncan unload\n"), std::string::npos) << Calls();
}

// What clients of the automation object see: the manager as IPlugIns, each
// add-in as IPlugIn, driven by name.
TEST_F(PluginsTest, ClientsDriveTheAddinsByName) {
  std::string path = Place("good", "demo.so");
  auto m = Manager();
  ASSERT_EQ(m->LoadPlugins(), 1) << Logged;
  ComPtr<IDispatch> list(m->Dispatch());
  // Takes over the arguments: they are cleared after the call, so pass fresh values each time.
  auto call = [](IDispatch* D, const char16_t* Name, WORD Flags, std::vector<VARIANT> Args, TOleVariant& R,
                 WideString* Error = nullptr) {
    EXCEPINFO info{};
    // The result is reused between calls, and clearing it releases the string or object left from
    // the last one.
    VariantClear(&R.V);
    HRESULT hr = DispCallByName(D, Name, Flags, Args, &R.V, &info);
    for (VARIANT& v : Args) VariantClear(&v);
    // Copied first, because ClearExcepInfo frees the description.
    if (Error) *Error = BStrToWide(info.bstrDescription);
    ClearExcepInfo(info);
    return hr;
  };
  TOleVariant r;
  ASSERT_EQ(call(list.Get(), u"Count", DISPATCH_PROPERTYGET, {}, r), S_OK);
  EXPECT_EQ(r.V.lVal, 1);
  // Items (of the collection) and Item give the same add-in object.
  ASSERT_EQ(call(list.Get(), u"Items", DISPATCH_METHOD, {MakeVariantI4(0)}, r), S_OK);
  ASSERT_EQ(r.V.vt, VT_DISPATCH);
  // Kept in its own pointer because the next call clears r.
  ComPtr<IDispatch> viaItems(r.V.pdispVal);
  ASSERT_EQ(call(list.Get(), u"Item", DISPATCH_METHOD, {MakeVariantI4(0)}, r), S_OK);
  ComPtr<IDispatch> plugin(r.V.pdispVal);
  EXPECT_EQ(plugin.Get(), viaItems.Get());
  struct {
    const char16_t* Name;
    std::string Value;
  } texts[] = {{u"Name", "demo.so"}, {u"FullName", path}, {u"Path", Folder() + "/"}};
  for (const auto& t : texts) {
    ASSERT_EQ(call(plugin.Get(), t.Name, DISPATCH_PROPERTYGET, {}, r), S_OK);
    EXPECT_EQ(WideToUtf8(BStrToWide(r.V.bstrVal)), t.Value) << WideToUtf8(t.Name);
  }
  ASSERT_EQ(call(plugin.Get(), u"Application", DISPATCH_PROPERTYGET, {}, r), S_OK);
  EXPECT_EQ(r.V.pdispVal, static_cast<IDispatch*>(App.Get()));
  ASSERT_EQ(call(plugin.Get(), u"Registered", DISPATCH_PROPERTYGET, {}, r), S_OK);
  EXPECT_EQ(r.V.boolVal, VARIANT_FALSE);
  // Loaded put False disconnects and unloads; put True connects again.
  ASSERT_EQ(call(plugin.Get(), u"Loaded", DISPATCH_PROPERTYPUT, {MakeVariantBool(false)}, r), S_OK);
  EXPECT_FALSE(InMemory(path));
  ASSERT_EQ(call(plugin.Get(), u"Loaded", DISPATCH_PROPERTYGET, {}, r), S_OK);
  EXPECT_EQ(r.V.boolVal, VARIANT_FALSE);
  ASSERT_EQ(call(plugin.Get(), u"Loaded", DISPATCH_PROPERTYPUT, {MakeVariantBool(true)}, r), S_OK);
  EXPECT_TRUE(InMemory(path));
  // A bad index is an error with its text; Delete frees the add-in.
  WideString error;
  EXPECT_EQ(call(list.Get(), u"Item", DISPATCH_METHOD, {MakeVariantI4(3)}, r, &error), DISP_E_EXCEPTION);
  EXPECT_EQ(error, u"add-in index out of range");
  // plugin and viaItems still refer to the add-in object here, yet the library must leave memory
  // at once.
  ASSERT_EQ(call(list.Get(), u"Delete", DISPATCH_METHOD, {MakeVariantI4(0)}, r), S_OK);
  EXPECT_FALSE(InMemory(path));
  ASSERT_EQ(call(list.Get(), u"Count", DISPATCH_PROPERTYGET, {}, r), S_OK);
  EXPECT_EQ(r.V.lVal, 0);
  // A client that outlives the manager gets an error, not a dangling one.
  m.reset();
  EXPECT_EQ(call(list.Get(), u"Count", DISPATCH_PROPERTYGET, {}, r, &error), DISP_E_EXCEPTION);
  EXPECT_EQ(error, u"the add-in manager is gone");
}

TEST_F(PluginsTest, FolderAndIndexEdges) {
  {
    // No folder at all, then an empty one: nothing, and nothing said.
    fs::remove_all(Folder());
    auto m = Manager();
    EXPECT_EQ(m->LoadPlugins(), 0);
    fs::create_directory(Folder());
    EXPECT_EQ(m->LoadPlugins(), 0);
    EXPECT_EQ(Logged, "");
  }
  // Only regular *.so files are tried: a link and another extension are not.
  std::string target = Dir.File("elsewhere.so");
  // A working add-in, so only being a link can be the reason it is skipped; the same holds for the
  // .txt copy and its extension.
  fs::copy_file(std::string(FOT_BIN_DIR) + "/testplugins/TestPlugin_good.so", target);
  fs::create_symlink(target, Folder() + "/link.so");
  Place("good", "demo.so.txt");
  auto m = Manager();
  EXPECT_EQ(m->LoadPlugins(), 0);
  EXPECT_FALSE(InMemory(target));

  // Starts as a non-null junk value to show that Item sets the pointer to null when it fails.
  TPlugin* p = reinterpret_cast<TPlugin*>(1);
  EXPECT_EQ(m->Item(0, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(m->Delete(-1), E_INVALIDARG);
  EXPECT_EQ(m->Delete(0), E_INVALIDARG);
  // Add takes one more library by path; one that is no add-in gives nil.
  ASSERT_EQ(m->Add(FromSysPath(target), &p), S_OK);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(m->Count(), 1);
  // The result is S_OK even though nothing was added, so callers must test the pointer as well.
  ASSERT_EQ(m->Add(FromSysPath(Folder() + "/missing.so"), &p), S_OK);
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(Logged.find("missing.so"), std::string::npos) << Logged;
}

}  // namespace
