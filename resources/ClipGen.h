// The shell's folder-search clip: a magnifying glass circling over a folder,
// as an AVI file of run-length coded 8-bit frames.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> FindFolderClip();
