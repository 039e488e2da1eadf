/*
 * Binds the libmdb functions at run time: the first call of Mdb() opens the library and looks up
 * each listed name, and later calls return the same filled table.
 */
#include "database/jet/LibMdb.h"

#include <dlfcn.h>

#include <string>

#include "database/DatabaseError.h"

namespace quorvane {
namespace {

constexpr const char* kLibrary = "libmdb.so.3";

LibMdb Load() {
  // RTLD_NOW resolves the library's symbols here, so an unresolved one fails this call and not a
  // later read.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw DatabaseError(std::string("Cannot load the Jet database library (Debian's libmdb3): ") + ::dlerror(), 0);
  }
  LibMdb functions{};
  // g_free comes with libmdb, from the glib that it loads.
#define QUORVANE_FIND(name)                                                                                  \
  functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                            \
  if (functions.name == nullptr) {                                                                           \
    ::dlclose(library);                                                                                      \
    throw DatabaseError(std::string("The Jet database library ") + kLibrary + " lacks " #name ".", 0);      \
  }
  QUORVANE_LIBMDB_FUNCTIONS(QUORVANE_FIND)
#undef QUORVANE_FIND
  return functions;  // the library stays loaded until the program ends
}

}  // namespace

const LibMdb& Mdb() {
  // If Load throws, the static stays uninitialised and the next call tries again; threads that
  // arrive during a load wait for it.
  static const LibMdb functions = Load();
  return functions;
}

}  // namespace quorvane
