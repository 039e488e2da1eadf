// quorvane-bench-generate SCALE FILE: writes a definition file of the given
// scale ("S", "L" or "OxCxM"). The same scale always gives the same file.
#include <cstdio>
#include <fstream>

#include "bench/Workload.h"

int main(int argc, char** argv) {
  const auto scale = argc == 3 ? quorvane::bench::ParseScale(argv[1]) : std::nullopt;
  if (!scale) {
    std::fputs("Usage: quorvane-bench-generate S|L|OxCxM FILE\n", stderr);
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  quorvane::bench::WriteDefinitionFile(*scale, out);
  out.close();
  if (!out) {
    std::fprintf(stderr, "quorvane-bench-generate: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
