#include "database/postgres/LibPq.h"

#include <stdexcept>
#include <string>

#include "database/DatabaseError.h"
#include "common/SharedLibrary.h"

namespace quorvane {
namespace {

// Windows: libpq.dll is not shipped; the user puts it beside the program.
#ifdef _WIN32
constexpr const char* kLibrary = "libpq.dll";
#else
constexpr const char* kLibrary = "libpq.so.5";
#endif

SharedLibrary OpenLibrary() {
  try {
    return SharedLibrary(kLibrary);
  } catch (const std::runtime_error& error) {
    throw DatabaseError(std::string("Cannot load the PostgreSQL client library: ") + error.what(), 0);
  }
}

void* Find(const SharedLibrary& library, const char* name) {
  try {
    return library.Symbol(name);
  } catch (const std::runtime_error& error) {
    throw DatabaseError(std::string("The PostgreSQL client library ") + error.what(), 0);
  }
}

LibPq FindAll(const SharedLibrary& library) {
  LibPq functions{};
#define QUORVANE_FIND(name) functions.name = reinterpret_cast<decltype(&::name)>(Find(library, #name));
  QUORVANE_LIBPQ_FUNCTIONS(QUORVANE_FIND)
#undef QUORVANE_FIND
  return functions;
}

// Members are set in order: the library first, then its functions; a
// function that is missing unloads the library again.
struct LoadedLibPq {
  SharedLibrary library = OpenLibrary();
  LibPq functions = FindAll(library);
};

}  // namespace

const LibPq& Pq() {
  // Never unloaded, so that a connection closed while the program ends still
  // finds PQfinish. A failed load is tried again at the next call.
  static const LoadedLibPq* const loaded = new LoadedLibPq();
  return loaded->functions;
}

}  // namespace quorvane
