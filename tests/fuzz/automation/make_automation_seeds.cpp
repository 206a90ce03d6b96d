// Writes the fuzzer's seeds: every sample body, after the byte naming the op
// an answer answers.
#include <cstdio>
#include <string>

#include "tests/platform/com/AutoWireSamples.h"

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: make_automation_seeds <folder>\n");
    return 2;
  }
  for (auto& s : autowiresamples::Samples()) {
    std::vector<uint8_t> bytes{s.Body.AnswerTo};
    auto body = fotcom::autowire::Encode(s.Body);
    bytes.insert(bytes.end(), body.begin(), body.end());
    std::string path = std::string(Argv[1]) + "/" + s.Name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
