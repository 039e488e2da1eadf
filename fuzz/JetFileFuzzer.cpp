// Feeds arbitrary bytes as a Jet (.mdb) file through the read path that the
// programs take: libmdb in a child process with bounded memory and time,
// its rows back over the pipe. Every input must end in rows of the right
// shape or in a DatabaseError; anything else (a crash or hang of this
// process, another exception) is a finding. Seeded with the fixtures'
// bytes (scripts/run-fuzzer).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database/DatabaseError.h"
#include "database/jet/JetEngine.h"
#include "database/jet/JetReadApart.h"

namespace {

int file = -1;
std::string path;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "the Jet read path broke a rule: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory: libmdb opens the file by name, /proc gives the memfd one.
  file = ::memfd_create("fuzz.mdb", 0);
  if (file < 0) Broken("no memfd");
  path = "/proc/self/fd/" + std::to_string(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (::ftruncate(file, 0) != 0 || ::pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) {
    Broken("cannot write the input");
  }
  const auto tables = quorvane::CourseJetTables();
  // A damaged file that stalls libmdb costs this much per input.
  quorvane::JetReadLimits limits;
  limits.quiet = std::chrono::seconds(2);
  try {
    quorvane::ReadJetApart(
        path, tables,
        [&](std::size_t table, std::span<const quorvane::ColumnText> row) {
          if (table >= tables.size() || row.size() != tables[table].columns.size()) Broken("a row of another shape");
        },
        limits);
  } catch (const quorvane::DatabaseError& error) {
    if (error.Description().rfind("Cannot read Jet database " + path + ": ", 0) != 0) {
      Broken("a text that names no file: " + error.Description());
    }
  }
  return 0;
}
