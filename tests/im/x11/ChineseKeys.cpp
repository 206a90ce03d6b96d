// Key codes of the server for two Chinese characters.
#include "tests/peers/XKeys.h"

bool MapChineseKeys(const std::string& Display) { return fotpeers::MapOnSpareKeys(Display, {0x1004F60, 0x100597D}); }
