// The emoticon list read from emoticons.xml, and the web-page command registry.
#include <gtest/gtest.h>

#include "Pub/WideFileFunc.h"
#include "app/WebCommands.h"
#include "im/Emoticons.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/Peers.h"

namespace {

// Builds a picture folder and its emoticons.xml on disk, reads them through GetEmoticonsList, then
// checks the kept items, both lookups and the sort.
TEST(Emoticons, ItemsWithTheirPicturesInFileOrder) {
  fotpeers::TempDir dir;
  // gone.gif is left out on purpose: the item that names it must be dropped.
  for (const char* f : {"smile.gif", "cry.gif", "dup.gif"}) fotpeers::WriteFile(dir.File(f), "GIF89a");
  // 8-bit text in the system code page: the hint is GBK.
  std::string hint = WideToAnsi(u"微笑");
  // Three of the five elements survive: smile, the upper-case ITEM with cry, and dup, at indexes
  // 0, 1 and 2.
  fotpeers::WriteFile(dir.File("emoticons.xml"),
                      "<?xml version=\"1.0\"?><Emoticons>"
                      "<item id=\"7\" shortcut=\":)\" hint=\"" + hint + "\" filename=\"smile.gif\"/>"
                      "<item id=\"3\" shortcut=\":Missing\" hint=\"x\" filename=\"gone.gif\"/>"
                      "<other id=\"9\" filename=\"smile.gif\"/>"
                      "<ITEM id=\"x\" shortcut=\":CRY\" hint=\"cry\" filename=\"cry.gif\"/>"
                      "<item id=\"7\" shortcut=\":dup\" hint=\"dup\" filename=\"dup.gif\"/>"
                      "</Emoticons>");
  TEmoticonsList* list = GetEmoticonsList(Utf8ToWide(dir.Path()));
  ASSERT_EQ(list->Count(), 3);  // the missing picture is dropped, other elements ignored
  EXPECT_EQ(list->Get(0)->Hint, u"微笑");
  EXPECT_EQ(list->Get(0)->GetHintText(), u"微笑 :)");
  EXPECT_EQ(list->Get(1)->Id, 0);  // not a number
  // The file says ":CRY", so shortcuts are matched without regard to case.
  ASSERT_TRUE(list->FindByShortcut(":cry"));
  EXPECT_EQ(list->FindByShortcut(":cry")->FileName, u"cry.gif");
  EXPECT_EQ(list->FindById(7)->Shortcut, ":)");  // the first of two with one id
  EXPECT_EQ(list->Get(0)->GetFilePath(), WideIncludeTrailingBackslash(Utf8ToWide(dir.Path())) + u"smile.gif");
  // Ids 7, 0, 7 in file order become 0, 7, 7.
  list->SortById();
  EXPECT_EQ(list->Get(0)->Id, 0);
  EXPECT_EQ(list->Get(1)->Shortcut, ":)");  // equal ids keep their order
  // A wrong root, or no folder, empties the list.
  fotpeers::TempDir other;
  fotpeers::WriteFile(other.File("emoticons.xml"), "<faces><item id=\"1\" filename=\"a.gif\"/></faces>");
  // The picture exists here, so only the root's name can explain the count of 0.
  fotpeers::WriteFile(other.File("a.gif"), "GIF89a");
  EXPECT_EQ(GetEmoticonsList(Utf8ToWide(other.Path()))->Count(), 0);
  EXPECT_EQ(GetEmoticonsList(WideString())->Count(), 0);
}

TEST(WebCommands, FirstRegistrationWinsNamesIgnoreCaseAndClearingForgetsAll) {
  // Commands belong to the class, not to an object, so the test starts from an empty registry.
  TWebPages::ClearCommands();
  std::vector<std::string> calls;
  // The handler holds calls by reference and must be forgotten before this test returns; the
  // ClearCommands near the end does that.
  int a = TWebPages::RegisterCommand(u"appendalbum", [&](IWebCmdCaller* C, bool&) {
    calls.push_back("first " + WideToUtf8(C->GetValue(0, u"id")));
    return 5;
  });
  TWebPages::RegisterCommand(u"zzz", [](IWebCmdCaller*, bool&) { return 1; });
  // The same name in other case returns the first id, and the second handler is never run.
  EXPECT_EQ(TWebPages::RegisterCommand(u"AppendAlbum", [&](IWebCmdCaller*, bool&) {
              calls.push_back("second");
              return 6;
            }),
            a);
  ComPtr<IWebCmdCaller> c(new TWebCmdCaller(u"x=1&id=\"42\"", false));
  EXPECT_EQ(TWebPages::CallCommand(c.Get(), u"APPENDALBUM"), 5);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 42"}));
  // A mere prefix of a registered name finds nothing, and 0 is the answer for an unknown command.
  EXPECT_EQ(TWebPages::CallCommand(c.Get(), u"append"), 0);
  EXPECT_EQ(c->GetText(0), u"x=1&id=\"42\"");
  // The caller holds one text, so index 1 gives an empty value instead of failing.
  EXPECT_EQ(c->GetValue(1, u"id"), u"");
  TWebPages::ClearCommands();
  EXPECT_FALSE(TWebPages::HasCommand(u"appendalbum"));
  EXPECT_EQ(TWebPages::CallCommand(c.Get(), u"appendalbum"), 0);
}

}  // namespace
