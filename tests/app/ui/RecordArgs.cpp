// A stand-in installer: writes its arguments, one a line, and its working
// folder to the file $FOT_RECORD_ARGS.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("FOT_RECORD_ARGS");
  if (!out) return 2;
  FILE* f = std::fopen(out, "w");
  if (!f) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  char cwd[4096];
  std::fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
  std::fclose(f);
  return 0;
}
