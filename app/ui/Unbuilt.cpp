/*
 * Shows the common not-built text and loads resource icons, leaving the picture untouched when an
 * icon cannot be loaded.
 */
#include "app/ui/Unbuilt.h"

#include "Pub/ZNUtils.h"
#include "platform/vcl/Graphics.h"

void ShowNotBuilt() { ShowFormMsgBox(WideToAnsi(NotBuiltText), MB_ICONINFORMATION); }

bool LoadIconPicture(TPicture* Picture, int Id, int Size) {
  HICON icon = LoadIconImage(MAKEINTRESOURCEW(Id), Size, Size, 0);
  if (!icon) return false;
  Picture->Icon()->SetHandle(icon);
  return true;
}
