/*
 * Loads an icon at the wanted size and hands its handle to the picture's icon.
 */
#include "app/ui/IconPicture.h"

#include "Pub/ZNUtils.h"
#include "platform/vcl/Graphics.h"

bool LoadIconPicture(TPicture* Picture, int Id, int Size) {
  HICON icon = LoadIconImage(MAKEINTRESOURCEW(Id), Size, Size, 0);
  if (!icon) return false;
  Picture->Icon()->SetHandle(icon);
  return true;
}
