// zeph: the development environment for the BRIX board, in a terminal.
#include "platform/clock.h"
#include "platform/serial/uart.h"
#include "shell/program.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#ifndef ZEPH_DATADIR
#define ZEPH_DATADIR ""
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "zeph: needs a terminal on standard input and output\n");
    return 2;
  }
  std::fprintf(stderr, "zeph: the terminal backend is not built yet\n");
  return 2;
}
