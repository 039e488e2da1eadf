#include "database/LibPq.h"

#include <dlfcn.h>

#include <string>

#include "database/DatabaseError.h"

namespace quorvane {
namespace {

constexpr const char* kLibrary = "libpq.so.5";

LibPq Load() {
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw DatabaseError(std::string("Cannot load the PostgreSQL client library: ") + ::dlerror(), 0);
  }
  LibPq functions{};
#define QUORVANE_FIND(name)                                                                              \
  functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                        \
  if (functions.name == nullptr) {                                                                       \
    ::dlclose(library);                                                                                  \
    throw DatabaseError(std::string("The PostgreSQL client library ") + kLibrary + " lacks " #name ".", 0); \
  }
  QUORVANE_LIBPQ_FUNCTIONS(QUORVANE_FIND)
#undef QUORVANE_FIND
  return functions;  // the library stays loaded until the program ends
}

}  // namespace

const LibPq& Pq() {
  static const LibPq functions = Load();
  return functions;
}

}  // namespace quorvane
