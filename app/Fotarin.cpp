// Fotarin: program entry.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("Fotarin: the user interface is not built yet.\n");
  return 0;
}
