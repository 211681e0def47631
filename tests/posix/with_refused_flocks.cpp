// Runs a program with its flock calls refused (refused_flocks.h), as it
// would meet them on another file system:
//   with_refused_flocks exclusive|every EBADF|ENOLCK PROGRAM [ARGUMENT...]
// The black-box suite runs the whole program so (tests/blackbox).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/posix/refused_flocks.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: with_refused_flocks exclusive|every EBADF|ENOLCK PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  const bool every = std::strcmp(argv[1], "every") == 0;
  if (!every && std::strcmp(argv[1], "exclusive") != 0) {
    std::fprintf(stderr, "with_refused_flocks: no kind %s\n", argv[1]);
    return 125;
  }
  int err;
  if (std::strcmp(argv[2], "EBADF") == 0) {
    err = EBADF;
  } else if (std::strcmp(argv[2], "ENOLCK") == 0) {
    err = ENOLCK;
  } else {
    std::fprintf(stderr, "with_refused_flocks: no errno %s\n", argv[2]);
    return 125;
  }
  if (!refuse_flocks(every ? RefusedFlocks::every : RefusedFlocks::exclusive, err)) {
    std::perror("with_refused_flocks: seccomp");
    return 125;
  }
  ::execv(argv[3], argv + 3);
  std::perror("with_refused_flocks: exec");
  return 126;
}
