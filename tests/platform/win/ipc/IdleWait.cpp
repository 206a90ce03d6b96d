// A program with the window system: reads one line from its input first
// (so its parent decides when it may become idle), then waits for input in
// its message loop until a timer ends it.  "exit" as the line ends it before
// any wait for input.
#include <cstdio>
#include <cstring>

#include "platform/win/Messages.h"

int main() {
  char line[64] = {};
  if (!std::fgets(line, sizeof line, stdin) || std::strncmp(line, "exit", 4) == 0) return 3;
  SetTimer(nullptr, 1, 50, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0))
    if (m.message == WM_TIMER) break;
  return 0;
}
