// libFuzzer target: the service's upload-slot and download-list replies as
// the transfer engine reads them (items named by key, their file servers,
// the link patterns filled with the items' names), and any text as a link
// pattern.  The first byte picks the reader; the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Pub/XMLParserInterface.h"
#include "albums/transfer/TransPixController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  const uint8_t mode = Data[0] % 4;
  if (mode == 3) {
    // a pattern alone: only its "%s" are filled
    AnsiString filled = FillLinkPattern(AnsiString(text), {"ab%n", "jpg"});
    if (filled.size() > text.size() * 4 + 16) __builtin_trap();
    return 0;
  }
  auto reply = ParseXMLString(text);
  if (!reply) return 0;
  TTransPixController controller;
  uint8_t kind = mode == 0 ? tkPictures : mode == 1 ? tkVideos : tkDownload;
  TTransTask* task = controller.Tasks()->AddTask(u"1", u"fuzz", kind, u"");
  if (kind == tkDownload) {
    task->BuildDownloadItems(reply.get());
  } else {
    for (int i = 0; i < 4; ++i) {
      TTransObject* item;
      if (kind == tkPictures) {
        auto* p = new TUploadPix(task->Items.get());
        p->Title = u"p.jpg";
        p->UploadType = static_cast<uint8_t>(i % 3);
        p->InitTypes();
        item = p;
      } else {
        item = new TUploadVideo(task->Items.get());
      }
      item->Key = "K" + std::to_string(i);
      task->Items->Add(item);
    }
    for (TTransObject* i : task->ApplyUploadReply(reply.get())) {
      if (auto* p = dynamic_cast<TUploadPix*>(i)) (void)p->BuildUploadXML()->GetXML();
      if (auto* v = dynamic_cast<TUploadVideo*>(i)) (void)v->BuildUploadXML()->GetXML();
      (void)i->GetFtpSession();
    }
  }
  for (TFtpSession* s : controller.Sessions()->Snapshot()) (void)s->GetAddress();
  return 0;
}
