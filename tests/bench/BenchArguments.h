// SPDX-License-Identifier: BSD-2-Clause-Patent
// The benchmarks' command lines: --help prints the usage and ends the run, and
// an argument that a benchmark does not take is refused with the usage, rather
// than the whole benchmark running anyway.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>

// The exit status when the command line ends the run (0 after --help, 2 for an
// argument that `takes(index, argument)` refuses), or nothing to go on.
template <class Takes>
std::optional<int> HelpOrRefusal(int argc, char **argv, const char *usage, Takes takes) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (!takes(i, argv[i])) {
      std::fprintf(stderr, "%s: unexpected argument \"%s\"\n%s", argv[0], argv[i], usage);
      return 2;
    }
  }
  return std::nullopt;
}
