// Icons by name: the system's stock icons, a module's icon resources and
// icon files, loaded at a size (the nearest picture, scaled when it
// differs), shared or private, and copies at another size.
#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/rtl/StrUtils.h"
#include "platform/win/GdiInternal.h"
#include "platform/win/IconFile.h"
#include "platform/win/Resources.h"
#include "platform/win/User.h"

using namespace fotgdi;

namespace {

// ReadFile gives up on files larger than this 4 MiB.
constexpr size_t kMaxIconFile = 4u << 20;

// The stock pictures lie in the resource folder of this library.
std::string StockIconFolder() {
  // The address of a function in this library lets dladdr name the file it was loaded from. A
  // library at /a/libx.so gives /a/Resources/libx.so/ICON/.
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&LoadIconW), &info) || !info.dli_fname) return std::string();
  std::string lib = info.dli_fname;
  size_t slash = lib.rfind('/');
  std::string dir = slash == std::string::npos ? "." : lib.substr(0, slash);
  // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
  return dir + "/Resources/" + lib.substr(slash + 1) + "/ICON/";
}

// An unreadable file, an empty one and one over the limit all come back as an empty string.
std::string ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  if (!f) return std::string();
  std::string bytes;
  char buf[65536];
  // Testing gcount rather than the stream state keeps the last, short block, whose read already
  // sets the fail bit.
  while (bytes.size() <= kMaxIconFile && f.read(buf, sizeof buf).gcount() > 0)
    bytes.append(buf, static_cast<size_t>(f.gcount()));
  return bytes.size() > kMaxIconFile ? std::string() : bytes;
}

bool IsStockIcon(const WideChar* Name) {
  uintptr_t id = reinterpret_cast<uintptr_t>(Name);
  return IS_INTRESOURCE(Name) && id >= IDI_APPLICATION && id <= IDI_SHIELD;
}

// Where the bytes of an icon come from, also the key of shared icons.
struct TSourceRef {
  // Stays empty when the name or module could not be resolved at all; LoadImageW picks its error
  // code by that.
  std::string Key;
  std::string Bytes;
  bool Found = false;
};

// Tries one source only, chosen by the flags and the instance: a file, a stock icon or a module
// resource. A filled Key with Found false means the place was known but held no bytes.
TSourceRef FindSource(HANDLE Instance, const WideChar* Name, UINT Type, UINT Flags) {
  TSourceRef s;
  if (Flags & LR_LOADFROMFILE) {
    if (IS_INTRESOURCE(Name)) return s;
    s.Key = "file|" + ToSysPath(Name);
    s.Bytes = ReadFile(ToSysPath(Name));
  } else if (!Instance && IsStockIcon(Name)) {
    std::string file = "#" + std::to_string(reinterpret_cast<uintptr_t>(Name)) + ".ico";
    s.Key = "stock|" + file;
    s.Bytes = ReadFile(StockIconFolder() + file);
  } else {
    std::string folder = ResourceFolder(static_cast<HMODULE>(Instance));
    if (folder.empty()) return s;
    // Names are upper-cased so that two spellings share one icon; an id 5 in folder F becomes
    // F|ICON|#5.
    s.Key = folder + (Type == IMAGE_CURSOR ? "|CURSOR|" : "|ICON|") +
            (IS_INTRESOURCE(Name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(Name))
                                  : WideToUtf8(WideUpperCase(Name)));
    s.Bytes = ResourceBytes(static_cast<HMODULE>(Instance), Name, Type == IMAGE_CURSOR ? RT_CURSOR : RT_ICON);
  }
  s.Found = !s.Bytes.empty();
  return s;
}

// Area average for shrinking, nearest pixel for growing; the mask bit is
// the one most of the covered pixels have.
std::shared_ptr<TIcon> Scaled(const TIcon& Src, int W, int H) {
  // Without a colour bitmap the mask holds the AND picture above the XOR picture, so its height is
  // twice the icon's. Src.Mask must not be null.
  const TBitmap& mask = *Src.Mask;
  const TBitmap* color = Src.Color.get();
  int iw = mask.W, ih = color ? mask.H : mask.H / 2;
  // The copy brings the hot spot and the other fields along. The mask and colour pointers are then
  // replaced before anything is drawn, so Src's bitmaps stay untouched.
  auto out = std::make_shared<TIcon>(Src);
  out->Stock = false;
  out->Shared = false;
  out->Mask = std::make_shared<TBitmap>();
  if (!AllocBitmap(*out->Mask, W, color ? H : 2 * H, 1, false)) return nullptr;
  if (color) {
    out->Color = std::make_shared<TBitmap>();
    if (!AllocBitmap(*out->Color, W, H, 32, false)) return nullptr;
  }
  // One pixel with a nonzero top byte makes the whole picture count as having alpha, the rule
  // MakeIcon also follows.
  bool alpha = false;
  if (color && color->Bpp == 32)
    for (int y = 0; y < color->H && !alpha; ++y)
      for (int x = 0; x < color->W && !alpha; ++x) alpha = (color->Get(x, y) >> 24) != 0;
  for (int y = 0; y < H; ++y) {
    // Going from 48 to 32 rows, y = 1 covers source rows 1 and 2; from 16 to 32 it covers row 0
    // alone. The max keeps at least one row, so n is never 0.
    int sy0 = static_cast<int>(int64_t(y) * ih / H), sy1 = std::max(sy0 + 1, static_cast<int>(int64_t(y + 1) * ih / H));
    for (int x = 0; x < W; ++x) {
      int sx0 = static_cast<int>(int64_t(x) * iw / W), sx1 = std::max(sx0 + 1, static_cast<int>(int64_t(x + 1) * iw / W));
      uint64_t sum[4] = {0, 0, 0, 0}, weight = 0;
      int clear = 0, n = 0, xorOn = 0;
      for (int sy = sy0; sy < sy1; ++sy)
        for (int sx = sx0; sx < sx1; ++sx) {
          ++n;
          bool transparent = mask.Get(sx, sy) != 0;
          clear += transparent;
          if (!color) {
            xorOn += mask.Get(sx, sy + ih) != 0;
            continue;
          }
          uint32_t v = color->Get(sx, sy);
          // Colours are weighted by opacity, so hidden pixels do not bleed into the edges.
          uint32_t a = alpha ? v >> 24 : (transparent ? 0 : 255);
          for (int c = 0; c < 3; ++c) sum[c] += ((v >> (8 * c)) & 255) * a;
          sum[3] += v >> 24;
          weight += a;
        }
      // A tie stays opaque: 2 clear pixels of 4 give 0.
      out->Mask->Put(x, y, clear * 2 > n ? 1 : 0);
      if (!color) {
        out->Mask->Put(x, y + H, xorOn * 2 > n ? 1 : 0);
        continue;
      }
      uint32_t v = 0;
      if (weight)
        for (int c = 0; c < 3; ++c) v |= static_cast<uint32_t>((sum[c] + weight / 2) / weight) << (8 * c);
      // Alpha averages over all covered pixels, the clear ones too: 255, 255, 0, 0 gives (510 + 2)
      // / 4 = 128.
      if (alpha) v |= static_cast<uint32_t>((sum[3] + n / 2) / n) << 24;
      out->Color->Put(x, y, v);
    }
  }
  return out;
}

// The result is a new handle the caller must release, even at an unchanged size, where CopyIcon
// makes it.
HICON Resize(HICON Icon, int W, int H) {
  auto ic = Find<TIcon>(Icon);
  if (!ic || !ic->Mask) return nullptr;
  int iw = ic->Mask->W, ih = ic->Color ? ic->Mask->H : ic->Mask->H / 2;
  if (W == iw && H == ih) return CopyIcon(Icon);
  auto s = Scaled(*ic, W, H);
  if (!s) return nullptr;
  if (!s->Info.fIcon) {
    // Keeps a cursor's hot spot on the same part of the picture: x = 8 of 32 becomes 12 of 48.
    s->Info.xHotspot = static_cast<DWORD>(int64_t(s->Info.xHotspot) * W / std::max(iw, 1));
    s->Info.yHotspot = static_cast<DWORD>(int64_t(s->Info.yHotspot) * H / std::max(ih, 1));
  }
  return static_cast<HICON>(AddObject(s));
}

// The icon of Bytes at W x H (0 x 0: the first picture at its size), with
// its source kept for LR_COPYFROMRESOURCE.
HICON FromBytes(const std::shared_ptr<const std::string>& Bytes, int W, int H) {
  HICON picked = fotwin::IconFromFile(*Bytes, W, H);
  if (!picked) return nullptr;
  HICON icon = picked;
  // Resize hands back a separate icon, so the picked one is destroyed whether or not that worked.
  if (W && H) {
    icon = Resize(picked, W, H);
    DestroyIcon(picked);
    if (!icon) return nullptr;
  }
  if (auto ic = Find<TIcon>(icon)) ic->Source = Bytes;
  return icon;
}

// Fills in only the dimensions left at 0, and only under LR_DEFAULTSIZE.
void SystemSize(UINT Type, UINT Flags, int& Cx, int& Cy) {
  if (!(Flags & LR_DEFAULTSIZE)) return;
  if (!Cx) Cx = GetSystemMetrics(Type == IMAGE_CURSOR ? SM_CXCURSOR : SM_CXICON);
  if (!Cy) Cy = GetSystemMetrics(Type == IMAGE_CURSOR ? SM_CYCURSOR : SM_CYICON);
}

}  // namespace

HICON LoadIconW(HANDLE Instance, const WideChar* Name) {
  return static_cast<HICON>(LoadImageW(Instance, Name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

// The size is settled first because it belongs to the key of shared icons: the same source at
// 16x16 and at 32x32 gives two entries.
HANDLE LoadImageW(HANDLE Instance, const WideChar* Name, UINT Type, int Cx, int Cy, UINT Flags) {
  if (Type != IMAGE_ICON && Type != IMAGE_CURSOR) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!Name || Cx < 0 || Cy < 0 || Cx > 256 || Cy > 256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The standard cursors are the driver's.
  if (Type == IMAGE_CURSOR && !Instance && !(Flags & LR_LOADFROMFILE)) return LoadCursorW(nullptr, Name);
  SystemSize(Type, Flags, Cx, Cy);
  // One given dimension serves for both: 32 x 0 loads 32 x 32.
  if (Cx && !Cy) Cy = Cx;
  if (Cy && !Cx) Cx = Cy;

  static std::mutex lock;
  // Allocated and not deleted, so it stays usable while statics are being destroyed at exit.
  static auto* shared = new std::map<std::string, HICON>;
  TSourceRef src = FindSource(Instance, Name, Type, Flags);
  std::string key = src.Key + "|" + std::to_string(Cx) + "x" + std::to_string(Cy);
  if (Flags & LR_SHARED) {
    std::lock_guard<std::mutex> g(lock);
    auto it = shared->find(key);
    if (it != shared->end()) return it->second;
  }
  if (!src.Found) {
    SetLastError(src.Key.empty() ? ERROR_INVALID_HANDLE
                                 : (Flags & LR_LOADFROMFILE) ? ERROR_FILE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Decoding runs without the lock, so two threads may build the same shared icon at once.
  HICON icon = FromBytes(std::make_shared<const std::string>(std::move(src.Bytes)), Cx, Cy);
  if (!icon) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  if (Flags & LR_SHARED) {
    std::lock_guard<std::mutex> g(lock);
    // The thread that lost the race drops its own icon and returns the stored one, so all callers
    // get the same handle.
    auto [it, added] = shared->emplace(key, icon);
    if (!added) {
      DestroyIcon(icon);
      return it->second;
    }
    SetIconShared(icon);
  }
  return icon;
}

HANDLE CopyImage(HANDLE Image, UINT Type, int Cx, int Cy, UINT Flags) {
  if (Type != IMAGE_ICON && Type != IMAGE_CURSOR) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto ic = Find<TIcon>(static_cast<HICON>(Image));
  if (!ic || Cx < 0 || Cy < 0 || Cx > 256 || Cy > 256) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  int iw = ic->Mask->W, ih = ic->Color ? ic->Mask->H : ic->Mask->H / 2;
  // Unlike in LoadImageW, a dimension of 0 takes the image's own width or height independently of
  // the other.
  if (!Cx) Cx = iw;
  if (!Cy) Cy = ih;
  HICON copy = nullptr;
  // Going back to the kept file bytes can find a better picture: an icon loaded at 16 can be
  // copied at 48 from a real 48 entry. Resize is the fallback.
  if ((Flags & LR_COPYFROMRESOURCE) && ic->Source) copy = FromBytes(ic->Source, Cx, Cy);
  if (!copy) copy = Resize(static_cast<HICON>(Image), Cx, Cy);
  // The original goes only once the copy exists, so a failed call leaves the caller's icon alive.
  if (copy && (Flags & LR_COPYDELETEORG)) DestroyIcon(static_cast<HICON>(Image));
  return copy;
}
