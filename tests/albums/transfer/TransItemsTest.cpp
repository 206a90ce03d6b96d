// Transfer items, tasks and item lists without a server: states and their
// texts, the progress rule, names, the service's link patterns, the reply
// readers, stop and cancel, keys and counts of the lists.
#include <gtest/gtest.h>

#include <thread>

#include "Pub/HttpGet.h"
#include "Pub/IniFunc.h"
#include "Pub/MD5.h"
#include "Pub/XMLParserInterface.h"
#include "Pub/ZNUtils.h"
#include "albums/transfer/TransPixController.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "tests/albums/transfer/Offline.h"
#include "tests/peers/Peers.h"

namespace {

// An item whose steps do what a test tells.
class TScriptedItem : public TTransObject {
public:
  explicit TScriptedItem(TTransObjectList* L) : TTransObject(L) {}
  bool Transfer() override { return false; }
};

class Items : public ::testing::Test {
protected:
  void SetUp() override {
    UseOfflineSettings(Dir);
    C = std::make_unique<TTransPixController>();
    T = C->Tasks()->AddTask(u"5", u"家庭相册", tkPictures, u"");
    C->OnItemState = [this](int32_t, TTransObject* I) { StateEvents.push_back(I->State); };
    C->OnItemProgress = [this](TTransObject*, int64_t P, int64_t Total) { Progress.push_back({P, Total}); };
  }
  template <class T_ = TScriptedItem>
  T_* Add(const char* Key) {
    auto* i = new T_(T->Items.get());
    i->Key = Key;
    T->Items->Add(i);
    return i;
  }
  std::string File(const std::string& Name, const std::string& Bytes) {
    fotpeers::WriteFile(Dir.File(Name), Bytes);
    return Dir.File(Name);
  }

  fotpeers::TempDir Dir;
  std::unique_ptr<TTransPixController> C;
  TTransTask* T = nullptr;
  std::vector<uint8_t> StateEvents;
  std::vector<std::pair<int64_t, int64_t>> Progress;
};

}  // namespace

TEST(TransTexts, StatesDirectionsAndPercentages) {
  const std::pair<int, const char16_t*> states[] = {
      {0, u"等待..."},          {1, u"正在生成缩略图"},
      {2, u"等待传送"},         {4, u"正在上传..."},
      {7, u"无法连接服务器"},   {11, u"照片尺寸不应小于120x90"},
      {12, u"照片或视频在该相册已存在,不能上传"},
      {13, u"用户中止"},        {18, u"上传完成"},
      {21, u"视频编码错误"},    {22, u""},
      {255, u""},
  };
  for (auto& [s, text] : states) EXPECT_EQ(TransStateText(static_cast<uint8_t>(s)), WideString(text)) << s;
  EXPECT_EQ(TransDirectionText(0), u"上传");
  EXPECT_EQ(TransDirectionText(1), u"下载");
  EXPECT_EQ(TransDirectionText(2), u"");
  struct {
    int64_t Done, Part, Total;
    int32_t Percent;
  } pct[] = {{0, 0, 1000, 0}, {250, 245, 1000, 50}, {500, 0, 0, 0}, {50, 0, 0, 50},
             {1000, 0, 1000, 100}, {1006, 0, 1000, 0}, {0, 5, 1000, 0}, {0, 5, -3, 5}};
  for (auto& c : pct) EXPECT_EQ(TransPercent(c.Done, c.Part, c.Total), c.Percent) << c.Done << "+" << c.Part;
}

TEST(TransTexts, LinkPatternsFillOnlyTheirPercentS) {
  struct {
    const char* Pattern;
    const char* Want;
  } cases[] = {
      {"http://h/pix/7_%s.%s", "http://h/pix/7_ab%n.jpg"},
      // a hostile pattern: nothing but its "%s" is read, and those in order
      {"%d%n%s%s%s%9999999s", "%d%nab%njpg%s%9999999s"},
      {"no placeholder", "no placeholder"},
      {"%", "%"},
      {"%s", "ab%n"},
      {"%%s%s", "%ab%njpg"},
  };
  for (auto& c : cases) EXPECT_EQ(FillLinkPattern(c.Pattern, {"ab%n", "jpg"}), c.Want) << c.Pattern;
}

TEST_F(Items, ProgressReportsAtStartEndAndEveryFiftieth) {
  TScriptedItem* i = Add("K");
  for (int64_t p : {0, 50, 100, 150, 5000}) i->DoProgress(nullptr, p, 5000);
  EXPECT_EQ(Progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 5000}, {100, 5000}, {5000, 5000}}));
  EXPECT_EQ(i->DoneSize, 5000);
  EXPECT_EQ(i->PartPos, 0);
  // a position past the total counts as the total and ends the part
  Progress.clear();
  i->DoProgress(nullptr, 10, 400);
  EXPECT_EQ(i->PartPos, 10);
  i->DoProgress(nullptr, 900, 400);
  EXPECT_EQ(Progress.back(), (std::pair<int64_t, int64_t>{400, 400}));
  EXPECT_EQ(i->DoneSize, 5400);
  EXPECT_EQ(i->PartPos, 0);
  EXPECT_EQ(i->LastPos, 400);
  // a stopped item's transfer ends at its next report
  i->Stop();
  EXPECT_THROW(i->DoProgress(nullptr, 1, 10), EAbort);
}

TEST_F(Items, StoppedAndCancelledItemsKeepTheirState) {
  TScriptedItem* i = Add("K");
  i->SetState(tsUploading);
  i->SetState(tsUploading);  // no change, no event
  EXPECT_EQ(StateEvents, (std::vector<uint8_t>{tsUploading}));
  i->Stop();
  EXPECT_EQ(i->State, tsUserStopped);
  EXPECT_EQ(i->RunStatus, rsStopped);
  i->SetState(tsTransferError);
  EXPECT_EQ(i->State, tsUserStopped);
  EXPECT_EQ(StateEvents.size(), 2u);
  // queued again, it runs
  i->Reset();
  EXPECT_EQ(i->State, tsWaiting);
  EXPECT_TRUE(i->IsRunnable());
  i->SetState(tsUploading);
  // cancelled while busy (the cancel gives up on a busy item): a stop keeps
  // the cancel and the state text
  TVirtualClockScope clock(true);
  i->SetBusy(1);
  i->Cancel();
  EXPECT_EQ(i->RunStatus, rsCancelled);
  i->Stop();
  EXPECT_EQ(i->RunStatus, rsCancelled);
  EXPECT_EQ(i->GetStateText(), u"正在上传...");
  i->SetBusy(0);
}

TEST_F(Items, CancelWaitsTwentySecondsForABusyWorker) {
  TVirtualClockScope clock(true);
  TScriptedItem* stuck = Add("STUCK");
  TScriptedItem* soon = Add("SOON");
  stuck->SetBusy(1);
  DWORD start = GetTickCount();
  stuck->Cancel();
  EXPECT_GE(GetTickCount() - start, 20000u);
  EXPECT_EQ(T->Items->IndexOfItem(stuck), 0);
  EXPECT_EQ(stuck->RunStatus, rsCancelled);
  stuck->SetBusy(0);
  // a worker that lets go within the time: the item goes (the clock moved by
  // hand, so the worker's pause cannot pass before the cancel waits)
  SetClockAutoAdvance(false);
  soon->SetBusy(1);
  std::thread worker([&] {
    WaitForClockWaiters(1);
    AdvanceClock(5000);
    soon->SetBusy(0);
  });
  start = GetTickCount();
  soon->Cancel();
  worker.join();
  EXPECT_LT(GetTickCount() - start, 20000u);
  EXPECT_EQ(T->Items->Count(), 1);
  EXPECT_EQ(T->Items->IndexOfKey("SOON"), -1);
}

TEST_F(Items, NamesFollowIdSuffixAndTypes) {
  TUploadPix* p = Add<TUploadPix>("P");
  p->Id = -7;
  p->Suffix = "ab";
  p->NormalType = "jpg";
  p->LargeType = "jp2";
  p->MakeFileNames();
  EXPECT_EQ(p->NormalName, u"7_ab.jpg");
  EXPECT_EQ(p->ThumbName, u"7_ab_s.jpg");
  EXPECT_EQ(p->LargeName, u"7_ab_b.jp2");
  // the suffix is a name part, never a pattern
  p->Id = 9;
  p->Suffix = "%s%d";
  p->MakeFileNames();
  EXPECT_EQ(p->NormalName, u"9_%s%d.jpg");
}

TEST_F(Items, PictureReplyElements) {
  auto read = [&](const char* Xml, uint8_t UploadType = utThumbnailOnly) {
    TUploadPix* p = Add<TUploadPix>(Xml);
    p->UploadType = UploadType;
    p->Title = u"a.png";
    p->InitTypes();
    std::unique_ptr<TXMLTag> e = ParseXMLString(Xml);
    p->LoadServerInfo(e.get());
    return p;
  };
  TUploadPix* p = read("<pix id='12' newid='12' suffix='x1' path='/2009/01/' zps_id='3' "
                       "link_url='http://h/pix/12_%s.%s' is_largeimg_exist='-1'>K</pix>");
  EXPECT_EQ(p->Id, 12);
  EXPECT_EQ(p->ServerPath, "/2009/01/");
  EXPECT_EQ(p->ZpsId, "3");
  EXPECT_TRUE(p->LargeExists);
  // the normal type follows the title's kind; the large type the upload type
  EXPECT_EQ(p->NormalType, "png");
  EXPECT_EQ(p->LinkUrl, "http://h/pix/12_x1.png");
  // no link_url_original: the large picture's address has "_b" before the
  // last point, filled with the large type
  EXPECT_EQ(p->LinkUrlOriginal, "http://h/pix/12_x1_b.png");
  EXPECT_EQ(p->NormalName, u"12_x1.png");
  EXPECT_NE(p->State, tsNoId);

  p = read("<pix suffix='' pix_normal_type='gif' pix_large_type='jpg' isrepeat='True'>K2</pix>", utLargePix);
  EXPECT_EQ(p->Id, -1);
  EXPECT_EQ(p->State, tsNoId);
  EXPECT_TRUE(p->IsRepeat);
  EXPECT_EQ(p->NormalType, "gif");
  EXPECT_EQ(p->LargeType, "jpg");
  // a suffix the reply leaves out is a random number below 65536
  int64_t n = -1;
  ASSERT_TRUE(TryStrToInt64(p->Suffix, n)) << p->Suffix;
  EXPECT_GE(n, 0);
  EXPECT_LT(n, 65536);

  p = read("<pix id='5' suffix='s' link_url='%d%n%s%s%s%9999999s' link_url_original='o/%s/%s/%s'>K3</pix>",
           utLargePix);
  EXPECT_EQ(p->LinkUrl, "%d%nspng%s%9999999s");
  EXPECT_EQ(p->LinkUrlOriginal, "o/s/jp2/%s");
}

TEST_F(Items, InitialTypesFromTitleAndUploadType) {
  struct {
    const char16_t* Title;
    uint8_t Type;
    const char* Normal;
    const char* Large;
  } cases[] = {
      {u"a.jpg", utThumbnailOnly, "jpg", "jpg"}, {u"a.PNG", utOriginalPix, "png", "png"},
      {u"a.gif", utLargePix, "gif", "jp2"},      {u"a.bmp", utOriginalPix, "jpg", "bmp"},
      {u"a.xyz", utThumbnailOnly, "jpg", "xyz"},  {u"a", utLargePix, "jpg", "jp2"},
  };
  int k = 0;
  for (auto& c : cases) {
    TUploadPix* p = Add<TUploadPix>(std::to_string(k++).c_str());
    p->Title = c.Title;
    p->UploadType = c.Type;
    p->InitTypes();
    EXPECT_EQ(p->NormalType, c.Normal) << WideToUtf8(c.Title);
    EXPECT_EQ(p->LargeType, c.Large) << WideToUtf8(c.Title);
  }
}

TEST_F(Items, VideoReplyElementsAndNames) {
  TUploadVideo* v = Add<TUploadVideo>("V");
  auto e = ParseXMLString("<video id='0' suffix='q' link_url='http://h/v/%s.%s' zvs_id='2'>V</video>");
  v->LoadServerInfo(e.get());
  // an id of 0 leaves the address as the service wrote it
  EXPECT_EQ(v->LinkUrl, "http://h/v/%s.%s");
  EXPECT_EQ(v->SessionKind, skVideos);
  EXPECT_EQ(v->ZpsId, "2");
  e = ParseXMLString("<video id='44' newid='45' suffix='q%s' video_type='mp4' link_url='http://h/v/%s.%s'>V</video>");
  v->LoadServerInfo(e.get());
  EXPECT_EQ(v->LinkUrl, "http://h/v/q%s.mp4");
  EXPECT_EQ(v->VideoName, u"44_q%s.mp4");
  EXPECT_EQ(v->CoverNamePattern, u"44_q%s_%s.jpg");
  EXPECT_EQ(v->NewId, 45);
}

TEST_F(Items, ListsKeyItemsByTheirBytes) {
  std::string a = File("a.jpg", "picture a"), b = File("b.jpg", "picture b"), a2 = File("a2.jpg", "picture a");
  TTransObjectList* l = T->Items.get();
  TUploadPix* first = l->AddUploadFile(u"", FromSysPath(a), utThumbnailOnly, u"");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Key, MD5HexOfString("picture a"));
  EXPECT_EQ(first->Title, u"a.jpg");
  EXPECT_EQ(first->SourceSize, 9);
  // the same bytes again, under any name: one item
  EXPECT_EQ(l->AddUploadFile(u"", FromSysPath(a), utThumbnailOnly, u""), nullptr);
  EXPECT_EQ(l->AddUploadFile(u"", FromSysPath(a2), utThumbnailOnly, u""), nullptr);
  EXPECT_EQ(l->AddUploadFile(u"", FromSysPath(Dir.File("missing.jpg")), utThumbnailOnly, u""), nullptr);
  // a source of its own: its key, size and pictures, the listed file's name
  std::string src = File("orig.png", "the original bytes");
  TUploadPix* edited = l->AddUploadFile(u"", FromSysPath(b), utOriginalPix, FromSysPath(src));
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(edited->Key, MD5HexOfString("the original bytes"));
  EXPECT_EQ(edited->SourceSize, 18);
  EXPECT_EQ(edited->Title, u"b.jpg");
  EXPECT_EQ(edited->SourceFile, FromSysPath(src));
  EXPECT_EQ(edited->AltSource, FromSysPath(src));
  // another task takes the same file again
  TTransTask* other = C->Tasks()->AddTask(u"6", u"旅行", tkPictures, u"");
  EXPECT_NE(other->Items->AddUploadFile(u"", FromSysPath(a), utThumbnailOnly, u""), nullptr);
  EXPECT_EQ(C->Tasks()->IndexOfItem(other->Items->GetItem(0)), 2);
  // a stream
  TStringStream s("0123456789stream");
  s.SetPosition(10);
  TUploadPix* fromStream = l->AddUploadStream(u"/x/y/pasted.gif", &s, utOriginalPix);
  ASSERT_NE(fromStream, nullptr);
  EXPECT_EQ(fromStream->Key, MD5HexOfString("stream"));
  EXPECT_EQ(fromStream->Title, u"pasted.gif");
  EXPECT_EQ(fromStream->Data->Size(), 6);
  EXPECT_EQ(l->CountUploadPix(), 3);
}

TEST_F(Items, VideosAreKeyedByTheirCut) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
  std::string v = File("clip.avi", bytes);
  TTransTask* vt = C->Tasks()->AddTask(u"7", u"视频", tkVideos, u"");
  TUploadVideo* item = vt->Items->AddVideo(FromSysPath(v), FromSysPath(Dir.File("clip.flv")), 100, 10, 20, nullptr);
  ASSERT_NE(item, nullptr);
  // 10 % to 20 % of the file
  EXPECT_EQ(item->Key, MD5HexOfString(bytes.substr(100, 100)));
  EXPECT_EQ(item->Length, 10);
  EXPECT_EQ(item->TotalSize, 0);
  EXPECT_EQ(item->Title, u"clip.avi");
  // a cut that covers all of it takes the whole file
  TUploadVideo* whole = vt->Items->AddVideo(FromSysPath(v), FromSysPath(v), 100, 0, 100, nullptr);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->Key, MD5HexOfString(bytes));
  EXPECT_EQ(whole->TotalSize, 1000);
}

TEST_F(Items, TaskListCountsAndFindsOverTasks) {
  for (const char* k : {"a", "b", "c"}) Add(k);
  TTransTask* second = C->Tasks()->AddTask(u"8", u"B", tkPictures, u"1");
  std::vector<TScriptedItem*> made;
  for (const char* k : {"d", "e", "f", "g"}) {
    auto* i = new TScriptedItem(second->Items.get());
    i->Key = k;
    second->Items->Add(i);
    made.push_back(i);
  }
  EXPECT_EQ(C->GetItemCount(), 7);
  EXPECT_EQ(C->GetItem(5), made[2]);
  EXPECT_EQ(C->GetItem(7), nullptr);
  EXPECT_EQ(C->GetItem(-1), nullptr);
  EXPECT_EQ(C->Tasks()->IndexOfItem(made[0]), 3);
  EXPECT_EQ(made[0]->GetBranch(), "1");
  // tasks of 0, 2 and 0 items: only the middle one stays
  C->Tasks()->Clear();
  TTransTask* t1 = C->Tasks()->AddTask(u"1", u"", tkPictures, u"");
  TTransTask* t2 = C->Tasks()->AddTask(u"2", u"", tkPictures, u"");
  C->Tasks()->AddTask(u"3", u"", tkPictures, u"");
  (void)t1;
  for (const char* k : {"x", "y"}) {
    auto* i = new TScriptedItem(t2->Items.get());
    i->Key = k;
    t2->Items->Add(i);
  }
  C->Tasks()->RemoveEmptyTasks();
  ASSERT_EQ(C->Tasks()->Count(), 1);
  EXPECT_EQ(C->Tasks()->GetTask(0), t2);
}

TEST_F(Items, TitlesAlikeWithoutTheirExtension) {
  auto* a = Add<TDownloadPix>("1");
  auto* b = Add<TDownloadPix>("2");
  auto* c = Add<TDownloadPix>("3");
  a->Title = u"a.jpg";
  b->Title = u"A.png";
  c->Title = u"c.jpg";
  EXPECT_TRUE(T->Items->HasSameTitle(a));
  EXPECT_TRUE(T->Items->HasSameTitle(b));
  EXPECT_FALSE(T->Items->HasSameTitle(c));
}

TEST_F(Items, UploadTaskTakesSourcesTitlesAndTheSameFileAsNoSource) {
  std::string a = File("a.jpg", "aaaa"), b = File("b.jpg", "bbbb");
  TWideStringList files, sources, titles;
  files.Add(FromSysPath(a));
  files.Add(FromSysPath(b));
  sources.Add(FromSysPath(a));  // the file itself: no source
  sources.Add(FromSysPath(File("b-orig.jpg", "original b")));
  titles.Add(u"第一张");
  TTransTask* t = C->AddUploadTask(u"9", u"相册", u"", &files, &sources, &titles, WideString(), utLargePix, false);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Items->Count(), 2);
  auto* p0 = static_cast<TUploadPix*>(t->Items->GetItem(0));
  auto* p1 = static_cast<TUploadPix*>(t->Items->GetItem(1));
  EXPECT_EQ(p0->AltSource, u"");
  EXPECT_EQ(p0->Title, u"第一张");
  EXPECT_EQ(p1->AltSource, FromSysPath(Dir.File("b-orig.jpg")));
  EXPECT_EQ(p1->Title, u"b.jpg");
  // a stop pumped while the files are read ends the task early
  TWideStringList many;
  for (int i = 0; i < 5; ++i) many.Add(FromSysPath(File("m" + std::to_string(i), std::to_string(i))));
  // (queued from another thread, so it waits for the loop's pumping)
  auto later = [](std::function<void()> F) { std::thread([F] { TThread::Queue(nullptr, F); }).join(); };
  C->OnNewTask = [&](TTransPixController*) { later([this] { C->Stopping = true; }); };
  TTransTask* stopped = C->AddUploadTask(u"9", u"相册", u"", &many, nullptr, nullptr, WideString(), 0, false);
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(stopped->Items->Count(), 0);
  // a "撤消所有" pumped meanwhile frees the task: nil
  TVirtualClockScope clock(true);
  C->OnNewTask = [&](TTransPixController*) {
    later([this] {
      C->StopAll();
      C->Tasks()->Clear();
    });
  };
  EXPECT_EQ(C->AddUploadTask(u"9", u"相册", u"", &many, nullptr, nullptr, WideString(), 0, false), nullptr);
}

TEST_F(Items, WaitAndServerCheck) {
  // a successful request before the wait: nothing to wait for
  C->UploadRequestDone(nullptr, hrsSucceeded, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(C->WaitForCompletion(10), 0u);
  EXPECT_LE(GetTickCount() - start, 5u);
  // a request that failed, then nothing: the wait times out
  C->RequestOk = false;
  C->RequestDone.ResetEvent();
  C->UploadRequestDone(nullptr, hrsFailed, nullptr);
  C->RequestDone.ResetEvent();
  EXPECT_EQ(C->WaitForCompletion(30), 1u);
  // the server check runs once per controller
  C->CheckZpsServers();
  EXPECT_TRUE(C->CheckRunning());
  C->CheckZpsServers();
  EXPECT_TRUE(C->CheckStarted);
  ASSERT_TRUE([&] {
    for (int i = 0; i < 5000 && C->CheckRunning(); ++i) {
      CheckSynchronize(1);
    }
    return !C->CheckRunning();
  }());
  C->CheckZpsServers();
  EXPECT_FALSE(C->CheckRunning());
}

TEST_F(Items, ACancelledItemLeavesTheVerifyQueue) {
  // a verification holds the worker; the second item waits in its queue
  TEvent release(true, false);
  struct THeld : TScriptedItem {
    using TScriptedItem::TScriptedItem;
    TEvent* Release = nullptr;
    std::atomic<bool> Verifying{false};
    bool Verify(THTTPClient*, int32_t) override {
      TBusyScope b(this);
      Verifying = true;
      Release->WaitFor(INFINITE);
      return false;
    }
  };
  auto* held = Add<THeld>("HELD");
  held->Release = &release;
  TScriptedItem* waiting = Add("WAITING");
  C->QueueVerify(held);
  for (int i = 0; i < 5000 && !held->Verifying; ++i) Sleep(1);
  ASSERT_TRUE(held->Verifying);
  C->QueueVerify(waiting);
  TTransQueueThread* worker = C->VerifySlot().Worker();
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->QueueCount(), 1);
  waiting->AddRef();
  waiting->Cancel();
  EXPECT_EQ(worker->QueueCount(), 0);
  // only this test's reference is left: the queue let go of it
  EXPECT_EQ(waiting->RefCount(), 1);
  waiting->ReleaseRef();
  release.SetEvent();
}
