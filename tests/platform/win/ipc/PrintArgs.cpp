// Prints each argument after the program's name on a line of its own, in
// angle brackets, and ends with the number of them as its exit status.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("<%s>\n", argv[i]);
  return argc - 1;
}
