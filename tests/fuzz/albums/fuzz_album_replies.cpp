// libFuzzer target: a reply of the service, parsed as the request facade
// parses it, fed to every reader of the album model: album lists with their
// categories, one album in the detailed form, item lists, cover lists, club
// lists and club dates.  Bytes beyond the first are the reply; the first picks
// the order of the readers, so each also sees the model another left behind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Pub/XMLParserInterface.h"
#include "albums/model/AlbumController.h"
#include "albums/model/ClubController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  auto reply = ParseXMLString(std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1));
  if (!reply) return 0;
  TAlbumController controller(nullptr, "fuzz");
  TClubController clubs("fuzz");
  const uint8_t order = Data[0];
  for (int step = 0; step < 5; ++step) {
    switch ((order + step) % 5) {
      case 0:
        for (TXMLTag* c : *reply->ChildTags())
          if (c->Name() == u"category") controller.Categorys()->AddNew()->LoadFromXML(c);
        break;
      case 1: {
        TAlbumCategory* cat = controller.Categorys()->Count() ? controller.Categorys()->Item(0)
                                                                : controller.AddCategory("1", u"c");
        TAlbum* a = cat->Albums()->AddNew();
        a->LoadFromXML(reply.get(), true);
        a->Pixs()->LoadFromXML(reply.get());
        (void)a->GetCaption();
        (void)a->BuildItemSortXML();
        TAlbum copy(nullptr, &controller);
        copy.Assign(a);
        break;
      }
      case 2:
        controller.GetCoverList()->LoadFromXML(reply.get());
        for (int i = 0; i < controller.GetCoverList()->Count(); ++i)
          (void)controller.GetCoverList()->Item(i)->GetCategoryTitle();
        break;
      case 3:
        for (TXMLTag* c : *reply->ChildTags()) clubs.Clubs()->AddNew()->LoadFromXML(c);
        break;
      case 4:
        (void)controller.FindAlbumByTitle(reply->GetBasicText(u"title"));
        (void)controller.GetFlashAlbumCount();
        (void)controller.GetPictureAlbumCount();
        break;
    }
  }
  return 0;
}
