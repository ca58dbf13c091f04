// The process entry: the supervisor of a board folder, or, started by it, the board's
// application.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "rz588: not yet\n");
  return 1;
}
