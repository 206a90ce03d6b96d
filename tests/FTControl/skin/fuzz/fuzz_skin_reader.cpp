// Skin description files through the reader and the engine's lookups.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "FTControl/ZNSkinEngine.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

// Writes each input to disk as a skin file, loads it with a new engine, then drives the items
// found under four fixed names; an Exception counts as a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Set once per process; the pid keeps parallel fuzzers from overwriting each other's t.xml.
  static const std::string dir = [] {
    std::string d = "/tmp/fuzz_skin_reader." + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  {
    // The enclosing block closes the stream, so the bytes are flushed before the engine reads
    // them.
    std::ofstream f(dir + "/t.xml", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  TZNSkinEngine engine;
  engine.SetSkinPath(Utf8ToWide(dir));
  try {
    engine.LoadSkinFile(u"t");
  } catch (const Exception&) {
    return 0;
  }
  for (const char16_t* name : {u"t", u"Default", u"a", u"SkinForm"}) {
    TSkinItem* it = engine.FindItem(name);
    if (!it) continue;
    try {
      it->GetValue(u"Part\\State\\Left", 1);
      it->Inherit(it);
      // The low three bits become the flags: 5 gives true, false, true, and -1 sets all three.
      for (int id = -1; id < 16; ++id) {
        it->SelectPartState(id, id & 1, id & 2, id & 4);
        it->GetState(id, 0);
        it->SelectPartState(id, false, false, false);
      }
    } catch (const Exception&) {
    }
  }
  return 0;
}
